#include "folder_test_main.h"
#include <QtTest>

#include "link/data_model.h"

#include <QThread>

#include <atomic>
#include <vector>

class TestDataModel : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void get_default()
    {
        DataModel m;
        QCOMPARE(m.get("Tamb"), QStringLiteral("--"));
        QCOMPARE(m.get("Tamb", "0"), QStringLiteral("0"));
        m.set("Tamb", "21.5 °C");
        QCOMPARE(m.get("Tamb", "0"), QStringLiteral("21.5 °C"));
    }

    void set_emits_once_per_change()
    {
        DataModel m;
        QSignalSpy spy(&m, &DataModel::value_changed);
        m.set("EtatRegul", "ON");
        m.set("EtatRegul", "ON");
        QCOMPARE(spy.count(), 1);
        m.set("EtatRegul", "OFF");
        QCOMPARE(spy.count(), 2);
        QCOMPARE(spy.at(1).at(0).toString(), QStringLiteral("EtatRegul"));
        QCOMPARE(spy.at(1).at(1).toString(), QStringLiteral("OFF"));
        QCOMPARE(m.get("EtatRegul"), QStringLiteral("OFF"));
    }

    void empty_text_on_new_key_is_a_change()
    {
        DataModel m;
        QSignalSpy spy(&m, &DataModel::value_changed);
        m.set("SN", QString());
        QCOMPARE(spy.count(), 1);
        QCOMPARE(m.get("SN"), QString());
        m.set("SN", QString());
        QCOMPARE(spy.count(), 1);
    }

    // The number and flag a value came with travel beside its text: a poll
    // value keeps the poll's reading, a value set without one gets the
    // reading of its text, and a flag that changes under the same text is
    // not lost although nothing is emitted.
    void readings_travel_with_the_texts()
    {
        DataModel m;
        QSignalSpy spy(&m, &DataModel::value_changed);
        QVERIFY(!m.reading("Tamb").number);
        QVERIFY(!m.reading("Tamb").sensor_error);

        m.set("Tamb", "21.5 °C", PollReading{21.5, false});
        QCOMPARE(m.reading("Tamb").number, std::optional<double>(21.5));

        m.set("AI1_CO2", "Erreur mesure", PollReading{std::nullopt, true});
        QVERIFY(!m.reading("AI1_CO2").number);
        QVERIFY(m.reading("AI1_CO2").sensor_error);
        m.set("AI1_CO2", "Erreur mesure", PollReading{std::nullopt, false});
        QVERIFY(!m.reading("AI1_CO2").sensor_error);
        QCOMPARE(spy.count(), 2);

        // A room-unit reply or a parameter read: the text's own reading.
        m.set("Tcons", "+1.5 °C");
        QCOMPARE(m.reading("Tcons").number, std::optional<double>(1.5));
        m.set("Ventilation", "ON");
        QCOMPARE(m.reading("Ventilation").number, std::optional<double>(1.0));
        m.set("Tcons", "--");
        QVERIFY(!m.reading("Tcons").number);
        QVERIFY(!m.reading("Tcons").sensor_error);
        // Without the poll's flag, the text tells a measurement in error.
        m.set("Tco", "Aucune mesure");
        QVERIFY(m.reading("Tco").sensor_error);
        m.set("AI1_CO2", "Erreur");
        QVERIFY(m.reading("AI1_CO2").sensor_error);
        m.set("Tco", "16.4 °C");
        QVERIFY(!m.reading("Tco").sensor_error);
    }

    // A receiver that reads and writes the model from the signal must not
    // deadlock: the emission happens after the lock is released.
    void slot_may_call_back_into_model()
    {
        DataModel m;
        QStringList seen;
        connect(&m, &DataModel::value_changed, &m, [&](const QString &key, const QString &text) {
            seen << key + "=" + m.get(key);
            QCOMPARE(m.get(key), text);
            if (key == "a")
                m.set("b", text + "!");
        });
        m.set("a", "1");
        QCOMPARE(seen, (QStringList{"a=1", "b=1!"}));
        QCOMPARE(m.get("b"), QStringLiteral("1!"));
    }

    void set_many_trims_converts_and_keeps_order()
    {
        DataModel m;
        QSignalSpy spy(&m, &DataModel::value_changed);
        const DataUpdates updates = {{"Tamb", "  21.5 °C \t"}, {"P43", 12}, {"AO1", 2.5}, {"Whole", 21.0}, {"Empty", "   "}, {"A", "x"}};
        m.set_many(updates);
        QCOMPARE(spy.count(), 6);
        const QStringList order = {"Tamb", "P43", "AO1", "Whole", "Empty", "A"};
        for (int i = 0; i < order.size(); ++i)
            QCOMPARE(spy.at(i).at(0).toString(), order[i]);
        QCOMPARE(m.get("Tamb"), QStringLiteral("21.5 °C"));
        QCOMPARE(spy.at(0).at(1).toString(), QStringLiteral("21.5 °C"));
        QCOMPARE(m.get("P43"), QStringLiteral("12"));
        QCOMPARE(m.get("AO1"), QStringLiteral("2.5"));
        QCOMPARE(m.get("Whole"), QStringLiteral("21.0"));
        QCOMPARE(m.get("Empty"), QString());

        // Same texts again (blanks differ only outside): nothing emitted.
        m.set_many(DataUpdates{{"Tamb", "21.5 °C"}, {"P43", " 12 "}, {"A", "x "}});
        QCOMPARE(spy.count(), 6);

        // A later entry for the same key wins.
        m.set_many(DataUpdates{{"A", "y"}, {"A", "z"}});
        QCOMPARE(spy.count(), 8);
        QCOMPARE(m.get("A"), QStringLiteral("z"));
    }

    void set_many_from_text_pairs()
    {
        DataModel m;
        QSignalSpy spy(&m, &DataModel::value_changed);
        const std::vector<std::pair<QString, QString>> updates = {{"Z", " 1 "}, {"B", "2"}, {"M", "3"}};
        m.set_many(updates);
        QCOMPARE(spy.count(), 3);
        QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("Z"));
        QCOMPARE(spy.at(2).at(0).toString(), QStringLiteral("M"));
        QCOMPARE(m.get("Z"), QStringLiteral("1"));
    }

    // A writer thread flips one key between two texts while this thread reads:
    // every read sees one whole text, and each change reaches the GUI-thread
    // receiver queued, in order.
    void concurrent_writer_and_reader()
    {
        DataModel m;
        const QString a = QStringLiteral("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA °C");
        const QString b = QStringLiteral("bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb");
        constexpr int kWrites = 2000;
        int received = 0;
        QString last;
        connect(&m, &DataModel::value_changed, this, [&](const QString &, const QString &text) {
            ++received;
            last = text;
        });
        std::atomic<bool> done{false};
        QThread *writer = QThread::create([&] {
            for (int i = 0; i < kWrites; ++i)
                m.set("Tamb", (i % 2) ? b : a);
            done = true;
        });
        writer->start();
        int reads = 0;
        while (!done || reads < 100) {
            const QString v = m.get("Tamb");
            QVERIFY(v == a || v == b || v == QLatin1String("--"));
            ++reads;
        }
        QVERIFY(writer->wait(30000));
        delete writer;
        QTRY_COMPARE(received, kWrites);
        QCOMPARE(last, b);
        QCOMPARE(m.get("Tamb"), b);
    }
};

ORVELA_TEST_MAIN_NO_WIDGETS(TestDataModel)
#include "tst_data_model.moc"

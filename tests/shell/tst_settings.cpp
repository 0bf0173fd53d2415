/*
 * Checks the login address history and the saved window geometry against a real QSettings store.
 * main() points XDG_CONFIG_HOME at a temporary folder before QSettings is used, and init() empties
 * the store ahead of each test and data row. Tests plant values through store(), call the history
 * and geometry functions, then compare what those return or what the store or the file itself now
 * holds.
 */
#include <QtTest>

#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <QWidget>

#include "shell/qt_settings.h"

namespace {

// QSettings can be neither copied nor moved; it is returned by building it directly in the caller.
// Used as a temporary, as in store().setValue(), it is destroyed at the end of the statement,
// which writes pending changes out.
QSettings store()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("FELDRY"),
                     QStringLiteral("ORVELA3 BenchKit"));
}

// Where QSettings keeps the native user-scope file on Unix: organisation as folder, application as
// file name. Both must match store().
QString config_file()
{
    return qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/FELDRY/ORVELA3 BenchKit.conf");
}

// In the INI file the part before the slash becomes the group [login].
const QString HISTORY_KEY = QStringLiteral("login/ip_history");

QStringList addresses(int first, int count)
{
    QStringList out;
    for (int i = first; i < first + count; ++i)
        out << QStringLiteral("10.0.0.%1").arg(i);
    return out;
}

}  // namespace

class TestSettings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        QSettings s = store();
        s.clear();
        s.sync();
    }

    void push_data()
    {
        QTest::addColumn<QStringList>("stored");  // empty: key absent
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("first address") << QStringList() << "10.0.0.1" << QStringList{"10.0.0.1"};
        QTest::newRow("third moves to head, length kept")
            << addresses(1, 4) << "10.0.0.3" << QStringList{"10.0.0.3", "10.0.0.1", "10.0.0.2", "10.0.0.4"};
        // The newest stands first and ten are kept: 99 goes in front of 1 to 9, and 10, last in
        // the list, falls out.
        QTest::newRow("eleventh drops the oldest")
            << addresses(1, 10) << "10.0.0.99" << (QStringList{"10.0.0.99"} + addresses(1, 9));
        QTest::newRow("blanks around are stripped") << QStringList() << " \t10.0.0.15  " << QStringList{"10.0.0.15"};
        QTest::newRow("stripped address matches a known one")
            << QStringList{"10.0.0.1", "10.0.0.15"} << " 10.0.0.15 " << QStringList{"10.0.0.15", "10.0.0.1"};
        QTest::newRow("every copy removed")
            << QStringList{"10.0.0.1", "10.0.0.2", "10.0.0.1"} << "10.0.0.1" << QStringList{"10.0.0.1", "10.0.0.2"};
        QTest::newRow("stored blanks dropped")
            << QStringList{"10.0.0.1", "  ", "10.0.0.2"} << "10.0.0.3"
            << QStringList{"10.0.0.3", "10.0.0.1", "10.0.0.2"};
        QTest::newRow("blank address changes nothing")
            << addresses(1, 3) << "   " << addresses(1, 3);
    }
    void push()
    {
        QFETCH(QStringList, stored);
        QFETCH(QString, ip);
        QFETCH(QStringList, expected);
        // An empty list is not stored, because setValue() would create the key that these rows
        // need absent.
        if (!stored.isEmpty())
            store().setValue(HISTORY_KEY, stored);
        push_ip_history(ip);
        QCOMPARE(ip_history(), expected);
    }

    void blank_address_writes_nothing()
    {
        push_ip_history(QStringLiteral("  "));
        push_ip_history(QString());
        // Looks at the key itself, since ip_history() returns an empty list for an absent key and
        // for blank text alike.
        QVERIFY(!store().contains(HISTORY_KEY));
    }

    void read_data()
    {
        QTest::addColumn<QVariant>("stored");  // invalid: key absent
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("absent") << QVariant() << QStringList();
        QTest::newRow("single text is a one-entry list") << QVariant(QStringLiteral("10.0.0.7"))
                                                         << QStringList{"10.0.0.7"};
        QTest::newRow("blank text gives nothing") << QVariant(QStringLiteral("  ")) << QStringList();
        QTest::newRow("blank entries dropped, others kept as they are")
            << QVariant(QStringList{"10.0.0.1", "", "   ", " 10.0.0.2"}) << QStringList{"10.0.0.1", " 10.0.0.2"};
    }
    void read()
    {
        QFETCH(QVariant, stored);
        QFETCH(QStringList, expected);
        if (stored.isValid())
            store().setValue(HISTORY_KEY, stored);
        QCOMPARE(ip_history(), expected);
    }

    // The user's INI file keeps a one-address history as a plain text, and a
    // plain text found there reads back as a one-address list.
    void history_in_user_file()
    {
        push_ip_history(QStringLiteral("10.0.0.1"));
        const QString conf = config_file();
        QFile f(conf);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // Passes only if the entry has reached the disk by the time push_ip_history() returns.
        QVERIFY2(f.readAll().contains("ip_history=10.0.0.1\n"), qPrintable(conf));
        f.close();

        // The file is replaced without going through QSettings, so ip_history() must pick up the
        // new content from disk.
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("[login]\nip_history=192.168.40.7\n");
        f.close();
        QCOMPARE(ip_history(), QStringList{"192.168.40.7"});
        push_ip_history(QStringLiteral("10.0.0.2"));
        QCOMPARE(ip_history(), (QStringList{"10.0.0.2", "192.168.40.7"}));
    }

    void restore_without_usable_value_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::newRow("never saved") << QVariant();
        QTest::newRow("empty bytes") << QVariant(QByteArray());
        // Such text still converts to a byte array, but QWidget::restoreGeometry() refuses bytes
        // that lack its own header.
        QTest::newRow("not bytes") << QVariant(QStringLiteral("800x600"));
    }
    void restore_without_usable_value()
    {
        QFETCH(QVariant, stored);
        if (stored.isValid())
            store().setValue(QStringLiteral("geom/HomeWindow"), stored);
        QWidget w;
        // A distinct position and size, so that a refused restore which still moved or resized the
        // widget would show up.
        w.setGeometry(60, 70, 321, 234);
        const QRect before = w.geometry();
        QVERIFY(!restore_geometry(&w, QStringLiteral("HomeWindow")));
        QCOMPARE(w.geometry(), before);
    }

    void save_then_restore()
    {
        QWidget first;
        first.setGeometry(100, 120, 400, 300);
        first.show();
        QVERIFY(QTest::qWaitForWindowExposed(&first));
        save_geometry(&first, QStringLiteral("ControlWindow"));
        QVERIFY(!store().value(QStringLiteral("geom/ControlWindow")).toByteArray().isEmpty());
        // Each window name has its own key under "geom/"; saving one must not create another.
        QVERIFY(!store().contains(QStringLiteral("geom/HomeWindow")));

        QWidget second;
        // Starts at another size, so 400 × 300 can only come from the saved value.
        second.resize(200, 150);
        QVERIFY(restore_geometry(&second, QStringLiteral("ControlWindow")));
        QCOMPARE(second.size(), QSize(400, 300));
    }
};

int main(int argc, char **argv)
{
    // Before anything touches QSettings: its paths are fixed on first use.
    QTemporaryDir config_home;
    // Without the temporary folder the tests would clear the user's real settings, so nothing is
    // run.
    if (!config_home.isValid())
        return 1;
    qputenv("XDG_CONFIG_HOME", config_home.path().toLocal8Bit());
    // Declared after config_home and so destroyed before it: the folder outlasts the application
    // object.
    QApplication app(argc, argv);
    TestSettings tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_settings.moc"

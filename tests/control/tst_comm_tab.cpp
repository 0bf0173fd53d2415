// The COMMUNICATION tab's own rows: BACnet's, derived from several keys.
// What it shares with the INFO tab is in tst_field_tabs.
#include "folder_test_main.h"
#include <QtTest>

#include "control/qt_comm.h"
#include "link/data_model.h"

#include <QLabel>

namespace {

// Reads a row back by its label key. QLabel pointers come out of value() as null for an unknown
// key, so a missing or renamed row gives "<no label>" and fails the comparison with both texts
// shown, rather than crashing on a null pointer.
QString field(const CommunicationTab &tab, const char *key)
{
    QLabel *label = tab.value_labels().value(QString::fromLatin1(key));
    return label ? label->text() : QStringLiteral("<no label>");
}

}  // namespace

// Each test builds its own DataModel and tab, writes raw keys such as P117 or BACNETmode into the
// model, and reads the resulting rows through field(). The comparisons follow set() directly, with
// no turn of the event loop in between, so a row has to be up to date by the time set() returns; a
// queued or delayed refresh would fail here. A row with nothing to show holds "--".
class TestCommTab : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The BACnet rows read the model the tab is attached to.
    void bacnet_rows_follow_the_attached_model()
    {
        DataModel first;
        DataModel second;
        CommunicationTab tab(nullptr, &first);
        // P117 is the source of the id row: 5 goes into the model and the row reads 5.
        first.set(QStringLiteral("P117"), QStringLiteral("5"));
        QCOMPARE(field(tab, "BACNETid_val"), QStringLiteral("5"));
        // From here on only the second model may drive the rows. The 7 written to it proves the
        // new connection, and the 9 written later to the first model proves the old one is gone.
        tab.set_model(&second);
        second.set(QStringLiteral("P117"), QStringLiteral("7"));
        QCOMPARE(field(tab, "BACNETid_val"), QStringLiteral("7"));
        // The id row would jump from 7 to 9 if the tab still listened to the model it was detached
        // from.
        first.set(QStringLiteral("P117"), QStringLiteral("9"));
        QCOMPARE(field(tab, "BACNETid_val"), QStringLiteral("7"));
    }

    // Derived rows are never set from a key of the same name, through either path.
    void derived_rows_are_never_set_by_name()
    {
        DataModel model;
        CommunicationTab tab(nullptr, &model);
        // First path: the tab is handed the row's own name directly. BACNETmode_val is worked out
        // from BACNETmode, so the X must be ignored.
        tab.update_field(QStringLiteral("BACNETmode_val"), QStringLiteral("X"));
        // Second path: the same kind of name arrives as a model key. Accepting it would let a
        // stray key overwrite what P117 determines.
        model.set(QStringLiteral("BACNETid_val"), QStringLiteral("Y"));
        QCOMPARE(field(tab, "BACNETmode_val"), QStringLiteral("--"));
        QCOMPARE(field(tab, "BACNETid_val"), QStringLiteral("--"));
    }

    // The first five columns are the raw key values, the last four what the tab must make of them.
    // An empty input column means the key is not set at all, as bacnet_rows() skips it.
    void bacnet_rows_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("desc");
        QTest::addColumn<QString>("p117");
        QTest::addColumn<QString>("p118");
        QTest::addColumn<QString>("mode_row");
        QTest::addColumn<QString>("id_row");
        QTest::addColumn<bool>("link_shown");
        QTest::addColumn<QString>("link_row");

        QTest::newRow("nothing known") << ""
                                       << ""
                                       << ""
                                       << ""
                                       << ""
                                       << "--"
                                       << "--" << false << "--";
        // The server is connected and P118 holds 12, yet the link row stays hidden at "--": it
        // belongs to slave mode only, whatever the other keys say.
        QTest::newRow("master") << "Maître"
                                << "Connecté"
                                << ""
                                << "5"
                                << "12"
                                << "Maître"
                                << "5" << false << "--";
        // The mode is recognised without its accent and in capitals, and the row shows the one
        // fixed spelling "Maître" rather than the text received.
        QTest::newRow("master unaccented") << "MAITRE"
                                           << ""
                                           << ""
                                           << "5"
                                           << ""
                                           << "Maître"
                                           << "5" << false << "--";
        QTest::newRow("master english") << "Master"
                                        << ""
                                        << ""
                                        << ""
                                        << ""
                                        << "Maître"
                                        << "--" << false << "--";
        // The two ids are kept apart: P117 (5) fills the id row, while P118 (12) goes into the
        // link row.
        QTest::newRow("slave connected") << "Esclave"
                                         << "Connecté"
                                         << ""
                                         << "5"
                                         << "12"
                                         << "Esclave"
                                         << "5" << true
                                         << "ID 12";
        // A description takes the lead in the link row and pushes the id into brackets.
        QTest::newRow("slave with name") << "Esclave"
                                         << "Connecté"
                                         << "Salle 3"
                                         << "5"
                                         << "12"
                                         << "Esclave"
                                         << "5"
                                         << true << "Salle 3 (ID 12)";
        // Once disconnected the description is dropped, although "Salle 3" is still in the model.
        // Only the state and the id from P118 remain.
        QTest::newRow("slave disconnected") << "Esclave"
                                            << "Déconnecté"
                                            << "Salle 3"
                                            << "5"
                                            << "12"
                                            << "Esclave"
                                            << "5" << true << "Non connecté (ID 12)";
        QTest::newRow("slave unaccented disconnected") << "slave"
                                                       << "deconnecte"
                                                       << ""
                                                       << "5"
                                                       << "12"
                                                       << "Esclave"
                                                       << "5" << true << "Non connecté (ID 12)";
        // This wording contains the word for connected, so looking for that word alone would take
        // a broken link for a live one. The negative form has to be told apart first.
        QTest::newRow("slave not connected") << "Esclave"
                                             << "Non connecté"
                                             << ""
                                             << "5"
                                             << "12"
                                             << "Esclave"
                                             << "5"
                                             << true << "Non connecté (ID 12)";
        // Short and English spellings are accepted too. An unknown id does not hide the row: "--"
        // stands where the number would be.
        QTest::newRow("slave no master id") << "escl."
                                            << "connected"
                                            << ""
                                            << ""
                                            << ""
                                            << "Esclave"
                                            << "--" << true
                                            << "ID --";
        // Blanks must be gone before mode and server are matched, and also from the parts that are
        // joined: " Salle 3 " and " 12 " give "Salle 3 (ID 12)".
        QTest::newRow("blanks trimmed") << "  Esclave "
                                        << " Connecté "
                                        << " Salle 3 "
                                        << " 5 "
                                        << " 12 "
                                        << "Esclave"
                                        << "5" << true << "Salle 3 (ID 12)";
        // An unrecognised mode is shown as received, so the user still sees something, but it does
        // not count as slave: the link row stays hidden even with a connected server and an id of
        // 12.
        QTest::newRow("code outside the table") << "Val:5"
                                                << "Connecté"
                                                << ""
                                                << "5"
                                                << "12"
                                                << "Val:5"
                                                << "5"
                                                << false << "--";
        // Tags in a name must reach the label's text unchanged, neither stripped nor escaped.
        QTest::newRow("name not rich text") << "Esclave"
                                            << "Connecté"
                                            << "<b>Salle</b>"
                                            << ""
                                            << "3"
                                            << "Esclave"
                                            << "--" << true << "<b>Salle</b> (ID 3)";
    }
    // Runs once per row of the table above: sets the given keys on a fresh model, then checks the
    // mode, the id, whether the link row is shown, and its text.
    void bacnet_rows()
    {
        QFETCH(QString, mode);
        QFETCH(QString, server);
        QFETCH(QString, desc);
        QFETCH(QString, p117);
        QFETCH(QString, p118);
        DataModel model;
        CommunicationTab tab(nullptr, &model);
        tab.show();
        const std::pair<const char *, QString> values[] = {
            {"BACNETmode", mode}, {"BACNETserveur", server}, {"BACNET_DESC", desc}, {"P117", p117}, {"P118", p118}};
        // Keys are set one at a time, so the rows pass through partly known states on the way.
        // Only the final state is compared, which must not depend on what was shown in between.
        for (const auto &[key, value] : values)
            if (!value.isEmpty())
                model.set(QString::fromLatin1(key), value);

        // QTEST looks up the expected value by column name itself, which is why the four result
        // columns are not fetched above.
        QTEST(field(tab, "BACNETmode_val"), "mode_row");
        QTEST(field(tab, "BACNETid_val"), "id_row");
        QTEST(!tab.link_row()->isHidden(), "link_shown");
        QTEST(field(tab, "BACNETlink_val"), "link_row");
    }

    // Changes one key per step on the same tab, where the table test starts afresh each time. A
    // key that did not trigger a recalculation of the link row would leave the previous text
    // standing: P118 going from 12 to 13 must turn "ID 12" into "ID 13".
    void rows_follow_each_bacnet_key()
    {
        DataModel model;
        CommunicationTab tab(nullptr, &model);
        model.set(QStringLiteral("BACNETmode"), QStringLiteral("Esclave"));
        model.set(QStringLiteral("BACNETserveur"), QStringLiteral("Connecté"));
        model.set(QStringLiteral("P118"), QStringLiteral("12"));
        QCOMPARE(field(tab, "BACNETlink_val"), QStringLiteral("ID 12"));
        model.set(QStringLiteral("P118"), QStringLiteral("13"));
        QCOMPARE(field(tab, "BACNETlink_val"), QStringLiteral("ID 13"));
        model.set(QStringLiteral("BACNET_DESC"), QStringLiteral("Salle 3"));
        QCOMPARE(field(tab, "BACNETlink_val"), QStringLiteral("Salle 3 (ID 13)"));
        model.set(QStringLiteral("BACNETserveur"), QStringLiteral("Déconnecté"));
        QCOMPARE(field(tab, "BACNETlink_val"), QStringLiteral("Non connecté (ID 13)"));
        // Leaving slave mode hides the row although server, description and id are all still set.
        model.set(QStringLiteral("BACNETmode"), QStringLiteral("Maître"));
        QVERIFY(tab.link_row()->isHidden());
        QCOMPARE(field(tab, "BACNETmode_val"), QStringLiteral("Maître"));
    }

    void blanking_keeps_link_row_until_next_change()
    {
        DataModel model;
        CommunicationTab tab(nullptr, &model);
        model.set(QStringLiteral("BACNETmode"), QStringLiteral("Esclave"));
        model.set(QStringLiteral("IP_current"), QStringLiteral("10.0.0.2"));
        // isHidden() reads the row's own flag, so it works on a tab that is not shown; isVisible()
        // would be false here in either case.
        QVERIFY(!tab.link_row()->isHidden());

        // What the window does after a logout: a new model, every label to "--".
        DataModel fresh;
        // Attaching an empty model must not recalculate the rows by itself. The link row's
        // visibility is left over from the old model until a BACnet key changes in the new one.
        tab.set_model(&fresh);
        for (QLabel *label : tab.value_labels())
            label->setText(QStringLiteral("--"));
        for (QLabel *label : tab.value_labels())
            QCOMPARE(label->text(), QStringLiteral("--"));
        // Blanking touches texts only: the row remains, reading "--", although the new model knows
        // no mode.
        QVERIFY(!tab.link_row()->isHidden());

        // The first mode written to the new model brings the recalculation, and master mode hides
        // the row.
        fresh.set(QStringLiteral("BACNETmode"), QStringLiteral("Maître"));
        QVERIFY(tab.link_row()->isHidden());
    }
};

ORVELA_TEST_MAIN(TestCommTab)
#include "tst_comm_tab.moc"

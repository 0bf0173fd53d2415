#pragma once

// An editing tab's not-saved banner belongs to the controller it came up for:
// a login to another one hides it, a login back to the same one keeps it. The
// rows and the check, for the test programs whose tabs have such a banner.

#include "link/data_model.h"
#include "shell/qt_tab_contract.h"

#include <QtTest>

// The columns, and the rows once for each of two kinds of tab; the column
// "second" tells which kind a row is for.
inline void banner_owner_rows(const char *first_kind, const char *second_kind)
{
    QTest::addColumn<bool>("second");
    QTest::addColumn<QString>("at_login");  // the new model's serial before the tab gets it; empty: none
    QTest::addColumn<QString>("after");     // read afterwards; empty: none
    QTest::addColumn<bool>("still_shown");
    for (const bool second : {false, true}) {
        const QByteArray kind = QByteArray(second ? second_kind : first_kind) + ", ";
        QTest::newRow(kind + "another, known at login") << second << "0000BBBB"
                                                        << "" << false;
        QTest::newRow(kind + "another, read after login") << second << ""
                                                          << "0000BBBB" << false;
        QTest::newRow(kind + "another, after a blank") << second << "--"
                                                       << "0000BBBB" << false;
        QTest::newRow(kind + "the same one") << second << ""
                                             << "0000AAAA" << true;
        QTest::newRow(kind + "the same, lower case") << second << "0000aaaa"
                                                     << "" << true;
        QTest::newRow(kind + "not read yet") << second << "--"
                                             << "" << true;
    }
}

// Plays the current row on a page bound to `first`, whose serial is "0000AAAA".
inline void check_banner_owner(ControlTab *page, DataModel &first)
{
    QFETCH(QString, at_login);
    QFETCH(QString, after);
    QFETCH(bool, still_shown);
    auto *editing = tab_as<EditingTab>(page);
    auto *bound = tab_as<ModelBoundTab>(page);
    QVERIFY(editing && bound);
    editing->show_pending(true);

    DataModel next;
    if (!at_login.isEmpty())
        next.set(QStringLiteral("SN"), at_login);
    bound->set_model(&next);
    if (!after.isEmpty())
        next.set(QStringLiteral("SN"), after);
    QCOMPARE(editing->pending_shown(), still_shown);

    // An edit on this controller is pending here until the next change of controller.
    editing->show_pending(true);
    next.set(QStringLiteral("P01"), QStringLiteral("20.0 °C"));
    QVERIFY(editing->pending_shown());
    first.set(QStringLiteral("SN"), QStringLiteral("0000CCCC"));
    bound->set_model(&first);
    QVERIFY(!editing->pending_shown());
}

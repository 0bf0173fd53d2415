// The CALENDRIER page driven through its widgets against the simulated
// controller: today and past days, clicks into the exception dialog,
// right-click deletion, the limit, the three views and the panel.
#include "folder_test_main.h"
#include "message_box_helper.h"
#include "support_sim_link.h"

#include "shell/qt_styles.h"
#include "shell/qt_utils.h"
#include "timeprog/qt_calendar.h"
#include "timeprog/qt_calendar_dialog.h"
#include "grab_folder.h"

#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QtTest>

namespace {

// The simulator stores years as an offset from 2000 and weekdays from Monday = 1 to Sunday = 7, so
// 14/07/2026 becomes day 14, weekday 2, month 7, year 26. The narrowing to quint8 does not check
// anything: dates before 2000 would wrap around.
SimCalendarException day_exc(const QDate &start, const QDate &end, int mode, int repetition, int id)
{
    SimCalendarException e;
    e.start_day = quint8(start.day());
    e.start_weekday = quint8(start.dayOfWeek());
    e.start_month = quint8(start.month());
    e.start_year = quint8(start.year() - 2000);
    e.end_day = quint8(end.day());
    e.end_weekday = quint8(end.dayOfWeek());
    e.end_month = quint8(end.month());
    e.end_year = quint8(end.year() - 2000);
    e.mode = quint8(mode);
    e.repetition = quint8(repetition);
    e.id = quint16(id);
    return e;
}

// What the dialog showed when it opened. Both lists run day, month, two-digit year, and stay empty
// if no dialog came up, so a test checks that the dialog was found before it indexes them.
struct DialogSeen
{
    QString title;
    QStringList start, end;
};

// Reads the dialog's preset, then validates it or cancels.
std::shared_ptr<ModalSeen> read_dialog(DialogSeen &out, bool validate)
{
    // The callback keeps a reference to out, so the caller's DialogSeen must outlive the dialog.
    // Arm it before the click that opens the dialog, since it has to act while that dialog is up.
    // A widget of another class is turned down with false.
    return answer_modal([&out, validate](QWidget *w) {
        auto *dlg = qobject_cast<ExceptionDialog *>(w);
        if (!dlg)
            return false;
        out.title = w->windowTitle();
        for (int i = 0; i < 3; ++i) {
            out.start.append(dlg->_start[i]->text());
            out.end.append(dlg->_end[i]->text());
        }
        // The fields have been copied by now, so closing the dialog through this click cannot
        // disturb what the test compares.
        if (validate)
            QTest::mouseClick(button(w, QStringLiteral("✅ Valider")), Qt::LeftButton);
        return true;
    });
}

// Pads to two digits as the dialog's fields do: 7 gives "07", and a year taken modulo 100 such as
// 5 gives "05".
QString two(int v)
{
    return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0'));
}

}  // namespace

class TestCalendarTab : public QObject
{
    Q_OBJECT

private:
    // Declared before the tab so that it is destroyed after it: the tab is built on link.app.
    SimLink link;
    std::unique_ptr<CalendarTab> tab;
    // Taken once per test in init(), so that the dates within one test all derive from the same
    // day.
    QDate today;

    // A day of the shown month after today, or of next month near the month's end.
    QDate future_day(int ahead = 2) const
    {
        QDate d = today.addDays(ahead);
        // Cells exist just for the shown month, so the page has to follow the date. On 30 January,
        // two days ahead is 1 February and the page moves to February. Despite being const, this
        // turns the page at every such call, so call it once per test, while the page still shows
        // the current month.
        if (d.month() != today.month()) {
            tab->_change_period(1);
        }
        return d;
    }

    // The key holds a zero-based month and a one-based day: 3 March is {2, 3}. The year is not
    // part of it, and a day outside the shown period gives a null pointer.
    DayCell *cell(const QDate &d) const { return tab->cal_day_cells.value({d.month() - 1, d.day()}); }

    void load(const QList<SimCalendarException> &list)
    {
        // The list goes in on the controller's side and reaches the page through a real read. The
        // counter text tells when that read has arrived; clearing the request log after it leaves
        // just what the test itself causes.
        link.sim->set_calendar(list);
        tab->refresh_calendar();
        QTRY_COMPARE(tab->_counter_lbl->text(), QStringLiteral("%1 / 50 exceptions").arg(list.size()));
        link.sim->clear_requests();
    }

private Q_SLOTS:
    // The style sheet belongs to the application, so one call serves all tests; the sizes and
    // pictures in look() depend on it.
    void initTestCase() { qApp->setStyleSheet(QSS()); }
    void init();
    void cleanup();

    void opens_on_this_month_with_today_and_past();
    void click_on_a_free_day_creates();
    void click_opens_the_exception_starting_that_day();
    void dialog_error_line_keeps_it_open();
    void right_click_deletes_every_year_without_banner();
    void fifty_exceptions_warn_only_where_none_starts();
    void week_crossing_the_year_presets_the_clicked_year();
    void views_and_navigation();
    void panel_rows_sorted_and_deletable();
    void tool_row_refresh_save_and_erase();
    void look();
};

// A fresh link and page for every test. The calendar is emptied before the page is built, so
// whatever the page reads first holds no exceptions.
void TestCalendarTab::init()
{
    today = QDate::currentDate();
    QVERIFY(link.start());
    link.sim->set_calendar({});
    tab = std::make_unique<CalendarTab>(link.app.get());
    tab->resize(1200, 720);
}

// The page goes first because it was constructed on the link's application object.
void TestCalendarTab::cleanup()
{
    tab.reset();
    link.stop();
}

void TestCalendarTab::opens_on_this_month_with_today_and_past()
{
    QCOMPARE(tab->_view_mode, CalendarView::Month);
    QCOMPARE(tab->_period_lbl->text(),
             QString::fromUtf8(CAL_MONTHS[today.month() - 1]) + QLatin1Char(' ') + QString::number(today.year()));
    // The month view has one cell per day of the month and none for the neighbouring months, for
    // instance 30 in April.
    QCOMPARE(tab->cal_day_cells.size(), today.daysInMonth());
    QCOMPARE(tab->_counter_lbl->text(), QStringLiteral("0 / 50 exceptions"));
    DayCell *t = cell(today);
    QVERIFY(t->is_today());
    QVERIFY(t->styleSheet().contains(QStringLiteral("#e74c3c")));
    // Past means strictly before today, so today's own cell falls in the second branch. With an
    // empty calendar the days from today on have mode 0 and the normal colour, while past ones are
    // greyed by their own colour and explain nothing on hover.
    for (DayCell *c : std::as_const(tab->cal_day_cells)) {
        const QDate d(c->year(), c->month(), c->day());
        QCOMPARE(c->is_past(), d < today);
        if (c->is_past()) {
            QVERIFY(c->styleSheet().contains(QLatin1String(C_PAST)));
            QVERIFY(c->toolTip().isEmpty());
        } else {
            QCOMPARE(c->mode(), 0);
            QVERIFY(c->styleSheet().contains(QLatin1String(C_SUCCESS)));
        }
    }
    // On the first of the month there is no past day to click in this view.
    if (today.day() > 1) {
        // The callback accepts whatever widget appears, so a dialog of any kind would count as
        // found. The wait of 400 below is longer than the 300 given here, which lets the search
        // end before its result is read.
        auto none = answer_modal([](QWidget *) { return true; }, 300);
        QTest::mouseClick(cell(today.addDays(-1)), Qt::LeftButton);
        QTest::qWait(400);
        QVERIFY(!none->found);
    }
}

void TestCalendarTab::click_on_a_free_day_creates()
{
    const QDate d = future_day();
    DialogSeen seen;
    auto modal = read_dialog(seen, true);

    QTest::mouseClick(cell(d), Qt::LeftButton);

    QVERIFY(modal->answered);
    QCOMPARE(seen.title, QStringLiteral("📅  Nouvelle exception"));
    // A new exception is preset to a single day: start and end both carry the clicked date.
    const QStringList expected{two(d.day()), two(d.month()), two(d.year() % 100)};
    QCOMPARE(seen.start, expected);
    QCOMPARE(seen.end, expected);
    // The counter and the simulator change at different moments. Waiting for the editor to go idle
    // ensures the write has ended before the simulator's list is inspected.
    QVERIFY(tab->editor()->wait_idle(IDLE_MS));
    QTRY_COMPARE(tab->_counter_lbl->text(), QStringLiteral("1 / 50 exceptions"));
    QCOMPARE(link.sim->calendar().size(), 1);
    // The dialog was validated untouched, so 3 is the mode it proposes by default; the tooltip
    // below names it Confort.
    QCOMPARE(int(link.sim->calendar().first().mode), 3);
    QTRY_COMPARE(cell(d)->mode(), 3);
    QVERIFY(cell(d)->toolTip().startsWith(QStringLiteral("Confort\n")));
    // Creating through the dialog raises the pending banner, unlike the right-click deletion
    // tested further down.
    QVERIFY(tab->pending_shown());
}

void TestCalendarTab::click_opens_the_exception_starting_that_day()
{
    // One day ahead instead of two leaves more room for the next day to fall in the same month.
    // With 31 days, the 29th gives 30 and 31 and works; the 30th gives 31 and 1, and the test is
    // skipped.
    const QDate start = future_day(1);
    load({day_exc(start, start.addDays(3), 1, 0, 5)});
    QDate inside = start.addDays(1);
    if (inside.month() != start.month())
        QSKIP("the range leaves the shown month today");

    DialogSeen on_start;
    auto a = read_dialog(on_start, false);
    QTest::mouseClick(cell(start), Qt::LeftButton);
    QVERIFY(a->found);
    QCOMPARE(on_start.title, QStringLiteral("✎  Modifier l'exception"));
    QCOMPARE(on_start.end[0], two(start.addDays(3).day()));

    // A day that is covered but is not the first one opens a new exception, although its cell
    // shows mode 1. Colour follows the whole range, while a click looks at start days.
    DialogSeen covered;
    auto b = read_dialog(covered, false);
    QTest::mouseClick(cell(inside), Qt::LeftButton);
    QVERIFY(b->found);
    QCOMPARE(covered.title, QStringLiteral("📅  Nouvelle exception"));
    QCOMPARE(cell(inside)->mode(), 1);
}

void TestCalendarTab::dialog_error_line_keeps_it_open()
{
    QString error;
    bool still_open = false;
    auto modal = answer_modal([&](QWidget *w) {
        auto *dlg = qobject_cast<ExceptionDialog *>(w);
        // 01/01/20 lies before the preset start, which is later than today, so validation fails on
        // the order of the two dates.
        dlg->_end[0]->setText(QStringLiteral("01"));
        dlg->_end[1]->setText(QStringLiteral("01"));
        dlg->_end[2]->setText(QStringLiteral("20"));
        QTest::mouseClick(button(w, QStringLiteral("✅ Valider")), Qt::LeftButton);
        // The label has to be read inside the callback, while the dialog still exists. isHidden()
        // below checks the label's own flag, and isVisible() that the refused click did not close
        // the dialog.
        error = dlg->_error->text();
        still_open = w->isVisible() && !dlg->_error->isHidden();
        return true;
    });
    QTest::mouseClick(cell(future_day()), Qt::LeftButton);
    QVERIFY(modal->answered);
    QCOMPARE(error, QStringLiteral("La fin doit être après le début."));
    QVERIFY(still_open);
    QVERIFY(tab->editor()->wait_idle(IDLE_MS));
    // A request on object 22 would mean that something was sent in spite of the refusal.
    QVERIFY(link.requests_on({22}).isEmpty());
}

void TestCalendarTab::right_click_deletes_every_year_without_banner()
{
    const QDate d = future_day();
    // All three start on the same day and month but in three different years. The one of next year
    // does not cover the clicked day, so the annual one is the last that does.
    load({day_exc(d, d, 1, 0, 1), day_exc(d.addYears(-3), d.addYears(-3), 2, 1, 2),
          day_exc(d.addYears(1), d.addYears(1), 3, 0, 3)});
    // The annual one is last on the list: it colours the day.
    QCOMPARE(cell(d)->mode(), 2);

    QTest::mouseClick(cell(d), Qt::RightButton);

    // Compared without waiting: the page drops the exceptions before the exchange with the
    // controller is over. The simulator is checked after wait_idle().
    QCOMPARE(tab->_counter_lbl->text(), QStringLiteral("0 / 50 exceptions"));
    QCOMPARE(cell(d)->mode(), 0);
    QVERIFY(tab->editor()->wait_idle(IDLE_MS));
    QVERIFY(link.sim->calendar().isEmpty());
    QVERIFY(!tab->pending_shown());
}

void TestCalendarTab::fifty_exceptions_warn_only_where_none_starts()
{
    const QDate d = future_day();
    // A second day of the same month: the next one, or the previous one when d closes the month,
    // so for 31 January it is the 30th.
    const QDate other = d.addDays(1).month() == d.month() ? d.addDays(1) : d.addDays(-1);
    // A click finds an exception by the day and month it starts on, whatever
    // its year: the 49 others start next year on days that are neither.
    const auto same_day = [](const QDate &a, const QDate &b) { return a.day() == b.day() && a.month() == b.month(); };
    QList<SimCalendarException> list;
    list << day_exc(d, d, 2, 0, 1);
    // Days stay within 1 to 28 and are valid in every month. Day and month pairs repeat after 84
    // steps, so the 49 wanted are distinct even with two of them skipped: k = 1 gives 2 February,
    // k = 12 gives 13 January.
    for (int k = 1; list.size() < 50; ++k) {
        const QDate x(today.year() + 1, 1 + k % 12, 1 + k % 28);
        if (!same_day(x, d) && !same_day(x, other))
            list << day_exc(x, x, 1, 0, int(list.size()) + 1);
    }
    load(list);
    QVERIFY(tab->_counter_lbl->styleSheet().contains(QStringLiteral("#e74c3c")));

    DialogSeen seen;
    // At the limit an existing exception can still be opened, since editing it adds none. The
    // warning is reserved for a click that would create the fifty-first.
    auto opened = read_dialog(seen, false);
    QTest::mouseClick(cell(d), Qt::LeftButton);
    QCOMPARE(seen.title, QStringLiteral("✎  Modifier l'exception"));

    if (other < today)
        QSKIP("no second free day in the shown month");
    auto warned = answer_message_box(QMessageBox::Ok);
    QTest::mouseClick(cell(other), Qt::LeftButton);
    QVERIFY(warned->found);
    QCOMPARE(warned->title, QStringLiteral("Limite atteinte"));
    QCOMPARE(warned->text, QStringLiteral("Maximum 50 exceptions atteint."));
}

void TestCalendarTab::week_crossing_the_year_presets_the_clicked_year()
{
    // A week that starts in December and ends in January.
    int y = today.year() + 1;
    // If 1 January is a Monday, as in 2029, the week starts with the year and nothing crosses, so
    // the next year is tried.
    while (QDate(y, 1, 1).dayOfWeek() == 1)
        ++y;
    QTest::mouseClick(tab->_btn_week, Qt::LeftButton);
    QCOMPARE(tab->_view_mode, CalendarView::Week);
    // Advances until the week's last day reaches the new year. For 2027 the week of 21/12 ends on
    // the 27th and is passed over; that of 28/12 ends on 3 January and stops the loop.
    while (tab->_cal_week_anchor.addDays(6) < QDate(y, 1, 1))
        QTest::mouseClick(tab->_btn_next, Qt::LeftButton);
    // The page's year follows the Monday, whereas the label ends with the year of the Sunday. The
    // clicked cell must therefore supply its own year: taking the page's would preset a date one
    // year too early.
    QCOMPARE(tab->_cal_year, y - 1);
    QCOMPARE(tab->cal_day_cells.size(), 7);
    QVERIFY(tab->_period_lbl->text().endsWith(QStringLiteral("/%1").arg(y)));

    DialogSeen seen;
    auto modal = read_dialog(seen, true);
    QTest::mouseClick(tab->cal_day_cells.value({0, 1}), Qt::LeftButton);
    QVERIFY(modal->answered);
    QCOMPARE(seen.start, (QStringList{"01", "01", two(y % 100)}));
    QVERIFY(tab->editor()->wait_idle(IDLE_MS));
    QTRY_COMPARE(tab->cal_exceptions().size(), 1);
    // Read back, it is not dropped as expired.
    tab->refresh_calendar();
    QCOMPARE(tab->cal_exceptions().size(), 1);

    // Back in the month view the title takes the page's own year, still that of the Monday, and
    // not the year of the cell clicked before.
    QTest::mouseClick(tab->_btn_month, Qt::LeftButton);
    QCOMPARE(tab->_period_lbl->text(),
             QString::fromUtf8(CAL_MONTHS[tab->_cal_month - 1]) + QLatin1Char(' ') + QString::number(y - 1));
}

void TestCalendarTab::views_and_navigation()
{
    QTest::mouseClick(tab->_btn_year, Qt::LeftButton);
    QCOMPARE(tab->_view_mode, CalendarView::Year);
    QCOMPARE(tab->cal_day_cells.size(), QDate(today.year(), 1, 1).daysInYear());
    QCOMPARE(tab->_period_lbl->text(), QString::number(today.year()));
    QTest::mouseClick(tab->_btn_prev, Qt::LeftButton);
    QCOMPARE(tab->_period_lbl->text(), QString::number(today.year() - 1));
    // Every cell of last year is past.
    for (DayCell *c : std::as_const(tab->cal_day_cells))
        QVERIFY(c->is_past());

    // A click on a checkable button can toggle it off, so the checked states are verified as well
    // as the period.
    QTest::mouseClick(tab->_btn_year, Qt::LeftButton);  // the current view: nothing changes
    QCOMPARE(tab->_period_lbl->text(), QString::number(today.year() - 1));
    QVERIFY(tab->_btn_year->isChecked());
    QVERIFY(!tab->_btn_month->isChecked());

    QTest::mouseClick(tab->_btn_month, Qt::LeftButton);
    // Read after the switch, because the next click starts from whichever month the page came back
    // to; December must wrap to January.
    const int m = tab->_cal_month;
    QTest::mouseClick(tab->_btn_next, Qt::LeftButton);
    QCOMPARE(tab->_cal_month, m == 12 ? 1 : m + 1);
}

void TestCalendarTab::panel_rows_sorted_and_deletable()
{
    const int y = today.year() + 1;
    // Loaded with August before February, so rows in list order would fail. Both lie in next year
    // and cannot have expired.
    load({day_exc(QDate(y, 8, 3), QDate(y, 8, 3), 1, 0, 1), day_exc(QDate(y, 2, 10), QDate(y, 2, 12), 2, 1, 2)});
    QStringList dates;
    QList<QPushButton *> bins;
    // Rows are found in the order they were added to the panel, which makes dates and bins
    // parallel lists. The slash picks out the date labels among the row's other labels.
    for (QFrame *row : tab->findChildren<QFrame *>(QStringLiteral("exc_row"))) {
        for (QLabel *l : row->findChildren<QLabel *>())
            if (l->text().contains(QLatin1Char('/')))
                dates.append(l->text());
        bins.append(button(row, QStringLiteral("🗑️")));
    }
    const QString feb = _JOURS(QDate(y, 2, 10).dayOfWeek()) + QStringLiteral(" 10/02/%1 → ").arg(y)
                        + _JOURS(QDate(y, 2, 12).dayOfWeek()) + QStringLiteral(" 12/02/%1").arg(y);
    QCOMPARE(dates, (QStringList{feb, _JOURS(QDate(y, 8, 3).dayOfWeek()) + QStringLiteral(" 03/08/%1").arg(y)}));

    // The first row is February, id 2, although it was second in the loaded list; the survivor
    // must be id 1.
    QTest::mouseClick(bins.first(), Qt::LeftButton);
    QTRY_COMPARE(tab->_counter_lbl->text(), QStringLiteral("1 / 50 exceptions"));
    QVERIFY(tab->editor()->wait_idle(IDLE_MS));
    QCOMPARE(link.sim->calendar().size(), 1);
    QCOMPARE(int(link.sim->calendar().first().id), 1);
}

// The buttons the two time-program pages share, on this page's list and question.
void TestCalendarTab::tool_row_refresh_save_and_erase()
{
    const QDate d = future_day();
    // Set directly on the simulator, without load(), so that the refresh button is what brings the
    // two exceptions in.
    link.sim->set_calendar({day_exc(d, d, 1, 0, 1), day_exc(d.addDays(3), d.addDays(4), 2, 1, 2)});
    QSignalSpy done(tab.get(), &CalendarTab::refresh_done);
    QTest::mouseClick(tab->_btn_refresh, Qt::LeftButton);
    QTRY_COMPARE(tab->_counter_lbl->text(), QStringLiteral("2 / 50 exceptions"));
    QTRY_COMPARE(done.count(), 1);
    // The busy cursor must be released once the read is over, otherwise it would stay on for the
    // whole application.
    QTRY_COMPARE(busy_cursor_depth(), 0);

    QSignalSpy saves(tab.get(), &ControlTab::save_requested);
    QTest::mouseClick(tab->_btn_save, Qt::LeftButton);
    QCOMPARE(saves.count(), 1);

    auto no = answer_message_box(QMessageBox::No);
    QTest::mouseClick(tab->_btn_erase, Qt::LeftButton);
    QCOMPARE(no->text, QStringLiteral("Effacer toutes les exceptions de calendrier ?"));
    QCOMPARE(tab->cal_exceptions().size(), 2);

    auto yes = answer_message_box(QMessageBox::Yes);
    QTest::mouseClick(tab->_btn_erase, Qt::LeftButton);
    QVERIFY(yes->answered);
    // The page empties its list at once after a Yes, while the simulator is checked when the
    // editor has gone idle.
    QCOMPARE(tab->_counter_lbl->text(), QStringLiteral("0 / 50 exceptions"));
    QVERIFY(tab->editor()->wait_idle(IDLE_MS));
    QVERIFY(link.sim->calendar().isEmpty());
    // isHidden() is used because this test does not show the page: isVisible() would be false
    // whatever the label's state.
    QVERIFY(tab->_warn_lbl->isHidden());
}

void TestCalendarTab::look()
{
    const QDate d = future_day(1);
    load({day_exc(d, d.addDays(2), 1, 0, 1), day_exc(d.addDays(5), d.addDays(6), 3, 1, 2),
          day_exc(d.addDays(9), d.addDays(9), 2, 0, 3)});
    tab->show_pending(true);
    tab->show();
    // Layout and style take their final sizes on a shown window, so the pictures wait for exposure
    // and a short settling time. The block heights at the end are measured in the year view, the
    // last one selected.
    QVERIFY(QTest::qWaitForWindowExposed(tab.get()));
    QTest::qWait(150);
    QVERIFY(tab->grab().save(grab_path(QStringLiteral("timeprog_calendar_month.png"))));
    QTest::mouseClick(tab->_btn_week, Qt::LeftButton);
    QTest::qWait(50);
    QVERIFY(tab->grab().save(grab_path(QStringLiteral("timeprog_calendar_week.png"))));
    QTest::mouseClick(tab->_btn_year, Qt::LeftButton);
    QTest::qWait(50);
    QVERIFY(tab->grab().save(grab_path(QStringLiteral("timeprog_calendar_year.png"))));
    // Blocks are never squeezed below what their cells need.
    for (QFrame *f : tab->findChildren<QFrame *>(QStringLiteral("cal_month")))
        QVERIFY(f->height() >= f->minimumSizeHint().height());
}

ORVELA_TEST_MAIN(TestCalendarTab)
#include "tst_calendar_tab.moc"

#pragma once

// The control window on a watched link, one reply held back: the tests of a
// press made while a time-program change of several exchanges waits for it.

#include "../control/support_window_rig.h"
#include "calendar_records.h"
#include "schedule_records.h"
#include "support_sim_link.h"
#include "watched_transport.h"

#include "timeprog/qt_calendar.h"
#include "timeprog/qt_schedule.h"

#include <QDate>
#include <QThread>

#include <memory>
#include <optional>

// Opens the loaded window on a watched link, nothing held yet.
inline bool open_watched(WindowRig &rig, std::shared_ptr<WatchedTransport> &watched)
{
    if (!rig.open_loaded(2))
        return false;
    watched = std::make_shared<WatchedTransport>(rig.core->tcp());
    rig.core->set_dvk(std::make_shared<DvkDriver>(watched));
    return true;
}

// Opens the loaded window on a watched link; the held reply to `held` lands
// as `when` says.
inline bool open_with_held_reply(WindowRig &rig, std::shared_ptr<WatchedTransport> &watched, const SimMatch &held,
                                 Release when)
{
    if (!open_watched(rig, watched))
        return false;
    // Long enough for the press to come before the held exchange gives up.
    rig.core->set_ack_timeout(when == Release::InTime ? 30.0 : 1.0);
    rig.sim.add_fault(SimFault::hold(held, 1));
    SimController *sim = &rig.sim;
    if (when == Release::BeforeNext)
        watched->before_next_after(held, [sim] {
            sim->release_held();
            QThread::msleep(50);  // lets it land before the next request; it may land later
        });
    else if (when == Release::AfterNext)
        watched->after_next_after(held, [sim] { sim->release_held(); });
    return true;
}

// What the window tests of this folder share: a window per test function on
// its own simulated controller, its watched link and its two time-program
// tabs. start() from init(), stop() from cleanup().
class HeldWindow
{
protected:
    std::unique_ptr<WindowRig> rig;
    std::shared_ptr<WatchedTransport> watched;

    ScheduleTab *schedule() const { return static_cast<ScheduleTab *>(schedule_tab(*rig->win)); }
    CalendarTab *calendar() const { return static_cast<CalendarTab *>(calendar_tab(*rig->win)); }

    void start() { rig = std::make_unique<WindowRig>(); }
    // A reply still held goes first, so nothing waits on it.
    void stop()
    {
        rig->sim.release_held();
        if (watched)
            watched->wait_done();
        rig.reset();
        watched.reset();
    }

    bool open(const SimMatch &held, Release when) { return open_with_held_reply(*rig, watched, held, when); }

    // Saturday 05:00 added through the grid's dialog, on the schedule's page:
    // earlier than every transition, so the program is erased and written
    // again slot by slot. Gives the program meant; empty when the page had
    // too little to rewrite or the dialog did not come.
    ScheduleTransitions add_saturday_five()
    {
        rig->win->_tabs->setCurrentWidget(schedule());
        ScheduleTransitions meant = schedule()->sched_transitions();
        meant.append(tx(SAT, 5, SCHEDULE_DEFAULT_MODE));
        meant = schedule_sorted_by_time(meant);
        if (meant.size() < 3)
            return {};
        auto dialog = answer_modal([](QWidget *w) {
            QPushButton *ok = button(w, QStringLiteral("✅ Valider"));
            if (ok)
                QTest::mouseClick(ok, Qt::LeftButton);
            return ok != nullptr;
        });
        QTest::mouseClick(schedule()->cell(5, 5), Qt::LeftButton);
        if (!dialog->found || !dialog->answered)
            return {};
        return meant;
    }

    // Three exceptions start on a coming day, of three years, and one (id 12)
    // on another day; the window opens as open() says on the calendar's page,
    // at that day's month. Gives the day; nothing when a step failed.
    std::optional<QDate> open_on_a_crowded_day(const SimMatch &held, Release when)
    {
        const QDate today = QDate::currentDate();
        const QDate d = today.addDays(2);
        const int year = d.year() % 100;
        const QDate other = d.addDays(20);
        rig->sim.set_calendar({exception_on(d.day(), d.month(), year, 11),
                               exception_on(other.day(), other.month(), other.year() % 100, 12),
                               exception_on(d.day(), d.month(), year + 1, 13),
                               exception_on(d.day(), d.month(), year + 2, 14)});
        if (!open(held, when))
            return std::nullopt;
        rig->win->_tabs->setCurrentWidget(calendar());
        if (calendar()->cal_exceptions().size() != 4)
            return std::nullopt;
        if (d.month() != today.month())
            calendar()->_change_period(1);
        if (!QTest::qWaitFor([&] { return day_cell(d) != nullptr; }, 5000))
            return std::nullopt;
        return d;
    }

    DayCell *day_cell(const QDate &d) const { return calendar()->cal_day_cells.value({d.month() - 1, d.day()}); }

    // The crowded day's exceptions deleted by its right click: one erase each,
    // queued; only the other day's stays listed.
    bool delete_day(const QDate &d)
    {
        QTest::mouseClick(day_cell(d), Qt::RightButton);
        return calendar()->cal_exceptions().size() == 1;
    }
};

#pragma once

// What tests read or set in a control window beyond what its callers use: its
// state, the tabs by their kind, entries and timers that no caller needs, the
// clock the date-and-time sync sends. The window keeps these to itself; this
// one friend is the tests' door to them.

#include "control/qt_comm.h"
#include "control/qt_control.h"
#include "control/qt_events.h"
#include "control/qt_info.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>

struct ControlWindowTestAccess
{
    static bool awaiting_login(const ControlWindow &w) { return w._awaiting_login(); }
    static void set_closing(ControlWindow &w, bool on) { w._set_closing(on); }
    static QAction *logout_action(const ControlWindow &w) { return w._act_logout; }
    static QAction *quit_action(const ControlWindow &w) { return w._act_quit; }
    static QAction *help_action(const ControlWindow &w) { return w._act_help; }
    static QTimer *resume_timer(const ControlWindow &w) { return w._session->resume_timer(); }
    static void set_pc_clock(ControlWindow &w, std::function<QDateTime()> clock) { w._pc_clock = std::move(clock); }
    static QString tab_label(const QString &key) { return ControlWindow::_tab_label(key); }
    static QVariantMap room_unit_texts(const DvkDriver::RoomUnitState &state, bool on_offset)
    {
        return ControlWindow::_room_unit_texts(state, on_offset);
    }

    // Stops polling as a device job does and waits until a cycle already on
    // the poll thread has ended and its result has been handled: after this,
    // no cycle runs while a test changes what one would read (the link mode).
    static bool pause_polling(ControlWindow &w, int timeout_ms = 5000)
    {
        w._stop_polling();
        if (!w._poll_worker())
            return true;
        const auto passed = std::make_shared<std::atomic_bool>(false);
        // Queued behind any cycle already waiting on the poll thread.
        QMetaObject::invokeMethod(
            w._poll_worker(), [passed] { passed->store(true); }, Qt::QueuedConnection);
        QElapsedTimer t;
        t.start();
        while (!passed->load() && t.elapsed() < timeout_ms)
            QTest::qWait(5);
        QCoreApplication::sendPostedEvents();  // the last cycle's result
        return passed->load();
    }
    static void resume_polling(ControlWindow &w) { w._start_polling(); }
    static ControlSession &session(ControlWindow &w) { return *w._session; }
    static const ControlSession &session(const ControlWindow &w) { return *w._session; }
};

inline bool awaiting_login(const ControlWindow &w) { return ControlWindowTestAccess::awaiting_login(w); }

// A tab's index by its bar text without the blanks ("GRAPHIQUE"), through
// the window's tab table; -1 when no row has it.
inline int tab_index(const char *label)
{
    const auto rows = tab_table();
    for (size_t i = 0; i < rows.size(); ++i)
        if (QString::fromUtf8(rows[i].label).trimmed() == QString::fromUtf8(label))
            return int(i);
    return -1;
}

// The tabs by their kind, through the window's tab table.
inline ControlTab *consignes_tab(const ControlWindow &w) { return w.tab(tab_index("CONSIGNES")); }
inline ControlTab *params_tab(const ControlWindow &w) { return w.tab(tab_index("PARAMÈTRES")); }
inline EvenementsTab *events_tab(const ControlWindow &w) { return w.find_tab<EvenementsTab>(); }
inline CommunicationTab *comm_tab(const ControlWindow &w) { return w.find_tab<CommunicationTab>(); }
inline InfoTab *info_tab(const ControlWindow &w) { return w.find_tab<InfoTab>(); }
inline ControlTab *dashboard_tab(const ControlWindow &w) { return w.tab(tab_index("ACCUEIL")); }
inline ControlTab *schedule_tab(const ControlWindow &w) { return w.tab(tab_index("PROG. HORAIRE")); }
inline ControlTab *calendar_tab(const ControlWindow &w) { return w.tab(tab_index("CALENDRIER")); }

// The description editor's parts, by object name.
inline QLineEdit *desc_field(const QWidget *dlg) { return dlg->findChild<QLineEdit *>(QStringLiteral("desc_field")); }
inline QLabel *desc_counter(const QWidget *dlg) { return dlg->findChild<QLabel *>(QStringLiteral("desc_counter")); }
inline QPushButton *desc_ok(const QWidget *dlg) { return dlg->findChild<QPushButton *>(QStringLiteral("desc_ok")); }

// What keeps the window from being settled after opening or a login: the
// loading overlay, the event log not read (the load's last step), a status
// text, polling off. Empty once settled.
inline QStringList unsettled_parts(const ControlWindow &w)
{
    QStringList parts;
    const EvenementsTab *events = events_tab(w);
    if (w._loading_overlay)
        parts << QStringLiteral("loading overlay");
    if (!events || events->current_page() == EvenementsTab::PAGE_NOT_READ)
        parts << QStringLiteral("events not read");
    if (!w._sb_status->text().isEmpty())
        parts << QStringLiteral("status \"%1\"").arg(w._sb_status->text());
    if (!w._poll_active())
        parts << QStringLiteral("polling off");
    return parts;
}

inline bool window_settled(const ControlWindow &w) { return unsettled_parts(w).isEmpty(); }

// Delivers the layout requests already posted and those they post in turn,
// until a pass delivers none: a report's handling leaves its layout to posted
// events, which run after the code that waited for that report.
inline void finish_pending_layouts()
{
    struct LayoutCounter : QObject
    {
        int seen = 0;
        bool eventFilter(QObject *, QEvent *e) override
        {
            if (e->type() == QEvent::LayoutRequest)
                ++seen;
            return false;
        }
    } counter;
    qApp->installEventFilter(&counter);
    // Each pass goes one widget up the tree; no window is nested this deep.
    for (int pass = 0; pass < 64; ++pass) {
        counter.seen = 0;
        QCoreApplication::sendPostedEvents();
        if (counter.seen == 0)
            break;
    }
    qApp->removeEventFilter(&counter);
}

// Waits for the window to settle, looked at right after its session handled
// each report of its workers (a poll result, a tab read or control message, a
// status text, the load's end, a job's result, …). A settled polling window is
// so only between two cycles; at a sample's own pace a loaded machine almost
// never lands there, right after a result always does. On return the layout
// that report started is done too. `missing` gets what was still missing at
// the last report when the wait gives up.
//
// The bound is generous: a sanitized build on a machine whose cores are all
// busy takes many seconds to open a window.
inline bool wait_window_settled(const ControlWindow &w, int timeout_ms = 30000, QStringList *missing = nullptr)
{
    QElapsedTimer t;
    t.start();
    const QPointer<const ControlWindow> alive(&w);
    QStringList last = unsettled_parts(w);
    while (alive) {
        if (last.isEmpty()) {
            finish_pending_layouts();
            // What those events handled may have moved the window on again.
            if (!alive || (last = unsettled_parts(w)).isEmpty())
                break;
        }
        if (t.elapsed() >= timeout_ms)
            break;
        QEventLoop loop;
        QObject probe;  // the connections go with it
        const auto look = [&] {
            if (!alive)
                return;
            last = unsettled_parts(w);
            if (last.isEmpty())
                loop.quit();
        };
        // Each look comes once a report has been handled.
        QObject::connect(&ControlWindowTestAccess::session(w), &ControlSession::report_handled, &probe, look);
        QObject::connect(&w, &QObject::destroyed, &loop, &QEventLoop::quit);
        QTimer::singleShot(int(std::max<qint64>(1, timeout_ms - t.elapsed())), &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (!alive) {
        if (missing)
            *missing = QStringList{QStringLiteral("window gone")};
        return false;
    }
    if (missing)
        *missing = last;
    return last.isEmpty();
}

#pragma once

// What tests read or set in a control window beyond what its callers use: its
// state, the tabs by their kind, entries and timers that no caller needs, the
// clock the date-and-time sync sends. The window keeps these to itself; this
// one friend is the tests' door to them.

#include "control/qt_comm.h"
#include "control/qt_control.h"
#include "control/qt_events.h"
#include "control/qt_info.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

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

// The window has settled after opening or a login: no loading overlay, the
// event log read (the load's last step), no status text, polling on.
inline bool window_settled(const ControlWindow &w)
{
    const EvenementsTab *events = events_tab(w);
    return !w._loading_overlay && events && events->current_page() != EvenementsTab::PAGE_NOT_READ
           && w._sb_status->text().isEmpty() && w._poll_active();
}

// The bound is generous: a sanitized build on a machine whose cores are all
// busy takes many seconds to open a window; a settled window ends the wait.
inline bool wait_window_settled(const ControlWindow &w, int timeout_ms = 30000)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < timeout_ms) {
        if (window_settled(w))
            return true;
        QTest::qWait(20);
    }
    return false;
}

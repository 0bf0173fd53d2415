#pragma once

// The supervision and configuration window of one connected controller: its
// header, tabs, menus and status bar, what a poll result and a tab read show,
// the store to flash, the maintenance actions, the login overlay, logout and
// closing. The connection itself (state, polling, channel, runner, start-up
// load, room-unit queue, the order of its ends) is the window's ControlSession.

#include "control/control_session.h"
#include "control/qt_header_label.h"
#include "control/qt_loading_overlay.h"
#include "control/qt_login_overlay.h"
#include "control/qt_tab_table.h"
#include "link/qt_workers.h"
#include "shell/qt_access.h"
#include "shell/qt_device_runner.h"
#include "shell/qt_link_lender.h"
#include "shell/qt_tab_contract.h"

#include <QDateTime>
#include <QGraphicsBlurEffect>
#include <QHash>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class ControlTab;
class DataModel;
class QAction;
class QTabWidget;
class QThread;
class QTimer;
class SerialJobQueue;
class SteadySlot;

class ControlWindow : public QMainWindow, public LinkLender
{
    Q_OBJECT
public:
    // Lowest level of each gated operation: its menu entry is shown and its
    // handler runs from this level on. Tabs take theirs from the tab table.
    static constexpr AccessLevel LEVEL_IMPORT = AccessLevel::Installer;
    static constexpr AccessLevel LEVEL_EXPORT = AccessLevel::Installer;
    static constexpr AccessLevel LEVEL_DESCRIPTION = AccessLevel::Installer;
    static constexpr AccessLevel LEVEL_SYNC = AccessLevel::Technician;
    static constexpr AccessLevel LEVEL_SERIAL_MAC = AccessLevel::Administrator;
    static constexpr AccessLevel LEVEL_FIRMWARE = AccessLevel::Installer;
    static constexpr AccessLevel LEVEL_RESTART = AccessLevel::Technician;
    static constexpr AccessLevel LEVEL_STORE = AccessLevel::Technician;

    // The core stays alive as long as the window or its poll thread needs it.
    // mode (link_mode_text) becomes the core's link mode, the only one the
    // window reads.
    ControlWindow(std::shared_ptr<AppCore> app_core, const QString &mode = QStringLiteral("tcp"),
                  bool auto_connect = false, QWidget *parent = nullptr);
    ~ControlWindow() override;

    static QString _format_dt_badge(const QString &text);

    // The tab of an index (its row's place in the tab table).
    ControlTab *tab(int index) const;
    // The first tab of a kind, or null.
    template <class T>
    T *find_tab() const
    {
        for (int i = 0; tab(i); ++i)
            if (T *t = tab_as<T>(tab(i)))
                return t;
        return nullptr;
    }
    // The window's device-action runner; tabs get it at construction.
    DeviceRunner *runner() const { return _session->runner(); }

    // --- members (GUI thread)
    std::shared_ptr<AppCore> _app;
    DataModel *_model = nullptr;
    bool _auto_connect = false;
    // The session's poll thread and worker (null once ended).
    QThread *_poll_thread() const { return _session->poll_thread(); }
    PollWorker *_poll_worker() const { return _session->poll_worker(); }
    // The window wants polling (paused by device jobs, off outside Connected).
    bool _poll_active() const { return _session->poll_active(); }

    // Where the window is in a connection's life.
    using State = ControlSession::State;
    State state() const { return _session->state(); }
    bool _tcp_released() const { return _session->lent(); }
    bool _closing() const { return _session->closing(); }
    QPointer<_LoadingOverlay> _loading_overlay;
    QPointer<_LoginOverlay> _login_overlay;
    QPointer<QGraphicsBlurEffect> _blur_fx;
    QTabWidget *_tabs = nullptr;
    QLabel *_hdr_title = nullptr;
    _ClickableHeaderLabel *_hdr_desc = nullptr;
    QLabel *_hdr_dt = nullptr;
    QLabel *_hdr_sn = nullptr;
    QLabel *_poll_indicator = nullptr;
    QLabel *_sb_status = nullptr;
    QLabel *_sb_conn = nullptr;
    QLabel *_sb_level = nullptr;
    QAction *_act_import = nullptr;
    QAction *_act_export = nullptr;
    QAction *_act_desc = nullptr;
    QAction *_act_sync = nullptr;
    QAction *_act_sn = nullptr;
    QAction *_act_mac = nullptr;
    QAction *_act_fw_tcp = nullptr;
    QAction *_act_rst = nullptr;
    QAction *_act_ble = nullptr;

    // The current connection; bumped when a connection is let go, so late
    // results of the former one are dropped.
    int generation() const { return _session->generation(); }
    // The configuration import's comparison read while it runs, else null.
    QPointer<QObject> _import_worker;
    QPointer<QThread> _import_qthread;
    // The session's channel: the reports sent through it that are the
    // window's to show reach it through the session (on_report).
    const std::shared_ptr<SessionChannel> &channel() const { return _session->channel(); }

    // --- frame
    void _update_statusbar_conn();
    void _apply_access_level();

    // --- polling loop
    void _start_polling() { _session->start_polling(); }
    void _trigger_poll() { _session->trigger_poll(); }
    // A result of the current connection, as the session takes it from its
    // poll thread: its values come back to _show_poll_result.
    void _on_poll_result(const std::optional<QString> &dt, const PollUpdate &updates);
    void _on_poll_error_network();
    void _on_poll_error_comm();

    // --- tab reads and control messages
    // The read of a tab key on the calling worker thread; an unknown key gives
    // an empty map.
    static QVariantMap _fetch_tab_data(const QString &key, const DeviceContext &ctx);
    static QVariantMap _fetch_tab_data(const QString &key, const DeviceJob &job)
    {
        return ControlSession::fetch_tab_data(key, job);
    }
    void _refresh_tab(const QString &key);
    void _apply_tab_data(const QString &key, const QVariantMap &data);

    // --- start-up read and initial load
    void _start_init();
    void _on_init_done(const QString &serial, const QString &description);
    void _initial_load();
    void _on_load_errors(const QStringList &labels);
    void _show_load_failed_banner(const QString &key);
    void _clear_load_failed_banners();

    // --- overlays
    void _show_loading_overlay();
    void _on_progress(int pct, const QString &text);
    void _on_loading_done();
    void _on_status_change(const QString &text);
    void _show_login_overlay();
    void _hide_login_overlay();
    void _reset_display();

    // --- logins
    void _on_login_connected();
    void _on_login_reconnected();
    void _rebuild_after_login();
    void _reset_all_displays();

    // --- link hand-over (GUI thread)
    bool release_tcp_for_external();
    bool reacquire_tcp_after_external();
    // The same through the lender interface; the address is the TCP target.
    QString link_address() const override;
    bool lend_link() override { return release_tcp_for_external(); }
    bool take_back_link() override { return reacquire_tcp_after_external(); }
    bool take_back_link_in_bootloader(bool erased) override;

    // --- device maintenance actions
    void _change_description();
    void _on_export();
    void _on_import();
    void _sync_datetime();
    // Where a restart was asked: each entry words its question and outcome
    // its own way; what is sent and what follows is the same.
    enum class RestartEntry
    {
        Menu,
        TabButton,
    };
    void _reset_controller(int code, RestartEntry from = RestartEntry::Menu);
    void _open_firmware_tcp_window();

    // --- store to flash, factory restore, event clearing
    void _store_params();
    void _store_done(bool answered);
    void _factory_reset();
    void _factory_done(bool answered);
    void _clear_events();
    void _clear_all_pending();
    bool _has_any_pending() const;

    // --- logout and closing
    void _logout(bool skip_unsaved_check = false);

Q_SIGNALS:
    void closed_to_home();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    // Tests reach what the window keeps to itself through this one friend
    // (tests/common/control_window_access.h).
    friend struct ControlWindowTestAccess;

    bool _awaiting_login() const { return _session->awaiting_login(); }
    // Enters Closing, or leaves it for Connected; Closed stays.
    void _set_closing(bool on) { _session->set_closing(on); }
    QAction *_act_logout = nullptr;
    QAction *_act_quit = nullptr;
    QAction *_act_help = nullptr;
    // The PC clock the date-and-time sync sends; tests give a fixed one.
    std::function<QDateTime()> _pc_clock;
    // Lowest level that shows a tab.
    static AccessLevel _tab_min_level(int index);
    bool _tab_allowed(int index) const;
    // Whether the window's level reaches `need`.
    bool _allows(AccessLevel need) const;
    static QString _tab_label(const QString &key) { return ControlSession::tab_label(key); }
    ControlTab *_tab_for_key(const QString &key) const;
    // The model keys and texts of a room-unit answer.
    static QVariantMap _room_unit_texts(const DvkDriver::RoomUnitState &state, bool on_offset)
    {
        return ControlSession::room_unit_texts(state, on_offset);
    }

    void _build_header(QWidget *central, class QVBoxLayout *layout);
    void _build_tabs(class QVBoxLayout *layout);
    void _build_menus();
    void _build_statusbar();
    void _install_shortcuts();
    void _on_f5();
    void _on_shortcut_store();
    void _on_poll_failure(const QString &title, const QString &text);
    void _show_poll_result(const PollShown &shown);
    // Lays out and paints what a poll step changed before the event loop
    // turns again, instead of in a turn of its own.
    void _paint_poll_step();
    bool _poll_paint_due = false;
    void _on_desc_badge_clicked();
    void _reset_done(int code, RestartEntry from, bool answered);
    // After the firmware window gave the link back (came_back: it answered);
    // `in_bootloader` when its update left the controller there (true: its
    // application erased).
    void _after_firmware_take_back(bool came_back, std::optional<bool> in_bootloader = std::nullopt);
    void _write_pending_fw_date();
    void _start_init_later();
    // The poll indicator's look: before the first cycle, during one, after a
    // result, after a failure. Restyled only when it changes.
    enum class PollLight
    {
        Idle,
        Busy,
        Ok,
        Failed,
    };
    void _set_indicator(PollLight light);
    std::optional<PollLight> _light;
    SteadySlot *_indicator_slot = nullptr;
    class PollLamp;
    // The header's date and time; an unchanged text is left alone.
    void _show_datetime_badge(const QString &text);
    void _stop_polling() { _session->stop_polling(); }
    void _close_own_message_boxes(bool load_error_box_only);
    // One of this window's boxes waits for its user's answer.
    bool _own_box_awaits_answer() const;
    // Yes / No / Cancel; false when the action must not go on.
    bool _ask_unsaved(const QString &second_line, bool info_after_store);
    bool _store_now();
    // The queues of the time-program tabs, which a store must not come between.
    QList<SerialJobQueue *> _timeprog_sequences() const;
    // A restore without a reply in time may still have been done: the
    // parameters are read again and what changed tells which.
    void _factory_check();
    void _factory_checked(QVariantMap data);
    // A logout asked while a write runs goes on once it has ended (the
    // session's wait), so that its change is known to the unsaved-changes question.
    void _do_logout(bool skip_unsaved_check);
    // A close asked while a write runs waits for it the same way, inside the
    // close event (its caller needs the answer), the window kept live.
    void _wait_writes_for_close();
    bool _close_waiting = false;
    // After a factory restore the undo entries name words from before it.
    void _forget_undo();
    int _box(int icon, const QString &title, const QString &text, int buttons, const QString &informative = {});
    void _connect_channel();
    ControlTab *_tab_of(const TabDescriptor &row) const { return tab(tab_index(row)); }
    // Control messages of _apply_tab_data.
    void _msg_pause_poll(const QVariantMap &);
    void _msg_resume(const QVariantMap &);
    void _msg_poll_now(const QVariantMap &);
    void _msg_dashboard_resume(const QVariantMap &);

    // --- room-unit command queue
    void _on_dashboard_button(int bit);
    void _msg_clear_events(const QVariantMap &);
    void _msg_model_set(const QVariantMap &data);
    void _msg_load_failed(const QVariantMap &data);
    void _show_description(const QString &text);
    void _show_serial(const QString &text);

    std::unique_ptr<ControlSession> _session;
    class Host;
    std::unique_ptr<TabHost> _host;
    bool _closed() const { return _session->closed(); }
    // Every logout moves the generation on: a later login is a re-login.
    bool _relogin() const { return _session->relogin(); }
    DataModel *_previous_model = nullptr;
};

#pragma once

#include "link/app_configs.h"
#include "link/ble_driver.h"
#include "link/data_model.h"
#include "link/dvk_driver.h"
#include "link/history_buffer.h"
#include "link/serial_driver.h"
#include "link/tcp_driver.h"

#include <QHash>
#include <QMetaType>
#include <QObject>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

// What the connection core keeps of the per-controller session lock; the lock
// itself lives in the shell.
class SessionLockHandle
{
public:
    virtual ~SessionLockHandle() = default;
    virtual void release() = 0;
};

// How a core reaches its controller. The texts "tcp", "rs485" and "ble" are
// the boundary form (the core's `_conn_mode`, the control window's `mode`).
enum class LinkMode
{
    Tcp,
    Rs485,
    Ble,
};
QString link_mode_text(LinkMode mode);
// "rs485" and "ble" give theirs; any other text is TCP.
LinkMode link_mode_from_text(const QString &text);

// The state of one connection to one controller. Transports and the client are
// shared objects: callers take copies (under the core's lock) at the start of a
// cycle or action and keep them to its end, whatever the core does meanwhile.
class AppCore
{
public:
    AppCore();
    ~AppCore();
    AppCore(const AppCore &) = delete;
    AppCore &operator=(const AppCore &) = delete;

    // Logout: the construction again, in place, keeping only the access level.
    void reinit();

    int ui_access_level = 0;
    QHash<QString, HistoryBuffer> _history;
    QString _conn_mode = QStringLiteral("tcp");
    QString _serial_port = QStringLiteral("COM1");
    double _ack_timeout = 0.1;
    int _poll_interval_ms = 800;
    QString target_ip;
    int target_port = 5000;

    std::shared_ptr<TcpDriver> tcp() const;
    std::shared_ptr<SerialDriver> ser() const;
    std::shared_ptr<BleDriver> ble() const;  // null without Bluetooth LE support
    std::shared_ptr<DvkDriver> dvk() const;
    void set_tcp(std::shared_ptr<TcpDriver> t);
    void set_dvk(std::shared_ptr<DvkDriver> d);

    // The transport of the current link mode.
    std::shared_ptr<LinkTransport> mode_transport() const;

    // --- setting up a link (GUI thread). The fields a poll cycle reads are
    // written under the core's lock here; forms and windows call these
    // instead of writing the fields.
    LinkMode link_mode() const;
    // The link mode a connection attempt is for.
    void set_link_mode(LinkMode mode);
    // The mode's reply time-out and poll interval, once its link is up.
    void set_mode_timings(LinkMode mode);
    // A new TCP transport and client for ip (the former transport is closed
    // first); TCP mode. The caller connects it to target_port.
    std::shared_ptr<TcpDriver> setup_tcp(const QString &ip);
    // The controller's address and TCP port, the serial port and the
    // Bluetooth LE address a link of their mode goes to.
    void set_target_ip(const QString &ip);
    void set_target_port(int port);
    void set_serial_port(const QString &port);
    void set_ble_address(const QString &address);
    // A reply time-out of the caller's own instead of the mode's (simulated
    // controllers answer faster or slower than a real one).
    void set_ack_timeout(double seconds);
    // A poll interval of the caller's own instead of the mode's; the poll
    // timer takes it when it starts.
    void set_poll_interval(int ms);

    // --- lending the TCP link to another window and taking it back
    // Closes the TCP link; false outside TCP mode.
    bool lend_tcp();
    // Connects the same transport again to target_ip (port target_port, or
    // 5000); false when there is no address or it does not answer.
    bool take_back_tcp();

    // What one poll cycle needs, taken at once under the core's lock so that a
    // re-initialisation on the GUI thread never races with a cycle's start.
    struct PollSnapshot
    {
        double timeout = 0.1;
        std::shared_ptr<LinkTransport> watched;
        std::shared_ptr<DvkDriver> dvk;
        std::set<int> groups;
        const std::array<const PollTable *, 5> *configs = nullptr;
    };
    PollSnapshot poll_snapshot() const;

    const ParamTable *param_config = nullptr;
    const PollTable *ai_config = nullptr;
    const PollTable *ao_config = nullptr;
    const PollTable *do_config = nullptr;
    const PollTable *di_config = nullptr;
    const PollTable *reg_config = nullptr;
    const std::array<const PollTable *, 5> *configs = nullptr;
    std::set<int> active_groups;

    std::shared_ptr<SessionLockHandle> _session_lock;
    QString _ble_address;

    // Makes Bluetooth LE transports; tests give a fake peripheral's factory.
    static void set_ble_factory(BleBackendFactory factory);

private:
    void build();
    void _init_configs();
    std::shared_ptr<LinkTransport> mode_transport_locked() const;

    mutable std::mutex m_lock;
    std::shared_ptr<TcpDriver> m_tcp;
    std::shared_ptr<SerialDriver> m_ser;
    std::shared_ptr<BleDriver> m_ble;
    std::shared_ptr<DvkDriver> m_dvk;
};

// Keys and values of one poll result, in decoding order; a later key replaces
// an earlier one in place. Keys that begin with "__" carry bool flags:
// "__ai_err_{n}__" and "__temp_err_{n}__" also mark the reading of key n.
class PollUpdate
{
public:
    void set(const QString &key, const QVariant &value);
    // set(prefix + measured + "__", value), for a flag whose measurement is known.
    void set_flag(QLatin1String prefix, const QString &measured, bool value);
    // set(key, text) for a key that is no flag, with the number of its text
    // worked out already.
    void set_text(const QString &key, const QString &text, std::optional<double> number);
    // set_flag with its key already made.
    void set_flag_key(const QString &key, const QString &measured, bool value);
    QVariant value(const QString &key) const;
    // The number and flags of a key's value; an unknown key reads empty.
    PollReading reading(const QString &key) const;
    bool contains(const QString &key) const;
    const DataUpdates &items() const { return m_items; }
    bool isEmpty() const { return m_items.isEmpty(); }
    int size() const { return int(m_items.size()); }
    // Room for n keys, so a cycle's result is built without growing.
    void reserve(qsizetype n);

private:
    // One look-up per key: where its value stands and what it reads.
    struct Slot
    {
        qsizetype item = -1;  // index in m_items; -1 for a key that only has flags
        PollReading reading;
    };
    void put(Slot &slot, const QString &key, const QVariant &value);

    DataUpdates m_items;
    QHash<QString, Slot> m_index;
};
Q_DECLARE_METATYPE(PollUpdate)
Q_DECLARE_METATYPE(std::optional<QString>)

// Decodes the ten-word groups of one cycle through the poll tables.
PollUpdate decode_poll_groups(const std::array<const PollTable *, 5> &configs,
                              const QHash<int, DvkDriver::GroupValues> &groups);

// decode_poll_groups, cycle after cycle: a row whose word has not changed
// since the cycle before gives the text and number it gave then, without
// building them again, so a still room costs no text at all.
class PollDecoder
{
public:
    PollUpdate decode(const std::array<const PollTable *, 5> &configs,
                      const QHash<int, DvkDriver::GroupValues> &groups);

    // Texts made so far (each new word of a row makes one).
    int texts_made() const { return m_texts_made; }

private:
    struct Kept
    {
        const PollRow *row = nullptr;
        std::optional<quint16> raw;  // nothing until the row is first read
        QString text;
        std::optional<double> number;
        bool flag_named = false;  // a row name that reads as a flag takes the general road
    };
    const Kept &text_of(qsizetype index, const PollRow &row, quint16 raw);
    void keep_flag_keys(const PollRow &status_row);

    std::vector<Kept> m_rows;
    const PollRow *m_flag_row = nullptr;
    std::vector<QString> m_flag_keys;  // in the order the status word's lists give them
    int m_texts_made = 0;
};

// One poll cycle per request; lives on the control window's poll thread.
class PollWorker : public QObject
{
    Q_OBJECT
public:
    explicit PollWorker(AppCore *app, QObject *parent = nullptr);

    int consecutive_failures() const { return _consec_failures; }

public Q_SLOTS:
    void run_one_cycle();

Q_SIGNALS:
    void result_ready(const std::optional<QString> &date, const PollUpdate &updates);
    void error_network();
    void error_comm();

private:
    AppCore *_app;
    int _consec_failures = 0;
    PollDecoder _decoder;
    // The client of the previous cycle: every new connection gets a new one,
    // and the misses of a former connection must not count against it.
    std::weak_ptr<DvkDriver> _counted_dvk;
};

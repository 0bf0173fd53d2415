// A 160 KiB regulation image through the whole single-controller update
// (state switch, start, 160 data chunks, end check, return to the
// application, update date written over DVK) against the in-process
// simulated controller on loopback, with the controller's and the worker's
// waits set to zero. The worker runs as the firmware window runs it: on a
// thread of its own, its log, progress and status queued to the GUI thread.
//
// Beside it two floors on bare blocking sockets, every reply checked:
// - the chunk round trips alone, the same 160 of them;
// - every exchange the update cannot do without: the protocol asks for three
//   connections to port 5001 (the controller restarts into its bootloader and
//   back, dropping the link each time, and is read once in each state), the
//   start, the chunks, the end check (the controller's CRC of the whole image)
//   and the date written over a DVK session of its own on port 5000.
// Both sides are timed phase by phase, each on a thread made for the round,
// and take turns over the rounds; medians and ranges are printed, with the
// load average before and after.
//
// On several cores a loopback round trip costs a few microseconds when the
// scheduler keeps client and simulator on one core and several times that
// when it wakes them across cores; which one a round gets is chance, on both
// sides. `taskset -c 0 bench_fw_upload` compares the costs themselves.
// Usage: bench_fw_upload [rounds, default 7] [worker: the worker alone, for a profiler]

#include "firmware/qt_firmware_workers.h"
#include "firmware/tcp_update_driver.h"
#include "link/app_constants.h"
#include "link/dvk_frame.h"
#include "link/number_format.h"
#include "sim_controller.h"
#include "sim_fwupdate.h"
#include "sim_tcp_server.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int IMAGE_SIZE = 160 * 1024;
constexpr int CHUNKS = IMAGE_SIZE / CHUNK_SIZE;
constexpr quint8 DVK_OBJ_FLASH = 4;  // flash parameters

// The phases of one update, in order.
enum Phase
{
    SETUP,
    STATES_BEFORE,
    START,
    DATA,
    END,
    STATES_AFTER,
    DATE,
    PHASES
};
const std::array<const char *, PHASES> PHASE_NAMES = {
    "file read, CRC, opening lines",
    "connect, state, to bootloader",
    "UPDATE_START",
    "data chunks",
    "UPDATE_END (controller CRC)",
    "back to application",
    "update date over DVK",
};
using Times = std::array<double, PHASES>;  // seconds

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

void print(const QString &line) { std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout); }

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

QByteArray frame(quint8 cmd, const QByteArray &payload)
{
    QByteArray b;
    b.append(char(MAGIC_0));
    b.append(char(MAGIC_1));
    b.append(char(cmd));
    char len[2];
    qToLittleEndian<quint16>(quint16(6 + payload.size()), len);
    b.append(len, 2);
    b.append(char(FW_TYPE_APP_REGUL));
    b.append(payload);
    return b;
}

// One blocking loopback connection that sends a request whole and reads its
// reply by the reply's own length field.
class BareLink
{
public:
    explicit BareLink(quint16 port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_ok = ::connect(m_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    }
    ~BareLink() { ::close(m_fd); }
    BareLink(const BareLink &) = delete;
    BareLink &operator=(const BareLink &) = delete;
    bool ok() const { return m_ok; }

    // An update-protocol exchange that must be answered with its own response
    // code and ACK_OK: the length is a 16-bit word at offset 3, the ACK last.
    // A refusal would make the floor cheaper than the real thing, so it counts as a failure.
    void update_exchange(const QByteArray &request)
    {
        exchange(request, 5, [](const char *b) { return int(qFromLittleEndian<quint16>(b + 3)); });
        if (m_ok && (quint8(m_reply[2]) != (quint8(request[2]) | 0x80) || m_reply[m_length - 1] != char(ACK_OK)))
            m_ok = false;
    }
    // A state read that must report `state`.
    void read_state(const QByteArray &request, int state)
    {
        update_exchange(request);
        if (m_ok && (m_length < 10 || quint8(m_reply[6]) != state))
            m_ok = false;
    }
    // A DVK exchange: the length is the byte at offset 2.
    void dvk_exchange(const QByteArray &request)
    {
        exchange(request, 3, [](const char *b) { return int(quint8(b[2])); });
    }

private:
    template <class Length>
    void exchange(const QByteArray &request, int head, Length length_of)
    {
        m_length = 0;
        if (!m_ok || ::send(m_fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) != request.size()) {
            m_ok = false;
            return;
        }
        if (!read_exact(m_reply, head))
            return;
        const int len = length_of(m_reply);
        if (len <= head || len > int(sizeof m_reply) || !read_exact(m_reply + head, len - head))
            m_ok = false;
        else
            m_length = len;
    }

    bool read_exact(char *buf, int n)
    {
        int got = 0;
        while (got < n) {
            const ssize_t r = ::recv(m_fd, buf + got, size_t(n - got), 0);
            if (r <= 0) {
                m_ok = false;
                return false;
            }
            got += int(r);
        }
        return true;
    }

    int m_fd = -1;
    bool m_ok = false;
    char m_reply[300];
    int m_length = 0;
};

// The update's unavoidable exchanges, each frame built beforehand.
class ProtocolFloor
{
public:
    ProtocolFloor(quint16 update_port, quint16 dvk_port, const QByteArray &image)
        : m_update_port(update_port), m_dvk_port(dvk_port)
    {
        for (int k = 0; k < CHUNKS; ++k) {
            QByteArray payload(8, '\0');
            qToLittleEndian<quint16>(quint16(k), payload.data());
            qToLittleEndian<quint32>(quint32(k * CHUNK_SIZE), payload.data() + 2);
            qToLittleEndian<quint16>(quint16(CHUNK_SIZE), payload.data() + 6);
            payload.append(image.mid(k * CHUNK_SIZE, CHUNK_SIZE));
            m_chunks << frame(CMD_UPDATE_DATA, payload);
        }
        QByteArray start(8, '\0');
        qToLittleEndian<quint32>(quint32(image.size()), start.data());
        qToLittleEndian<quint32>(crc_of(image), start.data() + 4);
        m_start = frame(CMD_UPDATE_START, start);
        m_end = frame(CMD_UPDATE_END, {});
        m_abort = frame(CMD_UPDATE_ABORT, {});
        m_read_state = frame(CMD_STATE_READ, {});
        m_to_boot = frame(CMD_STATE_WRITE, QByteArray(1, char(STATE_GOING_BOOT)));
        m_to_app = frame(CMD_STATE_WRITE, QByteArray(1, char(STATE_GOING_APP)));
        QByteArray word;
        dvk::append_u32(word, 0x01234567u);
        m_date = dvk::build_request(dvk::CMD_WRITE, DVK_OBJ_FLASH, CONN_DATE_MAJ_FMW, word);
    }

    // Every exchange of a regulation update from the application and back;
    // nothing when one of them failed.
    std::optional<Times> run()
    {
        Times t{};
        bool ok = true;
        auto t0 = Clock::now();
        {
            BareLink link(m_update_port);
            link.read_state(m_read_state, STATE_APP);
            link.update_exchange(m_to_boot);
            ok = ok && link.ok();
        }
        BareLink link(m_update_port);
        link.read_state(m_read_state, STATE_BOOTLOADER);
        t[STATES_BEFORE] = lap(t0);
        link.update_exchange(m_start);
        t[START] = lap(t0);
        for (const QByteArray &chunk : m_chunks)
            link.update_exchange(chunk);
        t[DATA] = lap(t0);
        link.update_exchange(m_end);
        t[END] = lap(t0);
        link.update_exchange(m_to_app);
        ok = ok && link.ok();
        {
            BareLink after(m_update_port);
            after.read_state(m_read_state, STATE_APP);
            ok = ok && after.ok();
        }
        t[STATES_AFTER] = lap(t0);
        {
            BareLink dvk(m_dvk_port);
            dvk.dvk_exchange(m_date);
            ok = ok && dvk.ok();
        }
        t[DATE] = lap(t0);
        return ok ? std::optional<Times>(t) : std::nullopt;
    }

    // Seconds for the chunk round trips alone, on a link to a controller
    // already in its bootloader; nothing when one failed.
    std::optional<double> chunks_only()
    {
        BareLink link(m_update_port);
        link.update_exchange(m_start);
        const auto t0 = Clock::now();
        for (const QByteArray &chunk : m_chunks)
            link.update_exchange(chunk);
        const double s = seconds_since(t0);
        const bool ok = link.ok();
        link.update_exchange(m_abort);
        return ok ? std::optional<double>(s) : std::nullopt;
    }

private:
    static double lap(Clock::time_point &t0)
    {
        const auto now = Clock::now();
        const double s = std::chrono::duration<double>(now - t0).count();
        t0 = now;
        return s;
    }

    static quint32 crc_of(const QByteArray &data)
    {
        quint32 crc = 0xFFFFFFFFu;
        for (const char c : data) {
            crc ^= quint8(c);
            for (int k = 0; k < 8; ++k)
                crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
        return ~crc;
    }

    quint16 m_update_port, m_dvk_port;
    QList<QByteArray> m_chunks;
    QByteArray m_start, m_end, m_abort, m_read_state, m_to_boot, m_to_app, m_date;
};

// The worker's phases, told apart by the log lines that open them; called on
// the worker's thread as each line is emitted.
class PhaseClock
{
public:
    void start(Clock::time_point t0)
    {
        m_last = t0;
        m_times = {};
    }
    void on_log(const QString &text)
    {
        static const std::array<std::pair<QString, Phase>, 6> OPENINGS = {{
            {QStringLiteral("Étape 1/5"), SETUP},
            {QStringLiteral("Étape 2/5"), STATES_BEFORE},
            {QStringLiteral("Étape 3/5"), START},
            {QStringLiteral("Étape 4/5"), DATA},
            {QStringLiteral("Étape 5/5"), END},
            {QStringLiteral("✔  Mise à jour terminée"), STATES_AFTER},
        }};
        for (const auto &[prefix, ended] : OPENINGS)
            if (text.startsWith(prefix))
                close(ended);
    }
    void on_finished() { close(DATE); }
    const Times &times() const { return m_times; }

private:
    void close(Phase p)
    {
        const auto now = Clock::now();
        m_times[p] = std::chrono::duration<double>(now - m_last).count();
        m_last = now;
    }
    Clock::time_point m_last;
    Times m_times{};
};

// What the firmware window does with the worker's signals, on the GUI thread
// (here the main thread), where they arrive queued as they do in the window.
class WindowStandIn : public QObject
{
public:
    void on_log(const QString &text, const QString &level)
    {
        m_log.append(text);
        m_levels.append(level);
    }
    void on_progress(int percent) { m_progress = percent; }
    void on_status(const QString &text) { m_status = text; }
    void clear()
    {
        m_log.clear();
        m_levels.clear();
    }
    int progress() const { return m_progress; }

private:
    QStringList m_log, m_levels;
    QString m_status;
    int m_progress = 0;
};

double total(const Times &t)
{
    double s = 0;
    for (const double v : t)
        s += v;
    return s;
}

// Median and range of one series, in milliseconds.
QString spread(std::vector<double> v)
{
    if (v.empty())
        return QStringLiteral("-");
    std::sort(v.begin(), v.end());
    const auto ms = [](double s) { return format_fixed(s * 1000.0, 2); };
    return QStringLiteral("%1 (%2-%3)").arg(ms(median(v)), ms(v.front()), ms(v.back()));
}

QString ratio_spread(std::vector<double> v)
{
    if (v.empty())
        return QStringLiteral("-");
    std::sort(v.begin(), v.end());
    return QStringLiteral("%1 (%2-%3)").arg(format_fixed(median(v), 2), format_fixed(v.front(), 2), format_fixed(v.back(), 2));
}

QString load_average()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    // The 1, 5 and 15 minute averages.
    return QString::fromLatin1(f.readLine()).split(QLatin1Char(' ')).mid(0, 3).join(QLatin1Char(' '));
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = std::max(argc > 1 ? std::atoi(argv[1]) : 7, 1);
    const bool worker_only = argc > 2 && qstrcmp(argv[2], "worker") == 0;

    SimController dvk;
    SimTcpServer dvk_server(dvk);
    SimFwController fw;
    fw.set_transition_ms(0);
    fw.set_ble_step_ms(0);
    fw.set_dvk_side(&dvk);
    SimFwServer fw_server(fw);
    if (!dvk_server.start(QStringLiteral("127.0.0.1"), 0) || !fw_server.start(QStringLiteral("127.0.0.1"), 0)) {
        std::fputs("cannot start the simulated controller\n", stderr);
        return 1;
    }

    QByteArray image(IMAGE_SIZE, '\0');
    for (int i = 0; i < IMAGE_SIZE; ++i)
        image[i] = char((i * 31 + 7) & 0xFF);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("regul.bin"));
    QFile file(path);
    if (!dir.isValid() || !file.open(QIODevice::WriteOnly) || file.write(image) != image.size()) {
        std::fputs("cannot write the image\n", stderr);
        return 1;
    }
    file.close();

    FwTiming timing;
    timing.pause_ms = 0;
    timing.update_port = fw_server.port();
    timing.dvk_port = dvk_server.port();
    ProtocolFloor floor(fw_server.port(), dvk_server.port(), image);
    const bool trace = qEnvironmentVariableIsSet("FW_BENCH_TRACE");
    const QString load_before = load_average();

    std::vector<Times> worker_times, floor_times;
    std::vector<double> chunk_floor, worker_whole;
    int failures = 0;
    WindowStandIn window;
    for (int round = 0; round < rounds; ++round) {
        // The worker as the firmware window runs it: on a thread of its own,
        // its signals queued to the GUI thread.
        const auto update = [&] {
            TcpFwWorker worker(QStringLiteral("127.0.0.1"), path, FW_TYPE_APP_REGUL, nullptr);
            worker.set_timing(timing);
            PhaseClock clock;
            Clock::time_point t0;
            QObject::connect(
                &worker, &FwWorker::log_msg, &worker, [&](const QString &text, const QString &) {
                    clock.on_log(text);
                    if (trace)
                        print(QStringLiteral("%1 ms  %2").arg(format_fixed(seconds_since(t0) * 1000, 2), text));
                },
                Qt::DirectConnection);
            QObject::connect(
                &worker, &FwWorker::finished, &worker, [&](bool, const QString &) { clock.on_finished(); },
                Qt::DirectConnection);
            QObject::connect(&worker, &FwWorker::log_msg, &window, &WindowStandIn::on_log);
            QObject::connect(&worker, &FwWorker::progress, &window, &WindowStandIn::on_progress);
            QObject::connect(&worker, &FwWorker::status, &window, &WindowStandIn::on_status);
            QEventLoop loop;
            bool success = false;
            QObject::connect(&worker, &FwWorker::finished, &window, [&](bool ok, const QString &) {
                success = ok;
                loop.quit();
            });
            // Timed from inside the thread, as the floor is.
            std::unique_ptr<QThread> thread(QThread::create([&] {
                t0 = Clock::now();
                clock.start(t0);
                worker.run();
            }));
            thread->start();
            loop.exec();
            thread->wait();
            if (success && window.progress() == 100) {
                worker_times.push_back(clock.times());
                worker_whole.push_back(total(clock.times()));
            } else {
                ++failures;
            }
            window.clear();
        };
        // The floor on a thread made for the round as well: where the scheduler
        // puts a new thread beside the simulator's decides much of a loopback
        // round trip, and both sides take the same chance.
        const auto bare = [&] {
            std::optional<Times> t;
            std::optional<double> chunks;
            std::unique_ptr<QThread> thread(QThread::create([&] {
                fw.set_state(simfw::APP);
                t = floor.run();
                fw.set_state(simfw::BOOTLOADER);
                chunks = floor.chunks_only();
                fw.set_state(simfw::APP);
            }));
            thread->start();
            thread->wait();
            if (t && chunks) {
                floor_times.push_back(*t);
                chunk_floor.push_back(*chunks);
            } else {
                ++failures;
            }
        };
        fw.clear_requests();  // the simulator keeps every request; keep its log short
        // Alternate which side goes first, so a slow moment does not fall on one side only.
        if (worker_only) {
            update();
        } else if (round % 2) {
            bare();
            update();
        } else {
            update();
            bare();
        }
    }
    const QString load_after = load_average();

    const auto phase_series = [](const std::vector<Times> &runs, int p) {
        std::vector<double> v;
        for (const Times &t : runs)
            v.push_back(p < PHASES ? t[size_t(p)] : total(t));
        return v;
    };
    print(QStringLiteral("%1 rounds, %2 chunks of %3 bytes; load average before: %4, after: %5")
              .arg(rounds)
              .arg(CHUNKS)
              .arg(CHUNK_SIZE)
              .arg(load_before, load_after));
    print(QStringLiteral("ms, median (min-max) over the rounds"));
    print(QStringLiteral("%1  %2  %3  ratio of medians")
              .arg(QStringLiteral("phase").leftJustified(30), QStringLiteral("worker").leftJustified(22),
                   QStringLiteral("protocol floor").leftJustified(22)));
    for (int p = 0; p <= PHASES; ++p) {
        const std::vector<double> w = phase_series(worker_times, p), f = phase_series(floor_times, p);
        const QString name = p < PHASES ? QString::fromUtf8(PHASE_NAMES[size_t(p)]) : QStringLiteral("whole update");
        const bool both = !w.empty() && !f.empty() && median(f) > 0;
        print(QStringLiteral("%1  %2  %3  %4")
                  .arg(name.leftJustified(30), spread(w).leftJustified(22), spread(f).leftJustified(22),
                       both ? format_fixed(median(w) / median(f), 2) : QStringLiteral("-")));
    }
    if (!worker_only) {
        print(QStringLiteral("%1  %2  %3")
                  .arg(QStringLiteral("chunk round trips alone").leftJustified(30), QString().leftJustified(22),
                       spread(chunk_floor)));
        // Per round: both sides of a round ran under the same load.
        std::vector<double> to_chunks, to_floor;
        const size_t n = std::min(worker_whole.size(), floor_times.size());
        for (size_t r = 0; r < n; ++r) {
            to_chunks.push_back(worker_whole[r] / chunk_floor[r]);
            to_floor.push_back(worker_whole[r] / total(floor_times[r]));
        }
        print(QStringLiteral("whole update / chunk round trips on a bare socket: %1 (aim: at most 1.5)").arg(ratio_spread(to_chunks)));
        print(QStringLiteral("whole update / the same exchanges on bare sockets: %1").arg(ratio_spread(to_floor)));
        print(QStringLiteral("(ratios per round, median (min-max))"));
    }
    print(QStringLiteral("failed runs: %1").arg(failures));
    return failures ? 2 : 0;
}

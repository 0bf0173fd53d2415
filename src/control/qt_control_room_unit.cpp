// The room-unit command queue: presses sent one at a time in press order by
// one drain worker, polling paused for the burst and restarted 800 ms after
// the last answer, the answered keys frozen for 0.5 s against older polls.

#include "control/qt_control.h"

#include "link/number_format.h"

#include <QDateTime>
#include <QPointer>
#include <QTimer>

#include <cmath>

namespace {

constexpr double kFreezeSeconds = 0.5;

double now_seconds() { return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0; }

} // namespace

QVariantMap ControlWindow::_room_unit_texts(const DvkDriver::RoomUnitState &state, bool on_offset)
{
    // Hundredths of a degree, a 16-bit two's-complement word.
    const double setpoint = double(qint16(quint16(state[1]))) / 100.0;
    QVariantMap out;
    if (on_offset)
        out.insert(QStringLiteral("OffsetCons"),
                   (std::signbit(setpoint) ? QString() : QStringLiteral("+")) + format_fixed(setpoint, 1)
                       + QStringLiteral(" °C"));
    else
        out.insert(QStringLiteral("Tcons"), format_fixed(setpoint, 1) + QStringLiteral(" °C"));
    out.insert(QStringLiteral("ModeVentil"), state[2] ? QStringLiteral("MANUEL") : QStringLiteral("AUTO"));
    static const QString speeds[] = {QStringLiteral("OFF"), QStringLiteral("PV"), QStringLiteral("MV"),
                                     QStringLiteral("GV")};
    out.insert(QStringLiteral("VitesseVentil"), speeds[state[3] & 0x03]);
    out.insert(QStringLiteral("Ventilation"), state[4] ? QStringLiteral("ON") : QStringLiteral("OFF"));
    out.insert(QStringLiteral("Sequence"), state[5] ? QStringLiteral("FROID") : QStringLiteral("CHAUD"));
    out.insert(QStringLiteral("Presence"), state[6] ? QStringLiteral("OCCUPÉ") : QStringLiteral("INOCCUPÉ"));
    return out;
}

void ControlWindow::_on_dashboard_button(int bit)
{
    if (_closing())
        return;
    bool start_worker = false;
    {
        std::lock_guard<std::mutex> g(_link->freeze_lock);
        _link->room_unit_queue.push_back(bit);
        if (!_link->room_unit_worker) {
            _link->room_unit_worker = true;
            start_worker = true;
        }
    }
    // A cycle already under way ends; its result re-arms nothing.
    _stop_polling();
    _resume_timer->stop();
    if (!start_worker)
        return;
    // Read on the worker thread; the tab may be gone by then.
    QPointer<ControlTab> dashboard(_tab_accueil);
    auto *room_unit = tab_as<RoomUnitTab>(_tab_accueil);
    auto on_offset = [dashboard, room_unit] { return dashboard && room_unit && room_unit->is_cmd_on_offset(); };
    const std::shared_ptr<ControlWindowLink> link = _link;
    _runner->run([link, on_offset](DeviceJob &job) { _dashboard_worker(job, link, on_offset); });
}

void ControlWindow::_dashboard_worker(const DeviceJob &job, const std::shared_ptr<ControlWindowLink> &link,
                                      std::function<bool()> is_cmd_on_offset)
{
    for (;;) {
        int bit = 0;
        {
            std::lock_guard<std::mutex> g(link->freeze_lock);
            if (link->room_unit_queue.empty() || job.stale()) {
                link->room_unit_worker = false;
                break;
            }
            bit = link->room_unit_queue.front();
            link->room_unit_queue.pop_front();
        }
        std::optional<DvkDriver::RoomUnitState> state;
        if (DvkDriver *dvk = job.dvk())
            state = dvk->write_main_parameters(1 << bit, job.tout());
        if (!state) {
            job.warning(QStringLiteral("Commande"), QStringLiteral("Pas de réponse du contrôleur."));
            continue;
        }
        if (job.stale())
            continue;  // the window let this connection go; its answer is dropped
        const QVariantMap texts = _room_unit_texts(*state, is_cmd_on_offset());
        {
            std::lock_guard<std::mutex> g(link->freeze_lock);
            const double until = now_seconds() + kFreezeSeconds;
            for (auto it = texts.constBegin(); it != texts.constEnd(); ++it)
                link->freeze_until.insert(it.key(), until);
        }
        job.apply(QStringLiteral("__model_set__"), texts);
    }
    job.apply(QStringLiteral("__dashboard_resume__"));
}

void ControlWindow::_clear_room_unit_queue()
{
    {
        std::lock_guard<std::mutex> g(_link->freeze_lock);
        _link->room_unit_queue.clear();
        _link->freeze_until.clear();
    }
    if (_resume_timer)
        _resume_timer->stop();
}

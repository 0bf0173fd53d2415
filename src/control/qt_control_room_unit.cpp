// The room-unit command queue: presses sent one at a time in press order by
// the session's drain worker, polling paused for the burst and restarted
// 800 ms after the last answer, the answered keys frozen for 0.5 s against
// older polls.

#include "control/qt_control.h"

#include <QPointer>

void ControlWindow::_on_dashboard_button(int bit)
{
    // Read on the worker thread; the tab may be gone by then.
    auto *room_unit = find_tab<RoomUnitTab>();
    QPointer<ControlTab> dashboard(dynamic_cast<ControlTab *>(room_unit));
    _session->press_room_unit(bit, [dashboard, room_unit] {
        return dashboard && room_unit && room_unit->is_cmd_on_offset();
    });
}

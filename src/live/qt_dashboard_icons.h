#pragma once

// The dashboard's small vector icons, held as SVG texts and rendered into
// transparent pixmaps.

#include <QByteArray>
#include <QPixmap>

// A null pixmap when the drawing cannot be rendered.
QPixmap _svg_to_pixmap(const QByteArray &svg, int width, int height);

namespace dashboard_icons {

QByteArray regime();        // header of the regime card
QByteArray alarm_header();  // header of the alarms card
QByteArray presence(bool occupied);
QByteArray sequence(bool heating);
QByteArray power(bool on);
QByteArray alarm_state(bool alarmed);  // 16-unit square
QByteArray water_hot();
QByteArray water_cold();
QByteArray water_lukewarm();
QByteArray auth_heating();
QByteArray auth_cooling();
QByteArray auth_electric();

}  // namespace dashboard_icons

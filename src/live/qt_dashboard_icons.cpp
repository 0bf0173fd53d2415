/*
 * Builds small icons as SVG text and renders such text into pixmaps. Each icon function composes
 * shapes, some from shared helpers for waves, a snowflake and a drop, and svg() wraps them in a
 * square document whose viewBox matches the coordinates used. The caller then passes the bytes to
 * _svg_to_pixmap with the pixel size it wants. Nothing is cached or shared between calls, so each
 * call builds its text or pixmap anew.
 */
#include "live/qt_dashboard_icons.h"

#include "link/app_constants.h"
#include "link/number_format.h"

#include <QPainter>
#include <QSvgRenderer>

#include <cmath>

// The drawing is scaled to fill the whole pixmap, so a square icon is stretched when width and
// height differ. Both are counts of pixels, with no device pixel ratio set on the result.
QPixmap _svg_to_pixmap(const QByteArray &svg, int width, int height)
{
    QSvgRenderer renderer(svg);
    if (!renderer.isValid())
        return QPixmap();
    QPixmap pm(width, height);
    // A new QPixmap has undefined contents; without this fill the areas the drawing leaves empty
    // would show garbage.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    renderer.render(&p);
    return pm;
}

namespace dashboard_icons {

namespace {

// The same number serves as width, height and viewBox, so body coordinates run from 0 to units: 16
// gives viewBox "0 0 16 16". The body is joined by concatenation and not by arg(), so a percent
// sign in it is not taken for a place marker.
QByteArray svg(const QString &body, int units = 32)
{
    const QString n = QString::number(units);
    return (QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"") + n + QStringLiteral("\" height=\"") + n
            + QStringLiteral("\" viewBox=\"0 0 ") + n + QLatin1Char(' ') + n + QStringLiteral("\">") + body
            + QStringLiteral("</svg>"))
        .toUtf8();
}

// SVG accepts only a point as decimal mark, so the paths rely on format_fixed writing one.
QString f2(double v) { return format_fixed(v, 2); }

// Three wavy vertical lines centred in the 32-unit square.
QString waves(const QString &color)
{
    QString out;
    // Each line runs from y 8 to y 24 in two curves, the first bulging right and the second left.
    // For x = 11 it passes (11,8), (11,16) and (11,24).
    for (const int x : {11, 16, 21})
        out += QStringLiteral("<path d=\"M%1 8 q3 3.5 0 8 q-3 4.5 0 8\" fill=\"none\" stroke=\"%2\" stroke-width=\"2.2\""
                              " stroke-linecap=\"round\"/>")
                   .arg(QString::number(x), color);
    return out;
}

// Six arms with a small chevron near each tip.
QString snowflake(const QString &color)
{
    QString d;
    const double cx = 16, cy = 16, arm = 10, branch_at = 6.5, branch = 3.2;
    for (int i = 0; i < 6; ++i) {
        // The angle is measured clockwise from straight up. SVG's y axis points down, hence the
        // minus before the cosine. Arm 0 goes from (16,16) to (16,6).
        const double a = i * M_PI / 3.0;
        const double ux = std::sin(a), uy = -std::cos(a);
        d += QStringLiteral("M%1 %2 L%3 %4 ").arg(f2(cx), f2(cy), f2(cx + arm * ux), f2(cy + arm * uy));
        const double bx = cx + branch_at * ux, by = cy + branch_at * uy;
        for (const double side : {-1.0, 1.0}) {
            // Each chevron stroke leaves the arm at 45 degrees to one side. On arm 0 both start at
            // (16,9.5) and end at (13.74,7.24) and (18.26,7.24).
            const double b = a + side * M_PI / 4.0;
            d += QStringLiteral("M%1 %2 L%3 %4 ")
                     .arg(f2(bx), f2(by), f2(bx + branch * std::sin(b)), f2(by - branch * std::cos(b)));
        }
    }
    return QStringLiteral("<path d=\"%1\" fill=\"none\" stroke=\"%2\" stroke-width=\"1.9\" stroke-linecap=\"round\"/>")
        .arg(d.trimmed(), color);
}

// The bottom is a half circle of radius 9 around (16,21), so the drop ends at y 30.
// water_lukewarm() repeats this outline as literal text and splits it at x 16, so a new shape has
// to be changed there too.
const char kDrop[] = "M16 3 C16 3 7 14.5 7 21 A9 9 0 0 0 25 21 C25 14.5 16 3 16 3 Z";

// The highlight comes after the filled body because later SVG elements paint over earlier ones.
QString drop(const QString &fill, const QString &outline, const QString &highlight)
{
    return QStringLiteral("<path d=\"%1\" fill=\"%2\" stroke=\"%3\" stroke-width=\"1.6\" stroke-linejoin=\"round\"/>"
                          "<path d=\"M11.5 19.5 Q11 23.5 14 25.5\" fill=\"none\" stroke=\"%4\" stroke-width=\"2\""
                          " stroke-linecap=\"round\"/>")
        .arg(QLatin1String(kDrop), fill, outline, highlight);
}

}  // namespace

QByteArray regime()
{
    return svg(QStringLiteral(
        "<rect x=\"0\" y=\"0\" width=\"32\" height=\"32\" rx=\"7\" fill=\"#E6F1FB\"/>"
        "<g fill=\"none\" stroke=\"#185FA5\" stroke-width=\"1.7\" stroke-linejoin=\"round\" stroke-linecap=\"round\">"
        "<path d=\"M16 6.5 L24.5 11 L16 15.5 L7.5 11 Z\"/>"
        "<path d=\"M7.5 15.5 L16 20 L24.5 15.5\"/>"
        "<path d=\"M7.5 20 L16 24.5 L24.5 20\"/></g>"));
}

QByteArray alarm_header()
{
    return svg(QStringLiteral(
        "<rect x=\"0\" y=\"0\" width=\"32\" height=\"32\" rx=\"7\" fill=\"#FCEBEB\"/>"
        "<path d=\"M16 6.5 L26.5 24.5 L5.5 24.5 Z\" fill=\"none\" stroke=\"#A32D2D\" stroke-width=\"1.9\""
        " stroke-linejoin=\"round\"/>"
        "<path d=\"M16 12.5 L16 18\" stroke=\"#A32D2D\" stroke-width=\"2\" stroke-linecap=\"round\"/>"
        "<circle cx=\"16\" cy=\"21.3\" r=\"1.2\" fill=\"#A32D2D\"/>"));
}

// Occupied puts a white figure inside a filled house; otherwise a grey figure stands to the right
// of an outlined house whose wall ends at x 19. In the first drawing %1 appears twice, and one
// arg() call fills both the fill and the stroke.
QByteArray presence(bool occupied)
{
    if (occupied) {
        return svg(QStringLiteral("<path d=\"M5 15 L16 5 L27 15 L27 28 L5 28 Z\" fill=\"%1\" stroke=\"%1\""
                                  " stroke-width=\"1\" stroke-linejoin=\"round\"/>"
                                  "<circle cx=\"16\" cy=\"15.5\" r=\"3\" fill=\"#ffffff\"/>"
                                  "<path d=\"M10.5 27 C10.5 22.3 12.8 19.8 16 19.8 C19.2 19.8 21.5 22.3 21.5 27 Z\""
                                  " fill=\"#ffffff\"/>")
                       .arg(QLatin1String(C_HG_BLUE)));
    }
    return svg(QStringLiteral(
        "<path d=\"M3 16.5 L11 9.5 L19 16.5 L19 27 L3 27 Z\" fill=\"none\" stroke=\"#9aa4ad\" stroke-width=\"1.8\""
        " stroke-linejoin=\"round\"/>"
        "<circle cx=\"25.2\" cy=\"15.2\" r=\"2.8\" fill=\"#9aa4ad\"/>"
        "<path d=\"M20.6 27 C20.6 22.5 22.5 19.6 25.2 19.6 C27.9 19.6 29.8 22.5 29.8 27 Z\" fill=\"#9aa4ad\"/>"));
}

// The disc has to precede the motif, or it would cover it.
QByteArray sequence(bool heating)
{
    if (heating)
        return svg(QStringLiteral("<circle cx=\"16\" cy=\"16\" r=\"15.5\" fill=\"#FAECE7\"/>") + waves(QStringLiteral("#D85A30")));
    return svg(QStringLiteral("<circle cx=\"16\" cy=\"16\" r=\"15.5\" fill=\"#E6F1FB\"/>") + snowflake(QStringLiteral("#0D88D3")));
}

// The large arc of radius 9 is centred on (16,17) and leaves a gap at the top between x 10.21 and
// 21.79, through which the vertical bar passes.
QByteArray power(bool on)
{
    const QString color = on ? QStringLiteral("#2E7D32") : QStringLiteral("#C62828");
    return svg(QStringLiteral("<g fill=\"none\" stroke=\"%1\" stroke-width=\"2.6\" stroke-linecap=\"round\">"
                              "<path d=\"M10.21 10.11 A9 9 0 1 0 21.79 10.11\"/>"
                              "<path d=\"M16 5 L16 16\"/></g>")
                   .arg(color));
}

// The shapes are drawn in 16 units, so both calls pass 16 to svg(). With the default of 32 the
// icon would fill only the upper left quarter.
QByteArray alarm_state(bool alarmed)
{
    if (alarmed) {
        return svg(QStringLiteral(
                       "<rect x=\"1\" y=\"1\" width=\"14\" height=\"14\" rx=\"3\" fill=\"#FAEEDA\" stroke=\"#EF9F27\""
                       " stroke-width=\"1\"/>"
                       "<path d=\"M8 4 L8 9.3\" stroke=\"#854F0B\" stroke-width=\"1.8\" stroke-linecap=\"round\"/>"
                       "<circle cx=\"8\" cy=\"12\" r=\"1.1\" fill=\"#854F0B\"/>"),
                   16);
    }
    return svg(QStringLiteral("<rect x=\"1\" y=\"1\" width=\"14\" height=\"14\" rx=\"3\" fill=\"#EAF3DE\" stroke=\"#639922\""
                              " stroke-width=\"1\"/>"
                              "<path d=\"M4.5 8.3 L7 10.8 L11.5 5.5\" fill=\"none\" stroke=\"#3B6D11\" stroke-width=\"1.6\""
                              " stroke-linecap=\"round\" stroke-linejoin=\"round\"/>"),
               16);
}

QByteArray water_hot() { return svg(drop(QStringLiteral("#D85A30"), QStringLiteral("#993C1D"), QStringLiteral("#F5B79F"))); }

QByteArray water_cold() { return svg(drop(QStringLiteral("#185FA5"), QStringLiteral("#0F3F70"), QStringLiteral("#7FB4E5"))); }

// The two coloured halves come first and the full outline last, so that its stroke covers their
// outer edges.
QByteArray water_lukewarm()
{
    return svg(QStringLiteral(
        "<path d=\"M16 3 C16 3 7 14.5 7 21 A9 9 0 0 0 16 30 Z\" fill=\"#D85A30\"/>"
        "<path d=\"M16 3 C16 3 25 14.5 25 21 A9 9 0 0 1 16 30 Z\" fill=\"#185FA5\"/>"
        "<path d=\"M11.5 19.5 Q11 23.5 14 25.5\" fill=\"none\" stroke=\"#F5B79F\" stroke-width=\"2\" stroke-linecap=\"round\"/>"
        "<path d=\"M19.5 15.5 Q21.5 18 21.5 21\" fill=\"none\" stroke=\"#7FB4E5\" stroke-width=\"2\" stroke-linecap=\"round\"/>"
        "<path d=\"M16 3.5 L16 30\" stroke=\"#5A3A1D\" stroke-width=\"1.2\"/>"
        "<path d=\"M16 3 C16 3 7 14.5 7 21 A9 9 0 0 0 25 21 C25 14.5 16 3 16 3 Z\" fill=\"none\" stroke=\"#5A3A1D\""
        " stroke-width=\"1.6\" stroke-linejoin=\"round\"/>"));
}

QByteArray auth_heating() { return svg(waves(QStringLiteral("#D85A30"))); }

QByteArray auth_cooling() { return svg(snowflake(QStringLiteral("#0D88D3"))); }

QByteArray auth_electric()
{
    // Each t segment mirrors the previous control point, so the wave alternates up and down over
    // four steps of 5.5, from x 5 to x 27.
    return svg(QStringLiteral(
        "<path d=\"M5 14 q2.75 -6 5.5 0 t5.5 0 t5.5 0 t5.5 0\" fill=\"none\" stroke=\"#B8860B\" stroke-width=\"2.4\""
        " stroke-linecap=\"round\"/>"
        "<rect x=\"4\" y=\"19\" width=\"24\" height=\"3.2\" rx=\"1\" fill=\"#8B6508\"/>"
        "<rect x=\"7.5\" y=\"22\" width=\"2.6\" height=\"6\" rx=\"0.8\" fill=\"#8B6508\"/>"
        "<rect x=\"21.9\" y=\"22\" width=\"2.6\" height=\"6\" rx=\"0.8\" fill=\"#8B6508\"/>"));
}

}  // namespace dashboard_icons

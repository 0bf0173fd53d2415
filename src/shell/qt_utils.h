#pragma once

// Small services that many windows share: resource lookup, the global sheet on
// a dialog, the counted wait cursor, logos and the standard window header.

#include <QFrame>
#include <QPixmap>
#include <QString>

class QHBoxLayout;
class QLabel;
class QWidget;

// Serial-port enumeration and the Bluetooth LE client are linked in or not.
#ifdef QT_SERIALPORT_LIB
inline constexpr bool _SERIAL_AVAILABLE = true;
#else
inline constexpr bool _SERIAL_AVAILABLE = false;
#endif
#ifdef QT_BLUETOOTH_LIB
inline constexpr bool _BLE_AVAILABLE = true;
#else
inline constexpr bool _BLE_AVAILABLE = false;
#endif

// Absolute path of a resource ("assets/FELDRY_icon.ico", "/" separators):
// beside the executable when the installed program has it there, else in the
// current working folder. An absolute path is returned unchanged.
QString resource_path(const QString &relative);

// Gives the widget the global sheet as its own sheet.
void apply_app_qss(QWidget *widget);

// Counted wait cursor. busy_cursor/idle_cursor belong to the GUI thread (a
// call from another thread is forwarded to it); idle_cursor_from_thread may be
// called from any thread and pops one level on the GUI thread, later.
void busy_cursor();
void idle_cursor();
void idle_cursor_from_thread();
// Current depth of the wait cursor (GUI thread).
int busy_cursor_depth();

// Puts the logo at path (through resource_path) into the label at the given
// height; the text "ORVELA" when the file is missing or does not load.
void _load_logo(QLabel *label, const QString &path, int height);

// A vertical 1-pixel line for between a logo and a title on a blue header.
QFrame *make_header_separator(int height = 28, QWidget *parent = nullptr);

// The standard window header: a plain frame named "header" (no class of its
// own in Qt's meta-object system) with a logo badge, a separator and
// content_layout, where the caller puts its title, badges and buttons.
class HeaderFrame : public QFrame
{
public:
    explicit HeaderFrame(int logo_height = 36, int header_height = 60, int border_px = 5,
                         const QString &logo_path = QStringLiteral("assets/FELDRY_icon_logo.svg"),
                         QWidget *parent = nullptr);

    QHBoxLayout *content_layout = nullptr;

    // Times the styled ground was drawn: once per size and look.
    int grounds_drawn() const { return m_grounds_drawn; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QPixmap m_ground;
    int m_grounds_drawn = 0;
};

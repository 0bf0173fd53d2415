#pragma once

// The small painted widgets of the dashboard: speed tile, fan-auto icon,
// animated fan, scale bar with markers and ring gauge. The ring gauge is also
// the analogue-output gauge of the inputs/outputs tab.

#include <QColor>
#include <QFont>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>

class QTimer;

// A rounded, clickable tile holding one icon (a _FanWidget or an _AutoWidget).
class _SpeedTile : public QFrame
{
    Q_OBJECT
public:
    _SpeedTile(const QString &speed, QWidget *inner, QWidget *parent = nullptr);

    QString speed() const { return _speed; }
    QWidget *inner() const { return _inner; }
    bool isChecked() const { return _checked; }
    bool isUnderlined() const;

    void setChecked(bool checked);
    void setUnderline(bool on);

Q_SIGNALS:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;

private:
    void apply_look();

    QString _speed;
    QWidget *_inner = nullptr;
    QFrame *_underline = nullptr;
    bool _checked = false;
};

// The fan-auto icon: a still three-blade fan over the word "AUTO".
class _AutoWidget : public QWidget
{
    Q_OBJECT
public:
    explicit _AutoWidget(QWidget *parent = nullptr);

    QColor color() const { return _color; }
    void setColor(const QColor &color);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor _color;
};

// A fan icon of one to three silhouettes that turns while active. Its timer
// runs for the widget's whole life; an inactive tick neither turns nor repaints.
class _FanWidget : public QWidget
{
    Q_OBJECT
public:
    // display_label, when given (even empty), is the caption instead of label.
    explicit _FanWidget(const QString &label, int size = 56, double period = 1.5, int count = 1,
                        QWidget *parent = nullptr, const std::optional<QString> &display_label = std::nullopt);

    QString caption() const { return _caption; }
    double period() const { return _period; }
    int count() const { return _count; }
    double angle() const { return _angle; }
    bool isActive() const { return _active; }
    QColor activeColor() const { return _active_color; }
    // Null when the period is 0 or below.
    const QTimer *timer() const { return _timer; }
    // Degrees turned per tick.
    double step() const;
    // Where the silhouettes are painted: all a turn repaints (never the caption).
    QRect bladesRect() const;

    void setActive(bool active);
    void setActiveColor(const QColor &color);

protected:
    void paintEvent(QPaintEvent *event) override;

private Q_SLOTS:
    void _tick();

private:
    QString _caption;
    double _period = 1.5;
    int _count = 1;
    int _size = 56;
    double _angle = 0.0;
    bool _active = false;
    QColor _active_color;
    QTimer *_timer = nullptr;
};

// A horizontal scale between a minimum and a maximum with labelled markers.
class _ScaleBar : public QWidget
{
    Q_OBJECT
public:
    struct Marker
    {
        double value = 0.0;
        QColor color;
        QString label;
        // Unset: above for the first marker of the list, below for the others.
        std::optional<bool> above;

        bool operator==(const Marker &) const = default;
    };
    // Where a marker is drawn: the dot's centre x and the label's rectangle.
    struct MarkerPlace
    {
        int x = 0;
        QRect label_rect;
        bool above = false;
    };

    explicit _ScaleBar(double min_val, double max_val, int height = 44, QWidget *parent = nullptr);

    double minimum() const { return _min; }
    double maximum() const { return _max; }
    const QList<Marker> &markers() const { return _markers; }

    void setRange(double min_val, double max_val);
    void setMarkers(const QList<Marker> &markers);

    // The end label texts as painted ("-9", "+35", "-2.5").
    QString min_label() const;
    QString max_label() const;
    // Places of the markers in list order; empty when the range is empty.
    QList<MarkerPlace> marker_places() const;
    int bar_y() const { return height() / 2; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double _min = 0.0;
    double _max = 0.0;
    QList<Marker> _markers;
};

// A ring gauge with its value in the middle. The value is a percentage of full
// scale; with the unit "V" the text shows value × max_display / 100 volts.
// The grey track under the arc is the same at every value: at a whole pixel
// ratio it is drawn once per size and copied under each new value, which
// gives the same pixels as drawing it again.
class _GaugeWidget : public QWidget
{
    Q_OBJECT
public:
    explicit _GaugeWidget(const QColor &color, int size = 56, const QString &unit = QStringLiteral("%"),
                          double max_display = 100.0, QWidget *parent = nullptr);

    double value() const { return _value; }
    bool hasData() const { return _has_data; }
    QColor color() const { return _color; }
    QString unit() const { return _unit; }
    // The centre text: "--" before the first value.
    QString display_text() const;

    void setValue(double v);

    // Times the track was drawn.
    int tracks_drawn() const { return _tracks_drawn; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    const QImage &track(const QRect &ring, const QPen &pen);

    QColor _color;
    QImage _track;
    int _tracks_drawn = 0;
    double _value = 0.0;
    bool _has_data = false;
    QString _unit;
    double _max_display = 100.0;
};

// A label at least as wide as the widest of the texts it is meant to show, in
// the font it is drawn with, so that its neighbours stay put when its text
// changes. A text wider than all of them still fits: the label then grows.
class _SteadyLabel : public QLabel
{
    Q_OBJECT
public:
    explicit _SteadyLabel(const QStringList &samples, QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

private:
    QSize widened(QSize hint) const;

    QStringList _samples;
    mutable QFont _measured_font;
    mutable int _widest = -1;
};

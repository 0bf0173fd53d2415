#pragma once

// A place of steady size for one widget whose text or look changes often.

#include <QColor>
#include <QSize>
#include <QWidget>

#include <optional>
#include <utility>

// A new text or look repaints the widget, but the layouts around it and above
// it run again only when the place's size hint changes. The hint is fixed, or
// follows the widget's own. With a ground, the place paints that colour under
// the widget itself, so a repaint stops here instead of repainting whatever
// lies below; the ground must then be the colour below.
// With a fixed hint the widget is held at the place's size, so that a new text
// asks for no layout at all.
class SteadySlot : public QWidget
{
    Q_OBJECT
public:
    // Takes the widget's own hints, bounded by its size limits.
    SteadySlot(QWidget *child, QWidget *parent = nullptr);
    SteadySlot(QWidget *child, std::optional<QSize> fixed_hint, QWidget *parent = nullptr);

    void set_ground(const QColor &ground);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent *e) override;
    bool eventFilter(QObject *watched, QEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;
    void paintEvent(QPaintEvent *e) override;

private:
    std::pair<QSize, QSize> hints() const;
    // Whether the widget paints the ground under itself (see set_ground).
    void ground_child();

    QWidget *m_child;
    const std::optional<QSize> m_fixed;
    const QSize m_child_most;  // the widget's own largest size
    std::optional<QColor> m_ground;
    mutable std::pair<QSize, QSize> m_reported;  // as last given to the layout
};

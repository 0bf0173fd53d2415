#pragma once

// A plain-text label whose text changes often, painted without laying it out
// again for every paint.

#include <QFont>
#include <QMargins>
#include <QLabel>
#include <QRect>
#include <QTextLayout>

#include <memory>
#include <optional>
#include <vector>

// The text is laid out once per text, font and place and then only drawn, as
// QLabel draws plain text (the same lines, alignment and pen, the colour and
// font its style sheet gives it); the ground and the frame stay the style's.
// A repaint with the same text, as when a status text comes back, lays nothing
// out. Each line is laid out apart, so a new text lays out only the lines it
// does not share with the text before (a date over a time: the time).
// Its size hints are QLabel's, but a text on one line or more without word
// wrap is measured once, where QLabel measures it three times.
// Where QLabel puts its text: inside the contents and the margin, and
// indented on the aligned side when it has a frame.
QRect label_text_rect(const QLabel &label);

class LaidOutLabel : public QLabel
{
    Q_OBJECT
public:
    explicit LaidOutLabel(const QString &text = QString(), QWidget *parent = nullptr);

    // Layouts made so far: one per text, font and place that was painted.
    int layouts_made() const { return m_layouts_made; }
    // Lines laid out so far: those of each new text that the one before did
    // not have at the same place.
    int lines_laid_out() const { return m_lines_laid_out; }
    // Texts measured for the size hints so far.
    int texts_measured() const { return m_texts_measured; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *e) override;
    // The text in the painter's pen and the label's font, set in r as
    // QPainter::drawText sets it with the label's alignment.
    void draw_text(QPainter &p, const QRect &r);

    // Where the text stands in r, laid out for it: its lines (one per line
    // break), the top of the first and whether it is clipped to r.
    struct Placement
    {
        int lines = 0;
        qreal top = 0;
        bool clipped = false;
    };
    Placement place_text(const QRect &r);
    // Line i of the text placed last.
    const QString &line_text(int i) const { return m_lines[size_t(i)].text; }
    // Draws lines [first, end) of the text placed for r, as draw_text draws
    // them; what the lines before first drew must be there already.
    void draw_lines(QPainter &p, const QRect &r, int first, int end);

private:
    struct Line
    {
        QString text;
        std::unique_ptr<QTextLayout> layout;
    };
    void lay_out(const QRect &r, int flags);
    std::unique_ptr<QTextLayout> new_layout(const QString &text) const;
    // What the hints of a text without word wrap hang on.
    struct Measured
    {
        QString text;
        QFont font;
        QSize least;
        QMargins contents;
        int margin = 0;
        int indent = 0;
        int frame = 0;
        int align = 0;
        bool operator==(const Measured &) const = default;
    };
    bool measured_once() const;
    QSize text_hint() const;

    std::vector<Line> m_lines;
    QString m_laid_text;
    QFont m_laid_font;
    Qt::LayoutDirection m_laid_direction = Qt::LeftToRight;
    QRect m_laid_rect;
    int m_laid_flags = 0;
    qreal m_height = 0;  // of the lines together
    qreal m_width = 0;   // of the widest line
    bool m_laid = false;
    int m_layouts_made = 0;
    int m_lines_laid_out = 0;
    mutable std::optional<Measured> m_measured;
    mutable QSize m_hint;
    mutable int m_texts_measured = 0;
};

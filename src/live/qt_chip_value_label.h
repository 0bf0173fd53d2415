#pragma once

// A chip's value: a few runs of text, each in its own size and look, drawn
// from one layout kept per text instead of a rich-text document.

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QRect>
#include <QTextLayout>

#include <optional>
#include <vector>

struct ChipRun
{
    QString text;
    int pixel_size = 0;
    std::optional<QColor> color;  // the label's own when unset
    std::optional<int> weight;
    bool italic = false;
    QString family;  // the label's own when empty
};

// The label's text stays the rich text of the runs, as a QLabel of that text
// would hold it, and it paints the same pixels; but a new value is laid out
// once, as one line, without parsing it or building a document.
class ChipValueLabel : public QLabel
{
    Q_OBJECT
public:
    explicit ChipValueLabel(QWidget *parent = nullptr);

    void set_runs(std::vector<ChipRun> runs);

    // Layouts made so far: one per value, font and width that was painted.
    int layouts_made() const { return m_layouts_made; }

protected:
    void paintEvent(QPaintEvent *e) override;

private:
    void lay_out();

    std::vector<ChipRun> m_runs;
    QTextLayout m_layout;
    QFont m_laid_font;
    int m_laid_width = 0;
    qreal m_height = 0;
    bool m_laid = false;
    int m_layouts_made = 0;
};

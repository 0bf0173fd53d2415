#pragma once

#include <QLabel>

// A header label that reports left clicks.
class _ClickableHeaderLabel : public QLabel
{
    Q_OBJECT
public:
    explicit _ClickableHeaderLabel(const QString &text, QWidget *parent = nullptr);

Q_SIGNALS:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent *e) override;
};

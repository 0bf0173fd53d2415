#pragma once

#include <QWidget>

class QLabel;
class QProgressBar;

// The veil with its progress card over the window's central area while the
// start-up read and the foreground load run.
class _LoadingOverlay : public QWidget
{
    Q_OBJECT
public:
    explicit _LoadingOverlay(QWidget *parent);

    void set_progress(int pct, const QString &text);
    void fit_parent();

    QLabel *step_label() const { return _step; }
    QProgressBar *progress_bar() const { return _bar; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;
    void paintEvent(QPaintEvent *e) override;

private:
    QLabel *_step = nullptr;
    QProgressBar *_bar = nullptr;
};

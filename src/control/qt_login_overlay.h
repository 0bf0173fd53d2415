#pragma once

#include <QWidget>

class AppCore;
class LoginDialog;

// The veil over the window's central area while the window awaits a login:
// it holds the connection form on the window's own core.
class _LoginOverlay : public QWidget
{
    Q_OBJECT
public:
    _LoginOverlay(QWidget *parent, AppCore *core);

    void fit_parent();
    // Puts the keyboard focus into the form.
    void focus_form();
    LoginDialog *dialog() const { return _dialog; }

Q_SIGNALS:
    void connected();
    void cancelled();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;
    void paintEvent(QPaintEvent *e) override;
    void showEvent(QShowEvent *e) override;
    bool focusNextPrevChild(bool next) override;

private:
    LoginDialog *_dialog = nullptr;
};

#pragma once

// The parts of the connection form a control window shows while it awaits a
// login, and a login through it.

#include "control/qt_control.h"
#include "control/qt_login_overlay.h"
#include "shell/qt_login.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

inline QComboBox *ip_field(_LoginOverlay *ov) { return ov->dialog()->findChild<QComboBox *>(QStringLiteral("login_ip")); }
inline QPushButton *connect_button(_LoginOverlay *ov)
{
    return ov->dialog()->findChild<QPushButton *>(QStringLiteral("login_connect"));
}

// Types the address into the embedded form and presses its connect button.
inline void log_in(ControlWindow *w, const QString &ip)
{
    _LoginOverlay *ov = w->_login_overlay;
    QVERIFY(ov);
    QLineEdit *edit = ip_field(ov)->lineEdit();
    edit->clear();
    QTest::keyClicks(edit, ip);
    QTest::mouseClick(connect_button(ov), Qt::LeftButton);
}

#pragma once

// The parts of the connection form a control window shows while it awaits a
// login, a login through it, and a folder of the test's own for the session
// locks such logins take.

#include "control/qt_control.h"
#include "control/qt_login_overlay.h"
#include "shell/qt_login.h"
#include "support_window_rig.h"
#include "temp_folder.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <memory>

// Settings go to a throw-away place and the session locks of logins to
// `folder`, a folder of the test's own until it is reset.
inline void use_test_settings_and_lock_folder(std::unique_ptr<ScopedTempFolder> &folder)
{
    use_test_settings();
    folder = std::make_unique<ScopedTempFolder>();
    QVERIFY(folder->isValid());
}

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

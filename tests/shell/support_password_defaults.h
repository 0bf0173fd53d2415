#pragma once

// The installed defaults file the password dialog and odd-file tests write,
// and the change dialog filled in as a user does.

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QtTest/QtTest>

#include <memory>

#include "message_box_helper.h"
#include "shell/qt_password_dialogs.h"

inline const QString PW_TECH = QStringLiteral("tech-defaut");
inline const QString PW_INSTALL = QStringLiteral("inst-defaut");
inline const QString PW_ADMIN = QStringLiteral("admin-defaut");

// The defaults file's text, under the key text `key_text`.
inline QByteArray defaults_json(const char *key_text)
{
    QJsonObject pw{{"user", "util"}, {"tech", PW_TECH}, {"install", PW_INSTALL}, {"admin", PW_ADMIN}};
    QJsonObject root{{"key_text", key_text}, {"default_passwords", pw}};
    return QJsonDocument(root).toJson();
}

// Types into the open change dialog and presses "✓ Enregistrer".
inline std::shared_ptr<ModalSeen> fill_change(const QString &current, const QString &fresh, const QString &confirm)
{
    return answer_modal([=](QWidget *w) {
        auto *dlg = qobject_cast<_PasswordChangeDialog *>(w);
        if (!dlg)
            return false;
        QTest::keyClicks(dlg->current_edit(), current);
        QTest::keyClicks(dlg->new_edit(), fresh);
        QTest::keyClicks(dlg->confirm_edit(), confirm);
        QTest::mouseClick(dlg->save_button(), Qt::LeftButton);
        return true;
    });
}

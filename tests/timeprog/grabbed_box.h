#pragma once

// Answers the next message box with OK after leaving a picture of it, for a
// developer to look at (grab_folder.h).

#include "grab_folder.h"
#include "message_box_helper.h"

inline std::shared_ptr<ModalSeen> answer_box_grabbed(const QString &picture, int timeout_ms)
{
    return watch_modal(
        [picture](QWidget *w) {
            w->grab().save(grab_path(picture));
            QAbstractButton *ok = static_cast<QMessageBox *>(w)->button(QMessageBox::Ok);
            if (!ok)
                return false;
            QTest::mouseClick(ok, Qt::LeftButton);
            return true;
        },
        true, timeout_ms);
}

// "<prefix>_<family>_<data tag>.png", without blanks or commas.
inline QString grab_name(const char *prefix, const char *family, const char *tag)
{
    QString name = QStringLiteral("%1_%2_%3.png").arg(QLatin1String(prefix), QLatin1String(family), QLatin1String(tag));
    name.replace(QLatin1Char(' '), QLatin1Char('_')).remove(QLatin1Char(','));
    return name;
}

/*
 * Shared widgets for the time program tabs: modal message boxes that report the button chosen, and
 * coloured mode labels.
 */
#include "timeprog/timeprog_boxes.h"

#include <QAbstractButton>
#include <QLabel>

QMessageBox::StandardButton timeprog_box(QWidget *parent, QMessageBox::Icon icon, const QString &title,
                                         const QString &text, QMessageBox::StandardButtons buttons, bool rich)
{
    QMessageBox box(icon, title, text, buttons, parent);
    // Set explicitly because Qt would otherwise guess the format; plain text shows any markup as
    // typed.
    box.setTextFormat(rich ? Qt::RichText : Qt::PlainText);
    // Enter then picks No, so a stray key press does not confirm.
    if (buttons & QMessageBox::No)
        box.setDefaultButton(QMessageBox::No);
    box.exec();
    QAbstractButton *clicked = box.clickedButton();
    // Without a clicked button the result is NoButton, which timeprog_confirm counts as a refusal.
    return clicked ? box.standardButton(clicked) : QMessageBox::NoButton;
}

bool timeprog_confirm(QWidget *parent, const QString &title, const QString &text, bool rich)
{
    return timeprog_box(parent, QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, rich)
           == QMessageBox::Yes;
}

QLabel *make_mode_badge(const QString &label, const char *background, const char *text, QWidget *parent)
{
    auto *badge = new QLabel(label, parent);
    badge->setTextFormat(Qt::PlainText);
    badge->setAlignment(Qt::AlignCenter);
    badge->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Both colours go into the style sheet as they are, so they must be valid there, such as
    // #ffffff.
    badge->setStyleSheet(QStringLiteral("background: %1; color: %2; border-radius: 4px; padding: 2px 8px;"
                                        " font-size: 10px; font-weight: 700;")
                             .arg(QLatin1String(background), QLatin1String(text)));
    return badge;
}

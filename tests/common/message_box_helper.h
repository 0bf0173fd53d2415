#pragma once

// Answers the modal box or dialog that the code under test is about to run.
// Arm a watcher before the call that blocks in exec(); a QTimer polls from
// inside the nested event loop, finds the modal widget, records what it
// showed and acts on it. Polling is bounded, so a box that never comes
// leaves the record unfound instead of a timer running forever. The watcher
// also ends as soon as the caller drops the returned record, so an unused
// watcher never answers a later test's box.
//
//     auto seen = answer_message_box(QMessageBox::Yes);
//     const bool ok = notify_question(&w, "Titre", "Texte");
//     QVERIFY(seen->found);
//     QCOMPARE(seen->title, QStringLiteral("Titre"));

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QtTest>

#include <functional>
#include <memory>

struct ModalSeen
{
    bool found = false;     // a modal widget was met
    bool answered = false;  // the requested answer could be given
    QString class_name;     // its meta-object class name
    QString title;          // window title
    QString text;           // message box text ("" for other dialogs)
    QString informative;    // message box informative text
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

namespace modal_helper_detail {

inline QWidget *find_modal(bool message_box_only)
{
    QWidget *active = QApplication::activeModalWidget();
    if (active && active->isVisible() && (!message_box_only || qobject_cast<QMessageBox *>(active)))
        return active;
    // Fallback: the platform may not report the modal window (yet).
    const QWidgetList tops = QApplication::topLevelWidgets();
    for (auto it = tops.crbegin(); it != tops.crend(); ++it) {
        QWidget *w = *it;
        if (!w->isVisible() || !w->isModal())
            continue;
        if (message_box_only ? qobject_cast<QMessageBox *>(w) != nullptr : qobject_cast<QDialog *>(w) != nullptr)
            return w;
    }
    return nullptr;
}

inline void record(QWidget *w, ModalSeen &seen)
{
    seen.found = true;
    seen.class_name = QString::fromLatin1(w->metaObject()->className());
    seen.title = w->windowTitle();
    if (auto *box = qobject_cast<QMessageBox *>(w)) {
        seen.text = box->text();
        seen.informative = box->informativeText();
        seen.icon = box->icon();
    }
}

}  // namespace modal_helper_detail

// Polls every 20 ms, at most timeout_ms, for a visible modal widget (only a
// QMessageBox when message_box_only), records it and calls act once on it.
// act returns whether it gave the intended answer.
[[nodiscard]] inline std::shared_ptr<ModalSeen> watch_modal(std::function<bool(QWidget *)> act, bool message_box_only = false,
                                                            int timeout_ms = 5000)
{
    auto seen = std::make_shared<ModalSeen>();
    auto *timer = new QTimer(qApp);
    timer->setInterval(20);
    auto ticks_left = std::make_shared<int>(qMax(1, timeout_ms / 20));
    std::weak_ptr<ModalSeen> weak = seen;
    QObject::connect(timer, &QTimer::timeout, timer, [timer, weak, ticks_left, act, message_box_only] {
        std::shared_ptr<ModalSeen> seen = weak.lock();
        if (!seen || --*ticks_left < 0) {
            timer->stop();
            timer->deleteLater();
            return;
        }
        QWidget *w = modal_helper_detail::find_modal(message_box_only);
        if (!w)
            return;
        timer->stop();
        timer->deleteLater();
        modal_helper_detail::record(w, *seen);
        QPointer<QWidget> guard(w);
        seen->answered = act(w);
        // Never leave a box open that the answer did not close.
        if (guard && guard->isVisible()) {
            if (auto *dlg = qobject_cast<QDialog *>(guard.data()))
                dlg->reject();
            else
                guard->close();
        }
    });
    timer->start();
    return seen;
}

// Answers the next QMessageBox by clicking its standard button.
[[nodiscard]] inline std::shared_ptr<ModalSeen> answer_message_box(QMessageBox::StandardButton button, int timeout_ms = 5000)
{
    return watch_modal(
        [button](QWidget *w) {
            auto *box = static_cast<QMessageBox *>(w);
            QAbstractButton *b = box->button(button);
            if (!b)
                return false;
            QTest::mouseClick(b, Qt::LeftButton);
            return true;
        },
        true, timeout_ms);
}

// Presses a key on the next QMessageBox (Return, Escape, ...).
[[nodiscard]] inline std::shared_ptr<ModalSeen> key_message_box(Qt::Key key, int timeout_ms = 5000)
{
    return watch_modal(
        [key](QWidget *w) {
            QTest::keyClick(w, key);
            return true;
        },
        true, timeout_ms);
}

// Acts on the next modal dialog of any kind; act's result says whether it
// did what it meant to (the dialog is rejected if still open afterwards).
[[nodiscard]] inline std::shared_ptr<ModalSeen> answer_modal(std::function<bool(QWidget *)> act, int timeout_ms = 5000)
{
    return watch_modal(std::move(act), false, timeout_ms);
}

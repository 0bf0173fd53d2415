#pragma once

// Scripted answers to the modal dialogs of the export and the import.

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

// Acts on each new modal widget in turn (section choice, file dialog, message
// box) until act says the script is done; bounded by timeout_ms.
inline std::shared_ptr<bool> script_modals(std::function<bool(QWidget *)> act, int timeout_ms = 15000)
{
    auto done = std::make_shared<bool>(false);
    auto *timer = new QTimer(qApp);
    auto last = std::make_shared<QPointer<QWidget>>();
    auto ticks = std::make_shared<int>(timeout_ms / 20);
    std::weak_ptr<bool> weak = done;
    QObject::connect(timer, &QTimer::timeout, timer, [=] {
        auto alive = weak.lock();
        if (!alive || *alive || --*ticks < 0) {
            timer->stop();
            timer->deleteLater();
            return;
        }
        QWidget *w = QApplication::activeModalWidget();
        if (!w || !w->isVisible() || w == last->data())
            return;
        *last = w;
        if (act(w))
            *alive = true;
    });
    timer->start(20);
    return done;
}

// Types the path and accepts with the dialog's own checks. The dialog's
// folder model fills in the background, so an accept it refuses while that
// is under way is tried again, a bounded number of times.
inline void choose_file(QFileDialog *f, const QString &path, int tries = 50)
{
    if (auto *edit = f->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
        edit->setText(path);
    f->selectFile(path);
    static_cast<QDialog *>(f)->accept();
    QPointer<QFileDialog> guard(f);
    if (tries > 0)
        QTimer::singleShot(100, f, [guard, path, tries] {
            if (guard && guard->isVisible())
                choose_file(guard, path, tries - 1);
        });
}

#pragma once

// Scripted answers to the modal dialogs of the export and the import.

#include <QApplication>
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


#pragma once

// Answers a run of modal boxes and dialogs, one after the other, as the
// builder's operations open them in turn (question, recap, result box).
// Each step gets the next modal widget that appears; what it saw is kept.

#include "message_box_helper.h"
#include "support_file_bytes.h"

#include <QFileInfo>
#include <QPlainTextEdit>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <vector>

struct ScriptState
{
    std::vector<std::function<bool(QWidget *)>> steps;
    std::vector<ModalSeen> seen;
    QPointer<QWidget> last;
};

[[nodiscard]] inline std::shared_ptr<ScriptState> script_modals(std::vector<std::function<bool(QWidget *)>> steps,
                                                                int timeout_ms = 10000)
{
    auto state = std::make_shared<ScriptState>();
    state->steps = std::move(steps);
    auto *timer = new QTimer(qApp);
    timer->setInterval(20);
    auto ticks_left = std::make_shared<int>(qMax(1, timeout_ms / 20));
    std::weak_ptr<ScriptState> weak = state;
    QObject::connect(timer, &QTimer::timeout, timer, [timer, weak, ticks_left] {
        std::shared_ptr<ScriptState> s = weak.lock();
        if (!s || s->seen.size() >= s->steps.size() || --*ticks_left < 0) {
            timer->stop();
            timer->deleteLater();
            return;
        }
        QWidget *w = modal_helper_detail::find_modal(false);
        if (!w || w == s->last.data())
            return;
        s->last = w;
        ModalSeen seen;
        modal_helper_detail::record(w, seen);
        QPointer<QWidget> guard(w);
        seen.answered = s->steps[s->seen.size()](w);
        s->seen.push_back(seen);
        if (guard && guard->isVisible()) {
            if (auto *dlg = qobject_cast<QDialog *>(guard.data()))
                dlg->reject();
        }
    });
    timer->start();
    return state;
}

// A step that clicks that standard button of a message box.
inline std::function<bool(QWidget *)> click_box(QMessageBox::StandardButton button)
{
    return [button](QWidget *w) {
        auto *box = qobject_cast<QMessageBox *>(w);
        if (!box || !box->button(button))
            return false;
        QTest::mouseClick(box->button(button), Qt::LeftButton);
        return true;
    };
}

inline QString write_bytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(bytes);
    return path;
}

// Bytes 0, 1, 2, ... 250, 0, 1, ...: a shifted copy never compares equal.
inline QByteArray pattern(qsizetype size, int seed = 0)
{
    QByteArray b(size, '\0');
    for (qsizetype i = 0; i < size; ++i)
        b[i] = char((i + seed) % 251);
    return b;
}

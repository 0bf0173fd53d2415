#pragma once

// The matrix's writes against a simulated controller that holds a reply
// back: where the reply is let go, and every box the write brought up.

#include "netconfig/net_config_matrix.h"

#include "grab_folder.h"
#include "sim_controller.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <memory>

// Lets the reply that a Hold fault keeps back go at one point of a write:
// "in time" once the controller has the request, the client waiting long
// enough for it; "after the time-out" once the client has given up, before
// it sends anything else; "after the next request" once the controller has
// the request the client sent after giving up. Anything else lets it go only
// when the test does.
class HeldReply
{
public:
    // next_sim: the controller that gets the next request, when another one.
    HeldReply(DeviceDiffMatrixDialog &m, SimController &sim, const QString &when, const SimMatch &write,
              const SimMatch &next, SimController *next_sim = nullptr)
    {
        if (when == QLatin1String("in time")) {
            m._timeout = 60.0;
            let_go_after(sim, write, sim);
        } else if (when == QLatin1String("after the time-out")) {
            m._after_silence = [&sim] { sim.release_held(); };
        } else if (when == QLatin1String("after the next request")) {
            let_go_after(next_sim ? *next_sim : sim, next, sim);
        }
    }
    ~HeldReply()
    {
        if (m_thread)
            m_thread->wait();
    }
    HeldReply(const HeldReply &) = delete;
    HeldReply &operator=(const HeldReply &) = delete;

private:
    void let_go_after(SimController &seen_by, const SimMatch &match, SimController &holder)
    {
        m_thread.reset(QThread::create([&seen_by, match, &holder] {
            for (int i = 0; i < 6000 && seen_by.count_requests(match) == 0; ++i)
                QThread::msleep(5);
            holder.release_held();
        }));
        m_thread->start();
    }

    std::unique_ptr<QThread> m_thread;
};

struct BoxRecord
{
    QString title, text, informative;
};

// Every message box that opens while it lives, in order, answered by the
// button named for its title, else by its default or escape button.
class BoxLog
{
public:
    explicit BoxLog(QMap<QString, QMessageBox::StandardButton> answers = {}) : m_answers(std::move(answers))
    {
        m_timer.setInterval(20);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || !box->isVisible() || box == m_last.data())
                return;
            m_last = box;
            boxes.append({box->windowTitle(), box->text(), box->informativeText()});
            if (qEnvironmentVariableIsSet("NETCONFIG_GRAB"))
                box->grab().save(grab_path(QStringLiteral("netconfig_matrix_box_%1.png").arg(++s_grabbed)));
            QAbstractButton *b = m_answers.contains(box->windowTitle()) ? box->button(m_answers.value(box->windowTitle()))
                                                                        : box->defaultButton();
            if (!b)
                b = box->escapeButton();
            if (b)
                QTest::mouseClick(b, Qt::LeftButton);
            else
                box->close();
        });
        m_timer.start();
    }
    QStringList titles() const
    {
        QStringList out;
        for (const BoxRecord &b : boxes)
            out << b.title;
        return out;
    }
    BoxRecord last() const { return boxes.isEmpty() ? BoxRecord{} : boxes.back(); }

    QList<BoxRecord> boxes;

private:
    QMap<QString, QMessageBox::StandardButton> m_answers;
    QPointer<QMessageBox> m_last;
    QTimer m_timer;
    static inline int s_grabbed = 0;
};

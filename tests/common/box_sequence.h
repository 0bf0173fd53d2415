#pragma once

// Answers, one after another, the message boxes a single user action brings
// up (a question, then what follows it), each by its title. Every box met is
// recorded in order with its text and default button; a box whose title has
// no answer is answered by its default button. Polling is bounded and stops
// when the record is dropped.
//
//     auto boxes = answer_boxes({{"Mise à jour en cours", QMessageBox::Yes}});
//     w.close();
//     QTRY_COMPARE(boxes->titles(), (QStringList{"Mise à jour en cours", ...}));

#include <QAbstractButton>
#include <QApplication>
#include <QMap>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QTimer>
#include <QtTest>

#include <memory>

struct BoxSeen
{
    QString title;
    QString text;
    QMessageBox::StandardButton default_button = QMessageBox::NoButton;
};

struct BoxSequence
{
    QList<BoxSeen> boxes;
    QStringList titles() const
    {
        QStringList out;
        for (const BoxSeen &b : boxes)
            out << b.title;
        return out;
    }
    // The first box of that title, or an empty record.
    BoxSeen first(const QString &title) const
    {
        for (const BoxSeen &b : boxes)
            if (b.title == title)
                return b;
        return {};
    }
};

[[nodiscard]] inline std::shared_ptr<BoxSequence> answer_boxes(const QMap<QString, QMessageBox::StandardButton> &answers,
                                                               int timeout_ms = 30000)
{
    auto seq = std::make_shared<BoxSequence>();
    std::weak_ptr<BoxSequence> weak = seq;
    auto *timer = new QTimer(qApp);
    timer->setInterval(20);
    auto ticks_left = std::make_shared<int>(qMax(1, timeout_ms / 20));
    auto last = std::make_shared<QPointer<QMessageBox>>();
    QObject::connect(timer, &QTimer::timeout, timer, [timer, weak, ticks_left, answers, last] {
        std::shared_ptr<BoxSequence> seq = weak.lock();
        if (!seq || --*ticks_left < 0) {
            timer->stop();
            timer->deleteLater();
            return;
        }
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || box == last->data())
            return;
        *last = box;
        BoxSeen seen;
        seen.title = box->windowTitle();
        seen.text = box->text();
        if (QAbstractButton *d = box->defaultButton())
            seen.default_button = box->standardButton(d);
        seq->boxes.append(seen);
        QAbstractButton *b = answers.contains(seen.title) ? box->button(answers.value(seen.title)) : box->defaultButton();
        if (!b)
            b = box->escapeButton();
        if (b)
            QTest::mouseClick(b, Qt::LeftButton);
        else
            box->close();
    });
    timer->start();
    return seq;
}

#pragma once

// The explorer's stores to flash outlive their window: a store the user
// started reaches every controller even when the window closes meanwhile.
// The application owns their threads and, as it ends, waits for those still
// running, so none is cut short or runs on past the program.

#include <QObject>

class QThread;

class StoreThreads : public QObject
{
    Q_OBJECT
public:
    // Takes `thread` (not started, with no parent) and starts it; it goes
    // with its children when its run ends. GUI thread only.
    static void adopt(QThread *thread);

    ~StoreThreads() override;

private:
    explicit StoreThreads(QObject *app);
};

#pragma once

// A FIFO in place of a file, and a bounded wait for a reader given it. A
// reader that blocks on it is released once the wait is over: the FIFO is
// opened for writing and closed again, so the reader sees its end and the
// thread stops by itself.

#include <QFile>
#include <QString>
#include <QTest>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

inline bool make_fifo(const QString &path)
{
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
}

// True when `read` ended by itself, without anyone writing to the FIFO.
inline bool ends_without_a_writer(const QString &fifo, const std::function<void()> &read)
{
    std::atomic<bool> done{false};
    std::thread reader([&] {
        read();
        done = true;
    });
    for (int i = 0; i < 400 && !done; ++i)  // a blocked reader never ends: 20 s is plenty
        QTest::qWait(50);
    const bool by_itself = done;
    for (int i = 0; i < 200 && !done; ++i) {
        const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
        QTest::qWait(50);
    }
    if (done)
        reader.join();
    else
        reader.detach();  // cannot happen once released; never leave a join hanging
    return by_itself;
}

// The same for a reader that must run on this thread (one that shows a box):
// a helper thread releases it once the wait is over.
inline bool ends_here_without_a_writer(const QString &fifo, const std::function<void()> &read)
{
    std::atomic<bool> done{false};
    std::atomic<bool> released{false};
    std::thread releaser([&] {
        for (int i = 0; i < 400 && !done; ++i)  // as above, 20 s
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        for (int i = 0; i < 200 && !done; ++i) {
            const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                released = true;
                ::close(fd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    read();
    done = true;
    releaser.join();
    return !released;
}

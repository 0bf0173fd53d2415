#pragma once

// What a live process writes into a lock file, taken from a real lock held by
// this process; a file with these contents and no holder is what a stuck
// instance leaves behind.

#include <QByteArray>
#include <QFile>
#include <QLockFile>
#include <QString>

inline QByteArray own_lock_contents(const QString &path)
{
    QLockFile probe(path);
    if (!probe.tryLock(0))
        return {};
    QFile f(path);
    const QByteArray data = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    probe.unlock();
    return data;
}

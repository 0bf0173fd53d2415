#include "network/qt_store_threads.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>

StoreThreads::StoreThreads(QObject *app) : QObject(app) {}

StoreThreads::~StoreThreads()
{
    // The children go after this body: none may still be running then.
    for (QThread *thread : findChildren<QThread *>(QString(), Qt::FindDirectChildrenOnly))
        thread->wait();
}

void StoreThreads::adopt(QThread *thread)
{
    static QPointer<StoreThreads> keeper;
    if (!keeper)
        keeper = new StoreThreads(QCoreApplication::instance());
    thread->setParent(keeper);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include "flashworker.h"

// Runs the worker on the image and spins a real event loop until it emits a
// final value or its thread ends (QTRY_ would sleep between passes and add
// milliseconds to every frame). Returns whether the thread ended in time;
// values queued after the first final one (-83 after -53) are delivered
// before it returns.
inline bool runFlashToEnd(FlashWorker *worker, const QByteArray &image, int timeoutMs)
{
    QEventLoop loop;
    QObject::connect(
        worker, &FlashWorker::flashStage, &loop,
        [&loop](qint32 s) {
            if (s <= 0)
                loop.quit();
        },
        Qt::QueuedConnection);
    // A run that ends without a final value must not hang the test.
    QObject::connect(worker, &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    worker->setImage(image);
    worker->start();
    loop.exec();
    const bool ended = worker->wait(5000);
    QCoreApplication::processEvents();
    return ended;
}

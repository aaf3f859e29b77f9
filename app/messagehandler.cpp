#include "messagehandler.h"

#include "mainwindow.h"

#include <QCoreApplication>
#include <QThread>

#include <cstdio>
#include <cstdlib>

namespace {

// GUI thread only: the window and its panel are not touched from elsewhere.
void showInLogPanel(const QString &message)
{
    if (!g_mainWindow)
        return;
    g_mainWindow->log(message);
    if (!message.endsWith(QLatin1Char('\n')))
        g_mainWindow->log(QStringLiteral("\r\n"));
}

} // namespace

void routeMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const QByteArray local = message.toLocal8Bit();
    switch (type) {
    case QtDebugMsg:
        if (QCoreApplication *app = QCoreApplication::instance()) {
            if (QThread::currentThread() == app->thread()) {
                showInLogPanel(message);
            } else {
                // Another thread neither reads the window pointer nor writes
                // to the panel: the line is handed to the GUI thread, which
                // drops it when the window has gone in the meantime.
                QMetaObject::invokeMethod(
                    app, [message] { showInLogPanel(message); }, Qt::QueuedConnection);
            }
        }
        fprintf(stderr, "%s\n", local.constData());
        break;
    case QtWarningMsg:
        fprintf(stderr, "Warning: %s (%s:%u, %s)\n", local.constData(),
                context.file ? context.file : "(null)", unsigned(context.line),
                context.function ? context.function : "(null)");
        break;
    case QtCriticalMsg:
        fprintf(stderr, "Critical: %s (%s:%u, %s)\n", local.constData(),
                context.file ? context.file : "(null)", unsigned(context.line),
                context.function ? context.function : "(null)");
        break;
    case QtFatalMsg:
        fprintf(stderr, "Fatal: %s (%s:%u, %s)\n", local.constData(),
                context.file ? context.file : "(null)", unsigned(context.line),
                context.function ? context.function : "(null)");
        fflush(stderr);
        abort();
    default:
        break;
    }
    fflush(stderr);
}

#include "messagehandler.h"

#include "mainwindow.h"

#include <cstdio>
#include <cstdlib>

void routeMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const QByteArray local = message.toLocal8Bit();
    switch (type) {
    case QtDebugMsg:
        if (g_mainWindow) {
            g_mainWindow->log(message);
            if (!message.endsWith(QLatin1Char('\n')))
                g_mainWindow->log(QStringLiteral("\r\n"));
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

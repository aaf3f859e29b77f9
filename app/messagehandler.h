#pragma once

#include <QtGlobal>

// Process-wide message handler: debug lines go to the log panel (when the
// main window exists) and to standard error; the rest to standard error.
// Lines from other threads reach the panel through the GUI thread's queue.
void routeMessage(QtMsgType type, const QMessageLogContext &context, const QString &message);

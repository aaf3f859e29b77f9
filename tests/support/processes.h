#pragma once

// Whether a process the test started (or one it started) still runs.

#include <QByteArray>
#include <QFile>
#include <QString>

namespace zelttest {

// True while `pid` exists and is not a zombie waiting to be reaped.
inline bool processAlive(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray s = stat.readAll();
    const int close = s.lastIndexOf(')');
    return close > 0 && s.mid(close + 2, 1) != "Z";
}

} // namespace zelttest

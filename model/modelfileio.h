#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

class QFile;
class QIODevice;

// File access of the model commands, kept apart from the window so that
// what is refused does not depend on a dialog.

// Opens `path` for reading without ever waiting: a FIFO with no writer would
// hold the caller in open(2), and pipes and devices can block or never end,
// so only a regular file (a link to one included) is taken. On failure
// `error` says why and `file` stays closed.
bool openModelForReading(const QString &path, QFile *file, QString *error);

// The file a save to `path` writes: a symbolic link is followed to its
// target, so the link stays. Empty, with `error` set, when the target exists
// and is not a regular file (a folder, a FIFO, a device node): such a thing
// is never replaced.
QString modelSaveTarget(const QString &path, QString *error);

// Makes what `write` puts into the device the whole content of the regular
// file `path`; `write` returns false when a write failed. The file is
// replaced in one step through a temporary file beside it; where the folder
// allows no new file, an existing file is written in place: the space is
// reserved first and the old bytes are put back if the write fails, so the
// file is never left cut. `write` may be called twice (the first time to
// measure). Success is reported only when every byte reached the file.
bool writeModelFile(const QString &path, const std::function<bool(QIODevice *)> &write,
                    QString *error);

// Whether both paths reach one existing file (through links, hard links or
// another spelling of the path).
bool isSameFile(const QString &a, const QString &b);

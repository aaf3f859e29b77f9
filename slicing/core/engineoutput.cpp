/*
 * Turns the engine's raw output into values for display and logging, and builds the command line
 * and file name for a slicing job. Its standard error can be read in two independent ways:
 * parseEngineChunk() looks at one chunk alone and keeps nothing, while EngineLines joins chunks
 * into lines and carries its state from call to call. EngineLines therefore needs the chunks in
 * order and finish() after the last one, or a final line without a newline is never examined. The
 * remaining functions depend only on their arguments.
 */
#include "engineoutput.h"

#include <cmath>

namespace {

// Decodes as UTF-8 up to the first NUL byte.
QString decodeUntilNul(const QByteArray &bytes)
{
    const int nul = bytes.indexOf('\0');
    return QString::fromUtf8(nul >= 0 ? bytes.left(nul) : bytes);
}

} // namespace

// Negative values also give 0, and hours are not wrapped into days: "3725" gives 01h:02m:05s and
// "360000" gives 100h:00m:00s.
QString formatPrintTime(const QString &secondsText)
{
    bool ok = false;
    qlonglong s = secondsText.toLongLong(&ok, 10);
    if (!ok || s < 0)
        s = 0;
    return QStringLiteral("%1h:%2m:%3s")
        .arg(s / 3600, 2, 10, QLatin1Char('0'))
        .arg((s % 3600) / 60, 2, 10, QLatin1Char('0'))
        .arg((s % 3600) % 60, 2, 10, QLatin1Char('0'));
}

EngineChunk parseEngineChunk(const QByteArray &chunk)
{
    EngineChunk result;
    if (chunk.isEmpty())
        return result;

    if (chunk.at(0) == '!') {
        result.hasProgress = true;
        // '7' has code 55 and gives 70, and ':' follows '9' in ASCII and so gives 100. A lone "!"
        // takes 0 here and gives -480, so the value needs a range check before use.
        const signed char digit = chunk.size() > 1 ? static_cast<signed char>(chunk.at(1)) : 0;
        result.progress = (digit - 48) * 10;
        result.label = decodeUntilNul(chunk.mid(2, 20).simplified());
    } else {
        result.label = decodeUntilNul(chunk.left(20).simplified());
    }

    static const QByteArray timeTag("Print time:");
    static const QByteArray filamentTag("Filament:");
    const int p = chunk.indexOf(timeTag);
    if (p < 0)
        return result;
    result.reportFound = true;

    // Only the report's own two lines are looked at, so a huge chunk costs
    // one search and no copies of its tail.
    const QByteArray tail = chunk.mid(p);
    // Offsets from here on count from "Print time:". In "Print time: 3725\r\nFilament: 5000\r\n"
    // the filament tag is at 18, the seconds run from 12 to 16 and the length from 28 to 32.
    const int f = tail.indexOf(filamentTag);
    if (f < 0) {
        // No filament line: no usable time either.
        result.printTimeText = formatPrintTime(QString());
        return result;
    }
    const int timeEnd = f >= 2 && tail.mid(f - 2, 2) == "\r\n" ? f - 2 : f;
    // The extra 1 skips the separator after the colon, whatever character it is.
    const int timeStart = timeTag.size() + 1;
    if (timeEnd > timeStart)
        result.secondsText = decodeUntilNul(tail.mid(timeStart, timeEnd - timeStart));
    // Without a closing CR LF this is -1 and the length may be cut short, so the text stays empty
    // and the report incomplete. An empty length does count as complete, but fails the number
    // check below.
    const int lineEnd = tail.indexOf("\r\n", f);
    const int filamentStart = f + filamentTag.size() + 1;
    if (lineEnd >= filamentStart) {
        result.filamentText = decodeUntilNul(tail.mid(filamentStart, lineEnd - filamentStart));
        result.reportComplete = true;
    }
    bool ok = false;
    const float filament = result.filamentText.toFloat(&ok);
    // "inf", "nan" or a length near the float limit is not a weight to show.
    const float weight = filament * 3.0f / 1000.0f;
    // The 5000 mm of the example give 5000 * 3 / 1000 = 15 g.
    result.weight = ok && std::isfinite(weight) ? weight : 0.0f;
    static const QByteArray weightTag("\r\nWeight: ");
    // The tag starts with the CR LF that ends the filament line, so only a line directly after it
    // matches. reportComplete is tested first because lineEnd may be -1 otherwise.
    if (result.reportComplete && tail.mid(lineEnd, weightTag.size()) == weightTag) {
        const int weightStart = lineEnd + weightTag.size();
        const int weightEnd = tail.indexOf("\r\n", weightStart);
        bool weightOk = false;
        // Also covers a weight line whose end has not arrived: weightEnd is then -1 and the
        // computed weight stays.
        const float given = weightEnd > weightStart
            ? tail.mid(weightStart, weightEnd - weightStart).toFloat(&weightOk)
            : 0.0f;
        if (weightOk && std::isfinite(given) && given >= 0)
            result.weight = given;
    }
    result.printTimeText = formatPrintTime(result.secondsText);
    bool secondsOk = false;
    const qlonglong seconds = result.secondsText.toLongLong(&secondsOk, 10);
    bool filamentOk = false;
    const double length = result.filamentText.toDouble(&filamentOk);
    // This tests the computed weight, not the one given, so a good weight line cannot rescue a bad
    // length. A length of 1e39 fits a double but not a float, and is refused through ok.
    result.reportValid = result.reportComplete && secondsOk && seconds >= 0 && filamentOk
        && std::isfinite(length) && length >= 0 && ok && std::isfinite(weight);
    return result;
}

QByteArray EngineLines::feed(const QByteArray &chunk)
{
    QByteArray log;
    int start = 0;
    while (start < chunk.size()) {
        const int nl = chunk.indexOf('\n', start);
        const int end = nl < 0 ? chunk.size() : nl;
        // Room is what the cap leaves after all bytes seen so far. With a cap of 4096 and 4000
        // bytes already read, a further 300 add only 96; once the line is past the cap, nothing
        // more is kept.
        const int keep = int(qMin<qint64>(end - start, qMax<qint64>(0, cap - lineLength)));
        if (keep > 0) {
            line.append(chunk.constData() + start, keep);
            log.append(chunk.constData() + start, keep);
        }
        // Counts the dropped bytes too, and must follow the computation of keep, which needs the
        // length before this piece.
        lineLength += end - start;
        if (nl < 0)
            break;
        // Runs before the newline is logged, so the note about left-out bytes stays on its own
        // line.
        endLine(&log);
        log.append('\n');
        start = nl + 1;
    }
    return log;
}

// Adds no newline to the log, and a second call returns nothing because endLine() has reset the
// length.
QByteArray EngineLines::finish()
{
    QByteArray log;
    if (lineLength > 0)
        endLine(&log);
    return log;
}

void EngineLines::endLine(QByteArray *log)
{
    if (lineLength > line.size())
        log->append(" ... (" + QByteArray::number(lineLength - line.size()) + " bytes left out)");
    // The colon directly after ".exe" keeps warnings from matching this tag and being taken for
    // the reason.
    static const QByteArray tag("CuraEngine_ZELT.exe:");
    static const QByteArray warningTag("CuraEngine_ZELT.exe warning:");
    QByteArray text = line;
    if (text.endsWith('\r'))
        text.chop(1);
    // Only the kept bytes are searched, so a message beyond the cap is missed. The list stops at
    // 100 warnings to bound its memory.
    const int warningAt = text.indexOf(warningTag);
    if (warningAt >= 0 && warningList.size() < 100)
        warningList << QString::fromUtf8(text.mid(warningAt + warningTag.size())).trimmed();
    // Progress messages end without a newline, so a reason written after
    // them shares their line.
    const int at = text.indexOf(tag);
    if (at >= 0)
        lastReason = QString::fromUtf8(text.mid(at + tag.size())).trimmed();
    line.clear();
    lineLength = 0;
}

QString engineFailureKind(const QByteArray &standardOutput)
{
    static const char *const kinds[] = {"bad-model",      "bad-profile",   "outside-volume",
                                        "prints-nothing", "engine-failed", "output-refused"};
    // The last mention wins; if its word is not in the list the result is empty, and earlier
    // mentions are not tried.
    const int at = standardOutput.lastIndexOf("kind: ");
    if (at < 0)
        return QString();
    // Twenty bytes are enough for the longest kind, 14 characters, and trimming removes a CR
    // before the newline.
    const QByteArray word = standardOutput.mid(at + 6, 20).split('\n').first().trimmed();
    for (const char *kind : kinds)
        if (word == kind)
            return QString::fromLatin1(kind);
    return QString();
}

QStringList buildSlicerArguments(const SliceJob &job)
{
    // Integer half-size plus the single-precision offset, as the engine has
    // always been given them.
    const double posx = job.platformHalfX * 1000 + job.offsetX * 1000.0f;
    const double posy = job.platformHalfY * 1000 + job.offsetY * 1000.0f;
    // The sign turns round: an offset of -0.5 mm becomes objectSink=500, in micrometres like the
    // positions.
    const double sink = -job.offsetZ * 1000.0f;
    const QString s = QStringLiteral("-s");
    QStringList args
        = {QStringLiteral("-v"),
           QStringLiteral("-c"),
           QStringLiteral("./profile/") + job.profileName,
           s,
           QStringLiteral("posx=%1").arg(posx),
           s,
           QStringLiteral("posy=%1").arg(posy),
           s,
           QStringLiteral("objectSink=%1").arg(sink),
           s,
           job.raft ? QStringLiteral("enableRaft=1") : QStringLiteral("enableRaft=0"),
           s,
           job.support ? QStringLiteral("enableSupport=1") : QStringLiteral("enableSupport=0"),
           s,
           QStringLiteral("temperature=%1").arg(job.temperature),
           s,
           QStringLiteral("layerThickness=%1").arg(job.layerThickness),
           s,
           QStringLiteral("infillLineSpacing=%1").arg(job.infillLineSpacing),
           QStringLiteral("-o"),
           job.gcodePath,
           job.modelPath};
    // A size with any side missing is left out as a whole.
    if (job.machineWidth > 0 && job.machineDepth > 0 && job.machineHeight > 0)
        args << s << QStringLiteral("machineWidth=%1").arg(job.machineWidth) << s
             << QStringLiteral("machineDepth=%1").arg(job.machineDepth) << s
             << QStringLiteral("machineHeight=%1").arg(job.machineHeight);
    if (job.engineThreads > 0)
        args << s << QStringLiteral("engineThreads=%1").arg(job.engineThreads);
    return args;
}

// For "/models/part.v2.stl" and a last save of "/out/old.gcode" this gives "/out/part", without an
// extension.
QString proposeGcodeName(const QString &modelFileName, const QString &lastSavedFileName)
{
    QString name = modelFileName.mid(modelFileName.lastIndexOf(QLatin1Char('/')) + 1);
    // Without a dot indexOf() gives -1, and left(-1) returns the whole name.
    name = name.left(name.indexOf(QLatin1Char('.')));
    // Never the working folder the dialog would fall back to: an installed
    // program's is hidden in the user's data location.
    const int savedSlash = lastSavedFileName.lastIndexOf(QLatin1Char('/'));
    const int modelSlash = modelFileName.lastIndexOf(QLatin1Char('/'));
    if (savedSlash >= 0)
        name.prepend(lastSavedFileName.left(savedSlash + 1));
    else if (modelSlash >= 0)
        name.prepend(modelFileName.left(modelSlash + 1));
    return name;
}

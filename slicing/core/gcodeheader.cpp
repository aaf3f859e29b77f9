#include "gcodeheader.h"

#include <QFile>
#include <QList>

#include <cmath>

namespace {

constexpr qint64 headBytes = 256 * 1024;
constexpr qint64 tailBytes = 512 * 1024;
// Beyond a year of printing or a hundred kilometres of filament no figure is
// meant.
constexpr double maxSeconds = 366.0 * 24 * 3600;
constexpr double maxFilamentMm = 1e8;

bool number(const QByteArray &text, double *value)
{
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return false;
    *value = v;
    return true;
}

// The first of several extruders' figures ("1234.5, 0.0") summed.
bool sumOfList(const QByteArray &text, double *value)
{
    double sum = 0;
    for (const QByteArray &part : text.split(',')) {
        double v = 0;
        if (!number(part, &v))
            return false;
        sum += v;
    }
    *value = sum;
    return true;
}

// "1d 2h 3m 4s", "2h 3m", "45s": PrusaSlicer's and OrcaSlicer's durations.
bool duration(const QByteArray &text, double *seconds)
{
    double total = 0;
    bool any = false;
    for (const QByteArray &word : text.simplified().split(' ')) {
        if (word.size() < 2)
            return false;
        double v = 0;
        if (!number(word.left(word.size() - 1), &v) || v < 0)
            return false;
        switch (word.at(word.size() - 1)) {
        case 'd':
            total += v * 86400;
            break;
        case 'h':
            total += v * 3600;
            break;
        case 'm':
            total += v * 60;
            break;
        case 's':
            total += v;
            break;
        default:
            return false;
        }
        any = true;
    }
    *seconds = total;
    return any;
}

struct Scan
{
    double seconds = -1;
    double filamentMm = -1;
    double filamentG = -1;
    bool nonsense = false;

    // `read` parses into its argument and says whether it could.
    template<typename Read> void set(double *field, Read read, double limit)
    {
        double value = 0;
        if (!read(&value) || value < 0 || value > limit)
            nonsense = true;
        else if (*field < 0)
            *field = value;
    }

    void line(QByteArray text)
    {
        text = text.trimmed();
        if (!text.startsWith(';'))
            return;
        text = text.mid(1).trimmed();
        if (text.startsWith("TIME:")) {
            set(
                &seconds, [&](double *v) { return number(text.mid(5), v); }, maxSeconds);
        } else if (text.startsWith("Filament used:")) {
            // Cura: metres, one figure per extruder ("1.2345m, 0m").
            QByteArray list = text.mid(14).trimmed();
            list.replace('m', "");
            set(
                &filamentMm,
                [&](double *v) {
                    const bool ok = sumOfList(list, v);
                    *v *= 1000;
                    return ok;
                },
                maxFilamentMm);
        } else if (text.startsWith("estimated printing time")) {
            // "(normal mode) = 1h 2m 3s"; the silent mode's figure is not
            // what the printer runs by default.
            if (!text.contains("silent"))
                set(
                    &seconds, [&](double *v) { return duration(valueOf(text), v); }, maxSeconds);
        } else if (text.contains("total estimated time:")) {
            // OrcaSlicer: "model printing time: 1h 2m; total estimated time: 1h 5m"
            const QByteArray value = text.mid(text.indexOf("total estimated time:") + 21);
            set(
                &seconds, [&](double *v) { return duration(value, v); }, maxSeconds);
        } else if (text.startsWith("filament used [mm]")
                   || text.startsWith("total filament length [mm]")) {
            set(
                &filamentMm, [&](double *v) { return sumOfList(valueOf(text), v); }, maxFilamentMm);
        } else if (text.startsWith("filament used [g]")
                   || text.startsWith("total filament weight [g]")) {
            set(
                &filamentG, [&](double *v) { return sumOfList(valueOf(text), v); }, maxFilamentMm);
        }
    }

    // What follows "key = " or "key : ".
    static QByteArray valueOf(const QByteArray &text)
    {
        const int bracket = text.indexOf(']');
        int at = text.indexOf(bracket >= 0 ? ':' : '=', qMax(0, bracket));
        if (at < 0)
            at = text.indexOf('=');
        return at < 0 ? QByteArray() : text.mid(at + 1);
    }

    void text(const QByteArray &block)
    {
        int at = 0;
        while (at < block.size()) {
            int end = block.indexOf('\n', at);
            if (end < 0)
                end = block.size();
            // Only comment lines can carry figures; a long line is no header.
            if (end - at < 512 && block.at(at) == ';')
                line(block.mid(at, end - at));
            at = end + 1;
        }
    }
};

} // namespace

GcodeFileFigures parseGcodeFileFigures(const QByteArray &head, const QByteArray &tail)
{
    Scan scan;
    scan.text(head);
    scan.text(tail);
    GcodeFileFigures figures;
    // An engine run without a front end writes a filament of 0 beside a
    // made-up time: nothing of it is the file's own figure.
    // Figures without a time are no estimate either.
    if (scan.nonsense || scan.filamentMm == 0 || scan.seconds <= 0)
        return figures;
    figures.seconds = scan.seconds;
    figures.filamentMm = scan.filamentMm;
    figures.filamentG = scan.filamentG;
    return figures;
}

GcodeFileFigures readGcodeFileFigures(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return GcodeFileFigures();
    const qint64 size = file.size();
    QByteArray head = file.read(headBytes);
    QByteArray tail;
    if (size > head.size()) {
        // Whole lines only: a figure cut in two would be read wrong.
        head.truncate(head.lastIndexOf('\n') + 1);
        const qint64 from = std::max<qint64>(head.size(), size - tailBytes);
        if (file.seek(from))
            tail = file.read(tailBytes);
        if (from > head.size()) {
            const int newline = tail.indexOf('\n');
            tail = newline < 0 ? QByteArray() : tail.mid(newline + 1);
        }
    }
    return parseGcodeFileFigures(head, tail);
}

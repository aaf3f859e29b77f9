/*
 * Reads profile files into settings and works out how much room the bed adhesion takes. Lines
 * become entries with their line numbers, and the entries are folded into a map. From that map and
 * the raft switch one rule picks the kind of adhesion, and the margin in mm is computed for that
 * kind. The last function grows a footprint by a margin and compares it with the bed, returning an
 * empty string when it fits.
 */
#include "slicingprofile.h"

#include <QFile>

#include <cmath>

namespace {

// Resolves an escaped n, t, backslash or hash sign. An unknown pair keeps its backslash, and so
// does a lone backslash at the end of the value.
QString unescape(const QString &value)
{
    QString out;
    out.reserve(value.size());
    for (int i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c == QLatin1Char('\\') && i + 1 < value.size()) {
            const QChar next = value.at(++i);
            if (next == QLatin1Char('n'))
                out += QLatin1Char('\n');
            else if (next == QLatin1Char('t'))
                out += QLatin1Char('\t');
            else if (next == QLatin1Char('\\') || next == QLatin1Char('#'))
                out += next;
            else
                out += c, out += next;
        } else {
            out += c;
        }
    }
    return out;
}

// The text before an unescaped "#".
QString withoutComment(const QString &line)
{
    // The character after a backslash is skipped, so an escaped hash does not start a comment. The
    // escapes stay in the text for unescape().
    for (int i = 0; i < line.size(); ++i) {
        if (line.at(i) == QLatin1Char('\\'))
            ++i;
        else if (line.at(i) == QLatin1Char('#'))
            return line.left(i);
    }
    return line;
}

double number(const QHash<QString, QString> &s, const char *key, double fallback)
{
    bool ok = false;
    const double v = s.value(QString::fromLatin1(key)).toDouble(&ok);
    return ok && std::isfinite(v) ? v : fallback;
}

QString mm(double v)
{
    return QString::number(std::ceil(v * 10 - 1e-6) / 10, 'f', 1);
}

} // namespace

// Entries are appended to what the vector already holds, and those read before a faulty line stay
// in it when this returns false.
bool readProfileFile(const QString &path, QVector<ProfileEntry> *entries, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read profile %1").arg(path);
        return false;
    }
    const QByteArray data = file.readAll();
    int lineNumber = 0;
    int start = 0;
    while (start < data.size()) {
        int end = data.indexOf('\n', start);
        if (end < 0)
            end = data.size();
        // Blank and comment lines are counted too, so that the number in an error matches the line
        // in the file.
        ++lineNumber;
        const QString line
            = withoutComment(QString::fromUtf8(data.constData() + start, end - start)).trimmed();
        start = end + 1;
        if (line.isEmpty())
            continue;
        // The first equals sign splits the line, so a=b=c gives the key a and the value b=c.
        const int eq = line.indexOf(QLatin1Char('='));
        const QString key = eq > 0 ? line.left(eq).trimmed() : QString();
        if (key.isEmpty()) {
            *error = QStringLiteral("%1:%2: expected key = value").arg(path).arg(lineNumber);
            return false;
        }
        // Unescaping follows trimming, so an escaped tab or line break at the end of a value
        // survives.
        entries->append({key, unescape(line.mid(eq + 1).trimmed()), lineNumber});
    }
    return true;
}

QHash<QString, QString> profileValues(const QVector<ProfileEntry> &entries)
{
    QHash<QString, QString> map;
    // A key given twice keeps its last value, because insert() replaces the earlier one.
    for (const ProfileEntry &e : entries)
        map.insert(e.key, e.value);
    return map;
}

QString adhesionKind(const QHash<QString, QString> &settings, bool raft)
{
    if (raft)
        return QStringLiteral("raft");
    // The dialog's raft box decides about rafts; a profile's raft becomes a skirt.
    const QString type = settings.value(QStringLiteral("adhesion_type"), QStringLiteral("brim"));
    if (type == QLatin1String("raft"))
        return QStringLiteral("skirt");
    // A missing type counts as brim, while a type other than these gives an empty kind and so no
    // margin.
    if (type == QLatin1String("skirt") || type == QLatin1String("brim"))
        return type;
    return QString();
}

// With no settings and a brim, lines are 0.4 mm wide, 8 / 0.4 makes 20 lines, and the margin is 8
// mm.
double adhesionMargin(const QHash<QString, QString> &s, bool raft, double perimeter)
{
    const QString kind = adhesionKind(s, raft);
    const double nozzle = number(s, "machine_nozzle_size", 0.4);
    const double width = number(s, "skirt_brim_line_width", number(s, "line_width", nozzle))
        * number(s, "initial_layer_line_width_factor", 100) / 100;
    if (kind == QLatin1String("raft"))
        return qMax(0.0, number(s, "raft_margin", 15));
    // A width of zero must stop here, since the brim width is divided by it below.
    if (width <= 0 || (kind != QLatin1String("skirt") && kind != QLatin1String("brim")))
        return 0;
    const bool skirt = kind == QLatin1String("skirt");
    const double gap = qMax(0.0, skirt ? number(s, "skirt_gap", 3) : number(s, "brim_gap", 0));
    // A brim is laid in whole lines: brim_line_count, which the definitions
    // derive from brim_width.
    const double brimLines = s.contains(QStringLiteral("brim_line_count"))
        ? number(s, "brim_line_count", 20)
        : std::ceil(qBound(0.0, number(s, "brim_width", 8), 1000.0) / width - 1e-9);
    // Bounded before the cast, because converting a double outside the range of int is undefined.
    // A fraction of a line is dropped.
    int lines = int(qBound(0.0, skirt ? number(s, "skirt_line_count", 1) : brimLines, 1000.0));
    if (lines == 0)
        return 0;
    const double minimal = number(s, "skirt_brim_minimal_length", 250);
    if (perimeter > 0) {
        double length = 0;
        // Each line is measured along its middle, and rounding the corners at distance r adds 2 pi
        // r to the outline. For a default skirt around 140 mm the first line is about 160 mm,
        // short of 250, so a second is added and the margin becomes 3 + 2 * 0.4 = 3.8 mm.
        for (int i = 0; i < lines; ++i)
            length += perimeter + 2 * M_PI * (gap + (i + 0.5) * width);
        while (length < minimal && lines < 1000) {
            length += perimeter + 2 * M_PI * (gap + (lines + 0.5) * width);
            ++lines;
        }
    }
    return gap + lines * width;
}

QString adhesionPlacementProblem(const PlatformFootprint &f, double width, double depth,
                                 double margin, const QString &adhesionName)
{
    const QString what = adhesionName.isEmpty() ? QStringLiteral("the model")
                                                : QStringLiteral("the ") + adhesionName;
    const double sizeX = f.maxX - f.minX + 2 * margin;
    const double sizeY = f.maxY - f.minY + 2 * margin;
    // Tested first, as moving cannot help here. Past this point a footprint can leave the bed on
    // one side of each axis only.
    if (sizeX > width + 1e-6 || sizeY > depth + 1e-6)
        return QStringLiteral(
                   "the model with its %1 is %2 x %3 mm, too large for the %4 x %5 mm bed")
            .arg(adhesionName.isEmpty() ? QStringLiteral("footprint") : adhesionName, mm(sizeX),
                 mm(sizeY), QString::number(width), QString::number(depth));
    QStringList moves;
    const double tolerance = 1e-3;
    // The bed runs from 0 to width. With minX 2 and a margin of 5 the edge lies at -3, so the move
    // is 3 mm.
    const double x = f.minX - margin < -tolerance ? margin - f.minX
        : f.maxX + margin > width + tolerance     ? f.maxX + margin - width
                                                  : 0;
    const double y = f.minY - margin < -tolerance ? margin - f.minY
        : f.maxY + margin > depth + tolerance     ? f.maxY + margin - depth
                                                  : 0;
    if (x > 0)
        moves << mm(x) + QStringLiteral(" mm along X");
    if (y > 0)
        moves << mm(y) + QStringLiteral(" mm along Y");
    if (moves.isEmpty())
        return QString();
    return QStringLiteral("%1 leaves the bed: move the model inward by %2")
        .arg(what, moves.join(QStringLiteral(" and ")));
}

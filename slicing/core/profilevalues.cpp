#include "profilevalues.h"

#include <QFile>

#include <cmath>

bool ProfileValues::load(const QString &path)
{
    values.clear();
    QFile file(path);
    // A profile is a few kilobytes; a huge file is not one.
    if (!file.open(QIODevice::ReadOnly) || file.size() > (4 << 20))
        return false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine(64 * 1024)).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0)
            continue;
        QString value = line.mid(eq + 1).trimmed();
        // Only numbers and words are read here; an inline comment is not part of them.
        const int comment = value.indexOf(QLatin1String(" #"));
        if (comment >= 0)
            value = value.left(comment).trimmed();
        values.insert(line.left(eq).trimmed(), value);
    }
    return true;
}

double ProfileValues::number(const QString &key, double fallback) const
{
    bool ok = false;
    const double v = values.value(key).toDouble(&ok);
    return ok && std::isfinite(v) ? v : fallback;
}

int ProfileValues::layerThicknessUm() const
{
    const double mm = number(QStringLiteral("layer_height"), 0.0);
    return mm > 0 && mm < 10 ? int(std::lround(mm * 1000)) : 0;
}

int ProfileValues::infillLineSpacingUm() const
{
    const double distance = number(QStringLiteral("infill_line_distance"), -1.0);
    if (distance >= 0 && distance < 1000)
        return int(std::lround(distance * 1000));
    const double density = number(QStringLiteral("infill_sparse_density"), -1.0);
    if (density < 0 || density > 100)
        return -1;
    if (density >= 100)
        return 0; // solid
    if (density == 0)
        return 10000; // the sparsest the dialog offers
    const double lineWidth
        = number(QStringLiteral("infill_line_width"), number(QStringLiteral("line_width"), 0.4));
    const QString pattern = values.value(QStringLiteral("infill_pattern"), QStringLiteral("grid"));
    const double lines = pattern == QLatin1String("grid")                              ? 2
        : (pattern == QLatin1String("triangles") || pattern == QLatin1String("cubic")) ? 3
                                                                                       : 1;
    return int(std::lround(lineWidth * 100.0 * lines / density * 1000));
}

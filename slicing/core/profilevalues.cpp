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

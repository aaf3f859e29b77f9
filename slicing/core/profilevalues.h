#pragma once

#include <QHash>
#include <QString>

// The "key = value" settings of a slicing profile as the engine wrapper reads
// them (blank lines and "#" lines skipped, the last value of a key wins). The
// application reads only a few values (layer height, infill, adhesion); the
// wrapper checks them.
class ProfileValues
{
public:
    // False when the file cannot be read; a missing file gives no values.
    bool load(const QString &path);

    bool contains(const QString &key) const { return values.contains(key); }
    QString text(const QString &key) const { return values.value(key); }
    const QHash<QString, QString> &all() const { return values; }
    // The value as a finite number, else `fallback`.
    double number(const QString &key, double fallback) const;

    // Layer height in um, or 0 when the profile gives none.
    int layerThicknessUm() const;

private:
    QHash<QString, QString> values;
};

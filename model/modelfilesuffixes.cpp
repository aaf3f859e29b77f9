/*
 * Tells by the suffix alone, without opening the file, whether a path names a model.
 */
#include "modelfilesuffixes.h"

QStringList modelFileSuffixes()
{
    return {QStringLiteral("stl"),  QStringLiteral("3mf"), QStringLiteral("obj"),
            QStringLiteral("ply"),  QStringLiteral("amf"), QStringLiteral("off"),
            QStringLiteral("step"), QStringLiteral("stp")};
}

bool hasModelFileSuffix(const QString &path)
{
    // A dot in a folder name does not count: "/a.stl/part" has no suffix.
    const int dot = path.lastIndexOf(QLatin1Char('.'));
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return dot > slash && modelFileSuffixes().contains(path.mid(dot + 1).toLower());
}

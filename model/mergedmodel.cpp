/*
 * Turns the objects read from one file into a single mesh, and tells by its suffix whether a path
 * is a model file. With several objects, merging first moves each to its place relative to the
 * first one, then measures the box of the whole, then centres the mesh, because the shift depends
 * on that box. The source facet arrays are left empty on the way.
 */
#include "mergedmodel.h"

#include <cmath>
#include <limits>

FacetArray mergeLoadedObjects(std::vector<LoadedObject> &objects, QVector3D *fileMin,
                              QVector3D *fileMax)
{
    FacetArray all;
    if (objects.empty())
        return all;
    if (objects.size() == 1) {
        all.swap(objects.front().facets);
    } else {
        qint64 total = 0;
        for (const LoadedObject &o : objects)
            total += o.facets.size();
        all.reserve(int(std::min<qint64>(total, std::numeric_limits<int>::max())));
        // Relative to the first object, so that the sums stay small.
        const QVector3D base = objects.front().position;
        for (LoadedObject &o : objects) {
            const QVector3D shift = o.position - base;
            for (Facet f : o.facets) {
                for (QVector3D &v : f.vertices)
                    v += shift;
                all.append(f);
            }
            o.facets.clear();
        }
    }
    QVector3D lo(HUGE_VALF, HUGE_VALF, HUGE_VALF), hi(-HUGE_VALF, -HUGE_VALF, -HUGE_VALF);
    for (const Facet &f : all)
        for (const QVector3D &v : f.vertices)
            for (int k = 0; k < 3; ++k) {
                lo[k] = std::min(lo[k], v[k]);
                hi[k] = std::max(hi[k], v[k]);
            }
    const QVector3D origin = objects.front().position;
    // A lone object keeps the origin it came with; only a merged mesh needs a new one.
    if (objects.size() > 1) {
        const QVector3D shift(-(lo.x() + hi.x()) / 2, -(lo.y() + hi.y()) / 2, -lo.z());
        for (Facet &f : all)
            for (QVector3D &v : f.vertices)
                v += shift;
        // lo and hi follow the shift, so subtracting it below restores the file's coordinates:
        // with lo.x = 10 and hi.x = 30 the shift is -20, the box becomes -10 to 10, and origin +
        // 20 - 10 is the minimum in the file.
        lo += shift;
        hi += shift;
        *fileMin = origin - shift + lo;
        *fileMax = origin - shift + hi;
    } else {
        *fileMin = origin + lo;
        *fileMax = origin + hi;
    }
    return all;
}

QStringList modelFileSuffixes()
{
    return {QStringLiteral("stl"), QStringLiteral("3mf"), QStringLiteral("obj"),
            QStringLiteral("ply"), QStringLiteral("amf"), QStringLiteral("off")};
}

bool hasModelFileSuffix(const QString &path)
{
    const int dot = path.lastIndexOf(QLatin1Char('.'));
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    // A dot in a directory name does not count: in "parts.stl/readme" the last slash comes after
    // the dot.
    return dot > slash && dot >= 0 && modelFileSuffixes().contains(path.mid(dot + 1).toLower());
}

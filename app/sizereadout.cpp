/*
 * Measures a mesh along the three axes, words the result for display and compares it with the
 * build volume. The functions keep no state: extents from measureExtents can be passed on to the
 * texts and to oversizeWarnings, which take plain numbers and never see the mesh. Texts are
 * translated in the MainWindow context at the moment of the call.
 */
#include "sizereadout.h"

#include <QCoreApplication>

#include "stlcontainor.h"

ModelExtents measureExtents(const StlContainor &mesh)
{
    ModelExtents extents;
    // Without vertices there is nothing to measure; the seed values below
    // would otherwise turn into -2e30.
    if (mesh.facets.isEmpty())
        return extents;

    // Seeds beyond any real coordinate, so the first vertex replaces both ends. The tests below
    // are separate ifs for that reason: with a single vertex at x = 5, minimum and maximum both
    // become 5 and the extent is 0.
    double minX = 1e30, minY = 1e30, minZ = 1e30;
    double maxX = -1e30, maxY = -1e30, maxZ = -1e30;
    for (const Facet &facet : mesh.facets) {
        for (const QVector3D &v : facet.vertices) {
            const double x = v.x();
            const double y = v.y();
            const double z = v.z();
            if (x < minX)
                minX = x;
            if (x > maxX)
                maxX = x;
            if (y < minY)
                minY = y;
            if (y > maxY)
                maxY = y;
            if (z < minZ)
                minZ = z;
            if (z > maxZ)
                maxZ = z;
        }
    }
    extents.x = maxX - minX;
    extents.y = maxY - minY;
    extents.z = maxZ - minZ;
    return extents;
}

// Each arg() fills the lowest numbered marker left, so the calls must stay in the order X, Y, Z.
// The default format keeps six significant digits: 20.0 shows as 20, 123.4567 as 123.457.
QString sizeReadout(double x, double y, double z)
{
    // One sentence, so that a translation can order it as its language needs.
    return QCoreApplication::translate("MainWindow",
                                       "模型大小:  X方向 %1 mm  ,Y方向 %2 mm  ,Z方向 %3 mm ")
        .arg(x)
        .arg(y)
        .arg(z);
}

QString plateFigures(const ModelExtents &selection, int selected, const ModelExtents &plate,
                     int count)
{
    // The numbers as sizeReadout puts them: arg()'s general format.
    const QString plateText
        = QCoreApplication::translate("MainWindow", "平台（%1 个模型）：X %2 mm，Y %3 mm，Z %4 mm")
              .arg(count)
              .arg(plate.x)
              .arg(plate.y)
              .arg(plate.z);
    // With nothing selected the selection's extents are ignored.
    if (selected <= 0)
        return plateText;
    return QCoreApplication::translate("MainWindow", "选中（%1 个模型）：X %2 mm，Y %3 mm，Z %4 mm")
               .arg(selected)
               .arg(selection.x)
               .arg(selection.y)
               .arg(selection.z)
        + QCoreApplication::translate("MainWindow", "；") + plateText;
}

QVector<SizeWarning> oversizeWarnings(const ModelExtents &extents, int halfX, int halfY, int height)
{
    QVector<SizeWarning> warnings;
    // The limits are full widths: a halfX of 100 allows 200 mm, so 200.5 is reported. Only sizes
    // are compared, not where the model stands.
    const double limitX = double(2 * halfX);
    const double limitY = double(2 * halfY);
    const double limitZ = double(height);
    if (extents.x > limitX)
        warnings.append(
            {'X', limitX,
             QCoreApplication::translate("MainWindow", "模型X方向限额 %1 mm  ，请减少模型X方向尺寸")
                 .arg(limitX)});
    if (extents.y > limitY)
        warnings.append(
            {'Y', limitY,
             QCoreApplication::translate("MainWindow", "模型Y方向限额 %1 mm  ，请减少模型Y方向尺寸")
                 .arg(limitY)});
    if (extents.z > limitZ)
        warnings.append(
            {'Z', limitZ,
             QCoreApplication::translate("MainWindow", "模型Z方向限额 %1 mm  ，请减少模型Z方向尺寸")
                 .arg(limitZ)});
    // Empty when the model fits; otherwise one entry per exceeded direction.
    return warnings;
}

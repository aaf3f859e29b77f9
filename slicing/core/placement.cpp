/*
 * Decides whether a placed model, together with the skirt, brim or raft around it, fits the build
 * volume, and words the refusal when it does not. The margin is worked out first, from the profile
 * by the rule of slicingprofile.h, and is then handed to the check with the placement. The check
 * looks at empty size, then height, then X and Y, and returns the first problem found. An empty
 * string means the model fits.
 */
#include "placement.h"

#include <QCoreApplication>

#include <cmath>

#include "profilevalues.h"
#include "slicingprofile.h"

namespace {

QString marginName(AdhesionMargin::Kind kind)
{
    switch (kind) {
    case AdhesionMargin::Skirt:
        return QCoreApplication::translate("SliceRun", "裙边");
    case AdhesionMargin::Brim:
        return QCoreApplication::translate("SliceRun", "边沿");
    case AdhesionMargin::Raft:
        return QCoreApplication::translate("SliceRun", "底座");
    case AdhesionMargin::None:
        break;
    }
    return QString();
}

// Small enough for float noise, far below a printed line.
constexpr double tolerance = 1e-3;

} // namespace

QString roundedUpMm(double mm)
{
    // Taking off 1e-6 keeps float noise from adding a tenth: 2.3 stays 2.3, while 2.31 becomes
    // 2.4.
    const double tenths = std::ceil(mm * 10.0 - 1e-6);
    return QString::number(tenths / 10.0, 'f', 1);
}

AdhesionMargin adhesionMargin(const ProfileValues &profile, bool raft, double perimeter)
{
    const QHash<QString, QString> values = profile.all();
    const QString kind = adhesionKind(values, raft);
    AdhesionMargin margin;
    margin.kind = kind == QLatin1String("skirt") ? AdhesionMargin::Skirt
        : kind == QLatin1String("brim")          ? AdhesionMargin::Brim
        : kind == QLatin1String("raft")          ? AdhesionMargin::Raft
                                                 : AdhesionMargin::None;
    margin.mm = adhesionMargin(values, raft, perimeter);
    // A kind without reach falls back to None, so that no message names a skirt or brim that takes
    // up no room. The negated test would turn down NaN too.
    if (!(margin.mm > 0))
        margin = AdhesionMargin();
    return margin;
}

QString placementProblem(const Placement &placement, const AdhesionMargin &margin,
                         const BuildVolume &volume)
{
    const QVector3D size = placement.boundsMax - placement.boundsMin;
    if (!(size.x() > 0 && size.y() > 0 && size.z() > 0))
        return QCoreApplication::translate("SliceRun", "模型没有可打印的体积，无法切片。");
    const double bottom = placement.offset.z();
    const double top = bottom + size.z();
    // A model partly sunk into the platform passes: height 10 at z -2 leaves a top of 8.
    if (!(top > tolerance))
        return QCoreApplication::translate("SliceRun", "模型完全位于平台以下，没有可打印的部分。");
    if (top > volume.height + tolerance)
        return QCoreApplication::translate("SliceRun",
                                           "模型在Z方向超出机器高度 %1 mm，请降低或缩小模型。")
            .arg(roundedUpMm(top - volume.height));

    const QString around = marginName(margin.kind);
    const double reach = margin.kind == AdhesionMargin::None ? 0.0 : margin.mm;
    const struct
    {
        const char *axis;
        double centre;
        double half;
        int bed;
    } axes[2]
        = {{"X", volume.halfX + double(placement.offset.x()), size.x() / 2.0, volume.width()},
           {"Y", volume.halfY + double(placement.offset.y()), size.y() / 2.0, volume.depth()}};
    for (const auto &a : axes) {
        const QString axis = QString::fromLatin1(a.axis);
        const double low = a.centre - a.half - reach;
        const double high = a.centre + a.half + reach;
        // Size is tested before position, because no move helps a model wider than the bed. It
        // also means that at most one side can stick out below.
        if (high - low > a.bed + tolerance) {
            const QString excess = roundedUpMm(high - low - a.bed);
            return around.isEmpty()
                ? QCoreApplication::translate("SliceRun",
                                              "模型在%1方向比平台宽 %2 mm，请缩小模型。")
                      .arg(axis, excess)
                : QCoreApplication::translate("SliceRun",
                                              "模型连同%1在%2方向比平台宽 %3 mm，请缩小模型。")
                      .arg(around, axis, excess);
        }
        // With a bed of 200, low -3 gives 3 and high 204.5 gives 4.5 mm to move.
        const double out = low < -tolerance ? -low : (high > a.bed + tolerance ? high - a.bed : 0);
        if (out > 0) {
            const QString by = roundedUpMm(out);
            return around.isEmpty()
                ? QCoreApplication::translate(
                      "SliceRun", "模型在%1方向超出平台 %2 mm，请将模型向内移动 %2 mm。")
                      .arg(axis, by)
                : QCoreApplication::translate(
                      "SliceRun", "模型连同%1在%2方向超出平台 %3 mm，请将模型向内移动 %3 mm。")
                      .arg(around, axis, by);
        }
    }
    return QString();
}

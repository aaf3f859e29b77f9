#include "gcodecheck.h"

#include <QCoreApplication>

#include "gcodereader.h"
#include "placement.h"

namespace {

// A printed line is 0.4 mm wide; this is only rounding in the file.
constexpr double tolerance = 0.05;

} // namespace

GcodeCheck checkGcode(const QString &path, const BuildVolume &volume)
{
    GcodeCheck check;
    GcodeReader reader(GcodeReader::Mode::SummaryOnly);
    QString error;
    if (!reader.readFile(path, &error)) {
        check.problem = QCoreApplication::translate("SliceRun", "无法读取G代码文件 %1。").arg(path);
        return check;
    }
    const GcodeReader::Summary &s = reader.summary();
    check.layers = s.layerCount;
    const GcodeReader::Extent &printed = s.extrusionExtent;
    if (s.extrusionMoves == 0 || s.layerCount == 0 || !printed.valid) {
        check.problem = QCoreApplication::translate("SliceRun", "G代码中没有可打印的内容。");
        return check;
    }
    check.min = QVector3D(float(printed.min[0]), float(printed.min[1]), float(printed.min[2]));
    check.max = QVector3D(float(printed.max[0]), float(printed.max[1]), float(printed.max[2]));

    const double limits[3]
        = {double(volume.width()), double(volume.depth()), double(volume.height)};
    const char *const names[3] = {"X", "Y", "Z"};
    for (int i = 0; i < 3; ++i) {
        // X and Y: every place the head goes; Z: where it lays material
        // (the lift after the print may rise above the last layer).
        double low = printed.min[i];
        double high = printed.max[i];
        if (i < 2 && s.travelExtent.valid) {
            low = qMin(low, s.travelExtent.min[i]);
            high = qMax(high, s.travelExtent.max[i]);
        }
        const double out = low < -tolerance ? -low : high - limits[i];
        if (out > tolerance) {
            check.problem = QCoreApplication::translate(
                                "SliceRun",
                                "G代码在%1方向超出机器 %2 mm（%3 … %4 mm，机器 0 … %5 mm），"
                                "原有的G代码文件保持不变。")
                                .arg(QString::fromLatin1(names[i]), roundedUpMm(out))
                                .arg(low, 0, 'f', 1)
                                .arg(high, 0, 'f', 1)
                                .arg(limits[i]);
            return check;
        }
    }
    return check;
}

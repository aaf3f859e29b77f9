/*
 * Decides whether a finished G-code file prints something and stays inside the machine.
 * checkGcode() reads the file into a summary, rejects unreadable or empty results, and then
 * compares the ranges from gcodeFit() with the build volume axis by axis. The first failure sets
 * the problem text and ends the check; a file that passes leaves that text unset.
 */
#include "gcodecheck.h"

#include <QCoreApplication>

#include "gcodereader.h"
#include "placement.h"

GcodeFit gcodeFit(const GcodeReader::Summary &s, double width, double depth, double height)
{
    GcodeFit fit;
    const GcodeReader::Extent &printed = s.extrusionExtent;
    fit.valid = printed.valid;
    fit.limit[0] = width;
    fit.limit[1] = depth;
    fit.limit[2] = height;
    for (int i = 0; i < 3; ++i) {
        fit.low[i] = printed.min[i];
        fit.high[i] = printed.max[i];
        // Travel widens X and Y only. Printing from 10 to 190 with travel from -5 to 150 gives -5
        // to 190, while a lift above the print does not count towards the height.
        if (i < 2 && s.travelExtent.valid) {
            fit.low[i] = qMin(fit.low[i], s.travelExtent.min[i]);
            fit.high[i] = qMax(fit.high[i], s.travelExtent.max[i]);
        }
    }
    return fit;
}

GcodeCheck checkGcode(const QString &path, const BuildVolume &volume)
{
    GcodeCheck check;
    GcodeReader reader(GcodeReader::Mode::SummaryOnly);
    QString error;
    if (!reader.readFile(path, &error)) {
        // "SliceRun" is the translation context; changing it or the source text loses the existing
        // translations.
        check.problem = QCoreApplication::translate("SliceRun", "无法读取G代码文件 %1。").arg(path);
        return check;
    }
    const GcodeReader::Summary &s = reader.summary();
    check.layers = s.layerCount;
    const GcodeReader::Extent &printed = s.extrusionExtent;
    if (s.extrusionMoves == 0 || s.layerCount == 0 || !printed.valid) {
        check.problem = QCoreApplication::translate("SliceRun", "G代码中没有可打印的内容。");
        check.printsNothing = true;
        return check;
    }
    // These bounds cover extruded material only, so they can be narrower than the range in the
    // message below, which includes travel.
    check.min = QVector3D(float(printed.min[0]), float(printed.min[1]), float(printed.min[2]));
    check.max = QVector3D(float(printed.max[0]), float(printed.max[1]), float(printed.max[2]));

    const GcodeFit fit = gcodeFit(s, volume.width(), volume.depth(), volume.height);
    const char *const names[3] = {"X", "Y", "Z"};
    // Axes are tested in the order X, Y, Z and only the first one outside is reported, by its
    // lower end if both ends are out.
    for (int i = 0; i < 3; ++i) {
        const double low = fit.low[i];
        const double high = fit.high[i];
        const double out = fit.below(i) > 0 ? fit.below(i) : fit.above(i);
        if (out > 0) {
            // The two-string arg() fills %1 and %2 together; each later call fills the lowest
            // number left, so their order must match %3 to %5.
            check.problem = QCoreApplication::translate(
                                "SliceRun",
                                "G代码在%1方向超出机器 %2 mm（%3 … %4 mm，机器 0 … %5 mm），"
                                "原有的G代码文件保持不变。")
                                .arg(QString::fromLatin1(names[i]), roundedUpMm(out))
                                .arg(low, 0, 'f', 1)
                                .arg(high, 0, 'f', 1)
                                .arg(fit.limit[i]);
            return check;
        }
    }
    return check;
}

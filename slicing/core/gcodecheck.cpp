#include "gcodecheck.h"

#include <QCoreApplication>
#include <QFile>

#include <cmath>

#include "placement.h"

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("SliceRun", text);
}

// A printed line is 0.4 mm wide; this is only float noise in the file.
constexpr double tolerance = 0.05;

struct Moves
{
    bool readable = false;
    int layers = 0;
    qint64 extruding = 0;
    double low[3] = {0, 0, 0}; // every move, for X and Y
    double high[3] = {0, 0, 0};
    bool anyMove = false;
    double printLow[3] = {0, 0, 0}; // extruding moves
    double printHigh[3] = {0, 0, 0};
};

// Reads the moves of a G-code file line by line (absolute and relative
// positioning, G92 resets); memory stays bounded for any file.
Moves readMoves(const QString &path)
{
    Moves m;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return m;
    m.readable = true;
    double pos[4] = {0, 0, 0, 0}; // X Y Z E
    bool relative = false;
    bool relativeE = false;
    while (!file.atEnd()) {
        QByteArray line = file.readLine(4096);
        if (line.startsWith(";LAYER:")) {
            ++m.layers;
            continue;
        }
        const int comment = line.indexOf(';');
        if (comment >= 0)
            line.truncate(comment);
        const QList<QByteArray> words = line.simplified().split(' ');
        if (words.isEmpty() || words.first().isEmpty())
            continue;
        const QByteArray &cmd = words.first();
        if (cmd == "G90") {
            relative = relativeE = false;
        } else if (cmd == "G91") {
            relative = relativeE = true;
        } else if (cmd == "M82") {
            relativeE = false;
        } else if (cmd == "M83") {
            relativeE = true;
        } else if (cmd == "G92") {
            for (int i = 1; i < words.size(); ++i) {
                const int axis = QByteArray("XYZE").indexOf(words[i].left(1));
                bool ok = false;
                const double v = words[i].mid(1).toDouble(&ok);
                if (axis >= 0 && ok)
                    pos[axis] = v;
            }
        } else if (cmd == "G0" || cmd == "G1" || cmd == "G00" || cmd == "G01") {
            const double previousE = pos[3];
            bool moved = false;
            for (int i = 1; i < words.size(); ++i) {
                const int axis = QByteArray("XYZE").indexOf(words[i].left(1));
                bool ok = false;
                const double v = words[i].mid(1).toDouble(&ok);
                if (axis < 0 || !ok || !std::isfinite(v))
                    continue;
                const bool rel = axis == 3 ? relativeE : relative;
                pos[axis] = rel ? pos[axis] + v : v;
                moved = moved || axis < 3;
            }
            if (!moved)
                continue;
            for (int i = 0; i < 3; ++i) {
                m.low[i] = m.anyMove ? qMin(m.low[i], pos[i]) : pos[i];
                m.high[i] = m.anyMove ? qMax(m.high[i], pos[i]) : pos[i];
            }
            m.anyMove = true;
            if (pos[3] > previousE) {
                for (int i = 0; i < 3; ++i) {
                    m.printLow[i] = m.extruding ? qMin(m.printLow[i], pos[i]) : pos[i];
                    m.printHigh[i] = m.extruding ? qMax(m.printHigh[i], pos[i]) : pos[i];
                }
                ++m.extruding;
            }
        }
    }
    return m;
}

} // namespace

GcodeCheck checkGcode(const QString &path, const BuildVolume &volume)
{
    GcodeCheck check;
    const Moves m = readMoves(path);
    if (!m.readable) {
        check.problem = tr("无法读取G代码文件 %1。").arg(path);
        return check;
    }
    check.layers = m.layers;
    check.min = QVector3D(float(m.printLow[0]), float(m.printLow[1]), float(m.printLow[2]));
    check.max = QVector3D(float(m.printHigh[0]), float(m.printHigh[1]), float(m.printHigh[2]));
    if (m.extruding == 0 || m.layers == 0) {
        check.problem = tr("G代码中没有可打印的内容。");
        return check;
    }
    const double limits[3] = {double(volume.width()), double(volume.depth()),
                              double(volume.height)};
    const char *const names[3] = {"X", "Y", "Z"};
    for (int i = 0; i < 3; ++i) {
        // X and Y: every move of the head; Z: where it lays material.
        const double low = i < 2 ? m.low[i] : m.printLow[i];
        const double high = i < 2 ? m.high[i] : m.printHigh[i];
        const double out = low < -tolerance ? -low : high - limits[i];
        if (out > tolerance) {
            check.problem = tr("G代码在%1方向超出机器 %2 mm（%3 … %4 mm，机器 0 … %5 mm），"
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

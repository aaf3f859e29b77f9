#pragma once

// The 22-argument command line the application gives the slicing engine,
// written out once for every test that checks or feeds it.

#include <QString>
#include <QStringList>

namespace zelttest {

struct EngineLine
{
    QString profile = QStringLiteral("Normal  Quality"); // a name under ./profile/
    QString posx = QStringLiteral("145000"); // micrometres, as written after "posx="
    QString posy = QStringLiteral("115000");
    QString sink = QStringLiteral("0");
    bool raft = false;
    bool support = false;
    int temperature = 210;
    int layerThickness = 200;
    int infillLineSpacing = 2000;
    QString output = QStringLiteral("out.gcode");
    QString model = QStringLiteral("./model/temp.stl");
};

inline QStringList engineArguments(const EngineLine &l)
{
    return {QStringLiteral("-v"),
            QStringLiteral("-c"),
            QStringLiteral("./profile/") + l.profile,
            QStringLiteral("-s"),
            QStringLiteral("posx=") + l.posx,
            QStringLiteral("-s"),
            QStringLiteral("posy=") + l.posy,
            QStringLiteral("-s"),
            QStringLiteral("objectSink=") + l.sink,
            QStringLiteral("-s"),
            QStringLiteral("enableRaft=%1").arg(int(l.raft)),
            QStringLiteral("-s"),
            QStringLiteral("enableSupport=%1").arg(int(l.support)),
            QStringLiteral("-s"),
            QStringLiteral("temperature=%1").arg(l.temperature),
            QStringLiteral("-s"),
            QStringLiteral("layerThickness=%1").arg(l.layerThickness),
            QStringLiteral("-s"),
            QStringLiteral("infillLineSpacing=%1").arg(l.infillLineSpacing),
            QStringLiteral("-o"),
            l.output,
            l.model};
}

} // namespace zelttest

// Slicing a plate of four models (spheres of about 5,000 facets, 70 mm
// apart) through CuraEngine_ZELT.exe two ways: each model its own mesh with
// its own settings in the wrapper's manifest, against the same plate baked
// into the one mesh the wrapper always took. Each model's own setting is one
// that leaves the print as it is (its support angle, with support off), so
// that both runs slice the same print as four meshes against one; a third
// run, with settings that do change the print (a solid model, a hollow one,
// extra walls), is shown for information. Contenders run
// interleaved, the order rotated and reversed each repeat; the figure is
// the median of the per-repeat ratios of CPU time of the whole process tree.
// Target: at most 1.05; exit code 1 when it is missed.
#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <cstdio>

#include "benchprocess.h"
#include "benchstats.h"
#include "enginemanifest.h"
#include "support/stlbuilder.h"

using namespace zeltbench;
using namespace zelttest;

namespace {

QVector<Triangle> moved(QVector<Triangle> tris, const QVector3D &by)
{
    for (Triangle &t : tris) {
        t.a += by;
        t.b += by;
        t.c += by;
    }
    return tris;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int repeats = argc > 1 ? qMax(1, QByteArray(argv[1]).toInt()) : 7;
    QTemporaryDir work;
    if (!work.isValid() || !QDir::setCurrent(work.path()))
        return 2;
    prepareEngineFolder(QStringLiteral(ZELT_SOURCE_DIR));

    // The plate in platform coordinates; the whole mesh is centred already.
    const QVector<Triangle> ball = sphere(5000, 15.0f);
    QVector<Triangle> whole;
    EngineManifest same, differ;
    same.originX = differ.originX = 145;
    same.originY = differ.originY = 115;
    const QVector3D spots[4] = {{-35, -35, 0}, {35, -35, 0}, {-35, 35, 0}, {35, 35, 0}};
    const SettingPairs own[4] = {{{QStringLiteral("infill_sparse_density"), QStringLiteral("100")}},
                                 {{QStringLiteral("infill_sparse_density"), QStringLiteral("0")}},
                                 {{QStringLiteral("wall_line_count"), QStringLiteral("4")}},
                                 {{QStringLiteral("top_layers"), QStringLiteral("6")}}};
    for (int i = 0; i < 4; ++i) {
        const QVector<Triangle> one = moved(ball, spots[i]);
        whole += one;
        const QString name = QStringLiteral("model-%1.stl").arg(i + 1);
        writeFile(QStringLiteral("model/") + name, binaryStl(one));
        // The profile's own values, given per model.
        same.meshes.append({name,
                            name,
                            ModelRole::Model,
                            {{QStringLiteral("support_angle"), QStringLiteral("50")},
                             {QStringLiteral("wall_line_count"), QStringLiteral("2")}}});
        differ.meshes.append({name, name, ModelRole::Model, own[i]});
    }
    writeFile(QStringLiteral("model/temp.stl"), binaryStl(whole));
    writeFile(QStringLiteral("model/same.plate"), writeManifest(same));
    writeFile(QStringLiteral("model/differ.plate"), writeManifest(differ));

    const QString wrapper = QStringLiteral(ZELT_BINARY_DIR "/tools/CuraEngine_ZELT.exe");
    const QStringList fixed = {QStringLiteral("-v"),
                               QStringLiteral("-c"),
                               QStringLiteral("./profile/Normal  Quality"),
                               QStringLiteral("-s"),
                               QStringLiteral("posx=145000"),
                               QStringLiteral("-s"),
                               QStringLiteral("posy=115000"),
                               QStringLiteral("-s"),
                               QStringLiteral("objectSink=0"),
                               QStringLiteral("-s"),
                               QStringLiteral("enableRaft=0"),
                               QStringLiteral("-s"),
                               QStringLiteral("enableSupport=0"),
                               QStringLiteral("-s"),
                               QStringLiteral("temperature=210"),
                               QStringLiteral("-s"),
                               QStringLiteral("layerThickness=200"),
                               QStringLiteral("-s"),
                               QStringLiteral("infillLineSpacing=2000"),
                               QStringLiteral("-o"),
                               QStringLiteral("out.gcode"),
                               QStringLiteral("./model/temp.stl")};
    const QVector<QStringList> contenders = {
        fixed,
        fixed + QStringList {QStringLiteral("-s"), QStringLiteral("plate=./model/same.plate")},
        fixed + QStringList {QStringLiteral("-s"), QStringLiteral("plate=./model/differ.plate")}};
    std::vector<double> cpu[3];
    for (const QStringList &args : contenders)
        timeProcess(wrapper, args); // warms the caches and the definitions' extract
    for (int r = 0; r < repeats; ++r)
        for (int i : roundOrder(3, r))
            cpu[i].push_back(timeProcess(wrapper, contenders[i]).cpu);

    const double ratio = pairedRatio(cpu[1], cpu[0]);
    const double differing = pairedRatio(cpu[2], cpu[0]);
    std::printf("plate of 4 models, %d repeats (CPU ms, medians): baked %.0f, own settings %.0f, "
                "differing settings %.0f\n",
                repeats, median(cpu[0]), median(cpu[1]), median(cpu[2]));
    std::printf("own settings / baked: %.3fx (target <= 1.05x) %s\n", ratio,
                ratio <= 1.05 ? "met" : "MISSED");
    std::printf("differing settings / baked: %.3fx (for information)\n", differing);
    std::printf(
        "TARGET\tplate of 4 models with own settings at most 1.05x the baked plate\t%.3fx\t%s\n",
        ratio, ratio <= 1.05 ? "met" : "missed");
    return ratio <= 1.05 ? 0 : 1;
}

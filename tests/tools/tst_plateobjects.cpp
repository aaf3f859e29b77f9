/*
 * Slices small plates with the built zelt-slice tool and measures the G-code by region, height and
 * move type, so that a setting, blocker or enforcer acting on the wrong model shows up as filament
 * in the wrong place. The models are written once into a shared temporary folder. Each tool run
 * there goes through slice(), whose G-code is parsed into moves that filamentIn() sums over a
 * rectangle. The last test drives SliceRun directly instead and compares what two ways of building
 * the input send to the engine and get back.
 */
#include <QtTest>

#include "support/facets.h"
#include "support/gcodemoves.h"
#include "support/stlbuilder.h"
#include "support/testmain.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "engineinput.h"
#include "meshformats3mf.h"
#include "plate.h"
#include "slicerun.h"
#include "stlcontainor.h"

using namespace zelttest;

// Models of one plate with their own settings, support blockers and
// enforcers, and printing one at a time: sliced by zelt-slice and the real
// engine, the G-code read by the test itself.
class TestPlateObjects : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this slot once before the others, which then run in the order declared here. A
    // slot ending in _data fills the table from which its namesake is called once per row.
    void initTestCase();
    void ownInfill_data();
    void ownInfill();
    void supportOfItsOwn_data();
    void supportOfItsOwn();
    void supportBlocker();
    void supportEnforcer();
    void oneAtATime();
    void adhesionOfItsOwnOneAtATime();
    void refused_data();
    void refused();
    void boxesOffTheModels_data();
    void boxesOffTheModels();
    void plainPlateReachesEngineAsBefore();

private:
    // Outcome of one tool run. slice() returns it untouched, with code -1 and everything else
    // empty, when the tool does not finish in time.
    struct Result
    {
        // Stays -1 after a timeout or a crash, which no regular exit code can equal, so a
        // comparison with 0, 1 or 2 fails in both cases.
        int code = -1;
        QByteArray err;
        // First element of the printed JSON array. It is an empty object when standard output
        // holds no such array, so lookups in it give empty strings instead of failing.
        QJsonObject entry; // of --json
        QByteArray gcode;
    };
    Result slice(const QStringList &args);
    QString path(const char *name) const { return work.filePath(QLatin1String(name)); }

    // Holds the models that initTestCase() writes and the outputs of every run. It is deleted
    // together with this test object, so nothing in it outlives the test program.
    QTemporaryDir work;
    // The two spaces are part of the file's name. The expected amounts in ownInfill() assume
    // layers of 0.2 mm, so another profile here would need new numbers there.
    const QString profile = QStringLiteral(ZELT_SOURCE_DIR "/resources/profiles/Normal  Quality");
};

namespace {

// Takes skin together with infill, so that solid plastic is counted whichever of the two types the
// engine gives it.
bool isFill(const ExtrudingMove &m)
{
    return m.type == "FILL" || m.type == "SKIN";
}

// Matches by prefix, so each type whose name begins with SUPPORT counts, not just one of that
// exact name.
bool isSupport(const ExtrudingMove &m)
{
    return m.type.startsWith("SUPPORT");
}

// Both ends must lie in the rectangle, its edge included. A move that crosses the border is left
// out whole, so rectangles are chosen a little larger than what should be found and a little
// smaller than what should be empty.
bool inside(const ExtrudingMove &m, const QRectF &r)
{
    return r.contains(m.from) && r.contains(m.to);
}

// Filament (mm) of the moves that `pick` takes, lying inside `r`, between
// heights `low` and `high`.
template<typename Pick>
double filamentIn(const QVector<ExtrudingMove> &moves, const QRectF &r, double low, double high,
                  Pick pick)
{
    // Both height limits are exclusive. With nothing picked the sum stays exactly 0, and the tests
    // rely on that when they compare it with 0.0.
    double sum = 0;
    for (const ExtrudingMove &m : moves)
        if (pick(m) && m.z > low && m.z < high && inside(m, r))
            sum += m.filament;
    return sum;
}

// `half` is half the side of the square: around(100, 115, 9) covers x 91 to 109 and y 106 to 124.
QRectF around(double x, double y, double half)
{
    return QRectF(x - half, y - half, 2 * half, 2 * half);
}

} // namespace

// When a check fails here, Qt Test runs none of the test functions, so they may take the models
// for granted.
void TestPlateObjects::initTestCase()
{
    QVERIFY(work.isValid());
    // The tool inherits this folder as its own, so anything it looks up by a relative path is
    // looked up here and not where the tests were started.
    QVERIFY(QDir::setCurrent(work.path()));
    QVERIFY(writeBoxStl(path("cube.stl"), {0, 0, 0}, {20, 20, 20}));
    QVERIFY(writeBoxStl(path("tower.stl"), {0, 0, 0}, {10, 10, 30}));
    QVERIFY(writeBoxStl(path("block.stl"), {0, 0, 0}, {10, 10, 15}));
    // A pillar under a slab that overhangs 10 mm on either side along X.
    QVERIFY(writeFile(path("tee.stl"),
                      binaryStl(box({-5, -5, 0}, {5, 5, 20}) + box({-20, -5, 20}, {20, 5, 25}))));
}

// Runs the tool on `args` with the shared profile, a fixed output name and --json, and waits for
// it. Callers must check `code` before they trust the other fields.
TestPlateObjects::Result TestPlateObjects::slice(const QStringList &args)
{
    // Every run writes the same name. Without this a refused run would find the G-code of the run
    // before it, and refused() could not tell that nothing was written.
    QFile::remove(path("out.gcode"));
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The tests compare words of English messages. LC_ALL and LANGUAGE take precedence over LANG,
    // so they have to go as well.
    env.insert(QStringLiteral("LANG"), QStringLiteral("en_US.UTF-8"));
    env.remove(QStringLiteral("LC_ALL"));
    env.remove(QStringLiteral("LANGUAGE"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(ZELT_BINARY_DIR "/tools/zelt-slice"),
            QStringList {QStringLiteral("-p"), profile} + args
                + QStringList {QStringLiteral("-o"), path("out.gcode"), QStringLiteral("--json")});
    Result r;
    // Ten minutes, in milliseconds. The QProcess destructor ends a tool that is still running
    // then.
    if (!p.waitForFinished(600000))
        return r;
    // After a crash exitCode() has no meaning, so -1 replaces it.
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.err = p.readAllStandardError();
    // One plate gives one entry, hence element 0. For an empty array at() yields an undefined
    // value, and toObject() turns that into an empty object.
    r.entry = QJsonDocument::fromJson(p.readAllStandardOutput()).array().at(0).toObject();
    QFile g(path("out.gcode"));
    // No file is an ordinary outcome for a refused plate; `gcode` then stays empty.
    if (g.open(QIODevice::ReadOnly))
        r.gcode = g.readAll();
    return r;
}

// The same plate reaches the tool by two routes, and the test expects the same plastic from both.
void TestPlateObjects::ownInfill_data()
{
    QTest::addColumn<bool>("from3mf");
    QTest::newRow("command line") << false;
    QTest::newRow("plate 3MF saved with the settings") << true;
}

// Gives two equal cubes opposite infill densities, 100 and 0, and looks for infill in each. If the
// settings were merged or swapped, one of the two measurements would fail.
void TestPlateObjects::ownInfill()
{
    QFETCH(bool, from3mf);
    // Two 20 mm cubes, footprints centred at (100, 115) and (190, 115).
    QStringList args;
    // In the 3MF the placement and settings travel inside the file, so the tool gets neither --at
    // nor --object.
    if (from3mf) {
        const FacetArray cube = makeCentredBox(20);
        ModelSettings solid, empty;
        solid.set(QStringLiteral("infill_sparse_density"), QStringLiteral("100"));
        empty.set(QStringLiteral("infill_sparse_density"), QStringLiteral("0"));
        QMatrix4x4 left, right;
        left.translate(100, 115, 0);
        right.translate(190, 115, 0);
        QString error;
        QVERIFY2(write3mf(path("plate.3mf"),
                          {{QStringLiteral("solid"), &cube, left, solid},
                           {QStringLiteral("empty"), &cube, right, empty}},
                          &error),
                 qPrintable(error));
        args << path("plate.3mf");
    } else {
        // The --at values go to the models in order, and the number before the colon in --object
        // counts models from 1.
        args << path("cube.stl") << path("cube.stl") << QStringLiteral("--at")
             << QStringLiteral("100,115") << QStringLiteral("--at") << QStringLiteral("190,115")
             << QStringLiteral("--object") << QStringLiteral("1:infill_sparse_density=100")
             << QStringLiteral("--object") << QStringLiteral("2:infill_sparse_density=0");
    }
    const Result r = slice(args);
    QVERIFY2(r.code == 0, r.err.constData());
    const QVector<ExtrudingMove> moves = extrudingMoves(r.gcode);
    // Inside the walls, between the bottom and top skins: solid plastic in
    // the first, nothing in the second.
    const QRectF first = around(100, 115, 9), second = around(190, 115, 9);
    // Heights 5 to 15 at 0.2 mm a layer make 50 layers, well away from the skins of a 20 mm cube.
    const double layers = (15.0 - 5.0) / 0.2;
    // Plastic volume of a 17 by 17 mm layer, 57.8 cubic mm, divided by the cross-section of
    // filament with a radius of 0.875 mm, about 2.405 square mm: roughly 24 mm of filament a
    // layer.
    const double solidPerLayer = 17.0 * 17.0 * 0.2 / (3.14159 * 0.875 * 0.875);
    // 80 percent of 50 layers of 24 mm is about 961 mm. The margin leaves room for the moves that
    // cross the rectangle's edge and are not counted.
    QVERIFY2(filamentIn(moves, first, 5, 15, isFill) > 0.8 * layers * solidPerLayer,
             qPrintable(QString::number(filamentIn(moves, first, 5, 15, isFill))));
    // Against 0.0 this comparison accepts an exact zero and nothing near it, so one stray infill
    // move fails the test.
    QCOMPARE(filamentIn(moves, second, 5, 15, isFill), 0.0);
    // Both cubes keep their walls.
    const auto walls = [](const ExtrudingMove &m) { return m.type.startsWith("WALL"); };
    // The cube's walls lie at x 180 and 200, outside the 9 mm square used for infill, so this one
    // reaches 10.5 mm from the centre. It shows that the second cube was printed at all and is not
    // empty by absence.
    QVERIFY(filamentIn(moves, around(190, 115, 10.5), 5, 15, walls) > 0);
}

// Two ways to the same result: support switched on for one model alone, or on for the plate and
// off for the other.
void TestPlateObjects::supportOfItsOwn_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("on for the first only") << QStringList {"--object", "1:support_enable=true"};
    QTest::newRow("off for the second only")
        << QStringList {"--support", "--object", "2:support_enable=false"};
}

void TestPlateObjects::supportOfItsOwn()
{
    QFETCH(QStringList, args);
    // Two tees, centred at x 80 and x 200: support under the first only.
    const Result r = slice(QStringList {path("tee.stl"), path("tee.stl"), QStringLiteral("--at"),
                                        QStringLiteral("80,115"), QStringLiteral("--at"),
                                        QStringLiteral("200,115")}
                           + args);
    QVERIFY2(r.code == 0, r.err.constData());
    const QVector<ExtrudingMove> moves = extrudingMoves(r.gcode);
    // Each rectangle is 60 by 30 mm around one tee, which spans 40 by 10 mm, so support standing a
    // little outside the slab is still counted.
    QVERIFY(filamentIn(moves, QRectF(50, 100, 60, 30), 0, 30, isSupport) > 10);
    QCOMPARE(filamentIn(moves, QRectF(170, 100, 60, 30), 0, 30, isSupport), 0.0);
}

void TestPlateObjects::supportBlocker()
{
    // The tee's wings reach over x 125..135 and 155..165; the blocker wraps
    // the right wing's underside.
    const Result r = slice({path("tee.stl"), QStringLiteral("--support"), QStringLiteral("--at"),
                            QStringLiteral("145,115"), QStringLiteral("--support-blocker"),
                            QStringLiteral("160,115,15,14,14,8")});
    QVERIFY2(r.code == 0, r.err.constData());
    const QVector<ExtrudingMove> moves = extrudingMoves(r.gcode);
    // The tee centred at x 145 has its slab over x 125 to 165. The blocker is 14 mm wide around
    // (160, 115), so it covers x 153 to 167, and this rectangle, x 154 to 166, lies 1 mm inside
    // it. The open one mirrors it at the other end of the slab.
    const QRectF blocked(154, 109, 12, 12);
    const QRectF open(124, 109, 12, 12);
    QCOMPARE(filamentIn(moves, blocked, 0, 30, isSupport), 0.0);
    QVERIFY(filamentIn(moves, open, 0, 30, isSupport) > 10);
    // The blocker itself prints nothing: the slab's top is the highest layer.
    double top = 0;
    for (const ExtrudingMove &m : moves)
        top = qMax(top, m.z);
    // The slab ends at 25 mm; half a millimetre is left for rounding to whole layers.
    QVERIFY(top < 25.5);
}

void TestPlateObjects::supportEnforcer()
{
    const QStringList cube = {path("cube.stl"), QStringLiteral("--support"), QStringLiteral("--at"),
                              QStringLiteral("145,115")};
    // A cube has no overhang: support by the angle gives nothing.
    const Result plain = slice(cube);
    QVERIFY2(plain.code == 0, plain.err.constData());
    // The whole bed, 290 by 230 mm, so that support anywhere is noticed.
    const QRectF everywhere(0, 0, 290, 230);
    QCOMPARE(filamentIn(extrudingMoves(plain.gcode), everywhere, 0, 30, isSupport), 0.0);

    // The enforcer spans x 153..163 beside the cube's side at x = 155.
    const Result r = slice(
        cube
        + QStringList {QStringLiteral("--support-enforcer"), QStringLiteral("158,115,0,10,10,20")});
    QVERIFY2(r.code == 0, r.err.constData());
    const QVector<ExtrudingMove> moves = extrudingMoves(r.gcode);
    const QRectF enforced(152, 109, 12, 12);
    QVERIFY(filamentIn(moves, enforced, 0, 30, isSupport) > 10);
    // Support on the whole bed must equal support in the enforcer's rectangle. With one support
    // move elsewhere the first sum would be larger.
    QCOMPARE(filamentIn(moves, everywhere, 0, 30, isSupport),
             filamentIn(moves, enforced, 0, 30, isSupport));
}

// Sorts the moves by side of the bed and looks at their order in the G-code. Printed layer by
// layer, the blocks would alternate, and the first block's last move would come after the second's
// first.
void TestPlateObjects::oneAtATime()
{
    const Result r = slice({path("block.stl"), path("block.stl"), QStringLiteral("--at"),
                            QStringLiteral("100,115"), QStringLiteral("--at"),
                            QStringLiteral("190,115"), QStringLiteral("--one-at-a-time")});
    QVERIFY2(r.code == 0, r.err.constData());
    const QVector<ExtrudingMove> moves = extrudingMoves(r.gcode);
    int lastOfFirst = -1, firstOfSecond = -1;
    double topOfFirst = 0;
    for (int i = 0; i < moves.size(); ++i) {
        // 145 is midway between the blocks' centres at 100 and 190. The end of the move decides,
        // so a move is counted for the block it arrives at.
        const bool left = moves.at(i).to.x() < 145;
        if (left) {
            lastOfFirst = i;
            topOfFirst = qMax(topOfFirst, moves.at(i).z);
        } else if (firstOfSecond < 0) {
            firstOfSecond = i;
        }
    }
    // An index left at -1 means that one block printed nothing, and the order check below would
    // then say nothing.
    QVERIFY(lastOfFirst > 0 && firstOfSecond > 0);
    // The first block's last layer, at its top, before the second's first.
    QVERIFY2(lastOfFirst < firstOfSecond,
             qPrintable(QStringLiteral("%1 %2").arg(lastOfFirst).arg(firstOfSecond)));
    // The block is 15 mm tall; its last layer may end up to 0.3 mm off that. The second block must
    // in turn begin near the bed.
    QVERIFY(qAbs(topOfFirst - 15) < 0.3);
    QVERIFY(moves.at(firstOfSecond).z < 0.5);
}

// Gives each block its own adhesion type, which refused_data() shows being rejected when the plate
// is printed layer by layer.
void TestPlateObjects::adhesionOfItsOwnOneAtATime()
{
    // One at a time, each model is a group of its own: a brim round the
    // first, nothing round the second.
    const Result r = slice({path("block.stl"), path("block.stl"), QStringLiteral("--at"),
                            QStringLiteral("100,115"), QStringLiteral("--at"),
                            QStringLiteral("190,115"), QStringLiteral("--one-at-a-time"),
                            QStringLiteral("--object"), QStringLiteral("1:adhesion_type=brim"),
                            QStringLiteral("--object"), QStringLiteral("2:adhesion_type=none")});
    QVERIFY2(r.code == 0, r.err.constData());
    const QVector<ExtrudingMove> moves = extrudingMoves(r.gcode);
    const auto adhesion = [](const ExtrudingMove &m) { return m.type == "SKIRT"; };
    // A brim of the profile's width lies against the block's footprint.
    QVERIFY(filamentIn(moves, around(100, 115, 15), 0, 0.5, adhesion) > 20);
    // The right half of the bed, x 145 to 290, up to a height of 30 mm, must hold no such move at
    // all.
    QCOMPARE(filamentIn(moves, QRectF(145, 0, 145, 230), 0, 30, adhesion), 0.0);
}

// Code 1 stands for a plate that was understood and then refused, with a kind in the JSON. Code 2
// stands for a faulty command line, where the reason comes as plain text and the kind column is
// left empty.
void TestPlateObjects::refused_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("words"); // all in the one reason
    const QString cube = path("cube.stl"), tower = path("tower.stl");
    const QString o = QStringLiteral("--object");
    QTest::newRow("past a hard limit")
        << QStringList {cube, tower, o, QStringLiteral("2:infill_sparse_density=-5")} << 1
        << "bad-profile"
        << QStringList {"model \"tower\"", "infill_sparse_density", "-5", "a number from 0"};
    QTest::newRow("unknown setting")
        << QStringList {cube, tower, o, QStringLiteral("1:no_such_setting=1")} << 1 << "bad-profile"
        << QStringList {"model \"cube\"", "unknown setting \"no_such_setting\""};
    QTest::newRow("not a number") << QStringList {cube, o, QStringLiteral("1:wall_line_count=many")}
                                  << 1 << "bad-profile"
                                  << QStringList {"model \"cube\"", "wall_line_count", "many"};
    QTest::newRow("plate-wide setting on one model")
        << QStringList {cube, tower, o, QStringLiteral("2:adhesion_type=brim")} << 1
        << "bad-profile" << QStringList {"model \"tower\"", "adhesion_type", "one at a time"};
    QTest::newRow("taller than the gantry")
        << QStringList {cube, tower, QStringLiteral("--one-at-a-time"), QStringLiteral("--machine"),
                        QStringLiteral("T5")}
        << 1 << "outside-volume" << QStringList {"tower", "25"};
    // Centres 30 mm apart leave a gap of 10 mm between two 20 mm cubes.
    QTest::newRow("closer than the head's clearance")
        << QStringList {cube,
                        cube,
                        QStringLiteral("--at"),
                        QStringLiteral("100,115"),
                        QStringLiteral("--at"),
                        QStringLiteral("130,115"),
                        QStringLiteral("--one-at-a-time")}
        << 1 << "outside-volume" << QStringList {"cube", "30"};
    // Centred at x 5, the 20 mm cube reaches from -5 to 15 and so hangs over the edge of the bed.
    QTest::newRow("own settings, partly off the bed")
        << QStringList {cube,
                        tower,
                        QStringLiteral("--at"),
                        QStringLiteral("5,115"),
                        QStringLiteral("--at"),
                        QStringLiteral("150,115"),
                        o,
                        QStringLiteral("1:wall_line_count=3")}
        << 1 << "outside-volume" << QStringList {"leaves the platform"};
    QTest::newRow("no such model") << QStringList {cube, o, QStringLiteral("2:wall_line_count=3")}
                                   << 2 << "" << QStringList {"no model 2"};
    QTest::newRow("box without size")
        << QStringList {cube, QStringLiteral("--support-blocker"), QStringLiteral("1,2,3,0,5,5")}
        << 2 << "" << QStringList {"above 0"};
}

// Checks that a refusal has the right exit code and kind, that its reason names what is wrong, and
// that no G-code was left.
void TestPlateObjects::refused()
{
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, kind);
    QFETCH(QStringList, words);
    const Result r = slice(args);
    QVERIFY2(r.code == code, r.err.constData());
    QVERIFY(r.gcode.isEmpty());
    // With code 2 the explanation is read from standard error, otherwise from the JSON entry.
    const QString reason
        = code == 2 ? QString::fromUtf8(r.err) : r.entry.value(QStringLiteral("reason")).toString();
    if (code != 2)
        QCOMPARE(r.entry.value(QStringLiteral("kind")).toString(), kind);
    for (const QString &word : words)
        QVERIFY2(reason.contains(word), qPrintable(reason));
}

// The first blocker covers x and y 15 to 25, far from the tee at x 125 to 165, and deserves a
// warning. The second covers the whole machine, still touches the tee, and must pass without one.
void TestPlateObjects::boxesOffTheModels_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("warning"); // empty: none
    QTest::newRow("blocker beside every model") << "20,20,0,10,10,10"
                                                << "touches no model";
    QTest::newRow("blocker larger than the machine") << "145,115,0,1000,1000,1000"
                                                     << "";
}

void TestPlateObjects::boxesOffTheModels()
{
    QFETCH(QString, box);
    QFETCH(QString, warning);
    const Result r = slice({path("tee.stl"), QStringLiteral("--support"), QStringLiteral("--at"),
                            QStringLiteral("145,115"), QStringLiteral("--support-blocker"), box});
    QVERIFY2(r.code == 0, r.err.constData());
    const QString warnings = r.entry.value(QStringLiteral("warnings"))
                                 .toVariant()
                                 .toStringList()
                                 .join(QLatin1Char('\n'));
    if (warning.isEmpty())
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings));
    else
        QVERIFY2(warnings.contains(warning), qPrintable(warnings));
    // The tee itself prints whole, its walls up to the slab's top.
    const QVector<ExtrudingMove> moves = extrudingMoves(r.gcode);
    const auto walls = [](const ExtrudingMove &m) { return m.type == "WALL-OUTER"; };
    // Looks at the outer walls in the slab's top millimetre, z 24 to 25. A blocker that cut into
    // the model or shifted it would leave the rectangle empty.
    QVERIFY(filamentIn(moves, QRectF(120, 105, 50, 20), 24, 25.5, walls) > 0);
}

// Slices the same cube twice, once from a hand-filled container and once through
// buildEngineInput(), and requires equal arguments and equal G-code. A model without settings must
// therefore not be affected by the support for per-model ones.
void TestPlateObjects::plainPlateReachesEngineAsBefore()
{
    // The engine's command line as the wrapper gives it, recorded on the way.
    const QString recorder = path("record.sh");
    // The script writes its arguments separated by NUL bytes, which no argument can contain, and
    // then replaces itself with the real engine, so slicing goes on as usual.
    QVERIFY(writeFile(recorder,
                      "#!/bin/sh\nprintf '%s\\0' \"$@\" > \"$ZELT_ARGS_OUT\"\n"
                      "exec /usr/bin/CuraEngine \"$@\"\n"));
    QVERIFY(
        QFile::setPermissions(recorder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // Set in this process, because the wrapper and the script below it inherit the environment
    // from here.
    qputenv("ZELT_CURAENGINE", QFile::encodeName(recorder));

    Plate plate;
    const FacetArray cube = makeCentredBox(20);
    plate.insert({plate.makeModel(PlateMesh::make(cube), QStringLiteral("cube"), path("cube.stl"),
                                  QVector3D(-20, 10, 0))},
                 {});

    // Slices `whole` and hands back both the G-code and the arguments that SliceRun used.
    // `argsFile` names where the recorder writes for this run, so the two recordings do not
    // overwrite each other.
    const auto run = [&](StlContainor &whole, const SliceRequest &request, const char *argsFile,
                         QByteArray *gcode, QStringList *args) {
        qputenv("ZELT_ARGS_OUT", QFile::encodeName(path(argsFile)));
        SliceRun slicing;
        // The spy has to exist before start(), or a signal sent early would be missed.
        QSignalSpy done(&slicing, &SliceRun::finished);
        QVERIFY2(slicing.start(whole, request), qPrintable(slicing.refusal()));
        QVERIFY(done.wait(300000));
        QVERIFY2(slicing.outcome().succeeded(), qPrintable(slicing.outcome().reason));
        *args = slicing.arguments();
        QFile out(request.gcodePath);
        QVERIFY(out.open(QIODevice::ReadOnly));
        *gcode = out.readAll();
    };
    SliceRequest before;
    before.profilePath = profile;
    before.engine = QStringLiteral(ZELT_BINARY_DIR "/tools/CuraEngine_ZELT.exe");
    before.gcodePath = path("before.gcode");
    before.modelPath = path("model/temp.stl");
    // Before: the model as the single-model program always wrote it.
    StlContainor single;
    single.facets = cube;
    single.offset = plate.at(0).placement.offset;
    // Now: through the one builder of the engine's input.
    SliceRequest now = before;
    // Everything but the output name is copied from the first request, so any other difference has
    // to come from the input.
    now.gcodePath = path("now.gcode");
    EngineInput input = buildEngineInput(plate, plate.ids(), StlContainor::maxFacets());
    // No separate meshes: the plain model goes entirely into the single container that moveInto()
    // fills.
    QVERIFY(input.meshes.isEmpty());
    StlContainor built;
    input.moveInto(&built);

    QByteArray gcodeBefore, gcodeNow;
    QStringList argsBefore, argsNow;
    run(single, before, "before.args", &gcodeBefore, &argsBefore);
    run(built, now, "now.args", &gcodeNow, &argsNow);
    // From here on nothing in this process should go through the recorder.
    qunsetenv("ZELT_CURAENGINE");
    // Only the output's name differs, in the arguments and nowhere else.
    argsNow.replaceInStrings(QStringLiteral("now.gcode"), QStringLiteral("before.gcode"));
    QCOMPARE(argsNow, argsBefore);
    // The engine's own output file is one of the wrapper's, named per run.
    const auto engineArgs = [this](const char *name) {
        QFile f(path(name));
        f.open(QIODevice::ReadOnly);
        QList<QByteArray> args = f.readAll().split('\0');
        const int o = args.indexOf("-o");
        if (o >= 0 && o + 1 < args.size())
            args[o + 1] = "OUT";
        return args;
    };
    // Two recordings that were both missing would compare as equal. The minimum length rules that
    // out.
    QVERIFY(engineArgs("before.args").size() > 50);
    QCOMPARE(engineArgs("now.args"), engineArgs("before.args"));
    // Digests are compared so that a failure prints two short strings and not two whole G-code
    // files.
    QCOMPARE(QCryptographicHash::hash(gcodeNow, QCryptographicHash::Sha256).toHex(),
             QCryptographicHash::hash(gcodeBefore, QCryptographicHash::Sha256).toHex());

    // One setting of its own, and the model reaches the engine by itself.
    ModelSettings own;
    own.set(QStringLiteral("wall_line_count"), QStringLiteral("4"));
    plate.setSettings(plate.at(0).id(), own);
    QCOMPARE(buildEngineInput(plate, plate.ids(), StlContainor::maxFacets()).meshes.size(), 1);
}

// The class with Q_OBJECT is declared in this source file and not in a header, so its generated
// moc code has to be included here, after the class.
ZELT_TEST_GUILESS_MAIN(TestPlateObjects)
#include "tst_plateobjects.moc"

/*
 * Starts a slicing run on a one-facet mesh and feeds the resulting argument list to parseRequest,
 * then compares the parsed fields with the request. The data rows vary the machine, thread count,
 * model offset, profile name and the raft and support switches. The engine path names nothing that
 * exists, so only the arguments matter and no slicing takes place.
 */
#include <QtTest>

#include "support/testmain.h"

#include "enginejob.h"
#include "slicerun.h"
#include "stlcontainor.h"

// The command line the slicing run builds, read back by the wrapper's own
// parser: every value arrives as the application meant it.
class TestEngineCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip_data();
    void roundTrip();
};

void TestEngineCommandLine::roundTrip_data()
{
    QTest::addColumn<QVector3D>("machine"); // x 0: T3 (y 0) or T5 (y 1); else a size
    QTest::addColumn<int>("threads");
    QTest::addColumn<QVector3D>("offset");
    QTest::addColumn<QString>("profile");
    QTest::addColumn<bool>("raft");
    QTest::addColumn<bool>("support");
    QTest::addColumn<double>("posX");
    QTest::addColumn<double>("posY");
    QTest::addColumn<double>("sink");
    const QVector3D t3(0, 0, 0), t5(0, 1, 0);
    // The two spaces in the profile name have to survive as part of a single argument.
    QTest::newRow("T3 centred") << t3 << 0 << QVector3D() << "./profile/Normal  Quality" << false
                                << true << 145000.0 << 115000.0 << 0.0;
    // Positions are half the bed plus the offset, in thousandths: 90 - 12.5 gives 77500 and 80 + 7
    // gives 87000. Lifting the model by 2 turns into a negative sink of -2000.
    QTest::newRow("T5 moved and lifted")
        << t5 << 0 << QVector3D(-12.5f, 7, 2) << "./profile/High Quality" << true << false
        << 77500.0 << 87000.0 << -2000.0;
    // 145 + 12.3456 is 157345.6 thousandths, which arrives rounded to six digits as 157346.
    QTest::newRow("six significant digits")
        << t3 << 0 << QVector3D(12.3456f, -0.5f, 0) << "/abs/path/my profile" << true << true
        << 157346.0 << 114500.0 << 0.0;
    // Odd sizes are halved to whole units: 301 gives 150 and 221 gives 110, hence 150000 and
    // 110000.
    QTest::newRow("odd typed machine, two threads")
        << QVector3D(301, 221, 150) << 2 << QVector3D() << "./profile/Low Quality" << false << false
        << 150000.0 << 110000.0 << 0.0;
    QTest::newRow("named machine, one thread")
        << t3 << 1 << QVector3D() << "./profile/x" << false << false << 145000.0 << 115000.0 << 0.0;
}

void TestEngineCommandLine::roundTrip()
{
    QFETCH(QVector3D, machine);
    QFETCH(int, threads);
    QFETCH(QVector3D, offset);
    QFETCH(QString, profile);
    QFETCH(bool, raft);
    QFETCH(bool, support);

    QTemporaryDir dir;
    QFile profileFile(dir.filePath(QStringLiteral("p")));
    QVERIFY(profileFile.open(QIODevice::WriteOnly));
    profileFile.close();

    StlContainor mesh;
    Facet f;
    // The facet spans -10 to 10 in x and y and starts at z 0, so its bounds are centred and the
    // offset alone moves the expected position.
    f.vertices[0] = QVector3D(-10, -10, 0);
    f.vertices[1] = QVector3D(10, -10, 0);
    f.vertices[2] = QVector3D(0, 10, 20);
    mesh.facets.append(f);
    mesh.offset = offset;

    SliceRequest request;
    request.profilePath = profileFile.fileName();
    request.temperature = 205;
    request.layerThickness = 150;
    request.infillLineSpacing = 2400;
    request.raft = raft;
    request.support = support;
    const bool typed = machine.x() > 0;
    request.volume = typed
        ? BuildVolume::exact(int(machine.x()), int(machine.y()), int(machine.z()))
        : BuildVolume::forMachine(machine.y() > 0 ? 2 : 1);
    request.engineThreads = threads;
    request.gcodePath = dir.filePath(QStringLiteral("my part.gcode"));
    request.modelPath = dir.filePath(QStringLiteral("model/temp.stl"));
    request.engine = dir.filePath(QStringLiteral("no-engine-here"));
    SliceRun run;
    QVERIFY2(run.start(mesh, request), qPrintable(run.refusal()));
    QStringList args = run.arguments();
    // Typed sizes add six arguments and a thread count adds two, so the row with both expects 30
    // and a named machine with one thread expects 24.
    QCOMPARE(args.size(), 22 + (typed ? 6 : 0) + (threads > 0 ? 2 : 0));
    // The profile is passed as the application names it.
    QCOMPARE(args[2], request.profilePath);
    // The run was started with a profile file that exists; the row's name is swapped in
    // afterwards, so relative paths and spaces can be parsed without creating those files.
    args[2] = profile;

    EngineRequest parsed;
    QCOMPARE(parseRequest(args, &parsed), QString());
    QCOMPARE(parsed.profilePath, profile);
    QTEST(parsed.posX, "posX");
    QTEST(parsed.posY, "posY");
    QTEST(parsed.sink, "sink");
    QCOMPARE(parsed.raft, raft);
    QCOMPARE(parsed.support, support);
    QCOMPARE(parsed.temperature, 205);
    QCOMPARE(parsed.layerThickness, 150);
    QCOMPARE(parsed.infillLineSpacing, 2400);
    QCOMPARE(parsed.gcodePath, request.gcodePath);
    QCOMPARE(parsed.stlPath, request.modelPath);
    // A named machine sends no sizes, and the parser then reports 0 for all three.
    QCOMPARE(parsed.machineWidth, typed ? double(machine.x()) : 0.0);
    QCOMPARE(parsed.machineDepth, typed ? double(machine.y()) : 0.0);
    QCOMPARE(parsed.machineHeight, typed ? double(machine.z()) : 0.0);
    QCOMPARE(parsed.threads, threads);
}

ZELT_TEST_GUILESS_MAIN(TestEngineCommandLine)
#include "tst_enginecommandline.moc"

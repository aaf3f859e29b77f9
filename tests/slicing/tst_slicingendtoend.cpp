/*
 * Runs whole slicing jobs from the main window with the real engine and judges them by the G-code
 * that is saved. The one-time setup must succeed first: it makes a temporary folder the working
 * directory, copies the shipped profiles into it and puts the built tools first on PATH. Both
 * tests then seed QSettings with remembered dialog values, queue the dialog answers, trigger the
 * slice action and wait for the run to end before they open the saved file.
 */
#include "support/windowplate.h"
#include "support/testmain.h"
#include <QtTest>

#include <QLabel>

#include "engineoutput.h"
#include "mainwindow.h"
#include "progressdialog.h"
#include "slicerun.h"
#include "support/modalanswerer.h"
#include "testmodels.h"
#include "triglwidget.h"

using namespace zelttest;

// From the main window to G-code with the real CuraEngine behind
// CuraEngine_ZELT.exe and the shipped profiles.
class TestSlicingEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void sliceMovedModel();
    void profilesGiveFinerLayers();

private:
    QTemporaryDir settingsDir;
    QTemporaryDir work;
};

void TestSlicingEndToEnd::initTestCase()
{
    // QSignalSpy stores signal arguments as QVariant, so the enum must be known to the meta-type
    // system before finished is spied on.
    qRegisterMetaType<QProcess::ExitStatus>();
    // A store of this process's own: other test programs may run at once.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
    // Must follow setPath, which affects only QSettings objects made later; otherwise this would
    // empty the store at the default location.
    QSettings().clear();
    QVERIFY(work.isValid());
    QVERIFY(QDir::setCurrent(work.path()));
    QDir().mkpath(QStringLiteral("profile"));
    const QDir shipped(QStringLiteral(ZELT_SOURCE_DIR "/resources/profiles"));
    for (const QString &name : shipped.entryList(QDir::Files))
        QVERIFY(QFile::copy(shipped.filePath(name), QStringLiteral("profile/") + name));
    // The name has two spaces. The tests store exactly this spelling as the last profile, so a
    // copy under another name would fail here first.
    QVERIFY(QFile::exists(QStringLiteral("profile/Normal  Quality")));
    // Child processes inherit this environment, so both the window's engine and zelt-slice look in
    // the build's tools folder first.
    qputenv("PATH", QByteArray(ZELT_BINARY_DIR "/tools:") + qgetenv("PATH"));
}

void TestSlicingEndToEnd::sliceMovedModel()
{
    // The sample calibration cube if there is one, else a 20 mm cube.
    QString model;
    const QDir samples(QStringLiteral(ZELT_SOURCE_DIR "/samples"));
    const QStringList cubes = samples.entryList({"*cube*.stl", "*Cube*.stl"}, QDir::Files);
    if (!cubes.isEmpty()) {
        model = samples.filePath(cubes.first());
    } else {
        model = work.filePath(QStringLiteral("cube.stl"));
        QVERIFY(writeBoxStl(model, {0, 0, 0}, {20, 20, 20}));
    }

    QSettings settings;
    settings.setValue(QStringLiteral("slicerdialog/lastProfile"),
                      QStringLiteral("Normal  Quality"));
    // In thousandths of a millimetre: 200 is the 0.2 that the G-code header must show below.
    settings.setValue(QStringLiteral("slicerdialog/lastLayerThickness"), 200);
    settings.setValue(QStringLiteral("slicerdialog/lastTemperature"), 210);
    settings.setValue(QStringLiteral("slicerdialog/lastInfillLineSpacing"), 2000);

    MainWindow w;
    w.show();
    // The platform's centre is (145, 115). The move by (10, -5) below therefore puts the model at
    // (155, 110), the centre expected in the G-code and the place given to zelt-slice.
    QCOMPARE(w.view()->platformHalfX, 145);
    QCOMPARE(w.view()->platformHalfY, 115);
    w.loadModelFile(model);
    QVERIFY(!w.plate()->isEmpty());
    float top = 0;
    for (const Facet &f : documentFacets(w))
        for (const QVector3D &v : f.vertices)
            top = qMax(top, v.z());
    moveModels(w, QVector3D(10, -5, 0));

    const QString saveAs = work.filePath(QStringLiteral("cube.gcode"));
    ModalAnswerer answerer;
    answerSlicingDialogs(answerer, saveAs);
    QSignalSpy finished(w.slicer(), QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished));
    QMetaObject::invokeMethod(&w, "on_actionSlice_triggered");
    QVERIFY(finished.wait(300000));
    QCOMPARE(finished.at(0).at(0).toInt(), 0);
    QCOMPARE(answerer.classes(), QStringList({"SlicerDialog", "QFileDialog"}));

    QFile out(saveAs);
    QVERIFY(out.open(QIODevice::ReadOnly));
    const QByteArray gcode = out.readAll();
    const ExtrusionBounds b = extrusionBounds(gcode);
    QVERIFY(b.moves > 100);
    // The middle of the bounds is compared, not the edges, so material laid evenly around the part
    // does not upset the check.
    QVERIFY2(qAbs((b.minX + b.maxX) / 2 - 155) < 1.0,
             qPrintable(QString::number((b.minX + b.maxX) / 2)));
    QVERIFY2(qAbs((b.minY + b.maxY) / 2 - 110) < 1.0,
             qPrintable(QString::number((b.minY + b.maxY) / 2)));
    QCOMPARE(gcodeHeaderValue(gcode, "Layer height:"), QStringLiteral("0.2"));
    // A 0.3 mm first layer, then 0.2 mm layers up to the top.
    QCOMPARE(gcodeHeaderValue(gcode, "LAYER_COUNT:").toInt(), 1 + qCeil((top - 0.3) / 0.2 - 1e-6));
    // For the 20 mm cube the count above is 1 + ceil(19.7 / 0.2) = 100, which puts the last layer
    // at 0.3 + 99 * 0.2 = 20.1 mm. Rounding up overshoots the top by less than one layer.
    QVERIFY(qAbs(b.maxZ - top) < 0.2);

    // The status bar: the header's print time, and 3 g per metre of filament.
    const QString time = formatPrintTime(gcodeHeaderValue(gcode, "TIME:"));
    const QString prefix = QStringLiteral("估计打印耗时：") + time + QStringLiteral("，模型重量：");
    const QString status = w.resultLabel()->text();
    QVERIFY2(status.startsWith(prefix) && status.endsWith(QLatin1String(" g")), qPrintable(status));
    const double grams = status.mid(prefix.size()).chopped(2).toDouble();
    const double metres = gcodeHeaderValue(gcode, "Filament used:").chopped(1).toDouble();
    QVERIFY(metres > 0.1);
    QVERIFY2(qAbs(grams - metres * 3.0) < 0.015, qPrintable(status)); // shown to 0.01 g
    QCOMPARE(w.printTime(), time);
    QCOMPARE(w.modelFileName(), model);
    QVERIFY(!w.progress()->isVisible());

    // The same model, place and settings through zelt-slice: the same print.
    QProcess cli;
    // No profile, temperature or layer option is passed, so the tool must arrive at the window's
    // values by itself for the comparison to hold.
    cli.start(QStringLiteral(ZELT_BINARY_DIR "/tools/zelt-slice"),
              {model, QStringLiteral("-o"), work.filePath(QStringLiteral("cli.gcode")),
               QStringLiteral("--at"), QStringLiteral("155,110")});
    QVERIFY(cli.waitForFinished(300000));
    QVERIFY2(cli.exitCode() == 0, cli.readAllStandardError().constData());
    QFile cliOut(work.filePath(QStringLiteral("cli.gcode")));
    QVERIFY(cliOut.open(QIODevice::ReadOnly));
    const QByteArray cliGcode = cliOut.readAll();
    const ExtrusionBounds c = extrusionBounds(cliGcode);
    QCOMPARE(gcodeHeaderValue(cliGcode, "LAYER_COUNT:"), gcodeHeaderValue(gcode, "LAYER_COUNT:"));
    QCOMPARE(c.moves, b.moves);
    for (const auto &pair :
         {qMakePair(c.minX, b.minX), qMakePair(c.maxX, b.maxX), qMakePair(c.minY, b.minY),
          qMakePair(c.maxY, b.maxY), qMakePair(c.maxZ, b.maxZ)})
        QVERIFY2(qAbs(pair.first - pair.second) < 1e-6,
                 qPrintable(QStringLiteral("%1 %2").arg(pair.first).arg(pair.second)));
}

void TestSlicingEndToEnd::profilesGiveFinerLayers()
{
    // With the dialog's defaults (nothing remembered) each shipped profile
    // slices with its own layer height: finer profiles, more layers.
    const QString model = work.filePath(QStringLiteral("block.stl"));
    QVERIFY(writeBoxStl(model, {0, 0, 0}, {10, 10, 6}));
    QList<int> layers;
    for (const char *profile : {"High Quality", "Normal  Quality", "Low Quality"}) {
        // Cleared in every round, so that nothing remembered from the previous profile's run
        // decides this one's layer height.
        QSettings().clear();
        QSettings().setValue(QStringLiteral("slicerdialog/lastProfile"),
                             QString::fromUtf8(profile));
        MainWindow w;
        w.show();
        w.loadModelFile(model);
        ModalAnswerer answerer;
        // The names end in 0, 1 and 2, so no round meets a file saved by an earlier one.
        const QString saveAs = work.filePath(QStringLiteral("block %1.gcode").arg(layers.size()));
        answerSlicingDialogs(answerer, saveAs);
        // Spies on the run and not on the process, because the run's outcome is read straight
        // afterwards.
        QSignalSpy finished(w.slicingRun(), &SliceRun::finished);
        QMetaObject::invokeMethod(&w, "on_actionSlice_triggered");
        QVERIFY(finished.wait(300000));
        QVERIFY2(w.slicingRun()->outcome().succeeded(),
                 qPrintable(w.slicingRun()->outcome().reason));
        QFile out(saveAs);
        QVERIFY(out.open(QIODevice::ReadOnly));
        layers << gcodeHeaderValue(out.readAll(), "LAYER_COUNT:").toInt();
        QCOMPARE(w.slicingRun()->outcome().layers, layers.last());
    }
    // The indices follow the loop: 0 is High, 1 is Normal, 2 is Low. Equal counts fail too.
    QVERIFY2(layers[0] > layers[1] && layers[1] > layers[2],
             qPrintable(QStringLiteral("%1 %2 %3").arg(layers[0]).arg(layers[1]).arg(layers[2])));
}

ZELT_TEST_MAIN(TestSlicingEndToEnd)

#include "tst_slicingendtoend.moc"

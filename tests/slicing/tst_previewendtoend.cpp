/*
 * Runs the whole path from model to preview: the main window loads a cube, the slicing engine
 * writes G-code, and the preview reads it back. initTestCase() prepares the working folder, a
 * profile and stored settings that slicing relies on. slice() starts one run and answers its
 * dialogs. The test then compares the preview with the header of the engine's own file, counts
 * coloured pixels in a rendered frame, and slices again to see the old toolpath go.
 */
#include "support/testmain.h"
#include <QtTest>

#include <QAction>
#include <QSlider>
#include <QLabel>

#include "../app/previewframe.h"
#include "gcodepreview.h"
#include "gcodereader.h"
#include "mainwindow.h"
#include "support/modalanswerer.h"
#include "testmodels.h"
#include "triglwidget.h"

using namespace zelttest;

// The calibration cube sliced by the real engine through the main window,
// then seen in the preview: its layers, its filament and its first layer on
// the platform, read back from the frame.
class TestPreviewEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void sliceAndPreviewCube();

private:
    bool slice(MainWindow &w, const QString &gcodePath);

    QTemporaryDir work;
};

void TestPreviewEndToEnd::initTestCase()
{
    // QSignalSpy keeps signal arguments as QVariant, so the ExitStatus of finished() has to be a
    // registered type.
    qRegisterMetaType<QProcess::ExitStatus>();
    QSettings().clear();
    QVERIFY(work.isValid());
    // The profile folder below is a relative path, so this comes before it is made.
    QVERIFY(QDir::setCurrent(work.path()));
    QDir().mkpath(QStringLiteral("profile"));
    QVERIFY(QFile::copy(QStringLiteral(ZELT_SOURCE_DIR "/resources/profiles/Normal  Quality"),
                        QStringLiteral("profile/Normal  Quality")));
    // Put in front of PATH, so programs in the build's tools folder are found before installed
    // ones of the same name.
    qputenv("PATH", QByteArray(ZELT_BINARY_DIR "/tools:") + qgetenv("PATH"));
    QSettings settings;
    settings.setValue(QStringLiteral("slicerdialog/lastProfile"),
                      QStringLiteral("Normal  Quality"));
    settings.setValue(QStringLiteral("slicerdialog/lastLayerThickness"), 200);
    settings.setValue(QStringLiteral("slicerdialog/lastTemperature"), 210);
    settings.setValue(QStringLiteral("slicerdialog/lastInfillLineSpacing"), 2000);
}

bool TestPreviewEndToEnd::slice(MainWindow &w, const QString &gcodePath)
{
    // The answerer is set up before the action is triggered, because the dialogs are modal and
    // hold up the call. The wait allows five minutes, and the first argument of finished(), the
    // exit code, must be 0.
    ModalAnswerer answerer;
    answerSlicingDialogs(answerer, gcodePath);
    QSignalSpy finished(w.slicer(), QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished));
    QMetaObject::invokeMethod(&w, "on_actionSlice_triggered");
    return finished.wait(300000) && finished.at(0).at(0).toInt() == 0;
}

void TestPreviewEndToEnd::sliceAndPreviewCube()
{
    const QString model = QStringLiteral(ZELT_SOURCE_DIR "/samples/calibration_cube_20mm.stl");
    QVERIFY(QFile::exists(model));
    MainWindow w;
    w.resize(1000, 760);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.loadModelFile(model);
    TriGLWidget *view = w.view();
    QVERIFY(!view->container.facets.isEmpty());
    GcodePreview *preview = w.gcodePreview();
    QVERIFY(!preview->previewAction()->isEnabled());

    const QString gcodePath = work.filePath(QStringLiteral("cube.gcode"));
    QVERIFY(slice(w, gcodePath));
    QFile out(gcodePath);
    QVERIFY(out.open(QIODevice::ReadOnly));
    const QByteArray gcode = out.readAll();

    // Ready shortly after the slice (read off the GUI thread), shown on request.
    QTRY_VERIFY(preview->hasToolpath());
    QVERIFY(preview->previewAction()->isEnabled());
    QVERIFY(!preview->isShown());
    preview->previewAction()->trigger();
    QVERIFY(preview->isShown());

    const int declared = gcodeHeaderValue(gcode, "LAYER_COUNT:").toInt();
    // A missing or unreadable header value would become 0 here, and the comparisons below would
    // have nothing to measure.
    QVERIFY(declared > 50);
    QCOMPARE(preview->layerCount(), declared);
    QCOMPARE(preview->layerSlider()->maximum(), declared);
    const GcodeReader::Summary &s = view->toolpath.data().summary();
    QCOMPARE(s.declaredLayerCount, declared);
    // The engine's reported filament, in the header in metres.
    const double reportedMm
        = gcodeHeaderValue(gcode, "Filament used:").chopped(1).toDouble() * 1000;
    // chopped(1) drops the unit letter before the conversion, so 1.5m becomes 1500. The floor of
    // 100 mm keeps a missing value, read as 0, from passing as a result.
    QVERIFY(reportedMm > 100);
    QVERIFY2(qAbs(s.extrudedMm - reportedMm) <= 0.01 * reportedMm,
             qPrintable(QStringLiteral("%1 against %2").arg(s.extrudedMm).arg(reportedMm)));

    // The first layer, from above: its colours inside the cube's footprint
    // (the extent of the extrusion moves in the header).
    preview->setLayer(1);
    QCOMPARE(preview->layerStatus()->text(),
             QStringLiteral("第 1 层，共 %1 层，Z = 0.30 mm").arg(declared));
    lookFromAbove(view);
    view->updateGL();
    const QImage frame = view->grabFrameBuffer();
    const float minX = gcodeHeaderValue(gcode, "MINX:").toFloat();
    const float minY = gcodeHeaderValue(gcode, "MINY:").toFloat();
    const float maxX = gcodeHeaderValue(gcode, "MAXX:").toFloat();
    const float maxY = gcodeHeaderValue(gcode, "MAXY:").toFloat();
    // Taking 1 mm off each side keeps the cube's edge pixels out of the count.
    const QRect footprint
        = frameRect(view, QVector3D(minX + 1, minY + 1, 0), QVector3D(maxX - 1, maxY - 1, 0));
    QVERIFY2(footprint.width() > 20 && frame.rect().contains(footprint),
             qPrintable(QStringLiteral("%1 x %2").arg(footprint.width()).arg(footprint.height())));
    int firstLayer = 0;
    for (GcodeReader::Feature f :
         {GcodeReader::WallOuter, GcodeReader::WallInner, GcodeReader::Skin})
        firstLayer += pixelsNear(frame, footprint, ToolpathDrawing::featureColor(f), 50);
    const int area = footprint.width() * footprint.height();
    qInfo("filament: reader %.2f mm, engine %.2f mm; first-layer pixels %d of %d", s.extrudedMm,
          reportedMm, firstLayer, area);
    QVERIFY2(firstLayer > area / 4,
             qPrintable(QStringLiteral("%1 of %2").arg(firstLayer).arg(area)));
    // Beside the cube (30 mm to its right) only the platform.
    const QRect beside = footprint.translated(int(footprint.width() * 1.5), 0);
    int besideCount = 0;
    for (GcodeReader::Feature f :
         {GcodeReader::WallOuter, GcodeReader::WallInner, GcodeReader::Skin})
        besideCount += pixelsNear(frame, beside, ToolpathDrawing::featureColor(f), 50);
    QCOMPARE(besideCount, 0);

    // A new run drops the old toolpath as it starts, and brings its own.
    int starts = 0;
    bool clearedAtStart = false;
    // Slots run in the order they were connected, so this one sees the state after earlier
    // connections to the same signal have handled the start.
    connect(w.slicer(), &QProcess::started, this, [&] {
        ++starts;
        clearedAtStart = !preview->hasToolpath() && !preview->isShown();
    });
    QVERIFY(slice(w, work.filePath(QStringLiteral("cube2.gcode"))));
    QCOMPARE(starts, 1);
    QVERIFY(clearedAtStart);
    QTRY_VERIFY(preview->hasToolpath());
    QVERIFY(!preview->isShown());
}

ZELT_TEST_MAIN(TestPreviewEndToEnd)

#include "tst_previewendtoend.moc"

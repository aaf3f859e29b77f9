#include "support/windowplate.h"
#include "support/testmain.h"
#include "support/viewpoints.h"
#include <QtTest>

#include <QAction>
#include <QSlider>
#include <QLabel>
#include <QStatusBar>

#include "gcodepreview.h"
#include "mainwindow.h"
#include "previewframe.h"
#include "progressdialog.h"
#include "support/gcodebuilder.h"
#include "support/modalanswerer.h"
#include "support/stlbuilder.h"
#include "triglwidget.h"

#include <QComboBox>
#include <QFileDialog>
#include <QPushButton>

#include <sys/stat.h>

#include <cmath>

using namespace zelttest;

// The G-code preview in the main window, on a small hand-written G-code file
// and the real frame of the view.
class TestGcodePreview : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void layersKeysAndStatus();
    void frameShowsLayersAndTravel();
    void unreadableFiles_data();
    void unreadableFiles();
    void modelChangeClearsPreview_data();
    void modelChangeClearsPreview();
    void largeOpenKeepsWindowResponsive();
    void cancelKeepsPreviousPreview_data();
    void cancelKeepsPreviousPreview();
    void drawnSegmentsAreTheFiles_data();
    void drawnSegmentsAreTheFiles();
    void foreignFileFigures_data();
    void foreignFileFigures();
    void openCommandFilterAndFraming();
    void headSliderDrawsFirstMoves();
    void travelInFarLayers();
    void viewLegendRanges_data();
    void viewLegendRanges();
    void switchingViewRecolours();

private:
    QString writeGcode(const QByteArray &header = QByteArray(),
                       const QByteArray &footer = QByteArray(), int extraLayers = 0,
                       const QString &name = QStringLiteral("three.gcode"));
    QString writeSphere(const QString &name, double radius, double pieceMm);
    QString writeForeign();
    void showFixture();

    // Lives as long as the test object, so a file written by one test is still there for the next.
    // writeSphere() relies on this to write large.gcode only once.
    QTemporaryDir work;
    MainWindow *window = nullptr;
    // This pointer and the view are fetched from the window in init(). cleanup() resets only the
    // window pointer, so these two must not be used again before the next init().
    GcodePreview *preview = nullptr;
    TriGLWidget *view = nullptr;
};

// Three layers in G-code space (platform corner at the origin, the T3
// platform centre at 145, 115):
//   1, Z 0.3: outer wall, a square 120..130 x 105..115 (left of the centre)
//   2, Z 0.5: infill, a square 160..170 x 105..115 (right of the centre),
//             then a retraction and travel along Y = 140 from X 160 to 100
//   3, Z 0.7: skin, a square 140..150 x 125..135
// `extraLayers` more skin squares follow as layers 4, 5, ...
QString TestGcodePreview::writeGcode(const QByteArray &header, const QByteArray &footer,
                                     int extraLayers, const QString &name)
{
    QByteArray g(header + ";FLAVOR:Marlin\n;LAYER_COUNT:3\nM82\nG92 E0\n");
    double e = 0;
    auto square = [&](const char *type, double x0, double y0, double z) {
        g += QByteArray(";TYPE:") + type + '\n';
        g += QStringLiteral("G0 F3600 X%1 Y%2 Z%3\n").arg(x0).arg(y0).arg(z).toLatin1();
        const double pts[4][2] = {{x0 + 10, y0}, {x0 + 10, y0 + 10}, {x0, y0 + 10}, {x0, y0}};
        for (const auto &p : pts)
            g += QStringLiteral("G1 X%1 Y%2 E%3\n").arg(p[0]).arg(p[1]).arg(e += 0.5).toLatin1();
    };
    g += ";LAYER:0\n";
    square("WALL-OUTER", 120, 105, 0.3);
    g += ";LAYER:1\n";
    square("FILL", 160, 105, 0.5);
    g += QStringLiteral("G1 F2400 E%1\nG0 X160 Y140\nG0 X100 Y140\n").arg(e - 5).toLatin1();
    g += QStringLiteral("G1 F2400 E%1\n").arg(e).toLatin1();
    g += ";LAYER:2\n";
    square("SKIN", 140, 125, 0.7);
    for (int i = 0; i < extraLayers; ++i) {
        g += ";LAYER:" + QByteArray::number(3 + i) + "\n";
        square("SKIN", 140, 125, 0.9 + 0.2 * i);
    }
    g += ";End of Gcode\n" + footer;
    const QString path = work.filePath(name);
    return writeFile(path, g) ? path : QString();
}

// A sphere's G-code (see gcodebuilder.h), written once per name.
QString TestGcodePreview::writeSphere(const QString &name, double radius, double pieceMm)
{
    const QString path = work.filePath(name);
    // Reuse goes by the name alone: another radius or piece length under a known name would get
    // the first file back. Both tests that use large.gcode therefore pass 30 and 0.5.
    if (QFile::exists(path))
        return path;
    GcodeSphere shape;
    shape.radius = radius;
    shape.pieceMm = pieceMm;
    // Ties the radius to the layer count the tests expect: radius 30 is 60 high and gives 60 / 0.3
    // = 200 layers, radius 6 gives 12 / 0.3 = 40.
    shape.layerHeight = 0.3;
    return writeGcodeSphere(path, shape) > 0 ? path : QString();
}

void TestGcodePreview::initTestCase()
{
    // The fixture's coordinates are worked out for the T3 platform, so a machine type left in the
    // settings by an earlier run must not reach the window.
    QSettings().clear();
    QVERIFY(work.isValid());
}

void TestGcodePreview::init()
{
    window = new MainWindow;
    window->resize(1000, 760);
    window->show();
    // The frames and the focus checks need a window that is really on the screen, and showing it
    // is not finished when show() returns.
    QVERIFY(QTest::qWaitForWindowExposed(window));
    preview = window->gcodePreview();
    view = window->view();
    QVERIFY(preview);
    QVERIFY(!preview->hasToolpath());
    QVERIFY(!preview->previewAction()->isEnabled());
}

void TestGcodePreview::cleanup()
{
    // Deleted, not closed: a widget's destructor sends no close event, so the question about an
    // unsaved model cannot come up here, even after a test that loaded one.
    delete window;
    window = nullptr;
}

void TestGcodePreview::showFixture()
{
    // A failed check here returns from this helper only; the calling test is marked as failed but
    // runs on.
    const QString path = writeGcode();
    QVERIFY(!path.isEmpty());
    QString error;
    QVERIFY2(preview->load(path, true, &error), qPrintable(error));
}

void TestGcodePreview::layersKeysAndStatus()
{
    showFixture();
    QVERIFY(preview->isShown());
    QVERIFY(preview->previewAction()->isEnabled());
    QVERIFY(preview->previewAction()->isChecked());
    QVERIFY(preview->layerPanel()->isVisible());
    QCOMPARE(preview->layerCount(), 3);
    QCOMPARE(preview->layerSlider()->minimum(), 1);
    QCOMPARE(preview->layerSlider()->maximum(), 3);
    // Layers count from 1, and a freshly loaded file starts at its top layer, so the whole print
    // is in view.
    QCOMPARE(preview->layer(), 3);
    QVERIFY(preview->layerStatus()->isVisible());
    QCOMPARE(preview->layerStatus()->text(), QStringLiteral("第 3 层，共 3 层，Z = 0.70 mm"));
    // A passing message (a menu's status tip) leaves the line in place.
    window->statusBar()->showMessage(QStringLiteral("tip"));
    window->statusBar()->clearMessage();
    QVERIFY(preview->layerStatus()->isVisible());

    // The keys work while the view has the focus.
    QApplication::setActiveWindow(window);
    view->setFocus();
    // The focus arrives through the event loop, so it is waited for. Without it the key events
    // would not show that the view itself handles them.
    QTRY_VERIFY(view->hasFocus());
    QTest::keyClick(view, Qt::Key_Down);
    QCOMPARE(preview->layer(), 2);
    QCOMPARE(preview->layerSlider()->value(), 2);
    QCOMPARE(preview->layerStatus()->text(), QStringLiteral("第 2 层，共 3 层，Z = 0.50 mm"));
    QTest::keyClick(view, Qt::Key_PageDown);
    QCOMPARE(preview->layer(), 1);
    // Already at the lowest layer: the key must not take the number below 1.
    QTest::keyClick(view, Qt::Key_Left);
    QCOMPARE(preview->layer(), 1);
    QTest::keyClick(view, Qt::Key_Up);
    QCOMPARE(preview->layer(), 2);
    QTest::keyClick(view, Qt::Key_PageUp);
    QCOMPARE(preview->layer(), 3);
    // The other direction: before, the keys moved the slider; now the slider sets the layer and
    // the status line.
    preview->layerSlider()->setValue(1);
    QCOMPARE(preview->layer(), 1);
    QCOMPARE(preview->layerStatus()->text(), QStringLiteral("第 1 层，共 3 层，Z = 0.30 mm"));

    // Back to the model and again to the preview: the toolpath is kept.
    preview->previewAction()->trigger();
    QVERIFY(!preview->isShown());
    QVERIFY(!view->previewShown);
    QVERIFY(preview->hasToolpath());
    QVERIFY(!preview->layerPanel()->isVisible());
    QVERIFY(!preview->layerStatus()->isVisible());
    // The rotation is kept to see that the Up key does not turn the model either once the preview
    // is off.
    const float zRot = view->zRot;
    QTest::keyClick(view, Qt::Key_Up); // no layer keys in the model view
    QCOMPARE(preview->layer(), 1);
    QCOMPARE(view->zRot, zRot);
    preview->previewAction()->trigger();
    QVERIFY(preview->isShown());
    // Layer 1 again and not the top layer 3, which a fresh load would have given.
    QCOMPARE(preview->layer(), 1);
}

void TestGcodePreview::frameShowsLayersAndTravel()
{
    showFixture();
    lookFromAbove(view);
    preview->setLayer(2);
    view->updateGL();
    const QColor wall = ToolpathDrawing::featureColor(GcodeReader::WallOuter);
    const QColor fill = ToolpathDrawing::featureColor(GcodeReader::Fill);
    const QColor skin = ToolpathDrawing::featureColor(GcodeReader::Skin);
    const QColor travel = ToolpathDrawing::featureColor(GcodeReader::Travel);
    auto area = [this](double x0, double y0, double x1, double y1) {
        return frameRect(view, QVector3D(float(x0), float(y0), 0),
                         QVector3D(float(x1), float(y1), 0))
            .adjusted(-3, -3, 3, 3);
    };
    const QRect layer1 = area(120, 105, 130, 115);
    const QRect layer2 = area(160, 105, 170, 115);
    const QRect layer3 = area(140, 125, 150, 135);
    const QRect travelStrip = area(105, 140, 155, 140);
    QVERIFY(layer1.width() > 10 && travelStrip.width() > 50);

    QImage frame = view->grabFrameBuffer();
    // A square's outline in the frame, in pixels: a line one pixel wide
    // covers about this many.
    const auto outline = [](const QRect &r) { return 2 * (r.width() + r.height() - 12); };
    // The current layer in its own colour and wider; the one below solid
    // in its own colour too, a little darker; the one above not drawn;
    // travel hidden.
    const int current = pixelsNear(frame, layer2, fill, 40);
    const int below = pixelsNear(frame, layer1, scaled(wall, ToolpathDrawing::belowFactor), 40);
    QVERIFY2(current > 2.5 * outline(layer2),
             qPrintable(QStringLiteral("%1 of %2").arg(current).arg(outline(layer2))));
    QVERIFY2(below > 1.6 * outline(layer1),
             qPrintable(QStringLiteral("%1 of %2").arg(below).arg(outline(layer1))));
    QCOMPARE(pixelsNear(frame, layer3, skin, 80), 0);
    QCOMPARE(pixelsNear(frame, travelStrip, travel, 40), 0);
    // Lines across the light and along it differ in shade.
    const QRect wallBottom = area(121, 105, 129, 105), wallLeft = area(120, 106, 120, 114);
    const auto brightest = [&](const QRect &r) {
        int best = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                best = qMax(best, qRed(frame.pixel(x, y)));
        return best;
    };
    QVERIFY2(
        brightest(wallBottom) > brightest(wallLeft) + 5,
        qPrintable(QStringLiteral("%1 %2").arg(brightest(wallBottom)).arg(brightest(wallLeft))));

    preview->travelAction()->trigger();
    view->updateGL();
    frame = view->grabFrameBuffer();
    QVERIFY(pixelsNear(frame, travelStrip, travel, 40) > 20);

    preview->setLayer(3);
    view->updateGL();
    frame = view->grabFrameBuffer();
    QVERIFY(pixelsNear(frame, layer3, skin, 50) > 2.5 * outline(layer3));
    QVERIFY(pixelsNear(frame, layer2, scaled(fill, ToolpathDrawing::belowFactor), 40)
            > 1.6 * outline(layer2));

    // The model view shows none of it.
    preview->setShown(false);
    view->updateGL();
    frame = view->grabFrameBuffer();
    QCOMPARE(pixelsNear(frame, layer3, skin, 80), 0);
    QCOMPARE(pixelsNear(frame, layer1, scaled(wall, ToolpathDrawing::belowFactor), 30), 0);
}

void TestGcodePreview::unreadableFiles_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing") << "missing.gcode" << QByteArray() << "无法读取";
    QTest::newRow("empty") << "empty.gcode" << QByteArray("") << "没有可预览";
    QTest::newRow("binary STL") << "box.stl" << binaryStl(box({0, 0, 0}, {10, 10, 10}))
                                << "没有可预览";
    // Both moves are G0 without E, so the file has a layer mark and positions but no extruded line
    // to draw.
    QTest::newRow("moves without extrusion")
        << "travel.gcode" << QByteArray(";LAYER:0\nG0 X10 Y10 Z0.3\nG0 X20\n") << "没有可预览";
    QTest::newRow("folder") << "folder.gcode" << QByteArray() << "";
    // A FIFO would hold the window in open(2) until a writer comes.
    QTest::newRow("fifo") << "fifo.gcode" << QByteArray() << "不是普通文件";
}

// A clear message naming the file, and the view left as it was: an earlier
// preview stays.
void TestGcodePreview::unreadableFiles()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QString, reason);
    const QString path = work.filePath(name);
    // The name decides what is put on the disk. The missing file is the one case where nothing is
    // made, and the FIFO may be there already because the folder outlives a single test.
    if (name.startsWith(QLatin1String("folder")))
        QVERIFY(QDir().mkpath(path));
    else if (name.startsWith(QLatin1String("fifo")))
        QVERIFY(QFile::exists(path) || ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
    else if (name != QLatin1String("missing.gcode"))
        QVERIFY(writeFile(path, content));

    QString error;
    QVERIFY(!preview->load(path, true, &error));
    QVERIFY2(error.contains(QDir::toNativeSeparators(path)), qPrintable(error));
    QVERIFY2(error.contains(reason), qPrintable(error));
    QVERIFY(!preview->hasToolpath());
    QVERIFY(!preview->isShown());
    QVERIFY(!preview->previewAction()->isEnabled());

    showFixture();
    // Layer 2 is neither the first nor the one a load selects, so a reset of the preview by the
    // failed open would show.
    preview->setLayer(2);
    {
        ModalAnswerer answerer;
        // The progress dialog comes and goes with the load. Ignored, it does not disturb the count
        // of two: the file dialog and the message box.
        answerer.ignored << QStringLiteral("ProgressDialog");
        answerer.chooseFile(path, true);
        answerer.press(QMessageBox::Ok);
        preview->openGcodeAction()->trigger();
        // The file is read after the action has returned, so the message box may come some turns
        // of the event loop later.
        QTRY_COMPARE(answerer.pending(), 0);
        QCOMPARE(answerer.unexpected, 0);
        QCOMPARE(answerer.seen.size(), 2);
        QCOMPARE(answerer.seen.at(1).className, QStringLiteral("QMessageBox"));
        QVERIFY(answerer.seen.at(1).text.contains(QDir::toNativeSeparators(path)));
    }
    QVERIFY(preview->isShown());
    QCOMPARE(preview->layerCount(), 3);
    QCOMPARE(preview->layer(), 2);
}

void TestGcodePreview::modelChangeClearsPreview_data()
{
    QTest::addColumn<QString>("change");
    for (const char *change :
         {"load", "close", "restore", "rotate", "scale", "offset", "mouse drag"})
        QTest::newRow(change) << QString::fromLatin1(change);
}

void TestGcodePreview::modelChangeClearsPreview()
{
    QFETCH(QString, change);
    const QString model = work.filePath(QStringLiteral("box.stl"));
    QVERIFY(writeBox(model, 10, 10, 10));
    {
        ModalAnswerer answerer;
        answerer.chooseFile(model);
        QMetaObject::invokeMethod(window, "on_actionOpen_triggered");
        QTRY_COMPARE(answerer.pending(), 0);
    }
    QVERIFY(!view->container.facets.isEmpty());
    showFixture();
    QVERIFY(preview->isShown());
    // The toolpath is kept while nothing changes, repaints included.
    view->updateGL();
    QCoreApplication::processEvents();
    QVERIFY(preview->isShown());

    if (change == QLatin1String("load")) {
        window->loadModelFile(model);
    } else if (change == QLatin1String("close")) {
        QMetaObject::invokeMethod(window, "on_actionClose_triggered");
    } else if (change == QLatin1String("restore")) {
        QMetaObject::invokeMethod(window, "on_action_restore_triggered");
    } else if (change == QLatin1String("rotate")) {
        window->applyTypedEdit(0, QVector3D(0, 0, 30));
        view->updateGL();
    } else if (change == QLatin1String("scale")) {
        scaleModels(*window, QVector3D(2, 2, 2));
        view->updateGL();
    } else if (change == QLatin1String("offset")) {
        QMetaObject::invokeMethod(window, "on_actionCenterOnPlatform_triggered");
        moveModels(*window, QVector3D(5, 0, 0));
        view->updateGL();
    } else if (change == QLatin1String("mouse drag")) {
        // A drag in move mode that starts on the model (mouse moves must
        // carry the held button).
        QMetaObject::invokeMethod(window, "on_actionTranslate_triggered");
        const QPoint on = zelttest::screenPoint(*view, QVector3D(0, 0, 5));
        QVERIFY(view->modelAt(on) != 0);
        QMouseEvent press(QEvent::MouseButtonPress, on, Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(view, &press);
        QMouseEvent move(QEvent::MouseMove, on + QPoint(40, 0), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(view, &move);
        QMouseEvent release(QEvent::MouseButtonRelease, on + QPoint(40, 0), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(view, &release);
    }
    // The view drops the toolpath at its next frame and tells the window.
    QTRY_VERIFY(!preview->previewAction()->isEnabled());
    QVERIFY(!preview->hasToolpath());
    QVERIFY(!preview->isShown());
    QVERIFY(!view->previewShown);
    QVERIFY(!preview->previewAction()->isChecked());
    QVERIFY(!preview->layerPanel()->isVisible());
    QVERIFY(!preview->layerStatus()->isVisible());
}

// While a large file is read and handed to the GL, the event loop keeps
// turning: a timer fires, the view repaints, the progress dialog shows.
void TestGcodePreview::largeOpenKeepsWindowResponsive()
{
    const QString path = writeSphere(QStringLiteral("large.gcode"), 30, 0.5);
    QVERIFY(!path.isEmpty());
    preview->setProgressDelay(0);
    preview->setUploadStep(256 << 10);
    int ticksWhileLoading = 0;
    bool dialogSeen = false;
    QTimer ticker;
    ticker.setInterval(1);
    connect(&ticker, &QTimer::timeout, this, [&] {
        if (preview->isLoading()) {
            ++ticksWhileLoading;
            dialogSeen = dialogSeen || preview->progressDialog()->isVisible();
            view->update();
        }
    });
    ticker.start();
    QSignalSpy opened(preview, &GcodePreview::opened);
    preview->open(path, true, false);
    QVERIFY(preview->isLoading()); // the command returned before the file was read
    QVERIFY(opened.wait(60000));
    ticker.stop();
    QCOMPARE(opened.at(0).at(0).toBool(), true);
    QVERIFY2(ticksWhileLoading >= 3, qPrintable(QString::number(ticksWhileLoading)));
    QVERIFY(dialogSeen);
    QTRY_VERIFY(!preview->progressDialog()->isVisible());
    QVERIFY(preview->isShown());
    QCOMPARE(preview->layerCount(), 200);
    QVERIFY(view->toolpath.extrusionSegments() > 100000);
    // Handed to the GL and given back by the reader: what stays is what
    // colours it again (a feature, four view codes, a time and a shade per
    // vertex), never the positions.
    QVERIFY(view->toolpath.isUploaded());
    QVERIFY(view->toolpath.data().positions().empty());
    QVERIFY(view->toolpath.memoryBytes() < 9 * view->toolpath.vertexCount());
}

void TestGcodePreview::cancelKeepsPreviousPreview_data()
{
    QTest::addColumn<bool>("fromDialog");
    QTest::newRow("at once") << false;
    QTest::newRow("from the progress dialog") << true;
}

// Cancel leaves the preview shown before as it was: layers, current layer,
// the picture.
void TestGcodePreview::cancelKeepsPreviousPreview()
{
    QFETCH(bool, fromDialog);
    const QString path = writeSphere(QStringLiteral("large.gcode"), 30, 0.5);
    QVERIFY(!path.isEmpty());
    showFixture();
    preview->setLayer(2);
    view->updateGL();
    const QImage before = view->grabFrameBuffer();

    QSignalSpy opened(preview, &GcodePreview::opened);
    preview->setProgressDelay(0);
    // Small slices: handing the toolpath to the GL lasts many turns too.
    preview->setUploadStep(64 << 10);
    auto *button = preview->progressDialog()->findChild<QPushButton *>();
    QVERIFY(button);
    preview->open(path, true, false);
    if (fromDialog) {
        QTRY_VERIFY(preview->progressDialog()->isVisible());
        QVERIFY(preview->isLoading());
        QTest::mouseClick(button, Qt::LeftButton);
    } else {
        // Runs before the event loop has turned once, so the cancel meets a load that has hardly
        // begun. click() works on a button that is not yet visible, which a mouse click would not.
        button->click();
    }
    // The signal may have come during the click already; waiting for a second one would then run
    // into the timeout.
    QVERIFY(opened.count() == 1 || opened.wait(10000));
    QCOMPARE(opened.at(0).at(0).toBool(), false);
    // No error text goes with a cancel: the user asked for it and needs no message.
    QCOMPARE(opened.at(0).at(1).toString(), QString());
    QVERIFY(!preview->isLoading());
    QVERIFY(!preview->progressDialog()->isVisible());
    QVERIFY(preview->isShown());
    QCOMPARE(preview->layerCount(), 3);
    QCOMPARE(preview->layer(), 2);
    view->updateGL();
    QCOMPARE(view->grabFrameBuffer(), before);
    // Nothing comes in later either.
    QCoreApplication::processEvents();
    QCOMPARE(preview->layerCount(), 3);
}

void TestGcodePreview::drawnSegmentsAreTheFiles_data()
{
    QTest::addColumn<qint64>("farBudget");
    QTest::addColumn<qint64>("chunkVertices"); // GL buffers of this many
    QTest::newRow("every layer whole") << qint64(-1) << ToolpathDrawing::defaultChunkVertices;
    QTest::newRow("far layers merged") << qint64(2000) << ToolpathDrawing::defaultChunkVertices;
    // Layers and merged lines meet the edges of many small buffers.
    QTest::newRow("whole, small buffers") << qint64(-1) << qint64(97);
    QTest::newRow("merged, small buffers") << qint64(2000) << qint64(61);
}

// What the view draws for the current layer (read back from the GL) is the
// file's own extruded segments, counted here from the text; layers further
// down may merge pieces but never add a line that is not in the file.
void TestGcodePreview::drawnSegmentsAreTheFiles()
{
    QFETCH(qint64, farBudget);
    QFETCH(qint64, chunkVertices);
    preview->setChunkVertices(chunkVertices);
    const QString path = writeSphere(QStringLiteral("small.gcode"), 6, 1.0);
    QVERIFY(!path.isEmpty());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QVector<QVector<ExtrudedSegment>> own = extrudedSegmentsByLayer(file.readAll());
    QCOMPARE(own.size(), 40);

    if (farBudget >= 0)
        preview->setFarBudget(farBudget);
    QString error;
    QVERIFY2(preview->load(path, true, &error), qPrintable(error));
    QCOMPARE(preview->layerCount(), own.size());
    QCOMPARE(view->toolpath.farLineCount() >= 0, farBudget >= 0);
    const auto near
        = [](const QVector3D &a, const QVector3D &b) { return (a - b).length() < 1e-3f; };
    for (int current : {39, 20, 5, 0}) {
        preview->setLayer(current + 1);
        view->updateGL();
        view->makeCurrent();
        for (int layer = current; layer >= 0; --layer) {
            const std::vector<ToolpathDrawing::Segment> drawn = view->toolpath.drawnSegments(layer);
            const QVector<ExtrudedSegment> &mine = own.at(layer);
            const bool exact = farBudget < 0 || layer >= current - ToolpathDrawing::exactBelow;
            if (exact) {
                QCOMPARE(int(drawn.size()), mine.size());
                for (int i = 0; i < mine.size(); ++i) {
                    QVERIFY2(near(drawn[size_t(i)].from, mine[i].from)
                                 && near(drawn[size_t(i)].to, mine[i].to),
                             qPrintable(QStringLiteral("layer %1 segment %2").arg(layer).arg(i)));
                    QCOMPARE(QByteArray(GcodeReader::featureName(drawn[size_t(i)].feature)),
                             mine[i].type);
                }
                continue;
            }
            // Merged: fewer lines, each along one feature's run in the file.
            QVERIFY2(!drawn.empty() && int(drawn.size()) < mine.size(),
                     qPrintable(QStringLiteral("layer %1: %2 of %3")
                                    .arg(layer)
                                    .arg(drawn.size())
                                    .arg(mine.size())));
            int at = 0;
            for (const ToolpathDrawing::Segment &d : drawn) {
                while (at < mine.size() && !near(mine[at].from, d.from))
                    ++at;
                QVERIFY2(at < mine.size(), qPrintable(QStringLiteral("layer %1").arg(layer)));
                const QByteArray type = mine[at].type;
                while (at < mine.size() && !near(mine[at].to, d.to)) {
                    QCOMPARE(mine[at].type, type);
                    QVERIFY(at + 1 < mine.size() && near(mine[at].to, mine[at + 1].from));
                    ++at;
                }
                QVERIFY(at < mine.size());
                QCOMPARE(QByteArray(GcodeReader::featureName(d.feature)), type);
            }
        }
        // Layers above the current one are not drawn.
        if (current + 1 < own.size())
            QVERIFY(view->toolpath.drawnSegments(current + 1).empty());
    }
}

void TestGcodePreview::foreignFileFigures_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QByteArray>("footer");
    QTest::addColumn<QStringList>("shown"); // parts of the result line; empty: none
    QTest::newRow("Cura header") << QByteArray(";TIME:3723\n;Filament used: 2.5m\n") << QByteArray()
                                 << QStringList {"01h:02m:03s", "2.50 m"};
    QTest::newRow("PrusaSlicer footer")
        << QByteArray("; generated by another slicer\n")
        << QByteArray("; filament used [mm] = 2500.0\n; filament used [g] = 7.45\n"
                      "; estimated printing time (normal mode) = 1h 2m 3s\n")
        << QStringList {"01h:02m:03s", "2.50 m", "7.45 g"};
    QTest::newRow("no figures") << QByteArray() << QByteArray() << QStringList();
    QTest::newRow("placeholders") << QByteArray(";TIME:6666\n;Filament used: 0m\n") << QByteArray()
                                  << QStringList();
    QTest::newRow("nonsense") << QByteArray(";TIME:-40\n;Filament used: -1m\n") << QByteArray()
                              << QStringList();
}

// A G-code file from elsewhere shows what it says about itself, never the
// plate's last estimate, and the window is named after it while its
// toolpath is shown.
void TestGcodePreview::foreignFileFigures()
{
    QFETCH(QByteArray, header);
    QFETCH(QByteArray, footer);
    QFETCH(QStringList, shown);
    const QString stale = QStringLiteral("估计打印耗时：01h:18m:14s，模型重量：15.62 g");
    window->showResults(stale);
    const QString titleBefore = window->windowTitle();
    const QString path = writeGcode(header, footer, 0, QStringLiteral("other slicer.gcode"));
    QString error;
    QVERIFY2(preview->load(path, true, &error), qPrintable(error));
    const QString line = window->resultLabel()->text();
    QVERIFY2(!line.contains(QLatin1String("01h:18m:14s")) && !line.contains(QLatin1String("15.62")),
             qPrintable(line));
    if (shown.isEmpty())
        QCOMPARE(line, QString());
    for (const QString &part : qAsConst(shown))
        QVERIFY2(line.contains(part), qPrintable(line));
    QVERIFY2(window->windowTitle().contains(QLatin1String("other slicer.gcode")),
             qPrintable(window->windowTitle()));
    // Back to the model: the window's own title; and again.
    preview->setShown(false);
    QCOMPARE(window->windowTitle(), titleBefore);
    preview->setShown(true);
    QVERIFY(window->windowTitle().contains(QLatin1String("other slicer.gcode")));
    preview->clear();
    QCOMPARE(window->windowTitle(), titleBefore);
}

// The Open G-code command offers G-code under its usual suffixes and any
// file; the toolpath opened, wherever it lies on the platform, fills the
// view.
void TestGcodePreview::openCommandFilterAndFraming()
{
    // The fixture lies round (145, 120); shift it to the platform's corner.
    QFile fixture(writeGcode());
    QVERIFY(fixture.open(QIODevice::ReadOnly));
    QByteArray text = fixture.readAll();
    fixture.close();
    QByteArray shifted;
    for (const QByteArray &line : text.split('\n')) {
        QByteArray out;
        for (const QByteArray &word : line.split(' ')) {
            QByteArray w = word;
            if (w.startsWith('X') && !line.startsWith(';'))
                w = "X" + QByteArray::number(w.mid(1).toDouble() - 100);
            else if (w.startsWith('Y') && !line.startsWith(';'))
                w = "Y" + QByteArray::number(w.mid(1).toDouble() - 80);
            out += (out.isEmpty() ? "" : " ") + w;
        }
        shifted += out + '\n';
    }
    const QString path = work.filePath(QStringLiteral("corner.g"));
    QVERIFY(writeFile(path, shifted));

    QStringList filters;
    {
        ModalAnswerer answerer;
        answerer.ignored << QStringLiteral("ProgressDialog");
        answerer.then([&](QWidget *w) {
            if (auto *dialog = qobject_cast<QFileDialog *>(w))
                filters = dialog->nameFilters();
            ModalAnswerer::choosingFile(path)(w);
        });
        QSignalSpy opened(preview, &GcodePreview::opened);
        preview->openGcodeAction()->trigger();
        QVERIFY(opened.count() == 1 || opened.wait(10000));
        QCOMPARE(opened.at(0).at(0).toBool(), true);
    }
    QCOMPARE(filters.size(), 2);
    QVERIFY2(filters.at(0).contains(QLatin1String("(*.gcode *.gco *.g)")),
             qPrintable(filters.at(0)));
    QVERIFY2(filters.at(1).contains(QLatin1String("(*)")), qPrintable(filters.at(1)));
    QVERIFY(preview->isShown());

    // Every corner of the toolpath's extent inside the frame, and the
    // extent no speck in it.
    const GcodeReader::Extent e = view->toolpath.extent();
    QVERIFY(e.valid);
    QRectF seen;
    for (int corner = 0; corner < 8; ++corner) {
        const QVector3D p(float(corner & 1 ? e.max[0] : e.min[0]),
                          float(corner & 2 ? e.max[1] : e.min[1]),
                          float(corner & 4 ? e.max[2] : e.min[2]));
        const QPointF at = framePoint(view, p);
        QVERIFY2(at.x() >= 0 && at.y() >= 0 && at.x() < view->viewWidth
                     && at.y() < view->viewHeight,
                 qPrintable(QStringLiteral("%1, %2").arg(at.x()).arg(at.y())));
        seen = seen.isNull() ? QRectF(at, QSizeF(0.01, 0.01))
                             : seen.united(QRectF(at, QSizeF(0.01, 0.01)));
    }
    QVERIFY2(seen.width() > 0.4 * view->viewWidth || seen.height() > 0.4 * view->viewHeight,
             qPrintable(QStringLiteral("%1 x %2").arg(seen.width()).arg(seen.height())));
    // And it is drawn there.
    view->updateGL();
    const QRect box = seen.toAlignedRect().adjusted(-3, -3, 3, 3);
    QVERIFY(pixelsNear(view->grabFrameBuffer(), box,
                       ToolpathDrawing::featureColor(GcodeReader::Skin), 40)
            > 20);
}

// The tool-head slider at move k draws exactly the first k moves of the
// current layer (as this test reads them from the file), marks the head
// where the k-th ends, and steps one move per arrow key.
void TestGcodePreview::headSliderDrawsFirstMoves()
{
    preview->setChunkVertices(53); // the layers cross the GL buffers' edges
    const QString path = writeSphere(QStringLiteral("small.gcode"), 6, 1.0);
    QVERIFY(!path.isEmpty());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QVector<QVector<ExtrudedSegment>> moves = headMovesByLayer(file.readAll());
    QString error;
    QVERIFY2(preview->load(path, true, &error), qPrintable(error));
    QVERIFY(preview->headSlider()->isVisible());
    const auto near
        = [](const QVector3D &a, const QVector3D &b) { return (a - b).length() < 1e-3f; };
    for (int layer : {0, 17, 39}) {
        preview->setLayer(layer + 1);
        const QVector<ExtrudedSegment> &mine = moves.at(layer);
        QCOMPARE(preview->headSlider()->maximum(), mine.size());
        QCOMPARE(preview->headSlider()->value(), mine.size()); // the whole layer at first
        for (int k : {0, 1, 2, mine.size() / 2, mine.size() - 1, mine.size()}) {
            preview->headSlider()->setValue(k);
            QCOMPARE(preview->headMove(), qint64(k));
            view->updateGL();
            view->makeCurrent();
            const std::vector<ToolpathDrawing::Segment> drawn = view->toolpath.drawnSegments(layer);
            QVector<ExtrudedSegment> expected;
            for (int i = 0; i < k; ++i)
                if (mine[i].extruding)
                    expected.append(mine[i]);
            QCOMPARE(int(drawn.size()), expected.size());
            for (int i = 0; i < expected.size(); ++i)
                QVERIFY2(
                    near(drawn[size_t(i)].from, expected[i].from)
                        && near(drawn[size_t(i)].to, expected[i].to),
                    qPrintable(
                        QStringLiteral("layer %1, k %2, segment %3").arg(layer).arg(k).arg(i)));
            const QVector3D headAt = view->toolpath.positionAt(view->toolpath.headVertex());
            QVERIFY(near(headAt, k == 0 ? mine[0].from : mine[k - 1].to));
            // Beside the slider: the move's feature.
            const QString label = preview->headLabel()->text();
            if (k > 0 && !mine[k - 1].extruding)
                QVERIFY2(label.contains(GcodePreview::tr("空走")), qPrintable(label));
            else if (k > 0 && mine[k - 1].type == "WALL-OUTER")
                QVERIFY2(label.contains(GcodePreview::tr("外墙")), qPrintable(label));
        }
    }
    // Arrow keys step one move, the layer keys leave the head be.
    QApplication::setActiveWindow(window);
    view->setFocus();
    QTRY_VERIFY(view->hasFocus());
    preview->headSlider()->setValue(5);
    QTest::keyClick(view, Qt::Key_Right);
    QCOMPARE(preview->headMove(), qint64(6));
    QTest::keyClick(view, Qt::Key_Left);
    QTest::keyClick(view, Qt::Key_Left);
    QCOMPARE(preview->headMove(), qint64(4));
    // Another layer is drawn whole.
    QTest::keyClick(view, Qt::Key_Down);
    QCOMPARE(preview->layer(), 39);
    QCOMPARE(preview->headMove(), qint64(moves.at(38).size()));
    QCOMPARE(preview->headSlider()->value(), moves.at(38).size());
}

// With travel shown, the far layers (drawn merged) show theirs too; hidden,
// none. The travel of the fixture's second layer runs along Y = 140.
void TestGcodePreview::travelInFarLayers()
{
    preview->setFarBudget(10); // far layers merged, their travel whole
    preview->setChunkVertices(5); // and spread over many GL buffers
    const QString path = writeGcode(QByteArray(), QByteArray(), 4, QStringLiteral("seven.gcode"));
    QString error;
    QVERIFY2(preview->load(path, true, &error), qPrintable(error));
    QCOMPARE(preview->layerCount(), 7);
    QVERIFY(view->toolpath.farLineCount() >= 0);
    lookFromAbove(view);
    view->updateGL();
    const QRect strip
        = frameRect(view, QVector3D(105, 140, 0), QVector3D(155, 140, 0)).adjusted(-3, -3, 3, 3);
    const QColor travel = ToolpathDrawing::featureColor(GcodeReader::Travel);
    QCOMPARE(preview->layer(), 7);
    QCOMPARE(pixelsNear(view->grabFrameBuffer(), strip, travel, 40), 0);
    view->makeCurrent();
    QVERIFY(view->toolpath.drawnTravel(1).empty());

    preview->travelAction()->trigger();
    view->updateGL();
    QVERIFY2(pixelsNear(view->grabFrameBuffer(), strip, travel, 40) > 20,
             qPrintable(QString::number(pixelsNear(view->grabFrameBuffer(), strip, travel, 40))));
    view->makeCurrent();
    const std::vector<ToolpathDrawing::Segment> far = view->toolpath.drawnTravel(1);
    QCOMPARE(int(far.size()), 3); // into the layer, up to Y = 140, along it
    QCOMPARE(far.back().from, QVector3D(160, 140, 0.5f));
    QCOMPARE(far.back().to, QVector3D(100, 140, 0.5f));
    QVERIFY(preview->legendText().contains(GcodePreview::tr("空走")));
}

// G-code as PrusaSlicer writes it: ";LAYER_CHANGE", ";HEIGHT:", ";WIDTH:",
// its feature names, F words per feature, fan and temperature changed
// between layers, a cooldown at the end.
QString TestGcodePreview::writeForeign()
{
    QByteArray g("; generated by another slicer\nM82\nG92 E0\nM104 S200\nM109 S205\n"
                 "G1 Z5 F600\nM106 S128\n");
    double e = 0, z = 0;
    const struct
    {
        double height;
        const char *type;
        double width, feed;
    } layers[] = {{0.2, "External perimeter", 0.45, 1200},
                  {0.25, "Solid infill", 0.5, 3000},
                  {0.15, "Perimeter", 0.42, 1800},
                  {0.3, "Internal infill", 0.55, 4200}};
    int i = 0;
    for (const auto &l : layers) {
        z += l.height;
        g += QStringLiteral(";LAYER_CHANGE\n;Z:%1\n;HEIGHT:%2\nG1 Z%1 F600\n")
                 .arg(z)
                 .arg(l.height)
                 .toLatin1();
        g += QStringLiteral("G1 X%1 Y%2 F9000\n;TYPE:%3\n;WIDTH:%4\nG1 F%5\n")
                 .arg(120 + 5 * i)
                 .arg(100 + 5 * i)
                 .arg(QLatin1String(l.type))
                 .arg(l.width)
                 .arg(l.feed)
                 .toLatin1();
        const double x0 = 120 + 5 * i, y0 = 100 + 5 * i;
        const double pts[4][2] = {{x0 + 20, y0}, {x0 + 20, y0 + 20}, {x0, y0 + 20}, {x0, y0}};
        for (const auto &p : pts)
            g += QStringLiteral("G1 X%1 Y%2 E%3\n")
                     .arg(p[0])
                     .arg(p[1])
                     .arg(e += 0.4 + 0.3 * i)
                     .toLatin1();
        g += QStringLiteral("M106 S%1\nM104 S%2\n").arg(160 + 30 * i).arg(210 + 5 * i).toLatin1();
        ++i;
    }
    g += "M107\nM104 S0\nG1 Z20 F600\n";
    const QString path = work.filePath(QStringLiteral("foreign.gcode"));
    return writeFile(path, g) ? path : QString();
}

void TestGcodePreview::viewLegendRanges_data()
{
    QTest::addColumn<int>("choice");
    QTest::newRow("speed") << int(ToolpathDrawing::ColorBy::Speed);
    QTest::newRow("line width") << int(ToolpathDrawing::ColorBy::Width);
    QTest::newRow("layer height") << int(ToolpathDrawing::ColorBy::LayerHeight);
    QTest::newRow("volumetric flow") << int(ToolpathDrawing::ColorBy::Flow);
    QTest::newRow("fan") << int(ToolpathDrawing::ColorBy::Fan);
    QTest::newRow("temperature") << int(ToolpathDrawing::ColorBy::Temperature);
    QTest::newRow("layer time") << int(ToolpathDrawing::ColorBy::LayerTime);
}

// Each view's legend spans the least and most value of the extruding moves
// as this test reads them from the text (values in force: F, ";WIDTH:",
// ";HEIGHT:", M106/M107, M104/M109; flow from E and the move's length).
void TestGcodePreview::viewLegendRanges()
{
    QFETCH(int, choice);
    const auto by = ToolpathDrawing::ColorBy(choice);
    const QString path = writeForeign();
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    double low = 1e9, high = -1e9;
    double x = 0, y = 0, e = 0, feed = 0, width = 0, height = 0, fan = -1, temperature = -1;
    const double area = M_PI * 1.75 * 1.75 / 4;
    for (const QByteArray &raw : file.readAll().split('\n')) {
        const QByteArray line = raw.trimmed();
        const auto number = [&](char letter, double *v) {
            for (const QByteArray &w : line.split(' '))
                if (w.startsWith(letter)) {
                    *v = w.mid(1).toDouble();
                    return true;
                }
            return false;
        };
        if (line.startsWith(";WIDTH:"))
            width = line.mid(7).toDouble();
        else if (line.startsWith(";HEIGHT:"))
            height = line.mid(8).toDouble();
        else if (line.startsWith("M106"))
            number('S', &fan) ? fan = fan / 255 * 100 : fan = 100;
        else if (line == "M107")
            fan = 0;
        else if (line.startsWith("M104") || line.startsWith("M109"))
            number('S', &temperature);
        if (!line.startsWith("G1 "))
            continue;
        double nx = x, ny = y, ne = e;
        number('X', &nx);
        number('Y', &ny);
        number('F', &feed);
        number('E', &ne);
        const double length = std::hypot(nx - x, ny - y);
        if (ne > e && length > 0) {
            double v = 0;
            switch (by) {
            case ToolpathDrawing::ColorBy::Speed:
                v = feed / 60;
                break;
            case ToolpathDrawing::ColorBy::Width:
                v = width;
                break;
            case ToolpathDrawing::ColorBy::LayerHeight:
                v = height;
                break;
            case ToolpathDrawing::ColorBy::Flow:
                v = area * (ne - e) / length * feed / 60;
                break;
            case ToolpathDrawing::ColorBy::Fan:
                v = fan;
                break;
            default:
                v = temperature;
                break;
            }
            low = qMin(low, v);
            high = qMax(high, v);
        }
        x = nx, y = ny, e = ne;
    }
    QString error;
    QVERIFY2(preview->load(path, true, &error), qPrintable(error));
    QCOMPARE(preview->layerCount(), 4);
    if (by == ToolpathDrawing::ColorBy::LayerTime) {
        // The times are the reader's estimate; the legend spans its layers.
        low = 1e9, high = -1e9;
        for (const GcodeReader::Layer &l : view->toolpath.data().layers()) {
            low = qMin(low, l.seconds);
            high = qMax(high, l.seconds);
        }
    }
    preview->setColorBy(by);
    QCOMPARE(preview->viewChoice()->currentIndex(), choice);
    const ToolpathDrawing::Range r = view->toolpath.range(by);
    QVERIFY(r.valid);
    QVERIFY2(qAbs(r.min - low) < 1e-3 * qMax(1.0, high)
                 && qAbs(r.max - high) < 1e-3 * qMax(1.0, high),
             qPrintable(
                 QStringLiteral("%1..%2 against %3..%4").arg(r.min).arg(r.max).arg(low).arg(high)));
    QVERIFY(high > low); // the fixture spans a range in every view
    const QString legend = preview->legendText();
    for (double v : {low, high})
        QVERIFY2(legend.contains(GcodePreview::valueText(by, v).toHtmlEscaped()),
                 qPrintable(legend));
    // Back to features: their names, times and shares, and no numbers of a
    // ramp.
    preview->setColorBy(ToolpathDrawing::ColorBy::Feature);
    QVERIFY(preview->legendText().contains(GcodePreview::tr("外墙")));
    QVERIFY(!preview->legendText().contains(GcodePreview::valueText(by, high).toHtmlEscaped()));
}

// A view's colours reach the frame: the thinnest layer in the ramp's first
// colour, not its feature's; and back.
void TestGcodePreview::switchingViewRecolours()
{
    preview->setChunkVertices(7); // every GL buffer coloured again
    showFixture();
    lookFromAbove(view);
    preview->setLayer(2); // 0.2 mm, the thinnest; the first is 0.3
    const QRect layer2
        = frameRect(view, QVector3D(160, 105, 0), QVector3D(170, 115, 0)).adjusted(-3, -3, 3, 3);
    const QColor fill = ToolpathDrawing::featureColor(GcodeReader::Fill);
    const QColor thinnest = ToolpathDrawing::rampColor(0);
    view->updateGL();
    QVERIFY(pixelsNear(view->grabFrameBuffer(), layer2, fill, 40) > 20);
    preview->setColorBy(ToolpathDrawing::ColorBy::LayerHeight);
    view->updateGL();
    QImage frame = view->grabFrameBuffer();
    QCOMPARE(pixelsNear(frame, layer2, fill, 40), 0);
    QVERIFY(pixelsNear(frame, layer2, thinnest, 40) > 20);
    // A file opened meanwhile keeps the view chosen.
    showFixture();
    preview->setLayer(2);
    lookFromAbove(view);
    view->updateGL();
    QVERIFY(pixelsNear(view->grabFrameBuffer(), layer2, thinnest, 40) > 20);
    preview->setColorBy(ToolpathDrawing::ColorBy::Feature);
    view->updateGL();
    QVERIFY(pixelsNear(view->grabFrameBuffer(), layer2, fill, 40) > 20);
}

ZELT_TEST_MAIN(TestGcodePreview)
#include "tst_gcodepreview.moc"

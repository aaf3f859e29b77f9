#include "support/testmain.h"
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

#include <QPushButton>

#include <sys/stat.h>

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

private:
    QString writeGcode();
    QString writeSphere(const QString &name, double radius, double pieceMm);
    void showFixture();

    QTemporaryDir work;
    MainWindow *window = nullptr;
    GcodePreview *preview = nullptr;
    TriGLWidget *view = nullptr;
};

// Three layers in G-code space (platform corner at the origin, the T3
// platform centre at 145, 115):
//   1, Z 0.3: outer wall, a square 120..130 x 105..115 (left of the centre)
//   2, Z 0.5: infill, a square 160..170 x 105..115 (right of the centre),
//             then a retraction and travel along Y = 140 from X 160 to 100
//   3, Z 0.7: skin, a square 140..150 x 125..135
QString TestGcodePreview::writeGcode()
{
    QByteArray g(";FLAVOR:Marlin\n;LAYER_COUNT:3\nM82\nG92 E0\n");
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
    g += ";End of Gcode\n";
    const QString path = work.filePath(QStringLiteral("three.gcode"));
    return writeFile(path, g) ? path : QString();
}

// A sphere's G-code (see gcodebuilder.h), written once per name.
QString TestGcodePreview::writeSphere(const QString &name, double radius, double pieceMm)
{
    const QString path = work.filePath(name);
    if (QFile::exists(path))
        return path;
    GcodeSphere shape;
    shape.radius = radius;
    shape.pieceMm = pieceMm;
    shape.layerHeight = 0.3;
    return writeGcodeSphere(path, shape) > 0 ? path : QString();
}

void TestGcodePreview::initTestCase()
{
    QSettings().clear();
    QVERIFY(work.isValid());
}

void TestGcodePreview::init()
{
    window = new MainWindow;
    window->resize(1000, 760);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    preview = window->gcodePreview();
    view = window->view();
    QVERIFY(preview);
    QVERIFY(!preview->hasToolpath());
    QVERIFY(!preview->previewAction()->isEnabled());
}

void TestGcodePreview::cleanup()
{
    delete window;
    window = nullptr;
}

void TestGcodePreview::showFixture()
{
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
    QTRY_VERIFY(view->hasFocus());
    QTest::keyClick(view, Qt::Key_Down);
    QCOMPARE(preview->layer(), 2);
    QCOMPARE(preview->layerSlider()->value(), 2);
    QCOMPARE(preview->layerStatus()->text(), QStringLiteral("第 2 层，共 3 层，Z = 0.50 mm"));
    QTest::keyClick(view, Qt::Key_PageDown);
    QCOMPARE(preview->layer(), 1);
    QTest::keyClick(view, Qt::Key_Left);
    QCOMPARE(preview->layer(), 1);
    QTest::keyClick(view, Qt::Key_Up);
    QCOMPARE(preview->layer(), 2);
    QTest::keyClick(view, Qt::Key_PageUp);
    QCOMPARE(preview->layer(), 3);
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
    const float zRot = view->zRot;
    QTest::keyClick(view, Qt::Key_Up); // no layer keys in the model view
    QCOMPARE(preview->layer(), 1);
    QCOMPARE(view->zRot, zRot);
    preview->previewAction()->trigger();
    QVERIFY(preview->isShown());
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
    // The current layer in its own colour, the one below dimmed, the one
    // above not drawn; travel hidden.
    QVERIFY(pixelsNear(frame, layer2, fill, 50) > 10);
    QVERIFY(pixelsNear(frame, layer1, scaled(wall, ToolpathDrawing::belowFactor), 50) > 10);
    QCOMPARE(pixelsNear(frame, layer1, wall, 60), 0);
    QCOMPARE(pixelsNear(frame, layer3, skin, 80), 0);
    QCOMPARE(pixelsNear(frame, travelStrip, travel, 40), 0);

    preview->travelAction()->trigger();
    view->updateGL();
    frame = view->grabFrameBuffer();
    QVERIFY(pixelsNear(frame, travelStrip, travel, 40) > 20);

    preview->setLayer(3);
    view->updateGL();
    frame = view->grabFrameBuffer();
    QVERIFY(pixelsNear(frame, layer3, skin, 50) > 10);
    QVERIFY(pixelsNear(frame, layer2, scaled(fill, ToolpathDrawing::belowFactor), 50) > 10);
    QCOMPARE(pixelsNear(frame, layer2, fill, 60), 0);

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
    preview->setLayer(2);
    {
        ModalAnswerer answerer;
        answerer.ignored << QStringLiteral("ProgressDialog");
        answerer.chooseFile(path, true);
        answerer.press(QMessageBox::Ok);
        preview->openGcodeAction()->trigger();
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
        view->container.rotate(0, 0, 30);
        view->updateGL();
    } else if (change == QLatin1String("scale")) {
        view->container.scale(2, 2, 2);
        view->updateGL();
    } else if (change == QLatin1String("offset")) {
        QMetaObject::invokeMethod(window, "on_actionCenterOnPlatform_triggered");
        view->container.translate(5, 0, 0, false);
        view->updateGL();
    } else if (change == QLatin1String("mouse drag")) {
        // A drag in move mode that starts on the model (mouse moves must
        // carry the held button).
        QMetaObject::invokeMethod(window, "on_actionTranslate_triggered");
        const QVector3D ndc = view->viewProjection().map(QVector3D(0, 0, 5));
        const QPoint on(int((ndc.x() + 1) / 2 * view->width()),
                        int((1 - ndc.y()) / 2 * view->height()));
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
    // Handed to the GL and given back by the reader.
    QVERIFY(view->toolpath.isUploaded());
    QVERIFY(view->toolpath.data().positions().empty());
    QVERIFY(view->toolpath.memoryBytes() < view->toolpath.extrusionSegments());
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
        button->click();
    }
    QVERIFY(opened.count() == 1 || opened.wait(10000));
    QCOMPARE(opened.at(0).at(0).toBool(), false);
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
    QTest::newRow("every layer whole") << qint64(-1);
    QTest::newRow("far layers merged") << qint64(2000);
}

// What the view draws for the current layer (read back from the GL) is the
// file's own extruded segments, counted here from the text; layers further
// down may merge pieces but never add a line that is not in the file.
void TestGcodePreview::drawnSegmentsAreTheFiles()
{
    QFETCH(qint64, farBudget);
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

ZELT_TEST_MAIN(TestGcodePreview)
#include "tst_gcodepreview.moc"

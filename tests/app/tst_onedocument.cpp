// The plate as the window's one document: every model's facets held once,
// the figures shown recomputed from the plate after every edit, undo and
// redo, and one model simply a plate of one (its last deletion as Close,
// Restore as an undo step).
#include "support/testmain.h"
#include <QtTest>

#include <QAction>
#include <QInputDialog>
#include <QLabel>
#include <QMouseEvent>
#include <QStatusBar>
#include <QUndoStack>

#include "mainwindow.h"
#include "plate.h"
#include "sizereadout.h"
#include "engineinput.h"
#include "stlcontainor.h"
#include "support/modalanswerer.h"
#include "support/stlbuilder.h"
#include "support/windowplate.h"
#include "triglwidget.h"

#include <functional>
#include <memory>

using namespace zelttest;

using WindowStep = std::function<void(MainWindow &, ModalAnswerer &)>;
Q_DECLARE_METATYPE(WindowStep)

class TestOneDocument : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void meshHeldOnce();
    void scaleDragWritesNoFacet();
    void readoutFollowsThePlate_data();
    void readoutFollowsThePlate();
    void turnedSizeAfterSlicing();
    void deletingTheLastModelIsClose();
    void restoreIsAnUndoStep();

private:
    QAction *action(const char *name) { return window->findChild<QAction *>(name); }
    // The readout the plate's own figures give: the first model's size
    // measured from its facets as saved, and with several the count.
    QString expectedReadout() const;

    QTemporaryDir work;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<ModalAnswerer> answers;
};

namespace {

const char *const fakeEngine = R"(#!/bin/sh
printf ';LAYER_COUNT:1\nG90\nM82\nG92 E0\n;LAYER:0\nG0 X150 Y110 Z0.3\nG1 X140 Y120 E1\n' > "${21}"
printf 'Print time: 3723\r\nFilament: 4115\r\n' >&2
exit 0
)";

} // namespace

void TestOneDocument::initTestCase()
{
    QVERIFY(work.isValid());
    QVERIFY(QDir::setCurrent(work.path()));
    QDir().mkpath(QStringLiteral("profile"));
    QVERIFY(writeFile(work.filePath("profile/Normal  Quality"), QByteArray()));
    QDir().mkpath(QStringLiteral("bin"));
    QVERIFY(writeFile(work.filePath("bin/CuraEngine_ZELT.exe"), fakeEngine));
    QFile(work.filePath("bin/CuraEngine_ZELT.exe"))
        .setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("PATH", work.filePath("bin").toLocal8Bit() + ':' + qgetenv("PATH"));
    QVERIFY(writeBoxStl(work.filePath("cube.stl"), {0, 0, 0}, {20, 20, 20}));
    QVERIFY(writeBoxStl(work.filePath("slab.stl"), {0, 0, 0}, {10, 20, 30}));
    QVERIFY(writeFile(work.filePath("sphere.stl"), binaryStl(sphere(100000, 30.0f))));
}

void TestOneDocument::init()
{
    QSettings().clear();
    answers.reset(new ModalAnswerer);
    window.reset(new MainWindow);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
}

void TestOneDocument::cleanup()
{
    window->plate()->clear(); // nothing to ask when the window goes
    window.reset();
    QCOMPARE(answers->unexpected, 0);
    answers.reset();
}

QString TestOneDocument::expectedReadout() const
{
    const Plate &plate = *window->plate();
    if (plate.isEmpty())
        return QString();
    // Measured from the facets as they would be saved.
    auto extents = [&](const QVector<int> &ids) {
        EngineInput input = buildEngineInput(plate, ids, StlContainor::maxFacets());
        StlContainor mesh;
        mesh.facets = input.models.value(0).facets;
        return measureExtents(mesh);
    };
    if (plate.count() == 1) {
        const ModelExtents e = extents(plate.ids());
        return sizeReadout(e.x, e.y, e.z);
    }
    const QVector<int> selection = plate.selection();
    return plateFigures(selection.isEmpty() ? ModelExtents() : extents(selection), selection.size(),
                        extents(plate.ids()), plate.count());
}

// A loaded model's facets exist once: the plate's mesh, which the view's
// container shares; neither a change of focus, a turn, its undo, a save nor
// a slice's engine input copies them.
void TestOneDocument::meshHeldOnce()
{
    window->loadModelFile(work.filePath("sphere.stl"));
    QVERIFY(window->addModelFile(work.filePath("cube.stl")));
    Plate *plate = window->plate();
    const FacetArray &sphereFacets = plate->at(0).mesh->facets;
    const Facet *memory = sphereFacets.constData();
    StlContainor &shown = window->view()->container;
    // The view's buffers and its coarse version for drags are built from the
    // mesh itself, in place.
    plate->setSelection({plate->at(0).id()});
    window->view()->updateGL();
    QVERIFY(window->view()->waitForMeshes(60000));
    auto heldOnce = [&] {
        window->view()->updateGL();
        QCOMPARE(sphereFacets.constData(), memory);
        // The mesh, and the view's container while it shows the sphere.
        const bool shownHere = window->view()->containerModel() == plate->at(0).id();
        QCOMPARE(sphereFacets.owners(), shownHere ? 2 : 1);
        if (shownHere)
            QVERIFY(shown.facets.sharesWith(sphereFacets));
    };

    plate->setSelection({plate->at(0).id()});
    heldOnce();
    plate->setSelection({plate->at(1).id()});
    heldOnce();
    plate->setSelection({plate->at(0).id()});
    heldOnce();
    window->applyTypedEdit(0, QVector3D(30, 0, 45));
    heldOnce();
    QVERIFY(!plate->at(0).placement.linear.isIdentity());
    window->undoStack()->undo();
    heldOnce();
    window->undoStack()->redo();
    heldOnce();
    scaleModels(*window, QVector3D(1, 1, -1));
    heldOnce();
    plate->clearSelection();
    heldOnce();

    // The sphere's undo history holds placements, not facets.
    window->undoStack()->setIndex(0);
    heldOnce();
    QCOMPARE(plate->count(), 1);
}

// A scale drag over many mouse moves shows the model scaled through its
// placement, never writing (or copying) the plate's facets, and ends as one
// undo step that the readout follows.
void TestOneDocument::scaleDragWritesNoFacet()
{
    window->loadModelFile(work.filePath("sphere.stl"));
    window->applyTypedEdit(0, QVector3D(0, 40, 0));
    Plate *plate = window->plate();
    TriGLWidget *view = window->view();
    const FacetArray &facets = plate->at(0).mesh->facets;
    const Facet *memory = facets.constData();
    const FacetArray before = facets;
    const QVector3D sizeBefore = plate->at(0).worldMax() - plate->at(0).worldMin();
    const int steps = window->undoStack()->count();

    action("actionScale")->trigger();
    const QPoint from(view->width() / 2, view->height() / 2);
    QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, from);
    QPoint at = from;
    for (int i = 0; i < 8; ++i) {
        at += QPoint(5, 0);
        QMouseEvent move(QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view, &move);
        view->updateGL();
        QVERIFY(view->container.facets.sharesWith(facets));
    }
    QVERIFY(!view->container.linear.isIdentity());
    QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, at);

    QCOMPARE(window->undoStack()->count(), steps + 1);
    QCOMPARE(window->undoStack()->undoText(), QStringLiteral("缩放"));
    QCOMPARE(facets.constData(), memory);
    QVERIFY(facets == before);
    QCOMPARE(facets.owners(), 3); // the mesh, the container, `before`
    const QVector3D sizeAfter = plate->at(0).worldMax() - plate->at(0).worldMin();
    QVERIFY2(sizeAfter.x() > sizeBefore.x() * 1.2f, qPrintable(QString::number(sizeAfter.x())));
    // What the view showed at the end is what the plate now holds.
    QCOMPARE(view->container.linear, plate->at(0).placement.linear);
    QCOMPARE(window->resultLabel()->text(), expectedReadout());
    window->undoStack()->undo();
    QCOMPARE(view->container.linear, plate->at(0).placement.linear);
    QCOMPARE(window->resultLabel()->text(), expectedReadout());
}

void TestOneDocument::readoutFollowsThePlate_data()
{
    QTest::addColumn<WindowStep>("edit");
    QTest::addColumn<QString>("after"); // the readout after the edit, where it is plain
    QTest::newRow("scaled twice as large")
        << WindowStep([](MainWindow &w, ModalAnswerer &) { scaleModels(w, QVector3D(2, 2, 2)); })
        << sizeReadout(40, 40, 40);
    QTest::newRow("turned") << WindowStep([](MainWindow &w, ModalAnswerer &) {
        w.applyTypedEdit(0, QVector3D(0, 90, 0));
    }) << sizeReadout(20, 20, 20);
    QTest::newRow("stretched") << WindowStep([](MainWindow &w, ModalAnswerer &) {
        scaleModels(w, QVector3D(1, 1.5f, 0.5f));
    }) << sizeReadout(20, 30, 10);
    QTest::newRow("mouse-scaled") << WindowStep([](MainWindow &w, ModalAnswerer &) {
        // What the view hands over once a scale drag ends.
        emit w.view()->modelDragStarted(w.plate()->at(0).id());
        emit w.view()->modelDragFinished(QVector3D(), 0.5f);
    }) << sizeReadout(10, 10, 10);
    QTest::newRow("duplicated") << WindowStep([](MainWindow &w, ModalAnswerer &answers) {
        answers.accept(); // one copy
        w.findChild<QAction *>("actionDuplicate")->trigger();
        QCOMPARE(w.plate()->count(), 2);
    }) << QString();
    QTest::newRow("added, then one deleted") << WindowStep([this](MainWindow &w, ModalAnswerer &) {
        QVERIFY(w.addModelFile(work.filePath("slab.stl")));
        w.plate()->setSelection({w.plate()->at(0).id()});
        w.findChild<QAction *>("actionDelete")->trigger();
        QCOMPARE(w.plate()->count(), 1);
    }) << sizeReadout(10, 20, 30);
}

// The readout is the plate's after every edit, undo and redo: a cube scaled
// twice as large and undone reads 20 mm again, an undone copy leaves the
// count right.
void TestOneDocument::readoutFollowsThePlate()
{
    QFETCH(WindowStep, edit);
    QFETCH(QString, after);
    window->loadModelFile(work.filePath("cube.stl"));
    const QString before = sizeReadout(20, 20, 20);
    QCOMPARE(window->resultLabel()->text(), before);
    const int steps = window->undoStack()->count();

    edit(*window, *answers);
    QCOMPARE(answers->pending(), 0);
    QVERIFY(window->undoStack()->count() > steps);
    const QString edited = window->resultLabel()->text();
    QCOMPARE(edited, expectedReadout());
    if (!after.isEmpty())
        QCOMPARE(edited, after);

    while (window->undoStack()->index() > steps) {
        window->undoStack()->undo();
        QCOMPARE(window->resultLabel()->text(), expectedReadout());
    }
    QCOMPARE(window->resultLabel()->text(), before);
    QCOMPARE(window->plate()->count(), 1);
    while (window->undoStack()->canRedo()) {
        window->undoStack()->redo();
        QCOMPARE(window->resultLabel()->text(), expectedReadout());
    }
    QCOMPARE(window->resultLabel()->text(), edited);
}

// A turned model is sliced, and measured afterwards, at its turned size.
void TestOneDocument::turnedSizeAfterSlicing()
{
    QSettings().setValue(QStringLiteral("slicerdialog/lastProfile"),
                         QStringLiteral("Normal  Quality"));
    window->loadModelFile(work.filePath("slab.stl"));
    window->applyTypedEdit(0, QVector3D(90, 0, 0));
    QCOMPARE(window->resultLabel()->text(), sizeReadout(10, 30, 20));

    answerSlicingDialogs(*answers, work.filePath("slab.gcode"));
    QSignalSpy finished(window->slicer(),
                        QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished));
    QMetaObject::invokeMethod(window.get(), "on_actionSlice_triggered");
    QVERIFY(finished.wait(20000));
    StlContainor sliced;
    QFile temp(QStringLiteral("model/temp.stl"));
    QVERIFY(temp.open(QIODevice::ReadOnly));
    sliced.stream.setDevice(&temp);
    QCOMPARE(sliced.loadStream(), 12);
    const ModelExtents e = measureExtents(sliced);
    QCOMPARE(QVector3D(float(e.x), float(e.y), float(e.z)), QVector3D(10, 30, 20));

    const ModelExtents checked = window->checkModelSize();
    QCOMPARE(QVector3D(float(checked.x), float(checked.y), float(checked.z)),
             QVector3D(10, 30, 20));
    window->undoStack()->undo();
    QCOMPARE(window->resultLabel()->text(), sizeReadout(10, 20, 30));
    window->undoStack()->redo();
    QCOMPARE(window->resultLabel()->text(), sizeReadout(10, 30, 20));
}

// Deleting the last model leaves the window as Close does: the plain
// title, no readout, the model commands off, nothing to ask on closing.
// Undo brings the model back with its file's title.
void TestOneDocument::deletingTheLastModelIsClose()
{
    struct State
    {
        QString title;
        QString readout;
        QVector<bool> enabled;
        bool empty;
        bool operator==(const State &o) const
        {
            return title == o.title && readout == o.readout && enabled == o.enabled
                && empty == o.empty;
        }
    };
    auto state = [this] {
        State s {
            window->windowTitle(), window->resultLabel()->text(), {}, window->plate()->isEmpty()};
        for (const char *name : {"actionSave", "actionSaveAs", "actionClose", "actionDelete",
                                 "actionDuplicate", "actionArrange", "actionSaveSelection"})
            s.enabled.append(action(name)->isEnabled());
        return s;
    };
    const QString cube = work.filePath("cube.stl");

    window->loadModelFile(cube);
    scaleModels(*window, QVector3D(2, 2, 2));
    action("actionDelete")->trigger();
    const State deleted = state();
    QVERIFY(window->view()->container.facets.isEmpty());
    QCOMPARE(window->view()->containerModel(), 0);

    window->undoStack()->undo();
    QCOMPARE(window->windowTitle(), QStringLiteral("cube.stl"));
    QCOMPARE(window->resultLabel()->text(), sizeReadout(40, 40, 40));
    QVERIFY(action("actionSaveAs")->isEnabled());
    window->undoStack()->redo();
    QVERIFY(state() == deleted);

    // Closing the window now asks nothing.
    window->close();
    QVERIFY(!window->isVisible());
    QCOMPARE(answers->seen.size(), 0);

    window.reset(new MainWindow);
    window->show();
    window->loadModelFile(cube);
    scaleModels(*window, QVector3D(2, 2, 2));
    answers->press(QMessageBox::No); // Close asks about the edit
    action("actionClose")->trigger();
    QCOMPARE(answers->pending(), 0);
    const State closed = state();
    QCOMPARE(deleted.title, closed.title);
    QCOMPARE(deleted.title, QStringLiteral("ZELT"));
    QCOMPARE(deleted.readout, closed.readout);
    QCOMPARE(deleted.enabled, closed.enabled);
    QVERIFY(deleted == closed);
}

// Restore reads the model again from the file of the Open dialog as one
// undo step: undone, the edits are back.
void TestOneDocument::restoreIsAnUndoStep()
{
    answers->chooseFile(work.filePath("slab.stl"));
    action("actionOpen")->trigger();
    QCOMPARE(answers->pending(), 0);
    window->applyTypedEdit(0, QVector3D(90, 0, 0));
    moveModels(*window, QVector3D(15, -5, 0));
    const FacetArray edited = documentFacets(*window);

    action("action_restore")->trigger();
    QCOMPARE(window->undoStack()->undoText(), QStringLiteral("返回原模型"));
    QCOMPARE(modelOffset(*window), QVector3D());
    QCOMPARE(window->statusBar()->currentMessage(), sizeReadout(10, 20, 30));
    QCOMPARE(window->resultLabel()->text(), sizeReadout(10, 20, 30));
    QCOMPARE(window->plate()->count(), 1);

    window->undoStack()->undo();
    QCOMPARE(window->plate()->count(), 1);
    QCOMPARE(modelOffset(*window), QVector3D(15, -5, 0));
    QCOMPARE(documentFacets(*window), edited);
    QCOMPARE(window->resultLabel()->text(), sizeReadout(10, 30, 20));
    window->undoStack()->redo();
    QCOMPARE(modelOffset(*window), QVector3D());
    QCOMPARE(shownExtents(*window).z, 30.0);
}

ZELT_TEST_MAIN(TestOneDocument)
#include "tst_onedocument.moc"

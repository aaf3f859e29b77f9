// The plate's 3MF save and auto-orient through the window's commands.
#include <QtTest>

#include <QAction>
#include <QTemporaryDir>
#include <QUndoStack>
#include <QtMath>

#include <memory>

#include "mainwindow.h"
#include "modelloader.h"
#include "plate.h"
#include "triglwidget.h"
#include "support/modalanswerer.h"
#include "support/stlbuilder.h"
#include "support/testmain.h"

using namespace zelttest;

namespace {

// An L profile in XZ (a 50 mm foot, a 35 mm upright, both 5 mm thick) drawn
// 20 mm along Y, as OBJ quads; `upsideDown` stands it on the upright's top.
QByteArray lBracketObj(bool upsideDown)
{
    // The corners run once round the outline. They are written first at y = 0 and then at y = 20,
    // so corner i becomes OBJ vertex i + 1 in front and i + 7 behind, OBJ counting from 1.
    const float profile[6][2] = {{0, 0}, {50, 0}, {50, 5}, {5, 5}, {5, 35}, {0, 35}};
    QByteArray s = "o bracket\n";
    for (float y : {0.0f, 20.0f})
        for (const auto &p : profile)
            s += "v " + QByteArray::number(p[0]) + ' ' + QByteArray::number(y) + ' '
                + QByteArray::number(upsideDown ? 40 - p[1] : p[1]) + '\n';
    // Caps as triangles (the profile is not convex), sides as quads; corners
    // counter-clockwise from outside, turned round when upside down.
    QVector<QVector<int>> faces = {{1, 2, 3}, {1, 3, 4},  {1, 4, 6},   {4, 5, 6},
                                   {7, 9, 8}, {7, 10, 9}, {7, 12, 10}, {10, 12, 11}};
    // Each outline edge becomes one quad between the two caps; the modulo closes the ring, so the
    // last edge gives 6, 12, 7, 1. The first, 1, 7, 8, 2, is the underside of the foot and its
    // normal points down.
    for (int i = 0; i < 6; ++i) {
        const int j = (i + 1) % 6;
        faces.append({i + 1, i + 7, j + 7, j + 1});
    }
    for (QVector<int> f : faces) {
        // Replacing z by 40 - z is a mirroring, which turns every face inside out; reversing the
        // corner order makes the normals point outwards again. The loop variable is a copy, so the
        // list itself keeps its order.
        if (upsideDown)
            std::reverse(f.begin(), f.end());
        s += 'f';
        for (int v : f)
            s += ' ' + QByteArray::number(v);
        s += '\n';
    }
    return s;
}

// Area of the plate facing down more steeply than 50° off the platform.
double overhang(const Plate &plate)
{
    FacetArray world;
    if (!plate.bake(plate.ids(), &world))
        return -1;
    double area = 0;
    for (const Facet &f : world) {
        // The cross product points along the facet's normal and its length is twice the facet's
        // area, hence the division by 2 below.
        const QVector3D c
            = QVector3D::crossProduct(f.vertices[1] - f.vertices[0], f.vertices[2] - f.vertices[0]);
        // A facet counts as resting on the platform only when all three corners are at its level;
        // such a facet needs no support and is left out.
        const bool onPlatform
            = f.vertices[0].z() < 1e-3f && f.vertices[1].z() < 1e-3f && f.vertices[2].z() < 1e-3f;
        // The negated z of the unit normal is 0 for a vertical wall and 1 for a face looking
        // straight down. The limit sin 50° is about 0.77, so walls and gentle slopes drop out.
        if (!onPlatform && -c.normalized().z() > std::sin(qDegreesToRadians(50.0)))
            area += c.length() / 2;
    }
    return area;
}

} // namespace

// The slots share one window, and each opens its own file. The model counts they check rely on
// Open replacing what the previous slot left. Undo steps are compared with a count taken just
// before the command, not with a fixed number.
class TestPlateOrient : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void autoOrientIsOneUndoStep();
    void plateSavedAs3mfOpensElsewhere();
    void layFlatOnClickedFace();

private:
    QAction *action(const char *name) { return m_window->findChild<QAction *>(name); }
    void open(const QString &path);

    QTemporaryDir m_dir;
    // Declared before the window so that it is destroyed after it, and can still answer dialogs
    // while the window goes down.
    std::unique_ptr<ModalAnswerer> m_answers;
    std::unique_ptr<MainWindow> m_window;
};

void TestPlateOrient::initTestCase()
{
    qApp->setQuitOnLastWindowClosed(false);
    m_answers.reset(new ModalAnswerer);
    m_window.reset(new MainWindow);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestPlateOrient::cleanupTestCase()
{
    m_window.reset();
    QCOMPARE(m_answers->unexpected, 0);
}

// The path is queued before the trigger because the file dialog blocks inside it; pending() at 0
// shows that the dialog did take the answer.
void TestPlateOrient::open(const QString &path)
{
    m_answers->chooseFile(path, true);
    action("actionOpen")->trigger();
    QCOMPARE(m_answers->pending(), 0);
}

void TestPlateOrient::autoOrientIsOneUndoStep()
{
    const QString path = m_dir.filePath("bracket.obj");
    QVERIFY(writeFile(path, lBracketObj(true)));
    open(path);
    Plate *plate = m_window->plate();
    QCOMPARE(plate->count(), 1);
    // Kept by value, because the command changes the placement on the plate and the undo must lead
    // back to exactly this one.
    const ModelPlacement before = plate->at(0).placement;
    // Standing on the upright's end, the foot overhangs (45 × 20 mm).
    QVERIFY2(qAbs(overhang(*plate) - 900) < 1e-2, qPrintable(QString::number(overhang(*plate))));
    const int steps = m_window->undoStack()->count();

    action("actionAutoOrient")->trigger();
    // Exactly one step, so that a single undo takes back the turn together with any shift that
    // sets the model down.
    QCOMPARE(m_window->undoStack()->count(), steps + 1);
    QVERIFY2(overhang(*plate) < 1e-2, qPrintable(QString::number(overhang(*plate))));
    // Turning alone could leave the model floating or sunk in; its lowest point must end at
    // platform level.
    QVERIFY(qAbs(plate->at(0).worldMin().z()) < 1e-4f);

    m_window->undoStack()->undo();
    QVERIFY(plate->at(0).placement == before);
}

void TestPlateOrient::plateSavedAs3mfOpensElsewhere()
{
    const QString path = m_dir.filePath("two.obj");
    // Two tetrahedra, the second 50 mm further along X and twice as high. OBJ vertex numbers run
    // on across objects, so b uses 5 to 8.
    QVERIFY(writeFile(path,
                      "o a\nv 0 0 0\nv 10 0 0\nv 0 10 0\nv 0 0 10\nf 1 3 2\nf 1 2 4\n"
                      "f 1 4 3\nf 2 3 4\no b\nv 50 0 0\nv 60 0 0\nv 50 10 0\nv 50 0 20\n"
                      "f 5 7 6\nf 5 6 8\nf 5 8 7\nf 6 7 8\n"));
    open(path);
    Plate *plate = m_window->plate();
    QCOMPARE(plate->count(), 2);

    const QString saved = m_dir.filePath("plate.3mf");
    m_answers->chooseFile(saved, true);
    action("actionSavePlate3mf")->trigger();
    QCOMPARE(m_answers->pending(), 0);

    const ModelLoadResult read = loadModelFile(saved);
    QVERIFY2(read.ok(), qPrintable(read.error));
    // The models must come back as two named objects in plate order, not merged into one mesh.
    QCOMPARE(int(read.objects.size()), 2);
    QCOMPARE(read.objects[0].name, QStringLiteral("a"));
    QCOMPARE(read.objects[1].name, QStringLiteral("b"));
    // The same places relative to each other, on the bed counted from its
    // corner as other slicers count it.
    const QVector3D apart = read.objects[1].position - read.objects[0].position;
    QVERIFY2(qAbs(apart.x() - 50) < 1e-3f, qPrintable(QString::number(apart.x())));
    QVERIFY(qAbs(apart.y()) < 1e-3f);
    const BuildVolume volume = plate->buildVolume();
    for (const LoadedObject &o : read.objects) {
        QVERIFY(o.position.x() > 0 && o.position.x() < volume.width());
        QVERIFY(o.position.y() > 0 && o.position.y() < volume.depth());
    }
}

void TestPlateOrient::layFlatOnClickedFace()
{
    const QString path = m_dir.filePath("standing.obj");
    QVERIFY(writeFile(path, lBracketObj(false)));
    open(path);
    Plate *plate = m_window->plate();
    QCOMPARE(plate->count(), 1);
    // With the foot flat on the platform the only steep downward face is the resting one, which
    // does not count.
    QVERIFY(overhang(*plate) < 1e-2);
    const int steps = m_window->undoStack()->count();

    // The top of the upright, as the camera sees it.
    TriGLWidget *view = m_window->view();
    const QVector3D lo = plate->at(0).worldMin(), hi = plate->at(0).worldMax();
    // The upright is 5 mm wide and starts at the low X side, so 2.5 mm in is the middle of its top
    // face.
    const QVector3D top(lo.x() + 2.5f, (lo.y() + hi.y()) / 2, hi.z());
    // The projection yields coordinates from -1 to 1, scaled here to widget pixels. Y is flipped
    // because widget rows count downwards: 0 maps to half the height, 1 to the top row.
    const QVector3D ndc = view->viewProjection().map(top);
    const QPoint at(int((ndc.x() + 1) / 2 * view->width()),
                    int((1 - ndc.y()) / 2 * view->height()));
    int id = 0;
    Facet face;
    // Picking is checked before the command is used, so a point that misses the face fails here
    // and not as a wrong orientation later.
    QVERIFY(view->faceAt(at, &id, &face));
    QVERIFY2(face.normal.z() > 0.99f, qPrintable(QString::number(face.normal.z())));

    action("actionLayFlat")->trigger();
    // The action is a mode, not an immediate edit: it stays checked and highlights faces until a
    // click picks one.
    QVERIFY(action("actionLayFlat")->isChecked());
    QVERIFY(view->faceHighlight());
    QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, at);

    // Turned onto that face: upside down, the foot now overhangs; one step,
    // and the command is spent.
    QCOMPARE(m_window->undoStack()->count(), steps + 1);
    QVERIFY2(qAbs(overhang(*plate) - 900) < 1e-1, qPrintable(QString::number(overhang(*plate))));
    QVERIFY(qAbs(plate->at(0).worldMin().z()) < 1e-4f);
    QVERIFY(!action("actionLayFlat")->isChecked());
    QVERIFY(!view->faceHighlight());
}

ZELT_TEST_MAIN(TestPlateOrient)
#include "tst_plateorient.moc"

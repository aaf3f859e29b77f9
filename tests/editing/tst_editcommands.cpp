/*
 * Drives the main window's typed rotate, scale and move commands as a user would, and checks the
 * size, offset, readouts and saved file that result. Each test function or data row gets a fresh
 * window, answerer and temporary directory from init(), and cleanup() takes them down again. A
 * command's dialog is answered while the action's trigger() is still running, so answers are
 * queued on m_answers first, the action is triggered next, and pending() then shows whether they
 * were used up. run() wraps that order and leaves what the dialog showed on opening in members for
 * command() to compare.
 */
#include "support/windowplate.h"
#include "support/testmain.h"
#include <QAction>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QStatusBar>
#include <QtTest>

#include <memory>

#include "support/modalanswerer.h"
#include "support/stlbuilder.h"
#include "mainwindow.h"
#include "modelmodifydialog.h"
#include "sizereadout.h"
#include "triglwidget.h"

using namespace zelttest;

class TestEditCommands : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void command_data();
    void command();
    void movesAccumulate();
    void withoutModel_data();
    void withoutModel();
    void scaleBeyondBuildVolume();
    void savedAfterScale_data();
    void savedAfterScale();
    void zeroFactorRefused();

private:
    void startWithBox(float sx, float sy, float sz);
    void run(const char *actionName, const QVector3D &values, bool uncouple, bool ok);
    // Narrowed to float so that the result compares directly with the QVector3D values of the data
    // rows.
    static QVector3D extentsOf(const MainWindow &window)
    {
        const ModelExtents e = shownExtents(window);
        return QVector3D(float(e.x), float(e.y), float(e.z));
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<ModalAnswerer> m_answers;
    // What the dialog showed when it opened.
    QString m_title;
    QVector3D m_preset;
    bool m_presetUniform = false;
};

void TestEditCommands::initTestCase()
{
    // The window is destroyed and rebuilt between tests; Qt must not take the last one closing as
    // a cue to quit the application.
    qApp->setQuitOnLastWindowClosed(false);
}

void TestEditCommands::init()
{
    // Settings outlive a window, so what one row stored would otherwise reach the next.
    QSettings().clear();
    m_dir.reset(new QTemporaryDir);
    m_answers.reset(new ModalAnswerer);
    m_window.reset(new MainWindow);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestEditCommands::cleanup()
{
    // The window goes first, so the count below is read only once it can raise no more dialogs. A
    // dialog nobody queued an answer for fails the test here, even if the test body checked
    // nothing about it.
    m_window.reset();
    QCOMPARE(m_answers->unexpected, 0);
    m_answers.reset();
    m_dir.reset();
}

void TestEditCommands::startWithBox(float sx, float sy, float sz)
{
    const QString file = m_dir->filePath("box.stl");
    QVERIFY(writeBox(file, sx, sy, sz));
    m_window->loadModelFile(file);
    // Two triangles for each of the box's six sides.
    QCOMPARE(m_window->view()->container.facets.size(), 12);
}

// Enters the value by key events, as a user does, replacing the selected old text. QString::number
// keeps six significant digits, so a float factor such as 0.1f, which widens to 0.10000000149, is
// typed as "0.1".
static void typeInto(QDoubleSpinBox *spin, double value)
{
    spin->setFocus();
    spin->selectAll();
    QTest::keyClicks(spin, QString::number(value));
}

// Runs one command through its dialog: records the opening state, types the values and presses OK
// or Cancel. While the "uniform" box stays checked only values.x() is typed, so y and z of the
// argument are ignored; uncouple clears the box first, which makes all three count.
void TestEditCommands::run(const char *actionName, const QVector3D &values, bool uncouple, bool ok)
{
    m_answers->then([=](QWidget *w) {
        auto *dialog = qobject_cast<ModelModifyDialog *>(w);
        QVERIFY(dialog);
        auto *x = dialog->findChild<QDoubleSpinBox *>("x");
        auto *y = dialog->findChild<QDoubleSpinBox *>("y");
        auto *z = dialog->findChild<QDoubleSpinBox *>("z");
        auto *uniform = dialog->findChild<QCheckBox *>("uniform");
        m_title = dialog->windowTitle();
        // Read before anything is typed, or the presets would be mixed up with the test's own
        // input.
        m_preset = dialog->readValues();
        m_presetUniform = uniform->isChecked();
        if (uncouple)
            uniform->setChecked(false);
        typeInto(x, values.x());
        if (!uniform->isChecked()) {
            typeInto(y, values.y());
            typeInto(z, values.z());
        }
        dialog->findChild<QDialogButtonBox *>("buttonBox")
            ->button(ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)
            ->click();
    });
    // The dialog opens, is answered and closes inside this call, so the answer above has to be
    // queued already.
    m_window->findChild<QAction *>(QLatin1String(actionName))->trigger();
    QCOMPARE(m_answers->pending(), 0);
    // The dialog lives for one command only.
    QVERIFY(m_window->findChildren<ModelModifyDialog *>().isEmpty());
}

// Cancelled rows type values that would change the size or offset if they were applied, so an edit
// that slips through shows up.
void TestEditCommands::command_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QVector3D>("preset");
    QTest::addColumn<bool>("presetUniform");
    QTest::addColumn<QVector3D>("values");
    QTest::addColumn<bool>("uncouple");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QVector3D>("size"); // starting from 10 x 20 x 30
    QTest::addColumn<QVector3D>("offset"); // starting from (5, 5, 0)

    const QString rotate = QStringLiteral("--调整模型旋转参数--");
    const QString scale = QStringLiteral("--调整模型缩放参数--");
    const QString move = QStringLiteral("--调整模型平移参数--");
    const QVector3D zero(0, 0, 0), ones(1, 1, 1), start(10, 20, 30), placed(5, 5, 0);

    // A quarter turn about X swaps the Y and Z extents: 20 x 30 becomes 30 x 20, and X stays 10.
    QTest::newRow("rotate 90 about X")
        << "actionRotateManual" << rotate << zero << false << QVector3D(90, 0, 0) << false << true
        << QVector3D(10, 30, 20) << placed;
    QTest::newRow("rotate 90 about Z")
        << "actionRotateManual" << rotate << zero << false << QVector3D(0, 0, 90) << false << true
        << QVector3D(20, 10, 30) << placed;
    QTest::newRow("rotate cancelled") << "actionRotateManual" << rotate << zero << false
                                      << QVector3D(90, 0, 0) << false << false << start << placed;
    // The zeros for Y and Z are never typed, as the box stays checked: 1.5 in X alone has to give
    // 15 x 30 x 45.
    QTest::newRow("scale 150 % uniform")
        << "actionScaleManual" << scale << ones << true << QVector3D(1.5f, 0, 0) << false << true
        << QVector3D(15, 30, 45) << placed;
    // Uncoupled, each axis takes its own factor: 10 * 2, 20 * 1, 30 * 0.5.
    QTest::newRow("scale per axis")
        << "actionScaleManual" << scale << ones << true << QVector3D(2, 1, 0.5f) << true << true
        << QVector3D(20, 20, 15) << placed;
    QTest::newRow("scale cancelled") << "actionScaleManual" << scale << ones << true
                                     << QVector3D(3, 0, 0) << false << false << start << placed;
    QTest::newRow("move") << "actionTranslateManual" << move << zero << false << QVector3D(10, 0, 5)
                          << false << true << start << QVector3D(15, 5, 5);
    // The typed move adds to the starting offset: 5 + 180 = 185 and 5 - 180 = -175. No message box
    // may appear, as cleanup() would count it as unexpected.
    QTest::newRow("move off the platform")
        << "actionTranslateManual" << move << zero << false << QVector3D(180, -180, 0) << false
        << true << start << QVector3D(185, -175, 0);
    QTest::newRow("move cancelled") << "actionTranslateManual" << move << zero << false
                                    << QVector3D(10, 0, 5) << false << false << start << placed;
}

void TestEditCommands::command()
{
    QFETCH(QString, action);
    QFETCH(QString, title);
    QFETCH(QVector3D, preset);
    QFETCH(bool, presetUniform);
    QFETCH(QVector3D, values);
    QFETCH(bool, uncouple);
    QFETCH(bool, ok);
    QFETCH(QVector3D, size);
    QFETCH(QVector3D, offset);

    startWithBox(10, 20, 30);
    // Starts off the origin, so that a command that resets the offset, or replaces it instead of
    // adding to it, is told apart from one that keeps it.
    moveModels(*m_window, QVector3D(5, 5, 0));
    const QString status = m_window->statusBar()->currentMessage();
    const QString label = m_window->resultLabel()->text();

    run(qPrintable(action), values, uncouple, ok);

    QCOMPARE(m_title, title);
    QCOMPARE(m_preset, preset);
    QCOMPARE(m_presetUniform, presetUniform);
    // Fuzzy because turning and scaling round; the offsets below are whole numbers that a float
    // holds exactly, so they are compared as they are.
    QVERIFY(qFuzzyCompare(extentsOf(*m_window), size));
    QCOMPARE(modelOffset(*m_window), offset);
    // The permanent label follows the model's size as well.
    if (ok) {
        // Rotating and moving refresh the readout too, not just scaling; a cancelled command must
        // leave both texts untouched.
        QCOMPARE(m_window->statusBar()->currentMessage(),
                 sizeReadout(size.x(), size.y(), size.z()));
        QCOMPARE(m_window->resultLabel()->text(), sizeReadout(size.x(), size.y(), size.z()));
    } else {
        QCOMPARE(m_window->statusBar()->currentMessage(), status);
        QCOMPARE(m_window->resultLabel()->text(), label);
    }

    // Whatever was done, the model still stands on the platform, centred.
    float minZ = 1e30f, minX = 1e30f, maxX = -1e30f;
    // These coordinates do not include the offset: in the "move" row the offset ends at (15, 5,
    // 5), yet the lowest vertex is still expected at 0 and the X range around 0.
    for (const Facet &f : documentFacets(*m_window))
        for (const QVector3D &v : f.vertices) {
            minZ = qMin(minZ, v.z());
            minX = qMin(minX, v.x());
            maxX = qMax(maxX, v.x());
        }
    QCOMPARE(minZ, 0.0f);
    // The sum is twice the centre's X, so the centre may be off by at most 0.05.
    QVERIFY(qAbs(minX + maxX) <= 0.1f);
}

// Each dialog takes a distance relative to the current place, so two moves of (10, 0, 5) end at
// (20, 0, 10).
void TestEditCommands::movesAccumulate()
{
    startWithBox(10, 20, 30);
    run("actionTranslateManual", QVector3D(10, 0, 5), false, true);
    run("actionTranslateManual", QVector3D(10, 0, 5), false, true);
    QCOMPARE(modelOffset(*m_window), QVector3D(20, 0, 10));
    QCOMPARE(m_window->statusBar()->currentMessage(), sizeReadout(10, 20, 30));
}

void TestEditCommands::withoutModel_data()
{
    QTest::addColumn<QString>("action");
    QTest::newRow("rotate") << "actionRotateManual";
    QTest::newRow("scale") << "actionScaleManual";
    QTest::newRow("move") << "actionTranslateManual";
}

// The dialog still opens and takes an OK with nothing loaded; the command then has to leave the
// plate empty and report zeros. The expected text is written out in full, not built with
// sizeReadout(), so it also pins the wording.
void TestEditCommands::withoutModel()
{
    QFETCH(QString, action);
    run(qPrintable(action), QVector3D(10, 10, 10), false, true);
    QVERIFY(m_window->plate()->isEmpty());
    QVERIFY(documentFacets(*m_window).isEmpty());
    QCOMPARE(m_window->statusBar()->currentMessage(),
             QStringLiteral("模型大小:  X方向 0 mm  ,Y方向 0 mm  ,Z方向 0 mm "));
}

// The check runs after the edit: a box that fits until it is scaled up.
void TestEditCommands::scaleBeyondBuildVolume()
{
    startWithBox(200, 20, 10);
    QVERIFY(m_answers->seen.isEmpty());
    // Would give 300 mm in X, over the limit of 290, but it is cancelled, so no warning may
    // follow.
    run("actionScaleManual", QVector3D(1.5f, 0, 0), false, false);
    // Queued by hand because one trigger() brings up two windows: the dialog first, then the
    // warning. run() queues and checks a single answer.
    m_answers->then([](QWidget *w) {
        auto *dialog = qobject_cast<ModelModifyDialog *>(w);
        QVERIFY(dialog);
        typeInto(dialog->findChild<QDoubleSpinBox *>("x"), 2);
        dialog->findChild<QDialogButtonBox *>("buttonBox")->button(QDialogButtonBox::Ok)->click();
    });
    m_answers->press(QMessageBox::Ok);
    m_window->findChild<QAction *>("actionScaleManual")->trigger();
    QCOMPARE(m_answers->pending(), 0);

    // The cancelled dialog, the accepted dialog and the warning, in that order, so index 2 is the
    // warning.
    QCOMPARE(m_answers->seen.size(), 3);
    QCOMPARE(m_answers->seen.at(2).title, QStringLiteral("提示"));
    QCOMPARE(m_answers->seen.at(2).text,
             QStringLiteral("模型X方向限额 290 mm  ，请减少模型X方向尺寸"));
    // The warning does not undo the edit: the uniform factor 2 stands, and 200 x 20 x 10 reads 400
    // x 40 x 20.
    QCOMPARE(m_window->statusBar()->currentMessage(), sizeReadout(400, 40, 20));
}

// What is saved after a typed scale faces outward: positive volume, and the
// stored normals are those of the stored triangles.
void TestEditCommands::savedAfterScale_data()
{
    QTest::addColumn<QVector3D>("factors");
    QTest::addColumn<bool>("putOnPlatform");
    // An odd number of negative factors turns the triangles' winding inside out unless the vertex
    // order is swapped as well; the same goes for the other mirrored rows, including the one with
    // all three axes.
    QTest::newRow("mirror Z") << QVector3D(1, 1, -1) << false;
    QTest::newRow("mirror Z, then put on platform") << QVector3D(1, 1, -1) << true;
    QTest::newRow("mirror X, larger") << QVector3D(-1.5f, 1.5f, 1.5f) << false;
    QTest::newRow("mirror all three") << QVector3D(-1, -1, -1) << true;
    QTest::newRow("non-uniform") << QVector3D(1, 5, 0.1f) << false;
}

void TestEditCommands::savedAfterScale()
{
    QFETCH(QVector3D, factors);
    QFETCH(bool, putOnPlatform);

    // A wedge: its slanted faces turn under a non-uniform scale.
    QVector<Triangle> wedge;
    const QVector3D p[6] = {{0, 0, 0}, {30, 0, 0}, {0, 30, 0}, {0, 0, 3}, {30, 0, 3}, {0, 30, 3}};
    // Each triangle runs counter-clockwise seen from outside, and together they close the solid;
    // the signed volume below relies on both. Under factors (1, 5, 0.1) the slanted side's normal
    // turns from the direction (1, 1, 0) to (5, 1, 0), so merely scaling or keeping the old normal
    // is noticed.
    const int faces[8][3]
        = {{0, 2, 1}, {3, 4, 5}, {0, 1, 4}, {0, 4, 3}, {1, 2, 5}, {1, 5, 4}, {2, 0, 3}, {2, 3, 5}};
    for (const auto &f : faces)
        wedge.append({p[f[0]], p[f[1]], p[f[2]]});
    const QString file = m_dir->filePath("wedge.stl");
    QVERIFY(writeFile(file, binaryStl(wedge)));
    m_window->loadModelFile(file);
    QCOMPARE(m_window->view()->container.facets.size(), 8);

    run("actionScaleManual", factors, true, true);
    if (putOnPlatform) {
        m_window->findChild<QAction *>("actionPutOnPlatform")->trigger();
        float minZ = 1e30f;
        for (const Facet &f : documentFacets(*m_window))
            for (const QVector3D &v : f.vertices)
                minZ = qMin(minZ, v.z());
        QCOMPARE(minZ, 0.0f);
        QCOMPARE(modelOffset(*m_window).z(), 0.0f);
    }

    const QString saved = m_dir->filePath("saved.stl");
    m_answers->chooseFile(saved);
    m_window->findChild<QAction *>("actionSaveAs")->trigger();
    QCOMPARE(m_answers->pending(), 0);

    // Read back by hand, not through the reader under test.
    QFile in(saved);
    QVERIFY(in.open(QIODevice::ReadOnly));
    QDataStream data(&in);
    // Binary STL holds little-endian 32-bit floats, while QDataStream defaults to big-endian and
    // reads floats as 64-bit.
    data.setByteOrder(QDataStream::LittleEndian);
    data.setFloatingPointPrecision(QDataStream::SinglePrecision);
    QVERIFY(data.skipRawData(80) == 80);
    qint32 count = 0;
    data >> count;
    QCOMPARE(count, 8);
    double volume = 0;
    for (int i = 0; i < count; ++i) {
        // Index 0 is the stored normal, 1 to 3 are the corners.
        QVector3D v[4];
        for (QVector3D &vec : v) {
            float x, y, z;
            data >> x >> y >> z;
            vec = QVector3D(x, y, z);
        }
        // The two bytes that end each 50-byte record; they must be read for the next facet to line
        // up.
        qint16 attribute;
        data >> attribute;
        // Signed volume of the tetrahedron between the origin and this facet. Over a closed
        // surface the sum is the solid's volume, positive when the facets face outward and
        // negative when they face inward, wherever the origin lies.
        volume += QVector3D::dotProduct(v[1], QVector3D::crossProduct(v[2], v[3])) / 6.0;
        const QVector3D normal = QVector3D::crossProduct(v[2] - v[1], v[3] - v[1]).normalized();
        QVERIFY2((v[0] - normal).length() < 1e-5f,
                 qPrintable(QStringLiteral("facet %1: stored (%2, %3, %4), true (%5, %6, %7)")
                                .arg(i)
                                .arg(v[0].x())
                                .arg(v[0].y())
                                .arg(v[0].z())
                                .arg(normal.x())
                                .arg(normal.y())
                                .arg(normal.z())));
    }
    // Reading past the end yields zeros without stopping the loop, so a file cut short is caught
    // here.
    QCOMPARE(data.status(), QDataStream::Ok);
    // The wedge holds 1350, so "mirror X, larger" expects 1350 * 3.375 = 4556.25. Only the
    // expected side drops the sign: a model saved inside out gives a negative volume and fails.
    const double expected = 0.5 * 30 * 30 * 3 * std::fabs(factors.x() * factors.y() * factors.z());
    QVERIFY2(qAbs(volume - expected) < 1e-3 * expected, qPrintable(QString::number(volume)));
}

// A factor of 0 would flatten the model for good: the dialog says so and
// stays open; a valid value then goes through.
void TestEditCommands::zeroFactorRefused()
{
    startWithBox(10, 20, 30);
    QString warning;
    m_answers->then([&](QWidget *w) {
        auto *dialog = qobject_cast<ModelModifyDialog *>(w);
        QVERIFY(dialog);
        // Uncoupled, so that only Z changes: the final size is 10 x 20 x 60.
        dialog->findChild<QCheckBox *>("uniform")->setChecked(false);
        typeInto(dialog->findChild<QDoubleSpinBox *>("z"), 0);
        // The warning is answered from inside this click.
        m_answers->then([&](QWidget *box) {
            warning = qobject_cast<QMessageBox *>(box) ? qobject_cast<QMessageBox *>(box)->text()
                                                       : QString();
            qobject_cast<QMessageBox *>(box)->button(QMessageBox::Ok)->click();
        });
        dialog->findChild<QDialogButtonBox *>("buttonBox")->button(QDialogButtonBox::Ok)->click();
        // The click returns once the warning is closed, so this sees the dialog after the refusal.
        QVERIFY(dialog->isVisible());
        QVERIFY(!dialog->accepted);
        typeInto(dialog->findChild<QDoubleSpinBox *>("z"), 2);
        dialog->findChild<QDialogButtonBox *>("buttonBox")->button(QDialogButtonBox::Ok)->click();
    });
    m_window->findChild<QAction *>("actionScaleManual")->trigger();
    QCOMPARE(m_answers->pending(), 0);
    QVERIFY2(warning.contains(QStringLiteral("0")), qPrintable(warning));
    QVERIFY(qFuzzyCompare(extentsOf(*m_window), QVector3D(10, 20, 60)));

    // Rotate and move take 0 as they are.
    run("actionTranslateManual", QVector3D(0, 0, 0), false, true);
    // The scale dialog, its warning and the move dialog: a fourth entry would mean that the zero
    // move was questioned too.
    QCOMPARE(m_answers->seen.size(), 3);
}

ZELT_TEST_MAIN(TestEditCommands)

#include "tst_editcommands.moc"

// Each model's own settings, support blockers and enforcers and printing
// one at a time, through the window's commands.
#include <QtTest>

#include <QAction>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QUndoStack>

#include <memory>

#include "mainwindow.h"
#include "modelloader.h"
#include "plate.h"
#include "printhead.h"
#include "triglwidget.h"
#include "slicerun.h"
#include "support/gcodemoves.h"
#include "support/modalanswerer.h"
#include "support/stlbuilder.h"
#include "support/testmain.h"

using namespace zelttest;

// The cases share one window, one answerer and one settings store, so whatever a case changes is
// still there for the next one. The cases therefore begin with openTwoCubes, which leaves a plate
// of exactly two cubes, and undo at their end the switches and standing answers they changed.
class TestPlateObjectsWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void ownSettingsAreOneStep();
    void supportBoxes_data();
    void supportBoxes();
    void oneAtATimeKeepsClearance();
    void slicedWithOwnSettings();
    void oneAtATimeRefusedNamed();

private:
    QAction *action(const char *name) { return m_window->findChild<QAction *>(name); }
    // Goes through the menu commands and their file dialogs, so opening itself is tested along the
    // way. Index 0 is the opened cube and index 1 the added one.
    void openTwoCubes();
    // The view's pixel at a platform point.
    QPoint pixelAt(const QVector3D &p) const;

    QTemporaryDir m_dir;
    // Members are destroyed in reverse order, so the window goes before the answerer, and both go
    // before the folder holding their files.
    std::unique_ptr<ModalAnswerer> m_answers;
    std::unique_ptr<MainWindow> m_window;
};

void TestPlateObjectsWindow::initTestCase()
{
    // Closing the last visible window would otherwise make the application quit while cases are
    // still to run.
    qApp->setQuitOnLastWindowClosed(false);
    // A type has to be registered before QSignalSpy can record it as a signal's argument or a
    // queued connection can carry it.
    qRegisterMetaType<QProcess::ExitStatus>();
    QVERIFY(writeBoxStl(m_dir.filePath("cube.stl"), {0, 0, 0}, {20, 20, 20}));
    // The working folder a slice needs, and the engine wrapper.
    QVERIFY(QDir::setCurrent(m_dir.path()));
    QDir().mkpath(QStringLiteral("profile"));
    // QFile::copy does not create folders, so mkpath comes first. The two spaces in the name are
    // part of it, and the lastProfile setting below has to match it exactly.
    QVERIFY(QFile::copy(QStringLiteral(ZELT_SOURCE_DIR "/resources/profiles/Normal  Quality"),
                        QStringLiteral("profile/Normal  Quality")));
    // Put in front of the existing PATH, so that the build's own tools are found before others of
    // the same name.
    qputenv("PATH", QByteArray(ZELT_BINARY_DIR "/tools:") + qgetenv("PATH"));
    QSettings settings;
    // Stored before the window is made, so the values are already there whenever the window or its
    // slicing dialog reads them.
    settings.setValue(QStringLiteral("slicerdialog/lastProfile"),
                      QStringLiteral("Normal  Quality"));
    settings.setValue(QStringLiteral("slicerdialog/lastLayerThickness"), 200);
    settings.setValue(QStringLiteral("slicerdialog/lastInfillLineSpacing"), 2000);
    // In place before the window is constructed, so a box opened during start-up is answered too.
    m_answers.reset(new ModalAnswerer);
    // Opening over the edits of the case before lets them go.
    m_answers->always(QStringLiteral("QMessageBox"), ModalAnswerer::pressing(QMessageBox::No));
    m_window.reset(new MainWindow);
    m_window->show();
    // The cases turn platform points into pixels and click on them, which needs a view that has
    // its real size on screen.
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestPlateObjectsWindow::cleanupTestCase()
{
    // Destroyed while the answerer still lives, so a dialog raised on the way out is counted
    // before the check below.
    m_window.reset();
    QCOMPARE(m_answers->unexpected, 0);
}

void TestPlateObjectsWindow::openTwoCubes()
{
    // Queued before the trigger, because trigger() returns only after the modal file dialog has
    // been closed.
    m_answers->chooseFile(m_dir.filePath("cube.stl"), true);
    action("actionOpen")->trigger();
    m_answers->chooseFile(m_dir.filePath("cube.stl"), true);
    action("actionAddModel")->trigger();
    // Nothing left in the queue shows that both commands really asked for a file.
    QCOMPARE(m_answers->pending(), 0);
    QCOMPARE(m_window->plate()->count(), 2);
}

// Maps through the camera to normalised device coordinates, where the view spans -1 to 1, then to
// widget pixels. Widget y grows downwards, hence 1 - y. In an 800 by 600 view, ndc (0, 0.5) gives
// x = 1 / 2 * 800 = 400 and y = 0.5 / 2 * 600 = 150. A point outside the camera's view yields a
// pixel outside the widget; callers check by picking.
QPoint TestPlateObjectsWindow::pixelAt(const QVector3D &p) const
{
    TriGLWidget *view = m_window->view();
    const QVector3D ndc = view->viewProjection().map(p);
    return QPoint(int((ndc.x() + 1) / 2 * view->width()), int((1 - ndc.y()) / 2 * view->height()));
}

// Opens the same dialog three times, to accept, to cancel and to be refused, and counts undo steps
// against one starting value. Duplicate then shows that the accepted values, and not the cancelled
// ones, are what the model holds.
void TestPlateObjectsWindow::ownSettingsAreOneStep()
{
    openTwoCubes();
    Plate *plate = m_window->plate();
    // Models are followed by id from here on: find() takes an id, while at() takes a position in
    // the plate.
    const int first = plate->at(0).id(), second = plate->at(1).id();
    plate->setSelection({first});
    const int steps = m_window->undoStack()->count();

    // The function runs on the dialog once trigger() below has opened it, so it must be queued
    // first and must close the dialog itself, or trigger() would not return.
    m_answers->then([](QWidget *w) {
        w->findChild<QSpinBox *>(QStringLiteral("spinInfill"))->setValue(100);
        auto *walls = w->findChild<QSpinBox *>(QStringLiteral("spinWalls"));
        walls->setValue(4);
        auto *support = w->findChild<QComboBox *>(QStringLiteral("comboSupport"));
        support->setCurrentIndex(1);
        w->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))
            ->button(QDialogButtonBox::Ok)
            ->click();
    });
    action("actionObjectSettings")->trigger();
    QCOMPARE(m_answers->pending(), 0);
    // Three fields were changed, yet the accepted dialog counts as a single step.
    QCOMPARE(m_window->undoStack()->count(), steps + 1);
    // A copy, so it can still be compared with the duplicate after the plate has changed.
    const ModelSettings own = plate->find(first)->settings;
    QCOMPARE(own.value(QStringLiteral("infill_sparse_density")), QStringLiteral("100"));
    QCOMPARE(own.value(QStringLiteral("wall_line_count")), QStringLiteral("4"));
    QCOMPARE(own.value(QStringLiteral("support_enable")), QStringLiteral("true"));
    // A field left alone is absent from the model's settings instead of being stored with its
    // current value.
    QVERIFY(!own.has(QStringLiteral("infill_pattern")));
    QVERIFY(plate->find(second)->settings.isPlain());
    // The readout names the model's own settings.
    QVERIFY2(m_window->resultLabel()->text().contains(QStringLiteral("infill_sparse_density=100")),
             qPrintable(m_window->resultLabel()->text()));

    // Cancel changes nothing; the dialog opens on the model's own values.
    m_answers->then([](QWidget *w) {
        QCOMPARE(w->findChild<QSpinBox *>(QStringLiteral("spinInfill"))->value(), 100);
        // Gives Cancel an edit to throw away. Had the 5 reached the model, the comparison of the
        // duplicate with own below would fail.
        w->findChild<QSpinBox *>(QStringLiteral("spinInfill"))->setValue(5);
        qobject_cast<QDialog *>(w)->reject();
    });
    action("actionObjectSettings")->trigger();
    QCOMPARE(m_window->undoStack()->count(), steps + 1);

    // A value the engine cannot take per model is refused in the dialog,
    // which stays open with the reason; nothing changes.
    QString refusal;
    bool stayedOpen = false;
    // Two answers are queued for one trigger. This one runs on the settings dialog, and its click
    // on Ok opens the message box, which takes the second answer while this function is still
    // inside click().
    m_answers->then([&stayedOpen](QWidget *w) {
        w->findChild<QComboBox *>(QStringLiteral("comboAdhesion"))->setCurrentIndex(1);
        // The refusal's box is answered inside the click.
        w->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))
            ->button(QDialogButtonBox::Ok)
            ->click();
        // Read after the refusal's box has closed and before reject() hides the dialog, the one
        // moment that tells whether Ok left it open.
        stayedOpen = w->isVisible();
        qobject_cast<QDialog *>(w)->reject();
    });
    // If something other than a message box turns up, refusal stays empty and the check for
    // adhesion_type fails, but the dialog is still closed so the test does not hang.
    m_answers->then([&refusal](QWidget *w) {
        if (auto *box = qobject_cast<QMessageBox *>(w))
            refusal = box->text();
        qobject_cast<QDialog *>(w)->reject();
    });
    action("actionObjectSettings")->trigger();
    QCOMPARE(m_answers->pending(), 0);
    QVERIFY2(refusal.contains(QStringLiteral("adhesion_type")), qPrintable(refusal));
    QVERIFY(stayedOpen);
    QCOMPARE(m_window->undoStack()->count(), steps + 1);

    // Duplicate carries them; undo takes them away again.
    m_answers->then([](QWidget *w) {
        // One copy of the selected first cube, which is appended and so found at index 2.
        if (auto *input = qobject_cast<QInputDialog *>(w))
            input->setIntValue(1);
        qobject_cast<QDialog *>(w)->accept();
    });
    action("actionDuplicate")->trigger();
    QCOMPARE(plate->count(), 3);
    QCOMPARE(plate->at(2).settings, own);
    // The first undo removes the copy, the second takes back the settings step, which leaves the
    // first cube plain again.
    m_window->undoStack()->undo();
    m_window->undoStack()->undo();
    QVERIFY(plate->find(first)->settings.isPlain());
}

// The role is passed as an int, so ModelRole does not have to be a registered meta-type for
// QFETCH.
void TestPlateObjectsWindow::supportBoxes_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<int>("role");
    QTest::newRow("blocker") << QByteArray("actionAddSupportBlocker")
                             << int(ModelRole::SupportBlocker);
    QTest::newRow("enforcer") << QByteArray("actionAddSupportEnforcer")
                              << int(ModelRole::SupportEnforcer);
}

// Follows one box through its life: placed by a click on a cube's top face, sized in a dialog,
// moved along by Arrange, then saved and read back. Both rows of the data table take the same path
// and differ in command and expected role.
void TestPlateObjectsWindow::supportBoxes()
{
    QFETCH(QByteArray, command);
    QFETCH(int, role);
    openTwoCubes();
    Plate *plate = m_window->plate();
    // Copied, so the bounds and id stay those from before the box was added.
    const PlacedModel host = plate->at(0);
    const int steps = m_window->undoStack()->count();
    // The top face's centre, as the camera sees it.
    const QVector3D lo = host.worldMin(), hi = host.worldMax();
    const QVector3D top((lo.x() + hi.x()) / 2, (lo.y() + hi.y()) / 2, hi.z());
    const QPoint at = pixelAt(top);
    int id = 0;
    Facet face;
    // Makes sure the pixel really hits the first cube, so a failure further down is not caused by
    // a click that missed.
    QVERIFY(m_window->view()->faceAt(at, &id, &face));
    QCOMPARE(id, host.id());

    action(command.constData())->trigger();
    // The command is a mode: triggering it only arms the view, the click on the model does the
    // work, and the command is unchecked again once the box is placed.
    QVERIFY(action(command.constData())->isChecked());
    // Three sizes in the order x, y, z. The 8 and 6 are kept, while 1000 comes out as the height
    // of the build volume. The click opens this dialog, so the answer is queued ahead of it.
    m_answers->then([](QWidget *w) {
        auto *input = qobject_cast<QInputDialog *>(w);
        QVERIFY(input);
        input->setTextValue(QStringLiteral("8, 6, 1000"));
        input->accept();
    });
    QTest::mouseClick(m_window->view(), Qt::LeftButton, Qt::NoModifier, at);
    QCOMPARE(m_answers->pending(), 0);
    QVERIFY(!action(command.constData())->isChecked());
    QCOMPARE(m_window->undoStack()->count(), steps + 1);
    QCOMPARE(plate->count(), 3);
    const PlacedModel box = plate->at(2);
    QCOMPARE(int(box.settings.role), role);
    // Centred on the point clicked, cut to the machine's height, on the platform.
    const QVector3D size = box.worldMax() - box.worldMin();
    QVERIFY(qAbs(size.x() - 8) < 1e-3f && qAbs(size.y() - 6) < 1e-3f);
    QCOMPARE(size.z(), float(m_window->buildVolume().height));
    const QPointF centre = box.footprint().center();
    // One millimetre of tolerance, because the click falls on a whole pixel and so lands slightly
    // beside the exact centre.
    QVERIFY2(qAbs(centre.x() - double(top.x())) < 1 && qAbs(centre.y() - double(top.y())) < 1,
             qPrintable(QStringLiteral("%1 %2").arg(centre.x()).arg(centre.y())));
    QVERIFY(box.worldMin().z() >= 0);

    // Arrange moves the box with its model.
    const QPointF apart = centre - plate->find(host.id())->footprint().center();
    action("actionArrange")->trigger();
    // Arrange may move both, so only the distance between their centres is compared. The cube is
    // looked up again, since host still holds its old place.
    const QPointF after = plate->find(box.id())->footprint().center()
        - plate->find(host.id())->footprint().center();
    QVERIFY(qAbs(after.x() - apart.x()) < 1e-3 && qAbs(after.y() - apart.y()) < 1e-3);

    // Saved in the plate's 3MF, and opened again as a box.
    const QString saved = m_dir.filePath(QStringLiteral("boxes.3mf"));
    m_answers->chooseFile(saved, true);
    action("actionSavePlate3mf")->trigger();
    QCOMPARE(m_answers->pending(), 0);
    m_answers->chooseFile(saved, true);
    action("actionOpen")->trigger();
    QCOMPARE(m_answers->pending(), 0);
    QCOMPARE(plate->count(), 3);
    QCOMPARE(int(plate->at(2).settings.role), role);

    // Drops the history and returns the stack to its clean state before the next case opens its
    // cubes.
    m_window->undoStack()->clear();
}

// Arranges the same two cubes three times, with the option off, with it on, and with a clearance
// set for the machine, measuring the gap after each.
void TestPlateObjectsWindow::oneAtATimeKeepsClearance()
{
    openTwoCubes();
    Plate *plate = m_window->plate();
    const double clearance
        = PrintHead::forMachine(QSettings().value(QStringLiteral("MainWindow/type")).toInt())
              .clearance;
    // The signed gap between two upright rectangles: the largest of the four edge distances,
    // negative when they overlap. With a from x 0 to 20 and b from 25 to 45 on the same y range,
    // the x distances are -45 and 5 and the y ones -20, so the gap is 5. The plate is read at each
    // call, so the result follows every arrange.
    const auto gap = [plate] {
        const QRectF a = plate->at(0).footprint(), b = plate->at(1).footprint();
        return qMax(qMax(a.left() - b.right(), b.left() - a.right()),
                    qMax(a.top() - b.bottom(), b.top() - a.bottom()));
    };
    action("actionArrange")->trigger();
    // Shows that a plain arrange packs closer than the clearance, so the wider gap below comes
    // from the option.
    QVERIFY(gap() < clearance);

    action("actionOneAtATime")->setChecked(true);
    action("actionArrange")->trigger();
    QVERIFY2(gap() >= clearance, qPrintable(QString::number(gap())));
    // Kept for the next start.
    QVERIFY(QSettings().value(QStringLiteral("slicerdialog/oneAtATime")).toBool());
    // A machine's own head clearance wins over its type's.
    QSettings().setValue(QStringLiteral("MainWindow/headClearance"), 45);
    action("actionArrange")->trigger();
    QVERIFY2(gap() >= 45, qPrintable(QString::number(gap())));
    QSettings().remove(QStringLiteral("MainWindow/headClearance"));
    // The window is shared, so the option is put back for the cases that follow.
    action("actionOneAtATime")->setChecked(false);
}

void TestPlateObjectsWindow::slicedWithOwnSettings()
{
    openTwoCubes();
    Plate *plate = m_window->plate();
    // Far apart, the first solid, the second hollow.
    plate->setPlacements(plate->translated({plate->at(0).id()},
                                           QVector3D(-60, 0, 0) - plate->at(0).placement.offset));
    // Moving by target minus current offset puts the cube exactly on the target wherever it stood:
    // from (12, 3, 0) the shift is (48, -3, 0), which ends at (60, 0, 0).
    plate->setPlacements(plate->translated({plate->at(1).id()},
                                           QVector3D(60, 0, 0) - plate->at(1).placement.offset));
    ModelSettings solid, hollow;
    solid.set(QStringLiteral("infill_sparse_density"), QStringLiteral("100"));
    hollow.set(QStringLiteral("infill_sparse_density"), QStringLiteral("0"));
    plate->setSettings(plate->at(0).id(), solid);
    plate->setSettings(plate->at(1).id(), hollow);

    const QString saveAs = m_dir.filePath(QStringLiteral("own.gcode"));
    answerSlicingDialogs(*m_answers, saveAs);
    // Set up before slicing starts, so the finish cannot be missed.
    QSignalSpy finished(m_window->slicingRun(), &SliceRun::finished);
    // Called through the meta-object by name. Within one thread this is a direct call, so the slot
    // has returned before the next line looks at the run.
    QMetaObject::invokeMethod(m_window.get(), "on_actionSlice_triggered");
    QVERIFY2(m_window->slicingRun()->isRunning(), qPrintable(m_window->resultLabel()->text()));
    // Waits at most 300000 ms, five minutes, for the real engine.
    QVERIFY(finished.wait(300000));
    QVERIFY2(m_window->slicingRun()->outcome().succeeded(),
             qPrintable(m_window->slicingRun()->outcome().reason));
    QVERIFY(
        m_window->slicingRun()->arguments().contains(QStringLiteral("plate=./model/temp.plate")));
    QFile out(saveAs);
    QVERIFY(out.open(QIODevice::ReadOnly));
    // Inside the walls, between bottom and top: plastic in the first only.
    double first = 0, second = 0;
    // The cubes at x -60 and 60 print around x 85 and 205, as the platform's centre lies at (145,
    // 115) in the G-code. The 9 mm window leaves out the outer millimetre of the 20 mm cube, and z
    // 5 to 15 keeps away from its bottom and top.
    for (const ExtrudingMove &m : extrudingMoves(out.readAll())) {
        if ((m.type != "FILL" && m.type != "SKIN") || m.z < 5 || m.z > 15)
            continue;
        if (qAbs(m.to.x() - 85) < 9 && qAbs(m.to.y() - 115) < 9)
            first += m.filament;
        if (qAbs(m.to.x() - 205) < 9 && qAbs(m.to.y() - 115) < 9)
            second += m.filament;
    }
    QVERIFY2(first > 100, qPrintable(QString::number(first)));
    // Nothing may have been added here at all, so zero is compared without a margin.
    QCOMPARE(second, 0.0);
    m_window->undoStack()->clear();
    // Puts back the standing answer from initTestCase, which the slicing answers may have changed.
    m_answers->always(QStringLiteral("QMessageBox"), ModalAnswerer::pressing(QMessageBox::No));
}

// The check for room happens before the engine starts, so the refusal can be read as soon as the
// slot returns and there is no finish to wait for.
void TestPlateObjectsWindow::oneAtATimeRefusedNamed()
{
    openTwoCubes();
    Plate *plate = m_window->plate();
    // 10 mm apart: closer than any print head's clearance.
    plate->setPlacements(plate->translated({plate->at(0).id()},
                                           QVector3D(-15, 0, 0) - plate->at(0).placement.offset));
    // Offsets of -15 and 15 put the centres 30 mm apart; less two half cubes of 10 mm, that leaves
    // the 10 mm gap.
    plate->setPlacements(plate->translated({plate->at(1).id()},
                                           QVector3D(15, 0, 0) - plate->at(1).placement.offset));
    action("actionOneAtATime")->setChecked(true);
    answerSlicingDialogs(*m_answers, m_dir.filePath(QStringLiteral("close.gcode")));
    QMetaObject::invokeMethod(m_window.get(), "on_actionSlice_triggered");
    // Switched off before the checks, since a failing check leaves the function and would hand the
    // option on to the next case.
    action("actionOneAtATime")->setChecked(false);
    QVERIFY(!m_window->slicingRun()->isRunning());
    const QString reason = m_window->slicingRun()->refusal();
    // Both models come from cube.stl, so the name has to appear twice for the reason to name the
    // pair.
    QVERIFY2(reason.count(QStringLiteral("cube")) >= 2, qPrintable(reason));
    QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("close.gcode"))));
    m_window->undoStack()->clear();
    m_answers->always(QStringLiteral("QMessageBox"), ModalAnswerer::pressing(QMessageBox::No));
}

// The test class is declared in a source file, so its meta-object code comes from the .moc include
// that follows.
ZELT_TEST_MAIN(TestPlateObjectsWindow)
#include "tst_plateobjectswindow.moc"

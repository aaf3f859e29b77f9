// The whole road of a model through the window: open, edit, save under a
// new name, reopen from the recent list after a restart, change machine.
#include "support/windowplate.h"
#include "support/testmain.h"
#include <QAction>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QStandardPaths>
#include <QStatusBar>
#include <QtTest>

#include <memory>

#include "mainwindow.h"
#include "support/modalanswerer.h"
#include "modelmodifydialog.h"
#include "sizereadout.h"
#include "support/stlbuilder.h"
#include "triglwidget.h"

using namespace zelttest;

// Walks one STL box through the main window in a single long test, where every step starts from
// the state the previous one left. Answers to modal dialogs are queued in m_answers before the
// action that opens them is triggered, because the trigger returns only once they are dealt with;
// a pending count of zero then shows that they were used. A restart is played by closing the
// window and building another in the same process, so only stored state carries over.
class TestModelWorkflow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void wholeRoad();

private:
    void start();
    void exitWindow();
    void edit(const char *actionName, const QVector3D &values);
    QAction *action(const char *name) const
    {
        return m_window->findChild<QAction *>(QLatin1String(name));
    }
    QVector3D extents() const
    {
        const ModelExtents e = shownExtents(*m_window);
        return QVector3D(float(e.x), float(e.y), float(e.z));
    }

    // Members are destroyed in reverse order, so the directory outlives the window.
    QTemporaryDir m_dir;
    QString m_startDir;
    std::unique_ptr<MainWindow> m_window;
    ModalAnswerer m_answers;
};

void TestModelWorkflow::initTestCase()
{
    // The test closes its window and carries on with a new one; by default, closing the last
    // window would ask the application to quit.
    qApp->setQuitOnLastWindowClosed(false);
    QSettings().clear();
    m_startDir = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_dir.path()));
}

void TestModelWorkflow::cleanupTestCase()
{
    m_window.reset();
    // Leave the temporary directory before m_dir removes it, since some platforms refuse to delete
    // a current directory.
    QDir::setCurrent(m_startDir);
    QCOMPARE(m_answers.unexpected, 0);
}

void TestModelWorkflow::start()
{
    // The new window is constructed before reset() destroys the old one, so whatever it reads at
    // construction must have been stored by the time the old one closed.
    m_window.reset(new MainWindow);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestModelWorkflow::exitWindow()
{
    m_answers.press(QMessageBox::No); // do not save the model
    action("actionExit")->trigger();
    QCOMPARE(m_answers.pending(), 0);
    QVERIFY(!m_window->isVisible());
}

void TestModelWorkflow::edit(const char *actionName, const QVector3D &values)
{
    m_answers.then([values](QWidget *w) {
        auto *dialog = qobject_cast<ModelModifyDialog *>(w);
        QVERIFY(dialog);
        // With the box checked only x is typed, so a uniform edit ignores the y and z of the
        // values.
        const bool uniform = dialog->findChild<QCheckBox *>("uniform")->isChecked();
        const char *names[] = {"x", "y", "z"};
        for (int i = 0; i < (uniform ? 1 : 3); ++i) {
            auto *spin = dialog->findChild<QDoubleSpinBox *>(names[i]);
            spin->setFocus();
            // Selecting everything makes the typed digits replace the old value instead of joining
            // it.
            spin->selectAll();
            QTest::keyClicks(spin, QString::number(values[i]));
        }
        dialog->findChild<QDialogButtonBox *>("buttonBox")->button(QDialogButtonBox::Ok)->click();
    });
    action(actionName)->trigger();
    QCOMPARE(m_answers.pending(), 0);
}

void TestModelWorkflow::wholeRoad()
{
    const QString sample = m_dir.filePath("sample.stl");
    const QString saved = m_dir.filePath("sample-big.stl");
    // The corners give 28+12=40, 34-4=30 and 21-1=20, placed away from the origin.
    QVERIFY(writeFile(sample, asciiStl(box({-12, 4, 1}, {28, 34, 21}), "solid sample")));

    start();
    m_answers.chooseFile(sample);
    action("actionOpen")->trigger();
    QCOMPARE(m_answers.pending(), 0);
    QCOMPARE(m_window->resultLabel()->text(), sizeReadout(40, 30, 20));
    // windowTitle() returns the text as it was set, with the [*] modified marker still in it.
    QCOMPARE(m_window->windowTitle(), QStringLiteral("sample.stl[*]---Norvane--3D Printer"));

    edit("actionScaleManual", QVector3D(1.5f, 0, 0));
    QCOMPARE(extents(), QVector3D(60, 45, 30));
    QCOMPARE(m_window->statusBar()->currentMessage(), sizeReadout(60, 45, 30));

    edit("actionRotateManual", QVector3D(90, 0, 0));
    // A quarter turn about x swaps y and z, 60x45x30 to 60x30x45; the comparison is fuzzy because
    // rotation rounds.
    QVERIFY(qFuzzyCompare(extents(), QVector3D(60, 30, 45)));

    edit("actionTranslateManual", QVector3D(10, -5, 5));
    QCOMPARE(modelOffset(*m_window), QVector3D(10, -5, 5));
    action("actionPutOnPlatform")->trigger();
    // Only z drops to 0 here; x and y wait for the centring.
    QCOMPARE(modelOffset(*m_window), QVector3D(10, -5, 0));
    action("actionCenterOnPlatform")->trigger();
    QCOMPARE(modelOffset(*m_window), QVector3D(0, 0, 0));

    m_answers.chooseFile(saved);
    action("actionSaveAs")->trigger();
    QCOMPARE(m_answers.pending(), 0);
    // A binary STL has an 80-byte header, a 4-byte count and 50 bytes per facet: 684 bytes for the
    // box's 12 triangles.
    QCOMPARE(QFileInfo(saved).size(), qint64(84 + 50 * 12));
    QCOMPARE(m_window->windowTitle(), QStringLiteral("sample-big.stl"));
    QCOMPARE(m_window->recentFileList(), (QStringList {saved, sample}));

    exitWindow();
    start();
    QList<QAction *> entries = m_window->recentFileActions();
    QCOMPARE(entries.at(0)->text(), QStringLiteral("&1 sample-big.stl"));
    QCOMPARE(entries.at(1)->text(), QStringLiteral("&2 sample.stl"));
    QVERIFY(entries.at(0)->isVisible() && entries.at(1)->isVisible()
            && !entries.at(2)->isVisible());
    entries.at(0)->trigger();
    // The turned and scaled size comes back from the file alone, so the edits were saved into its
    // facets.
    QVERIFY(qFuzzyCompare(extents(), QVector3D(60, 30, 45)));
    QCOMPARE(m_window->windowTitle(), QStringLiteral("sample-big.stl"));
    QCOMPARE(m_window->view()->platformHalfX, 145);

    // Switch to T5; the notice's OK ends the application after the
    // unsaved-model question.
    m_answers.then([](QWidget *w) {
        QTest::mouseClick(w->findChild<QRadioButton *>("radioButtonT5"), Qt::LeftButton);
        w->findChild<QDialogButtonBox *>("buttonBox")->button(QDialogButtonBox::Ok)->click();
    });
    // Answers are queued in the order the boxes appear, all within the one trigger below.
    m_answers.press(QMessageBox::Ok);
    m_answers.press(QMessageBox::No);
    action("actionType")->trigger();
    QCOMPARE(m_answers.pending(), 0);
    QVERIFY(!m_window->isVisible());

    // At the next start the T5 volume is in force everywhere.
    start();
    QCOMPARE(m_window->view()->platformHalfX, 90);
    QCOMPARE(m_window->view()->platformHalfY, 80);
    QCOMPARE(m_window->view()->platformHeight, 160);
    QCOMPARE(m_window->recentFileActions().at(0)->data().toString(), saved);
    m_window->recentFileActions().at(0)->trigger();
    QCOMPARE(m_window->statusBar()->currentMessage(), saved + " open successful");
    // 60 x 30 x 45 fits the T5 as well: no box was needed.
    QCOMPARE(m_answers.pending(), 0);
    QCOMPARE(m_answers.unexpected, 0);
}

ZELT_TEST_MAIN(TestModelWorkflow)

#include "tst_modelworkflow.moc"

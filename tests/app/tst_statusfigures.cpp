// The figures in the status bar through the real window: with several
// models they name what they measure, follow the selection, and are the
// plate's own figures in the readout's number format.
#include <QAction>
#include <QLabel>
#include <QUndoStack>
#include <QtTest>

#include <memory>

#include "mainwindow.h"
#include "plate.h"
#include "sizereadout.h"
#include "support/modalanswerer.h"
#include "support/stlbuilder.h"
#include "support/testmain.h"

using namespace zelttest;

// All rows share one window, loaded once with a cube at index 0 and the same slab at 1 and 2. The
// selection carries over from row to row, so the order of the rows matters.
class TestStatusFigures : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void figuresFollowTheSelection_data();
    void figuresFollowTheSelection();

private:
    // Takes the size from the plate's bounding box around the given ids, as upper minus lower
    // corner. The test doesn't call it for an empty selection but passes zero extents instead.
    ModelExtents extentsOf(const QVector<int> &ids) const
    {
        QVector3D lo, hi;
        m_window->plate()->bounds(ids, &lo, &hi);
        return {double(hi.x() - lo.x()), double(hi.y() - lo.y()), double(hi.z() - lo.z())};
    }

    QTemporaryDir m_dir;
    std::unique_ptr<ModalAnswerer> m_answers;
    std::unique_ptr<MainWindow> m_window;
};

void TestStatusFigures::initTestCase()
{
    // Otherwise closing the last window would ask the application to quit while the test is still
    // running.
    qApp->setQuitOnLastWindowClosed(false);
    QVERIFY(writeBoxStl(m_dir.filePath("cube.stl"), {0, 0, 0}, {20, 20, 20}));
    QVERIFY(writeBoxStl(m_dir.filePath("slab.stl"), {0, 0, 0}, {60.25f, 30, 4.5f}));
    // Created before the window and read after it is gone, so its count of unexpected cases spans
    // the window's whole life.
    m_answers.reset(new ModalAnswerer);
    m_window.reset(new MainWindow);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    m_window->loadModelFile(m_dir.filePath("cube.stl"));
    QVERIFY(m_window->addModelFile(m_dir.filePath("slab.stl")));
    QVERIFY(m_window->addModelFile(m_dir.filePath("slab.stl")));
    // Also confirms the first load, whose call isn't checked above, and that adding one file twice
    // gives two models.
    QCOMPARE(m_window->plate()->count(), 3);
}

void TestStatusFigures::cleanupTestCase()
{
    // Marks the present state as the saved one, so the undo history holds no unsaved change when
    // the window goes.
    m_window->undoStack()->setClean();
    m_window.reset();
    QCOMPARE(m_answers->unexpected, 0);
}

void TestStatusFigures::figuresFollowTheSelection_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QVector<int>>("selected"); // indices on the plate
    // Has to stay first: "added" matches no branch in the test body, so the row checks the
    // selection that loading left behind.
    QTest::newRow("the model added last") << "added" << QVector<int> {2};
    QTest::newRow("select all") << "actionSelectAll" << QVector<int> {0, 1, 2};
    QTest::newRow("clear selection") << "actionClearSelection" << QVector<int> {};
    QTest::newRow("one chosen") << "first" << QVector<int> {0};
    QTest::newRow("two chosen") << "first two" << QVector<int> {0, 1};
}

void TestStatusFigures::figuresFollowTheSelection()
{
    QFETCH(QString, how);
    QFETCH(QVector<int>, selected);
    Plate *plate = m_window->plate();
    // Names starting with "action" are object names of the window's actions; the other two set the
    // selection on the plate directly.
    if (how.startsWith(QLatin1String("action")))
        m_window->findChild<QAction *>(how)->trigger();
    else if (how == QLatin1String("first"))
        plate->setSelection({plate->at(0).id()});
    else if (how == QLatin1String("first two"))
        plate->setSelection({plate->at(0).id(), plate->at(1).id()});

    // Rows name models by position, but the plate selects and measures by id.
    QVector<int> ids;
    for (int i : selected)
        ids << plate->at(i).id();
    QCOMPARE(plate->selection().size(), ids.size());
    // Built from the plate's own bounds because the overall size depends on where the models were
    // placed; the fixed texts below cover single models, whose size doesn't.
    const QString expected = plateFigures(ids.isEmpty() ? ModelExtents() : extentsOf(ids),
                                          ids.size(), extentsOf(plate->ids()), plate->count());
    QCOMPARE(m_window->resultLabel()->text(), expected);
    // The named pieces, as a user reads them.
    QVERIFY(expected.contains(QStringLiteral("平台（3 个模型）：")));
    // The selection part must appear exactly when something is selected.
    QCOMPARE(expected.contains(QStringLiteral("选中（")), !ids.isEmpty());
    if (selected == QVector<int> {0})
        QVERIFY(
            expected.startsWith(QStringLiteral("选中（1 个模型）：X 20 mm，Y 20 mm，Z 20 mm；")));
    if (selected == QVector<int> {2})
        QVERIFY2(expected.startsWith(
                     QStringLiteral("选中（1 个模型）：X 60.25 mm，Y 30 mm，Z 4.5 mm；")),
                 qPrintable(expected));
}

ZELT_TEST_MAIN(TestStatusFigures)
#include "tst_statusfigures.moc"

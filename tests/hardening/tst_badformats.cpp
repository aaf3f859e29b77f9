// Model files of every format through the main window's real Open command:
// several objects come onto the plate together, bad files are refused with the file and
// the reason named, and the model shown before stays.
#include <QtTest>

#include <QAction>
#include <QMessageBox>
#include <QTemporaryDir>

#include <memory>

#include "isolatedreader.h"
#include "mainwindow.h"
#include "plate.h"
#include "stlcontainor.h"
#include "support/badmodelfiles.h"
#include "support/modalanswerer.h"
#include "support/stlbuilder.h"
#include "support/testmain.h"
#include "triglwidget.h"

using namespace zelttest;

// Drives one real MainWindow by triggering its menu actions while a ModalAnswerer works the
// dialogs they open. Each answer is queued before the action that needs it, and the dialogs seen
// are compared afterwards. The window is shared by the open and refusal tests, so one row's plate
// is still there when the next row starts; the reader tests build a new window per row.
class TestBadFormats : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void opensSeveralObjects_data();
    void opensSeveralObjects();
    void refusesBadFile_data();
    void refusesBadFile();
    void readerEndKeepsThePlate_data();
    void readerEndKeepsThePlate();

private:
    // Looks the action up by its object name in the current window; null when the window has none
    // of that name.
    QAction *action(const char *name) { return m_window->findChild<QAction *>(name); }
    // Opens `path` through the Open dialog; a warning, if any, is answered.
    void open(const QString &path, bool expectWarning);
    QString write(const QString &name, const QByteArray &bytes);

    QTemporaryDir m_dir;
    // Declared before the window, so that at destruction the window goes first and the answerer is
    // still there for it.
    std::unique_ptr<ModalAnswerer> m_answers;
    std::unique_ptr<MainWindow> m_window;
};

void TestBadFormats::initTestCase()
{
    // Windows are replaced and destroyed during the run, which must not end the application.
    qApp->setQuitOnLastWindowClosed(false);
    m_answers.reset(new ModalAnswerer);
    m_window.reset(new MainWindow);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestBadFormats::cleanupTestCase()
{
    // Destroyed before the count is read, so that the check covers the window's teardown as well.
    m_window.reset();
    QCOMPARE(m_answers->unexpected, 0);
}

QString TestBadFormats::write(const QString &name, const QByteArray &bytes)
{
    const QString path = m_dir.filePath(name);
    // QVERIFY cannot be used in a function that returns a value, so a failed write ends the whole
    // run.
    if (!writeFile(path, bytes))
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// Clears the record first, so that classes() afterwards lists the dialogs of this call alone. The
// answers must be queued before trigger(), which returns only once the command is done. A failed
// QCOMPARE returns from this helper only, and the calling test runs on.
void TestBadFormats::open(const QString &path, bool expectWarning)
{
    m_answers->seen.clear();
    m_answers->chooseFile(path, true);
    if (expectWarning)
        m_answers->press(QMessageBox::Ok);
    action("actionOpen")->trigger();
    QCOMPARE(m_answers->pending(), 0);
}

void TestBadFormats::opensSeveralObjects_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QVector3D>("size");

    // The second item is shifted by 30 in x and 5 in z. The boxes span 0 to 10 and 30 to 40 in x,
    // which gives 40; the height is 10 and not 15 because the z shift is lost when each model is
    // set down.
    QTest::newRow("3mf, two items")
        << "two.3mf"
        << threeMfPackage(threeMfModel(threeMfBoxObject(1, 10, 10, 10),
                                       "<item objectid=\"1\"/><item objectid=\"1\" "
                                       "transform=\"1 0 0 0 1 0 0 0 1 30 0 5\"/>"))
        << QVector3D(40, 10, 10); // each model stands on the platform
    // Negative indices count back from the latest vertex: in object b, -4 is its first vertex (the
    // file's fifth) and -1 its last. In x the two objects reach from 0 to 60.
    QTest::newRow("obj, two objects")
        << "two.obj"
        << QByteArray("o a\nv 0 0 0\nv 10 0 0\nv 0 10 0\nv 0 0 10\nf 1 3 2\nf 1 2 4\nf 1 4 3\n"
                      "f 2 3 4\no b\nv 50 0 0\nv 60 0 0\nv 50 10 0\nv 50 0 20\nf -4 -2 -3\n"
                      "f -4 -3 -1\nf -4 -1 -2\nf -3 -2 -1\n")
        << QVector3D(60, 10, 20);
}

void TestBadFormats::opensSeveralObjects()
{
    QFETCH(QString, fileName);
    QFETCH(QByteArray, content);
    QFETCH(QVector3D, size);
    const QString path = write(fileName, content);
    open(path, false);
    QCOMPARE(m_answers->classes(), QStringList {"QFileDialog"});
    QCOMPARE(m_window->modelFileName(), path);
    // Both objects as models of the plate, at their places relative to each other.
    const Plate *plate = m_window->plate();
    QCOMPARE(plate->count(), 2);
    QVector3D lo, hi;
    plate->bounds(plate->ids(), &lo, &hi);
    // Compares extents and not positions, so the test does not depend on where on the platform the
    // models are put.
    for (int k = 0; k < 3; ++k)
        QVERIFY2(qAbs(hi[k] - lo[k] - size[k]) < 1e-3f, qPrintable(QString::number(hi[k] - lo[k])));
    QVERIFY(qAbs(lo.z()) < 1e-4f);
}

void TestBadFormats::refusesBadFile_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("reason");
    for (const BadModelFile &bad : badModelFiles())
        QTest::newRow(bad.row) << bad.fileName << bad.content << bad.reason;
}

void TestBadFormats::refusesBadFile()
{
    QFETCH(QString, fileName);
    QFETCH(QByteArray, content);
    QFETCH(QString, reason);

    const QString good = write(QStringLiteral("good.stl"),
                               binaryStl(box(QVector3D(0, 0, 0), QVector3D(30, 30, 15))));
    open(good, false);
    // A reference to the live mesh, while `shown` below is a copy taken before the bad file is
    // opened; comparing the two later shows whether the refusal touched the model.
    const StlContainor &mesh = m_window->view()->container;
    const QVector<Facet> shown = mesh.facets;
    QCOMPARE(shown.size(), 12);

    const QString bad = write(fileName, content);
    open(bad, true);
    QCOMPARE(m_answers->classes(), QStringList({"QFileDialog", "QMessageBox"}));
    // Index 1 exists because the comparison above returns on any other list. From here on this
    // local hides the box() helper.
    const SeenModal &box = m_answers->seen.at(1);
    QCOMPARE(box.icon, QMessageBox::Warning);
    QVERIFY2(box.text.contains(QDir::toNativeSeparators(bad)), qPrintable(box.text));
    QVERIFY2(box.text.contains(reason), qPrintable(box.text));

    // The model shown before stays, alone on the plate.
    QCOMPARE(m_window->plate()->count(), 1);
    QCOMPARE(mesh.facets.size(), shown.size());
    for (int i = 0; i < shown.size(); ++i)
        QCOMPARE(mesh.facets.at(i).vertices[0], shown.at(i).vertices[0]);
    QCOMPARE(m_window->modelFileName(), good);
}

void TestBadFormats::readerEndKeepsThePlate_data()
{
    QTest::addColumn<QByteArray>("reader");
    QTest::addColumn<int>("seconds");
    QTest::addColumn<QString>("reason");
    // Each script ends the reader in its own way: $$ is the shell's own process id, so the signal
    // hits the started process itself. With exec, sleep takes the shell's place and outlasts the
    // limit of 1 second. Exit code 3 is expected to be reported as the memory limit.
    QTest::newRow("crash") << QByteArray("kill -SEGV $$") << 60 << QStringLiteral("信号 11");
    QTest::newRow("abort") << QByteArray("kill -ABRT $$") << 60 << QStringLiteral("信号 6");
    QTest::newRow("hang") << QByteArray("exec sleep 60") << 1 << QStringLiteral("超过 1 秒");
    QTest::newRow("out of memory") << QByteArray("exit 3") << 60 << QStringLiteral("4 GiB");
}

// Whatever ends the reader process, the window says so naming the file, and
// the plate of two models it was to be added to stays as it was.
void TestBadFormats::readerEndKeepsThePlate()
{
    QFETCH(QByteArray, reader);
    QFETCH(int, seconds);
    QFETCH(QString, reason);

    // A window of its own: the plate of the row before is not saved.
    m_window.reset(new MainWindow);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    const QString good = write(QStringLiteral("good.stl"),
                               binaryStl(box(QVector3D(0, 0, 0), QVector3D(30, 30, 15))));
    open(good, false);
    m_answers->chooseFile(write(QStringLiteral("second.stl"),
                                binaryStl(box(QVector3D(0, 0, 0), QVector3D(10, 10, 10)))),
                          true);
    action("actionAddModel")->trigger();
    QCOMPARE(m_answers->pending(), 0);
    QCOMPARE(m_window->plate()->count(), 2);
    // Taken before the failing add; equal ids afterwards mean that no model was added, removed or
    // replaced.
    const QVector<int> ids = m_window->plate()->ids();

    const QString program = write(QStringLiteral("reader"), "#!/bin/sh\n" + reader + "\n");
    QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::ExeOwner));
    ReaderLimits limits;
    limits.program = program;
    limits.seconds = seconds;
    // Set only now, so that the two good models above are read under the default limits.
    setReaderLimits(limits);
    // A well-formed triangle, so that the reason in the warning comes from how the reader ended
    // and not from the content.
    const QString bad = write(QStringLiteral("part.obj"), "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    m_answers->seen.clear();
    m_answers->chooseFile(bad, true);
    m_answers->press(QMessageBox::Ok);
    action("actionAddModel")->trigger();
    QCOMPARE(m_answers->pending(), 0);
    // Back to the defaults before the message is checked, since a failing check returns at once
    // and would leave the script in place for the next row.
    setReaderLimits(ReaderLimits());
    QCOMPARE(m_answers->classes(), QStringList({"QFileDialog", "QMessageBox"}));
    const SeenModal &box = m_answers->seen.at(1);
    QCOMPARE(box.icon, QMessageBox::Warning);
    QVERIFY2(box.text.contains(QDir::toNativeSeparators(bad)), qPrintable(box.text));
    QVERIFY2(box.text.contains(reason), qPrintable(box.text));
    QCOMPARE(m_window->plate()->ids(), ids);
    // Still the opened file: neither the added second.stl nor the refused part.obj changes the
    // name.
    QCOMPARE(m_window->modelFileName(), good);
}

ZELT_TEST_MAIN(TestBadFormats)
#include "tst_badformats.moc"

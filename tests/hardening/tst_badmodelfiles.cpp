// Bad model files through the main window's real Open command: what the user
// is told, and that the model shown before and the folder survive.
#include "support/windowplate.h"
#include "support/randombytes.h"
#include "support/testmain.h"
#include <QtTest>

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QStatusBar>

#include <cmath>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

#include "support/stlbuilder.h"
#include "mainwindow.h"
#include "support/modalanswerer.h"
#include "sizereadout.h"
#include "stlcontainor.h"
#include "triglwidget.h"

using namespace zelttest;

namespace {

// A NaN or infinite coordinate is a legal bit pattern in a binary record, so a reader has to test
// each value after reading it; these two build such records.
const float qnan = std::numeric_limits<float>::quiet_NaN();
const float qinf = std::numeric_limits<float>::infinity();

// The 20 x 20 x 10 box behind most rows. Its 12 triangles are the count a full load must give.
QVector<Triangle> box()
{
    // The qualification is needed: inside this namespace the plain name box finds this very
    // function, which takes no arguments.
    return zelttest::box({0, 0, 0}, {20, 20, 10});
}

// Callers depend on the exact number text plainNumber writes: asciiBoxWith and the "-0" row search
// for strings such as "vertex 0 0 0" and "vertex 20 20 10".
QByteArray asciiBox(const QByteArray &firstLine = "solid fixture", const QByteArray &eol = "\n")
{
    return asciiStl(box(), firstLine, eol, plainNumber);
}

// The ASCII box with its first "vertex <from>" line rewritten.
QByteArray asciiBoxWith(const QByteArray &from, const QByteArray &to)
{
    // Only the first match is rewritten, so one corner of one triangle changes and the other 11
    // stay good. The 7 is the length of "vertex ", so keyword and numbers are replaced together. A
    // from that does not occur stops at the assertion.
    QByteArray text = asciiBox();
    const int at = text.indexOf("vertex " + from);
    Q_ASSERT(at >= 0);
    return text.replace(at, 7 + from.size(), "vertex " + to);
}

// The pixels follow a fixed formula, so the same encoder gives the same bytes on each run. The
// facet and notice counts of the image row rest on those bytes and must be measured again if the
// pattern or size changes.
QByteArray pngImage()
{
    QImage image(32, 32, QImage::Format_RGB32);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            image.setPixel(x, y, qRgb(x * 8, y * 8, (x ^ y) * 8));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Names and sizes of what a folder holds.
QStringList listing(const QString &dir)
{
    // QDir::System is needed to list a FIFO, which QDir otherwise leaves out. Folders get -1 in
    // place of a size, since theirs depends on the file system, and sorting by name makes two
    // listings comparable.
    QStringList list;
    for (const QFileInfo &info : QDir(dir).entryInfoList(
             QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name))
        list << QStringLiteral("%1 %2").arg(info.fileName()).arg(info.isDir() ? -1 : info.size());
    return list;
}

// Looks at the corners only, not at the normals; the normals are covered later by the check of the
// saved records.
bool allFinite(const StlContainor &mesh)
{
    for (const Facet &f : mesh.facets)
        for (const QVector3D &v : f.vertices)
            if (!std::isfinite(v.x()) || !std::isfinite(v.y()) || !std::isfinite(v.z()))
                return false;
    return true;
}

} // namespace

// Each row gets a fresh folder, window and queue of dialog answers. Answers must be queued before
// an action is triggered, because trigger() returns only after the dialogs it opened are closed. A
// test then checks that the queue is empty, and cleanup that no dialog came unasked.
class TestBadModelFiles : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void openBadFile_data();
    void openBadFile();
    void restoreWhenTheFileBecameAFifo();

private:
    // findChild gives null for an unknown object name and the callers use the result at once, so
    // the names must match those of the window's actions.
    QAction *action(const char *name) const
    {
        return window->findChild<QAction *>(QLatin1String(name));
    }

    // Belongs to the test object, not to a row, so the settings path set once in initTestCase
    // stays valid until the end.
    QTemporaryDir settingsDir;
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<ModalAnswerer> answers;
    // The working directory from before the first row; cleanup goes back to it so that the row's
    // folder is not the current one when it is removed.
    QString startDir;
};

void TestBadModelFiles::initTestCase()
{
    // A store of this process's own: ctest runs test programs side by side.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
    // Rows destroy their window one after the other; the last window closing must not make the
    // application quit while rows remain.
    qApp->setQuitOnLastWindowClosed(false);
    startDir = QDir::currentPath();
}

void TestBadModelFiles::init()
{
    // Settings stored by an earlier row's window would otherwise reach the next one. This has to
    // happen before the window is made.
    QSettings().clear();
    dir.reset(new QTemporaryDir);
    QVERIFY(dir->isValid());
    // With the row's folder as working directory, a file written to a relative path shows up in
    // the listings that openBadFile compares.
    QVERIFY(QDir::setCurrent(dir->path()));
    answers.reset(new ModalAnswerer);
}

void TestBadModelFiles::cleanup()
{
    // The window goes while the answerer still lives, so a dialog opened during its destruction is
    // still covered by the count checked next.
    window.reset();
    if (answers)
        QCOMPARE(answers->unexpected, 0);
    answers.reset();
    QDir::setCurrent(startDir);
    dir.reset();
}

void TestBadModelFiles::openBadFile_data()
{
    // kind: how the bad path is made; facets: what is loaded afterwards, -1
    // when the file is refused and the earlier model stays; dropped: facets
    // the user is told were skipped; reason: what the warning must say;
    // oversize: build-volume notices that follow a load of junk numbers;
    // cut: the user is warned that the file ends before its model does.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("facets");
    QTest::addColumn<int>("dropped");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<int>("oversize");
    QTest::addColumn<bool>("cut");

    const QString noFacets = QStringLiteral("没有三角面片");
    const QVector<Triangle> twelve = box();
    QVector<Triangle> withHoles = twelve;
    withHoles.insert(2, Triangle {QVector3D(qnan, 0, 0), QVector3D(1, 0, 0), QVector3D(0, 1, 0)});
    withHoles.insert(5, Triangle {QVector3D(0, 0, 0), QVector3D(1, qinf, 0), QVector3D(0, 1, 0)});
    withHoles.append(Triangle {QVector3D(0, 0, 0), QVector3D(1, 0, 0), QVector3D(0, 1, -qinf)});
    const QVector<Triangle> allBad
        = {{QVector3D(qnan, 0, 0), QVector3D(1, 0, 0), QVector3D(0, 1, 0)},
           {QVector3D(0, qinf, 0), QVector3D(1, 0, 0), QVector3D(0, 1, 0)}};
    QByteArray cut = binaryStl(twelve, 13);
    cut += binaryStl({twelve.first()}).mid(84, 20);

    // Refused: the model shown before stays.
    QTest::newRow("empty file") << "file" << QByteArray() << -1 << 0 << noFacets << 0 << false;
    QTest::newRow("a directory") << "directory" << QByteArray() << -1 << 0 << "directory" << 0
                                 << false;
    QTest::newRow("no read permission")
        << "unreadable" << binaryStl(twelve) << -1 << 0 << "Permission denied" << 0 << false;
    QTest::newRow("path through a plain file")
        << "notdir" << QByteArray() << -1 << 0 << "Not a directory" << 0 << false;
    QTest::newRow("read error while loading")
        << "ioerror" << QByteArray() << -1 << 0 << "Input/output error" << 0 << false;
    QTest::newRow("79 bytes of text")
        << "file"
        << QByteArray(
               "These notes are not a model; they are seventy-nine bytes of plain text.\nBye.\n")
        << -1 << 0 << noFacets << 0 << false;
    QTest::newRow("binary count 0, records follow")
        << "file" << binaryStl(twelve, 0) << -1 << 0 << noFacets << 0 << false;
    QTest::newRow("only NaN and infinite coordinates")
        << "file" << binaryStl(allBad) << -1 << 2 << "全部 2 个" << 0 << false;
    // The text reader starts over at byte 0, which a pipe cannot give back;
    // the user is told, at least, and the model stays.
    QTest::newRow("ASCII header, no facets")
        << "file" << QByteArray("solid empty\nendsolid empty\n") << -1 << 0 << noFacets << 0
        << false;
    // Loaded, with what could be read.
    // Keywords count in any case: every facet is read.
    QTest::newRow("ASCII with capitalised keywords")
        << "file" << asciiBox().toUpper() << 12 << 0 << QString() << 0 << false;
    QTest::newRow("image renamed to .stl")
        << "file" << pngImage() << 1 << 1 << QString() << 0 << true;

    QTest::newRow("random bytes") << "file" << randomBytes(4096, 20261215) << 26 << 54 << QString()
                                  << 0 << true;
    QTest::newRow("binary count -1")
        << "file" << binaryStl(twelve, -1) << 12 << 0 << QString() << 0 << false;
    QTest::newRow("binary count 2147483647")
        << "file" << binaryStl(twelve, 2147483647) << 12 << 0 << QString() << 0 << true;
    QTest::newRow("binary count beyond the data")
        << "file" << binaryStl(twelve, 1000) << 12 << 0 << QString() << 0 << true;
    QTest::newRow("binary cut inside a record")
        << "file" << cut << 12 << 0 << QString() << 0 << true;
    QTest::newRow("binary NaN and infinite facets")
        << "file" << binaryStl(withHoles) << 12 << 3 << QString() << 0 << false;
    QTest::newRow("ASCII CRLF line ends")
        << "file" << asciiBox("solid fixture", "\r\n") << 12 << 0 << QString() << 0 << false;
    QTest::newRow("ASCII no name after solid")
        << "file" << asciiBox("solid") << 12 << 0 << QString() << 0 << false;
    QTest::newRow("ASCII 1e400") << "file" << asciiBoxWith("0 0 0", "1e400 0 0") << 11 << 1
                                 << QString() << 0 << false;
    QTest::newRow("ASCII -1e400") << "file" << asciiBoxWith("20 20 10", "20 -1e400 10") << 11 << 1
                                  << QString() << 0 << false;
    QTest::newRow("ASCII nan") << "file" << asciiBoxWith("0 0 0", "0 nan 0") << 11 << 1 << QString()
                               << 0 << false;
    QTest::newRow("ASCII -0") << "file" << asciiBox().replace("vertex 0 0 0", "vertex -0 -0 -0")
                              << 12 << 0 << QString() << 0 << false;
    // Text that does not read as the format would change the geometry if
    // taken as anything: refused, naming the line.
    const QByteArray comma = asciiBoxWith("20 20 10", "1,5 20 10");
    const int commaLine = comma.left(comma.indexOf("1,5")).count('\n') + 1;
    QTest::newRow("ASCII 1,5")
        << "file" << comma << -1 << 0
        << QStringLiteral("第 %1 行无法读作 STL 文本（“1,5”）").arg(commaLine) << 0 << false;
    QTest::newRow("ASCII 0x10") << "file" << asciiBoxWith("20 20 10", "0x10 20 10") << -1 << 0
                                << QStringLiteral("“0x10”") << 0 << false;
    const QByteArray twoNumbers = asciiBoxWith("20 20 10", "20 20");
    // Named on its own line, not on the next whose first word was taken for
    // the missing number.
    const int vertexLine = twoNumbers.left(twoNumbers.indexOf("vertex 20 20\n")).count('\n') + 1;
    QTest::newRow("ASCII vertex with two numbers")
        << "file" << twoNumbers << -1 << 0
        << QStringLiteral("第 %1 行的顶点少于三个坐标（“vertex 20 20”）").arg(vertexLine) << 0
        << false;
    QByteArray facetWords = "solid words\n";
    for (int i = 0; i < 2000; ++i)
        facetWords += "facet facet facet facet facet\n";
    QTest::newRow("text of only facet words")
        << "file" << facetWords << -1 << 0 << QStringLiteral("第 2 行") << 0 << false;
    // Junk read as binary numbers: triangles without area.
    QByteArray utf16;
    const QString notes = QStringLiteral("solid notes\nmilk, eggs, flour; call the plumber\n");
    for (int i = 0; i < 20; ++i)
        utf16.append(reinterpret_cast<const char *>(notes.utf16()), notes.size() * 2);
    QTest::newRow("UTF-16 text") << "file" << utf16 << -1 << 0 << QStringLiteral("模型没有尺寸")
                                 << 0 << false;
    QByteArray zeros = binaryStl({}, -1);
    zeros.append(QByteArray(50 * 20000, '\0'));
    QTest::newRow("zeros with count -1")
        << "file" << zeros << -1 << 0 << QStringLiteral("全部 20000 个三角面片的面积为零") << 0
        << false;
    // What is not a regular file is never read: it could block the window
    // for good or never end.
    const QString notRegular = QStringLiteral("不是普通文件");
    QTest::newRow("FIFO with no writer")
        << "fifo" << QByteArray() << -1 << 0 << notRegular << 0 << false;
    QTest::newRow("link to /dev/zero")
        << "link" << QByteArray("/dev/zero") << -1 << 0 << notRegular << 0 << false;
    QTest::newRow("link to /dev/urandom")
        << "link" << QByteArray("/dev/urandom") << -1 << 0 << notRegular << 0 << false;
}

void TestBadModelFiles::openBadFile()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, bytes);
    QFETCH(int, facets);
    QFETCH(int, dropped);
    QFETCH(QString, reason);
    QFETCH(int, oversize);
    QFETCH(bool, cut);

    if (kind == QLatin1String("unreadable") && geteuid() == 0)
        QSKIP("file permissions do not bind the superuser; the FIFO and I/O error rows cover "
              "files that cannot be read");

    // The model shown before: a 30 x 30 x 15 box, moved on the platform.
    const QString before = dir->filePath(QStringLiteral("before.stl"));
    {
        QFile file(before);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(binaryStl(box({0, 0, 0}, {30, 30, 15})));
    }
    window.reset(new MainWindow);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    answers->chooseFile(before, true);
    action("actionOpen")->trigger();
    QCOMPARE(answers->pending(), 0);
    const StlContainor &mesh = window->view()->container;
    QCOMPARE(mesh.facets.size(), 12);
    moveModels(*window, QVector3D(5, 6, 0));
    // Saved, so that the Open below has no edit to ask about.
    action("actionSave")->trigger();
    const FacetArray shown = documentFacets(*window);
    const QString status = window->statusBar()->currentMessage();
    const QString readout = window->resultLabel()->text();

    // The bad path, inside a folder of its own so its listing can be compared.
    QVERIFY(QDir(dir->path()).mkdir(QStringLiteral("in")));
    const QString folder = dir->filePath(QStringLiteral("in"));
    QString bad = folder + QStringLiteral("/bad.stl");
    if (kind == QLatin1String("file") || kind == QLatin1String("unreadable")) {
        QFile file(bad);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), qint64(bytes.size()));
        file.close();
        if (kind == QLatin1String("unreadable"))
            QVERIFY(QFile::setPermissions(bad, QFileDevice::WriteOwner));
    } else if (kind == QLatin1String("directory")) {
        QVERIFY(QDir(folder).mkdir(QStringLiteral("bad.stl")));
    } else if (kind == QLatin1String("notdir")) {
        QFile file(folder + QStringLiteral("/plain"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        bad = folder + QStringLiteral("/plain/bad.stl");
    } else if (kind == QLatin1String("ioerror")) {
        // Opens, but every read fails: the first page of this process's own
        // memory is never mapped.
        QVERIFY(QFile::link(QStringLiteral("/proc/self/mem"), bad));
    } else if (kind == QLatin1String("fifo")) {
        QCOMPARE(mkfifo(QFile::encodeName(bad).constData(), 0600), 0);
    } else if (kind == QLatin1String("link")) {
        QVERIFY(QFile::link(QString::fromLatin1(bytes), bad));
    }
    const QStringList folderBefore = listing(folder);
    const QStringList homeBefore = listing(dir->path());

    answers->seen.clear();
    answers->chooseFile(bad, true);
    const bool expectBox = facets < 0 || dropped > 0;
    if (expectBox)
        answers->press(QMessageBox::Ok);
    for (int i = 0; i < oversize + (cut ? 1 : 0); ++i)
        answers->press(QMessageBox::Ok);
    action("actionOpen")->trigger();
    QCOMPARE(answers->pending(), 0);

    // Nothing written anywhere.
    QCOMPARE(listing(folder), folderBefore);
    QCOMPARE(listing(dir->path()), homeBefore);

    const QString shownPath = QDir::toNativeSeparators(bad);
    if (facets < 0) {
        QCOMPARE(answers->classes(), QStringList({"QFileDialog", "QMessageBox"}));
        const SeenModal &box = answers->seen.at(1);
        QCOMPARE(box.title, QStringLiteral("警告"));
        QCOMPARE(box.icon, QMessageBox::Warning);
        QVERIFY2(box.text.contains(shownPath), qPrintable(box.text));
        QVERIFY2(box.text.contains(reason), qPrintable(box.text));

        // The model shown before is untouched, and so is what shows it.
        QCOMPARE(documentFacets(*window), shown);
        QCOMPARE(modelOffset(*window), QVector3D(5, 6, 0));
        QCOMPARE(window->modelFileName(), before);
        QCOMPARE(window->lastOpenedPath(), before);
        QCOMPARE(window->statusBar()->currentMessage(), status);
        QCOMPARE(window->resultLabel()->text(), readout);
        QVERIFY(action("actionSave")->isEnabled());
        return;
    }

    QStringList expected {QStringLiteral("QFileDialog")};
    for (int i = 0; i < (dropped > 0 ? 1 : 0) + (cut ? 1 : 0) + oversize; ++i)
        expected << QStringLiteral("QMessageBox");
    QCOMPARE(answers->classes(), expected);
    if (dropped > 0) {
        const SeenModal &box = answers->seen.at(1);
        QCOMPARE(box.title, QStringLiteral("提示"));
        QVERIFY2(box.text.contains(shownPath), qPrintable(box.text));
        QVERIFY2(box.text.contains(QStringLiteral(" %1 ").arg(dropped)), qPrintable(box.text));
    }
    if (cut) {
        // What was read is shown, with a warning that it is not all.
        const SeenModal &box = answers->seen.at(dropped > 0 ? 2 : 1);
        QCOMPARE(box.title, QStringLiteral("警告"));
        QCOMPARE(box.icon, QMessageBox::Warning);
        QVERIFY2(box.text.contains(shownPath), qPrintable(box.text));
        QVERIFY2(box.text.contains(QStringLiteral("不完整")), qPrintable(box.text));
        QVERIFY2(box.text.contains(QStringLiteral(" %1 ").arg(facets)), qPrintable(box.text));
    }
    for (int i = expected.size() - oversize; i < expected.size(); ++i)
        QVERIFY2(answers->seen.at(i).text.contains(QStringLiteral("限额")),
                 qPrintable(answers->seen.at(i).text));
    QCOMPARE(mesh.facets.size(), facets);
    QVERIFY(allFinite(mesh));
    for (int k = 0; k < 3; ++k)
        QVERIFY(std::isfinite(mesh.boundsMin[k]) && std::isfinite(mesh.boundsMax[k]));
    QCOMPARE(mesh.offset, QVector3D());
    QCOMPARE(window->modelFileName(), bad);
    const ModelExtents extents = measureExtents(mesh);
    QVERIFY(std::isfinite(extents.x) && std::isfinite(extents.y) && std::isfinite(extents.z));
    QCOMPARE(window->resultLabel()->text(), sizeReadout(extents.x, extents.y, extents.z));

    // What is saved holds only finite numbers, one record per facet.
    const QString saved = dir->filePath(QStringLiteral("saved.stl"));
    answers->seen.clear();
    answers->chooseFile(saved, true);
    action("actionSaveAs")->trigger();
    QCOMPARE(answers->pending(), 0);
    QFile file(saved);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray out = file.readAll();
    QCOMPARE(out.size(), 84 + 50 * facets);
    for (int i = 0; i < facets; ++i) {
        for (int k = 0; k < 12; ++k) {
            float f;
            const quint32 bits = qFromLittleEndian<quint32>(out.constData() + 84 + 50 * i + 4 * k);
            std::memcpy(&f, &bits, 4);
            QVERIFY2(std::isfinite(f),
                     qPrintable(QStringLiteral("record %1 field %2").arg(i).arg(k)));
        }
    }
}

// Restore reads the Open file again; when a FIFO with no writer has taken
// its place, the window must not wait for one.
void TestBadModelFiles::restoreWhenTheFileBecameAFifo()
{
    const QString model = dir->filePath(QStringLiteral("model.stl"));
    {
        QFile file(model);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(binaryStl(box()));
    }
    window.reset(new MainWindow);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    answers->chooseFile(model);
    action("actionOpen")->trigger();
    scaleModels(*window, QVector3D(2, 2, 2));

    QVERIFY(QFile::remove(model));
    QCOMPARE(mkfifo(QFile::encodeName(model).constData(), 0600), 0);
    answers->seen.clear();
    answers->press(QMessageBox::Ok);
    action("action_restore")->trigger();
    QCOMPARE(answers->pending(), 0);
    QCOMPARE(answers->seen.size(), 1);
    QVERIFY2(answers->seen.at(0).text.contains(QStringLiteral("不是普通文件")),
             qPrintable(answers->seen.at(0).text));
    QCOMPARE(shownExtents(*window).x, 40.0);
    QVERIFY(QFileInfo(model).isFile() == false);
}

ZELT_TEST_MAIN(TestBadModelFiles)

#include "tst_badmodelfiles.moc"

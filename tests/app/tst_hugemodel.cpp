// A binary STL of 42 million facets (a 2 GB file, sparse here) through the
// real Open command, with less memory than it needs: the user is told the
// file and the limit, the program lives on and the model shown before stays.
#include <QAction>
#include <QLabel>
#include <QSettings>
#include <QStandardPaths>
#include <QtTest>

#include <memory>
#include <sys/resource.h>
#include <unistd.h>

#include "mainwindow.h"
#include "support/windowplate.h"
#include "support/modalanswerer.h"
#include "sizereadout.h"
#include "stlcontainor.h"
#include "support/stlbuilder.h"
#include "support/testmain.h"
#include "triglwidget.h"

using namespace zelttest;

class TestHugeModel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void hugeFileRefused();
};

void TestHugeModel::initTestCase()
{
    qApp->setQuitOnLastWindowClosed(false);
    QSettings().clear();
}

void TestHugeModel::hugeFileRefused()
{
    QTemporaryDir dir;
    const QString before = dir.filePath(QStringLiteral("before.stl"));
    QVERIFY(writeBox(before, 30, 30, 15));
    const QString huge = dir.filePath(QStringLiteral("huge.stl"));
    const qint64 facets = 42000000;
    {
        QFile file(huge);
        QVERIFY(file.open(QIODevice::WriteOnly));
        char count[4];
        qToLittleEndian<qint32>(qint32(facets), count);
        QByteArray head(80, '\0');
        head.append(count, 4);
        QCOMPARE(file.write(head), qint64(84));
        // Holes only: the size without the disk space.
        QVERIFY(file.resize(84 + 50 * facets));
    }

    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    ModalAnswerer answers;
    answers.chooseFile(before);
    window.findChild<QAction *>(QStringLiteral("actionOpen"))->trigger();
    QCOMPARE(window.view()->container.facets.size(), 12);
    moveModels(window, QVector3D(5, 6, 0));
    // Saved, so that the Open below has no edit to ask about.
    window.findChild<QAction *>(QStringLiteral("actionSave"))->trigger();
    const QString readout = window.resultLabel()->text();

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    QSKIP("the sanitizers need an address space without a limit");
#else
    // 1 GB to spare: the model needs more than 2 GB.
    QFile statm(QStringLiteral("/proc/self/statm"));
    QVERIFY(statm.open(QIODevice::ReadOnly));
    const qint64 pages = statm.readAll().split(' ').value(0).toLongLong();
    rlimit old;
    QCOMPARE(getrlimit(RLIMIT_AS, &old), 0);
    rlimit tight = old;
    tight.rlim_cur = rlim_t(pages * sysconf(_SC_PAGESIZE) + (qint64(1) << 30));

    answers.seen.clear();
    answers.chooseFile(huge);
    answers.press(QMessageBox::Ok);
    QCOMPARE(setrlimit(RLIMIT_AS, &tight), 0);
    window.findChild<QAction *>(QStringLiteral("actionOpen"))->trigger();
    setrlimit(RLIMIT_AS, &old);
    QCOMPARE(answers.pending(), 0);
    QCOMPARE(answers.unexpected, 0);

    QCOMPARE(answers.seen.size(), 2);
    const SeenModal &box = answers.seen.at(1);
    QCOMPARE(box.title, QStringLiteral("警告"));
    QVERIFY2(box.text.contains(QDir::toNativeSeparators(huge)), qPrintable(box.text));
    QVERIFY2(box.text.contains(QString::number(StlContainor::maxFacets())), qPrintable(box.text));
    QCOMPARE(documentFacets(window).size(), 12);
    QCOMPARE(modelOffset(window), QVector3D(5, 6, 0));
    QCOMPARE(shownExtents(window).x, 30.0);
    QCOMPARE(window.modelFileName(), before);
    QCOMPARE(window.resultLabel()->text(), readout);
    window.plate()->clear(); // no question when the window goes
#endif
}

ZELT_TEST_MAIN(TestHugeModel)

#include "tst_hugemodel.moc"

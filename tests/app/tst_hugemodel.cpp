// A binary STL of 42 million facets (a 2 GB file, sparse here) through the
// real Open command: the user is told the file and the limit, the program
// lives on and the model shown before stays.
#include <QAction>
#include <QLabel>
#include <QSettings>
#include <QStandardPaths>
#include <QtTest>

#include <memory>

#include "mainwindow.h"
#include "modalanswerer.h"
#include "privatestore.h"
#include "sizereadout.h"
#include "stlcontainor.h"
#include "stlfixtures.h"
#include "triglwidget.h"

class tst_HugeModel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void hugeFileRefused();
};

void tst_HugeModel::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("Norvane"));
    QCoreApplication::setApplicationName(QStringLiteral("ZELT"));
    qApp->setQuitOnLastWindowClosed(false);
    QSettings().clear();
}

void tst_HugeModel::hugeFileRefused()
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
    StlContainor &mesh = window.view()->container;
    QCOMPARE(mesh.facets.size(), 12);
    mesh.translate(5, 6, 0, false);
    const QString readout = window.resultLabel()->text();

    answers.seen.clear();
    answers.chooseFile(huge);
    answers.press(QMessageBox::Ok);
    window.findChild<QAction *>(QStringLiteral("actionOpen"))->trigger();
    QCOMPARE(answers.pending(), 0);
    QCOMPARE(answers.unexpected, 0);

    QCOMPARE(answers.seen.size(), 2);
    const SeenModal &box = answers.seen.at(1);
    QCOMPARE(box.title, QStringLiteral("警告"));
    QVERIFY2(box.text.contains(QDir::toNativeSeparators(huge)), qPrintable(box.text));
    QVERIFY2(box.text.contains(QString::number(StlContainor::maxFacets())), qPrintable(box.text));
    QCOMPARE(mesh.facets.size(), 12);
    QCOMPARE(mesh.offset, QVector3D(5, 6, 0));
    QCOMPARE(measureExtents(mesh).x, 30.0);
    QCOMPARE(window.modelFileName(), before);
    QCOMPARE(window.resultLabel()->text(), readout);
    mesh.facets.clear(); // no question when the window goes
}

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORMTHEME", QByteArray());
    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    QApplication app(argc, argv);
    usePrivateSettingsStore();
    QLocale::setDefault(QLocale::c());
    tst_HugeModel test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_hugemodel.moc"

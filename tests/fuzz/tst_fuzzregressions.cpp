// Replays the fuzzers' seed corpora and every input they ever failed on
// through the same entry functions the fuzzers run.
#include "support/testmain.h"
#include <QtTest>

#include <QDirIterator>

#include "fuzzentries.h"

class TestFuzzRegressions : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void replay_data();
    void replay();

private:
    static void quiet(QtMsgType type, const QMessageLogContext &, const QString &message)
    {
        // The parsers' debug lines are only noise here; keep warnings.
        if (type != QtDebugMsg && type != QtInfoMsg)
            fprintf(stderr, "%s\n", qUtf8Printable(message));
    }
};

void TestFuzzRegressions::initTestCase()
{
    qInstallMessageHandler(quiet);
    // As the program reads: a fault a library keeps ends in the reader.
    fuzzentries::setIsolated(true);
}

void TestFuzzRegressions::replay_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("path");
    const QString source = QStringLiteral(ZELT_SOURCE_DIR);
    for (const char *name : fuzzentries::targetNames) {
        const QString target = QString::fromLatin1(name);
        for (const QString &folder :
             {source + QStringLiteral("/tools/fuzz/corpus/") + target,
              source + QStringLiteral("/tests/fuzz/regressions/") + target}) {
            QDirIterator it(folder, QDir::Files | QDir::Hidden);
            QStringList files;
            while (it.hasNext())
                files << it.next();
            files.sort();
            const bool isRegression = folder.contains(QLatin1String("/regressions/"));
            for (const QString &file : files) {
                const QString row = target + QLatin1Char('/') + QFileInfo(file).fileName()
                    + (isRegression ? QStringLiteral(" (regression)") : QString());
                QTest::newRow(qPrintable(row)) << target << file;
            }
        }
    }
    // The seed corpora are committed; an empty table means a wrong path.
    QVERIFY(QDir(source + QStringLiteral("/tools/fuzz/corpus/stlloader")).exists());
}

void TestFuzzRegressions::replay()
{
    QFETCH(QString, target);
    QFETCH(QString, path);
    const fuzzentries::Entry entry = fuzzentries::entryByName(target);
    QVERIFY(entry);
    QFile file(path);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
    const QByteArray data = file.readAll();
    const QString problem = entry(data);

    // Faults found and reported but not yet mended; once one is mended its
    // row passes unexpectedly, which fails, and the line goes.
    static const QMap<QString, const char *> open = {
        {QStringLiteral("stlloader/normalized-beyond-reader-limit"),
         "the reader drops coordinates beyond a quarter of the float range, but placing a model "
         "read within that range on the platform can shift Z up to half of it, so a saved model "
         "does not load back whole"},
    };
    // Further inputs for the same fault carry a "-2", "-3" ... suffix.
    QString key = target + QLatin1Char('/') + QFileInfo(path).fileName();
    key.remove(QRegularExpression(QStringLiteral("-\\d+$")));
    if (open.contains(key))
        QEXPECT_FAIL("", open.value(key), Continue);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

ZELT_TEST_GUILESS_MAIN(TestFuzzRegressions)
#include "tst_fuzzregressions.moc"

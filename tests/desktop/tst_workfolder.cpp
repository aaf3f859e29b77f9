/*
 * Checks how the program fills its per-user work folder, finds its shipped data, puts the engine's
 * folder on PATH and picks a manual. Before each test init() builds a throwaway installed tree
 * with two profiles; the tests then call the free functions of workfolder.h on paths inside it and
 * look at the disk or the environment afterwards. The environment belongs to the whole process, so
 * init() saves PATH and cleanup() puts it back; a test that changes another variable needs the
 * same care.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include "support/testmain.h"
#include "workfolder.h"

class TestWorkFolder : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void installedProgramIsRecognised();
    void firstStartCopiesProfiles();
    void userProfilesAreNeverOverwritten();
    void interruptedCopyIsRedone();
    void unwritableFolderIsReported();
    void engineBesideProgramComesFirst();
    void shippedDefinitionsUnlessSet();
    void manualLookup_data();
    void manualLookup();

private:
    // Creates missing parent folders and replaces what the file held, so tests can lay out a tree
    // by writing its files.
    void write(const QString &path, const QByteArray &bytes);
    static QByteArray read(const QString &path);

    // Made anew for each test function and data row, so a test may damage the tree without
    // spoiling the next one.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_prefix; // an installed tree: bin/ and share/zelt/
    QString m_shipped;
    // PATH as init() found it, kept as raw bytes so that no text conversion can change it on the
    // way back.
    QByteArray m_path;
};

void TestWorkFolder::write(const QString &path, const QByteArray &bytes)
{
    // Opening for writing creates the file but not its folders, so the path has to exist first.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // A failed QVERIFY in a helper returns from the helper only: the test is marked as failed, but
    // its caller runs on.
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QByteArray TestWorkFolder::read(const QString &path)
{
    QFile file(path);
    // The marker keeps a file that cannot be opened apart from an empty one, and shows up as such
    // in a failed comparison.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void TestWorkFolder::init()
{
    m_dir.reset(new QTemporaryDir);
    m_prefix = m_dir->filePath(QStringLiteral("usr"));
    m_shipped = m_prefix + QStringLiteral("/share/zelt");
    QDir().mkpath(m_prefix + QStringLiteral("/bin"));
    write(m_shipped + QStringLiteral("/profiles/High Quality"), "shipped high");
    // The name has two spaces between its words. The expectations below spell it the same way, so
    // both must change together.
    write(m_shipped + QStringLiteral("/profiles/Normal  Quality"), "shipped normal");
    // As installed: read-only files.
    QFile::setPermissions(m_shipped + QStringLiteral("/profiles/High Quality"),
                          QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    m_path = qgetenv("PATH");
}

void TestWorkFolder::cleanup()
{
    qputenv("PATH", m_path);
    // Removed rather than restored: a test that needs a value sets its own.
    qunsetenv("ZELT_CURA_DEFINITIONS");
    m_dir.reset();
}

void TestWorkFolder::installedProgramIsRecognised()
{
    QCOMPARE(shippedDataDir(m_prefix + QStringLiteral("/bin")), m_shipped);
    // A build tree has no share/zelt beside it.
    QCOMPARE(shippedDataDir(m_dir->filePath(QStringLiteral("build"))), QString());
}

void TestWorkFolder::firstStartCopiesProfiles()
{
    const QString work = m_dir->filePath(QStringLiteral("home/.local/share/Norvane/ZELT"));
    QString error;
    // None of the folders under "home" exist yet, so the call has to create the whole path.
    QVERIFY2(prepareWorkFolder(work, m_shipped, &error), qPrintable(error));
    QVERIFY(QFileInfo(work + QStringLiteral("/model")).isDir());
    // QDir lists by name unless told otherwise, which gives the fixed order H before N.
    QCOMPARE(QDir(work + QStringLiteral("/profile")).entryList(QDir::Files),
             QStringList({QStringLiteral("High Quality"), QStringLiteral("Normal  Quality")}));
    QCOMPARE(read(work + QStringLiteral("/profile/High Quality")), QByteArray("shipped high"));
    // The user's copy can be edited although the shipped file is read-only.
    QVERIFY(QFileInfo(work + QStringLiteral("/profile/High Quality")).isWritable());
    // This is the name an unfinished copy goes by, as interruptedCopyIsRedone() sets one up; a
    // call that succeeds must leave none behind.
    QVERIFY(!QFileInfo::exists(work + QStringLiteral("/profile.partial")));
}

void TestWorkFolder::userProfilesAreNeverOverwritten()
{
    const QString work = m_dir->filePath(QStringLiteral("work"));
    QString error;
    QVERIFY(prepareWorkFolder(work, m_shipped, &error));
    // Three changes a user can make to the profiles: one edited, one deleted, one added.
    write(work + QStringLiteral("/profile/High Quality"), "mine");
    QVERIFY(QFile::remove(work + QStringLiteral("/profile/Normal  Quality")));
    write(work + QStringLiteral("/profile/My Own"), "my own");
    // The model folder is treated unlike a deleted profile: the next start has to bring it back.
    QDir(work + QStringLiteral("/model")).removeRecursively();

    QVERIFY(prepareWorkFolder(work, m_shipped, &error));
    QCOMPARE(read(work + QStringLiteral("/profile/High Quality")), QByteArray("mine"));
    QCOMPARE(read(work + QStringLiteral("/profile/My Own")), QByteArray("my own"));
    // Copied once: a profile the user deleted stays deleted.
    QVERIFY(!QFileInfo::exists(work + QStringLiteral("/profile/Normal  Quality")));
    QVERIFY(QFileInfo(work + QStringLiteral("/model")).isDir());
}

void TestWorkFolder::interruptedCopyIsRedone()
{
    const QString work = m_dir->filePath(QStringLiteral("work"));
    // One of the two profiles, cut short, and no finished profile folder. The test passes only if
    // the short file is replaced and the other one is copied too.
    write(work + QStringLiteral("/profile.partial/High Quality"), "cut o");
    QString error;
    QVERIFY(prepareWorkFolder(work, m_shipped, &error));
    QCOMPARE(read(work + QStringLiteral("/profile/High Quality")), QByteArray("shipped high"));
    QCOMPARE(read(work + QStringLiteral("/profile/Normal  Quality")), QByteArray("shipped normal"));
}

void TestWorkFolder::unwritableFolderIsReported()
{
    // A file where a folder should be stops even root.
    const QString blocker = m_dir->filePath(QStringLiteral("blocker"));
    write(blocker, "a file");
    QString error;
    QVERIFY(!prepareWorkFolder(blocker + QStringLiteral("/ZELT"), m_shipped, &error));
    // The message must name the place that failed; the longer path ending in /ZELT satisfies this
    // as well.
    QVERIFY2(error.contains(blocker), qPrintable(error));
}

void TestWorkFolder::engineBesideProgramComesFirst()
{
    const QString bin = m_prefix + QStringLiteral("/bin");
    // A fixed value, so that the results below can be compared as whole strings.
    qputenv("PATH", "/usr/bin:/bin");
    findEngineBesideProgram(bin);
    QCOMPARE(qgetenv("PATH"), QByteArray("/usr/bin:/bin")); // no wrapper there yet

    const QString engine = bin + QStringLiteral("/CuraEngine_ZELT.exe");
    write(engine, "#!/bin/sh\n");
    // write() leaves the file without an execute bit, and findExecutable() passes over files that
    // cannot be run.
    QFile::setPermissions(engine, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    findEngineBesideProgram(bin);
    QCOMPARE(qgetenv("PATH"), QFile::encodeName(bin) + ":/usr/bin:/bin");
    findEngineBesideProgram(bin); // not added twice
    QCOMPARE(qgetenv("PATH"), QFile::encodeName(bin) + ":/usr/bin:/bin");
    // With no folders given, findExecutable() searches the PATH of this process, so this shows
    // that the new entry works and not only that it is spelled right.
    QCOMPARE(QStandardPaths::findExecutable(QStringLiteral("CuraEngine_ZELT.exe")), engine);
}

void TestWorkFolder::shippedDefinitionsUnlessSet()
{
    qunsetenv("ZELT_CURA_DEFINITIONS");
    useShippedEngineDefinitions(m_shipped);
    QVERIFY(!qEnvironmentVariableIsSet("ZELT_CURA_DEFINITIONS")); // none shipped

    // The variable has to name the folder, not this file, which only makes the definitions
    // present.
    write(m_shipped + QStringLiteral("/cura-definitions/fdmprinter.def.json"), "{}");
    useShippedEngineDefinitions(m_shipped);
    QCOMPARE(qEnvironmentVariable("ZELT_CURA_DEFINITIONS"),
             m_shipped + QStringLiteral("/cura-definitions"));

    // A value that is already set wins over the shipped folder, even though definitions are
    // shipped by now.
    qputenv("ZELT_CURA_DEFINITIONS", "/elsewhere");
    useShippedEngineDefinitions(m_shipped);
    QCOMPARE(qgetenv("ZELT_CURA_DEFINITIONS"), QByteArray("/elsewhere"));
}

void TestWorkFolder::manualLookup_data()
{
    QTest::addColumn<bool>("english");
    QTest::addColumn<bool>("inWorkFolder");
    QTest::addColumn<bool>("shipped");
    QTest::addColumn<QString>("expected"); // "work" or "shipped"

    // With the manual in both places the work folder's copy wins, for either language.
    QTest::newRow("Chinese, run folder") << false << true << true << "work";
    QTest::newRow("English, run folder") << true << true << true << "work";
    QTest::newRow("Chinese, installed") << false << false << true << "shipped";
    QTest::newRow("English, installed") << true << false << true << "shipped";
    QTest::newRow("nowhere: the work folder path") << true << false << false << "work";
}

void TestWorkFolder::manualLookup()
{
    QFETCH(bool, english);
    QFETCH(bool, inWorkFolder);
    QFETCH(bool, shipped);
    QFETCH(QString, expected);

    const UiLanguage language = english ? UiLanguage::English : UiLanguage::Chinese;
    const QString name = manualFileName(language);
    const UiLanguage other = english ? UiLanguage::Chinese : UiLanguage::English;
    const QString work = m_dir->filePath(QStringLiteral("work"));
    QDir().mkpath(work);
    // The other language's manual is always there, to catch a mix-up.
    write(work + QLatin1Char('/') + manualFileName(other), "other");
    // This also creates the manual folder, so in the "nowhere" row the folder exists and only the
    // wanted file is missing.
    write(m_shipped + QStringLiteral("/manual/") + manualFileName(other), "other");
    if (inWorkFolder)
        write(work + QLatin1Char('/') + name, "pdf");
    if (shipped)
        write(m_shipped + QStringLiteral("/manual/") + name, "pdf");

    // Only the path is compared, as the "nowhere" row expects one without a file behind it. In
    // "English, installed" the work folder holds just the Chinese manual, so the result must be
    // the shipped English one.
    const QString path = manualPath(language, work, m_shipped);
    QCOMPARE(path,
             expected == QLatin1String("work") ? work + QLatin1Char('/') + name
                                               : m_shipped + QStringLiteral("/manual/") + name);
}

ZELT_TEST_GUILESS_MAIN(TestWorkFolder)
#include "tst_workfolder.moc"

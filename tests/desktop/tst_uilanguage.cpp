/*
 * Checks how the program settles on its language and finds the texts for it, without opening a
 * window. The tests follow the same path as a start: a stored choice and a locale resolve to a
 * language, and that language decides which translation file is loaded and which manual is named.
 * The settings and the working folder are inputs to this code, so init() resets both before each
 * test. The translator tests tell files apart by their path, since the files they use are copies
 * of one resource.
 */
#include <QCoreApplication>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTranslator>
#include <QtTest>

#include "support/testmain.h"
#include "uilanguage.h"

class TestUiLanguage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void resolve_data();
    void resolve();
    void choiceIsStored_data();
    void choiceIsStored();
    void englishIsBuiltIn();
    void englishFileOverridesBuiltIn();
    void chineseLoadsWorkingFolderFile();
    void manualNames();

private:
    QString m_startDir;
};

void TestUiLanguage::initTestCase()
{
    m_startDir = QDir::currentPath();
}

void TestUiLanguage::init()
{
    QSettings().clear();
    // chineseLoadsWorkingFolderFile() leaves the program inside its temporary folder, which is
    // deleted when that test returns.
    QDir::setCurrent(m_startDir);
}

void TestUiLanguage::resolve_data()
{
    QTest::addColumn<int>("choice");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<bool>("chinese");

    // The choices travel through the table as int, a type QTest can store without registering the
    // enum; resolve() casts them back.
    const int system = int(LanguageChoice::System);
    QTest::newRow("system zh_CN") << system << "zh_CN" << true;
    // The language part of the locale decides, so Taiwan gets the Chinese texts as well.
    QTest::newRow("system zh_TW") << system << "zh_TW" << true;
    QTest::newRow("system en_US") << system << "en_US" << false;
    QTest::newRow("system de_DE") << system << "de_DE" << false;
    QTest::newRow("system C") << system << "C" << false;
    // An explicit choice wins over the locale, in both directions.
    QTest::newRow("Chinese on en_US") << int(LanguageChoice::Chinese) << "en_US" << true;
    QTest::newRow("English on zh_CN") << int(LanguageChoice::English) << "zh_CN" << false;
}

void TestUiLanguage::resolve()
{
    QFETCH(int, choice);
    QFETCH(QString, locale);
    QFETCH(bool, chinese);
    QCOMPARE(resolveLanguage(LanguageChoice(choice), QLocale(locale)) == UiLanguage::Chinese,
             chinese);
}

void TestUiLanguage::choiceIsStored_data()
{
    QTest::addColumn<int>("choice");
    QTest::newRow("Chinese") << int(LanguageChoice::Chinese);
    QTest::newRow("English") << int(LanguageChoice::English);
    QTest::newRow("System") << int(LanguageChoice::System);
}

void TestUiLanguage::choiceIsStored()
{
    QFETCH(int, choice);
    // Nothing stored reads as System.
    QCOMPARE(storedLanguageChoice(), LanguageChoice::System);
    // Puts a different value in the store first, so that the next call must replace it; for the
    // System row it must remove it.
    storeLanguageChoice(LanguageChoice::English);
    storeLanguageChoice(LanguageChoice(choice));
    QCOMPARE(storedLanguageChoice(), LanguageChoice(choice));
    // A new settings object, as the next start of the program reads it.
    QCOMPARE(QSettings().contains(QStringLiteral("MainWindow/language")),
             LanguageChoice(choice) != LanguageChoice::System);
}

void TestUiLanguage::englishIsBuiltIn()
{
    QTranslator translator;
    // The only folder named does not exist, so the texts must come from the resources inside the
    // program.
    QVERIFY(loadTranslation(&translator, UiLanguage::English, {QStringLiteral("/nonexistent")}));
    QCOMPARE(translator.translate("MainWindow", "警告"), QStringLiteral("Warning"));
    QCOMPARE(translator.translate("MainWindow", "文件(&f)"), QStringLiteral("&File"));
    QCOMPARE(translator.translate("SlicerDialog", "导出Gcode"), QStringLiteral("Export G-code"));
}

void TestUiLanguage::englishFileOverridesBuiltIn()
{
    // An installed .qm is preferred, so a corrected file can be dropped in.
    QTemporaryDir dir;
    QTranslator builtIn;
    QVERIFY(loadTranslation(&builtIn, UiLanguage::English));
    QFile resource(QStringLiteral(":/translations/zelt_en.qm"));
    // The copy has the same content as the resource, so translated texts could not show which one
    // was loaded; filePath() can.
    QVERIFY(resource.copy(dir.filePath(QStringLiteral("zelt_en.qm"))));
    QTranslator fromFile;
    QVERIFY(loadTranslation(&fromFile, UiLanguage::English, {dir.path()}));
    // Canonical on both sides, as the temporary folder may be reached through a symbolic link.
    QCOMPARE(QFileInfo(fromFile.filePath()).canonicalFilePath(),
             QFileInfo(dir.filePath(QStringLiteral("zelt_en.qm"))).canonicalFilePath());
}

void TestUiLanguage::chineseLoadsWorkingFolderFile()
{
    QTemporaryDir dir;
    QVERIFY(QDir::setCurrent(dir.path()));
    QTranslator none;
    // The texts in the sources are Chinese already, so without a file false is the normal result
    // and the translator stays empty.
    QVERIFY(!loadTranslation(&none, UiLanguage::Chinese));
    QVERIFY(none.isEmpty());

    // "zh_cn.qm" in the working folder is loaded as it always was.
    QVERIFY(QFile::copy(QStringLiteral(":/translations/zelt_en.qm"),
                        dir.filePath(QStringLiteral("zh_cn.qm"))));
    QTranslator translator;
    // The folder passed in holds zelt_en.qm, but for Chinese the file in the working folder has to
    // be taken. Its content is the English one, which does not matter here: only the path is
    // compared.
    QVERIFY(loadTranslation(&translator, UiLanguage::Chinese, {QStringLiteral(":/translations")}));
    QCOMPARE(QFileInfo(translator.filePath()).canonicalFilePath(),
             QFileInfo(dir.filePath(QStringLiteral("zh_cn.qm"))).canonicalFilePath());
}

void TestUiLanguage::manualNames()
{
    QCOMPARE(manualFileName(UiLanguage::Chinese), QStringLiteral("ZELT manual.pdf"));
    QCOMPARE(manualFileName(UiLanguage::English), QStringLiteral("ZELT manual_en.pdf"));
}

ZELT_TEST_GUILESS_MAIN(TestUiLanguage)
#include "tst_uilanguage.moc"

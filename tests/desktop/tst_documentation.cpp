// The documentation follows the program: the manuals, the manual pages and
// both programs' --help name every model format the loader reads, and the
// manuals describe the plate commands under the names the window gives
// them (the Chinese manual the source texts, the English one their
// translations).
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QXmlStreamReader>
#include <QtTest>

#include "modelfilesuffixes.h"
#include "support/testmain.h"

namespace {

// Checks documentation texts against data taken from the program itself. The command test looks
// names up in a hash that initTestCase fills from the English translation file, so that file must
// parse before any command row can pass. The format test gets its texts from its data function,
// which reads four files and runs two built programs. An unreadable file and a failed program both
// arrive as an empty string, and the test function turns that into a failure.
QString readText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// A command's name as a reader looks for it: no "&", no "(&x)", no "…",
// no closing colon.
QString plainName(QString text)
{
    // The bracketed mnemonic has to go before the bare "&": otherwise "切片预览(&p)" would become
    // "切片预览(p)", which this pattern no longer matches.
    text.remove(QRegularExpression(QStringLiteral("\\(&.\\)")));
    text.remove(QLatin1Char('&'));
    text.remove(QStringLiteral("…"));
    text.remove(QStringLiteral("..."));
    // Takes an ASCII or a full-width colon, and only at the end: "颜色：" becomes "颜色".
    text.remove(QRegularExpression(QStringLiteral("[:：]$")));
    return text.trimmed();
}

QString helpOf(const QString &program)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    // LC_ALL overrides LANG and the other LC_ variables, so the help text does not follow the
    // locale of the machine running the test.
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    // --help has to answer without an X display.
    env.remove(QStringLiteral("DISPLAY"));
    p.setProcessEnvironment(env);
    p.start(program, {QStringLiteral("--help")});
    // A program that does not start, runs longer than a minute or exits with an error gives a null
    // string, which everyFormatNamed rejects.
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return QString();
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

} // namespace

class TestDocumentation : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void everyFormatNamed_data();
    void everyFormatNamed();
    void manualsDescribeTheCommands_data();
    void manualsDescribeTheCommands();

private:
    // Keys are the raw source texts, with "&" and "…" still in them, so look up the command before
    // plainName has shortened it. When a source text occurs more than once, the translation read
    // last stays.
    QHash<QString, QString> m_english; // source text -> translation
};

void TestDocumentation::initTestCase()
{
    QFile ts(QStringLiteral(ZELT_SOURCE_DIR "/translations/zelt_en.ts"));
    QVERIFY(ts.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&ts);
    QString source;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        // The source is kept until the translation element that follows it. Child elements are
        // included there because readElementText raises an error on them by default.
        if (xml.name() == QLatin1String("source"))
            source = xml.readElementText();
        else if (xml.name() == QLatin1String("translation"))
            m_english.insert(source, xml.readElementText(QXmlStreamReader::IncludeChildElements));
    }
    // atEnd() is also true after a parse error, so only this check tells a broken file from one
    // read to its end.
    QVERIFY(!xml.hasError());
}

void TestDocumentation::everyFormatNamed_data()
{
    QTest::addColumn<QString>("text");
    const QString src = QStringLiteral(ZELT_SOURCE_DIR);
    QTest::newRow("Chinese manual") << readText(src + "/resources/manual.md");
    QTest::newRow("English manual") << readText(src + "/resources/manual_en.md");
    QTest::newRow("ZELT.1") << readText(src + "/packaging/man/ZELT.1");
    QTest::newRow("zelt-slice.1") << readText(src + "/packaging/man/zelt-slice.1");
    QTest::newRow("ZELT --help") << helpOf(QStringLiteral(ZELT_BINARY_DIR "/ZELT"));
    QTest::newRow("zelt-slice --help")
        << helpOf(QStringLiteral(ZELT_BINARY_DIR "/tools/zelt-slice"));
}

void TestDocumentation::everyFormatNamed()
{
    QFETCH(QString, text);
    // Reports an unreadable file or a failed program as such, before the loop could blame the
    // first suffix.
    QVERIFY(!text.isEmpty());
    for (const QString &suffix : modelFileSuffixes()) {
        // Matches whole upper-case words only: for "stl" the text must hold "STL", and neither
        // "stl" nor "STLX" counts.
        const QRegularExpression named(QStringLiteral("\\b%1\\b").arg(suffix.toUpper()));
        QVERIFY2(text.contains(named), qPrintable(suffix));
    }
}

void TestDocumentation::manualsDescribeTheCommands_data()
{
    QTest::addColumn<QString>("command"); // the source text
    for (const char *command : {"加入模型…",
                                "撤销",
                                "重做",
                                "全选",
                                "删除",
                                "复制…",
                                "自动排列",
                                "选面放平",
                                "自动摆放方向",
                                "平台另存为 3MF…",
                                "选中模型另存为…",
                                "切片预览(&p)",
                                "打开 G-code 预览(&g)",
                                "显示空走路径",
                                "检查模型",
                                "修复模型",
                                "拆分为零件",
                                "简化模型",
                                "切割",
                                "切割以适应打印机",
                                "模型设置…",
                                "添加支撑阻断块",
                                "添加支撑强制块",
                                "逐个打印",
                                "颜色："})
        QTest::newRow(command) << QString::fromUtf8(command);
}

void TestDocumentation::manualsDescribeTheCommands()
{
    QFETCH(QString, command);
    const QString src = QStringLiteral(ZELT_SOURCE_DIR);
    // Needed before the lookups below: value() gives an empty string for an unknown command, and
    // every text contains the empty string, so the English check would pass unnoticed.
    QVERIFY2(m_english.contains(command), "not a text of the program any more");
    const QString chinese = plainName(command);
    const QString english = plainName(m_english.value(command));
    QVERIFY2(readText(src + "/resources/manual.md").contains(chinese), qPrintable(chinese));
    // Case is ignored here because an English command name may stand in lower case within a
    // sentence.
    QVERIFY2(readText(src + "/resources/manual_en.md").contains(english, Qt::CaseInsensitive),
             qPrintable(english));
}

ZELT_TEST_GUILESS_MAIN(TestDocumentation)
#include "tst_documentation.moc"

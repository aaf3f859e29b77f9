// Chinese text in the program's sources must reach the translation tools:
// a literal outside tr() stays Chinese in the English window. Every Chinese
// string literal of the scanned folders must be a source text of the
// English translation file; a language's own name in its own script is the
// one exception. Texts of forms must not be marked untranslatable. Every
// text has both languages: an English source only where the program keeps
// a given English text, and no Chinese left in the English translation.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QKeySequence>
#include <QRegularExpression>
#include <QSet>
#include <QXmlStreamReader>
#include <QtTest>

#include "support/testmain.h"

namespace {

// QStringLiteral takes a string literal, so the build must define ZELT_SOURCE_DIR with its quotes.
const QString kSource = QStringLiteral(ZELT_SOURCE_DIR);

// True if at least one character is a CJK ideograph, CJK punctuation such as "。" (U+3002) or a
// full-width form such as "：" (U+FF1A). A literal that holds nothing but such a punctuation mark
// therefore counts as Chinese too.
bool isChinese(const QString &text)
{
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if ((u >= 0x4E00 && u <= 0x9FFF) || (u >= 0x3000 && u <= 0x303F)
            || (u >= 0xFF00 && u <= 0xFFEF))
            return true;
    }
    return false;
}

// One literal as the scan sees it: the text between the quotes, with escapes resolved, and the
// line on which its first piece begins, counted from 1.
struct Literal
{
    QString text;
    int line;
};

// String literals of C++ source, adjacent ones joined as the compiler (and
// lupdate) joins them; comments and character literals are passed over.
QVector<Literal> stringLiterals(const QString &code)
{
    QVector<Literal> found;
    int line = 1;
    // Set to -1 as soon as other code follows a literal, so that only neighbours with nothing
    // between them are joined.
    int lastEnd = -1; // where the previous literal ended
    const int n = code.size();
    // One pass without backtracking. Each branch moves i past what it has consumed, and a branch
    // that can run over line ends adds them to line, as the reported line numbers depend on it.
    for (int i = 0; i < n;) {
        const QChar c = code.at(i);
        if (c == QLatin1Char('\n')) {
            ++line;
            ++i;
        } else if (code.midRef(i, 2) == QLatin1String("//")) {
            // Stops on the line end, not behind it, so that the first branch counts it.
            while (i < n && code.at(i) != QLatin1Char('\n'))
                ++i;
        } else if (code.midRef(i, 2) == QLatin1String("/*")) {
            const int end = code.indexOf(QLatin1String("*/"), i + 2);
            const int stop = end < 0 ? n : end + 2;
            line += code.midRef(i, stop - i).count(QLatin1Char('\n'));
            i = stop;
        } else if (c == QLatin1Char('\'')) {
            ++i;
            while (i < n && code.at(i) != QLatin1Char('\'')) {
                // Skips the escaped character as well, so that '\'' ends at its last quote and not
                // at the one in the middle.
                if (code.at(i) == QLatin1Char('\\'))
                    ++i;
                ++i;
            }
            ++i;
        } else if (c == QLatin1Char('R') && code.midRef(i, 2) == QLatin1String("R\"")) {
            // The delimiter lies between the quote and the bracket. For R"ab(x)ab" at i = 0 the
            // bracket is at 4, mid(2, 2) gives "ab", and the end to look for is )ab" with its
            // quote.
            const int open = code.indexOf(QLatin1Char('('), i);
            const QString close
                = QLatin1Char(')') + code.mid(i + 2, open - i - 2) + QLatin1Char('"');
            const int end = code.indexOf(close, open);
            const int stop = end < 0 ? n : end + close.size();
            // Taken as it stands, since backslashes have no special meaning in a raw string.
            const QString text = code.mid(open + 1, (end < 0 ? n : end) - open - 1);
            found.append({text, line});
            // Only after the literal is recorded, so that it keeps the line on which it starts.
            line += text.count(QLatin1Char('\n'));
            i = stop;
            lastEnd = -1;
        } else if (c == QLatin1Char('"')) {
            const int startLine = line;
            QString text;
            ++i;
            while (i < n && code.at(i) != QLatin1Char('"')) {
                // Backslash n and backslash t become the characters they mean; after another
                // backslash the next character is kept, which gives the quote and the backslash
                // themselves. Taking both at once keeps an escaped quote from ending the literal.
                if (code.at(i) == QLatin1Char('\\') && i + 1 < n) {
                    const QChar e = code.at(i + 1);
                    text += e == QLatin1Char('n') ? QChar(QLatin1Char('\n'))
                        : e == QLatin1Char('t')   ? QChar(QLatin1Char('\t'))
                                                  : e;
                    i += 2;
                } else {
                    text += code.at(i++);
                }
            }
            ++i;
            const bool adjacent = lastEnd >= 0 && !found.isEmpty()
                && code.midRef(lastEnd, i - text.size() - 2 - lastEnd).trimmed().isEmpty();
            if (adjacent)
                found.last().text += text;
            else
                found.append({text, startLine});
            lastEnd = i;
        } else {
            // A comma or a bracket parts two literals, while blanks and line ends do not: f("a",
            // "b") gives two texts, "a" "b" gives one.
            if (!c.isSpace())
                lastEnd = -1;
            ++i;
        }
    }
    return found;
}

// The folders lupdate reads (translations/lupdate.cmake).
QStringList scannedFolders()
{
    // Has to be kept in step with the folders that lupdate skips, or the test would ask for
    // translations that lupdate never collects, or miss some that it does.
    const QStringList skipped = {"bench",   "build", "docs",  "resources",    "samples",
                                 "scripts", "tests", "tools", "translations", "run"};
    QStringList folders;
    for (const QFileInfo &entry :
         QDir(kSource).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        // The prefix check also leaves out build folders with a longer name, such as build-debug.
        if (!skipped.contains(entry.fileName()) && !entry.fileName().startsWith("build"))
            folders << entry.absoluteFilePath();
    }
    return folders;
}

// Searches the folders with all their subfolders. QDirIterator promises no order, so the result is
// sorted to give the same report on each run.
QStringList filesIn(const QStringList &folders, const QStringList &patterns)
{
    QStringList files;
    for (const QString &folder : folders) {
        QDirIterator it(folder, patterns, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << it.next();
    }
    files.sort();
    return files;
}

// A file that cannot be opened gives an empty string and so no literals.
QString readText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// What a text asks of the two languages. Chinese: a source that the
// English file translates. English: a text the program keeps in English
// as it is given (only those listed below). Neutral: nothing to translate
// (a key sequence, a placeholder pattern, punctuation).
enum class TextKind { Chinese, English, Neutral };

TextKind classify(const QString &text)
{
    if (isChinese(text))
        return TextKind::Chinese;
    QString words = text;
    words.remove(QRegularExpression(QStringLiteral("%(\\d+|[a-zA-Z])")));
    words.remove(QLatin1Char('&'));
    if (!words.contains(QRegularExpression(QStringLiteral("[A-Za-z]"))))
        return TextKind::Neutral;
    // A shortcut of the forms: "Ctrl+O", "Shift+T", or one key ("A", "Esc").
    const QKeySequence keys = QKeySequence::fromString(text, QKeySequence::PortableText);
    if (!keys.isEmpty() && keys.toString(QKeySequence::PortableText) == text
        && (text.contains(QLatin1Char('+')) || text.size() <= 3))
        return TextKind::Neutral;
    return TextKind::English;
}

// The English texts the program shows as they are given, in either window:
// the names and texts of the original program, kept so that users and
// their documents find them. Every other text has a Chinese source.
const QSet<QString> &keptEnglish()
{
    static const QSet<QString> texts
        = {// The window, its form and its commands.
           "ZELT", "toolBar", "console", "Preference", "Reboot", "Clear Console", "query status",
           "unlock", "lock", "set sector 5", "sector erase", "sector write", "Save", "Translate",
           "View", "Put on platform", "Center on platform", "Scale", "Config", "Print",
           "Serialport close successful",
           // Model files and slicing.
           "Open STL Model", "STL Model Files (*.stl)", "Save STL Model", "%1 open successful",
           "Untitled", "--Norvane--3D Printer", "GCode RoutePath Files (*.gcode)",
           "Slice Successful...", "Slice Failed...", "what this", "New Profile Name", "Name",
           // The dialogs.
           "Dialog", "X:", "Y:", "Z:", "T3 3D Printer", "T5 3D Printer", "Others", "(mm)",
           // The printer link's panels.
           "Open Firmware", "Bin Files (*.bin)", "load last used %1", "load last used ",
           "Description: %1", "Manufacturer: %1", "Location: %1", "Vendor Identifier: %1",
           "Product Identifier: %1", "Serial Port open failed", "Serial Port%1Opened",
           "WidgetConsole", "submit", "Firmware Upgrade", "Open Firmware File", "Stop", "Flash",
           "SerialPort Setting", "Select Serial Port", "Description:", "Manufacturer:", "Location:",
           "Vendor ID:", "Product ID:", "Select Parameters",
           "BaudRate:", "Data bits:", "Parity:", "Stop bits:", "Flow control:", "Apply"};
    return texts;
}

} // namespace

class TestSourceTexts : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void lexer_data();
    void lexer();
    void chineseLiteralsAreTranslated();
    void formTextsAreTranslatable();
    void textIsClassified_data();
    void textIsClassified();
    void everyTextInBothLanguages();

private:
    QSet<QString> m_sources;
    // Source text and English translation of every entry.
    QVector<QPair<QString, QString>> m_entries;
};

void TestSourceTexts::initTestCase()
{
    QFile ts(kSource + QStringLiteral("/translations/zelt_en.ts"));
    QVERIFY(ts.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&ts);
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == QLatin1String("source")) {
            const QString source = xml.readElementText();
            m_sources.insert(source);
            m_entries.append({source, QString()});
        } else if (xml.name() == QLatin1String("translation") && !m_entries.isEmpty()) {
            m_entries.last().second = xml.readElementText(QXmlStreamReader::IncludeChildElements);
        }
    }
    QVERIFY(!xml.hasError());
    QVERIFY(m_sources.size() > 50);
}

// The scan itself: what it must find and what it must pass over.
void TestSourceTexts::lexer_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QStringList>("literals");
    // The code under scan is f("a\"b", "c\n"); with real backslashes in it, and the expected texts
    // hold the quote and the line end that they stand for.
    QTest::newRow("plain and escaped") << "f(\"a\\\"b\", \"c\\n\");" << QStringList {"a\"b", "c\n"};
    QTest::newRow("adjacent literals join") << "x = \"ab\"\n   \"cd\";" << QStringList {"abcd"};
    QTest::newRow("comments passed over")
        << "// \"no\"\n/* \"no\" */ g(\"yes\");" << QStringList {"yes"};
    // If the quote in the character literal opened a string, the scan would find "; s = " in place
    // of "x".
    QTest::newRow("character literals passed over") << "c = '\"'; s = \"x\";" << QStringList {"x"};
    QTest::newRow("raw string") << "s = R\"(a \"q\" b)\";" << QStringList {"a \"q\" b"};
    QTest::newRow("Chinese outside tr")
        << "QStringLiteral(\" , 模型重量： \")" << QStringList {" , 模型重量： "};
}

void TestSourceTexts::lexer()
{
    QFETCH(QString, code);
    QStringList texts;
    for (const Literal &l : stringLiterals(code))
        texts << l.text;
    QTEST(texts, "literals");
}

void TestSourceTexts::chineseLiteralsAreTranslated()
{
    // Each language is named in its own script in the language menu.
    const QSet<QString> ownNames = {QStringLiteral("中文")};
    QStringList missing;
    int chinese = 0;
    for (const QString &path : filesIn(scannedFolders(), {"*.cpp", "*.h"})) {
        for (const Literal &l : stringLiterals(readText(path))) {
            // Compares the whole literal, so a longer text that merely contains the language's
            // name is still checked.
            if (!isChinese(l.text) || ownNames.contains(l.text))
                continue;
            ++chinese;
            if (!m_sources.contains(l.text))
                missing << QStringLiteral("%1:%2: \"%3\"")
                               .arg(QDir(kSource).relativeFilePath(path))
                               .arg(l.line)
                               .arg(l.text);
        }
    }
    // Proves that the scan found the sources. With a wrong folder or a scan that finds nothing,
    // the list of missing texts would be empty as well.
    QVERIFY(chinese > 50);
    QVERIFY2(missing.isEmpty(),
             qPrintable(QStringLiteral("Chinese text that no translation reaches:\n")
                        + missing.join(QLatin1Char('\n'))));
}

void TestSourceTexts::formTextsAreTranslatable()
{
    QStringList marked;
    for (const QString &path : filesIn(scannedFolders(), {"*.ui"})) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QXmlStreamReader xml(&file);
        while (!xml.atEnd()) {
            if (xml.readNext() != QXmlStreamReader::StartElement
                || xml.name() != QLatin1String("string"))
                continue;
            // Read before readElementText(), which moves the reader on to the end tag, where the
            // attributes are gone.
            const bool notr
                = xml.attributes().value(QLatin1String("notr")) == QLatin1String("true");
            const QString text = xml.readElementText();
            // The mark is fine on texts without Chinese, which need no translation.
            if (notr && isChinese(text))
                marked << QDir(kSource).relativeFilePath(path) + QStringLiteral(": ") + text;
        }
    }
    QVERIFY2(marked.isEmpty(), qPrintable(marked.join(QLatin1Char('\n'))));
}

void TestSourceTexts::textIsClassified_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("kind");
    QTest::newRow("Chinese") << "加入模型…" << int(TextKind::Chinese);
    QTest::newRow("Chinese with a format name") << "打开 G-code 预览(&g)" << int(TextKind::Chinese);
    QTest::newRow("English words") << "Open Model" << int(TextKind::English);
    QTest::newRow("English with a placeholder") << "Model Files (%1)" << int(TextKind::English);
    QTest::newRow("key name standing for a word") << "Print" << int(TextKind::English);
    QTest::newRow("shortcut with a modifier") << "Ctrl+Shift+Z" << int(TextKind::Neutral);
    QTest::newRow("one key") << "Esc" << int(TextKind::Neutral);
    QTest::newRow("placeholders only") << "&%1 %2" << int(TextKind::Neutral);
    QTest::newRow("progress pattern") << "%v/%m %p%" << int(TextKind::Neutral);
}

void TestSourceTexts::textIsClassified()
{
    QFETCH(QString, text);
    QFETCH(int, kind);
    QCOMPARE(int(classify(text)), kind);
}

// Every text of the window in both languages: a text added in English only
// shows English in the Chinese window, a translation left in Chinese shows
// Chinese in the English one.
void TestSourceTexts::everyTextInBothLanguages()
{
    const QSet<QString> ownNames = {QStringLiteral("中文")};
    QStringList englishOnly, chineseInEnglish;
    for (const auto &entry : qAsConst(m_entries)) {
        if (classify(entry.first) == TextKind::English && !keptEnglish().contains(entry.first))
            englishOnly << entry.first;
        if (isChinese(entry.second) && !ownNames.contains(entry.second))
            chineseInEnglish << entry.first + QStringLiteral(" -> ") + entry.second;
    }
    QVERIFY2(englishOnly.isEmpty(),
             qPrintable(QStringLiteral("English texts without a Chinese source (write the "
                                       "source in Chinese, the English in the .ts file):\n")
                        + englishOnly.join(QLatin1Char('\n'))));
    QVERIFY2(chineseInEnglish.isEmpty(),
             qPrintable(QStringLiteral("Chinese in the English translation:\n")
                        + chineseInEnglish.join(QLatin1Char('\n'))));
    // The list names only texts the program has: a text renamed away is
    // taken off it.
    QStringList unused;
    for (const QString &text : keptEnglish())
        if (!m_sources.contains(text))
            unused << text;
    unused.sort();
    QVERIFY2(unused.isEmpty(), qPrintable(unused.join(QLatin1Char('\n'))));
}

ZELT_TEST_GUILESS_MAIN(TestSourceTexts)
#include "tst_sourcetexts.moc"

/*
 * Runs data-driven checks of formula evaluation in two layers. Small expressions go through
 * tokenizeFormula and evaluateFormula with setting defaults as lookups, and the printed result is
 * compared with a fixed text. For whole profiles, one set of given values goes both to
 * evaluateAllFormulas and, as a JSON file, to a python3 process, and the two result sets are
 * matched by setting key and formula text. The definitions loaded in initTestCase serve both
 * layers, so nothing else can run before it succeeds.
 */
#include <QtTest>

#include "support/testmain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

#include "definitions.h"
#include "enginejob.h"
#include "formula.h"
#include "slicingprofile.h"

// The wrapper's evaluator of the definitions' formulas: Python's rules on
// small expressions, and every formula of the shipped definitions against
// Python itself under the shipped profiles and two edited ones.
class TestFormula : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void expressions_data();
    void expressions();
    void againstPython_data();
    void againstPython();

private:
    // Holds the edited profile and given.json. Both names are reused by later rows, and the
    // directory goes away with the test object.
    QTemporaryDir dir;
    Definitions definitions;
};

namespace {

// Prints a value for comparison with the expected column and for failure messages. Fifteen
// significant digits hide binary rounding noise, and whole results carry no decimal point, so a
// square root of 250000 reads 500. Lists recurse into their items.
QString described(const FormulaValue &v)
{
    switch (v.kind) {
    case FormulaValue::Number:
        return QString::number(v.number, 'g', 15);
    case FormulaValue::Bool:
        return v.boolean ? QStringLiteral("True") : QStringLiteral("False");
    case FormulaValue::String:
        return QLatin1Char('\'') + v.text + QLatin1Char('\'');
    case FormulaValue::List: {
        QStringList items;
        for (const FormulaValue &item : v.list)
            items << described(item);
        return QLatin1Char('[') + items.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    case FormulaValue::Error:
        break;
    }
    return QStringLiteral("error");
}

bool sameNumber(double a, double b)
{
    // Infinities must be settled before the tolerance: inf minus inf is NaN and would never match,
    // while inf against 5 would give inf <= inf and wrongly match.
    if (std::isinf(a) || std::isinf(b))
        return a == b;
    // The tolerance is relative above 1 and absolute below it: near 1000 a difference of 1e-6
    // passes, near 0.001 the limit stays 1e-9.
    return std::abs(a - b) <= 1e-9 * qMax(1.0, qMax(std::abs(a), std::abs(b)));
}

// Python's value (kind and text as formulareference.py prints it) against ours.
bool agrees(const QString &kind, const QString &text, const FormulaValue &v)
{
    double x = 0;
    // Python counts True as 1 and False as 0, so a number and a bool may stand for each other
    // here; both are reduced to x.
    const bool ours = v.kind == FormulaValue::Number || v.kind == FormulaValue::Bool;
    if (ours)
        x = v.kind == FormulaValue::Number ? v.number : double(v.boolean);
    if (kind == QLatin1String("number")) {
        bool ok = false;
        const QString t = text.toLower();
        // The infinite cases leave ok false, which is why the return also accepts an infinite y.
        // Text that is no number leaves ok false with y at 0 and so disagrees.
        const double y = t == QLatin1String("inf") ? qInf()
            : t == QLatin1String("-inf")           ? -qInf()
                                                   : text.toDouble(&ok);
        return ours && (ok || std::isinf(y)) && sameNumber(x, y);
    }
    if (kind == QLatin1String("bool"))
        return ours && x == (text == QLatin1String("true") ? 1 : 0);
    if (kind == QLatin1String("string"))
        return v.kind == FormulaValue::String && v.text == text;
    if (kind == QLatin1String("list")) {
        // A list arrives as JSON text. Lengths must match first, which also keeps the index into
        // v.list in range below.
        const QJsonArray items = QJsonDocument::fromJson(text.toUtf8()).array();
        if (v.kind != FormulaValue::List || v.list.size() != items.size())
            return false;
        for (int i = 0; i < items.size(); ++i) {
            const QJsonValue item = items.at(i);
            // Each item is turned back into a kind and text so that the scalar rules above apply
            // to it. Seventeen digits carry a double through text without loss.
            const bool same = item.isBool()
                ? agrees(QStringLiteral("bool"),
                         item.toBool() ? QStringLiteral("true") : QStringLiteral("false"),
                         v.list.at(i))
                : item.isDouble() ? agrees(QStringLiteral("number"),
                                           QString::number(item.toDouble(), 'g', 17), v.list.at(i))
                                  : agrees(QStringLiteral("string"), item.toString(), v.list.at(i));
            if (!same)
                return false;
        }
        return true;
    }
    // Any other kind, an error included, never agrees.
    return false;
}

} // namespace

void TestFormula::initTestCase()
{
    // A failure in this function makes Qt Test skip the remaining test functions.
    QVERIFY(dir.isValid());
    QString error;
    QVERIFY2(definitions.load(QStringLiteral(ZELT_CURA_DEFINITIONS), QString(), &error),
             qPrintable(error));
}

void TestFormula::expressions_data()
{
    QTest::addColumn<QString>("expression");
    // The column holds the output of described, so truth values are capitalised and a failed
    // evaluation is the word error.
    QTest::addColumn<QString>("value"); // as Python prints it
    // Grouping from the right gives 2 ** 9 = 512; from the left it would be 8 ** 2 = 64.
    QTest::newRow("power binds right") << "2 ** 3 ** 2"
                                       << "512";
    QTest::newRow("unary minus below power") << "-2 ** 2"
                                             << "-4";
    // The quotient -3.5 goes down to -4, where C++ integer division would give -3.
    QTest::newRow("floor division rounds down") << "-7 // 2"
                                                << "-4";
    // With the quotient floored to -3, the remainder is -7 + 9 = 2; C++ would give -1.
    QTest::newRow("remainder takes the divisor's sign") << "-7 % 3"
                                                        << "2";
    QTest::newRow("true division") << "7 / 2"
                                   << "3.5";
    // 2.5 lies midway between 2 and 3 and goes to the even one; std::round would give 3.
    QTest::newRow("round halves to even") << "round(2.5)"
                                          << "2";
    QTest::newRow("round to digits") << "round(2.675, 1)"
                                     << "2.7";
    QTest::newRow("int truncates") << "int(-2.7)"
                                   << "-2";
    QTest::newRow("chained condition") << "1 if 2 > 3 else 4 if 5 > 4 else 6"
                                       << "4";
    // The unknown name must not spoil the result, as its branch is not chosen.
    QTest::newRow("only the branch taken counts") << "1 if True else no_such_name"
                                                  << "1";
    QTest::newRow("comparison of strings") << "'grid' == 'grid' and 'a' != 'b'"
                                           << "True";
    QTest::newRow("membership") << "'cubic' in ['grid', 'cubic']"
                                << "True";
    QTest::newRow("not") << "not 0"
                         << "True";
    // The result is the deciding operand itself, 5, and not True.
    QTest::newRow("or gives an operand") << "0 or 5"
                                         << "5";
    QTest::newRow("and gives an operand") << "3 and 0"
                                          << "0";
    QTest::newRow("max of a list") << "max([1, 4, 2])"
                                   << "4";
    QTest::newRow("min of arguments") << "min(3, -1, 2)"
                                      << "-1";
    QTest::newRow("sum") << "sum([0.5, 0.25])"
                         << "0.75";
    QTest::newRow("no limit") << "float('inf') > 1e308"
                              << "True";
    QTest::newRow("square root") << "math.sqrt(300 ** 2 + 400 ** 2)"
                                 << "500";
    QTest::newRow("ceil") << "math.ceil(8 / 0.6)"
                          << "14";
    // Floating-point division in C++ would yield infinity here, so the evaluator has to report the
    // error itself.
    QTest::newRow("division by zero") << "1 / 0"
                                      << "error";
    QTest::newRow("square root of a negative") << "math.sqrt(-1)"
                                               << "error";
    QTest::newRow("a function we do not know") << "os.system('true')"
                                               << "error";
    QTest::newRow("unbalanced") << "(1 + 2"
                                << "error";
    // Relies on the loaded default of 0.4 for this setting, doubled to 0.8.
    QTest::newRow("a setting by name") << "machine_nozzle_size * 2"
                                       << "0.8";
    QTest::newRow("one extruder's values") << "max(extruderValues('machine_nozzle_size'))"
                                           << "0.4";
}

void TestFormula::expressions()
{
    QFETCH(QString, expression);
    bool ok = false;
    const QVector<FormulaToken> tokens = tokenizeFormula(
        expression, [this](const QString &name) { return definitions.indexOf(name); }, &ok);
    const FormulaLookup lookup = [this](int ref, const QString &name) {
        // A non-negative ref is used directly as an index into the definitions; otherwise the name
        // is looked up, and a negative index means it is unknown.
        const int i = ref >= 0 ? ref : definitions.indexOf(name);
        if (i < 0)
            return FormulaValue();
        const SettingDef &def = definitions.all().at(i);
        return def.isNumeric() ? FormulaValue::fromNumber(def.defaultNumber)
                               : FormulaValue::fromText(def.defaultValue);
    };
    const FormulaValue v = ok ? evaluateFormula(tokens, lookup) : FormulaValue();
    // QTEST fetches the expected column by its name, so only the expression needs QFETCH.
    QTEST(described(v), "value");
}

void TestFormula::againstPython_data()
{
    QTest::addColumn<QString>("profile"); // a shipped profile's name, or the text of one
    // The text must equal the file name exactly, double space included, or againstPython would
    // take it for the content of a profile.
    QTest::newRow("Normal  Quality") << "Normal  Quality";
    QTest::newRow("High Quality") << "High Quality";
    QTest::newRow("Low Quality") << "Low Quality";
    QTest::newRow("edited: spiral with a raft and a big nozzle")
        << "magic_spiralize = true\nadhesion_type = raft\nmachine_nozzle_size = 0.8\n"
           "layer_height = 0.4\nspeed_print = 35\ninfill_pattern = lightning\n";
    QTest::newRow("edited: support, no retraction, thick filament")
        << "support_enable = true\nsupport_structure = tree\nretraction_enable = false\n"
           "material_diameter = 2.85\ninfill_sparse_density = 0\nwall_line_count = 5\n"
           "top_bottom_pattern = concentric\nmachine_height = 150\n";
}

void TestFormula::againstPython()
{
    QFETCH(QString, profile);
    const QString shipped = QStringLiteral(ZELT_SOURCE_DIR "/resources/profiles/") + profile;
    QString profilePath = shipped;
    // The row is a profile name if such a file exists; otherwise its text is written out and read
    // back through the same readProfileFile path.
    if (!QFileInfo(shipped).isFile()) {
        profilePath = dir.filePath(QStringLiteral("edited"));
        // The file object ends with this block, which closes it and flushes the text before the
        // profile is read.
        QFile file(profilePath);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(profile.toUtf8());
    }
    QVector<ProfileEntry> entries;
    QString error;
    QVERIFY2(readProfileFile(profilePath, &entries, &error), qPrintable(error));
    const QHash<QString, QString> given = profileValues(entries);
    QJsonObject givenJson;
    for (auto it = given.constBegin(); it != given.constEnd(); ++it)
        givenJson.insert(it.key(), it.value());
    const QString givenPath = dir.filePath(QStringLiteral("given.json"));
    QFile givenFile(givenPath);
    QVERIFY(givenFile.open(QIODevice::WriteOnly | QIODevice::Truncate));
    givenFile.write(QJsonDocument(givenJson).toJson());
    // Must be closed before python3 starts, or the child could read a file whose buffered end is
    // still unwritten.
    givenFile.close();

    QProcess python;
    python.start(QStringLiteral("python3"),
                 {QStringLiteral(ZELT_SOURCE_DIR "/tests/slicing/formulareference.py"),
                  QStringLiteral(ZELT_CURA_DEFINITIONS), givenPath});
    // Also fails when python3 could not be started, not just after the two minutes.
    QVERIFY2(python.waitForFinished(120000), "python3 did not finish");
    QVERIFY2(python.exitStatus() == QProcess::NormalExit && python.exitCode() == 0,
             python.readAllStandardError().constData());
    const QJsonArray reference = QJsonDocument::fromJson(python.readAllStandardOutput()).array();
    // Output that is not a JSON array parses to an empty one; this floor stops such a run from
    // passing with nothing compared.
    QVERIFY(reference.size() > 500);

    QHash<QString, FormulaValue> ours;
    // The formula is part of the id because one setting key can come with several formulas.
    // Identical pairs collapse into one entry.
    for (const FormulaResult &r : evaluateAllFormulas(definitions, given))
        ours.insert(r.key + QLatin1Char(' ') + r.formula, r.value);
    // The loop below walks only the reference, so this count is what reveals extra results on our
    // side.
    QCOMPARE(ours.size(), reference.size());
    // Differences are gathered rather than failing at the first, so one run shows them all.
    QStringList differences;
    for (const QJsonValue &entry : reference) {
        const QJsonObject o = entry.toObject();
        const QString id = o.value(QStringLiteral("key")).toString() + QLatin1Char(' ')
            + o.value(QStringLiteral("formula")).toString();
        const QString kind = o.value(QStringLiteral("kind")).toString();
        const QString text = o.value(QStringLiteral("text")).toString();
        const auto it = ours.constFind(id);
        if (it == ours.constEnd())
            differences << id + QStringLiteral(": not evaluated here");
        else if (kind == QLatin1String("error") || it->isError() || !agrees(kind, text, *it))
            differences
                << QStringLiteral("%1: Python %2 %3, here %4").arg(id, kind, text, described(*it));
    }
    QVERIFY2(differences.isEmpty(), qPrintable(differences.join(QLatin1Char('\n'))));
}

// The moc include that follows is needed because the Q_OBJECT class is declared in this source
// file and not in a header.
ZELT_TEST_GUILESS_MAIN(TestFormula)
#include "tst_formula.moc"

/*
 * Turns the wrapper's command line, a profile and a model's bounds into the settings the engine
 * gets, or into a message saying why it cannot. Setting lists are built by appending, and the last
 * entry for a key wins, so the order of the steps in composeSettings decides which source
 * prevails. Resolver works out what nobody gave from the definitions' formulas, remembering each
 * result, and the limit checks read through the same object. composeMeshSettings needs the `given`
 * list that composeSettings fills, and compares a model's resolved values with the plate's. In the
 * functions that return a text or fill a `problem`, an empty text means no objection.
 */
#include "enginejob.h"

#include "modelloader.h"

#include "buildvolume.h"
#include "formula.h"

#include <QFile>
#include <QHash>
#include <QSet>

#include <climits>
#include <cmath>
#include <cstring>

namespace {

// The name must be followed directly by "=": "posx=12.5" gives 12.5 for posx, while "posxy=1" is
// refused. `*value` is overwritten even when the number turns out bad, so callers must go by the
// result.
bool readNumber(const QString &arg, const QString &name, double *value)
{
    if (!arg.startsWith(name + QLatin1Char('=')))
        return false;
    bool ok = false;
    *value = arg.mid(name.size() + 1).toDouble(&ok);
    return ok && std::isfinite(*value);
}

// Both bounds are inclusive. `*value` is written before the range is tested, so a refused number
// may still be left in it.
bool readInt(const QString &arg, const QString &name, int low, int high, int *value)
{
    if (!arg.startsWith(name + QLatin1Char('=')))
        return false;
    bool ok = false;
    *value = arg.mid(name.size() + 1).toInt(&ok, 10);
    return ok && *value >= low && *value <= high;
}

// Takes exactly 0 or 1; for anything else, "true" included, `*value` keeps what it had.
bool readFlag(const QString &arg, const QString &name, bool *value)
{
    if (arg == name + QLatin1String("=0"))
        *value = false;
    else if (arg == name + QLatin1String("=1"))
        *value = true;
    else
        return false;
    return true;
}

// Writes at most four decimals without trailing zeros: 0.2 becomes "0.2000" and then "0.2".
QString mm(double value)
{
    QString text = QString::number(value, 'f', 4);
    // Fixed notation with four decimals has a point, which stops this loop before it can eat zeros
    // of the whole part: "200.0000" becomes "200.", and the next step drops the point.
    while (text.endsWith(QLatin1Char('0')))
        text.chop(1);
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text;
}

// The signed volume of the tetrahedron from the origin to a facet.
double signedVolume(const float *v)
{
    // The products are taken in double, as float would lose digits for facets far from the origin.
    // The corners (1,0,0), (0,1,0), (0,0,1) give 1/6; the opposite winding gives -1/6, so over a
    // closed mesh the parts outside it cancel.
    const double a[3] = {v[0], v[1], v[2]}, b[3] = {v[3], v[4], v[5]}, c[3] = {v[6], v[7], v[8]};
    return (a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0])
            + a[2] * (b[0] * c[1] - b[1] * c[0]))
        / 6.0;
}

// `v` is one point of three floats. With `first` set the point replaces the bounds instead of
// being compared, so their earlier content does not matter.
void growBounds(MeshBounds *b, const float *v, bool first)
{
    for (int i = 0; i < 3; ++i) {
        if (first || v[i] < b->min[i])
            b->min[i] = v[i];
        if (first || v[i] > b->max[i])
            b->max[i] = v[i];
    }
}

} // namespace

// Returns an empty text when the arguments are accepted, else what is wrong with the first bad
// one; `r` may then be partly filled. `r` must come in with an empty plate path and zero threads
// and sizes, because those values mark an optional argument as not seen yet.
QString parseRequest(const QStringList &a, EngineRequest *r)
{
    // The 22 fixed arguments may be followed by five optional pairs, 22 + 5 * 2 = 32. An odd count
    // would leave a flag without its value, and the loop over the pairs would read past the end.
    if (a.size() < 22 || a.size() > 32 || a.size() % 2)
        return QStringLiteral("expected 22 arguments (and up to three machine sizes, a thread "
                              "count and a plate), got %1")
            .arg(a.size());
    if (a[0] != QLatin1String("-v") || a[1] != QLatin1String("-c"))
        return QStringLiteral("the arguments must begin with -v -c <profile>");
    // Indexes count from 0 and the message from 1. Each value sits right after its flag, hence the
    // even indexes read below.
    for (int i : {3, 5, 7, 9, 11, 13, 15, 17})
        if (a[i] != QLatin1String("-s"))
            return QStringLiteral("argument %1 must be -s").arg(i + 1);
    if (a[19] != QLatin1String("-o"))
        return QStringLiteral("argument 20 must be -o");
    r->profilePath = a[2];
    if (!readNumber(a[4], QStringLiteral("posx"), &r->posX))
        return QStringLiteral("bad posx: %1").arg(a[4]);
    if (!readNumber(a[6], QStringLiteral("posy"), &r->posY))
        return QStringLiteral("bad posy: %1").arg(a[6]);
    if (!readNumber(a[8], QStringLiteral("objectSink"), &r->sink))
        return QStringLiteral("bad objectSink: %1").arg(a[8]);
    if (!readFlag(a[10], QStringLiteral("enableRaft"), &r->raft))
        return QStringLiteral("bad enableRaft: %1").arg(a[10]);
    if (!readFlag(a[12], QStringLiteral("enableSupport"), &r->support))
        return QStringLiteral("bad enableSupport: %1").arg(a[12]);
    // Any whole number: the definitions' limits judge it with the profile.
    if (!readInt(a[14], QStringLiteral("temperature"), -100000, 100000, &r->temperature))
        return QStringLiteral("bad temperature: %1").arg(a[14]);
    // In thousandths of a millimetre, so 200 is a layer of 0.2 mm. Zero is refused here, unlike
    // for the infill spacing.
    if (!readInt(a[16], QStringLiteral("layerThickness"), 1, 10000, &r->layerThickness))
        return QStringLiteral("bad layerThickness: %1").arg(a[16]);
    // 0 is a valid spacing: composeSettings takes it as solid infill.
    if (!readInt(a[18], QStringLiteral("infillLineSpacing"), 0, 1000000, &r->infillLineSpacing))
        return QStringLiteral("bad infillLineSpacing: %1").arg(a[18]);
    r->gcodePath = a[20];
    r->stlPath = a[21];
    if (r->profilePath.isEmpty() || r->gcodePath.isEmpty() || r->stlPath.isEmpty())
        return QStringLiteral("empty profile, output or model path");
    // The optional pairs may come in any order, but each kind only once.
    for (int i = 22; i < a.size(); i += 2) {
        const QString &arg = a[i + 1];
        if (arg.startsWith(QLatin1String("plate="))) {
            // "plate=" is six characters long, so a text no longer than that names no path.
            if (a[i] != QLatin1String("-s") || !r->platePath.isEmpty() || arg.size() <= 6)
                return QStringLiteral("bad plate: %1 %2").arg(a[i], arg);
            r->platePath = arg.mid(6);
            continue;
        }
        if (arg.startsWith(QLatin1String("engineThreads="))) {
            // Accepted counts start at 1, so a value other than 0 means the argument was already
            // given.
            if (a[i] != QLatin1String("-s") || r->threads != 0
                || !readInt(arg, QStringLiteral("engineThreads"), 1, 1024, &r->threads))
                return QStringLiteral("bad thread count: %1 %2").arg(a[i], arg);
            continue;
        }
        // Picks the field to fill by the argument's name. An unknown name leaves a null pointer,
        // which the test below refuses with the same message as a bad size.
        double *size = arg.startsWith(QLatin1String("machineWidth=")) ? &r->machineWidth
            : arg.startsWith(QLatin1String("machineDepth="))          ? &r->machineDepth
            : arg.startsWith(QLatin1String("machineHeight="))         ? &r->machineHeight
                                                                      : nullptr;
        const QString name = arg.left(arg.indexOf(QLatin1Char('=')));
        // `!size` has to come before the tests that read through the pointer. A size other than 0
        // was already given; accepted sizes are above 0, so a repeat is noticed.
        if (a[i] != QLatin1String("-s") || !size || *size != 0 || !readNumber(arg, name, size)
            || *size <= 0 || *size > 10000)
            return QStringLiteral("bad machine size: %1 %2").arg(a[i], arg);
    }
    return QString();
}

// Entries are appended in file order, repeated keys included, so the later one wins when the list
// is read. Reading stops at the first bad entry, and `settings` then still holds those before it.
bool readProfile(const QString &path, const Definitions &definitions, SettingList *settings,
                 QString *error)
{
    QVector<ProfileEntry> entries;
    if (!readProfileFile(path, &entries, error))
        return false;
    for (const ProfileEntry &entry : qAsConst(entries)) {
        const SettingDef *def = definitions.find(entry.key);
        if (!def) {
            *error = QStringLiteral("%1:%2: unknown setting \"%3\"")
                         .arg(path)
                         .arg(entry.line)
                         .arg(entry.key);
            return false;
        }
        // checkValue() returns what it would have accepted, which goes straight into the message.
        const QString wanted = Definitions::checkValue(*def, entry.value);
        if (!wanted.isEmpty()) {
            *error = QStringLiteral("%1:%2: bad value \"%3\" for %4, expected %5")
                         .arg(path)
                         .arg(entry.line)
                         .arg(entry.value, entry.key, wanted);
            return false;
        }
        settings->append({entry.key, entry.value});
    }
    return true;
}

// Fills the bounds and the volume in the file's own coordinates. It fails with a message when the
// file cannot be read or yields no finite box.
bool readStlBounds(const QString &path, MeshBounds *bounds, QString *error)
{
    // Read as the window and zelt-slice read it; a file cut short is as
    // unusable here as one without a triangle.
    const ModelLoadResult loaded = loadModelFile(path);
    // Other failures are not returned here: they leave `any` false and end in the message about no
    // usable triangle.
    if (loaded.failure == ModelLoadResult::CannotOpen
        || loaded.failure == ModelLoadResult::CannotRead) {
        *error = QStringLiteral("cannot read model %1").arg(path);
        return false;
    }
    // Kept in double, as the sum runs over large terms of both signs that nearly cancel.
    double volume = 0;
    bool any = false;
    if (loaded.sizeless) {
        // No facet with area: the placement check words it as flat.
        const float box[6]
            = {loaded.sizelessMin.x(), loaded.sizelessMin.y(), loaded.sizelessMin.z(),
               loaded.sizelessMax.x(), loaded.sizelessMax.y(), loaded.sizelessMax.z()};
        // The two opposite corners are enough for the box: the first sets the bounds, the second
        // widens them.
        growBounds(bounds, box, true);
        growBounds(bounds, box + 3, false);
        any = true;
    }
    // For a truncated file the facets are skipped altogether, so a partial box cannot pass for the
    // model's.
    if (loaded.ok() && !loaded.truncated) {
        for (const LoadedObject &object : loaded.objects) {
            for (const Facet &f : object.facets) {
                // Three corners of three coordinates each, so corner k starts at 3 * k.
                float v[9];
                for (int k = 0; k < 3; ++k) {
                    // The file's own coordinates: the object's place added back.
                    for (int i = 0; i < 3; ++i)
                        v[3 * k + i] = float(double(f.vertices[k][i]) + double(object.position[i]));
                    // `!any` is true only for the very first point, which has to set the bounds
                    // rather than widen them.
                    growBounds(bounds, v + 3 * k, !any);
                    any = true;
                }
                volume += signedVolume(v);
            }
        }
    }
    // A mesh with its facets wound inwards sums to a negative volume, hence the absolute value. A
    // sum that overflowed counts as 0.
    bounds->volume = std::isfinite(volume) ? std::abs(volume) : 0;
    // One bound that is not finite clears `any`, which ends the loop and makes the model unusable.
    // Later steps take the centre and size from these bounds without testing them again.
    for (int i = 0; any && i < 3; ++i)
        any = std::isfinite(bounds->min[i]) && std::isfinite(bounds->max[i]);
    if (!any)
        *error = QStringLiteral("model %1 holds no usable triangle").arg(path);
    return any;
}

// Searches from the end, so the last entry wins: with layer_height 0.2 and later 0.1 the result is
// 0.1. The fallback is for a missing key only; a stored empty text is returned as it is.
QString settingValue(const SettingList &settings, const QString &key, const QString &fallback)
{
    for (int i = settings.size() - 1; i >= 0; --i)
        if (settings[i].first == key)
            return settings[i].second;
    return fallback;
}

namespace {

// Turns a setting's text into a value that formulas can work with. Text that is no finite number
// gives an empty value for a numeric setting, instead of a 0 that would look real.
FormulaValue typed(const SettingDef &def, const QString &text)
{
    if (def.isNumeric()) {
        bool ok = false;
        const double v = text.trimmed().toDouble(&ok);
        return ok && std::isfinite(v) ? FormulaValue::fromNumber(v) : FormulaValue();
    }
    // The words are matched exactly as spelled, so "ON" counts as false. A whole number other than
    // 0 is true.
    if (def.type == SettingDef::Bool)
        return FormulaValue::fromBool(text == QLatin1String("true") || text == QLatin1String("True")
                                      || text == QLatin1String("on") || text == QLatin1String("yes")
                                      || text.toInt() != 0);
    return FormulaValue::fromText(text);
}

// Prefers the number kept in the definition and reads the text only when there is none.
FormulaValue defaultValue(const SettingDef &def)
{
    if (def.isNumeric() && std::isfinite(def.defaultNumber))
        return FormulaValue::fromNumber(def.defaultNumber);
    return typed(def, def.defaultValue);
}

// Whether a derived value suits the setting.
bool suits(const SettingDef &def, const FormulaValue &v)
{
    // A formula may yield a truth value for a number; it then counts as 1 or 0, as engineText
    // writes it.
    if (def.isNumeric())
        return v.kind == FormulaValue::Number || v.kind == FormulaValue::Bool;
    // Numbers and texts are taken too, since truth() turns them into true or false later.
    if (def.type == SettingDef::Bool)
        return v.kind != FormulaValue::Error && v.kind != FormulaValue::List;
    if (v.kind != FormulaValue::String)
        return false;
    // An option the definition does not list is refused even though it is a text.
    return def.type != SettingDef::Enum || def.options.contains(v.text);
}

// The engine's text for a value that suits the setting.
QString engineText(const SettingDef &def, const FormulaValue &v)
{
    // `v` must have passed suits(), so for a numeric setting it is either a truth value or a
    // number.
    const double x = v.kind == FormulaValue::Bool ? double(v.boolean) : v.number;
    // Whole-number settings are cut towards zero and held within the range of an int: 2.9 gives
    // "2", -2.9 gives "-2" and 3e9 gives "2147483647".
    if (def.isNumeric()) {
        // The engine reads whole numbers into an int.
        if (def.type != SettingDef::Float)
            return QString::number(qint64(std::trunc(qBound(-2147483648.0, x, 2147483647.0))));
        // Twelve significant digits drop the noise of binary arithmetic: 0.1 + 0.2 is written as
        // "0.3".
        return QString::number(x, 'g', 12);
    }
    if (def.type == SettingDef::Bool)
        return v.truth() ? QStringLiteral("true") : QStringLiteral("false");
    return v.text;
}

// Tells whether a derived value may be left out because the engine's default already says the
// same. It needs a value that passed suits().
bool sameAsDefault(const SettingDef &def, const FormulaValue &v)
{
    const FormulaValue d = defaultValue(def);
    if (def.isNumeric()) {
        const double x = v.kind == FormulaValue::Bool ? double(v.boolean) : v.number;
        const double y = d.number;
        // Compared after cutting, as engineText writes them: 3.7 against a default of 3 makes no
        // difference to the engine.
        if (def.type != SettingDef::Float)
            return std::trunc(x) == std::trunc(y);
        // The tolerance grows with the default: 1e-9 up to 1, but 1e-7 for a default of 100.
        return std::abs(x - y) <= 1e-9 * qMax(1.0, std::abs(y));
    }
    if (def.type == SettingDef::Bool)
        return v.truth() == d.truth();
    return v.text == d.text;
}

// Works out settings the way the full slicer does: given values first,
// else the definition's formula over the other settings, else its default.
class Resolver
{
public:
    // Keeps a reference to the definitions, which must outlive the resolver and not be reloaded
    // meanwhile. The given values are copied, so later changes to the caller's map have no effect;
    // a new resolver is needed for those.
    Resolver(const Definitions &definitions, const QHash<QString, QString> &given)
        : definitions(definitions)
        , memo(definitions.all().size())
        , state(definitions.all().size(), 0)
    {
        // A key without a definition is passed over here. A given value is marked so that value()
        // returns it and does not run its formula.
        for (auto it = given.constBegin(); it != given.constEnd(); ++it) {
            const int i = definitions.indexOf(it.key());
            if (i >= 0) {
                memo[i] = typed(definitions.all().at(i), it.value());
                state[i] = Given;
            }
        }
        // Formulas refer to a setting by index, or by name when the index is negative; an unknown
        // name becomes -1, for which value() returns an empty value. The lambda holds `this`, so a
        // copied resolver would still look up through the old one. `this->` is needed because the
        // constructor's parameter hides the member and is not captured.
        lookup = [this](int ref, const QString &name) {
            return value(ref >= 0 ? ref : this->definitions.indexOf(name));
        };
    }

    bool isGiven(int i) const { return state.at(i) == Given; }
    // The formula `tokens` over the settings as this resolver sees them.
    FormulaValue evaluate(const QVector<FormulaToken> &tokens)
    {
        return evaluateFormula(tokens, lookup);
    }
    // The first setting whose formula could not be evaluated, or -1.
    int failed() const { return firstFailure; }

    // A limit of setting `i` (see SettingDef::Limit) as a number; false
    // when the definition sets none, NaN when it cannot be evaluated.
    bool limit(int i, int which, double *value)
    {
        // `which` is used directly as an index and must be below LimitCount. When the definition
        // sets no such limit, `*value` is left untouched.
        const QVector<FormulaToken> &tokens = definitions.all().at(i).limits[which];
        if (tokens.isEmpty())
            return false;
        // The settings a limit refers to are resolved and remembered on the way, so a formula
        // failing among them shows in failed().
        const FormulaValue v = evaluateFormula(tokens, lookup);
        *value = v.kind == FormulaValue::Number ? v.number
            : v.kind == FormulaValue::Bool      ? double(v.boolean)
                                                : qQNaN();
        return true;
    }

    // Resolves setting `i`, calling itself through `lookup` for the settings its formula names.
    // The result is remembered, so each formula's outcome stays the same for the life of the
    // resolver. An index out of range gives an empty value.
    FormulaValue value(int i)
    {
        if (i < 0 || i >= state.size())
            return FormulaValue();
        if (state.at(i) == Given || state.at(i) == Done)
            return memo.at(i);
        const SettingDef &def = definitions.all().at(i);
        FormulaValue v;
        // Busy breaks circles. Say A is B + 1, B is A * 2 and A's default is 5: asking for A runs
        // B, which meets A still busy and gets 5. B becomes 10 and A 11, which replaces the 5
        // remembered for A in between. Without the test the two would call each other without end.
        if (!def.formula.isEmpty() && state.at(i) != Busy) {
            state[i] = Busy;
            v = evaluateFormula(def.formula, lookup);
            // Settings named by the formula were resolved first, so when several fail in a chain,
            // the one recorded is the deepest, where the trouble began.
            if (!suits(def, v)) {
                v = FormulaValue();
                // Reported, never silently replaced by the default.
                if (firstFailure < 0)
                    firstFailure = i;
            }
        }
        // Reached with an empty value by settings without a formula, by one met again while busy,
        // and after a failure.
        if (v.isError())
            v = defaultValue(def);
        memo[i] = v;
        state[i] = Done;
        return v;
    }

private:
    // Open must stay 0, the value the constructor fills `state` with.
    enum State : quint8 { Open, Busy, Done, Given };
    const Definitions &definitions;
    QVector<FormulaValue> memo;
    QVector<quint8> state;
    FormulaLookup lookup;
    int firstFailure = -1;
};

QString limitText(double v)
{
    return QString::number(v, 'g', 10);
}

// At least one of `low` and `high` must be true; with neither, the text would name an upper bound
// that does not exist.
QString rangeText(bool low, double min, bool high, double max)
{
    if (low && high)
        return QStringLiteral("%1 to %2").arg(limitText(min), limitText(max));
    return low ? QStringLiteral("at least %1").arg(limitText(min))
               : QStringLiteral("at most %1").arg(limitText(max));
}

// Checks each given numeric value against its definition's limits, which
// may be formulas over the other settings: past a hard limit is a problem,
// past a warning limit a warning.
void checkLimits(const QStringList &keys, const Definitions &definitions, Resolver *resolver,
                 EngineSettings *out)
{
    // A key given twice is checked once: the resolver holds a single value for it, and a second
    // pass would only repeat a warning.
    QSet<QString> seen;
    for (const QString &key : keys) {
        const int i = definitions.indexOf(key);
        if (i < 0 || seen.contains(key) || !definitions.all().at(i).isNumeric())
            continue;
        seen.insert(key);
        const FormulaValue v = resolver->value(i);
        if (v.kind != FormulaValue::Number)
            continue;
        double limits[SettingDef::LimitCount];
        bool present[SettingDef::LimitCount];
        // All four limits are worked out before any comparison, so a limit that fails is reported
        // even when the value is within the others.
        for (int l = 0; l < SettingDef::LimitCount; ++l) {
            present[l] = resolver->limit(i, l, &limits[l]);
            // Comparisons with NaN are false, so without this test a value would pass a limit
            // nobody could work out.
            if (present[l] && std::isnan(limits[l])) {
                out->problem
                    = QStringLiteral("the limits of %1 cannot be worked out from its definition")
                          .arg(key);
                return;
            }
        }
        const QString value = limitText(v.number);
        const bool belowHard
            = present[SettingDef::HardMinimum] && v.number < limits[SettingDef::HardMinimum];
        const bool aboveHard
            = present[SettingDef::HardMaximum] && v.number > limits[SettingDef::HardMaximum];
        // A value equal to its limit is allowed. With limits 0 and 100, a value of 120 reads "bad
        // value 120 for ..., allowed: 0 to 100".
        if (belowHard || aboveHard) {
            out->problem = QStringLiteral("bad value %1 for %2, allowed: %3")
                               .arg(value, key,
                                    rangeText(present[SettingDef::HardMinimum],
                                              limits[SettingDef::HardMinimum],
                                              present[SettingDef::HardMaximum],
                                              limits[SettingDef::HardMaximum]));
            // The first problem ends the check, while warnings are collected over all keys.
            return;
        }
        const bool belowWarning
            = present[SettingDef::WarningMinimum] && v.number < limits[SettingDef::WarningMinimum];
        const bool aboveWarning
            = present[SettingDef::WarningMaximum] && v.number > limits[SettingDef::WarningMaximum];
        if (belowWarning || aboveWarning)
            out->warnings << QStringLiteral("%1 = %2 (usually %3)")
                                 .arg(key, value,
                                      rangeText(present[SettingDef::WarningMinimum],
                                                limits[SettingDef::WarningMinimum],
                                                present[SettingDef::WarningMaximum],
                                                limits[SettingDef::WarningMaximum]));
    }
}

// Inserting replaces an earlier value, so the last entry wins here just as in settingValue.
QHash<QString, QString> settingMap(const SettingList &settings)
{
    QHash<QString, QString> map;
    for (const auto &kv : settings)
        map.insert(kv.first, kv.second);
    return map;
}

} // namespace

// In square millimetres for a diameter in millimetres: 1.75 gives about 2.405.
double filamentArea(double diameter)
{
    return 3.14159265358979 * diameter * diameter / 4;
}

// Finds the density in percent at which the definitions derive `spacing`, in millimetres, as the
// line distance. It is the inverse of their formula, found by trying densities.
double densityForSpacing(const SettingList &settings, double spacing,
                         const Definitions &definitions)
{
    const int distance = definitions.indexOf(QStringLiteral("infill_line_distance"));
    const int density = definitions.indexOf(QStringLiteral("infill_sparse_density"));
    // Written as a negation so that a NaN spacing also ends here.
    if (distance < 0 || density < 0 || !(spacing > 0))
        return 100;
    QHash<QString, QString> given = settingMap(settings);
    // A given distance would be returned as it is whatever the density, and each trial would give
    // the same spacing.
    given.remove(QStringLiteral("infill_line_distance"));
    // Each trial needs its own resolver, as one that has run keeps its first result. Seventeen
    // digits carry the density through the text without loss.
    const auto spacingAt = [&](double percent) {
        given.insert(QStringLiteral("infill_sparse_density"), QString::number(percent, 'g', 17));
        Resolver resolver(definitions, given);
        const FormulaValue v = resolver.value(distance);
        return v.kind == FormulaValue::Number ? v.number : qQNaN();
    };
    // The spacing shrinks as the density grows. The definitions make it
    // inversely proportional, which one evaluation confirms; any other
    // formula is solved by halving the interval until the density is known
    // to far better than the engine uses it.
    const double solid = spacingAt(100);
    // Lines cannot be packed closer than at full density, so a spacing this small means solid.
    if (!std::isfinite(solid) || spacing <= solid)
        return 100;
    // With 0.4 mm at full density and 2 mm wanted, the guess is 100 * 0.4 / 2 = 20 percent.
    const double guess = 100 * solid / spacing;
    if (std::abs(spacingAt(guess) - spacing) <= 1e-9 * spacing)
        return guess;
    // `low` stays on the side where the lines are too far apart and `high` where they are close
    // enough. A spacing that is not finite, as a density near 0 may give, counts as too far apart.
    double low = 0, high = 100;
    // The interval is halved 37 times before it is below 1e-9, so the limit of 60 rounds is only a
    // backstop.
    for (int i = 0; i < 60 && high - low > 1e-9; ++i) {
        const double mid = (low + high) / 2;
        const double at = spacingAt(mid);
        if (!std::isfinite(at) || at > spacing)
            low = mid;
        else
            high = mid;
    }
    // The upper end is the one whose spacing was found not to exceed the wanted one.
    return high;
}

// Gives the raw outcome of each formula, errors included, without the type test and the fallback
// to the default that value() applies.
QVector<FormulaResult> evaluateAllFormulas(const Definitions &definitions,
                                           const QHash<QString, QString> &given)
{
    // The order must follow SettingDef::Limit, whose values index this table.
    static const char *const limitNames[SettingDef::LimitCount]
        = {"minimum_value", "maximum_value", "minimum_value_warning", "maximum_value_warning"};
    Resolver resolver(definitions, given);
    QVector<FormulaResult> results;
    for (int i = 0; i < definitions.all().size(); ++i) {
        const SettingDef &def = definitions.all().at(i);
        // The formula of a given setting is not in use and is left out; its limits still apply and
        // are evaluated.
        if (!def.formula.isEmpty() && !resolver.isGiven(i))
            results.append({def.key, QStringLiteral("value"), resolver.evaluate(def.formula)});
        for (int l = 0; l < SettingDef::LimitCount; ++l)
            if (!def.limits[l].isEmpty())
                results.append({def.key, QString::fromLatin1(limitNames[l]),
                                resolver.evaluate(def.limits[l])});
    }
    return results;
}

QString definitionsFolder()
{
    // An environment variable that is unset or empty leaves the folder built into the program.
    const QByteArray folder = qgetenv("ZELT_CURA_DEFINITIONS");
    return folder.isEmpty() ? QStringLiteral(ZELT_CURA_DEFINITIONS) : QFile::decodeName(folder);
}

// Gives the profile's infill spacing in thousandths of a millimetre, the unit parseRequest reads,
// or -1 when it cannot be told. 0 means solid.
int profileInfillSpacingUm(const QString &profilePath)
{
    QVector<ProfileEntry> entries;
    QString error;
    if (!readProfileFile(profilePath, &entries, &error))
        return -1;
    const QHash<QString, QString> given = profileValues(entries);
    bool ok = false;
    const double distance = given.value(QStringLiteral("infill_line_distance")).toDouble(&ok);
    // A distance in the profile goes before its density: 2.5 gives 2500. The bound keeps the
    // result within the 1000000 that parseRequest accepts.
    if (ok && distance >= 0 && distance < 1000)
        return int(std::lround(distance * 1000));
    const double density = given.value(QStringLiteral("infill_sparse_density")).toDouble(&ok);
    // The negated comparison also catches a density of NaN.
    if (!ok || !(density >= 0) || density > 100)
        return -1;
    if (density >= 100)
        return 0;
    if (density == 0)
        return 10000; // the sparsest the dialog offers
    // The definitions are only loaded for a density between 0 and 100, the one case that needs
    // their formula.
    Definitions definitions;
    if (!definitions.load(definitionsFolder(), definitionsCacheFolder(), &error))
        return -1;
    Resolver resolver(definitions, given);
    // If the definitions lack this setting, the index is -1 and the empty value ends in the -1
    // below.
    const FormulaValue v
        = resolver.value(definitions.indexOf(QStringLiteral("infill_line_distance")));
    if (v.kind != FormulaValue::Number || !(v.number >= 0) || v.number >= 1000)
        return -1;
    return int(std::lround(v.number * 1000));
}

// Builds the plate's settings in order of rising priority: the profile, the printer's figures, the
// request's parameters, then whatever the definitions derive from all these. The steps cannot be
// swapped freely, since several read what earlier ones appended. Trouble is left in `problem`, and
// the rest is still filled in.
EngineSettings composeSettings(const SettingList &profile, const EngineRequest &r,
                               const MeshBounds &bounds, const Definitions &definitions)
{
    EngineSettings out;
    out.global = profile;
    // Appends instead of replacing; readers take the last entry, so this overrides the profile.
    auto set = [&out](const char *key, const QString &value) {
        out.global.append({QString::fromLatin1(key), value});
    };
    // Reads the list as it stands at the moment of the call, including what `set` has just added.
    const auto given = [&out](const char *key) {
        return settingValue(out.global, QString::fromLatin1(key), QString());
    };
    const auto number = [&given](const char *key, double fallback) {
        bool ok = false;
        const double v = given(key).toDouble(&ok);
        return ok && std::isfinite(v) ? v : fallback;
    };

    // Our printer's figures where the profile is silent, never the engine's
    // generic ones (2.85 mm filament); the selected machine's size wins.
    set("machine_center_is_zero", QStringLiteral("false"));
    if (given("material_diameter").isEmpty())
        set("material_diameter", QStringLiteral("1.75"));
    if (given("machine_nozzle_size").isEmpty())
        set("machine_nozzle_size", QStringLiteral("0.4"));
    // A size of 0 means the command line gave none; then the profile's is kept, or else the first
    // named machine's is used.
    const double sizes[3] = {r.machineWidth, r.machineDepth, r.machineHeight};
    const char *const sizeKeys[3] = {"machine_width", "machine_depth", "machine_height"};
    const NamedMachine &ours = namedMachines[0];
    const double ourSizes[3] = {double(ours.width), double(ours.depth), double(ours.height)};
    for (int i = 0; i < 3; ++i)
        if (sizes[i] > 0)
            set(sizeKeys[i], mm(sizes[i]));
        else if (given(sizeKeys[i]).isEmpty())
            set(sizeKeys[i], mm(ourSizes[i]));

    // The dialog's five parameters.
    const QString temperature = QString::number(r.temperature);
    set("material_print_temperature", temperature);
    set("material_print_temperature_layer_0", temperature);
    set("material_initial_print_temperature", temperature);
    set("material_final_print_temperature", temperature);
    set("default_material_print_temperature", temperature);
    set("layer_height", mm(r.layerThickness / 1000.0));

    // Tries the infill's own width, then the general one, then the nozzle, which has been set
    // above at the latest.
    const double lineWidth
        = number("infill_line_width", number("line_width", number("machine_nozzle_size", 0.4)));
    // Solid infill is lines laid exactly one line width apart.
    if (r.infillLineSpacing == 0) {
        set("infill_sparse_density", QStringLiteral("100"));
        set("infill_pattern", QStringLiteral("lines"));
        set("infill_line_distance", mm(lineWidth));
    } else {
        const double distance = r.infillLineSpacing / 1000.0;
        // The pattern has to be in the list before densityForSpacing runs, because the distance
        // the definitions derive may depend on it.
        const QString pattern
            = given("infill_pattern").isEmpty() ? QStringLiteral("grid") : given("infill_pattern");
        set("infill_pattern", pattern);
        set("infill_sparse_density", mm(densityForSpacing(out.global, distance, definitions)));
        set("infill_line_distance", mm(distance));
    }

    // The request alone decides about a raft: one named only by the profile becomes a skirt, while
    // its other kinds of adhesion are kept.
    if (r.raft)
        set("adhesion_type", QStringLiteral("raft"));
    else if (given("adhesion_type") == QLatin1String("raft"))
        set("adhesion_type", QStringLiteral("skirt"));
    set("support_enable", r.support ? QStringLiteral("true") : QStringLiteral("false"));

    // Settings the full slicer derives from these (support and wall speeds
    // from speed_print, line widths from the nozzle, wall and skin layer
    // counts from thicknesses...) follow them, not the engine's defaults.
    out.given = out.global;
    // `out.given` was copied before any derived value is appended. composeMeshSettings builds on
    // it, and would otherwise take derived values for given ones that do not follow a model's own
    // settings.
    QStringList givenKeys;
    for (const auto &kv : qAsConst(out.global))
        givenKeys << kv.first;
    // Works on a copy of the list, so appending to out.global in the loop below does not change
    // what it sees.
    Resolver resolver(definitions, settingMap(out.global));
    checkLimits(givenKeys, definitions, &resolver, &out);
    const QVector<SettingDef> &all = definitions.all();
    for (int i = 0; i < all.size(); ++i) {
        const SettingDef &def = all.at(i);
        if (def.formula.isEmpty() || resolver.isGiven(i))
            continue;
        const FormulaValue v = resolver.value(i);
        // Only differences from the engine's defaults are written, which keeps the list short.
        // After a failed formula the value is the default, so nothing is added for it.
        if (suits(def, v) && !sameAsDefault(def, v))
            out.global.append({def.key, engineText(def, v)});
    }
    // By now each formula without a given value has run, so failed() covers them all. A problem
    // with a limit was found first and is kept.
    if (out.problem.isEmpty() && resolver.failed() >= 0)
        out.problem = QStringLiteral("the value of %1 cannot be worked out from its definition")
                          .arg(all.at(resolver.failed()).key);
    out.filamentDiameter = number("material_diameter", 1.75);
    out.modelVolume = bounds.volume;

    out.width = number("machine_width", ourSizes[0]);
    out.depth = number("machine_depth", ourSizes[1]);
    out.height = number("machine_height", ourSizes[2]);

    // The footprint centre goes to (posx, posy) from the platform corner and
    // the bottom to -objectSink; the engine adds half the machine size.
    const double centreX = (bounds.min[0] + bounds.max[0]) / 2;
    const double centreY = (bounds.min[1] + bounds.max[1]) / 2;
    // With posx 100000, a machine 200 mm wide and a model centred at 10, this is 100 - 100 - 10 =
    // -10; the engine's half width of 100 then brings the centre to 100.
    out.meshX = r.posX / 1000.0 - out.width / 2 - centreX;
    out.meshY = r.posY / 1000.0 - out.depth / 2 - centreY;
    // With a sink of 500 and a lowest point at 2 the shift is -2.5, which puts the bottom at -0.5.
    out.meshZ = -r.sink / 1000.0 - bounds.min[2];
    // The footprint is counted from the platform corner, so unlike meshX it does not have half the
    // machine taken off.
    const double halfX = (bounds.max[0] - bounds.min[0]) / 2;
    const double halfY = (bounds.max[1] - bounds.min[1]) / 2;
    out.footprint = {r.posX / 1000.0 - halfX, r.posY / 1000.0 - halfY, r.posX / 1000.0 + halfX,
                     r.posY / 1000.0 + halfY};
    out.modelHeight = bounds.max[2] - bounds.min[2];
    // The height left above the platform: 20 mm sunk by 500 reaches 19.5.
    out.top = out.modelHeight - r.sink / 1000.0;

    // Taken from the resolver and not from out.global, which lacks the settings that equal their
    // default.
    QHash<QString, QString> adhesion;
    for (const char *key :
         {"adhesion_type", "skirt_gap", "skirt_line_count", "brim_width", "brim_line_count",
          "brim_gap", "raft_margin", "skirt_brim_line_width", "line_width", "machine_nozzle_size",
          "initial_layer_line_width_factor", "skirt_brim_minimal_length"}) {
        const QString k = QString::fromLatin1(key);
        const int i = definitions.indexOf(k);
        if (i >= 0) {
            const FormulaValue v = resolver.value(i);
            if (suits(definitions.all().at(i), v))
                adhesion.insert(k, engineText(definitions.all().at(i), v));
        }
    }
    out.adhesion = adhesionKind(adhesion, r.raft);
    // The last argument is the perimeter of the footprint: 20 x 10 mm gives 4 * (10 + 5) = 60.
    out.margin = adhesionMargin(adhesion, r.raft, 4 * (halfX + halfY));
    return out;
}

// The checks go from the model itself to its surroundings, and the first that fails is reported.
// The 0.001 mm allows for rounding, so a model exactly as high as the machine still fits.
QString placementProblem(const EngineSettings &s)
{
    if (s.modelHeight <= 0.001 || s.footprint.maxX - s.footprint.minX <= 0.001
        || s.footprint.maxY - s.footprint.minY <= 0.001)
        return QStringLiteral("the model is flat (%1 x %2 x %3 mm): nothing of it can be printed")
            .arg(mm(s.footprint.maxX - s.footprint.minX), mm(s.footprint.maxY - s.footprint.minY),
                 mm(s.modelHeight));
    // A model 5 mm high sunk by 5000 ends here with a top of 0.
    if (s.top <= 0.001)
        return QStringLiteral("the model lies below the platform: nothing of it is left to print");
    if (s.top > s.height + 0.001)
        return QStringLiteral("the model reaches %1 mm, above the machine's height of %2 mm")
            .arg(mm(s.top), mm(s.height));
    return adhesionPlacementProblem(s.footprint, s.width, s.depth, s.margin, s.adhesion);
}

// Works out what one model needs that differs from the plate. All settings are resolved twice,
// with the model's overrides and without, so values derived from an override are carried along
// too.
MeshSettings composeMeshSettings(const EngineSettings &plate, const QString &name,
                                 const SettingList &overrides, const Definitions &definitions,
                                 bool oneAtATime)
{
    MeshSettings out;
    const QString model = QStringLiteral("model \"%1\": ").arg(name);
    QHash<QString, QString> given = settingMap(plate.given);
    QHash<QString, QString> own;
    QStringList keys;
    for (const auto &kv : overrides) {
        const SettingDef *def = definitions.find(kv.first);
        if (!def) {
            out.problem = model + QStringLiteral("unknown setting \"%1\"").arg(kv.first);
            return out;
        }
        const QString wanted = Definitions::checkValue(*def, kv.second);
        if (!wanted.isEmpty()) {
            out.problem = model
                + QStringLiteral("bad value \"%1\" for %2, expected %3")
                      .arg(kv.second, kv.first, wanted);
            return out;
        }
        own.insert(kv.first, kv.second);
        keys << kv.first;
    }
    // The dialog's infill spacing is given as a line distance with its
    // density; a model's own density or pattern must give its own distance.
    const QString distance = QStringLiteral("infill_line_distance");
    // Left in place, the plate's distance would beat the formula: a model with a density of its
    // own would still be filled at the plate's spacing.
    if (!own.contains(distance)
        && (own.contains(QStringLiteral("infill_sparse_density"))
            || own.contains(QStringLiteral("infill_pattern"))
            || own.contains(QStringLiteral("infill_line_width"))))
        given.remove(distance);
    for (auto it = own.constBegin(); it != own.constEnd(); ++it)
        given.insert(it.key(), it.value());

    Resolver mine(definitions, given);
    Resolver theirs(definitions, settingMap(plate.given));
    // Only takes up the problem and warnings of checkLimits, so that the model's name can be put
    // in front of them.
    EngineSettings checked;
    // Only the model's own keys are checked, but against limits worked out with its values in
    // force.
    checkLimits(keys, definitions, &mine, &checked);
    if (!checked.problem.isEmpty()) {
        out.problem = model + checked.problem;
        return out;
    }
    for (const QString &warning : qAsConst(checked.warnings))
        out.warnings << model + warning;
    if (mine.failed() >= 0) {
        out.problem = model
            + QStringLiteral("the value of %1 cannot be worked out from its definition")
                  .arg(definitions.all().at(mine.failed()).key);
        return out;
    }

    const QVector<SettingDef> &all = definitions.all();
    for (int i = 0; i < all.size(); ++i) {
        const SettingDef &def = all.at(i);
        const bool overridden = own.contains(def.key);
        const FormulaValue v = mine.value(i);
        if (!suits(def, v))
            continue;
        const QString text = engineText(def, v);
        const FormulaValue w = theirs.value(i);
        // Compared as the texts the engine would read, so differences lost in writing do not
        // count. An overridden setting goes on even when its value equals the plate's.
        if (!overridden && suits(def, w) && engineText(def, w) == text)
            continue;
        if (def.perMesh) {
            out.perMesh.append({def.key, text});
        } else if (oneAtATime) {
            // Models printed one after another can each have their own value even for settings
            // that are not per mesh.
            out.perGroup.append({def.key, text});
        } else if (overridden && !(suits(def, w) && engineText(def, w) == text)) {
            // When printing together, only an override that really differs is a problem. One that
            // repeats the plate's value is dropped, and so is a merely derived difference; the
            // plate's value then holds.
            out.problem = model
                + QStringLiteral("%1 cannot differ between models printed together; print them "
                                 "one at a time")
                      .arg(def.key);
            return out;
        }
    }
    return out;
}

// False means the check could not be made, with the reason in `problem`. True means it was made,
// and `problem` must still be looked at: it holds the objection to the model's settings, or is
// empty.
bool checkModelSettings(const QString &profilePath, const EngineRequest &request,
                        const QString &name, const SettingList &overrides, bool oneAtATime,
                        QString *problem, QStringList *warnings)
{
    Definitions definitions;
    if (!definitions.load(definitionsFolder(), definitionsCacheFolder(), problem))
        return false;
    SettingList profile;
    if (!readProfile(profilePath, definitions, &profile, problem))
        return false;
    // No model is read for this: composeMeshSettings uses only the plate's `given` list, which
    // does not depend on the bounds.
    MeshBounds bounds;
    const EngineSettings plate = composeSettings(profile, request, bounds, definitions);
    const MeshSettings mine = composeMeshSettings(plate, name, overrides, definitions, oneAtATime);
    *problem = mine.problem;
    *warnings = mine.warnings;
    return true;
}

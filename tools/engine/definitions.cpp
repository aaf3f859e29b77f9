/*
 * Turns the printer and extruder definition files, two JSON trees of settings, into one flat list,
 * and keeps a binary extract of it on disk so that later runs can skip the parsing. load compares
 * the stamps of both files with those in the extract; if they differ or the extract cannot be
 * used, parse walks the trees with collect and then tokenizes the formulas. Formulas refer to
 * settings by position in the list, so they are resolved only after both files are in, and the
 * order must not change afterwards. Both ways fill the same list, and buildIndex must follow
 * either one. checkValue works on a single filled definition and needs no other state.
 */
#include "definitions.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Bumped whenever SettingDef or the way it is filled changes.
const quint32 extractFormat = 0x5a450004;

// A missing or null value gives an empty text, which parse takes to mean that there is no formula
// or limit.
QString jsonText(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double: {
        const double v = value.toDouble();
        // Staying below 1e15 keeps the cast to qint64 in range. Other numbers get 15 significant
        // digits, enough to print 0.2 as 0.2 without the rounding tail of its binary form.
        if (v == std::floor(v) && std::abs(v) < 1e15)
            return QString::number(qint64(v));
        return QString::number(v, 'g', 15);
    }
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    default:
        return QString();
    }
}

// Accepts a JSON number or a text that is nothing but a number: "5" gives 5, while a formula such
// as "a * 2" gives NaN. checkValue reads NaN as no limit.
double plainNumber(const QJsonValue &value)
{
    if (value.isDouble())
        return value.toDouble();
    bool ok = false;
    const double v = value.toString().trimmed().toDouble(&ok);
    return ok ? v : qQNaN();
}

quint8 typeCode(const QString &type)
{
    // The position in this list is the stored code, so the order must match the type constants of
    // SettingDef. Extracts on disk hold these codes too: a change here also needs a new
    // extractFormat.
    static const char *const names[]
        = {"float", "int", "bool", "enum", "str", "extruder", "optional_extruder"};
    for (quint8 i = 0; i < 7; ++i)
        if (type == QLatin1String(names[i]))
            return i;
    return SettingDef::Other;
}

// Same order as the limits arrays of Expressions and SettingDef, which are filled by the same
// index.
const char *const limitNames[SettingDef::LimitCount]
    = {"minimum_value", "maximum_value", "minimum_value_warning", "maximum_value_warning"};

// A setting's formula and its four limits, as texts to tokenize.
struct Expressions
{
    QString value;
    QString limits[SettingDef::LimitCount];
};

// Walks the tree depth first, a setting before its children. Each new setting adds one entry to
// out and one to formulas, so the same index fits both, and seen maps its key to that index. parse
// relies on the two lists staying in step.
void collect(const QJsonObject &object, bool extruder, QVector<SettingDef> *out,
             QHash<QString, int> *seen, QVector<Expressions> *formulas)
{
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        const QJsonObject setting = it.value().toObject();
        const QString type = setting.value(QLatin1String("type")).toString();
        // A category only groups settings: it gets no entry of its own, but its children are still
        // visited below.
        if (type != QLatin1String("category")) {
            // The first definition of a key wins. A repeat changes nothing but the perExtruder
            // mark, and that only when it comes from the extruder file.
            const auto found = seen->constFind(it.key());
            if (found != seen->constEnd()) {
                // The extruder file repeats a few printer settings.
                if (extruder)
                    (*out)[*found].perExtruder = true;
            } else {
                SettingDef def;
                def.key = it.key();
                def.type = typeCode(type);
                def.defaultValue = jsonText(setting.value(QLatin1String("default_value")));
                if (def.isNumeric())
                    def.defaultNumber = def.defaultValue.toDouble();
                Expressions texts;
                texts.value = jsonText(setting.value(QLatin1String("value")));
                for (int l = 0; l < SettingDef::LimitCount; ++l)
                    texts.limits[l] = jsonText(setting.value(QLatin1String(limitNames[l])));
                formulas->append(texts);
                // Only the option names are kept, and they come sorted by name, not in file order.
                def.options = setting.value(QLatin1String("options")).toObject().keys();
                // These hold a limit only when it is a plain number; a limit given as a formula
                // leaves NaN here and is kept as text in the limits above.
                def.minimum = plainNumber(setting.value(QLatin1String("minimum_value")));
                def.maximum = plainNumber(setting.value(QLatin1String("maximum_value")));
                def.perExtruder = extruder;
                // Only an explicit false switches this off; a setting that does not mention it
                // counts as settable per mesh.
                def.perMesh
                    = setting.value(QLatin1String("settable_per_mesh")) != QJsonValue(false);
                // The size before the append is the index the new entry will get, so this line
                // must come first.
                seen->insert(def.key, out->size());
                out->append(def);
            }
        }
        const QJsonValue children = setting.value(QLatin1String("children"));
        if (children.isObject())
            collect(children.toObject(), extruder, out, seen, formulas);
    }
}

// The extract: a flat little-endian record per setting, read straight
// from memory (a QDataStream costs more than our whole budget here).
class Writer
{
public:
    QByteArray data;
    // The type of the argument decides how many bytes are written, so Reader must ask for the same
    // types in the same order.
    template<typename T> void put(T v)
    {
        data.append(reinterpret_cast<const char *>(&v), sizeof v);
    }
    void put(const QString &s)
    {
        // The length counts UTF-16 units of two bytes each, so "abc" takes 4 + 6 = 10 bytes.
        put(qint32(s.size()));
        data.append(reinterpret_cast<const char *>(s.constData()), s.size() * 2);
    }
    void put(const QVector<FormulaToken> &tokens)
    {
        put(qint32(tokens.size()));
        for (const FormulaToken &t : tokens) {
            put(t.kind);
            put(t.op);
            // For a resolved name this is a position in the settings list of the same extract, or
            // negative if the name is unknown.
            put(t.ref);
            put(t.number);
            // Resolved names need no text.
            put(t.kind == FormulaToken::Name && t.ref >= 0 ? QString() : t.text);
        }
    }
};

// Reads what Writer wrote, in the same order. It keeps bare pointers into the array, so the data
// must outlive it. Once ok is false nothing sets it back, so a caller can read several fields and
// check once.
class Reader
{
public:
    Reader(const QByteArray &data)
        : p(data.constData())
        , end(p + data.size())
    {
    }
    bool ok = true;
    template<typename T> T get()
    {
        T v {};
        if (end - p < qint64(sizeof v)) {
            ok = false;
            return v;
        }
        // Texts of any length come before the numbers, so a number may start at any address;
        // copying the bytes avoids an unaligned read.
        std::memcpy(&v, p, sizeof v);
        p += sizeof v;
        return v;
    }
    QString text()
    {
        const qint32 n = get<qint32>();
        // Widened before doubling, as a damaged length near the 32-bit limit would overflow and
        // could pass the check.
        if (!ok || n < 0 || end - p < qint64(n) * 2) {
            ok = false;
            return QString();
        }
        QString s(reinterpret_cast<const QChar *>(p), n);
        p += qint64(n) * 2;
        return s;
    }
    bool done() const { return ok && p == end; }
    bool tokens(QVector<FormulaToken> *out, qint32 settingCount)
    {
        const qint32 n = get<qint32>();
        // Caps the count before the resize, so a damaged file cannot ask for a huge allocation.
        if (!ok || n < 0 || n > 100000)
            return ok = false;
        out->resize(n);
        for (FormulaToken &t : *out) {
            t.kind = get<quint8>();
            t.op = get<quint8>();
            t.ref = get<qint32>();
            t.number = get<double>();
            t.text = text();
            // A position past the end of the list would later be used as an index. Negative ones
            // pass, since they mark names that were not resolved.
            if (t.ref >= settingCount)
                return ok = false;
        }
        return ok;
    }

private:
    const char *p;
    const char *end;
};

// Layout: format, key, number of settings, then the records. readExtract mirrors it field by
// field, so any change has to be made in both, together with a new extractFormat.
QByteArray writeExtract(const QByteArray &key, const QVector<SettingDef> &settings)
{
    Writer w;
    w.put(extractFormat);
    w.put(QString::fromLatin1(key));
    w.put(qint32(settings.size()));
    for (const SettingDef &d : settings) {
        w.put(d.key);
        w.put(d.type);
        // Bit 0 is perExtruder and bit 1 is perMesh, so a setting with both stores 3.
        w.put(quint8((d.perExtruder ? 1 : 0) | (d.perMesh ? 2 : 0)));
        w.put(d.defaultValue);
        w.put(d.defaultNumber);
        w.put(d.minimum);
        w.put(d.maximum);
        w.put(qint32(d.options.size()));
        for (const QString &o : d.options)
            w.put(o);
        w.put(d.formula);
        for (const QVector<FormulaToken> &limit : d.limits)
            w.put(limit);
    }
    return w.data;
}

bool readExtract(const QByteArray &data, const QByteArray &key, QVector<SettingDef> *settings)
{
    Reader r(data);
    // Format and key are tested before anything else is read, so an extract in an older layout or
    // of changed files is dropped at once. On any later failure the list may be partly filled, and
    // the caller has to clear it.
    if (r.get<quint32>() != extractFormat || r.text() != QString::fromLatin1(key))
        return false;
    const qint32 count = r.get<qint32>();
    if (!r.ok || count <= 0 || count > 100000)
        return false;
    settings->resize(count);
    for (SettingDef &d : *settings) {
        d.key = r.text();
        d.type = r.get<quint8>();
        const quint8 flags = r.get<quint8>();
        d.perExtruder = (flags & 1) != 0;
        d.perMesh = (flags & 2) != 0;
        d.defaultValue = r.text();
        d.defaultNumber = r.get<double>();
        d.minimum = r.get<double>();
        d.maximum = r.get<double>();
        const qint32 options = r.get<qint32>();
        if (!r.ok || options < 0 || options > 10000)
            return false;
        for (qint32 i = 0; i < options; ++i)
            d.options.append(r.text());
        if (!r.tokens(&d.formula, count))
            return false;
        for (QVector<FormulaToken> &limit : d.limits)
            if (!r.tokens(&limit, count))
                return false;
    }
    // Bytes left over count as damage too, not only missing ones.
    return r.done();
}

bool writeAll(int fd, const QByteArray &data)
{
    const char *p = data.constData();
    qint64 left = data.size();
    // One write may take only part of the data, so it goes on from where the last one stopped. An
    // interrupted call is repeated; a result of 0 counts as failure, or the loop might never end.
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        left -= n;
    }
    return true;
}

// Identifies one state of a definition file: a changed file gives a new stamp.
QByteArray stamp(const QString &path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return QByteArray();
    // The inode shows a file replaced by another, and the time down to nanoseconds shows an edit
    // that keeps the size.
    return QFile::encodeName(path) + ' ' + QByteArray::number(qulonglong(st.st_ino)) + ' '
        + QByteArray::number(qlonglong(st.st_size)) + ' '
        + QByteArray::number(qlonglong(st.st_mtim.tv_sec)) + '.'
        + QByteArray::number(qlonglong(st.st_mtim.tv_nsec));
}

QString formatLimit(double v)
{
    return QString::number(v, 'g', 10);
}

} // namespace

// Empty when neither variable is set, which load takes as running without a cache. The folder is
// only named here; load creates it.
QString definitionsCacheFolder()
{
    QByteArray base = qgetenv("XDG_CACHE_HOME");
    if (base.isEmpty()) {
        const QByteArray home = qgetenv("HOME");
        if (home.isEmpty())
            return QString();
        base = home + "/.cache";
    }
    return QFile::decodeName(base) + QStringLiteral("/zelt");
}

bool Definitions::parse(const QString &printer, const QString &extruder, QString *error)
{
    settings.clear();
    QHash<QString, int> seen;
    QVector<Expressions> formulas;
    // The printer file must come first, so that the extruder file's repeats find the printer's
    // entries and mark them.
    for (const QString &path : {printer, extruder}) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("cannot read %1").arg(path);
            return false;
        }
        QJsonParseError parseError;
        const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parseError);
        if (!doc.isObject()) {
            *error = QStringLiteral("%1: %2").arg(path, parseError.errorString());
            return false;
        }
        collect(doc.object().value(QLatin1String("settings")).toObject(), path == extruder,
                &settings, &seen, &formulas);
    }
    // Needs the complete seen table: a formula may name a setting that stands later in the file or
    // in the other one. Unknown names give -1.
    const auto resolve = [&seen](const QString &name) { return seen.value(name, -1); };
    for (int i = 0; i < settings.size(); ++i) {
        SettingDef &def = settings[i];
        bool ok = true;
        if (!formulas.at(i).value.isEmpty())
            def.formula = tokenizeFormula(formulas.at(i).value, resolve, &ok);
        // Stops at the first text that fails, so a later good one cannot set ok back to true.
        for (int l = 0; ok && l < SettingDef::LimitCount; ++l)
            if (!formulas.at(i).limits[l].isEmpty())
                def.limits[l] = tokenizeFormula(formulas.at(i).limits[l], resolve, &ok);
        // A formula we cannot even read must not pass for a missing one.
        if (!ok) {
            *error = QStringLiteral("%1: the formula of %2 cannot be read").arg(printer, def.key);
            return false;
        }
    }
    return true;
}

void Definitions::buildIndex()
{
    index.clear();
    index.reserve(settings.size());
    for (int i = 0; i < settings.size(); ++i)
        index.insert(settings.at(i).key, i);
}

bool Definitions::load(const QString &folder, const QString &cacheFolder, QString *error)
{
    const QString printer = folder + QStringLiteral("/fdmprinter.def.json");
    const QString extruder = folder + QStringLiteral("/fdmextruder.def.json");
    // Taken before the files are read: if one changes during the parsing, the extract carries the
    // old stamp and the next run rejects it.
    const QByteArray key = stamp(printer) + '\n' + stamp(extruder);
    // The fixed seed 0 gives a folder the same file name in every run. Should two folders share a
    // hash, the paths inside the key still tell them apart, and the extract is merely written
    // anew.
    const QString cachePath = cacheFolder.isEmpty()
        ? QString()
        : cacheFolder + QStringLiteral("/engine-definitions-")
            + QString::number(qHash(QDir::cleanPath(folder), 0), 16) + QStringLiteral(".cache");

    if (!cachePath.isEmpty()) {
        QFile cache(cachePath);
        if (cache.open(QIODevice::ReadOnly)) {
            const QByteArray data = cache.readAll();
            if (readExtract(data, key, &settings)) {
                buildIndex();
                return true;
            }
            // A rejected extract may have left some settings behind.
            settings.clear();
        }
    }

    if (!parse(printer, extruder, error))
        return false;
    buildIndex();

    // Written beside and renamed, so that a parallel run never reads half
    // an extract; a cache that cannot be written only costs time.
    if (!cachePath.isEmpty() && QDir().mkpath(cacheFolder)) {
        // mkstemp writes the name it chose into this array, so temp names the real file
        // afterwards. It lies in the same folder as the target, which lets rename replace the old
        // extract in one step.
        QByteArray temp = QFile::encodeName(cachePath + QStringLiteral(".XXXXXX"));
        const int fd = ::mkstemp(temp.data());
        if (fd >= 0) {
            const QByteArray data = writeExtract(key, settings);
            const bool ok = writeAll(fd, data);
            // close comes first in the condition so that it runs even after a failed write. Only
            // if both went well is the file renamed; in every other case it is removed.
            if (::close(fd) != 0 || !ok
                || ::rename(temp.constData(), QFile::encodeName(cachePath).constData()) != 0)
                ::unlink(temp.constData());
        }
    }
    return true;
}

// Returns an empty text for an accepted value, otherwise a phrase saying what is expected, such as
// "a number from 0 to 100". Types without a rule here accept anything.
QString Definitions::checkValue(const SettingDef &def, const QString &value)
{
    if (def.type == SettingDef::Float || def.type == SettingDef::Int) {
        const bool integer = def.type == SettingDef::Int;
        bool ok = false;
        // Whole numbers are parsed as such, so "1.5" and "1e3" are refused for an Int.
        const double v = integer ? double(value.toLongLong(&ok)) : value.toDouble(&ok);
        const bool low = !std::isnan(def.minimum);
        const bool high = !std::isnan(def.maximum);
        if (ok && std::isfinite(v) && !(low && v < def.minimum) && !(high && v > def.maximum))
            return QString();
        const QString range = low && high
            ? QStringLiteral(" from %1 to %2")
                  .arg(formatLimit(def.minimum), formatLimit(def.maximum))
            : low  ? QStringLiteral(" from %1").arg(formatLimit(def.minimum))
            : high ? QStringLiteral(" up to %1").arg(formatLimit(def.maximum))
                   : QString();
        return (integer ? QStringLiteral("a whole number") : QStringLiteral("a number")) + range;
    }
    if (def.type == SettingDef::Bool) {
        // The comparison is case-sensitive: "True" passes, "TRUE" does not.
        static const char *const words[]
            = {"true", "false", "True", "False", "on", "off", "yes", "no", "1", "0"};
        for (const char *w : words)
            if (value == QLatin1String(w))
                return QString();
        return QStringLiteral("true or false");
    }
    if (def.type == SettingDef::Enum) {
        if (def.options.contains(value))
            return QString();
        return QStringLiteral("one of ") + def.options.join(QStringLiteral(", "));
    }
    if (def.type == SettingDef::Extruder || def.type == SettingDef::OptionalExtruder) {
        const bool optional = def.type == SettingDef::OptionalExtruder;
        bool ok = false;
        const int v = value.toInt(&ok);
        // Extruder 0 is the only one; the optional type also takes -1.
        if (!ok || v < (optional ? -1 : 0) || v > 0)
            return optional ? QStringLiteral("-1 or 0") : QStringLiteral("0 (the only extruder)");
    }
    return QString();
}

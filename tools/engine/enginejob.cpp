#include "enginejob.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <cstring>

namespace {

bool readNumber(const QString &arg, const QString &name, double *value)
{
    if (!arg.startsWith(name + QLatin1Char('=')))
        return false;
    bool ok = false;
    *value = arg.mid(name.size() + 1).toDouble(&ok);
    return ok && std::isfinite(*value);
}

bool readInt(const QString &arg, const QString &name, int low, int high, int *value)
{
    if (!arg.startsWith(name + QLatin1Char('=')))
        return false;
    bool ok = false;
    *value = arg.mid(name.size() + 1).toInt(&ok, 10);
    return ok && *value >= low && *value <= high;
}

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

void collect(const QJsonObject &settings, QSet<QString> *keys)
{
    for (auto it = settings.constBegin(); it != settings.constEnd(); ++it) {
        keys->insert(it.key());
        const QJsonValue children = it.value().toObject().value(QLatin1String("children"));
        if (children.isObject())
            collect(children.toObject(), keys);
    }
}

QString unescape(const QString &value)
{
    QString out;
    out.reserve(value.size());
    for (int i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c == QLatin1Char('\\') && i + 1 < value.size()) {
            const QChar next = value.at(++i);
            if (next == QLatin1Char('n'))
                out += QLatin1Char('\n');
            else if (next == QLatin1Char('t'))
                out += QLatin1Char('\t');
            else if (next == QLatin1Char('\\'))
                out += QLatin1Char('\\');
            else
                out += c, out += next;
        } else {
            out += c;
        }
    }
    return out;
}

QString mm(double value)
{
    QString text = QString::number(value, 'f', 4);
    while (text.endsWith(QLatin1Char('0')))
        text.chop(1);
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text;
}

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

QString parseRequest(const QStringList &a, EngineRequest *r)
{
    if (a.size() != 22)
        return QStringLiteral("expected 22 arguments, got %1").arg(a.size());
    if (a[0] != QLatin1String("-v") || a[1] != QLatin1String("-c"))
        return QStringLiteral("the arguments must begin with -v -c <profile>");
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
    if (!readInt(a[14], QStringLiteral("temperature"), 1, 400, &r->temperature))
        return QStringLiteral("bad temperature: %1").arg(a[14]);
    if (!readInt(a[16], QStringLiteral("layerThickness"), 1, 10000, &r->layerThickness))
        return QStringLiteral("bad layerThickness: %1").arg(a[16]);
    if (!readInt(a[18], QStringLiteral("infillLineSpacing"), 0, 1000000, &r->infillLineSpacing))
        return QStringLiteral("bad infillLineSpacing: %1").arg(a[18]);
    r->gcodePath = a[20];
    r->stlPath = a[21];
    if (r->profilePath.isEmpty() || r->gcodePath.isEmpty() || r->stlPath.isEmpty())
        return QStringLiteral("empty profile, output or model path");
    return QString();
}

bool collectSettingKeys(const QString &definitionPath, QSet<QString> *keys, QString *error)
{
    QFile file(definitionPath);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1").arg(definitionPath);
        return false;
    }
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (!doc.isObject()) {
        *error = QStringLiteral("%1: %2").arg(definitionPath, parseError.errorString());
        return false;
    }
    collect(doc.object().value(QLatin1String("settings")).toObject(), keys);
    return true;
}

bool readProfile(const QString &path, const QSet<QString> &known, SettingList *settings,
                 QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        *error = QStringLiteral("cannot read profile %1").arg(path);
        return false;
    }
    int lineNumber = 0;
    while (!file.atEnd()) {
        ++lineNumber;
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const int eq = line.indexOf(QLatin1Char('='));
        const QString key = eq > 0 ? line.left(eq).trimmed() : QString();
        if (key.isEmpty()) {
            *error = QStringLiteral("%1:%2: expected key = value").arg(path).arg(lineNumber);
            return false;
        }
        if (!known.isEmpty() && !known.contains(key)) {
            *error = QStringLiteral("%1:%2: unknown setting \"%3\"")
                         .arg(path)
                         .arg(lineNumber)
                         .arg(key);
            return false;
        }
        settings->append({key, unescape(line.mid(eq + 1).trimmed())});
    }
    return true;
}

bool readStlBounds(const QString &path, MeshBounds *bounds, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read model %1").arg(path);
        return false;
    }
    const QByteArray data = file.readAll();
    quint32 count = 0;
    if (data.size() >= 84)
        std::memcpy(&count, data.constData() + 80, 4);
    bool any = false;
    if (data.size() >= 84 && qint64(data.size()) == 84 + 50 * qint64(count)) {
        for (quint32 i = 0; i < count; ++i) {
            float v[9];
            std::memcpy(v, data.constData() + 84 + 50 * qint64(i) + 12, sizeof v);
            for (int k = 0; k < 3; ++k) {
                growBounds(bounds, v + 3 * k, !any);
                any = true;
            }
        }
    } else {
        // ASCII: only the "vertex x y z" lines matter here.
        for (const QByteArray &raw : data.split('\n')) {
            const QByteArray line = raw.trimmed();
            if (!line.startsWith("vertex"))
                continue;
            const QList<QByteArray> parts = line.simplified().split(' ');
            if (parts.size() < 4)
                continue;
            float v[3];
            bool ok = true;
            for (int k = 0; k < 3 && ok; ++k)
                v[k] = parts[k + 1].toFloat(&ok);
            if (!ok)
                continue;
            growBounds(bounds, v, !any);
            any = true;
        }
    }
    for (int i = 0; any && i < 3; ++i)
        any = std::isfinite(bounds->min[i]) && std::isfinite(bounds->max[i]);
    if (!any)
        *error = QStringLiteral("model %1 holds no usable triangle").arg(path);
    return any;
}

QString settingValue(const SettingList &settings, const QString &key, const QString &fallback)
{
    for (int i = settings.size() - 1; i >= 0; --i)
        if (settings[i].first == key)
            return settings[i].second;
    return fallback;
}

EngineSettings composeSettings(const SettingList &profile, const EngineRequest &r,
                               const MeshBounds &bounds)
{
    EngineSettings out;
    out.global = profile;
    auto set = [&out](const char *key, const QString &value) {
        out.global.append({QString::fromLatin1(key), value});
    };
    const auto number = [&profile](const char *key, double fallback) {
        bool ok = false;
        const double v = settingValue(profile, QString::fromLatin1(key), QString()).toDouble(&ok);
        return ok && std::isfinite(v) ? v : fallback;
    };
    // A machine size that is not a positive number would put the mesh at
    // infinity; the default size stands in for it.
    const auto sizeGiven = [&profile](const char *key) {
        bool ok = false;
        const double v = settingValue(profile, QString::fromLatin1(key), QString()).toDouble(&ok);
        return ok && std::isfinite(v) && v > 0;
    };

    set("machine_center_is_zero", QStringLiteral("false"));
    if (!sizeGiven("machine_width"))
        set("machine_width", QStringLiteral("290"));
    if (!sizeGiven("machine_depth"))
        set("machine_depth", QStringLiteral("230"));
    if (settingValue(profile, QStringLiteral("machine_height"), QString()).isEmpty())
        set("machine_height", QStringLiteral("200"));

    // The engine does not evaluate the definitions' formulas when run from a
    // command line, so the settings derived from these five are set as well.
    const QString temperature = QString::number(r.temperature);
    set("material_print_temperature", temperature);
    set("material_print_temperature_layer_0", temperature);
    set("material_initial_print_temperature", temperature);
    set("material_final_print_temperature", temperature);
    set("default_material_print_temperature", temperature);

    const double layer = r.layerThickness / 1000.0;
    set("layer_height", mm(layer));
    set("infill_sparse_thickness", mm(layer));
    set("support_infill_sparse_thickness", mm(layer));
    const double skin = number("top_bottom_thickness", 0.8);
    // Bounded before the conversion: a huge thickness must not overflow the int.
    const QString skinLayers
        = QString::number(int(std::ceil(qBound(0.0, skin / layer - 1e-6, 100000.0))));
    if (settingValue(profile, QStringLiteral("top_layers"), QString()).isEmpty())
        set("top_layers", skinLayers);
    if (settingValue(profile, QStringLiteral("bottom_layers"), QString()).isEmpty())
        set("bottom_layers", skinLayers);

    const double lineWidth = number("infill_line_width", number("line_width", 0.4));
    if (r.infillLineSpacing == 0) {
        set("infill_sparse_density", QStringLiteral("100"));
        set("infill_pattern", QStringLiteral("lines"));
        set("infill_line_distance", mm(lineWidth));
    } else {
        const double distance = r.infillLineSpacing / 1000.0;
        const QString pattern
            = settingValue(profile, QStringLiteral("infill_pattern"), QStringLiteral("grid"));
        const double lines = pattern == QLatin1String("grid")                              ? 2
            : (pattern == QLatin1String("triangles") || pattern == QLatin1String("cubic")) ? 3
                                                                                           : 1;
        set("infill_line_distance", mm(distance));
        set("infill_sparse_density", mm(qMin(100.0, lineWidth * 100.0 * lines / distance)));
    }

    if (r.raft) {
        set("adhesion_type", QStringLiteral("raft"));
    } else if (settingValue(profile, QStringLiteral("adhesion_type"), QString())
               == QLatin1String("raft")) {
        set("adhesion_type", QStringLiteral("skirt"));
    }
    set("support_enable", r.support ? QStringLiteral("true") : QStringLiteral("false"));

    // The footprint centre goes to (posx, posy) from the platform corner and
    // the bottom to -objectSink; the engine adds half the machine size.
    const double width
        = settingValue(out.global, QStringLiteral("machine_width"), QString()).toDouble();
    const double depth
        = settingValue(out.global, QStringLiteral("machine_depth"), QString()).toDouble();
    out.meshX = r.posX / 1000.0 - width / 2 - (bounds.min[0] + bounds.max[0]) / 2;
    out.meshY = r.posY / 1000.0 - depth / 2 - (bounds.min[1] + bounds.max[1]) / 2;
    out.meshZ = -r.sink / 1000.0 - bounds.min[2];
    return out;
}

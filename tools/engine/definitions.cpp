#include "definitions.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Bumped whenever SettingDef or the way it is filled changes.
const quint32 extractFormat = 0x5a450001;

QString jsonText(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double: {
        const double v = value.toDouble();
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

double plainNumber(const QJsonValue &value)
{
    if (value.isDouble())
        return value.toDouble();
    bool ok = false;
    const double v = value.toString().trimmed().toDouble(&ok);
    return ok ? v : qQNaN();
}

void collect(const QJsonObject &object, bool extruder, QVector<SettingDef> *out,
             QHash<QString, int> *seen)
{
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        const QJsonObject setting = it.value().toObject();
        const QString type = setting.value(QLatin1String("type")).toString();
        if (type != QLatin1String("category")) {
            const auto found = seen->constFind(it.key());
            if (found != seen->constEnd()) {
                // The extruder file repeats a few printer settings.
                if (extruder)
                    (*out)[*found].perExtruder = true;
            } else {
                SettingDef def;
                def.key = it.key();
                def.type = type;
                def.defaultValue = jsonText(setting.value(QLatin1String("default_value")));
                def.formula = jsonText(setting.value(QLatin1String("value")));
                def.options = setting.value(QLatin1String("options")).toObject().keys();
                def.minimum = plainNumber(setting.value(QLatin1String("minimum_value")));
                def.maximum = plainNumber(setting.value(QLatin1String("maximum_value")));
                def.perExtruder = extruder;
                seen->insert(def.key, out->size());
                out->append(def);
            }
        }
        const QJsonValue children = setting.value(QLatin1String("children"));
        if (children.isObject())
            collect(children.toObject(), extruder, out, seen);
    }
}

// Identifies one state of a definition file: a changed file gives a new stamp.
QByteArray stamp(const QString &path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return QByteArray();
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

// Found by argument lookup, so outside the unnamed namespace.
static QDataStream &operator<<(QDataStream &s, const SettingDef &d)
{
    return s << d.key << d.type << d.defaultValue << d.formula << d.options << d.minimum
             << d.maximum << d.perExtruder;
}

static QDataStream &operator>>(QDataStream &s, SettingDef &d)
{
    return s >> d.key >> d.type >> d.defaultValue >> d.formula >> d.options >> d.minimum
        >> d.maximum >> d.perExtruder;
}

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
                &settings, &seen);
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
    const QByteArray key = stamp(printer) + '\n' + stamp(extruder);
    const QString cachePath = cacheFolder.isEmpty()
        ? QString()
        : cacheFolder + QStringLiteral("/engine-definitions-")
            + QString::number(qHash(QDir::cleanPath(folder), 0), 16) + QStringLiteral(".cache");

    if (!cachePath.isEmpty()) {
        QFile cache(cachePath);
        if (cache.open(QIODevice::ReadOnly)) {
            QDataStream in(&cache);
            in.setVersion(QDataStream::Qt_5_15);
            quint32 format = 0;
            QByteArray cachedKey;
            in >> format >> cachedKey;
            if (format == extractFormat && cachedKey == key) {
                in >> settings;
                if (in.status() == QDataStream::Ok && !settings.isEmpty()) {
                    buildIndex();
                    return true;
                }
            }
        }
    }

    if (!parse(printer, extruder, error))
        return false;
    buildIndex();

    // Written beside and renamed, so that a parallel run never reads half
    // an extract; a cache that cannot be written only costs time.
    if (!cachePath.isEmpty() && QDir().mkpath(cacheFolder)) {
        QByteArray temp = QFile::encodeName(cachePath + QStringLiteral(".XXXXXX"));
        const int fd = ::mkstemp(temp.data());
        if (fd >= 0) {
            QFile out;
            bool ok = out.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle);
            if (ok) {
                QDataStream stream(&out);
                stream.setVersion(QDataStream::Qt_5_15);
                stream << extractFormat << key << settings;
                out.close();
                ok = stream.status() == QDataStream::Ok && out.error() == QFileDevice::NoError;
            } else {
                ::close(fd);
            }
            if (!ok || ::rename(temp.constData(), QFile::encodeName(cachePath).constData()) != 0)
                ::unlink(temp.constData());
        }
    }
    return true;
}

QString Definitions::checkValue(const SettingDef &def, const QString &value)
{
    const QString &t = def.type;
    if (t == QLatin1String("float") || t == QLatin1String("int")) {
        bool ok = false;
        double v = 0;
        if (t == QLatin1String("int"))
            v = value.toLongLong(&ok);
        else
            v = value.toDouble(&ok);
        const bool low = !std::isnan(def.minimum);
        const bool high = !std::isnan(def.maximum);
        const QString range = low && high
            ? QStringLiteral(" from %1 to %2")
                  .arg(formatLimit(def.minimum), formatLimit(def.maximum))
            : low  ? QStringLiteral(" from %1").arg(formatLimit(def.minimum))
            : high ? QStringLiteral(" up to %1").arg(formatLimit(def.maximum))
                   : QString();
        const QString wanted = (t == QLatin1String("int") ? QStringLiteral("a whole number")
                                                          : QStringLiteral("a number"))
            + range;
        if (!ok || !std::isfinite(v) || (low && v < def.minimum) || (high && v > def.maximum))
            return wanted;
        return QString();
    }
    if (t == QLatin1String("bool")) {
        static const char *const words[]
            = {"true", "false", "True", "False", "on", "off", "yes", "no", "1", "0"};
        for (const char *w : words)
            if (value == QLatin1String(w))
                return QString();
        return QStringLiteral("true or false");
    }
    if (t == QLatin1String("enum")) {
        if (def.options.contains(value))
            return QString();
        return QStringLiteral("one of ") + def.options.join(QStringLiteral(", "));
    }
    if (t == QLatin1String("extruder") || t == QLatin1String("optional_extruder")) {
        bool ok = false;
        const int v = value.toInt(&ok);
        if (!ok || v < (t == QLatin1String("extruder") ? 0 : -1) || v > 0)
            return t == QLatin1String("extruder") ? QStringLiteral("0 (the only extruder)")
                                                  : QStringLiteral("-1 or 0");
        return QString();
    }
    return QString();
}

/*
 * Writes the plate's list of meshes as JSON, reads it back with every field checked, and judges
 * whether models can be printed one after another. writeManifest() and readManifest() share the
 * key names, the format name and the version, so a change to one has to be made in the other.
 * Reading stops at the first thing wrong and puts one reason in `error`. The sequence check works
 * on footprints and heights alone and is independent of the JSON.
 */
#include "enginemanifest.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace {
const char formatName[] = "zelt-plate";
constexpr int formatVersion = 1;
// These three bound what readManifest() accepts; writeManifest() does not apply them.
constexpr int maxMeshes = 10000;
constexpr int maxSettings = 1000;
constexpr int maxText = 4096;

bool finiteIn(const QJsonValue &v, double low, double high, double *out)
{
    // A missing key and a number written as a string both end here, as neither is a JSON number.
    if (!v.isDouble())
        return false;
    *out = v.toDouble();
    return std::isfinite(*out) && *out >= low && *out <= high;
}
} // namespace

QByteArray writeManifest(const EngineManifest &m)
{
    QJsonArray meshes;
    for (const ManifestMesh &mesh : m.meshes) {
        QJsonArray settings;
        // Each setting becomes a two-element array instead of an object member, which keeps the
        // order of the pairs and any repeated key.
        for (const auto &kv : mesh.settings)
            settings.append(QJsonArray {kv.first, kv.second});
        meshes.append(QJsonObject {{QStringLiteral("name"), mesh.name},
                                   {QStringLiteral("file"), mesh.file},
                                   {QStringLiteral("role"), modelRoleName(mesh.role)},
                                   {QStringLiteral("settings"), settings}});
    }
    const QJsonObject root {
        {QStringLiteral("format"), QLatin1String(formatName)},
        {QStringLiteral("version"), formatVersion},
        {QStringLiteral("sequence"),
         m.oneAtATime ? QStringLiteral("one_at_a_time") : QStringLiteral("all_at_once")},
        {QStringLiteral("origin"), QJsonArray {m.originX, m.originY}},
        {QStringLiteral("gantryHeight"), m.gantryHeight},
        {QStringLiteral("headClearance"), m.headClearance},
        {QStringLiteral("meshes"), meshes}};
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

bool readManifest(const QByteArray &text, const QString &folder, EngineManifest *m, QString *error)
{
    *m = EngineManifest();
    // Text above 16 MiB (16 << 20 bytes) is not parsed at all; the null document then fails the
    // isObject() test below like any other foreign text.
    QJsonParseError parseError;
    const QJsonDocument doc
        = text.size() > (16 << 20) ? QJsonDocument() : QJsonDocument::fromJson(text, &parseError);
    const QJsonObject root = doc.object();
    if (!doc.isObject() || root.value(QStringLiteral("format")).toString() != formatName) {
        *error = QStringLiteral("the plate manifest is not one of ours");
        return false;
    }
    // toInt() gives 0 for a missing or non-numeric version, so such a manifest is refused with
    // "version 0" in the message.
    if (root.value(QStringLiteral("version")).toInt() != formatVersion) {
        *error = QStringLiteral("the plate manifest has version %1, this wrapper reads %2")
                     .arg(root.value(QStringLiteral("version")).toInt())
                     .arg(formatVersion);
        return false;
    }
    const QString sequence = root.value(QStringLiteral("sequence")).toString();
    if (sequence != QLatin1String("one_at_a_time") && sequence != QLatin1String("all_at_once")) {
        *error = QStringLiteral("the plate manifest's sequence \"%1\" is neither all_at_once nor "
                                "one_at_a_time")
                     .arg(sequence.left(40));
        // From here on *m is filled as the checks pass, so after a later false it may hold part of
        // a plate and must not be used.
        return false;
    }
    m->oneAtATime = sequence == QLatin1String("one_at_a_time");
    // toArray() turns a missing origin into an empty array; the size test comes first so that
    // at(0) and at(1) exist when they are read.
    const QJsonArray origin = root.value(QStringLiteral("origin")).toArray();
    if (origin.size() != 2 || !finiteIn(origin.at(0), -1e6, 1e6, &m->originX)
        || !finiteIn(origin.at(1), -1e6, 1e6, &m->originY)
        || !finiteIn(root.value(QStringLiteral("gantryHeight")), 0, 1e6, &m->gantryHeight)
        || !finiteIn(root.value(QStringLiteral("headClearance")), 0, 1e6, &m->headClearance)) {
        *error
            = QStringLiteral("the plate manifest's origin or head sizes are not numbers in range");
        return false;
    }
    const QJsonArray meshes = root.value(QStringLiteral("meshes")).toArray();
    if (meshes.isEmpty() || meshes.size() > maxMeshes) {
        *error = QStringLiteral("the plate manifest lists %1 meshes (1 to %2 are taken)")
                     .arg(meshes.size())
                     .arg(maxMeshes);
        return false;
    }
    const QDir base(folder);
    bool anyPrints = false;
    for (int i = 0; i < meshes.size(); ++i) {
        // An entry that is not an object becomes an empty one and is refused below for its missing
        // file.
        const QJsonObject o = meshes.at(i).toObject();
        ManifestMesh mesh;
        mesh.name = o.value(QStringLiteral("name")).toString().left(maxText);
        const QString file = o.value(QStringLiteral("file")).toString();
        const QJsonArray settings = o.value(QStringLiteral("settings")).toArray();
        // An unnamed mesh is called by its place counted from 1, as in the error messages: the
        // first is "mesh 1".
        if (mesh.name.isEmpty())
            mesh.name = QStringLiteral("mesh %1").arg(i + 1);
        if (file.isEmpty() || file.size() > maxText
            || !modelRoleFromName(o.value(QStringLiteral("role")).toString(), &mesh.role)
            || settings.size() > maxSettings) {
            *error = QStringLiteral("the plate manifest's mesh %1 has no file, no known role or "
                                    "too many settings")
                         .arg(i + 1);
            return false;
        }
        // Only the path is put together here; whether the file exists is not looked at.
        mesh.file = base.filePath(file);
        // The key must not be empty, but the value may be.
        for (const QJsonValue &s : settings) {
            const QJsonArray kv = s.toArray();
            if (kv.size() != 2 || !kv.at(0).isString() || !kv.at(1).isString()
                || kv.at(0).toString().isEmpty() || kv.at(0).toString().size() > maxText
                || kv.at(1).toString().size() > maxText) {
                *error = QStringLiteral("the plate manifest's mesh %1 has a setting that is not a "
                                        "key and a value")
                             .arg(i + 1);
                return false;
            }
            mesh.settings.append({kv.at(0).toString(), kv.at(1).toString()});
        }
        anyPrints = anyPrints || modelRolePrints(mesh.role);
        m->meshes.append(mesh);
    }
    // Each mesh can be valid and the plate still pointless, which shows only after the last role
    // is read.
    if (!anyPrints) {
        *error = QStringLiteral("the plate holds no model that prints, only support blockers, "
                                "enforcers or modifiers");
        return false;
    }
    return true;
}

double footprintGap(const QRectF &a, const QRectF &b)
{
    // At most one of the two differences is positive when the boxes are apart on that axis, and
    // neither when they overlap. Gaps of 3 mm in x and 4 mm in y give 5 mm, the distance between
    // the nearest corners. Both rectangles need left <= right and top <= bottom.
    const double dx = qMax(0.0, qMax(a.left() - b.right(), b.left() - a.right()));
    const double dy = qMax(0.0, qMax(a.top() - b.bottom(), b.top() - a.bottom()));
    return std::sqrt(dx * dx + dy * dy);
}

SequenceProblem sequenceProblem(const QVector<SequenceItem> &items, double clearance,
                                double gantryHeight)
{
    SequenceProblem p;
    // A single model has no neighbour to hit, so it may be taller than the gantry.
    if (items.size() < 2)
        return p;
    // The order of printing is not known here, so every item is measured, the last in the list
    // too. The slack of 1e-6 lets a height equal to the gantry pass despite rounding.
    for (const SequenceItem &item : items)
        if (item.height > gantryHeight + 1e-6)
            p.tooTall << item.name;
    // Starting j after i names each pair once and never compares a model with itself. With a
    // clearance of 5 mm a gap of 5 passes and 4.9 is reported.
    for (int i = 0; i < items.size(); ++i)
        for (int j = i + 1; j < items.size(); ++j)
            if (footprintGap(items.at(i).footprint, items.at(j).footprint) < clearance - 1e-6)
                p.tooClose.append({items.at(i).name, items.at(j).name});
    return p;
}

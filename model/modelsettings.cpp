/*
 * Maps model roles to their written names and keeps a model's overrides as a list of pairs
 * searched from the front. set() keeps each key single, and remove() relies on that by stopping at
 * the first match.
 */
#include "modelsettings.h"

namespace {
// Indexed by the value of ModelRole, so the order must follow the enum; the 4 in
// modelRoleFromName() goes with it.
const char *const roleNames[] = {"model", "support-blocker", "support-enforcer", "modifier"};
}

QString modelRoleName(ModelRole role)
{
    return QString::fromLatin1(roleNames[int(role)]);
}

// `*role` is left untouched when the name is unknown.
bool modelRoleFromName(const QString &name, ModelRole *role)
{
    for (int i = 0; i < 4; ++i)
        if (name == QLatin1String(roleNames[i])) {
            *role = ModelRole(i);
            return true;
        }
    return false;
}

// An absent key and an empty value look alike here; has() tells them apart.
QString ModelSettings::value(const QString &key) const
{
    for (const auto &kv : overrides)
        if (kv.first == key)
            return kv.second;
    return QString();
}

bool ModelSettings::has(const QString &key) const
{
    for (const auto &kv : overrides)
        if (kv.first == key)
            return true;
    return false;
}

void ModelSettings::set(const QString &key, const QString &value)
{
    for (auto &kv : overrides)
        if (kv.first == key) {
            kv.second = value;
            return;
        }
    overrides.append({key, value});
}

void ModelSettings::remove(const QString &key)
{
    for (int i = 0; i < overrides.size(); ++i)
        if (overrides.at(i).first == key) {
            overrides.remove(i);
            return;
        }
}

const QStringList &ModelSettings::offeredKeys()
{
    static const QStringList keys
        = {QStringLiteral("infill_sparse_density"), QStringLiteral("infill_pattern"),
           QStringLiteral("wall_line_count"),       QStringLiteral("top_layers"),
           QStringLiteral("bottom_layers"),         QStringLiteral("support_enable"),
           QStringLiteral("adhesion_type")};
    return keys;
}

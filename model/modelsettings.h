#pragma once

#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

// What a model of the plate is to the engine: a part that prints, or a box
// that only steers support (a blocker keeps support out, an enforcer puts
// it in) or the infill of the parts it overlaps (a modifier).
enum class ModelRole : quint8 { Model, SupportBlocker, SupportEnforcer, Modifier };

// "model", "support-blocker", "support-enforcer", "modifier".
QString modelRoleName(ModelRole role);
bool modelRoleFromName(const QString &name, ModelRole *role);
// Blockers, enforcers and modifiers lay down no plastic of their own.
inline bool modelRolePrints(ModelRole role)
{
    return role == ModelRole::Model;
}

using SettingPairs = QVector<QPair<QString, QString>>;

// One model's own engine settings, laid over the profile for that model
// only. `kept` holds settings read from one of our own files that this
// version does not offer per model: written back when the plate is saved,
// never given to the engine.
struct ModelSettings
{
    ModelRole role = ModelRole::Model;
    SettingPairs overrides; // engine keys, each once, in the order set
    SettingPairs kept;

    bool isPlain() const { return role == ModelRole::Model && overrides.isEmpty(); }
    QString value(const QString &key) const;
    bool has(const QString &key) const;
    void set(const QString &key, const QString &value);
    void remove(const QString &key);

    bool operator==(const ModelSettings &o) const
    {
        return role == o.role && overrides == o.overrides && kept == o.kept;
    }
    bool operator!=(const ModelSettings &o) const { return !(*this == o); }

    // The settings a model may carry in our files and the window offers.
    static const QStringList &offeredKeys();
};

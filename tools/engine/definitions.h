#pragma once

#include <QHash>
#include <QtNumeric>
#include <QString>
#include <QStringList>
#include <QVector>

#include "formula.h"

// What the wrapper needs of the engine's printer definitions: per setting its
// type, default, plain-number limits, allowed options and the formula the
// full slicer derives it with. Reading the 450 KB definition file costs more
// than the rest of our start-up, so a compact extract is kept in the user's
// cache folder and used while both definition files stay unchanged.
struct SettingDef
{
    enum Type : quint8 { Float, Int, Bool, Enum, Str, Extruder, OptionalExtruder, Other };
    QString key;
    quint8 type = Other;
    QString defaultValue; // as the engine reads it from a command line
    double defaultNumber = qQNaN(); // the same, for numbers
    QVector<FormulaToken> formula; // the definition's "value" expression, or empty
    QStringList options; // enum values
    double minimum = qQNaN(); // plain-number limits only
    double maximum = qQNaN();
    // Every limit as the definition gives it, a number or a formula: the
    // hard ones the engine cannot work past, the warning ones past which a
    // print is unlikely to turn out. Empty when the definition sets none.
    enum Limit { HardMinimum, HardMaximum, WarningMinimum, WarningMaximum, LimitCount };
    QVector<FormulaToken> limits[LimitCount];
    bool perExtruder = false; // also in the extruder definition
    bool perMesh = true; // "settable_per_mesh": a model of the plate may have its own

    bool isNumeric() const
    {
        return type == Float || type == Int || type == Extruder || type == OptionalExtruder;
    }
};

class Definitions
{
public:
    // Loads `folder`/fdmprinter.def.json and fdmextruder.def.json, through
    // the cache in `cacheFolder` when that is not empty.
    bool load(const QString &folder, const QString &cacheFolder, QString *error);

    const SettingDef *find(const QString &key) const
    {
        const auto it = index.constFind(key);
        return it == index.constEnd() ? nullptr : &settings.at(*it);
    }
    int indexOf(const QString &key) const { return index.value(key, -1); }
    const QVector<SettingDef> &all() const { return settings; }

    // Empty if `value` suits `def`, else why not ("a number from 0.001",
    // "one of grid, lines, ...").
    static QString checkValue(const SettingDef &def, const QString &value);

private:
    bool parse(const QString &printer, const QString &extruder, QString *error);
    void buildIndex();

    QVector<SettingDef> settings;
    QHash<QString, int> index;
};

// The folder for the extract: $XDG_CACHE_HOME/zelt, else ~/.cache/zelt.
QString definitionsCacheFolder();

#pragma once

#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

// The application's fixed engine command line, read and checked.
struct EngineRequest
{
    QString profilePath;
    double posX = 0; // um from the platform corner
    double posY = 0;
    double sink = 0; // um below the platform
    bool raft = false;
    bool support = false;
    int temperature = 0; // degrees C
    int layerThickness = 0; // um
    int infillLineSpacing = 0; // um
    QString gcodePath;
    QString stlPath;
};

// Returns an empty string on success, else the reason.
QString parseRequest(const QStringList &args, EngineRequest *request);

// Setting keys found under "settings"/"children" of a definition file.
bool collectSettingKeys(const QString &definitionPath, QSet<QString> *keys, QString *error);

using SettingList = QVector<QPair<QString, QString>>;

// "key = value" lines; "#" comments and blank lines skipped; "\n" and "\\"
// escapes in values. Every key must be in `known` (unless it is empty).
bool readProfile(const QString &path, const QSet<QString> &known, SettingList *settings,
                 QString *error);

struct MeshBounds
{
    double min[3] = {0, 0, 0};
    double max[3] = {0, 0, 0};
};

// Bounds of a binary or ASCII STL file; false if it holds no triangle.
bool readStlBounds(const QString &path, MeshBounds *bounds, QString *error);

// The profile with the request's values laid over it, and the mesh placement.
struct EngineSettings
{
    SettingList global;
    double meshX = 0, meshY = 0, meshZ = 0; // mesh_position_x/y/z in mm
};

EngineSettings composeSettings(const SettingList &profile, const EngineRequest &request,
                               const MeshBounds &bounds);

// The value of `key` in `settings` (the last one wins), or `fallback`.
QString settingValue(const SettingList &settings, const QString &key, const QString &fallback);

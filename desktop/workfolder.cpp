/*
 * Prepares the folders and environment an installed program runs with. The shipped data folder is
 * found relative to the executable, and its path feeds the other steps: profiles are copied from
 * it, engine definitions are pointed at it, and the manual falls back to it. The two engine
 * functions change this process's environment, so they must run before the engine is started.
 */
#include "workfolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

const QString engineName = QStringLiteral("CuraEngine_ZELT.exe");

} // namespace

QString shippedDataDir(const QString &programDir)
{
    // For example, a program in /opt/zelt/bin yields /opt/zelt/share/zelt; the folder counts only
    // if it holds "profiles".
    const QString dir = QDir::cleanPath(programDir + QStringLiteral("/../share/zelt"));
    return QFileInfo(dir + QStringLiteral("/profiles")).isDir() ? dir : QString();
}

bool prepareWorkFolder(const QString &workDir, const QString &shippedDir, QString *error)
{
    QDir work(workDir);
    if (!work.mkpath(QStringLiteral("model"))) {
        *error = QStringLiteral("cannot create %1").arg(work.filePath(QStringLiteral("model")));
        return false;
    }
    if (work.exists(QStringLiteral("profile")))
        return true;
    // Copied into a folder of another name first, so that a start that stops
    // half-way copies again next time instead of leaving a partial set.
    const QString partial = QStringLiteral("profile.partial");
    // QFile::copy never overwrites, so leftovers of an interrupted start would make the copying
    // below fail.
    QDir(work.filePath(partial)).removeRecursively();
    if (!work.mkpath(partial)) {
        *error = QStringLiteral("cannot create %1").arg(work.filePath(partial));
        return false;
    }
    const QDir shipped(shippedDir + QStringLiteral("/profiles"));
    const QStringList names = shipped.entryList(QDir::Files);
    for (const QString &name : names) {
        const QString target = work.filePath(partial + QLatin1Char('/') + name);
        if (!QFile::copy(shipped.filePath(name), target)) {
            *error = QStringLiteral("cannot copy %1 to %2").arg(shipped.filePath(name), target);
            return false;
        }
        // Shipped files are read-only; the user's copies are theirs to edit.
        QFile::setPermissions(target, QFile::permissions(target) | QFile::WriteOwner);
    }
    // Renaming comes last, so "profile" exists only once every file has been copied, which is what
    // the early return above relies on.
    if (!work.rename(partial, QStringLiteral("profile"))) {
        *error = QStringLiteral("cannot create %1").arg(work.filePath(QStringLiteral("profile")));
        return false;
    }
    return true;
}

void findEngineBesideProgram(const QString &programDir)
{
    if (!QFileInfo(programDir + QLatin1Char('/') + engineName).isExecutable())
        return;
    const QByteArray dir = QFile::encodeName(programDir);
    const QByteArray path = qgetenv("PATH");
    // Already first, so a repeated call does not lengthen PATH.
    if (path.split(':').value(0) == dir)
        return;
    // An empty PATH gets no trailing colon, since an empty entry would mean the current folder.
    qputenv("PATH", path.isEmpty() ? dir : dir + ':' + path);
}

void useShippedEngineDefinitions(const QString &shippedDir)
{
    if (shippedDir.isEmpty() || qEnvironmentVariableIsSet("ZELT_CURA_DEFINITIONS"))
        return;
    const QString definitions = shippedDir + QStringLiteral("/cura-definitions");
    if (QFileInfo::exists(definitions + QStringLiteral("/fdmprinter.def.json")))
        qputenv("ZELT_CURA_DEFINITIONS", QFile::encodeName(definitions));
}

QString manualPath(UiLanguage language, const QString &workDir, const QString &shippedDir)
{
    const QString name = manualFileName(language);
    const QString local = QDir(workDir).absolutePath() + QLatin1Char('/') + name;
    // With no shipped folder, the path built below would start at the file system root.
    if (QFileInfo::exists(local) || shippedDir.isEmpty())
        return local;
    const QString shipped = shippedDir + QStringLiteral("/manual/") + name;
    return QFileInfo::exists(shipped) ? shipped : local;
}

/*
 * Carries one slicing run from request to verdict. start() checks the request, writes the mesh to
 * a file, copies any existing G-code aside and launches the engine process. The process
 * notifications then collect progress, log text and the report in members, until engineFinished()
 * or engineError() settles how the run ended. Both hand over to end(), which completes the
 * outcome, puts the earlier G-code back unless the run succeeded, and emits the signals. The
 * running flag is set just before the launch and cleared in end(); outside that span the two
 * judging handlers do nothing.
 */
#include "slicerun.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <cmath>
#include <sys/stat.h>
#include <unistd.h>

#include "enginemanifest.h"
#include "gcodecheck.h"
#include "profilevalues.h"
#include "stlcontainor.h"

namespace {

// Why the G-code cannot be written at `path`, or empty. The engine writes a
// symbolic link's target, so that is what has to be writable.
QString outputProblem(const QString &path)
{
    if (path.isEmpty())
        return QCoreApplication::translate("SliceRun", "没有给出G代码文件的路径。");
    const QFileInfo info(path);
    // The checks below look at the link's target, while most messages name the path as the user
    // gave it.
    const QFileInfo target(info.isSymLink() ? info.symLinkTarget() : info.absoluteFilePath());
    const QByteArray native = QFile::encodeName(target.absoluteFilePath());
    const QByteArray folder = QFile::encodeName(target.absolutePath());
    if (target.isDir())
        return QCoreApplication::translate("SliceRun", "G代码路径 %1 是一个文件夹。").arg(path);
    // Looked at, never opened: a pipe would block the run, a device or a
    // socket must not be swapped for a plain file.
    struct stat st;
    // A failing stat, as for a file that does not exist yet, is no problem here. Only something
    // that exists and is not a regular file is refused, /dev/null for example.
    if (::stat(native.constData(), &st) == 0 && !S_ISREG(st.st_mode))
        return QCoreApplication::translate("SliceRun", "G代码路径 %1 不是普通文件。").arg(path);
    if (!QFileInfo(target.absolutePath()).isDir())
        return QCoreApplication::translate("SliceRun", "G代码文件的文件夹 %1 不存在。")
            .arg(target.absolutePath());
    // An existing file needs write permission of its own. A new one needs a folder that is both
    // writable and searchable, because creating an entry takes both rights.
    if (target.exists() ? ::access(native.constData(), W_OK) != 0
                        : ::access(folder.constData(), W_OK | X_OK) != 0)
        return QCoreApplication::translate("SliceRun", "G代码文件 %1 无法写入。").arg(path);
    return QString();
}

// Finds the box around all vertices in the mesh's own coordinates, without mesh.offset. A mesh
// with no facets leaves both outputs untouched, so start() refuses an empty mesh before it calls
// this.
void meshBounds(const StlContainor &mesh, QVector3D *low, QVector3D *high)
{
    bool first = true;
    for (const Facet &f : mesh.facets) {
        for (const QVector3D &v : f.vertices) {
            // The first vertex seeds both corners. Starting from zero would pull the origin into
            // the box: a model from x = 20 to 30 would get a low x of 0.
            if (first) {
                *low = *high = v;
                first = false;
                continue;
            }
            for (int i = 0; i < 3; ++i) {
                (*low)[i] = qMin((*low)[i], v[i]);
                (*high)[i] = qMax((*high)[i], v[i]);
            }
        }
    }
}

} // namespace

QString SliceOutcome::estimateText() const
{
    // One sentence, so that a translation can order it; grams to 0.01 g.
    const QString estimate
        = QCoreApplication::translate("MainWindow", "估计打印耗时：%1，模型重量：%2 g")
              .arg(printTimeText, QString::number(double(weight), 'f', 2));
    if (warnings.isEmpty())
        return estimate;
    return estimate
        + QCoreApplication::translate("SliceRun", "  注意，以下设置超出常用范围：%1")
              .arg(warnings.join(QStringLiteral("; ")));
}

SliceRun::SliceRun(Wiring wiring, QObject *parent)
    : QObject(parent)
{
    // readyRead and readAll() follow the read channel, so readEngineOutput() gets standard error,
    // while standard output is collected by its own signal below.
    engine.setReadChannel(QProcess::StandardError);
    // Standard output only names the kind of a failure: its tail is all
    // that is kept, however much an engine writes there.
    connect(&engine, &QProcess::readyReadStandardOutput, this, [this] {
        outputTail += engine.readAllStandardOutput();
        if (outputTail.size() > 4096)
            outputTail = outputTail.right(4096);
    });
    // With ForwardedSlots the owner has to route these three notifications. Without them the end
    // of the process goes unnoticed and running stays true.
    if (wiring == OwnSlots) {
        connect(&engine, &QProcess::readyRead, this, &SliceRun::readEngineOutput);
        connect(&engine, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
                &SliceRun::engineFinished);
        connect(&engine, &QProcess::errorOccurred, this, &SliceRun::engineError);
    }
}

// The signals are cut before the kill, so that the notifications it causes cannot reach an object
// that is being destroyed. The wait is limited to three seconds.
SliceRun::~SliceRun()
{
    // A running engine must not outlive the run that reads it.
    engine.disconnect();
    if (engine.state() != QProcess::NotRunning) {
        engine.kill();
        engine.waitForFinished(3000);
    }
}

// Returns false so that start() can pass it straight on. No signal is emitted for a refusal: the
// caller learns of it from the return value of start().
bool SliceRun::refuse(const QString &reason, const QString &kind)
{
    refused = reason;
    refusedKind = kind;
    qDebug("slicing refused: %s", qUtf8Printable(reason));
    return false;
}

QString SliceRun::writeModels(const SliceRequest &request)
{
    // Beside the whole mesh: "temp.stl" gets "temp-1.stl"... and "temp.plate".
    const QFileInfo whole(request.modelPath);
    // completeBaseName() drops only the last suffix, so "a.b.stl" becomes "a.b-1.stl" and
    // "a.b.plate".
    const QString stem = whole.path() + QLatin1Char('/') + whole.completeBaseName();
    EngineManifest manifest;
    manifest.oneAtATime = request.oneAtATime;
    manifest.originX = request.volume.halfX;
    manifest.originY = request.volume.halfY;
    manifest.gantryHeight = request.gantryHeight;
    manifest.headClearance = request.headClearance;
    for (int i = 0; i < request.meshes.size(); ++i) {
        const EngineMesh &model = request.meshes.at(i);
        const QString path = stem + QStringLiteral("-%1.stl").arg(i + 1);
        StlContainor one;
        one.facets = model.facets;
        QFile file(path);
        // The same size rule as for the whole mesh in start(). One bad file gives up the whole
        // manifest, so the engine is not started on a plate with a model missing.
        if (one.saveAsBinStl(&file) < 0
            || QFileInfo(path).size() != 84 + 50 * qint64(one.facets.size()))
            return QString();
        // Only the file name goes into the manifest, as the meshes lie in the same folder as the
        // manifest itself.
        manifest.meshes.append({model.name, QFileInfo(path).fileName(), model.settings.role,
                                model.settings.overrides});
    }
    const QString path = stem + QStringLiteral(".plate");
    QFile file(path);
    const QByteArray text = writeManifest(manifest);
    // flush() pushes buffered bytes out now, so that a full disk is noticed here and not after the
    // path has been returned.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size()
        || !file.flush())
        return QString();
    return path;
}

// The checks that write nothing come first, then the model files, then the copy of the old G-code,
// and the launch last. A refusal leaves outcome() as the previous run left it, since the result is
// reset only just before the launch.
bool SliceRun::start(StlContainor &mesh, const SliceRequest &request)
{
    refused.clear();
    if (running)
        return refuse(QCoreApplication::translate("SliceRun", "切片正在进行中。"),
                      QStringLiteral("engine-failed"));
    if (mesh.facets.isEmpty())
        return refuse(
            QCoreApplication::translate("SliceRun", "尚未打开模型文件，不能启动切片引擎！"),
            QStringLiteral("bad-model"));

    if (request.oneAtATime) {
        const QString sequenceIssue
            = oneAtATimeProblem(request.meshes, request.headClearance, request.gantryHeight);
        if (!sequenceIssue.isEmpty())
            return refuse(sequenceIssue, QStringLiteral("outside-volume"));
    }

    const QString outputIssue = outputProblem(request.gcodePath);
    if (!outputIssue.isEmpty())
        return refuse(outputIssue + QCoreApplication::translate("SliceRun", "切片引擎未启动。"),
                      QStringLiteral("output-refused"));

    ProfileValues profile;
    // isFile() turns away a folder as well as a missing path before load() is tried.
    if (!QFileInfo(request.profilePath).isFile() || !profile.load(request.profilePath))
        return refuse(QCoreApplication::translate("SliceRun", "无法读取切片配置文件 %1。")
                          .arg(request.profilePath),
                      QStringLiteral("bad-profile"));

    Placement placement;
    meshBounds(mesh, &placement.boundsMin, &placement.boundsMax);
    placement.offset = mesh.offset;
    const QVector3D size = placement.boundsMax - placement.boundsMin;
    // This is the outline of the bounding rectangle, not of the real footprint: 20 x 30 mm gives
    // 100 mm. It lets the margin account for a minimum skirt or brim length.
    const double perimeter = 2.0 * (double(size.x()) + double(size.y()));
    const QString placementIssue = placementProblem(
        placement, adhesionMargin(profile, request.raft, perimeter), request.volume);
    if (!placementIssue.isEmpty())
        return refuse(placementIssue, QStringLiteral("outside-volume"));

    // The engine reads the mesh from a file of its own; a missing folder or a
    // short write must not let it slice an old or partial model.
    const QString modelFolder = QFileInfo(request.modelPath).path();
    // A folder that cannot be made is caught by the size check below, because QFileInfo reports 0
    // for a missing file.
    QDir().mkpath(modelFolder);
    QFile modelFile(request.modelPath);
    const int written = mesh.saveAsBinStl(&modelFile);
    // A binary STL has an 80 byte header, a 4 byte count and 50 bytes per facet, so 12 facets make
    // 684 bytes. The cast keeps the product from overflowing an int, which would happen near 43
    // million facets.
    const qint64 expectedSize = 84 + 50 * qint64(mesh.facets.size());
    if (written < 0 || QFileInfo(request.modelPath).size() != expectedSize)
        return refuse(
            QCoreApplication::translate("SliceRun", "无法写入临时模型文件 %1，切片引擎未启动。")
                .arg(request.modelPath),
            QStringLiteral("engine-failed"));

    // The handlers run after start() has returned and still need the G-code path, the volume and
    // the engine's name, so the request is copied.
    current = request;
    SliceJob job;
    job.profileName = QString(); // the path is given whole below
    job.platformHalfX = request.volume.halfX;
    job.platformHalfY = request.volume.halfY;
    job.offsetX = mesh.offset.x();
    job.offsetY = mesh.offset.y();
    job.offsetZ = mesh.offset.z();
    job.raft = request.raft;
    job.support = request.support;
    job.temperature = request.temperature;
    job.layerThickness = request.layerThickness;
    job.infillLineSpacing = request.infillLineSpacing;
    job.gcodePath = request.gcodePath;
    job.modelPath = request.modelPath;
    // The profiles describe the named machines; a typed size would otherwise
    // be sliced (and checked) on the profile's bed. The named machines keep
    // the plain 22 arguments.
    if (request.volume != BuildVolume::forMachine(1)
        && request.volume != BuildVolume::forMachine(2)) {
        job.machineWidth = request.volume.width();
        job.machineDepth = request.volume.depth();
        job.machineHeight = request.volume.height;
    }
    job.engineThreads = request.engineThreads;
    args = buildSlicerArguments(job);
    // Relies on buildSlicerArguments() keeping the profile as the third argument; a change of
    // order there has to be followed here.
    args[2] = request.profilePath;
    if (!request.meshes.isEmpty()) {
        const QString manifest = writeModels(request);
        if (manifest.isEmpty())
            return refuse(
                QCoreApplication::translate("SliceRun", "无法写入临时模型文件 %1，切片引擎未启动。")
                    .arg(request.modelPath),
                QStringLiteral("engine-failed"));
        args << QStringLiteral("-s") << QStringLiteral("plate=%1").arg(manifest);
    }
    qDebug() << "offset" << mesh.offset;
    qDebug("platform %d %d %d", request.volume.halfX, request.volume.halfY, request.volume.height);
    qDebug("offset x %g", double(mesh.offset.x()));
    qDebug("offset y %g", double(mesh.offset.y()));
    qDebug("offset -z %g", double(-mesh.offset.z()));
    qDebug("exec %s %s", qUtf8Printable(request.engine),
           qUtf8Printable(args.join(QLatin1Char(' '))));

    // The previous G-code, kept until the new one is found sound.
    before = stamp(request.gcodePath);
    previous.reset();
    if (before.exists) {
        previous = std::make_unique<QTemporaryFile>();
        QFile old(request.gcodePath);
        bool copied = previous->open() && old.open(QIODevice::ReadOnly);
        // Copied in blocks of 1 MiB, so a large file is not held in memory whole. An empty block
        // before the end means a read error; the partial copy is then dropped, since putting it
        // back would leave a cut-off file.
        while (copied && !old.atEnd()) {
            const QByteArray block = old.read(1 << 20);
            copied = !block.isEmpty() && previous->write(block) == block.size();
        }
        if (!copied)
            previous.reset();
    }

    // Everything the handlers gather is reset here, so that a report, a kind or a cancel from the
    // last run cannot decide this one.
    result = SliceOutcome();
    failureKind.clear();
    outputTail.clear();
    report = EngineChunk();
    reportSeen = false;
    lines = EngineLines(lineCap);
    canceled = false;
    processFailed = false;
    // Set before the launch because a failed start may be reported from within engine.start(), and
    // engineError() ignores errors while running is false. start() still returns true in that
    // case, and the failure arrives through finished().
    running = true;
    // Standard output carries only the wrapper's kind of a failure; it is
    // read once at the end.
    engine.setStandardOutputFile(QString());
    engine.start(request.engine, args, QIODevice::ReadWrite);
    return true;
}

// The flag is set before the kill, so that engineFinished() takes the resulting crash exit for a
// cancel. The run is over only when that notification arrives.
void SliceRun::cancel()
{
    if (running && engine.state() != QProcess::NotRunning)
        canceled = true;
    engine.kill();
}

// The engine may take its time or still exit with code 0; the run counts as canceled either way,
// because engineFinished() looks at the flag first.
void SliceRun::terminate()
{
    if (running && engine.state() != QProcess::NotRunning) {
        canceled = true;
        engine.terminate();
    }
}

void SliceRun::readEngineOutput()
{
    const QByteArray chunk = engine.readAll();
    const EngineChunk parsed = parseEngineChunk(chunk);
    // Emitted for each chunk, also when it holds no percentage, so listeners have to look at
    // hasProgress first.
    emit progress(parsed.hasProgress, parsed.progress, parsed.label);
    // Kept apart from the chunk because later chunks without a report must not wipe it. If several
    // reports come, the last one counts.
    if (parsed.reportFound) {
        report = parsed;
        reportSeen = true;
    }
    // The log gets the chunk with every line cut to a bounded length.
    const QByteArray log = lines.feed(chunk);
    if (!log.isEmpty())
        qDebug("%s", log.constData());
}

// Judges the run by the first test that fails. Cancel comes first because a killed process also
// looks like a crash; then follow the exit state, the exit code, the report and the file itself.
// Up to the report, the engine's own reason is preferred to the general text.
void SliceRun::engineFinished(int code, QProcess::ExitStatus status)
{
    if (!running)
        return;
    const QByteArray tail = lines.finish();
    if (!tail.isEmpty())
        qDebug("%s", tail.constData());
    const QString reason = lines.reason();
    // Output not yet collected is added before the kind is read from it, and the kind has to be
    // known before end() uses it.
    outputTail += engine.readAllStandardOutput();
    failureKind = engineFailureKind(outputTail.right(4096));
    qDebug("slicer Finished: %d %d", code, int(status));

    if (canceled)
        return end(SliceOutcome::Canceled, QCoreApplication::translate("SliceRun", "切片已取消"));
    if (status != QProcess::NormalExit || processFailed)
        return end(SliceOutcome::Failed,
                   reason.isEmpty() ? QCoreApplication::translate("SliceRun", "切片引擎意外终止。")
                                    : reason);
    if (code != 0)
        return end(
            SliceOutcome::Failed,
            reason.isEmpty()
                ? QCoreApplication::translate("SliceRun", "切片引擎以退出码 %1 结束。").arg(code)
                : reason);
    if (!reportSeen || !report.reportValid)
        return end(SliceOutcome::Failed,
                   reason.isEmpty() ? QCoreApplication::translate(
                       "SliceRun", "切片引擎没有给出有效的打印时间和耗材用量。")
                                    : reason);
    // Without this test a G-code file left from an earlier run would be checked and passed off as
    // the new result.
    if (!outputWrittenByThisRun())
        return end(SliceOutcome::Failed,
                   QCoreApplication::translate("SliceRun", "切片引擎没有写出G代码文件 %1。")
                       .arg(current.gcodePath));

    GcodeCheck check = checkGcode(current.gcodePath, current.volume);
    if (!check.problem.isEmpty()) {
        // Set before end(), which keeps a kind already given and falls back on the engine's only
        // when there is none.
        result.kind = check.printsNothing ? QStringLiteral("prints-nothing")
                                          : QStringLiteral("outside-volume");
        return end(SliceOutcome::Failed, check.problem);
    }

    result.printTimeText = report.printTimeText;
    result.weight = report.weight;
    // Text that is not a number turns into 0 here and in the next line; neither conversion fails
    // the run.
    result.seconds = report.secondsText.toLongLong();
    result.filamentMm = report.filamentText.toDouble();
    result.layers = check.layers;
    result.extentMin = check.min;
    result.extentMax = check.max;
    end(SliceOutcome::Succeeded, QString());
}

void SliceRun::engineError(QProcess::ProcessError error)
{
    qDebug("slicer Error: %d", int(error));
    if (!running)
        return;
    // A crash is only noted here. The finished notification that follows it gives the verdict in
    // engineFinished().
    processFailed = true;
    processError = error;
    // No finished notification follows a failed start.
    if (error == QProcess::FailedToStart)
        end(SliceOutcome::Failed,
            QCoreApplication::translate("SliceRun", "无法启动切片引擎 %1：%2")
                .arg(current.engine, engine.errorString()));
}

void SliceRun::end(SliceOutcome::Status status, const QString &reason)
{
    // Cleared before the signals go out, so that isRunning() is already false in their slots.
    running = false;
    result.status = status;
    result.reason = reason;
    result.warnings = lines.warnings();
    if (status == SliceOutcome::Failed && result.kind.isEmpty())
        result.kind = failureKind.isEmpty() ? QStringLiteral("engine-failed") : failureKind;
    if (status != SliceOutcome::Failed)
        result.kind.clear();
    result.gcodePath = current.gcodePath;
    // Done before the signals, so that listeners find the G-code path in its final state. An
    // earlier file that the copy still holds has to be put back before previous is reset.
    if (status != SliceOutcome::Succeeded)
        restorePreviousOutput();
    previous.reset();
    // finished() comes before succeeded(), and outcome() is complete for both.
    emit finished();
    if (status == SliceOutcome::Succeeded)
        emit succeeded(current.gcodePath);
}

// stat() follows a symbolic link, so the stamp describes the target the engine writes. A path that
// cannot be looked up gives a stamp with exists false.
SliceRun::FileStamp SliceRun::stamp(const QString &path)
{
    FileStamp s;
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return s;
    s.exists = true;
    s.inode = quint64(st.st_ino);
    s.size = qint64(st.st_size);
    // Seconds and nanoseconds become one number: 5 s and 20 ns give 5000000020. The cast comes
    // first, so the product is computed in 64 bits.
    s.modified = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    s.changed = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return s;
}

bool SliceRun::outputWrittenByThisRun() const
{
    const FileStamp now = stamp(current.gcodePath);
    if (!now.exists)
        return false;
    // One difference is enough. A file replaced by another shows in the inode, and one rewritten
    // in place at the same length shows in its times.
    return !before.exists || now.inode != before.inode || now.size != before.size
        || now.modified != before.modified || now.changed != before.changed;
}

void SliceRun::restorePreviousOutput()
{
    // A file the engine did not touch is left alone, which also keeps its modification time.
    if (!outputWrittenByThisRun())
        return;
    // There was nothing at this path before, so whatever the failed or canceled run left is
    // removed.
    if (!before.exists) {
        QFile::remove(current.gcodePath);
        return;
    }
    if (!previous)
        return;
    // Written back in place, so that a symbolic link and the file's
    // permissions stay as the user set them up.
    QFile target(current.gcodePath);
    // The copy's position is still at its end from writing, so it has to be rewound. That comes
    // before the target is opened, because opening it empties it.
    if (!previous->seek(0) || !target.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qDebug("cannot put back the previous %s", qUtf8Printable(current.gcodePath));
        return;
    }
    while (!previous->atEnd()) {
        const QByteArray block = previous->read(1 << 20);
        if (block.isEmpty() || target.write(block) != block.size())
            break;
    }
}

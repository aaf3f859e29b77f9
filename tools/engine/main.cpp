// CuraEngine_ZELT.exe: takes the application's fixed engine command line,
// turns the profile and the five parameters into CuraEngine settings, runs
// CuraEngine and reports progress and the result on standard error in the
// form the application reads ("!" + digit + stage, then the report).

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "enginejob.h"
#include "enginemanifest.h"
#include "gcodeheader.h"

namespace {

// Whether the last message left its line open, as progress messages do.
bool lineOpen = false;

// One message in one write, so that the reader gets it as one chunk.
void writeMessage(const QByteArray &message)
{
    if (!message.isEmpty())
        lineOpen = !message.endsWith('\n');
    const char *p = message.constData();
    qint64 left = message.size();
    while (left > 0) {
        const ssize_t n = ::write(STDERR_FILENO, p, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        p += n;
        left -= n;
    }
}

// A message on a line of its own: the reader finds our reasons by the
// start of a line, which a progress message before would take away.
void writeLine(const QByteArray &text)
{
    QByteArray message = text + '\n';
    if (lineOpen)
        message.prepend('\n');
    writeMessage(message);
}

// Every refusal and failure: the reason for a person on standard error, its
// kind for a program on standard output (bad-model, bad-profile,
// outside-volume, prints-nothing, engine-failed, output-refused).
int fail(const QString &reason, const char *kind = "engine-failed")
{
    writeLine("CuraEngine_ZELT.exe: " + reason.toUtf8());
    const QByteArray line = QByteArray("kind: ") + kind + '\n';
    if (::write(STDOUT_FILENO, line.constData(), size_t(line.size())) < 0) { }
    return 2;
}

// A value the definitions advise against: the slice goes on, the user is told.
void warn(const QString &warning)
{
    writeLine("CuraEngine_ZELT.exe warning: " + warning.toUtf8());
}

QString envOr(const char *name, const char *fallback)
{
    const QByteArray value = qgetenv(name);
    return QString::fromLocal8Bit(value.isEmpty() ? QByteArray(fallback) : value);
}

QByteArray stageText(const QByteArray &stage, int digit)
{
    if (stage == "slice")
        return "Slicing";
    if (stage == "layerparts")
        return "Layer parts";
    if (stage == "inset+skin")
        return "Walls and skins";
    if (stage == "support")
        return "Support";
    if (stage == "export")
        return "Writing G-code";
    if (stage == "process")
        return digit >= 10 ? "Done" : "Processing";
    return stage.left(20);
}

// Follows the engine's standard error: progress lines become messages,
// the totals are kept, the last error lines are kept for a failure report.
class EngineOutput
{
public:
    void feed(const char *data, size_t size)
    {
        buffer.append(data, int(size));
        int start = 0;
        for (;;) {
            const int nl = buffer.indexOf('\n', start);
            if (nl < 0)
                break;
            line(buffer.constData() + start, nl - start);
            start = nl + 1;
        }
        buffer.remove(0, start);
        // A runaway line without an end is of no use to us.
        if (buffer.size() > (1 << 20))
            buffer.clear();
    }

    // Writes only the latest progress message of a batch, so that the
    // application never reads two of them as one chunk.
    // "Done" waits for the checks of the result.
    void flushProgress()
    {
        if (pending.size() > 1 && pending.at(1) == ':')
            done = pending;
        else if (!pending.isEmpty())
            writeMessage(pending);
        pending.clear();
    }

    long long seconds = -1;
    double volume = -1;
    QList<QByteArray> errors;
    QByteArray done; // the final progress message, held back

private:
    void line(const char *p, int n)
    {
        static const char progressTag[] = "Progress:";
        static const char timeTag[] = "Print time (s): ";
        static const char volumeTag[] = "Filament (mm^3): ";
        const QByteArray text = QByteArray::fromRawData(p, n);
        if (text.startsWith(progressTag)) {
            // Progress:<stage>:<i>:<n>\t<fraction>%
            const int tab = text.indexOf('\t');
            const int colon = text.indexOf(':', int(sizeof progressTag) - 1);
            if (tab < 0 || colon < 0 || colon > tab)
                return;
            // A deep copy: `text` points into the read buffer.
            const int stageStart = int(sizeof progressTag) - 1;
            const QByteArray stage(p + stageStart, colon - stageStart);
            bool ok = false;
            const double fraction = text.mid(tab + 1).replace('%', "").trimmed().toDouble(&ok);
            if (!ok)
                return;
            const int digit = qBound(0, int(fraction * 10.0 + 1e-9), 10);
            if (digit == lastDigit && stage == lastStage)
                return;
            lastDigit = digit;
            lastStage = stage;
            // Padded to a fixed width so that two messages read together
            // still give a clean label.
            QByteArray message = "!" + QByteArray(1, char('0' + digit)) + stageText(stage, digit);
            if (message.size() < 22)
                message.append(22 - message.size(), ' ');
            pending = message;
        } else if (text.startsWith("CuraEngine_ZELT.exe:")) {
            writeLine(QByteArray(p, n));
        } else if (text.startsWith(timeTag)) {
            seconds = text.mid(int(sizeof timeTag) - 1).trimmed().toLongLong();
        } else if (text.startsWith(volumeTag)) {
            volume = text.mid(int(sizeof volumeTag) - 1).trimmed().toDouble();
        } else if (text.startsWith("[ERROR]")) {
            errors.append(QByteArray(p, qMin(n, 500)));
            if (errors.size() > 5)
                errors.removeFirst();
        }
    }

    QByteArray buffer;
    QByteArray pending; // the latest progress message not yet written
    QByteArray lastStage;
    int lastDigit = -1;
};

QByteArray setting(const QString &key, const QString &value)
{
    return (key + QLatin1Char('=') + value).toUtf8();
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

// One model of the plate as the engine gets it.
struct PlateModel
{
    ManifestMesh mesh;
    MeshBounds bounds; // platform coordinates
    MeshSettings settings;
    int group = 0; // one-at-a-time: the printing model it belongs to
};

bool boxesMeet(const MeshBounds &a, const MeshBounds &b)
{
    for (int k = 0; k < 3; ++k)
        if (a.max[k] < b.min[k] || b.max[k] < a.min[k])
            return false;
    return true;
}

double sharedArea(const MeshBounds &a, const MeshBounds &b)
{
    const double dx = qMin(a.max[0], b.max[0]) - qMax(a.min[0], b.min[0]);
    const double dy = qMin(a.max[1], b.max[1]) - qMax(a.min[1], b.min[1]);
    return dx > 0 && dy > 0 ? dx * dy : 0;
}

QString roleWords(ModelRole role)
{
    switch (role) {
    case ModelRole::SupportBlocker:
        return QStringLiteral("support blocker");
    case ModelRole::SupportEnforcer:
        return QStringLiteral("support enforcer");
    case ModelRole::Modifier:
        return QStringLiteral("modifier");
    case ModelRole::Model:
        break;
    }
    return QStringLiteral("model");
}

QString number(double v)
{
    return QString::number(v, 'f', 1);
}

// Reads the manifest and every model's mesh and settings; the kind of the
// refusal (with `error` its reason), or empty.
QString readPlate(const QString &path, const EngineSettings &settings,
                  const Definitions &definitions, EngineManifest *manifest,
                  QVector<PlateModel> *plate, QStringList *warnings, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > (16 << 20)) {
        *error = QStringLiteral("cannot read the plate manifest %1").arg(path);
        return QStringLiteral("bad-model");
    }
    if (!readManifest(file.readAll(), QFileInfo(path).path(), manifest, error))
        return QStringLiteral("bad-model");
    for (const ManifestMesh &mesh : qAsConst(manifest->meshes)) {
        PlateModel model;
        model.mesh = mesh;
        QString reason;
        if (!readStlBounds(mesh.file, &model.bounds, &reason)) {
            *error = QStringLiteral("%1 \"%2\": %3").arg(roleWords(mesh.role), mesh.name, reason);
            return QStringLiteral("bad-model");
        }
        model.settings = composeMeshSettings(settings, mesh.name, mesh.settings, definitions,
                                             manifest->oneAtATime);
        if (!model.settings.problem.isEmpty()) {
            *error = model.settings.problem;
            return QStringLiteral("bad-profile");
        }
        *warnings << model.settings.warnings;
        plate->append(model);
    }

    // Each printing model is its own group when they print one at a time;
    // a box steers the group of the model it overlaps most.
    QVector<int> printing;
    for (int i = 0; i < plate->size(); ++i)
        if (modelRolePrints(plate->at(i).mesh.role)) {
            (*plate)[i].group = printing.size();
            printing << i;
        }
    for (PlateModel &box : *plate) {
        if (modelRolePrints(box.mesh.role))
            continue;
        double best = 0;
        bool meets = false;
        for (int g = 0; g < printing.size(); ++g) {
            const MeshBounds &part = plate->at(printing.at(g)).bounds;
            if (!boxesMeet(box.bounds, part))
                continue;
            meets = true;
            const double area = sharedArea(box.bounds, part);
            if (area > best) {
                best = area;
                box.group = g;
            }
        }
        if (!meets)
            *warnings << QStringLiteral("the %1 \"%2\" touches no model")
                             .arg(roleWords(box.mesh.role), box.mesh.name);
        const bool inside = box.bounds.min[0] + manifest->originX >= -0.001
            && box.bounds.min[1] + manifest->originY >= -0.001
            && box.bounds.max[0] + manifest->originX <= settings.width + 0.001
            && box.bounds.max[1] + manifest->originY <= settings.depth + 0.001
            && box.bounds.max[2] <= settings.height + 0.001;
        if (!inside)
            *warnings << QStringLiteral("the %1 \"%2\" reaches beyond the machine; only its part "
                                        "inside counts")
                             .arg(roleWords(box.mesh.role), box.mesh.name);
    }

    if (manifest->oneAtATime && printing.size() > 1) {
        QVector<SequenceItem> items;
        for (const int i : printing) {
            const MeshBounds &b = plate->at(i).bounds;
            items.append({plate->at(i).mesh.name,
                          QRectF(QPointF(b.min[0], b.min[1]), QPointF(b.max[0], b.max[1])),
                          b.max[2]});
        }
        const SequenceProblem problem
            = sequenceProblem(items, manifest->headClearance, manifest->gantryHeight);
        QStringList reasons;
        for (const QString &name : problem.tooTall)
            reasons << QStringLiteral("\"%1\" is taller than the gantry's %2 mm")
                           .arg(name, number(manifest->gantryHeight));
        for (const auto &pair : problem.tooClose)
            reasons << QStringLiteral("\"%1\" and \"%2\" are closer than the print head's "
                                      "clearance of %3 mm")
                           .arg(pair.first, pair.second, number(manifest->headClearance));
        if (!reasons.isEmpty()) {
            *error = QStringLiteral("the models cannot be printed one at a time: %1")
                         .arg(reasons.join(QStringLiteral("; ")));
            return QStringLiteral("outside-volume");
        }
    }
    return QString();
}

// A binary STL moved by (dx, dy) into a new file; false with the reason.
bool writeShiftedStl(const QString &from, const QByteArray &to, double dx, double dy,
                     QString *error)
{
    QFile in(from);
    QFile out(QFile::decodeName(to));
    QByteArray data;
    if (in.open(QIODevice::ReadOnly))
        data = in.readAll();
    quint32 count = 0;
    if (data.size() >= 84)
        std::memcpy(&count, data.constData() + 80, 4);
    if (data.size() < 84 || qint64(data.size()) != 84 + 50 * qint64(count)) {
        *error = QStringLiteral("%1 is not a binary STL, which printing one at a time needs")
                     .arg(from);
        return false;
    }
    char *p = data.data();
    for (quint32 i = 0; i < count; ++i)
        for (int k = 0; k < 3; ++k) {
            float v[2];
            char *at = p + 84 + 50 * qint64(i) + 12 + 12 * k;
            std::memcpy(v, at, sizeof v);
            v[0] = float(double(v[0]) + dx);
            v[1] = float(double(v[1]) + dy);
            std::memcpy(at, v, sizeof v);
        }
    if (!out.open(QIODevice::WriteOnly) || out.write(data) != data.size() || !out.flush()) {
        *error = QStringLiteral("cannot write a temporary model");
        return false;
    }
    return true;
}

// Gives every group but the last moved copies of its files (see appendPlate);
// `made` receives the copies' paths.
bool shiftEarlyGroups(const EngineManifest &manifest, QVector<PlateModel> *plate,
                      QList<QByteArray> *made, QString *error)
{
    int last = 0;
    for (const PlateModel &model : qAsConst(*plate))
        last = qMax(last, model.group);
    if (!manifest.oneAtATime || last == 0)
        return true;
    for (PlateModel &model : *plate) {
        if (model.group == last)
            continue;
        QByteArray name
            = QFile::encodeName(QDir::tempPath() + QStringLiteral("/zelt-group-XXXXXX.stl"));
        // The engine tells a model's format by its suffix.
        const int fd = ::mkstemps(name.data(), 4);
        if (fd < 0) {
            *error = QStringLiteral("cannot create a temporary file");
            return false;
        }
        ::close(fd);
        made->append(name);
        if (!writeShiftedStl(model.mesh.file, name, manifest.originX, manifest.originY, error))
            return false;
        model.mesh.file = QFile::decodeName(name);
    }
    return true;
}

void appendSettings(const SettingList &settings, QList<QByteArray> *args)
{
    for (const auto &kv : settings)
        *args << "-s" << setting(kv.first, kv.second);
}

// Every model with its own settings after its -l; printed one at a time,
// each printing model (with the boxes that steer it) is a group of its own.
void appendPlate(const EngineManifest &manifest, const QVector<PlateModel> &plate,
                 const EngineSettings &settings, const QList<QByteArray> &extruderArgs,
                 QList<QByteArray> *args)
{
    if (manifest.oneAtATime) {
        *args << "-s"
              << "print_sequence=one_at_a_time";
        *args << "-s" << setting(QStringLiteral("gantry_height"), mm(manifest.gantryHeight));
    }
    *args << "-e0" << extruderArgs;
    int groups = 1;
    for (const PlateModel &model : plate)
        groups = qMax(groups, model.group + 1);
    if (!manifest.oneAtATime)
        groups = 1;
    for (int g = 0; g < groups; ++g) {
        // The engine places only its last group by mesh_position and the
        // bed's centre; the others it takes as their files have them, so
        // those files were moved onto the bed beforehand (shiftEarlyGroups).
        const bool moved = g + 1 < groups;
        const QByteArray position[3]
            = {setting(QStringLiteral("mesh_position_x"),
                       moved ? QStringLiteral("0")
                             : QString::number(manifest.originX - settings.width / 2, 'g', 10)),
               setting(QStringLiteral("mesh_position_y"),
                       moved ? QStringLiteral("0")
                             : QString::number(manifest.originY - settings.depth / 2, 'g', 10)),
               setting(QStringLiteral("mesh_position_z"), QStringLiteral("0"))};
        if (g > 0)
            *args << "--next";
        if (manifest.oneAtATime) {
            *args << "-g";
            for (const PlateModel &model : plate)
                if (model.group == g && modelRolePrints(model.mesh.role))
                    appendSettings(model.settings.perGroup, args);
        }
        for (const PlateModel &model : plate) {
            if (manifest.oneAtATime && model.group != g)
                continue;
            *args << "-l" << QFile::encodeName(model.mesh.file) << extruderArgs;
            for (const QByteArray &p : position)
                *args << "-s" << p;
            appendSettings(model.settings.perMesh, args);
            switch (model.mesh.role) {
            case ModelRole::SupportBlocker:
                *args << "-s"
                      << "anti_overhang_mesh=true";
                break;
            case ModelRole::SupportEnforcer:
                *args << "-s"
                      << "support_mesh=true";
                break;
            case ModelRole::Modifier:
                *args << "-s"
                      << "infill_mesh=true";
                break;
            case ModelRole::Model:
                break;
            }
        }
    }
}

} // namespace

namespace {

// The model loader's debug lines would mix with the report on standard error.
void quietDebug(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtDebugMsg || type == QtInfoMsg)
        return;
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

} // namespace

int main(int argc, char **argv)
{
    qInstallMessageHandler(quietDebug);
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);

    EngineRequest request;
    const QString usage = QStringLiteral(
        "\nusage: CuraEngine_ZELT.exe -v -c <profile> -s posx=<um> -s posy=<um> -s objectSink=<um>"
        " -s enableRaft=0|1 -s enableSupport=0|1 -s temperature=<C> -s layerThickness=<um>"
        " -s infillLineSpacing=<um> -o <gcode> <stl>"
        " [-s machineWidth=<mm> -s machineDepth=<mm> -s machineHeight=<mm>]"
        " [-s engineThreads=<n>] [-s plate=<manifest>]");
    const QString bad = parseRequest(args, &request);
    if (!bad.isEmpty())
        return fail(bad + usage);

    // Everything is checked before the engine starts: a bad value, a model
    // off the bed or an output that cannot be written never costs a slice.
    const QString definitionFolder = envOr("ZELT_CURA_DEFINITIONS", ZELT_CURA_DEFINITIONS);
    const QString printerDef = definitionFolder + QStringLiteral("/fdmprinter.def.json");
    Definitions definitions;
    QString error;
    if (!definitions.load(definitionFolder, definitionsCacheFolder(), &error))
        return fail(error);
    SettingList profile;
    if (!readProfile(request.profilePath, definitions, &profile, &error))
        return fail(error, "bad-profile");
    MeshBounds bounds;
    if (!readStlBounds(request.stlPath, &bounds, &error))
        return fail(error, "bad-model");
    const EngineSettings settings = composeSettings(profile, request, bounds, definitions);
    if (!settings.problem.isEmpty())
        return fail(settings.problem, "bad-profile");
    const QString placement = placementProblem(settings);
    if (!placement.isEmpty())
        return fail(placement, "outside-volume");
    QStringList warnings = settings.warnings;
    QVector<PlateModel> plate;
    EngineManifest manifest;
    if (!request.platePath.isEmpty()) {
        const QString problem = readPlate(request.platePath, settings, definitions, &manifest,
                                          &plate, &warnings, &error);
        if (!problem.isEmpty())
            return fail(error, problem.toLatin1().constData());
    }
    const QString unwritable = gcodeWritable(request.gcodePath);
    if (!unwritable.isEmpty())
        return fail(unwritable, "output-refused");
    for (const QString &warning : qAsConst(warnings))
        warn(warning);

    // The engine writes into a file of ours; the user's G-code file is
    // replaced only by a finished result. An unnamed file, reached through
    // /proc, vanishes with us even when we are killed; a named one is the
    // fallback where the file system cannot make unnamed files.
    QByteArray engineOutput;
    QByteArray namedOutput;
    const int unnamedFd = ::open(QFile::encodeName(QDir::tempPath()).constData(),
                                 O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (unnamedFd >= 0) {
        engineOutput
            = "/proc/" + QByteArray::number(::getpid()) + "/fd/" + QByteArray::number(unnamedFd);
    } else {
        namedOutput = QFile::encodeName(QDir::tempPath() + QStringLiteral("/zelt-engine-XXXXXX"));
        const int outputFd = ::mkstemp(namedOutput.data());
        if (outputFd < 0)
            return fail(QStringLiteral("cannot create a temporary file"));
        ::close(outputFd);
        engineOutput = namedOutput;
    }
    struct RemoveOnExit
    {
        QByteArray path;
        ~RemoveOnExit()
        {
            if (!path.isEmpty())
                ::unlink(path.constData());
        }
    } removeEngineOutput {namedOutput};
    struct RemoveAllOnExit
    {
        QList<QByteArray> paths;
        ~RemoveAllOnExit()
        {
            for (const QByteArray &path : paths)
                ::unlink(path.constData());
        }
    } removeGroupFiles;
    if (!shiftEarlyGroups(manifest, &plate, &removeGroupFiles.paths, &error))
        return fail(error, "bad-model");

    // Settings before -e0 are global; the extruder and the mesh load the
    // extruder definition's own defaults, so its keys are given again there.
    QList<QByteArray> engineArgs = {"CuraEngine", "slice", "-v", "-p"};
    if (request.threads > 0)
        engineArgs << "-m" + QByteArray::number(request.threads);
    engineArgs << "-j" << printerDef.toLocal8Bit();
    QList<QByteArray> extruderArgs;
    for (const auto &kv : settings.global) {
        engineArgs << "-s" << setting(kv.first, kv.second);
        const SettingDef *def = definitions.find(kv.first);
        if (def && def->perExtruder)
            extruderArgs << "-s" << setting(kv.first, kv.second);
    }
    if (plate.isEmpty()) {
        engineArgs << "-e0" << extruderArgs;
        engineArgs << "-l" << request.stlPath.toLocal8Bit() << extruderArgs;
        engineArgs << "-s"
                   << setting(QStringLiteral("mesh_position_x"),
                              QString::number(settings.meshX, 'g', 10));
        engineArgs << "-s"
                   << setting(QStringLiteral("mesh_position_y"),
                              QString::number(settings.meshY, 'g', 10));
        engineArgs << "-s"
                   << setting(QStringLiteral("mesh_position_z"),
                              QString::number(settings.meshZ, 'g', 10));
    } else {
        appendPlate(manifest, plate, settings, extruderArgs, &engineArgs);
    }
    engineArgs << "-o" << engineOutput;

    const QByteArray enginePath = envOr("ZELT_CURAENGINE", ZELT_CURAENGINE).toLocal8Bit();
    std::vector<char *> cargs;
    for (QByteArray &a : engineArgs)
        cargs.push_back(a.data());
    cargs.push_back(nullptr);

    // The engine's standard error goes to an unlinked file that we read
    // every few tens of milliseconds: a pipe would wake us for each of its
    // lines, and our wake-ups cost its spinning worker threads more than the
    // reading itself.
    QByteArray logName
        = QFile::encodeName(QDir::tempPath() + QStringLiteral("/zelt-engine-log-XXXXXX"));
    const int logWrite = ::mkstemp(logName.data());
    const int logRead = logWrite >= 0 ? ::open(logName.constData(), O_RDONLY | O_CLOEXEC) : -1;
    if (logWrite >= 0)
        ::unlink(logName.constData());
    if (logRead < 0)
        return fail(QStringLiteral("cannot create a temporary file"));
    ::fcntl(logWrite, F_SETFD, FD_CLOEXEC);

    // The engine's end wakes the loop below. An ignored SIGCHLD inherited
    // from whoever started us would also lose the engine's exit status.
    // A request to stop ends the engine first, so that none is left behind.
    ::signal(SIGCHLD, SIG_DFL);
    sigset_t childSignal;
    sigemptyset(&childSignal);
    for (const int sig : {SIGCHLD, SIGTERM, SIGINT, SIGHUP})
        sigaddset(&childSignal, sig);
    ::sigprocmask(SIG_BLOCK, &childSignal, nullptr);

    // Idle worker threads of the engine sleep instead of spinning: every
    // parallel stage it starts (one per model of a plate, and per stage)
    // otherwise burns a core per thread while it waits, about half the CPU
    // time of a slice on two cores; the G-code is the same.
    if (qEnvironmentVariableIsEmpty("OMP_WAIT_POLICY"))
        ::setenv("OMP_WAIT_POLICY", "PASSIVE", 1);
    const pid_t parent = ::getpid();
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const char *const engineFile = enginePath.constData();
    char *const *const engineArgv = cargs.data();
    // vfork: copying our page tables and then paying copy-on-write faults
    // for every page we touch while the engine runs cost more than all our
    // own work. The child only makes system calls until exec.
    const pid_t child = ::vfork();
    if (child < 0)
        return fail(QStringLiteral("cannot start %1").arg(QString::fromLocal8Bit(enginePath)));
    if (child == 0) {
        // The engine must not outlive us, however we end (the application
        // kills us with SIGKILL when the user cancels).
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127);
        ::sigprocmask(SIG_UNBLOCK, &childSignal, nullptr);
        ::dup2(logWrite, STDERR_FILENO);
        if (devNull >= 0)
            ::dup2(devNull, STDOUT_FILENO);
        ::execv(engineFile, engineArgv);
        const char message[] = "CuraEngine_ZELT.exe: cannot run the slicing engine\n";
        ssize_t ignored = ::write(STDERR_FILENO, message, sizeof message - 1);
        (void)ignored;
        ::_exit(127);
    }
    ::close(logWrite);
    if (devNull >= 0)
        ::close(devNull);

    EngineOutput output;
    char chunk[65536];
    auto drain = [&] {
        for (;;) {
            const ssize_t n = ::read(logRead, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            output.feed(chunk, size_t(n));
        }
        output.flushProgress();
    };
    int status = 0;
    int stopSignal = 0;
    for (;;) {
        const timespec pollInterval = {0, 50 * 1000 * 1000};
        const int sig = ::sigtimedwait(&childSignal, nullptr, &pollInterval);
        if (sig > 0 && sig != SIGCHLD && stopSignal == 0) {
            stopSignal = sig;
            ::kill(child, SIGKILL);
        }
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        drain();
        if (done == child || (done < 0 && errno != EINTR))
            break;
    }
    ::close(logRead);
    if (stopSignal != 0) {
        // Ended as asked, and seen to end so by whoever asked.
        ::signal(stopSignal, SIG_DFL);
        ::sigprocmask(SIG_UNBLOCK, &childSignal, nullptr);
        ::raise(stopSignal);
        return 128 + stopSignal;
    }

    // An engine that dies is the engine's failure; what the user can change
    // are the values the definitions advise against.
    const QString risky = warnings.isEmpty()
        ? QStringLiteral("no setting was outside its usual range")
        : QStringLiteral("settings outside their usual range: %1")
              .arg(warnings.join(QStringLiteral(", ")));
    if (WIFSIGNALED(status))
        return fail(QStringLiteral("the slicing engine crashed (signal %1); %2")
                        .arg(WTERMSIG(status))
                        .arg(risky));
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    if (code != 0) {
        for (const QByteArray &line : output.errors)
            writeLine(line);
        return fail(
            QStringLiteral("the slicing engine failed with exit code %1; %2").arg(code).arg(risky));
    }
    if (output.seconds < 0 || output.volume < 0
        || QFileInfo(QFile::decodeName(engineOutput)).size() == 0)
        return fail(QStringLiteral("the slicing engine gave no result; %1").arg(risky));

    // The filament in force: its diameter from the profile or our printer.
    const double filament = output.volume / filamentArea(settings.filamentDiameter);
    const double grams = output.volume * filamentDensity / 1000;
    GcodeFinish finish;
    finish.seconds = output.seconds;
    finish.filamentMm = filament;
    finish.filamentDiameter = settings.filamentDiameter;
    finish.width = settings.width;
    finish.depth = settings.depth;
    finish.height = settings.height;
    finish.modelVolume = settings.modelVolume;
    QByteArray kind;
    if (!finishGcode(QFile::decodeName(engineOutput), request.gcodePath, finish, &error, &kind))
        return fail(error, kind.constData());
    if (!output.done.isEmpty())
        writeMessage(output.done);
    writeMessage("Print time: " + QByteArray::number(output.seconds)
                 + "\r\nFilament: " + QByteArray::number(filament, 'f', 2)
                 + "\r\nWeight: " + QByteArray::number(grams, 'f', 3) + "\r\n");
    return 0;
}

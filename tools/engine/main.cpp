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
        " [-s machineWidth=<mm> -s machineDepth=<mm> -s machineHeight=<mm>]");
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
    const QString unwritable = gcodeWritable(request.gcodePath);
    if (!unwritable.isEmpty())
        return fail(unwritable, "output-refused");
    for (const QString &warning : settings.warnings)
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
    const QString risky = settings.warnings.isEmpty()
        ? QStringLiteral("no setting was outside its usual range")
        : QStringLiteral("settings outside their usual range: %1")
              .arg(settings.warnings.join(QStringLiteral(", ")));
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

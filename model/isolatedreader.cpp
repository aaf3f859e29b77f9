#include "isolatedreader.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "meshformats.h"

namespace {

ReaderLimits currentLimits;

constexpr char kMagic[4] = {'Z', 'M', 'R', '1'};
constexpr char kEndMark[4] = {'Z', 'E', 'N', 'D'};
constexpr quint32 kMaxText = 1 << 16; // bytes of an error or a name
constexpr quint32 kMaxObjects = 1 << 20;
constexpr quint32 kMaxNotes = 1 << 10;
constexpr quint32 kMaxSettings = 1 << 12; // of one object

static_assert(sizeof(Facet) == 52, "facets travel as they lie in memory");

bool writeAll(int fd, const void *data, size_t n)
{
    const char *p = static_cast<const char *>(data);
    while (n > 0) {
        const ssize_t done = ::write(fd, p, n);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        p += done;
        n -= size_t(done);
    }
    return true;
}

template<typename T> bool writeValue(int fd, T value)
{
    return writeAll(fd, &value, sizeof value);
}

bool writeText(int fd, const QString &text)
{
    const QByteArray utf8 = text.toUtf8().left(int(kMaxText));
    return writeValue(fd, quint32(utf8.size()))
        && writeAll(fd, utf8.constData(), size_t(utf8.size()));
}

bool writePairs(int fd, const SettingPairs &pairs)
{
    bool ok = writeValue(fd, quint32(pairs.size()));
    for (const auto &pair : pairs)
        ok = ok && writeText(fd, pair.first) && writeText(fd, pair.second);
    return ok;
}

template<typename T> bool readValue(ReplyInput *in, T *value)
{
    return in->read(reinterpret_cast<char *>(value), sizeof *value);
}

bool readText(ReplyInput *in, QString *text)
{
    quint32 n = 0;
    if (!readValue(in, &n) || n > kMaxText)
        return false;
    QByteArray utf8(int(n), Qt::Uninitialized);
    if (!in->read(utf8.data(), n))
        return false;
    *text = QString::fromUtf8(utf8);
    return true;
}

bool readPairs(ReplyInput *in, SettingPairs *pairs)
{
    quint32 n = 0;
    if (!readValue(in, &n) || n > kMaxSettings)
        return false;
    for (quint32 i = 0; i < n; ++i) {
        QString key, value;
        if (!readText(in, &key) || !readText(in, &value))
            return false;
        pairs->append({key, value});
    }
    return true;
}

bool usable(const QVector3D &v)
{
    // NaN fails the comparison too.
    return std::fabs(v.x()) <= ObjectFacets::kMaxCoordinate
        && std::fabs(v.y()) <= ObjectFacets::kMaxCoordinate
        && std::fabs(v.z()) <= ObjectFacets::kMaxCoordinate;
}

// The reader's standard output is a pipe of our own rather than QProcess's
// channel: the facets go from the pipe straight into their array, without
// a copy in QProcess's buffer, through a pipe large enough that the reader
// rarely waits for us.
class ReaderProcess : public QProcess
{
public:
    explicit ReaderProcess(int replyFd)
        : m_replyFd(replyFd)
    {
    }

protected:
    void setupChildProcess() override
    {
        // In the child, after fork: the pipe becomes its standard output.
        ::dup2(m_replyFd, STDOUT_FILENO);
    }

private:
    int m_replyFd;
};

class PipeInput : public ReplyInput
{
public:
    enum Stop { Running, Ended, TimedOut, Cancelled };

    PipeInput(int fd, qint64 wallMs, const LoadControl &control)
        : m_fd(fd)
        , m_wallMs(wallMs)
        , m_control(control)
    {
        m_timer.start();
    }

    bool read(char *to, qint64 n) override
    {
        while (n > 0) {
            if (!waitForMore())
                return false;
            const ssize_t got = ::read(m_fd, to, size_t(std::min<qint64>(n, 1 << 24)));
            if (got > 0) {
                to += got;
                n -= got;
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                stop = Ended;
                return false;
            }
        }
        return true;
    }

    // Waits until the pipe has something (or its end), watching the caller
    // and the clock a slice at a time.
    bool waitForMore()
    {
        for (;;) {
            if (m_control.cancelled && m_control.cancelled()) {
                stop = Cancelled;
                return false;
            }
            const qint64 left = m_wallMs - m_timer.elapsed();
            if (left <= 0) {
                stop = TimedOut;
                return false;
            }
            struct pollfd p = {m_fd, POLLIN, 0};
            const int ready = ::poll(&p, 1, int(std::min<qint64>(left, 50)));
            if (ready > 0)
                return true;
            if (ready < 0 && errno != EINTR) {
                stop = Ended;
                return false;
            }
        }
    }

    qint64 remainingMs() const { return std::max<qint64>(0, m_wallMs - m_timer.elapsed()); }

    Stop stop = Running;

private:
    int m_fd;
    qint64 m_wallMs;
    const LoadControl &m_control;
    QElapsedTimer m_timer;
};

void refuse(ModelLoadResult *result, ModelLoadResult::Failure failure, const QString &error)
{
    result->objects.clear();
    result->facetsRead = 0;
    result->failure = failure;
    result->error = error;
}

QString gib(qint64 bytes)
{
    return QString::number(double(bytes) / double(qint64(1) << 30), 'g', 3);
}

} // namespace

ReaderLimits readerLimits()
{
    return currentLimits;
}

void setReaderLimits(const ReaderLimits &limits)
{
    currentLimits = limits;
}

QString readerProgram()
{
    if (!currentLimits.program.isEmpty())
        return currentLimits.program;
    // Tests of programs that start it (zelt-slice) put another in its place.
    const QString given = qEnvironmentVariable("ZELT_MODELREADER");
    if (!given.isEmpty())
        return given;
    const QString name = QStringLiteral("zelt-modelreader");
    // Installed beside the program; in the build tree, tools/ is on PATH.
    const QString beside = QCoreApplication::applicationDirPath() + QLatin1Char('/') + name;
    if (QFileInfo(beside).isExecutable())
        return beside;
    return QStandardPaths::findExecutable(name);
}

bool writeReaderReply(int fd, const ModelLoadResult &result)
{
    bool ok = writeAll(fd, kMagic, sizeof kMagic) && writeValue(fd, qint32(result.failure))
        && writeValue(fd, qint32(result.facetsRead)) && writeValue(fd, qint32(result.facetsDropped))
        && writeValue(fd, quint8(result.truncated)) && writeText(fd, result.error)
        && writeValue(fd, quint32(result.objects.size()));
    for (const LoadedObject &o : result.objects) {
        ok = ok && writeText(fd, o.name) && writeValue(fd, o.position.x())
            && writeValue(fd, o.position.y()) && writeValue(fd, o.position.z())
            && writeValue(fd, quint32(o.facets.size()))
            && writeAll(fd, o.facets.constData(), size_t(o.facets.size()) * sizeof(Facet))
            && writeValue(fd, quint8(o.settings.role)) && writePairs(fd, o.settings.overrides)
            && writePairs(fd, o.settings.kept);
    }
    ok = ok && writeValue(fd, quint32(result.notes.size()));
    for (const QString &note : result.notes)
        ok = ok && writeText(fd, note);
    return ok && writeAll(fd, kEndMark, sizeof kEndMark);
}

bool readReaderReply(ReplyInput *in, ModelLoadResult *result, QString *problem)
{
    *result = ModelLoadResult();
    auto fail = [&](const char *what) {
        *result = ModelLoadResult();
        *problem = QString::fromLatin1(what);
        return false;
    };
    char magic[4] = {};
    if (!in->read(magic, 4) || std::memcmp(magic, kMagic, 4) != 0)
        return fail("no reply");
    qint32 failure = 0, read = 0, dropped = 0;
    quint8 truncated = 0;
    quint32 objects = 0;
    if (!readValue(in, &failure) || !readValue(in, &read) || !readValue(in, &dropped)
        || !readValue(in, &truncated) || !readText(in, &result->error) || !readValue(in, &objects))
        return fail("the reply ends in its head");
    if (failure < ModelLoadResult::None || failure > ModelLoadResult::NotAModel || read < 0
        || dropped < 0 || truncated > 1 || objects > kMaxObjects)
        return fail("the reply's head is not sound");
    result->failure = ModelLoadResult::Failure(failure);
    result->facetsDropped = dropped;
    result->truncated = truncated != 0;
    qint64 total = 0;
    for (quint32 i = 0; i < objects; ++i) {
        LoadedObject o;
        float p[3];
        quint32 n = 0;
        if (!readText(in, &o.name) || !readValue(in, &p[0]) || !readValue(in, &p[1])
            || !readValue(in, &p[2]) || !readValue(in, &n))
            return fail("the reply ends in an object");
        o.position = QVector3D(p[0], p[1], p[2]);
        total += n;
        // Every reader leaves out an object without facets.
        if (n == 0 || !usable(o.position) || total > kMaxLoadedFacets)
            return fail("an object of the reply is not sound");
        // Room for all of it at once (a reservation touches no page), then
        // filled a block at a time, so that a reply that ends early has not
        // made us hold memory for what it announced.
        o.facets.reserve(int(n));
        constexpr quint32 kBlock = 1 << 16;
        for (quint32 done = 0; done < n;) {
            const quint32 part = std::min(kBlock, n - done);
            o.facets.resize(int(done + part));
            if (!in->read(reinterpret_cast<char *>(o.facets.data() + done),
                          qint64(part) * qint64(sizeof(Facet))))
                return fail("the reply ends in the facets");
            done += part;
        }
        for (Facet &f : o.facets) {
            if (!usable(f.vertices[0]) || !usable(f.vertices[1]) || !usable(f.vertices[2]))
                return fail("a facet of the reply is not sound");
            const float len = f.normal.length();
            if (!(len <= 1.001f) || (len < 0.999f && len != 0.0f))
                f.normal = cornerNormal(f.vertices[0], f.vertices[1], f.vertices[2]);
        }
        quint8 role = 0;
        if (!readValue(in, &role) || role > quint8(ModelRole::Modifier)
            || !readPairs(in, &o.settings.overrides) || !readPairs(in, &o.settings.kept))
            return fail("an object's settings in the reply are not sound");
        o.settings.role = ModelRole(role);
        result->objects.push_back(std::move(o));
    }
    quint32 notes = 0;
    if (!readValue(in, &notes) || notes > kMaxNotes)
        return fail("the reply's notes are not sound");
    for (quint32 i = 0; i < notes; ++i) {
        QString note;
        if (!readText(in, &note))
            return fail("the reply ends in its notes");
        result->notes << note;
    }
    char end[4] = {};
    if (!in->read(end, 4) || std::memcmp(end, kEndMark, 4) != 0)
        return fail("the reply has no end mark");
    // A refusal may still say how much of a cut file was whole.
    result->facetsRead = result->failure == ModelLoadResult::None ? int(total) : read;
    if (result->failure != ModelLoadResult::None)
        result->objects.clear();
    return true;
}

void readIsolated(const QString &path, ModelLoadResult *result, const LoadControl &control)
{
    const ReaderLimits limits = currentLimits;
    const QString program = readerProgram();
    if (program.isEmpty())
        return refuse(
            result, ModelLoadResult::ReaderFailed,
            QCoreApplication::translate("ModelLoader", "找不到模型读取程序 zelt-modelreader"));

    // The reasons come back worded by the reader, in the caller's language:
    // a text of ours that reads otherwise than its source means English.
    static const char probe[] = QT_TRANSLATE_NOOP("ModelLoader", "读取已取消");
    const QString language
        = QCoreApplication::translate("ModelLoader", probe) == QString::fromUtf8(probe)
        ? QStringLiteral("zh")
        : QStringLiteral("en");

    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return refuse(result, ModelLoadResult::ReaderFailed,
                      QCoreApplication::translate("ModelLoader", "无法启动模型读取程序 %1：%2")
                          .arg(QDir::toNativeSeparators(program),
                               QString::fromLocal8Bit(std::strerror(errno))));
    // A megabyte in flight, where the system allows it (64 KiB otherwise).
    ::fcntl(pipeFds[0], F_SETPIPE_SZ, 1 << 20);

    ReaderProcess process(pipeFds[1]);
    // The libraries' allocations on huge pages: a fresh process otherwise
    // pays a page fault for every 4 KiB of the hundreds of megabytes that
    // assimp takes for a million triangles.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString tunables = environment.value(QStringLiteral("GLIBC_TUNABLES"));
    environment.insert(QStringLiteral("GLIBC_TUNABLES"),
                       (tunables.isEmpty() ? QString() : tunables + QLatin1Char(':'))
                           + QStringLiteral("glibc.malloc.hugetlb=1"));
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program,
                  {QStringLiteral("--memory-limit"), QString::number(limits.memoryBytes),
                   QStringLiteral("--seconds"), QString::number(limits.seconds),
                   QStringLiteral("--language"), language, QStringLiteral("--"), path},
                  QIODevice::ReadOnly);
    // Only the reader holds the writing end now, so its end ends the reply.
    ::close(pipeFds[1]);
    if (!process.waitForStarted(10000)) {
        ::close(pipeFds[0]);
        return refuse(result, ModelLoadResult::ReaderFailed,
                      QCoreApplication::translate("ModelLoader", "无法启动模型读取程序 %1：%2")
                          .arg(QDir::toNativeSeparators(program), process.errorString()));
    }

    PipeInput input(pipeFds[0], qint64(limits.seconds) * 1000, control);
    ModelLoadResult reply;
    QString problem;
    const bool whole = readReaderReply(&input, &reply, &problem);
    ::close(pipeFds[0]);
    // The reader ends at once after its reply (or after a reply we could
    // not read: then how it ends says more); the clock and the caller are
    // watched while it does. A reader sending nonsense gets a second.
    const bool waited = input.stop != PipeInput::Cancelled && input.stop != PipeInput::TimedOut;
    QElapsedTimer grace;
    grace.start();
    while (waited && process.state() != QProcess::NotRunning
           && !process.waitForFinished(int(std::min<qint64>(input.remainingMs(), 50)))) {
        if (control.cancelled && control.cancelled()) {
            input.stop = PipeInput::Cancelled;
            break;
        }
        if (input.remainingMs() <= 0) {
            input.stop = PipeInput::TimedOut;
            break;
        }
        if (!whole && grace.elapsed() > 1000)
            break;
    }
    bool killed = false;
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
        killed = true;
    }
    if (input.stop == PipeInput::Cancelled)
        return refuse(result, ModelLoadResult::Cancelled,
                      QCoreApplication::translate("ModelLoader", "读取已取消"));
    if (input.stop == PipeInput::TimedOut)
        return refuse(result, ModelLoadResult::ReaderFailed,
                      QCoreApplication::translate("ModelLoader", "读取超过 %1 秒，已停止读取程序")
                          .arg(limits.seconds));
    if (killed)
        return refuse(result, ModelLoadResult::ReaderFailed,
                      QCoreApplication::translate("ModelLoader", "读取程序的回复无法识别（%1）")
                          .arg(problem));
    // A reader that crashed after its reply may have done so on memory the
    // reply came from: nothing it sent is taken.
    if (process.exitStatus() == QProcess::CrashExit) {
        const int sig = process.exitCode();
        if (sig == SIGXCPU)
            return refuse(
                result, ModelLoadResult::ReaderFailed,
                QCoreApplication::translate("ModelLoader", "读取超过 %1 秒，已停止读取程序")
                    .arg(limits.seconds));
        return refuse(
            result, ModelLoadResult::ReaderFailed,
            QCoreApplication::translate("ModelLoader", "读取程序中止（信号 %1）").arg(sig));
    }
    if (process.exitCode() == kReaderOutOfMemory)
        return refuse(result, ModelLoadResult::ReaderFailed,
                      QCoreApplication::translate("ModelLoader", "读取所需内存超过 %1 GiB")
                          .arg(gib(limits.memoryBytes)));
    if (process.exitCode() != 0)
        return refuse(result, ModelLoadResult::ReaderFailed,
                      QCoreApplication::translate("ModelLoader", "读取程序失败（退出码 %1）")
                          .arg(process.exitCode()));
    if (!whole)
        return refuse(result, ModelLoadResult::ReaderFailed,
                      QCoreApplication::translate("ModelLoader", "读取程序的回复无法识别（%1）")
                          .arg(problem));
    *result = std::move(reply);
}

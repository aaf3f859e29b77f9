// zelt-modelreader: reads one model file through the outside libraries and
// sends the objects to the program that started it (see isolatedreader.h).
//   zelt-modelreader [--memory-limit BYTES] [--seconds S] [--language en|zh] -- FILE
// Its own limits are set before the file is opened: the address space, the
// processor time, and death with its parent.
#include <QCoreApplication>
#include <QString>
#include <QTranslator>

#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "isolatedreader.h"
#include "meshformats.h"
#include "modelloader.h"
#include "stepreader.h"
#include "uilanguage.h"

namespace {

// The address sanitizer reserves terabytes of shadow memory up front; an
// address-space limit would stop it before main.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kLimitAddressSpace = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kLimitAddressSpace = false;
#else
constexpr bool kLimitAddressSpace = true;
#endif
#else
constexpr bool kLimitAddressSpace = true;
#endif

void outOfMemory()
{
    // Said by the exit code alone: nothing may be allocated here.
    _exit(kReaderOutOfMemory);
}

void quiet(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtDebugMsg || type == QtInfoMsg)
        return;
    std::fprintf(stderr, "zelt-modelreader: %s\n", message.toLocal8Bit().constData());
}

void setLimit(int resource, rlim_t value)
{
    struct rlimit limit = {value, value};
    ::setrlimit(resource, &limit);
}

} // namespace

int main(int argc, char **argv)
{
    // Ends with the program that waits for it, whatever kills that.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() == 1)
        return 1;

    long long memory = 0;
    long seconds = 0;
    const char *path = nullptr;
    bool english = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--memory-limit") && i + 1 < argc)
            memory = std::atoll(argv[++i]);
        else if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc)
            seconds = std::atol(argv[++i]);
        else if (!std::strcmp(argv[i], "--language") && i + 1 < argc)
            english = !std::strcmp(argv[++i], "en");
        else if (!std::strcmp(argv[i], "--") && i + 1 < argc)
            path = argv[++i];
    }
    if (!path) {
        std::fprintf(stderr,
                     "usage: zelt-modelreader [--memory-limit BYTES] [--seconds S] -- FILE\n");
        return 2;
    }

    // The reply goes out on a copy of standard output; what a library
    // prints there itself goes to standard error instead of into the reply.
    const int replyFd = ::dup(STDOUT_FILENO);
    if (replyFd < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0)
        return 1;

    std::set_new_handler(outOfMemory);
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(quiet);
    setStepReader(readStepFile);
    QTranslator translator;
    if (english && loadTranslation(&translator, UiLanguage::English))
        app.installTranslator(&translator);
    // Limits after start-up: the libraries are mapped, what follows is the file's.
    if (memory > 0 && kLimitAddressSpace)
        setLimit(RLIMIT_AS, rlim_t(memory));
    if (seconds > 0)
        setLimit(RLIMIT_CPU, rlim_t(seconds) + 1);

    const ModelLoadResult result = loadModelFileInProcess(QString::fromLocal8Bit(path));
    std::fflush(stdout);
    const bool sent = writeReaderReply(replyFd, result);
    // Nothing after the reply may fail on memory a library has damaged.
    _exit(sent ? 0 : 1);
}

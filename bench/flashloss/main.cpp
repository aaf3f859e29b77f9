// Flashes an image many times into loadersim over a pseudo-terminal whose
// line damages a fraction of the frames in each direction (one byte lost,
// flipped or duplicated) and puts noise between frames. Reports how the
// runs ended and, above all, whether any run reported success while the
// loader's flash differs from the image.
//
// bench_flashloss [--runs N] [--size BYTES] [--wait MS] [--damage P]
//                 [--noise P] [--frame-timeout MS] [--seed N] [--verbose]

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

#include "flashworker.h"
#include "seriallinklayer.h"

namespace {

struct RunResult
{
    int stage = 1; // final flashStage value, or 1 when none came
    QString failure; // the failure values, e.g. "-53 -83"
    bool dumpMatches = false;
    bool loaderFailed = false;
};

// A firmware-like image: code-like random bytes, a run of zeros, 0xFF
// padding at the end (the bytes a lost byte most easily hides among).
QByteArray makeImage(int size, quint32 seed)
{
    QRandomGenerator rng(seed);
    QByteArray image(size, char(0xFF));
    const int code = size * 7 / 8;
    for (int i = 0; i < code; ++i)
        image[i] = char(rng.bounded(256));
    for (int i = code / 2; i < code / 2 + qMin(512, code / 4); ++i)
        image[i] = 0;
    return image;
}

RunResult flashOnce(const QString &loader, const QStringList &loaderArgs, const QByteArray &image,
                    int waitMs, const QString &dumpPath, bool verbose)
{
    RunResult result;
    QFile::remove(dumpPath);
    QProcess sim;
    sim.setProgram(loader);
    sim.setArguments(loaderArgs + QStringList {"--dump", dumpPath});
    sim.setProcessChannelMode(verbose ? QProcess::ForwardedErrorChannel
                                      : QProcess::SeparateChannels);
    sim.start();
    if (!sim.waitForStarted(5000)) {
        result.loaderFailed = true;
        return result;
    }
    while (!sim.canReadLine()) {
        if (!sim.waitForReadyRead(5000)) {
            result.loaderFailed = true;
            return result;
        }
    }
    const QString first = QString::fromLocal8Bit(sim.readLine()).trimmed();
    SerialLinkLayer link;
    link.setPortName(first.mid(4));
    link.setBaudRate(115200);
    if (!first.startsWith("PTY ") || !link.open(QIODevice::ReadWrite)) {
        result.loaderFailed = true;
        sim.terminate();
        sim.waitForFinished(5000);
        return result;
    }

    {
        FlashWorker worker(nullptr, waitMs);
        QObject::connect(&worker, &FlashWorker::signal_sendFrame, &link,
                         &SerialLinkLayer::sendFrame);
        QObject::connect(&link, &SerialLinkLayer::frameReceived, &worker,
                         &FlashWorker::slot_recvFrame);
        QEventLoop loop;
        QObject::connect(
            &worker, &FlashWorker::flashStage, &loop,
            [&](qint32 s) {
                if (s < 0)
                    result.failure += (result.failure.isEmpty() ? "" : " ") + QString::number(s);
                if (s <= 0) {
                    // The last value counts (-52 comes before -83).
                    result.stage = s;
                    QTimer::singleShot(0, &loop, &QEventLoop::quit);
                }
            },
            Qt::QueuedConnection);
        QObject::connect(
            &worker, &QThread::finished, &loop,
            [&loop] { QTimer::singleShot(0, &loop, &QEventLoop::quit); }, Qt::QueuedConnection);
        worker.setImage(image);
        worker.start();
        loop.exec();
        worker.wait();
        QCoreApplication::processEvents();
    }

    link.close();
    sim.terminate();
    sim.waitForFinished(5000);
    QFile dump(dumpPath);
    if (dump.open(QIODevice::ReadOnly))
        result.dumpMatches = dump.readAll() == image;
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // One debug line per reply from the worker's receive slot.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &msg) {
        if (type != QtDebugMsg)
            fprintf(stderr, "%s\n", qPrintable(msg));
    });

    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({"runs", "Number of runs.", "n", "200"});
    parser.addOption({"size", "Image size in bytes.", "bytes", "65536"});
    parser.addOption({"wait", "Reply wait period in ms.", "ms", "30"});
    parser.addOption({"damage", "Fraction of frames damaged in each direction.", "p", "0.02"});
    parser.addOption({"noise", "Fraction of replies preceded by noise bytes.", "p", "0.02"});
    parser.addOption({"frame-timeout",
                      "Loader drops a partial frame after this silence (0: never).", "ms", "0"});
    parser.addOption({"sector-size", "Loader sector size.", "bytes", "4096"});
    parser.addOption({"seed", "First loader seed.", "n", "1"});
    parser.addOption({"verbose", "Show the loader's trace."});
    parser.addOption(
        {"keep", "Keep image and flash of runs that went wrong in this folder.", "dir"});
    parser.process(app);

    const int runs = parser.value("runs").toInt();
    const int size = parser.value("size").toInt();
    const int waitMs = parser.value("wait").toInt();
    const quint32 seed = parser.value("seed").toUInt();
    const bool verbose = parser.isSet("verbose");

    QString loader = QStandardPaths::findExecutable("loadersim");
    if (loader.isEmpty())
        loader = QStringLiteral(ZELT_BINARY_DIR "/tools/loadersim");
    if (!QFileInfo(loader).isExecutable()) {
        fprintf(stderr, "loadersim not found\n");
        return 1;
    }
    QTemporaryDir dir;
    const QByteArray image = makeImage(size, 20261215);
    const int sectors = qMax(64, size / parser.value("sector-size").toInt() + 8);

    printf("%d runs of a %d-byte image, wait period %d ms, %.1f %% of frames damaged each way, "
           "noise %.1f %%, loader frame timeout %s\n",
           runs, size, waitMs, parser.value("damage").toDouble() * 100,
           parser.value("noise").toDouble() * 100,
           parser.value("frame-timeout") == "0"
               ? "off"
               : qPrintable(parser.value("frame-timeout") + " ms"));
    fflush(stdout);

    QMap<QString, int> endings;
    int wrongSuccess = 0, loaderFailures = 0;
    QElapsedTimer total;
    total.start();
    for (int i = 0; i < runs; ++i) {
        const QStringList args {"--damage-in",     parser.value("damage"),
                                "--damage-out",    parser.value("damage"),
                                "--noise",         parser.value("noise"),
                                "--frame-timeout", parser.value("frame-timeout"),
                                "--sector-size",   parser.value("sector-size"),
                                "--sectors",       QString::number(qMin(sectors, 250)),
                                "--seed",          QString::number(seed + quint32(i))};
        const RunResult r = flashOnce(loader, verbose ? args + QStringList {"--log"} : args, image,
                                      waitMs, dir.filePath("flash.bin"), verbose);
        if (r.loaderFailed) {
            ++loaderFailures;
            continue;
        }
        ++endings[r.stage == 0       ? QStringLiteral("0")
                      : r.stage == 1 ? QStringLiteral("1")
                                     : r.failure];
        if (r.stage < 0 && verbose)
            printf("run %d (seed %u): failed with %s\n", i, seed + quint32(i),
                   qPrintable(r.failure));
        if (r.stage == 0 && !r.dumpMatches) {
            ++wrongSuccess;
            printf("run %d (seed %u): success reported, flash differs from the image\n", i,
                   seed + quint32(i));
            if (parser.isSet("keep")) {
                const QString base
                    = parser.value("keep") + QStringLiteral("/seed%1").arg(seed + quint32(i));
                QFile::remove(base + ".flash");
                QFile::copy(dir.filePath("flash.bin"), base + ".flash");
                QFile img(base + ".image");
                if (img.open(QIODevice::WriteOnly))
                    img.write(image);
            }
        }
        if ((i + 1) % 20 == 0) {
            printf("  %d runs, %.1f s\n", i + 1, total.elapsed() / 1000.0);
            fflush(stdout);
        }
    }

    printf("\nresults after %d runs (%.1f s):\n", runs, total.elapsed() / 1000.0);
    for (auto it = endings.constBegin(); it != endings.constEnd(); ++it) {
        if (it.key() == "0")
            printf("  success: %d\n", it.value());
        else if (it.key() == "1")
            printf("  no final value: %d\n", it.value());
        else
            printf("  failed with %s: %d\n", qPrintable(it.key()), it.value());
    }
    if (loaderFailures)
        printf("  loader did not start: %d\n", loaderFailures);
    printf("  successful runs with flash different from the image: %d\n", wrongSuccess);
    return wrongSuccess == 0 ? 0 : 3;
}

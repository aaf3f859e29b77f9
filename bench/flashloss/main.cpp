// Flashes 64 KiB images into loadersim over a pseudo-terminal whose line
// damages a fraction of the frames in each direction (one byte lost,
// flipped or duplicated) and puts noise before replies. Every run goes out
// twice on the same loader seed: with write checks and with the plain
// exchange (same chunks, no confirmations), in alternating order. Reports
// how the runs ended, above all whether any run reported success while the
// loader's whole flash differs from the image, and what the checks cost in
// frames and time against the plain exchange (paired medians). A clean
// line run per image kind and sector size gives the frame cost there.
//
// bench_flashloss [--runs N] [--wait MS] [--damage P] [--noise P] [--seed N]
//                 [--verbose] [--keep DIR]

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QVector>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>

#include "flashworker.h"
#include "seriallinklayer.h"

namespace {

const int imageSize = 64 * 1024;
// Each size divides imageSize, giving 64, 16 and 4 sectors, so the image fills its last sector in
// these runs.
const int sectorSizes[] = {1024, 4096, 16384};

// Outcome of one flashOnce() call. When loaderFailed is set, the exchange never began and the
// other fields keep their defaults.
struct RunResult
{
    bool loaderFailed = false;
    int stage = 1; // final flashStage value, or 1 when none came
    QString failure; // the failure values, e.g. "-53 -83"
    bool flashMatches = false;
    int frames = 0; // frames handed to the link, polls included
    double seconds = 0;
};

QByteArray randomBytes(QRandomGenerator &rng, int size)
{
    QByteArray b(size, '\0');
    for (char &c : b)
        c = char(rng.bounded(256));
    return b;
}

QByteArray randomImage(quint32 seed)
{
    // The seed alone fixes the bytes, so an image can be made again from the seed of its run.
    QRandomGenerator rng(seed);
    return randomBytes(rng, imageSize);
}

// Random stretches, runs of one repeated 128-byte block, long runs of 0xFF
// and of 0x00, in 4 KiB pieces, so that they cross sector boundaries.
QByteArray equalBlocksImage(quint32 seed)
{
    QRandomGenerator rng(seed);
    QByteArray image;
    while (image.size() < imageSize) {
        // Gives 2048 to 6016 bytes in steps of 128: a draw of 10 makes 4096 + 1280 - 2048 = 3328.
        const int piece = 4096 + 128 * int(rng.bounded(32)) - 2048;
        // The last piece is cut to what is left, so the image ends at exactly imageSize.
        const int length = qMin(piece, imageSize - image.size());
        switch (rng.bounded(4)) {
        case 0:
            image += randomBytes(rng, length);
            break;
        case 1: {
            const QByteArray block = randomBytes(rng, 128);
            // One copy more than the whole blocks is made and then cut: 3328 bytes take 27 copies,
            // or 3456 bytes, trimmed to 3328.
            image += block.repeated(length / 128 + 1).left(length);
            break;
        }
        case 2:
            image += QByteArray(length, char(0xFF));
            break;
        default:
            image += QByteArray(length, '\0');
            break;
        }
    }
    return image;
}

// Runs one complete exchange: starts a fresh simulator, opens the pseudo-terminal it names, lets a
// FlashWorker send the image, stops the simulator and compares its dump with the expected flash.
// Nothing carries over between calls except the file at dumpPath, which the next call replaces.
RunResult flashOnce(const QString &loader, const QStringList &loaderArgs, const QByteArray &image,
                    int sectorSize, int waitMs, bool checks, const QString &dumpPath, bool verbose)
{
    RunResult result;
    // If the simulator writes no dump, an older one must not be compared in its place; without a
    // file flashMatches stays false.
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
        // The 5 s limit applies to each wait for output, not to the whole line. Returning early
        // destroys sim, which kills the process.
        if (!sim.waitForReadyRead(5000)) {
            result.loaderFailed = true;
            return result;
        }
    }
    const QString first = QString::fromLocal8Bit(sim.readLine()).trimmed();
    SerialLinkLayer link;
    // The first line is expected to read like "PTY /dev/pts/5"; dropping four characters leaves
    // the device path. The prefix itself is checked below, before the port is opened.
    link.setPortName(first.mid(4));
    link.setBaudRate(115200);
    if (!first.startsWith("PTY ") || !link.open(QIODevice::ReadWrite)) {
        result.loaderFailed = true;
        sim.terminate();
        sim.waitForFinished(5000);
        return result;
    }

    QElapsedTimer clock;
    clock.start();
    {
        // The worker lives in its own scope, so it and its connections are gone before the link is
        // closed.
        FlashWorker worker(nullptr, waitMs);
        worker.setWriteChecks(checks);
        // With link as the context object the lambda runs in link's thread, which is this one.
        // That is why the frame counter needs no lock and why the loop below has to run for frames
        // to go out.
        QObject::connect(&worker, &FlashWorker::signal_sendFrame, &link,
                         [&](const QByteArray &payload) {
                             ++result.frames;
                             link.sendFrame(payload);
                         });
        QObject::connect(&link, &SerialLinkLayer::frameReceived, &worker,
                         &FlashWorker::slot_recvFrame);
        QEventLoop loop;
        QObject::connect(
            &worker, &FlashWorker::flashStage, &loop,
            [&](qint32 s) {
                // Negative values are failures and are collected in order: -53 followed by -83
                // gives "-53 -83". Positive values are progress and leave the stage untouched.
                if (s < 0)
                    result.failure += (result.failure.isEmpty() ? "" : " ") + QString::number(s);
                if (s <= 0)
                    result.stage = s; // the last value counts (-52 comes before -83)
            },
            Qt::QueuedConnection);
        // The end of the thread comes after all of its values.
        QObject::connect(&worker, &QThread::finished, &loop, &QEventLoop::quit,
                         Qt::QueuedConnection);
        // The image has to be in place before start(), since the thread may begin sending at once.
        worker.setImage(image);
        worker.start();
        loop.exec();
        // finished() is emitted shortly before the thread has really ended, and destroying a
        // QThread that still runs aborts the program, so the thread is joined first.
        worker.wait();
        // Delivers events still queued for this thread while the worker and the loop they may
        // refer to exist.
        QCoreApplication::processEvents();
    }
    // The clock started after the link was opened, so starting the simulator is not part of the
    // measured time.
    result.seconds = clock.elapsed() / 1000.0;

    link.close();
    // The process is given time to end before its dump is read.
    sim.terminate();
    sim.waitForFinished(5000);
    // The whole flash: the image at its addresses, the rest of its last
    // sector erased, nothing beyond.
    const int sectors = (image.size() + sectorSize - 1) / sectorSize;
    // For 5000 bytes in sectors of 4096, two sectors are touched and 8192 - 5000 = 3192 bytes of
    // 0xFF are appended. The comparison covers the length too, so extra bytes in the dump count as
    // a mismatch.
    const QByteArray expected = image + QByteArray(sectors * sectorSize - image.size(), char(0xFF));
    QFile dump(dumpPath);
    if (dump.open(QIODevice::ReadOnly))
        result.flashMatches = dump.readAll() == expected;
    return result;
}

// Takes a copy because it sorts. An even count averages the middle two, so 3, 1, 2, 10 gives 2.5;
// an empty list gives 0.
double median(QVector<double> v)
{
    if (v.isEmpty())
        return 0;
    std::sort(v.begin(), v.end());
    const int n = v.size();
    return n % 2 ? v.at(n / 2) : (v.at(n / 2 - 1) + v.at(n / 2)) / 2;
}

// Sums up the runs of one image kind and one mode. Each run added lands in exactly one of success,
// failed and noEnd, while falseSuccess is a subset of success.
struct Tally
{
    int runs = 0, success = 0, failed = 0, falseSuccess = 0, noEnd = 0;
    QVector<double> frames, seconds;
    QMap<QString, int> failures;

    void add(const RunResult &r)
    {
        ++runs;
        frames << r.frames;
        seconds << r.seconds;
        if (r.stage == 0) {
            ++success;
            if (!r.flashMatches)
                ++falseSuccess;
        } else if (r.stage == 1) {
            ++noEnd;
        } else {
            ++failed;
            // Keyed by the whole sequence of values, so "-53 -83" and "-83" are counted apart.
            ++failures[r.failure];
        }
    }
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // One debug line per reply from the worker's receive slot.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &msg) {
        // Warnings are dropped along with the debug lines; info and more severe messages still
        // reach standard error.
        if (type != QtDebugMsg && type != QtWarningMsg)
            fprintf(stderr, "%s\n", qPrintable(msg));
    });

    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({"runs", "Runs per image kind (random, equal blocks).", "n", "200"});
    parser.addOption({"wait", "Reply wait period in ms.", "ms", "1000"});
    parser.addOption({"damage", "Fraction of frames damaged in each direction.", "p", "0.02"});
    parser.addOption({"noise", "Fraction of replies preceded by noise bytes.", "p", "0.02"});
    parser.addOption({"seed", "First loader and image seed.", "n", "1"});
    parser.addOption({"verbose", "Show the loader's trace."});
    parser.addOption(
        {"keep", "Keep image and flash of runs that went wrong in this folder.", "dir"});
    parser.process(app);

    const int runs = parser.value("runs").toInt();
    const int waitMs = parser.value("wait").toInt();
    const quint32 seed = parser.value("seed").toUInt();
    const bool verbose = parser.isSet("verbose");

    // A loadersim on the PATH takes precedence over the one in the build tree.
    QString loader = QStandardPaths::findExecutable("loadersim");
    if (loader.isEmpty())
        loader = QStringLiteral(ZELT_BINARY_DIR "/tools/loadersim");
    if (!QFileInfo(loader).isExecutable()) {
        fprintf(stderr, "loadersim not found\n");
        return 1;
    }
    QTemporaryDir dir;
    const QString dumpPath = dir.filePath("flash.bin");

    auto loaderArgs = [&](int sectorSize, bool damaged, quint32 runSeed) {
        // The flash is eight sectors larger than the image: with 4096-byte sectors, 16 + 8 = 24.
        QStringList args {"--sector-size", QString::number(sectorSize), "--sectors",
                          QString::number(imageSize / sectorSize + 8)};
        // A clean run passes neither damage rates nor a seed, so the 0 given as runSeed there has
        // no effect.
        if (damaged)
            args << "--damage-in" << parser.value("damage") << "--damage-out"
                 << parser.value("damage") << "--noise" << parser.value("noise") << "--seed"
                 << QString::number(runSeed);
        if (verbose)
            args << "--log";
        return args;
    };
    const char *kinds[] = {"random", "equal blocks"};
    auto imageOf
        = [](int kind, quint32 s) { return kind == 0 ? randomImage(s) : equalBlocksImage(s); };

    printf("%d runs per image kind of %d bytes, wait period %d ms, %.1f %% of frames damaged "
           "each way, noise %.1f %%; sectors of 1, 4 and 16 KiB in turn\n",
           runs, imageSize, waitMs, parser.value("damage").toDouble() * 100,
           parser.value("noise").toDouble() * 100);
    fflush(stdout);

    // Clean line: frames with checks against the plain exchange.
    double worstClean = 0;
    printf("\nclean line, frames (checked / plain):\n");
    for (int kind = 0; kind < 2; ++kind) {
        for (int sectorSize : sectorSizes) {
            const QByteArray image = imageOf(kind, seed);
            // Both modes get the same image and the same simulator settings, so the frame counts
            // differ by the mode alone.
            const RunResult c = flashOnce(loader, loaderArgs(sectorSize, false, 0), image,
                                          sectorSize, waitMs, true, dumpPath, verbose);
            const RunResult p = flashOnce(loader, loaderArgs(sectorSize, false, 0), image,
                                          sectorSize, waitMs, false, dumpPath, verbose);
            const double ratio = p.frames ? double(c.frames) / p.frames : 0;
            // Keeps the worst of the six combinations of image kind and sector size. A missed
            // target is printed but does not change the exit code.
            worstClean = qMax(worstClean, ratio);
            printf("  %-12s %5d B sectors: %d / %d = %.3f%s\n", kinds[kind], sectorSize, c.frames,
                   p.frames, ratio,
                   c.stage == 0 && c.flashMatches && p.stage == 0 && p.flashMatches
                       ? ""
                       : "  (a clean run did not end byte-exact)");
        }
    }
    printf("clean line worst frame ratio %.3f (target 1.10: %s)\n", worstClean,
           worstClean <= 1.10 ? "met" : "MISSED");
    fflush(stdout);

    // The second index is the mode, 0 for plain and 1 for checked, the same as for r below.
    Tally tally[2][2]; // [kind][checked]
    QVector<double> frameRatio[2], timeRatio[2];
    QElapsedTimer total;
    total.start();
    for (int kind = 0; kind < 2; ++kind) {
        for (int i = 0; i < runs; ++i) {
            // Run 4 with the default seed of 1 uses loader seed 5, 4096-byte sectors (4 % 3 = 1)
            // and image seed 1005. Both modes share these values, which is what makes them a pair.
            const quint32 runSeed = seed + quint32(i);
            const int sectorSize = sectorSizes[i % 3];
            const QByteArray image = imageOf(kind, runSeed + 1000);
            RunResult r[2];
            // Alternate which contender goes first.
            for (int k = 0; k < 2; ++k) {
                // On even i the checked run goes first, on odd i the plain one, so a drift in
                // machine load does not favour one mode.
                const bool checked = (i + k) % 2 == 0;
                r[checked] = flashOnce(loader, loaderArgs(sectorSize, true, runSeed), image,
                                       sectorSize, waitMs, checked, dumpPath, verbose);
            }
            for (int checked = 0; checked < 2; ++checked) {
                const RunResult &x = r[checked];
                // A run whose simulator or port did not come up says nothing about the exchange,
                // so it is left out of the tally.
                if (x.loaderFailed)
                    continue;
                tally[kind][checked].add(x);
                if (x.stage == 0 && !x.flashMatches) {
                    printf("  %s run %d (seed %u, %d B sectors, %s): success reported, flash "
                           "differs from the image\n",
                           kinds[kind], i, runSeed, sectorSize, checked ? "checked" : "plain");
                    if (parser.isSet("keep")) {
                        const QString base = parser.value("keep")
                            + QStringLiteral("/%1-seed%2-%3")
                                  .arg(kind)
                                  .arg(runSeed)
                                  .arg(checked ? "checked" : "plain");
                        // QFile::copy() refuses to overwrite, so a file kept by an earlier call
                        // has to go first.
                        QFile::remove(base + ".flash");
                        QFile::copy(dumpPath, base + ".flash");
                        QFile img(base + ".image");
                        if (img.open(QIODevice::WriteOnly))
                            img.write(image);
                    }
                }
            }
            // Only pairs in which both modes reported success are compared; a run that gave up
            // early would distort the frame and time ratios.
            if (!r[0].loaderFailed && !r[1].loaderFailed && r[0].stage == 0 && r[1].stage == 0) {
                frameRatio[kind] << double(r[1].frames) / r[0].frames;
                // The floor of one millisecond keeps the division away from zero.
                timeRatio[kind] << r[1].seconds / qMax(0.001, r[0].seconds);
            }
            if ((i + 1) % 10 == 0) {
                printf("  %s: %d runs, %.1f s\n", kinds[kind], i + 1, total.elapsed() / 1000.0);
                fflush(stdout);
            }
        }
    }

    printf("\nresults after %d runs per image kind (%.1f s):\n", runs, total.elapsed() / 1000.0);
    int falseChecked = 0;
    double worstTime = 0;
    for (int kind = 0; kind < 2; ++kind) {
        // Counts down so that the checked line is printed above the plain one.
        for (int checked = 1; checked >= 0; --checked) {
            const Tally &t = tally[kind][checked];
            QStringList ends;
            for (auto it = t.failures.constBegin(); it != t.failures.constEnd(); ++it)
                ends << QStringLiteral("%1 x%2").arg(it.key()).arg(it.value());
            printf("  %-12s %-7s: %d runs, %d success, %d failed%s%s, %d false successes; "
                   "median %.0f frames, %.1f s\n",
                   kinds[kind], checked ? "checked" : "plain", t.runs, t.success, t.failed,
                   ends.isEmpty() ? "" : " (",
                   ends.isEmpty() ? "" : qPrintable(ends.join(", ") + ")"), t.falseSuccess,
                   median(t.frames), median(t.seconds));
            // False successes of the plain exchange are shown for comparison but do not count
            // towards the target.
            if (checked)
                falseChecked += t.falseSuccess;
        }
        // This is the median of the per-pair ratios, not the ratio of the two medians printed
        // above, so each run is weighed against its own partner with the same seed and image.
        const double tr = median(timeRatio[kind]);
        worstTime = qMax(worstTime, tr);
        printf("  %-12s checked / plain, paired medians over %d pairs: frames %.3f, time %.3f\n",
               kinds[kind], int(timeRatio[kind].size()), median(frameRatio[kind]), tr);
    }
    printf("summary: false successes with checks %d (target 0: %s); damaged-line time ratio "
           "%.2f (target 2.00: %s); clean-line frame ratio %.3f (target 1.10: %s)\n",
           falseChecked, falseChecked == 0 ? "met" : "MISSED", worstTime,
           worstTime <= 2.0 ? "met" : "MISSED", worstClean, worstClean <= 1.10 ? "met" : "MISSED");
    // Only a false success with checks on makes the program return 3. Missed time or frame targets
    // show in the summary alone, and 1 is used when the simulator is not found.
    return falseChecked == 0 ? 0 : 3;
}

/*
 * Tests the firmware panel from choosing a file to the end of a flash run. A timer answers the
 * modal file dialog, so answerFileDialog() must be called before btnOpen is clicked. During a run
 * the panel relays the worker's frames through signal_sendFrame and takes replies in
 * slot_recvFrame; FakeLoader sits on that pair and answers in the same call, while
 * runAgainstLoader() puts a simulator process on a serial link there instead. The worker is a
 * thread of its own, so results are polled for while events are handled. Test files live in one
 * temporary folder shared by the tests.
 */
#include "support/testmain.h"
#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QProgressBar>
#include <QSemaphore>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "firmwarewidget.h"
#include "flashworker.h"
#include "seriallinklayer.h"

namespace {

// Short reply waits keep silent-line failures fast. Runs that get answers
// keep the default, so no poll races a reply still queued for delivery.
const int shortWaitMs = 5;
const int defaultWaitMs = 1000;

// Filled in while the file dialog is open. It must outlive the timer that writes to it, and shown
// stays false if no dialog came up.
struct DialogSeen
{
    bool shown = false;
    QString caption;
    QString directory;
    QStringList filters;
};

// Answers the next file dialog from a timer: selects path, or cancels when
// path is empty.
void answerFileDialog(QObject *owner, const QString &path, DialogSeen *seen)
{
    // Clicking the button blocks inside the dialog, so the answer has to come from a timer started
    // earlier. The owner deletes the timer if no dialog ever appears.
    auto *timer = new QTimer(owner);
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, path, seen] {
        // Null until the dialog is up, and the cast also passes over other modal widgets; in both
        // cases the timer tries again 5 ms later.
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        // Stopped before the dialog is answered, so that a further tick cannot answer it a second
        // time. deleteLater() is needed because this runs in the timer's own signal.
        timer->stop();
        timer->deleteLater();
        if (seen) {
            seen->shown = true;
            seen->caption = dialog->windowTitle();
            seen->directory = dialog->directory().absolutePath();
            seen->filters = dialog->nameFilters();
        }
        if (path.isEmpty()) {
            dialog->reject();
        } else {
            dialog->selectFile(path);
            // accept() is protected in QFileDialog but public in QDialog. As it is virtual, the
            // cast still reaches the file dialog's version.
            static_cast<QDialog *>(dialog)->accept(); // the file dialog's own checks run
        }
    });
    timer->start();
}

// Finds a widget by its object name and returns null if there is none; callers use the result
// unchecked.
template<typename T> T *child(QWidget &panel, const char *name)
{
    return panel.findChild<T *>(QLatin1String(name));
}

// Gives bytes 3, 10, 17, 24 and so on. As 7 is odd, the pattern repeats only after 256 bytes, so
// data written to the wrong place or in the wrong order shows up.
QByteArray imageBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + 3) & 0xff);
    return bytes;
}

// A Unix socket exists on disk but cannot be opened as a file, even by root.
struct SocketFile
{
    // Stays -1 if the path is too long or a system call fails; the test checks it before relying
    // on the file.
    int fd = -1;
    explicit SocketFile(const QString &path)
    {
        const QByteArray name = QFile::encodeName(path);
        sockaddr_un address {};
        // A name of exactly the array's size is refused too, which leaves room for the closing
        // zero byte.
        if (size_t(name.size()) >= sizeof address.sun_path)
            return;
        address.sun_family = AF_UNIX;
        memcpy(address.sun_path, name.constData(), size_t(name.size()));
        fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        // It is bind() that creates the file at the path; socket() alone leaves nothing on disk.
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    // Closes the descriptor only. The file itself stays in the folder until that is removed.
    ~SocketFile()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // A short write counts as a failure too, so a test never starts from a cut-off image.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Plays the printer's loader for frames relayed by the panel and answers at
// once through the panel's receive slot.
struct FakeLoader
{
    // Silent notes frames but never replies; RebootRefused turns down the 0x07 frame; ChunkFatal
    // accepts frames until the first one with command 0x04.
    enum Mode { Good, Silent, RebootRefused, ChunkFatal };

    Mode mode = Good;
    // Counts executed frames modulo 16 and forms the upper half of the status byte.
    int counter = 0;
    quint8 status = 0;
    // A frame equal to this one counts as a repeat and is not executed again.
    QByteArray lastExecuted;
    QList<QByteArray> frames; // everything the panel relayed
    QList<QByteArray> executed; // what the loader acted on (no polls, no repeats)
    // Once set it stays set, so a single frame sent while a button was enabled is still seen after
    // the run.
    bool buttonEnabledDuringRun = false;

    void attach(FirmwareWidget &panel)
    {
        // With the panel as context the lambda runs in the panel's thread, where the buttons may
        // be read.
        QObject::connect(
            &panel, &FirmwareWidget::signal_sendFrame, &panel, [this, &panel](const QByteArray &p) {
                frames << p;
                buttonEnabledDuringRun |= child<QPushButton>(panel, "btnOpen")->isEnabled()
                    || child<QPushButton>(panel, "btnFlash")->isEnabled();
                if (mode != Silent)
                    panel.slot_recvFrame(QByteArray(1, char(answer(p))));
            });
    }

    // Works out the reply byte. After a reboot the counter is 0; the first frame executed gives
    // 0x14 and the second 0x24, and a poll after that gives 0x24 again. The sixteenth wraps the
    // counter to 0 and gives 0x04. The frame must not be empty, as its first byte is the command.
    quint8 answer(const QByteArray &p)
    {
        const char command = p.at(0);
        // A reboot forgets the last frame as well, so it is never taken for a repeat: each reboot
        // frame is executed and counted.
        if (command == 0x07) {
            counter = 0;
            status = 0;
            lastExecuted.clear();
            executed << p;
            return mode == RebootRefused ? 0x02 : 0x00;
        }
        // Polls and a repeat of the frame it last executed are answered
        // without executing anything, as the printer's loader does.
        if (command == 0x00 || p == lastExecuted)
            return status;
        lastExecuted = p;
        executed << p;
        counter = (counter + 1) & 0x0f;
        status = quint8(counter << 4) | 0x04;
        // Only the lower half changes. The counter has still moved on, so the refusal reads as the
        // answer to this very frame and not as an old status.
        if (mode == ChunkFatal && command == 0x04)
            status = quint8(counter << 4) | 0x08;
        return status;
    }
};

} // namespace

class TestFirmwareWidget : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void form();
    void chooseFile();
    void cancelChangesNothing_data();
    void cancelChangesNothing();
    void unopenableFileFailsSafely();
    void run_data();
    void run();
    void stageTexts_data();
    void stageTexts();
    void flashAgainAfterFailure();
    void chooseAgainAfterSuccessRereads();
    void destroyedDuringRun();
    void runAgainstLoader_data();
    void runAgainstLoader();

private:
    QTemporaryDir dir;
    QString file300;
};

void TestFirmwareWidget::initTestCase()
{
    // The file dialog keeps its history in the settings store.
    QVERIFY(dir.isValid());
    // 300 is a multiple of 4, which the worker insists on; run_data() has 302 for the other case.
    file300 = dir.filePath(QStringLiteral("fw300.bin"));
    QVERIFY(writeFile(file300, imageBytes(300)));
}

void TestFirmwareWidget::form()
{
    FirmwareWidget panel;
    QCOMPARE(panel.objectName(), QStringLiteral("firmwareWidget"));
    QCOMPARE(panel.windowTitle(), QStringLiteral("Firmware Upgrade"));
    QCOMPARE(panel.size(), QSize(515, 147));
    auto *progress = child<QProgressBar>(panel, "progess");
    // With minimum and maximum both 0 a progress bar shows a busy animation, so an idle panel
    // needs a maximum above that.
    QCOMPARE(progress->maximum(), 1);
    QCOMPARE(progress->value(), 0);
    QCOMPARE(progress->format(), QStringLiteral("%v/%m %p%"));
    QCOMPARE(child<QLabel>(panel, "status")->text(), QStringLiteral("Stop"));
    QVERIFY(!child<QLineEdit>(panel, "edtFileName")->isEnabled());
    QCOMPARE(child<QPushButton>(panel, "btnOpen")->text(), QStringLiteral("Open Firmware File"));
    QVERIFY(child<QPushButton>(panel, "btnOpen")->isEnabled());
    QCOMPARE(child<QPushButton>(panel, "btnFlash")->text(), QStringLiteral("Flash"));
    QVERIFY(!child<QPushButton>(panel, "btnFlash")->isEnabled());
    QVERIFY(panel.flashWorker());
    // As the panel's child the worker is destroyed with it, which destroyedDuringRun() relies on.
    QCOMPARE(panel.flashWorker()->parent(), &panel);
}

void TestFirmwareWidget::chooseFile()
{
    FirmwareWidget panel;
    DialogSeen seen;
    answerFileDialog(this, file300, &seen);
    child<QPushButton>(panel, "btnOpen")->click();

    QVERIFY(seen.shown);
    QCOMPARE(seen.caption, QStringLiteral("Open Firmware"));
    QCOMPARE(seen.directory, QDir::currentPath());
    QCOMPARE(seen.filters, QStringList {QStringLiteral("Bin Files (*.bin)")});
    QCOMPARE(child<QLineEdit>(panel, "edtFileName")->text(), file300);
    // The format is value/maximum, so choosing a file sets the maximum to its size in bytes.
    QCOMPARE(child<QProgressBar>(panel, "progess")->text(), QStringLiteral("0/300 0%"));
    QVERIFY(child<QPushButton>(panel, "btnOpen")->isEnabled());
    QVERIFY(child<QPushButton>(panel, "btnFlash")->isEnabled());
}

void TestFirmwareWidget::cancelChangesNothing_data()
{
    QTest::addColumn<bool>("chosenBefore");
    QTest::newRow("nothing chosen yet") << false;
    QTest::newRow("after a choice") << true;
}

void TestFirmwareWidget::cancelChangesNothing()
{
    QFETCH(bool, chosenBefore);
    FirmwareWidget panel;
    if (chosenBefore) {
        answerFileDialog(this, file300, nullptr);
        child<QPushButton>(panel, "btnOpen")->click();
    }
    auto *progress = child<QProgressBar>(panel, "progess");
    auto *name = child<QLineEdit>(panel, "edtFileName");
    // Taken after the optional first choice: 1 and an empty name without it, 300 and the file's
    // path with it. Cancelling must leave either state alone.
    const int maximum = progress->maximum();
    const QString shownName = name->text();
    const bool flashEnabled = child<QPushButton>(panel, "btnFlash")->isEnabled();

    DialogSeen seen;
    // The empty path makes the helper cancel the dialog.
    answerFileDialog(this, QString(), &seen);
    child<QPushButton>(panel, "btnOpen")->click();

    QVERIFY(seen.shown);
    QCOMPARE(progress->maximum(), maximum);
    QCOMPARE(progress->value(), 0);
    QCOMPARE(name->text(), shownName);
    QCOMPARE(child<QPushButton>(panel, "btnFlash")->isEnabled(), flashEnabled);
    QCOMPARE(child<QLabel>(panel, "status")->text(), QStringLiteral("Stop"));
}

void TestFirmwareWidget::unopenableFileFailsSafely()
{
    const QString path = dir.filePath(QStringLiteral("socket.bin"));
    SocketFile socket(path);
    // Without the socket the path would simply not exist, and the test would check another case
    // than the one it is named for.
    QVERIFY(socket.fd >= 0);
    QVERIFY(QFileInfo::exists(path));

    FirmwareWidget panel;
    FakeLoader loader;
    loader.attach(panel);
    answerFileDialog(this, path, nullptr);
    child<QPushButton>(panel, "btnOpen")->click();

    QCOMPARE(child<QLineEdit>(panel, "edtFileName")->text(), QString());
    // The Flash button comes on although nothing could be read. The run itself then refuses the
    // empty image with -1, before a frame is sent.
    QVERIFY(child<QPushButton>(panel, "btnFlash")->isEnabled());

    // Has to be announced before the click that causes it. The test fails if the message never
    // comes, so this also checks the value reported.
    QTest::ignoreMessage(QtDebugMsg, "FirmwareWidget::whenFlashFinshed return -1");
    child<QPushButton>(panel, "btnFlash")->click();
    QTRY_COMPARE(child<QLabel>(panel, "status")->text(), QStringLiteral("Flash Failed -1"));
    QVERIFY(child<QPushButton>(panel, "btnOpen")->isEnabled());
    QVERIFY(child<QPushButton>(panel, "btnFlash")->isEnabled());
    QVERIFY(loader.frames.isEmpty());
}

void TestFirmwareWidget::run_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("progress");
    QTest::addColumn<bool>("flashEnabled");
    // Frames the loader executed, or in the silent case frames the panel relayed, since nothing is
    // executed there.
    QTest::addColumn<int>("frames");
    QTest::addColumn<int>("waitMs");

    QTest::newRow("success") << int(FakeLoader::Good) << 300 << 0 << "Flash Successful"
                             << "300/300 100%" << false << 10 << defaultWaitMs;
    // Five reboot frames and ten polls.
    QTest::newRow("silent line") << int(FakeLoader::Silent) << 300 << -12 << "Flash Failed -12"
                                 << "0/300 0%" << true << 15 << shortWaitMs;
    // A refusal is final: one reboot frame is sent and not tried again, unlike on a silent line.
    QTest::newRow("reboot refused")
        << int(FakeLoader::RebootRefused) << 300 << -13 << "Flash Failed -13"
        << "0/300 0%" << true << 1 << defaultWaitMs;
    // Four frames are executed before the first chunk, which is the fifth. The bar stays at 0
    // because no chunk was accepted.
    QTest::newRow("chunk refused fatally")
        << int(FakeLoader::ChunkFatal) << 300 << -83 << "Flash Failed -83"
        << "0/300 0%" << true << 5 << defaultWaitMs;
    // 302 leaves a remainder of 2, so the image is refused before a frame goes out, although
    // choosing the file had set the bar to 302.
    QTest::newRow("size not a multiple of 4")
        << int(FakeLoader::Good) << 302 << -1 << "Flash Failed -1"
        << "0/302 0%" << true << 0 << defaultWaitMs;
}

void TestFirmwareWidget::run()
{
    QFETCH(int, mode);
    QFETCH(int, size);
    QFETCH(int, result);
    QFETCH(QString, status);
    QFETCH(QString, progress);
    QFETCH(bool, flashEnabled);
    QFETCH(int, frames);
    QFETCH(int, waitMs);

    // Named by size, so rows of equal size write the same bytes to the same file again.
    const QString path = dir.filePath(QStringLiteral("run%1.bin").arg(size));
    const QByteArray bytes = imageBytes(size);
    QVERIFY(writeFile(path, bytes));

    FirmwareWidget panel(nullptr, waitMs);
    FakeLoader loader;
    loader.mode = FakeLoader::Mode(mode);
    loader.attach(panel);
    answerFileDialog(this, path, nullptr);
    child<QPushButton>(panel, "btnOpen")->click();
    auto *open = child<QPushButton>(panel, "btnOpen");
    auto *flash = child<QPushButton>(panel, "btnFlash");

    QTest::ignoreMessage(
        QtDebugMsg,
        qPrintable(QStringLiteral("FirmwareWidget::whenFlashFinshed return %1").arg(result)));
    flash->click();
    // Checked before events are handled again, so the click itself must have switched both buttons
    // off.
    QVERIFY(!open->isEnabled());
    QVERIFY(!flash->isEnabled());

    auto *label = child<QLabel>(panel, "status");
    // The label runs through the stage texts first, so it is polled until the final one stands.
    QTRY_COMPARE_WITH_TIMEOUT(label->text(), status, 20000);
    QCOMPARE(child<QProgressBar>(panel, "progess")->text(), progress);
    QVERIFY(open->isEnabled());
    QCOMPARE(flash->isEnabled(), flashEnabled);
    QVERIFY(!loader.buttonEnabledDuringRun);
    // The label can show the result before the thread has ended; the frames are counted only after
    // it has.
    QVERIFY(panel.flashWorker()->wait(5000));
    // The worker may repeat a frame to confirm a write; count what was acted on.
    QCOMPARE(mode == FakeLoader::Silent ? loader.frames.size() : loader.executed.size(), frames);
    // Ten frames have the indexes 0 to 9, so the write checked here is at 8 and one more frame
    // follows it.
    if (mode == FakeLoader::Good && frames > 0) {
        // The last write is the file's own first four bytes.
        QCOMPARE(loader.executed.at(frames - 2), QByteArray(1, '\x04') + bytes.left(4));
    }
}

void TestFirmwareWidget::stageTexts_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("openEnabled");
    QTest::addColumn<bool>("flashEnabled");

    // Success leaves only Open enabled: the user has to choose a file again before another run.
    QTest::newRow("0 success") << 0 << "Flash Successful" << true << false;
    // The stages 1 to 7 leave both buttons off, as the run is still going on.
    QTest::newRow("1 reboot") << 1 << "Reboot..." << false << false;
    QTest::newRow("2 unlock") << 2 << "Unlock..." << false << false;
    QTest::newRow("3 sector") << 3 << "Sector..." << false << false;
    QTest::newRow("4 erase") << 4 << "Erase..." << false << false;
    QTest::newRow("5 writing") << 5 << "Writing..." << false << false;
    QTest::newRow("6 head") << 6 << "Writing Head..." << false << false;
    QTest::newRow("7 lock") << 7 << "Lock..." << false << false;
    // A failure turns both buttons on, so the same file can be flashed again without choosing it
    // anew.
    QTest::newRow("-1 bad image") << -1 << "Flash Failed -1" << true << true;
    QTest::newRow("-53 chunk") << -53 << "Flash Failed -53" << true << true;
    QTest::newRow("-112 lock") << -112 << "Flash Failed -112" << true << true;
    // A value above the known stages is shown as a failure, so the panel cannot be stuck with both
    // buttons off.
    QTest::newRow("unknown stage") << 8 << "Flash Failed 8" << true << true;
}

void TestFirmwareWidget::stageTexts()
{
    QFETCH(int, value);
    QFETCH(QString, text);
    QFETCH(bool, openEnabled);
    QFETCH(bool, flashEnabled);

    FirmwareWidget panel;
    // The flashing state: both buttons off.
    child<QPushButton>(panel, "btnOpen")->setEnabled(false);
    child<QPushButton>(panel, "btnFlash")->setEnabled(false);

    QTest::ignoreMessage(
        QtDebugMsg,
        qPrintable(QStringLiteral("FirmwareWidget::whenFlashFinshed return %1").arg(value)));
    // Called directly, without a run, so the starting state above had to be set by hand.
    panel.whenFlashStaged(value);
    QCOMPARE(child<QLabel>(panel, "status")->text(), text);
    QCOMPARE(child<QPushButton>(panel, "btnOpen")->isEnabled(), openEnabled);
    QCOMPARE(child<QPushButton>(panel, "btnFlash")->isEnabled(), flashEnabled);
}

void TestFirmwareWidget::flashAgainAfterFailure()
{
    FirmwareWidget panel;
    FakeLoader loader;
    loader.mode = FakeLoader::RebootRefused;
    loader.attach(panel);
    answerFileDialog(this, file300, nullptr);
    child<QPushButton>(panel, "btnOpen")->click();
    auto *flash = child<QPushButton>(panel, "btnFlash");
    auto *label = child<QLabel>(panel, "status");

    // Hold the worker thread just after it reports the failure, so the panel
    // shows it while the previous run has not yet returned.
    QSemaphore failureShown;
    // A direct connection runs in the thread that emits, so the wait stops the worker inside its
    // own signal while the panel's thread goes on. The semaphore starts at 0, and the 10 second
    // limit keeps a failed check from leaving the worker stuck.
    connect(
        panel.flashWorker(), &FlashWorker::flashStage, panel.flashWorker(),
        [&failureShown](qint32 value) {
            if (value < 0)
                failureShown.tryAcquire(1, 10000);
        },
        Qt::DirectConnection);

    flash->click();
    QTRY_COMPARE(label->text(), QStringLiteral("Flash Failed -13"));
    QVERIFY(flash->isEnabled());
    // Changed while the worker is held, so no frame of the first run can meet the new mode.
    loader.mode = FakeLoader::Good;
    loader.frames.clear();
    loader.executed.clear();
    // Released before the click: if the click waits for the old run to end, it must not have to
    // sit out the semaphore's time limit.
    failureShown.release();
    flash->click();
    QTRY_COMPARE(label->text(), QStringLiteral("Flash Successful"));
    QCOMPARE(child<QProgressBar>(panel, "progess")->text(), QStringLiteral("300/300 100%"));
    // As many as in the "success" row, so the second run starts from the beginning and carries
    // nothing over.
    QCOMPARE(loader.executed.size(), 10);
}

void TestFirmwareWidget::chooseAgainAfterSuccessRereads()
{
    const QString path = dir.filePath(QStringLiteral("changing.bin"));
    QVERIFY(writeFile(path, imageBytes(300)));
    FirmwareWidget panel;
    FakeLoader loader;
    loader.attach(panel);
    auto *open = child<QPushButton>(panel, "btnOpen");
    auto *flash = child<QPushButton>(panel, "btnFlash");
    answerFileDialog(this, path, nullptr);
    open->click();
    flash->click();
    QTRY_COMPARE(child<QLabel>(panel, "status")->text(), QStringLiteral("Flash Successful"));
    QVERIFY(open->isEnabled());
    QVERIFY(!flash->isEnabled());

    // Shorter than the first image and with another beginning, so both an old size and old bytes
    // would be noticed.
    const QByteArray changed("\x11\x22\x33\x44\x55\x66\x77\x88", 8);
    QVERIFY(writeFile(path, changed));
    answerFileDialog(this, path, nullptr);
    open->click();
    QVERIFY(flash->isEnabled());
    QCOMPARE(child<QProgressBar>(panel, "progess")->text(), QStringLiteral("0/8 0%"));

    loader.frames.clear();
    flash->click();
    // Polled, because the label still reads "Flash Successful" from the first run until the new
    // one reports its first stage.
    QTRY_COMPARE(child<QProgressBar>(panel, "progess")->text(), QStringLiteral("8/8 100%"));
    QTRY_COMPARE(child<QLabel>(panel, "status")->text(), QStringLiteral("Flash Successful"));
    // The old image starts with 03 0a 11 18, so this frame can only come from the file as it was
    // read again.
    QVERIFY(loader.frames.contains(QByteArray(1, '\x04') + changed.left(4)));
}

void TestFirmwareWidget::destroyedDuringRun()
{
    // Default wait period: the worker is inside a long reply wait when the
    // panel goes away.
    QPointer<FirmwareWidget> panel = new FirmwareWidget;
    // A QPointer turns null when its object is deleted, which makes the deletions below visible.
    QPointer<FlashWorker> worker = panel->flashWorker();
    answerFileDialog(this, file300, nullptr);
    child<QPushButton>(*panel, "btnOpen")->click();
    QSignalSpy sent(panel.data(), &FirmwareWidget::signal_sendFrame);
    child<QPushButton>(*panel, "btnFlash")->click();
    // Returns once the first frame has been relayed. No loader is attached, so the worker then
    // waits for a reply that never comes.
    QVERIFY(sent.wait(5000));
    QVERIFY(worker->isRunning());

    // Destroying a QThread that still runs ends the program, so the panel must stop its worker on
    // the way out.
    delete panel.data();
    QVERIFY(panel.isNull());
    QVERIFY(worker.isNull());
    // Nothing queued for the dead panel may run now.
    QCoreApplication::processEvents();
}

void TestFirmwareWidget::runAgainstLoader_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("progressSeen");
    QTest::newRow("roomy sectors") << QStringList() << QString();
    // 128-byte sectors: the second chunk is refused and goes to sector 5.
    QTest::newRow("small sectors")
        << QStringList {"--sector-size", "128"} << QStringLiteral("Sector...");
}

void TestFirmwareWidget::runAgainstLoader()
{
    QFETCH(QStringList, options);
    QFETCH(QString, progressSeen);

    const QString simulator = QStringLiteral(ZELT_BINARY_DIR "/tools/loadersim");
    QVERIFY2(QFileInfo(simulator).isExecutable(), qPrintable(simulator));
    // Each row dumps to a file of its own, for example dump-small-sectors.bin, so one row cannot
    // pass on the bytes of another.
    const QString dump = dir.filePath(
        QStringLiteral("dump-%1.bin").arg(QTest::currentDataTag()).replace(' ', '-'));
    QProcess loader;
    loader.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    loader.start(simulator, options + QStringList {"--dump", dump});
    QVERIFY(loader.waitForStarted(5000));
    // The simulator names its serial device in its first line, "PTY " and then the path; the link
    // cannot be opened before that.
    QTRY_VERIFY_WITH_TIMEOUT(loader.canReadLine(), 5000);
    const QByteArray first = loader.readLine().trimmed();
    QVERIFY2(first.startsWith("PTY "), first.constData());

    SerialLinkLayer link;
    // Skips the four characters of "PTY ".
    link.setPortName(QString::fromLocal8Bit(first.mid(4)));
    QVERIFY2(link.open(QIODevice::ReadWrite), qPrintable(link.errorString()));

    FirmwareWidget panel;
    QObject::connect(&panel, &FirmwareWidget::signal_sendFrame, &link, &SerialLinkLayer::sendFrame);
    QObject::connect(&link, &SerialLinkLayer::frameReceived, &panel,
                     &FirmwareWidget::slot_recvFrame);
    QStringList texts;
    auto *label = child<QLabel>(panel, "status");
    // Queued to the panel's thread, where the label may be read. The texts are collected because a
    // stage can pass too quickly to be caught by polling.
    QObject::connect(
        panel.flashWorker(), &FlashWorker::flashStage, &panel,
        [&texts, label] { texts << label->text(); }, Qt::QueuedConnection);

    answerFileDialog(this, file300, nullptr);
    child<QPushButton>(panel, "btnOpen")->click();
    QCOMPARE(child<QProgressBar>(panel, "progess")->text(), QStringLiteral("0/300 0%"));
    child<QPushButton>(panel, "btnFlash")->click();

    QTRY_COMPARE_WITH_TIMEOUT(label->text(), QStringLiteral("Flash Successful"), 60000);
    QCOMPARE(child<QProgressBar>(panel, "progess")->text(), QStringLiteral("300/300 100%"));
    QVERIFY(child<QPushButton>(panel, "btnOpen")->isEnabled());
    QVERIFY(!child<QPushButton>(panel, "btnFlash")->isEnabled());
    // Seen at least twice: once for the first sector and once more when the refused chunk moves on
    // to the next.
    if (!progressSeen.isEmpty())
        QVERIFY2(texts.count(progressSeen) >= 2, qPrintable(texts.join(',')));

    // What reached the loader's flash is the file, head included.
    QFile file300Reader(file300);
    QVERIFY(file300Reader.open(QIODevice::ReadOnly));
    const QByteArray expected = file300Reader.readAll();
    // The dump is written by another process and may come after the label's success, so its size
    // is awaited before it is read.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(dump).size() == expected.size(), 5000);
    QFile dumped(dump);
    QVERIFY(dumped.open(QIODevice::ReadOnly));
    QCOMPARE(dumped.readAll(), expected);

    // The link is closed while the simulator still holds the other end, and only then is the
    // simulator told to stop.
    link.close();
    loader.terminate();
    QVERIFY(loader.waitForFinished(5000));
}

ZELT_TEST_MAIN(TestFirmwareWidget)

#include "tst_firmwarewidget.moc"

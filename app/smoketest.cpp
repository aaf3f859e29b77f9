#include "smoketest.h"
#include "plate.h"

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QTimer>

#include "mainwindow.h"
#include "slicerdialog.h"
#include "triglwidget.h"

namespace {

void finish(int code, const QString &message)
{
    // exit() only asks the event loop to return with this code, so the caller's remaining
    // statements still run after finish().
    fprintf(stderr, "ZELT smoke test: %s\n", qUtf8Printable(message));
    QCoreApplication::exit(code);
}

// Answers the Slice command's dialogs; anything else is a failure.
void answerModal(const QString &gcodePath)
{
    QWidget *modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible())
        return;
    if (auto *dialog = qobject_cast<SlicerDialog *>(modal)) {
        auto *buttons = dialog->findChild<QDialogButtonBox *>(QStringLiteral("btnOk"));
        if (buttons && buttons->button(QDialogButtonBox::Ok))
            buttons->button(QDialogButtonBox::Ok)->click();
    } else if (auto *files = qobject_cast<QFileDialog *>(modal)) {
        if (auto *edit = files->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
            edit->setText(gcodePath);
        else
            files->selectFile(gcodePath);
        // Accepted from a turn of its own: a question it asks (a file that
        // exists) runs its own loop, in which this poll must answer it
        // instead of waiting inside the accept.
        QTimer::singleShot(0, files, [files] { static_cast<QDialog *>(files)->accept(); });
    } else if (auto *box = qobject_cast<QMessageBox *>(modal)) {
        const QString text = box->text();
        box->close();
        finish(3, QStringLiteral("unexpected message \"%1\"").arg(text));
    }
}

} // namespace

void startSmokeTest(MainWindow *window, const QString &gcodePath)
{
    // A file left from an earlier run would otherwise pass the size check below.
    QFile::remove(gcodePath);
    QTimer::singleShot(10 * 60 * 1000, window, [] { finish(2, QStringLiteral("timed out")); });

    QObject::connect(
        window->slicer(), QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), window,
        [window, gcodePath](int code, QProcess::ExitStatus status) {
            const QString result = window->resultLabel()->text();
            // size() is 0 for a missing file too, so one test covers both no output and empty
            // output.
            const qint64 size = QFileInfo(gcodePath).size();
            if (status != QProcess::NormalExit || code != 0 || size <= 0)
                finish(1,
                       QStringLiteral("slicing failed (exit %1, %2 bytes): %3")
                           .arg(code)
                           .arg(size)
                           .arg(result));
            else
                finish(0, QStringLiteral("sliced, %1 bytes of G-code; %2").arg(size).arg(result));
        });
    // QProcess emits no finished() for a program that never started, so this case needs its own
    // ending. Other errors are left to the handler above or the timeout.
    QObject::connect(window->slicer(), &QProcess::errorOccurred, window,
                     [window](QProcess::ProcessError error) {
                         if (error == QProcess::FailedToStart)
                             finish(1,
                                    QStringLiteral("the engine did not start: %1")
                                        .arg(window->slicer()->errorString()));
                     });

    // The first quiet moment comes after the command line's open and any
    // message it showed; the Slice command starts from a fresh timer, as
    // its dialogs must be answered by this one while they run.
    auto *poll = new QTimer(window);
    poll->setInterval(50);
    QObject::connect(poll, &QTimer::timeout, window, [window, gcodePath] {
        static bool started = false;
        // A dialog that is already open before the start is answered as well, so a message box
        // shown while the model loads ends the test with 3.
        if (QApplication::activeModalWidget() || started)
            return answerModal(gcodePath);
        started = true;
        if (!window->isVisible())
            return finish(1, QStringLiteral("the window is not shown"));
        if (window->view()->container.facets.isEmpty())
            return finish(1, QStringLiteral("no model loaded"));
        fprintf(stderr, "ZELT smoke test: window shown, %d facets, %d models\n",
                window->view()->container.facets.size(), window->plate()->count());
        fprintf(stderr, "ZELT smoke test: working in %s\n", qUtf8Printable(QDir::currentPath()));
        fprintf(
            stderr, "ZELT smoke test: engine %s\n",
            qUtf8Printable(QStandardPaths::findExecutable(QStringLiteral("CuraEngine_ZELT.exe"))));
        QTimer::singleShot(0, window, [window] {
            window->findChild<QAction *>(QStringLiteral("actionSlice"))->trigger();
            // The command has run its dialogs; without an engine now it gave up.
            if (window->slicer()->state() == QProcess::NotRunning)
                finish(1, QStringLiteral("the Slice command started no engine"));
        });
    });
    poll->start();
}

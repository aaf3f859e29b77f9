/*
 * Builds the main window, wires its parts together and takes them apart again in a set order. The
 * constructor creates the panels, the slicing run and the G-code preview, then connects engine
 * output, progress and results to the window's slots. Text reaches the user through the status
 * line, the result label and the two consoles. The view's mouse mode is the one state behind the
 * three mode actions, and the window's place and size are kept in the settings between sessions.
 */
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QUndoStack>
#include <QScreen>
#include <QUrl>

#include "consolewidget.h"
#include "elidinglabel.h"
#include "firmwarewidget.h"
#include "machinetype.h"
#include "plate.h"
#include "gcodepreview.h"
#include "progressdialog.h"
#include "seriallinklayer.h"
#include "serialwidget.h"
#include "slicerun.h"
#include "triglwidget.h"
#include "workfolder.h"

// Null until the constructor's last statement and again from the destructor's first, so readers
// must test it before use.
MainWindow *g_mainWindow = nullptr;

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , ui(new Ui::MainWindow)
{
    // The icons live in this static library; make sure they are registered.
    Q_INIT_RESOURCE(zelt);
    // Creates the widgets that everything below reaches through ui, and connects the
    // on_<action>_triggered slots by name. Renaming such an action or slot breaks the link without
    // a compile error.
    ui->setupUi(this);
    setAcceptDrops(true);
    machineVolume = storedMachineVolume();
    ui->triWidget->setBuildVolume(machineVolume);

    // The two panels are children of this window, so without the Qt::Dialog flag they would be
    // drawn inside it instead of as windows of their own. Window modality blocks the main window
    // while one is open.
    serialPanel = new SerialWidget(this);
    serialPanel->setWindowFlags(Qt::Dialog);
    serialPanel->setWindowModality(Qt::WindowModal);
    firmwarePanel = new FirmwareWidget(this);
    firmwarePanel->setWindowFlags(Qt::Dialog);
    firmwarePanel->setWindowModality(Qt::WindowModal);
    ui->console->hide();
    progressDialog = new ProgressDialog(this);
    progressDialog->setModal(true);
    openedPath = QString();

    // Kept under its own type here because leaveRoomIn is called through it; the member is only a
    // QLabel pointer.
    auto *resultText = new ElidingLabel(this);
    statusLabel = resultText;
    statusLabel->setFrameStyle(QFrame::Box | QFrame::Sunken);
    ui->status->addPermanentWidget(statusLabel, 0);
    // The status message beside it keeps room to be read.
    resultText->leaveRoomIn(ui->status, 250);

    // The printer link is built and wired, but not offered in this build.
    for (QAction *action : {ui->actionConn, ui->actionDisconnect, ui->actionFirmware,
                            ui->actionConsole, ui->actionClear_Console_2})
        action->setEnabled(false);
    for (QAction *action : {ui->actionConn, ui->actionDisconnect, ui->actionFirmware,
                            ui->actionConsole, ui->actionClear_Console_2})
        action->setVisible(false);
    ui->menuPort->setEnabled(false);
    ui->menuPort->hide();

    settings.setValue(QStringLiteral("MainWindow/btnEdit"), 1);

    ui->dockWidget->hide();

    connect(firmwarePanel, &FirmwareWidget::signal_sendFrame, &serialPanel->link,
            &SerialLinkLayer::sendFrame);
    connect(&serialPanel->link, &SerialLinkLayer::frameReceived, firmwarePanel,
            &FirmwareWidget::slot_recvFrame);
    slicing = new SliceRun(SliceRun::ForwardedSlots, this);
    QProcess *slicerProcess = slicing->process();
    connect(slicerProcess, &QProcess::readyRead, this, &MainWindow::onSlicerStdoutReady);
    connect(slicerProcess, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            &MainWindow::onSlicerFinished);
    connect(slicerProcess, &QProcess::errorOccurred, this, &MainWindow::onSlicerError);
    connect(slicing, &SliceRun::progress, this,
            [this](bool hasProgress, int percent, const QString &label) {
                // A step without a percentage changes only the label, and the bar keeps its last
                // value.
                if (hasProgress)
                    progressDialog->setProgress(percent);
                progressDialog->setLabelText(label);
            });
    connect(slicing, &SliceRun::finished, this, &MainWindow::showSliceOutcome);
    connect(slicing, &SliceRun::succeeded, this, &MainWindow::showSlicedToolpath);
    connect(progressDialog, &ProgressDialog::userCanceled, slicing, &SliceRun::cancel);
    connect(serialPanel, &SerialWidget::status, this, &MainWindow::showStatus);

    syncModeChecks();
    restoreWindowGeometry();

    // The recent-file entries are created once, with empty text, before the stored list is
    // restored.
    recentSeparator = ui->menuFlash->addSeparator();
    for (int i = 0; i < recentEntryCount; ++i) {
        QAction *action = ui->menuFlash->addAction(QString());
        recentActions.append(action);
        connect(action, &QAction::triggered, this, &MainWindow::on_openRencentFile);
    }
    restoreRecentFiles();
    ui->menuFlash->addSeparator();

    // Must run before preview->setPlate below, as platePtr starts out null.
    setUpPlate();
    connect(ui->triWidget, &TriGLWidget::modelClicked, this,
            [this](int id, Qt::KeyboardModifiers) { layFlatAtClick(id); });
    setUpObjects();
    preview = new GcodePreview(this, ui->triWidget, ui->actionOpen, ui->menuFlash, ui->menuModel,
                               ui->toolBar);
    preview->setPlate(platePtr);
    setUpToolBar();
    setUpFigures();
    connect(preview, &GcodePreview::fileFiguresShown, this, &MainWindow::showResults);
    connect(preview, &GcodePreview::fileFiguresHidden, this, &MainWindow::showOwnFigures);
    refreshModelActions();
    // Last in the model menu, after the preview commands.
    setUpLanguageMenu();

    // Set last, so whoever reads the pointer finds either null or a window that is fully built.
    g_mainWindow = this;
}

MainWindow::~MainWindow()
{
    g_mainWindow = nullptr;
    // A running engine must not outlive the window that reads it.
    slicing->process()->disconnect(this);
    // Deleted by hand while ui and the members still exist. Left to the parent, it would go only
    // in the base class destructor, after them.
    delete slicing;
    slicing = nullptr;
    // Nor may the plate's last signals reach a window half gone.
    platePtr->disconnect(this);
    undo->disconnect(this);
    ui->triWidget->setPlate(nullptr);
    // Frees only the struct of pointers. The widgets die later as children of the window, so the
    // view outlives this line and has to let go of the plate first.
    delete ui;
}

TriGLWidget *MainWindow::view() const
{
    return ui->triWidget;
}

ConsoleWidget *MainWindow::logPanel() const
{
    return ui->log;
}

ConsoleWidget *MainWindow::consolePanel() const
{
    return ui->console;
}

void MainWindow::showStatus(QString state)
{
    ui->status->showMessage(state);
}

void MainWindow::showResults(QString state)
{
    statusLabel->setText(state);
    // Draws at once instead of at the next event-loop turn, so the text shows even if the caller
    // goes on working.
    ui->status->repaint();
}

void MainWindow::serial2console(QByteArray data)
{
    // Text ends at the first zero byte: "ok", a zero and further bytes print as "ok".
    const int nul = data.indexOf('\0');
    if (nul >= 0)
        data.truncate(nul);
    ui->console->printData(QString::fromUtf8(data));
}

void MainWindow::log(QString text)
{
    ui->log->printData(text);
}

// Makes the checks follow the view's mouseMode; values other than 1 and 2 count as turning the
// view. setChecked does not emit triggered, so the mode slots are not called back.
void MainWindow::syncModeChecks()
{
    ui->actionTranslate->setChecked(false);
    ui->actionView->setChecked(false);
    ui->actionScale->setChecked(false);
    const int mode = ui->triWidget->mouseMode;
    if (mode == 1)
        ui->actionTranslate->setChecked(true);
    else if (mode == 2)
        ui->actionScale->setChecked(true);
    else
        ui->actionView->setChecked(true);
}

void MainWindow::storeWindowGeometry()
{
    settings.beginGroup(QStringLiteral("MainWindow"));
    // Both keys measure the inside of the window: pos() is the frame's
    // corner, which a window manager puts back one title bar higher.
    settings.setValue(QStringLiteral("size"), size());
    settings.setValue(QStringLiteral("pos"), geometry().topLeft());
    settings.endGroup();
}

void MainWindow::restoreWindowGeometry()
{
    settings.beginGroup(QStringLiteral("MainWindow"));
    // The first start, with nothing stored, gives 800 x 800 at (200, 200).
    setGeometry(QRect(settings.value(QStringLiteral("pos"), QPoint(200, 200)).toPoint(),
                      settings.value(QStringLiteral("size"), QSize(800, 800)).toSize()));
    settings.endGroup();

    // A place on a screen unplugged since, or beyond a lower resolution,
    // would start the program where nobody can see or reach it.
    const QRect frame(pos(), size());
    // The place is kept if one screen shows at least 100 x 50 pixels of it. At x = 1900 on a
    // single screen 1920 wide only 20 columns show, so the window is moved.
    for (const QScreen *screen : QGuiApplication::screens()) {
        const QRect shown = frame.intersected(screen->availableGeometry());
        if (shown.width() >= 100 && shown.height() >= 50)
            return;
    }
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // Shrinks first, since the offsets use the new size. On a 1366 x 728 area, 800 x 800
        // becomes 800 x 728 and lands at offset (200, 0).
        resize(size().boundedTo(area.size()));
        move(area.topLeft()
             + QPoint(qMin(200, area.width() - width()), qMin(200, area.height() - height())));
    }
}

void MainWindow::on_actionExit_triggered()
{
    // Stored even if the user then cancels the close.
    storeRecentFiles();
    close();
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // Stays open when the user cancels, or chose to save and it did not happen.
    if (!confirmDiscard()) {
        event->ignore();
        return;
    }
    // Reached only once the close is certain, so a refused one leaves the stored geometry alone.
    storeWindowGeometry();
    // However the window closes, the files of this session are remembered.
    storeRecentFiles();
    event->accept();
}

void MainWindow::on_actionAbout_triggered()
{
    // Opened with the desktop's default viewer; a missing file or viewer stays silent.
    const QString path = manualPath(currentUiLanguage(), QStringLiteral("./"),
                                    shippedDataDir(QCoreApplication::applicationDirPath()));
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void MainWindow::on_actionConsole_triggered()
{
    ui->dockWidget->show();
}

void MainWindow::on_actionClear_Console_triggered()
{
    ui->console->clearConsole();
    ui->log->clearConsole();
}

// Clears the log alone, while the command above empties both consoles.
void MainWindow::on_actionClear_Console_2_triggered()
{
    ui->log->clearConsole();
}

void MainWindow::on_actionConn_triggered()
{
    // Refreshed on each opening, so ports plugged in since are listed.
    serialPanel->refreshPortList();
    serialPanel->show();
}

void MainWindow::on_actionDisconnect_triggered()
{
    serialPanel->link.close();
    showStatus(tr("Serialport close successful"));
}

void MainWindow::on_actionFirmware_triggered()
{
    firmwarePanel->show();
}

// This and the next two slots pass on the numbers that syncModeChecks compares with mouseMode.
void MainWindow::on_actionView_triggered()
{
    setViewMode(0);
}

void MainWindow::on_actionTranslate_triggered()
{
    setViewMode(1);
}

void MainWindow::on_actionScale_triggered()
{
    setViewMode(2);
}

#pragma once

#include <QFile>
#include <QMainWindow>
#include <QProcess>
#include <QSettings>
#include <QStringList>
#include <QVector3D>

#include "buildvolume.h"
#include "sizereadout.h"
#include "uilanguage.h"

namespace Ui {
class MainWindow;
}

class QLabel;
class QAction;
class SerialWidget;
class FirmwareWidget;
class ProgressDialog;
class TriGLWidget;
class ConsoleWidget;
class SliceRun;
class GcodePreview;

class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // Reached by the other parts of the application and by tests.
    TriGLWidget *view() const;
    ConsoleWidget *logPanel() const;
    ConsoleWidget *consolePanel() const;
    QLabel *resultLabel() const { return statusLabel; }
    SerialWidget *serialWidget() const { return serialPanel; }
    FirmwareWidget *firmwareWidget() const { return firmwarePanel; }
    ProgressDialog *progress() const { return progressDialog; }
    QProcess *slicer();
    SliceRun *slicingRun() const { return slicing; }
    // The selected machine, read once at start.
    BuildVolume buildVolume() const { return machineVolume; }
    QString modelFileName() const { return modelFile.fileName(); }
    QString lastOpenedPath() const { return openedPath; }
    QStringList recentFileList() const { return recentFiles; }
    QList<QAction *> recentFileActions() const { return recentActions; }
    QAction *recentFilesSeparator() const { return recentSeparator; }
    QString printTime() const { return printTimeText; }
    float weight() const { return modelWeight; }
    GcodePreview *gcodePreview() const { return preview; }

    void loadModelFile(const QString &path);
    // Opens a model as Open does once a file is chosen (drops and the
    // command line come here too).
    void openModel(const QString &path);
    ModelExtents checkModelSize();

public slots:
    void showStatus(QString state);
    void showResults(QString state);
    void serial2console(QByteArray data);
    void log(QString text);

private slots:
    void on_actionOpen_triggered();
    void on_actionConn_triggered();
    void on_actionClear_Console_triggered();
    void on_actionFirmware_triggered();
    void on_actionSave_triggered();
    void on_actionSaveAs_triggered();
    void on_actionClose_triggered();
    void on_actionView_triggered();
    void on_actionTranslate_triggered();
    void on_actionScale_triggered();
    void on_actionRotateManual_triggered();
    void on_actionScaleManual_triggered();
    void on_actionTranslateManual_triggered();
    void on_actionPutOnPlatform_triggered();
    void on_actionCenterOnPlatform_triggered();
    void on_actionSlice_triggered();
    void on_openRencentFile();
    void onSlicerStdoutReady();
    void onSlicerFinished(int code, QProcess::ExitStatus status);
    void onSlicerError(QProcess::ProcessError err);
    void on_actionDisconnect_triggered();
    void on_actionAbout_triggered();
    void on_actionConsole_triggered();
    void on_actionClear_Console_2_triggered();
    void on_actionExit_triggered();
    void on_action_restore_triggered();
    void on_actionType_triggered();

protected:
    void closeEvent(QCloseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    // Model file commands.
    void rememberModelFile(const QString &path);
    void refreshRecentMenu();
    void storeRecentFiles();
    void restoreRecentFiles();
    void refreshModelActions();
    bool confirmDiscard();
    bool saveAs();
    void markModelSaved();
    bool hasUnsavedChanges() const;
    bool loadModel(const QString &path);
    enum ReadoutPlace { ReadoutInLabel, ReadoutInStatusBar };
    bool loadAndMeasure(const QString &path, ReadoutPlace place);
    bool readModel(const QString &path, int *facetCount);
    // The Open dialog's filters: every format the loader reads, then each.
    static QString modelOpenFilter();
    bool saveModelTo(const QString &path);

    void showSliceOutcome();
    void showSlicedToolpath(const QString &gcodePath);
    // The user's model file name, also while a run has the file object
    // naming the engine's copy.
    QString userModelFileName() const;
    void setModelFileName(const QString &path);
    void syncModeChecks();
    void setUpLanguageMenu();
    void chooseLanguage(LanguageChoice choice);
    void storeWindowGeometry();
    void restoreWindowGeometry();

    QFile modelFile;
    QString openedPath;
    QLabel *statusLabel = nullptr;
    Ui::MainWindow *ui = nullptr;
    SerialWidget *serialPanel = nullptr;
    FirmwareWidget *firmwarePanel = nullptr;
    BuildVolume machineVolume;
    // The one slicing run; its engine process is followed through the
    // onSlicer... slots.
    SliceRun *slicing = nullptr;
    ProgressDialog *progressDialog = nullptr;
    float modelWeight = 0.0f;
    QString printTimeText;
    QString savedModelFileName;
    // The mesh as it was when the running or last run started.
    struct SlicedModel
    {
        quint64 facetsRevision = 0;
        quint64 meshRevision = 0;
        QVector3D offset;
        bool operator==(const SlicedModel &o) const
        {
            return facetsRevision == o.facetsRevision && meshRevision == o.meshRevision
                && offset == o.offset;
        }
    };
    SlicedModel slicedModel;
    int recentEntryCount = 6;
    QList<QAction *> recentActions;
    QStringList recentFiles;
    QAction *recentSeparator = nullptr;
    QSettings settings;
    // Mesh revision that matches the model file; any other has unsaved edits.
    quint64 savedRevision = 0;
    GcodePreview *preview = nullptr;
};

// Set while the one main window exists; read by the message handler.
extern MainWindow *g_mainWindow;

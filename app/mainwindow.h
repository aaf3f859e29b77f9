#pragma once

#include <QFile>
#include <QMatrix4x4>
#include <QMainWindow>
#include <QProcess>
#include <QSettings>
#include <QStringList>
#include <QVector3D>

#include <vector>

#include "buildvolume.h"
#include "modelloader.h"
#include "sizereadout.h"
#include "uilanguage.h"

namespace Ui {
class MainWindow;
}

class QLabel;
class QAction;
struct EngineMesh;
struct PrintHead;
struct SliceRequest;
class SerialWidget;
class FirmwareWidget;
class ProgressDialog;
class TriGLWidget;
class ConsoleWidget;
class SliceRun;
class GcodePreview;
struct MeshCommandResult;
class Plate;
class PlateEdit;
struct ModelPlacement;
struct PlacedModel;
class QUndoStack;
class StlContainor;
struct SliceRequest;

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
    // The document: the models on the platform and the edits made to them.
    Plate *plate() const { return platePtr; }
    QUndoStack *undoStack() const { return undo; }

    // Adds the models of a file beside those on the plate (Add model, a
    // drop of several files); false, with the usual message, when the file
    // gives none. The plate and its history are then as they were.
    bool addModelFile(const QString &path);
    // How far the adhesion of the slicing profile in force reaches beyond a
    // model's footprint (mm); arrange and the free-spot search keep it
    // around every model.
    double adhesionMarginMm() const;
    // The support angle of the profile the slicing dialog used last.
    double supportAngleDegrees() const;
    // The lay-flat click: the face under the view's last press goes down.
    void layFlatAtClick(int id);
    // Each model's own settings, support boxes, one at a time
    // (mainwindow_objects.cpp).
    void editObjectSettings();
    void supportBoxAtClick(int id);
    // The point of `face` under the view's last press (platform coordinates).
    QVector3D clickedPoint(const Facet &face) const;
    bool printsOneAtATime() const;
    PrintHead printHead() const;
    // What arrange keeps between neighbours: the adhesion margin, and one
    // at a time at least the print head's clearance.
    double arrangeMarginMm() const;
    // The placement of `model` with `linear` as its linear part, turned where
    // it stands: footprint centre kept, bottom on the platform.
    ModelPlacement turnedPlacement(const PlacedModel &model, const QMatrix4x4 &linear) const;
    // Writes every model of the plate into the 3MF package `path`.
    bool writePlate3mf(const QString &path);
    // Pushes an edit of the plate (the window takes it) as one undo step.
    void applyPlateEdit(PlateEdit *edit);
    // The typed rotate (0), scale (1) and move (2) commands on the
    // selection, as one undo step.
    void applyTypedEdit(int kind, const QVector3D &values);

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
    void on_actionAddModel_triggered();
    void on_actionSaveSelection_triggered();
    void on_actionSelectAll_triggered();
    void on_actionClearSelection_triggered();
    void on_actionDelete_triggered();
    void on_actionDuplicate_triggered();
    void on_actionArrange_triggered();
    void on_actionAutoOrient_triggered();
    void on_actionLayFlat_toggled(bool armed);
    void on_actionSavePlate3mf_triggered();
    void on_actionCheckModel_triggered();
    void on_actionRepairModel_triggered();
    void on_actionSplitParts_triggered();
    void on_actionSimplify_triggered();
    void on_actionCut_triggered();
    void on_actionCutToFit_triggered();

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
    bool refreshPlateActions(); // true when a model is loaded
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
    // Reads a model file with the usual messages; false when it gave none.
    bool readModelObjects(const QString &path, std::vector<LoadedObject> *objects, int *facetCount);
    // Writes the given models baked into one mesh in platform coordinates.
    bool writePlateTo(const QString &path, const QVector<int> &ids, bool wholePlate);
    bool saveModelTo(const QString &path);
    // Writes `mesh` as the STL at `path` unless `reason` already says why it
    // cannot be; a failure is shown with its reason.
    bool writeStlOrWarn(const QString &path, const StlContainor &mesh, QString reason);

    // The plate, and the view's container showing its focused model.
    void setUpPlate();
    void showFocusedModel();
    void pushPlateEdit(PlateEdit *edit);
    void setUpObjects();
    // One at a time and the print head for the run; the refusal (a plate
    // of support boxes only), or empty.
    QString prepareEngineModels(SliceRequest *request) const;
    // "；“a”自有设置：..." for the edited models that have their own settings.
    QString ownSettingsReadout() const;
    QAction *objectSettingsAction = nullptr;
    QAction *blockerAction = nullptr;
    QAction *enforcerAction = nullptr;
    QAction *oneAtATimeAction = nullptr;
    // Pushes new placements as one undo step; false (and nothing pushed)
    // when they change nothing.
    bool pushPlacements(const QString &text, const QVector<ModelPlacement> &after);
    // Applies new placements of the selection (or of every model) as one
    // undo step; false when nothing would change.
    bool placeModels(int kind, const QVector3D &values, const QString &text);
    // The objects read from `path` as new models: one at the platform
    // centre, several where they stand to each other, centred together.
    QVector<PlacedModel> modelsOfObjects(const QString &path, std::vector<LoadedObject> &objects);
    // Replaces the plate with the objects read (Open) or adds them.
    void putLoadedObjects(const QString &path, std::vector<LoadedObject> &objects, bool replace);
    QVector<int> editTargets() const;
    // The size of the given models as the readout and the size check see
    // it, and the readout of the plate (empty without a model).
    ModelExtents plateExtents(const QVector<int> &ids) const;
    QString plateReadout() const;
    void showPlateSize();
    // The mesh commands: the report shown, the edit pushed as one step.
    void applyMeshCommand(const QString &title, MeshCommandResult &&result);
    // After a load: what is wrong with the models read, for the status bar
    // (empty when nothing is).
    QString loadCheckSummary(const QVector<int> &ids) const;
    // The figures of a plate of several models, selection and plate named.
    QString plateFiguresText() const;
    // An estimate stays in the status bar only while it describes the plate.
    void setUpFigures();
    void dropStaleEstimate();

    // Why the plate cannot be sliced (empty when it can: `sliced` then
    // holds the engine's input, as buildEngineInput makes it, and `meshes`
    // the models one by one when they differ).
    QString plateProblem(const SliceRequest &request, StlContainor *sliced,
                         QVector<EngineMesh> *meshes) const;
    void showSliceOutcome();
    void showSlicedToolpath(const QString &gcodePath);
    // The user's model file name, also while a run has the file object
    // naming the engine's copy.
    QString userModelFileName() const;
    void setModelFileName(const QString &path);
    void syncModeChecks();
    // What a drag in the view does: 0 turns the view, 1 moves, 2 scales.
    void setViewMode(int mode);
    void setUpToolBar();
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
    // The plate as it was when the running or last run started.
    quint64 slicedRevision = 0;
    int recentEntryCount = 6;
    QList<QAction *> recentActions;
    QStringList recentFiles;
    QAction *recentSeparator = nullptr;
    QSettings settings;
    GcodePreview *preview = nullptr;
    Plate *platePtr = nullptr;
    QUndoStack *undo = nullptr;
    // The model the view's container shows, and the one being dragged.
    int focusedId = 0;
    int draggedId = 0;
    bool plateWasEmpty = true;
    // The plate the last estimate was worked out for, and the estimate
    // text while the status bar shows it.
    quint64 estimatePlate = 0;
    QString estimateShown;
};

// Set while the one main window exists; read by the message handler.
extern MainWindow *g_mainWindow;

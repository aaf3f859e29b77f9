#pragma once

#include <QObject>
#include <QString>

#include <memory>

#include "gcodereader.h"
#include "toolpathdrawing.h"

class ProgressDialog;
class QAction;
class QComboBox;
class QLabel;
class QMainWindow;
class QMenu;
class QSlider;
class QTimer;
class QToolBar;
class QWidget;
class TriGLWidget;
class Plate;

// The G-code preview commands of the main window: switching the view between
// model and toolpath, the layer slider beside the view with the legend of
// the colours shown, the tool-head slider below it, the layer line in the
// status bar, showing travel, and opening an existing G-code file. The
// toolpath itself lives in the view.
//
// A file opened by the user (not the window's own slice) brings its own
// figures: the time and filament its header states go to the window's
// result line (none where it states none), its name to the title, and the
// camera is fitted to the toolpath.
//
// A file is read and its drawing data built on a worker thread while the
// window's event loop runs on, with a progress dialog (shown once the read
// takes a moment) whose button cancels. The view keeps what it shows until
// the new toolpath is ready: the worker fills a toolpath of its own, which
// the GUI thread hands to the GL a slice per event-loop turn and then puts
// in place of the old one.
class GcodePreview : public QObject
{
    Q_OBJECT

public:
    // Puts its commands after `openAction` (file menu and tool bar) and at the
    // end of `modelMenu`, and its slider beside `view`.
    GcodePreview(QMainWindow *window, TriGLWidget *view, QAction *openAction, QMenu *fileMenu,
                 QMenu *modelMenu, QToolBar *toolBar);
    ~GcodePreview() override;

    // Starts reading a G-code file into the view; opened() tells the end.
    // The view stays as it was unless `show` is set; with `warn` a failure
    // is also shown in a message box. A read under way is cancelled first.
    // Anything but a regular file is refused at once.
    void open(const QString &path, bool show, bool warn, bool ownSlice = false);
    // open() and waits for its end with the event loop running; false with
    // a message for the user when the file cannot be read or holds nothing
    // to show (an empty message when cancelled).
    bool load(const QString &path, bool show, QString *error = nullptr);
    // The plate the toolpath is made for: any change of it drops the
    // toolpath.
    void setPlate(const Plate *plate);
    // Drops the toolpath when the plate or the view's model is no longer
    // what it was made for.
    void dropIfStale();
    bool isLoading() const;
    // Stops a read under way; the view keeps what it showed.
    void cancelLoad();
    ProgressDialog *progressDialog() const { return progress; }
    // How long a read runs before the progress dialog shows, in ms.
    void setProgressDelay(int msecs);
    // Bytes handed to the GL per event-loop turn.
    void setUploadStep(qint64 bytes) { uploadStep = bytes; }
    // Vertices the far layers may keep (the drawing's default otherwise).
    void setFarBudget(qint64 vertices) { farBudget = vertices; }
    // Vertices per GL buffer (the drawing's default otherwise).
    void setChunkVertices(qint64 vertices) { chunkVertices = vertices; }
    // Forgets the toolpath and shows the model.
    void clear();
    void setShown(bool shown);
    bool isShown() const;
    bool hasToolpath() const;
    void setLayer(int number); // 1 .. layerCount()
    int layer() const;
    int layerCount() const;
    QString layerText() const; // the status bar line
    // The tool head: the first `moves` moves of the current layer drawn.
    void setHeadMove(qint64 moves);
    qint64 headMove() const;
    QString headText() const; // the line beside the tool-head slider
    // What the lines are coloured by (the drop-down beside the slider).
    void setColorBy(ToolpathDrawing::ColorBy by);
    ToolpathDrawing::ColorBy colorBy() const;
    // A value of a view as the legend words it ("12.5 mm/s").
    static QString valueText(ToolpathDrawing::ColorBy by, double value);
    // What the file says of itself ("the file's own estimate: ..."), empty
    // when it says nothing.
    QString statedText() const;
    // The legend as shown (rich text).
    QString legendText() const;

    QAction *previewAction() const { return preview; }
    QAction *openGcodeAction() const { return openGcode; }
    QAction *travelAction() const { return travel; }
    QSlider *layerSlider() const { return slider; }
    QSlider *headSlider() const { return headBar; }
    QLabel *headLabel() const { return headInfo; }
    QLabel *legendLabel() const { return legend; }
    QComboBox *viewChoice() const { return viewBox; }
    QWidget *layerPanel() const { return panel; }
    QLabel *layerStatus() const { return statusText; }
    QLabel *layerTimeLabel() const { return timeLabel; }

public slots:
    // The command beside Open: asks for a file and previews it.
    void openFile();

signals:
    // A read started by open() has ended: shown, failed (with the message)
    // or cancelled (no message).
    void opened(bool ok, const QString &error);
    // A file the user opened is shown: the figures it states about itself
    // for the window's result line (empty when it states none).
    void fileFiguresShown(const QString &text);
    // That file's toolpath is no longer shown (back to the model, dropped,
    // cleared): the window's own figures again.
    void fileFiguresHidden();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Job;
    void refresh();
    void readDone(const std::shared_ptr<Job> &done);
    void uploadMore();
    void endLoad(bool ok, const QString &message);
    void frameToolpath(const GcodeReader::Extent &extent);
    void refreshHead();
    void refreshLegend();
    // The title names a file the user opened while its toolpath is shown.
    void refreshTitle();
    static QString featureText(GcodeReader::Feature feature);
    QString legendNotes() const;

    QMainWindow *window;
    TriGLWidget *view;
    QAction *preview = nullptr;
    QAction *openGcode = nullptr;
    QAction *travel = nullptr;
    const Plate *plate = nullptr;
    quint64 plateRevision = 0;
    QWidget *panel = nullptr;
    QSlider *slider = nullptr;
    QLabel *numberLabel = nullptr;
    QLabel *zLabel = nullptr;
    QLabel *timeLabel = nullptr;
    QLabel *statusText = nullptr;
    QLabel *legend = nullptr;
    QComboBox *viewBox = nullptr;
    QWidget *headRow = nullptr;
    QSlider *headBar = nullptr;
    QLabel *headInfo = nullptr;
    // A file the user opened (empty for the window's own slice), and the
    // window title it replaced while shown.
    QString foreignPath;
    QString titleBefore;
    QString titleShown;
    ProgressDialog *progress = nullptr;
    QTimer *showProgress = nullptr;
    QTimer *pollProgress = nullptr;
    std::shared_ptr<Job> job;
    qint64 uploadStep = 4 << 20;
    qint64 farBudget = -1;
    qint64 chunkVertices = ToolpathDrawing::defaultChunkVertices;
};

#pragma once

#include <QObject>
#include <QString>

class QAction;
class QLabel;
class QMainWindow;
class QMenu;
class QSlider;
class QToolBar;
class QWidget;
class TriGLWidget;
class Plate;

// The G-code preview commands of the main window: switching the view between
// model and toolpath, the layer slider beside the view, the layer line in the
// status bar, showing travel, and opening an existing G-code file. The
// toolpath itself lives in the view.
class GcodePreview : public QObject
{
    Q_OBJECT

public:
    // Puts its commands after `openAction` (file menu and tool bar) and at the
    // end of `modelMenu`, and its slider beside `view`.
    GcodePreview(QMainWindow *window, TriGLWidget *view, QAction *openAction, QMenu *fileMenu,
                 QMenu *modelMenu, QToolBar *toolBar);

    // Reads a G-code file into the view; false with a message for the user
    // when it cannot be read or holds nothing to show. The view stays as it
    // was unless `show` is set.
    bool load(const QString &path, bool show, QString *error = nullptr);
    // The plate the toolpath is made for: any change of it drops the
    // toolpath.
    void setPlate(const Plate *plate);
    // Drops the toolpath when the plate or the view's model is no longer
    // what it was made for.
    void dropIfStale();
    // Forgets the toolpath and shows the model.
    void clear();
    void setShown(bool shown);
    bool isShown() const;
    bool hasToolpath() const;
    void setLayer(int number); // 1 .. layerCount()
    int layer() const;
    int layerCount() const;
    QString layerText() const; // the status bar line

    QAction *previewAction() const { return preview; }
    QAction *openGcodeAction() const { return openGcode; }
    QAction *travelAction() const { return travel; }
    QSlider *layerSlider() const { return slider; }
    QWidget *layerPanel() const { return panel; }
    QLabel *layerStatus() const { return statusText; }

public slots:
    // The command beside Open: asks for a file and previews it.
    void openFile();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refresh();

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
    QLabel *statusText = nullptr;
};

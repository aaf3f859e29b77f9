#include "gcodepreview.h"

#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QSlider>
#include <QStatusBar>
#include <QThread>
#include <QTimer>
#include <QToolBar>

#include "elidinglabel.h"
#include "gcodereader.h"
#include "plate.h"
#include "modelfileio.h"
#include "progressdialog.h"
#include "triglwidget.h"

// One read: the worker fills `prepared` and the outcome, then the GUI thread
// uploads `pending` and swaps it into the view.
struct GcodePreview::Job
{
    QString path;
    bool show = false;
    bool warn = false;
    std::unique_ptr<QFile> file;
    GcodeReader::Control control;
    // Written by the worker, read once it has finished.
    bool ok = false;
    bool nothingToShow = false;
    QString error;
    ToolpathDrawing::Prepared prepared;
    QThread *thread = nullptr;
    ToolpathDrawing pending;
    bool uploading = false;
    bool busyCursor = false;
    quint64 plateRevision = 0; // the plate the toolpath is read for
};

GcodePreview::GcodePreview(QMainWindow *window, TriGLWidget *view, QAction *openAction,
                           QMenu *fileMenu, QMenu *modelMenu, QToolBar *toolBar)
    : QObject(window)
    , window(window)
    , view(view)
{
    preview
        = new QAction(QIcon(QStringLiteral(":/images/preview.png")), tr("切片预览(&p)"), window);
    preview->setObjectName(QStringLiteral("actionPreview"));
    preview->setToolTip(tr("在模型与切片路径预览之间切换(p)"));
    preview->setCheckable(true);
    preview->setEnabled(false);
    openGcode = new QAction(QIcon(QStringLiteral(":/images/opengcode.png")),
                            tr("打开 G-code 预览(&g)"), window);
    openGcode->setObjectName(QStringLiteral("actionOpenGcode"));
    openGcode->setToolTip(tr("打开已有的 G-code 文件并预览其切片路径(g)"));
    travel = new QAction(tr("显示空走路径"), window);
    travel->setObjectName(QStringLiteral("actionShowTravel"));
    travel->setCheckable(true);
    travel->setEnabled(false);

    QAction *afterOpen = nullptr;
    const QList<QAction *> fileActions = fileMenu->actions();
    const int openIndex = fileActions.indexOf(openAction);
    if (openIndex >= 0 && openIndex + 1 < fileActions.size())
        afterOpen = fileActions.at(openIndex + 1);
    fileMenu->insertAction(afterOpen, openGcode);
    const QList<QAction *> barActions = toolBar->actions();
    const int barIndex = barActions.indexOf(openAction);
    toolBar->insertAction(
        barIndex >= 0 && barIndex + 1 < barActions.size() ? barActions.at(barIndex + 1) : nullptr,
        openGcode);
    modelMenu->addSeparator();
    modelMenu->addAction(preview);
    modelMenu->addAction(travel);
    toolBar->addAction(preview);

    // The layer control: number on top, slider, Z below, travel switch.
    panel = new QWidget(view->parentWidget());
    panel->setObjectName(QStringLiteral("layerPanel"));
    auto *column = new QVBoxLayout(panel);
    column->setContentsMargins(2, 2, 2, 2);
    numberLabel = new QLabel(panel);
    numberLabel->setAlignment(Qt::AlignCenter);
    slider = new QSlider(Qt::Vertical, panel);
    slider->setObjectName(QStringLiteral("layerSlider"));
    slider->setPageStep(10);
    slider->setFocusPolicy(Qt::NoFocus);
    zLabel = new QLabel(panel);
    zLabel->setAlignment(Qt::AlignCenter);
    auto *travelBox = new QCheckBox(tr("空走"), panel);
    column->addWidget(numberLabel);
    column->addWidget(slider, 1, Qt::AlignHCenter);
    column->addWidget(zLabel);
    column->addWidget(travelBox);
    panel->hide();
    // In the status bar a widget of its own: a message there (or a menu's
    // status tip) would wipe out a line shown as a message.
    statusText = new ElidingLabel(window);
    statusText->setObjectName(QStringLiteral("layerStatus"));
    window->statusBar()->addWidget(statusText, 1);
    statusText->hide();
    if (auto *layout = qobject_cast<QBoxLayout *>(view->parentWidget()->layout())) {
        const int index = layout->indexOf(view);
        layout->removeWidget(view);
        auto *row = new QHBoxLayout;
        row->setSpacing(1);
        row->addWidget(view, 1);
        row->addWidget(panel);
        layout->insertLayout(qMax(0, index), row, 1);
    }

    // Page Up / Down and the arrows move through the layers while the view
    // has the focus.
    view->setFocusPolicy(Qt::StrongFocus);
    view->installEventFilter(this);

    connect(preview, &QAction::toggled, this, &GcodePreview::setShown);
    connect(openGcode, &QAction::triggered, this, &GcodePreview::openFile);
    connect(travel, &QAction::toggled, this, [this](bool on) {
        this->view->setToolpathTravelShown(on);
        this->view->updateGL();
    });
    connect(travel, &QAction::toggled, travelBox, &QCheckBox::setChecked);
    connect(travelBox, &QCheckBox::toggled, travel, &QAction::setChecked);
    connect(slider, &QSlider::valueChanged, this, &GcodePreview::setLayer);
    connect(view, &TriGLWidget::previewDropped, this, &GcodePreview::refresh);
    // Checked before each frame too: the model can be changed in place.
    connect(view, &TriGLWidget::aboutToPaint, this, &GcodePreview::dropIfStale);

    progress = new ProgressDialog(window);
    progress->setObjectName(QStringLiteral("gcodeProgress"));
    progress->setWindowModality(Qt::WindowModal);
    // Its button, Escape and closing it all stop the read.
    connect(progress, &ProgressDialog::userCanceled, this, &GcodePreview::cancelLoad);
    connect(progress, &QDialog::rejected, this, &GcodePreview::cancelLoad);
    showProgress = new QTimer(this);
    showProgress->setSingleShot(true);
    showProgress->setInterval(300);
    connect(showProgress, &QTimer::timeout, this, [this] {
        if (isLoading())
            progress->show();
    });
    pollProgress = new QTimer(this);
    pollProgress->setInterval(50);
    connect(pollProgress, &QTimer::timeout, this, [this] {
        if (!job)
            return;
        const qint64 total = job->control.total, done = job->control.done;
        if (total > 0)
            progress->setProgress(int(qBound<qint64>(0, done * 100 / total, 100)));
    });
    refresh();
}

void GcodePreview::setPlate(const Plate *plate)
{
    if (this->plate)
        disconnect(this->plate, nullptr, this, nullptr);
    this->plate = plate;
    if (plate) {
        plateRevision = plate->revision();
        connect(plate, &Plate::changed, this, &GcodePreview::dropIfStale);
    }
}

void GcodePreview::dropIfStale()
{
    if (view->toolpath.isEmpty())
        return;
    const bool plateMoved = plate && plate->revision() != plateRevision;
    if (!plateMoved && !view->toolpath.isStaleFor(view->container))
        return;
    // Also reached from inside a frame: the widgets follow once it is done.
    // The GL buffers go only in their own context.
    if (view->isValid())
        view->makeCurrent();
    view->clearToolpath();
    QMetaObject::invokeMethod(
        this, [this] { emit view->previewDropped(); }, Qt::QueuedConnection);
}

GcodePreview::~GcodePreview()
{
    if (job && job->thread) {
        job->control.cancel = true;
        job->thread->wait();
    }
}

void GcodePreview::setProgressDelay(int msecs)
{
    showProgress->setInterval(msecs);
}

bool GcodePreview::isLoading() const
{
    return bool(job);
}

void GcodePreview::open(const QString &path, bool show, bool warn)
{
    cancelLoad();
    auto next = std::make_shared<Job>();
    next->path = path;
    next->show = show;
    next->warn = warn;
    next->file = std::make_unique<QFile>();
    // Never waits: a FIFO or a device is refused here, at once.
    QString reason;
    if (!openModelForReading(path, next->file.get(), &reason)) {
        job = next;
        endLoad(false,
                tr("无法读取 G-code 文件 %1：%2").arg(QDir::toNativeSeparators(path), reason));
        return;
    }
    job = next;
    // The model the toolpath will belong to is the one shown now.
    job->pending.bindModel(view->container);
    job->plateRevision = plate ? plate->revision() : 0;
    const qint64 budget = farBudget;
    Job *work = job.get();
    job->thread = QThread::create([work, budget] {
        GcodeReader reader;
        QString error;
        if (!reader.readOpenFile(work->file.get(), &error, &work->control)) {
            work->error = error;
            return;
        }
        work->file->close();
        if (reader.summary().extrusionMoves == 0 || reader.layers().empty()) {
            work->nothingToShow = true;
            return;
        }
        work->prepared = budget >= 0 ? ToolpathDrawing::prepare(std::move(reader), budget)
                                     : ToolpathDrawing::prepare(std::move(reader));
        work->ok = true;
    });
    const std::weak_ptr<Job> weak = job;
    connect(job->thread, &QThread::finished, this, [this, weak] {
        if (const std::shared_ptr<Job> done = weak.lock())
            readDone(done);
    });
    progress->restart();
    progress->setWindowTitle(tr("请稍后，正在读取 G-code......"));
    progress->setLabelText(tr("正在读取 %1").arg(QFileInfo(path).fileName()));
    showProgress->start();
    pollProgress->start();
    QApplication::setOverrideCursor(Qt::BusyCursor);
    job->busyCursor = true;
    job->thread->start();
}

void GcodePreview::readDone(const std::shared_ptr<Job> &done)
{
    if (done != job)
        return; // cancelled meanwhile
    job->thread->wait();
    delete job->thread;
    job->thread = nullptr;
    job->file.reset();
    const QString shown = QDir::toNativeSeparators(job->path);
    if (job->control.cancel) {
        endLoad(false, QString());
        return;
    }
    if (!job->ok) {
        endLoad(false,
                job->nothingToShow
                    ? tr("%1 中没有可预览的挤出路径，它可能不是 G-code 文件。").arg(shown)
                    : tr("无法读取 G-code 文件 %1：%2").arg(shown, job->error));
        return;
    }
    // Opened, edited or moved meanwhile: this is not the model's toolpath.
    if (job->pending.isStaleFor(view->container)
        || (plate && plate->revision() != job->plateRevision)) {
        endLoad(false, QString());
        return;
    }
    const GcodeReader::Summary &s = job->prepared.reader.summary();
    qDebug("G-code preview: %s, %d layers, %lld extrusion moves, %.1f mm of filament",
           qUtf8Printable(shown), s.layerCount, s.extrusionMoves, s.filamentMm);
    job->pending.setToolpath(std::move(job->prepared), view->container);
    job->uploading = true;
    progress->setLabelText(tr("正在准备显示 %1").arg(QFileInfo(job->path).fileName()));
    uploadMore();
}

// One slice of the upload per event-loop turn, then the swap.
void GcodePreview::uploadMore()
{
    if (!job || !job->uploading)
        return;
    view->makeCurrent();
    if (!job->pending.upload(uploadStep)) {
        QTimer::singleShot(0, this, &GcodePreview::uploadMore);
        return;
    }
    view->setToolpath(std::move(job->pending));
    plateRevision = job->plateRevision;
    view->setToolpathTravelShown(travel->isChecked());
    view->setPreviewShown(job->show || view->previewShown);
    endLoad(true, QString());
}

void GcodePreview::cancelLoad()
{
    if (!job)
        return;
    job->control.cancel = true;
    if (job->thread) {
        // Stops within one block of the file.
        job->thread->wait();
        delete job->thread;
        job->thread = nullptr;
    }
    if (job->uploading) {
        view->makeCurrent();
        job->pending.clear();
    }
    endLoad(false, QString());
}

void GcodePreview::endLoad(bool ok, const QString &message)
{
    const std::shared_ptr<Job> ended = std::move(job);
    job.reset();
    showProgress->stop();
    pollProgress->stop();
    if (progress->isVisible()) {
        // Once shown, the dialog goes after the view has drawn the new
        // toolpath: what it uncovers is then drawn at a later turn of the
        // event loop, not in the same one as that first frame.
        if (ok)
            QTimer::singleShot(0, progress, [this] {
                if (!isLoading())
                    progress->hide();
            });
        else
            progress->hide();
    }
    if (ended && ended->busyCursor)
        QApplication::restoreOverrideCursor();
    refresh();
    if (ok)
        view->updateGL();
    if (!message.isEmpty()) {
        qDebug("G-code preview: %s", qUtf8Printable(message));
        if (ended && ended->warn)
            QMessageBox::warning(window, tr("无法预览"), message, QMessageBox::Ok);
    }
    emit opened(ok, message);
}

bool GcodePreview::load(const QString &path, bool show, QString *error)
{
    bool ended = false, ok = false;
    QString message;
    QEventLoop loop;
    const QMetaObject::Connection c
        = connect(this, &GcodePreview::opened, &loop, [&](bool result, const QString &text) {
              ended = true;
              ok = result;
              message = text;
              loop.quit();
          });
    open(path, show, false);
    if (!ended)
        loop.exec();
    disconnect(c);
    if (error)
        *error = message;
    return ok;
}

void GcodePreview::openFile()
{
    const QString path = QFileDialog::getOpenFileName(window, tr("打开 G-code 文件"), QString(),
                                                      tr("GCode RoutePath Files (*.gcode)"));
    if (path.isEmpty())
        return;
    open(path, true, true);
}

void GcodePreview::clear()
{
    cancelLoad();
    const bool had = hasToolpath() || view->previewShown;
    // The GL buffers go only in their own context.
    if (view->isValid())
        view->makeCurrent();
    view->clearToolpath();
    refresh();
    if (had)
        view->updateGL();
}

void GcodePreview::setShown(bool shown)
{
    shown = shown && hasToolpath();
    if (view->previewShown == shown)
        return;
    view->setPreviewShown(shown);
    refresh();
    view->updateGL();
}

bool GcodePreview::isShown() const
{
    return view->previewShown && hasToolpath();
}

bool GcodePreview::hasToolpath() const
{
    return !view->toolpath.isEmpty();
}

void GcodePreview::setLayer(int number)
{
    if (!hasToolpath() || number - 1 == view->toolpath.currentLayer())
        return;
    view->setToolpathLayer(number - 1);
    refresh();
    view->updateGL();
}

int GcodePreview::layer() const
{
    return hasToolpath() ? view->toolpath.currentLayer() + 1 : 0;
}

int GcodePreview::layerCount() const
{
    return view->toolpath.layerCount();
}

QString GcodePreview::layerText() const
{
    const float z = view->toolpath.layerZ(layer() - 1);
    return tr("第 %1 层，共 %2 层，Z = %3 mm")
        .arg(layer())
        .arg(layerCount())
        .arg(double(z), 0, 'f', 2);
}

// Brings the commands, slider and status line in line with the view.
void GcodePreview::refresh()
{
    const bool have = hasToolpath();
    const bool shown = isShown();
    preview->setEnabled(have);
    {
        const QSignalBlocker block(preview);
        preview->setChecked(shown);
    }
    travel->setEnabled(have);
    panel->setVisible(shown);
    if (have) {
        const QSignalBlocker block(slider);
        slider->setRange(1, layerCount());
        slider->setValue(layer());
        numberLabel->setText(QString::number(layer()));
        zLabel->setText(QString::number(double(view->toolpath.layerZ(layer() - 1)), 'f', 2));
    }
    statusText->setText(layerText());
    statusText->setVisible(shown);
    // A message would hide the layer line; the view has changed anyway.
    if (shown)
        window->statusBar()->clearMessage();
}

bool GcodePreview::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == view && event->type() == QEvent::KeyPress && isShown()) {
        switch (static_cast<QKeyEvent *>(event)->key()) {
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_Home:
        case Qt::Key_End:
            QCoreApplication::sendEvent(slider, event);
            return true;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

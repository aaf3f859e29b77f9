#include "gcodepreview.h"

#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QMatrix4x4>
#include <QMenu>
#include <QMessageBox>
#include <QSlider>
#include <QStatusBar>
#include <QThread>
#include <QTimer>
#include <QToolBar>

#include <array>
#include <climits>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <cmath>

#include "elidinglabel.h"
#include "engineoutput.h"
#include "gcodereader.h"
#include "plate.h"
#include "modelfileio.h"
#include "progressdialog.h"
#include "triglwidget.h"

namespace {

QString hms(double seconds)
{
    return formatPrintTime(QString::number(qint64(std::llround(seconds))));
}

// "42.5 s", "3:07", "1:02:03": short enough for the layer column.
QString shortTime(double seconds)
{
    if (seconds < 60)
        return QStringLiteral("%1 s").arg(seconds, 0, 'f', 1);
    const qint64 s = std::llround(seconds);
    if (s < 3600)
        return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2:%3")
        .arg(s / 3600)
        .arg(s % 3600 / 60, 2, 10, QLatin1Char('0'))
        .arg(s % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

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
    bool ownSlice = false;
    bool framed = false; // the camera was fitted to the file being uploaded
    std::array<double, 4> cameraBefore {}; // pan x, y, z and zoom
    // Touched on the GUI thread only. It is bound to the model before the read starts, so that a
    // later change of the model can be noticed.
    ToolpathDrawing pending;
    bool uploading = false;
    // Set once the override cursor is in place, so endLoad() restores it only for a read that got
    // that far; Qt keeps these cursors on a stack.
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

    // Beside the view: the legend, then the layer control (number on top,
    // slider, Z below, travel switch). Below it: the tool-head slider.
    panel = new QWidget(view->parentWidget());
    panel->setObjectName(QStringLiteral("layerPanel"));
    auto *panelRow = new QHBoxLayout(panel);
    panelRow->setContentsMargins(2, 2, 2, 2);
    legend = new QLabel(panel);
    legend->setObjectName(QStringLiteral("previewLegend"));
    legend->setTextFormat(Qt::RichText);
    legend->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    legend->setMaximumWidth(240);
    // Held to its width: a long line wraps rather than being cut.
    legend->setWordWrap(true);
    auto *legendColumn = new QVBoxLayout;
    viewBox = new QComboBox(panel);
    viewBox->setObjectName(QStringLiteral("viewBox"));
    viewBox->setToolTip(tr("颜色："));
    for (const QString &name : {tr("按特征"), tr("速度"), tr("线宽"), tr("层高"), tr("体积流量"),
                                tr("风扇"), tr("温度"), tr("层耗时")})
        viewBox->addItem(name);
    viewBox->setFocusPolicy(Qt::NoFocus);
    legendColumn->addWidget(viewBox);
    legendColumn->addWidget(legend);
    legendColumn->addStretch(1);
    panelRow->addLayout(legendColumn);
    auto *column = new QVBoxLayout;
    panelRow->addLayout(column);
    numberLabel = new QLabel(panel);
    numberLabel->setAlignment(Qt::AlignCenter);
    slider = new QSlider(Qt::Vertical, panel);
    slider->setObjectName(QStringLiteral("layerSlider"));
    slider->setPageStep(10);
    slider->setFocusPolicy(Qt::NoFocus);
    zLabel = new QLabel(panel);
    zLabel->setAlignment(Qt::AlignCenter);
    timeLabel = new QLabel(panel);
    timeLabel->setObjectName(QStringLiteral("layerTime"));
    timeLabel->setAlignment(Qt::AlignCenter);
    auto *travelBox = new QCheckBox(tr("空走"), panel);
    column->addWidget(numberLabel);
    column->addWidget(slider, 1, Qt::AlignHCenter);
    column->addWidget(zLabel);
    column->addWidget(timeLabel);
    column->addWidget(travelBox);
    panel->hide();
    headRow = new QWidget(view->parentWidget());
    headRow->setObjectName(QStringLiteral("headPanel"));
    auto *headLayout = new QHBoxLayout(headRow);
    headLayout->setContentsMargins(2, 0, 2, 0);
    headBar = new QSlider(Qt::Horizontal, headRow);
    headBar->setObjectName(QStringLiteral("headSlider"));
    headBar->setFocusPolicy(Qt::NoFocus);
    headInfo = new QLabel(headRow);
    headInfo->setObjectName(QStringLiteral("headInfo"));
    // A long line never widens the window.
    headInfo->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    headLayout->addWidget(headBar, 2);
    headLayout->addWidget(headInfo, 3);
    headRow->hide();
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
        auto *viewColumn = new QVBoxLayout;
        viewColumn->setSpacing(1);
        viewColumn->addWidget(view, 1);
        viewColumn->addWidget(headRow);
        row->addLayout(viewColumn, 1);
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
        refreshLegend();
        this->view->updateGL();
    });
    connect(travel, &QAction::toggled, travelBox, &QCheckBox::setChecked);
    connect(travelBox, &QCheckBox::toggled, travel, &QAction::setChecked);
    connect(slider, &QSlider::valueChanged, this, &GcodePreview::setLayer);
    connect(headBar, &QSlider::valueChanged, this, [this](int value) { setHeadMove(value); });
    connect(viewBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this](int index) { setColorBy(ToolpathDrawing::ColorBy(index)); });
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

// Follows one plate at a time. The old one is disconnected first, or its changes would still reach
// dropIfStale(). With null only the model is checked.
void GcodePreview::setPlate(const Plate *plate)
{
    if (this->plate)
        disconnect(this->plate, nullptr, this, nullptr);
    this->plate = plate;
    if (plate) {
        // A toolpath already in the view is measured against this plate's present revision from
        // now on.
        plateRevision = plate->revision();
        connect(plate, &Plate::changed, this, &GcodePreview::dropIfStale);
    }
}

void GcodePreview::dropIfStale()
{
    if (view->toolpath.isEmpty())
        return;
    // The plate is the document: any change of it, or a drag that shows its
    // model elsewhere, leaves the toolpath behind. Without a plate, the
    // view's own model decides.
    if (plate) {
        const bool dragged = view->draggedModel() && !view->dragDelta().isIdentity();
        if (plate->revision() == plateRevision && !dragged)
            return;
    } else if (!view->toolpath.isStaleFor(view->container)) {
        return;
    }
    // Also reached from inside a frame: the widgets follow once it is done.
    // The GL buffers go only in their own context.
    if (view->isValid())
        view->makeCurrent();
    view->clearToolpath();
    foreignPath.clear();
    QMetaObject::invokeMethod(
        this, [this] { emit view->previewDropped(); }, Qt::QueuedConnection);
}

GcodePreview::~GcodePreview()
{
    // The worker writes into the job through a plain pointer, so the job may not be freed until
    // the thread has ended.
    if (job && job->thread) {
        job->control.cancel = true;
        job->thread->wait();
    }
}

void GcodePreview::setProgressDelay(int msecs)
{
    showProgress->setInterval(msecs);
}

// True from open() until endLoad(), the upload included, not just while the thread runs.
bool GcodePreview::isLoading() const
{
    return bool(job);
}

void GcodePreview::open(const QString &path, bool show, bool warn, bool ownSlice)
{
    cancelLoad();
    auto next = std::make_shared<Job>();
    next->path = path;
    next->show = show;
    next->warn = warn;
    next->ownSlice = ownSlice;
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
    const qint64 budget = farBudget >= 0 ? farBudget : ToolpathDrawing::defaultFarBudget;
    const qint64 chunk = chunkVertices;
    Job *work = job.get();
    job->thread = QThread::create([work, budget, chunk] {
        GcodeReader reader;
        // A core left to the window, so that it goes on answering.
        reader.setThreads(std::max(1, QThread::idealThreadCount() - 1));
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
        work->prepared = ToolpathDrawing::prepare(std::move(reader), budget, chunk);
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
    if (plate ? plate->revision() != job->plateRevision
              : job->pending.isStaleFor(view->container)) {
        endLoad(false, QString());
        return;
    }
    const GcodeReader::Summary &s = job->prepared.reader.summary();
    qDebug("G-code preview: %s, %d layers, %lld extrusion moves, %.1f mm of filament",
           qUtf8Printable(shown), s.layerCount, s.extrusionMoves, s.filamentMm);
    job->pending.setToolpath(std::move(job->prepared), view->container);
    job->pending.setColorBy(ToolpathDrawing::ColorBy(viewBox->currentIndex()));
    job->uploading = true;
    // A file the user opened is framed now: the view's repaint for it comes
    // in a turn of its own, not beside the new toolpath's first frame.
    if (!job->ownSlice && (job->show || view->previewShown)) {
        job->cameraBefore = {view->panX, view->panY, view->panZ, view->zoom};
        job->framed = true;
        frameToolpath(job->pending.extent());
    }
    progress->setLabelText(tr("正在准备显示 %1").arg(QFileInfo(job->path).fileName()));
    // The GL's buffers come at the next turn: this one has ended a thread.
    QTimer::singleShot(0, this, &GcodePreview::uploadMore);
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
    // The toolpath shown before goes at a later turn, not in the one that
    // draws the new one.
    auto retired = std::make_shared<ToolpathDrawing>(view->takeToolpath());
    view->setToolpath(std::move(job->pending));
    // Two turns on: after the first frame and the progress dialog's going.
    QTimer::singleShot(0, this, [this, retired] {
        QTimer::singleShot(0, this, [this, retired] {
            if (view->isValid())
                view->makeCurrent();
            retired->clear();
#ifdef __GLIBC__
            // The driver's buffers come from the heap: give it back, a turn later.
            QTimer::singleShot(0, this, [] { malloc_trim(0); });
#endif
        });
    });
    plateRevision = job->plateRevision;
    view->setToolpathTravelShown(travel->isChecked());
    view->setPreviewShown(job->show || view->previewShown);
    foreignPath = job->ownSlice ? QString() : job->path;
    if (!job->ownSlice) {
        // Never the plate's estimate beside another file's toolpath.
        emit fileFiguresShown(statedText());
    }
    endLoad(true, QString());
}

QString GcodePreview::statedText() const
{
    if (!hasToolpath())
        return QString();
    const GcodeFigures &f = view->toolpath.data().summary().stated;
    QString text;
    if (f.hasSeconds() && f.hasFilament())
        text = tr("文件自带估计：打印耗时 %1，耗材 %2 m")
                   .arg(hms(f.seconds))
                   .arg(f.filamentMm / 1000, 0, 'f', 2);
    else if (f.hasSeconds())
        text = tr("文件自带估计：打印耗时 %1").arg(hms(f.seconds));
    else if (f.hasFilament())
        text = tr("文件自带估计：耗材 %1 m").arg(f.filamentMm / 1000, 0, 'f', 2);
    if (f.hasGrams() && !text.isEmpty())
        text += tr("（%1 g）").arg(f.filamentGrams, 0, 'f', 2);
    return text;
}

// Keeps the view's turn and tilt and moves and zooms it so that the whole
// toolpath fills most of it.
void GcodePreview::frameToolpath(const GcodeReader::Extent &e)
{
    if (!e.valid)
        return;
    const QVector3D low(float(e.min[0]), float(e.min[1]), float(e.min[2]));
    const QVector3D high(float(e.max[0]), float(e.max[1]), float(e.max[2]));
    const QVector3D centre
        = (low + high) / 2 - QVector3D(float(view->platformHalfX), float(view->platformHalfY), 0);
    const double radius = std::max(5.0, double((high - low).length()) / 2);
    QMatrix4x4 turn;
    turn.rotate(view->xRot, 1, 0, 0);
    turn.rotate(view->zRot, 0, 0, 1);
    const QVector3D seen = turn.map(centre);
    const double distance = -(double(view->panZ) + double(seen.z()));
    if (distance <= radius)
        return; // would put the eye inside the print; leave the view
    // The sphere round the toolpath within 90 % of the narrower side.
    const double tangent = radius / std::sqrt(distance * distance - radius * radius);
    const double narrower = std::min(1.0, view->aspect > 0 ? view->aspect : 1.0);
    const double zoom = qBound(0.01, 0.1 * tangent / narrower / 0.9, 0.2);
    view->setPan(-seen.x(), -seen.y(), view->panZ);
    view->setZoom(zoom);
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
    if (job->framed) {
        // The camera as it was for what stays shown.
        const auto &c = job->cameraBefore;
        view->setPan(float(c[0]), float(c[1]), float(c[2]));
        view->setZoom(c[3]);
    }
    endLoad(false, QString());
}

void GcodePreview::endLoad(bool ok, const QString &message)
{
    // Moved out first, so isLoading() is already false for the slots and the message box's event
    // loop reached below, and a new read may start from them. The local pointer keeps the flags
    // readable to the end.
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
                // A new read may have begun before this turn comes. It uses the same dialog, which
                // then stays up.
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
    // Comes last, after any message box has been closed, so a receiver finds the view and the
    // commands up to date.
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
    // A refused file has already emitted opened() inside open(). Entering the loop then would wait
    // for a signal that has come and gone.
    if (!ended)
        loop.exec();
    disconnect(c);
    if (error)
        *error = message;
    return ok;
}

void GcodePreview::openFile()
{
    const QString path = QFileDialog::getOpenFileName(
        window, tr("打开 G-code 文件"), QString(),
        tr("G-code 文件 (*.gcode *.gco *.g)") + QStringLiteral(";;") + tr("所有文件 (*)"));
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
    foreignPath.clear();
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
    // Drawn at the next turn: a held key's steps become one frame.
    view->update();
}

void GcodePreview::setHeadMove(qint64 moves)
{
    if (!hasToolpath() || moves == view->toolpath.headMove())
        return;
    view->setToolpathHead(moves);
    refreshHead();
    view->update();
}

qint64 GcodePreview::headMove() const
{
    return view->toolpath.headMove();
}

QString GcodePreview::headText() const
{
    if (!hasToolpath())
        return QString();
    const ToolpathDrawing &t = view->toolpath;
    const qint64 vertex = t.headVertex();
    QString text = tr("第 %1 步，共 %2 步：%3")
                       .arg(t.headMove())
                       .arg(t.layerMoves())
                       .arg(featureText(t.featureAt(vertex)));
    const float speed = t.valueAt(ToolpathDrawing::ColorBy::Speed, vertex);
    const GcodeReader::Times &times = t.data().moveTimes();
    if (t.headMove() > 0 && !std::isnan(speed) && size_t(vertex) < times.size())
        text += tr("，%1 mm/s，%2 s")
                    .arg(double(speed), 0, 'f', 1)
                    .arg(double(float(times[size_t(vertex)])), 0, 'f', 3);
    return text;
}

int GcodePreview::layer() const
{
    // 0 stands for no toolpath, as real numbers start at 1.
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

QString GcodePreview::featureText(GcodeReader::Feature feature)
{
    switch (feature) {
    case GcodeReader::Travel:
        return tr("空走");
    case GcodeReader::WallOuter:
        return tr("外墙");
    case GcodeReader::WallInner:
        return tr("内墙");
    case GcodeReader::Skin:
        return tr("顶底面");
    case GcodeReader::Fill:
        return tr("填充");
    case GcodeReader::Support:
        return tr("支撑");
    case GcodeReader::SupportInterface:
        return tr("支撑界面");
    case GcodeReader::Skirt:
        return tr("裙边");
    case GcodeReader::PrimeTower:
        return tr("擦料塔");
    case GcodeReader::Raft:
        return tr("底筏");
    default:
        return tr("其他");
    }
}

QString GcodePreview::legendText() const
{
    return legend->text();
}

void GcodePreview::setColorBy(ToolpathDrawing::ColorBy by)
{
    if (viewBox->currentIndex() != int(by)) {
        viewBox->setCurrentIndex(int(by)); // comes back here
        return;
    }
    if (hasToolpath()) {
        view->setToolpathColorBy(by);
    }
    refreshLegend();
    view->update();
}

ToolpathDrawing::ColorBy GcodePreview::colorBy() const
{
    return ToolpathDrawing::ColorBy(viewBox->currentIndex());
}

QString GcodePreview::valueText(ToolpathDrawing::ColorBy by, double value)
{
    switch (by) {
    case ToolpathDrawing::ColorBy::Speed:
        return QStringLiteral("%1 mm/s").arg(value, 0, 'f', 1);
    case ToolpathDrawing::ColorBy::Width:
    case ToolpathDrawing::ColorBy::LayerHeight:
        return QStringLiteral("%1 mm").arg(value, 0, 'f', 2);
    case ToolpathDrawing::ColorBy::Flow:
        return QStringLiteral("%1 mm³/s").arg(value, 0, 'f', 2);
    case ToolpathDrawing::ColorBy::Fan:
        return QStringLiteral("%1 %").arg(value, 0, 'f', 0);
    case ToolpathDrawing::ColorBy::Temperature:
        return QStringLiteral("%1 °C").arg(value, 0, 'f', 0);
    case ToolpathDrawing::ColorBy::LayerTime:
        return QStringLiteral("%1 s").arg(value, 0, 'f', 1);
    default:
        return QString::number(value);
    }
}

// The colours the view shows: each feature of the file with its colour, or
// the ramp with its numbers from the most to the least.
void GcodePreview::refreshLegend()
{
    if (!hasToolpath()) {
        legend->clear();
        return;
    }
    const ToolpathDrawing::ColorBy by = colorBy();
    if (by != ToolpathDrawing::ColorBy::Feature) {
        const ToolpathDrawing::Range r = view->toolpath.range(by);
        if (!r.valid) {
            legend->setText(tr("没有该项数据").toHtmlEscaped());
            return;
        }
        QString rows;
        const int steps = r.max > r.min ? 5 : 0;
        for (int i = steps; i >= 0; --i) {
            const float t = steps ? float(i) / float(steps) : 0.5f;
            const double value = steps ? r.min + (double(r.max) - r.min) * i / steps : r.min;
            rows += QStringLiteral("<tr><td style=\"color:%1\">&#9632;</td><td>%2</td></tr>")
                        .arg(ToolpathDrawing::rampColor(t).name(),
                             valueText(by, value).toHtmlEscaped());
        }
        legend->setText(QStringLiteral("<table cellspacing=\"2\">%1</table>").arg(rows)
                        + legendNotes());
        return;
    }
    const GcodeReader::Summary &s = view->toolpath.data().summary();
    QString rows;
    const auto row = [&](GcodeReader::Feature f) {
        const QColor c = ToolpathDrawing::featureColor(f);
        const double share = s.seconds > 0 ? 100 * s.featureSeconds[f] / s.seconds : 0;
        rows += QStringLiteral("<tr><td style=\"color:%1\">&#9632;</td><td>%2</td>"
                               "<td align=\"right\">%3</td><td align=\"right\">%4</td></tr>")
                    .arg(c.name(), featureText(f).toHtmlEscaped(),
                         shortTime(s.featureSeconds[f]).toHtmlEscaped(),
                         tr("%1 %").arg(share, 0, 'f', 1).toHtmlEscaped());
    };
    for (int f = GcodeReader::Travel + 1; f < GcodeReader::FeatureCount; ++f)
        if (s.featurePathMm[f] > 0)
            row(GcodeReader::Feature(f));
    // Travel takes time whether shown or not.
    if (view->toolpath.travelShown() || s.featureSeconds[GcodeReader::Travel] > 0)
        row(GcodeReader::Travel);
    legend->setText(QStringLiteral("<table cellspacing=\"2\">%1</table>").arg(rows)
                    + legendNotes());
}

// Below the colours: our estimate beside the file's own, and what the file
// lacked or got wrong.
QString GcodePreview::legendNotes() const
{
    const GcodeReader::Summary &s = view->toolpath.data().summary();
    QStringList notes;
    if (s.stated.hasSeconds() && s.stated.seconds > 0)
        notes << tr("我们的估计 %1，文件自带 %2（相差 %3 %）")
                     .arg(hms(s.seconds), hms(s.stated.seconds))
                     .arg(100 * (s.seconds - s.stated.seconds) / s.stated.seconds, 0, 'f', 1);
    else
        notes << tr("我们的估计 %1").arg(hms(s.seconds));
    if (s.defaultFeedMoves > 0)
        notes << tr("未给出进给速度，按默认 %1 mm/s")
                     .arg(view->toolpath.data().machineLimits().defaultFeedrate);
    const qint64 bad = s.badFeeds + s.badTemperatures + s.badFans;
    if (bad > 0)
        notes << tr("%1 个数值无效，已忽略").arg(bad);
    QString html;
    for (const QString &n : qAsConst(notes))
        html += QStringLiteral("<p>%1</p>").arg(n.toHtmlEscaped());
    return html;
}

void GcodePreview::refreshHead()
{
    const bool shown = isShown();
    headRow->setVisible(shown);
    if (!shown)
        return;
    const QSignalBlocker block(headBar);
    const qint64 moves = view->toolpath.layerMoves();
    headBar->setRange(0, int(std::min<qint64>(moves, INT_MAX)));
    // Arrow keys step one move; a page is a fiftieth of a large layer.
    headBar->setSingleStep(1);
    headBar->setPageStep(int(std::max<qint64>(10, moves / 50)));
    headBar->setValue(int(std::min<qint64>(view->toolpath.headMove(), INT_MAX)));
    headInfo->setText(headText());
}

void GcodePreview::refreshTitle()
{
    const bool named = isShown() && !foreignPath.isEmpty();
    if (named) {
        const QString title
            = QCoreApplication::translate("MainWindow", "%1[*]-%2")
                  .arg(QFileInfo(foreignPath).fileName(),
                       QCoreApplication::translate("MainWindow", "--Norvane--3D Printer"));
        if (window->windowTitle() != title) {
            if (titleShown.isEmpty())
                titleBefore = window->windowTitle();
            window->setWindowTitle(title);
            titleShown = title;
        }
    } else if (!titleShown.isEmpty()) {
        // Back to the window's own title, unless it has set another meanwhile.
        if (window->windowTitle() == titleShown)
            window->setWindowTitle(titleBefore);
        titleShown.clear();
    }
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
        const double seconds = view->toolpath.data().layers()[size_t(layer() - 1)].seconds;
        timeLabel->setText(shortTime(seconds));
        timeLabel->setToolTip(tr("本层 %1").arg(hms(seconds)));
    }
    statusText->setText(layerText());
    statusText->setVisible(shown);
    refreshHead();
    refreshLegend();
    refreshTitle();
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
        case Qt::Key_Home:
        case Qt::Key_End:
            QCoreApplication::sendEvent(slider, event);
            return true;
        case Qt::Key_Left:
        case Qt::Key_Right:
            // The tool head, one move a key.
            QCoreApplication::sendEvent(headBar, event);
            return true;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

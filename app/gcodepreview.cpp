#include "gcodepreview.h"

#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QDebug>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QSlider>
#include <QStatusBar>
#include <QToolBar>

#include "gcodereader.h"
#include "plate.h"
#include "triglwidget.h"

namespace {

// Tool bar pictures drawn here: a few layers of toolpath in feature colours.
QIcon layersIcon(bool withArrow)
{
    QPixmap pixmap(30, 30);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const GcodeReader::Feature rows[]
        = {GcodeReader::Skin, GcodeReader::Fill, GcodeReader::WallInner, GcodeReader::WallOuter};
    for (int i = 0; i < 4; ++i) {
        p.setPen(QPen(ToolpathDrawing::featureColor(rows[i]), 3));
        p.drawLine(QPointF(4 + i, 24 - 5 * i), QPointF(26 - i, 24 - 5 * i));
    }
    if (withArrow) {
        p.setPen(QPen(QColor(40, 40, 40), 2));
        p.drawLine(QPointF(22, 3), QPointF(22, 12));
        p.drawLine(QPointF(18, 8), QPointF(22, 12));
        p.drawLine(QPointF(26, 8), QPointF(22, 12));
    }
    return QIcon(pixmap);
}

} // namespace

GcodePreview::GcodePreview(QMainWindow *window, TriGLWidget *view, QAction *openAction,
                           QMenu *fileMenu, QMenu *modelMenu, QToolBar *toolBar)
    : QObject(window)
    , window(window)
    , view(view)
{
    preview = new QAction(layersIcon(false), tr("切片预览(&p)"), window);
    preview->setObjectName(QStringLiteral("actionPreview"));
    preview->setToolTip(tr("在模型与切片路径预览之间切换(p)"));
    preview->setCheckable(true);
    preview->setEnabled(false);
    openGcode = new QAction(layersIcon(true), tr("打开 G-code 预览(&g)"), window);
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
    statusText = new QLabel(window);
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
        this->view->toolpath.setTravelShown(on);
        this->view->updateGL();
    });
    connect(travel, &QAction::toggled, travelBox, &QCheckBox::setChecked);
    connect(travelBox, &QCheckBox::toggled, travel, &QAction::setChecked);
    connect(slider, &QSlider::valueChanged, this, &GcodePreview::setLayer);
    connect(view, &TriGLWidget::previewDropped, this, &GcodePreview::refresh);
    // Checked before each frame too: the model can be changed in place.
    connect(view, &TriGLWidget::aboutToPaint, this, &GcodePreview::dropIfStale);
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
    view->toolpath.clear();
    view->previewShown = false;
    QMetaObject::invokeMethod(
        this, [this] { emit view->previewDropped(); }, Qt::QueuedConnection);
}

bool GcodePreview::load(const QString &path, bool show, QString *error)
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    GcodeReader reader;
    QString reason;
    const bool read = reader.readFile(path, &reason);
    QApplication::restoreOverrideCursor();
    const QString shown = QDir::toNativeSeparators(path);
    QString message;
    if (!read)
        message = tr("无法读取 G-code 文件 %1：%2").arg(shown, reason);
    else if (reader.summary().extrusionMoves == 0 || reader.layers().empty())
        message = tr("%1 中没有可预览的挤出路径，它可能不是 G-code 文件。").arg(shown);
    if (!message.isEmpty()) {
        if (error)
            *error = message;
        qDebug("G-code preview: %s", qUtf8Printable(message));
        return false;
    }
    const GcodeReader::Summary &s = reader.summary();
    qDebug("G-code preview: %s, %d layers, %lld extrusion moves, %.1f mm of filament",
           qUtf8Printable(shown), s.layerCount, s.extrusionMoves, s.filamentMm);
    view->toolpath.setToolpath(std::move(reader), view->container);
    if (plate)
        plateRevision = plate->revision();
    view->toolpath.setTravelShown(travel->isChecked());
    view->previewShown = show || view->previewShown;
    refresh();
    view->updateGL();
    return true;
}

void GcodePreview::openFile()
{
    const QString path = QFileDialog::getOpenFileName(window, tr("打开 G-code 文件"), QString(),
                                                      tr("GCode RoutePath Files (*.gcode)"));
    if (path.isEmpty())
        return;
    QString error;
    if (!load(path, true, &error))
        QMessageBox::warning(window, tr("无法预览"), error, QMessageBox::Ok);
}

void GcodePreview::clear()
{
    const bool had = hasToolpath() || view->previewShown;
    view->toolpath.clear();
    view->previewShown = false;
    refresh();
    if (had)
        view->updateGL();
}

void GcodePreview::setShown(bool shown)
{
    shown = shown && hasToolpath();
    if (view->previewShown == shown)
        return;
    view->previewShown = shown;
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
    view->toolpath.setCurrentLayer(number - 1);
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

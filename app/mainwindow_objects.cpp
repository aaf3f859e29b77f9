// Each model's own settings, support blockers and enforcers, and printing
// one at a time: the commands, and what the slicing run takes from them.
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include <QAction>
#include <QFileInfo>
#include <QInputDialog>
#include <QMenu>
#include <QMessageBox>

#include <cmath>

#include "enginejob.h"
#include "engineinput.h"
#include "objectsettingsdialog.h"
#include "plate.h"
#include "plateedit.h"
#include "printhead.h"
#include "slicerun.h"
#include "stlcontainor.h"
#include "supportbox.h"
#include "triglwidget.h"

namespace {

// Read once in setUpObjects to restore the check mark and written again at each toggle; everything
// else asks the action through printsOneAtATime.
const QString oneAtATimeKey = QStringLiteral("slicerdialog/oneAtATime");

} // namespace

void MainWindow::setUpObjects()
{
    objectSettingsAction = new QAction(tr("模型设置…"), this);
    objectSettingsAction->setObjectName(QStringLiteral("actionObjectSettings"));
    connect(objectSettingsAction, &QAction::triggered, this, &MainWindow::editObjectSettings);

    // Armed until the next click on a model, like lay flat.
    blockerAction = new QAction(tr("添加支撑阻断块"), this);
    blockerAction->setObjectName(QStringLiteral("actionAddSupportBlocker"));
    enforcerAction = new QAction(tr("添加支撑强制块"), this);
    enforcerAction->setObjectName(QStringLiteral("actionAddSupportEnforcer"));
    for (QAction *a : {blockerAction, enforcerAction}) {
        a->setCheckable(true);
        // At most one of the two is armed, and both may be off, which an exclusive action group
        // would not allow by default. Unchecking the other fires its own toggled(false), which the
        // test on "on" ignores, so the two do not call each other in turn.
        connect(a, &QAction::toggled, this, [this, a](bool on) {
            QAction *other = a == blockerAction ? enforcerAction : blockerAction;
            if (on)
                other->setChecked(false);
        });
    }
    // Runs for clicks on the view whether or not a box is wanted; supportBoxAtClick returns at
    // once while neither action is armed.
    connect(ui->triWidget, &TriGLWidget::modelClicked, this,
            [this](int id, Qt::KeyboardModifiers) { supportBoxAtClick(id); });

    oneAtATimeAction = new QAction(tr("逐个打印"), this);
    oneAtATimeAction->setObjectName(QStringLiteral("actionOneAtATime"));
    oneAtATimeAction->setCheckable(true);
    oneAtATimeAction->setChecked(settings.value(oneAtATimeKey).toBool());
    // Connected after the stored state was set, so restoring it does not write it straight back.
    connect(oneAtATimeAction, &QAction::toggled, this,
            [this](bool on) { settings.setValue(oneAtATimeKey, on); });

    // After the plate's own commands: what the models are to the engine.
    ui->menuEdit->addSeparator();
    ui->menuEdit->addAction(objectSettingsAction);
    ui->menuEdit->addAction(blockerAction);
    ui->menuEdit->addAction(enforcerAction);
    ui->menuEdit->addAction(oneAtATimeAction);
}

// Relies on the view's lastPos still being the position of the click that picked the facet. The
// facet must be in world coordinates, as the ray is, and the result is too.
QVector3D MainWindow::clickedPoint(const Facet &face) const
{
    // Where the ray through the last press meets the facet's plane.
    TriGLWidget *view = ui->triWidget;
    const QMatrix4x4 back = view->viewProjection().inverted();
    // Pixels become the range -1 to 1, with y turned over because widget rows count downwards. In
    // a view 800 by 600, pixel (600, 150) gives x = 0.5 and y = 0.5. qMax keeps a view of zero
    // size from dividing by zero.
    const float x = 2.0f * float(view->lastPos.x()) / float(qMax(1, view->width())) - 1.0f;
    const float y = 1.0f - 2.0f * float(view->lastPos.y()) / float(qMax(1, view->height()));
    // Depths -1 and 1 are the near and far clip planes, so from and to span the visible part of
    // the ray.
    const QVector3D from = back.map(QVector3D(x, y, -1.0f)), to = back.map(QVector3D(x, y, 1.0f));
    const QVector3D n = cornerNormal(face.vertices[0], face.vertices[1], face.vertices[2]);
    const float along = QVector3D::dotProduct(n, to - from);
    const QVector3D centroid = (face.vertices[0] + face.vertices[1] + face.vertices[2]) / 3.0f;
    // A facet without area has no normal, and a ray running along the plane has no single
    // crossing; the division below would fail for both, so the middle of the facet stands in.
    if (n.isNull() || std::fabs(along) < 1e-9f)
        return centroid;
    // Share of the way from near to far. With the normal (0, 0, 1), a facet at z 5, from at z 25
    // and to at z -15, along is -40 and t is (5 - 25) / -40 = 0.5, which leads back to z 5.
    const float t = QVector3D::dotProduct(n, face.vertices[0] - from) / along;
    return from + t * (to - from);
}

PrintHead MainWindow::printHead() const
{
    // The machine type's head, unless the store gives this machine's own.
    PrintHead head
        = PrintHead::forMachine(settings.value(QStringLiteral("MainWindow/type")).toInt());
    bool ok = false;
    const double clearance
        = settings.value(QStringLiteral("MainWindow/headClearance")).toDouble(&ok);
    if (ok && clearance > 0 && clearance < 1000)
        head.clearance = clearance;
    const double gantry = settings.value(QStringLiteral("MainWindow/gantryHeight")).toDouble(&ok);
    if (ok && gantry > 0 && gantry < 10000)
        head.gantryHeight = gantry;
    return head;
}

bool MainWindow::printsOneAtATime() const
{
    // Without the action the answer is no, so this can be asked before setUpObjects has run.
    return oneAtATimeAction && oneAtATimeAction->isChecked();
}

double MainWindow::arrangeMarginMm() const
{
    // One at a time, the head lowered onto one model must not touch the next.
    const double margin = adhesionMarginMm();
    // With a clearance of 30 and an adhesion margin of 8 the models are kept 31 mm apart one at a
    // time, otherwise 8. The larger value wins, so room for adhesion is never lost.
    return printsOneAtATime() ? qMax(margin, printHead().clearance + 1.0) : margin;
}

QString MainWindow::ownSettingsReadout() const
{
    QStringList own;
    for (int id : editTargets()) {
        const PlacedModel *m = platePtr->find(id);
        if (!m || m->settings.overrides.isEmpty())
            continue;
        QStringList pairs;
        for (const auto &kv : m->settings.overrides)
            pairs << kv.first + QLatin1Char('=') + kv.second;
        own << tr("“%1”自有设置：%2").arg(m->name, pairs.join(QStringLiteral(", ")));
    }
    // Starts with a separator because it is appended directly to a size readout; empty when no
    // target has overrides, so the caller can add it unconditionally.
    return own.isEmpty() ? QString() : tr("；") + own.join(tr("；"));
}

// Gives all printing targets the same overrides through a single edit. The dialog opens with those
// of the first target, so accepting it replaces differing ones on the others.
void MainWindow::editObjectSettings()
{
    QVector<int> ids;
    QStringList names;
    for (int id : editTargets()) {
        const PlacedModel *m = platePtr->find(id);
        if (m && modelRolePrints(m->settings.role)) {
            ids << id;
            names << m->name;
        }
    }
    if (ids.isEmpty())
        return;
    // Checked as the wrapper will check it, over the profile and the
    // values the slicing dialog used last.
    const bool oneAtATime = printsOneAtATime();
    const QString shown = names.join(tr("、"));
    const auto check = [this, oneAtATime, shown](const ModelSettings &s, QStringList *warnings) {
        const QString profile = QStringLiteral("./profile/")
            + settings.value(QStringLiteral("slicerdialog/lastProfile")).toString();
        // Nothing to check counts as no problem. With no profile stored the path is just the
        // folder, which isFile also turns away.
        if (!QFileInfo(profile).isFile() || s.overrides.isEmpty())
            return QString();
        EngineRequest request;
        request.temperature
            = settings.value(QStringLiteral("slicerdialog/lastTemperature"), 210).toInt();
        request.layerThickness
            = settings.value(QStringLiteral("slicerdialog/lastLayerThickness"), 200).toInt();
        request.infillLineSpacing
            = settings.value(QStringLiteral("slicerdialog/lastInfillLineSpacing"), 2000).toInt();
        request.raft = settings.value(QStringLiteral("slicerdialog/lastRaft")).toBool();
        request.support = settings.value(QStringLiteral("slicerdialog/lastSupport")).toBool();
        QString problem;
        SettingList overrides;
        for (const auto &kv : s.overrides)
            overrides.append(kv);
        checkModelSettings(profile, request, shown, overrides, oneAtATime, &problem, warnings);
        return problem;
    };
    ObjectSettingsDialog dialog(platePtr->find(ids.first())->settings, shown, check, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const ModelSettings chosen = dialog.settings();
    // Only the overrides are copied over, so each model keeps its role.
    auto *edit = new SettingsEdit(tr("模型设置"), *platePtr, ids,
                                  [&chosen](ModelSettings *s) { s->overrides = chosen.overrides; });
    // The edit still belongs to this method until it is pushed, so an unused one is deleted here
    // and leaves no empty undo step.
    if (edit->isNoOp()) {
        delete edit;
        return;
    }
    pushPlateEdit(edit);
    showPlateSize();
    // One model keeps its plain readout; its own settings follow it.
    if (platePtr->count() == 1) {
        QVector3D lo, hi;
        platePtr->bounds(platePtr->ids(), &lo, &hi);
        const QVector3D size = hi - lo;
        showResults(sizeReadout(double(size.x()), double(size.y()), double(size.z()))
                    + ownSettingsReadout());
    }
    ui->triWidget->updateGL();
}

void MainWindow::supportBoxAtClick(int id)
{
    QAction *armed = blockerAction && blockerAction->isChecked() ? blockerAction
        : enforcerAction && enforcerAction->isChecked()          ? enforcerAction
                                                                 : nullptr;
    // A click beside the models leaves the action armed for another try.
    if (!armed || id == 0)
        return;
    int picked = 0;
    Facet world;
    if (!ui->triWidget->faceAt(ui->triWidget->lastPos, &picked, &world))
        return;
    // Disarmed before the remaining checks and the size question, so a refused host, a cancelled
    // question or a bad size also uses up the click.
    armed->setChecked(false);
    const PlacedModel *host = platePtr->find(picked);
    if (!host || !modelRolePrints(host->settings.role))
        return;
    const bool blocker = armed == blockerAction;
    const QString text = blocker ? tr("添加支撑阻断块") : tr("添加支撑强制块");
    bool ok = false;
    const QString typed = QInputDialog::getText(this, text, tr("大小 X,Y,Z (mm)："),
                                                QLineEdit::Normal, QStringLiteral("10,10,10"), &ok);
    if (!ok)
        return;
    const QStringList parts = typed.split(QLatin1Char(','));
    QVector3D size;
    bool sound = parts.size() == 3;
    // Stops at the first part that is not a number, and is not entered unless there are exactly
    // three. Trimming lets "10, 20, 5" through.
    for (int k = 0; sound && k < 3; ++k)
        size[k] = parts.at(k).trimmed().toFloat(&sound);
    // Written as a negated "greater than" so that a NaN, which fails every comparison, is refused
    // along with zero and negative sizes.
    if (!sound || !(size.x() > 0 && size.y() > 0 && size.z() > 0)) {
        QMessageBox::warning(this, text, tr("大小应是三个大于 0 的数，例如 10,10,10。"));
        return;
    }
    size = boundedBoxSize(size, machineVolume);
    // Centred on the point clicked, never below the platform.
    const QVector3D at = clickedPoint(world);
    // The height given is that of the box's underside. A box 10 high clicked at z 20 starts at 15;
    // clicked at z 3 it would start at -2 and is raised to 0.
    PlacedModel box = platePtr->makeModel(
        PlateMesh::make(supportBoxFacets(size)), blocker ? tr("支撑阻断块") : tr("支撑强制块"),
        QString(), QVector3D(at.x(), at.y(), qMax(0.0f, at.z() - size.z() / 2)));
    // Set before the box is handed to the edit, so that it never joins the plate as a model to
    // print.
    box.settings.role = blocker ? ModelRole::SupportBlocker : ModelRole::SupportEnforcer;
    pushPlateEdit(new InsertEdit(text, {box}));
    showPlateSize();
    ui->triWidget->updateGL();
}

// Returns an empty text when the run may go ahead, otherwise the reason to show. The head's
// figures are filled in whether or not models print one at a time.
QString MainWindow::prepareEngineModels(SliceRequest *request) const
{
    request->oneAtATime = printsOneAtATime();
    const PrintHead head = printHead();
    request->headClearance = head.clearance;
    request->gantryHeight = head.gantryHeight;
    if (printingModels(*platePtr, platePtr->ids()).isEmpty())
        return tr("平台上只有支撑阻断块或强制块，没有要打印的模型。");
    return QString();
}

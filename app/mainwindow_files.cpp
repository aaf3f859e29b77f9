// Model file commands, recent files and size check of the main window.
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include <QAction>
#include <QDebug>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QUndoStack>

#include "engineinput.h"
#include "modelfilesuffixes.h"
#include "modelfileio.h"
#include "modelloader.h"
#include "plate.h"
#include "stlcontainor.h"
#include "triglwidget.h"
#include "typedialog.h"

// Leaves out the success flag, so callers that must know whether a model came in use loadModel
// instead.
void MainWindow::loadModelFile(const QString &path)
{
    loadModel(path);
}

bool MainWindow::loadModel(const QString &path)
{
    return loadAndMeasure(path, ReadoutInLabel);
}

// Reads the file, checks its size and shows the readout where the command
// wants it; the window state follows the facets whatever happened.
bool MainWindow::loadAndMeasure(const QString &path, ReadoutPlace place)
{
    bool loaded = false;
    int count = 0;
    if (!path.isEmpty() && readModel(path, &count)) {
        // A broken model is named at once; a sound one opens as it always did.
        const QString faults = loadCheckSummary(platePtr->ids());
        showStatus(faults.isEmpty()
                       ? tr("%1 open successful").arg(path)
                       : tr("%1 open successful").arg(path) + QStringLiteral("  ") + faults);
        const ModelExtents extents = checkModelSize();
        const QString readout = sizeReadout(extents.x, extents.y, extents.z);
        // The permanent label always carries the size of the model shown.
        showResults(readout);
        if (place == ReadoutInStatusBar)
            showStatus(readout);
        qDebug("MainWindow:read stl num=%d", count);
        qDebug("Xsize %.2f mm", extents.x);
        qDebug("Ysize %.2f mm", extents.y);
        qDebug("Zsize %.2f mm", extents.z);
        loaded = true;
    }
    refreshModelActions();
    ui->triWidget->updateGL();
    return loaded;
}

// Returns false before anything is changed, so after a failed read the old plate, file name and
// saved marks are all still in force.
bool MainWindow::readModel(const QString &path, int *facetCount)
{
    std::vector<LoadedObject> objects;
    if (!readModelObjects(path, &objects, facetCount))
        return false;
    // The plate is replaced only once the file gave something.
    putLoadedObjects(path, objects, true);
    setModelFileName(path);
    // Has to come after putLoadedObjects: it records the revision, undo position and mesh of
    // whatever is loaded at this moment. Called earlier, it would note the state of the old model
    // and the new one could count as edited.
    markModelSaved();
    return true;
}

bool MainWindow::readModelObjects(const QString &path, std::vector<LoadedObject> *objects,
                                  int *facetCount)
{
    const QString shownPath = QDir::toNativeSeparators(path);
    ModelLoadResult result = ::loadModelFile(path);
    switch (result.failure) {
    case ModelLoadResult::CannotOpen:
        QMessageBox::warning(this, tr("警告"),
                             tr("无法打开模型文件 %1：%2").arg(shownPath, result.error));
        return false;
    case ModelLoadResult::CannotRead:
    case ModelLoadResult::NotAModel:
    case ModelLoadResult::ReaderFailed:
    case ModelLoadResult::Cancelled:
        QMessageBox::warning(this, tr("警告"),
                             tr("无法读取模型文件 %1：%2").arg(shownPath, result.error));
        return false;
    case ModelLoadResult::None:
        break;
    }
    if (!result.ok()) {
        QMessageBox::warning(this, tr("警告"),
                             tr("无法读取模型文件 %1：%2")
                                 .arg(shownPath, tr("文件中没有三角面片，不是有效的 STL 模型")));
        return false;
    }
    if (result.facetsDropped > 0)
        QMessageBox::information(this, tr("提示"),
                                 tr("模型文件 %1 中有 %2 个三角面片的坐标不是有效数字，已跳过。")
                                     .arg(shownPath, QString::number(result.facetsDropped)));
    // What was read is shown, but a cut file must not pass for the whole model.
    if (result.truncated)
        QMessageBox::warning(this, tr("警告"),
                             tr("模型文件 %1 不完整：文件在中途结束，只读入了前 %2 个三角面片。")
                                 .arg(shownPath, QString::number(result.facetsRead)));
    if (!result.notes.isEmpty())
        QMessageBox::information(this, tr("提示"),
                                 tr("模型文件 %1：%2").arg(shownPath, result.notes.join('\n')));
    if (facetCount)
        *facetCount = result.facetsRead;
    *objects = std::move(result.objects);
    return true;
}

bool MainWindow::saveModelTo(const QString &path)
{
    return writePlateTo(path, platePtr->ids(), true);
}

// A caller that already knows why the mesh cannot be written passes that as `reason`. The write is
// then skipped and only the warning is shown, so an existing file at `path` stays as it was.
bool MainWindow::writeStlOrWarn(const QString &path, const StlContainor &mesh, QString reason)
{
    bool saved = false;
    if (reason.isEmpty()) {
        const QString target = modelSaveTarget(path, &reason);
        // Written straight into the file: a model of any size is saved
        // without a copy of it in memory.
        if (!target.isEmpty())
            saved = writeModelFile(
                target, [&mesh](QIODevice *device) { return mesh.writeBinStl(device); }, &reason);
    }
    if (saved)
        return true;
    // The warning needs a text even if a step failed without giving one.
    if (reason.isEmpty())
        reason = tr("未知错误");
    QMessageBox::warning(this, tr("警告"),
                         tr("无法保存模型文件 %1：%2").arg(QDir::toNativeSeparators(path), reason));
    return false;
}

bool MainWindow::writePlateTo(const QString &path, const QVector<int> &ids, bool wholePlate)
{
    // What the engine would get: one model as its shape without its place
    // on the platform (as a model was always saved), several in platform
    // coordinates.
    StlContainor written;
    QString reason;
    EngineInput input = buildEngineInput(*platePtr, ids, StlContainor::maxFacets());
    if (input.tooLarge)
        reason = tr("模型过大：%1 个三角面片，最多能容纳 %2 个")
                     .arg(QString::number(input.facetCount),
                          QString::number(StlContainor::maxFacets()));
    input.moveInto(&written);
    if (!writeStlOrWarn(path, written, reason))
        return false;
    if (wholePlate)
        markModelSaved();
    return true;
}

void MainWindow::markModelSaved()
{
    undo->setClean();
}

bool MainWindow::hasUnsavedChanges() const
{
    // An edit since the plate was read or saved that has not been undone.
    return !platePtr->isEmpty() && !undo->isClean();
}

ModelExtents MainWindow::checkModelSize()
{
    const ModelExtents extents = plateExtents(editTargets());
    const QVector<SizeWarning> warnings
        = oversizeWarnings(extents, machineVolume.halfX, machineVolume.halfY, machineVolume.height);
    for (const SizeWarning &warning : warnings)
        QMessageBox::information(this, tr("提示"), warning.text);
    return extents;
}

QString MainWindow::modelOpenFilter()
{
    QStringList patterns;
    for (const QString &suffix : modelFileSuffixes())
        patterns << QStringLiteral("*.") + suffix;
    return QStringList {tr("模型文件 (%1)").arg(patterns.join(QLatin1Char(' '))),
                        tr("STL Model Files (*.stl)"),
                        tr("3MF 文件 (*.3mf)"),
                        tr("OBJ 文件 (*.obj)"),
                        tr("PLY、AMF 和 OFF 文件 (*.ply *.amf *.off)"),
                        tr("STEP 文件 (*.step *.stp)")}
        .join(QStringLiteral(";;"));
}

void MainWindow::on_actionOpen_triggered()
{
    const QVariant storedDir = settings.value(QStringLiteral("recfiles/fileDir"));
    QString startDir = storedDir.toString();
    if (storedDir.isNull() || startDir.isEmpty())
        startDir = QDir::currentPath();

    const QString chosen
        = QFileDialog::getOpenFileName(this, tr("Open STL Model"), startDir, modelOpenFilter());
    qDebug() << QDir::currentPath();

    if (chosen.isEmpty()) {
        openedPath = chosen;
        loadModelFile(openedPath);
        rememberModelFile(openedPath);
        settings.setValue(QStringLiteral("recfiles/fileDir"), QStringLiteral(""));
    } else {
        openModel(chosen);
    }
    qDebug("MainWindow::on_actionOpen_triggered()");
}

void MainWindow::openModel(const QString &path)
{
    // Another model replaces this one: edits are not thrown away unasked.
    if (hasUnsavedChanges() && !confirmDiscard())
        return;
    if (loadModel(path)) {
        // A file that could not be read is not worth remembering; Restore
        // keeps reading the model that is still shown.
        openedPath = path;
        // Must follow loadModel, whose refreshModelActions sets a plain file name as the title.
        // This call then puts the full title in its place.
        rememberModelFile(openedPath);
    }
    // Stored even when the load failed, so the next Open starts at the file just tried.
    settings.setValue(QStringLiteral("recfiles/fileDir"), QFileInfo(path).absoluteFilePath());
}

void MainWindow::on_openRencentFile()
{
    // sender() is null when the slot is called directly rather than by a signal, and nothing is
    // opened then.
    QAction *action = qobject_cast<QAction *>(sender());
    if (!action)
        return;
    // Read before the question: saving the edits puts the saved file on
    // top of the list and so renames this entry's slot.
    const QString path = action->data().toString();
    if (hasUnsavedChanges() && !confirmDiscard())
        return;
    if (!loadModel(path))
        refreshRecentMenu(); // drops the entry if its file has gone
}

void MainWindow::on_actionSave_triggered()
{
    const QString path = userModelFileName();
    if (!path.isEmpty())
        saveModelTo(path);
}

void MainWindow::on_actionSaveAs_triggered()
{
    saveAs();
}

bool MainWindow::saveAs()
{
    QFileDialog dialog(this, tr("Save STL Model"), QDir::currentPath(),
                       tr("STL Model Files (*.stl)"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // A name typed without a suffix gets ".stl"; the dialog then also asks
    // before that file is replaced.
    dialog.setDefaultSuffix(QStringLiteral("stl"));
    QString name;
    if (dialog.exec() == QDialog::Accepted)
        name = dialog.selectedFiles().value(0);
    // Covers names the dialog returned without a suffix. "part" becomes "part.stl", and "part.",
    // whose suffix is also empty, gets only "stl" so that the dot is not doubled. A directory is
    // left as it is.
    if (!name.isEmpty() && QFileInfo(name).suffix().isEmpty() && !QFileInfo(name).isDir())
        name += name.endsWith(QLatin1Char('.')) ? QStringLiteral("stl") : QStringLiteral(".stl");

    bool saved = false;
    // The new name is taken over only after the write succeeded, so a failed save leaves the
    // window tied to the previous file.
    if (!name.isEmpty() && saveModelTo(name)) {
        setModelFileName(name);
        rememberModelFile(name);
        storeRecentFiles();
        saved = true;
    }
    refreshModelActions();
    return saved;
}

void MainWindow::on_actionClose_triggered()
{
    // Ctrl+C is also the copy key: edits are not thrown away unasked.
    if (hasUnsavedChanges() && !confirmDiscard())
        return;
    undo->clear();
    platePtr->clear();
    undo->setClean();
    showResults(QString());
    refreshModelActions();
    ui->triWidget->updateGL();
    storeRecentFiles();
}

bool MainWindow::confirmDiscard()
{
    if (platePtr->isEmpty())
        return true;
    QMessageBox question(QMessageBox::Warning, tr("警告"),
                         tr("%1模型尚未保存，是否保存？").arg(userModelFileName()),
                         QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    switch (question.exec()) {
    case QMessageBox::Yes:
        // Only a model that reached its file may be let go.
        return saveAs();
    case QMessageBox::No:
        return true;
    default:
        return false;
    }
}

bool MainWindow::refreshPlateActions()
{
    const bool loaded = !platePtr->isEmpty();
    ui->actionSave->setEnabled(loaded);
    ui->actionSaveAs->setEnabled(loaded);
    ui->actionClose->setEnabled(loaded);
    for (QAction *action : {ui->actionSaveSelection, ui->actionSelectAll, ui->actionDelete,
                            ui->actionDuplicate, ui->actionArrange})
        action->setEnabled(loaded);
    return loaded;
}

void MainWindow::refreshModelActions()
{
    const bool loaded = refreshPlateActions();
    // split() returns at least one element even for an empty name, so last() is valid here.
    if (loaded)
        setWindowTitle(userModelFileName().split(QLatin1Char('/')).last());
    else
        setWindowTitle(QStringLiteral("ZELT"));
}

void MainWindow::rememberModelFile(const QString &path)
{
    setWindowModified(false);
    QString shownName;
    if (path.isEmpty()) {
        shownName = tr("Untitled");
    } else {
        shownName = QFileInfo(path).fileName();
        // One file reached through a link and through its own path is one
        // entry.
        const QString canonical = QFileInfo(path).canonicalFilePath();
        // canonicalFilePath() is empty for a file that does not exist, and the path is then kept
        // as given.
        const QString entry = canonical.isEmpty() ? path : canonical;
        // Removing before prepending moves a known file to the top instead of listing it twice:
        // with a, b, c in the list, remembering c gives c, a, b.
        recentFiles.removeAll(entry);
        recentFiles.prepend(entry);
        refreshRecentMenu();
    }
    // Qt replaces "[*]" by its modified marker, or by nothing while the window is unmodified.
    setWindowTitle(tr("%1[*]-%2").arg(shownName, tr("--Norvane--3D Printer")));
}

void MainWindow::refreshRecentMenu()
{
    QStringList kept;
    for (const QString &path : qAsConst(recentFiles)) {
        if (QFile::exists(path))
            kept.append(path);
    }
    recentFiles = kept;

    // The list itself is not cut to the number of slots. Entries beyond them stay hidden and move
    // up once a file above them has gone.
    for (int j = 0; j < recentActions.size() && j < recentEntryCount; ++j) {
        QAction *action = recentActions.at(j);
        if (j < recentFiles.size()) {
            const QString &path = recentFiles.at(j);
            // A "&" in the name is shown as it is, not as a shortcut mark.
            QString name = QFileInfo(path).fileName();
            name.replace(QLatin1Char('&'), QStringLiteral("&&"));
            // Slot 0 with the file "a&b.stl" reads "&1 a&&b.stl", so the digit is the shortcut.
            // Passing both values in one arg() call keeps a "%1" inside a file name from being
            // replaced.
            action->setText(tr("&%1 %2").arg(QString::number(j + 1), name));
            action->setData(path);
            action->setVisible(true);
        } else {
            action->setVisible(false);
        }
    }
    if (recentSeparator)
        recentSeparator->setVisible(!recentFiles.isEmpty());
}

void MainWindow::storeRecentFiles()
{
    // Keys count from 1 and actions from 0, hence the `j - 1`.
    for (int j = 1; j <= recentEntryCount && j <= recentActions.size(); ++j)
        settings.setValue(QStringLiteral("recfiles/file%1").arg(j),
                          recentActions.at(j - 1)->data());
}

void MainWindow::restoreRecentFiles()
{
    // Runs from the highest number down because each rememberModelFile puts its file on top: file1
    // is added last and so ends up first, as it was stored.
    for (int j = recentEntryCount; j >= 1; --j) {
        const QString key = QStringLiteral("recfiles/file%1").arg(j);
        if (settings.contains(key))
            rememberModelFile(settings.value(key).toString());
    }
    refreshRecentMenu();
}

void MainWindow::on_actionType_triggered()
{
    TypeDialog *dialog = new TypeDialog(this);
    // Connected before exec(), which blocks until the dialog closes, so a signal sent while it is
    // open still reaches the Exit command.
    connect(dialog, &TypeDialog::closeapp, this, &MainWindow::on_actionExit_triggered);
    dialog->setWindowTitle(tr("--调整机器型号--"));
    dialog->exec();
    delete dialog;
}

// Model file commands, recent files and size check of the main window.
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include <QAction>
#include <QBuffer>
#include <QDebug>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QSaveFile>

#include <cerrno>

#include "stlcontainor.h"
#include "triglwidget.h"
#include "typedialog.h"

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
        showStatus(path + tr(" open successful"));
        const ModelExtents extents = checkModelSize();
        const QString readout = sizeReadout(extents.x, extents.y, extents.z);
        if (place == ReadoutInLabel)
            showResults(readout);
        else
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

bool MainWindow::readModel(const QString &path, int *facetCount)
{
    const QString shownPath = QDir::toNativeSeparators(path);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        QMessageBox::warning(this, tr("警告"),
                             tr("无法打开模型文件 %1：%2").arg(shownPath, file.errorString()));
        return false;
    }

    // A pipe cannot seek back for the text reader: take its bytes first,
    // within a bound, and read them from memory.
    QBuffer piped;
    QIODevice *source = &file;
    if (file.isSequential()) {
        constexpr qint64 limit = qint64(1) << 30;
        QByteArray bytes = file.read(limit + 1);
        if (bytes.size() > limit) {
            QMessageBox::warning(this, tr("警告"),
                                 tr("无法读取模型文件 %1：%2").arg(shownPath, tr("文件过大")));
            return false;
        }
        piped.setData(bytes);
        piped.open(QIODevice::ReadOnly);
        source = &piped;
    }

    // Read into a scratch mesh so that a bad file cannot destroy the model
    // that is loaded now.
    StlContainor scratch;
    scratch.stream.setDevice(source);
    const int count = scratch.loadStream();
    scratch.stream.setDevice(nullptr);
    const bool readFailed = file.error() != QFileDevice::NoError;
    const QString readError = file.errorString();
    file.close();

    if (readFailed) {
        QMessageBox::warning(this, tr("警告"),
                             tr("无法读取模型文件 %1：%2").arg(shownPath, readError));
        return false;
    }
    if (count <= 0 || scratch.facets.isEmpty()) {
        const QString reason = scratch.droppedFacets() > 0
            ? tr("全部 %1 个三角面片的坐标不是有效数字").arg(scratch.droppedFacets())
            : tr("文件中没有三角面片，不是有效的 STL 模型");
        QMessageBox::warning(this, tr("警告"),
                             tr("无法读取模型文件 %1：%2").arg(shownPath, reason));
        return false;
    }

    StlContainor &mesh = ui->triWidget->container;
    mesh.facets.swap(scratch.facets);
    mesh.offset = scratch.offset;
    mesh.boundsMin = scratch.boundsMin;
    mesh.boundsMax = scratch.boundsMax;
    modelFile.setFileName(path);

    if (scratch.droppedFacets() > 0)
        QMessageBox::information(this, tr("提示"),
                                 tr("模型文件 %1 中有 %2 个三角面片的坐标不是有效数字，已跳过。")
                                     .arg(shownPath, QString::number(scratch.droppedFacets())));
    if (facetCount)
        *facetCount = count;
    return true;
}

bool MainWindow::saveModelTo(const QString &path)
{
    const QString shownPath = QDir::toNativeSeparators(path);
    StlContainor &mesh = ui->triWidget->container;

    // The writer closes its device when done, which a QSaveFile must never
    // see; so the file is built in memory and committed in one step. A
    // failed write then leaves any earlier file of that name as it was.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    const int written = mesh.saveAsBinStl(&buffer);
    mesh.stream.setDevice(nullptr);

    bool saved = false;
    QString reason;
    if (written < 0) {
        reason = buffer.errorString();
    } else {
        QSaveFile out(path);
        if (!out.open(QIODevice::WriteOnly)) {
            reason = out.errorString();
        } else {
            // commit() does not see an error of the final flush of the
            // buffer (a full disk, say) and would put a cut-off file in
            // place, so the flush is made and checked here.
            errno = 0;
            if (out.write(bytes) != bytes.size() || !out.flush()) {
                const int error = errno;
                reason = error ? qt_error_string(error) : out.errorString();
                out.cancelWriting();
            } else if (out.commit()) {
                saved = true;
            } else {
                reason = out.errorString();
            }
        }
    }
    if (saved)
        return true;
    if (reason.isEmpty())
        reason = tr("未知错误");
    QMessageBox::warning(this, tr("警告"), tr("无法保存模型文件 %1：%2").arg(shownPath, reason));
    return false;
}

ModelExtents MainWindow::checkModelSize()
{
    const TriGLWidget *view = ui->triWidget;
    const ModelExtents extents = measureExtents(view->container);
    const QVector<SizeWarning> warnings
        = oversizeWarnings(extents, machineVolume.halfX, machineVolume.halfY, machineVolume.height);
    for (const SizeWarning &warning : warnings)
        QMessageBox::information(this, tr("提示"), warning.text);
    return extents;
}

void MainWindow::on_actionOpen_triggered()
{
    const QVariant storedDir = settings.value(QStringLiteral("recfiles/fileDir"));
    QString startDir = storedDir.toString();
    if (storedDir.isNull() || startDir.isEmpty())
        startDir = QDir::currentPath();

    const QString chosen = QFileDialog::getOpenFileName(this, tr("Open STL Model"), startDir,
                                                        tr("STL Model Files (*.stl)"));
    qDebug() << QDir::currentPath();

    if (chosen.isEmpty()) {
        openedPath = chosen;
        loadModelFile(openedPath);
        rememberModelFile(openedPath);
    } else if (loadModel(chosen)) {
        // A file that could not be read is not worth remembering; Restore
        // keeps reading the model that is still shown.
        openedPath = chosen;
        rememberModelFile(openedPath);
    }

    settings.setValue(QStringLiteral("recfiles/fileDir"),
                      chosen.isEmpty() ? QStringLiteral("") : QFileInfo(chosen).absoluteFilePath());
    qDebug("MainWindow::on_actionOpen_triggered()");
}

void MainWindow::on_openRencentFile()
{
    QAction *action = qobject_cast<QAction *>(sender());
    if (!action)
        return;
    if (!loadModel(action->data().toString()))
        refreshRecentMenu(); // drops the entry if its file has gone
}

void MainWindow::on_action_restore_triggered()
{
    // Always the file of the last Open dialog; the readout goes to the
    // status bar message here.
    loadAndMeasure(openedPath, ReadoutInStatusBar);
}

void MainWindow::on_actionSave_triggered()
{
    if (!modelFile.fileName().isEmpty())
        saveModelTo(modelFile.fileName());
}

void MainWindow::on_actionSaveAs_triggered()
{
    const QString name = QFileDialog::getSaveFileName(
        this, tr("Save STL Model"), QDir::currentPath(), tr("STL Model Files (*.stl)"));
    if (!name.isEmpty() && saveModelTo(name)) {
        modelFile.setFileName(name);
        rememberModelFile(name);
        storeRecentFiles();
    }
    refreshModelActions();
}

void MainWindow::on_actionClose_triggered()
{
    ui->triWidget->container.facets.clear();
    refreshModelActions();
    ui->triWidget->updateGL();
    storeRecentFiles();
}

bool MainWindow::confirmDiscard()
{
    if (ui->triWidget->container.facets.isEmpty())
        return true;
    QMessageBox question(QMessageBox::Warning, tr("警告"),
                         modelFile.fileName() + tr("模型尚未保存，是否保存？"),
                         QMessageBox::Yes | QMessageBox::No);
    if (question.exec() == QMessageBox::Yes)
        on_actionSaveAs_triggered();
    return true;
}

void MainWindow::refreshModelActions()
{
    const bool loaded = !ui->triWidget->container.facets.isEmpty();
    ui->actionSave->setEnabled(loaded);
    ui->actionSaveAs->setEnabled(loaded);
    ui->actionClose->setEnabled(loaded);
    if (loaded)
        setWindowTitle(modelFile.fileName().split(QLatin1Char('/')).last());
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
        recentFiles.removeAll(path);
        recentFiles.prepend(path);
        refreshRecentMenu();
    }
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

    for (int j = 0; j < recentActions.size() && j < recentEntryCount; ++j) {
        QAction *action = recentActions.at(j);
        if (j < recentFiles.size()) {
            const QString &path = recentFiles.at(j);
            action->setText(tr("&%1 %2").arg(QString::number(j + 1), QFileInfo(path).fileName()));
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
    for (int j = 1; j <= recentEntryCount && j <= recentActions.size(); ++j)
        settings.setValue(QStringLiteral("recfiles/file%1").arg(j),
                          recentActions.at(j - 1)->data());
}

void MainWindow::restoreRecentFiles()
{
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
    connect(dialog, &TypeDialog::closeapp, this, &MainWindow::on_actionExit_triggered);
    dialog->setWindowTitle(tr("--调整机器型号--"));
    dialog->exec();
    delete dialog;
}

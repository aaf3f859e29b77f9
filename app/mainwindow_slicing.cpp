// Slicing job of the main window: the dialogs, and the engine's
// notifications handed on to the slicing run.
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include <QDebug>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

#include "engineinput.h"
#include "engineoutput.h"
#include "gcodepreview.h"
#include "modelfileio.h"
#include "placement.h"
#include "plate.h"
#include "profilevalues.h"
#include "stlcontainor.h"
#include "progressdialog.h"
#include "slicerdialog.h"
#include "slicerun.h"
#include "triglwidget.h"

namespace {

const QString tempModelPath = QStringLiteral("./model/temp.stl");

} // namespace

QProcess *MainWindow::slicer()
{
    return slicing->process();
}

void MainWindow::on_actionSlice_triggered()
{
    // One run at a time; pressing Slice again brings its progress back.
    if (slicing->isRunning()) {
        progressDialog->show();
        progressDialog->raise();
        progressDialog->activateWindow();
        return;
    }

    const bool fileButtons = settings.value(QStringLiteral("MainWindow/btnEdit")).toInt() != 1;
    auto *dialog = new SlicerDialog(this, fileButtons);
    dialog->exec();
    const bool configured = dialog->configured;
    SliceRequest request;
    request.profilePath = QStringLiteral("./profile/") + dialog->profileName;
    request.temperature = dialog->temperature;
    request.layerThickness = dialog->layerThickness;
    request.infillLineSpacing = dialog->infillLineSpacing;
    request.raft = dialog->raft;
    request.support = dialog->support;
    delete dialog;
    if (!configured)
        return;

    if (platePtr->isEmpty()) {
        QMessageBox::warning(this, tr("请加载模型文件"), tr("尚未打开模型文件，不能启动切片引擎！"),
                             QMessageBox::Ok);
        return;
    }
    StlContainor sliced;
    const QString objects = prepareEngineModels(&request);
    const QString problem
        = objects.isEmpty() ? plateProblem(request, &sliced, &request.meshes) : objects;
    if (!problem.isEmpty()) {
        showResults(tr("切片失败：") + problem);
        QMessageBox::warning(this, tr("切片失败"), problem, QMessageBox::Ok);
        return;
    }

    const QString lastSaved = settings.value(QStringLiteral("lastSavedFileName")).toString();
    if (settings.contains(QStringLiteral("lastSavedFileName")))
        qDebug("load setting %s", qUtf8Printable(lastSaved));
    else
        qDebug("load setting failed");
    const QString proposed = proposeGcodeName(modelFile.fileName(), lastSaved);

    QString gcodePath = QFileDialog::getSaveFileName(this, tr("保存-GCode-路径文件"), proposed,
                                                     tr("GCode RoutePath Files (*.gcode)"));
    if (gcodePath.isEmpty())
        return;
    // A printer's card menu lists only files that end in .gcode.
    if (QFileInfo(gcodePath).suffix().isEmpty())
        gcodePath += QStringLiteral(".gcode");
    // G-code written over the model's own file would destroy the model.
    if (isSameFile(gcodePath, modelFile.fileName())) {
        QMessageBox::warning(this, tr("警告"),
                             tr("G-code 文件不能保存在模型文件 %1 上，请另选一个文件名。")
                                 .arg(QDir::toNativeSeparators(gcodePath)));
        return;
    }
    settings.setValue(QStringLiteral("lastSavedFileName"), gcodePath);
    qDebug("save setting %s", qUtf8Printable(gcodePath));

    request.volume = machineVolume;
    request.gcodePath = gcodePath;
    request.modelPath = tempModelPath;

    // Every run starts without results, so a run that reports nothing
    // cannot show the previous run's estimate.
    printTimeText.clear();
    modelWeight = 0.0f;
    // The view never shows the toolpath of an earlier run.
    preview->clear();

    if (modelFile.isOpen())
        modelFile.close();
    savedModelFileName = modelFile.fileName();
    modelFile.setFileName(tempModelPath);
    if (!slicing->start(sliced, request)) {
        modelFile.setFileName(savedModelFileName);
        showResults(tr("切片失败：") + slicing->refusal());
        QMessageBox::warning(this, tr("切片失败"), slicing->refusal(), QMessageBox::Ok);
        return;
    }

    slicedRevision = platePtr->revision();
    progressDialog->restart();
    progressDialog->show();
}

QString MainWindow::plateProblem(const SliceRequest &request, StlContainor *sliced,
                                 QVector<EngineMesh> *meshes) const
{
    const QVector<int> ids = platePtr->ids();
    // Among several, the model that does not fit is named; one model is
    // checked by the run in its own words.
    if (ids.size() > 1) {
        ProfileValues profile;
        profile.load(request.profilePath);
        QString why;
        const int i = unfittingModel(*platePtr, ids, profile, request.raft, request.volume, &why);
        if (i >= 0)
            return tr("模型“%1”（第 %2 个）放不下：%3")
                .arg(platePtr->at(i).name)
                .arg(i + 1)
                .arg(why);
    }
    EngineInput input
        = buildEngineInput(*platePtr, ids, StlContainor::maxFacets(), printsOneAtATime());
    if (input.tooLarge)
        return tr("平台上的模型共有 %1 个三角面片，合成一个模型最多能容纳 %2 个（或内存不足）。")
            .arg(input.facetCount)
            .arg(StlContainor::maxFacets());
    input.moveInto(sliced);
    *meshes = std::move(input.meshes);
    return QString();
}

void MainWindow::onSlicerStdoutReady()
{
    slicing->readEngineOutput();
}

void MainWindow::onSlicerFinished(int code, QProcess::ExitStatus status)
{
    progressDialog->setLabelText(tr("Slice Successful..."));
    progressDialog->hide();
    slicing->engineFinished(code, status);
}

void MainWindow::onSlicerError(QProcess::ProcessError err)
{
    progressDialog->setLabelText(tr("Slice Failed..."));
    slicing->engineError(err);
}

void MainWindow::showSliceOutcome()
{
    const SliceOutcome &outcome = slicing->outcome();
    switch (outcome.status) {
    case SliceOutcome::Succeeded:
        printTimeText = outcome.printTimeText;
        modelWeight = outcome.weight;
        showResults(outcome.estimateText());
        break;
    case SliceOutcome::Canceled:
        showResults(tr("切片已取消"));
        break;
    default:
        // The reason is what the user needs; the log panel is usually hidden.
        showResults(tr("切片失败：%1").arg(outcome.reason));
        progressDialog->setLabelText(tr("Slice Failed..."));
        break;
    }
    modelFile.setFileName(savedModelFileName);
}

void MainWindow::showSlicedToolpath(const QString &gcodePath)
{
    // A model opened or edited during the run is not what was sliced: its
    // toolpath would be drawn over the wrong model.
    if (platePtr->revision() == slicedRevision)
        preview->open(gcodePath, false, false, true);
}

void MainWindow::setModelFileName(const QString &path)
{
    // During a run the file object names the engine's copy; the user's file
    // name comes back into it when the run ends.
    if (slicing->isRunning())
        savedModelFileName = path;
    else
        modelFile.setFileName(path);
}

QString MainWindow::userModelFileName() const
{
    return slicing->isRunning() ? savedModelFileName : modelFile.fileName();
}

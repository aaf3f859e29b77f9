// Slicing job and engine handlers of the main window.
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include <QDebug>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

#include "engineoutput.h"
#include "gcodepreview.h"
#include "progressdialog.h"
#include "slicerdialog.h"
#include "triglwidget.h"

namespace {

const QString engineName = QStringLiteral("CuraEngine_ZELT.exe");
const QString tempModelPath = QStringLiteral("./model/temp.stl");

// The log console is a text widget; a runaway chunk is logged only in part.
constexpr int maxLoggedChunk = 64 * 1024;

} // namespace

void MainWindow::on_actionSlice_triggered()
{
    // One engine process object, so one run at a time.
    if (slicerProcess.state() != QProcess::NotRunning)
        return;

    auto *dialog = new SlicerDialog(this);
    dialog->exec();
    const bool configured = dialog->configured;
    SliceJob job;
    job.profileName = dialog->profileName;
    job.temperature = dialog->temperature;
    job.layerThickness = dialog->layerThickness;
    job.infillLineSpacing = dialog->infillLineSpacing;
    job.raft = dialog->raft;
    job.support = dialog->support;
    delete dialog;
    if (!configured)
        return;

    StlContainor &mesh = ui->triWidget->container;
    if (mesh.facets.isEmpty()) {
        QMessageBox::warning(this, tr("请加载模型文件"), tr("尚未打开模型文件，不能启动切片引擎！"),
                             QMessageBox::Ok);
        return;
    }

    const QString lastSaved = settings.value(QStringLiteral("lastSavedFileName")).toString();
    if (settings.contains(QStringLiteral("lastSavedFileName")))
        qDebug("load setting %s", qUtf8Printable(lastSaved));
    else
        qDebug("load setting failed");
    const QString proposed = proposeGcodeName(modelFile.fileName(), lastSaved);

    const QString gcodePath = QFileDialog::getSaveFileName(
        this, tr("保存-GCode-路径文件"), proposed, tr("GCode RoutePath Files (*.gcode)"));
    if (gcodePath.isEmpty())
        return;
    settings.setValue(QStringLiteral("lastSavedFileName"), gcodePath);
    qDebug("save setting %s", qUtf8Printable(gcodePath));

    // The engine reads the mesh from a file of its own; a missing folder or a
    // short write must not let it slice an old or partial model.
    QDir().mkpath(QStringLiteral("./model"));
    if (modelFile.isOpen())
        modelFile.close();
    savedModelFileName = modelFile.fileName();
    modelFile.setFileName(tempModelPath);
    const int written = mesh.saveAsBinStl(&modelFile);
    const qint64 expectedSize = 84 + 50 * qint64(mesh.facets.size());
    if (written < 0 || QFileInfo(tempModelPath).size() != expectedSize) {
        modelFile.setFileName(savedModelFileName);
        QMessageBox::warning(this, tr("切片失败"),
                             tr("无法写入临时模型文件 %1，切片引擎未启动。").arg(tempModelPath),
                             QMessageBox::Ok);
        return;
    }

    job.platformHalfX = ui->triWidget->platformHalfX;
    job.platformHalfY = ui->triWidget->platformHalfY;
    job.offsetX = mesh.offset.x();
    job.offsetY = mesh.offset.y();
    job.offsetZ = mesh.offset.z();
    job.gcodePath = gcodePath;
    job.modelPath = modelFile.fileName();
    qDebug() << "offset" << mesh.offset;
    qDebug("platform %d %d %d", ui->triWidget->platformHalfX, ui->triWidget->platformHalfY,
           ui->triWidget->platformHeight);
    qDebug("offset x %g", double(mesh.offset.x()));
    qDebug("offset y %g", double(mesh.offset.y()));
    qDebug("offset -z %g", double(-mesh.offset.z()));
    const QStringList arguments = buildSlicerArguments(job);
    qDebug("exec %s %s", qUtf8Printable(engineName),
           qUtf8Printable(arguments.join(QLatin1Char(' '))));

    // Every run starts without results, so a run that reports nothing
    // cannot show the previous run's estimate.
    printTimeText.clear();
    modelWeight = 0.0f;
    slicerReportSeen = false;
    slicerFailed = false;
    slicerCanceled = false;
    // The view never shows the toolpath of an earlier run.
    preview->clear();
    slicedGcodePath = gcodePath;

    // Standard output is never read; discarding it keeps a chatty engine
    // from filling memory.
    slicerProcess.setStandardOutputFile(QProcess::nullDevice());
    slicerProcess.start(engineName, arguments, QIODevice::ReadWrite);

    progressDialog->setProgress(0);
    disconnect(progressDialog, &ProgressDialog::userCanceled, this, nullptr);
    connect(progressDialog, &ProgressDialog::userCanceled, this, [this] {
        if (slicerProcess.state() != QProcess::NotRunning)
            slicerCanceled = true;
        slicerProcess.kill();
    });
    progressDialog->show();
}

void MainWindow::onSlicerStdoutReady()
{
    const QByteArray chunk = slicerProcess.readAll();
    const EngineChunk parsed = parseEngineChunk(chunk);
    if (parsed.hasProgress)
        progressDialog->setProgress(parsed.progress);
    progressDialog->setLabelText(parsed.label);
    if (parsed.reportFound) {
        modelWeight = parsed.weight;
        printTimeText = parsed.printTimeText;
        slicerReportSeen = parsed.reportComplete;
    }
    if (chunk.size() > maxLoggedChunk)
        qDebug("%s ... (%d bytes)", chunk.left(maxLoggedChunk).constData(), chunk.size());
    else
        qDebug("%s", chunk.constData());
}

void MainWindow::onSlicerFinished(int code, QProcess::ExitStatus status)
{
    progressDialog->setLabelText(QStringLiteral("Slice Successful..."));
    progressDialog->hide();

    if (slicerCanceled) {
        showResults(tr("切片已取消"));
    } else if (slicerFailed || status != QProcess::NormalExit || code != 0) {
        showResults(tr("切片失败"));
    } else if (!slicerReportSeen) {
        showResults(tr("切片完成，引擎未给出打印估计"));
    } else {
        const QString weightText = QStringLiteral("%1g").arg(double(modelWeight));
        showResults(tr("估计打印耗时： ") + printTimeText + QStringLiteral(" , 模型重量： ")
                    + weightText);
    }
    if (!slicerCanceled && !slicerFailed && status == QProcess::NormalExit && code == 0)
        preview->load(slicedGcodePath, false);

    modelFile.setFileName(savedModelFileName);
    qDebug("slicer Finished: %d %d", code, int(status));
}

void MainWindow::onSlicerError(QProcess::ProcessError err)
{
    progressDialog->setLabelText(QStringLiteral("Slice Failed..."));
    slicerFailed = true;
    if (err == QProcess::FailedToStart) {
        // No finished notification follows, so the run ends here.
        modelFile.setFileName(savedModelFileName);
        showResults(tr("切片失败"));
    }
    qDebug("slicer Error: %d", int(err));
}

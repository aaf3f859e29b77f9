// The figures in the status bar: the plate's size in the readout's format,
// and an estimate that goes as soon as the plate it was worked out for is
// edited.
#include "mainwindow.h"

#include <QLabel>

#include "plate.h"
#include "slicerun.h"

namespace {

ModelExtents extentsOf(const Plate &plate, const QVector<int> &ids)
{
    QVector3D lo, hi;
    plate.bounds(ids, &lo, &hi);
    const QVector3D size = hi - lo;
    return {double(size.x()), double(size.y()), double(size.z())};
}

} // namespace

QString MainWindow::plateFiguresText() const
{
    const QVector<int> selection = platePtr->selection();
    const ModelExtents selected
        = selection.isEmpty() ? ModelExtents() : extentsOf(*platePtr, selection);
    return plateFigures(selected, selection.size(), extentsOf(*platePtr, platePtr->ids()),
                        platePtr->count());
}

void MainWindow::setUpFigures()
{
    // The engine starts on the plate as it is now; the modal progress
    // window keeps it so until the run ends.
    connect(slicing->process(), &QProcess::started, this,
            [this] { estimatePlate = platePtr->revision(); });
    connect(slicing, &SliceRun::finished, this, [this] {
        estimateShown.clear();
        if (slicing->outcome().status != SliceOutcome::Succeeded)
            return;
        estimateShown = statusLabel->text();
        // Edited while the engine ran: the G-code is written, but its
        // figures describe a plate that is no longer there.
        if (platePtr->revision() != estimatePlate) {
            dropStaleEstimate();
            showStatus(tr("切片完成；切片期间平台已改动，估计值不再适用"));
        }
    });
    connect(platePtr, &Plate::changed, this, &MainWindow::dropStaleEstimate);
    // What "selection" measures changes with it.
    connect(platePtr, &Plate::selectionChanged, this, [this] {
        if (estimateShown.isEmpty())
            showPlateSize();
    });
}

void MainWindow::dropStaleEstimate()
{
    if (estimateShown.isEmpty() || platePtr->revision() == estimatePlate)
        return;
    // Left alone when another text has taken its place already.
    if (statusLabel->text() == estimateShown)
        showPlateFigures();
    estimateShown.clear();
}

void MainWindow::showPlateFigures()
{
    const ModelExtents all = extentsOf(*platePtr, platePtr->ids());
    if (platePtr->count() > 1)
        showResults(plateFiguresText());
    else if (platePtr->count() == 1)
        showResults(sizeReadout(all.x, all.y, all.z));
    else
        showResults(QString());
}

void MainWindow::showOwnFigures()
{
    // The estimate while it still describes the plate, else its size.
    if (!estimateShown.isEmpty() && platePtr->revision() == estimatePlate)
        showResults(estimateShown);
    else
        showPlateFigures();
}

#pragma once

#include <QString>
#include <QVector>

class StlContainor;

struct ModelExtents
{
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
};

// Extents of the vertices alone (offset excluded). An empty mesh measures 0.
ModelExtents measureExtents(const StlContainor &mesh);

// "模型大小:  X方向 20 mm  ,Y方向 20 mm  ,Z方向 10 mm "
QString sizeReadout(double x, double y, double z);

// The figures of a plate of several models, in the readout's own number
// format: the selection's size (when models are selected) and the whole
// plate's, each named, with how many models each holds:
// "选中（2 个模型）：X 20 mm，Y 20 mm，Z 10 mm；平台（4 个模型）：X 92.3 mm，…"
QString plateFigures(const ModelExtents &selection, int selected, const ModelExtents &plate,
                     int count);

// One direction in which the model exceeds the build volume.
struct SizeWarning
{
    char axis = 'X';
    double limit = 0.0;
    QString text;
};

// Checks X, Y, Z (in that order) against 2 * halfX, 2 * halfY and height;
// a model exactly at a limit passes.
QVector<SizeWarning> oversizeWarnings(const ModelExtents &extents, int halfX, int halfY,
                                      int height);

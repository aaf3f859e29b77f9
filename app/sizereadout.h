#pragma once

#include <QString>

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

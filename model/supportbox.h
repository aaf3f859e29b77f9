#pragma once

#include <QVector3D>

#include "buildvolume.h"
#include "facetarray.h"
#include "plate.h"

// The box of a support blocker or enforcer, normalized like every mesh
// (footprint centred on X = Y = 0, bottom at Z = 0), facing outward.
FacetArray supportBoxFacets(const QVector3D &size);

// A box size no larger than the machine: a box beyond the volume would
// steer support where nothing can print. Sizes below 0.1 mm become 0.1 mm.
QVector3D boundedBoxSize(const QVector3D &size, const BuildVolume &volume);

// Arrange for a plate with support boxes: the printing models are packed
// (Plate::arranged), and each box moves with the model whose footprint it
// overlaps most, so that it stays where it steers support; a box over no
// model stays where it is.
Plate::Arrangement arrangedWithBoxes(const Plate &plate, double margin);

#pragma once

#include <QString>
#include <QVector>

#include "facetarray.h"
#include "modelsettings.h"

class Plate;

// One model of the plate as the engine takes it when the plate's models
// are not all alike: its facets in platform coordinates, its role and its
// own settings.
struct EngineModel
{
    QString name;
    ModelSettings settings;
    FacetArray facets;
};

// The models among `ids` that lay down plastic (the plate's whole mesh for
// the engine holds only these).
QVector<int> printingModels(const Plate &plate, const QVector<int> &ids);

// Each model of `ids` on its own, when one of them has a role or settings
// of its own or they print one at a time; empty when the whole mesh says
// all (so that such a plate reaches the engine exactly as before). Printed
// together, models with the same settings share one mesh (named after all
// of them). False when a model cannot be baked within `facetLimit` facets.
bool engineModels(const Plate &plate, const QVector<int> &ids, bool oneAtATime, qint64 facetLimit,
                  QVector<EngineModel> *out);

// Why the printing models cannot print one at a time (in the user's
// words, naming them), or empty.
QString oneAtATimeProblem(const QVector<EngineModel> &models, double clearance,
                          double gantryHeight);

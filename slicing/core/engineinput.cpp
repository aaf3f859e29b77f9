#include "engineinput.h"

#include <QCoreApplication>

#include "enginemanifest.h"
#include "plate.h"

QVector<int> printingModels(const Plate &plate, const QVector<int> &ids)
{
    QVector<int> out;
    for (int id : ids) {
        const PlacedModel *m = plate.find(id);
        if (m && modelRolePrints(m->settings.role))
            out << id;
    }
    return out;
}

bool engineModels(const Plate &plate, const QVector<int> &ids, bool oneAtATime, qint64 facetLimit,
                  QVector<EngineModel> *out)
{
    out->clear();
    bool alike = !oneAtATime;
    for (int id : ids) {
        const PlacedModel *m = plate.find(id);
        if (m && !m->settings.isPlain())
            alike = false;
    }
    if (alike)
        return true;
    // Printed together, models that print with the same settings are one
    // mesh to the engine: each mesh costs it a pass through every stage.
    QVector<QVector<int>> groups;
    QVector<ModelSettings> groupSettings;
    for (int id : ids) {
        const PlacedModel *m = plate.find(id);
        if (!m)
            continue;
        int g = oneAtATime || !modelRolePrints(m->settings.role)
            ? -1
            : int(groupSettings.indexOf(m->settings));
        if (g >= 0 && !modelRolePrints(groupSettings.at(g).role))
            g = -1;
        if (g < 0) {
            groups.append(QVector<int>());
            groupSettings.append(m->settings);
            g = groups.size() - 1;
        }
        groups[g].append(id);
    }
    for (int g = 0; g < groups.size(); ++g) {
        EngineModel model;
        QStringList names;
        for (int id : groups.at(g))
            names << plate.find(id)->name;
        model.name = names.join(QStringLiteral(", "));
        model.settings = groupSettings.at(g);
        if (!plate.bake(groups.at(g), &model.facets, facetLimit)) {
            out->clear();
            return false;
        }
        out->append(std::move(model));
    }
    return true;
}

QString oneAtATimeProblem(const QVector<EngineModel> &models, double clearance, double gantryHeight)
{
    QVector<SequenceItem> items;
    for (const EngineModel &model : models) {
        if (!modelRolePrints(model.settings.role) || model.facets.isEmpty())
            continue;
        QVector3D low = model.facets.first().vertices[0], high = low;
        for (const Facet &f : model.facets)
            for (const QVector3D &v : f.vertices)
                for (int k = 0; k < 3; ++k) {
                    low[k] = qMin(low[k], v[k]);
                    high[k] = qMax(high[k], v[k]);
                }
        items.append({model.name, QRectF(QPointF(low.x(), low.y()), QPointF(high.x(), high.y())),
                      double(high.z())});
    }
    const SequenceProblem problem = sequenceProblem(items, clearance, gantryHeight);
    QStringList reasons;
    for (const QString &name : problem.tooTall)
        reasons << QCoreApplication::translate("SliceRun", "“%1”高于横梁的 %2 mm")
                       .arg(name)
                       .arg(gantryHeight);
    for (const auto &pair : problem.tooClose)
        reasons << QCoreApplication::translate("SliceRun", "“%1”与“%2”的间距小于打印头的 %3 mm")
                       .arg(pair.first, pair.second)
                       .arg(clearance);
    if (reasons.isEmpty())
        return QString();
    return QCoreApplication::translate("SliceRun", "无法逐个打印：%1。")
        .arg(reasons.join(QCoreApplication::translate("SliceRun", "；")));
}

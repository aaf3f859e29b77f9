#pragma once

#include "stlcontainor.h"

#include <QCoreApplication>
#include <QMetaType>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QVector3D>
#include <QVector>

Q_DECLARE_METATYPE(Facet)

// Settings of the view tests live in a throw-away store. The test-mode store
// sits under the home folder, which other test programs running at the same
// time share, so the home folder is moved to a private one first (before any
// QSettings object fixes its paths).
inline void useTestSettingsStore()
{
    static QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("Norvane"));
    QCoreApplication::setApplicationName(QStringLiteral("ZELT"));
    QSettings().clear();
}

inline Facet makeFacet(const QVector3D &a, const QVector3D &b, const QVector3D &c)
{
    Facet f;
    f.normal = QVector3D::crossProduct(b - a, c - a).normalized();
    f.vertices[0] = a;
    f.vertices[1] = b;
    f.vertices[2] = c;
    return f;
}

// Axis-aligned box with counter-clockwise faces seen from outside.
inline QVector<Facet> makeBox(const QVector3D &lo, const QVector3D &hi)
{
    const QVector3D p[8] = {
        {lo.x(), lo.y(), lo.z()}, {hi.x(), lo.y(), lo.z()}, {hi.x(), hi.y(), lo.z()},
        {lo.x(), hi.y(), lo.z()}, {lo.x(), lo.y(), hi.z()}, {hi.x(), lo.y(), hi.z()},
        {hi.x(), hi.y(), hi.z()}, {lo.x(), hi.y(), hi.z()},
    };
    const int quads[6][4] = {
        {0, 3, 2, 1}, // bottom, facing -Z
        {4, 5, 6, 7}, // top
        {0, 1, 5, 4}, // front, facing -Y
        {2, 3, 7, 6}, // back
        {1, 2, 6, 5}, // right
        {3, 0, 4, 7}, // left
    };
    QVector<Facet> facets;
    for (const auto &q : quads) {
        facets.append(makeFacet(p[q[0]], p[q[1]], p[q[2]]));
        facets.append(makeFacet(p[q[0]], p[q[2]], p[q[3]]));
    }
    return facets;
}

// A box standing centred on the platform, as a loaded model would be.
inline QVector<Facet> makeCentredBox(float size)
{
    const float h = size / 2;
    return makeBox(QVector3D(-h, -h, 0), QVector3D(h, h, size));
}

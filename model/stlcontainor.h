#pragma once

#include "coarsemesh.h"
#include "facetarray.h"

#include <QDataStream>
#include <QMatrix4x4>
#include <QObject>
#include <QString>
#include <QVector3D>

class QIODevice;

// The one mesh the application works on. Vertices are kept normalized
// (footprint centred on X = Y = 0, lowest point at Z = 0); the user's
// placement lives only in `offset`, which is never written into files.
class StlContainor : public QObject
{
    Q_OBJECT

public:
    StlContainor();

    int loadStream();
    int loadStreamAsAscii();
    int loadStreamAsBinStl();
    int saveAsBinStl(QIODevice *device);
    // The same bytes written at the device's position, leaving it open (a
    // QSaveFile must not be closed); false when a write fails.
    bool writeBinStl(QIODevice *device) const;

    void updateBounds();
    void normalize();

    void translate(float dx, float dy, float dz, bool moveVertices);
    void scale(float sx, float sy, float sz);
    void rotate(float ax, float ay, float az);
    // Puts the lowest point on the platform: offset Z is cleared, and a
    // mesh that a mirror took below Z = 0 is lifted back onto it.
    void putOnPlatform();

    // Sends the mesh to the current GL context; defined by the view library.
    // `preferCoarse` draws the coarse version of a big mesh once it is built
    // (and starts building it), else the full mesh.
    void draw(bool preferCoarse = false) const;

    // The coarse version of a big mesh, drawn while the view is dragged.
    CoarseMesh &coarseMesh() const { return m_coarse; }

    // Shows a plate's mesh without copying it: `meshFacets` are shared (never
    // written here), placed at `placementOffset` + `placementLinear` * vertex.
    // scale() then changes `linear`; an operation that writes vertices first
    // gives the container facets of its own with the placement applied.
    void showShared(const FacetArray &meshFacets, const QMatrix4x4 &placementLinear,
                    const QVector3D &placementOffset);
    // Whether the facets are still those handed to showShared().
    bool showsShared() const;

    // Facets dropped by the last load because a coordinate was not a finite
    // number, or so large (beyond a quarter of the float range) that centring
    // the mesh would overflow.
    int droppedFacets() const { return m_droppedFacets; }

    // Whether the last load found the file cut short: fewer binary records
    // than its count says, a part of a record, or text that ends inside a
    // facet. What came before the cut is loaded.
    bool truncated() const { return m_truncated; }

    // Why the last load refused its data (text that does not parse, a mesh
    // without size, more facets than can be held); empty when it did not.
    // A refused load leaves no facets.
    QString lastError() const { return m_lastError; }
    // Facets of the last load that had no area (all of them when the load
    // was refused as a mesh without size).
    int zeroAreaFacets() const { return m_zeroAreaFacets; }

    // Most facets the mesh can hold.
    static qint64 maxFacets();

    // Goes up with every change of the vertices, so that the window can
    // tell an edited model from the one it read or saved.
    quint64 revision() const { return m_revision; }

    QVector3D boundsMin;
    QVector3D boundsMax;
    QVector3D offset;
    QDataStream stream;
    FacetArray facets;
    // The shape's placement without the offset: the model is drawn at
    // offset + linear * vertex. Identity unless a plate's mesh is shown.
    QMatrix4x4 linear;

private:
    // The shift step of normalize, from the box in boundsMin/boundsMax.
    void shiftOntoPlatform();
    void leaveShared();

    int m_droppedFacets = 0;
    bool m_truncated = false;
    QString m_lastError;
    quint64 m_revision = 0;
    int m_zeroAreaFacets = 0;
    mutable CoarseMesh m_coarse; // follows `facets` when drawn
    // The shared mesh shown (see showShared).
    const Facet *m_sharedData = nullptr;

    // What the last ASCII attempt saw, for the fallback to binary.
    bool m_asciiWasSolid = false;
    bool m_asciiSawFacet = false;
    bool m_asciiSawNul = false;
};

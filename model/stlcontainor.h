#pragma once

#include "coarsemesh.h"
#include "facetarray.h"

#include <QDataStream>
#include <QObject>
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

    void updateBounds();
    void normalize();

    void translate(float dx, float dy, float dz, bool moveVertices);
    void scale(float sx, float sy, float sz);
    void rotate(float ax, float ay, float az);

    // Sends the mesh to the current GL context; defined by the view library.
    // `preferCoarse` draws the coarse version of a big mesh once it is built
    // (and starts building it), else the full mesh.
    void draw(bool preferCoarse = false) const;

    // The coarse version of a big mesh, drawn while the view is dragged.
    CoarseMesh &coarseMesh() const { return m_coarse; }

    // Facets dropped by the last load because a coordinate was not a finite
    // number, or so large (beyond a quarter of the float range) that centring
    // the mesh would overflow.
    int droppedFacets() const { return m_droppedFacets; }

    QVector3D boundsMin;
    QVector3D boundsMax;
    QVector3D offset;
    QDataStream stream;
    FacetArray facets;

private:
    // The shift step of normalize, from the box in boundsMin/boundsMax.
    void shiftOntoPlatform();

    int m_droppedFacets = 0;
    mutable CoarseMesh m_coarse; // follows `facets` when drawn

    // What the last ASCII attempt saw, for the fallback to binary.
    bool m_asciiWasSolid = false;
    bool m_asciiSawFacet = false;
    bool m_asciiSawNul = false;
};

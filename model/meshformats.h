#pragma once

// Pieces shared by the readers of loadModelFile(): the format guess and the
// facet collection every reader feeds.

#include <QByteArray>
#include <QString>
#include <QVector3D>

#include <cmath>

#include "modelloader.h"

enum class ModelFormat {
    Stl,
    ThreeMf, // a zip package, read through lib3mf
    Assimp, // OBJ, PLY, OFF
    Amf, // our own reader, plain or zip-compressed
};

// The reader for a file that starts with `head` and is `size` bytes long,
// named with `suffix` (lower case). What the content says wins over the
// suffix: a ".3mf" that holds an STL is read as STL.
ModelFormat guessModelFormat(const QByteArray &head, qint64 size, const QString &suffix);

// Collects the triangles of one object in the file's coordinates (mm),
// dropping those with a coordinate that is not a finite number or lies
// beyond any printer. Throws std::bad_alloc like FacetArray.
class ObjectFacets
{
public:
    // Coordinates beyond a kilometre are no model a printer takes, and they
    // would lose the float precision that placement needs.
    static constexpr double kMaxCoordinate = 1e6;

    void reserve(qint64 n);
    void add(const double a[3], const double b[3], const double c[3]);

    FacetArray facets;
    int dropped = 0;

    // Centres the footprint on X = Y = 0 with the lowest point at Z = 0 and
    // moves the object into `result` with `position` set to where that
    // origin sat; nothing is added when every facet was dropped.
    void finish(const QString &name, ModelLoadResult *result);

private:
    double m_min[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL};
    double m_max[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
};

// Where a file places its objects (3MF build items and components, AMF
// constellations): x' = m[r][0] x + m[r][1] y + m[r][2] z + m[r][3].
struct Affine
{
    double m[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};

    // this after `inner`
    Affine operator*(const Affine &inner) const;
    template<typename T> void apply(const T in[3], double out[3]) const
    {
        for (int r = 0; r < 3; ++r)
            out[r] = m[r][0] * double(in[0]) + m[r][1] * double(in[1]) + m[r][2] * double(in[2])
                + m[r][3];
    }
    double determinant() const;
    bool finite() const;
    // Turned by `degrees` about axis 0 (X), 1 (Y) or 2 (Z).
    static Affine rotation(int axis, double degrees);
};

// Turns `result` into a refusal for `reason`, dropping what was read.
void refuseModel(ModelLoadResult *result, const QString &reason);
// A read that gave no object is refused: every facet dropped, or `nothing`.
void refuseIfEmpty(ModelLoadResult *result, const QString &nothing);

// The readers; each fills `result` (objects or failure and error).
void read3mfData(QByteArray data, const QString &baseName, ModelLoadResult *result);
void readAssimpFile(const QString &path, const QString &baseName, ModelLoadResult *result);
void readAmfData(const QByteArray &data, const QString &baseName, ModelLoadResult *result);

// Most facets one file may give over all its objects (components and build
// items can repeat a mesh many times over).
constexpr qint64 kMaxLoadedFacets = 40 * 1000 * 1000;

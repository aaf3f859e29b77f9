#pragma once

// Pieces shared by the readers of loadModelFile(): the format guess and the
// facet collection every reader feeds.

#include <QByteArray>
#include <QString>
#include <QVector3D>

#include <cmath>

#include "modelloader.h"

class QFile;

enum class ModelFormat {
    Stl,
    ThreeMf, // a zip package, read through lib3mf
    Assimp, // OBJ
    Amf, // our own reader, plain or zip-compressed
    Ply, // checked here, then read through assimp
    Off, // read here
    Step, // read through Open CASCADE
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
    // The one coordinate limit of every reader (STL included): beyond a
    // kilometre a coordinate is no model a printer takes but corrupt data,
    // and a float there is already 0.06 mm coarse, so placing and turning
    // the model would lose its shape.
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
// PLY: the header checked here first (plycheck.cpp), then assimp.
void readPlyData(const QByteArray &data, const QString &baseName, ModelLoadResult *result);
// Checks a PLY file's header against its size before any library reads it:
// the header must end within its first 64 KiB and be well formed, and the
// data must hold what the counts announce. Returns the reason for a refusal,
// else empty; a file that ends early sets `truncated` and `facesPresent`
// (the faces it still holds whole). The file's position is left at 0.
QString checkPlyFile(QFile *file, bool *truncated, int *facesPresent);
// The same on bytes held in memory.
QString checkPlyData(const QByteArray &data, bool *truncated, int *facesPresent);
// OFF, read here: every count and index checked, a bad line named.
void readOffData(const QByteArray &data, const QString &baseName, ModelLoadResult *result);

// The STEP reader lives with Open CASCADE outside this library; the reader
// process hands it in. Without one a STEP file is refused.
using StepReader = void (*)(const QString &path, const QString &baseName, ModelLoadResult *result);
void setStepReader(StepReader reader);
void readAmfData(const QByteArray &data, const QString &baseName, ModelLoadResult *result);

// Most facets one file may give over all its objects (components and build
// items can repeat a mesh many times over).
constexpr qint64 kMaxLoadedFacets = 40 * 1000 * 1000;

/*
 * Guesses a model file's format from its first bytes and holds what the readers share: facet
 * collection, affine placement and refusal. A reader feeds corners, already placed, to add(),
 * which filters them and grows their box; finish() then recentres the facets on that box and moves
 * them into the result as one object. refuseIfEmpty() has to come last, since it judges by the
 * objects and the dropped count that finish() left there.
 */
#include "meshformats.h"

#include <QCoreApplication>

#include <cmath>

namespace {

// The token must be followed by white space or the end of the head, so text starting with
// "plywood" is not taken for "ply".
bool startsWithToken(const QByteArray &head, const char *token)
{
    const QByteArray t(token);
    if (!head.startsWith(t))
        return false;
    if (head.size() == t.size())
        return true;
    const char next = head.at(t.size());
    return next == ' ' || next == '\t' || next == '\r' || next == '\n';
}

} // namespace

// The order decides: the zip magic first, then the binary STL size, then text signatures. The
// suffix counts only when the content settles nothing, or to tell apart the two zipped formats.
ModelFormat guessModelFormat(const QByteArray &head, qint64 size, const QString &suffix)
{
    if (head.startsWith(QByteArray("PK\x03\x04", 4)))
        return suffix == QLatin1String("amf") ? ModelFormat::Amf : ModelFormat::ThreeMf;
    if (size >= 84 && head.size() >= 84) {
        const auto *p = reinterpret_cast<const unsigned char *>(head.constData()) + 80;
        // The little-endian facet count after the 80-byte header of a binary STL. With 50 bytes
        // per facet, 12 facets must make exactly 84 + 600 = 684 bytes. Testing this before the
        // text means a header that begins with another format's word does not mislead.
        const quint32 count
            = quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
        if (84 + 50 * qint64(count) == size)
            return ModelFormat::Stl;
    }
    const QByteArray text = head.left(512).trimmed();
    if (text.startsWith("solid"))
        return ModelFormat::Stl;
    if (startsWithToken(text, "ply"))
        return ModelFormat::Ply;
    if (startsWithToken(text, "OFF") || startsWithToken(text, "COFF")
        || startsWithToken(text, "NOFF") || startsWithToken(text, "CNOFF"))
        return ModelFormat::Off;
    if (text.startsWith("ISO-10303-21;"))
        return ModelFormat::Step;
    if ((text.startsWith("<?xml") || text.startsWith("<amf")) && text.contains("<amf"))
        return ModelFormat::Amf;
    if (suffix == QLatin1String("3mf"))
        return ModelFormat::ThreeMf;
    if (suffix == QLatin1String("amf"))
        return ModelFormat::Amf;
    if (suffix == QLatin1String("obj"))
        return ModelFormat::Assimp;
    if (suffix == QLatin1String("ply"))
        return ModelFormat::Ply;
    if (suffix == QLatin1String("off"))
        return ModelFormat::Off;
    if (suffix == QLatin1String("step") || suffix == QLatin1String("stp"))
        return ModelFormat::Step;
    return ModelFormat::Stl;
}

void ObjectFacets::reserve(qint64 n)
{
    facets.reserve(int(std::min<qint64>(n, kMaxLoadedFacets)));
}

void ObjectFacets::add(const double a[3], const double b[3], const double c[3])
{
    const double *corner[3] = {a, b, c};
    bool usable = true;
    for (const double *v : corner)
        for (int k = 0; k < 3; ++k)
            usable &= std::fabs(v[k]) <= kMaxCoordinate; // NaN fails too
    if (!usable) {
        // One bad corner drops the whole facet, before the box is touched, so it cannot shift the
        // origin that finish() computes.
        ++dropped;
        return;
    }
    Facet f;
    for (int i = 0; i < 3; ++i) {
        f.vertices[i] = QVector3D(float(corner[i][0]), float(corner[i][1]), float(corner[i][2]));
        // The box of the stored floats, so that the lowest corner ends at 0 exactly.
        for (int k = 0; k < 3; ++k) {
            m_min[k] = std::min(m_min[k], double(f.vertices[i][k]));
            m_max[k] = std::max(m_max[k], double(f.vertices[i][k]));
        }
    }
    // Taken from the double corners rather than the rounded floats; the direction follows the
    // order a, b, c. A facet without area is still kept, with no normal computed.
    const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const double w[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    const double n[3]
        = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
    const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    if (len > 0)
        f.normal = QVector3D(float(n[0] / len), float(n[1] / len), float(n[2] / len));
    facets.append(f);
}

void ObjectFacets::finish(const QString &name, ModelLoadResult *result)
{
    result->facetsDropped += dropped;
    if (facets.isEmpty())
        return;
    // A box of x 10..30, y 0..20, z 5..9 gives the origin (20, 10, 5), and x then runs -10..10 and
    // z 0..4.
    const double origin[3] = {(m_min[0] + m_max[0]) / 2, (m_min[1] + m_max[1]) / 2, m_min[2]};
    for (Facet &f : facets)
        for (QVector3D &v : f.vertices)
            v = QVector3D(float(v.x() - origin[0]), float(v.y() - origin[1]),
                          float(v.z() - origin[2]));
    if (facets.capacity() > facets.size())
        facets.squeeze();
    LoadedObject object;
    object.name = name;
    // The swap empties the facets but the box is not reset, so each object needs a collector of
    // its own.
    object.facets.swap(facets);
    object.position = QVector3D(float(origin[0]), float(origin[1]), float(origin[2]));
    result->facetsRead += object.facets.size();
    result->objects.push_back(std::move(object));
}

Affine Affine::operator*(const Affine &inner) const
{
    Affine o;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) {
            // Only the last column takes the outer shift, as the unwritten fourth row is 0 0 0 1.
            // Shift 5 after scale 2 gives x' = 2x + 5.
            double sum = c == 3 ? m[r][3] : 0;
            for (int k = 0; k < 3; ++k)
                sum += m[r][k] * inner.m[k][c];
            o.m[r][c] = sum;
        }
    return o;
}

double Affine::determinant() const
{
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1])
        - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0])
        + m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

bool Affine::finite() const
{
    for (const auto &row : m)
        for (double v : row)
            if (!std::isfinite(v))
                return false;
    return true;
}

Affine Affine::rotation(int axis, double degrees)
{
    Affine t;
    const double a = degrees * M_PI / 180.0, c = std::cos(a), s = std::sin(a);
    // The two axes that turn, in cyclic order: for axis 1 (Y) they are Z and X, and 90 degrees
    // takes Z to X.
    const int i = (axis + 1) % 3, j = (axis + 2) % 3;
    t.m[i][i] = c;
    t.m[i][j] = -s;
    t.m[j][i] = s;
    t.m[j][j] = c;
    return t;
}

void refuseModel(ModelLoadResult *result, const QString &reason)
{
    // The dropped count and the notes stay as they were.
    result->objects.clear();
    result->facetsRead = 0;
    result->failure = ModelLoadResult::NotAModel;
    result->error = reason;
}

void refuseIfEmpty(ModelLoadResult *result, const QString &nothing)
{
    if (!result->objects.empty())
        return;
    if (result->facetsDropped > 0)
        refuseModel(result,
                    QCoreApplication::translate("ModelLoader",
                                                "全部 %1 个三角面片的坐标不是有效数字或超出范围")
                        .arg(result->facetsDropped));
    else
        refuseModel(result, nothing);
}

// AMF read with our own reader on Qt's XML stream reader: every volume of
// every object, the file's unit, and constellations with their transforms,
// plain or zip-compressed.
#include <QCoreApplication>
#include <QHash>
#include <QSet>
#include <QXmlStreamReader>

#include <cmath>
#include <limits>
#include <new>
#include <vector>

#include "meshformats.h"
#include "zippackage.h"

namespace {

// Turns AMF text, plain or unzipped first, into objects placed on the build in two passes. The
// parse files objects and constellations under their ids with lengths already in mm, and resolves
// no reference, since an instance may name an id that comes later in the text. The build step then
// checks the references, measures the constellations to catch loops and runaway repetition, and
// only after that walks down from the roots, multiplying transforms and handing out facets. The
// build step relies on the maps filled by a parse that succeeded, and the first failure ends the
// whole load with its reason.
constexpr int kMaxNesting = 32;
// Constellations repeat objects, and may do so at every level.
constexpr qint64 kMaxInstances = 100000;

// Filled by the parse and only read afterwards: one object may be placed many times, so its
// corners stay in its own coordinates and each placement transforms them anew.
struct AmfObject
{
    // May stay empty; place() then falls back to the base name passed in by the caller.
    QString name;
    std::vector<double> vertices; // x, y, z each
    std::vector<quint32> triangles; // three corners each, over all volumes
    int line = 0;
};

struct AmfInstance
{
    // Names an object or a constellation; which of the two is settled by lookup in build(),
    // measure() and place().
    QString ref;
    Affine transform;
    // Kept for build(), which finds a dangling reference when the XML reader has long passed the
    // instance.
    int line = 0;
};

// Call read() first and build() only if it returned true. Both report failure through `error`, and
// build() may have put some objects into the result before it fails, so the caller has to refuse
// the result then.
class AmfReader
{
public:
    explicit AmfReader(const QByteArray &text)
        : m_xml(text)
    {
    }

    bool read();
    // The models the file prints, each an object in its place.
    bool build(const QString &baseName, ModelLoadResult *result);
    QString error;

private:
    // Returns false so that a caller can report and leave in one statement. Only the first reason
    // is kept: the innermost failure knows the cause, and a later call on the way out must not
    // replace it.
    bool fail(const QString &reason)
    {
        if (error.isEmpty())
            error = QCoreApplication::translate("ModelLoader", "第 %1 行：%2")
                        .arg(m_xml.lineNumber())
                        .arg(reason);
        return false;
    }
    bool number(double *out);
    bool readObject();
    bool readMesh(AmfObject *object);
    bool readVertices(AmfObject *object);
    bool readVolume(AmfObject *object);
    bool readConstellation();
    bool readInstance(std::vector<AmfInstance> *into);
    struct Measure
    {
        qint64 facets = 0;
        qint64 instances = 0;
    };
    // Works on counts alone, so a few lines of nested constellations that stand for millions of
    // facets are refused before place() allocates anything for them.
    bool measure(const QString &id, int depth, Measure *out);
    bool place(const QString &id, const Affine &at, int depth, const QString &baseName,
               ModelLoadResult *result);

    QXmlStreamReader m_xml;
    double m_unit = 1;
    // Objects and constellations share one set of ids, because an instance's reference is looked
    // up in both maps.
    QHash<QString, AmfObject> m_objects;
    // QHash iterates in no dependable order; this list and its constellation counterpart keep the
    // order of the file for the roots.
    QStringList m_objectOrder;
    QHash<QString, std::vector<AmfInstance>> m_constellations;
    QStringList m_constellationOrder;
    // Ids that some instance names. build() takes the ids not in here as roots, so an object used
    // in a constellation is not also placed by itself.
    QSet<QString> m_referenced;
    // Finished sums by id. Without them, constellations that each repeat the next one twice would
    // double the work at every level.
    QHash<QString, Measure> m_measured;
    // The constellations being summed on the current path; meeting one of them again means a loop.
    QSet<QString> m_measuring;
};

// Consumes the element up to its end tag, so the caller's loop goes straight on to the next
// sibling. The conversion follows the C locale: a decimal point is expected whatever the system's
// language.
bool AmfReader::number(double *out)
{
    const QString text = m_xml.readElementText(QXmlStreamReader::SkipChildElements).trimmed();
    bool ok = false;
    *out = text.toDouble(&ok);
    if (!ok)
        return fail(QCoreApplication::translate("ModelLoader", "“%1”不是数字").arg(text.left(40)));
    return true;
}

bool AmfReader::read()
{
    // A broken document and a well-formed one with another root element both end here; hasError()
    // tells them apart for the message.
    if (!m_xml.readNextStartElement() || m_xml.name() != QLatin1String("amf"))
        return fail(m_xml.hasError() ? m_xml.errorString()
                                     : QCoreApplication::translate(
                                         "ModelLoader", "文件不是 AMF（没有 <amf> 元素）"));
    // Lower-cased, so that "Inch" matches as well. The unit is settled before the first object is
    // read because vertices and instance offsets are scaled as they come in: with inch, a
    // coordinate of 2 is stored as 50.8.
    const QString unit = m_xml.attributes().value(QLatin1String("unit")).toString().toLower();
    static const struct
    {
        const char *name;
        double mm;
    } units[] = {{"", 1},           {"millimeter", 1},    {"millimetre", 1}, {"inch", 25.4},
                 {"feet", 304.8},   {"foot", 304.8},      {"meter", 1000},   {"metre", 1000},
                 {"micron", 0.001}, {"micrometer", 0.001}};
    bool knownUnit = false;
    for (const auto &u : units)
        if (unit == QLatin1String(u.name)) {
            m_unit = u.mm;
            knownUnit = true;
        }
    // An unknown unit refuses the file, since guessing a scale would give a model of the wrong
    // size without a word.
    if (!knownUnit)
        return fail(
            QCoreApplication::translate("ModelLoader", "未知的单位“%1”").arg(unit.left(40)));
    while (m_xml.readNextStartElement()) {
        const auto name = m_xml.name();
        if (name == QLatin1String("object")) {
            if (!readObject())
                return false;
        } else if (name == QLatin1String("constellation")) {
            if (!readConstellation())
                return false;
        } else {
            m_xml.skipCurrentElement();
        }
    }
    // readNextStartElement() returns false at the parent's end tag and on an XML error alike, so
    // the readers with such a loop ask hasError() after it; a cut-off file would otherwise pass as
    // complete.
    if (m_xml.hasError())
        return fail(m_xml.errorString());
    return true;
}

bool AmfReader::readObject()
{
    // Attributes belong to the current start tag and have to be fetched before the reader moves on
    // to the children.
    const QString id = m_xml.attributes().value(QLatin1String("id")).toString();
    // A second use of an id, even by the other kind of element, would make references to it
    // ambiguous.
    if (m_objects.contains(id) || m_constellations.contains(id))
        return fail(
            QCoreApplication::translate("ModelLoader", "对象编号“%1”重复").arg(id.left(40)));
    AmfObject object;
    object.line = int(m_xml.lineNumber());
    while (m_xml.readNextStartElement()) {
        if (m_xml.name() == QLatin1String("metadata")
            && m_xml.attributes().value(QLatin1String("type")) == QLatin1String("name")) {
            object.name = m_xml.readElementText(QXmlStreamReader::SkipChildElements).trimmed();
        } else if (m_xml.name() == QLatin1String("mesh")) {
            if (!readMesh(&object))
                return false;
        } else {
            m_xml.skipCurrentElement();
        }
    }
    m_objects.insert(id, std::move(object));
    m_objectOrder << id;
    return !m_xml.hasError() || fail(m_xml.errorString());
}

// The volumes of a mesh index one common vertex list and add to one triangle list, so they come
// out as a single object. The vertices have to stand before the volumes: readVolume() checks
// indices against what has been read so far.
bool AmfReader::readMesh(AmfObject *object)
{
    while (m_xml.readNextStartElement()) {
        if (m_xml.name() == QLatin1String("vertices")) {
            if (!readVertices(object))
                return false;
        } else if (m_xml.name() == QLatin1String("volume")) {
            if (!readVolume(object))
                return false;
        } else {
            m_xml.skipCurrentElement();
        }
    }
    return !m_xml.hasError() || fail(m_xml.errorString());
}

bool AmfReader::readVertices(AmfObject *object)
{
    while (m_xml.readNextStartElement()) {
        if (m_xml.name() != QLatin1String("vertex")) {
            m_xml.skipCurrentElement();
            continue;
        }
        double p[3] = {0, 0, 0};
        // Tracks presence apart from the value, since 0 is a valid coordinate and cannot mark a
        // missing one.
        bool seen[3] = {false, false, false};
        while (m_xml.readNextStartElement()) {
            if (m_xml.name() != QLatin1String("coordinates")) {
                m_xml.skipCurrentElement();
                continue;
            }
            while (m_xml.readNextStartElement()) {
                const auto name = m_xml.name();
                const int k = name == QLatin1String("x") ? 0
                    : name == QLatin1String("y")         ? 1
                    : name == QLatin1String("z")         ? 2
                                                         : -1;
                // Unknown children have to be skipped whole; otherwise the loop would descend into
                // them and take their end tag for the end of this element.
                if (k < 0) {
                    m_xml.skipCurrentElement();
                    continue;
                }
                if (!number(&p[k]))
                    return false;
                seen[k] = true;
            }
        }
        if (!seen[0] || !seen[1] || !seen[2])
            return fail(QCoreApplication::translate("ModelLoader", "顶点缺少坐标"));
        for (double v : p)
            object->vertices.push_back(v * m_unit);
    }
    return !m_xml.hasError() || fail(m_xml.errorString());
}

bool AmfReader::readVolume(AmfObject *object)
{
    while (m_xml.readNextStartElement()) {
        if (m_xml.name() != QLatin1String("triangle")) {
            m_xml.skipCurrentElement();
            continue;
        }
        // A corner the file leaves out stays at -1 and is refused by the same test as a negative
        // index.
        double v[3] = {-1, -1, -1};
        while (m_xml.readNextStartElement()) {
            const auto name = m_xml.name();
            const int k = name == QLatin1String("v1") ? 0
                : name == QLatin1String("v2")         ? 1
                : name == QLatin1String("v3")         ? 2
                                                      : -1;
            if (k < 0) {
                m_xml.skipCurrentElement();
                continue;
            }
            if (!number(&v[k]))
                return false;
        }
        for (double index : v) {
            if (!(index >= 0) || index != std::floor(index)
                || index >= double(object->vertices.size() / 3))
                return fail(QCoreApplication::translate(
                                "ModelLoader", "三角形引用了不存在的顶点 %1（对象只有 %2 个顶点）")
                                .arg(index)
                                .arg(object->vertices.size() / 3));
            object->triangles.push_back(quint32(index));
        }
        // Checked after each triangle, so the list stops growing just past the limit instead of
        // after the whole volume.
        if (object->triangles.size() / 3 > size_t(kMaxLoadedFacets))
            return fail(QCoreApplication::translate("ModelLoader", "模型过大：超过 %1 个三角面片")
                            .arg(kMaxLoadedFacets));
    }
    return !m_xml.hasError() || fail(m_xml.errorString());
}

bool AmfReader::readConstellation()
{
    const QString id = m_xml.attributes().value(QLatin1String("id")).toString();
    if (m_objects.contains(id) || m_constellations.contains(id))
        return fail(
            QCoreApplication::translate("ModelLoader", "对象编号“%1”重复").arg(id.left(40)));
    std::vector<AmfInstance> instances;
    while (m_xml.readNextStartElement()) {
        if (m_xml.name() == QLatin1String("instance")) {
            if (!readInstance(&instances))
                return false;
        } else {
            m_xml.skipCurrentElement();
        }
    }
    m_constellations.insert(id, std::move(instances));
    m_constellationOrder << id;
    return !m_xml.hasError() || fail(m_xml.errorString());
}

// Elements may come in any order and be left out; missing offsets and angles count as 0. The
// transform is therefore put together only after the loop.
bool AmfReader::readInstance(std::vector<AmfInstance> *into)
{
    AmfInstance instance;
    instance.ref = m_xml.attributes().value(QLatin1String("objectid")).toString();
    instance.line = int(m_xml.lineNumber());
    double delta[3] = {0, 0, 0}, turn[3] = {0, 0, 0};
    while (m_xml.readNextStartElement()) {
        // The order matters: positions 0 to 2 go to `delta`, 3 to 5 to `turn`, so "ry" at 4 lands
        // in turn[1].
        static const char *const names[] = {"deltax", "deltay", "deltaz", "rx", "ry", "rz"};
        int k = -1;
        for (int i = 0; i < 6; ++i)
            if (m_xml.name() == QLatin1String(names[i]))
                k = i;
        if (k < 0) {
            m_xml.skipCurrentElement();
            continue;
        }
        if (!number(k < 3 ? &delta[k] : &turn[k - 3]))
            return false;
    }
    // Turned about X, then Y, then Z, then moved.
    Affine t = Affine::rotation(2, turn[2]) * Affine::rotation(1, turn[1])
        * Affine::rotation(0, turn[0]);
    // The offset goes into the last column after the rotations are multiplied, so it is not turned
    // itself. It is in the file's unit, like the vertices, and gets the same scale.
    for (int k = 0; k < 3; ++k)
        t.m[k][3] = delta[k] * m_unit;
    instance.transform = t;
    // Noted even if no such id exists yet; build() checks that once all ids are known.
    m_referenced.insert(instance.ref);
    into->push_back(instance);
    return !m_xml.hasError() || fail(m_xml.errorString());
}

// Facets and placed objects that `id` stands for, counted once per id
// (constellations may repeat each other at every level); false for a loop,
// nesting no file needs, or a count past the limits.
bool AmfReader::measure(const QString &id, int depth, Measure *out)
{
    // Objects end the recursion and are looked up before the depth test, so the limit applies to
    // constellations only.
    const auto object = m_objects.constFind(id);
    if (object != m_objects.constEnd()) {
        *out = {qint64(object->triangles.size() / 3), 1};
        return true;
    }
    const auto known = m_measured.constFind(id);
    if (known != m_measured.constEnd()) {
        *out = *known;
        return true;
    }
    const auto constellation = m_constellations.constFind(id);
    // The limit keeps the recursion shallow. A sum already known is returned before this test, so
    // a chain measured from its inner end can pass here and still be too deep; place() therefore
    // tests the depth again.
    if (constellation == m_constellations.constEnd() || depth > kMaxNesting
        || m_measuring.contains(id))
        return false;
    // Entered before the recursion: if A places B and B places A, the second visit to A finds it
    // here and fails instead of recursing forever.
    m_measuring.insert(id);
    Measure sum;
    for (const AmfInstance &i : *constellation) {
        Measure part;
        if (!measure(i.ref, depth + 1, &part))
            return false;
        // With an object of 12 facets, a constellation placing it twice sums to 24 facets and 2
        // instances, and one placing that five times to 120 and 10.
        sum.facets += part.facets;
        sum.instances += part.instances;
        // Tested after each addition. Every part is itself within the limits, so the sums cannot
        // come near overflowing.
        if (sum.facets > kMaxLoadedFacets || sum.instances > kMaxInstances)
            return false;
    }
    m_measuring.remove(id);
    m_measured.insert(id, sum);
    *out = sum;
    return true;
}

bool AmfReader::place(const QString &id, const Affine &at, int depth, const QString &baseName,
                      ModelLoadResult *result)
{
    const auto object = m_objects.constFind(id);
    if (object != m_objects.constEnd()) {
        ObjectFacets facets;
        facets.reserve(qint64(object->triangles.size() / 3));
        const std::vector<double> &v = object->vertices;
        // Each placement gets its own transformed copy of the facets, so later changes to one
        // copy's position need no shared mesh.
        for (size_t i = 0; i + 2 < object->triangles.size(); i += 3) {
            double p[3][3];
            for (int k = 0; k < 3; ++k)
                at.apply(&v[size_t(object->triangles[i + size_t(k)]) * 3], p[k]);
            facets.add(p[0], p[1], p[2]);
        }
        facets.finish(object->name.isEmpty() ? baseName : object->name, result);
        return true;
    }
    const auto constellation = m_constellations.constFind(id);
    if (constellation == m_constellations.constEnd() || depth > kMaxNesting)
        return false;
    // The instance's own transform stands on the right and acts first, then those of the enclosing
    // constellations outwards.
    for (const AmfInstance &i : *constellation)
        if (!place(i.ref, at * i.transform, depth + 1, baseName, result))
            return false;
    return true;
}

bool AmfReader::build(const QString &baseName, ModelLoadResult *result)
{
    // What stands on the build: every constellation no other one places,
    // and every object no constellation places.
    QStringList roots;
    // Constellations come before loose objects in the result, each group in file order.
    for (const QString &id : qAsConst(m_constellationOrder))
        if (!m_referenced.contains(id))
            roots << id;
    for (const QString &id : qAsConst(m_objectOrder))
        if (!m_referenced.contains(id))
            roots << id;
    // Done before measuring, because measure() also returns false for an unknown id and the
    // message would then speak of loops.
    for (auto it = m_constellations.cbegin(); it != m_constellations.cend(); ++it)
        for (const AmfInstance &i : it.value())
            if (!m_objects.contains(i.ref) && !m_constellations.contains(i.ref)) {
                // Set directly and not through fail(), which would give the line where the reader
                // stopped instead of the instance's.
                error = QCoreApplication::translate("ModelLoader",
                                                    "第 %1 行：实例引用了不存在的对象“%2”")
                            .arg(i.line)
                            .arg(i.ref.left(40));
                return false;
            }
    // Every constellation is measured, placed or not, so that a loop is
    // found wherever it lies.
    Measure total;
    for (const QString &id : m_constellationOrder + roots) {
        Measure part;
        if (!measure(id, 0, &part)) {
            error = QCoreApplication::translate(
                "ModelLoader", "星座（constellation）互相引用、嵌套过深或重复过多");
            return false;
        }
        if (roots.contains(id)) {
            total.facets += part.facets;
            total.instances += part.instances;
        }
    }
    if (total.facets > kMaxLoadedFacets || total.instances > kMaxInstances) {
        error = QCoreApplication::translate("ModelLoader", "模型过大：超过 %1 个三角面片")
                    .arg(kMaxLoadedFacets);
        return false;
    }
    for (const QString &id : qAsConst(roots))
        if (!place(id, Affine(), 0, baseName, result)) {
            error = QCoreApplication::translate(
                "ModelLoader", "星座（constellation）互相引用、嵌套过深或重复过多");
            return false;
        }
    return true;
}

} // namespace

void readAmfData(const QByteArray &data, const QString &baseName, ModelLoadResult *result)
{
    auto refuse = [result](const QString &reason) { refuseModel(result, reason); };
    try {
        QByteArray text;
        // The content decides, not the file name: these four bytes open a zip's first local
        // header.
        if (data.startsWith(QByteArray("PK\x03\x04", 4))) {
            // Compressed AMF: a zip holding the document.
            const ZipDirectory dir = ZipDirectory::read(data);
            if (dir.failure == ZipDirectory::TooLarge)
                return refuse(QCoreApplication::translate(
                    "ModelLoader", "压缩包解压后过大（压缩炸弹？），已拒绝读取"));
            if (dir.failure != ZipDirectory::None)
                return refuse(QCoreApplication::translate(
                    "ModelLoader", "压缩包已损坏或无法读取，不是有效的 AMF 文件"));
            // A lone entry is taken whatever its name. Among several, the name must end in .amf,
            // and the last match wins because the loop runs on.
            const ZipEntry *document = nullptr;
            for (const ZipEntry &e : dir.entries)
                if (e.name.toLower().endsWith(".amf") || dir.entries.size() == 1)
                    document = &e;
            if (!document)
                return refuse(QCoreApplication::translate("ModelLoader", "压缩包中没有 AMF 文档"));
            // Qt's byte array is sized by int here, so this has to precede the cast in reserve().
            if (document->uncompressed >= quint64(std::numeric_limits<int>::max()))
                return refuse(QCoreApplication::translate("ModelLoader", "文件过大（超过 2 GB）"));
            text.reserve(int(document->uncompressed));
            if (!unpackZipEntry(data, *document,
                                [&text](const char *p, size_t n) { text.append(p, int(n)); }))
                return refuse(QCoreApplication::translate(
                    "ModelLoader",
                    "压缩包中的文件解压后与其声明的大小不符（损坏或压缩炸弹），已拒绝读取"));
        } else {
            text = data;
        }
        AmfReader reader(text);
        // Short-circuiting keeps build() from running on a half-read document.
        if (!reader.read() || !reader.build(baseName, result))
            return refuse(QCoreApplication::translate("ModelLoader", "无法解析 AMF 文件：%1")
                              .arg(reader.error));
    } catch (const std::bad_alloc &) {
        return refuse(QCoreApplication::translate("ModelLoader", "内存不足，无法读取模型"));
    }
    refuseIfEmpty(result,
                  QCoreApplication::translate("ModelLoader", "文件中没有三角面，不是可打印的模型"));
}

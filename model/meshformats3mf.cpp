// 3MF through lib3mf. The package is a zip: before the library inflates it,
// its sizes are checked here, so that a small file that inflates to
// gigabytes is refused before memory runs out.
#include "meshformats3mf.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <QCoreApplication>
#include <QIODevice>
#include <QtEndian>

#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <unordered_map>

#include <zlib.h>

#include <Model/COM/NMR_DLLInterfaces.h>

#include "meshformats.h"
#include "modelfileio.h"

namespace {

// Inflated size a package may have: the model part is text, a 1 M-triangle
// model takes some 100 MB of it.
constexpr quint64 kMaxInflated = quint64(2) << 30;
// Model text compresses some 5 to 20 times; deflate's own limit is about
// 1000. Beyond this (for parts large enough to matter) the part is no model.
constexpr quint64 kMaxRatio = 256;
constexpr quint64 kRatioFloor = 1 << 20;
constexpr int kMaxEntries = 100000;
constexpr int kMaxComponentDepth = 32;

quint16 u16(const uchar *p)
{
    return qFromLittleEndian<quint16>(p);
}
quint32 u32(const uchar *p)
{
    return qFromLittleEndian<quint32>(p);
}
quint64 u64(const uchar *p)
{
    return qFromLittleEndian<quint64>(p);
}

struct ZipEntry
{
    quint64 compressed = 0;
    quint64 uncompressed = 0;
    quint64 localOffset = 0;
    quint16 method = 0;
    bool model = false; // a model part (".model")
};

// Components repeat objects, and may do so at every level: a few kilobytes
// can stand for a hundred million instances, which the library walks for
// many seconds before it returns. The model text is scanned for the
// object/component graph while it is checked, and such a file refused.
constexpr qint64 kMaxInstances = 100000;

class ComponentScan
{
public:
    void feed(const char *p, size_t n)
    {
        m_pending.append(p, int(n));
        int pos = 0;
        for (;;) {
            const int lt = m_pending.indexOf('<', pos);
            if (lt < 0) {
                m_pending.clear();
                return;
            }
            const int gt = m_pending.indexOf('>', lt);
            if (gt < 0) {
                // A tag cut by the chunk; an endless one is no tag we need.
                m_pending.remove(0, lt);
                if (m_pending.size() > (1 << 16))
                    m_pending.clear();
                return;
            }
            tag(m_pending.constData() + lt + 1, gt - lt - 1);
            pos = gt + 1;
        }
    }

    // The most instances one object stands for.
    qint64 instances()
    {
        qint64 most = 0;
        for (const auto &entry : m_children)
            most = std::max(most, count(entry.first, 0));
        return most;
    }

private:
    static bool startsWith(const char *p, int n, const char *word)
    {
        const int len = int(std::strlen(word));
        return n > len && std::memcmp(p, word, size_t(len)) == 0
            && (p[len] == ' ' || p[len] == '\t' || p[len] == '\n' || p[len] == '\r');
    }
    static qint64 attribute(const char *p, int n, const char *name)
    {
        const QByteArray tag = QByteArray::fromRawData(p, n);
        const int at = tag.indexOf(name);
        if (at < 0)
            return -1;
        int i = at + int(std::strlen(name));
        while (i < n && (p[i] == ' ' || p[i] == '=' || p[i] == '"' || p[i] == '\''))
            ++i;
        qint64 v = 0;
        int digits = 0;
        while (i < n && p[i] >= '0' && p[i] <= '9' && digits < 12) {
            v = v * 10 + (p[i++] - '0');
            ++digits;
        }
        return digits ? v : -1;
    }
    void tag(const char *p, int n)
    {
        if (startsWith(p, n, "object"))
            m_current = attribute(p, n, " id");
        else if (startsWith(p, n, "component"))
            m_children[m_current].push_back(attribute(p, n, "objectid"));
    }
    qint64 count(qint64 object, int depth)
    {
        const auto it = m_children.find(object);
        if (it == m_children.end())
            return 1;
        const auto known = m_counted.find(object);
        if (known != m_counted.end())
            return known->second;
        qint64 n = 0;
        if (depth > kMaxComponentDepth)
            n = kMaxInstances + 1; // a loop, or nesting no file needs
        for (size_t i = 0; i < it->second.size() && n <= kMaxInstances; ++i)
            n += count(it->second[i], depth + 1);
        n = std::min(n, kMaxInstances + 1);
        m_counted[object] = n;
        return n;
    }

    QByteArray m_pending;
    qint64 m_current = -1;
    std::unordered_map<qint64, std::vector<qint64>> m_children;
    std::unordered_map<qint64, qint64> m_counted;
};

// Inflates one entry into nothing, only counting: false when it gives more
// than it declares or does not inflate.
bool inflatesWithin(const uchar *data, quint64 size, quint64 declared, ComponentScan *scan)
{
    z_stream z;
    std::memset(&z, 0, sizeof z);
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK)
        return false;
    unsigned char out[65536];
    quint64 produced = 0;
    quint64 offset = 0;
    int rc = Z_OK;
    while (rc == Z_OK) {
        if (z.avail_in == 0 && offset < size) {
            const quint64 chunk = std::min<quint64>(size - offset, 1u << 30);
            z.next_in = const_cast<uchar *>(data + offset);
            z.avail_in = uInt(chunk);
            offset += chunk;
        }
        z.next_out = out;
        z.avail_out = sizeof out;
        rc = inflate(&z, Z_NO_FLUSH);
        produced += sizeof out - z.avail_out;
        if (produced > declared)
            break;
        if (scan)
            scan->feed(reinterpret_cast<const char *>(out), sizeof out - z.avail_out);
        if (rc == Z_BUF_ERROR && z.avail_in == 0 && offset >= size)
            break; // ran out of input before the end of the stream
    }
    inflateEnd(&z);
    return rc == Z_STREAM_END && produced == declared;
}

// Checks the package's directory and what its parts really inflate to.
bool checkPackage(const QByteArray &bytes, QString *error, bool *foreignSettings)
{
    const auto *d = reinterpret_cast<const uchar *>(bytes.constData());
    const quint64 n = quint64(bytes.size());
    const QString broken = QCoreApplication::translate(
        "ModelLoader", "压缩包已损坏（目录无法读取），不是有效的 3MF 文件");
    if (n < 22) {
        *error = broken;
        return false;
    }
    qint64 eocd = -1;
    const qint64 lowest = std::max<qint64>(0, qint64(n) - 22 - 65535);
    for (qint64 i = qint64(n) - 22; i >= lowest; --i)
        if (u32(d + i) == 0x06054b50) {
            eocd = i;
            break;
        }
    if (eocd < 0) {
        *error = broken;
        return false;
    }
    quint64 count = u16(d + eocd + 10);
    quint64 dirOffset = u32(d + eocd + 16);
    if (count == 0xffff || dirOffset == 0xffffffff) {
        // Zip64: the locator sits just before the end record.
        if (eocd < 20 || u32(d + eocd - 20) != 0x07064b50) {
            *error = broken;
            return false;
        }
        const quint64 end64 = u64(d + eocd - 20 + 8);
        if (end64 > n - 56 || u32(d + end64) != 0x06064b50) {
            *error = broken;
            return false;
        }
        count = u64(d + end64 + 32);
        dirOffset = u64(d + end64 + 48);
    }
    if (count > quint64(kMaxEntries)) {
        *error = QCoreApplication::translate("ModelLoader",
                                             "压缩包中的文件过多（%1 个），不是有效的 3MF 文件")
                     .arg(count);
        return false;
    }

    std::vector<ZipEntry> entries;
    bool relationships = false, modelPart = false;
    quint64 p = dirOffset;
    quint64 total = 0;
    for (quint64 i = 0; i < count; ++i) {
        if (p > n || n - p < 46 || u32(d + p) != 0x02014b50) {
            *error = broken;
            return false;
        }
        ZipEntry e;
        e.method = u16(d + p + 10);
        e.compressed = u32(d + p + 20);
        e.uncompressed = u32(d + p + 24);
        const quint64 nameLen = u16(d + p + 28), extraLen = u16(d + p + 30),
                      commentLen = u16(d + p + 32);
        e.localOffset = u32(d + p + 42);
        if (n - p - 46 < nameLen + extraLen + commentLen) {
            *error = broken;
            return false;
        }
        const QByteArray name
            = QByteArray::fromRawData(reinterpret_cast<const char *>(d + p + 46), int(nameLen))
                  .toLower();
        relationships |= name == "_rels/.rels";
        // Other slicers keep their per-object settings in parts of their own.
        *foreignSettings |= name == "metadata/slic3r_pe_model.config"
            || name == "metadata/model_settings.config" || name.startsWith("cura/");
        e.model = name.endsWith(".model");
        modelPart |= e.model;
        // Zip64 sizes: the extra field carries those marked 0xffffffff, in order.
        for (quint64 x = p + 46 + nameLen; x + 4 <= p + 46 + nameLen + extraLen;) {
            const quint16 id = u16(d + x), len = u16(d + x + 2);
            if (x + 4 + len > p + 46 + nameLen + extraLen)
                break;
            if (id == 0x0001) {
                quint64 q = x + 4;
                const quint64 qEnd = q + len;
                for (quint64 *field : {&e.uncompressed, &e.compressed, &e.localOffset})
                    if (*field == 0xffffffff && q + 8 <= qEnd) {
                        *field = u64(d + q);
                        q += 8;
                    }
            }
            x += 4 + len;
        }
        p += 46 + nameLen + extraLen + commentLen;

        if (e.method != 0 && e.method != 8) {
            *error = QCoreApplication::translate("ModelLoader",
                                                 "压缩包使用了 3MF 不允许的压缩方式（%1）")
                         .arg(e.method);
            return false;
        }
        total += e.uncompressed;
        const bool ratioTooHigh = e.uncompressed > kRatioFloor
            && e.uncompressed / std::max<quint64>(e.compressed, 1) > kMaxRatio;
        if (total > kMaxInflated || e.uncompressed > kMaxInflated || ratioTooHigh) {
            *error = QCoreApplication::translate("ModelLoader",
                                                 "压缩包解压后过大（压缩炸弹？），已拒绝读取");
            return false;
        }
        entries.push_back(e);
    }
    if (!relationships || !modelPart) {
        *error = relationships
            ? QCoreApplication::translate("ModelLoader",
                                          "压缩包中没有 3D 模型部分（.model），不是有效的 3MF 文件")
            : QCoreApplication::translate(
                "ModelLoader", "压缩包中没有 3MF 的目录部分（_rels/.rels），不是 3MF 文件");
        return false;
    }

    ComponentScan scan;
    for (const ZipEntry &e : entries) {
        const quint64 lo = e.localOffset;
        if (lo > n || n - lo < 30 || u32(d + lo) != 0x04034b50) {
            *error = broken;
            return false;
        }
        const quint64 start = lo + 30 + u16(d + lo + 26) + u16(d + lo + 28);
        if (start > n || n - start < e.compressed) {
            *error = broken;
            return false;
        }
        if (e.method == 0 && e.model && e.compressed == e.uncompressed)
            scan.feed(reinterpret_cast<const char *>(d + start), size_t(e.compressed));
        if (e.method == 0 ? e.compressed != e.uncompressed
                          : !inflatesWithin(d + start, e.compressed, e.uncompressed,
                                            e.model ? &scan : nullptr)) {
            *error = QCoreApplication::translate(
                "ModelLoader",
                "压缩包中的文件解压后与其声明的大小不符（损坏或压缩炸弹），已拒绝读取");
            return false;
        }
    }
    if (scan.instances() > kMaxInstances) {
        *error = QCoreApplication::translate("ModelLoader",
                                             "模型的组件重复过多（超过 %1 个实例），已拒绝读取")
                     .arg(kMaxInstances);
        return false;
    }
    return true;
}

// Releases what lib3mf handed out.
struct Ref
{
    Ref() = default;
    Ref(const Ref &) = delete;
    Ref &operator=(const Ref &) = delete;
    ~Ref()
    {
        if (p)
            NMR::lib3mf_release(p);
    }
    NMR::PLib3MFBase *p = nullptr;
};

// A 3MF transform: x' = m[r][0] x + m[r][1] y + m[r][2] z + m[r][3].
struct Affine
{
    double m[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};

    static Affine from(const NMR::MODELTRANSFORM &t)
    {
        Affine a;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 4; ++c)
                a.m[r][c] = t.m_fFields[r][c];
        return a;
    }
    // this after `inner`
    Affine operator*(const Affine &inner) const
    {
        Affine o;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 4; ++c) {
                double s = c == 3 ? m[r][3] : 0;
                for (int k = 0; k < 3; ++k)
                    s += m[r][k] * inner.m[k][c];
                o.m[r][c] = s;
            }
        return o;
    }
    void apply(const float in[3], double out[3]) const
    {
        for (int r = 0; r < 3; ++r)
            out[r] = m[r][0] * in[0] + m[r][1] * in[1] + m[r][2] * in[2] + m[r][3];
    }
    double determinant() const
    {
        return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1])
            - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0])
            + m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    }
    bool finite() const
    {
        for (const auto &row : m)
            for (double v : row)
                if (!std::isfinite(v))
                    return false;
        return true;
    }
};

class Reader
{
public:
    Reader(const QString &baseName, ModelLoadResult *result)
        : m_baseName(baseName)
        , m_result(result)
    {
    }

    bool readItem(NMR::PLib3MFModelObjectResource *object, const Affine &placement);
    // The triangles the object gives with its components repeated, counted
    // without converting anything (past kMaxLoadedFacets the count stops).
    qint64 triangles(NMR::PLib3MFModelObjectResource *object, int depth = 0);
    QString error;

private:
    bool collect(NMR::PLib3MFModelObjectResource *object, const Affine &placement, int depth,
                 ObjectFacets *out);
    bool addMesh(NMR::PLib3MFModelMeshObject *mesh, const Affine &placement, ObjectFacets *out);
    QString nameOf(NMR::PLib3MFModelObjectResource *object) const;

    QString m_baseName;
    ModelLoadResult *m_result;
    qint64 m_total = 0;
    std::unordered_map<DWORD, qint64> m_counted; // by resource id
};

qint64 Reader::triangles(NMR::PLib3MFModelObjectResource *object, int depth)
{
    DWORD id = 0;
    const bool known = NMR::lib3mf_resource_getresourceid(object, &id) == 0;
    if (known) {
        const auto it = m_counted.find(id);
        if (it != m_counted.end())
            return it->second;
    }
    qint64 n = 0;
    BOOL isMesh = false, isComponents = false;
    NMR::lib3mf_object_ismeshobject(object, &isMesh);
    NMR::lib3mf_object_iscomponentsobject(object, &isComponents);
    if (isMesh) {
        DWORD count = 0;
        NMR::lib3mf_meshobject_gettrianglecount(object, &count);
        n = count;
    } else if (isComponents && depth <= kMaxComponentDepth) {
        DWORD count = 0;
        NMR::lib3mf_componentsobject_getcomponentcount(object, &count);
        for (DWORD i = 0; i < count && n <= kMaxLoadedFacets; ++i) {
            Ref component, child;
            if (NMR::lib3mf_componentsobject_getcomponent(object, i, &component.p) == 0
                && NMR::lib3mf_component_getobjectresource(component.p, &child.p) == 0)
                n += triangles(child.p, depth + 1);
        }
    }
    n = std::min(n, kMaxLoadedFacets + 1);
    if (known)
        m_counted[id] = n;
    return n;
}

QString Reader::nameOf(NMR::PLib3MFModelObjectResource *object) const
{
    ULONG needed = 0;
    if (NMR::lib3mf_object_getnameutf8(object, nullptr, 0, &needed) != 0 || needed == 0
        || needed > 4096)
        return QString();
    // `needed` leaves out the terminating zero.
    QByteArray name(int(needed) + 1, '\0');
    if (NMR::lib3mf_object_getnameutf8(object, name.data(), needed + 1, &needed) != 0)
        return QString();
    return QString::fromUtf8(name.constData());
}

bool Reader::readItem(NMR::PLib3MFModelObjectResource *object, const Affine &placement)
{
    ObjectFacets facets;
    if (!collect(object, placement, 0, &facets))
        return false;
    QString name = nameOf(object);
    if (name.isEmpty())
        name = m_baseName;
    facets.finish(name, m_result);
    return true;
}

bool Reader::collect(NMR::PLib3MFModelObjectResource *object, const Affine &placement, int depth,
                     ObjectFacets *out)
{
    if (depth > kMaxComponentDepth) {
        error = QCoreApplication::translate("ModelLoader", "对象的组件嵌套过深");
        return false;
    }
    if (!placement.finite() || std::fabs(placement.determinant()) < 1e-12) {
        error = QCoreApplication::translate("ModelLoader",
                                            "对象“%1”的变换无效（缩放为零或不是有效数字）")
                    .arg(nameOf(object));
        return false;
    }
    BOOL isMesh = false, isComponents = false;
    NMR::lib3mf_object_ismeshobject(object, &isMesh);
    NMR::lib3mf_object_iscomponentsobject(object, &isComponents);
    if (isMesh)
        return addMesh(object, placement, out);
    if (!isComponents)
        return true;
    DWORD count = 0;
    if (NMR::lib3mf_componentsobject_getcomponentcount(object, &count) != 0)
        return true;
    for (DWORD i = 0; i < count; ++i) {
        Ref component, child;
        if (NMR::lib3mf_componentsobject_getcomponent(object, i, &component.p) != 0)
            continue;
        if (NMR::lib3mf_component_getobjectresource(component.p, &child.p) != 0)
            continue;
        Affine local;
        BOOL has = false;
        NMR::MODELTRANSFORM t;
        if (NMR::lib3mf_component_hastransform(component.p, &has) == 0 && has
            && NMR::lib3mf_component_gettransform(component.p, &t) == 0)
            local = Affine::from(t);
        if (!collect(child.p, placement * local, depth + 1, out))
            return false;
    }
    return true;
}

bool Reader::addMesh(NMR::PLib3MFModelMeshObject *mesh, const Affine &placement, ObjectFacets *out)
{
    DWORD vertexCount = 0, triangleCount = 0;
    NMR::lib3mf_meshobject_getvertexcount(mesh, &vertexCount);
    NMR::lib3mf_meshobject_gettrianglecount(mesh, &triangleCount);
    m_total += triangleCount;
    if (m_total > kMaxLoadedFacets) {
        error = QCoreApplication::translate("ModelLoader", "模型过大：超过 %1 个三角面片")
                    .arg(kMaxLoadedFacets);
        return false;
    }
    std::vector<NMR::MODELMESHVERTEX> vertices(vertexCount);
    if (vertexCount > 0
        && NMR::lib3mf_meshobject_getvertices(mesh, vertices.data(), vertexCount, nullptr) != 0) {
        error = QCoreApplication::translate("ModelLoader", "无法读取网格的顶点");
        return false;
    }
    // A mirroring transform turns the corners' order; swapping two keeps
    // the faces pointing outwards.
    const bool mirrored = placement.determinant() < 0;
    out->reserve(out->facets.size() + qint64(triangleCount));
    for (DWORD i = 0; i < triangleCount; ++i) {
        NMR::MODELMESHTRIANGLE t;
        if (NMR::lib3mf_meshobject_gettriangle(mesh, i, &t) != 0) {
            error = QCoreApplication::translate("ModelLoader", "无法读取网格的三角形");
            return false;
        }
        double p[3][3];
        for (int k = 0; k < 3; ++k) {
            if (t.m_nIndices[k] >= vertexCount) {
                error = QCoreApplication::translate(
                            "ModelLoader", "三角形引用了不存在的顶点 %1（网格只有 %2 个顶点）")
                            .arg(t.m_nIndices[k])
                            .arg(vertexCount);
                return false;
            }
            placement.apply(vertices[t.m_nIndices[k]].m_fPosition, p[k]);
        }
        if (mirrored)
            out->add(p[0], p[2], p[1]);
        else
            out->add(p[0], p[1], p[2]);
    }
    return true;
}

double unitInMillimetres(DWORD unit)
{
    switch (unit) {
    case NMR::MODELUNIT_MICROMETER:
        return 0.001;
    case NMR::MODELUNIT_CENTIMETER:
        return 10;
    case NMR::MODELUNIT_INCH:
        return 25.4;
    case NMR::MODELUNIT_FOOT:
        return 304.8;
    case NMR::MODELUNIT_METER:
        return 1000;
    default:
        return 1;
    }
}

QString lastError(NMR::PLib3MFBase *instance)
{
    DWORD code = 0;
    LPCSTR message = nullptr;
    if (NMR::lib3mf_getlasterror(instance, &code, &message) == 0 && message && *message)
        return QString::fromUtf8(message);
    return QStringLiteral("0x%1").arg(code, 0, 16);
}

} // namespace

namespace {

// Our part of the package: each build item's role and own settings, in
// build order, then the support boxes no other program should print.
const char kPlateRelation[] = "http://schemas.norvane.com/zelt/2027/plate-settings";
const char kPlatePart[] = "/Metadata/zelt_plate.json";

QJsonArray pairsJson(const SettingPairs &pairs)
{
    QJsonArray out;
    for (const auto &kv : pairs)
        out.append(QJsonArray {kv.first, kv.second});
    return out;
}

ModelSettings settingsFrom(const QJsonObject &entry)
{
    ModelSettings settings;
    if (!modelRoleFromName(entry.value(QStringLiteral("role")).toString(), &settings.role))
        settings.role = ModelRole::Model;
    // Settings this version does not offer per model are kept for the next
    // save, never applied.
    for (const char *field : {"settings", "kept"})
        for (const QJsonValue &v : entry.value(QLatin1String(field)).toArray()) {
            const QJsonArray kv = v.toArray();
            if (kv.size() != 2 || !kv.at(0).isString() || !kv.at(1).isString()
                || kv.at(0).toString().isEmpty() || settings.overrides.size() > 1000
                || settings.kept.size() > 1000)
                continue;
            const QString key = kv.at(0).toString().left(200);
            const QString value = kv.at(1).toString().left(1000);
            if (ModelSettings::offeredKeys().contains(key))
                settings.set(key, value);
            else
                settings.kept.append({key, value});
        }
    return settings;
}

QJsonArray plateSettings(NMR::PLib3MFModel *model)
{
    DWORD count = 0;
    if (NMR::lib3mf_model_getattachmentcount(model, &count) != 0)
        return QJsonArray();
    for (DWORD i = 0; i < count && i < 1000; ++i) {
        Ref attachment;
        if (NMR::lib3mf_model_getattachment(model, i, &attachment.p) != 0)
            continue;
        char path[256] = {};
        ULONG needed = 0;
        if (NMR::lib3mf_attachment_getpathutf8(attachment.p, path, sizeof path, &needed) != 0
            || QByteArray(path).compare(kPlatePart, Qt::CaseInsensitive) != 0)
            continue;
        ULONG64 size = 0;
        if (NMR::lib3mf_attachment_getstreamsize(attachment.p, &size) != 0 || size == 0
            || size > (8u << 20))
            return QJsonArray();
        QByteArray text(int(size), '\0');
        if (NMR::lib3mf_attachment_writetobuffer(attachment.p,
                                                 reinterpret_cast<BYTE *>(text.data()), size)
            != 0)
            return QJsonArray();
        return QJsonDocument::fromJson(text).object().value(QStringLiteral("models")).toArray();
    }
    return QJsonArray();
}

void addBox(const double lo[3], const double hi[3], ObjectFacets *out)
{
    static const int corners[12][3]
        = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
           {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
    double v[8][3];
    for (int i = 0; i < 8; ++i) {
        v[i][0] = (i == 1 || i == 2 || i == 5 || i == 6) ? hi[0] : lo[0];
        v[i][1] = (i == 2 || i == 3 || i == 6 || i == 7) ? hi[1] : lo[1];
        v[i][2] = i >= 4 ? hi[2] : lo[2];
    }
    out->reserve(12);
    for (const auto &t : corners)
        out->add(v[t[0]], v[t[1]], v[t[2]]);
}

} // namespace

void read3mfData(QByteArray data, const QString &baseName, ModelLoadResult *result)
{
    auto refuse = [result](const QString &reason) {
        result->objects.clear();
        result->facetsRead = 0;
        result->failure = ModelLoadResult::NotAModel;
        result->error = reason;
    };
    QString packageError;
    bool foreignSettings = false;
    if (!checkPackage(data, &packageError, &foreignSettings))
        return refuse(packageError);

    try {
        Ref model, reader;
        if (NMR::lib3mf_createmodel(&model.p) != 0
            || NMR::lib3mf_model_queryreader(model.p, "3mf", &reader.p) != 0)
            return refuse(QCoreApplication::translate("ModelLoader", "无法初始化 3MF 读取"));
        // Parts the reader does not know (colours, thumbnails, a slicer's
        // settings) are no reason to refuse the geometry.
        NMR::lib3mf_reader_setstrictmodeactive(reader.p, false);
        NMR::lib3mf_reader_addrelationtoreadutf8(reader.p, kPlateRelation);
        if (NMR::lib3mf_reader_readfrombuffer(
                reader.p, reinterpret_cast<BYTE *>(const_cast<char *>(data.constData())),
                ULONG64(data.size()))
            != 0)
            return refuse(QCoreApplication::translate("ModelLoader", "不是有效的 3MF 文件：%1")
                              .arg(lastError(reader.p)));

        // The model holds what was parsed; the reader goes first, then the
        // package bytes it read from.
        NMR::lib3mf_release(reader.p);
        reader.p = nullptr;
        data = QByteArray();

        DWORD unit = NMR::MODELUNIT_MILLIMETER;
        NMR::lib3mf_model_getunit(model.p, &unit);
        const double scale = unitInMillimetres(unit);
        Affine toMillimetres;
        for (int k = 0; k < 3; ++k)
            toMillimetres.m[k][k] = scale;

        Ref items;
        if (NMR::lib3mf_model_getbuilditems(model.p, &items.p) != 0)
            return refuse(QCoreApplication::translate("ModelLoader", "不是有效的 3MF 文件：%1")
                              .arg(lastError(model.p)));
        Reader objects(baseName, result);
        // Components may repeat a mesh many times over, and again at each
        // level: the whole is counted before anything is converted.
        {
            Ref counting;
            qint64 total = 0;
            BOOL more = false;
            if (NMR::lib3mf_model_getbuilditems(model.p, &counting.p) == 0)
                while (total <= kMaxLoadedFacets
                       && NMR::lib3mf_builditemiterator_movenext(counting.p, &more) == 0 && more) {
                    Ref item, object;
                    if (NMR::lib3mf_builditemiterator_getcurrent(counting.p, &item.p) == 0
                        && NMR::lib3mf_builditem_getobjectresource(item.p, &object.p) == 0)
                        total += objects.triangles(object.p);
                }
            if (total > kMaxLoadedFacets)
                return refuse(
                    QCoreApplication::translate("ModelLoader", "模型过大：超过 %1 个三角面片")
                        .arg(kMaxLoadedFacets));
        }
        const QJsonArray ours = plateSettings(model.p);
        int itemIndex = 0;
        BOOL hasNext = false;
        while (NMR::lib3mf_builditemiterator_movenext(items.p, &hasNext) == 0 && hasNext) {
            Ref item, object;
            if (NMR::lib3mf_builditemiterator_getcurrent(items.p, &item.p) != 0
                || NMR::lib3mf_builditem_getobjectresource(item.p, &object.p) != 0)
                continue;
            Affine placement;
            BOOL has = false;
            NMR::MODELTRANSFORM t;
            if (NMR::lib3mf_builditem_hasobjecttransform(item.p, &has) == 0 && has
                && NMR::lib3mf_builditem_getobjecttransform(item.p, &t) == 0)
                placement = Affine::from(t);
            const size_t before = result->objects.size();
            if (!objects.readItem(object.p, toMillimetres * placement))
                return refuse(objects.error);
            if (result->objects.size() > before && itemIndex < ours.size())
                result->objects.back().settings = settingsFrom(ours.at(itemIndex).toObject());
            ++itemIndex;
        }
        // Our support blockers and enforcers are boxes that only we read.
        for (int i = itemIndex; i < ours.size(); ++i) {
            const QJsonObject entry = ours.at(i).toObject();
            const QJsonArray box = entry.value(QStringLiteral("box")).toArray();
            const ModelSettings settings = settingsFrom(entry);
            if (box.size() != 6 || modelRolePrints(settings.role))
                continue;
            double lo[3], hi[3];
            bool sound = true;
            for (int k = 0; k < 3; ++k) {
                lo[k] = box.at(k).toDouble(qQNaN());
                hi[k] = box.at(k + 3).toDouble(qQNaN());
                sound = sound && std::isfinite(lo[k]) && std::isfinite(hi[k])
                    && hi[k] - lo[k] > 1e-3 && std::fabs(lo[k]) < 1e6 && std::fabs(hi[k]) < 1e6;
            }
            if (!sound)
                continue;
            ObjectFacets facets;
            addBox(lo, hi, &facets);
            const size_t before = result->objects.size();
            QString name = entry.value(QStringLiteral("name")).toString().left(200);
            facets.finish(name.isEmpty() ? baseName : name, result);
            if (result->objects.size() > before)
                result->objects.back().settings = settings;
        }
        if (foreignSettings && ours.isEmpty())
            result->notice = QCoreApplication::translate(
                "ModelLoader", "文件中其他程序为各个模型保存的设置已被忽略。");
    } catch (const std::bad_alloc &) {
        return refuse(QCoreApplication::translate("ModelLoader", "内存不足，无法读取模型"));
    }
    if (result->objects.empty()) {
        if (result->facetsDropped > 0)
            return refuse(QCoreApplication::translate(
                              "ModelLoader", "全部 %1 个三角面片的坐标不是有效数字或超出范围")
                              .arg(result->facetsDropped));
        return refuse(QCoreApplication::translate("ModelLoader", "3MF 文件中没有可打印的网格对象"));
    }
}

namespace {

NMR::MODELTRANSFORM toTransform(const QMatrix4x4 &m)
{
    NMR::MODELTRANSFORM t;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            t.m_fFields[r][c] = m(r, c);
    return t;
}

} // namespace

bool write3mf(const QString &path, const std::vector<ThreeMfObject> &objects, QString *error)
{
    QByteArray bytes;
    if (objects.empty()) {
        *error = QCoreApplication::translate("ModelLoader", "平台上没有模型");
        return false;
    }
    try {
        Ref model;
        if (NMR::lib3mf_createmodel(&model.p) != 0) {
            *error = QCoreApplication::translate("ModelLoader", "无法初始化 3MF 写入");
            return false;
        }
        NMR::lib3mf_model_setunit(model.p, NMR::MODELUNIT_MILLIMETER);
        QJsonArray ours, boxes;
        bool anyOwn = false;
        for (const ThreeMfObject &object : objects) {
            anyOwn = anyOwn || !object.settings.isPlain() || !object.settings.kept.isEmpty();
            QJsonObject entry {{QStringLiteral("role"), modelRoleName(object.settings.role)},
                               {QStringLiteral("settings"), pairsJson(object.settings.overrides)},
                               {QStringLiteral("kept"), pairsJson(object.settings.kept)}};
            if (modelRolePrints(object.settings.role)) {
                ours.append(entry);
                continue;
            }
            // A box steers support; written as an object, another program would print it.
            double lo[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL},
                   hi[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
            if (object.facets)
                for (const Facet &f : *object.facets)
                    for (const QVector3D &corner : f.vertices) {
                        const QVector3D w = object.transform.map(corner);
                        for (int k = 0; k < 3; ++k) {
                            lo[k] = qMin(lo[k], double(w[k]));
                            hi[k] = qMax(hi[k], double(w[k]));
                        }
                    }
            entry.insert(QStringLiteral("name"), object.name);
            entry.insert(QStringLiteral("box"),
                         QJsonArray {lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]});
            boxes.append(entry);
        }
        for (const QJsonValue &box : qAsConst(boxes))
            ours.append(box);
        if (boxes.size() == int(objects.size())) {
            *error = QCoreApplication::translate("ModelLoader", "平台上没有要打印的模型");
            return false;
        }
        for (const ThreeMfObject &object : objects) {
            if (!modelRolePrints(object.settings.role))
                continue;
            // An empty mesh makes a package other programs refuse.
            if (!object.facets || object.facets->isEmpty()) {
                *error = QCoreApplication::translate("ModelLoader", "模型“%1”没有三角面片")
                             .arg(object.name);
                return false;
            }
            if (object.facets->size() > (1 << 28)) {
                *error
                    = QCoreApplication::translate("ModelLoader", "模型过大，无法写成一个 3MF 文件");
                return false;
            }
            Ref mesh, item;
            if (NMR::lib3mf_model_addmeshobject(model.p, &mesh.p) != 0) {
                *error = lastError(model.p);
                return false;
            }
            const QByteArray name = object.name.toUtf8();
            NMR::lib3mf_object_setnameutf8(mesh.p, name.constData());
            // The facets as the shared corners 3MF stores: three per facet.
            const int n = object.facets ? object.facets->size() : 0;
            std::vector<NMR::MODELMESHVERTEX> vertices(size_t(n) * 3);
            std::vector<NMR::MODELMESHTRIANGLE> triangles(static_cast<size_t>(n));
            for (int i = 0; i < n; ++i) {
                const Facet &f = object.facets->at(i);
                for (int k = 0; k < 3; ++k) {
                    for (int c = 0; c < 3; ++c)
                        vertices[size_t(i) * 3 + k].m_fPosition[c] = f.vertices[k][c];
                    triangles[size_t(i)].m_nIndices[k] = DWORD(i) * 3 + DWORD(k);
                }
            }
            if (NMR::lib3mf_meshobject_setgeometry(mesh.p, vertices.data(), DWORD(vertices.size()),
                                                   triangles.data(), DWORD(triangles.size()))
                != 0) {
                *error = lastError(mesh.p);
                return false;
            }
            NMR::MODELTRANSFORM t = toTransform(object.transform);
            if (NMR::lib3mf_model_addbuilditem(model.p, mesh.p, &t, &item.p) != 0) {
                *error = lastError(model.p);
                return false;
            }
        }
        QByteArray settingsText;
        Ref attachment;
        if (anyOwn) {
            settingsText = QJsonDocument(QJsonObject {{QStringLiteral("format"),
                                                       QStringLiteral("zelt-plate-settings")},
                                                      {QStringLiteral("version"), 1},
                                                      {QStringLiteral("models"), ours}})
                               .toJson(QJsonDocument::Compact);
            if (NMR::lib3mf_model_addattachmentutf8(model.p, const_cast<char *>(kPlatePart),
                                                    const_cast<char *>(kPlateRelation),
                                                    &attachment.p)
                    != 0
                || NMR::lib3mf_attachment_readfrombuffer(
                       attachment.p, reinterpret_cast<BYTE *>(settingsText.data()),
                       ULONG64(settingsText.size()))
                    != 0) {
                *error = lastError(model.p);
                return false;
            }
        }
        Ref writer;
        ULONG64 size = 0;
        if (NMR::lib3mf_model_querywriter(model.p, "3mf", &writer.p) != 0
            || NMR::lib3mf_writer_getstreamsize(writer.p, &size) != 0) {
            *error = lastError(writer.p ? writer.p : model.p);
            return false;
        }
        if (size > ULONG64(std::numeric_limits<int>::max())) {
            *error = QCoreApplication::translate("ModelLoader", "模型过大，无法写成一个 3MF 文件");
            return false;
        }
        bytes.resize(int(size));
        if (NMR::lib3mf_writer_writetobuffer(writer.p, reinterpret_cast<BYTE *>(bytes.data()), size)
            != 0) {
            *error = lastError(writer.p);
            return false;
        }
    } catch (const std::bad_alloc &) {
        *error = QCoreApplication::translate("ModelLoader", "内存不足，无法写入 3MF 文件");
        return false;
    }
    const QString target = modelSaveTarget(path, error);
    if (target.isEmpty())
        return false;
    return writeModelFile(
        target, [&bytes](QIODevice *out) { return out->write(bytes) == bytes.size(); }, error);
}

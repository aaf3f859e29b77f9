// 3MF through lib3mf. The package is a zip: before the library inflates it,
// its sizes are checked here, so that a small file that inflates to
// gigabytes is refused before memory runs out.
#include "meshformats3mf.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <QCoreApplication>
#include <QIODevice>
#include <QXmlStreamReader>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <new>
#include <unordered_map>

#include <Model/COM/NMR_DLLInterfaces.h>

#include "meshformats.h"
#include "modelfileio.h"
#include "zippackage.h"

namespace {

// Bounds the three recursions over components: count(), triangles() and collect(). Components that
// refer back to themselves run into this limit instead of using up the stack.
constexpr int kMaxComponentDepth = 32;

// Components repeat objects, and may do so at every level: a few kilobytes
// can stand for a hundred million instances, which the library walks for
// many seconds before it returns.
constexpr qint64 kMaxInstances = 100000;

// The relationship type under which the package names its root model part; rootModelParts()
// compares it whole.
const char kModelRelationship[] = "http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel";
const char kCoreNamespace[] = "http://schemas.microsoft.com/3dmanufacturing/core/2015/02";
const char kSliceNamespace[] = "http://schemas.microsoft.com/3dmanufacturing/slice/2015/07";
const char kBeamNamespace[] = "http://schemas.microsoft.com/3dmanufacturing/beamlattice/2017/02";

// Extensions a file may require: what we print, and what we can leave out
// while saying so (the slice stack of lowres objects, beams).
bool knownExtension(const QByteArray &uri)
{
    // Compared as whole byte strings, so the same extension under another year in its URI is a
    // different one and is refused until it is listed here.
    static const char *const known[] = {
        kCoreNamespace,
        "http://schemas.microsoft.com/3dmanufacturing/material/2015/02",
        "http://schemas.microsoft.com/3dmanufacturing/production/2015/06",
        kSliceNamespace,
        kBeamNamespace,
    };
    for (const char *k : known)
        if (uri == k)
            return true;
    return false;
}

// What the model text says beyond what lib3mf checks: the object/component
// graph (for the instance count), the required extensions, the object types
// and the build items, in one pass over the tags while the text is inflated.
// The text is not parsed as a whole: that would double the time of a load.
class PartScan
{
public:
    // Only the scan of the root part checks the required extensions and collects build items.
    // Objects, components and beams are noted in every part.
    explicit PartScan(bool root)
        : m_root(root)
    {
    }

    void feed(const char *p, size_t n)
    {
        // Chunks may end anywhere, so m_pending holds the unread tail: text without a '<' is
        // discarded, while an unfinished tag waits for the next chunk. An object tag cut after
        // "obj" thus still reaches tag() once and whole. When an error is set, later chunks are
        // ignored.
        if (!m_error.isEmpty())
            return;
        m_pending.append(p, int(n));
        int pos = 0;
        for (;;) {
            const int lt = m_pending.indexOf('<', pos);
            if (lt < 0) {
                m_pending.clear();
                return;
            }
            // A comment ends at "-->" and not at its first '>', so that tags written inside a
            // comment are not counted as objects or components.
            const bool commentTag = m_pending.mid(lt + 1, 3) == "!--";
            const int gt = commentTag ? m_pending.indexOf("-->", lt) : m_pending.indexOf('>', lt);
            if (gt < 0) {
                // A tag cut by the chunk; an endless one is no tag we need.
                m_pending.remove(0, lt);
                // The '<' itself was kept above, so the next call finds the tag from its
                // beginning. Past 64 KiB the text is given up to bound the memory, and scanning
                // goes on at the next '<'.
                if (m_pending.size() > (1 << 16))
                    m_pending.clear();
                return;
            }
            if (!commentTag)
                tag(m_pending.constData() + lt + 1, gt - lt - 1);
            pos = commentTag ? gt + 3 : gt + 1;
        }
    }

    // Ill-formed markup or a rule of the format broken; empty when none.
    QString error() const { return m_error; }
    bool sawBeams() const { return m_beams; }
    const std::vector<qint64> &lowresObjects() const { return m_lowres; }

    // Checks that need the whole part: what the build items refer to.
    void finish()
    {
        if (!m_error.isEmpty())
            return;
        // Runs after the whole part is read, since it needs the types of all objects. An item
        // whose object this part does not define is passed over here.
        for (qint64 id : m_items) {
            const auto it = m_types.find(id);
            if (it != m_types.end() && it->second == "other") {
                m_error = QCoreApplication::translate(
                              "ModelLoader", "构建项引用了类型为“other”的对象 %1，3MF 不允许打印它")
                              .arg(id);
                return;
            }
        }
    }

    // The most instances one object stands for, over the scans given.
    static qint64 instances(const std::vector<PartScan> &scans)
    {
        // The component lists are merged by bare object id, so parts that use the same id have
        // their components added up under it.
        std::unordered_map<qint64, std::vector<qint64>> children;
        for (const PartScan &scan : scans)
            for (const auto &entry : scan.m_children) {
                auto &into = children[entry.first];
                into.insert(into.end(), entry.second.begin(), entry.second.end());
            }
        std::unordered_map<qint64, qint64> counted;
        qint64 most = 0;
        // Each object with components is tried as a start, whether or not a build item refers to
        // it. The counts in `counted` are shared between the starts, so common branches are not
        // walked again.
        for (const auto &entry : children)
            most = std::max(most, count(children, counted, entry.first, 0));
        return most;
    }

private:
    struct Attribute
    {
        QByteArray name;
        QByteArray value;
    };

    static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
    static QByteArray localName(const QByteArray &name)
    {
        const int colon = name.indexOf(':');
        return colon < 0 ? name : name.mid(colon + 1);
    }
    // Gives -1 for text that is no whole number. An absent attribute arrives here as an empty
    // value and gives -1 as well.
    static qint64 number(const QByteArray &value)
    {
        bool ok = false;
        const qint64 v = value.trimmed().toLongLong(&ok);
        return ok ? v : -1;
    }

    // name="value" pairs of a start tag; false for markup that is not.
    bool attributes(const char *p, int n, int from, std::vector<Attribute> *out)
    {
        // Starts at `from`, just behind the element's name, and stops without complaint at '/' or
        // '?'. A missing '=', a missing quote or a value that is not closed gives false. From the
        // text object id="7" / it takes the one pair id and 7; either quote character will do, but
        // it must close with the same one.
        int i = from;
        while (i < n) {
            while (i < n && isSpace(p[i]))
                ++i;
            if (i >= n || p[i] == '/' || p[i] == '?')
                break;
            const int nameStart = i;
            while (i < n && !isSpace(p[i]) && p[i] != '=')
                ++i;
            Attribute a;
            a.name = QByteArray(p + nameStart, i - nameStart);
            while (i < n && isSpace(p[i]))
                ++i;
            if (i >= n || p[i] != '=')
                return false;
            ++i;
            while (i < n && isSpace(p[i]))
                ++i;
            if (i >= n || (p[i] != '"' && p[i] != '\''))
                return false;
            const char quote = p[i++];
            const int valueStart = i;
            while (i < n && p[i] != quote)
                ++i;
            if (i >= n)
                return false;
            a.value = QByteArray(p + valueStart, i - valueStart);
            ++i;
            out->push_back(std::move(a));
        }
        return true;
    }

    // Gets the text between '<' and '>'. End tags, declarations and processing instructions are
    // passed over. Elements are matched by local name, so any namespace prefix is accepted.
    void tag(const char *p, int n)
    {
        if (n <= 0 || p[0] == '/' || p[0] == '?' || p[0] == '!')
            return;
        int nameEnd = 0;
        while (nameEnd < n && !isSpace(p[nameEnd]) && p[nameEnd] != '/')
            ++nameEnd;
        const QByteArray element(p, nameEnd);
        const QByteArray local = localName(element);
        // Vertices and triangles are most of the text and carry nothing we
        // check here beyond what the library parses itself.
        if (local == "vertex" || local == "triangle")
            return;
        // value(), model() and object() read the attributes from this member, so it must be
        // refilled before they run and describes the current tag only.
        m_attributes.clear();
        if (!attributes(p, n, nameEnd, &m_attributes)) {
            m_error
                = QCoreApplication::translate("ModelLoader", "模型文本不是格式正确的 XML（<%1>）")
                      .arg(QString::fromUtf8(element.left(64)));
            return;
        }
        // Names are compared with their prefixes, so the same local name may appear twice under
        // different prefixes.
        for (size_t i = 0; i < m_attributes.size(); ++i)
            for (size_t j = i + 1; j < m_attributes.size(); ++j)
                if (m_attributes[i].name == m_attributes[j].name) {
                    m_error = QCoreApplication::translate(
                                  "ModelLoader",
                                  "模型文本不是格式正确的 XML：<%1> 的属性“%2”出现了两次")
                                  .arg(QString::fromUtf8(element.left(64)),
                                       QString::fromUtf8(m_attributes[i].name.left(64)));
                    return;
                }
        // This relies on the order of the text: a component is filed under the last object tag
        // seen, because end tags are not tracked. Repeated components are stored repeatedly, which
        // is what the instance count needs.
        if (local == "model")
            model();
        else if (local == "object")
            object();
        else if (local == "component")
            m_children[m_current].push_back(number(value("objectid")));
        else if (local == "item" && m_root)
            m_items.push_back(number(value("objectid")));
        else if (local == "beamlattice" || local == "beams")
            m_beams = true;
    }

    // Matches the name as written, prefix included. An absent attribute and an empty one look the
    // same to the caller.
    QByteArray value(const char *name) const
    {
        for (const Attribute &a : m_attributes)
            if (a.name == name)
                return a.value;
        return QByteArray();
    }

    // The required extensions are listed by prefix, so each is resolved through the xmlns
    // declarations on the same tag before it is compared. A prefix without a declaration is looked
    // up as if it were the URI itself. simplified() leaves single spaces, so the split yields no
    // empty pieces.
    void model()
    {
        std::map<QByteArray, QByteArray> prefixes;
        for (const Attribute &a : m_attributes)
            if (a.name.startsWith("xmlns:"))
                prefixes[a.name.mid(6)] = a.value;
        const QByteArray required = value("requiredextensions").simplified();
        if (!m_root || required.isEmpty())
            return;
        for (const QByteArray &prefix : required.split(' ')) {
            const auto it = prefixes.find(prefix);
            const QByteArray uri = it == prefixes.end() ? prefix : it->second;
            if (!knownExtension(uri)) {
                m_error = QCoreApplication::translate("ModelLoader",
                                                      "文件要求本程序不支持的 3MF 扩展：%1")
                              .arg(QString::fromUtf8(uri.left(200)));
                return;
            }
        }
    }

    void object()
    {
        // Set before the type is checked, since the messages here and the component tags that
        // follow refer to it.
        m_current = number(value("id"));
        const QByteArray type = value("type");
        static const char *const types[] = {"model", "support", "solidsupport", "surface", "other"};
        if (!type.isEmpty()) {
            bool known = false;
            for (const char *t : types)
                known = known || type == t;
            if (!known) {
                m_error = QCoreApplication::translate("ModelLoader",
                                                      "对象 %1 的类型“%2”不是 3MF 的对象类型")
                              .arg(m_current)
                              .arg(QString::fromUtf8(type.left(64)));
                return;
            }
        }
        // An object without a type counts as "model", the format's default, so finish() sees a
        // type for each object that passed the check.
        m_types[m_current] = type.isEmpty() ? QByteArray("model") : type;
        // The attribute belongs to the slice extension, whose namespace a file may bind to any
        // prefix; hence the match by local name.
        for (const Attribute &a : m_attributes)
            if (localName(a.name) == "meshresolution" && a.value == "lowres")
                m_lowres.push_back(m_current);
    }

    // The number of leaf objects one object expands to. If object 1 has ten components of object
    // 2, and that has ten of object 3, which has none, then 3 counts 1, 2 counts 10 and 1 counts
    // 100. The sum stops once it passes kMaxInstances and is cut to 100001, which stands for "too
    // many" and keeps the additions far from overflow.
    static qint64 count(const std::unordered_map<qint64, std::vector<qint64>> &children,
                        std::unordered_map<qint64, qint64> &counted, qint64 object, int depth)
    {
        const auto it = children.find(object);
        if (it == children.end())
            return 1;
        const auto known = counted.find(object);
        if (known != counted.end())
            return known->second;
        qint64 n = 0;
        if (depth > kMaxComponentDepth)
            n = kMaxInstances + 1; // a loop, or nesting no file needs
        for (size_t i = 0; i < it->second.size() && n <= kMaxInstances; ++i)
            n += count(children, counted, it->second[i], depth + 1);
        n = std::min(n, kMaxInstances + 1);
        // Storing the result makes the walk cost one visit per object instead of one per instance;
        // without it the count would take as long as the expansion it is there to prevent.
        counted[object] = n;
        return n;
    }

    bool m_root;
    QByteArray m_pending;
    QString m_error;
    std::vector<Attribute> m_attributes;
    // The object whose tag was read last; -1 until there is one.
    qint64 m_current = -1;
    // Object id to the ids of its components, repeats included. An object with a mesh has no
    // entry, and count() takes that as a single instance.
    std::unordered_map<qint64, std::vector<qint64>> m_children;
    std::unordered_map<qint64, QByteArray> m_types;
    std::vector<qint64> m_items;
    std::vector<qint64> m_lowres;
    bool m_beams = false;
};

// The parts the package's root relationships name as 3D models.
std::vector<QByteArray> rootModelParts(const QByteArray &rels)
{
    std::vector<QByteArray> targets;
    // Markup that is not well formed ends the loop, and the targets found up to there are
    // returned.
    QXmlStreamReader xml(rels);
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == QLatin1String("Relationship")
            && xml.attributes().value(QLatin1String("Type")) == QLatin1String(kModelRelationship)) {
            QByteArray target = xml.attributes().value(QLatin1String("Target")).toUtf8();
            while (target.startsWith('/'))
                target.remove(0, 1);
            // Brought to the form of the lower-cased entry names it is compared with:
            // "/3D/My%20Part.model" becomes "3d/my part.model". With the leading slash or the
            // escapes left in, no entry would match.
            targets.push_back(QByteArray::fromPercentEncoding(target).toLower());
        }
    }
    return targets;
}

struct PackageFacts
{
    // Filled by checkPackage() before lib3mf sees the package. The ids make read3mfData() skip
    // build items, while the two flags only lead to notes.
    std::vector<qint64> lowres;
    bool beams = false;
    // Another slicer's per-object settings, in a part of its own.
    bool foreignSettings = false;
};

// Checks the package's directory, its root relationships, and what its
// parts really inflate to and say.
bool checkPackage(const QByteArray &bytes, PackageFacts *facts, QString *error)
{
    // The checks run from cheap to dear: the directory, the relationships, the part names, then
    // the inflated content of every entry. On false `error` is set, and the package must not go on
    // to the library.
    const QString broken = QCoreApplication::translate(
        "ModelLoader", "压缩包已损坏（目录无法读取），不是有效的 3MF 文件");
    const ZipDirectory dir = ZipDirectory::read(bytes);
    switch (dir.failure) {
    case ZipDirectory::None:
        break;
    case ZipDirectory::Broken:
        *error = broken;
        return false;
    case ZipDirectory::TooManyEntries:
        *error = QCoreApplication::translate("ModelLoader",
                                             "压缩包中的文件过多（%1 个），不是有效的 3MF 文件")
                     .arg(dir.detail);
        return false;
    case ZipDirectory::BadMethod:
        *error
            = QCoreApplication::translate("ModelLoader", "压缩包使用了 3MF 不允许的压缩方式（%1）")
                  .arg(dir.detail);
        return false;
    case ZipDirectory::TooLarge:
        *error = QCoreApplication::translate("ModelLoader",
                                             "压缩包解压后过大（压缩炸弹？），已拒绝读取");
        return false;
    }
    const QString sizeMismatch = QCoreApplication::translate(
        "ModelLoader", "压缩包中的文件解压后与其声明的大小不符（损坏或压缩炸弹），已拒绝读取");

    const ZipEntry *relsEntry = nullptr;
    for (const ZipEntry &e : dir.entries)
        if (e.name.toLower() == "_rels/.rels")
            relsEntry = &e;
    std::vector<QByteArray> roots;
    if (relsEntry) {
        QByteArray rels;
        // The relationships are gathered in memory, unlike the model parts, so a declared size
        // above 1 MiB is refused before anything is unpacked.
        if (relsEntry->uncompressed > (1 << 20)
            || !unpackZipEntry(bytes, *relsEntry,
                               [&rels](const char *p, size_t n) { rels.append(p, int(n)); })) {
            *error = sizeMismatch;
            return false;
        }
        roots = rootModelParts(rels);
        if (roots.size() > 1) {
            *error = QCoreApplication::translate(
                "ModelLoader", "压缩包的根关系指向多个 3D 模型部分，不是有效的 3MF 文件");
            return false;
        }
    }
    // The root model is the part the relationships name, whatever its
    // extension; other model parts (components of other files) end ".model".
    bool modelPart = false;
    std::vector<bool> isModel(dir.entries.size()), isRoot(dir.entries.size());
    for (size_t i = 0; i < dir.entries.size(); ++i) {
        const QByteArray name = dir.entries[i].name.toLower();
        // Places where other slicers keep settings per object. A match leads to a note and not to
        // a refusal.
        facts->foreignSettings = facts->foreignSettings || name == "metadata/slic3r_pe_model.config"
            || name == "metadata/model_settings.config" || name.startsWith("cura/");
        isRoot[i] = roots.empty() ? false : name == roots.front();
        isModel[i] = isRoot[i] || name.endsWith(".model");
        modelPart = modelPart || isModel[i];
    }
    if (!relsEntry || !modelPart) {
        *error = relsEntry
            ? QCoreApplication::translate("ModelLoader",
                                          "压缩包中没有 3D 模型部分（.model），不是有效的 3MF 文件")
            : QCoreApplication::translate(
                "ModelLoader", "压缩包中没有 3MF 的目录部分（_rels/.rels），不是 3MF 文件");
        return false;
    }

    // All scans are kept to the end, because the instance count needs the component lists of every
    // part together.
    std::vector<PartScan> scans;
    for (size_t i = 0; i < dir.entries.size(); ++i) {
        const ZipEntry &e = dir.entries[i];
        const uchar *data = nullptr;
        if (!zipEntryData(bytes, e, &data)) {
            *error = broken;
            return false;
        }
        PartScan *scan = nullptr;
        if (isModel[i]) {
            // If the relationships name no model, the first model part in directory order is
            // scanned as the root, so that extensions and build items are checked in that case
            // too.
            scans.emplace_back(isRoot[i] || (roots.empty() && scans.empty()));
            // This pointer is good for the current round only: the next emplace_back() may move
            // the scans.
            scan = &scans.back();
        }
        // Parts that are no model are unpacked as well and their output ignored. The library gets
        // the whole package, so an entry that does not unpack properly refuses it, whatever the
        // entry holds.
        const bool unpacked = unpackZipEntry(bytes, e, [scan](const char *p, size_t n) {
            if (scan)
                scan->feed(p, n);
        });
        if (!unpacked) {
            *error = sizeMismatch;
            return false;
        }
        if (scan) {
            scan->finish();
            if (!scan->error().isEmpty()) {
                *error = scan->error();
                return false;
            }
            facts->beams = facts->beams || scan->sawBeams();
            if (isRoot[i])
                facts->lowres = scan->lowresObjects();
        }
    }
    if (PartScan::instances(scans) > kMaxInstances) {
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
    // Owns one reference. Copying is forbidden because two owners would release the same pointer
    // twice. The library writes through &p, and a value already there would not be released first,
    // so a Ref has to be empty when it is handed to such a call.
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

// The fields are taken row by row with the shift in column 3, the same layout that toTransform()
// uses for writing.
Affine fromTransform(const NMR::MODELTRANSFORM &t)
{
    Affine a;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            a.m[r][c] = t.m_fFields[r][c];
    return a;
}

// Turns build items into objects of the result. triangles() is the dry run, whose total the caller
// checks before the first readItem(), which does the conversion. When readItem() gives false,
// `error` holds the reason. One Reader serves the whole file, since its total and its stored
// counts run across all items.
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
    // Facets of the meshes converted so far, over all items; a mesh that is repeated adds its
    // facets each time.
    qint64 m_total = 0;
    std::unordered_map<DWORD, qint64> m_counted; // by resource id
};

// Adds up mesh sizes through the components: three components of a 1000-facet mesh give 3000, with
// the mesh itself asked once and then taken from m_counted. Components the library cannot hand out
// add nothing, as collect() skips them too. Nesting past the depth limit adds nothing here either;
// refusing it is left to collect().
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
    // One above the limit stands for "too many". Cutting the count here keeps the sums of the
    // callers small, however often an object is repeated.
    n = std::min(n, kMaxLoadedFacets + 1);
    if (known)
        m_counted[id] = n;
    return n;
}

QString Reader::nameOf(NMR::PLib3MFModelObjectResource *object) const
{
    // The first call asks for the length, the second for the text. A missing name, a failed call
    // or more than 4096 bytes gives an empty name, for which readItem() puts the file's base name.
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
    // One collector takes all meshes below this build item, so an object built from several
    // components becomes a single model and its parts keep their places relative to each other.
    // True does not promise a new object: finish() adds none when no facet was usable.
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
    // The determinant is the factor by which volume changes, and it includes the unit. A file in
    // micrometres has 0.001 cubed = 1e-9 before any scaling of its own, so a limit raised above
    // that would refuse such files altogether.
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
    // An object that is neither a mesh nor made of components has nothing to print, which is no
    // reason to refuse the file. Components that cannot be fetched below are skipped in the same
    // way.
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
            local = fromTransform(t);
        // The component's own transform applies first and its parent's after it. With a component
        // shifted by 5 inside an item scaled by 2, x = 1 lands at (1 + 5) * 2 = 12; the other
        // order would give 7.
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
    // Added and compared before any memory is taken for this mesh, so the limit covers the file as
    // a whole and not each mesh by itself.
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
            // Must come before the vertex is looked up. With 8 vertices the indices are 0 to 7, so
            // 8 is already refused; the type is unsigned, which leaves no negative case.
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

// The default covers millimetres themselves and any unit value not listed, which leaves the
// coordinates as they are.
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

// Prefers the library's own message. Without one the code is shown in hexadecimal, so 16 reads
// 0x10.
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
// write3mf() stores our settings under this path, and plateSettings() finds them by it, ignoring
// case.
const char kPlatePart[] = "/Metadata/zelt_plate.json";

// Each pair becomes an array of two strings. A JSON object would sort the keys and merge equal
// ones, while this keeps the order and every pair.
QJsonArray pairsJson(const SettingPairs &pairs)
{
    QJsonArray out;
    for (const auto &kv : pairs)
        out.append(QJsonArray {kv.first, kv.second});
    return out;
}

// Takes any JSON object, an empty one included: a role it does not know becomes Model, and a pair
// that is malformed is left out without affecting the others.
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
            // Wants two strings and a key that is not empty. Once either list has passed 1000
            // entries the remaining pairs are skipped, which bounds what one entry can take up.
            if (kv.size() != 2 || !kv.at(0).isString() || !kv.at(1).isString()
                || kv.at(0).toString().isEmpty() || settings.overrides.size() > 1000
                || settings.kept.size() > 1000)
                continue;
            const QString key = kv.at(0).toString().left(200);
            const QString value = kv.at(1).toString().left(1000);
            // The key decides, not the list the pair was saved in. A pair from "kept" is applied
            // as soon as offeredKeys() contains its key, and one from "settings" moves to `kept`
            // when it does not.
            if (ModelSettings::offeredKeys().contains(key))
                settings.set(key, value);
            else
                settings.kept.append({key, value});
        }
    return settings;
}

// Returns the "models" array of our attachment. A missing, empty or unreadable one, or one above 8
// MiB, gives an empty array, and the geometry is then read without settings.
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
        // No check is needed along this chain: text that is not JSON gives a null document, whose
        // object and array are empty.
        return QJsonDocument::fromJson(text).object().value(QStringLiteral("models")).toArray();
    }
    return QJsonArray();
}

// Expects lo below hi on each axis. Corners 0 to 3 go round the bottom and 4 to 7 lie above them
// in the same order, so 0 is all lo and 6 is all hi. The triangles are wound to face outwards: 0,
// 2, 1 on the bottom has its normal along -Z.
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

// Checks the package, lets lib3mf parse it, counts the facets, converts the build items and adds
// our boxes last. A refusal at any step drops the objects already read. `data` comes by value so
// that it can be let go after parsing; the bytes are shared, so the memory is freed then only if
// the caller holds no reference of its own.
void read3mfData(QByteArray data, const QString &baseName, ModelLoadResult *result)
{
    auto refuse = [result](const QString &reason) { refuseModel(result, reason); };
    QString packageError;
    PackageFacts facts;
    if (!checkPackage(data, &facts, &packageError))
        return refuse(packageError);

    try {
        Ref model, reader;
        if (NMR::lib3mf_createmodel(&model.p) != 0
            || NMR::lib3mf_model_queryreader(model.p, "3mf", &reader.p) != 0)
            return refuse(QCoreApplication::translate("ModelLoader", "无法初始化 3MF 读取"));
        // Parts the reader does not know (colours, thumbnails, a slicer's
        // settings) are no reason to refuse the geometry.
        NMR::lib3mf_reader_setstrictmodeactive(reader.p, false);
        // lib3mf loads an attachment only if its relationship type was registered with the reader,
        // so this must come before the read; without it plateSettings() would find nothing.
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
        // The scale goes on the outside of each placement and so covers the shifts as well: an
        // item at x = 2 in a file in inches lands at 50.8 mm.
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
            // The count has an iterator of its own, because it would leave `items` at the end and
            // the loop below would find nothing.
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
        int lowresSkipped = 0;
        const QJsonArray ours = plateSettings(model.p);
        int itemIndex = 0;
        BOOL hasNext = false;
        while (NMR::lib3mf_builditemiterator_movenext(items.p, &hasNext) == 0 && hasNext) {
            // Our settings go with the build items in order, skipped ones too.
            const int index = itemIndex++;
            Ref item, object;
            if (NMR::lib3mf_builditemiterator_getcurrent(items.p, &item.p) != 0
                || NMR::lib3mf_builditem_getobjectresource(item.p, &object.p) != 0)
                continue;
            // A lowres mesh only stands in for the slice stack, which is the
            // real shape: printing it would print something else.
            DWORD id = 0;
            // The ids from the text scan are compared with those of the library. If the library
            // cannot give an id, the item is read like any other.
            if (NMR::lib3mf_resource_getresourceid(object.p, &id) == 0
                && std::find(facts.lowres.begin(), facts.lowres.end(), qint64(id))
                    != facts.lowres.end()) {
                ++lowresSkipped;
                continue;
            }
            Affine placement;
            BOOL has = false;
            NMR::MODELTRANSFORM t;
            if (NMR::lib3mf_builditem_hasobjecttransform(item.p, &has) == 0 && has
                && NMR::lib3mf_builditem_getobjecttransform(item.p, &t) == 0)
                placement = fromTransform(t);
            // readItem() may succeed without adding an object. Without this comparison, back()
            // would then give the settings to the object of an earlier item, or be called on an
            // empty list.
            const size_t before = result->objects.size();
            if (!objects.readItem(object.p, toMillimetres * placement))
                return refuse(objects.error);
            if (result->objects.size() > before && index < ours.size())
                result->objects.back().settings = settingsFrom(ours.at(index).toObject());
        }
        if (lowresSkipped > 0)
            result->notes << QCoreApplication::translate(
                "ModelLoader", "%n 个对象只有低分辨率网格（其真实形状是切片栈），未读入", nullptr,
                lowresSkipped);
        if (facts.beams)
            result->notes << QCoreApplication::translate(
                "ModelLoader", "文件中的梁格（beam lattice）不会被打印，只读入了网格");
        // Our support blockers and enforcers are boxes that only we read.
        for (int i = itemIndex; i < ours.size(); ++i) {
            // The entries behind those of the build items: with three items and five entries,
            // entries 3 and 4 are read here. This works because write3mf() puts the printing
            // models first and because skipped items were counted too.
            const QJsonObject entry = ours.at(i).toObject();
            const QJsonArray box = entry.value(QStringLiteral("box")).toArray();
            const ModelSettings settings = settingsFrom(entry);
            // An entry with a printing role is left out even if it has a box, so a surplus entry
            // cannot put a block on the plate that gets printed.
            if (box.size() != 6 || modelRolePrints(settings.role))
                continue;
            double lo[3], hi[3];
            bool sound = true;
            for (int k = 0; k < 3; ++k) {
                // With NaN as the default, a value that is no number fails the test below; the
                // usual default of 0 would pass as a coordinate. The same test makes each side
                // longer than 0.001 mm, which gives addBox() its lo below hi, and keeps to the
                // range that ObjectFacets::add() accepts.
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
        // Said only when the file has no entries of ours.
        if (facts.foreignSettings && ours.isEmpty())
            result->notes << QCoreApplication::translate(
                "ModelLoader", "文件中其他程序为各个模型保存的设置已被忽略。");
    } catch (const std::bad_alloc &) {
        return refuse(QCoreApplication::translate("ModelLoader", "内存不足，无法读取模型"));
    }
    refuseIfEmpty(result,
                  QCoreApplication::translate("ModelLoader", "3MF 文件中没有可打印的网格对象"));
}

namespace {

// Takes the upper three rows. 3MF has no place for the bottom row, so the matrix must be affine
// for the placement to survive.
NMR::MODELTRANSFORM toTransform(const QMatrix4x4 &m)
{
    NMR::MODELTRANSFORM t;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            t.m_fFields[r][c] = m(r, c);
    return t;
}

} // namespace

// Builds the whole package in memory and turns to the target file only when it is complete, so a
// failure on the way does not touch that file. The first pass over the objects sorts out their
// settings, the second writes the meshes; both select by modelRolePrints(), which keeps the
// entries and the build items in step.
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
        // Printing models go into `ours` in the order of their build items, the others into
        // `boxes`, which is appended afterwards. Model A, blocker B and model C give the entries
        // A, C, B, with A and C as build items 0 and 1. read3mfData() matches by these positions
        // alone, so the order must not change.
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
                        // The corners are placed on the plate before they are measured, so what is
                        // stored is the upright box around the placed shape: a cube of side 10
                        // turned by 45 degrees about Z is stored 14.1 wide in X and Y.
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
        // Each object went into the boxes, so the package would have no build item at all.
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
            // Each facet takes three corners, so the limit keeps the largest count at 3 *
            // 268,435,456 = 805,306,368, well within the DWORD indices used below.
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
            // Equal corners are not merged: facet 2 always refers to vertices 6, 7 and 8, and a
            // box of 12 facets is written with 36 vertices.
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
            // The mesh stays in the object's own coordinates and its placement goes into the build
            // item, unlike the boxes, whose corners are stored as placed.
            NMR::MODELTRANSFORM t = toTransform(object.transform);
            if (NMR::lib3mf_model_addbuilditem(model.p, mesh.p, &t, &item.p) != 0) {
                *error = lastError(model.p);
                return false;
            }
        }
        // Declared outside the block, so that the bytes handed to lib3mf stay alive until the
        // package has been written.
        QByteArray settingsText;
        Ref attachment;
        if (anyOwn) {
            // The reading side goes straight to "models" and does not look at "format" or
            // "version", so a change to the layout of the entries is not noticed there by itself.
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
        // The size is asked first because the library writes into a buffer that we provide. If no
        // writer could be made there is none to ask for a message, so the model is asked instead.
        if (NMR::lib3mf_model_querywriter(model.p, "3mf", &writer.p) != 0
            || NMR::lib3mf_writer_getstreamsize(writer.p, &size) != 0) {
            *error = lastError(writer.p ? writer.p : model.p);
            return false;
        }
        // A QByteArray counts its bytes in an int, so a package above 2,147,483,647 bytes cannot
        // be held, and the cast below would give a wrong size.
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
    // An empty target ends the save, with `error` as modelSaveTarget() left it.
    const QString target = modelSaveTarget(path, error);
    if (target.isEmpty())
        return false;
    // The callback gives true only if every byte was taken, so a short write counts as a failure.
    return writeModelFile(
        target, [&bytes](QIODevice *out) { return out->write(bytes) == bytes.size(); }, error);
}

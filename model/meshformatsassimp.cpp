// OBJ, PLY and AMF through assimp, with no post-processing step: the
// library's triangulation trips an assertion and its primitive sorting
// crashes on some face lists, so polygons are split into triangles here and
// points and lines left out. The normals are computed from the corners like
// every other mesh of the program.
#include <QCoreApplication>
#include <QFile>

#include <algorithm>
#include <cctype>
#include <new>

#include <assimp/Importer.hpp>
#include <assimp/config.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include "meshformats.h"

namespace {

// Takes apart the scene assimp has read: transforms are multiplied on the way down the node tree,
// and the faces of each mesh met are fanned into triangles for ObjectFacets. The two entry points
// differ only in how they feed the importer; PLY data is checked before that. One reader serves
// all objects of a scene, so its facet total limits the file and not the single object. The first
// failure leaves its reason in `error` and refuses the whole file.
class SceneReader
{
public:
    explicit SceneReader(const aiScene *scene)
        : m_scene(scene)
    {
    }

    // Meshes of `node` and everything below it into `out`.
    bool collect(const aiNode *node, const aiMatrix4x4 &parent, int depth, ObjectFacets *out,
                 bool withChildren = true);
    // Set whenever collect() returns false; the caller passes it on as the reason for refusing.
    QString error;

private:
    bool addMesh(const aiMesh *mesh, const aiMatrix4x4 &placement, ObjectFacets *out);

    const aiScene *m_scene;
    // Runs on across collect() calls and counts triangles produced, not faces read.
    qint64 m_total = 0;
};

bool SceneReader::collect(const aiNode *node, const aiMatrix4x4 &parent, int depth,
                          ObjectFacets *out, bool withChildren)
{
    // Bounds the recursion, so a deeply nested file gets an error instead of exhausting the stack.
    if (depth > 64) {
        error = QCoreApplication::translate("ModelLoader", "模型的层级嵌套过深");
        return false;
    }
    // The parent's matrix stands on the left, so a node's own transform acts first.
    const aiMatrix4x4 placement = parent * node->mTransformation;
    for (unsigned i = 0; i < node->mNumMeshes; ++i) {
        if (node->mMeshes[i] >= m_scene->mNumMeshes) {
            error = QCoreApplication::translate("ModelLoader", "文件引用了不存在的网格");
            return false;
        }
        if (!addMesh(m_scene->mMeshes[node->mMeshes[i]], placement, out))
            return false;
    }
    // `withChildren` concerns this node only; the recursive call leaves it at its default and
    // takes in the full subtree.
    for (unsigned i = 0; withChildren && i < node->mNumChildren; ++i)
        if (!collect(node->mChildren[i], placement, depth + 1, out))
            return false;
    return true;
}

bool SceneReader::addMesh(const aiMesh *mesh, const aiMatrix4x4 &placement, ObjectFacets *out)
{
    // A first test on the face count, made before reserve() so that a huge count does not claim
    // memory. Polygons give more triangles than faces, hence the second test in the loop below.
    if (m_total + qint64(mesh->mNumFaces) > kMaxLoadedFacets) {
        error = QCoreApplication::translate("ModelLoader", "模型过大：超过 %1 个三角面片")
                    .arg(kMaxLoadedFacets);
        return false;
    }
    if (!mesh->mVertices && mesh->mNumVertices > 0) {
        error = QCoreApplication::translate("ModelLoader", "文件中没有可读的模型");
        return false;
    }
    // A mirroring transform reverses the order of a triangle's corners and with it the computed
    // normal. Swapping two corners when adding turns it outward again.
    const bool mirrored = placement.Determinant() < 0;
    out->reserve(out->facets.size() + qint64(mesh->mNumFaces));
    for (unsigned i = 0; i < mesh->mNumFaces; ++i) {
        const aiFace &face = mesh->mFaces[i];
        if (face.mNumIndices < 3 || !face.mIndices)
            continue; // points and lines
        // All indices of a face are checked before the first corner is fetched, so `corner` can
        // read the vertices without a test of its own.
        for (unsigned k = 0; k < face.mNumIndices; ++k) {
            if (face.mIndices[k] >= mesh->mNumVertices) {
                error = QCoreApplication::translate("ModelLoader", "面引用了不存在的顶点 %1")
                            .arg(face.mIndices[k]);
                return false;
            }
        }
        auto corner = [&](unsigned k, double *p) {
            const aiVector3D &v = mesh->mVertices[face.mIndices[k]];
            for (int r = 0; r < 3; ++r)
                p[r] = double(placement[r][0]) * v.x + double(placement[r][1]) * v.y
                    + double(placement[r][2]) * v.z + double(placement[r][3]);
        };
        // A fan splits a polygon; the file's polygons are convex as a rule.
        double p[3][3];
        // p[0] stays the hub of the fan and p[2] holds the latest corner, which moves to p[1]
        // before the next is fetched. A quad 0 1 2 3 gives (0, 1, 2) and (0, 2, 3); n corners give
        // n - 2 triangles, each corner transformed once.
        corner(0, p[0]);
        corner(1, p[2]);
        for (unsigned k = 2; k < face.mNumIndices; ++k) {
            std::copy(p[2], p[2] + 3, p[1]);
            corner(k, p[2]);
            if (++m_total > kMaxLoadedFacets) {
                error = QCoreApplication::translate("ModelLoader", "模型过大：超过 %1 个三角面片")
                            .arg(kMaxLoadedFacets);
                return false;
            }
            if (mirrored)
                out->add(p[0], p[2], p[1]);
            else
                out->add(p[0], p[1], p[2]);
        }
    }
    return true;
}

} // namespace

namespace {

// `read` gives the importer its input; the scene it returns is taken apart
// into objects.
template<typename Read>
void readScene(const Read &read, const QString &baseName, ModelLoadResult *result)
{
    auto refuse = [result](const QString &reason) { refuseModel(result, reason); };
    try {
        // The importer owns the scene and frees it when it goes out of scope, so all facets have
        // to be copied out within this block.
        Assimp::Importer importer;
        // Validation is the only step asked for; it checks the scene but leaves polygons unsplit.
        const aiScene *scene = read(importer, aiProcess_ValidateDataStructure);
        if (!scene || !scene->mRootNode) {
            const QString reason = QString::fromUtf8(importer.GetErrorString());
            return refuse(reason.isEmpty()
                              ? QCoreApplication::translate("ModelLoader", "文件中没有可读的模型")
                              : QCoreApplication::translate("ModelLoader", "无法解析模型：%1")
                                    .arg(reason.trimmed()));
        }

        // Each object of the file (an OBJ's o and g) is a child of the root;
        // meshes on the root itself make one more object.
        SceneReader reader(scene);
        const aiNode *root = scene->mRootNode;
        const aiMatrix4x4 rootPlacement = root->mTransformation;
        // Children are left out here because the loop below makes an object of each; taking them
        // in would give their facets twice. The parent matrix is the identity, as collect()
        // multiplies in the root's own transform.
        if (root->mNumMeshes > 0) {
            ObjectFacets own;
            if (!reader.collect(root, aiMatrix4x4(), 0, &own, false))
                return refuse(reader.error);
            own.finish(baseName, result);
        }
        // Children start from the root's transform, since collect() is not run on the root for
        // them, and at depth 1.
        for (unsigned i = 0; i < root->mNumChildren; ++i) {
            const aiNode *child = root->mChildren[i];
            ObjectFacets facets;
            if (!reader.collect(child, rootPlacement, 1, &facets))
                return refuse(reader.error);
            const QString name = QString::fromUtf8(child->mName.C_Str());
            facets.finish(name.isEmpty() ? baseName : name, result);
        }
    } catch (const std::bad_alloc &) {
        // Has to stand before the std::exception handler, which would catch bad_alloc as well.
        return refuse(QCoreApplication::translate("ModelLoader", "内存不足，无法读取模型"));
    } catch (const std::exception &e) {
        return refuse(QCoreApplication::translate("ModelLoader", "无法解析模型：%1")
                          .arg(QString::fromUtf8(e.what())));
    }
    refuseIfEmpty(result,
                  QCoreApplication::translate("ModelLoader", "文件中没有三角面，不是可打印的模型"));
}

} // namespace

void readAssimpFile(const QString &path, const QString &baseName, ModelLoadResult *result)
{
    // The path is passed as bytes in the file system's encoding, so names beyond ASCII still reach
    // the file.
    const std::string name = QFile::encodeName(path).toStdString();
    readScene([&name](Assimp::Importer &importer,
                      unsigned flags) { return importer.ReadFile(name, flags); },
              baseName, result);
}

void readPlyData(const QByteArray &data, const QString &baseName, ModelLoadResult *result)
{
    bool truncated = false;
    int present = 0;
    // The check comes before assimp sees any data; a problem found fills the result here, along
    // with whether the data was cut off.
    const QString problem = checkPlyData(data, &truncated, &present);
    if (!problem.isEmpty()) {
        result->objects.clear();
        result->failure = ModelLoadResult::NotAModel;
        result->error = problem;
        result->truncated = truncated;
        result->facetsRead = 0;
        return;
    }
    // Blank lines before "ply" make assimp misread the file.
    int start = 0;
    // For data beginning with two line breaks, `start` becomes 2. The cast to uchar matters:
    // isspace() is undefined for negative char values.
    while (start < data.size() && std::isspace(uchar(data[start])))
        ++start;
    readScene(
        [&](Assimp::Importer &importer, unsigned flags) {
            // Data in memory has no file name to tell the format by, so "ply" is given as the
            // hint.
            return importer.ReadFileFromMemory(data.constData() + start,
                                               size_t(data.size() - start), flags, "ply");
        },
        baseName, result);
}

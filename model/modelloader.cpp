#include "modelloader.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include "meshformats.h"
#include "modelfileio.h"
#include "stlcontainor.h"

namespace {

QVector3D lowestCorner(const FacetArray &facets)
{
    QVector3D low = facets.first().vertices[0];
    for (const Facet &f : facets)
        for (const QVector3D &v : f.vertices)
            for (int k = 0; k < 3; ++k)
                low[k] = std::min(low[k], v[k]);
    return low;
}

} // namespace

ModelLoadResult loadModelFile(const QString &path)
{
    ModelLoadResult result;
    QFile file;
    QString openError;
    if (!openModelForReading(path, &file, &openError)) {
        result.failure = ModelLoadResult::CannotOpen;
        result.error = openError;
        return result;
    }

    const QFileInfo info(path);
    const QString baseName = info.completeBaseName();
    const qint64 size = file.size();
    // The size alone does not tell an empty file: files of /proc say 0.
    const QByteArray head = file.peek(512);
    if (file.error() != QFileDevice::NoError) {
        result.failure = ModelLoadResult::CannotRead;
        result.error = file.errorString();
        return result;
    }
    if (head.isEmpty()) {
        result.failure = ModelLoadResult::NotAModel;
        result.error
            = QCoreApplication::translate("ModelLoader", "文件是空的（0 字节），没有三角面片");
        return result;
    }
    const ModelFormat format = guessModelFormat(head, size, info.suffix().toLower());
    if (format == ModelFormat::ThreeMf || format == ModelFormat::Amf) {
        // Read whole so that what is checked is what the library reads.
        if (size > (qint64(1) << 31) - 1) {
            result.failure = ModelLoadResult::NotAModel;
            result.error = QCoreApplication::translate("ModelLoader", "文件过大（超过 2 GB）");
            return result;
        }
        QByteArray data;
        try {
            data = file.readAll();
        } catch (const std::bad_alloc &) {
            result.failure = ModelLoadResult::CannotRead;
            result.error = QCoreApplication::translate("ModelLoader", "内存不足，无法读取模型");
            return result;
        }
        if (file.error() != QFileDevice::NoError) {
            result.failure = ModelLoadResult::CannotRead;
            result.error = file.errorString();
            return result;
        }
        if (format == ModelFormat::Amf) {
            readAmfData(data, baseName, &result);
            return result;
        }
        if (!data.startsWith(QByteArray("PK\x03\x04", 4))) {
            result.failure = ModelLoadResult::NotAModel;
            result.error = QCoreApplication::translate(
                "ModelLoader", "文件不是 3MF（不是 zip 压缩包），也不是 STL 模型");
            return result;
        }
        read3mfData(std::move(data), baseName, &result);
        return result;
    }
    if (format == ModelFormat::Assimp) {
        file.close();
        readAssimpFile(path, baseName, &result);
        return result;
    }

    StlContainor mesh;
    mesh.stream.setDevice(&file);
    const int count = mesh.loadStream();
    mesh.stream.setDevice(nullptr);
    result.facetsDropped = mesh.droppedFacets();
    result.truncated = mesh.truncated();
    if (file.error() != QFileDevice::NoError) {
        result.failure = ModelLoadResult::CannotRead;
        result.error = file.errorString();
        return result;
    }
    if (count <= 0 || mesh.facets.isEmpty()) {
        result.failure = ModelLoadResult::NotAModel;
        if (!mesh.lastError().isEmpty())
            result.error = mesh.lastError();
        else if (mesh.droppedFacets() > 0)
            result.error
                = QCoreApplication::translate("MainWindow", "全部 %1 个三角面片的坐标不是有效数字")
                      .arg(mesh.droppedFacets());
        else
            result.error = QCoreApplication::translate("MainWindow",
                                                       "文件中没有三角面片，不是有效的 STL 模型");
        return result;
    }

    // The reader leaves the box of the file's own coordinates in the bounds.
    const QVector3D fileLow = mesh.boundsMin;
    LoadedObject object;
    object.name = baseName;
    object.facets.swap(mesh.facets);
    object.position = fileLow - lowestCorner(object.facets);
    result.facetsRead = object.facets.size();
    result.objects.push_back(std::move(object));
    return result;
}

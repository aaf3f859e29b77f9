/*
 * Turns a model file into a ModelLoadResult, either wholly in this process or with some formats
 * handed to a reader process. Both entry points end in load(), which opens the file, guesses the
 * format from its first bytes, size and suffix, and then branches. STL, OFF and AMF are read here
 * in both cases; PLY and 3MF get a quick check first, and only then does `where` decide who reads
 * on. A refusal empties the objects. The STEP reader is shared state that must be set beforehand
 * for STEP to be read in process.
 */
#include "modelloader.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <cmath>

#include "isolatedreader.h"
#include "meshformats.h"
#include "modelfileio.h"
#include "stlcontainor.h"

namespace {

// The minimum is taken per axis, so the result is a corner of the box and need not be a vertex:
// (0, 5, 2) and (3, 1, 4) give (0, 1, 2). `facets` must not be empty, since its first vertex seeds
// the search.
QVector3D lowestCorner(const FacetArray &facets)
{
    QVector3D low = facets.first().vertices[0];
    for (const Facet &f : facets)
        for (const QVector3D &v : f.vertices)
            for (int k = 0; k < 3; ++k)
                low[k] = std::min(low[k], v[k]);
    return low;
}

// Null until setStepReader() is called; while it is, load() refuses STEP in process instead of
// calling through it.
StepReader stepReader = nullptr;

// Leaves facetsDropped, truncated and notes as they are, so what was gathered before the refusal
// still reaches the caller.
void refuse(ModelLoadResult *result, ModelLoadResult::Failure failure, const QString &error)
{
    result->objects.clear();
    result->facetsRead = 0;
    result->failure = failure;
    result->error = error;
}

QString outOfMemory()
{
    return QCoreApplication::translate("ModelLoader", "内存不足，无法读取模型");
}

// The file whole, for the readers that take bytes; false with `result` set.
bool readWhole(QFile *file, QByteArray *data, ModelLoadResult *result)
{
    // The limit is 2147483647 bytes, the largest int. A file that reports size 0 passes here and
    // is still read.
    if (file->size() > (qint64(1) << 31) - 1) {
        refuse(result, ModelLoadResult::NotAModel,
               QCoreApplication::translate("ModelLoader", "文件过大（超过 2 GB）"));
        return false;
    }
    try {
        *data = file->readAll();
    } catch (const std::bad_alloc &) {
        refuse(result, ModelLoadResult::CannotRead, outOfMemory());
        return false;
    }
    // readAll() cannot report an error and returns what it got so far, so a device that failed
    // half-way shows only here.
    if (file->error() != QFileDevice::NoError) {
        refuse(result, ModelLoadResult::CannotRead, file->errorString());
        return false;
    }
    return true;
}

void readStl(QFile *file, const QString &baseName, ModelLoadResult *result)
{
    StlContainor mesh;
    mesh.stream.setDevice(file);
    const int count = mesh.loadStream();
    mesh.stream.setDevice(nullptr);
    result->facetsDropped = mesh.droppedFacets();
    result->truncated = mesh.truncated();
    // A device error is looked at before the content, or a failed read would be reported as a bad
    // model.
    if (file->error() != QFileDevice::NoError)
        return refuse(result, ModelLoadResult::CannotRead, file->errorString());

    // The reader leaves the box of the file's own coordinates in the bounds.
    QVector3D fileLow = mesh.boundsMin;
    bool beyond = false;
    for (int k = 0; k < 3 && count > 0; ++k)
        beyond |= std::fabs(double(mesh.boundsMin[k])) > ObjectFacets::kMaxCoordinate
            || std::fabs(double(mesh.boundsMax[k])) > ObjectFacets::kMaxCoordinate;
    if (beyond) {
        // The container keeps what a float can hold; the loader's one limit
        // is narrower, so the facets beyond it go the way of every reader's.
        ObjectFacets kept;
        // The shift between the mesh and the file, added back so that the limit is applied to the
        // file's own coordinates: a low x of 100 in the file and -10 in the mesh give 110, and a
        // corner at -10 becomes 100 again.
        const QVector3D toFile = fileLow - lowestCorner(mesh.facets);
        for (const Facet &f : mesh.facets) {
            double p[3][3];
            for (int i = 0; i < 3; ++i)
                for (int k = 0; k < 3; ++k)
                    p[i][k] = double(f.vertices[i][k]) + double(toFile[k]);
            kept.add(p[0], p[1], p[2]);
        }
        mesh.facets.clear();
        kept.finish(baseName, result);
        if (result->objects.empty())
            refuse(result, ModelLoadResult::NotAModel,
                   QCoreApplication::translate("ModelLoader",
                                               "全部 %1 个三角面片的坐标不是有效数字或超出范围")
                       .arg(result->facetsDropped));
        return;
    }

    if (count <= 0 || mesh.facets.isEmpty()) {
        QString error;
        if (!mesh.lastError().isEmpty())
            error = mesh.lastError();
        else if (mesh.droppedFacets() > 0)
            error
                = QCoreApplication::translate("MainWindow", "全部 %1 个三角面片的坐标不是有效数字")
                      .arg(mesh.droppedFacets());
        else
            error = QCoreApplication::translate("MainWindow",
                                                "文件中没有三角面片，不是有效的 STL 模型");
        refuse(result, ModelLoadResult::NotAModel, error);
        // Only when facets without area are the sole cause: with dropped facets or a cut file the
        // box would not cover all the file meant. Set after refuse(), which leaves these fields
        // alone.
        if (mesh.zeroAreaFacets() > 0 && mesh.droppedFacets() == 0 && !mesh.truncated()) {
            result->sizeless = true;
            result->sizelessMin = mesh.boundsMin;
            result->sizelessMax = mesh.boundsMax;
        }
        return;
    }

    LoadedObject object;
    object.name = baseName;
    object.facets.swap(mesh.facets);
    // A part spanning x 100 to 120 in the file and -10 to 10 once centred gets position x = 100 -
    // (-10) = 110. The check above guarantees the facet that lowestCorner() needs.
    object.position = fileLow - lowestCorner(object.facets);
    // Taken from the object, as the swap emptied the mesh's array, and before the object is moved
    // away.
    result->facetsRead = object.facets.size();
    result->objects.push_back(std::move(object));
}

enum class Where { Here, Isolated };

// Opens the file and tells its format; false with `result` set when it
// cannot be read at all.
bool openAndGuess(const QString &path, QFile *file, ModelFormat *format, ModelLoadResult *result)
{
    QString openError;
    if (!openModelForReading(path, file, &openError)) {
        refuse(result, ModelLoadResult::CannotOpen, openError);
        return false;
    }
    // The size alone does not tell an empty file: files of /proc say 0.
    const QByteArray head = file->peek(512);
    // Comes before the test for emptiness, since a failed peek may give no bytes either. peek()
    // does not advance, so the readers still start at the first byte.
    if (file->error() != QFileDevice::NoError) {
        refuse(result, ModelLoadResult::CannotRead, file->errorString());
        return false;
    }
    if (head.isEmpty()) {
        refuse(result, ModelLoadResult::NotAModel,
               QCoreApplication::translate("ModelLoader", "文件是空的（0 字节），没有三角面片"));
        return false;
    }
    *format = guessModelFormat(head, file->size(), QFileInfo(path).suffix().toLower());
    return true;
}

// `control` is passed on only to the reader process; a read done here never asks whether to stop.
ModelLoadResult load(const QString &path, Where where, const LoadControl &control)
{
    ModelLoadResult result;
    QFile file;
    ModelFormat format = ModelFormat::Stl;
    if (!openAndGuess(path, &file, &format, &result))
        return result;
    const QString baseName = QFileInfo(path).completeBaseName();

    switch (format) {
    case ModelFormat::Stl:
        readStl(&file, baseName, &result);
        return result;
    case ModelFormat::Off:
    case ModelFormat::Amf: {
        // Readers of our own, kept in this process.
        QByteArray data;
        if (readWhole(&file, &data, &result)) {
            try {
                if (format == ModelFormat::Off)
                    readOffData(data, baseName, &result);
                else
                    readAmfData(data, baseName, &result);
            } catch (const std::bad_alloc &) {
                refuse(&result, ModelLoadResult::CannotRead, outOfMemory());
            }
        }
        return result;
    }
    case ModelFormat::Ply: {
        // The header is checked here whichever process reads on, so that a
        // plain damaged file is refused at once with its reason.
        int whole = 0;
        const QString problem = checkPlyFile(&file, &result.truncated, &whole);
        if (!problem.isEmpty()) {
            refuse(&result, ModelLoadResult::NotAModel, problem);
            return result;
        }
        break;
    }
    case ModelFormat::ThreeMf:
        // Peeked and not read, because readWhole() takes the file from its current position and
        // must get these four bytes too.
        if (!file.peek(4).startsWith(QByteArray("PK\x03\x04", 4))) {
            refuse(&result, ModelLoadResult::NotAModel,
                   QCoreApplication::translate("ModelLoader",
                                               "文件不是 3MF（不是 zip 压缩包），也不是 STL 模型"));
            return result;
        }
        break;
    case ModelFormat::Assimp:
    case ModelFormat::Step:
        break;
    }

    // Only PLY, 3MF, STEP and the Assimp formats get this far. The isolated reader is given the
    // path, not the open file.
    if (where == Where::Isolated) {
        file.close();
        readIsolated(path, &result, control);
        return result;
    }

    try {
        switch (format) {
        case ModelFormat::ThreeMf: {
            // Read whole so that what is checked is what the library reads.
            QByteArray data;
            if (readWhole(&file, &data, &result))
                read3mfData(std::move(data), baseName, &result);
            break;
        }
        case ModelFormat::Ply: {
            QByteArray data;
            if (readWhole(&file, &data, &result))
                readPlyData(data, baseName, &result);
            break;
        }
        case ModelFormat::Step:
            file.close();
            if (stepReader)
                stepReader(path, baseName, &result);
            else
                refuse(&result, ModelLoadResult::NotAModel,
                       QCoreApplication::translate("ModelLoader", "此程序不能读取 STEP 文件"));
            break;
        default:
            file.close();
            readAssimpFile(path, baseName, &result);
            break;
        }
    } catch (const std::bad_alloc &) {
        // Also drops objects that a reader had already added when memory ran out, so no half-read
        // model is returned.
        refuse(&result, ModelLoadResult::CannotRead, outOfMemory());
    }
    return result;
}

} // namespace

void setStepReader(StepReader reader)
{
    stepReader = reader;
}

ModelLoadResult loadModelFile(const QString &path, const LoadControl &control)
{
    return load(path, Where::Isolated, control);
}

// Where::Here keeps load() from reaching readIsolated(), so the reader process can run this
// without starting another one.
ModelLoadResult loadModelFileInProcess(const QString &path)
{
    return load(path, Where::Here, LoadControl());
}

/*
 * Turns a STEP file into triangle objects. The reader merges the file's roots into one shape, two
 * mesher passes attach triangulations to its faces, and addFaces then copies those triangles into
 * a separate ObjectFacets for each part. The order is fixed, because addFaces only collects what
 * the mesher has already stored on the faces. One running triangle count spans all parts, and each
 * refusal leaves readStepFile at once.
 */
#include "stepreader.h"

#include <QCoreApplication>
#include <QFile>

#include <BRepAdaptor_Surface.hxx>
#include <BRepMesh_IncrementalMesh.hxx>
#include <BRep_Builder.hxx>
#include <IMeshTools_Parameters.hxx>
#include <TopoDS_Compound.hxx>
#include <BRep_Tool.hxx>
#include <IFSelect_ReturnStatus.hxx>
#include <Interface_Static.hxx>
#include <Poly_Triangulation.hxx>
#include <STEPControl_Reader.hxx>
#include <Standard_Failure.hxx>
#include <TopExp_Explorer.hxx>
#include <TopLoc_Location.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Face.hxx>
#include <TopoDS_Shape.hxx>

#include <new>
#include <vector>

#include "meshformats.h"

namespace {

// The triangles of every face of `shape` into `out`; false past the limit.
bool addFaces(const TopoDS_Shape &shape, ObjectFacets *out, qint64 *total)
{
    for (TopExp_Explorer ex(shape, TopAbs_FACE); ex.More(); ex.Next()) {
        const TopoDS_Face &face = TopoDS::Face(ex.Current());
        TopLoc_Location location;
        const Handle(Poly_Triangulation) mesh = BRep_Tool::Triangulation(face, location);
        // A face that carries no triangulation is skipped and does not fail the part.
        if (mesh.IsNull())
            continue;
        // Nodes are stored in the face's own coordinates; this placement moves them to where the
        // part sits in the model.
        const gp_Trsf place = location.Transformation();
        // A reversed face, or a mirroring placement, turns its triangles over.
        const bool flip
            = (face.Orientation() == TopAbs_REVERSED) != (place.VectorialPart().Determinant() < 0);
        *total += mesh->NbTriangles();
        // Tested before the reserve, so an oversized mesh is never allocated for; exactly
        // kMaxLoadedFacets still passes.
        if (*total > kMaxLoadedFacets)
            return false;
        out->reserve(out->facets.size() + mesh->NbTriangles());
        // Triangle and node indices in Poly_Triangulation start at 1, not 0.
        for (int i = 1; i <= mesh->NbTriangles(); ++i) {
            int n[3];
            mesh->Triangle(i).Get(n[0], n[1], n[2]);
            double p[3][3];
            bool inside = true;
            for (int k = 0; k < 3; ++k) {
                if (n[k] < 1 || n[k] > mesh->NbNodes()) {
                    inside = false;
                    break;
                }
                const gp_Pnt v = mesh->Node(n[k]).Transformed(place);
                p[k][0] = v.X();
                p[k][1] = v.Y();
                p[k][2] = v.Z();
            }
            if (!inside)
                continue;
            // Swapping two corners reverses the winding. A reversed face under a mirroring
            // placement gives true != true, so the two reversals cancel and the order stays.
            if (flip)
                out->add(p[0], p[2], p[1]);
            else
                out->add(p[0], p[1], p[2]);
        }
    }
    return true;
}

} // namespace

void readStepFile(const QString &path, const QString &baseName, ModelLoadResult *result)
{
    auto refuse = [result](const QString &reason) { refuseModel(result, reason); };
    try {
        // Constructed before the unit is set, because the constructor registers the parameters
        // that SetCVal changes.
        STEPControl_Reader reader;
        // Lengths in millimetres whatever unit the file is written in.
        Interface_Static::SetCVal("xstep.cascade.unit", "MM");
        if (reader.ReadFile(QFile::encodeName(path).constData()) != IFSelect_RetDone)
            return refuse(QCoreApplication::translate("ModelLoader", "不是可读的 STEP 文件"));
        if (reader.TransferRoots() <= 0)
            return refuse(QCoreApplication::translate("ModelLoader", "STEP 文件中没有可用的形状"));
        const TopoDS_Shape shape = reader.OneShape();
        if (shape.IsNull())
            return refuse(QCoreApplication::translate("ModelLoader", "STEP 文件中没有可用的形状"));

        // Planes first, without the inner points and surface checks that
        // only curved faces need (most of the mesher's time on a part with
        // many holes); then the rest, reusing the planes' edges.
        IMeshTools_Parameters curved;
        // On a circle of 10 mm radius, a 0.01 mm sagitta allows about 0.09 rad per chord, so the
        // deviation governs; below roughly 0.32 mm radius the 0.5 rad angle is the tighter limit.
        curved.Deflection = kStepDeviation;
        curved.Angle = kStepAngle;
        curved.InParallel = true;
        IMeshTools_Parameters flat = curved;
        flat.InternalVerticesMode = false;
        flat.ControlSurfaceDeflection = false;
        BRep_Builder builder;
        TopoDS_Compound planes;
        builder.MakeCompound(planes);
        // The compound refers to the same underlying faces as the shape, so triangles made through
        // it also appear on the shape.
        for (TopExp_Explorer ex(shape, TopAbs_FACE); ex.More(); ex.Next())
            if (BRepAdaptor_Surface(TopoDS::Face(ex.Current()), false).GetType() == GeomAbs_Plane)
                builder.Add(planes, ex.Current());
        // Each constructor meshes immediately, so the order of these two declarations is the order
        // of the passes.
        BRepMesh_IncrementalMesh flatMesher(planes, flat);
        BRepMesh_IncrementalMesh mesher(shape, curved);
        if (!flatMesher.IsDone() || !mesher.IsDone())
            return refuse(
                QCoreApplication::translate("ModelLoader", "STEP 形状无法分割为三角面片"));

        // Each solid is a model; without solids the shells, else the faces,
        // make one.
        std::vector<TopoDS_Shape> parts;
        for (TopExp_Explorer ex(shape, TopAbs_SOLID); ex.More(); ex.Next())
            parts.push_back(ex.Current());
        if (parts.empty())
            parts.push_back(shape);
        qint64 total = 0;
        for (size_t i = 0; i < parts.size(); ++i) {
            ObjectFacets out;
            if (!addFaces(parts[i], &out, &total))
                return refuse(
                    QCoreApplication::translate("ModelLoader", "模型过大：超过 %1 个三角面片")
                        .arg(kMaxLoadedFacets));
            // Three solids under the base name "bracket" become "bracket 1" to "bracket 3"; a
            // single part keeps the bare name.
            out.finish(parts.size() == 1 ? baseName
                                         : QStringLiteral("%1 %2").arg(baseName).arg(i + 1),
                       result);
        }
    } catch (const std::bad_alloc &) {
        // Caught ahead of std::exception, its base class, which would otherwise report a memory
        // shortage as an unreadable file.
        return refuse(QCoreApplication::translate("ModelLoader", "内存不足，无法读取模型"));
    } catch (const Standard_Failure &e) {
        return refuse(QCoreApplication::translate("ModelLoader", "不是可读的 STEP 文件：%1")
                          .arg(QString::fromUtf8(e.GetMessageString())));
    } catch (const std::exception &e) {
        return refuse(QCoreApplication::translate("ModelLoader", "不是可读的 STEP 文件：%1")
                          .arg(QString::fromUtf8(e.what())));
    }
    // Reached only when nothing above refused, for instance when every face was skipped for lack
    // of triangles.
    refuseIfEmpty(result, QCoreApplication::translate("ModelLoader", "STEP 文件中没有可打印的面"));
}

#pragma once

// STEP files written by Open CASCADE's own writer, for the STEP reader's
// tests (link occt::step).

#include <QFile>
#include <QString>

#include <BRepBuilderAPI_Transform.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <BRep_Builder.hxx>
#include <IFSelect_ReturnStatus.hxx>
#include <STEPControl_Writer.hxx>
#include <TopoDS_Compound.hxx>
#include <gp_Ax2.hxx>
#include <gp_Pnt.hxx>

#include <vector>

namespace zelttest {

inline TopoDS_Shape stepBox(double x, double y, double z, double dx, double dy, double dz)
{
    return BRepPrimAPI_MakeBox(gp_Pnt(x, y, z), dx, dy, dz).Shape();
}

// Upright, its axis through (x, y), standing on z.
inline TopoDS_Shape stepCylinder(double x, double y, double z, double radius, double height)
{
    return BRepPrimAPI_MakeCylinder(gp_Ax2(gp_Pnt(x, y, z), gp_Dir(0, 0, 1)), radius, height)
        .Shape();
}

// Writes the shapes (several as one compound) to `path` as AP214; false on failure.
inline bool writeStep(const QString &path, const std::vector<TopoDS_Shape> &shapes)
{
    TopoDS_Shape shape;
    if (shapes.size() == 1) {
        shape = shapes.front();
    } else {
        BRep_Builder builder;
        TopoDS_Compound compound;
        builder.MakeCompound(compound);
        for (const TopoDS_Shape &s : shapes)
            builder.Add(compound, s);
        shape = compound;
    }
    STEPControl_Writer writer;
    if (writer.Transfer(shape, STEPControl_AsIs) != IFSelect_RetDone)
        return false;
    return writer.Write(QFile::encodeName(path).constData()) == IFSelect_RetDone;
}

} // namespace zelttest

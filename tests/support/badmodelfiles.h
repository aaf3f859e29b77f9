/*
 * Builds, in memory, a table of damaged or unacceptable 3MF, AMF, STL, OBJ, PLY and OFF files.
 * Each row starts from a builder's document or a short literal and spoils it in one chosen way, so
 * that a refusal points at that one check. The rows go into a vector that is returned by value,
 * and nothing is written to disk here. Some blocks change a list of zip parts or a growing string
 * between rows, so the order of statements inside a block matters, while the blocks don't depend
 * on each other.
 */
#pragma once

// Model files that the loader must refuse, each with a part of the reason
// it gives (needs zlib: link ZLIB::ZLIB). Shared by the loader's test and
// the window's.

#include <QByteArray>
#include <QString>

#include <vector>

#include "support/amfbuilder.h"
#include "support/zipbuilder.h"

namespace zelttest {

// One case of the table. The reason is a fragment of the message as the user reads it, often in
// Chinese, so rewording a message in the loader can mean changing rows here.
struct BadModelFile
{
    // A bare pointer, not a copy: the text must outlive the row, which the string literals used
    // below do.
    const char *row;
    QString fileName;
    QByteArray content;
    QString reason; // a part of the message; empty: any
};

inline std::vector<BadModelFile> badModelFiles()
{
    std::vector<BadModelFile> out;
    const QByteArray oneBox = threeMfBoxObject(1, 10, 10, 10);
    // Takes the twelve numbers of a 3MF transform: nine for the matrix, row by row, then three for
    // the translation.
    auto withItem = [&](const QByteArray &transform) {
        return threeMfPackage(
            threeMfModel(oneBox, "<item objectid=\"1\" transform=\"" + transform + "\"/>"));
    };
    out.push_back({"empty .stl", "empty.stl", QByteArray(), "0 字节"});
    out.push_back({"empty .3mf", "empty.3mf", QByteArray(), "0 字节"});
    out.push_back({"empty .obj", "empty.obj", QByteArray(), "0 字节"});
    out.push_back({".3mf holding text", "text.3mf", "hello, world\n", "不是 zip"});
    out.push_back({"zip that is no 3MF", "notes.3mf",
                   zipPackage({storedPart("readme.txt", "just a note\n")}), "不是 3MF"});
    // The frame's parts alone, without the 3D/3dmodel.model entry that the blocks below append.
    out.push_back({"model part missing", "nomodel.3mf", zipPackage(threeMfFrame()), "模型部分"});
    {
        std::vector<ZipPart> parts = threeMfFrame();
        parts.push_back(storedPart("3D/3dmodel.model", "this is not xml at all"));
        out.push_back({"model part not XML", "notxml.3mf", zipPackage(parts), "3MF"});
    }
    {
        std::vector<ZipPart> parts = threeMfFrame();
        // 64 << 20 is 67,108,864 bytes of zeros, which deflate to a tiny fraction of that.
        parts.push_back(deflatedZeros("3D/3dmodel.model", qint64(64) << 20));
        out.push_back({"zip bomb declared", "bomb.3mf", zipPackage(parts), "压缩炸弹"});
        // Keeps the same deflated data and changes just the size given for it, so a check that
        // trusts the declared size would let it through. The row before is unaffected, as its
        // package is already built.
        parts.back().inflatedSize = 1000;
        out.push_back(
            {"zip bomb declaring a small part", "liar.3mf", zipPackage(parts), "压缩炸弹"});
    }
    // A box has eight corners, numbered 0 to 7, so 8 is the first index past them.
    out.push_back({"3mf vertex index past the end", "index.3mf",
                   threeMfPackage(threeMfModel(threeMfBoxObject(1, 10, 10, 10, "8"),
                                               "<item objectid=\"1\"/>")),
                   "3MF"});
    // The zero matrix drops every corner onto the point (5, 5, 5), leaving no volume.
    out.push_back(
        {"3mf zero-scale transform", "flat.3mf", withItem("0 0 0 0 0 0 0 0 0 5 5 5"), "变换无效"});
    // A corner at 10 lands at 1e31, which still fits a float, so a test for infinity alone would
    // not catch it.
    out.push_back({"3mf huge transform", "huge.3mf", withItem("1e30 0 0 0 1e30 0 0 0 1e30 0 0 0"),
                   "超出范围"});
    out.push_back({"3mf NaN coordinate", "nan.3mf",
                   threeMfPackage(threeMfModel(threeMfBoxObject(1, 10, 10, 10, QByteArray(), "nan"),
                                               "<item objectid=\"1\"/>")),
                   "3MF"});
    {
        // Four levels of a hundred components each: 12 × 100⁴ triangles
        // from a few kilobytes.
        QByteArray objects = threeMfBoxObject(1, 1, 1, 1);
        // Object 1 is the mesh and each level places the one below a hundred times, so object 5
        // stands for 100⁴ = 100 million boxes. Lower ids come first, since a component may refer
        // only to objects already defined.
        for (int level = 2; level <= 5; ++level) {
            objects
                += "<object id=\"" + QByteArray::number(level) + "\" type=\"model\"><components>";
            for (int i = 0; i < 100; ++i)
                objects += "<component objectid=\"" + QByteArray::number(level - 1)
                    + "\" transform=\"1 0 0 0 1 0 0 0 1 " + QByteArray::number(i) + " 0 0\"/>";
            objects += "</components></object>";
        }
        out.push_back({"3mf components repeating a mesh 100 million times", "repeat.3mf",
                       threeMfPackage(threeMfModel(objects, "<item objectid=\"5\"/>")),
                       "组件重复过多"});
    }
    // What the 3MF core specification says a consumer must refuse.
    {
        std::vector<ZipPart> parts = threeMfFrame();
        // Replaces the frame's second entry instead of appending, so the package does not hold two
        // root relationship parts. This relies on the order in which threeMfFrame() lists its
        // parts.
        parts[1]
            = storedPart("_rels/.rels",
                         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Relationships "
                         "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                         "<Relationship Target=\"/3D/3dmodel.model\" Id=\"rel0\" "
                         "Type=\"http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel\"/>"
                         "<Relationship Target=\"/3D/other.model\" Id=\"rel1\" "
                         "Type=\"http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel\"/>"
                         "</Relationships>");
        // Both targets exist and hold the same valid model, which leaves the second relationship
        // as the ground for refusal.
        const QByteArray model = threeMfModel(oneBox, "<item objectid=\"1\"/>");
        parts.push_back(storedPart("3D/3dmodel.model", model));
        parts.push_back(storedPart("3D/other.model", model));
        out.push_back({"3mf with two model parts in the root", "tworoots.3mf", zipPackage(parts),
                       "多个 3D 模型部分"});
    }
    // QByteArray::replace edits in place, hence the copy of oneBox. If the builder stopped writing
    // type="model" in exactly this form, nothing would be replaced and the file would be an
    // ordinary box.
    out.push_back(
        {"3mf build item of type other", "other.3mf",
         threeMfPackage(threeMfModel(QByteArray(oneBox).replace("type=\"model\"", "type=\"other\""),
                                     "<item objectid=\"1\"/>")),
         "other"});
    out.push_back({"3mf unknown object type", "gadget.3mf",
                   threeMfPackage(
                       threeMfModel(QByteArray(oneBox).replace("type=\"model\"", "type=\"gadget\""),
                                    "<item objectid=\"1\"/>")),
                   "gadget"});
    out.push_back({"3mf duplicated attribute", "twice.3mf",
                   threeMfPackage(threeMfModel(oneBox, "<item objectid=\"1\" objectid=\"1\"/>")),
                   "objectid"});
    // Declares the prefix q and requires it, by inserting both before xml:lang. The message must
    // name the namespace, not the prefix.
    out.push_back({"3mf unknown required extension", "required.3mf",
                   threeMfPackage(threeMfModel(oneBox, "<item objectid=\"1\"/>")
                                      .replace("xml:lang=",
                                               "xmlns:q=\"http://example.com/3mf/quantum\" "
                                               "requiredextensions=\"q\" xml:lang=")),
                   "http://example.com/3mf/quantum"});
    const QByteArray amfBox = amfBoxObject("1", 10, 10, 10);
    // The last triangle, 3 4 7, becomes 3 4 8.
    out.push_back({"amf vertex index past the end", "index.amf",
                   amfDocument(amfBoxObject("1", 10, 10, 10, 1, "8")), "不存在的顶点 8"});
    out.push_back({"amf unknown unit", "unit.amf", amfDocument(amfBox, "furlong"), "furlong"});
    // Hits the four corners whose x is 10; the zeros stay valid.
    out.push_back({"amf coordinate that is no number", "nan.amf",
                   amfDocument(QByteArray(amfBox).replace("<x>10</x>", "<x>ten</x>")), "ten"});
    out.push_back({"amf instance of nothing", "nothing.amf",
                   amfDocument(amfBox + "<constellation id=\"2\">" + amfInstance("7", 0, 0)
                               + "</constellation>"),
                   "“7”"});
    // Constellation 2 places 3 and 3 places 2, so following the instances without a cycle check
    // would never end.
    out.push_back({"amf constellations placing each other", "loop.amf",
                   amfDocument(amfBox + "<constellation id=\"2\">" + amfInstance("3", 0, 0)
                               + "</constellation><constellation id=\"3\">" + amfInstance("2", 0, 0)
                               + "</constellation>"),
                   "互相引用"});
    {
        // Five levels of a hundred instances each: 10¹⁰ boxes from a few kilobytes.
        QByteArray levels = amfBox;
        // Ids 2 to 6 each place the id below a hundred times: 100⁵ = 10¹⁰ boxes.
        for (int level = 2; level <= 6; ++level) {
            levels += "<constellation id=\"" + QByteArray::number(level) + "\">";
            for (int i = 0; i < 100; ++i)
                levels += amfInstance(QByteArray::number(level - 1), i, 0);
            levels += "</constellation>";
        }
        out.push_back({"amf constellations repeating a box 10 billion times", "repeat.amf",
                       amfDocument(levels), "重复过多"});
    }
    // With this box, 300 bytes end inside the opening coordinates tag of the third vertex. A
    // longer header or name moves the cut.
    out.push_back({"amf cut inside an element", "cut.amf", amfDocument(amfBox).left(300), "AMF"});
    out.push_back({"obj face past the vertices", "missing.obj",
                   "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 9\n", "index"});
    // Negative indices count back from the latest vertex: -1 is the third and -3 the first, so -9
    // falls before the start.
    out.push_back({"obj negative index before the start", "negative.obj",
                   "v 0 0 0\nv 1 0 0\nv 0 1 0\nf -1 -2 -9\n", "index"});
    out.push_back({"obj infinite coordinates", "inf.obj",
                   "v inf 0 0\nv 1 inf 0\nv 0 1 inf\nf 1 2 3\n", "有效数字"});
    out.push_back({"obj without faces", "points.obj", "v 0 0 0\nv 1 0 0\n", "faces"});
    // Damaged files that crashed, hung or ran away inside assimp: refused
    // by the checks before it.
    const QByteArray plyHead = "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\n"
                               "property float y\nproperty float z\nelement face 1\n"
                               "property list uchar int vertex_indices\n";
    out.push_back(
        {"ply header without end_header", "open.ply", plyHead + "0 0 0\n1 0 0\n", "end_header"});
    // The 200 filler bytes contain no line break, so a reader looking for the next header line
    // runs to the end of the file.
    out.push_back(
        {"binary ply header without end_header", "openbin.ply",
         QByteArray(plyHead).replace("ascii", "binary_little_endian") + QByteArray(200, '\x01'),
         "end_header"});
    // Announces 912 faces and supplies one.
    out.push_back({"ply cut short", "cut.ply",
                   QByteArray(plyHead).replace("face 1", "face 912")
                       + "end_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n",
                   "中途结束"});
    // The list is complete, with a count of 7 and seven numbers after it, but its fourth index is
    // 9 where three vertices exist.
    out.push_back({"ply face list past the vertices", "lists.ply",
                   plyHead + "end_header\n0 0 0\n1 0 0\n0 1 0\n7 0 1 2 9 1 2 0\n", QString()});
    out.push_back({"off of 11 bytes with huge counts", "tiny.off", "OFF\n9 9e9 0", "第 2 行"});
    // Here the counts are well-formed integers, and no vertex line follows them.
    out.push_back(
        {"off counts beyond the file", "counts.off", "OFF\n99999999 99999999 0\n", "中途结束"});
    out.push_back({"off face of two corners", "two.off", "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n2 0 1\n",
                   "第 6 行"});
    return out;
}

} // namespace zelttest

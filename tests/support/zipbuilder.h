#pragma once

// Zip packages written byte by byte for the 3MF tests (needs zlib: link
// ZLIB::ZLIB), so that a test can make what no writer makes: a part that
// inflates to more than it declares, a package without a model part.

#include <QByteArray>
#include <QString>
#include <QtEndian>

#include <cstring>
#include <vector>

#include <zlib.h>

namespace zelttest {

struct ZipPart
{
    QByteArray name;
    QByteArray data; // stored as is, or the raw deflate stream
    bool deflated = false;
    qint64 inflatedSize = -1; // written as the uncompressed size; -1: data.size()
    quint32 crc = 0;
};

inline void zipU16(QByteArray &out, quint16 v)
{
    char b[2];
    qToLittleEndian(v, b);
    out.append(b, 2);
}

inline void zipU32(QByteArray &out, quint32 v)
{
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}

inline ZipPart storedPart(const QByteArray &name, const QByteArray &data)
{
    ZipPart p;
    p.name = name;
    p.data = data;
    p.crc = quint32(crc32(0, reinterpret_cast<const Bytef *>(data.constData()), uInt(data.size())));
    return p;
}

// `data` as a raw deflate stream.
inline ZipPart deflatedPart(const QByteArray &name, const QByteArray &data)
{
    ZipPart p = storedPart(name, data);
    p.deflated = true;
    p.inflatedSize = data.size();
    z_stream z;
    std::memset(&z, 0, sizeof z);
    deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(int(deflateBound(&z, uLong(data.size()))), '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(int(z.total_out));
    deflateEnd(&z);
    p.data = out;
    return p;
}

// `zeros` zero bytes as a raw deflate stream, made in pieces so that the
// test never holds them.
inline ZipPart deflatedZeros(const QByteArray &name, qint64 zeros)
{
    ZipPart p;
    p.name = name;
    p.deflated = true;
    p.inflatedSize = zeros;
    z_stream z;
    std::memset(&z, 0, sizeof z);
    deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
    std::vector<unsigned char> in(1 << 20, 0), out(1 << 16);
    uLong crc = crc32(0, nullptr, 0);
    qint64 left = zeros;
    int flush = Z_NO_FLUSH;
    do {
        const qint64 chunk = std::min<qint64>(left, qint64(in.size()));
        left -= chunk;
        crc = crc32(crc, in.data(), uInt(chunk));
        flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        z.next_in = in.data();
        z.avail_in = uInt(chunk);
        do {
            z.next_out = out.data();
            z.avail_out = uInt(out.size());
            deflate(&z, flush);
            p.data.append(reinterpret_cast<const char *>(out.data()),
                          int(out.size() - z.avail_out));
        } while (z.avail_out == 0);
    } while (flush != Z_FINISH);
    deflateEnd(&z);
    p.crc = quint32(crc);
    return p;
}

inline QByteArray zipPackage(const std::vector<ZipPart> &parts)
{
    QByteArray out, directory;
    for (const ZipPart &p : parts) {
        const quint32 offset = quint32(out.size());
        const quint32 inflated = quint32(p.inflatedSize < 0 ? p.data.size() : p.inflatedSize);
        auto header = [&](QByteArray &to, bool central) {
            zipU32(to, central ? 0x02014b50 : 0x04034b50);
            if (central)
                zipU16(to, 20); // made by
            zipU16(to, 20); // needed
            zipU16(to, 0); // flags
            zipU16(to, p.deflated ? 8 : 0);
            zipU16(to, 0); // time
            zipU16(to, 0x21); // date
            zipU32(to, p.crc);
            zipU32(to, quint32(p.data.size()));
            zipU32(to, inflated);
            zipU16(to, quint16(p.name.size()));
            zipU16(to, 0); // extra
            if (central) {
                zipU16(to, 0); // comment
                zipU16(to, 0); // disk
                zipU16(to, 0); // internal attributes
                zipU32(to, 0); // external attributes
                zipU32(to, offset);
            }
            to.append(p.name);
        };
        header(out, false);
        out.append(p.data);
        header(directory, true);
    }
    const quint32 dirOffset = quint32(out.size());
    out.append(directory);
    zipU32(out, 0x06054b50);
    zipU16(out, 0);
    zipU16(out, 0);
    zipU16(out, quint16(parts.size()));
    zipU16(out, quint16(parts.size()));
    zipU32(out, quint32(directory.size()));
    zipU32(out, dirOffset);
    zipU16(out, 0);
    return out;
}

// The two parts every 3MF package has besides its model.
inline std::vector<ZipPart> threeMfFrame()
{
    return {
        storedPart("[Content_Types].xml",
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Types "
                   "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                   "<Default Extension=\"rels\" "
                   "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                   "<Default Extension=\"model\" "
                   "ContentType=\"application/vnd.ms-package.3dmanufacturing-3dmodel+xml\"/>"
                   "</Types>"),
        storedPart("_rels/.rels",
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Relationships "
                   "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                   "<Relationship Target=\"/3D/3dmodel.model\" Id=\"rel0\" "
                   "Type=\"http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel\"/>"
                   "</Relationships>"),
    };
}

// A 3MF package around the text of its model part.
inline QByteArray threeMfPackage(const QByteArray &modelXml)
{
    std::vector<ZipPart> parts = threeMfFrame();
    parts.push_back(storedPart("3D/3dmodel.model", modelXml));
    return zipPackage(parts);
}

// The model part's text: `objects` are <object> elements, `items` <item>s.
inline QByteArray threeMfModel(const QByteArray &objects, const QByteArray &items,
                               const QByteArray &unit = "millimeter")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<model unit=\"" + unit
        + "\" xml:lang=\"en-US\" "
          "xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\">"
          "<resources>"
        + objects + "</resources><build>" + items + "</build></model>";
}

// An <object> holding the box from (0,0,0) to `size`, its twelve triangles
// counter-clockwise from outside; `lastIndex` replaces the last corner index
// of the last triangle (to point past the vertices), `x0` the first x.
inline QByteArray threeMfBoxObject(int id, double sx, double sy, double sz,
                                   const QByteArray &lastIndex = QByteArray(),
                                   const QByteArray &x0 = "0")
{
    const double p[8][3] = {{0, 0, 0},  {sx, 0, 0},  {sx, sy, 0},  {0, sy, 0},
                            {0, 0, sz}, {sx, 0, sz}, {sx, sy, sz}, {0, sy, sz}};
    const int t[12][3] = {{0, 3, 2}, {0, 2, 1}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                          {2, 3, 7}, {2, 7, 6}, {1, 2, 6}, {1, 6, 5}, {3, 0, 4}, {3, 4, 7}};
    QByteArray s = "<object id=\"" + QByteArray::number(id) + "\" type=\"model\" name=\"box"
        + QByteArray::number(id) + "\"><mesh><vertices>";
    for (int i = 0; i < 8; ++i)
        s += "<vertex x=\"" + (i == 0 ? x0 : QByteArray::number(p[i][0])) + "\" y=\""
            + QByteArray::number(p[i][1]) + "\" z=\"" + QByteArray::number(p[i][2]) + "\"/>";
    s += "</vertices><triangles>";
    for (int i = 0; i < 12; ++i)
        s += "<triangle v1=\"" + QByteArray::number(t[i][0]) + "\" v2=\""
            + QByteArray::number(t[i][1]) + "\" v3=\""
            + (i == 11 && !lastIndex.isEmpty() ? lastIndex : QByteArray::number(t[i][2])) + "\"/>";
    return s + "</triangles></mesh></object>";
}

} // namespace zelttest

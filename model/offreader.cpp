// OFF read here rather than through assimp, which trusts the header's
// counts (an 11-byte file made it allocate 10 GB) and turns short face
// lines into triangles without area.
#include <QCoreApplication>

#include <charconv>
#include <vector>

#include "meshformats.h"

namespace {

// Words of the file line by line, '#' starting a comment.
class Lines
{
public:
    // Keeps pointers into `data` without copying, so the array must outlive this object and stay
    // unchanged.
    explicit Lines(const QByteArray &data)
        : m_p(data.constData())
        , m_end(data.constData() + data.size())
    {
    }

    // The next line holding a word; false at the end of the data.
    bool next()
    {
        while (m_p < m_end) {
            const char *eol = static_cast<const char *>(memchr(m_p, '\n', size_t(m_end - m_p)));
            if (!eol)
                eol = m_end;
            // Blank and comment lines count too, so the number in a message matches what a text
            // editor shows.
            ++m_number;
            m_line = m_p;
            m_lineEnd = eol;
            // A last line without a newline sets this to the end, which stops the loop on the next
            // call.
            m_p = eol < m_end ? eol + 1 : m_end;
            const char *hash = static_cast<const char *>(memchr(m_line, '#', size_t(eol - m_line)));
            if (hash)
                m_lineEnd = hash;
            m_word = m_line;
            skipBlanks();
            if (m_word < m_lineEnd)
                return true;
        }
        return false;
    }

    bool atLineEnd()
    {
        skipBlanks();
        return m_word >= m_lineEnd;
    }

    // Gives an empty word and false at the end of the line; it never runs on into the next one.
    bool word(QByteArray *out)
    {
        skipBlanks();
        const char *start = m_word;
        while (m_word < m_lineEnd && !blank(*m_word))
            ++m_word;
        *out = QByteArray(start, int(m_word - start));
        return m_word > start;
    }

    // Takes a number only when a blank or the line's end follows it: for an integer, "3.5" stops
    // at the dot and is refused instead of read as 3. After a failure the word is still there to
    // be read with word().
    template<typename T> bool number(T *value)
    {
        skipBlanks();
        // std::from_chars accepts a minus sign but no leading plus.
        if (m_word < m_lineEnd && *m_word == '+')
            ++m_word;
        const auto r = std::from_chars(m_word, m_lineEnd, *value);
        if (r.ec != std::errc() || (r.ptr < m_lineEnd && !blank(*r.ptr)))
            return false;
        m_word = r.ptr;
        return true;
    }

    int number() const { return m_number; }
    QString text() const
    {
        // Starts at the beginning of the line, not at the current word, and stops after 80 bytes
        // so that a huge line cannot flood the message.
        return QString::fromUtf8(m_line, int(std::min<qint64>(m_lineEnd - m_line, 80))).trimmed();
    }

private:
    static bool blank(char c)
    {
        // '\r' is among the blanks, so files with CRLF line ends need no other handling.
        return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
    }
    void skipBlanks()
    {
        while (m_word < m_lineEnd && blank(*m_word))
            ++m_word;
    }

    const char *m_p;
    const char *m_end;
    const char *m_line = nullptr;
    const char *m_lineEnd = nullptr;
    const char *m_word = nullptr;
    int m_number = 0;
};

} // namespace

// Reads in file order: keyword, counts, vertices, faces. Triangles gather in a local ObjectFacets
// and reach `result` only through finish() at the end, so a refusal half-way leaves no partial
// object behind.
void readOffData(const QByteArray &data, const QString &baseName, ModelLoadResult *result)
{
    auto refuse = [result](const QString &reason) { refuseModel(result, reason); };
    Lines lines(data);
    // Holds `lines` by reference, so it quotes the line current when it is called. The two texts
    // go in with one arg() call, so a "%3" inside the first is not taken for a place marker.
    auto badLine = [&lines](const QString &what) {
        return QCoreApplication::translate("ModelLoader", "第 %1 行%2（“%3”）")
            .arg(lines.number())
            .arg(what, lines.text());
    };

    QByteArray keyword;
    // Prefixed keywords such as "COFF" or "STOFF" pass as well; what they add to the vertex lines
    // is ignored.
    if (!lines.next() || !lines.word(&keyword) || !keyword.endsWith("OFF"))
        return refuse(QCoreApplication::translate("ModelLoader", "不是 OFF 文件（没有 OFF 开头）"));
    if (keyword.contains('4') || keyword.contains('n')) {
        // Homogeneous and n-dimensional variants change the vertex lines;
        // neither comes from a mesh a printer takes.
        return refuse(QCoreApplication::translate("ModelLoader", "不支持这种 OFF 变体（%1）")
                          .arg(QString::fromLatin1(keyword)));
    }
    // Colours, normals and texture places after a vertex's three
    // coordinates, or a face's indices, are ignored.
    qint64 vertices = 0, faces = 0, edges = 0;
    // Moves on only when the keyword stands alone; with "OFF 8 6 12" the counts are read from the
    // same line.
    if (lines.atLineEnd() && !lines.next())
        return refuse(QCoreApplication::translate("ModelLoader", "OFF 文件头没有顶点数和面数"));
    // The counts may stand on the keyword's own line.
    if (!lines.number(&vertices)) {
        QByteArray word;
        lines.word(&word);
        if (word == "BINARY")
            return refuse(QCoreApplication::translate("ModelLoader", "不支持二进制 OFF 文件"));
        return refuse(badLine(QCoreApplication::translate("ModelLoader", "不是 OFF 文件头的数目")));
    }
    // The edge count may be missing, but if something stands in its place it must be a number. Its
    // value is not used.
    if (!lines.number(&faces) || (!lines.atLineEnd() && !lines.number(&edges)) || vertices < 0
        || faces < 0)
        return refuse(badLine(QCoreApplication::translate("ModelLoader", "不是 OFF 文件头的数目")));

    // Every vertex line takes at least 6 bytes ("0 0 0\n"), every face line
    // 8 ("3 0 1 2\n"): counts the file cannot hold are refused before
    // anything is allocated for them.
    const qint64 room = data.size();
    // The two divisions come first, so the products after them are bounded by the file size and
    // cannot overflow. A cube with 8 vertices and 6 faces needs at least 8 * 6 + 6 * 8 = 96 bytes.
    if (vertices > room / 6 || faces > room / 8 || vertices * 6 + faces * 8 > room) {
        result->truncated = true;
        return refuse(
            QCoreApplication::translate(
                "ModelLoader", "文件在中途结束：文件头说有 %1 个顶点和 %2 个面，文件只有 %3 字节")
                .arg(vertices)
                .arg(faces)
                .arg(room));
    }

    // Three doubles per vertex, one after the other: vertex i starts at i * 3.
    std::vector<double> points(size_t(vertices) * 3);
    for (qint64 i = 0; i < vertices; ++i) {
        if (!lines.next()) {
            result->truncated = true;
            return refuse(QCoreApplication::translate(
                              "ModelLoader", "文件在中途结束：文件头说有 %1 个顶点，只有 %2 个")
                              .arg(vertices)
                              .arg(i));
        }
        double *p = &points[size_t(i) * 3];
        if (!lines.number(&p[0]) || !lines.number(&p[1]) || !lines.number(&p[2]))
            return refuse(
                badLine(QCoreApplication::translate("ModelLoader", "不是顶点的三个坐标")));
    }

    ObjectFacets out;
    out.reserve(faces);
    std::vector<qint64> corners;
    qint64 faceCount = 0;
    for (qint64 i = 0; i < faces; ++i) {
        if (!lines.next()) {
            result->truncated = true;
            return refuse(QCoreApplication::translate(
                              "ModelLoader", "文件在中途结束：文件头说有 %1 个面，只有 %2 个")
                              .arg(faces)
                              .arg(i));
        }
        qint64 n = 0;
        if (!lines.number(&n))
            return refuse(badLine(QCoreApplication::translate("ModelLoader", "不是面的顶点数")));
        if (n < 3)
            return refuse(badLine(QCoreApplication::translate("ModelLoader", "的面少于 3 个顶点")));
        // Tested before the resize below, so a made-up corner count cannot ask for more room than
        // the vertices justify.
        if (n > vertices)
            return refuse(
                badLine(QCoreApplication::translate("ModelLoader", "的面的顶点数超过了顶点总数")));
        corners.resize(size_t(n));
        for (qint64 k = 0; k < n; ++k) {
            qint64 index = -1;
            if (!lines.number(&index))
                return refuse(
                    badLine(QCoreApplication::translate("ModelLoader", "的面缺少顶点序号")));
            // The indices count from 0, so with 8 vertices 7 is the last one allowed. The fan
            // below uses them on `points` without another check.
            if (index < 0 || index >= vertices)
                return refuse(
                    badLine(QCoreApplication::translate("ModelLoader", "的面引用了不存在的顶点 %1")
                                .arg(index)));
            corners[size_t(k)] = index;
        }
        // What follows the indices is a colour; a fan splits a polygon.
        for (qint64 k = 1; k + 1 < n; ++k) {
            // Each triangle shares the first corner: a face 4 5 6 7 gives 4 5 6 and 4 6 7, so n
            // corners make n - 2 triangles in the face's own winding.
            out.add(&points[size_t(corners[0]) * 3], &points[size_t(corners[size_t(k)]) * 3],
                    &points[size_t(corners[size_t(k + 1)]) * 3]);
            // Counts triangles and not faces, because a few polygons with many corners can pass
            // the limit while the header's face count stays small.
            if (++faceCount > kMaxLoadedFacets)
                return refuse(
                    QCoreApplication::translate("ModelLoader", "模型过大：超过 %1 个三角面片")
                        .arg(kMaxLoadedFacets));
        }
    }
    // A file with no faces skips the loops and arrives here with nothing added; the check after
    // this is what refuses it.
    out.finish(baseName, result);
    refuseIfEmpty(result,
                  QCoreApplication::translate("ModelLoader", "文件中没有三角面，不是可打印的模型"));
}

/*
 * Runs the program's parsers, loaders and composers on arbitrary bytes and tests rules that must
 * hold whatever the input is. An entry hands back an empty string when it finds no broken rule,
 * and otherwise a text on the first one it met. Some entries compare two readings of the same
 * bytes, some save or write a result and read it back, and some judge the result against the raw
 * input. The model formats share one path: the bytes go into a temporary file, through the loader
 * chosen by the isolation flag, and into a common check of the result. A caller looks an entry up
 * by name, and sets the isolation flag before running it. That flag and the function statics are
 * the state kept between calls.
 */
#include "fuzzentries.h"

#include "enginemanifest.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QList>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <cmath>
#include <cstring>

#include "enginejob.h"
#include "engineoutput.h"
#include "framecodec.h"
#include "gcodefigures.h"
#include "gcodereader.h"
#include "isolatedreader.h"
#include "meshformats.h"
#include "modelloader.h"
#include "stepreader.h"
#include "stlcontainor.h"

namespace fuzzentries {

namespace {

bool finite(const QVector3D &v)
{
    return std::isfinite(v.x()) && std::isfinite(v.y()) && std::isfinite(v.z());
}

// Stops at the first bad facet, and an empty string means that none was found. The finite test on
// the normal comes before its length is measured, so the length test need not deal with NaN parts.
QString facetProblem(const StlContainor &mesh)
{
    for (int i = 0; i < mesh.facets.size(); ++i) {
        const Facet &f = mesh.facets.at(i);
        for (const QVector3D &v : f.vertices) {
            if (!finite(v))
                return QStringLiteral("facet %1 has a coordinate that is not finite").arg(i);
        }
        if (!finite(f.normal))
            return QStringLiteral("facet %1 has a normal that is not finite").arg(i);
        const float len = f.normal.length();
        // A zero normal is allowed; any other must be a unit vector within 0.001. A length of
        // 1.0005 passes and 1.002 is reported.
        if (len != 0.0f && std::fabs(len - 1.0f) > 1e-3f)
            return QStringLiteral("facet %1 has a normal of length %2").arg(i).arg(double(len));
    }
    return QString();
}

// The box of the vertices, measured here rather than taken from the mesh.
void measure(const StlContainor &mesh, QVector3D *lo, QVector3D *hi)
{
    *lo = *hi = mesh.facets.first().vertices[0];
    // The box starts from the first corner of the first facet, so the mesh must hold at least one
    // facet. The caller makes sure of it by testing its count first.
    for (const Facet &f : mesh.facets) {
        for (const QVector3D &v : f.vertices) {
            for (int k = 0; k < 3; ++k) {
                (*lo)[k] = std::min((*lo)[k], v[k]);
                (*hi)[k] = std::max((*hi)[k], v[k]);
            }
        }
    }
}

// Gives the count that loadStream reports, untouched, so that the caller can hold it against the
// facets really stored.
int loadFrom(StlContainor *mesh, const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    mesh->stream.setDevice(&buffer);
    const int n = mesh->loadStream();
    // The buffer dies with this function while the mesh lives on, so the stream must let go of it
    // before the return.
    mesh->stream.setDevice(nullptr);
    return n;
}

// A peer puts one 0xFF after every FF 00 pair of line bytes behind the start
// pair, inserted bytes included.
QByteArray peerFrame(const QByteArray &payload)
{
    // The body is the length, the payload and the checksum. The length takes one byte, so a caller
    // must keep the payload to what fits; the entry below cuts it to 254.
    QByteArray body;
    body.append(char(payload.size()));
    quint8 sum = 0;
    for (char c : payload) {
        body.append(c);
        sum = quint8(sum + quint8(c));
    }
    // The checksum is the inverted low byte of the payload's sum and leaves the length out.
    // Payload 01 02 sums to 03, which gives FC, so the line reads FF 00 02 01 02 FC.
    body.append(char(quint8(~sum)));
    QByteArray line("\xFF\x00", 2);
    // Starts as the 00 of the start pair, so a body that begins with 00 does not count as a pair.
    quint8 prev = 0x00;
    for (char c : body) {
        const quint8 b = quint8(c);
        line.append(c);
        if (prev == 0xFF && b == 0x00) {
            line.append(char(0xFF));
            // The inserted byte counts as the previous one, so a 00 right behind it makes a new
            // pair. Payload FF 00 00 has checksum 00 and goes out as FF 00 03 FF 00 FF 00 FF 00
            // FF.
            prev = 0xFF;
        } else {
            prev = b;
        }
    }
    return line;
}

// Used for messages only. Two frames look like [01 02] [ff]; an empty list gives [].
QString describe(const QList<QByteArray> &frames)
{
    QStringList parts;
    for (const QByteArray &f : frames)
        parts << QString::fromLatin1(f.toHex(' '));
    return QLatin1Char('[') + parts.join(QStringLiteral("] [")) + QLatin1Char(']');
}

} // namespace

// Checks the load first (count, offset, facets, placement), then saves the mesh and loads it into
// a second one to compare the two facet by facet. The order matters: the slack measured on the
// first load is the tolerance for the second comparison.
QString stlLoader(const QByteArray &data)
{
    StlContainor mesh;
    // Any value other than zero will do here. Without it, the later test could not tell a reset
    // offset from one that was never touched.
    mesh.offset = QVector3D(1, 2, 3);
    const int n = loadFrom(&mesh, data);
    if (n != mesh.facets.size())
        return QStringLiteral("loadStream returned %1 for %2 facets")
            .arg(n)
            .arg(mesh.facets.size());
    if (mesh.droppedFacets() < 0)
        return QStringLiteral("negative dropped count");
    if (mesh.offset != QVector3D())
        return QStringLiteral("offset not reset by the load");
    const QString bad = facetProblem(mesh);
    if (!bad.isEmpty())
        return bad;
    // How far the footprint centre may sit from the origin on X and Y.
    QVector3D slack;
    // An empty mesh has no box to measure. It skips the placement tests but still goes through the
    // save and reload below.
    if (n > 0) {
        QVector3D lo, hi;
        measure(mesh, &lo, &hi);
        if (lo.z() != 0.0f)
            return QStringLiteral("lowest point at z = %1, not 0").arg(double(lo.z()));
        // Only X and Y are centred. Halving each bound before the addition keeps the sum finite
        // where two huge coordinates added first would overflow a float.
        for (int k = 0; k < 2; ++k) {
            // 0.05 mm, plus the float rounding of the shift, which grows with
            // the coordinates as read (the loader keeps that box).
            const float centre = std::fabs(lo[k] * 0.5f + hi[k] * 0.5f);
            const float read = std::max(std::fabs(mesh.boundsMin[k]), std::fabs(mesh.boundsMax[k]));
            // With coordinates up to 100000 the allowance is 0.0501 + 0.1, about 0.15 mm; with 100
            // it stays near 0.0502 mm. The larger of the coordinates as read and the present
            // extent sets the scale.
            const float allowed = 0.0501f + 1e-6f * std::max(read, hi[k] - lo[k]);
            // Only the X and Y parts are ever filled in. The Z part keeps its zero, which makes
            // the reload test below demand an exact Z.
            slack[k] = allowed;
            // Written as a negated comparison so that a NaN centre is reported too.
            if (!(centre <= allowed))
                return QStringLiteral("footprint centre %1 off on axis %2")
                    .arg(double(centre))
                    .arg(k);
        }
    }

    // What was loaded must save and load again unchanged.
    QByteArray saved;
    QBuffer out(&saved);
    const int written = mesh.saveAsBinStl(&out);
    // Clears any device the save may have left in the stream, since the buffer is destroyed before
    // the mesh.
    mesh.stream.setDevice(nullptr);
    if (written != n)
        return QStringLiteral("saved %1 of %2 facets").arg(written).arg(n);
    // A binary STL has an 80 byte header, a 4 byte count and 50 bytes per facet, so 2 facets must
    // give 184 bytes.
    if (saved.size() != 84 + 50 * n)
        return QStringLiteral("saved file is %1 bytes for %2 facets").arg(saved.size()).arg(n);
    StlContainor again;
    const int reread = loadFrom(&again, saved);
    if (reread != n)
        return QStringLiteral("reloaded %1 of %2 saved facets").arg(reread).arg(n);
    // A reload shifts X and Y again only by a centring error beyond 0.05 mm,
    // which the rounding on huge coordinates allows; Z stays exact.
    for (int i = 0; i < n; ++i) {
        const Facet &a = mesh.facets.at(i);
        const Facet &b = again.facets.at(i);
        for (int k = 0; k < 3; ++k) {
            for (int axis = 0; axis < 3; ++axis) {
                // Corners are compared by index, so a save or load that reorders facets or corners
                // is reported as movement. The negated form catches NaN as well.
                if (!(std::fabs(a.vertices[k][axis] - b.vertices[k][axis]) <= slack[axis]))
                    return QStringLiteral("facet %1 corner %2 moved on reload: %3 -> %4")
                        .arg(i)
                        .arg(k)
                        .arg(double(a.vertices[k][axis]))
                        .arg(double(b.vertices[k][axis]));
            }
        }
        if (a.attribute != b.attribute)
            return QStringLiteral("facet %1 lost its attribute").arg(i);
    }
    return QString();
}

// The decoder that took the whole input is kept and later receives a valid frame, so the input
// also serves as the line noise before it. The other decoders start afresh, since state left in
// one would spoil the comparison.
QString frameDecoder(const QByteArray &data)
{
    // Whole, split at a point the input chooses, and byte by byte: the same
    // frames in the same order.
    FrameDecoder whole;
    const QList<QByteArray> frames = whole.feed(data);
    for (const QByteArray &f : frames) {
        if (f.isEmpty() || f.size() > 254)
            return QStringLiteral("decoded a payload of %1 bytes").arg(f.size());
    }
    // An empty input has no first byte to choose the cut from, and nothing to split.
    if (!data.isEmpty()) {
        // The cut runs from 0 to the full size, so either part may be empty. With 3 bytes and a
        // first byte of 7 it is 7 % 4 = 3, and the second part is empty.
        const int cut = quint8(data.at(0)) % (data.size() + 1);
        FrameDecoder split;
        QList<QByteArray> splitFrames = split.feed(data.left(cut));
        splitFrames += split.feed(data.mid(cut));
        if (splitFrames != frames)
            return QStringLiteral("split feed gave %1, whole feed %2")
                .arg(describe(splitFrames), describe(frames));
        FrameDecoder single;
        QList<QByteArray> singleFrames;
        for (char c : data)
            singleFrames += single.feed(QByteArray(1, c));
        if (singleFrames != frames)
            return QStringLiteral("byte-wise feed gave %1, whole feed %2")
                .arg(describe(singleFrames), describe(frames));
    }

    // The receiver takes lengths 1 to 254.
    QByteArray payload = data.left(254);
    // A length of zero is outside the receiver's range, so an empty input is tested with a single
    // zero byte.
    if (payload.isEmpty())
        payload = QByteArray(1, '\0');

    // A peer's frame arrives intact after any line noise; at most one stray
    // frame (noise whose checksum falls on our start bytes) comes before it.
    const QList<QByteArray> afterNoise = whole.feed(peerFrame(payload));
    // Only the last frame has to match, which leaves room for one stray frame before it.
    if (afterNoise.isEmpty() || afterNoise.size() > 2 || afterNoise.last() != payload)
        return QStringLiteral("peer frame of %1 decoded as %2")
            .arg(QString::fromLatin1(payload.toHex(' ')), describe(afterNoise));

    // Our own frames come back intact when the payload holds no FF 00 pair.
    for (int i = 1; i < payload.size(); ++i) {
        // Works in place from left to right, so a changed byte is the predecessor of the next
        // test: FF 00 00 becomes FF 01 00. This must come after the peer frame test, which is
        // meant to see such pairs.
        if (quint8(payload.at(i - 1)) == 0xFF && payload.at(i) == '\0')
            payload[i] = '\x01';
    }
    FrameDecoder fresh;
    const QByteArray line = FrameEncoder::encode(payload);
    const QList<QByteArray> own = fresh.feed(line);
    // A fresh decoder has no noise behind it, so here exactly one frame is demanded.
    if (own.size() != 1 || own.first() != payload)
        return QStringLiteral("own frame %1 decoded as %2")
            .arg(QString::fromLatin1(line.toHex(' ')), describe(own));
    return QString();
}

// Holds the parsed fields against the raw bytes and against each other, so the parser cannot set a
// flag that the chunk does not justify.
QString engineChunk(const QByteArray &data)
{
    const EngineChunk c = parseEngineChunk(data);
    if (c.hasProgress != (!data.isEmpty() && data.at(0) == '!'))
        return QStringLiteral("progress flag does not follow the first byte");
    if (c.label.size() > 20)
        return QStringLiteral("label of %1 characters").arg(c.label.size());
    if (c.reportComplete && !c.reportFound)
        return QStringLiteral("complete report that was not found");
    if (c.reportFound != data.contains("Print time:"))
        return QStringLiteral("report flag does not follow the chunk");
    if (c.reportFound) {
        // Hours have two digits or more, minutes and seconds exactly two: 07h:05m:09s and
        // 123h:05m:09s match, 7h:05m:09s does not.
        static const QRegularExpression shape(QStringLiteral("^\\d{2,}h:\\d{2}m:\\d{2}s$"));
        if (!shape.match(c.printTimeText).hasMatch())
            return QStringLiteral("print time text \"%1\"").arg(c.printTimeText);
        if (!std::isfinite(c.weight))
            return QStringLiteral("weight %1 from filament text \"%2\"")
                .arg(double(c.weight))
                .arg(c.filamentText);
    }
    // Without a report the weight must stay zero and the print time empty, so that a caller cannot
    // take leftovers for results.
    if (!c.reportFound && (c.weight != 0.0f || !c.printTimeText.isEmpty()))
        return QStringLiteral("values without a report");
    return QString();
}

// The same file is tried as a profile and as a model. Settings read by the first attempt are
// passed on to the composition that follows an accepted model.
QString engineFiles(const QByteArray &data)
{
    // One scratch file per process; the readers take a path.
    static QTemporaryDir dir;
    if (!dir.isValid())
        return QStringLiteral("no temporary folder");
    const QString path = dir.filePath(QStringLiteral("input"));
    QFile file(path);
    // The file is reused from call to call, so the previous input has to be cut off; otherwise the
    // tail of a longer one would remain.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(data) != data.size())
        return QStringLiteral("cannot write %1").arg(path);
    // Closing writes out what is still buffered, and the readers open the path on their own.
    file.close();

    // Read once, straight from the definitions (no extract cache).
    static const Definitions definitions = [] {
        // Runs on the first call only. The result of the load is not looked at here; the test for
        // an empty set below stands in for it.
        Definitions d;
        QString ignored;
        d.load(QStringLiteral(ZELT_CURA_DEFINITIONS), QString(), &ignored);
        return d;
    }();
    // Values cannot be judged without definitions, so the entry ends here without a problem and
    // neither reader is run.
    if (definitions.all().isEmpty())
        return QString();

    SettingList settings;
    QString error;
    const bool profileOk = readProfile(path, definitions, &settings, &error);
    if (profileOk) {
        // Whatever was accepted is a known setting with a value that suits it.
        for (const auto &s : settings) {
            const SettingDef *def = definitions.find(s.first);
            if (!def)
                return QStringLiteral("profile key \"%1\" accepted").arg(s.first);
            // An empty text from checkValue means that the value suits the setting.
            if (!Definitions::checkValue(*def, s.second).isEmpty())
                return QStringLiteral("profile value %1 = %2 accepted").arg(s.first, s.second);
        }
    } else if (error.isEmpty()) {
        return QStringLiteral("profile refused without a reason");
    }

    MeshBounds bounds;
    // A message left by the profile reader would otherwise pass for the model reader's reason in
    // the last branch.
    error.clear();
    if (readStlBounds(path, &bounds, &error)) {
        for (int k = 0; k < 3; ++k) {
            // Equal bounds are accepted, so a model may be flat on an axis.
            if (!std::isfinite(bounds.min[k]) || !std::isfinite(bounds.max[k])
                || bounds.min[k] > bounds.max[k])
                return QStringLiteral("model bounds %1..%2 on axis %3")
                    .arg(bounds.min[k])
                    .arg(bounds.max[k])
                    .arg(k);
        }
        // The request is fixed, so whatever differs between runs comes from the input bytes.
        EngineRequest request;
        request.posX = 145000;
        request.posY = 115000;
        request.temperature = 210;
        request.layerThickness = 150;
        request.infillLineSpacing = 2400;
        const EngineSettings composed = composeSettings(settings, request, bounds, definitions);
        if (!std::isfinite(composed.meshX) || !std::isfinite(composed.meshY)
            || !std::isfinite(composed.meshZ))
            return QStringLiteral("mesh position not finite");
        // What the wrapper adds of its own must be sound numbers.
        for (int i = settings.size(); i < composed.global.size(); ++i) {
            // The loop starts behind the profile's settings and so relies on the composed list
            // beginning with them. With 3 profile settings, the first entry looked at is index 3.
            const auto &s = composed.global.at(i);
            const QString value = s.second.toLower();
            if (value.contains(QLatin1String("inf")) || value.contains(QLatin1String("nan")))
                return QStringLiteral("composed %1 = %2").arg(s.first, s.second);
            // Whole numbers must fit the engine's int.
            const SettingDef *def = definitions.find(s.first);
            // toInt fails on 2147483648, one past the largest int, and on text such as 0.5. A
            // setting without a definition has no known type and skips this test.
            if (def && def->type == SettingDef::Int) {
                bool ok = false;
                s.second.toInt(&ok);
                if (!ok)
                    return QStringLiteral("composed %1 = %2").arg(s.first, s.second);
            }
        }
    } else if (error.isEmpty()) {
        return QStringLiteral("model refused without a reason");
    }
    return QString();
}

namespace {

// What must hold of any reading, whatever the bytes.
QString readingProblem(const GcodeReader &r)
{
    const qint64 n = r.vertexCount();
    // Carries the previous layer's end, so that ends can never fall. With 25 vertices, layers
    // 0..10 and 10..25 pass, while an end of 8 after one of 10 is reported.
    qint64 end = 0;
    for (const GcodeReader::Layer &l : r.layers()) {
        if (l.firstVertex > l.endVertex || qint64(l.endVertex) > n || qint64(l.endVertex) < end)
            return QStringLiteral("layer ranges out of order");
        end = l.endVertex;
        if (!std::isfinite(l.seconds) || l.seconds < 0)
            return QStringLiteral("a layer's time is %1").arg(l.seconds);
    }
    const GcodeReader::Summary &s = r.summary();
    if (!std::isfinite(s.seconds) || s.seconds < 0)
        return QStringLiteral("the time is %1").arg(s.seconds);
    if (qint64(r.moveTimes().size()) != n)
        return QStringLiteral("move times for %1 of %2 vertices").arg(r.moveTimes().size()).arg(n);
    // The negated test catches NaN along with negative times, while infinity passes; a qfloat16
    // holds nothing finite above 65504.
    for (qfloat16 t : r.moveTimes())
        if (!(float(t) >= 0))
            return QStringLiteral("a move's time is %1").arg(double(float(t)));
    using View = GcodeReader::View;
    for (View v : {View::Speed, View::Width, View::LayerHeight, View::Flow}) {
        const GcodeReader::Channel &c = r.channel(v);
        // One code per vertex, each an index into the table. Codes are single bytes, so more than
        // 256 entries could not be reached; the table must have an entry even when there are no
        // vertices.
        if (qint64(c.codes.size()) != n || c.table.empty() || c.table.size() > 256)
            return QStringLiteral("view %1 has %2 codes").arg(int(v)).arg(c.codes.size());
        for (quint8 code : c.codes)
            if (code >= c.table.size())
                return QStringLiteral("view %1 codes past its table").arg(int(v));
    }
    for (int v = 0; v < int(View::Count); ++v) {
        // A range not marked valid is not judged, whatever its numbers are.
        const GcodeReader::Range &range = s.range[v];
        if (range.valid && !(range.min <= range.max))
            return QStringLiteral("view %1's range %2..%3")
                .arg(v)
                .arg(double(range.min))
                .arg(double(range.max));
    }
    for (View v : {View::Fan, View::Temperature}) {
        // Starts again at zero for each view, as the two lists of runs are independent.
        // Neighbouring runs may share a vertex, and a run may begin at the very end, where the
        // vertex equals the count.
        quint32 last = 0;
        for (const GcodeReader::Run &run : r.runs(v)) {
            if (run.vertex < last || qint64(run.vertex) > n)
                return QStringLiteral("runs of view %1 out of order").arg(int(v));
            last = run.vertex;
        }
    }
    const GcodeFigures &f = s.stated;
    // The figures count only when their flags say they are present.
    if ((f.hasSeconds() && !std::isfinite(f.seconds)) || (f.hasFilament() && !(f.filamentMm > 0)))
        return QStringLiteral("stated figures %1 s, %2 mm").arg(f.seconds).arg(f.filamentMm);
    return QString();
}

} // namespace

// Reads the same bytes in two ways, judges each reading by itself and then demands that both
// agree. A fault in how text is cut into pieces shows up as a difference between them.
QString gcodeReader(const QByteArray &data)
{
    GcodeReader streamed;
    // The cut takes no notice of line ends: 100 bytes go in as 33 and 67, which may split a line
    // in two. Below 3 bytes the first part is empty.
    const qint64 third = data.size() / 3;
    streamed.addData(data.constData(), third);
    streamed.addData(data.constData() + third, data.size() - third);
    streamed.finish();
    GcodeReader chunked;
    // A tiny chunk size lets even short inputs be divided. It is set before readAll, which does
    // the reading.
    chunked.setChunkBytes(37);
    chunked.setThreads(1);
    chunked.readAll(data.constData(), data.size());
    for (const GcodeReader *r : {&streamed, &chunked}) {
        const QString problem = readingProblem(*r);
        if (!problem.isEmpty())
            return problem;
    }
    if (streamed.positions() != chunked.positions() || streamed.features() != chunked.features())
        return QStringLiteral("chunks and one pass read different toolpaths");
    if (streamed.layers().size() != chunked.layers().size()
        || streamed.summary().extrusionMoves != chunked.summary().extrusionMoves
        || streamed.summary().lines != chunked.summary().lines)
        return QStringLiteral("chunks and one pass read different summaries");
    for (GcodeReader::View v : {GcodeReader::View::Speed, GcodeReader::View::Flow})
        if (streamed.channel(v).codes != chunked.channel(v).codes)
            return QStringLiteral("chunks and one pass code view %1 differently").arg(int(v));
    // Taken straight from the raw text, without either reader, and so judged separately.
    const GcodeFigures f = GcodeFigures::fromText(data);
    if ((f.hasSeconds() && !(f.seconds >= 0 && std::isfinite(f.seconds)))
        || (f.hasGrams() && !(f.filamentGrams > 0)))
        return QStringLiteral("figures of the text: %1 s, %2 g")
            .arg(f.seconds)
            .arg(f.filamentGrams);
    return QString();
}

// An accepted manifest is written out, read again and compared, and then its meshes' settings are
// composed against a fixed plate.
QString plateManifest(const QByteArray &data)
{
    EngineManifest manifest;
    QString error;
    // Refusing the input is a proper outcome as long as a reason comes with it.
    if (!readManifest(data, QString(), &manifest, &error))
        return error.isEmpty() ? QStringLiteral("manifest refused without a reason") : QString();
    if (manifest.meshes.isEmpty())
        return QStringLiteral("manifest accepted without a mesh");
    EngineManifest again;
    if (!readManifest(writeManifest(manifest), QString(), &again, &error))
        return QStringLiteral("written manifest refused: %1").arg(error);
    // Equal counts are settled first, so that the loop below can use one index for both lists.
    if (again.meshes.size() != manifest.meshes.size() || again.oneAtATime != manifest.oneAtATime)
        return QStringLiteral("written manifest reads differently");
    for (int i = 0; i < again.meshes.size(); ++i)
        if (again.meshes.at(i).settings != manifest.meshes.at(i).settings
            || again.meshes.at(i).role != manifest.meshes.at(i).role)
            return QStringLiteral("mesh %1 reads differently").arg(i + 1);

    static const Definitions definitions = [] {
        Definitions d;
        QString ignored;
        d.load(QStringLiteral(ZELT_CURA_DEFINITIONS), QString(), &ignored);
        return d;
    }();
    if (definitions.all().isEmpty())
        return QString();
    // Composed once, on the first call that gets this far. It uses the definitions above, so it
    // must stay behind the test that they are not empty.
    static const EngineSettings plate = [] {
        EngineRequest request;
        request.posX = 145000;
        request.posY = 115000;
        request.temperature = 210;
        request.layerThickness = 200;
        request.infillLineSpacing = 2000;
        MeshBounds bounds;
        return composeSettings(SettingList(), request, bounds, definitions);
    }();
    for (const ManifestMesh &mesh : qAsConst(manifest.meshes)) {
        // A mesh with 50 settings is still composed and one with 51 is passed over.
        if (mesh.settings.size() > 50)
            continue; // each composition walks every definition
        SettingList overrides;
        for (const auto &kv : mesh.settings)
            overrides.append(kv);
        const MeshSettings own
            = composeMeshSettings(plate, mesh.name, overrides, definitions, manifest.oneAtATime);
        // A stated problem is a proper refusal, so the composed values are not looked at.
        if (!own.problem.isEmpty())
            continue;
        for (const auto &kv : own.perMesh + own.perGroup) {
            const QString value = kv.second.toLower();
            if (value.contains(QLatin1String("nan")) || value.contains(QLatin1String("inf")))
                return QStringLiteral("model setting %1 = %2").arg(kv.first, kv.second);
        }
    }
    return QString();
}

namespace {

bool isolatedReads = false;

// A refusal must carry a reason and no objects. An accepted result must hold sound facets whose
// number agrees with the loader's own count.
QString checkResult(const ModelLoadResult &r)
{
    if (!r.ok()) {
        if (!r.objects.empty())
            return QStringLiteral("a refused file still gives objects");
        if (r.error.isEmpty())
            return QStringLiteral("a refusal without a reason");
        return QString();
    }
    qint64 total = 0;
    for (const LoadedObject &o : r.objects) {
        if (o.facets.isEmpty())
            return QStringLiteral("an object without facets");
        if (!finite(o.position))
            return QStringLiteral("an object's place is not finite");
        total += o.facets.size();
        for (int i = 0; i < o.facets.size(); ++i) {
            const Facet &f = o.facets.at(i);
            // Vertices are relative to the object's place, so the limit applies to the sum, taken
            // in double to avoid float rounding. A corner at 200000 in an object at 900000 lands
            // on 1100000 and is reported. As the place is known to be finite, an infinite or NaN
            // corner fails here too and needs no test of its own.
            for (const QVector3D &v : f.vertices)
                for (int k = 0; k < 3; ++k)
                    if (!(std::fabs(double(v[k]) + double(o.position[k])) <= 1.001e6))
                        return QStringLiteral("facet %1 lies beyond the coordinate limit").arg(i);
            if (!finite(f.normal))
                return QStringLiteral("facet %1 has a normal that is not finite").arg(i);
            const float len = f.normal.length();
            if (len != 0.0f && std::fabs(len - 1.0f) > 1e-3f)
                return QStringLiteral("facet %1 has a normal of length %2").arg(i).arg(double(len));
        }
    }
    if (total != r.facetsRead)
        return QStringLiteral("%1 facets held, %2 counted").arg(total).arg(r.facetsRead);
    return QString();
}

// Apart from the bytes, the file's suffix is all that tells the loader which format is meant.
QString loadAs(const QByteArray &data, const char *suffix)
{
    static bool stepReady = false;
    // The STEP reader has to be registered before the first load. The flag limits this to one time
    // per process and has no lock.
    if (!stepReady) {
        setStepReader(readStepFile);
        stepReady = true;
    }
    // Each call has a folder of its own, removed on return, so the result must not depend on the
    // file afterwards. Failing to create or write it counts as no problem with the input.
    QTemporaryDir dir;
    if (!dir.isValid())
        return QString();
    const QString path = dir.filePath(QStringLiteral("model.") + QLatin1String(suffix));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
        return QString();
    file.close();
    const ModelLoadResult r = isolatedReads ? loadModelFile(path) : loadModelFileInProcess(path);
    return checkResult(r);
}

// Serves a byte array as a reply stream. It keeps a reference and no copy, so the array must
// outlive it.
class BytesInput : public ReplyInput
{
public:
    explicit BytesInput(const QByteArray &data)
        : m_data(data)
    {
    }
    bool read(char *to, qint64 n) override
    {
        // A read is all or nothing: with 5 bytes and 2 consumed, asking for 4 fails and the
        // position stays at 2. Comparing with the remainder avoids a sum that could overflow.
        if (n > m_data.size() - m_at)
            return false;
        std::memcpy(to, m_data.constData() + m_at, size_t(n));
        m_at += n;
        return true;
    }

private:
    const QByteArray &m_data;
    qint64 m_at = 0;
};

} // namespace

QString threeMfLoader(const QByteArray &data)
{
    return loadAs(data, "3mf");
}

QString objLoader(const QByteArray &data)
{
    return loadAs(data, "obj");
}

QString plyLoader(const QByteArray &data)
{
    return loadAs(data, "ply");
}

QString offLoader(const QByteArray &data)
{
    return loadAs(data, "off");
}

QString amfLoader(const QByteArray &data)
{
    return loadAs(data, "amf");
}

QString stepLoader(const QByteArray &data)
{
    return loadAs(data, "step");
}

// Parses the bytes as a reader's reply without starting a reader. A refused reply must leave no
// objects behind and must say why.
QString readerReply(const QByteArray &data)
{
    BytesInput input(data);
    ModelLoadResult r;
    QString problem;
    if (!readReaderReply(&input, &r, &problem)) {
        if (!r.objects.empty() || problem.isEmpty())
            return QStringLiteral("a refused reply still gives objects, or no reason");
        return QString();
    }
    // A reply may be well formed and still report a failure or hold no objects; the facet checks
    // are for the rest.
    if (r.failure == ModelLoadResult::None && !r.objects.empty())
        return checkResult(r);
    return QString();
}

// Takes effect from the next model load on. The flag is a plain bool without a lock, so set it
// before any entry runs on another thread.
void setIsolated(bool isolated)
{
    isolatedReads = isolated;
}

// Names match exactly, case included, and an unknown one gives a null entry that the caller must
// test for. A new entry can be reached by name only once it is added here.
Entry entryByName(const QString &target)
{
    if (target == QLatin1String("gcodereader"))
        return gcodeReader;
    if (target == QLatin1String("threemf"))
        return threeMfLoader;
    if (target == QLatin1String("obj"))
        return objLoader;
    if (target == QLatin1String("ply"))
        return plyLoader;
    if (target == QLatin1String("off"))
        return offLoader;
    if (target == QLatin1String("amf"))
        return amfLoader;
    if (target == QLatin1String("step"))
        return stepLoader;
    if (target == QLatin1String("readerreply"))
        return readerReply;
    if (target == QLatin1String("stlloader"))
        return stlLoader;
    if (target == QLatin1String("framedecoder"))
        return frameDecoder;
    if (target == QLatin1String("enginechunk"))
        return engineChunk;
    if (target == QLatin1String("enginefiles"))
        return engineFiles;
    if (target == QLatin1String("platemanifest"))
        return plateManifest;
    return nullptr;
}

} // namespace fuzzentries

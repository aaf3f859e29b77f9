/*
 * Draws a G-code path as one polyline coloured per vertex: the layers near the current one
 * exactly, those far below as fewer, merged lines. prepare() works out shades, value ranges and
 * far lines without GL; setToolpath() takes them over, and upload() moves them into chunked
 * buffers, a byte budget per call. Once all is in buffers, positions and far lines are freed from
 * memory, and readBack() and readLines() fetch them from GL. Without buffer objects the arrays
 * stay and are drawn directly. The buffers are used only in the context that made them.
 */
#include "toolpathdrawing.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions_1_5>

#include <GL/gl.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>

namespace {

quint32 rgba(const QColor &c, int alpha)
{
    // The bytes lie in memory as red, green, blue, alpha, the order glColorPointer() reads them
    // in.
    const quint8 bytes[4] = {quint8(c.red()), quint8(c.green()), quint8(c.blue()), quint8(alpha)};
    quint32 packed;
    std::memcpy(&packed, bytes, 4);
    return packed;
}

constexpr int sampleCount = 32;

// Sample i of a mesh of n facets: spread evenly, the last one included.
int sampleIndex(int i, int n)
{
    // With n = 100, sample 1 is 99 / 31 = 3 and sample 31 is 31 * 99 / 31 = 99. The product is
    // taken in 64 bits, as 31 times a big facet count can pass the range of an int.
    return n <= sampleCount ? i : int(qint64(i) * (n - 1) / (sampleCount - 1));
}

std::vector<Facet> samplesOf(const FacetArray &facets)
{
    std::vector<Facet> samples;
    const int n = facets.size();
    for (int i = 0; i < qMin(n, sampleCount); ++i)
        samples.push_back(facets[sampleIndex(i, n)]);
    return samples;
}

quint32 featureRgba(GcodeReader::Feature f)
{
    // Travel is marked by alpha 1 of 255. draw() hides it with an alpha test and blends without
    // using alpha, so travel that is shown still has its full colour.
    return rgba(ToolpathDrawing::featureColor(f), f == GcodeReader::Travel ? 1 : 255);
}

// The shade byte of a line from its direction: lines across the light are
// the brightest, lines along it the darkest.
quint8 shadeOf(float dx, float dy)
{
    const float length = std::sqrt(dx * dx + dy * dy);
    // A move straight up or of no length has no direction in the plane and gets the brightest
    // shade. Written as a negation, the test catches a NaN length too.
    if (!(length > 0))
        return 255;
    constexpr float lx = 0.447214f, ly = 0.894427f; // a light from (1, 2)
    // The cross product with the light's unit vector: direction (2, -1) gives 255, direction (1,
    // 2) gives 0. The absolute value makes a line and its reverse equally bright.
    return quint8(std::lround(255 * std::fabs(dx * ly - dy * lx) / length));
}

quint32 shaded(const QColor &c, float k)
{
    const quint8 bytes[4] = {quint8(c.red() * k + 0.5f), quint8(c.green() * k + 0.5f),
                             quint8(c.blue() * k + 0.5f), 255};
    quint32 packed;
    std::memcpy(&packed, bytes, 4);
    return packed;
}

// The vertex the first move of a layer ends at: a layer's first vertex is
// where the head stood when it began.
quint32 moveStart(const GcodeReader::Layer &layer)
{
    return layer.firstVertex + 1;
}

// Colours for vertices [first, first + count), from their feature or value
// and their shade.
void colorsOf(const ToolpathDrawing &drawing, const ToolpathDrawing::Prepared &data,
              ToolpathDrawing::ColorBy by, qint64 first, qint64 count, quint32 *out)
{
    using View = GcodeReader::View;
    // The whole range must lie within the toolpath's vertices: features and shades are read for
    // each of them without a check.
    const GcodeReader &reader = data.reader;
    const GcodeReader::Features &kinds = reader.features();
    const quint32 travel = featureRgba(GcodeReader::Travel);
    const GcodeReader::Range r = drawing.range(by);
    // When all values are equal the span is 0, and rampOf() takes the middle of the ramp instead
    // of dividing by it.
    const float span = r.max > r.min ? r.max - r.min : 0.0f;
    const QColor none(150, 150, 150); // a segment without a value
    const auto rampOf = [&](float value) {
        if (std::isnan(value) || !r.valid)
            return none;
        return ToolpathDrawing::rampColor(span > 0 ? (value - r.min) / span : 0.5f);
    };
    // Every colour in each of 16 shades, looked up per vertex: a switch of
    // view recolours millions of vertices within a frame.
    constexpr int levels = 16;
    using Row = std::array<quint32, levels>;
    const auto rowOf = [](const QColor &c) {
        Row row;
        const float dark = ToolpathDrawing::darkestShade;
        // Step 0 is the darkest shade, step 15 the full colour.
        for (int k = 0; k < levels; ++k)
            row[size_t(k)] = shaded(c, dark + (1 - dark) * float(k) / (levels - 1));
        return row;
    };
    const Row noneRow = rowOf(none);
    std::vector<Row> rows; // per feature or channel code
    const GcodeReader::Channel *channel = nullptr;
    const std::vector<GcodeReader::Run> *runs = nullptr;
    size_t run = 0;
    int layer = -1;
    if (by == View::Feature) {
        for (int f = 0; f < GcodeReader::FeatureCount; ++f)
            rows.push_back(rowOf(ToolpathDrawing::featureColor(GcodeReader::Feature(f))));
    } else if (by == View::Fan || by == View::Temperature) {
        runs = &reader.runs(by);
        // The first run that starts after `first`, so the one before it holds there. With runs at
        // 0, 100 and 250 and first = 100, `run` is 2 and run 1 is held. This lets a block begin in
        // the middle of a run.
        run = size_t(std::upper_bound(
                         runs->begin(), runs->end(), first,
                         [](qint64 v, const GcodeReader::Run &x) { return v < qint64(x.vertex); })
                     - runs->begin());
    } else if (by != View::LayerTime) {
        channel = &reader.channel(by);
        for (size_t c = 0; c < channel->table.size() && c < 256; ++c)
            rows.push_back(rowOf(rampOf(channel->table[c])));
    }
    const std::vector<GcodeReader::Layer> &layers = reader.layers();
    // `run` is 0 when no run has started yet, and also in the views without runs; grey is held
    // then.
    Row held = run > 0 ? rowOf(rampOf((*runs)[run - 1].value)) : noneRow;
    const qint64 codes = channel ? qint64(channel->codes.size()) : 0;
    for (qint64 i = 0; i < count; ++i) {
        const qint64 v = first + i;
        const GcodeReader::Feature f = kinds[size_t(v)];
        // Travel keeps one unshaded colour in every view. A feature number past the known ones is
        // treated alike, so it cannot index beyond `rows`.
        if (f == GcodeReader::Travel || f >= GcodeReader::FeatureCount) {
            out[i] = travel;
            continue;
        }
        // The upper four bits of the shade byte pick one of the 16 steps: 255 gives 15, 200 gives
        // 12.
        const size_t k = data.shades[size_t(v)] >> 4;
        if (by == View::Feature) {
            out[i] = rows[f][k];
        } else if (channel) {
            // A vertex past the end of the codes, or a code without a row, falls back to grey.
            const size_t c = v < codes ? channel->codes[size_t(v)] : rows.size();
            out[i] = (c < rows.size() ? rows[c] : noneRow)[k];
        } else if (runs) {
            if (run < runs->size() && qint64((*runs)[run].vertex) <= v) {
                // Travel vertices skip this check, so several runs may have begun since the last
                // coloured vertex; the latest one counts.
                while (run < runs->size() && qint64((*runs)[run].vertex) <= v)
                    ++run;
                held = rowOf(rampOf((*runs)[run - 1].value));
            }
            out[i] = held[k];
        } else {
            // Segment v belongs to the layer with firstVertex < v < endVertex.
            if (layer < 0 || v >= qint64(layers[size_t(layer)].endVertex)
                || v <= qint64(layers[size_t(layer)].firstVertex)) {
                // Looked up when v leaves the held layer, so the vertices of one layer share a
                // lookup and a row of shades.
                layer = reader.layerOf(v);
                held = layer < 0 ? noneRow : rowOf(rampOf(float(layers[size_t(layer)].seconds)));
            }
            out[i] = held[k];
        }
    }
}

const GLvoid *byteOffset(qint64 bytes)
{
    // With a buffer bound, GL takes the pointer argument as a byte offset into that buffer.
    return reinterpret_cast<const GLvoid *>(quintptr(bytes));
}

} // namespace

QColor ToolpathDrawing::rampColor(float t)
{
    // Blue, cyan, green, yellow, red.
    static const int stops[5][3]
        = {{30, 70, 230}, {0, 190, 230}, {40, 200, 60}, {245, 220, 30}, {230, 40, 40}};
    // Values outside 0 to 1 take the end colours, and NaN takes the first.
    t = std::isnan(t) ? 0.0f : std::min(1.0f, std::max(0.0f, t));
    const float at = t * 4;
    // Four spans lie between the five stops. For t = 0.6, `at` is 2.4, so i = 2 and u = 0.4, and
    // the colour is (122, 208, 48), between green and yellow. The limit of 3 keeps i + 1 inside
    // the table at t = 1, where u is 1.
    const int i = std::min(3, int(at));
    const float u = at - float(i);
    return QColor(int(stops[i][0] + (stops[i + 1][0] - stops[i][0]) * u + 0.5f),
                  int(stops[i][1] + (stops[i + 1][1] - stops[i][1]) * u + 0.5f),
                  int(stops[i][2] + (stops[i + 1][2] - stops[i][2]) * u + 0.5f));
}

// Fan and temperature have ranges of their own from prepare(), which leave out values that were
// set while nothing was extruded.
ToolpathDrawing::Range ToolpathDrawing::range(ColorBy by) const
{
    if (by == ColorBy::Fan)
        return data_.fanRange;
    if (by == ColorBy::Temperature)
        return data_.temperatureRange;
    return data_.reader.summary().range[int(by)];
}

float ToolpathDrawing::valueAt(ColorBy by, qint64 vertex) const
{
    return data_.reader.value(by, vertex);
}

void ToolpathDrawing::setColorBy(ColorBy by)
{
    if (by == coloring)
        return;
    coloring = by;
    if (!uploadDone)
        return; // the upload colours by it
    // Without buffers the colour array is what gets drawn, so it is rewritten in place.
    if (!clientColors.empty()) {
        colorsOf(*this, data_, coloring, 0, vertices, clientColors.data());
        return;
    }
    QOpenGLFunctions_1_5 *f = chunks.empty() ? nullptr : gl();
    if (!f)
        return;
    // Colours are made 65,536 vertices at a time, so the scratch array stays within 256 KiB
    // however long the toolpath is.
    constexpr qint64 block = 1 << 16;
    std::vector<quint32> scratch(size_t(std::min(block, vertices)));
    for (const Chunk &c : chunks) {
        f->glBindBuffer(GL_ARRAY_BUFFER, c.vertexBuffer);
        for (qint64 done = 0; done < c.count; done += block) {
            const qint64 count = std::min(block, c.count - done);
            colorsOf(*this, data_, coloring, c.first + done, count, scratch.data());
            // A chunk's buffer holds its positions first, 12 bytes each, then its colours, 4 bytes
            // each. For a chunk of 1,000 vertices the colours start at byte 12,000, and the
            // positions before them stay untouched.
            f->glBufferSubData(GL_ARRAY_BUFFER, GLintptr(c.count * 12 + done * 4),
                               GLsizeiptr(count * 4), scratch.data());
        }
    }
    f->glBindBuffer(GL_ARRAY_BUFFER, 0);
}

QColor ToolpathDrawing::featureColor(GcodeReader::Feature feature)
{
    switch (feature) {
    case GcodeReader::Travel:
        return QColor(30, 40, 120);
    case GcodeReader::WallOuter:
        return QColor(230, 40, 40);
    case GcodeReader::WallInner:
        return QColor(40, 200, 60);
    case GcodeReader::Skin:
        return QColor(250, 220, 30);
    case GcodeReader::Fill:
        return QColor(245, 140, 20);
    case GcodeReader::Support:
        return QColor(200, 60, 220);
    case GcodeReader::SupportInterface:
        return QColor(120, 40, 160);
    case GcodeReader::Skirt:
        return QColor(0, 110, 100);
    case GcodeReader::PrimeTower:
        return QColor(110, 110, 110);
    case GcodeReader::Raft:
        return QColor(140, 80, 40);
    default:
        return QColor(235, 235, 235);
    }
}

// Makes no GL call and touches no member of a drawing; all it works out goes into the returned
// value. For a toolpath of at most farBudget vertices the far arrays stay empty, which the drawing
// takes as having no far form.
ToolpathDrawing::Prepared ToolpathDrawing::prepare(GcodeReader reader, qint64 farBudget,
                                                   qint64 chunkVertices)
{
    Prepared p;
    p.reader = std::move(reader);
    // At least 2, because the step of one less is used as a divisor.
    p.chunkVertices = std::max<qint64>(2, chunkVertices);
    // With 5 vertices to a chunk the step is 4: the first chunk covers vertices 0 to 4, the next 4
    // to 8. Vertex 4 is in both, so the line from 4 to 5 has its two ends in one chunk.
    const qint64 chunkStep = p.chunkVertices - 1; // neighbours share a vertex
    const GcodeReader::Features &kinds = p.reader.features();
    const GcodeReader::Positions &xyz = p.reader.positions();
    const std::vector<GcodeReader::Layer> &layers = p.reader.layers();
    const qint64 n = qint64(kinds.size());
    p.shades.resize(size_t(n));
    // Entry v describes the segment that ends at vertex v. Height is left out, so only the
    // direction in the plane counts.
    for (qint64 v = 1; v < n; ++v)
        p.shades[size_t(v)] = shadeOf(xyz[size_t(3 * v)] - xyz[size_t(3 * v - 3)],
                                      xyz[size_t(3 * v + 1)] - xyz[size_t(3 * v - 2)]);
    if (n > 0)
        p.shades[0] = 255;
    // The values a fan or temperature run holds while something extrudes.
    for (const auto &[view, range] : {std::make_pair(ColorBy::Fan, &p.fanRange),
                                      std::make_pair(ColorBy::Temperature, &p.temperatureRange)}) {
        const std::vector<GcodeReader::Run> &runs = p.reader.runs(view);
        for (size_t i = 0; i < runs.size(); ++i) {
            // A run lasts until the next one starts, the last one to the end of the toolpath.
            const qint64 end = std::min<qint64>(n, i + 1 < runs.size() ? runs[i + 1].vertex : n);
            // Held to `end`, so that the search below gets its iterators in order even for a run
            // starting past the last vertex.
            const qint64 start = std::min<qint64>(end, runs[i].vertex);
            const auto extruding
                = std::find_if(kinds.begin() + start, kinds.begin() + end,
                               [](GcodeReader::Feature f) { return f != GcodeReader::Travel; });
            // One extruding vertex is enough for the value to count. A temperature held only
            // during travel does not stretch the colour scale.
            if (extruding != kinds.begin() + end)
                range->add(runs[i].value);
        }
    }
    if (n <= farBudget || layers.empty())
        return p; // far layers drawn from every vertex
    // A vertex that must stay: a layer's first, travel, and the ends of
    // every run of one feature (so no merged line crosses a travel move or
    // takes another feature's colour).
    const auto forcedAt = [&](qint64 v, size_t *layer) {
        // `layer` only moves forward, so v has to rise from call to call. Each of the two passes
        // below starts again with a `layer` of 0 and so gets the same answers.
        bool layerStart = false;
        while (*layer < layers.size() && moveStart(layers[*layer]) <= v) {
            layerStart = layerStart || moveStart(layers[*layer]) == v;
            ++*layer;
        }
        // The vertex a layer's first move starts from too.
        layerStart = layerStart || (*layer < layers.size() && moveStart(layers[*layer]) == v + 1);
        // Keeping each multiple of chunkStep stops a merged line from crossing a chunk border:
        // with a step of 4, a line from 2 to 7 is split at 4. The test for the last vertex has to
        // stand before the look at v + 1, which would otherwise read past the end.
        return layerStart || v % chunkStep == 0 || v + 1 == n
            || kinds[size_t(v)] == GcodeReader::Travel || kinds[size_t(v)] != kinds[size_t(v + 1)];
    };
    // Far layers show what is seen from outside: infill and inner walls,
    // the bulk of a print, are left out there.
    const auto shownFar = [&](qint64 v) {
        const GcodeReader::Feature f = kinds[size_t(v)];
        return f != GcodeReader::Travel && f != GcodeReader::Fill && f != GcodeReader::WallInner;
    };
    qint64 forced = 0, shown = 0, travelRuns = 0;
    size_t layer = 0;
    for (qint64 v = 0; v < n; ++v) {
        const bool kept = forcedAt(v, &layer);
        if (shownFar(v)) {
            ++shown;
            // Only forced vertices of shown features count, as the hidden ones make no far line.
            forced += kept;
        }
        // Counts a travel run once, at the vertex where it begins.
        travelRuns += v > 0 && kinds[size_t(v)] == GcodeReader::Travel
            && kinds[size_t(v - 1)] != GcodeReader::Travel;
    }
    const qint64 room = farBudget - forced;
    // One in k of the remaining vertices is kept, rounded up to stay near the budget. With a
    // budget of 1,000, 200 forced and 5,000 shown, room is 800 and k = (4,800 + 799) / 800 = 6.
    // With no room left, k is n and just the forced vertices stay.
    const qint64 k = room > 0 ? std::max<qint64>(1, (shown - forced + room - 1) / room) : n;
    // Hundreds of layers far down lie closer together on the screen than a
    // pixel at any usual zoom: of those, every few stay.
    const qint64 layerStride = std::max<qint64>(1, (qint64(layers.size()) + 149) / 150);
    // Of the travel runs in the layers drawn, about farBudget stay.
    const qint64 travelStride = std::max<qint64>(
        1, (travelRuns / layerStride + farBudget - 1) / std::max<qint64>(1, farBudget));
    // Between two kept vertices the feature cannot change (its ends are
    // kept), so the line between them is one piece of one feature. A line
    // into a layer's first move belongs to that layer.
    p.farLayerStart.resize(layers.size() + 1);
    // One entry more than there are layers: the lines of layer i run from entry i up to entry i +
    // 1.
    p.farTravelStart.resize(layers.size() + 1);
    p.farLines.reserve(size_t(2 * (forced + (shown - forced) / k + 1)));
    layer = 0;
    size_t startsSet = 0;
    qint64 last = 0;
    enum class Run { None, Kept, Skipped } run = Run::None;
    qint64 runCount = 0;
    for (qint64 v = 0; v < n; ++v) {
        if (!forcedAt(v, &layer) && v % k != 0)
            continue;
        // Starts are noted before the line into v is added, so a line into a layer's first move
        // falls in that layer. A layer without vertices gets the same start as the next one and so
        // has no lines.
        while (startsSet < layers.size() && moveStart(layers[startsSet]) <= v) {
            p.farLayerStart[startsSet] = quint32(p.farLines.size() / 2);
            p.farTravelStart[startsSet++] = quint32(p.farTravel.size() / 2);
            run = Run::None; // a run ends with its layer
        }
        // startsSet - 1 is the layer v belongs to. For 1,000 layers the stride is 1,149 / 150 = 7,
        // so layers 0, 7, 14 and so on are drawn; up to 150 layers the stride is 1.
        const bool drawnLayer = startsSet > 0 && (startsSet - 1) % size_t(layerStride) == 0;
        if (v > 0 && shownFar(v) && drawnLayer) {
            p.farLines.push_back(quint32(last));
            p.farLines.push_back(quint32(v));
        }
        // Travel vertices are all kept, so `last` is the one before.
        const bool isTravel = v > 0 && kinds[size_t(v)] == GcodeReader::Travel;
        if (isTravel && drawnLayer) {
            if (run == Run::None) {
                // Decided at the run's first line and held to its end, so a travel path is drawn
                // whole or not at all. With a stride of 3, runs 0, 3 and 6 are kept.
                run = runCount++ % travelStride == 0 ? Run::Kept : Run::Skipped;
                if (run == Run::Kept) {
                    p.farTravel.push_back(quint32(last));
                    p.farTravel.push_back(quint32(v));
                }
            } else if (run == Run::Kept) {
                p.farTravel.push_back(quint32(last));
                p.farTravel.push_back(quint32(v));
            }
        } else if (!isTravel) {
            run = Run::None;
        }
        // Moves on at every kept vertex, also in hidden features and skipped layers. Otherwise the
        // next shown line would start from a vertex far behind and cut across the print.
        last = v;
    }
    // Gives the closing entry its total, and the same to layers whose first move lies past the
    // last vertex.
    while (startsSet <= layers.size()) {
        p.farLayerStart[startsSet] = quint32(p.farLines.size() / 2);
        p.farTravelStart[startsSet++] = quint32(p.farTravel.size() / 2);
    }
    return p;
}

ToolpathDrawing::ToolpathDrawing(ToolpathDrawing &&other) noexcept
{
    *this = std::move(other);
}

ToolpathDrawing &ToolpathDrawing::operator=(ToolpathDrawing &&other) noexcept
{
    if (this == &other)
        return *this;
    // Comes first: this drawing's own buffers must go while `context` still names the context they
    // belong to.
    clear();
    data_ = std::move(other.data_);
    vertices = other.vertices;
    farCount = other.farCount;
    modelRevision = other.modelRevision;
    modelSize = other.modelSize;
    modelOffset = other.modelOffset;
    modelSamples = std::move(other.modelSamples);
    current = other.current;
    travel = other.travel;
    head = other.head;
    coloring = other.coloring;
    context = other.context;
    chunks = std::move(other.chunks);
    uploadedChunks = other.uploadedChunks;
    uploadDone = other.uploadDone;
    uploadedBytes = other.uploadedBytes;
    clientColors = std::move(other.clientColors);
    // The buffers are ours now.
    other.chunks.clear();
    // With no chunks and no context left, the clear() that follows deletes none of the buffers
    // just taken over.
    other.context = nullptr;
    other.clear();
    return *this;
}

ToolpathDrawing::~ToolpathDrawing()
{
    releaseGl();
}

void ToolpathDrawing::setToolpath(GcodeReader reader, const StlContainor &model)
{
    setToolpath(prepare(std::move(reader)), model);
}

void ToolpathDrawing::setToolpath(Prepared prepared, const StlContainor &model)
{
    // Drops the old toolpath and its buffers before any member is set, as clear() resets most of
    // those assigned below.
    clear();
    data_ = std::move(prepared);
    vertices = data_.reader.vertexCount();
    // -1 stands for no far form; 0 is a far form without lines.
    farCount = data_.farLayerStart.empty() ? -1 : qint64(data_.farLines.size() / 2);
    bindModel(model);
    // The last layer becomes the current one, so the whole print is shown at first.
    current = qMax(0, layerCount() - 1);
}

void ToolpathDrawing::bindModel(const StlContainor &model)
{
    // Revision, size, offset and sampled facets are what isStaleFor() later compares the model
    // with.
    modelRevision = model.facets.revision();
    modelSize = model.facets.size();
    modelOffset = model.offset;
    modelSamples = samplesOf(model.facets);
}

// The colour view and the travel setting are not reset, so they carry over to the next toolpath.
void ToolpathDrawing::clear()
{
    releaseGl();
    data_ = Prepared();
    // Swapping with an empty vector gives the memory back, which clear() on the vector would not.
    std::vector<quint32>().swap(clientColors);
    modelSamples.clear();
    vertices = 0;
    farCount = -1;
    current = 0;
    head = -1;
    uploadedChunks = 0;
    uploadedBytes = 0;
    uploadDone = false;
}

// Null without a current context, under OpenGL ES, and in a context other than the one holding the
// buffers. With `context` still null any desktop context will do; upload() then ties the drawing
// to it.
QOpenGLFunctions_1_5 *ToolpathDrawing::gl() const
{
    QOpenGLContext *now = QOpenGLContext::currentContext();
    if (!now || now->isOpenGLES() || (context && now != context))
        return nullptr;
    auto *f = now->versionFunctions<QOpenGLFunctions_1_5>();
    return f && f->initializeOpenGLFunctions() ? f : nullptr;
}

void ToolpathDrawing::releaseGl()
{
    // Only in their own context; a context going away frees them anyway.
    QOpenGLFunctions_1_5 *f
        = !chunks.empty() && context == QOpenGLContext::currentContext() ? gl() : nullptr;
    for (const Chunk &c : chunks) {
        if (f && c.vertexBuffer)
            f->glDeleteBuffers(1, &c.vertexBuffer);
        if (f && c.indexBuffer)
            f->glDeleteBuffers(1, &c.indexBuffer);
    }
    // Emptied even when nothing could be deleted, so that old names are not used in another
    // context.
    chunks.clear();
    uploadedChunks = 0;
    context = nullptr;
}

// The chunk holding the line that ends at `vertex`, not just the vertex itself. With a step of 4,
// vertex 4 gives 3 / 4 = chunk 0 and vertex 5 gives chunk 1. There must be at least one chunk.
size_t ToolpathDrawing::chunkOf(qint64 vertex) const
{
    const qint64 step = data_.chunkVertices - 1;
    const qint64 c = vertex <= 0 ? 0 : (vertex - 1) / step;
    return size_t(std::min<qint64>(c, qint64(chunks.size()) - 1));
}

void ToolpathDrawing::bindChunk(QOpenGLFunctions_1_5 *f, const Chunk &c) const
{
    f->glBindBuffer(GL_ARRAY_BUFFER, c.vertexBuffer);
    // The pointers refer to the buffer bound at this moment, so they are set anew for each chunk.
    glVertexPointer(3, GL_FLOAT, 0, byteOffset(0));
    glColorPointer(4, GL_UNSIGNED_BYTE, 0, byteOffset(c.count * 12));
}

void ToolpathDrawing::readBack(qint64 first, qint64 count, float *xyz, quint32 *colors) const
{
    // No chunks means that the arrays in memory are still what is drawn.
    if (chunks.empty()) {
        if (!data_.reader.positions().empty())
            std::copy_n(data_.reader.positions().begin() + first * 3, count * 3, xyz);
        if (!clientColors.empty())
            std::copy_n(clientColors.begin() + first, count, colors);
        return;
    }
    QOpenGLFunctions_1_5 *f = gl();
    if (!f)
        return;
    for (const Chunk &c : chunks) {
        // The part of the range in this chunk. With chunks 0 to 4 and 4 to 8, vertices 3 to 6 come
        // as 3 to 4 and 4 to 6; the shared vertex is read twice, with the same value.
        const qint64 from = std::max(first, c.first);
        const qint64 to = std::min(first + count, c.first + c.count);
        if (to <= from || !c.vertexBuffer)
            continue;
        f->glBindBuffer(GL_ARRAY_BUFFER, c.vertexBuffer);
        f->glGetBufferSubData(GL_ARRAY_BUFFER, GLintptr((from - c.first) * 12),
                              GLsizeiptr((to - from) * 12), xyz + (from - first) * 3);
        if (colors)
            f->glGetBufferSubData(GL_ARRAY_BUFFER, GLintptr(c.count * 12 + (from - c.first) * 4),
                                  GLsizeiptr((to - from) * 4), colors + (from - first));
    }
    f->glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// `from` and `to` count lines, each of two indices. The result names vertices of the whole
// toolpath, wherever it was read from.
std::vector<quint32> ToolpathDrawing::readLines(qint64 from, qint64 to, bool travelLines) const
{
    std::vector<quint32> pairs;
    if (to <= from)
        return pairs;
    if (chunks.empty()) {
        const std::vector<quint32> &all = travelLines ? data_.farTravel : data_.farLines;
        pairs.assign(all.begin() + 2 * from, all.begin() + 2 * to);
        return pairs;
    }
    QOpenGLFunctions_1_5 *f = gl();
    if (!f)
        return pairs;
    for (const Chunk &c : chunks) {
        const qint64 start = travelLines ? c.travelStart : c.lineStart;
        const qint64 count = travelLines ? c.travelCount : c.lineCount;
        const qint64 a = std::max(from, start), b = std::min(to, start + count);
        if (b <= a || !c.indexBuffer)
            continue;
        std::vector<quint32> local(size_t(2 * (b - a)));
        // An index buffer holds the chunk's far lines first and its travel lines after them, at 8
        // bytes a line.
        const qint64 offset = (travelLines ? c.lineCount : 0) + (a - start);
        f->glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, c.indexBuffer);
        f->glGetBufferSubData(GL_ELEMENT_ARRAY_BUFFER, GLintptr(offset * 8),
                              GLsizeiptr(local.size() * 4), local.data());
        // Indices in a buffer count from the chunk's first vertex, so that is added back.
        for (quint32 v : local)
            pairs.push_back(quint32(v + c.first));
    }
    f->glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    return pairs;
}

bool ToolpathDrawing::isStaleFor(const StlContainor &model) const
{
    if (model.facets.revision() != modelRevision || model.facets.size() != modelSize
        || model.offset != modelOffset)
        return true;
    // Compares at most 32 facets, so the check costs the same for any bigger mesh. Their indices
    // are in range because the sizes were found equal above.
    for (size_t i = 0; i < modelSamples.size(); ++i) {
        const Facet &was = modelSamples[i];
        const Facet &is = model.facets[sampleIndex(int(i), modelSize)];
        if (was.normal != is.normal || was.vertices[0] != is.vertices[0]
            || was.vertices[1] != is.vertices[1] || was.vertices[2] != is.vertices[2])
            return true;
    }
    return false;
}

float ToolpathDrawing::layerZ(int index) const
{
    if (index < 0 || index >= layerCount())
        return 0.0f;
    return data_.reader.layers()[size_t(index)].z;
}

void ToolpathDrawing::setCurrentLayer(int index)
{
    // Held within the layers there are; an empty toolpath gives 0.
    index = qBound(0, index, qMax(0, layerCount() - 1));
    // Another layer is shown in full at first. Setting the same layer again leaves the head where
    // it is.
    if (index != current)
        head = -1;
    current = index;
}

qint64 ToolpathDrawing::layerMoves() const
{
    if (isEmpty())
        return 0;
    const GcodeReader::Layer &l = data_.reader.layers()[size_t(current)];
    // The end is exclusive. With firstVertex 10 and endVertex 15 the moves end at vertices 11 to
    // 14, which makes 4.
    return std::max<qint64>(0, qint64(l.endVertex) - moveStart(l));
}

void ToolpathDrawing::setHeadMove(qint64 moves)
{
    // -1 stands for the whole layer. The full number of moves is stored that way too, so a head of
    // 0 or more means a layer partly drawn, for which draw() adds the head marker.
    head = moves < 0 || moves >= layerMoves() ? -1 : moves;
}

qint64 ToolpathDrawing::headMove() const
{
    return head < 0 ? layerMoves() : head;
}

qint64 ToolpathDrawing::headVertex() const
{
    if (isEmpty() || vertices == 0)
        return -1;
    const GcodeReader::Layer &l = data_.reader.layers()[size_t(current)];
    // In a layer with firstVertex 10, no moves leave the head at vertex 10 and three bring it to
    // 13.
    return std::min<qint64>(vertices - 1, qint64(moveStart(l)) - 1 + headMove());
}

GcodeReader::Feature ToolpathDrawing::featureAt(qint64 vertex) const
{
    if (vertex < 0 || vertex >= data_.reader.vertexCount())
        return GcodeReader::Travel;
    return data_.reader.features()[size_t(vertex)];
}

QVector3D ToolpathDrawing::positionAt(qint64 vertex) const
{
    if (vertex < 0 || vertex >= vertices)
        return QVector3D();
    float xyz[3] = {0, 0, 0};
    // After the upload this reads back from GL, so it needs the buffers' context current.
    readBack(vertex, 1, xyz, nullptr);
    return QVector3D(xyz[0], xyz[1], xyz[2]);
}

GcodeReader::Extent ToolpathDrawing::extent() const
{
    GcodeReader::Extent all = data_.reader.summary().extrusionExtent;
    const GcodeReader::Extent &travelExtent = data_.reader.summary().travelExtent;
    if (travelExtent.valid) {
        all.add(travelExtent.min);
        all.add(travelExtent.max);
    }
    return all;
}

qint64 ToolpathDrawing::memoryBytes() const
{
    // Counts main memory by capacity; what is in GL is counted in uploadedBytes.
    return data_.reader.memoryBytes()
        + qint64((data_.farLines.capacity() + data_.farLayerStart.capacity()
                  + data_.farTravel.capacity() + data_.farTravelStart.capacity()
                  + clientColors.capacity())
                 * sizeof(quint32))
        + qint64(data_.shades.capacity()) + qint64(modelSamples.capacity() * sizeof(Facet));
}

// Meant to be called again until it returns true; each call goes on from the chunk where the last
// one stopped.
bool ToolpathDrawing::upload(qint64 maxBytes)
{
    if (uploadDone || vertices < 2)
        return uploadDone = true;
    QOpenGLFunctions_1_5 *f = gl();
    if (!f && !chunks.empty())
        return false; // not in the context that holds the buffers
    if (!f) {
        // No buffer objects: drawn from the reader's arrays as they are.
        if (clientColors.empty()) {
            clientColors.resize(size_t(vertices));
            colorsOf(*this, data_, coloring, 0, vertices, clientColors.data());
        }
        return uploadDone = true;
    }
    if (chunks.empty()) {
        // The pieces, and the far lines in each: lines are in vertex order.
        context = QOpenGLContext::currentContext();
        const qint64 step = data_.chunkVertices - 1;
        // Stops where no segment is left. Ten vertices in chunks of 5 give 0 to 4, 4 to 8 and 8 to
        // 9.
        for (qint64 first = 0; first + 1 < vertices; first += step) {
            Chunk c;
            c.first = first;
            c.count = std::min(data_.chunkVertices, vertices - first);
            chunks.push_back(c);
        }
        const auto spread = [&](const std::vector<quint32> &pairs, bool travelLines) {
            for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
                // A line goes to the chunk of its end vertex. Its start is in there too, as
                // prepare() keeps every vertex at a chunk border.
                Chunk &c = chunks[chunkOf(pairs[i + 1])];
                qint64 &start = travelLines ? c.travelStart : c.lineStart;
                qint64 &count = travelLines ? c.travelCount : c.lineCount;
                // Line ends rise through the list, so each chunk's lines stand together and a
                // start and a count describe them.
                if (count++ == 0)
                    start = qint64(i / 2);
            }
        };
        spread(data_.farLines, false);
        spread(data_.farTravel, true);
    }
    const GcodeReader::Positions &xyz = data_.reader.positions();
    // At least 64 KiB, so a tiny or zero maxBytes still makes progress. The budget is checked
    // before each chunk, so a call may overrun it by part of a chunk.
    qint64 budget = std::max<qint64>(maxBytes, 16 * 4096);
    constexpr qint64 block = 1 << 16;
    std::vector<quint32> scratch;
    while (uploadedChunks < chunks.size() && budget > 0) {
        Chunk &c = chunks[uploadedChunks++];
        f->glGenBuffers(1, &c.vertexBuffer);
        f->glBindBuffer(GL_ARRAY_BUFFER, c.vertexBuffer);
        // Room for positions and colours, 12 + 4 bytes a vertex, is made first and then filled in
        // pieces.
        f->glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(c.count * 16), nullptr, GL_STATIC_DRAW);
        f->glBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(c.count * 12), xyz.data() + c.first * 3);
        // Colours a block at a time: never a second array of the whole size.
        scratch.resize(size_t(std::min(block, c.count)));
        for (qint64 done = 0; done < c.count; done += block) {
            const qint64 count = std::min(block, c.count - done);
            colorsOf(*this, data_, coloring, c.first + done, count, scratch.data());
            f->glBufferSubData(GL_ARRAY_BUFFER, GLintptr(c.count * 12 + done * 4),
                               GLsizeiptr(count * 4), scratch.data());
        }
        uploadedBytes += c.count * 16;
        budget -= c.count * 16;
        // A chunk without far lines keeps index buffer 0, which the drawing and reading loops
        // skip.
        if (c.lineCount + c.travelCount > 0) {
            std::vector<quint32> local;
            local.reserve(size_t(2 * (c.lineCount + c.travelCount)));
            // Made relative to the chunk's first vertex, where bindChunk() sets the vertex
            // pointer.
            for (qint64 i = 2 * c.lineStart; i < 2 * (c.lineStart + c.lineCount); ++i)
                local.push_back(quint32(data_.farLines[size_t(i)] - c.first));
            for (qint64 i = 2 * c.travelStart; i < 2 * (c.travelStart + c.travelCount); ++i)
                local.push_back(quint32(data_.farTravel[size_t(i)] - c.first));
            f->glGenBuffers(1, &c.indexBuffer);
            f->glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, c.indexBuffer);
            f->glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(local.size() * 4), local.data(),
                            GL_STATIC_DRAW);
            f->glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
            uploadedBytes += qint64(local.size() * 4);
            budget -= qint64(local.size() * 4);
        }
    }
    f->glBindBuffer(GL_ARRAY_BUFFER, 0);
    if (uploadedChunks < chunks.size())
        return false;
    // GL now holds all of it, so the copies in memory go. The starts of each layer's far lines
    // stay, as draw() and readLines() still need them.
    data_.reader.releasePositions();
    std::vector<quint32>().swap(data_.farLines);
    std::vector<quint32>().swap(data_.farTravel);
    return uploadDone = true;
}

void ToolpathDrawing::draw(int platformHalfX, int platformHalfY)
{
    if (isEmpty() || vertices < 2)
        return;
    // An upload still under way is finished here in one go, as the drawing below needs every
    // chunk.
    if (!uploadDone)
        upload(LLONG_MAX);
    QOpenGLFunctions_1_5 *f = chunks.empty() ? nullptr : gl();
    if (!chunks.empty() && !f)
        return; // another context than the one holding the buffers
    const std::vector<GcodeReader::Layer> &layers = data_.reader.layers();
    const GcodeReader::Layer &top = layers[size_t(current)];
    // The vertex where the head stood before the current layer's first move; the layers below end
    // there.
    const qint64 topStart = qint64(moveStart(top)) - 1;

    glPushMatrix();
    glTranslatef(-platformHalfX, -platformHalfY, 0.0f);
    // Restored by glPopAttrib() at the end. Client arrays and buffer bindings are not covered by
    // it, so those are undone by hand.
    glPushAttrib(GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT | GL_LIGHTING_BIT | GL_VIEWPORT_BIT
                 | GL_LINE_BIT | GL_POINT_BIT | GL_CURRENT_BIT);
    glDisable(GL_LIGHTING);
    glDisable(GL_TEXTURE_2D);
    // A flat line takes the colour of its last vertex, which is why colours and shades are stored
    // at the end of a segment.
    glShadeModel(GL_FLAT);
    // The first layer lies a fraction of a millimetre above the platform,
    // closer than the depth buffer resolves from a distance: the toolpath
    // is pulled slightly towards the eye to stay in front of it.
    glDepthRange(0.0, 0.9999);
    // Multisampled lines cost software GL about twice as much.
    glDisable(GL_MULTISAMPLE);
    if (!travel) {
        glEnable(GL_ALPHA_TEST);
        // Travel's alpha of 1 / 255 fails this test, the 1.0 of all else passes.
        glAlphaFunc(GL_GREATER, 0.5f);
    }
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    if (!f) {
        glVertexPointer(3, GL_FLOAT, 0, data_.reader.positions().data());
        glColorPointer(4, GL_UNSIGNED_BYTE, 0, clientColors.data());
    }
    // The polyline from vertex a to vertex b, piece by piece.
    const auto strip = [&](qint64 a, qint64 b) {
        if (b <= a)
            return;
        if (!f) {
            glDrawArrays(GL_LINE_STRIP, GLint(a), GLsizei(b - a + 1));
            return;
        }
        for (size_t i = chunkOf(a + 1); i < chunks.size() && chunks[i].first < b; ++i) {
            const Chunk &c = chunks[i];
            // With chunks 0 to 4 and 4 to 8, the strip from 2 to 7 is drawn as 2 to 4 and 4 to 7,
            // joined at the shared vertex.
            const qint64 from = std::max(a, c.first), to = std::min(b, c.first + c.count - 1);
            if (to <= from)
                continue;
            bindChunk(f, c);
            glDrawArrays(GL_LINE_STRIP, GLint(from - c.first), GLsizei(to - from + 1));
        }
    };
    // The first `lines` far lines (or far travel lines).
    const auto farLines = [&](qint64 lines, bool travelLines) {
        if (lines <= 0)
            return;
        if (!f) {
            glDrawElements(GL_LINES, GLsizei(2 * lines), GL_UNSIGNED_INT,
                           (travelLines ? data_.farTravel : data_.farLines).data());
            return;
        }
        for (const Chunk &c : chunks) {
            const qint64 start = travelLines ? c.travelStart : c.lineStart;
            // `lines` counts over all chunks. If it is 400, a chunk whose 200 lines start at 300
            // draws 100 of them, and one starting at 500 gets a negative count and is skipped.
            const qint64 count = std::min(travelLines ? c.travelCount : c.lineCount, lines - start);
            if (count <= 0 || !c.indexBuffer)
                continue;
            bindChunk(f, c);
            f->glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, c.indexBuffer);
            glDrawElements(GL_LINES, GLsizei(2 * count), GL_UNSIGNED_INT,
                           byteOffset(travelLines ? c.lineCount * 8 : 0));
        }
        f->glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    };
    if (current > 0 && topStart > 0) {
        // Solid lines of their own colour, a little darker than the
        // current layer.
        glLineWidth(belowLineWidth);
        glEnable(GL_BLEND);
        glBlendColor(belowFactor, belowFactor, belowFactor, 1.0f);
        // Multiplies the line's colour by belowFactor and ignores what is behind it, so the lines
        // darken without turning transparent.
        glBlendFunc(GL_CONSTANT_COLOR, GL_ZERO);
        // The lowest layer drawn from every vertex. If exactBelow were 10 and the current layer
        // 100, layers 90 to 99 would be exact and 0 to 89 come from the far lines.
        const int near = std::max(0, current - exactBelow);
        qint64 first = std::max<qint64>(0, qint64(moveStart(layers.front())) - 1);
        if (near > 0 && !data_.farLayerStart.empty()) {
            // The start of layer `near` in the far lines is also the number of lines in all layers
            // before it.
            farLines(data_.farLayerStart[size_t(near)], false);
            if (travel)
                farLines(data_.farTravelStart[size_t(near)], true);
            first = qint64(moveStart(layers[size_t(near)])) - 1;
        }
        strip(first, topStart);
        glDisable(GL_BLEND);
    }
    glLineWidth(currentLineWidth);
    strip(topStart, topStart + headMove());
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    if (head >= 0) {
        // The tool head: a dark ring round a white dot, over everything.
        const QVector3D at = positionAt(headVertex());
        // With the depth test off, the smaller white point simply paints over the dark one at the
        // same spot.
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_ALPHA_TEST);
        glPointSize(12.0f);
        glColor3f(0.1f, 0.1f, 0.1f);
        glBegin(GL_POINTS);
        glVertex3f(at.x(), at.y(), at.z());
        glEnd();
        glPointSize(7.0f);
        glColor3f(1.0f, 1.0f, 1.0f);
        glBegin(GL_POINTS);
        glVertex3f(at.x(), at.y(), at.z());
        glEnd();
    }
    if (f)
        f->glBindBuffer(GL_ARRAY_BUFFER, 0);
    glPopAttrib();
    glPopMatrix();
}

// Tells what draw() shows of a layer's extrusion, with positions and colours read from where it
// draws them. Empty for layers above the current one, and when the buffers belong to another
// context.
std::vector<ToolpathDrawing::Segment> ToolpathDrawing::drawnSegments(int layer) const
{
    std::vector<Segment> out;
    if (layer < 0 || layer > current || layer >= layerCount() || vertices < 2)
        return out;
    const GcodeReader::Layer &l = data_.reader.layers()[size_t(layer)];
    if (l.endVertex <= l.firstVertex)
        return out;
    if (!chunks.empty() && !gl())
        return out;
    // The layer's lines as drawn: between all its vertices, or the merged ones.
    std::vector<quint32> pairs;
    const bool whole = exactLayer(layer) || data_.farLayerStart.empty();
    if (whole) {
        // The current layer up to the head.
        const quint32 end = layer == current ? quint32(moveStart(l) + headMove()) : l.endVertex;
        // Vertex v ends a move that starts at v - 1, so each move makes one pair.
        for (quint32 v = moveStart(l); v < end; ++v) {
            pairs.push_back(v - 1);
            pairs.push_back(v);
        }
    } else {
        pairs = readLines(data_.farLayerStart[size_t(layer)],
                          data_.farLayerStart[size_t(layer) + 1], false);
    }
    // Every pair lies between the vertex before the layer's first move and
    // its last vertex.
    const qint64 first = qint64(moveStart(l)) - 1, count = qint64(l.endVertex) - first;
    std::vector<float> xyz(static_cast<size_t>(count * 3));
    std::vector<quint32> colors(static_cast<size_t>(count));
    readBack(first, count, xyz.data(), colors.data());
    const auto point = [&](quint32 v) {
        // The arrays hold this layer alone, so vertex numbers are shifted by `first`.
        const size_t i = size_t(v - first) * 3;
        return QVector3D(xyz[i], xyz[i + 1], xyz[i + 2]);
    };
    for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
        // What the GL holds: travel is told by its alpha.
        const quint32 color = colors[pairs[i + 1] - first];
        if ((color >> 24) == (featureRgba(GcodeReader::Travel) >> 24))
            continue;
        Segment s;
        s.from = point(pairs[i]);
        s.to = point(pairs[i + 1]);
        s.feature = featureAt(pairs[i + 1]);
        out.push_back(s);
    }
    return out;
}

// Covers the merged travel lines of far layers. It is empty while travel is hidden and for layers
// drawn from every vertex, whose travel is part of the polyline.
std::vector<ToolpathDrawing::Segment> ToolpathDrawing::drawnTravel(int layer) const
{
    std::vector<Segment> out;
    if (!travel || layer < 0 || exactLayer(layer) || layer >= layerCount()
        || data_.farTravelStart.empty())
        return out;
    if (!chunks.empty() && !gl())
        return out;
    const std::vector<quint32> pairs = readLines(data_.farTravelStart[size_t(layer)],
                                                 data_.farTravelStart[size_t(layer) + 1], true);
    for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
        Segment s;
        s.from = positionAt(pairs[i]);
        s.to = positionAt(pairs[i + 1]);
        s.feature = featureAt(pairs[i + 1]);
        out.push_back(s);
    }
    return out;
}

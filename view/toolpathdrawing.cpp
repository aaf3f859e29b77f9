/*
 * Draws a G-code toolpath as coloured lines up to a current layer, with the layers below it
 * dimmed. prepare() picks a reduced set of lines for layers far down, setToolpath() takes the
 * result over and remembers the model it belongs to, upload() moves vertices and colours into GL
 * buffers in steps, and draw() finishes any upload left before painting. The feature of a line is
 * kept as the colour of its end vertex, which flat shading applies to the whole line. Once buffers
 * exist, drawing and reading back work only in the context that made them; without buffer objects
 * the arrays in memory are used instead.
 */
#include "toolpathdrawing.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions_1_5>

#include <GL/gl.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

// Copied byte by byte so that memory holds red, green, blue, alpha in that order on any machine,
// as glColorPointer reads them. The number itself depends on byte order and is good only for
// comparing with other results of this function.
quint32 rgba(const QColor &c, int alpha)
{
    const quint8 bytes[4] = {quint8(c.red()), quint8(c.green()), quint8(c.blue()), quint8(alpha)};
    quint32 packed;
    std::memcpy(&packed, bytes, 4);
    return packed;
}

constexpr int sampleCount = 32;

// Sample i of a mesh of n facets: spread evenly, the last one included.
int sampleIndex(int i, int n)
{
    // With 100 facets sample 1 is facet 3 (99 / 31) and sample 31 is facet 99. The product is
    // taken in 64 bits, as 31 times a large facet count can overflow an int.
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

// Travel gets alpha 1 of 255, which the alpha test in draw() rejects when travel is hidden; with
// the test off it is drawn in full colour, as the blending used ignores source alpha. The odd
// alpha also keeps travel distinct from every other feature when drawnSegments() compares colours.
quint32 featureRgba(GcodeReader::Feature f)
{
    return rgba(ToolpathDrawing::featureColor(f), f == GcodeReader::Travel ? 1 : 255);
}

// Colours for vertices [first, first + count), from their feature bytes.
void colorsOf(const GcodeReader::Features &features, qint64 first, qint64 count, quint32 *out)
{
    quint32 palette[GcodeReader::FeatureCount];
    for (int f = 0; f < GcodeReader::FeatureCount; ++f)
        palette[f] = featureRgba(GcodeReader::Feature(f));
    for (qint64 i = 0; i < count; ++i) {
        const GcodeReader::Feature f = features[size_t(first + i)];
        // A feature byte out of range takes the first palette entry rather than reading past the
        // table.
        out[i] = palette[f < GcodeReader::FeatureCount ? f : 0];
    }
}

// With a buffer bound, GL takes the pointer argument as a byte offset into that buffer.
const GLvoid *byteOffset(qint64 bytes)
{
    return reinterpret_cast<const GLvoid *>(quintptr(bytes));
}

} // namespace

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

// Works on its arguments alone and makes no GL call, so it needs no current context. A first pass
// counts the shown and the forced vertices to find a step k that fits farBudget, a second one
// writes the lines as index pairs. When every vertex fits the budget, farLayerStart stays empty,
// and that is the sign the other methods test for.
ToolpathDrawing::Prepared ToolpathDrawing::prepare(GcodeReader reader, qint64 farBudget)
{
    Prepared p;
    p.reader = std::move(reader);
    const GcodeReader::Features &kinds = p.reader.features();
    const std::vector<GcodeReader::Layer> &layers = p.reader.layers();
    const qint64 n = qint64(kinds.size());
    if (n <= farBudget || layers.empty())
        return p; // far layers drawn from every vertex
    // A vertex that must stay: a layer's first, travel, and the ends of
    // every run of one feature (so no merged line crosses a travel move or
    // takes another feature's colour).
    const auto forcedAt = [&](qint64 v, size_t *layer) {
        // The layer cursor moves forward only, so each pass must start it at 0 and ask for
        // vertices in rising order. The loop also steps over several layers that start at the same
        // vertex.
        bool layerStart = false;
        while (*layer < layers.size() && layers[*layer].firstVertex <= v) {
            layerStart = layerStart || layers[*layer].firstVertex == v;
            ++*layer;
        }
        // The test for the last vertex comes before the look at v + 1, which would otherwise run
        // past the end.
        return layerStart || v == 0 || v + 1 == n || kinds[size_t(v)] == GcodeReader::Travel
            || kinds[size_t(v)] != kinds[size_t(v + 1)];
    };
    // Far layers show what is seen from outside: infill and inner walls,
    // the bulk of a print, are left out there.
    const auto shownFar = [&](qint64 v) {
        const GcodeReader::Feature f = kinds[size_t(v)];
        return f != GcodeReader::Travel && f != GcodeReader::Fill && f != GcodeReader::WallInner;
    };
    qint64 forced = 0, shown = 0;
    size_t layer = 0;
    for (qint64 v = 0; v < n; ++v) {
        const bool kept = forcedAt(v, &layer);
        if (shownFar(v)) {
            ++shown;
            forced += kept;
        }
    }
    const qint64 room = farBudget - forced;
    // Rounded up so that the kept vertices stay within the room: with a budget of 1000, 2000 shown
    // and 400 forced, room is 600 and k is (1600 + 599) / 600 = 3. When the forced ones alone use
    // up the budget, k is n, and no vertex after the first is kept by the step.
    const qint64 k = room > 0 ? std::max<qint64>(1, (shown - forced + room - 1) / room) : n;
    // Hundreds of layers far down lie closer together on the screen than a
    // pixel at any usual zoom: of those, every few stay.
    const qint64 layerStride = std::max<qint64>(1, (qint64(layers.size()) + 149) / 150);
    // Between two kept vertices the feature cannot change (its ends are
    // kept), so the line between them is one piece of one feature.
    p.farLayerStart.resize(layers.size() + 1);
    p.farLines.reserve(size_t(2 * (forced + (shown - forced) / k + 1)));
    layer = 0;
    size_t startsSet = 0;
    qint64 last = 0;
    for (qint64 v = 0; v < n; ++v) {
        if (!forcedAt(v, &layer) && v % k != 0)
            continue;
        // Sets the start of each layer that begins before v, ahead of adding v's line. A line from
        // a layer's first vertex thus counts for that layer, while a line ending at a layer's
        // first vertex counts for the one before. Entries count lines, hence the division by 2.
        while (startsSet < layers.size() && layers[startsSet].firstVertex < v)
            p.farLayerStart[startsSet++] = quint32(p.farLines.size() / 2);
        // startsSet - 1 is the layer the line belongs to. Layers skipped by the stride still get
        // their start entry, with no lines in between.
        if (v > 0 && shownFar(v) && (startsSet - 1) % size_t(layerStride) == 0) {
            p.farLines.push_back(quint32(last));
            p.farLines.push_back(quint32(v));
        }
        // Advances at hidden vertices and skipped layers too, so the next line starts at its true
        // neighbour and doesn't bridge a gap.
        last = v;
    }
    // Layers that start at or after the last kept vertex, and the closing entry, get the final
    // line count.
    while (startsSet <= layers.size())
        p.farLayerStart[startsSet++] = quint32(p.farLines.size() / 2);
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
    // Deletes this object's own buffers before their names are overwritten; afterwards nothing
    // could free them.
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
    context = other.context;
    vertexBuffer = other.vertexBuffer;
    indexBuffer = other.indexBuffer;
    uploadedVertices = other.uploadedVertices;
    uploadedColors = other.uploadedColors;
    uploadDone = other.uploadDone;
    uploadedBytes = other.uploadedBytes;
    clientColors = std::move(other.clientColors);
    // The buffers are ours now.
    other.vertexBuffer = other.indexBuffer = 0;
    // Has to come before other.clear(), which would otherwise delete the buffers just taken over.
    other.context = nullptr;
    other.clear();
    return *this;
}

ToolpathDrawing::~ToolpathDrawing()
{
    // Buffers are deleted right away only if their context is current here.
    releaseGl();
}

void ToolpathDrawing::setToolpath(GcodeReader reader, const StlContainor &model)
{
    setToolpath(prepare(std::move(reader)), model);
}

void ToolpathDrawing::setToolpath(Prepared prepared, const StlContainor &model)
{
    clear();
    data_ = std::move(prepared);
    vertices = data_.reader.vertexCount();
    // Kept as a number of its own because upload() empties farLines; -1 means that far layers are
    // not reduced.
    farCount = data_.farLayerStart.empty() ? -1 : qint64(data_.farLines.size() / 2);
    bindModel(model);
    // Starts at the top layer, so the whole print shows; with no layers it is 0, not -1.
    current = qMax(0, layerCount() - 1);
}

// Records what isStaleFor() later compares. The size must come from the same facets as the
// samples, since it decides which facets the sample indices name.
void ToolpathDrawing::bindModel(const StlContainor &model)
{
    modelRevision = model.facets.revision();
    modelSize = model.facets.size();
    modelOffset = model.offset;
    modelSamples = samplesOf(model.facets);
}

void ToolpathDrawing::clear()
{
    releaseGl();
    data_ = Prepared();
    // Swapping with an empty vector gives the memory back, which clear() on the vector need not
    // do.
    std::vector<quint32>().swap(clientColors);
    modelSamples.clear();
    vertices = 0;
    farCount = -1;
    current = 0;
    uploadedVertices = uploadedColors = uploadedBytes = 0;
    uploadDone = false;
}

// Null when no context is current, on OpenGL ES, in a context other than the one holding the
// buffers, or when the 1.5 functions can't be had. Callers check vertexBuffer to tell whether null
// means falling back to arrays in memory or leaving the buffers alone.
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
    if (vertexBuffer || indexBuffer) {
        // Only in their own context; a context going away frees them anyway.
        if (QOpenGLFunctions_1_5 *f
            = context == QOpenGLContext::currentContext() ? gl() : nullptr) {
            const GLuint buffers[2] = {vertexBuffer, indexBuffer};
            f->glDeleteBuffers(indexBuffer ? 2 : 1, buffers);
        }
    }
    // The names are dropped even when nothing was deleted: in another context the same numbers
    // could belong to other buffers.
    vertexBuffer = indexBuffer = 0;
    context = nullptr;
}

bool ToolpathDrawing::isStaleFor(const StlContainor &model) const
{
    // The cheap checks come first, and equal sizes also guarantee that the sample indices below
    // lie within the model. The samples then catch changed geometry behind an equal revision and
    // size, at the cost of at most 32 facets.
    if (model.facets.revision() != modelRevision || model.facets.size() != modelSize
        || model.offset != modelOffset)
        return true;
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
    // With 10 layers, 12 becomes 9 and -3 becomes 0. The inner maximum keeps the upper bound from
    // falling to -1 when there are no layers.
    current = qBound(0, index, qMax(0, layerCount() - 1));
}

qint64 ToolpathDrawing::memoryBytes() const
{
    // Counts capacity, the memory really held, rather than the elements in use. Buffers in GL are
    // not part of it; uploadedBytes counts those.
    return data_.reader.memoryBytes()
        + qint64((data_.farLines.capacity() + data_.farLayerStart.capacity()
                  + clientColors.capacity())
                 * sizeof(quint32))
        + qint64(modelSamples.capacity() * sizeof(Facet));
}

// Sends about maxBytes per call, so a large toolpath can be spread over several frames. True means
// that draw() has all it needs; false means call again, in the context holding the buffers.
// Positions go first, colours after them, and the two uploaded counters say where the next call
// continues.
bool ToolpathDrawing::upload(qint64 maxBytes)
{
    if (uploadDone || vertices < 2)
        return uploadDone = true;
    QOpenGLFunctions_1_5 *f = gl();
    if (!f && vertexBuffer)
        return false; // not in the context that holds the buffers
    if (!f) {
        // No buffer objects: drawn from the reader's arrays as they are.
        if (clientColors.empty()) {
            clientColors.resize(size_t(vertices));
            colorsOf(data_.reader.features(), 0, vertices, clientColors.data());
        }
        return uploadDone = true;
    }
    const GcodeReader::Positions &xyz = data_.reader.positions();
    const GcodeReader::Features &kinds = data_.reader.features();
    if (!vertexBuffer) {
        context = QOpenGLContext::currentContext();
        f->glGenBuffers(1, &vertexBuffer);
        f->glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer);
        // One buffer holds all positions, 12 bytes a vertex, followed by all colours, 4 bytes
        // each: for 1000 vertices it is 16000 bytes and the colours start at byte 12000. It is
        // only reserved here and filled piece by piece below.
        f->glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices * 16), nullptr, GL_STATIC_DRAW);
        f->glBindBuffer(GL_ARRAY_BUFFER, 0);
        uploadedBytes = vertices * 16;
        if (!data_.farLines.empty()) {
            f->glGenBuffers(1, &indexBuffer);
            f->glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexBuffer);
            // The far lines go over whole, outside the byte budget, and their copy in memory is
            // then freed. From then on farLayerStart is what tells which lines belong to a layer.
            f->glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(data_.farLines.size() * 4),
                            data_.farLines.data(), GL_STATIC_DRAW);
            f->glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
            uploadedBytes += qint64(data_.farLines.size() * 4);
            std::vector<quint32>().swap(data_.farLines);
        }
    }
    f->glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer);
    // At least 65536 bytes, so that even a maxBytes of 0 makes progress: 5461 positions in one
    // call.
    qint64 budget = std::max<qint64>(maxBytes, 16 * 4096);
    if (uploadedVertices < vertices) {
        const qint64 count = std::min(vertices - uploadedVertices, budget / 12);
        f->glBufferSubData(GL_ARRAY_BUFFER, GLintptr(uploadedVertices * 12), GLsizeiptr(count * 12),
                           xyz.data() + uploadedVertices * 3);
        uploadedVertices += count;
        budget -= count * 12;
    }
    if (uploadedVertices == vertices) {
        // Colours a block at a time: never a second array of the whole size.
        constexpr qint64 block = 1 << 16;
        std::vector<quint32> scratch(size_t(std::min(block, vertices)));
        while (uploadedColors < vertices && budget > 0) {
            // The added 1 keeps the count above zero when fewer than 4 bytes of budget are left;
            // otherwise this loop would never end. The budget may thus be passed by a few bytes.
            const qint64 count = std::min({block, vertices - uploadedColors, budget / 4 + 1});
            colorsOf(kinds, uploadedColors, count, scratch.data());
            f->glBufferSubData(GL_ARRAY_BUFFER, GLintptr(vertices * 12 + uploadedColors * 4),
                               GLsizeiptr(count * 4), scratch.data());
            uploadedColors += count;
            budget -= count * 4;
        }
    }
    f->glBindBuffer(GL_ARRAY_BUFFER, 0);
    if (uploadedColors < vertices)
        return false;
    // Only after the last colour block, because the colours are worked out from the reader's
    // features. From here on vertices are taken from the buffer.
    data_.reader.releaseVertices();
    return uploadDone = true;
}

void ToolpathDrawing::draw(int platformHalfX, int platformHalfY)
{
    if (isEmpty() || vertices < 2)
        return;
    if (!uploadDone)
        upload(LLONG_MAX);
    QOpenGLFunctions_1_5 *f = vertexBuffer ? gl() : nullptr;
    if (vertexBuffer && !f)
        return; // another context than the one holding the buffers
    const std::vector<GcodeReader::Layer> &layers = data_.reader.layers();
    const GcodeReader::Layer &top = layers[size_t(current)];

    glPushMatrix();
    glTranslatef(-platformHalfX, -platformHalfY, 0.0f);
    // Saves what is changed below: the enables, the alpha and blend settings, the shade model and
    // the depth range. Client array states are not covered and are switched off by hand at the
    // end.
    glPushAttrib(GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT | GL_LIGHTING_BIT | GL_VIEWPORT_BIT);
    glDisable(GL_LIGHTING);
    glDisable(GL_TEXTURE_2D);
    glShadeModel(GL_FLAT);
    // The first layer lies a fraction of a millimetre above the platform,
    // closer than the depth buffer resolves from a distance: the toolpath
    // is pulled slightly towards the eye to stay in front of it.
    glDepthRange(0.0, 0.9999);
    // Multisampled lines cost software GL about twice as much.
    glDisable(GL_MULTISAMPLE);
    if (!travel) {
        glEnable(GL_ALPHA_TEST);
        glAlphaFunc(GL_GREATER, 0.5f);
    }
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    if (f) {
        f->glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer);
        glVertexPointer(3, GL_FLOAT, 0, byteOffset(0));
        glColorPointer(4, GL_UNSIGNED_BYTE, 0, byteOffset(vertices * 12));
    } else {
        glVertexPointer(3, GL_FLOAT, 0, data_.reader.positions().data());
        glColorPointer(4, GL_UNSIGNED_BYTE, 0, clientColors.data());
    }
    if (current > 0) {
        glEnable(GL_BLEND);
        // Source times constant plus nothing: lower layers come out as their own colour scaled by
        // belowFactor, whatever lies behind them. The alpha test looks at the colour before
        // blending, so hidden travel stays hidden here too.
        glBlendColor(belowFactor, belowFactor, belowFactor, 1.0f);
        glBlendFunc(GL_CONSTANT_COLOR, GL_ZERO);
        // Layers below near use the reduced lines, those from near up to the current one every
        // vertex. If exactBelow were 10 and current 50, near would be 40: layers 0 to 39 come from
        // the far lines and the strip starts at layer 40. Without far lines the strip starts at
        // the first layer.
        const int near = std::max(0, current - exactBelow);
        GLint first = GLint(layers.front().firstVertex);
        if (near > 0 && !data_.farLayerStart.empty()) {
            // The start of layer near is also the number of lines in all layers before it, so one
            // call from index 0 draws them; each line takes two indices.
            const GLsizei count = GLsizei(2 * data_.farLayerStart[size_t(near)]);
            if (count > 0 && f) {
                f->glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexBuffer);
                glDrawElements(GL_LINES, count, GL_UNSIGNED_INT, byteOffset(0));
                f->glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
            } else if (count > 0) {
                glDrawElements(GL_LINES, count, GL_UNSIGNED_INT, data_.farLines.data());
            }
            first = GLint(layers[size_t(near)].firstVertex);
        }
        // The extra vertex is the current layer's first, so the line leading to it is drawn
        // dimmed: from vertex 100 to a layer starting at 160 that makes 61 vertices and 60 lines.
        glDrawArrays(GL_LINE_STRIP, first, GLsizei(top.firstVertex + 1 - quint32(first)));
        glDisable(GL_BLEND);
    }
    // Drawn last and without blending, so the current layer has its full colours.
    if (top.endVertex > top.firstVertex)
        glDrawArrays(GL_LINE_STRIP, GLint(top.firstVertex),
                     GLsizei(top.endVertex - top.firstVertex));
    // A buffer left bound would make later client array pointers, such as those of the mesh
    // drawing, count as offsets into it.
    if (f)
        f->glBindBuffer(GL_ARRAY_BUFFER, 0);
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    glPopAttrib();
    glPopMatrix();
}

// Reports a layer's lines from the same data that draw() uses, read back from the buffers once
// they exist. Travel is left out even when it is shown. The result is empty for layers above the
// current one and when the buffers' context isn't current.
std::vector<ToolpathDrawing::Segment> ToolpathDrawing::drawnSegments(int layer) const
{
    std::vector<Segment> out;
    if (layer < 0 || layer > current || layer >= layerCount() || vertices < 2)
        return out;
    const GcodeReader::Layer &l = data_.reader.layers()[size_t(layer)];
    if (l.endVertex <= l.firstVertex)
        return out;
    QOpenGLFunctions_1_5 *f = vertexBuffer ? gl() : nullptr;
    if (vertexBuffer && !f)
        return out;
    // The layer's lines as drawn: between all its vertices, or the merged ones.
    std::vector<quint32> pairs;
    const bool whole = exactLayer(layer) || data_.farLayerStart.empty();
    if (whole) {
        for (quint32 v = l.firstVertex + 1; v < l.endVertex; ++v) {
            pairs.push_back(v - 1);
            pairs.push_back(v);
        }
    } else {
        const quint32 from = data_.farLayerStart[size_t(layer)];
        const quint32 to = data_.farLayerStart[size_t(layer) + 1];
        pairs.resize(2 * size_t(to - from));
        if (f && !pairs.empty()) {
            f->glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexBuffer);
            f->glGetBufferSubData(GL_ELEMENT_ARRAY_BUFFER, GLintptr(qint64(from) * 8),
                                  GLsizeiptr(pairs.size() * 4), pairs.data());
            f->glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
        } else if (!pairs.empty()) {
            std::copy(data_.farLines.begin() + 2 * from, data_.farLines.begin() + 2 * to,
                      pairs.begin());
        }
    }
    const qint64 first = l.firstVertex, count = qint64(l.endVertex) - first;
    std::vector<float> xyz(static_cast<size_t>(count * 3));
    std::vector<quint32> colors(static_cast<size_t>(count));
    if (f) {
        f->glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer);
        f->glGetBufferSubData(GL_ARRAY_BUFFER, GLintptr(first * 12), GLsizeiptr(count * 12),
                              xyz.data());
        // Colours lie behind the positions of all vertices, not just this layer's.
        f->glGetBufferSubData(GL_ARRAY_BUFFER, GLintptr(vertices * 12 + first * 4),
                              GLsizeiptr(count * 4), colors.data());
        f->glBindBuffer(GL_ARRAY_BUFFER, 0);
    } else {
        std::copy(data_.reader.positions().begin() + first * 3,
                  data_.reader.positions().begin() + (first + count) * 3, xyz.begin());
        std::copy(clientColors.begin() + first, clientColors.begin() + first + count,
                  colors.begin());
    }
    const auto point = [&](quint32 v) {
        // Indices count from the toolpath's first vertex, while the arrays here hold this layer
        // alone.
        const size_t i = size_t(v - first) * 3;
        return QVector3D(xyz[i], xyz[i + 1], xyz[i + 2]);
    };
    for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
        // Taken from the second vertex, as flat shading does for a line.
        const quint32 color = colors[pairs[i + 1] - first];
        if (color == featureRgba(GcodeReader::Travel))
            continue;
        Segment s;
        s.from = point(pairs[i]);
        s.to = point(pairs[i + 1]);
        s.feature = GcodeReader::OtherExtrusion;
        // The colour is the only trace of the feature left here. Where features share a colour,
        // the last one in the enumeration wins.
        for (int k = 0; k < GcodeReader::FeatureCount; ++k)
            if (featureRgba(GcodeReader::Feature(k)) == color)
                s.feature = GcodeReader::Feature(k);
        out.push_back(s);
    }
    return out;
}

#pragma once

#include <QColor>
#include <QVector3D>

#include <vector>

#include "gcodereader.h"
#include "stlcontainor.h"

class QOpenGLContext;
class QOpenGLFunctions_1_5;

// The G-code preview drawn by the view in place of the model: the reader's
// polyline of head positions, drawn straight from its arrays.
//
// Drawn as line strips with flat shading, so each segment takes the colour
// of the vertex it ends at (its feature). Travel vertices carry an alpha of
// 1/255 and an alpha test hides them unless travel is asked for. Every line
// is shaded by its direction (baked into its colour, so a frame costs no
// lighting), the layers below the current one as solid lines two pixels
// wide, slightly darker than the current layer, which is drawn wider. Each
// layer is a contiguous range of the polyline.
//
// The reader's positions go into GL buffers as they are, each followed by
// one colour per vertex worked out a block at a time, so there is never a
// second full copy of the toolpath in memory. The buffers hold pieces of
// the polyline (`chunkVertices`, neighbours sharing a vertex), since
// software GL takes long to set up one large buffer; a strip is drawn piece
// by piece. Once they are filled the reader's positions are given back: the
// GL driver keeps the only copy. Filling is spread over several calls
// (upload()), so a large toolpath never holds the event loop for long.
//
// Layers more than exactBelow below the current one are drawn simplified
// once the toolpath has more than farBudget vertices, as separate lines of
// an index buffer: only what shows from outside (no infill, inner walls or
// travel), and of that, runs of one feature lose all but every k-th vertex
// (k chosen so about farBudget stay) while the ends of every run stay; of
// more than 150 layers, only every few are drawn there (they lie closer
// together than a pixel at any usual zoom). Travel there, when shown, is
// drawn a whole run of travel moves at a time, every few runs where there
// are more than about farBudget. The current layer
// and the
// exactBelow layers under it are drawn whole. Software GL spends its time on
// the pixels of lines, so leaving out the infill is what keeps a frame of
// millions of segments quick.
//
// The toolpath remembers the model it was made for: its array's revision
// (new memory, size or contents), its offset and a few facets spread over it
// (rotate, scale and move rewrite every facet in place); once the model
// differs the toolpath is stale and the view drops it. The check costs the
// same for any model size, so every frame can make it.
class ToolpathDrawing
{
public:
    // What the lines are coloured by: their feature, or a value of each
    // segment on a colour ramp from the least to the most in the file.
    using ColorBy = GcodeReader::View;
    using Range = GcodeReader::Range;

    // The reader with its far-layer lines, built on any thread.
    struct Prepared
    {
        GcodeReader reader;
        // Pairs of vertex numbers, the merged lines of every layer in order
        // (no travel); empty when far layers are drawn from every vertex.
        std::vector<quint32> farLines;
        // Per layer, its first line in farLines; one more entry at the end.
        std::vector<quint32> farLayerStart;
        // The same for travel runs (pairs of vertex numbers) and where each
        // layer's start; empty when far layers are drawn whole.
        std::vector<quint32> farTravel;
        std::vector<quint32> farTravelStart;
        // Per vertex: the shade of the segment ending there (kept after the
        // positions go to the GL, to colour it again).
        std::vector<quint8, PageAllocator<quint8>> shades;
        // Vertices per GL buffer; no merged line crosses from one to the next.
        qint64 chunkVertices = defaultChunkVertices;
        // Fan and temperature over the extruding segments (the reader's
        // span every command, a cooldown after the print too).
        Range fanRange, temperatureRange;
    };
    static Prepared prepare(GcodeReader reader, qint64 farBudget = defaultFarBudget,
                            qint64 chunkVertices = defaultChunkVertices);

    ToolpathDrawing() = default;
    ToolpathDrawing(ToolpathDrawing &&other) noexcept;
    ToolpathDrawing &operator=(ToolpathDrawing &&other) noexcept;
    ToolpathDrawing(const ToolpathDrawing &) = delete;
    ToolpathDrawing &operator=(const ToolpathDrawing &) = delete;
    ~ToolpathDrawing();

    // Takes over the reader's toolpath.
    void setToolpath(GcodeReader reader, const StlContainor &model);
    void setToolpath(Prepared prepared, const StlContainor &model);
    // Remembers `model` as the one the toolpath belongs to.
    void bindModel(const StlContainor &model);
    // Frees the toolpath; its GL buffers too when their context is current
    // (otherwise they go with the context).
    void clear();
    bool isEmpty() const { return data_.reader.layers().empty(); }
    bool isStaleFor(const StlContainor &model) const;

    int layerCount() const { return int(data_.reader.layers().size()); }
    float layerZ(int index) const; // index 0 .. layerCount() - 1
    int currentLayer() const { return current; }
    void setCurrentLayer(int index);
    bool travelShown() const { return travel; }
    void setTravelShown(bool shown) { travel = shown; }
    // The summary and layers; the vertex arrays are empty once uploaded.
    const GcodeReader &data() const { return data_.reader; }
    qint64 vertexCount() const { return vertices; }
    // Lines of the far layers when merged, -1 when they are drawn whole.
    qint64 farLineCount() const { return farCount; }

    qint64 extrusionSegments() const { return data_.reader.summary().extrusionMoves; }
    // Bytes held in main memory for the toolpath by this object.
    qint64 memoryBytes() const;
    // Bytes handed to the GL driver.
    qint64 glBytes() const { return uploadedBytes; }

    // Fills the GL buffers, at most about `maxBytes` more per call, with the
    // view's context current; true once everything is in them.
    bool upload(qint64 maxBytes);
    bool isUploaded() const { return uploadDone; }

    static QColor featureColor(GcodeReader::Feature feature);
    // The ramp's colour at `t` from 0 (least) to 1 (most).
    static QColor rampColor(float t);
    // Colours every line by `by` from now on; the colours are worked out
    // and handed to the GL here, once (needs the context current).
    void setColorBy(ColorBy by);
    ColorBy colorBy() const { return coloring; }
    // The least and most value of a view in the file; not valid where the
    // file gives none.
    Range range(ColorBy by) const;
    // The value of a view for the segment ending at `vertex` (NaN: none).
    float valueAt(ColorBy by, qint64 vertex) const;
    // How much of its colour a layer below the current one keeps.
    static constexpr float belowFactor = 0.8f;
    // The darkest shade of a line, for lines seen along the light; colours
    // lie between this factor and 1 of their own.
    static constexpr float darkestShade = 0.85f;
    static constexpr float currentLineWidth = 3.0f;
    static constexpr float belowLineWidth = 2.0f;
    static constexpr int exactBelow = 2;
    static constexpr qint64 defaultFarBudget = 40000;
    static constexpr qint64 defaultChunkVertices = 1 << 18; // 4 MB a buffer

    // The tool head along the current layer: its first `moves` moves are
    // drawn (of layerMoves()), the head marked where the last one ends (at 0,
    // where the layer begins). Any value
    // beyond the layer's moves, or a new current layer, draws it whole.
    qint64 layerMoves() const;
    void setHeadMove(qint64 moves);
    qint64 headMove() const;
    // The vertex the head stands on, and the feature of the move ending
    // there (-1 and Travel for an empty toolpath).
    qint64 headVertex() const;
    GcodeReader::Feature featureAt(qint64 vertex) const;
    // The head's position in G-code space, read back from the GL (needs
    // the context current).
    QVector3D positionAt(qint64 vertex) const;
    // The extent of the drawn toolpath (extrusion and travel), G-code space.
    GcodeReader::Extent extent() const;

    // Draws under the current model-view matrix; G-code X and Y are measured
    // from the platform's corner, the view from its centre.
    void draw(int platformHalfX, int platformHalfY);

    // One line the frame draws for a layer, read back from what the GL
    // holds; needs the context current.
    struct Segment
    {
        QVector3D from, to;
        GcodeReader::Feature feature = GcodeReader::Travel;
    };
    // The segments a frame draws for `layer` (travel left out): every one
    // for the current layer and those just below, the merged ones further
    // down.
    std::vector<Segment> drawnSegments(int layer) const;
    // Travel lines a frame draws for a far layer (its runs, when travel is
    // shown and far layers are merged).
    std::vector<Segment> drawnTravel(int layer) const;

private:
    bool exactLayer(int layer) const { return layer >= current - exactBelow; }
    QOpenGLFunctions_1_5 *gl() const;
    void releaseGl();

    Prepared data_;
    qint64 vertices = 0;
    qint64 farCount = 0;
    quint64 modelRevision = 0;
    int modelSize = 0;
    QVector3D modelOffset;
    std::vector<Facet> modelSamples;
    int current = 0;
    bool travel = false;
    qint64 head = -1; // moves of the current layer drawn; -1: all
    ColorBy coloring = ColorBy::Feature;

    QOpenGLContext *context = nullptr;
    // One piece of the polyline in the GL: vertices [first, first + count)
    // with their colours after them, and the far lines (then the far
    // travel) that lie in it, numbered from `first`.
    struct Chunk
    {
        quint32 vertexBuffer = 0;
        quint32 indexBuffer = 0;
        qint64 first = 0, count = 0;
        qint64 lineStart = 0, lineCount = 0; // of all the far lines
        qint64 travelStart = 0, travelCount = 0;
    };
    std::vector<Chunk> chunks;
    size_t uploadedChunks = 0;
    // The chunk holding the segment that ends at `vertex`.
    size_t chunkOf(qint64 vertex) const;
    void bindChunk(QOpenGLFunctions_1_5 *f, const Chunk &c) const;
    // Positions and packed colours of vertices [first, first + count).
    void readBack(qint64 first, qint64 count, float *xyz, quint32 *colors) const;
    // Far lines [from, to) of the whole list (or of the travel), as pairs.
    std::vector<quint32> readLines(qint64 from, qint64 to, bool travelLines) const;
    bool uploadDone = false;
    qint64 uploadedBytes = 0;
    // Without buffer objects: colours beside the reader's arrays.
    std::vector<quint32> clientColors;
};

#pragma once

#include <QString>
#include <QtGlobal>
#include <qfloat16.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <vector>

#include "gcodefigures.h"
#include "machinelimits.h"

class QFile;

// Large arrays straight from the kernel: given back whole when freed, so a
// toolpath handed over to the GL leaves no heap behind (the C library keeps
// freed blocks below a threshold that grows with every large block freed).
template<typename T> struct PageAllocator
{
    using value_type = T;
    static constexpr size_t mappedFrom = 256 * 1024; // bytes

    PageAllocator() = default;
    template<typename U> PageAllocator(const PageAllocator<U> &) { }
    T *allocate(size_t n);
    void deallocate(T *p, size_t n);
    template<typename U> bool operator==(const PageAllocator<U> &) const { return true; }
    template<typename U> bool operator!=(const PageAllocator<U> &) const { return false; }
};

// Reads G-code (Marlin flavour: our engine's, and PrusaSlicer's, OrcaSlicer's,
// Bambu Studio's and Simplify3D's) into a summary and, unless asked for the
// summary only, a toolpath for drawing with every view's data.
//
// The toolpath is one polyline of head positions in file order: vertex i is
// where move i ended and segment i runs from vertex i - 1 to vertex i, so a
// move costs one position and one feature byte whether it extrudes or not.
// A layer is a contiguous range of that polyline. Moves that change only E
// (retractions and primes) add no vertex; their time goes to the segment
// after them.
//
// Per segment the views keep one byte each (speed, line width, layer
// height, flow: a code into a table of the file's values) and the move's
// time as a 16-bit float; fan and temperature change rarely and are kept as
// runs. So every view costs 6 bytes a segment beside the feature byte.
//
// A whole file is read once into memory and cut into chunks at line ends,
// parsed on all cores. A chunk starts from the state the text before it
// implies (position, modes, feed, feature, layer); where that guess differs
// from the state the chunk before actually ends in, the chunk is parsed
// again from the right state, so the result is always that of one pass in
// file order. Input may also arrive in pieces (addData), parsed as it comes;
// only a line split between two pieces is copied, and a line longer than
// maxLineLength is skipped rather than buffered.
class GcodeReader
{
public:
    // What a segment is, from the ";TYPE:" comment in force when it was
    // extruded. Extrusion in a layer numbered below zero is raft.
    enum Feature : quint8 {
        Travel = 0,
        WallOuter,
        WallInner,
        Skin,
        Fill,
        Support,
        SupportInterface,
        Skirt,
        PrimeTower,
        Raft,
        OtherExtrusion, // no ";TYPE:" yet, or one we do not know
        FeatureCount
    };
    // The engine's name for a feature ("WALL-OUTER"); "raft", "travel" and
    // "other" for the ones without a ";TYPE:" of their own.
    static const char *featureName(Feature feature);
    // Our kind for a slicer's feature name: the engine's ";TYPE:" names and
    // PrusaSlicer's, OrcaSlicer's, Bambu Studio's and Simplify3D's ones
    // ("External perimeter", "Outer wall", "outer perimeter"), in any case;
    // OtherExtrusion for a name we do not know.
    static Feature featureOfName(const char *begin, const char *end);

    // What a segment can be coloured by. Feature is the feature byte;
    // LayerTime is a layer's (Layer::seconds); the others are values of the
    // segment (value()).
    enum class View : quint8 {
        Feature,
        Speed, // mm/s, from the F word in force
        Width, // mm, ";WIDTH:" in force, else from E, the length and the height
        LayerHeight, // mm, ";HEIGHT:" in force, else the layer's Z step
        Flow, // mm^3/s of plastic at the move's speed
        Fan, // percent, M106/M107
        Temperature, // degrees C of the nozzle, M104/M109
        LayerTime, // seconds of the segment's layer
        Count
    };

    enum class Mode { Toolpath, SummaryOnly };
    using Positions = std::vector<float, PageAllocator<float>>;
    using Features = std::vector<Feature, PageAllocator<Feature>>;
    using Codes = std::vector<quint8, PageAllocator<quint8>>;
    using Times = std::vector<qfloat16, PageAllocator<qfloat16>>;

    // One byte per segment: 0 for none (a travel's width), else an index
    // into `table`. A file with up to 255 distinct values keeps them exactly;
    // with more, the codes are 255 even steps from the least to the most.
    struct Channel
    {
        Codes codes;
        std::vector<float> table; // table[0] is NaN
        float at(qint64 vertex) const
        {
            return vertex >= 0 && size_t(vertex) < codes.size() ? table[codes[size_t(vertex)]]
                                                                : std::nanf("");
        }
    };

    // A value in force from the segment ending at `vertex` on.
    struct Run
    {
        quint32 vertex = 0;
        float value = 0;
    };

    // The least and most value of a view over the extrusion segments, as
    // the file gives them (before any coding into bytes).
    struct Range
    {
        float min = 0;
        float max = 0;
        bool valid = false;
        void add(float v)
        {
            if (!valid || v < min)
                min = v;
            if (!valid || v > max)
                max = v;
            valid = true;
        }
    };

    struct Extent
    {
        double min[3] = {0, 0, 0};
        double max[3] = {0, 0, 0};
        bool valid = false;
        void add(const double p[3]);
    };

    struct Summary
    {
        int layerCount = 0; // from ";LAYER:" markers, else from Z changes with extrusion
        int extrudingLayerCount = 0; // of those, layers with at least one extrusion move
        int declaredLayerCount = -1; // ";LAYER_COUNT:", -1 when absent
        bool layerMarkers = false; // layers came from ";LAYER:" markers
        qint64 extrusionMoves = 0; // moves of the head that push filament
        qint64 travelMoves = 0; // moves of the head that do not
        qint64 retractions = 0; // E-only moves backwards
        qint64 primes = 0; // E-only moves forwards
        double filamentMm = 0; // net filament pushed: every E change, retractions included
        double extrudedMm = 0; // filament pushed by extrusion moves alone
        double featureFilamentMm[FeatureCount] = {}; // extrudedMm by feature
        double featurePathMm[FeatureCount] = {}; // length of the head's path by feature
        Extent travelExtent; // end points of travel moves
        Extent extrusionExtent; // both ends of extrusion moves
        qint64 lines = 0; // complete lines read
        qint64 garbageLines = 0; // lines that are not G-code, or commands with bad numbers
        qint64 skippedCommands = 0; // well-formed commands this reader does not follow
        qint64 overlongLines = 0; // lines over maxLineLength, skipped
        bool cutOffLastLine = false; // input ended inside a line, which was ignored

        // Our time estimate (see MachineLimits): every move planned with
        // trapezoids, junctions from the jerk limits, each layer from rest.
        double seconds = 0;
        double featureSeconds[FeatureCount] = {}; // adds up to seconds
        GcodeFigures stated; // what the file says of itself (checked)
        // Moves made before any F word, at MachineLimits::defaultFeedrate.
        qint64 defaultFeedMoves = 0;
        // Values ignored for the views and the estimate: F0, negative F;
        // negative or absurd temperatures; fan values outside 0..255.
        qint64 badFeeds = 0;
        qint64 badTemperatures = 0;
        qint64 badFans = 0;
        Range range[int(View::Count)]; // Feature: none; LayerTime: over layers
    };

    struct Layer
    {
        int number = 0; // the ";LAYER:" number; the index when found from Z
        float z = 0; // Z of the first extrusion move; the last Z seen if none
        quint32 firstVertex = 0; // the polyline of this layer runs
        quint32 endVertex = 0; // from firstVertex to endVertex - 1
        qint64 extrusionMoves = 0;
        double seconds = 0; // our estimate for the layer's moves
    };

    static constexpr int maxLineLength = 4096;

    // Shared with a reader working on another thread: the caller may ask it
    // to stop, and sees how far it got (bytes of work done out of total).
    struct Control
    {
        std::atomic<bool> cancel {false};
        std::atomic<qint64> done {0};
        std::atomic<qint64> total {0};
    };

    explicit GcodeReader(Mode mode = Mode::Toolpath);
    GcodeReader(GcodeReader &&other) noexcept;
    GcodeReader &operator=(GcodeReader &&other) noexcept;
    ~GcodeReader();

    // Before reading: the limits the time estimate plans with (T3's by
    // default) and the filament's diameter (1.75 mm) that widths and flow
    // are derived with.
    void setMachineLimits(const MachineLimits &limits) { machine = limits; }
    const MachineLimits &machineLimits() const { return machine; }
    void setFilamentDiameter(double mm) { filamentDiameter = mm; }
    // How a whole file is cut: threads 0 means every core; chunkBytes 0
    // means a size from the file's length and the threads. Small chunks let
    // a test put chunk edges anywhere.
    void setThreads(int count) { threadCount = count; }
    void setChunkBytes(qint64 bytes) { chunkSize = bytes; }
    // Reads G-code held in memory as one file, in chunks (as readOpenFile).
    void readAll(const char *data, qint64 size);

    // Reads the whole file; false with a message when it cannot be read.
    // An empty or non-G-code file reads fine: check the summary.
    bool readFile(const QString &path, QString *error = nullptr);
    // Reads an open file to its end, once. When a regular file's size
    // changes meanwhile the read fails rather than showing part of it. With
    // `control`, a cancel stops the read (false, no error text) within one
    // block.
    bool readOpenFile(QFile *file, QString *error = nullptr, Control *control = nullptr);
    // The message of a file that changed while it was read.
    static QString changedWhileReadText();

    // Streaming: pieces of any size, then finish() once at the end of input.
    void addData(const char *data, qint64 size);
    void finish();

    const Summary &summary() const { return sum; }
    const std::vector<Layer> &layers() const { return layerList; }
    // x, y, z per vertex, and the feature of the segment ending at it.
    const Positions &positions() const { return xyz; }
    const Features &features() const { return kinds; }
    qint64 vertexCount() const { return qint64(kinds.size()); }

    // Every view's data, per vertex like features(); for the Speed, Width,
    // LayerHeight and Flow views. A travel segment has a speed only.
    const Channel &channel(View view) const;
    // Seconds of the segment ending at each vertex (an E-only move's time
    // is in the segment after it).
    const Times &moveTimes() const { return times; }
    // Fan and temperature as runs in vertex order (the first run at the
    // first vertex where the file set one).
    const std::vector<Run> &runs(View view) const;
    // The value of `view` for the segment ending at `vertex`; NaN where it
    // has none (Feature, a travel's width, before a file's first M106).
    float value(View view, qint64 vertex) const;
    // The layer holding `vertex` (-1 when none).
    int layerOf(qint64 vertex) const;
    // Bytes held by the toolpath (capacity, not size).
    qint64 memoryBytes() const;
    // Gives back the per-vertex arrays once their data lives elsewhere (a
    // drawing's buffers); the summary and the layers stay. releaseVertices()
    // frees positions, features and the views; releasePositions() the
    // positions alone, keeping what recolouring needs.
    void releaseVertices();
    void releasePositions();

private:
    struct State;
    struct Chunk;
    struct Parser;
    friend struct Parser;

    Mode mode;
    MachineLimits machine;
    double filamentDiameter = 1.75;
    int threadCount = 0;
    qint64 chunkSize = 0;

    Summary sum;
    std::vector<Layer> layerList;
    Positions xyz;
    Features kinds;
    Channel channels[4]; // Speed, Width, LayerHeight, Flow
    Times times;
    std::vector<Run> fanRuns;
    std::vector<Run> temperatureRuns;

    // Streaming input and the parser behind it.
    std::unique_ptr<Parser> stream;
    std::vector<char> partial; // a line split between two addData() pieces
    bool partialOverlong = false;
    bool finished = false;

    // Time of E-only moves and dwells after the last segment.
    double trailingSeconds = 0;

    Parser *newParser(const State &start) const;
    void readAllWith(const char *data, qint64 size, Control *control);
    State guessStart(const char *data, const char *begin, const State &head, bool *guessedE) const;
    void join(std::vector<Chunk> &chunks, const char *data = nullptr, qint64 size = 0);
    struct Inputs;
    void takeChunks(std::vector<Chunk> &chunks, Inputs &inputs);
    void deriveViews(Inputs &inputs);
};

namespace pagememory {
void *map(size_t bytes);
void unmap(void *p, size_t bytes);
} // namespace pagememory

template<typename T> T *PageAllocator<T>::allocate(size_t n)
{
    const size_t bytes = n * sizeof(T);
    return static_cast<T *>(bytes >= mappedFrom ? pagememory::map(bytes) : ::operator new(bytes));
}

template<typename T> void PageAllocator<T>::deallocate(T *p, size_t n)
{
    const size_t bytes = n * sizeof(T);
    if (bytes >= mappedFrom)
        pagememory::unmap(p, bytes);
    else
        ::operator delete(p);
}

#pragma once

#include <QString>
#include <QtGlobal>

#include <atomic>
#include <vector>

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

// Reads G-code as our engine writes it (Marlin flavour) into a summary and,
// unless asked for the summary only, a toolpath for drawing.
//
// The toolpath is one polyline of head positions in file order: vertex i is
// where move i ended and segment i runs from vertex i - 1 to vertex i, so a
// move costs one position and one feature byte whether it extrudes or not.
// A layer is a contiguous range of that polyline. Moves that change only E
// (retractions and primes) add no vertex.
//
// Input may arrive in pieces (addData) or as a whole file (readFile). Lines
// are parsed where they lie; only a line split between two pieces is copied,
// and a line longer than maxLineLength is skipped rather than buffered.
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

    enum class Mode { Toolpath, SummaryOnly };
    using Positions = std::vector<float, PageAllocator<float>>;
    using Features = std::vector<Feature, PageAllocator<Feature>>;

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
    };

    struct Layer
    {
        int number = 0; // the ";LAYER:" number; the index when found from Z
        float z = 0; // Z of the first extrusion move; the last Z seen if none
        quint32 firstVertex = 0; // the polyline of this layer runs
        quint32 endVertex = 0; // from firstVertex to endVertex - 1
        qint64 extrusionMoves = 0;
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

    // Reads the whole file; false with a message when it cannot be read.
    // An empty or non-G-code file reads fine: check the summary.
    bool readFile(const QString &path, QString *error = nullptr);
    // Reads an open file to its end. A regular file is read twice (the
    // first pass sizes the arrays); when its size changes meanwhile the read
    // fails rather than showing part of it. With `control`, a cancel stops
    // the read (false, no error text) within one block.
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
    // Bytes held by the toolpath (capacity, not size).
    qint64 memoryBytes() const;
    // Gives back the per-vertex arrays once their data lives elsewhere (a
    // drawing's buffers); the summary and the layers stay.
    void releaseVertices();

private:
    void parseLine(const char *begin, const char *end);
    void comment(const char *begin, const char *end);
    // arcCode: 0 for a straight move, 2 or 3 for G2/G3.
    void move(const char *begin, const char *end, int arcCode);
    bool followArc(int arcCode, double cx, double cy, const double next[3], double de);
    // One straight piece of the head's path to `next`, extruding `de`.
    void step(const double next[3], double de);
    void setPosition(const char *begin, const char *end);
    void home(const char *begin, const char *end);
    void openLayer(int number);
    void pushVertex(Feature feature);

    Mode mode;
    Summary sum;
    std::vector<Layer> layerList;
    Positions xyz;
    Features kinds;
    std::vector<char> partial; // a line split between two addData() pieces
    bool partialOverlong = false;

    double pos[3] = {0, 0, 0};
    double e = 0;
    bool relativeXyz = false;
    bool relativeE = false;
    Feature type = OtherExtrusion;
    bool layerZFixed = false; // the current layer's Z came from an extrusion
    bool finished = false;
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

#pragma once

#include <QColor>
#include <QVector3D>

#include <vector>

#include "gcodereader.h"
#include "stlcontainor.h"

// The G-code preview drawn by the view in place of the model: the reader's
// polyline of head positions as one vertex array with a colour per vertex.
//
// Drawn as line strips with flat shading, so each segment takes the colour
// of the vertex it ends at (its feature). Travel vertices carry an alpha of
// 1/255 and an alpha test hides them unless travel is asked for; the layers
// below the current one are dimmed by a constant blend factor. Each layer is
// a contiguous range of the polyline, so a frame is two draw calls.
//
// The toolpath remembers the model it was made for: its array's revision
// (new memory, size or contents), its offset and a few facets spread over it
// (rotate, scale and move rewrite every facet in place); once the model
// differs the toolpath is stale and the view drops it. The check costs the
// same for any model size, so every frame can make it.
class ToolpathDrawing
{
public:
    // Takes over the reader's toolpath and builds the colours once.
    void setToolpath(GcodeReader reader, const StlContainor &model);
    void clear();
    bool isEmpty() const { return reader.layers().empty(); }
    bool isStaleFor(const StlContainor &model) const;

    int layerCount() const { return int(reader.layers().size()); }
    float layerZ(int index) const; // index 0 .. layerCount() - 1
    int currentLayer() const { return current; }
    void setCurrentLayer(int index);
    bool travelShown() const { return travel; }
    void setTravelShown(bool shown) { travel = shown; }
    const GcodeReader &data() const { return reader; }

    qint64 extrusionSegments() const { return reader.summary().extrusionMoves; }
    // Bytes held for the toolpath: reader and colours.
    qint64 memoryBytes() const;

    static QColor featureColor(GcodeReader::Feature feature);
    // How much of its colour a layer below the current one keeps.
    static constexpr float belowFactor = 0.4f;

    // Draws under the current model-view matrix; G-code X and Y are measured
    // from the platform's corner, the view from its centre.
    void draw(int platformHalfX, int platformHalfY) const;

private:
    GcodeReader reader;
    std::vector<quint32> colors; // RGBA bytes per vertex
    quint64 modelRevision = 0;
    int modelSize = 0;
    QVector3D modelOffset;
    std::vector<Facet> modelSamples;
    int current = 0;
    bool travel = false;
};

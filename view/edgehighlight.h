#pragma once

#include <QVector3D>

#include <vector>

// Edges drawn over everything in the view (the open edges of a checked
// model), in platform coordinates, two points an edge.
class EdgeHighlight
{
public:
    void setSegments(std::vector<QVector3D> points) { m_points = std::move(points); }
    void clear() { m_points.clear(); }
    bool isEmpty() const { return m_points.empty(); }
    int segmentCount() const { return int(m_points.size() / 2); }
    // With the platform's model-view matrix current; leaves the GL state
    // as it found it.
    void draw() const;

private:
    std::vector<QVector3D> m_points;
};

#include "toolpathdrawing.h"

#include <GL/gl.h>

#include <cstring>

namespace {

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

void ToolpathDrawing::setToolpath(GcodeReader newReader, const StlContainor &model)
{
    reader = std::move(newReader);
    quint32 palette[GcodeReader::FeatureCount];
    for (int f = 0; f < GcodeReader::FeatureCount; ++f)
        palette[f]
            = rgba(featureColor(GcodeReader::Feature(f)), f == GcodeReader::Travel ? 1 : 255);
    const std::vector<GcodeReader::Feature> &features = reader.features();
    std::vector<quint32>(features.size()).swap(colors);
    for (size_t i = 0; i < features.size(); ++i)
        colors[i] = palette[features[i] < GcodeReader::FeatureCount ? features[i] : 0];
    modelRevision = model.facets.revision();
    modelSize = model.facets.size();
    modelOffset = model.offset;
    modelSamples = samplesOf(model.facets);
    current = qMax(0, layerCount() - 1);
}

void ToolpathDrawing::clear()
{
    reader = GcodeReader();
    std::vector<quint32>().swap(colors);
    modelSamples.clear();
    current = 0;
}

bool ToolpathDrawing::isStaleFor(const StlContainor &model) const
{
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
    return reader.layers()[size_t(index)].z;
}

void ToolpathDrawing::setCurrentLayer(int index)
{
    current = qBound(0, index, qMax(0, layerCount() - 1));
}

qint64 ToolpathDrawing::memoryBytes() const
{
    return reader.memoryBytes() + qint64(colors.capacity() * sizeof(quint32));
}

void ToolpathDrawing::draw(int platformHalfX, int platformHalfY) const
{
    if (isEmpty() || colors.size() < 2)
        return;
    const std::vector<GcodeReader::Layer> &layers = reader.layers();
    const GcodeReader::Layer &top = layers[size_t(current)];

    glPushMatrix();
    glTranslatef(-platformHalfX, -platformHalfY, 0.0f);
    glPushAttrib(GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT | GL_LIGHTING_BIT | GL_VIEWPORT_BIT);
    glDisable(GL_LIGHTING);
    glDisable(GL_TEXTURE_2D);
    glShadeModel(GL_FLAT);
    // The first layer lies a fraction of a millimetre above the platform,
    // closer than the depth buffer resolves from a distance: the toolpath
    // is pulled slightly towards the eye to stay in front of it.
    glDepthRange(0.0, 0.9999);
    if (!travel) {
        glEnable(GL_ALPHA_TEST);
        glAlphaFunc(GL_GREATER, 0.5f);
    }
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, reader.positions().data());
    glColorPointer(4, GL_UNSIGNED_BYTE, 0, colors.data());
    if (current > 0) {
        glEnable(GL_BLEND);
        glBlendColor(belowFactor, belowFactor, belowFactor, 1.0f);
        glBlendFunc(GL_CONSTANT_COLOR, GL_ZERO);
        const GLint first = GLint(layers.front().firstVertex);
        glDrawArrays(GL_LINE_STRIP, first, GLsizei(top.firstVertex + 1 - quint32(first)));
        glDisable(GL_BLEND);
    }
    if (top.endVertex > top.firstVertex)
        glDrawArrays(GL_LINE_STRIP, GLint(top.firstVertex),
                     GLsizei(top.endVertex - top.firstVertex));
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    glPopAttrib();
    glPopMatrix();
}

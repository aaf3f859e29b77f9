#pragma once

#include <QVector3D>
#include <QVector>

#include <cstdint>
#include <vector>

#include "facetarray.h"

// Most facets the check, weld, split and simplify take: their corners are
// numbered in 32 bits. Larger meshes are reported as not checked.
constexpr int maxWeldedFacets = 0x55555550;

// The corners of a facet array welded on their exact coordinates: corner
// 3 * f + k of facet f is vertex `corner[3 * f + k]`.
struct WeldedMesh
{
    std::vector<std::uint32_t> corner;
    std::vector<QVector3D> vertices;
};
WeldedMesh weldExact(const FacetArray &facets);

// What is wrong with a mesh, counted on corners welded at their exact
// coordinates (a copy of a vertex written with the same bits is the same
// vertex).
struct MeshCheck
{
    int facets = 0;
    // Facets of zero area, or with two corners on one vertex.
    int degenerateFacets = 0;
    // Edges used by one facet only, and the loops they form.
    int openEdges = 0;
    int holes = 0;
    // Edges used by more than two facets.
    int nonManifoldEdges = 0;
    // Facets that would have to be turned over to agree with their
    // neighbours (the smaller side of each shell).
    int flippedFacets = 0;
    // Groups of facets that share no corner with each other.
    int shells = 0;
    // Signed volume enclosed (negative when the faces point inward).
    double volume = 0;
    // Volume enclosed once every piece agrees on its facets' orientation.
    double enclosedVolume = 0;
    // Length of the box's diagonal, to judge the volume against.
    double diagonal = 0;

    // Every edge has exactly two facets that agree on their direction, and
    // something is enclosed.
    bool closed() const
    {
        return facets > degenerateFacets && openEdges == 0 && nonManifoldEdges == 0
            && flippedFacets == 0 && !flat();
    }
    // Encloses nothing worth printing (a sheet, or its two sides).
    bool flat() const;
    bool insideOut() const { return volume < 0; }
    bool anyFault() const
    {
        return degenerateFacets || openEdges || nonManifoldEdges || flippedFacets || flat()
            || insideOut();
    }
    bool operator==(const MeshCheck &o) const
    {
        return facets == o.facets && degenerateFacets == o.degenerateFacets
            && openEdges == o.openEdges && holes == o.holes
            && nonManifoldEdges == o.nonManifoldEdges && flippedFacets == o.flippedFacets
            && shells == o.shells;
    }
};

// `openEdges` (when given) receives the open edges as pairs of points,
// `shells` the shell of every facet (0 .. count - 1, in order of first facet).
MeshCheck checkMesh(const FacetArray &facets, std::vector<QVector3D> *openEdges = nullptr,
                    std::vector<std::uint32_t> *shells = nullptr);

// The shell of every facet (0 .. count - 1, in order of first facet), from
// corners welded at their exact coordinates; returns the number of shells.
int shellLabels(const FacetArray &facets, std::vector<std::uint32_t> *labels);

// Signed volume of the facets (each its own share, whatever its neighbours).
double signedVolume(const Facet *begin, const Facet *end);

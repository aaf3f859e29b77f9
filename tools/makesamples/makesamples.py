#!/usr/bin/env python3
"""Writes the sample models in samples/ as binary STL.

    python3 tools/makesamples/makesamples.py [output-folder]

Every mesh is closed, with corners counter-clockwise seen from outside; the
script checks both (each edge used once in each direction, positive volume)
before writing. The output is the same on every run.
"""

import math
import os
import struct
import sys


def surface_of_revolution(profile, segments):
    """Triangles of the profile [(r, z), ...] turned about the Z axis.

    The profile runs from a point on the axis, outward and up, back to the
    axis; points with r == 0 are poles.
    """
    rings = []
    for r, z in profile:
        if r == 0:
            rings.append([(0.0, 0.0, z)])
        else:
            rings.append([(r * math.cos(2 * math.pi * i / segments),
                           r * math.sin(2 * math.pi * i / segments), z) for i in range(segments)])
    tris = []
    for lower, upper in zip(rings, rings[1:]):
        for i in range(segments):
            j = (i + 1) % segments
            if len(lower) == 1:
                tris.append((lower[0], upper[j], upper[i]))
            elif len(upper) == 1:
                tris.append((lower[i], lower[j], upper[0]))
            else:
                tris.append((lower[i], lower[j], upper[j]))
                tris.append((lower[i], upper[j], upper[i]))
    return tris


def calibration_cube(size=20.0, hole_diameter=8.0, segments=128):
    """A cube with a round hole through it from top to bottom."""
    h = size / 2
    radius = hole_diameter / 2

    def square_point(angle):
        # Where the ray from the centre at `angle` leaves the square.
        c, s = math.cos(angle), math.sin(angle)
        t = h / max(abs(c), abs(s))
        x, y = c * t, s * t
        # Snap the corners exactly.
        return (round(x, 9), round(y, 9))

    angles = [2 * math.pi * i / segments for i in range(segments)]
    outer = [square_point(a) for a in angles]
    inner = [(radius * math.cos(a), radius * math.sin(a)) for a in angles]
    tris = []
    for i in range(segments):
        j = (i + 1) % segments
        o0, o1, i0, i1 = outer[i], outer[j], inner[i], inner[j]
        # Top face (z = size), seen from above: counter-clockwise.
        tris.append(((*i0, size), (*o0, size), (*o1, size)))
        tris.append(((*i0, size), (*o1, size), (*i1, size)))
        # Bottom face (z = 0), seen from below.
        tris.append(((*i0, 0.0), (*o1, 0.0), (*o0, 0.0)))
        tris.append(((*i0, 0.0), (*i1, 0.0), (*o1, 0.0)))
        # Outer wall.
        tris.append(((*o0, 0.0), (*o1, 0.0), (*o1, size)))
        tris.append(((*o0, 0.0), (*o1, size), (*o0, size)))
        # Wall of the hole, facing the axis.
        tris.append(((*i0, 0.0), (*i1, size), (*i1, 0.0)))
        tris.append(((*i0, 0.0), (*i0, size), (*i1, size)))
    # The corners of the square lie on the sampled angles when segments is a
    # multiple of 8, so the flat sides stay flat.
    assert segments % 8 == 0
    return tris


def mushroom(segments=96, dome_steps=24):
    """A stem under a wide domed cap: the flat underside is a 13 mm overhang."""
    stem_radius, stem_height = 5.0, 15.0
    cap_radius, cap_height = 18.0, 12.0
    profile = [(0.0, 0.0), (stem_radius, 0.0), (stem_radius, stem_height), (cap_radius, stem_height)]
    for k in range(1, dome_steps):
        phi = 0.5 * math.pi * k / dome_steps
        profile.append((cap_radius * math.cos(phi), stem_height + cap_height * math.sin(phi)))
    profile.append((0.0, stem_height + cap_height))
    return surface_of_revolution(profile, segments)


def torus(major=20.0, minor=6.0, segments=72, sides=36):
    """A ring lying flat on the platform."""
    def point(i, k):
        # The seams reuse the first ring's corners exactly, or the ring is
        # open where 2 pi rounds differently from 0.
        i, k = i % segments, k % sides
        u = 2 * math.pi * i / segments
        v = 2 * math.pi * k / sides
        r = major + minor * math.cos(v)
        return (r * math.cos(u), r * math.sin(u), minor + minor * math.sin(v))

    tris = []
    for i in range(segments):
        for k in range(sides):
            a, b = point(i, k), point(i + 1, k)
            c, d = point(i + 1, k + 1), point(i, k + 1)
            tris.append((a, b, c))
            tris.append((a, c, d))
    return tris


def check(name, tris):
    def key(p):
        return tuple(round(c, 5) for c in p)

    edges = {}
    volume = 0.0
    for a, b, c in tris:
        for p, q in ((a, b), (b, c), (c, a)):
            e = (key(p), key(q))
            edges[e] = edges.get(e, 0) + 1
        volume += (a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0])
                   + a[2] * (b[0] * c[1] - b[1] * c[0])) / 6
    for (p, q), n in edges.items():
        if n != 1 or edges.get((q, p)) != 1:
            raise SystemExit(f"{name}: edge {p} -> {q} is not shared by exactly two facets")
    if volume <= 0:
        raise SystemExit(f"{name}: facets face inward")
    return volume


def normal(a, b, c):
    u = [a[k] - b[k] for k in range(3)]
    v = [b[k] - c[k] for k in range(3)]
    n = (u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0])
    length = math.sqrt(sum(x * x for x in n))
    return tuple(x / length for x in n) if length > 0 else (0.0, 0.0, 0.0)


def write(path, header, tris):
    data = bytearray(header.encode("ascii").ljust(80, b"\0"))
    data += struct.pack("<i", len(tris))
    for a, b, c in tris:
        data += struct.pack("<12fh", *normal(a, b, c), *a, *b, *c, 0)
    with open(path, "wb") as f:
        f.write(data)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "..", "samples")
    os.makedirs(out, exist_ok=True)
    models = [
        ("calibration_cube_20mm.stl", "ZELT sample: 20 mm calibration cube, 8 mm hole", calibration_cube()),
        ("mushroom.stl", "ZELT sample: mushroom, 36 mm cap over a 10 mm stem", mushroom()),
        ("torus.stl", "ZELT sample: torus lying flat, 52 mm across", torus()),
    ]
    for name, header, tris in models:
        volume = check(name, tris)
        xs = [p[0] for t in tris for p in t]
        ys = [p[1] for t in tris for p in t]
        zs = [p[2] for t in tris for p in t]
        write(os.path.join(out, name), header, tris)
        print(f"{name}: {len(tris)} facets, {max(xs) - min(xs):.1f} x {max(ys) - min(ys):.1f} x "
              f"{max(zs) - min(zs):.1f} mm, {volume / 1000:.2f} cm3")


if __name__ == "__main__":
    main()

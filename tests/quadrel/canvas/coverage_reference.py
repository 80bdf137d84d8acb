#!/usr/bin/python3
"""Exact pixel coverage of paths, computed with shapely, for the rasterizer
tests.

Reads cases from the file named on the command line:
    case W H R          an image of W x H pixels and R closed rings
    x0 y0 x1 y1 ...     one line per ring, vertices in 1/256 pixel
For each case prints two lines of W*H numbers, row by row:
    winding  |sum over faces of winding * area(face & pixel)|, at most 1
    nonzero  area of the pixel where the winding number is not zero
The plane is cut into faces by all ring edges (shapely's noding and
polygonize); each face's winding number comes from the rings at a point
inside it.
"""
import sys

from shapely.geometry import LineString, Point, box
from shapely.ops import polygonize, unary_union


def winding_number(rings, x, y):
    """Signed crossings of the ray from (x, y) towards +x."""
    w = 0
    for ring in rings:
        n = len(ring)
        for i in range(n):
            (ax, ay), (bx, by) = ring[i], ring[(i + 1) % n]
            if ay <= y < by and (bx - ax) * (y - ay) - (x - ax) * (by - ay) > 0:
                w += 1
            elif by <= y < ay and (bx - ax) * (y - ay) - (x - ax) * (by - ay) < 0:
                w -= 1
    return w


def coverage(width, height, rings):
    lines = []
    for ring in rings:
        for i in range(len(ring)):
            a, b = ring[i], ring[(i + 1) % len(ring)]
            if a != b:
                lines.append(LineString([a, b]))
    winding = [[0.0] * width for _ in range(height)]
    nonzero = [[0.0] * width for _ in range(height)]
    if lines:
        for face in polygonize(unary_union(lines)):
            inside = face.representative_point()
            w = winding_number(rings, inside.x, inside.y)
            if w == 0:
                continue
            minx, miny, maxx, maxy = face.bounds
            for py in range(max(0, int(miny)), min(height, int(maxy) + 1)):
                for px in range(max(0, int(minx)), min(width, int(maxx) + 1)):
                    area = face.intersection(box(px, py, px + 1, py + 1)).area
                    if area > 0:
                        winding[py][px] += w * area
                        nonzero[py][px] += area
    return ([min(1.0, abs(v)) for row in winding for v in row],
            [min(1.0, v) for row in nonzero for v in row])


def main():
    tokens = open(sys.argv[1]).read().split('\n')
    out = []
    i = 0
    while i < len(tokens):
        head = tokens[i].split()
        i += 1
        if not head:
            continue
        assert head[0] == 'case'
        width, height, count = int(head[1]), int(head[2]), int(head[3])
        rings = []
        for _ in range(count):
            v = [int(t) / 256.0 for t in tokens[i].split()]
            i += 1
            rings.append(list(zip(v[0::2], v[1::2])))
        w, nz = coverage(width, height, rings)
        out.append(' '.join('%.6f' % x for x in w))
        out.append(' '.join('%.6f' % x for x in nz))
    sys.stdout.write('\n'.join(out) + '\n')


if __name__ == '__main__':
    main()

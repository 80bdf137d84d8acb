#!/usr/bin/python3
"""The canvas's geometry, computed in double precision, and the exact
coverage of the filled paths (shapely, through coverage_reference), for the
canvas tests.

Reads scenes from the file named on the command line, one command a line:
    scene W H            a new W x H image, identity transform
    translate tx ty | scale sx sy
    beginPath | closePath | fill
    moveTo x y | lineTo x y | bezierCurveTo x1 y1 x2 y2 x3 y3
    rect x y w h | arc x y r a0 a1 anticlockwise(0/1) | fillCircle x y r
Each scene holds exactly one fill. For each scene prints one line of W*H
coverages (the winding area under the non-zero rule, at most 1).

The geometry is that of a web canvas limited to fills: arcs run clockwise
on screen from a0 to a1 (anticlockwise the other way), as Bezier curves of
at most a quarter turn, with control points at (4/3) tan(quarter of the
segment angle) times the radius along the tangents; a curve is split in
halves until its two control points lie within sqrt(1/2) pixel of its chord
(the sum of their distances); points are cut to 1/256 pixel toward zero.
A line, curve or arc with no point yet starts its subpath at its first
point; every subpath is closed when the next begins and when filled.
"""
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from coverage_reference import coverage  # noqa: E402


def fixed(v):
    return math.trunc(v * 256) / 256.0


class Scene:
    def __init__(self, width, height):
        self.width, self.height = width, height
        self.a, self.b, self.c, self.d, self.e, self.f = 1.0, 0.0, 0.0, 0.0, 1.0, 0.0
        self.rings = []
        self.ring = None
        self.current = None  # unrounded current point, device space

    def device(self, x, y):
        return (self.a * x + self.b * y + self.c, self.d * x + self.e * y + self.f)

    def begin(self):
        self.rings, self.ring, self.current = [], None, None

    def close(self):
        if self.ring and len(self.ring) > 1:
            self.rings.append(self.ring)
        self.ring = None

    def start(self, p):
        self.close()
        self.ring = [(fixed(p[0]), fixed(p[1]))]
        self.current = p

    def line(self, p):
        if self.ring is None:
            self.start(p)
            return
        self.ring.append((fixed(p[0]), fixed(p[1])))
        self.current = p

    def curve(self, p1, p2, p3):
        if self.ring is None:
            self.start(p1)
        self.flatten(self.current, p1, p2, p3)
        self.current = p3

    def flatten(self, p0, p1, p2, p3, depth=0):
        dx, dy = p3[0] - p0[0], p3[1] - p0[1]
        chord2 = dx * dx + dy * dy
        if chord2 == 0:
            flat = ((p1[0] - p0[0]) ** 2 + (p1[1] - p0[1]) ** 2
                    + (p2[0] - p0[0]) ** 2 + (p2[1] - p0[1]) ** 2) < 0.5
        else:
            s = (abs(dy * (p1[0] - p3[0]) - dx * (p1[1] - p3[1]))
                 + abs(dy * (p2[0] - p3[0]) - dx * (p2[1] - p3[1])))
            flat = s * s < 0.5 * chord2
        if flat or depth >= 24:
            self.ring.append((fixed(p3[0]), fixed(p3[1])))
            return
        mid = lambda u, v: ((u[0] + v[0]) / 2, (u[1] + v[1]) / 2)
        p01, p12, p23 = mid(p0, p1), mid(p1, p2), mid(p2, p3)
        p012, p123 = mid(p01, p12), mid(p12, p23)
        p0123 = mid(p012, p123)
        self.flatten(p0, p01, p012, p0123, depth + 1)
        self.flatten(p0123, p123, p23, p3, depth + 1)

    def arc(self, x, y, r, a0, a1, anticlockwise):
        sweep = a1 - a0
        if not anticlockwise:
            sweep = 2 * math.pi if sweep >= 2 * math.pi else sweep % (2 * math.pi)
        else:
            sweep = -2 * math.pi if sweep <= -2 * math.pi else -((-sweep) % (2 * math.pi))
        self.line(self.device(x + r * math.cos(a0), y + r * math.sin(a0)))
        if r < 0.0001 or sweep == 0:
            return
        n = max(1, math.ceil((abs(sweep) - 0.01) / (math.pi / 2)))
        phi = sweep / n
        k = 4.0 / 3.0 * math.tan(phi / 4) * r
        for i in range(n):
            t0, t1 = a0 + i * phi, a0 + (i + 1) * phi
            p1 = (x + r * math.cos(t0) - k * math.sin(t0), y + r * math.sin(t0) + k * math.cos(t0))
            p2 = (x + r * math.cos(t1) + k * math.sin(t1), y + r * math.sin(t1) - k * math.cos(t1))
            p3 = (x + r * math.cos(t1), y + r * math.sin(t1))
            self.curve(self.device(*p1), self.device(*p2), self.device(*p3))

    def fill(self):
        self.close()
        return coverage(self.width, self.height, self.rings)[0]


def main():
    out = []
    scene = None
    for line in open(sys.argv[1]):
        t = line.split()
        if not t:
            continue
        op, v = t[0], [float(x) for x in t[1:]]
        if op == 'scene':
            scene = Scene(int(v[0]), int(v[1]))
        elif op == 'translate':
            scene.c += scene.a * v[0] + scene.b * v[1]
            scene.f += scene.d * v[0] + scene.e * v[1]
        elif op == 'scale':
            scene.a *= v[0]
            scene.d *= v[0]
            scene.b *= v[1]
            scene.e *= v[1]
        elif op == 'beginPath':
            scene.begin()
        elif op == 'closePath':
            if scene.ring:
                scene.ring.append(scene.ring[0])
                scene.current = scene.ring[0]
        elif op == 'moveTo':
            scene.start(scene.device(*v))
        elif op == 'lineTo':
            scene.line(scene.device(*v))
        elif op == 'bezierCurveTo':
            scene.curve(scene.device(v[0], v[1]), scene.device(v[2], v[3]), scene.device(v[4], v[5]))
        elif op == 'rect':
            x, y, w, h = v
            scene.start(scene.device(x, y))
            for p in ((x + w, y), (x + w, y + h), (x, y + h), (x, y)):
                scene.line(scene.device(*p))
        elif op == 'arc':
            scene.arc(v[0], v[1], v[2], v[3], v[4], v[5] != 0)
        elif op == 'fillCircle':
            scene.begin()
            scene.start(scene.device(v[0] + v[2], v[1]))
            scene.arc(v[0], v[1], v[2], 0, 2 * math.pi, False)
            out.append(' '.join('%.6f' % c for c in scene.fill()))
        elif op == 'fill':
            out.append(' '.join('%.6f' % c for c in scene.fill()))
        else:
            raise ValueError(op)
    sys.stdout.write('\n'.join(out) + '\n')


if __name__ == '__main__':
    main()

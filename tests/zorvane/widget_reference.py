#!/usr/bin/python3
"""Independent renderings of the editor's own widgets, drawn by cairo from
the widgets' geometry computed here in double precision.

Reads scenes from the file named on the command line, one a line, words
separated by blanks; colours are four numbers r g b a (0-255):

  pingpong W H colour  then one line per path command, "M x y", "L x y" or
                       "C x1 y1 x2 y2 x y" (units of the 960 x 600 frame,
                       before its offset of 190, 40), closed by "end"
  taptempo W H border fraction lines bar
                       border: the fraction of H; fraction: the bar's share
                       of W
  eqview W H lineWidth pointRadius low mid high cross1 cross2 veil
         peaks rms line1 point1 line2 point2 ... line5 point5 veil-colour
                       followed by two lines of 192 numbers, the peak and
                       the RMS curves in dB

For each scene writes W*H*3 bytes to standard output: the red, green and
blue of every pixel, row by row, over transparent black (cairo's
premultiplied colour, which is what blending toward a colour by its
coverage gives).
"""
import math
import sys

import cairo
import numpy as np

FRAME_W, FRAME_H, OFFSET_X, OFFSET_Y = 960.0, 600.0, 190.0, 40.0


def colour(ctx, c):
    r, g, b, a = c
    ctx.set_source_rgba(r / 255.0, g / 255.0, b / 255.0, a / 255.0)


def rgb_bytes(surface, w, h):
    surface.flush()
    data = np.ndarray((h, surface.get_stride() // 4), dtype=np.uint32, buffer=surface.get_data())[:, :w]
    r = (data >> 16) & 255
    g = (data >> 8) & 255
    b = data & 255
    return np.stack([r, g, b], axis=-1).astype(np.uint8).tobytes()


def new_scene(w, h):
    surface = cairo.ImageSurface(cairo.FORMAT_ARGB32, w, h)
    ctx = cairo.Context(surface)
    ctx.set_fill_rule(cairo.FILL_RULE_WINDING)
    ctx.set_antialias(cairo.ANTIALIAS_GRAY)
    return surface, ctx


def polygon(ctx, points, c):
    colour(ctx, c)
    ctx.new_path()
    ctx.move_to(*points[0])
    for p in points[1:]:
        ctx.line_to(*p)
    ctx.close_path()
    ctx.fill()


def pingpong(w, h, c, commands):
    surface, ctx = new_scene(w, h)
    sx, sy = w / FRAME_W, h / FRAME_H

    def at(x, y):
        return ((x + OFFSET_X) * sx, (y + OFFSET_Y) * sy)

    colour(ctx, c)
    ctx.new_path()
    for op, v in commands:
        if op == "M":
            ctx.close_path()
            ctx.move_to(*at(*v))
        elif op == "L":
            ctx.line_to(*at(*v))
        else:
            ctx.curve_to(*at(v[0], v[1]), *at(v[2], v[3]), *at(v[4], v[5]))
    ctx.close_path()
    ctx.fill()
    return rgb_bytes(surface, w, h)


def taptempo(w, h, border, fraction, lines, bar):
    surface, ctx = new_scene(w, h)
    b = border * h
    # The frame: four bars b thick just inside the edges, then the bar
    # from the left edge over them.
    for x0, y0, x1, y1 in ((0, 0, w, b), (0, h - b, w, h), (0, 0, b, h), (w - b, 0, w, h)):
        polygon(ctx, [(x0, y0), (x1, y0), (x1, y1), (x0, y1)], lines)
    polygon(ctx, [(0, 0), (fraction * w, 0), (fraction * w, h), (0, h)], bar)
    return rgb_bytes(surface, w, h)


def eqview(w, h, line_width, point_radius, gains, crossovers, veil, colours, peaks, rms):
    surface, ctx = new_scene(w, h)

    def x_of(f):
        # Logarithmic from 20 Hz (left edge) to 20 kHz (right edge).
        f = max(f, 1.0)
        return w * min(1.0, max(0.0, math.log(f / 20.0) / math.log(1000.0)))

    def gain_y(db):
        return h - (db + 24.0) * h / 36.0

    def level_y(db):
        return h - (db + 90.0) * h / 110.0

    bins = [0.0] + [x_of(20.0 + 19980.0 * k / 191.0) for k in range(1, 192)]
    used = list(range(0, 22)) + list(range(23, 192, 2))
    for curve, c in ((peaks, colours["peaks"]), (rms, colours["rms"])):
        polygon(ctx, [(0, h)] + [(bins[k], level_y(curve[k])) for k in used] + [(w, h)], c)

    lw, r = line_width * h, point_radius * h
    lo, hi = min(crossovers), max(crossovers)
    centres = (math.sqrt(20.0 * lo), math.sqrt(lo * hi), math.sqrt(hi * 20000.0))
    cx = [x_of(c) for c in crossovers]
    cl, ch = min(cx), max(cx)
    segments = ((0, cl - lw / 2), (cl + lw / 2, ch - lw / 2), (ch + lw / 2, w))

    def diamond(x, y, c):
        polygon(ctx, [(x, y - r), (x + r, y), (x, y + r), (x - r, y)], c)

    for band in range(3):
        x, y = x_of(centres[band]), gain_y(gains[band])
        s0, s1 = segments[band]
        line_c, point_c = colours["handles"][band]
        if s1 > s0:
            polygon(ctx, [(s0, y - lw / 2), (s1, y - lw / 2), (s1, y + lw / 2), (s0, y + lw / 2)], line_c)
        diamond(x, y, point_c)
    for i in range(2):
        line_c, point_c = colours["handles"][3 + i]
        x = cx[i]
        polygon(ctx, [(x - lw / 2, 0), (x + lw / 2, 0), (x + lw / 2, h - 1), (x - lw / 2, h - 1)], line_c)
        diamond(x, h / 2.0, point_c)
    if veil:
        polygon(ctx, [(0, 0), (w, 0), (w, h), (0, h)], colours["veil"])
    return rgb_bytes(surface, w, h)


def colours_from(words):
    return [tuple(int(v) for v in words[i:i + 4]) for i in range(0, len(words), 4)]


def main():
    lines = open(sys.argv[1]).read().split("\n")
    out = sys.stdout.buffer
    i = 0
    while i < len(lines):
        words = lines[i].split()
        i += 1
        if not words:
            continue
        kind, w, h = words[0], int(words[1]), int(words[2])
        if kind == "pingpong":
            c = colours_from(words[3:7])[0]
            commands = []
            while lines[i].strip() != "end":
                parts = lines[i].split()
                commands.append((parts[0], [float(v) for v in parts[1:]]))
                i += 1
            i += 1
            out.write(pingpong(w, h, c, commands))
        elif kind == "taptempo":
            border, fraction = float(words[3]), float(words[4])
            lines_c, bar_c = colours_from(words[5:13])
            out.write(taptempo(w, h, border, fraction, lines_c, bar_c))
        elif kind == "eqview":
            line_width, point_radius = float(words[3]), float(words[4])
            gains = [float(v) for v in words[5:8]]
            crossovers = [float(v) for v in words[8:10]]
            veil = words[10] == "1"
            cs = colours_from(words[11:])
            colours = {"peaks": cs[0], "rms": cs[1],
                       "handles": [(cs[2 + 2 * n], cs[3 + 2 * n]) for n in range(5)], "veil": cs[12]}
            peaks = [float(v) for v in lines[i].split()]
            rms = [float(v) for v in lines[i + 1].split()]
            i += 2
            out.write(eqview(w, h, line_width, point_radius, gains, crossovers, veil, colours, peaks, rms))
        else:
            raise SystemExit("unknown scene " + kind)


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""The rooms of the tree and what each uses, read from the #include lines.

  scripts/architecture-svg.py [--svg docs/architecture.svg] [--check]

A room is a folder of sources (src/eq, src/host/live, tools, ...); the two
public headers are rooms of their own, each in its layer: stereq.h is the
engine's face, stereq_host.h the host library's. Room A uses room B when a
file of A includes a file of B; the Python package uses the libraries it
loads with ctypes. --svg draws the rooms in their layers (clients above the
host library above the engine) with an arrow for each use; --check fails,
naming the include, when a room uses one of a higher layer or a client uses
the host library's or the engine's insides rather than the public headers.
Tests and benchmarks are white-box and left out. Standard library only.
"""
import argparse
import html
import math
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

ENGINE, HOST, CLIENT = 0, 1, 2
LAYER_NAMES = {ENGINE: "engine", HOST: "host library", CLIENT: "clients"}

# Every room: its layer, a few words on it (the picture's caption) and its
# place in the picture (column, row within its layer's band), chosen so that
# the public header stands atop its layer and arrows mostly run downwards.
ROOMS = [
    ("include/stereq/stereq.h", ENGINE, "the engine's C API", (4, 0)),
    ("src/stream", ENGINE, "Process, sample paths, fades", (2.5, 1.5)),
    ("src/interface", ENGINE, "exports, instance, settings", (1, 1)),
    ("src/stream/x86", ENGINE, "SSE2/AVX2 conversions", (2, 2.6)),
    ("src/stream/arm", ENGINE, "NEON conversions", (3.2, 2.6)),
    ("src/eq", ENGINE, "designer, cascades, wavefront", (0, 2)),
    ("src/eq/x86", ENGINE, "SSE2/AVX2 kernels", (0, 3)),
    ("src/eq/arm", ENGINE, "NEON kernel", (1, 3)),
    ("include/stereq/stereq_host.h", HOST, "the host library's C API", (2, 0)),
    ("src/host/api", HOST, "preset C functions", (0, 1)),
    ("src/host/live", HOST, "live equaliser, chains", (1.3, 1)),
    ("src/host/audio", HOST, "container rules", (2.9, 1.75)),
    ("src/host/files", HOST, "careful output files", (0, 2.1)),
    ("src/host/presets", HOST, "readers, plan, writers", (1, 2)),
    ("src/host/fit", HOST, "target curves, fits", (2.6, 1)),
    ("tools", CLIENT, "the stereq program", (0, 0)),
    ("plugins/lv2", CLIENT, "LV2 plugin", (1, 0)),
    ("plugins/ladspa", CLIENT, "LADSPA plugin", (2, 0)),
    ("python/stereq", CLIENT, "Python package (ctypes)", (3, 0)),
    ("examples", CLIENT, "a minimal C host", (4, 0)),
    ("plugins/common", CLIENT, "controls, per-block logic", (1.5, 1)),
]
LAYER = {name: layer for name, layer, _, _ in ROOMS}
CAPTION = {name: caption for name, _, caption, _ in ROOMS}
PLACE = {name: place for name, _, _, place in ROOMS}
PUBLIC = {"include/stereq/stereq.h", "include/stereq/stereq_host.h"}

# Where quoted includes are looked up after the including file's own folder
# (the build's include directories).
INCLUDE_DIRS = ["src", "include", "plugins/common", "plugins/lv2", "tools"]
SOURCE = re.compile(r"\.(c|cc|cpp|h|hpp)$")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]', re.M)
# What the Python package loads: library names in its loader.
LOADS = {"libstereq_host": "include/stereq/stereq_host.h", "libstereq.": "include/stereq/stereq.h"}


def room_of(path):
    """The room a file belongs to (the longest room that holds it), or None."""
    best = None
    for name in LAYER:
        if path == name or path.startswith(name + "/"):
            if best is None or len(name) > len(best):
                best = name
    return best


def resolve(including, kind, target):
    """The tree path an include names, or None for a system header."""
    candidates = []
    if kind == '"':
        candidates.append(os.path.normpath(os.path.join(os.path.dirname(including), target)))
    candidates += [os.path.normpath(os.path.join(d, target)) for d in INCLUDE_DIRS]
    for c in candidates:
        if os.path.isfile(os.path.join(ROOT, c)):
            return c
    return None


def scan():
    """Uses between rooms: {(from, to): [(file, line, include)]}, and each room's files and lines."""
    uses, size, homeless = {}, {name: [0, 0] for name in LAYER}, []
    for top in sorted({n.split("/")[0] for n in LAYER}):
        for folder, dirs, files in os.walk(os.path.join(ROOT, top)):
            dirs.sort()
            for f in sorted(files):
                path = os.path.relpath(os.path.join(folder, f), ROOT)
                room = room_of(path)
                if room is None:
                    if SOURCE.search(f) and path.startswith(("src/", "include/", "plugins/")):
                        homeless.append(path)
                    continue
                with open(os.path.join(ROOT, path), encoding="utf-8", errors="replace") as fh:
                    text = fh.read()
                if SOURCE.search(f) or (f.endswith(".py") and top == "python"):
                    size[room][0] += 1
                    size[room][1] += text.count("\n")
                found = []
                if SOURCE.search(f):
                    for m in INCLUDE.finditer(text):
                        line = text.count("\n", 0, m.start()) + 1
                        to = resolve(path, m.group(1), m.group(2))
                        if to is not None:
                            found.append((room_of(to), line, m.group(2)))
                elif f.endswith(".py"):
                    for key, header in LOADS.items():
                        i = text.find(key)
                        if i >= 0:
                            found.append((header, text.count("\n", 0, i) + 1, key))
                for to, line, what in found:
                    if to is not None and to != room:
                        uses.setdefault((room, to), []).append((path, line, what))
    return uses, size, homeless


def faults(uses):
    """Uses the layers forbid, as messages."""
    out = []
    for (a, b), where in sorted(uses.items()):
        bad = None
        if LAYER[b] > LAYER[a]:
            bad = f"{a} ({LAYER_NAMES[LAYER[a]]}) uses {b} ({LAYER_NAMES[LAYER[b]]}), a higher layer"
        elif LAYER[a] == CLIENT and LAYER[b] != CLIENT and b not in PUBLIC:
            bad = f"client {a} uses {b}, inside the {LAYER_NAMES[LAYER[b]]}: include the public header instead"
        if bad:
            for path, line, what in where:
                out.append(f"{path}:{line}: {bad} (#include {what})")
    return out


def clip(cx, cy, dx, dy, half_w, half_h):
    """Where the line from a box's centre (cx, cy) towards (cx + dx, cy + dy) leaves the box."""
    t = min(half_w / abs(dx) if dx else float("inf"), half_h / abs(dy) if dy else float("inf"))
    return cx + dx * t, cy + dy * t


def svg(uses, size):
    box_w, box_h, col_w, row_h, band_pad, left = 230, 58, 250, 92, 34, 100
    layout, bands, y = {}, [], 14
    for layer in (CLIENT, HOST, ENGINE):
        rows = 1 + max(PLACE[n][1] for n in LAYER if LAYER[n] == layer)
        top = y
        for n in LAYER:
            if LAYER[n] == layer:
                col, row = PLACE[n]
                layout[n] = (left + col * col_w, top + band_pad + row * row_h)
        y = top + band_pad + rows * row_h - (row_h - box_h) + 16
        bands.append((layer, top, y))
        y += 12
    width = left + 5 * col_w
    height = y + 2
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
           f'viewBox="0 0 {width} {height}" font-family="sans-serif" font-size="12">',
           '<defs><marker id="a" viewBox="0 0 10 10" refX="9" refY="5" markerWidth="6" markerHeight="6" '
           'orient="auto"><path d="M0,0 L10,5 L0,10 z" fill="#444"/></marker></defs>',
           f'<rect width="{width}" height="{height}" fill="white"/>']
    fills = {ENGINE: "#e8f0fb", HOST: "#eaf6ea", CLIENT: "#fbf1e4"}
    for layer, top, bottom in bands:
        out.append(f'<rect x="8" y="{top}" width="{width - 16}" height="{bottom - top}" rx="8" '
                   f'fill="{fills[layer]}" stroke="#bbb"/>')
        out.append(f'<text x="18" y="{top + 22}" font-weight="bold">{LAYER_NAMES[layer]}</text>')
    for (a, b), where in sorted(uses.items()):
        (ax, ay), (bx, by) = layout[a], layout[b]
        acx, acy, bcx, bcy = ax + box_w / 2, ay + box_h / 2, bx + box_w / 2, by + box_h / 2
        x1, y1 = clip(acx, acy, bcx - acx, bcy - acy, box_w / 2, box_h / 2)
        x2, y2 = clip(bcx, bcy, acx - bcx, acy - bcy, box_w / 2 + 2, box_h / 2 + 2)
        weight = 0.8 + min(len(where), 8) / 4
        # Bowed to its left, so that an arrow between boxes of one row arcs
        # clear of the boxes between them and two opposite arrows part.
        length = math.hypot(x2 - x1, y2 - y1)
        bow = min(0.18 * length, 60)
        qx, qy = (x1 + x2) / 2 + (y2 - y1) / length * bow, (y1 + y2) / 2 - (x2 - x1) / length * bow
        out.append(f'<path d="M{x1:.0f},{y1:.0f} Q{qx:.0f},{qy:.0f} {x2:.0f},{y2:.0f}" fill="none" stroke="#444" '
                   f'stroke-opacity="0.6" stroke-width="{weight:.2f}" marker-end="url(#a)">'
                   f'<title>{html.escape(a)} uses {html.escape(b)}: {len(where)} include(s)</title></path>')
    for n, (x, y0) in sorted(layout.items()):
        files, lines = size[n]
        out.append(f'<rect x="{x:.0f}" y="{y0:.0f}" width="{box_w}" height="{box_h}" rx="5" fill="white" '
                   f'stroke="#333"/>')
        out.append(f'<text x="{x + 8:.0f}" y="{y0 + 18:.0f}" font-weight="bold">{html.escape(n)}</text>')
        out.append(f'<text x="{x + 8:.0f}" y="{y0 + 35:.0f}" fill="#333" font-size="11">{html.escape(CAPTION[n])}</text>')
        out.append(f'<text x="{x + 8:.0f}" y="{y0 + 50:.0f}" fill="#777" font-size="10">'
                   f'{files} file{"s" if files != 1 else ""}, {lines} lines</text>')
    out.append(f'<text x="{width - 14}" y="{height - 8}" text-anchor="end" fill="#777" font-size="10">'
               'an arrow: includes (or, for Python, loads); drawn by scripts/architecture-svg.py</text>')
    out.append("</svg>")
    return "\n".join(out) + "\n"


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--svg", help="write the picture to this file")
    ap.add_argument("--check", action="store_true", help="fail on a use the layers forbid")
    args = ap.parse_args()
    uses, size, homeless = scan()
    if args.svg:
        with open(args.svg, "w", encoding="utf-8") as f:
            f.write(svg(uses, size))
    if not args.svg and not args.check:
        for (a, b), where in sorted(uses.items()):
            print(f"{a} -> {b} ({len(where)})")
    if args.check:
        bad = faults(uses) + [f"{p}: in no room of scripts/architecture-svg.py (add its folder to ROOMS)"
                               for p in homeless]
        for line in bad:
            print(line, file=sys.stderr)
        if bad:
            return 1
        print(f"layers hold: {len(uses)} uses between {len(LAYER)} rooms, none upward")
    return 0


if __name__ == "__main__":
    sys.exit(main())

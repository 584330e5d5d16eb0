#!/usr/bin/env python3
"""Writes a dense synthetic copper layer of about the given size, the same bytes for the same seed.

Usage: gen_board.py OUT MEGABYTES [SEED]

The layer has tracks, arcs, flashes of every standard aperture and of two macros, small regions,
and a layer polarity statement every 150 objects or so, as a large routed board would have.
"""
import random
import sys

APERTURES = [
    "%ADD10C,0.0080*%", "%ADD11C,0.0120*%", "%ADD12C,0.0600X0.0300*%",
    "%ADD13R,0.0700X0.0500*%", "%ADD14R,0.0600X0.0600X0.0250*%",
    "%ADD15O,0.0900X0.0450*%", "%ADD16O,0.0400X0.0800X0.0200*%",
    "%ADD17P,0.0800X6X30.0*%", "%ADD18P,0.0700X8X0X0.0300*%",
    "%ADD19ROUNDPAD,0.1000X0.0500X0.0500*%", "%ADD20THERMALPAD,0.0900X0.0600X0.0150*%",
]
TRACKS = (10, 11)
PADS = (12, 13, 14, 15, 16, 17, 18, 19, 20)

HEADER = """G04 Synthetic dense copper layer for benchmarks*
%FSLAX24Y24*%
%MOIN*%
%IPPOS*%
%AMROUNDPAD*
21,1,$1-$3,$2,0,0,0*
1,1,$3,0-$1/2+$3/2,0*
1,1,$3,$1/2-$3/2,0*%
%AMTHERMALPAD*
7,0,0,$1,$2,$3,45*
1,0,$3,0,0*%
"""

# Board of 20 x 15 inches in 4-decimal units.
WIDTH = 200000
HEIGHT = 150000


def coordinate(rng, limit):
    return rng.randrange(limit)


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    out_path = sys.argv[1]
    target = int(float(sys.argv[2]) * 1_000_000)
    rng = random.Random(int(sys.argv[3]) if len(sys.argv) == 4 else 1)

    parts = [HEADER, "\n".join(APERTURES), "\n%LPD*%\nG01*\n"]
    size = sum(len(part) for part in parts)
    since_layer = 0
    clear = False
    x, y = WIDTH // 2, HEIGHT // 2
    while size < target:
        lines = []
        kind = rng.random()
        if kind < 0.45:
            # A track of a few segments from a random start.
            lines.append("G54D%d*" % rng.choice(TRACKS))
            x, y = coordinate(rng, WIDTH), coordinate(rng, HEIGHT)
            lines.append("X%dY%dD02*" % (x, y))
            for _ in range(rng.randrange(3, 9)):
                x = min(WIDTH, max(0, x + rng.randrange(-3000, 3001)))
                y = min(HEIGHT, max(0, y + rng.randrange(-3000, 3001)))
                lines.append("X%dY%dD01*" % (x, y))
        elif kind < 0.55:
            # Arcs: quarter turns around a nearby centre, both directions.
            lines.append("G54D%d*" % rng.choice(TRACKS))
            lines.append("G75*")
            x, y = coordinate(rng, WIDTH), coordinate(rng, HEIGHT)
            r = rng.randrange(200, 2000)
            lines.append("X%dY%dD02*" % (x, y))
            lines.append("G0%d*" % rng.choice((2, 3)))
            lines.append("X%dY%dI%dJ0D01*" % (x + r, y + r, r))
            lines.append("G01*")
        elif kind < 0.97:
            # A row of pads of one aperture.
            lines.append("G54D%d*" % rng.choice(PADS))
            x, y = coordinate(rng, WIDTH), coordinate(rng, HEIGHT)
            for _ in range(rng.randrange(4, 17)):
                x = min(WIDTH, x + rng.randrange(500, 1500))
                lines.append("X%dY%dD03*" % (x, y))
        else:
            # A small pour.
            x, y = coordinate(rng, WIDTH - 5000), coordinate(rng, HEIGHT - 5000)
            w, h = rng.randrange(500, 5000), rng.randrange(500, 5000)
            lines += ["G36*", "X%dY%dD02*" % (x, y), "X%dY%dD01*" % (x + w, y),
                      "X%dY%dD01*" % (x + w, y + h), "X%dY%dD01*" % (x, y + h),
                      "X%dY%dD01*" % (x, y), "G37*"]
        since_layer += len(lines)
        if since_layer >= 150:
            # Mostly dark layers; a clear one now and then cuts clearances into what came before.
            clear = not clear and rng.random() < 0.2
            lines.append("%LPC*%" if clear else "%LPD*%")
            since_layer = 0
        text = "\n".join(lines) + "\n"
        parts.append(text)
        size += len(text)
    parts.append("M02*\n")
    with open(out_path, "w", newline="\n") as out:
        out.write("".join(parts))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Writes plugin/source/engine/character/TubeCurveTable.cpp: the tube drive's 9 x 257 transfer curves.

Only five points of every other row are fixed (KNOWN below). Each fixed row is built from
one smooth, asymmetric family member per side of zero input:

    y(x) = c + sign(x) * A * tanh(g * |x|) * (1 - h * x^2)

with its own A, g, h for negative and positive inputs and a common slope A * g at zero, so
the curve is continuous in value, slope and curvature through the zero-input offset c.
For a chosen g, A and h follow linearly from the two fixed points of that side, so every
fixed point is met exactly. h > 0 gives the slight fold-back that the fixed values show at
the extremes of the hotter settings.

The rows in between take parameters interpolated across the setting (monotone cubic), so
every row is a member of the same family.

Usage: generate_tube_curve.py [output path]   (default: the path above, from the repo root)
"""
import math
import os
import sys

ROWS = 9
SIZE = 257
IN_MAX = 0.95
HALF = 0.475

# row -> values at entries 0, 64, 128, 192, 256 (inputs -0.95, -0.475, 0, 0.475, 0.95)
KNOWN = {
    0: ["-0.71148", "-0.38634", "-0.02386", "0.36325", "0.75967"],
    2: ["-0.55704", "-0.35302", "-0.01122", "0.38094", "0.53738"],
    4: ["-0.25410", "-0.25767", "-0.00391", "0.24477", "0.26220"],
    6: ["-0.10912", "-0.11499", "-0.00403", "0.11546", "0.11201"],
    8: ["-0.04629", "-0.04878", "-0.00172", "0.04922", "0.04689"],
}
KNOWN_ENTRIES = [0, 64, 128, 192, 256]


def side_fit(g, v1, v2):
    """A and h of one side for a given g, through (HALF, v1) and (2 HALF, v2)."""
    a = HALF
    t1 = math.tanh(g * a)
    t2 = math.tanh(2.0 * g * a)
    # A t1 - (A h) a^2 t1 = v1 ;  A t2 - 4 (A h) a^2 t2 = v2
    det = -4.0 * a * a * t1 * t2 + a * a * t1 * t2
    amp = (-4.0 * a * a * t2 * v1 + a * a * t1 * v2) / det
    amp_h = (t1 * v2 - t2 * v1) / det
    return amp, amp_h / amp


def g_for_slope(k0, v1, v2):
    """The g whose fit has slope A * g = k0 at zero (bisection; A * g rises with g)."""
    lo, hi = 1e-3, 200.0
    f = lambda g: side_fit(g, v1, v2)[0] * g - k0
    if f(lo) * f(hi) > 0:
        raise ValueError("no g for slope %g" % k0)
    for _ in range(200):
        mid = 0.5 * (lo + hi)
        if f(lo) * f(mid) <= 0:
            hi = mid
        else:
            lo = mid
    return 0.5 * (lo + hi)


def sides(values):
    c = values[2]
    return c, (-(values[1] - c), -(values[0] - c)), (values[3] - c, values[4] - c)


def fit_min_bend(values):
    """Slope at zero chosen so that both sides need the least fold-back or expansion."""
    c, neg, pos = sides(values)
    best = None
    for step in range(1, 800):
        gn = 0.025 * step
        amp_n, hn = side_fit(gn, *neg)
        k0 = amp_n * gn
        try:
            gp = g_for_slope(k0, *pos)
        except ValueError:
            continue
        hp = side_fit(gp, *pos)[1]
        cost = (hn * HALF * HALF) ** 2 + (hp * HALF * HALF) ** 2
        if best is None or cost < best[0]:
            best = (cost, k0)
    return best[1]


def params_for_slope(values, k0):
    c, neg, pos = sides(values)
    gn = g_for_slope(k0, *neg)
    gp = g_for_slope(k0, *pos)
    return {"c": c, "k0": k0, "gn": gn, "gp": gp,
            "hn": side_fit(gn, *neg)[1], "hp": side_fit(gp, *pos)[1]}


PEAK_MIN = 0.6


def peaks(p):
    """Inputs of the lowest and highest points of a parameter set's curve."""
    xs = [-IN_MAX + i * 2 * IN_MAX / 2048 for i in range(2049)]
    ys = [evaluate(p, x) for x in xs]
    return xs[ys.index(min(ys))], xs[ys.index(max(ys))]


def steepest_with_late_peaks(values):
    best = None
    for step in range(1, 400):
        k0 = 0.01 * step
        try:
            p = params_for_slope(values, k0)
        except ValueError:
            continue
        low, high = peaks(p)
        if low <= -PEAK_MIN and high >= PEAK_MIN:
            best = k0
    return best


def pchip(xs, ys, x):
    """Monotone cubic Hermite interpolation (Fritsch-Carlson)."""
    n = len(xs)
    h = [xs[i + 1] - xs[i] for i in range(n - 1)]
    d = [(ys[i + 1] - ys[i]) / h[i] for i in range(n - 1)]
    m = [0.0] * n
    m[0], m[-1] = d[0], d[-1]
    for i in range(1, n - 1):
        if d[i - 1] * d[i] <= 0:
            m[i] = 0.0
        else:
            w1, w2 = 2 * h[i] + h[i - 1], h[i] + 2 * h[i - 1]
            m[i] = (w1 + w2) / (w1 / d[i - 1] + w2 / d[i])
    i = max(0, min(n - 2, int((x - xs[0]) // h[0])))
    t = (x - xs[i]) / h[i]
    h00, h10 = 2 * t ** 3 - 3 * t ** 2 + 1, t ** 3 - 2 * t ** 2 + t
    h01, h11 = -2 * t ** 3 + 3 * t ** 2, t ** 3 - t ** 2
    return h00 * ys[i] + h10 * h[i] * m[i] + h01 * ys[i + 1] + h11 * h[i] * m[i + 1]


def evaluate(p, x):
    if x < 0:
        amp = p["k0"] / p["gn"]
        return p["c"] - amp * math.tanh(p["gn"] * -x) * (1 - p["hn"] * x * x)
    amp = p["k0"] / p["gp"]
    return p["c"] + amp * math.tanh(p["gp"] * x) * (1 - p["hp"] * x * x)


def build():
    values = {r: [float(s) for s in KNOWN[r]] for r in KNOWN}
    k0 = {r: fit_min_bend(values[r]) for r in (0, 2, 4)}
    # The hotter settings fold back beyond both fixed half-scale points, so their slope is
    # free: take the steepest one that keeps the fold-back outside |x| < PEAK_MIN.
    k0[6] = steepest_with_late_peaks(values[6])
    k0[8] = steepest_with_late_peaks(values[8])
    fixed = {r: params_for_slope(values[r], k0[r]) for r in KNOWN}
    settings = [-100 + 25 * r for r in sorted(fixed)]
    params = {}
    for r in range(ROWS):
        if r in fixed:
            params[r] = fixed[r]
            continue
        s = -100 + 25 * r
        p = {}
        for key in ("c", "hn", "hp"):
            p[key] = pchip(settings, [fixed[q][key] for q in sorted(fixed)], s)
        for key in ("k0", "gn", "gp"):
            p[key] = math.exp(pchip(settings, [math.log(fixed[q][key]) for q in sorted(fixed)], s))
        params[r] = p
    table = []
    for r in range(ROWS):
        row = []
        for i in range(SIZE):
            if r in KNOWN and i in KNOWN_ENTRIES:
                row.append(KNOWN[r][KNOWN_ENTRIES.index(i)])
            else:
                x = -IN_MAX + i * 2 * IN_MAX / (SIZE - 1)
                row.append("%.8g" % evaluate(params[r], x))
        table.append(row)
    return table, params


def render(table, params):
    out = []
    out.append("// Generated by tools/tubecurve/generate_tube_curve.py. Do not edit by hand.")
    out.append("// Row parameters (c, slope at zero, g and fold-back h for negative / positive input):")
    for r in range(ROWS):
        p = params[r]
        out.append("//   row %d: c %.5f  k0 %.4f  g %.3f / %.3f  h %.4f / %.4f"
                   % (r, p["c"], p["k0"], p["gn"], p["gp"], p["hn"], p["hp"]))
    out.append('#include "engine/character/TubeCurve.h"')
    out.append("")
    out.append("namespace nimbrel::tube")
    out.append("{")
    out.append("const float kCurve[kCurveRows][kCurveSize] = {")
    for row in table:
        out.append("    {")
        for i in range(0, SIZE, 8):
            chunk = ", ".join(v + "f" if ("." in v or "e" in v) else v + ".0f" for v in row[i:i + 8])
            out.append("        " + chunk + ",")
        out.append("    },")
    out.append("};")
    out.append("} // namespace nimbrel::tube")
    return "\n".join(out) + "\n"


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    default = os.path.join(here, "..", "..", "plugin", "source", "engine", "TubeCurveTable.cpp")
    path = sys.argv[1] if len(sys.argv) > 1 else default
    table, params = build()
    with open(path, "w") as f:
        f.write(render(table, params))


if __name__ == "__main__":
    main()

// Finding the shapes that the painters paint as one outline; which ones and why is compound.h's.
#include "compound.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "placement.h"

namespace {

constexpr double kRadiansPerDegree = std::numbers::pi / 180.0;
// How near a chord's ends must lie to the ends of the edge it stands on, as a share of its radius.
constexpr double kTouching = 0.01;

bool SameStyle(const PelObjectView& a, const PelObjectView& b) {
    return a.penStyle == b.penStyle && a.penWidth == b.penWidth && a.penHeight == b.penHeight &&
           a.penColour == b.penColour && a.brushStyle == b.brushStyle && a.brushColour == b.brushColour;
}

// A filled, unturned piece with finite geometry: the turn would turn a pen's nib piece by piece.
bool Joinable(const PelObjectView& object) {
    return Filled(object) && !object.rotated && FiniteGeometry(object);
}

bool IsChord(const PelObjectView& object, const PelObjectView& like) {
    return object.kind == kPelChord && Joinable(object) && SameStyle(object, like) && object.geometry[2] > 0.0;
}

bool IsBody(const PelObjectView& object, int32_t kind, const PelObjectView& like) {
    return object.kind == kind && Joinable(object) && SameStyle(object, like) && (kind != kPelPolygon || object.count >= 2);
}

struct Point {
    double x, y;
};

bool Near(Point a, double x, double y, double tolerance) {
    return std::fabs(a.x - x) <= tolerance && std::fabs(a.y - y) <= tolerance;
}

// Sweeps beyond a full turn are one full turn, as the painters draw them.
double PaintedSweep(double sweep) { return std::fmax(-360.0, std::fmin(360.0, sweep)); }

Point ArcEnd(const double* g, double degrees) {
    double a = degrees * kRadiansPerDegree;
    return {g[0] + g[2] * std::cos(a), g[1] + g[2] * std::sin(a)};
}

// Places the chord `g` (cx cy radius start sweep) on the edge of `corners` from corner `edge` to
// the next, in whichever direction the outline runs along it; false when its ends are not the
// edge's ends.
bool ArcOnEdge(const double* g, const double* corners, int32_t count, int32_t edge, CompoundArc* arc) {
    double sweep = PaintedSweep(g[4]);
    Point from = ArcEnd(g, g[3]), to = ArcEnd(g, g[3] + sweep);
    double tolerance = kTouching * g[2];
    int32_t next = edge + 1 < count ? edge + 1 : 0;
    double x0 = corners[2 * edge], y0 = corners[2 * edge + 1], x1 = corners[2 * next], y1 = corners[2 * next + 1];
    if (Near(from, x0, y0, tolerance) && Near(to, x1, y1, tolerance)) {
        *arc = {edge, g[0], g[1], g[2], g[3], sweep};
        return true;
    }
    if (Near(to, x0, y0, tolerance) && Near(from, x1, y1, tolerance)) {
        *arc = {edge, g[0], g[1], g[2], g[3] + sweep, -sweep};
        return true;
    }
    return false;
}

// Whether every arc bulges out of the outline: it runs the same way round as the whole outline,
// whose area counts each arc's segment (zero area counts as counter-clockwise).
bool ArcsBulgeOut(const double* corners, int32_t count, const std::vector<CompoundArc>& arcs) {
    double area = 0.0;
    for (int32_t i = 0; i < count; i++) {
        int32_t next = i + 1 < count ? i + 1 : 0;
        area += (corners[2 * i] * corners[2 * next + 1] - corners[2 * next] * corners[2 * i + 1]) / 2.0;
    }
    for (const CompoundArc& arc : arcs) {
        double a = std::fabs(arc.sweep) * kRadiansPerDegree;
        double segment = arc.radius * arc.radius * (a - std::sin(a)) / 2.0;
        area += arc.sweep > 0.0 ? segment : -segment;
    }
    bool ascending = !(area < 0.0);
    for (const CompoundArc& arc : arcs) {
        if ((arc.sweep > 0.0) != ascending) return false;
    }
    return true;
}

// A region: chords from `first` on, each on an edge of the polygon that follows them, in the
// order of those edges. On failure every chord of the run is to be painted by itself.
bool FindRegion(const PelDrawingImpl& impl, const PelObjectView& head, int32_t size, Compound* compound) {
    int32_t body = head.index + 1;
    while (body < size && IsChord(pelViewObject(impl, head.layer, body), head)) body++;
    compound->count = body - head.index;
    if (body == size) return false;
    PelObjectView polygon = pelViewObject(impl, head.layer, body);
    if (!IsBody(polygon, kPelPolygon, head)) return false;
    const double* corners = polygon.geometry;
    int32_t edge = 0;
    for (int32_t i = head.index; i < body; i++) {
        const double* g = pelViewObject(impl, head.layer, i).geometry;
        CompoundArc arc;
        while (edge < polygon.count && !ArcOnEdge(g, corners, polygon.count, edge, &arc)) edge++;
        if (edge == polygon.count) return false;
        compound->arcs.push_back(arc);
        edge++;
    }
    if (!ArcsBulgeOut(corners, polygon.count, compound->arcs)) return false;
    compound->count = body - head.index + 1;
    compound->body = body;
    return true;
}

// An obround: a rectangle and the chords after it, each on one of its sides.
bool FindObround(const PelDrawingImpl& impl, const PelObjectView& head, int32_t size, Compound* compound) {
    double corners[8];
    int32_t count = 0;
    BodyCorners(head, corners, &count);
    bool used[4] = {};
    int32_t next = head.index + 1;
    for (; next < size; next++) {
        PelObjectView chord = pelViewObject(impl, head.layer, next);
        if (!IsChord(chord, head)) break;
        CompoundArc arc;
        int32_t edge = 0;
        while (edge < 4 && (used[edge] || !ArcOnEdge(chord.geometry, corners, 4, edge, &arc))) edge++;
        if (edge == 4) break;
        used[edge] = true;
        compound->arcs.push_back(arc);
    }
    if (compound->arcs.empty()) return false;
    std::sort(compound->arcs.begin(), compound->arcs.end(),
              [](const CompoundArc& a, const CompoundArc& b) { return a.edge < b.edge; });
    if (!ArcsBulgeOut(corners, 4, compound->arcs)) return false;
    compound->count = next - head.index;
    compound->body = head.index;
    return true;
}

}  // namespace

const double* BodyCorners(const PelObjectView& body, double* corners, int32_t* count) {
    if (body.kind == kPelPolygon) {
        *count = body.count;
        return body.geometry;
    }
    const double* g = body.geometry;
    const double rectangle[8] = {g[0], g[1], g[2], g[1], g[2], g[3], g[0], g[3]};
    for (int32_t i = 0; i < 8; i++) corners[i] = rectangle[i];
    *count = 4;
    return corners;
}

bool FindCompound(const PelDrawingImpl& impl, const PelObjectView& head, Compound* compound) {
    compound->first = head.index;
    compound->count = 1;
    compound->arcs.clear();
    if (!Joinable(head)) return false;
    int32_t size = (int32_t)(*impl.layers)[head.layer].objects.size();
    if (head.kind == kPelChord && head.geometry[2] > 0.0) return FindRegion(impl, head, size, compound);
    if (head.kind == kPelRectangle) return FindObround(impl, head, size, compound);
    return false;
}

bool CompoundBox(const PelDrawingImpl& impl, int32_t layer, const Compound& compound, PelBox* box) {
    bool any = false;
    for (int32_t i = compound.first; i < compound.first + compound.count; i++) {
        PelBox piece;
        if (!pelObjectBox(pelViewObject(impl, layer, i), &piece) || !FiniteBox(piece)) continue;
        if (!any) *box = piece;
        GrowBox(box, piece);
        any = true;
    }
    return any;
}

bool CompoundInView(const PelDrawingImpl& impl, int32_t layer, const Compound& compound, const Placement& place,
                    const double* cull, PelBox* box, PelObjectView* body) {
    if (!CompoundBox(impl, layer, compound, box) || !ReachesBox(place, *box, cull[0], cull[1], cull[2], cull[3])) {
        return false;
    }
    *body = pelViewObject(impl, layer, compound.body);
    return true;
}

// Shapes: strokes and flashes of standard apertures, regions, arcs and macro primitive shapes.
#include <cmath>
#include <cstring>

#include "drawing.h"

static const HostWChar kModule[] = u"Common/gerbtolvane";

static void SetCorner(VectorPoint* point, double x, double y) {
    point->x = x;
    point->y = y;
    point->z = 0.0;
}

// Everything an aperture contributes (sizes, offsets, diameters) is multiplied by the drawing
// scale before it meets the current point, which already carries that scale. Circles are the
// exception: the emitter scales their radius.

// Holes are drawn in the colour opposite to their body.
static int32_t ShapeFlag(const GraphicsState* state, int32_t invert) {
    int32_t flag = ExposureFlag(state);
    return invert == 1 ? !flag : flag;
}

int32_t FlashCircle(PelDrawing* vector, GraphicsState* state, int32_t invert, double diameter) {
    double radius = diameter * 0.5;
    int32_t flag = ShapeFlag(state, invert);
    state->drawnFlag = 1;
    if (state->emitSwitch != 1) return 1;
    return AddCircleObject(flag, vector, state, state->currentX, state->currentY, radius);
}

int32_t FlashRectangle(PelDrawing* vector, GraphicsState* state, int32_t invert, double width, double height) {
    double hw = state->drawingScale * width * 0.5;
    double hh = state->drawingScale * height * 0.5;
    double x = state->currentX;
    double y = state->currentY;
    int32_t flag = ShapeFlag(state, invert);
    state->drawnFlag = 1;
    if (state->emitSwitch != 1) return 1;
    return AddRectangleObject(flag, vector, state, x - hw, y - hh, x + hw, y + hh, 0.0);
}

// A rectangle between the two rounded ends and a half disc on each end. An obround as wide as
// it is high lies down: a rectangle of width 0 and two half discs.
int32_t FlashObround(PelDrawing* vector, GraphicsState* state, double width, double height) {
    int32_t flag = ExposureFlag(state);
    state->drawnFlag = 1;
    if (state->emitSwitch != 1) return 1;
    double s = state->drawingScale;
    double x = state->currentX;
    double y = state->currentY;
    int32_t result;
    if (height > width) {
        double reach = s * (height - width) / 2;
        double radius = s * width / 2;
        result = FlashRectangle(vector, state, 0, width, height - width);
        if (result != 1) return result;
        result = AddChordObject(flag, vector, state, x, y + reach, radius, 0.0, 180.0);
        if (result != 1) return result;
        return AddChordObject(flag, vector, state, x, y - reach, radius, 180.0, 180.0);
    }
    double reach = s * (width - height) / 2;
    double radius = s * height / 2;
    result = FlashRectangle(vector, state, 0, width - height, height);
    if (result != 1) return result;
    result = AddChordObject(flag, vector, state, x + reach, y, radius, 270.0, 180.0);
    if (result != 1) return result;
    return AddChordObject(flag, vector, state, x - reach, y, radius, 90.0, 180.0);
}

// Vertex 0 lies on the positive x axis and the vertices run counter-clockwise; the rotation is
// left to the vector library. Fewer than three vertices enclose nothing, and a count beyond
// kMaxPolygonVertices is no pad anyone drew (a few bytes of file would otherwise ask for
// gigabytes of vertices): such a polygon is reported as degenerate (2) and neither allocates
// nor draws. It still counts as a shape operation for the drawn flag, as every polygon does.
// A hole flashed with such a polygon is not drawn either: there is no body to cut it into.
// Single precision 2 pi, the step of the vertex angles.
constexpr double kFullTurn = 6.2831854820251465;

// Pads have at most this many vertices; their unit vertices are worked out once per process.
constexpr int32_t kTabledPolygonVertices = 12;

struct UnitVertices {
    double cosine[kTabledPolygonVertices + 1][kTabledPolygonVertices];
    double sine[kTabledPolygonVertices + 1][kTabledPolygonVertices];
};

// The same angles and the same library calls as an untabled polygon, so the vertices are the
// same to the bit; the table is written once, by whichever thread gets there first. The turn is
// read through a volatile, so that the compiler cannot work the cosines out itself, perhaps
// rounded otherwise than the library does.
static const UnitVertices& TheUnitVertices() {
    static const UnitVertices table = [] {
        UnitVertices made{};
        volatile double fullTurn = kFullTurn;
        for (int32_t count = 3; count <= kTabledPolygonVertices; count++) {
            double step = fullTurn / count;
            for (int32_t i = 0; i < count; i++) {
                double a = i * step;
                made.cosine[count][i] = std::cos(a);
                made.sine[count][i] = std::sin(a);
            }
        }
        return made;
    }();
    return table;
}

int32_t RegularPolygon(PelDrawing* vector, GraphicsState* state, int32_t vertexCount, double offsetX, double offsetY,
                       double diameter, double rotation) {
    if (vertexCount < 3 || vertexCount > kMaxPolygonVertices) {
        state->drawnFlag = 1;
        return 2;
    }
    int32_t bytes = vertexCount * (int32_t)sizeof(VectorPoint);
    VectorPoint* vertices = (VectorPoint*)ostAlloc(vertexCount, (int32_t)sizeof(VectorPoint), GBR_TAG);
    if (vertices == nullptr) return -1;
    ostMemSet(vertices, 0, bytes);
    double s = state->drawingScale;
    double r = s * diameter * 0.5;
    double cx = state->currentX + s * offsetX;
    double cy = state->currentY + s * offsetY;
    if (vertexCount <= kTabledPolygonVertices) {
        const UnitVertices& unit = TheUnitVertices();
        for (int32_t i = 0; i < vertexCount; i++) {
            vertices[i].x = cx + r * unit.cosine[vertexCount][i];
            vertices[i].y = cy + r * unit.sine[vertexCount][i];
            vertices[i].z = 0.0;
        }
    } else {
        double step = kFullTurn / vertexCount;
        for (int32_t i = 0; i < vertexCount; i++) {
            double a = i * step;
            vertices[i].x = cx + r * std::cos(a);
            vertices[i].y = cy + r * std::sin(a);
            vertices[i].z = 0.0;
        }
    }
    int32_t flag = ExposureFlag(state);
    state->drawnFlag = 1;
    int32_t result = 1;
    if (state->emitSwitch == 1) result = AddPolygonObject(flag, vector, state, vertices, vertexCount, rotation);
    ReleaseBlock(vertices, GBR_TAG);
    return result;
}

// The count is truncated toward zero; counts beyond the int32 range saturate (and then fail to
// allocate), and a count that is not a number becomes 0.
int32_t FlashPolygonAperture(PelDrawing* vector, GraphicsState* state, double diameter, double vertexCount,
                             double rotation) {
    return RegularPolygon(vector, state, TruncToInt32(vertexCount), 0.0, 0.0, diameter, rotation);
}

int32_t StrokeLine(PelDrawing* vector, GraphicsState* state, int32_t penWidth, int32_t penHeight) {
    int32_t flag = ExposureFlag(state);
    state->drawnFlag = 1;
    if (state->emitSwitch != 1) return 1;
    return AddLineObject(flag, vector, state, penWidth, penHeight, state->previousX, state->previousY, state->currentX,
                         state->currentY, 0.0);
}

static double ShapeParameter(const Aperture* aperture, int32_t index) {
    if (aperture->parameters == nullptr || index >= aperture->parameterCount) return 0.0;
    return aperture->parameters[index];
}

static int32_t ShapePen(double size, const GraphicsState* state) { return PenOf(state, size); }

// The points of the convex hull of `count` points, counter-clockwise from the lowest leftmost
// one, into `hull`, which has room for twice as many; returns their number. `points` is sorted
// on the way. Points on the hull's edges are left out, and so are repeated ones.
static int32_t ConvexHull(VectorPoint* points, int32_t count, VectorPoint* hull) {
    for (int32_t i = 1; i < count; i++) {
        VectorPoint point = points[i];
        int32_t j = i;
        for (; j > 0 && (points[j - 1].x > point.x || (points[j - 1].x == point.x && points[j - 1].y > point.y)); j--)
            points[j] = points[j - 1];
        points[j] = point;
    }
    auto turnsLeft = [](const VectorPoint& a, const VectorPoint& b, const VectorPoint& c) {
        return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x) > 0.0;
    };
    int32_t size = 0;
    for (int32_t i = 0; i < count; i++) {
        while (size >= 2 && !turnsLeft(hull[size - 2], hull[size - 1], points[i])) size--;
        hull[size++] = points[i];
    }
    for (int32_t i = count - 2, lower = size + 1; i >= 0; i--) {
        while (size >= lower && !turnsLeft(hull[size - 2], hull[size - 1], points[i])) size--;
        hull[size++] = points[i];
    }
    return size > 1 ? size - 1 : size;
}

// A rectangle of half sides (a, b), turned by `turn`, swept from the previous to the current
// point: the convex hull of the turned rectangle at both ends.
static int32_t TurnedRectangleSweep(PelDrawing* vector, GraphicsState* state, double a, double b,
                                    const ShapeTransform* turn) {
    const double ends[2][2] = {{state->previousX, state->previousY}, {state->currentX, state->currentY}};
    const double signs[4][2] = {{1.0, 1.0}, {-1.0, 1.0}, {-1.0, -1.0}, {1.0, -1.0}};
    VectorPoint corners[8];
    VectorPoint hull[16];
    ostMemSet(corners, 0, (int32_t)sizeof(corners));
    ostMemSet(hull, 0, (int32_t)sizeof(hull));
    for (int32_t e = 0; e < 2; e++) {
        for (int32_t k = 0; k < 4; k++) {
            double u = signs[k][0] * a, v = signs[k][1] * b;
            SetCorner(&corners[4 * e + k], ends[e][0] + u * turn->cosine - v * turn->sine,
                      ends[e][1] + u * turn->sine + v * turn->cosine);
        }
    }
    int32_t count = ConvexHull(corners, 8, hull);
    return AddPolygonObject(ExposureFlag(state), vector, state, hull, count, 0.0);
}

// The area a rectangle aperture sweeps along a straight draw: the unturned rectangle, both sizes,
// at every point of the draw, which is the convex hull of the rectangle at both end points. An
// axis-parallel draw sweeps a rectangle that reaches half the aperture's size along the draw
// beyond both ends and half its size across to each side; a zero-length draw is the aperture's
// rectangle itself. A slanted draw sweeps a hexagon. (The rectangle once swept its width alone,
// turned along the draw: a horizontal draw came out as high as the aperture was wide.)
//
// Along an arc a straight quadrilateral would show a chord that is not in the artwork. There
// the rectangle only leaves its stroke pen (width by height, like an obround) and the arc is
// stroked with it, as for the other aperture types.
//
// A rectangle defined with one size reads its missing height as 0.0, as every reader of a missing
// parameter does: its draw covers no area, as its flash draws nothing.
//
// Load rotation and scaling change the rectangle before it is swept: a quarter turn exchanges its
// sides, and any other turn sweeps the turned rectangle (TurnedRectangleSweep).
int32_t RectangleSweep(PelDrawing* vector, GraphicsState* state, const Aperture* aperture) {
    double w = ShapeParameter(aperture, 0);
    double h = ShapeParameter(aperture, 1);
    ShapeTransform turn;
    TurnTransform(state->loadRotation, &turn);
    if (turn.quarterTurns == 1 || turn.quarterTurns == 3) {
        double side = w;
        w = h;
        h = side;
    }
    if (state->arcPending) {
        state->strokePenWidth = ShapePen(w, state);
        state->strokePenHeight = ShapePen(h, state);
        return 1;
    }
    state->drawnFlag = 1;
    if (state->emitSwitch != 1) return 1;
    double s = state->drawingScale * state->loadScale;
    if (turn.quarterTurns < 0) return TurnedRectangleSweep(vector, state, s * w / 2, s * h / 2, &turn);
    double x0 = state->previousX, y0 = state->previousY;
    double x1 = state->currentX, y1 = state->currentY;
    VectorPoint corners[6];
    ostMemSet(corners, 0, (int32_t)sizeof(corners));
    int32_t count = 4;
    // The axis-parallel corners are written as they were when only the width was swept, so that
    // a square aperture gives the same corners to the bit.
    if (y0 == y1) {
        double a = (x1 >= x0 ? 1.0 : -1.0) * s * w / 2;
        double b = s * h / 2;
        SetCorner(&corners[0], x0 - a, y0 + b);
        SetCorner(&corners[1], x0 - a, y0 - b);
        SetCorner(&corners[2], x1 + a, y1 - b);
        SetCorner(&corners[3], x1 + a, y1 + b);
    } else if (x0 == x1) {
        double a = (y1 >= y0 ? 1.0 : -1.0) * s * h / 2;
        double b = s * w / 2;
        SetCorner(&corners[0], x0 + b, y0 - a);
        SetCorner(&corners[1], x0 - b, y0 - a);
        SetCorner(&corners[2], x1 - b, y1 + a);
        SetCorner(&corners[3], x1 + b, y1 + a);
    } else {
        // (u, v) is the offset of the rectangle's corner that lies ahead of the draw in both axes.
        // The hull takes three corners of the start's rectangle and three of the end's: the
        // start's corner ahead of the draw and the end's corner behind it fall inside.
        double u = (x1 > x0 ? 1.0 : -1.0) * s * w / 2;
        double v = (y1 > y0 ? 1.0 : -1.0) * s * h / 2;
        SetCorner(&corners[0], x0 - u, y0 + v);
        SetCorner(&corners[1], x0 - u, y0 - v);
        SetCorner(&corners[2], x0 + u, y0 - v);
        SetCorner(&corners[3], x1 + u, y1 - v);
        SetCorner(&corners[4], x1 + u, y1 + v);
        SetCorner(&corners[5], x1 - u, y1 + v);
        count = 6;
    }
    return AddPolygonObject(ExposureFlag(state), vector, state, corners, count, 0.0);
}

// ---- Regions ----

// An outline starts with both ends of its first draw; every further draw adds its end point.
int32_t BeginRegionBuffer(PointBuffer* buffer, GraphicsState* state) {
    if (PointBufferStart(buffer) != 1) {
        buffer->active = 0;
        return -1;
    }
    if (state->operationCode == 1) {
        SetCorner(&buffer->points[0], state->previousX, state->previousY);
        SetCorner(&buffer->points[1], state->currentX, state->currentY);
        buffer->count = 2;
    }
    buffer->active = 1;
    return 1;
}

// ---- Arcs of region outlines ----
//
// A chord object fills the area between an arc and its chord. That is the region's own area for
// an arc that bulges out of the outline, but for one that bends into it the area belongs outside:
// a chord there would fill the cut-in. Such arcs become points of the outline instead. Which way
// an arc bends follows from the orientation of the whole outline, arcs included, so arcs are
// decided when the outline closes.

constexpr double kRegionRadiansPerDegree = 3.14159265358979323846 / 180.0;
// Flattened arcs keep within a thousandth of their radius of the true arc: a chord of angle a
// strays r (1 - cos(a / 2)) from it, at most r / 1000 for a <= 2 acos(0.999).
constexpr double kFlatteningTolerance = 0.001;
constexpr int32_t kMaxFlattenedSegments = 4096;

// Signed area between an arc and its chord: positive when it runs with rising angles.
static double ArcSegmentArea(const RegionArc* arc) {
    double a = arc->sweep * kRegionRadiansPerDegree;
    double area = arc->radius * arc->radius * (a - std::sin(a)) / 2.0;
    return arc->ascending == 1 ? area : -area;
}

// The outline's signed area, positive when it runs counter-clockwise, with the area
// each arc adds to or takes from its chord.
static double OutlineArea(const PointBuffer* buffer) {
    double area = 0.0;
    const VectorPoint* p = buffer->points;
    for (int32_t i = 0; i < buffer->count; i++) {
        int32_t next = i + 1 < buffer->count ? i + 1 : 0;
        area += (p[i].x * p[next].y - p[next].x * p[i].y) / 2.0;
    }
    for (int32_t i = 0; i < buffer->arcCount; i++) area += ArcSegmentArea(&buffer->arcs[i]);
    return area;
}

// An arc bends in when it turns against the outline: clockwise in a counter-clockwise outline,
// or the other way round.
static bool BendsIn(const RegionArc* arc, bool outlineAscending) { return (arc->ascending == 1) != outlineAscending; }

// Segments of an arc of `sweep` degrees flattened to the tolerance: enough for it, at least one,
// at most the cap.
static int32_t FlattenedSegments(double sweep) {
    double step = 2.0 * std::acos(1.0 - kFlatteningTolerance);
    double segments = std::ceil(sweep * kRegionRadiansPerDegree / step);
    if (!(segments >= 1.0)) return 1;
    if (segments > kMaxFlattenedSegments) return kMaxFlattenedSegments;
    return (int32_t)segments;
}

// Writes the points strictly between an arc's start and end point, from its start on.
static void FlattenArc(const RegionArc* arc, int32_t segments, VectorPoint* out) {
    double from = arc->ascending == 1 ? arc->start : arc->start + arc->sweep;
    double step = (arc->ascending == 1 ? arc->sweep : -arc->sweep) / segments;
    for (int32_t k = 1; k < segments; k++) {
        double angle = (from + k * step) * kRegionRadiansPerDegree;
        SetCorner(&out[k - 1], arc->cx + arc->radius * std::cos(angle), arc->cy + arc->radius * std::sin(angle));
    }
}

// The outline with the arcs that bend in flattened into it, as one polygon object of `flag`.
static int32_t AddFlattenedOutline(PointBuffer* buffer, GraphicsState* state, PelDrawing* vector, int32_t flag,
                                   bool outlineAscending, int64_t extra) {
    int64_t total = buffer->count + extra;
    if (total > INT32_MAX / (int32_t)sizeof(VectorPoint)) return -1;
    // Every arc of the outline may add thousands of points: an outline that the budget cannot
    // take is not built at all.
    if (!WorkWithinBudget(state, PolygonWork(total))) return -1;
    VectorPoint* outline = (VectorPoint*)ostAlloc((int32_t)total, (int32_t)sizeof(VectorPoint), GBR_TAG);
    if (outline == nullptr) return -1;
    ostMemSet(outline, 0, (int32_t)total * (int32_t)sizeof(VectorPoint));
    int32_t written = 0;
    int32_t next = 0;
    for (int32_t i = 0; i < buffer->count; i++) {
        for (; next < buffer->arcCount && buffer->arcs[next].endIndex == i; next++) {
            const RegionArc* arc = &buffer->arcs[next];
            if (!BendsIn(arc, outlineAscending)) continue;
            int32_t segments = FlattenedSegments(arc->sweep);
            FlattenArc(arc, segments, &outline[written]);
            written += segments - 1;
        }
        outline[written++] = buffer->points[i];
    }
    int32_t result = AddPolygonObject(flag, vector, state, outline, written, 0.0);
    ReleaseBlock(outline, GBR_TAG);
    return result;
}

// The chord objects of the arcs that bulge out, in the order they were drawn, then the outline
// as one polygon with the arcs that bend in among its points.
static int32_t EmitRegionOutline(PointBuffer* buffer, GraphicsState* state, PelDrawing* vector, int32_t flag) {
    if (buffer->arcCount == 0) return AddPolygonObject(flag, vector, state, buffer->points, buffer->count, 0.0);
    bool outlineAscending = !(OutlineArea(buffer) < 0.0);
    int64_t extra = 0;
    for (int32_t i = 0; i < buffer->arcCount; i++) {
        const RegionArc* arc = &buffer->arcs[i];
        if (BendsIn(arc, outlineAscending)) {
            extra += FlattenedSegments(arc->sweep) - 1;
            continue;
        }
        int32_t result = AddChordObject(arc->flag, vector, state, arc->cx, arc->cy, arc->radius, arc->start, arc->sweep);
        if (result != 1) return result;
    }
    if (extra == 0) return AddPolygonObject(flag, vector, state, buffer->points, buffer->count, 0.0);
    return AddFlattenedOutline(buffer, state, vector, flag, outlineAscending, extra);
}

// Emits the collected outline (when there is one) and releases the buffer in every case.
static int32_t FlushRegion(PointBuffer* buffer, GraphicsState* state, PelDrawing* vector, int32_t flag) {
    int32_t result = 1;
    if (state->emitSwitch == 1 && buffer->points != nullptr && buffer->count > 0) {
        result = EmitRegionOutline(buffer, state, vector, flag);
    }
    PointBufferRelease(buffer);
    return result;
}

// A draw adds its end point; anything else (a move, which has already made the buffer
// inactive) closes the outline. A move's operation code would give the opposite colour, so
// the flag is turned back: the polygon gets the colour its draws would have had.
int32_t AddRegionPointOrFlush(PointBuffer* buffer, GraphicsState* state, PelDrawing* vector) {
    if (state->operationCode == 1 && buffer->active == 1) {
        if (PointBufferAppend(buffer, state->currentX, state->currentY) == 1) return 1;
        PointBufferRelease(buffer);
        return -1;
    }
    state->drawnFlag = 1;
    int32_t flag = ExposureFlag(state);
    if (state->operationCode == 2) flag = !flag;
    return FlushRegion(buffer, state, vector, flag);
}

// A bare D02 before G37 (as some CAD tools write it) sets the operation code without flushing
// the outline; closed with that code, the flag alone would give the region the opposite colour
// of its draws, so it is turned back as for a flush by a move.
int32_t CloseRegion(PointBuffer* buffer, GraphicsState* state, PelDrawing* vector) {
    state->regionMode = 0;
    if (buffer->active != 1) return 1;
    int32_t flag = ExposureFlag(state);
    if (state->operationCode == 2) flag = !flag;
    int32_t result = FlushRegion(buffer, state, vector, flag);
    state->drawnFlag = 1;
    return result;
}

// ---- Arcs ----

int32_t PointQuadrant(double x, double y, double cx, double cy) {
    if (x >= cx && y >= cy) return 1;
    if (x < cx && y >= cy) return 2;
    if (x <= cx && y < cy) return 3;
    if (x > cx && y < cy) return 4;
    return 0;
}

// Degrees counter-clockwise from the positive x axis, from the arctangent of the absolute slope
// and the quadrant. The factor is 180 / pi rounded to single precision (a little below it);
// arc angles are defined with exactly this value.
static double ArcPointAngle(double x, double y, double cx, double cy) {
    const double kDegreesPerRadian = 57.2957763671875;
    double a = x == cx ? 90.0 : std::atan(std::fabs((y - cy) / (x - cx))) * kDegreesPerRadian;
    switch (PointQuadrant(x, y, cx, cy)) {
    case 1: return a;
    case 2: return 180.0 - a;
    case 3: return 180.0 + a;
    case 4: return 360.0 - a;
    default: return 0.0;
    }
}

// The arc object's radius (to the end point), start angle and counter-clockwise sweep, and
// whether the arc runs from its start point with rising angles. False when the centre is the
// start point.
static bool ArcAngles(const GraphicsState* state, double x0, double y0, double x1, double y1, double cx, double cy,
                      double* radius, double* start, double* sweep, bool* ascending) {
    if (x0 == cx && y0 == cy) return false;
    *radius = std::sqrt((x1 - cx) * (x1 - cx) + (y1 - cy) * (y1 - cy));
    double theta0 = ArcPointAngle(x0, y0, cx, cy);
    double theta1 = ArcPointAngle(x1, y1, cx, cy);
    if (state->clockwise) {
        *start = theta1;
        *sweep = theta0 - theta1;
    } else {
        *start = theta0;
        *sweep = theta1 - theta0;
    }
    if (*sweep <= 0.0) *sweep += 360.0;
    *ascending = !state->clockwise;
    // A single-quadrant arc never spans more than a quadrant. When the centre makes the
    // computed sweep longer than a half turn, the arc meant is the short one between the same
    // two points: it starts where the long one ends and covers the rest of the circle.
    if (state->singleQuadrant == 1 && *sweep > 180.0) {
        *start += *sweep;
        if (*start >= 360.0) *start -= 360.0;
        *sweep = 360.0 - *sweep;
        *ascending = !*ascending;
    }
    return true;
}

// One arc object (or, while a region outline is collected, one chord object) about the given
// centre, with the radius measured to the end point and a counter-clockwise sweep.
int32_t DrawArc(PelDrawing* vector, GraphicsState* state, int32_t penWidth, int32_t penHeight, int32_t inRegion,
                double x0, double y0, double x1, double y1, double cx, double cy, double rotation) {
    double r, start, sweep;
    bool ascending;
    if (!ArcAngles(state, x0, y0, x1, y1, cx, cy, &r, &start, &sweep, &ascending)) return 2;
    int32_t flag = ExposureFlag(state);
    state->drawnFlag = 1;
    if (state->emitSwitch != 1) return 1;
    if (inRegion == 1) return AddChordObject(flag, vector, state, cx, cy, r, start, sweep);
    return AddArcObject(flag, vector, state, penWidth, penHeight, cx, cy, r, start, sweep, rotation);
}

// An arc of the region outline being collected, whose end point the outline has just taken. It
// is kept with the outline until that closes (FlushRegion). Returns 2 when the centre is the
// start point (nothing kept), 1, or -1 when the arc cannot be stored (the outline is then
// released, as when a point cannot be stored).
int32_t AddRegionArc(PointBuffer* buffer, GraphicsState* state, double x0, double y0, double x1, double y1, double cx,
                     double cy) {
    RegionArc arc;
    ostMemSet(&arc, 0, (int32_t)sizeof arc);
    bool ascending;
    if (!ArcAngles(state, x0, y0, x1, y1, cx, cy, &arc.radius, &arc.start, &arc.sweep, &ascending)) return 2;
    arc.flag = ExposureFlag(state);
    state->drawnFlag = 1;
    if (state->emitSwitch != 1) return 1;
    arc.endIndex = buffer->count - 1;
    arc.cx = cx;
    arc.cy = cy;
    arc.ascending = ascending ? 1 : 0;
    if (buffer->arcs == nullptr) {
        buffer->arcs = (RegionArc*)ostAlloc(kArrayStep, (int32_t)sizeof(RegionArc), GBR_TAG);
        if (buffer->arcs == nullptr) {
            PointBufferRelease(buffer);
            return -1;
        }
        ostMemSet(buffer->arcs, 0, kArrayStep * (int32_t)sizeof(RegionArc));
    }
    buffer->arcs[buffer->arcCount] = arc;
    buffer->arcCount += 1;
    RegionArc* grown = (RegionArc*)GrowFullArray(buffer->arcs, buffer->arcCount, (int32_t)sizeof(RegionArc), GBR_TAG);
    if (grown == nullptr) {
        PointBufferRelease(buffer);
        return -1;
    }
    buffer->arcs = grown;
    return 1;
}

// ---- Macro primitive shapes ----
//
// A macro's offsets are file units about the flash point (the current point), scaled by the
// drawing scale. A primitive's rotation turns it about the flash point, the macro's origin, as
// RS-274X places it; the turn is applied to the coordinates here, so lines, outlines, polygons,
// moire and thermal parts reach the library unrotated. A rectangle keeps its kind: its centre is
// turned here and the angle handed to the library, which turns a rectangle about its own centre.

// Upper bound on the rings of a moire, so that a tiny ring step cannot run for long.
constexpr int32_t kMaxMoireRings = 10000;
constexpr double kMacroRadiansPerDegree = 3.14159265358979323846 / 180.0;

struct MacroTurn {
    double cosine, sine;
};

// Quarter turns are exact, so that pads turned by right angles land on exact coordinates.
static MacroTurn MacroTurnOf(double degrees) {
    double turn = std::fmod(degrees, 360.0);
    if (turn < 0.0) turn += 360.0;
    if (turn == 0.0) return {1.0, 0.0};
    if (turn == 90.0) return {0.0, 1.0};
    if (turn == 180.0) return {-1.0, 0.0};
    if (turn == 270.0) return {0.0, -1.0};
    double radians = degrees * kMacroRadiansPerDegree;
    return {std::cos(radians), std::sin(radians)};
}

// The drawing position of the macro offset (dx, dy), turned counter-clockwise about the flash point.
static void MacroPoint(const GraphicsState* state, MacroTurn turn, double dx, double dy, double* x, double* y) {
    double u = state->drawingScale * dx;
    double v = state->drawingScale * dy;
    *x = state->currentX + u * turn.cosine - v * turn.sine;
    *y = state->currentY + u * turn.sine + v * turn.cosine;
}

// A width in file units as a pen (PenOf); a pen of 0 becomes 1.
static int32_t MacroPen(const GraphicsState* state, double width) {
    int32_t pen = PenOf(state, width);
    return pen == 0 ? 1 : pen;
}

// Parameters: diameter, centre x, centre y, rotation.
int32_t PrimitiveCircle(PelDrawing* vector, GraphicsState* state, const double* p, int32_t n) {
    double cx, cy;
    MacroPoint(state, MacroTurnOf(n > 3 ? p[3] : 0.0), p[1], p[2], &cx, &cy);
    int32_t flag = ExposureFlag(state);
    state->drawnFlag = 1;
    if (state->emitSwitch != 1) return 1;
    return AddCircleObject(flag, vector, state, cx, cy, p[0] / 2.0);
}

// Parameters: width, start x, start y, end x, end y, rotation. A rectangle as wide as the line
// with square ends at the two points, turned about the macro origin, as one polygon of its four
// corners. (A stroked line would get round ends reaching half its width past both points.) A line
// of no length covers nothing: it counts as drawn and adds no object.
int32_t PrimitiveVectorLine(PelDrawing* vector, GraphicsState* state, const double* p, int32_t) {
    double dx = p[3] - p[1], dy = p[4] - p[2];
    double length = std::sqrt(dx * dx + dy * dy);
    int32_t flag = ExposureFlag(state);
    state->drawnFlag = 1;
    if (!(length > 0.0)) return 2;
    if (state->emitSwitch != 1) return 1;
    // Half the width across the line, in macro units.
    double nx = -dy / length * p[0] / 2.0, ny = dx / length * p[0] / 2.0;
    const double offsets[4][2] = {
        {p[1] + nx, p[2] + ny}, {p[1] - nx, p[2] - ny}, {p[3] - nx, p[4] - ny}, {p[3] + nx, p[4] + ny}};
    MacroTurn turn = MacroTurnOf(p[5]);
    VectorPoint corners[4];
    ostMemSet(corners, 0, (int32_t)sizeof(corners));
    for (int32_t i = 0; i < 4; i++) {
        double x, y;
        MacroPoint(state, turn, offsets[i][0], offsets[i][1], &x, &y);
        SetCorner(&corners[i], x, y);
    }
    return AddPolygonObject(flag, vector, state, corners, 4, 0.0);
}

// A rectangle of the given size whose centre lies at the macro offset (cx, cy), turned by
// `rotation` about the flash point.
static int32_t MacroRectangle(PelDrawing* vector, GraphicsState* state, double width, double height, double cx,
                              double cy, double rotation) {
    double x, y;
    MacroPoint(state, MacroTurnOf(rotation), cx, cy, &x, &y);
    double hw = state->drawingScale * width / 2.0;
    double hh = state->drawingScale * height / 2.0;
    int32_t flag = ExposureFlag(state);
    state->drawnFlag = 1;
    if (state->emitSwitch != 1) return 1;
    return AddRectangleObject(flag, vector, state, x - hw, y - hh, x + hw, y + hh, rotation);
}

// Parameters: width, height, centre x, centre y, rotation.
int32_t PrimitiveCenterLine(PelDrawing* vector, GraphicsState* state, const double* p, int32_t) {
    return MacroRectangle(vector, state, p[0], p[1], p[2], p[3], p[4]);
}

// Parameters: width, height, lower-left x, lower-left y, rotation.
int32_t PrimitiveLowerLeftLine(PelDrawing* vector, GraphicsState* state, const double* p, int32_t) {
    return MacroRectangle(vector, state, p[0], p[1], p[2] + p[0] / 2.0, p[3] + p[1] / 2.0, p[4]);
}

// Parameters: n, then n + 1 vertices (x, y), then the rotation; m = 2n + 4 of them. The last
// vertex is passed on as written; the polygon object closes the outline either way.
int32_t PrimitiveOutline(PelDrawing* vector, GraphicsState* state, const double* p, int32_t m) {
    // Three values hold no vertex, and the library refuses a polygon without points, which
    // would end the whole load; so fewer than 4 values draw nothing.
    if (m < 4 || p[0] == 0.0) return 1;
    int32_t count = (m - 2) / 2;
    if (count > INT32_MAX / (int32_t)sizeof(VectorPoint)) return -1;
    VectorPoint* points = (VectorPoint*)ostAlloc(count, (int32_t)sizeof(VectorPoint), GBR_TAG);
    if (points == nullptr) return -1;
    ostMemSet(points, 0, count * (int32_t)sizeof(VectorPoint));
    MacroTurn turn = MacroTurnOf(p[m - 1]);
    for (int32_t i = 0; i < count; i++) {
        // Points are packed records: their doubles are not aligned for a pointer of their own.
        double x, y;
        MacroPoint(state, turn, p[2 * i + 1], p[2 * i + 2], &x, &y);
        points[i].x = x;
        points[i].y = y;
    }
    int32_t flag = ExposureFlag(state);
    state->drawnFlag = 1;
    int32_t result = 1;
    if (state->emitSwitch == 1) result = AddPolygonObject(flag, vector, state, points, count, 0.0);
    ReleaseBlock(points, GBR_TAG);
    return result;
}

// Parameters: vertex count, centre x, centre y, diameter, rotation. The first vertex lies on the
// turned x axis through the centre; the vertices run counter-clockwise.
int32_t PrimitivePolygon(PelDrawing* vector, GraphicsState* state, const double* p, int32_t) {
    int32_t count = TruncToInt32(p[0]);
    // Polygon primitives with more vertices than a regular polygon may have, or fewer than 3,
    // draw nothing, but count as drawn like every other polygon.
    if (count < 3 || count > kMaxPolygonVertices) {
        state->drawnFlag = 1;
        return 2;
    }
    VectorPoint* points = (VectorPoint*)ostAlloc(count, (int32_t)sizeof(VectorPoint), GBR_TAG);
    if (points == nullptr) return -1;
    ostMemSet(points, 0, count * (int32_t)sizeof(VectorPoint));
    double cx, cy;
    MacroPoint(state, MacroTurnOf(p[4]), p[1], p[2], &cx, &cy);
    double radius = state->drawingScale * p[3] * 0.5;
    double start = p[4] * kMacroRadiansPerDegree;
    double step = 6.2831854820251465 / count;
    for (int32_t i = 0; i < count; i++) {
        double angle = start + i * step;
        points[i].x = cx + radius * std::cos(angle);
        points[i].y = cy + radius * std::sin(angle);
    }
    int32_t flag = ExposureFlag(state);
    state->drawnFlag = 1;
    int32_t result = 1;
    if (state->emitSwitch == 1) result = AddPolygonObject(flag, vector, state, points, count, 0.0);
    ReleaseBlock(points, GBR_TAG);
    return result;
}

// The finest detail a moire draws: 10 µm, in file units. Rings and gaps of a real moire are a
// tenth of a millimetre and more, finer than the thinnest track a board can hold; rings and
// gaps below it only multiply objects (nested discs, each painted over the one before) that give
// the same picture. It is measured in the file's units before a load scale (LS) shrinks the
// flash, so under a scale below 1 rings drawn 10 µm thick come out thinner; the ring cap and the
// work budget still bound them.
static double MoireResolution(const GraphicsState* state) {
    return 72.0 / 2540.0 / state->unitsFactor;
}

// One ring: a disc of its outer radius in the exposure colour covered by a disc of its inner
// radius in the opposite colour. Radii are in file units (the emitter scales them).
static int32_t MoireRing(PelDrawing* vector, GraphicsState* state, int32_t flag, double cx, double cy, double outer,
                         double inner) {
    int32_t result = AddCircleObject(flag, vector, state, cx, cy, outer);
    if (result != 1 || !(inner > 0.0 && inner < outer)) return result;
    return AddCircleObject(flag ? 0 : 1, vector, state, cx, cy, inner);
}

// Rings of the moire, outermost first, as long as a ring's middle radius stays above 0 and the
// ring count lasts. Circle objects are filled and a pen is too coarse to give a ring its
// thickness, so each ring is drawn by MoireRing; the next ring then lies inside its inner disc.
//
// Rings are drawn down to the moire's resolution (MoireResolution): a ring thinner than it is
// drawn that thick, thickened inwards so that every ring keeps its outer edge and the moire its
// outer diameter; when the gaps are narrower than it the rings run into one another, and all of
// them together are drawn as the one ring from the outer edge of the first to the inner edge of
// the last. A moire of a hundred thousand rings 0.1 µm apart is then one ring, not twenty
// thousand objects per flash. Rings that do not step inwards at all (a gap of minus the
// thickness or less) would lie on the first ring, or, with a gap below twice minus the
// thickness, step outwards past the outer diameter the primitive gives: only the first ring is
// drawn, at that diameter.
static int32_t MoireRings(PelDrawing* vector, GraphicsState* state, int32_t flag, double cx, double cy,
                          const double* p) {
    double resolution = MoireResolution(state);
    double thickness = p[3] < resolution ? resolution : p[3];
    double middle = (p[2] - thickness) / 2.0;
    double half = thickness / 2.0;
    double step = p[4] + p[3];
    int32_t rings = TruncToInt32(p[5]);
    if (rings <= 0) return 1;
    if (!(p[4] >= resolution) || !(step > 0.0)) {
        // The rings drawn are those whose middle radius is above 0: ceil(middle / step) of them.
        double drawn = step > 0.0 ? std::ceil(middle / step) : 1.0;
        if (drawn > rings) drawn = rings;
        if (!(drawn >= 1.0)) drawn = 1.0;
        double last = middle - (drawn - 1.0) * (step > 0.0 ? step : 0.0);
        return MoireRing(vector, state, flag, cx, cy, middle + half, last - half);
    }
    // A huge count with a ring step near the resolution would otherwise add objects until the
    // budget runs out.
    if (rings > kMaxMoireRings) rings = kMaxMoireRings;
    while (rings > 0) {
        rings--;
        int32_t result = MoireRing(vector, state, flag, cx, cy, middle + half, middle - half);
        if (result != 1) return result;
        middle = middle - p[4] - p[3];
        if (!(middle > 0.0)) break;
    }
    return 1;
}

// Parameters: centre x, centre y, outer diameter, ring thickness, ring gap, maximum rings,
// crosshair thickness, crosshair length, rotation.
int32_t PrimitiveMoire(PelDrawing* vector, GraphicsState* state, const double* p, int32_t) {
    state->drawnFlag = 1;
    if (state->emitSwitch != 1) return 1;
    if (!((p[2] - p[3]) / 2.0 > 0.0)) return 2;
    MacroTurn turn = MacroTurnOf(p[8]);
    double cx, cy;
    MacroPoint(state, turn, p[0], p[1], &cx, &cy);
    int32_t flag = ExposureFlag(state);
    int32_t result = MoireRings(vector, state, flag, cx, cy, p);
    if (result != 1) return result;

    int32_t pen = MacroPen(state, p[6]);
    double half = p[7] / 2.0;
    double x0, y0, x1, y1;
    MacroPoint(state, turn, p[0] - half, p[1], &x0, &y0);
    MacroPoint(state, turn, p[0] + half, p[1], &x1, &y1);
    result = AddLineObject(flag, vector, state, pen, pen, x0, y0, x1, y1, 0.0);
    if (result != 1) return result;
    MacroPoint(state, turn, p[0], p[1] - half, &x0, &y0);
    MacroPoint(state, turn, p[0], p[1] + half, &x1, &y1);
    return AddLineObject(flag, vector, state, pen, pen, x0, y0, x1, y1, 0.0);
}

// ---- Thermals ----
//
// A thermal is a ring with four straight gaps along the axes through its centre. Each quarter is
// the part of the ring between two gaps: the outer arc from one gap edge to the other, along the
// second gap edge inwards, back along the inner arc, and along the first gap edge outwards. Where
// the gaps are wide enough to cut off the inner arc, the two gap edges meet in a corner instead.
// The arcs are flattened as the arcs of region outlines are: their points lie on the arc, and no
// point of the outline strays more than a thousandth of the radius from it. (The four quarters
// were once arcs stroked as wide as the ring: their round ends closed the gaps by the ring's
// width.)

// A quarter's arcs span at most a quarter turn, which needs 18 segments at the tolerance
// (kThermalArcSegments allows 24).

// Appends the points of the arc of `radius` about the thermal's centre from `from` to `to`
// (radians, either way round, at most a quarter turn apart), ends included; the ends are given
// exactly, so that the gap edges stay straight.
static int32_t ThermalArc(double radius, double from, double to, double x0, double y0, double x1, double y1,
                          double (*points)[2], int32_t count) {
    int32_t segments = FlattenedSegments(std::fabs(to - from) / kRegionRadiansPerDegree);
    if (segments > kThermalArcSegments) segments = kThermalArcSegments;
    points[count][0] = x0;
    points[count][1] = y0;
    count++;
    for (int32_t k = 1; k < segments; k++) {
        double angle = from + (to - from) * k / segments;
        points[count][0] = radius * std::cos(angle);
        points[count][1] = radius * std::sin(angle);
        count++;
    }
    points[count][0] = x1;
    points[count][1] = y1;
    return count + 1;
}

// The outline of the quarter between the gaps on the positive x and y axes, in macro units about
// the thermal's centre, counter-clockwise. Returns its number of points, 0 when the gaps leave
// nothing of the quarter (the corner where they meet lies on or outside the outer circle, or
// the ring has no width).
static int32_t ThermalQuarter(double outer, double inner, double g, double (*points)[2]) {
    if (!(2.0 * g * g < outer * outer) || !(inner < outer)) return 0;
    double xo = std::sqrt(outer * outer - g * g);
    int32_t count = ThermalArc(outer, std::atan2(g, xo), std::atan2(xo, g), xo, g, g, xo, points, 0);
    if (2.0 * g * g < inner * inner) {
        double xi = std::sqrt(inner * inner - g * g);
        return ThermalArc(inner, std::atan2(xi, g), std::atan2(g, xi), g, xi, xi, g, points, count);
    }
    points[count][0] = g;
    points[count][1] = g;
    return count + 1;
}

// The quarter of these radii, from `last` when it was made from the same ones (compared bit for
// bit, so that the points are exactly those ThermalQuarter gives), made into `last` otherwise.
static const ThermalQuarterOutline* LastThermalQuarter(ThermalQuarterOutline* last, double outer, double inner,
                                                       double g) {
    const double radii[3] = {outer, inner, g};
    const double known[3] = {last->outer, last->inner, last->gap};
    if (last->known == 1 && std::memcmp(radii, known, sizeof radii) == 0) return last;
    last->known = 1;
    last->outer = outer;
    last->inner = inner;
    last->gap = g;
    last->count = ThermalQuarter(outer, inner, g, last->points);
    return last;
}

// Parameters: centre x, centre y, outer diameter, inner diameter, gap thickness, rotation. Four
// filled quarters, counter-clockwise from the one between the positive axes; the rotation turns
// them about the macro origin. An inner diameter of 0 (or less) gives four solid sectors, a
// negative gap cuts nothing; gaps that leave nothing of the ring draw nothing (2). The direction
// field of the state is not touched, so the draws after the flash still turn the way their G02
// or G03 chose.
int32_t PrimitiveThermal(PelDrawing* vector, GraphicsState* state, const double* p, int32_t) {
    state->drawnFlag = 1;
    if (state->emitSwitch != 1) return 1;
    double outer = p[2] / 2.0;
    double inner = p[3] > 0.0 ? p[3] / 2.0 : 0.0;
    double g = p[4] > 0.0 ? p[4] / 2.0 : 0.0;
    double made[kThermalQuarterPoints][2];
    const double(*quarter)[2] = made;
    int32_t count = 0;
    if (state->placement == nullptr) {
        count = ThermalQuarter(outer, inner, g, made);
    } else {
        const ThermalQuarterOutline* last = LastThermalQuarter(&state->placement->lastThermal, outer, inner, g);
        quarter = last->points;
        count = last->count;
    }
    if (count == 0) return 2;
    MacroTurn turn = MacroTurnOf(p[5]);
    int32_t flag = ExposureFlag(state);
    VectorPoint outline[kThermalQuarterPoints];
    ostMemSet(outline, 0, (int32_t)sizeof(outline));
    // The other quarters are the first turned by whole quarter turns, which are exact.
    const double quarterTurns[4][2] = {{1.0, 0.0}, {0.0, 1.0}, {-1.0, 0.0}, {0.0, -1.0}};
    for (const auto& q : quarterTurns) {
        for (int32_t i = 0; i < count; i++) {
            double u = quarter[i][0] * q[0] - quarter[i][1] * q[1];
            double v = quarter[i][0] * q[1] + quarter[i][1] * q[0];
            double x, y;
            MacroPoint(state, turn, p[0] + u, p[1] + v, &x, &y);
            SetCorner(&outline[i], x, y);
        }
        int32_t result = AddPolygonObject(flag, vector, state, outline, count, 0.0);
        if (result != 1) return result;
    }
    return 1;
}

/*
 * Turns the objects of a loaded drawing into plain values that can be printed, counted and
 * measured. One enumeration of the library drives each walk: for an object reference the record is
 * fetched, its fields are copied into an InspectedObject and the record is freed, so what callers
 * hold does not depend on library memory. Bounds are worked out from those copies, with or without
 * the reach of the pen. The summary and the visiting walk reuse one scratch object, which has to
 * be cleared before each read because the readers append points and set only the fields their kind
 * has.
 */
#include "cli/inspect.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "pellumin/pellumin_ext.h"

namespace {

// Copies the reference itself, not its address, since InspectDrawing reads the objects only after
// the enumeration has ended.
int32_t HOSTCALL CollectReference(PelDrawing*, PelObjectRef* object, void* user) {
    static_cast<std::vector<PelObjectRef>*>(user)->push_back(*object);
    return 1;
}

void ReadPen(const PelPen& pen, InspectedObject& out) {
    out.colour = pen.colour;
    out.penWidth = pen.width;
    out.penHeight = pen.height;
    out.penStyle = pen.style;
}

// The one place that sets hasBrush, so a kind whose case does not come here stays without a fill
// in the dump.
void ReadBrush(const PelBrush& brush, InspectedObject& out) {
    out.hasBrush = true;
    out.fill = brush.colour;
    out.brushStyle = brush.style;
}

// Appends to what `out` already holds, so the object must start empty. A null array or a count of
// 0 or less adds nothing. The points are copied because ReadRecord frees the record straight
// after.
void ReadPoints(const VectorPoint* points, int32_t count, InspectedObject& out) {
    for (int32_t i = 0; points != nullptr && i < count; i++) out.points.push_back({points[i].x, points[i].y});
}

// With no kinds array pointKinds stays empty, and the dump then leaves the "pointKinds" field out.
void ReadKinds(const uint8_t* kinds, int32_t count, InspectedObject& out) {
    for (int32_t i = 0; kinds != nullptr && i < count; i++) out.pointKinds.push_back(kinds[i]);
}

// The path records differ in type but all carry points, their kinds and a pen.
template <typename PathRecord>
void ReadPath(const PathRecord& path, InspectedObject& out) {
    ReadPoints(path.points, path.count, out);
    ReadKinds(path.pointKinds, path.count, out);
    ReadPen(path.pen, out);
}

// `kind` selects which member of the record is read, so it must agree with the kind the record was
// asked for; pie and chord are the one pair that may differ. Fields that a kind does not have keep
// their defaults. A new kind with a point array also needs its place in HasPoints, or its bounds
// will come from x0 and y0, which are not set for it.
void ReadGeometry(const PelAnyRecord& r, int32_t kind, InspectedObject& out) {
    switch (kind) {
        case kPelPoint:
            out.x0 = r.point.point.x, out.y0 = r.point.point.y;
            ReadPen(r.point.pen, out);
            break;
        case kPelLine:
            out.x0 = r.line.start.x, out.y0 = r.line.start.y, out.x1 = r.line.end.x, out.y1 = r.line.end.y;
            ReadPen(r.line.pen, out);
            break;
        case kPelRectangle:
            out.x0 = r.rectangle.corner1.x, out.y0 = r.rectangle.corner1.y;
            out.x1 = r.rectangle.corner2.x, out.y1 = r.rectangle.corner2.y;
            ReadPen(r.rectangle.pen, out);
            ReadBrush(r.rectangle.brush, out);
            break;
        case kPelPolyline:
            ReadPoints(r.polyline.points, r.polyline.count, out);
            ReadPen(r.polyline.pen, out);
            break;
        case kPelBezier:
            // A cubic Bezier has a fixed four points, its two ends and two control points, so no
            // count is read here.
            ReadPoints(r.bezier.points, 4, out);
            ReadPen(r.bezier.pen, out);
            break;
        case kPelPolygon:
            ReadPoints(r.polygon.points, r.polygon.count, out);
            ReadPen(r.polygon.pen, out);
            ReadBrush(r.polygon.brush, out);
            break;
        case kPelEllipse:
            out.cx = r.ellipse.centre.x, out.cy = r.ellipse.centre.y;
            out.halfWidth = r.ellipse.halfWidth, out.halfHeight = r.ellipse.halfHeight;
            ReadPen(r.ellipse.pen, out);
            ReadBrush(r.ellipse.brush, out);
            break;
        case kPelCircle:
            out.cx = r.circle.centre.x, out.cy = r.circle.centre.y, out.radius = r.circle.radius;
            ReadPen(r.circle.pen, out);
            ReadBrush(r.circle.brush, out);
            break;
        case kPelArc:
            out.cx = r.arc.centre.x, out.cy = r.arc.centre.y, out.radius = r.arc.radius;
            out.start = r.arc.startAngle, out.sweep = r.arc.sweepAngle;
            ReadPen(r.arc.pen, out);
            break;
        case kPelPie:
        case kPelChord:
            // Both kinds are read through the chord member. The object's own kind still tells them
            // apart, which matters for the bounds: a pie takes in its centre, a chord does not.
            out.cx = r.chord.centre.x, out.cy = r.chord.centre.y, out.radius = r.chord.radius;
            out.start = r.chord.startAngle, out.sweep = r.chord.sweepAngle;
            ReadPen(r.chord.pen, out);
            ReadBrush(r.chord.brush, out);
            break;
        case kPelPathByObject:
            ReadPath(r.pathByObject, out);
            break;
        case kPelPath:
            ReadPath(r.path, out);
            break;
        case kPelPreparedPath:
            ReadPath(r.preparedPath, out);
            break;
        case kPelPolylinePath:
        case kPelBezierPath:
            ReadPoints(r.pointsPath.points, r.pointsPath.count, out);
            ReadPen(r.pointsPath.pen, out);
            break;
        default:
            // Kinds without a case of their own give only their origin, so they count as a single
            // point in the bounds and are dumped with "at".
            out.x0 = r.other.origin.x, out.y0 = r.other.origin.y;
            ReadPen(r.other.pen, out);
            break;
    }
}

// A box that grows point by point. While `any` is false the box means nothing and must not be
// read. Adding (3, 5) and then (-1, 7) gives left -1, bottom 5, right 3, top 7.
struct BoxGrower {
    InspectedBox box;
    bool any = false;

    void Add(double x, double y) {
        // A point with one bad coordinate is dropped whole. A NaN taken as the first point would
        // stay for good, because comparisons with it are false and std::min and std::max would
        // keep it.
        if (!std::isfinite(x) || !std::isfinite(y)) return;
        if (!any) {
            box = {x, y, x, y};
            any = true;
            return;
        }
        box.left = std::min(box.left, x), box.right = std::max(box.right, x);
        box.bottom = std::min(box.bottom, y), box.top = std::max(box.top, y);
    }
};

constexpr double kRadiansPerDegree = std::numbers::pi / 180.0;

// Records come back from the library with their rotation applied.
void AddPoint(BoxGrower& grower, double x, double y) { grower.Add(x, y); }

// Names the kinds whose geometry ReadGeometry puts in `points`; the two lists have to change
// together.
bool HasPoints(int32_t kind) {
    switch (kind) {
        case kPelPolyline: case kPelBezier: case kPelPolygon: case kPelPathByObject:
        case kPelPath: case kPelPreparedPath: case kPelPolylinePath: case kPelBezierPath:
            return true;
        default:
            return false;
    }
}

// An arc reaches its two ends and every axis direction its sweep passes.
void AddArcBounds(BoxGrower& grower, double cx, double cy, double radius, double start, double sweep) {
    radius = std::fabs(radius);
    // A full turn or more, in either direction, covers the whole circle, so the angles no longer
    // matter.
    if (std::fabs(sweep) >= 360.0) {
        grower.Add(cx - radius, cy - radius);
        grower.Add(cx + radius, cy + radius);
        return;
    }
    // A negative sweep runs backwards, so the ends are put in order first: start 90 with sweep -90
    // becomes 0 to 90.
    double low = std::min(start, start + sweep), high = std::max(start, start + sweep);
    grower.Add(cx + radius * std::cos(low * kRadiansPerDegree), cy + radius * std::sin(low * kRadiansPerDegree));
    grower.Add(cx + radius * std::cos(high * kRadiansPerDegree), cy + radius * std::sin(high * kRadiansPerDegree));
    // Infinite or NaN angles stop here, since a NaN from fmod has no defined conversion to an
    // integer below.
    if (!std::isfinite(low) || !std::isfinite(high)) return;
    static const double kAxisX[4] = {1, 0, -1, 0}, kAxisY[4] = {0, 1, 0, -1};
    // Counts in quarter turns. For start 45 and sweep 180 the range is 45 to 225, so first is 1
    // and last is 2: the arc passes 90 and 180 degrees and touches the circle's top and left. A
    // sweep below 360 meets at most four such directions, hence the loop's limit.
    double first = std::ceil(low / 90.0), last = std::floor(high / 90.0);
    for (int32_t i = 0; i < 4 && first + i <= last; i++) {
        // The remainder is taken as a double, so large angles do not overflow the integer, and
        // fmod keeps the sign: quarter -1 becomes 3, the downward axis.
        int32_t quarter = ((int32_t)std::fmod(first + i, 4.0) + 4) % 4;
        grower.Add(cx + radius * kAxisX[quarter], cy + radius * kAxisY[quarter]);
    }
}

// Bounds of the geometry alone, without pens. Corners may come in any order and radii may be
// negative, as the grower sorts the former and fabs settles the latter.
void AddGeometryBounds(BoxGrower& grower, const InspectedObject& o) {
    double cx = o.cx, cy = o.cy;
    switch (o.kind) {
        case kPelLine:
            AddPoint(grower, o.x0, o.y0);
            AddPoint(grower, o.x1, o.y1);
            return;
        case kPelRectangle:
            AddPoint(grower, o.x0, o.y0);
            AddPoint(grower, o.x1, o.y0);
            AddPoint(grower, o.x1, o.y1);
            AddPoint(grower, o.x0, o.y1);
            return;
        case kPelCircle:
            grower.Add(cx - std::fabs(o.radius), cy - std::fabs(o.radius));
            grower.Add(cx + std::fabs(o.radius), cy + std::fabs(o.radius));
            return;
        case kPelEllipse:
            grower.Add(cx - std::fabs(o.halfWidth), cy - std::fabs(o.halfHeight));
            grower.Add(cx + std::fabs(o.halfWidth), cy + std::fabs(o.halfHeight));
            return;
        case kPelPie:
            // The straight sides of a pie meet at its centre, which can lie outside the box of the
            // arc; a chord's straight side runs between the arc's ends and needs no extra point.
            grower.Add(cx, cy);
            [[fallthrough]];
        case kPelArc:
        case kPelChord:
            AddArcBounds(grower, cx, cy, o.radius, o.start, o.sweep);
            return;
        default:
            break;
    }
    if (!HasPoints(o.kind)) {
        AddPoint(grower, o.x0, o.y0);  // point, and the kinds known only by their origin
        return;
    }
    // Bezier control points enclose their curve, so they bound it as well.
    for (const InspectedPoint& point : o.points) AddPoint(grower, point.x, point.y);
}

// How far the pen that strokes an object reaches past its geometry, across x and across y: half
// its nib, an ellipse of the pen's width by its height turned with the object. A null pen paints
// nothing, and widths of 0 and 1 are the thinnest line, which adds nothing (as the painter's
// extent has it).
void PenReach(const InspectedObject& o, double* reachX, double* reachY) {
    *reachX = *reachY = 0.0;
    // For a pen 10 by 4 the halves are 5 and 2. Unturned, it reaches 5 across x and 2 across y;
    // turned by 90 degrees, 2 and 5; turned by 30 degrees, about 4.44 and 3.04.
    double a = std::fabs((double)o.penWidth) / 2.0, b = std::fabs((double)o.penHeight) / 2.0;
    if (o.penStyle == kPsNull || std::max(a, b) <= 0.5) return;
    double turn = o.rotation * kRadiansPerDegree, c = std::cos(turn), s = std::sin(turn);
    *reachX = std::hypot(a * c, b * s);
    *reachY = std::hypot(a * s, b * c);
}

// The box of a stroke is that of its path grown by the reach of its nib on each side: a track's
// width and a slot's belong to what it covers, as a pad's disc does.
void AddObjectBounds(BoxGrower& grower, const InspectedObject& o, bool withPens) {
    if (!withPens) {
        AddGeometryBounds(grower, o);
        return;
    }
    // Each object gets a box of its own first, because the reach belongs to its pen alone and must
    // not widen what other objects have added. A line from (0, 0) to (10, 0) with a 2 by 2 pen
    // adds (-1, -1) to (11, 1).
    BoxGrower own;
    AddGeometryBounds(own, o);
    // Without a finite point there is no box to widen, so the object adds nothing.
    if (!own.any) return;
    double reachX = 0.0, reachY = 0.0;
    PenReach(o, &reachX, &reachY);
    grower.Add(own.box.left - reachX, own.box.bottom - reachY);
    grower.Add(own.box.right + reachX, own.box.top + reachY);
}

// Fills a fresh `object` with the object's record as read back, rotation applied.
void ReadRecord(PelDrawing* drawing, const PelObjectRef& reference, InspectedObject& object) {
    // Layer and kind come from the reference, so they are right even when the record cannot be
    // read and the geometry stays at its defaults.
    object.layer = reference.layer;
    object.kind = reference.kind;
    // Pies and chords share one record, asked for as a pie.
    int32_t requested = reference.kind == kPelChord ? kPelPie : reference.kind;
    PelAnyRecord record = {};
    if (pelGetObjectRecord(drawing, &reference, requested, &record) == 1) {
        ReadGeometry(record, reference.kind, object);
        // Freed under the kind it was asked for, not the object's own, and only after a successful
        // read. By now ReadGeometry has copied the point arrays.
        pelFreeObjectRecord(requested, &record);
    }
}

// Fills a fresh `object` with the object as read back, its rotation and pivot included.
void InspectInto(PelDrawing* drawing, const PelObjectRef& reference, InspectedObject& object) {
    // Kept although the geometry is already turned: the pen's width and height are not, and
    // PenReach needs the angle for them.
    object.rotation = pelxObjectRotation(drawing, &reference);
    object.rotated = pelxObjectPivot(drawing, &reference, &object.pivotX, &object.pivotY) == 1;
    ReadRecord(drawing, reference, object);
}

// One object as read back, rotations applied to its geometry.
InspectedObject InspectObject(PelDrawing* drawing, const PelObjectRef& reference) {
    InspectedObject object;
    InspectInto(drawing, reference, object);
    return object;
}

// The summary needs only the geometry and the pens: the pivot is not asked for, nor the rotation
// of an object whose pen is round, and one object is read into again and again, its point
// arrays keeping their room.
struct Summing {
    DrawingSummary* summary;
    BoxGrower grower;
    InspectedObject scratch;
    // Counts indexed by kind, which spares a map lookup for each object; SummariseDrawing moves
    // them into the summary's map at the end.
    int64_t kinds[kPelBezierPath + 1] = {};
};

// Resets every field but keeps the capacity of the two vectors: they are moved out, emptied, and
// moved back after the object is replaced by a default one. Without the reset, the points, brush
// or rotation of one object would show up in the next.
void ClearKeepingRoom(InspectedObject& object) {
    std::vector<InspectedPoint> points = std::move(object.points);
    std::vector<uint8_t> pointKinds = std::move(object.pointKinds);
    points.clear();
    pointKinds.clear();
    object = InspectedObject{};
    object.points = std::move(points);
    object.pointKinds = std::move(pointKinds);
}

int32_t HOSTCALL SumObject(PelDrawing* drawing, PelObjectRef* reference, void* user) {
    Summing& summing = *static_cast<Summing*>(user);
    summing.summary->objects++;
    // A kind outside the array's range is counted directly in the map, so it neither writes past
    // the array nor goes missing from the summary.
    if (reference->kind >= 0 && reference->kind <= kPelBezierPath) {
        summing.kinds[reference->kind]++;
    } else {
        summing.summary->kinds[reference->kind]++;
    }
    ClearKeepingRoom(summing.scratch);
    ReadRecord(drawing, *reference, summing.scratch);
    // Only a nib that is no circle turns with its object.
    if (summing.scratch.penWidth != summing.scratch.penHeight) {
        summing.scratch.rotation = pelxObjectRotation(drawing, reference);
    }
    AddObjectBounds(summing.grower, summing.scratch, true);
    return 1;
}

std::vector<std::string> LayerNames(PelDrawing* drawing) {
    std::vector<std::string> names;
    // In index order with repeated names kept, so the size of the list is the number of layers.
    for (int32_t i = 0; i < pelxLayerCount(drawing); i++) names.push_back(ToUtf8(pelxLayerName(drawing, i)));
    return names;
}

// The walk of ForEachObject: one object read into again and again.
struct Visiting {
    void (*visit)(const InspectedObject&, void*);
    void* user;
    InspectedObject scratch;
};

int32_t HOSTCALL VisitObject(PelDrawing* drawing, PelObjectRef* reference, void* user) {
    Visiting& visiting = *static_cast<Visiting*>(user);
    ClearKeepingRoom(visiting.scratch);
    InspectInto(drawing, *reference, visiting.scratch);
    // The visitor sees the scratch object, which the next object overwrites, so it must copy
    // whatever it wants to keep.
    visiting.visit(visiting.scratch, visiting.user);
    return 1;
}

}  // namespace

std::vector<std::string> DrawingLayerNames(PelDrawing* drawing) { return LayerNames(drawing); }

// A walk that reads no records, which lets the dump print the number of objects before the first
// of them.
int64_t CountObjects(PelDrawing* drawing) {
    int64_t count = 0;
    pelEnumObjects(
        drawing, [](PelDrawing*, PelObjectRef*, void* user) HOSTCALL -> int32_t {
            ++*static_cast<int64_t*>(user);
            return 1;
        },
        &count, 0);
    return count;
}

// Measures paths without their pens, so a wide track counts only as its centre line. With no
// finite point it returns false and leaves `box` untouched; `box` may be null when only the answer
// matters.
bool GeometryBounds(const InspectedDrawing& drawing, InspectedBox* box) {
    BoxGrower grower;
    for (const InspectedObject& object : drawing.objects) AddObjectBounds(grower, object, false);
    if (grower.any && box != nullptr) *box = grower.box;
    return grower.any;
}

// Holds every object in memory at once, in enumeration order. ForEachObject and SummariseDrawing
// do their work without such a copy.
InspectedDrawing InspectDrawing(PelDrawing* drawing) {
    InspectedDrawing result;
    result.layers = LayerNames(drawing);
    std::vector<PelObjectRef> references;
    pelEnumObjects(drawing, CollectReference, &references, 0);
    result.objects.reserve(references.size());
    for (const PelObjectRef& reference : references) result.objects.push_back(InspectObject(drawing, reference));
    return result;
}

DrawingSummary SummariseDrawing(PelDrawing* drawing) {
    DrawingSummary summary;
    summary.layers = LayerNames(drawing);
    Summing summing = {&summary, {}, {}};
    pelEnumObjects(drawing, SumObject, &summing, 0);
    for (int32_t kind = 0; kind <= kPelBezierPath; kind++) {
        // Kinds that never occurred are left out, so the map lists only what the drawing contains.
        if (summing.kinds[kind] > 0) summary.kinds[kind] += summing.kinds[kind];
    }
    summary.bounded = summing.grower.any;
    if (summary.bounded) summary.box = summing.grower.box;
    return summary;
}

// These words appear in the output of info and dump, so changing one changes what readers of the
// JSON see. The strings are literals and need no freeing.
const char* KindName(int32_t kind) {
    switch (kind) {
        case kPelPoint: return "point";
        case kPelLine: return "line";
        case kPelRectangle: return "rectangle";
        case kPelPolyline: return "polyline";
        case kPelBezier: return "bezier";
        case kPelPolygon: return "polygon";
        case kPelEllipse: return "ellipse";
        case kPelCircle: return "circle";
        case kPelArc: return "arc";
        case kPelPathByObject: return "outline";
        case kPelPie: return "pie";
        case kPelChord: return "chord";
        case kPelPath: return "path";
        case kPelPreparedPath: return "prepared-path";
        case kPelText: return "text";
        case kPelImage: return "image";
        case kPelGroup: return "group";
        case kPelPolylinePath: return "polyline-path";
        case kPelBezierPath: return "bezier-path";
        default: return "unknown";
    }
}

std::string ToUtf8(const std::u16string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size()) {
            // A surrogate pair is joined into one code point and the second unit skipped: D83D
            // DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, which the last branch writes as F0 9F
            // 98 80.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        }
        if (c < 0x80) {
            out += (char)c;
        } else if (c < 0x800) {
            // Two bytes carry up to 11 bits, the upper ones first: 0xE9 becomes C3 A9.
            out += (char)(0xC0 | (c >> 6)), out += (char)(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += (char)(0xE0 | (c >> 12)), out += (char)(0x80 | ((c >> 6) & 0x3F)), out += (char)(0x80 | (c & 0x3F));
        } else {
            out += (char)(0xF0 | (c >> 18)), out += (char)(0x80 | ((c >> 12) & 0x3F));
            out += (char)(0x80 | ((c >> 6) & 0x3F)), out += (char)(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// `user` is handed to each call of `visit` unchanged. Memory use does not grow with the number of
// objects, only with the largest point array met.
void ForEachObject(PelDrawing* drawing, void (*visit)(const InspectedObject&, void*), void* user) {
    Visiting visiting = {visit, user, {}};
    pelEnumObjects(drawing, VisitObject, &visiting, 0);
}

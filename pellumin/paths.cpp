// Outlines as point lists with Windows path point types: the ones the library keeps for its
// objects, and the ones it builds from records of kinds 18 and 19.
#include <cstdlib>
#include <cstring>
#include <new>

#include "store.h"

namespace {

void AddPoint(PelDrawingImpl& impl, double x, double y, uint8_t kind) {
    VectorPoint point = {};
    point.x = x;
    point.y = y;
    impl.pathPoints.push_back(point);
    impl.pathKinds.push_back(kind);
}

// The object's outline into the drawing's path buffers; false for the kinds that have
// none here. Curved primitives (ellipses, circles, arcs, pies, chords), points and the objects
// that are never written (text, image, group) have no outline; a prepared path has one only
// once its flag word says it was prepared.
bool BuildOutline(PelDrawingImpl& impl, const PelObjectView& object) {
    const double* g = object.geometry;
    switch (object.kind) {
        case kPelLine:
            AddPoint(impl, g[0], g[1], kPtMoveTo);
            AddPoint(impl, g[2], g[3], kPtLineTo);
            return true;
        case kPelRectangle:
            AddPoint(impl, g[0], g[1], kPtMoveTo);
            AddPoint(impl, g[2], g[1], kPtLineTo);
            AddPoint(impl, g[2], g[3], kPtLineTo);
            AddPoint(impl, g[0], g[3], kPtLineTo | kPtCloseFigure);
            return true;
        case kPelPreparedPath:
            if (!(object.flags & kPelPreparedOutline)) return false;
            [[fallthrough]];
        case kPelPathByObject: case kPelPath:
            for (int32_t i = 0; i < object.count; ++i) AddPoint(impl, g[2 * i], g[2 * i + 1], object.pointKinds[i]);
            return true;
        case kPelPolyline: case kPelPolygon: case kPelBezier: case kPelPolylinePath: case kPelBezierPath: {
            bool bezier = object.kind == kPelBezier || object.kind == kPelBezierPath;
            bool close = object.kind == kPelPolygon || object.kind == kPelBezierPath;
            impl.pathKinds.resize((size_t)object.count);
            if (!pelOutlineKinds(object.count, bezier, close, impl.pathKinds.data())) return false;
            impl.pathPoints.resize((size_t)object.count);
            for (int32_t i = 0; i < object.count; ++i) {
                impl.pathPoints[i] = {};
                impl.pathPoints[i].x = g[2 * i];
                impl.pathPoints[i].y = g[2 * i + 1];
            }
            return true;
        }
        default:
            return false;
    }
}

}  // namespace

// The object's outline, owned by the drawing and valid until the next call on that drawing or
// pelFreeDrawing; null for a bad reference or an object without an outline (see BuildOutline).
// Outlines are turned, as records are (see PelTurn in store.h).
extern "C" HOST_EXPORT PathRecord* HOSTCALL pelGetObjectPath(PelDrawing* drawing, const PelObjectRef* ref) {
    int32_t code;
    if (pelFaultFires(kPelxGetObjectPath, &code)) return nullptr;
    PelDrawingImpl* impl = pelImplOf(drawing);
    if (!impl || !pelFindObject(*impl, ref)) return nullptr;
    impl->pathPoints.clear();
    impl->pathKinds.clear();
    impl->path = {};
    try {
        if (!BuildOutline(*impl, pelViewObject(*impl, ref->layer, ref->index))) return nullptr;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    impl->path.count = (int32_t)impl->pathPoints.size();
    impl->path.points = impl->pathPoints.data();
    impl->path.pointKinds = impl->pathKinds.data();
    return &impl->path;
}

// Kind 18: a move to the first point and lines through the rest. Kind 19: a move and Bezier
// segments of three points each (3k + 1 points, k >= 1), closed on the last point. The arrays
// are malloc blocks released by pelFreePath. -9 for any other kind or an unusable record.
extern "C" HOST_EXPORT int32_t HOSTCALL pelRecordToPath(const void* record, PathRecord* path) {
    int32_t code;
    if (pelFaultFires(kPelxRecordToPath, &code)) return code;
    if (!record || !path) return -9;
    const PelPointsPathRecord* source = (const PelPointsPathRecord*)record;
    int32_t kind = source->header.kind;
    if (kind != kPelPolylinePath && kind != kPelBezierPath) return -9;
    if (source->header.recordSize < pelMinRecordBytes(kind) || source->count <= 0 || !source->points) return -9;
    uint8_t* kinds = (uint8_t*)std::malloc((size_t)source->count);
    if (!kinds) return -1;
    bool bezier = kind == kPelBezierPath;
    if (!pelOutlineKinds(source->count, bezier, bezier, kinds)) {
        std::free(kinds);
        return -9;
    }
    // calloc checks count × 28 against the address space, which a 32-bit size_t cannot hold
    // for every int32 count.
    VectorPoint* points = (VectorPoint*)std::calloc((size_t)source->count, sizeof(VectorPoint));
    if (!points) {
        std::free(kinds);
        return -1;
    }
    std::memcpy(points, source->points, (size_t)source->count * sizeof(VectorPoint));
    path->count = source->count;
    path->points = points;
    path->pointKinds = kinds;
    return 1;
}

// Releases what pelRecordToPath allocated and clears the record; safe on a cleared one. Not for
// the outlines pelGetObjectPath hands out, which the drawing keeps.
extern "C" HOST_EXPORT void HOSTCALL pelFreePath(PathRecord* path) {
    if (!path) return;
    std::free(path->points);
    std::free(path->pointKinds);
    *path = {};
}

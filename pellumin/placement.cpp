// The extent of a drawing and the mapping from drawing to pixels, shared by the painters.
#include "placement.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "../ostrand/ostrand_ext.h"
#include "paint.h"

namespace {

// Pixels kept free on each side of the extent.
constexpr double kEdgeRoom = 0.5;

}  // namespace

bool FiniteBox(const PelBox& box) {
    return std::isfinite(box.left) && std::isfinite(box.right) && std::isfinite(box.bottom) && std::isfinite(box.top);
}

void GrowBox(PelBox* box, const PelBox& piece) {
    box->left = std::min(box->left, piece.left);
    box->bottom = std::min(box->bottom, piece.bottom);
    box->right = std::max(box->right, piece.right);
    box->top = std::max(box->top, piece.top);
}

bool Paints(int32_t kind) {
    return (kind >= kPelPoint && kind <= kPelPreparedPath) || kind == kPelPolylinePath || kind == kPelBezierPath;
}

// Coordinates, sizes and angles; for the kinds with point types the trailing index into the
// layer's point types does not count.
bool FiniteGeometry(const PelObjectView& object) {
    uint64_t values = pelKindHasPoints(object.kind) ? 2 * (uint64_t)std::max(object.count, 0)
                                                    : pelGeometrySize(object.kind, object.count);
    for (uint64_t i = 0; i < values; ++i) {
        if (!std::isfinite(object.geometry[i])) return false;
    }
    if (object.rotated) {
        return std::isfinite(object.angle) && std::isfinite(object.pivotX) && std::isfinite(object.pivotY);
    }
    return true;
}

bool Filled(const PelObjectView& object) {
    return object.hasBrush && object.brushStyle != (int32_t)kBsHollow;
}

// The thinnest pen (width and height 0 or 1), and the pen of a filled object outlined in its
// own fill colour, are painted as hairlines. The reader gives every flash and region the second
// kind: one point, which the drawing scale can turn into several units, and a nib would grow
// every pad by half its size on each side. As a hairline it still closes the anti-aliased seams
// between the pieces of one pad and keeps shapes smaller than a pixel visible.
bool Hairline(const PelObjectView& object) {
    bool thinnest = std::fabs((double)object.penWidth) <= 1.0 && std::fabs((double)object.penHeight) <= 1.0;
    return thinnest || (Filled(object) && object.penColour == object.brushColour);
}

bool PaintBox(const PelObjectView& object, PelBox* box) {
    if (!Paints(object.kind) || !FiniteGeometry(object)) return false;
    PelObjectView bare = object;
    if (Hairline(object)) bare.penStyle = kPsNull;
    return pelObjectBox(bare, box) && FiniteBox(*box);
}

namespace {

struct ExtentPart {
    bool any = false;
    PelBox box = {};
};

ExtentPart LayersExtent(const PelDrawingImpl& impl, size_t first, size_t last) {
    ExtentPart part;
    for (size_t layer = first; layer < last; ++layer) {
        for (size_t index = 0; index < (*impl.layers)[layer].objects.size(); ++index) {
            PelBox box;
            if (!PaintBox(pelViewObject(impl, (int32_t)layer, (int32_t)index), &box)) continue;
            if (!part.any) part.box = box;
            GrowBox(&part.box, box);
            part.any = true;
        }
    }
    return part;
}

// A large drawing is walked in runs on several cores. Boxes grow by minima and maxima of finite
// values, which are exact, so the runs' boxes merged give the box of one walk.
ExtentPart ExtentInRuns(const PelDrawingImpl& impl) {
    size_t parts = pelRunCount(impl);
    if (parts >= 2) {
        try {
            std::vector<ExtentPart> runs = pelWalkInRuns<ExtentPart>(
                impl, parts, [&](size_t first, size_t last) { return LayersExtent(impl, first, last); });
            ExtentPart whole;
            for (const ExtentPart& run : runs) {
                if (!run.any) continue;
                if (!whole.any) whole.box = run.box;
                GrowBox(&whole.box, run.box);
                whole.any = true;
            }
            return whole;
        } catch (const std::bad_alloc&) {
        }
    }
    return LayersExtent(impl, 0, impl.layers->size());
}

}  // namespace

bool PaintExtent(const PelDrawingImpl& impl, PelBox* extent) {
    ExtentPart whole = ExtentInRuns(impl);
    if (whole.any) *extent = whole.box;
    return whole.any;
}

bool Place(const PelBox& extent, double left, double top, double width, double height, double originX,
           double originY, Placement* place) {
    if (!(width > 0.0 && height > 0.0) || !std::isfinite(width) || !std::isfinite(height)) return false;
    double w = extent.right - extent.left, h = extent.top - extent.bottom;
    if (!std::isfinite(w) || !std::isfinite(h)) return false;
    // Half a pixel stays free on every side, for the hairlines and the thinnest nibs on the edge
    // of the extent, which add nothing to it.
    double roomX = width > 2.0 * kEdgeRoom ? width - 2.0 * kEdgeRoom : width;
    double roomY = height > 2.0 * kEdgeRoom ? height - 2.0 * kEdgeRoom : height;
    double scale = 1.0;
    if (w > 0.0 && h > 0.0) {
        scale = std::min(roomX / w, roomY / h);
    } else if (w > 0.0) {
        scale = roomX / w;
    } else if (h > 0.0) {
        scale = roomY / h;
    }
    if (!(scale > 0.0) || !std::isfinite(scale)) return false;
    place->scale = scale;
    place->left = extent.left;
    place->top = extent.top;
    place->width = w;
    place->height = h;
    place->x0 = left + (width - w * scale) / 2.0 + originX;
    place->y0 = top + (height - h * scale) / 2.0 + originY;
    return true;
}

void MapPoint(const Placement& place, double x, double y, double* px, double* py) {
    *px = place.x0 + (x - place.left) * place.scale;
    *py = place.y0 + (place.top - y) * place.scale;
}

bool ReachesBox(const Placement& place, const PelObjectView& object, double cullLeft, double cullTop,
                double cullRight, double cullBottom) {
    PelBox box;
    if (!pelObjectBox(object, &box) || !FiniteBox(box)) return false;
    return ReachesBox(place, box, cullLeft, cullTop, cullRight, cullBottom);
}

bool ReachesBox(const Placement& place, const PelBox& box, double cullLeft, double cullTop, double cullRight,
                double cullBottom) {
    double left = place.x0 + (box.left - place.left) * place.scale - kCullSlack;
    double right = place.x0 + (box.right - place.left) * place.scale + kCullSlack;
    double top = place.y0 + (place.top - box.top) * place.scale - kCullSlack;
    double bottom = place.y0 + (place.top - box.bottom) * place.scale + kCullSlack;
    return right >= cullLeft && left <= cullRight && bottom >= cullTop && top <= cullBottom;
}

// A line drawn as a polygon, a rectangle askew, can be thinner than a pixel while its box is
// not. Other polygons outline areas, which fade as they thin, as other painters fill them.
static bool ThinnerThanPixel(const Placement& place, const PelObjectView& object) {
    if (object.kind != kPelPolygon || object.count != 4) return false;
    const double* g = object.geometry;
    double ax = g[2] - g[0], ay = g[3] - g[1];  // one side
    double bx = g[6] - g[0], by = g[7] - g[1];  // the next side round the first corner
    double a = std::hypot(ax, ay), b = std::hypot(bx, by);
    // A rectangle: its diagonals halve each other, and its sides meet square.
    constexpr double kSquare = 1e-9;
    bool parallelogram = std::fabs(g[0] + g[4] - g[2] - g[6]) <= kSquare * (a + b) &&
                         std::fabs(g[1] + g[5] - g[3] - g[7]) <= kSquare * (a + b);
    if (!parallelogram || std::fabs(ax * bx + ay * by) > kSquare * a * b) return false;
    return std::min(a, b) * place.scale < 1.0;
}

bool SmallerThanPixel(const Placement& place, const PelObjectView& object) {
    PelBox box;
    if (!pelObjectBox(object, &box) || !FiniteBox(box)) return false;
    return SmallerThanPixel(place, box) || ThinnerThanPixel(place, object);
}

bool SmallerThanPixel(const Placement& place, const PelBox& box) {
    double scale = place.scale;
    return (box.right - box.left) * scale < 1.0 || (box.top - box.bottom) * scale < 1.0;
}

bool PixelSpan(double low, double high, int32_t size, int32_t* from, int32_t* to) {
    double first = std::max(0.0, std::floor(low - kCullSlack));
    double last = std::min((double)size, std::ceil(high + kCullSlack));
    if (!(first < last)) return false;
    *from = (int32_t)first;
    *to = (int32_t)last;
    return true;
}

int32_t pelxPaintExtent(PelDrawing* drawing, double* left, double* bottom, double* right, double* top) {
    PelDrawingImpl* impl = pelImplOf(drawing);
    PelBox box = {};
    return pelGiveBox(impl && PaintExtent(*impl, &box), box, left, bottom, right, top);
}

int32_t pelxLayersExtent(const PelxLayers* layers, double* left, double* bottom, double* right, double* top) {
    PelBox box = {};
    return pelGiveBox(layers && PaintExtent(layers->impl, &box), box, left, bottom, right, top);
}

int32_t pelxPlace(double left, double bottom, double right, double top, double x, double y, double width,
                  double height, PelxPlacement* place) {
    PelBox box;
    box.left = left;
    box.bottom = bottom;
    box.right = right;
    box.top = top;
    Placement placed;
    if (!place || !FiniteBox(box) || !Place(box, x, y, width, height, 0.0, 0.0, &placed)) return 0;
    *place = {placed.scale, placed.x0, placed.y0, placed.left, placed.top};
    return 1;
}

bool PlaceOnSurface(OstDc surface, PelDrawing* drawing, SurfaceArea* area) {
    OstBitmap* bitmap = ostxSurfaceBitmap(surface);
    PelDrawingImpl* impl = pelImplOf(drawing);
    if (!bitmap || !bitmap->bits || !impl || bitmap->width <= 0 || bitmap->height <= 0) return false;
    if (bitmap->bitsPerPixel != 24 && bitmap->bitsPerPixel != 32) return false;
    PelBox box;
    Placement place;
    const PelRect& rect = drawing->paintRect;
    if (!PaintExtent(*impl, &box)) return false;
    if (!Place(box, rect.left, rect.top, (double)rect.right - rect.left, (double)rect.bottom - rect.top,
               impl->origin.x, impl->origin.y, &place)) {
        return false;
    }
    area->bitmap = bitmap;
    area->impl = impl;
    area->place = place;
    return PixelSpan(place.x0, place.x0 + place.width * place.scale, bitmap->width, &area->x0, &area->x1) &&
           PixelSpan(place.y0, place.y0 + place.height * place.scale, bitmap->height, &area->y0, &area->y1);
}

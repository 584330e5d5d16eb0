// What the library knows about the kinds of objects: record sizes, the room their geometry
// takes, their centres and bounding boxes, and the extent of a whole drawing.
#include <algorithm>
#include <cmath>
#include <new>
#include <numbers>
#include <atomic>
#include <utility>
#include <vector>

#include "store.h"

namespace {

constexpr double kRadiansPerDegree = std::numbers::pi / 180.0;

constexpr int32_t PointerCount(int32_t kind) {
    switch (kind) {
        case kPelPolyline: case kPelBezier: case kPelPolygon:
        case kPelPolylinePath: case kPelBezierPath:
            return 1;
        case kPelPathByObject: case kPelPath: case kPelPreparedPath:
            return 2;
        default:
            return 0;
    }
}

constexpr int32_t RecordBytes(int32_t kind) {
    switch (kind) {
        case kPelPoint: return sizeof(PelPointRecord);
        case kPelLine: return sizeof(PelLineRecord);
        case kPelRectangle: return sizeof(PelRectangleRecord);
        case kPelPolyline: return sizeof(PelPolylineRecord);
        case kPelBezier: return sizeof(PelBezierRecord);
        case kPelPolygon: return sizeof(PelPolygonRecord);
        case kPelEllipse: return sizeof(PelEllipseRecord);
        case kPelCircle: return sizeof(PelCircleRecord);
        case kPelArc: return sizeof(PelArcRecord);
        case kPelPathByObject: return sizeof(PelPathByObjectRecord);
        case kPelPie: case kPelChord: return sizeof(PelChordRecord);
        case kPelPath: return sizeof(PelPathRecord);
        case kPelPreparedPath: return sizeof(PelPreparedPathRecord);
        case kPelText: case kPelImage: case kPelGroup: return sizeof(PelOtherRecord);
        case kPelPolylinePath: case kPelBezierPath: return sizeof(PelPointsPathRecord);
        default: return 0;
    }
}

// Pointers are the only fields whose size changes between targets, and every record packs to
// four bytes, so the 32-bit size follows from the pointer count.
constexpr int32_t MinRecordBytes(int32_t kind) {
    return RecordBytes(kind) - PointerCount(kind) * (int32_t)(sizeof(void*) - 4);
}

static_assert(MinRecordBytes(kPelLine) == 152 && MinRecordBytes(kPelRectangle) == 368);
static_assert(MinRecordBytes(kPelPolygon) == 324 && MinRecordBytes(kPelCircle) == 348);
static_assert(MinRecordBytes(kPelArc) == 148 && MinRecordBytes(kPelChord) == 364);

struct BoxBuilder {
    PelBox box = {0, 0, 0, 0};
    bool any = false;

    void Add(double x, double y) {
        if (std::isnan(x) || std::isnan(y)) return;
        if (!any) {
            box = {x, y, x, y};
            any = true;
            return;
        }
        box.left = std::min(box.left, x);
        box.right = std::max(box.right, x);
        box.bottom = std::min(box.bottom, y);
        box.top = std::max(box.top, y);
    }

    // As if the points that made `other` had been added after these: minima and maxima keep
    // the earlier of equal values, so the order of the parts decides, as one walk would.
    void Merge(const BoxBuilder& other) {
        if (!other.any) return;
        if (!any) {
            *this = other;
            return;
        }
        box.left = std::min(box.left, other.box.left);
        box.right = std::max(box.right, other.box.right);
        box.bottom = std::min(box.bottom, other.box.bottom);
        box.top = std::max(box.top, other.box.top);
    }
};

// A turn about a pivot. Quarter turns take exact cosines and sines, so that a pad turned by a
// right angle keeps exact coordinates and a rectangle stays a rectangle.
struct Turner {
    double c, s, x, y;
    int32_t quarter;  // 0 to 3 for a whole number of quarter turns, else -1

    void Apply(double* point) const {
        double dx = point[0] - x, dy = point[1] - y;
        point[0] = x + dx * c - dy * s;
        point[1] = y + dx * s + dy * c;
    }
};

Turner TurnerOf(double degrees, double x, double y) {
    Turner turner = {std::cos(degrees * kRadiansPerDegree), std::sin(degrees * kRadiansPerDegree), x, y, -1};
    double reduced = std::fmod(degrees, 360.0);
    if (reduced < 0.0) reduced += 360.0;
    static const double kQuarterCos[4] = {1.0, 0.0, -1.0, 0.0};
    for (int32_t quarter = 0; quarter < 4; ++quarter) {
        if (reduced == 90.0 * quarter) {
            turner.c = kQuarterCos[quarter];
            turner.s = kQuarterCos[(quarter + 3) % 4];
            turner.quarter = quarter;
        }
    }
    return turner;
}

// Puts the turned polygon's points at the end of the layer's geometry and makes the object that
// polygon, closed, with its pen and brush. Nothing changes when the room cannot be had.
void BecomePolygon(PelLayer& layer, PelObject& object, std::vector<double>& points, const Turner& turner) {
    for (size_t i = 0; i + 1 < points.size(); i += 2) turner.Apply(&points[i]);
    uint32_t at = layer.geometry.Append(points.size());
    std::copy(points.begin(), points.end(), layer.geometry.At(at));
    object.kind = kPelPolygon;
    object.count = (int32_t)(points.size() / 2);
    object.flags = 1;
    object.geometry = at;
}

// The points that span an object's outline, for the kinds made of points.
template <class Add>
bool ForEachCornerPoint(const PelObjectView& object, Add&& add) {
    const double* g = object.geometry;
    switch (object.kind) {
        case kPelPoint: case kPelText: case kPelImage: case kPelGroup:
            add(g[0], g[1]);
            return true;
        case kPelLine:
            add(g[0], g[1]);
            add(g[2], g[3]);
            return true;
        case kPelRectangle:
            add(g[0], g[1]);
            add(g[2], g[1]);
            add(g[2], g[3]);
            add(g[0], g[3]);
            return true;
        default:
            break;
    }
    if (!pelKindHasPoints(object.kind)) return false;
    // Bezier control points enclose their curve, so they bound it too.
    for (int32_t i = 0; i < object.count; ++i) add(g[2 * i], g[2 * i + 1]);
    return true;
}

double AngleCos(int32_t quarter) {
    static const double values[4] = {1.0, 0.0, -1.0, 0.0};
    return values[((quarter % 4) + 4) % 4];
}

double AngleSin(int32_t quarter) {
    return AngleCos(quarter - 1);
}

// Ends on whole quarter turns up to two full turns either way (the half discs of pads) take the
// library's cosine and sine from a table made once; the compiler is kept from working them out
// itself through a volatile, so they are the library's to the bit. Zero, whose sine keeps the
// sign of the angle, and every other angle go to the library.
constexpr int32_t kTabledQuarters = 8;

struct QuarterEnds {
    double cosine[2 * kTabledQuarters + 1];
    double sine[2 * kTabledQuarters + 1];
};

const QuarterEnds& TheQuarterEnds() {
    static const QuarterEnds table = [] {
        QuarterEnds made{};
        volatile double quarter = 90.0;
        for (int32_t k = -kTabledQuarters; k <= kTabledQuarters; ++k) {
            double radians = (k * quarter) * kRadiansPerDegree;
            made.cosine[k + kTabledQuarters] = std::cos(radians);
            made.sine[k + kTabledQuarters] = std::sin(radians);
        }
        return made;
    }();
    return table;
}

void AddArcEnd(BoxBuilder& builder, double cx, double cy, double radius, double angle) {
    double quarters = angle / 90.0;
    if (angle != 0.0 && quarters >= -kTabledQuarters && quarters <= kTabledQuarters) {
        int32_t k = (int32_t)quarters;
        if (angle == k * 90.0) {
            const QuarterEnds& ends = TheQuarterEnds();
            builder.Add(cx + radius * ends.cosine[k + kTabledQuarters], cy + radius * ends.sine[k + kTabledQuarters]);
            return;
        }
    }
    double radians = angle * kRadiansPerDegree;
    builder.Add(cx + radius * std::cos(radians), cy + radius * std::sin(radians));
}

// The arc's ends and every axis crossing between them; a sweep of a full turn or more is the
// whole circle.
void AddArc(BoxBuilder& builder, double cx, double cy, double radius, double start, double sweep,
            bool withCentre) {
    radius = std::fabs(radius);
    if (std::fabs(sweep) >= 360.0) {
        builder.Add(cx - radius, cy - radius);
        builder.Add(cx + radius, cy + radius);
        return;
    }
    if (withCentre) builder.Add(cx, cy);
    double low = std::min(start, start + sweep), high = std::max(start, start + sweep);
    AddArcEnd(builder, cx, cy, radius, low);
    AddArcEnd(builder, cx, cy, radius, high);
    if (!std::isfinite(low) || !std::isfinite(high)) return;
    // Counted, not stepped by 1.0: at huge angles adding one no longer changes the value.
    double first = std::ceil(low / 90.0), last = std::floor(high / 90.0);
    for (int32_t i = 0; i < 5 && first + i <= last; ++i) {
        int32_t quarter = (int32_t)std::fmod(first + i, 4.0);
        builder.Add(cx + radius * AngleCos(quarter), cy + radius * AngleSin(quarter));
    }
}

bool CentredBox(const PelObjectView& object, BoxBuilder& builder) {
    const double* g = object.geometry;
    double cx = g[0], cy = g[1];
    switch (object.kind) {
        case kPelEllipse: {
            double a = std::fabs(g[2]), b = std::fabs(g[3]);
            builder.Add(cx - a, cy - b);
            builder.Add(cx + a, cy + b);
            return true;
        }
        case kPelCircle: {
            double r = std::fabs(g[2]);
            builder.Add(cx - r, cy - r);
            builder.Add(cx + r, cy + r);
            return true;
        }
        case kPelArc: case kPelPie: case kPelChord:
            AddArc(builder, cx, cy, g[2], g[3], g[4], object.kind == kPelPie);
            return true;
        default:
            return false;
    }
}

bool IsCentred(int32_t kind) {
    switch (kind) {
        case kPelEllipse: case kPelCircle: case kPelArc: case kPelPie: case kPelChord:
            return true;
        default:
            return false;
    }
}

}  // namespace

int32_t pelRecordBytes(int32_t kind) {
    return RecordBytes(kind);
}

int32_t pelMinRecordBytes(int32_t kind) {
    return RecordBytes(kind) == 0 ? 0 : MinRecordBytes(kind);
}

bool pelKindHasBrush(int32_t kind) {
    switch (kind) {
        case kPelRectangle: case kPelPolygon: case kPelEllipse: case kPelCircle:
        case kPelPie: case kPelChord:
            return true;
        default:
            return false;
    }
}

bool pelKindHasPoints(int32_t kind) {
    return PointerCount(kind) > 0;
}

bool pelKindHasPointKinds(int32_t kind) {
    return PointerCount(kind) == 2;
}

uint64_t pelGeometrySize(int32_t kind, int32_t count) {
    switch (kind) {
        case kPelPoint: case kPelText: case kPelImage: case kPelGroup: return 2;
        case kPelLine: case kPelRectangle: case kPelEllipse: return 4;
        case kPelCircle: return 3;
        case kPelArc: case kPelPie: case kPelChord: return 5;
        case kPelPolyline: case kPelBezier: case kPelPolygon:
        case kPelPolylinePath: case kPelBezierPath:
            return 2 * (uint64_t)count;
        case kPelPathByObject: case kPelPath: return 2 * (uint64_t)count + 1;
        case kPelPreparedPath: return 2 * (uint64_t)count + 2;
        default: return 0;
    }
}

void pelOwnCentre(const PelObjectView& object, double* x, double* y) {
    if (IsCentred(object.kind)) {
        *x = object.geometry[0];
        *y = object.geometry[1];
        return;
    }
    if (object.kind == kPelPolygon && object.count > 0) {
        double sumX = 0.0, sumY = 0.0;
        for (int32_t i = 0; i < object.count; ++i) {
            sumX += object.geometry[2 * i];
            sumY += object.geometry[2 * i + 1];
        }
        *x = sumX / object.count;
        *y = sumY / object.count;
        return;
    }
    BoxBuilder builder;
    ForEachCornerPoint(object, [&](double px, double py) { builder.Add(px, py); });
    *x = builder.any ? (builder.box.left + builder.box.right) / 2.0 : 0.0;
    *y = builder.any ? (builder.box.bottom + builder.box.top) / 2.0 : 0.0;
}

void pelTurnObject(PelLayer& layer, PelObject& object, double angle, double x, double y) {
    Turner turner = TurnerOf(angle, x, y);
    double* g = layer.geometry.At(object.geometry);
    switch (object.kind) {
        case kPelRectangle: {
            if (turner.quarter >= 0) break;
            std::vector<double> corners = {g[0], g[1], g[2], g[1], g[2], g[3], g[0], g[3]};
            BecomePolygon(layer, object, corners, turner);
            return;
        }
        case kPelEllipse: {
            if (turner.quarter >= 0) {
                turner.Apply(g);
                if (turner.quarter % 2 == 1) std::swap(g[2], g[3]);
                return;
            }
            std::vector<double> vertices(2 * (size_t)kPelEllipseVertices);
            for (int32_t i = 0; i < kPelEllipseVertices; ++i) {
                double a = 2.0 * std::numbers::pi * i / kPelEllipseVertices;
                vertices[2 * i] = g[0] + g[2] * std::cos(a);
                vertices[2 * i + 1] = g[1] + g[3] * std::sin(a);
            }
            BecomePolygon(layer, object, vertices, turner);
            return;
        }
        case kPelCircle:
            turner.Apply(g);
            return;
        case kPelArc: case kPelPie: case kPelChord:
            turner.Apply(g);
            g[3] += angle;
            return;
        default:
            break;
    }
    uint64_t points = pelKindHasPoints(object.kind) ? (uint64_t)std::max(object.count, 0)
                                                    : pelGeometrySize(object.kind, object.count) / 2;
    for (uint64_t i = 0; i < points; ++i) turner.Apply(g + 2 * i);
}

bool pelObjectBox(const PelObjectView& object, PelBox* box) {
    BoxBuilder builder;
    if (!CentredBox(object, builder)) {
        ForEachCornerPoint(object, [&](double x, double y) { builder.Add(x, y); });
    }
    if (!builder.any) return false;
    // Widths 0 and 1 are the thinnest line, which adds nothing around the geometry.
    int32_t pen = std::max(object.penWidth, object.penHeight);
    double pad = object.penStyle == kPsNull || pen <= 1 ? 0.0 : pen / 2.0;
    *box = {builder.box.left - pad, builder.box.bottom - pad, builder.box.right + pad, builder.box.top + pad};
    return true;
}

namespace {

// The box of the objects of layers [first, last), pens included.
BoxBuilder LayersBox(const PelDrawingImpl& impl, size_t first, size_t last) {
    BoxBuilder builder;
    for (size_t layer = first; layer < last; ++layer) {
        size_t objects = (*impl.layers)[layer].objects.size();
        for (size_t index = 0; index < objects; ++index) {
            PelBox one;
            if (!pelObjectBox(pelViewObject(impl, (int32_t)layer, (int32_t)index), &one)) continue;
            builder.Add(one.left, one.bottom);
            builder.Add(one.right, one.top);
        }
    }
    return builder;
}

// The box of every object, walked in `parts` runs of whole layers side by side; the runs' boxes
// are merged in layer order, which gives the box one walk would. Throws std::bad_alloc, with no
// thread left running, when the runs' bookkeeping finds no room.
BoxBuilder BoxInRuns(const PelDrawingImpl& impl, size_t parts) {
    BoxBuilder builder;
    for (const BoxBuilder& box : pelWalkInRuns<BoxBuilder>(
             impl, parts, [&](size_t first, size_t last) { return LayersBox(impl, first, last); })) {
        builder.Merge(box);
    }
    return builder;
}

// The box of every object. A large drawing is walked in runs on several cores; without room
// for that it is one walk here, for the extent is worked out inside calls that report nothing.
BoxBuilder DrawingBox(const PelDrawingImpl& impl) {
    size_t parts = pelRunCount(impl);
    if (parts >= 2) {
        try {
            return BoxInRuns(impl, parts);
        } catch (const std::bad_alloc&) {
        }
    }
    return LayersBox(impl, 0, impl.layers->size());
}

}  // namespace

bool pelDrawingExtent(PelDrawingImpl& impl, PelBox* box) {
    if (!impl.extentKnown) {
        BoxBuilder builder = DrawingBox(impl);
        impl.hasExtent = builder.any;
        impl.extent = builder.any ? builder.box : PelBox{0, 0, 0, 0};
        impl.extentKnown = true;
    }
    if (impl.hasExtent && box) *box = impl.extent;
    return impl.hasExtent;
}

size_t pelRunCount(const PelDrawingImpl& impl) {
    size_t total = 0;
    for (const PelLayer& layer : *impl.layers) total += layer.objects.size();
    return std::min<size_t>({total / kPelObjectsPerRun, impl.layers->size(), (size_t)pelxWorkers()});
}

std::vector<size_t> pelLayerRuns(const PelDrawingImpl& impl, size_t parts) {
    const std::vector<PelLayer>& layers = *impl.layers;
    size_t total = 0;
    for (const PelLayer& layer : layers) total += layer.objects.size();
    std::vector<size_t> bounds = {0};
    size_t sum = 0;
    for (size_t layer = 0; layer < layers.size() && bounds.size() < parts; ++layer) {
        sum += layers[layer].objects.size();
        if (sum * parts >= total * bounds.size()) bounds.push_back(layer + 1);
    }
    bounds.push_back(layers.size());
    return bounds;
}

void pelTouch(PelDrawingImpl& impl) {
    impl.extentKnown = false;
}

bool pelOutlineKinds(int32_t count, bool bezier, bool close, uint8_t* kinds) {
    if (count < 1 || (bezier && (count < 4 || count % 3 != 1))) return false;
    kinds[0] = kPtMoveTo;
    for (int32_t i = 1; i < count; ++i) kinds[i] = bezier ? kPtBezierTo : kPtLineTo;
    if (close) kinds[count - 1] |= kPtCloseFigure;
    return true;
}

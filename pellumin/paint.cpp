// Painting a drawing with cairo: pens and brushes, the outline of every kind, and the tiles in
// which a kernel bitmap is painted. Where the drawing lands is placement.h's.
//
// A kernel bitmap keeps 24- or 32-bit blue-green-red rows bottom-up, which no cairo format
// matches, so it is painted in tiles: a tile is copied into a cairo image surface, painted with
// the objects that reach it and copied back. Tiles keep the extra memory small next to a large
// bitmap and keep every surface within cairo's size limit.
#include "paint.h"

#include <cairo.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <new>
#include <numbers>
#include <vector>

#include "../ostrand/ostrand_ext.h"
#include "compound.h"
#include "outline.h"
#include "placement.h"
#include "store.h"

namespace {

constexpr int32_t kTileSize = 2048;
constexpr double kRadiansPerDegree = std::numbers::pi / 180.0;
// A drawing can hold millions of objects painted one over another: a pad of a thousand tiny
// circles flashed thousands of times, or a board stepped and repeated onto itself. Each costs a
// path, a fill and a stroke, for a picture that the first of them already gives: an object
// painted again in the same place and colours, with nothing of another colour painted since,
// changes no more than the edges of its pixels. So such an object is not painted again. It is
// told by its look: its kind, its box on the picture to a quarter of a pixel, its colours and its
// pen, which fixes the shape of a dot (smaller than a pixel both ways), a circle and a rectangle
// that is not turned. The cache remembers the last kSeenSlots looks by a hash, and forgets them
// all when an object of other colours is painted.
constexpr int32_t kSeenSlots = 64;
constexpr double kLookGrain = 4.0;  // steps per pixel

struct Look {
    int64_t left, top, right, bottom;  // the box on the picture, in quarter pixels
    int32_t kind;
    uint32_t brushColour, penColour;
    int32_t penWidth, penHeight, penStyle, filled;
    bool operator==(const Look&) const = default;
};

struct SeenLooks {
    Look looks[kSeenSlots] = {};
    uint64_t stamps[kSeenSlots] = {};  // the epoch in which each slot was filled; 0: empty
    uint64_t epoch = 1;           // raised whenever the colours painted in change
    bool painted = false;         // whether `brushColour` and `penColour` hold the last colours
    uint32_t brushColour = 0, penColour = 0;
};

// Where dots are painted straight into the pixels of an image surface (see PaintDot): the
// surface's pixels, and the device rectangle [x0, x1) × [y0, y1) that the clip lets through.
// `pixels` is null when the context paints on anything else.
struct DirectPixels {
    cairo_surface_t* surface;
    uint8_t* pixels;
    int32_t stride;
    bool alphaOnly;  // a byte a pixel (A8), which takes the value of each channel of RGB24
    int32_t x0, y0, x1, y1;
    // The painter's space to device space: device = user × (mirrorX, 1) + (dx, dy).
    double mirrorX, dx, dy;
    bool written;  // pixels written since cairo last painted: cairo is told before it paints
};

// Points are mapped here rather than through a cairo matrix: at the scales a drawing with huge
// coordinates needs, a matrix's determinant underflows and cairo refuses it.
struct Painter {
    cairo_t* context;
    cairo_matrix_t base;  // the context's user space when painting began, which is painted in
    Placement place;
    double cullLeft, cullTop, cullRight, cullBottom;
    PelxColourMap map;
    void* user;
    // The turn of the object being painted, which turns its pen's nib; its geometry is turned
    // already.
    double turnDegrees;
    // What the context holds already, so that it is set again only when it changes: the colour
    // of its source, and whether a nib moved its matrix off `base`.
    bool hasSource;
    uint32_t source;
    bool matrixMoved;
    bool alphaOnly;  // the context paints a surface of alpha alone
    // Looks painted since the colours last changed.
    SeenLooks seen;
    DirectPixels direct;
};

void Map(const Painter& painter, double x, double y, double* px, double* py) {
    MapPoint(painter.place, x, y, px, py);
}

void MoveTo(Painter& painter, double x, double y) {
    double px, py;
    Map(painter, x, y, &px, &py);
    cairo_move_to(painter.context, px, py);
}

void LineTo(Painter& painter, double x, double y) {
    double px, py;
    Map(painter, x, y, &px, &py);
    cairo_line_to(painter.context, px, py);
}

void CurveTo(Painter& painter, const double* g) {
    double x1, y1, x2, y2, x3, y3;
    Map(painter, g[0], g[1], &x1, &y1);
    Map(painter, g[2], g[3], &x2, &y2);
    Map(painter, g[4], g[5], &x3, &y3);
    cairo_curve_to(painter.context, x1, y1, x2, y2, x3, y3);
}

// On a surface of alpha alone (A8) a colour is painted as the grey of its red byte: white over
// what lies there, black clearing it and any other grey replacing it where it covers. The values
// are those that the grey gives each channel of an RGB24 surface: cairo blends an opaque colour,
// white, and the clearing (each against the coverage of a pixel's edges) by one rule.
void SetAlpha(Painter& painter, uint32_t colour) {
    uint32_t grey = colour & 0xFF;
    cairo_operator_t op = grey == 0xFF ? CAIRO_OPERATOR_OVER : grey == 0 ? CAIRO_OPERATOR_CLEAR : CAIRO_OPERATOR_SOURCE;
    cairo_set_operator(painter.context, op);
    cairo_set_source_rgba(painter.context, 0.0, 0.0, 0.0, grey / 255.0);
}

void SetColour(Painter& painter, uint32_t colour) {
    if (painter.map) colour = painter.map(colour, painter.user);
    if (painter.hasSource && painter.source == colour) return;
    painter.hasSource = true;
    painter.source = colour;
    if (painter.alphaOnly) {
        SetAlpha(painter, colour);
        return;
    }
    cairo_set_source_rgb(painter.context, (colour & 0xFF) / 255.0, ((colour >> 8) & 0xFF) / 255.0,
                         ((colour >> 16) & 0xFF) / 255.0);
}

bool Reaches(const Painter& painter, const PelObjectView& object) {
    return ReachesBox(painter.place, object, painter.cullLeft, painter.cullTop, painter.cullRight, painter.cullBottom);
}

int64_t LookStep(double pixels) {
    double steps = std::floor(pixels * kLookGrain);
    return std::fabs(steps) < 9.0e18 ? (int64_t)steps : 0;
}

// Whether the object looks as one painted since the colours last changed; notes its look
// otherwise. `filled` and `outlined` say which of its colours it paints in; `dot` learns whether
// it is smaller than a pixel both ways.
bool PaintedAlready(Painter& painter, const PelObjectView& object, bool filled, bool outlined, bool* dot) {
    SeenLooks* seen = &painter.seen;
    uint32_t brush = filled ? object.brushColour : 0xFFFFFFFFu;
    uint32_t pen = outlined ? object.penColour : 0xFFFFFFFFu;
    if (!seen->painted || seen->brushColour != brush || seen->penColour != pen) {
        seen->epoch += 1;
        seen->painted = true;
        seen->brushColour = brush;
        seen->penColour = pen;
    }
    PelBox box;
    *dot = false;
    if (!pelObjectBox(object, &box)) return false;
    double scale = painter.place.scale;
    *dot = (box.right - box.left) * scale < 1.0 && (box.top - box.bottom) * scale < 1.0;
    bool fixed = object.kind == kPelCircle || (object.kind == kPelRectangle && !object.rotated);
    if (!*dot && !fixed) return false;
    double left, top, right, bottom;
    Map(painter, box.left, box.top, &left, &top);
    Map(painter, box.right, box.bottom, &right, &bottom);
    Look look = {LookStep(left), LookStep(top), LookStep(right), LookStep(bottom), *dot ? 0 : object.kind, brush, pen,
                 object.penWidth, object.penHeight, object.penStyle, filled ? 1 : 0};
    uint64_t hash = (uint64_t)look.left * 0x9E3779B97F4A7C15ull ^ (uint64_t)look.top * 0xC2B2AE3D27D4EB4Full ^
                    (uint64_t)look.right * 0x165667B19E3779F9ull ^ (uint64_t)look.bottom ^ (uint64_t)look.kind << 40;
    int32_t slot = (int32_t)((hash ^ (hash >> 29)) % kSeenSlots);
    if (seen->stamps[slot] == seen->epoch && seen->looks[slot] == look) return true;
    seen->looks[slot] = look;
    seen->stamps[slot] = seen->epoch;
    return false;
}

// ---- Outlines ----

void Dot(Painter& painter, double x, double y) {
    MoveTo(painter, x, y);
    LineTo(painter, x, y);
}

// Angles are counter-clockwise with y up in the drawing and come out clockwise on the picture,
// whose y points down. Sweeps of a full turn or more are one full turn; angles are reduced
// first, so that huge ones cost no more than small ones.
void ArcPath(Painter& painter, double cx, double cy, double radius, double start, double sweep) {
    double pcx, pcy;
    Map(painter, cx, cy, &pcx, &pcy);
    double r = std::fabs(radius) * painter.place.scale;
    if (r == 0.0) {
        cairo_line_to(painter.context, pcx, pcy);
        return;
    }
    sweep = std::clamp(sweep, -360.0, 360.0);
    start = std::fmod(start, 360.0);
    double from = -start * kRadiansPerDegree, to = -(start + sweep) * kRadiansPerDegree;
    if (sweep >= 0.0) {
        cairo_arc_negative(painter.context, pcx, pcy, r, from, to);
    } else {
        cairo_arc(painter.context, pcx, pcy, r, from, to);
    }
}

void ClosePath(Painter& painter) { cairo_close_path(painter.context); }

void NewSubPath(Painter& painter) { cairo_new_sub_path(painter.context); }

// An ellipse too flat to make a matrix of is painted as the line it looks like.
void EllipsePath(Painter& painter, double cx, double cy, double halfWidth, double halfHeight) {
    double a = std::fabs(halfWidth) * painter.place.scale, b = std::fabs(halfHeight) * painter.place.scale;
    constexpr double kFlat = 1e-6;  // pixels
    if (a < kFlat || b < kFlat) {
        bool wide = a >= b;
        MoveTo(painter, cx - (wide ? halfWidth : 0.0), cy - (wide ? 0.0 : halfHeight));
        LineTo(painter, cx + (wide ? halfWidth : 0.0), cy + (wide ? 0.0 : halfHeight));
        return;
    }
    cairo_t* context = painter.context;
    double pcx, pcy;
    Map(painter, cx, cy, &pcx, &pcy);
    cairo_matrix_t saved;
    cairo_get_matrix(context, &saved);
    cairo_translate(context, pcx, pcy);
    cairo_scale(context, a, b);
    cairo_new_sub_path(context);
    cairo_arc(context, 0.0, 0.0, 1.0, 0.0, 2.0 * std::numbers::pi);
    cairo_close_path(context);
    cairo_set_matrix(context, &saved);
}

// ---- Dots ----
//
// A drawing of millions of objects is, at a picture's size, mostly dots: objects smaller than a
// pixel both ways. Through cairo each costs a path, a fill and a hairline stroke, some
// microseconds, for a change of at most 3 × 3 pixels, and dots of both colours alternate, so
// that few repeat a look. So a dot on an image surface is painted straight into its pixels: its
// fill and then its stroke are blended over them (OVER, rounded as cairo rounds) through
// coverage footprints that cairo itself gave, once a process, for a dot at each of
// kDotPlaces × kDotPlaces places within a pixel and kDotSizes × kDotSizes sizes: the rectangle of
// its box, or the ellipse in it for circles and ellipses, or a diagonal of it for lines. Dots
// with a pen wider than a pixel, compounds, and pictures on other surfaces are left to cairo.
// Order is kept: a dot is blended where cairo would have painted it, over what came before and
// under what comes after.
//
// What it changes: a dot is painted at the middle of its step of place and size (an eighth of
// a pixel off at most), and as the shape of its footprint, so a triangle fills its box. Only pixels at the edges of dots change, by a share of their
// coverage. Rendered before and after, the 382 pictures of the corpus (cad/ included) changed in
// 39 at 2048 pixels (most in orcad Assembly.art: 0.8 % of its pixels, three in five by less than
// 8 of 255; none by more than 113) and in 132 at 300 pixels wide (none by more than 82); the rest
// are the same, their shapes being larger than a pixel. A dot shows as it did, a speck of its
// colour of about a pixel, and costs tens of nanoseconds instead of microseconds.
constexpr int32_t kDotPlaces = 8;  // steps per pixel of a dot's centre
constexpr int32_t kDotSizes = 4;   // steps per pixel of a dot's width and height
// A dot's stroke reaches half a pixel past its box, which is within half a pixel of its centre:
// its footprint is the 3 × 3 pixels around the pixel of its centre.
constexpr int32_t kDotSpan = 3;

// Lines are strokes along a diagonal of their box: falling (top left to bottom right on the
// picture) or rising.
enum DotShape : int32_t { kDotBox, kDotRound, kDotFalling, kDotRising, kDotShapes };

struct DotFootprint {
    uint8_t fill[kDotSpan * kDotSpan], stroke[kDotSpan * kDotSpan];
};

// The footprints of one shape, measured on first use.
struct DotFootprints {
    bool measured;
    DotFootprint prints[kDotPlaces * kDotPlaces][kDotSizes * kDotSizes];
};

double StepMiddle(int32_t step, int32_t steps) { return (step + 0.5) / steps; }

// The outline the footprints are measured with, built as the painter builds rectangles and
// ellipses.
void DotModel(cairo_t* context, int32_t shape, double cx, double cy, double width, double height) {
    cairo_new_path(context);
    if (shape == kDotRound) {
        cairo_matrix_t saved;
        cairo_get_matrix(context, &saved);
        cairo_translate(context, cx, cy);
        cairo_scale(context, width / 2.0, height / 2.0);
        cairo_new_sub_path(context);
        cairo_arc(context, 0.0, 0.0, 1.0, 0.0, 2.0 * std::numbers::pi);
        cairo_close_path(context);
        cairo_set_matrix(context, &saved);
    } else if (shape == kDotFalling || shape == kDotRising) {
        double dy = shape == kDotFalling ? height / 2.0 : -height / 2.0;
        cairo_move_to(context, cx - width / 2.0, cy - dy);
        cairo_line_to(context, cx + width / 2.0, cy + dy);
    } else {
        cairo_move_to(context, cx - width / 2.0, cy - height / 2.0);
        cairo_line_to(context, cx + width / 2.0, cy - height / 2.0);
        cairo_line_to(context, cx + width / 2.0, cy + height / 2.0);
        cairo_line_to(context, cx - width / 2.0, cy + height / 2.0);
        cairo_close_path(context);
    }
}

// What filling (or stroking) the context's path covers of the surface's 3 × 3 pixels.
void MeasureCoverage(cairo_surface_t* surface, cairo_t* context, bool stroke, uint8_t* coverage) {
    uint8_t* data = cairo_image_surface_get_data(surface);
    const int32_t stride = cairo_image_surface_get_stride(surface);
    cairo_surface_flush(surface);
    std::fill(data, data + (size_t)stride * kDotSpan, (uint8_t)0);
    cairo_surface_mark_dirty(surface);
    if (stroke) {
        cairo_stroke_preserve(context);
    } else {
        cairo_fill_preserve(context);
    }
    cairo_surface_flush(surface);
    for (int32_t j = 0; j < kDotSpan; ++j) {
        for (int32_t i = 0; i < kDotSpan; ++i) coverage[j * kDotSpan + i] = data[(size_t)j * stride + i];
    }
}

// The footprints of `shape` as cairo paints them, with the painter's fill rule, caps, joins and
// hairline.
bool MeasureFootprints(int32_t shape, DotFootprints* table) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, kDotSpan, kDotSpan);
    cairo_t* context = cairo_create(surface);
    bool measured = cairo_status(context) == CAIRO_STATUS_SUCCESS;
    cairo_set_fill_rule(context, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_set_line_cap(context, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(context, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_width(context, 1.0);
    cairo_set_source_rgba(context, 0.0, 0.0, 0.0, 1.0);
    for (int32_t place = 0; measured && place < kDotPlaces * kDotPlaces; ++place) {
        for (int32_t size = 0; size < kDotSizes * kDotSizes; ++size) {
            DotFootprint& print = table->prints[place][size];
            DotModel(context, shape, 1.0 + StepMiddle(place % kDotPlaces, kDotPlaces),
                     1.0 + StepMiddle(place / kDotPlaces, kDotPlaces), StepMiddle(size % kDotSizes, kDotSizes),
                     StepMiddle(size / kDotSizes, kDotSizes));
            MeasureCoverage(surface, context, false, print.fill);
            MeasureCoverage(surface, context, true, print.stroke);
        }
    }
    measured = measured && cairo_status(context) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(context);
    cairo_surface_destroy(surface);
    return measured;
}

// Measured once a process for each shape, on its first dot; null when cairo could not measure
// them.
const DotFootprints* Footprints(int32_t shape) {
    static DotFootprints tables[kDotShapes];
    static std::once_flag once[kDotShapes];
    std::call_once(once[shape], [shape] { tables[shape].measured = MeasureFootprints(shape, &tables[shape]); });
    return tables[shape].measured ? &tables[shape] : nullptr;
}

// Where dots can be painted straight into the context's pixels: an image surface of 32-bit
// pixels (or of alpha alone, painted in greys), painted without a device transform or group, with the painter's space moved (and
// perhaps mirrored) but not scaled or turned, and clipped to a rectangle of whole pixels.
DirectPixels FindDirectPixels(cairo_t* context, const cairo_matrix_t& base) {
    DirectPixels direct = {};
    cairo_surface_t* target = cairo_get_target(context);
    if (cairo_get_group_target(context) != target || cairo_surface_get_type(target) != CAIRO_SURFACE_TYPE_IMAGE) return direct;
    cairo_format_t format = cairo_image_surface_get_format(target);
    if (format != CAIRO_FORMAT_RGB24 && format != CAIRO_FORMAT_ARGB32 && format != CAIRO_FORMAT_A8) return direct;
    double offsetX, offsetY, scaleX, scaleY;
    cairo_surface_get_device_offset(target, &offsetX, &offsetY);
    cairo_surface_get_device_scale(target, &scaleX, &scaleY);
    if (offsetX != 0.0 || offsetY != 0.0 || scaleX != 1.0 || scaleY != 1.0) return direct;
    if (cairo_get_antialias(context) != CAIRO_ANTIALIAS_DEFAULT) return direct;
    if (base.xy != 0.0 || base.yx != 0.0 || base.yy != 1.0 || std::fabs(base.xx) != 1.0) return direct;
    if (!(std::fabs(base.x0) < 1.0e9 && std::fabs(base.y0) < 1.0e9)) return direct;
    cairo_rectangle_list_t* clip = cairo_copy_clip_rectangle_list(context);
    if (clip->status == CAIRO_STATUS_SUCCESS && clip->num_rectangles == 1) {
        const cairo_rectangle_t& r = clip->rectangles[0];
        double left = std::min(base.xx * r.x, base.xx * (r.x + r.width)) + base.x0, top = r.y + base.y0;
        double right = left + r.width, bottom = top + r.height;
        bool whole = left == std::floor(left) && top == std::floor(top) && right == std::floor(right) &&
                     bottom == std::floor(bottom);
        double width = cairo_image_surface_get_width(target), height = cairo_image_surface_get_height(target);
        if (whole) {
            direct.x0 = (int32_t)std::clamp(left, 0.0, width);
            direct.x1 = (int32_t)std::clamp(right, 0.0, width);
            direct.y0 = (int32_t)std::clamp(top, 0.0, height);
            direct.y1 = (int32_t)std::clamp(bottom, 0.0, height);
            direct.stride = cairo_image_surface_get_stride(target);
            direct.surface = target;
            direct.pixels = cairo_image_surface_get_data(target);
            direct.alphaOnly = format == CAIRO_FORMAT_A8;
            direct.mirrorX = base.xx;
            direct.dx = base.x0;
            direct.dy = base.y0;
        }
    }
    cairo_rectangle_list_destroy(clip);
    return direct;
}

// Tells cairo of the pixels written since it last painted, before it paints again.
void HandBackPixels(Painter& painter) {
    if (!painter.direct.written) return;
    cairo_surface_mark_dirty(painter.direct.surface);
    painter.direct.written = false;
}

// (s × m + d × (255 − m)) / 255 for every byte of the pixel, each product rounded as cairo
// rounds: the colour `source` over the pixel at coverage m.
uint32_t Blend(uint32_t source, uint32_t pixel, uint32_t m) {
    auto times = [](uint32_t bytes, uint32_t by) {
        uint32_t t = (bytes & 0x00FF00FFu) * by + 0x00800080u;
        return ((t + ((t >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
    };
    return (times(source, m) + times(pixel, 255 - m)) | (times(source >> 8, m) + times(pixel >> 8, 255 - m)) << 8;
}

// The pixel of an opaque colour of the drawing, as the painter maps it.
uint32_t PixelOf(const Painter& painter, uint32_t colour) {
    if (painter.map) colour = painter.map(colour, painter.user);
    return 0xFF000000u | (colour & 0xFF) << 16 | (colour & 0xFF00) | (colour >> 16 & 0xFF);
}

void BlendFootprint(DirectPixels& direct, int64_t left, int64_t top, const uint8_t* coverage, uint32_t source) {
    for (int32_t j = 0; j < kDotSpan; ++j) {
        int64_t y = top + j;
        if (y < direct.y0 || y >= direct.y1) continue;
        if (direct.alphaOnly) {
            uint8_t* row = direct.pixels + y * direct.stride;
            for (int32_t i = 0; i < kDotSpan; ++i) {
                int64_t x = left + i;
                uint32_t m = coverage[j * kDotSpan + i];
                if (m != 0 && x >= direct.x0 && x < direct.x1) row[x] = (uint8_t)(Blend(source, row[x], m) & 0xFF);
            }
            continue;
        }
        uint32_t* row = (uint32_t*)(direct.pixels + y * direct.stride);
        for (int32_t i = 0; i < kDotSpan; ++i) {
            int64_t x = left + i;
            uint32_t m = coverage[j * kDotSpan + i];
            if (m != 0 && x >= direct.x0 && x < direct.x1) row[x] = Blend(source, row[x], m);
        }
    }
}

int32_t DotShapeOf(const PelObjectView& object, double mirrorX) {
    if (object.kind == kPelCircle || object.kind == kPelEllipse) return kDotRound;
    if (object.kind != kPelLine) return kDotBox;
    // Rising as the picture shows it, the mirror counted.
    const double* g = object.geometry;
    bool rising = ((g[2] - g[0]) * mirrorX >= 0.0) == (g[3] - g[1] >= 0.0);
    return rising ? kDotRising : kDotFalling;
}

int32_t DotStep(double share, int32_t steps) { return std::min((int32_t)(share * steps), steps - 1); }

// Paints the object straight into the pixels when it is a dot whose stroke, if it has one, is a
// pixel wide; false when cairo must paint it. A filled dot without a pen is stroked in its fill
// colour, as FillAndStroke strokes a speck.
bool PaintDot(Painter& painter, const PelObjectView& object, bool filled, bool outlined) {
    DirectPixels& direct = painter.direct;
    double scale = painter.place.scale;
    if (outlined && !Hairline(object) &&
        !(std::fabs((double)object.penWidth) * scale <= 1.0 && std::fabs((double)object.penHeight) * scale <= 1.0)) {
        return false;
    }
    PelObjectView bare = object;
    bare.penStyle = kPsNull;
    PelBox box;
    if (!pelObjectBox(bare, &box)) return false;
    double left, top, right, bottom;
    Map(painter, box.left, box.top, &left, &top);
    Map(painter, box.right, box.bottom, &right, &bottom);
    left = left * direct.mirrorX + direct.dx;
    right = right * direct.mirrorX + direct.dx;
    top += direct.dy;
    bottom += direct.dy;
    double width = std::fabs(right - left), height = std::fabs(bottom - top);
    if (!(width < 1.0 && height < 1.0)) return false;
    double cx = (left + right) / 2.0, cy = (top + bottom) / 2.0;
    if (!(cx > direct.x0 - 2.0 && cx < direct.x1 + 2.0 && cy > direct.y0 - 2.0 && cy < direct.y1 + 2.0)) return true;
    double column = std::floor(cx), row = std::floor(cy);
    int32_t place = DotStep(cx - column, kDotPlaces) + kDotPlaces * DotStep(cy - row, kDotPlaces);
    int32_t size = DotStep(width, kDotSizes) + kDotSizes * DotStep(height, kDotSizes);
    int32_t shape = DotShapeOf(object, direct.mirrorX);
    const DotFootprints* prints = Footprints(shape);
    if (!prints) return false;
    const DotFootprint& print = prints->prints[place][size];
    if (!direct.written) {
        cairo_surface_flush(direct.surface);
        direct.written = true;
    }
    int64_t x = (int64_t)column - 1, y = (int64_t)row - 1;
    if (filled) BlendFootprint(direct, x, y, print.fill, PixelOf(painter, object.brushColour));
    BlendFootprint(direct, x, y, print.stroke, PixelOf(painter, outlined ? object.penColour : object.brushColour));
    return true;
}

// ---- Objects ----

void TurnFor(Painter& painter, const PelObjectView& object) {
    painter.turnDegrees = object.rotated ? std::fmod(object.angle, 360.0) : 0.0;
}

// The nib: a unit circle scaled to the pen and turned with the object, each axis at least one
// pixel of the space painted in.
void SetPen(Painter& painter, const PelObjectView& object) {
    cairo_t* context = painter.context;
    if (!Hairline(object)) {
        painter.matrixMoved = true;
        double scale = painter.place.scale;
        cairo_rotate(context, -painter.turnDegrees * kRadiansPerDegree);
        cairo_scale(context, std::max(std::fabs((double)object.penWidth) * scale, 1.0),
                    std::max(std::fabs((double)object.penHeight) * scale, 1.0));
    }
    cairo_set_line_width(context, 1.0);
}

void StartOutline(Painter& painter, const PelObjectView& object) {
    cairo_new_path(painter.context);
    if (painter.matrixMoved) {
        cairo_set_matrix(painter.context, &painter.base);
        painter.matrixMoved = false;
    }
    TurnFor(painter, object);
}

// Fills the outline built (when `filled`) and strokes it with the object's pen; a fill without a
// pen that is smaller than a pixel (`speck`) would fade to almost nothing, so it gets a hairline
// in its own colour and stays visible.
//
// Each shape is filled on its own. Gathering runs of shapes of one colour into one path, each
// filled once, halved the fills of a board of small pads and saved no measurable time: cairo's
// cost is in scan-converting edges and blending pixels, not in the calls. It would also change
// pixels wherever two gathered shapes share a row of pixels, since the scan converter samples a
// row more finely wherever any edge starts or ends in it.
void FillAndStroke(Painter& painter, const PelObjectView& object, bool filled, bool speck) {
    cairo_t* context = painter.context;
    if (filled) {
        SetColour(painter, object.brushColour);
        cairo_fill_preserve(context);
    }
    if (object.penStyle != kPsNull) {
        SetColour(painter, object.penColour);
        SetPen(painter, object);
        cairo_stroke_preserve(context);
    } else if (speck) {
        cairo_set_line_width(context, 1.0);
        cairo_stroke_preserve(context);
    }
    cairo_new_path(context);
}

// `planned`: a band's plan has found the object to paint something with finite geometry.
void PaintObject(Painter& painter, const PelObjectView& object, bool planned = false) {
    if (!planned && (!Paints(object.kind) || !FiniteGeometry(object))) return;
    if (!Reaches(painter, object)) return;
    bool filled = Filled(object);
    bool outlined = object.penStyle != kPsNull;
    if (!filled && !outlined) return;
    bool dot = false;
    if (PaintedAlready(painter, object, filled, outlined, &dot)) return;
    if (dot && painter.direct.pixels && PaintDot(painter, object, filled, outlined)) return;
    HandBackPixels(painter);
    bool speck = filled && !outlined && SmallerThanPixel(painter.place, object);
    StartOutline(painter, object);
    outline::Walk(painter, object);
    FillAndStroke(painter, object, filled, speck);
}

// The pieces of a compound (compound.h) share one pen and one fill, and are painted as the one
// outline they make, with the body's pen: no edge between them is left to show.
void PaintJoined(Painter& painter, const PelDrawingImpl& impl, int32_t layer, const Compound& compound) {
    const double cull[4] = {painter.cullLeft, painter.cullTop, painter.cullRight, painter.cullBottom};
    PelBox box;
    PelObjectView body;
    if (!CompoundInView(impl, layer, compound, painter.place, cull, &box, &body)) return;
    // A compound is painted in its body's colours like any object; only its look is not kept.
    painter.seen.painted = false;
    bool speck = body.penStyle == kPsNull && SmallerThanPixel(painter.place, box);
    double rectangle[8];
    int32_t count = 0;
    const double* corners = BodyCorners(body, rectangle, &count);
    HandBackPixels(painter);
    StartOutline(painter, body);
    outline::Joined(painter, corners, count, compound.arcs);
    FillAndStroke(painter, body, true, speck);
}

// Sets the context up for painting and gives the painter that paints on it; EndPainting gives
// the context back as it was.
Painter BeginPainting(cairo_t* context, const Placement& place, PelxColourMap map, void* user) {
    Painter painter = {};
    painter.context = context;
    painter.place = place;
    painter.map = map;
    painter.user = user;
    cairo_surface_t* target = cairo_get_target(context);
    painter.alphaOnly = cairo_surface_get_type(target) == CAIRO_SURFACE_TYPE_IMAGE &&
                        cairo_image_surface_get_format(target) == CAIRO_FORMAT_A8;
    cairo_save(context);
    cairo_get_matrix(context, &painter.base);
    // The matrix set from `base`, as every object after a nib finds it, from the first object on.
    cairo_set_matrix(context, &painter.base);
    cairo_clip_extents(context, &painter.cullLeft, &painter.cullTop, &painter.cullRight, &painter.cullBottom);
    cairo_set_fill_rule(context, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_set_line_cap(context, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(context, CAIRO_LINE_JOIN_ROUND);
    cairo_set_operator(context, CAIRO_OPERATOR_OVER);
    painter.direct = FindDirectPixels(context, painter.base);
    return painter;
}

void EndPainting(Painter& painter) {
    HandBackPixels(painter);
    cairo_new_path(painter.context);
    cairo_restore(painter.context);
}

void PaintObjects(const PelDrawingImpl& impl, cairo_t* context, const Placement& place, PelxColourMap map,
                  void* user) {
    Painter painter = BeginPainting(context, place, map, user);
    Compound compound;
    ForEachShape(
        impl, compound, [&](const PelObjectView& object) { PaintObject(painter, object); },
        [&](int32_t layer, const Compound& joined) { PaintJoined(painter, impl, layer, joined); });
    EndPainting(painter);
}

Placement FromPlacement(const PelxPlacement& place) {
    Placement placed = {};
    placed.scale = place.scale;
    placed.x0 = place.x0;
    placed.y0 = place.y0;
    placed.left = place.left;
    placed.top = place.top;
    return placed;
}

// ---- Kernel bitmaps ----

uint8_t* StoredLine(OstBitmap* bitmap, int32_t pictureLine) {
    return bitmap->bits + (int64_t)(bitmap->height - 1 - pictureLine) * bitmap->bytesPerLine;
}

void CopyIntoTile(OstBitmap* bitmap, cairo_surface_t* tile, int32_t x, int32_t y, int32_t width, int32_t height) {
    const int32_t bytesPerPixel = bitmap->bitsPerPixel / 8;
    uint8_t* data = cairo_image_surface_get_data(tile);
    const int32_t stride = cairo_image_surface_get_stride(tile);
    for (int32_t j = 0; j < height; ++j) {
        const uint8_t* from = StoredLine(bitmap, y + j) + (int64_t)x * bytesPerPixel;
        uint32_t* to = (uint32_t*)(data + (int64_t)j * stride);
        for (int32_t i = 0; i < width; ++i, from += bytesPerPixel) {
            to[i] = ((uint32_t)from[2] << 16) | ((uint32_t)from[1] << 8) | from[0];
        }
    }
    cairo_surface_mark_dirty(tile);
}

void CopyOutOfTile(cairo_surface_t* tile, OstBitmap* bitmap, int32_t x, int32_t y, int32_t width, int32_t height) {
    cairo_surface_flush(tile);
    const int32_t bytesPerPixel = bitmap->bitsPerPixel / 8;
    const uint8_t* data = cairo_image_surface_get_data(tile);
    const int32_t stride = cairo_image_surface_get_stride(tile);
    for (int32_t j = 0; j < height; ++j) {
        const uint32_t* from = (const uint32_t*)(data + (int64_t)j * stride);
        uint8_t* to = StoredLine(bitmap, y + j) + (int64_t)x * bytesPerPixel;
        for (int32_t i = 0; i < width; ++i, to += bytesPerPixel) {
            to[0] = (uint8_t)(from[i] & 0xFF);
            to[1] = (uint8_t)((from[i] >> 8) & 0xFF);
            to[2] = (uint8_t)((from[i] >> 16) & 0xFF);
        }
    }
}

// A tile whose surface cannot be made keeps the bitmap's pixels.
void PaintTile(const PelDrawingImpl& impl, OstBitmap* bitmap, const Placement& place, int32_t x, int32_t y,
               int32_t width, int32_t height) {
    cairo_surface_t* tile = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    if (cairo_surface_status(tile) == CAIRO_STATUS_SUCCESS) {
        CopyIntoTile(bitmap, tile, x, y, width, height);
        cairo_t* context = cairo_create(tile);
        if (cairo_status(context) == CAIRO_STATUS_SUCCESS) {
            cairo_translate(context, -(double)x, -(double)y);
            PaintObjects(impl, context, place, nullptr, nullptr);
        }
        cairo_destroy(context);
        CopyOutOfTile(tile, bitmap, x, y, width, height);
    }
    cairo_surface_destroy(tile);
}

}  // namespace

void pelxPaintCairo(PelDrawing* drawing, cairo_t* context, double left, double top, double width, double height,
                    PelxColourMap map, void* user) {
    PelDrawingImpl* impl = pelImplOf(drawing);
    PelBox box;
    Placement place;
    if (!impl || !context || cairo_status(context) != CAIRO_STATUS_SUCCESS || !PaintExtent(*impl, &box)) return;
    if (!Place(box, left, top, width, height, 0.0, 0.0, &place)) return;
    PaintObjects(*impl, context, place, map, user);
}

void pelxPaintCairoPlaced(PelDrawing* drawing, cairo_t* context, const PelxPlacement* place, PelxColourMap map,
                          void* user) {
    PelDrawingImpl* impl = pelImplOf(drawing);
    if (!impl || !place || !context || cairo_status(context) != CAIRO_STATUS_SUCCESS) return;
    PaintObjects(*impl, context, FromPlacement(*place), map, user);
}

// ---- Bands ----

// A shape of a band's list: an object, or the compound that starts at it, as
// (number << 1) | joined, its number counted over the objects of its run's layers. Four bytes a
// shape keep the plan of a board of millions of objects small.
using PlannedShape = uint32_t;
constexpr uint64_t kMostPlanned = uint64_t(1) << 31;

// The layers [firstLayer, lastLayer), and the shapes that reach each band, in the order of painting.
struct PlanRun {
    size_t firstLayer, lastLayer;
    std::vector<std::vector<PlannedShape>> bands;
};

struct PelxBandPlan {
    const PelDrawingImpl* impl;
    Placement place;
    int32_t rows, bands;
    std::vector<PlanRun> runs;
};

namespace {

// Lists the shape in every band that its box, placed, may reach: the bands that the painter's
// own test (ReachesBox against the band's rows) can let through, and perhaps one more.
void PlanShape(const Placement& place, int32_t rows, const PelBox& box, PlannedShape shape,
               std::vector<std::vector<PlannedShape>>& bands) {
    double top = place.y0 + (place.top - box.top) * place.scale - kCullSlack;
    double bottom = place.y0 + (place.top - box.bottom) * place.scale + kCullSlack;
    const double count = (double)bands.size();
    double first = std::clamp(std::floor(top / rows) - 1.0, 0.0, count), last = std::clamp(std::floor(bottom / rows) + 1.0, -1.0, count - 1.0);
    for (double band = first; band <= last; ++band) {
        if (bottom >= band * rows && top <= (band + 1.0) * rows) bands[(size_t)band].push_back(shape);
    }
}

// The run's shapes that paint anything, each in the bands it may reach.
void PlanLayers(const PelDrawingImpl& impl, const Placement& place, int32_t rows, PlanRun& run) {
    std::vector<uint64_t> starts;  // the number of each layer's first object
    uint64_t objects = 0;
    for (size_t layer = run.firstLayer; layer < run.lastLayer; ++layer) {
        starts.push_back(objects);
        objects += (*impl.layers)[layer].objects.size();
    }
    if (objects > kMostPlanned) throw std::bad_alloc();
    auto number = [&](int32_t layer, int32_t index, uint32_t joined) {
        return (PlannedShape)((starts[(size_t)layer - run.firstLayer] + (uint64_t)index) << 1 | joined);
    };
    Compound compound;
    ForEachShapeIn(
        impl, run.firstLayer, run.lastLayer, compound,
        [&](const PelObjectView& object) {
            PelBox box;
            if (!Paints(object.kind) || !FiniteGeometry(object)) return;
            if (!Filled(object) && object.penStyle == kPsNull) return;
            if (!pelObjectBox(object, &box) || !FiniteBox(box)) return;
            PlanShape(place, rows, box, number(object.layer, object.index, 0), run.bands);
        },
        [&](int32_t layer, const Compound& joined) {
            PelBox box;
            if (CompoundBox(impl, layer, joined, &box)) PlanShape(place, rows, box, number(layer, joined.first, 1), run.bands);
        });
}

}  // namespace

namespace {

PelxBandPlan* MakePlan(const PelDrawingImpl& impl, const PelxPlacement& place, int32_t rows, int32_t bands) {
    if (rows < 1 || bands < 1) return nullptr;
    try {
        auto plan = std::make_unique<PelxBandPlan>();
        plan->impl = &impl;
        plan->place = FromPlacement(place);
        plan->rows = rows;
        plan->bands = bands;
        // Runs are planned side by side; one that finds no room leaves the plan unmade.
        std::atomic<bool> full{false};
        plan->runs = pelWalkInRuns<PlanRun>(impl, std::max<size_t>(pelRunCount(impl), 1), [&](size_t first, size_t last) {
            PlanRun run = {first, last, {}};
            try {
                run.bands.resize((size_t)bands);
                PlanLayers(impl, plan->place, rows, run);
            } catch (const std::bad_alloc&) {
                full = true;
            }
            return run;
        });
        return full ? nullptr : plan.release();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void PaintPlanned(Painter& painter, const PelxBandPlan& plan, int32_t band) {
    const PelDrawingImpl& impl = *plan.impl;
    // What another band painted is not on this one.
    painter.seen.painted = false;
    Compound compound;
    for (const PlanRun& run : plan.runs) {
        // Shapes come in the order of their numbers: the layer of each is found walking on.
        size_t layer = run.firstLayer;
        uint64_t start = 0;
        for (PlannedShape shape : run.bands[(size_t)band]) {
            uint64_t number = shape >> 1;
            while (number >= start + (*impl.layers)[layer].objects.size()) start += (*impl.layers)[layer++].objects.size();
            PelObjectView head = pelViewObject(impl, (int32_t)layer, (int32_t)(number - start));
            if ((shape & 1) == 0) {
                PaintObject(painter, head, true);
            } else if (FindCompound(impl, head, &compound)) {
                PaintJoined(painter, impl, (int32_t)layer, compound);
            }
        }
    }
}

}  // namespace

PelxBandPlan* pelxPlanBands(PelDrawing* drawing, const PelxPlacement* place, int32_t rows, int32_t bands) {
    PelDrawingImpl* impl = pelImplOf(drawing);
    return impl && place ? MakePlan(*impl, *place, rows, bands) : nullptr;
}

PelxBandPlan* pelxPlanLayers(const PelxLayers* layers, const PelxPlacement* place, int32_t rows, int32_t bands) {
    return layers && place ? MakePlan(layers->impl, *place, rows, bands) : nullptr;
}

void pelxPaintBand(const PelxBandPlan* plan, int32_t band, cairo_t* context, PelxColourMap map, void* user) {
    if (!plan || band < 0 || band >= plan->bands || !context || cairo_status(context) != CAIRO_STATUS_SUCCESS) return;
    Painter painter = BeginPainting(context, plan->place, map, user);
    PaintPlanned(painter, *plan, band);
    EndPainting(painter);
}

struct PelxPainter {
    Painter painter;
};

PelxPainter* pelxBeginPainting(cairo_t* context, const PelxPlacement* place, PelxColourMap map, void* user) {
    if (!context || !place || cairo_status(context) != CAIRO_STATUS_SUCCESS) return nullptr;
    try {
        return new PelxPainter{BeginPainting(context, FromPlacement(*place), map, user)};
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void pelxPaintPlannedBand(PelxPainter* painter, const PelxBandPlan* plan, int32_t band) {
    if (!painter || !plan || band < 0 || band >= plan->bands) return;
    PaintPlanned(painter->painter, *plan, band);
}

void pelxEndPainting(PelxPainter* painter) {
    if (!painter) return;
    EndPainting(painter->painter);
    delete painter;
}

void pelxFreeBandPlan(PelxBandPlan* plan) { delete plan; }

int64_t pelxBandShapes(const PelxBandPlan* plan, int32_t band) {
    if (!plan || band < 0 || band >= plan->bands) return 0;
    int64_t shapes = 0;
    for (const PlanRun& run : plan->runs) shapes += (int64_t)run.bands[(size_t)band].size();
    return shapes;
}

// Paints into the surface's bitmap, within the drawing's painting rectangle as placed by the
// mapping in paint.h. Only tiles that the extent reaches are painted. The mode is not used.
extern "C" HOST_EXPORT void HOSTCALL pelPaint(OstDc surface, PelDrawing* drawing, int32_t mode) {
    (void)mode;
    SurfaceArea area;
    if (!PlaceOnSurface(surface, drawing, &area)) return;
    // Tiles cover disjoint pixels of the bitmap, so they are painted side by side on the cores;
    // each paints only the objects whose boxes reach it. Their size stays as it is: the
    // rasteriser's rounding depends on where a tile starts, and pictures must not change.
    const int64_t columns = (area.x1 - area.x0 + kTileSize - 1) / kTileSize;
    const int64_t tiles = columns * ((area.y1 - area.y0 + kTileSize - 1) / kTileSize);
    std::atomic<int64_t> next{0};
    auto work = [&] {
        for (int64_t t = next++; t < tiles; t = next++) {
            int64_t x = area.x0 + t % columns * kTileSize, y = area.y0 + t / columns * kTileSize;
            PaintTile(*area.impl, area.bitmap, area.place, (int32_t)x, (int32_t)y,
                      (int32_t)std::min<int64_t>(kTileSize, area.x1 - x), (int32_t)std::min<int64_t>(kTileSize, area.y1 - y));
        }
    };
    pelxShareWork(std::min<int64_t>(pelxWorkers(), tiles) - 1, work);
}

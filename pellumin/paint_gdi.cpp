// Painting a drawing with GDI, as the host paints on Windows: a DIB section per tile, pens and
// brushes made from LOGPEN- and LOGBRUSH-style descriptions, and every outline as a GDI path of
// lines and Bezier segments. Where the drawing lands is placement.h's, shared with the cairo
// painter; only the drawing differs.
//
// GDI takes integer coordinates: points are given in sixteenths of a pixel, under a world
// transform that scales them back. GDI does not anti-alias, so edges are a pixel's grain
// coarser than cairo's. Its geometric pens are round (see NibWidth).
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "../ostrand/ostrand_ext.h"
#include "compound.h"
#include "paint.h"
#include "outline.h"
#include "placement.h"
#include "store.h"

namespace {

constexpr int32_t kTileSize = 2048;
constexpr double kSubpixels = 16.0;
// Picture coordinates are kept within this many pixels of the tile, inside GDI's range.
constexpr double kFarthest = 1.0e6;
constexpr double kRadiansPerDegree = std::numbers::pi / 180.0;

// A pen or brush made for one object stays for the next ones that ask for the same: a drawing of
// millions of small shapes in a few colours would otherwise make and delete two GDI objects for
// each, which costs more than painting most of them.
struct KeptPen {
    HPEN pen;
    bool hairline;
    COLORREF colour;
    DWORD width;  // in sixteenths of a pixel; 0 for a hairline
};

struct KeptBrush {
    HBRUSH brush;
    COLORREF colour;
};

struct Painter {
    HDC dc;
    Placement place;
    double tileX, tileY;  // picture position of the tile's first pixel
    double cullLeft, cullTop, cullRight, cullBottom;
    bool figureOpen;
    KeptPen pen;
    KeptBrush brush;
};

// Picture pixel (i, j) covers [i, i + 1) × [j, j + 1); GDI's pixel (i, j) is centred on the
// integer point (i, j), half a pixel further on.
POINT Logical(const Painter& painter, double px, double py) {
    px = std::clamp(px - painter.tileX - 0.5, -kFarthest, kFarthest);
    py = std::clamp(py - painter.tileY - 0.5, -kFarthest, kFarthest);
    return POINT{(LONG)std::lround(px * kSubpixels), (LONG)std::lround(py * kSubpixels)};
}

// ---- Path building in picture coordinates ----

void PixelMoveTo(Painter& painter, double px, double py) {
    POINT p = Logical(painter, px, py);
    MoveToEx(painter.dc, p.x, p.y, nullptr);
    painter.figureOpen = true;
}

void PixelLineTo(Painter& painter, double px, double py) {
    if (!painter.figureOpen) {
        PixelMoveTo(painter, px, py);
        return;
    }
    POINT p = Logical(painter, px, py);
    LineTo(painter.dc, p.x, p.y);
}

void PixelCurveTo(Painter& painter, const double* pixels) {
    if (!painter.figureOpen) PixelMoveTo(painter, pixels[0], pixels[1]);
    POINT points[3];
    for (int i = 0; i < 3; ++i) points[i] = Logical(painter, pixels[2 * i], pixels[2 * i + 1]);
    PolyBezierTo(painter.dc, points, 3);
}

void ClosePath(Painter& painter) {
    if (painter.figureOpen) CloseFigure(painter.dc);
    painter.figureOpen = false;
}

void MoveTo(Painter& painter, double x, double y) {
    double px, py;
    MapPoint(painter.place, x, y, &px, &py);
    PixelMoveTo(painter, px, py);
}

void LineTo(Painter& painter, double x, double y) {
    double px, py;
    MapPoint(painter.place, x, y, &px, &py);
    PixelLineTo(painter, px, py);
}

void CurveTo(Painter& painter, const double* g) {
    double pixels[6];
    for (int i = 0; i < 3; ++i) MapPoint(painter.place, g[2 * i], g[2 * i + 1], &pixels[2 * i], &pixels[2 * i + 1]);
    PixelCurveTo(painter, pixels);
}

// A stroke of no length draws nothing in GDI, and a one-pixel pen leaves out a stroke's last
// pixel: a dot is a stroke of a pixel across its point.
void Dot(Painter& painter, double x, double y) {
    double px, py;
    MapPoint(painter.place, x, y, &px, &py);
    PixelMoveTo(painter, px - 0.5, py);
    PixelLineTo(painter, px + 0.5, py);
}

// An elliptical arc about the picture point (cx, cy) with half axes (a, b) in pixels, from
// `start` through `sweep` degrees, counter-clockwise in the drawing (y up), as Bezier segments
// of at most a quarter turn; the figure runs on from its current point to the arc's start.
void EllipticArc(Painter& painter, double cx, double cy, double a, double b, double start, double sweep) {
    auto at = [&](double degrees, double* px, double* py) {
        *px = cx + a * std::cos(degrees * kRadiansPerDegree);
        *py = cy - b * std::sin(degrees * kRadiansPerDegree);
    };
    double px, py;
    at(start, &px, &py);
    PixelLineTo(painter, px, py);
    int segments = std::max(1, (int)std::ceil(std::fabs(sweep) / 90.0 - 1e-9));
    double step = sweep / segments;
    double k = 4.0 / 3.0 * std::tan(step * kRadiansPerDegree / 4.0);
    for (int i = 0; i < segments; ++i) {
        double from = (start + step * i) * kRadiansPerDegree, to = (start + step * (i + 1)) * kRadiansPerDegree;
        double pixels[6] = {
            cx + a * (std::cos(from) - k * std::sin(from)), cy - b * (std::sin(from) + k * std::cos(from)),
            cx + a * (std::cos(to) + k * std::sin(to)),     cy - b * (std::sin(to) - k * std::cos(to)),
            cx + a * std::cos(to),                          cy - b * std::sin(to),
        };
        PixelCurveTo(painter, pixels);
    }
}

// Sweeps of a full turn or more are one full turn; angles are reduced first.
void ArcPath(Painter& painter, double cx, double cy, double radius, double start, double sweep) {
    double pcx, pcy;
    MapPoint(painter.place, cx, cy, &pcx, &pcy);
    double r = std::fabs(radius) * painter.place.scale;
    if (r == 0.0 || sweep == 0.0) {
        PixelLineTo(painter, pcx + r * std::cos(start * kRadiansPerDegree), pcy - r * std::sin(start * kRadiansPerDegree));
        return;
    }
    EllipticArc(painter, pcx, pcy, r, r, std::fmod(start, 360.0), std::clamp(sweep, -360.0, 360.0));
}

void NewSubPath(Painter& painter) { painter.figureOpen = false; }

void EllipsePath(Painter& painter, double cx, double cy, double halfWidth, double halfHeight) {
    double a = std::fabs(halfWidth) * painter.place.scale, b = std::fabs(halfHeight) * painter.place.scale;
    double pcx, pcy;
    MapPoint(painter.place, cx, cy, &pcx, &pcy);
    painter.figureOpen = false;
    PixelMoveTo(painter, pcx + a, pcy);
    EllipticArc(painter, pcx, pcy, a, b, 0.0, 360.0);
    ClosePath(painter);
}

// ---- Pens and brushes ----

// The thinnest pen is a cosmetic one, a pixel wide at any scale; any other is a geometric pen
// with round ends and joins, `width` pixels wide. The painter keeps it (see KeptPen); null when
// GDI could not make it.
HPEN PenFor(Painter& painter, bool hairline, COLORREF colour, double width) {
    DWORD subpixels = hairline ? 0 : (DWORD)std::lround(std::min(width, kFarthest) * kSubpixels);
    KeptPen& kept = painter.pen;
    if (kept.pen && kept.hairline == hairline && kept.colour == colour && kept.width == subpixels) return kept.pen;
    HPEN pen;
    if (hairline) {
        LOGPEN cosmetic = {PS_SOLID, POINT{0, 0}, colour};
        pen = CreatePenIndirect(&cosmetic);
    } else {
        LOGBRUSH brush = {BS_SOLID, colour, 0};
        pen = ExtCreatePen(PS_GEOMETRIC | PS_SOLID | PS_ENDCAP_ROUND | PS_JOIN_ROUND, subpixels, &brush, 0, nullptr);
    }
    if (!pen) return nullptr;
    if (kept.pen) DeleteObject(kept.pen);
    kept = {pen, hairline, colour, subpixels};
    return pen;
}

HBRUSH BrushFor(Painter& painter, COLORREF colour) {
    KeptBrush& kept = painter.brush;
    if (kept.brush && kept.colour == colour) return kept.brush;
    LOGBRUSH solid = {BS_SOLID, colour, 0};
    HBRUSH brush = CreateBrushIndirect(&solid);
    if (!brush) return nullptr;
    if (kept.brush) DeleteObject(kept.brush);
    kept = {brush, colour};
    return brush;
}

// Deletes the kept pen and brush; each use selects them and puts the DC's own back, so neither
// is selected here.
void DropKept(Painter& painter) {
    if (painter.pen.pen) DeleteObject(painter.pen.pen);
    if (painter.brush.brush) DeleteObject(painter.brush.brush);
    painter.pen = {};
    painter.brush = {};
}

// GDI's geometric pens are round. The nib is an ellipse of the pen's sizes, each at least a
// pixel, turned with the object: a line is stroked as wide as that ellipse reaches across it;
// any other outline with the ellipse's larger axis, so that nothing it would cover is missed.
double NibWidth(const Painter& painter, const PelObjectView& object) {
    double scale = painter.place.scale;
    double a = std::max(std::fabs((double)object.penWidth) * scale, 1.0);
    double b = std::max(std::fabs((double)object.penHeight) * scale, 1.0);
    const double* g = object.geometry;
    double dx = object.kind == kPelLine ? g[2] - g[0] : 0.0, dy = object.kind == kPelLine ? g[3] - g[1] : 0.0;
    double length = std::hypot(dx, dy);
    if (!(length > 0.0) || !std::isfinite(length)) return std::max(a, b);
    double turn = (object.rotated ? std::fmod(object.angle, 360.0) : 0.0) * kRadiansPerDegree;
    // The line's normal in the nib's own axes.
    double nx = -dy / length, ny = dx / length;
    double u = nx * std::cos(turn) + ny * std::sin(turn), v = -nx * std::sin(turn) + ny * std::cos(turn);
    return std::hypot(a * u, b * v);
}

// A fill without a pen that is smaller than a pixel covers no pixel's centre, which is all that
// GDI fills: it is marked by a dot of a pixel at the middle of its box, in its own colour.
void PaintSpeck(Painter& painter, const PelBox& box, COLORREF colour) {
    HPEN pen = PenFor(painter, true, colour, 1.0);
    HGDIOBJ old = pen ? SelectObject(painter.dc, pen) : nullptr;
    painter.figureOpen = false;
    BeginPath(painter.dc);
    Dot(painter, (box.left + box.right) / 2.0, (box.bottom + box.top) / 2.0);
    EndPath(painter.dc);
    if (pen) StrokePath(painter.dc);
    if (old) SelectObject(painter.dc, old);
}

// Fills the path built (when `filled`) and strokes it with the object's pen.
void FillAndStroke(Painter& painter, const PelObjectView& object, bool filled) {
    bool outlined = object.penStyle != kPsNull;
    HPEN pen = nullptr;
    if (outlined) pen = PenFor(painter, Hairline(object), object.penColour, NibWidth(painter, object));
    HBRUSH brush = filled ? BrushFor(painter, object.brushColour) : nullptr;
    HGDIOBJ oldPen = pen ? SelectObject(painter.dc, pen) : nullptr;
    HGDIOBJ oldBrush = brush ? SelectObject(painter.dc, brush) : nullptr;
    if (filled && pen) {
        StrokeAndFillPath(painter.dc);
    } else if (filled) {
        FillPath(painter.dc);
    } else if (pen) {
        StrokePath(painter.dc);
    }
    AbortPath(painter.dc);
    if (oldPen) SelectObject(painter.dc, oldPen);
    if (oldBrush) SelectObject(painter.dc, oldBrush);
}

void PaintObject(Painter& painter, const PelObjectView& object) {
    if (!Paints(object.kind) || !FiniteGeometry(object) ||
        !ReachesBox(painter.place, object, painter.cullLeft, painter.cullTop, painter.cullRight, painter.cullBottom)) {
        return;
    }
    bool filled = Filled(object);
    bool outlined = object.penStyle != kPsNull;
    if (!filled && !outlined) return;
    // A fill without a pen that is smaller than a pixel gets a hairline in its own colour, so
    // that it stays visible.
    bool speck = filled && !outlined && SmallerThanPixel(painter.place, object);

    painter.figureOpen = false;
    BeginPath(painter.dc);
    outline::Walk(painter, object);
    EndPath(painter.dc);
    FillAndStroke(painter, object, filled);
    PelBox box;
    if (speck && pelObjectBox(object, &box) && FiniteBox(box)) PaintSpeck(painter, box, object.brushColour);
}

// The pieces of a compound (compound.h) share one pen and one fill, and are painted as the one
// outline they make, with the body's pen: no edge between them is left for the rounding of
// either piece to open.
void PaintJoined(Painter& painter, const PelDrawingImpl& impl, int32_t layer, const Compound& compound) {
    const double cull[4] = {painter.cullLeft, painter.cullTop, painter.cullRight, painter.cullBottom};
    PelBox box;
    PelObjectView body;
    if (!CompoundInView(impl, layer, compound, painter.place, cull, &box, &body)) return;
    double rectangle[8];
    int32_t count = 0;
    const double* corners = BodyCorners(body, rectangle, &count);
    painter.figureOpen = false;
    BeginPath(painter.dc);
    outline::Joined(painter, corners, count, compound.arcs);
    EndPath(painter.dc);
    FillAndStroke(painter, body, true);
    if (body.penStyle == kPsNull && SmallerThanPixel(painter.place, box)) PaintSpeck(painter, box, body.brushColour);
}

// ---- Kernel bitmaps ----

uint8_t* StoredLine(OstBitmap* bitmap, int32_t pictureLine) {
    return bitmap->bits + (int64_t)(bitmap->height - 1 - pictureLine) * bitmap->bytesPerLine;
}

// Copies between the kernel bitmap and a top-down 32-bit tile, blue-green-red either way.
void CopyTile(OstBitmap* bitmap, uint8_t* tile, int32_t x, int32_t y, int32_t width, int32_t height, bool in) {
    const int32_t bytesPerPixel = bitmap->bitsPerPixel / 8;
    for (int32_t j = 0; j < height; ++j) {
        uint8_t* stored = StoredLine(bitmap, y + j) + (int64_t)x * bytesPerPixel;
        uint8_t* line = tile + (int64_t)j * width * 4;
        for (int32_t i = 0; i < width; ++i, stored += bytesPerPixel) {
            for (int c = 0; c < 3; ++c) {
                if (in) {
                    line[4 * i + c] = stored[c];
                } else {
                    stored[c] = line[4 * i + c];
                }
            }
        }
    }
}

// A tile whose DIB section cannot be made keeps the bitmap's pixels.
void PaintTile(const PelDrawingImpl& impl, OstBitmap* bitmap, const Placement& place, int32_t x, int32_t y,
               int32_t width, int32_t height) {
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP section = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HDC dc = section ? CreateCompatibleDC(nullptr) : nullptr;
    if (dc) {
        CopyTile(bitmap, (uint8_t*)bits, x, y, width, height, true);
        HGDIOBJ old = SelectObject(dc, section);
        SetGraphicsMode(dc, GM_ADVANCED);
        XFORM scale = {(FLOAT)(1.0 / kSubpixels), 0.0f, 0.0f, (FLOAT)(1.0 / kSubpixels), 0.0f, 0.0f};
        SetWorldTransform(dc, &scale);
        SetPolyFillMode(dc, ALTERNATE);
        Painter painter = {};
        painter.dc = dc;
        painter.place = place;
        painter.tileX = x;
        painter.tileY = y;
        painter.cullLeft = x;
        painter.cullTop = y;
        painter.cullRight = (double)x + width;
        painter.cullBottom = (double)y + height;
        Compound compound;
        ForEachShape(
            impl, compound, [&](const PelObjectView& object) { PaintObject(painter, object); },
            [&](int32_t layer, const Compound& joined) { PaintJoined(painter, impl, layer, joined); });
        DropKept(painter);
        GdiFlush();
        CopyTile(bitmap, (uint8_t*)bits, x, y, width, height, false);
        SelectObject(dc, old);
        DeleteDC(dc);
    }
    if (section) DeleteObject(section);
}

}  // namespace

// Paints into the surface's bitmap, within the drawing's painting rectangle as placed by the
// mapping in paint.h. Only tiles that the extent reaches are painted. The mode is not used.
extern "C" HOST_EXPORT void HOSTCALL pelPaint(OstDc surface, PelDrawing* drawing, int32_t mode) {
    (void)mode;
    SurfaceArea area;
    if (!PlaceOnSurface(surface, drawing, &area)) return;
    ForEachTile(area, kTileSize, [&](int32_t x, int32_t y, int32_t width, int32_t height) {
        PaintTile(*area.impl, area.bitmap, area.place, x, y, width, height);
    });
}

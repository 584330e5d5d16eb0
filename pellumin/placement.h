// Where a drawing lands on a picture: its extent and the mapping from drawing to pixels, shared
// by the painters (cairo on Linux, GDI on Windows), which differ only in how they draw.
#pragma once

#include <cstdint>

#include "store.h"

// Where the drawing's extent lands: picture x = x0 + (x - left) × scale, picture y = y0 +
// (top − y) × scale, in the space painted in.
struct Placement {
    double scale;
    double x0, y0;
    double left, top;
    double width, height;  // of the extent, in drawing units
};

// Cull boxes are grown by this many pixels, for hairlines and anti-aliased edges.
constexpr double kCullSlack = 2.0;

bool FiniteBox(const PelBox& box);
// The kinds that paint anything.
bool Paints(int32_t kind);
bool FiniteGeometry(const PelObjectView& object);
bool Filled(const PelObjectView& object);
// The thinnest pen, and the pen of a filled object outlined in its own fill colour.
bool Hairline(const PelObjectView& object);
// The object's box as painted: a hairline adds nothing around the outline.
bool PaintBox(const PelObjectView& object, PelBox* box);
bool PaintExtent(const PelDrawingImpl& impl, PelBox* extent);
// The placement of the extent in the rectangle (left, top, width, height), shifted by the origin.
bool Place(const PelBox& extent, double left, double top, double width, double height, double originX,
           double originY, Placement* place);
// The picture point of the drawing point (x, y).
void MapPoint(const Placement& place, double x, double y, double* px, double* py);
// Whether the object's box, placed, meets the cull rectangle (picture coordinates).
bool ReachesBox(const Placement& place, const PelObjectView& object, double cullLeft, double cullTop,
                double cullRight, double cullBottom);
// Whether the object is narrower or lower than a pixel as painted.
bool SmallerThanPixel(const Placement& place, const PelObjectView& object);
// Pixels [*from, *to) of a side of `size` pixels that the span [low, high] touches.
bool PixelSpan(double low, double high, int32_t size, int32_t* from, int32_t* to);

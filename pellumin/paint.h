// Painting a drawing: onto a kernel bitmap through pelPaint, or onto any cairo context (an SVG
// or PDF surface, a window) through pelxPaintCairo. The filter never includes this header.
//
// How a drawing lands on the picture
// ----------------------------------
// The painted area is the drawing's extent: the bounding box of every object that has finite
// coordinates, rotations applied, grown by half the pen nib on every side (hairline pens, see
// below, add nothing). pelxPaintExtent returns it.
//
// The extent is scaled by one factor, the largest that fits it into the painting rectangle less
// half a pixel on every side (room for hairlines on the edge), so that its aspect ratio is kept,
// and centred in that rectangle; the spare room goes half to either side. An extent that is zero
// wide or zero high is scaled by its other side; a single
// point is painted at one pixel per drawing unit, in the centre.
//
// Drawing coordinates have y pointing up; picture coordinates have y pointing down, from the top
// line of the picture. With the extent (left, bottom, right, top), the scale s and the spare room
// (dx, dy), a drawing point (x, y) lands on the picture at
//     px = rect.left + dx + (x - left) * s + origin.x
//     py = rect.top  + dy + (top - y)  * s + origin.y
// where rect is the painting rectangle (the drawing record's, for pelPaint) and origin the pixel
// offset given to pelSetOrigin. Picture coordinates are continuous: pixel (i, j) covers
// [i, i + 1) × [j, j + 1).
//
// A kernel bitmap stores its rows bottom-up, so picture line j is stored row height - 1 - j:
// handing the stored rows out from the last to the first gives the picture top line first,
// upright and not mirrored.
//
// Pens, brushes and order
// -----------------------
// - Layers are painted in the order they were added, objects in the order they were added,
//   later over earlier. Clear objects are painted, not cut out: colour 0 over a dark area
//   covers it. Every layer is painted, whatever its visibility word.
// - A brush of style 1 (hollow) fills nothing; any other style fills with the brush colour,
//   even-odd, so an outline that runs round a hole twice leaves the hole open.
// - A pen of style 5 draws nothing. Otherwise the pen is an elliptical nib of its width and
//   height in drawing units, turned with its object, with round ends and joins, never narrower
//   than one pixel. A pen whose width and height are both 0 or 1 is the thinnest pen: it is
//   painted as a hairline one pixel wide at any scale, so that it stays visible. The outline of
//   a filled object in its own fill colour is a hairline too, whatever its pen, so that it does
//   not grow the shape; an outline in another colour has its nib.
// - Filled kinds are filled first and then outlined by their pen. A filled object without a
//   pen (style 5) that is narrower or lower than a pixel (a rectangle given as a polygon also
//   when it is thinner than a pixel, lying askew: a line drawn as a polygon) is outlined by a
//   hairline in its fill colour, so that it stays visible.
// - Touching pieces of one shape (an obround pad, a region with the chords of its arcs) are
//   filled and outlined as the one outline they make; compound.h says which.
// - Colours are 0x00BBGGRR, red in the lowest byte. Edges are anti-aliased.
// - Kinds 15 to 17 (text, image, group) paint nothing. An object with a coordinate, size or
//   angle that is not finite is left out.
// - The paint option (offset 508 of the drawing record), the option word (924) and the mode
//   argument of pelPaint are not read: every drawing is painted the same way, anti-aliased.
#pragma once

#include <cstdint>

#include "../host/pellumin.h"

typedef struct _cairo cairo_t;

// Maps a drawing's colour to the colour painted; both 0x00BBGGRR.
typedef uint32_t (*PelxColourMap)(uint32_t colour, void* user);

// The drawing's extent as the painter sees it (see above); 1 when there is one, else 0 and
// nothing written.
HOST_EXPORT int32_t pelxPaintExtent(PelDrawing* drawing, double* left, double* bottom, double* right, double* top);
// The same for a run of layers handed over as a drawing loads (pellumin_ext.h).
struct PelxLayers;
HOST_EXPORT int32_t pelxLayersExtent(const PelxLayers* layers, double* left, double* bottom, double* right, double* top);

// Where a frame in drawing units lands on a picture: picture x = x0 + (x - left) × scale,
// picture y = y0 + (top - y) × scale.
struct PelxPlacement {
    double scale;
    double x0, y0;
    double left, top;
};

// Places the frame (left, bottom, right, top) into the rectangle (x, y, width, height) as the
// painter places a drawing's extent; 1, or 0 when it cannot be placed (nothing written).
HOST_EXPORT int32_t pelxPlace(double left, double bottom, double right, double top, double x, double y, double width,
                  double height, PelxPlacement* place);

// Paints the drawing with the given placement in the context's current user space, as
// pelxPaintCairo does, so that several drawings can share one frame.
HOST_EXPORT void pelxPaintCairoPlaced(PelDrawing* drawing, cairo_t* context, const PelxPlacement* place, PelxColourMap map,
                          void* user);

// Painting in bands
// -----------------
// A picture painted band by band, band b being the rows [b × rows, (b + 1) × rows) of the space
// painted in (as placed by `place`), need not look at every object in every band: a plan, made
// once, lists the objects and compounds that may reach each band, and pelxPaintBand paints one
// band's list onto a context whose clip holds (at most) that band, as pelxPaintCairoPlaced would
// paint the whole drawing on it: the same pixels. A plan reads the drawing, which must stay as it
// is while the plan lives; bands of one plan may be painted on several threads at once. Null when
// there is no room for the plan (or nothing to plan with).
struct PelxBandPlan;
HOST_EXPORT PelxBandPlan* pelxPlanBands(PelDrawing* drawing, const PelxPlacement* place, int32_t rows, int32_t bands);
HOST_EXPORT void pelxPaintBand(const PelxBandPlan* plan, int32_t band, cairo_t* context, PelxColourMap map, void* user);
HOST_EXPORT void pelxFreeBandPlan(PelxBandPlan* plan);
// The shapes a plan lists for a band: a measure of the work of painting it.
HOST_EXPORT int64_t pelxBandShapes(const PelxBandPlan* plan, int32_t band);

// Painting a drawing as it loads
// ------------------------------
// A drawing whose layers are handed over as it loads (pellumin_ext.h) is painted run by run: a
// painter set up once on a context paints the runs one after the other, as pelxPaintCairoPlaced
// would paint all of their layers at once, and gives the context back as it was at its end. A
// plan of a run (which must outlive it) lists its shapes by band, for painters whose contexts each
// hold one band.
struct PelxPainter;
HOST_EXPORT PelxBandPlan* pelxPlanLayers(const PelxLayers* layers, const PelxPlacement* place, int32_t rows, int32_t bands);
HOST_EXPORT PelxPainter* pelxBeginPainting(cairo_t* context, const PelxPlacement* place, PelxColourMap map, void* user);
HOST_EXPORT void pelxPaintPlannedBand(PelxPainter* painter, const PelxBandPlan* plan, int32_t band);
HOST_EXPORT void pelxEndPainting(PelxPainter* painter);

// Paints the drawing into the rectangle (left, top, width, height) of the context's current
// user space, placed as described above with origin (0, 0). `map` may be null: colours are then
// painted as they are. On an image surface of alpha alone (CAIRO_FORMAT_A8) each colour is
// painted as the grey of its red byte, to the values that grey gives an RGB24 surface. Leaves the
// context's state as it found it; paints nothing for a drawing without an extent or an empty
// rectangle.
HOST_EXPORT void pelxPaintCairo(PelDrawing* drawing, cairo_t* context, double left, double top, double width, double height,
                    PelxColourMap map, void* user);

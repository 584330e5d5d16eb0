// Drawing construction: the object emitter, strokes and flashes, regions, arcs and the shapes
// of macro primitives.
#pragma once

#include "records.h"

// Object emitter (emitter unit).
int32_t ExposureFlag(const GraphicsState* state);
// The end points are stored as given, so they must already be in drawing units; only the pen is
// converted. A zero flag paints colour 0, any other the background's low byte plus 200 modulo 256:
// 255 gives 199.
int32_t AddLineObject(int32_t flag, PelDrawing* vector, const GraphicsState* state, int32_t penWidth, int32_t penHeight,
                      double x0, double y0, double x1, double y1, double rotation);
int32_t AddRectangleObject(int32_t flag, PelDrawing* vector, const GraphicsState* state, double x0, double y0, double x1,
                           double y1, double rotation);
int32_t AddPolygonObject(int32_t flag, PelDrawing* vector, const GraphicsState* state, const VectorPoint* points,
                         int32_t count, double rotation);
// Only the radius is multiplied by the drawing scale; the centre must arrive already scaled.
int32_t AddCircleObject(int32_t flag, PelDrawing* vector, const GraphicsState* state, double cx, double cy, double radius);
// Unlike the circle's, this radius is stored unchanged, so the caller scales it first.
int32_t AddArcObject(int32_t flag, PelDrawing* vector, const GraphicsState* state, int32_t penWidth, int32_t penHeight,
                     double cx, double cy, double radius, double startAngle, double sweepAngle, double rotation);
int32_t AddChordObject(int32_t flag, PelDrawing* vector, const GraphicsState* state, double cx, double cy, double radius,
                       double startAngle, double sweepAngle);
// Clears the whole record, so any other style must be set afterwards. A zero side counts as 1. In
// a millimetre file at drawing scale 100, a 3 by 3 pen becomes 105 wide and 106 high.
void FillPenRecord(PelPen* pen, int32_t flag, PelDrawing* vector, const GraphicsState* state, int32_t width, int32_t height);
// A 0.01 inch stroke gives 0.72 points, truncated to 0, which FillPenRecord raises to 1; with
// exact pens at drawing scale 1000 it gives 10.
int32_t PenOf(const GraphicsState* state, double size);
int32_t AddDefaultLayer(PelDrawing* vector);
// Releases whatever block pointers the buffer holds, so they must be null or valid before the
// first call. Capacity counts bytes, not points.
int32_t PointBufferStart(PointBuffer* buffer);
// The twentieth point fills the first block and triggers growth at once, which may move the array:
// pointers into it do not outlive the call.
int32_t PointBufferAppend(PointBuffer* buffer, double x, double y);
// Count and capacity keep their old values; appending fails until PointBufferStart runs again.
void PointBufferRelease(PointBuffer* buffer);

// Strokes and flashes (gerbtolvane unit).
int32_t FlashCircle(PelDrawing* vector, GraphicsState* state, int32_t invert, double diameter);
int32_t FlashRectangle(PelDrawing* vector, GraphicsState* state, int32_t invert, double width, double height);
int32_t FlashObround(PelDrawing* vector, GraphicsState* state, double width, double height);
int32_t RegularPolygon(PelDrawing* vector, GraphicsState* state, int32_t vertexCount, double offsetX, double offsetY,
                       double diameter, double rotation);
int32_t FlashPolygonAperture(PelDrawing* vector, GraphicsState* state, double diameter, double vertexCount, double rotation);
int32_t StrokeLine(PelDrawing* vector, GraphicsState* state, int32_t penWidth, int32_t penHeight);
int32_t RectangleSweep(PelDrawing* vector, GraphicsState* state, const Aperture* aperture);

// Regions (gerbtolvane unit).
int32_t BeginRegionBuffer(PointBuffer* buffer, GraphicsState* state);
int32_t AddRegionPointOrFlush(PointBuffer* buffer, GraphicsState* state, PelDrawing* vector);
// Layer polarity statements come here through G37 whether or not a region is open; callers treat
// only negative results as failure.
int32_t CloseRegion(PointBuffer* buffer, GraphicsState* state, PelDrawing* vector);

// Arcs (gerbtolvane unit).
int32_t DrawArc(PelDrawing* vector, GraphicsState* state, int32_t penWidth, int32_t penHeight, int32_t inRegion, double x0,
                double y0, double x1, double y1, double cx, double cy, double rotation);
int32_t PointQuadrant(double x, double y, double cx, double cy);
int32_t AddRegionArc(PointBuffer* buffer, GraphicsState* state, double x0, double y0, double x1, double y1, double cx,
                     double cy);

// Macro primitive shapes (gerbtolvane unit): p holds the primitive's values after its code and
// exposure, n of them.
int32_t PrimitiveCircle(PelDrawing* vector, GraphicsState* state, const double* p, int32_t n);
int32_t PrimitiveVectorLine(PelDrawing* vector, GraphicsState* state, const double* p, int32_t n);
int32_t PrimitiveCenterLine(PelDrawing* vector, GraphicsState* state, const double* p, int32_t n);
int32_t PrimitiveLowerLeftLine(PelDrawing* vector, GraphicsState* state, const double* p, int32_t n);
int32_t PrimitiveOutline(PelDrawing* vector, GraphicsState* state, const double* p, int32_t n);
int32_t PrimitivePolygon(PelDrawing* vector, GraphicsState* state, const double* p, int32_t n);
int32_t PrimitiveMoire(PelDrawing* vector, GraphicsState* state, const double* p, int32_t n);
int32_t PrimitiveThermal(PelDrawing* vector, GraphicsState* state, const double* p, int32_t n);

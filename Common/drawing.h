// Drawing construction: the object emitter, strokes and flashes, regions, arcs and the shapes
// of macro primitives.
#pragma once

#include "records.h"

// Object emitter (emitter unit).
int32_t ExposureFlag(const GraphicsState* state);
int32_t AddLineObject(int32_t flag, PelDrawing* vector, const GraphicsState* state, int32_t penWidth, int32_t penHeight,
                      double x0, double y0, double x1, double y1, double rotation);
int32_t AddRectangleObject(int32_t flag, PelDrawing* vector, const GraphicsState* state, double x0, double y0, double x1,
                           double y1, double rotation);
int32_t AddPolygonObject(int32_t flag, PelDrawing* vector, const GraphicsState* state, const VectorPoint* points,
                         int32_t count, double rotation);
int32_t AddCircleObject(int32_t flag, PelDrawing* vector, const GraphicsState* state, double cx, double cy, double radius);
int32_t AddArcObject(int32_t flag, PelDrawing* vector, const GraphicsState* state, int32_t penWidth, int32_t penHeight,
                     double cx, double cy, double radius, double startAngle, double sweepAngle, double rotation);
int32_t AddChordObject(int32_t flag, PelDrawing* vector, const GraphicsState* state, double cx, double cy, double radius,
                       double startAngle, double sweepAngle);
void FillPenRecord(PelPen* pen, int32_t flag, PelDrawing* vector, const GraphicsState* state, int32_t width, int32_t height);
int32_t PenOf(const GraphicsState* state, double size);
// Adds a layer and makes it active, charged to the load's work budget first (kLayerWork).
int32_t AddDefaultLayer(PelDrawing* vector, const GraphicsState* state);
// Adds the shape to the drawing as the record of its kind, whatever blocks or transforms are in
// force; the emitters hand their shapes on through the placement (below).
int32_t AddShape(PelDrawing* vector, const GraphicsState* state, const PlacedShape* shape);
// The load's work budget (WorkBudget): what a shape costs; whether `work` more fits, marking the
// budget exceeded when it does not; and charging it: 1, or -1 when it does not fit.
// Work is in eighths of an object (kWorkPerObject).
int64_t PolygonWork(int64_t points);
int64_t ShapeWork(const PlacedShape* shape);
bool WorkWithinBudget(const GraphicsState* state, int64_t work);
int32_t ChargeWork(const GraphicsState* state, int64_t work);
int32_t PointBufferStart(PointBuffer* buffer);
int32_t PointBufferAppend(PointBuffer* buffer, double x, double y);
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

// Repeats and transforms (repeats unit): blocks of shapes kept to be placed again (step and
// repeat, aperture blocks), load mirroring, rotation and scaling, and the image rotation.
struct ReaderContext;

// Where an emitter's shape goes while the placement is active: transformed as the flash being
// drawn asks, into the blocks being recorded, and to the drawing unless an aperture block takes
// it. 1, -1 when a block cannot grow, or the code of a failed add.
int32_t PlaceShapeThroughBlocks(PelDrawing* vector, const GraphicsState* state, const PlacedShape* shape);
// Whether load mirroring, rotation or scaling change apertures now.
inline bool LoadTransformed(const GraphicsState* state) {
    return state->loadMirror != 0 || state->loadRotation != 0.0 || state->loadScale != 1.0;
}
// The load transform (LM, LR, LS) about the origin: mirror, then turn, then scale.
void LoadTransform(const GraphicsState* state, ShapeTransform* transform);
// The identity, with the turn set to `degrees` counter-clockwise (exact at quarter turns).
void TurnTransform(double degrees, ShapeTransform* transform);
// Applies the transform to the shape; a polygon's points are written to `points`, which has room
// for them (and may be the shape's own points).
void TransformShape(const ShapeTransform* transform, PlacedShape* shape, VectorPoint* points);
// Recomputes whether anything of the placement applies.
void UpdatePlacement(Placement* placement);
// While an aperture of the current point is flashed, its shapes are changed by the load
// transform about the flash point.
void BeginApertureTransform(ReaderContext* context);
void EndApertureTransform(ReaderContext* context);
// Step and repeat: opens a block of an X by Y grid with the given steps (file units), or closes
// the innermost open one and places its copies. 1, 0 for a refusal, -1 when memory runs out, or
// the code of a failed add.
int32_t OpenStepRepeat(ReaderContext* context, int32_t xCount, int32_t yCount, double xStep, double yStep);
int32_t CloseStepRepeat(ReaderContext* context);
// Aperture blocks: opens the definition of block aperture `number`, or closes the innermost open
// one (with any step and repeat opened inside it); a flash places its shapes at the current
// point. Results as above.
int32_t OpenApertureBlock(ReaderContext* context, int32_t number);
int32_t CloseApertureBlock(ReaderContext* context);
int32_t FlashApertureBlock(ReaderContext* context, Aperture* aperture);
// At the end of the input: closes every block still open, innermost first.
int32_t CloseOpenBlocks(ReaderContext* context);
// Whether the innermost open block is a step and repeat, and whether any aperture block is open.
bool StepRepeatOnTop(const ReaderContext* context);
bool ApertureBlockOpen(const ReaderContext* context);
void ReleaseShapeBlock(ShapeBlock* block);
// Releases the open blocks and the scratch points; the placement is empty afterwards.
void ReleasePlacement(Placement* placement);

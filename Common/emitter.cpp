// The object emitter: the only place where the reader creates objects in the host's drawing.
#include "drawing.h"

static const HostWChar kModule[] = u"Common/gerbtolvane";

int32_t ExposureFlag(const GraphicsState*) { (void)kModule; return 1; }
int32_t AddLineObject(int32_t, PelDrawing*, const GraphicsState*, int32_t, int32_t, double, double, double, double, double) { return 1; }
int32_t AddRectangleObject(int32_t, PelDrawing*, const GraphicsState*, double, double, double, double, double) { return 1; }
int32_t AddPolygonObject(int32_t, PelDrawing*, const GraphicsState*, const VectorPoint*, int32_t, double) { return 1; }
int32_t AddCircleObject(int32_t, PelDrawing*, const GraphicsState*, double, double, double) { return 1; }
int32_t AddArcObject(int32_t, PelDrawing*, const GraphicsState*, int32_t, int32_t, double, double, double, double, double, double) { return 1; }
int32_t AddChordObject(int32_t, PelDrawing*, const GraphicsState*, double, double, double, double, double) { return 1; }
void FillPenRecord(PelPen*, int32_t, PelDrawing*, const GraphicsState*, int32_t, int32_t) {}
int32_t AddDefaultLayer(PelDrawing*) { return 1; }
int32_t PointBufferStart(PointBuffer*) { return -1; }
int32_t PointBufferAppend(PointBuffer*, double, double) { return -1; }
void PointBufferRelease(PointBuffer*) {}

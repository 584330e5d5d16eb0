// Shapes: strokes and flashes of standard apertures, regions, arcs and macro primitive shapes.
#include <cmath>

#include "drawing.h"

static const HostWChar kModule[] = u"Common/gerbtolvane";

int32_t FlashCircle(PelDrawing*, GraphicsState*, int32_t, double) { (void)kModule; return 1; }
int32_t FlashRectangle(PelDrawing*, GraphicsState*, int32_t, double, double) { return 1; }
int32_t FlashObround(PelDrawing*, GraphicsState*, double, double) { return 1; }
int32_t RegularPolygon(PelDrawing*, GraphicsState*, int32_t, double, double, double, double) { return 1; }
int32_t FlashPolygonAperture(PelDrawing*, GraphicsState*, double, double, double) { return 1; }
int32_t StrokeLine(PelDrawing*, GraphicsState*, int32_t, int32_t) { return 1; }
int32_t RectangleSweep(PelDrawing*, GraphicsState*, const Aperture*) { return 1; }
int32_t BeginRegionBuffer(PointBuffer*, GraphicsState*) { return 1; }
int32_t AddRegionPointOrFlush(PointBuffer*, GraphicsState*, PelDrawing*) { return 1; }
int32_t CloseRegion(PointBuffer*, GraphicsState*, PelDrawing*) { return 1; }
int32_t DrawArc(PelDrawing*, GraphicsState*, int32_t, int32_t, int32_t, double, double, double, double, double, double, double) { return 1; }
int32_t PointQuadrant(double, double, double, double) { return 0; }

// ---- Macro primitive shapes ----

int32_t PrimitiveCircle(PelDrawing*, GraphicsState*, const double*, int32_t) { return 1; }
int32_t PrimitiveVectorLine(PelDrawing*, GraphicsState*, const double*, int32_t) { return 1; }
int32_t PrimitiveCenterLine(PelDrawing*, GraphicsState*, const double*, int32_t) { return 1; }
int32_t PrimitiveLowerLeftLine(PelDrawing*, GraphicsState*, const double*, int32_t) { return 1; }
int32_t PrimitiveOutline(PelDrawing*, GraphicsState*, const double*, int32_t) { return 1; }
int32_t PrimitivePolygon(PelDrawing*, GraphicsState*, const double*, int32_t) { return 1; }
int32_t PrimitiveMoire(PelDrawing*, GraphicsState*, const double*, int32_t) { return 1; }
int32_t PrimitiveThermal(PelDrawing*, GraphicsState*, const double*, int32_t) { return 1; }

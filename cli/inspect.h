// Reading a vector drawing back as plain values: what `gbr dump` prints and what tests compare.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "host/pellumin.h"

struct InspectedPoint {
    double x, y;
};

struct InspectedObject {
    int32_t layer = 0;
    int32_t kind = 0;
    uint32_t colour = 0;  // pen colour
    int32_t penWidth = 0, penHeight = 0, penStyle = 0;
    bool hasBrush = false;
    uint32_t fill = 0;    // brush colour
    int32_t brushStyle = 0;
    double rotation = 0;
    // The point the object turns about, when it was rotated.
    bool rotated = false;
    double pivotX = 0, pivotY = 0;
    // Line and rectangle: from (x0, y0) to (x1, y1); point: (x0, y0).
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    // Circle, arc, chord, pie, ellipse: centre; radius (ellipse: half width, half height).
    double cx = 0, cy = 0, radius = 0, start = 0, sweep = 0;
    double halfWidth = 0, halfHeight = 0;
    // Polygon, polyline, Bezier curve and paths.
    std::vector<InspectedPoint> points;
    std::vector<uint8_t> pointKinds;
};

struct InspectedDrawing {
    int32_t result = 0;  // filled by the caller
    std::vector<std::string> layers;
    std::vector<InspectedObject> objects;
};

// Reads every layer name and every object of `drawing`, in enumeration order.
InspectedDrawing InspectDrawing(PelDrawing* drawing);

// Calls `visit` with every object of `drawing` in enumeration order, read as InspectDrawing reads
// it, without keeping the objects: one object is read into again and again, so `visit` copies
// what it keeps.
void ForEachObject(PelDrawing* drawing, void (*visit)(const InspectedObject&, void*), void* user);

// The names of the drawing's layers, and the number of its objects as enumeration finds them.
std::vector<std::string> DrawingLayerNames(PelDrawing* drawing);
int64_t CountObjects(PelDrawing* drawing);

struct InspectedBox {
    double left = 0, bottom = 0, right = 0, top = 0;
};

// What `gbr info` tells of a drawing, gathered in one walk without keeping the objects.
struct DrawingSummary {
    int32_t result = 0;  // filled by the caller
    std::vector<std::string> layers;
    int64_t objects = 0;
    std::map<int32_t, int64_t> kinds;  // object count by kind
    bool bounded = false;              // false when no object has a finite point; `box` is set only then
    InspectedBox box;
};

// The summary of `drawing`, whose box is what the objects cover, in drawing units: their
// geometry, rotations applied, grown by the pens that stroke it (a track's or a slot's width);
// fills and null pens add nothing.
DrawingSummary SummariseDrawing(PelDrawing* drawing);

// Bounding box of the objects' geometry in drawing units, rotations applied and pen sizes left
// out; false when no object has a finite point.
bool GeometryBounds(const InspectedDrawing& drawing, InspectedBox* box);

// Plain name of an object kind: "line", "rectangle", "polygon", ...
const char* KindName(int32_t kind);

// UTF-16 to UTF-8.
std::string ToUtf8(const std::u16string& text);

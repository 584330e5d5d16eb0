// Inside a drawing: how the vector library keeps layers and objects, shared by its units and by
// the painter. Not part of the host's contract.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "../host/pellumin.h"
#include "pellumin_ext.h"

// Written at offset 4 of every drawing this library has initialised.
constexpr int32_t kPelDrawingMagic = 0x4c455044;

// One object, kept small because a board can hold millions of them. Its geometry lives in the
// layer's shared array of doubles, starting at `geometry`:
//   1, 15-17  x y                         (point, or the origin of text, image and group)
//   2, 3      x0 y0 x1 y1                 (line ends, rectangle corners)
//   4-6, 18, 19  x y per point, `count` points
//   7         cx cy halfWidth halfHeight
//   8         cx cy radius
//   9, 11, 12 cx cy radius startAngle sweepAngle
//   10, 13    x y per point, then the index of its first point kind in the layer's pointKinds
//   14        as 10, then the tolerance
// The library is two-dimensional: z and the reserved bytes of points are not kept.
// Coordinates are doubles in drawing units; pen widths and heights are integers in the same
// units, 0 and 1 both meaning the thinnest line. Colours are 0x00BBGGRR, red in the lowest byte.
// Twenty bytes: the kind shares a word with the style index, and the geometry index is 32-bit.
// A layer therefore holds at most kPelMaxStyles styles and kPelMaxGeometry doubles; an add or
// change that would need more fails like exhausted memory.
struct PelObject {
    uint32_t kind : 8;
    uint32_t style : 24;  // index into the layer's styles
    int32_t count;        // points of the point-array kinds, else 0
    int32_t flags;        // polygon: the closed word; prepared path: the flag word
    int32_t turn;         // index into the layer's turns, or -1
    uint32_t geometry;
};

static_assert(sizeof(PelObject) == 20);

constexpr size_t kPelMaxStyles = size_t(1) << 24;
constexpr uint64_t kPelMaxGeometry = UINT32_MAX;

// Whether `need` more doubles fit in a layer that holds `size` of them.
inline bool pelGeometryFits(uint64_t size, uint64_t need) {
    return need <= kPelMaxGeometry && size <= kPelMaxGeometry - need;
}

// Pen and brush of objects. Runs of objects drawn alike share one entry of their layer.
struct PelStyle {
    int32_t penStyle;
    int32_t penWidth;
    int32_t penHeight;
    uint32_t penColour;
    int32_t brushStyle;   // kinds without a brush keep kBsHollow here
    uint32_t brushColour;
    bool operator==(const PelStyle&) const = default;
};

// Rotation
// --------
// A turn is applied to the stored geometry once, when pelRotateObject is called, so that every
// reader of the drawing sees one geometry: records read back, outlines from pelGetObjectPath, the
// extent and the painter. A record expresses a turn wherever its fields can: points, ends,
// corners and centres are turned, arcs, pies and chords add the angle to their start angle. A
// rectangle turned by other than a quarter turn is no rectangle any more and becomes a polygon of
// its four corners; an ellipse likewise becomes a polygon of kPelEllipseVertices vertices (a
// quarter turn swaps its half axes). Such an object is enumerated and read as a polygon from
// then on. Quarter turns are exact.
//
// The turn itself is kept beside the object: its angle turns the pen's nib, inspection reports
// it, and a second rotation, which replaces the first, undoes it before turning anew.
struct PelTurn {
    double angle;         // degrees, counter-clockwise with y pointing up
    double x, y;          // the pivot the geometry was turned about
};

constexpr int32_t kPelEllipseVertices = 72;

struct PelLayer {
    std::u16string name;
    int32_t visible;
    int32_t flags;
    std::vector<PelObject> objects;
    std::vector<PelStyle> styles;
    std::vector<double> geometry;
    std::vector<uint8_t> pointKinds;
    std::vector<PelTurn> turns;
};

struct PelBox {
    double left, bottom, right, top;   // left <= right, bottom <= top
};

struct PelDrawingImpl {
    int32_t stamp;                     // serial of the references this drawing hands out
    uint32_t backColour;
    // Shared by copies until one of them changes (see pelOwnLayers): a copy made to be read,
    // as a save makes one, costs no memory of its own.
    std::shared_ptr<std::vector<PelLayer>> layers = std::make_shared<std::vector<PelLayer>>();
    int32_t activeLayer;               // -1: none
    bool loading;
    PelIntPoint origin;
    bool extentKnown;                  // false once anything changed since the last computation
    bool hasExtent;
    PelBox extent;
    // The outline last handed out by pelGetObjectPath, kept until the next call.
    PathRecord path;
    std::vector<VectorPoint> pathPoints;
    std::vector<uint8_t> pathKinds;
};

// What the painter (and the rest of the library) sees of one object.
struct PelObjectView {
    int32_t layer;
    int32_t index;
    int32_t kind;
    int32_t penStyle, penWidth, penHeight;
    uint32_t penColour;
    bool hasBrush;
    int32_t brushStyle;
    uint32_t brushColour;
    const double* geometry;            // laid out as described at PelObject
    int32_t count;
    const uint8_t* pointKinds;         // kinds 10, 13, 14; else null
    int32_t flags;
    double tolerance;                  // kind 14
    // The geometry is already turned (see PelTurn); the angle still turns the pen's nib.
    bool rotated;
    double angle;                      // degrees, counter-clockwise
    double pivotX, pivotY;             // the point the geometry was turned about
};

// The drawing's state, or null when the record was never initialised by this library.
PelDrawingImpl* pelImplOf(PelDrawing* drawing);

// Size of the record of a kind as this build lays it out, and the smallest size field accepted:
// the 32-bit size, which is what callers built for the 32-bit target write. 0 for unknown kinds.
int32_t pelRecordBytes(int32_t kind);
int32_t pelMinRecordBytes(int32_t kind);

bool pelKindHasBrush(int32_t kind);
bool pelKindHasPoints(int32_t kind);
bool pelKindHasPointKinds(int32_t kind);
// Doubles an object of this kind and point count takes in its layer's geometry.
uint64_t pelGeometrySize(int32_t kind, int32_t count);

PelObjectView pelViewObject(const PelDrawingImpl& impl, int32_t layer, int32_t index);

// The object a reference names, or null when the reference does not fit this drawing: its
// serial, layer, index and kind must all match.
PelObject* pelFindObject(PelDrawingImpl& impl, const PelObjectRef* ref);

// Calls visit(const PelLayer&, const PelObjectView&) for every object: layers in creation order,
// objects in add order. Indices are re-read at every step, so a visitor may change the drawing.
template <class Visit>
void pelForEachObject(const PelDrawingImpl& impl, Visit&& visit) {
    for (size_t layer = 0; layer < impl.layers->size(); ++layer) {
        for (size_t index = 0; index < (*impl.layers)[layer].objects.size(); ++index) {
            visit((*impl.layers)[layer], pelViewObject(impl, (int32_t)layer, (int32_t)index));
        }
    }
}

// The centre an object turns about when no pivot is given: the centre point of circles, arcs,
// chords, pies and ellipses, the mean of the vertices of a polygon (the centre of a regular one,
// which its bounding box is not), otherwise the centre of its bounding box.
void pelOwnCentre(const PelObjectView& object, double* x, double* y);
// Turns the object's stored geometry by `angle` degrees about (x, y), as described at PelTurn;
// the kind may become a polygon. Throws std::bad_alloc, leaving the object as it was, when the
// layer has no room for the polygon.
void pelTurnObject(PelLayer& layer, PelObject& object, double angle, double x, double y);
// Bounding box of one object and half its pen width around it.
bool pelObjectBox(const PelObjectView& object, PelBox* box);
// Bounding box of every object; false for a drawing without objects. Computed again only when
// the drawing changed since the last call.
bool pelDrawingExtent(PelDrawingImpl& impl, PelBox* box);

// Hands a box out through the four optional sides of the extent queries: 1, or 0 when there is
// no box.
inline int32_t pelGiveBox(bool found, const PelBox& box, double* left, double* bottom, double* right, double* top) {
    if (!found) return 0;
    if (left) *left = box.left;
    if (bottom) *bottom = box.bottom;
    if (right) *right = box.right;
    if (top) *top = box.top;
    return 1;
}
// The drawing's layers for changing: a drawing that shares them with a copy gets its own first.
// Every operation that changes layers or objects calls it before it looks anything up. Throws
// std::bad_alloc, leaving the drawing as it was, when there is no room for the copy.
std::vector<PelLayer>& pelOwnLayers(PelDrawingImpl& impl);
// Marks the extent as out of date after a change.
void pelTouch(PelDrawingImpl& impl);

// Point types of the outline of a point-array object: a move to the first point, then lines
// (bezier false) or Bezier segments of three points (bezier true, count must be 3k + 1 with
// k >= 1); the last point carries the close flag when close is set. False when the count does
// not fit.
bool pelOutlineKinds(int32_t count, bool bezier, bool close, uint8_t* kinds);

// Per-thread fault injection: true when this call of the operation is to fail with *code.
bool pelFaultFires(PelxOperation operation, int32_t* code);

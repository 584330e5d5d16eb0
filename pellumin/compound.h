// Shapes that arrive as several touching objects and are painted as one outline.
//
// Which objects belong together
// -----------------------------
// A Gerber reader gives some shapes to the library in pieces of one colour that touch along a
// straight edge: an obround pad is a rectangle with a half disc (a chord object) on two of its
// sides, and a region whose arcs bulge out is the chords of those arcs followed by its outline,
// each chord lying on an edge of the outline. Painted one by one, each piece lets a little of the
// background through the anti-aliased pixels of the edge it shares with the next: a faint seam
// runs through the pad. Painted as one outline, in which the arc takes the place of the edge,
// there is no edge inside the shape and so no seam, whatever the painter's rasteriser.
//
// The painter learns which objects form such a shape from the objects alone. The records a host
// hands the library carry no grouping, the reader may speak to the library only through the
// host's own calls, and the objects must stay exactly as the reader made them (a save, a dump or
// another host sees the same pieces). So the painter looks for the two arrangements the reader
// makes, and nothing looser:
// - a rectangle followed by chords, or chords followed by a polygon, all in one layer, one after
//   the other, with one pen and one fill;
// - each chord's two ends lie on the two ends of an edge of that rectangle or polygon (within a
//   hundredth of the chord's radius: the reader measures an arc's radius to its end point, so a
//   start point off the circle moves the chord's start a little);
// - each chord bulges away from the body, as the outline runs (counted with the chords' areas).
// Objects that merely overlap are never joined: one outline of overlapping pieces would open a
// hole where they overlap under the even-odd rule, so only pieces that tile a shape qualify.
// Anything else is painted object by object, as before. A region is the exception that proves
// the rule: its outline with the arcs in place is the contour the file drew, so where a long
// arc's chord cuts across the rest of the outline, the joined outline leaves open what the
// contour leaves open, while the pieces one by one would fill it.
#pragma once

#include <cstdint>
#include <vector>

#include "store.h"

// An arc that takes the place of the body's edge from corner `edge` to the next one: about
// (cx, cy), from `start` through `sweep` degrees, counter-clockwise when the sweep is positive,
// so that it runs from that corner to the next.
struct CompoundArc {
    int32_t edge;
    double cx, cy, radius, start, sweep;
};

struct Compound {
    int32_t first, count;           // the objects [first, first + count) of the layer
    int32_t body;                   // the rectangle or polygon among them
    std::vector<CompoundArc> arcs;  // in the order of their edges
};

// Whether the objects from `head` on (in its layer) form a compound (see above), which fills
// `compound`. When they do not, compound->count is the number of objects from `head` on that are
// to be painted one by one (a run of chords that stands on no polygon counts whole, so that a
// long run is looked at once). Its vector is reused from call to call.
bool FindCompound(const PelDrawingImpl& impl, const PelObjectView& head, Compound* compound);

// The corners of a compound's body, in the order its outline runs (a rectangle's as the painters
// walk it: x0 y0, x1 y0, x1 y1, x0 y1); `corners` holds 8 doubles for a rectangle.
const double* BodyCorners(const PelObjectView& body, double* corners, int32_t* count);

// The box of a compound's objects, each with half its pen around it; false when none has a
// finite one.
bool CompoundBox(const PelDrawingImpl& impl, int32_t layer, const Compound& compound, PelBox* box);

// Whether the compound's objects, placed, reach the cull rectangle (left, top, right, bottom in
// picture coordinates); gives their box (CompoundBox) and the body.
struct Placement;
bool CompoundInView(const PelDrawingImpl& impl, int32_t layer, const Compound& compound, const Placement& place,
                    const double* cull, PelBox* box, PelObjectView* body);

// Calls paintObject(view) for every object of the layers [firstLayer, lastLayer) that is no part
// of a compound and paintJoined(layer, compound) for every compound, in the order of painting:
// layers as they were added, objects as they were added. `compound` is the caller's, so that its
// vector lasts from shape to shape.
template <class Object, class Joined>
void ForEachShapeIn(const PelDrawingImpl& impl, size_t firstLayer, size_t lastLayer, Compound& compound,
                    Object&& paintObject, Joined&& paintJoined) {
    for (size_t layer = firstLayer; layer < lastLayer; ++layer) {
        int32_t size = (int32_t)(*impl.layers)[layer].objects.size();
        for (int32_t index = 0; index < size;) {
            PelObjectView head = pelViewObject(impl, (int32_t)layer, index);
            // Only a chord or a rectangle can start a compound; everything else goes straight on.
            if (head.kind != kPelChord && head.kind != kPelRectangle) {
                paintObject(head);
                index++;
                continue;
            }
            if (FindCompound(impl, head, &compound)) {
                paintJoined((int32_t)layer, compound);
            } else {
                paintObject(head);
                for (int32_t k = 1; k < compound.count; ++k) paintObject(pelViewObject(impl, (int32_t)layer, index + k));
            }
            index += compound.count;
        }
    }
}

// The same for every layer.
template <class Object, class Joined>
void ForEachShape(const PelDrawingImpl& impl, Compound& compound, Object&& paintObject, Joined&& paintJoined) {
    ForEachShapeIn(impl, 0, impl.layers->size(), compound, paintObject, paintJoined);
}

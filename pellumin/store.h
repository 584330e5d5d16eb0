// Inside a drawing: how the vector library keeps layers and objects, shared by its units and by
// the painter. Not part of the host's contract.
#pragma once

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "../host/pellumin.h"
#include "pellumin_ext.h"

// Written at offset 4 of every drawing this library has initialised.
constexpr int32_t kPelDrawingMagic = 0x4c455044;

// One object, kept small because a board can hold millions of them. Its geometry lives in the
// layer's PelGeometry, in the run that `geometry` names:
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
// Twenty bytes: the kind shares a word with the style index, and the geometry is a 32-bit
// handle into the layer's PelGeometry. A layer therefore holds at most kPelMaxStyles styles and
// PelGeometry::kMaxChunks chunks of geometry; an add or change that would need more fails like
// exhausted memory.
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

// Storage for appending
// ---------------------
// A layer is written once, object after object, and a board holds anything from tens of
// thousands of layers of a few objects to one layer of millions. Its arrays are therefore kept
// in chunks that never move: an append never copies what is stored, however large the layer
// grows, and never touches more than the chunk it writes. Chunks grow from a few entries to
// about kPelChunkBytes, so that a small layer takes little room. When a layer is complete its
// last chunk gives back the room it did not use (Seal), in place where the C library can, unless
// that is less than kPelSpareBytes and not worth the call.
// Entries are trivially copyable and are never constructed: the chunks are raw C blocks.
// Every allocation that fails throws std::bad_alloc and leaves the container as it was.
constexpr size_t kPelChunkBytes = 64 * 1024;
constexpr size_t kPelSpareBytes = 256;

// Bits of the largest power of two not above n.
constexpr size_t pelFloorBits(size_t n) {
    return (size_t)std::bit_width(n) - 1;
}

// A sequence indexed from 0, appended one entry at a time. Chunk c holds kFirst << min(c, kSteps)
// entries, so an index finds its chunk by its bit length.
template <class T>
struct PelChunks {
    static_assert(std::is_trivially_copyable_v<T>);
    static constexpr size_t kFirstBits = 2;
    static constexpr size_t kLastBits = std::max(kFirstBits, pelFloorBits(kPelChunkBytes / sizeof(T)));
    static constexpr size_t kFirst = size_t(1) << kFirstBits;
    static constexpr size_t kSteps = kLastBits - kFirstBits;
    // Entries of the chunks that are still growing, 0 to kSteps.
    static constexpr size_t kGrowing = kFirst * ((size_t(2) << kSteps) - 1);

    PelChunks() = default;
    PelChunks(const PelChunks& other) { CopyFrom(other); }
    PelChunks(PelChunks&& other) noexcept { Take(other); }
    PelChunks& operator=(const PelChunks& other) {
        if (this != &other) {
            PelChunks copy(other);
            Release();
            Take(copy);
        }
        return *this;
    }
    PelChunks& operator=(PelChunks&& other) noexcept {
        if (this != &other) {
            Release();
            Take(other);
        }
        return *this;
    }
    ~PelChunks() { Release(); }

    size_t size() const { return count; }
    bool empty() const { return count == 0; }

    T& operator[](size_t i) { return *At(i); }
    const T& operator[](size_t i) const { return *At(i); }

    void push_back(const T& value) {
        if (next == end) Grow();
        *next++ = value;
        ++count;
    }

    // Calls visit(T&) for every entry, in order.
    template <class Visit>
    void ForEach(Visit&& visit) {
        size_t left = count;
        for (size_t c = 0; c < chunks.size() && left > 0; ++c) {
            size_t n = std::min(left, ChunkSize(c));
            for (size_t i = 0; i < n; ++i) visit(chunks[c][i]);
            left -= n;
        }
    }

    // Gives back the unused room of the last chunk. A later append grows it again.
    void Seal() {
        if (chunks.empty() || (size_t)(end - next) * sizeof(T) < kPelSpareBytes) return;
        size_t used = (size_t)(next - chunks.back());
        if (used == 0) {
            std::free(chunks.back());
            chunks.pop_back();
            next = end = chunks.empty() ? nullptr : chunks.back() + ChunkSize(chunks.size() - 1);
            return;
        }
        if (T* smaller = (T*)std::realloc(chunks.back(), used * sizeof(T))) chunks.back() = smaller;
        next = end = chunks.back() + used;
    }

    static size_t ChunkSize(size_t c) { return kFirst << std::min(c, kSteps); }

private:
    T* At(size_t i) const {
        if (i < kGrowing) {
            size_t c = (size_t)std::bit_width((i >> kFirstBits) + 1) - 1;
            return chunks[c] + (i + kFirst - (kFirst << c));
        }
        size_t j = i - kGrowing;
        return chunks[kSteps + 1 + (j >> kLastBits)] + (j & ((size_t(1) << kLastBits) - 1));
    }

    // Room for one more entry: the last chunk grown back to its size after a Seal, or a new one.
    void Grow() {
        size_t last = chunks.size() - 1;
        if (!chunks.empty() && (size_t)(end - chunks.back()) < ChunkSize(last)) {
            size_t used = (size_t)(next - chunks.back());
            T* grown = (T*)std::realloc(chunks.back(), ChunkSize(last) * sizeof(T));
            if (!grown) throw std::bad_alloc();
            chunks.back() = grown;
            next = grown + used;
            end = grown + ChunkSize(last);
            return;
        }
        size_t size = ChunkSize(chunks.size());
        chunks.reserve(chunks.size() + 1);
        T* chunk = (T*)std::malloc(size * sizeof(T));
        if (!chunk) throw std::bad_alloc();
        chunks.push_back(chunk);
        next = chunk;
        end = chunk + size;
    }

    // A copy holds what the original holds, its last chunk sealed.
    void CopyFrom(const PelChunks& other) {
        chunks.reserve(other.chunks.size());
        size_t left = other.count;
        for (size_t c = 0; c < other.chunks.size() && left > 0; ++c) {
            size_t n = std::min(left, ChunkSize(c));
            T* chunk = (T*)std::malloc(n * sizeof(T));
            if (!chunk) {
                Release();
                throw std::bad_alloc();
            }
            std::memcpy((void*)chunk, other.chunks[c], n * sizeof(T));
            chunks.push_back(chunk);
            next = end = chunk + n;
            left -= n;
        }
        count = other.count;
    }

    void Take(PelChunks& other) {
        chunks = std::move(other.chunks);
        count = std::exchange(other.count, 0);
        next = std::exchange(other.next, nullptr);
        end = std::exchange(other.end, nullptr);
        other.chunks.clear();
    }

    void Release() {
        for (T* chunk : chunks) std::free(chunk);
        chunks.clear();
        count = 0;
        next = end = nullptr;
    }

    std::vector<T*> chunks;
    size_t count = 0;
    T* next = nullptr;  // where the next entry goes, in the last chunk
    T* end = nullptr;   // the end of the last chunk's room
};

// The doubles of a layer's objects. Each object's geometry is one run of doubles inside one
// chunk, named by a 32-bit handle: the chunk's number and the run's offset in it. Ordinary runs
// share chunks that grow as PelChunks' do, up to kChunkDoubles; a run longer than kLongRun (a
// large polygon) gets a chunk of its own and offset 0, so no chunk wastes more than a short
// run at its end.
struct PelGeometry {
    static constexpr uint32_t kOffsetBits = 13;
    static constexpr uint32_t kChunkDoubles = uint32_t(1) << kOffsetBits;
    static_assert(kChunkDoubles * sizeof(double) <= kPelChunkBytes);
    static constexpr uint32_t kMaxChunks = uint32_t(1) << (32 - kOffsetBits);
    static constexpr uint32_t kFirstDoubles = 16;
    static constexpr uint64_t kLongRun = 1024;

    // Where the ordinary runs go, and how to give back the room taken since.
    struct Mark {
        size_t chunks;
        uint32_t open, used, room, grown;
    };

    PelGeometry() = default;
    PelGeometry(const PelGeometry& other);
    PelGeometry(PelGeometry&& other) noexcept { Take(other); }
    PelGeometry& operator=(const PelGeometry& other) {
        if (this != &other) {
            PelGeometry copy(other);
            Release();
            Take(copy);
        }
        return *this;
    }
    PelGeometry& operator=(PelGeometry&& other) noexcept {
        if (this != &other) {
            Release();
            Take(other);
        }
        return *this;
    }
    ~PelGeometry() { Release(); }

    double* At(uint32_t handle) { return chunks[handle >> kOffsetBits] + (handle & (kChunkDoubles - 1)); }
    const double* At(uint32_t handle) const {
        return chunks[handle >> kOffsetBits] + (handle & (kChunkDoubles - 1));
    }

    // A run of `need` doubles, left as it was; throws std::bad_alloc when it cannot be had.
    uint32_t Append(uint64_t need);

    Mark Here() const { return {chunks.size(), open, used, room, grown}; }
    // Gives back every run appended since the mark.
    void Undo(const Mark& mark);
    // Gives back the unused room of the chunk of ordinary runs; later runs then start a new one.
    void Seal();

private:
    void Take(PelGeometry& other);
    void Release();
    // Adds a chunk of `doubles` as the last one and returns its number.
    uint32_t AddChunk(uint64_t doubles);

    static constexpr uint32_t kNone = UINT32_MAX;
    std::vector<double*> chunks;
    std::vector<uint32_t> sizes;  // doubles in use in each chunk; for the open one see `used`
    uint32_t open = kNone;        // the chunk of ordinary runs
    uint32_t used = 0, room = 0;  // doubles of it in use, and its size
    uint32_t grown = 0;           // chunks of ordinary runs so far: the next one's size grows with it
};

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
    PelChunks<PelObject> objects;
    std::vector<PelStyle> styles;
    PelGeometry geometry;
    std::vector<uint8_t> pointKinds;
    PelChunks<PelTurn> turns;
};

// Gives back the spare room of a complete layer's arrays, without copying them.
void pelSealLayer(PelLayer& layer);

struct PelBox {
    double left, bottom, right, top;   // left <= right, bottom <= top
};

// Layers handed over as the drawing loads (pelxHandOverLayers): who takes them, how many objects
// make a run, and how far the layers have gone.
struct PelHandOver {
    PelxTakeLayers take = nullptr;
    void* user = nullptr;
    int64_t objects = 0;            // objects that make a run worth handing over
    size_t handed = 0;              // the layers before this one have left the drawing
    std::vector<PelLayer> waiting;  // complete layers of the run being gathered
    int64_t waitingObjects = 0;
    bool failed = false;            // a run could not be made at the end: layers were lost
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
    PelHandOver handOver;
};

// A run of complete layers taken out of a drawing as it loads: a drawing of its own, for the
// painter and the extent to read.
struct PelxLayers {
    PelDrawingImpl impl;
};

// Hands over the layers before `complete` that a taker is waiting for, gathered in runs of the
// objects it asked for; `end`: the load is over, and whatever is gathered goes.
void pelHandOverLayers(PelDrawingImpl& impl, size_t complete, bool end);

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

// Walks of every object on several cores go in runs of whole layers: one run per
// kPelObjectsPerRun objects, at most one per layer and per worker (pelRunCount), with the layer
// boundaries of about equal object counts that pelLayerRuns gives: run i is the layers
// [bounds[i], bounds[i + 1]). A walk of fewer than two runs is not worth a thread.
constexpr size_t kPelObjectsPerRun = 100000;
size_t pelRunCount(const PelDrawingImpl& impl);
// Throws std::bad_alloc when there is no room for the bounds.
std::vector<size_t> pelLayerRuns(const PelDrawingImpl& impl, size_t parts);

// Calls walk(firstLayer, lastLayer) for each of the `parts` runs, side by side on as many cores
// as may be had, and gives what each returned, in layer order. `walk` must not throw; the call
// throws std::bad_alloc, with no thread left running, when there is no room for its bookkeeping.
template <class Result, class Walk>
std::vector<Result> pelWalkInRuns(const PelDrawingImpl& impl, size_t parts, Walk&& walk) {
    std::vector<size_t> bounds = pelLayerRuns(impl, parts);
    std::vector<Result> results(bounds.size() - 1);
    std::atomic<size_t> next{0};
    pelxShareWork((int64_t)results.size() - 1, [&] {
        for (size_t run = next++; run < results.size(); run = next++) results[run] = walk(bounds[run], bounds[run + 1]);
    });
    return results;
}

// Point types of the outline of a point-array object: a move to the first point, then lines
// (bezier false) or Bezier segments of three points (bezier true, count must be 3k + 1 with
// k >= 1); the last point carries the close flag when close is set. False when the count does
// not fit.
bool pelOutlineKinds(int32_t count, bool bezier, bool close, uint8_t* kinds);

// Per-thread fault injection: true when this call of the operation is to fail with *code.
bool pelFaultFires(PelxOperation operation, int32_t* code);

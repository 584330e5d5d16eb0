// The vector library stand-in: records in and out, layers, enumeration, copies, rotation,
// outlines, the size query and fault injection.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <numbers>
#include <thread>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

#include "host/pellumin.h"
#include "pellumin/paint.h"
#include "pellumin/pellumin_ext.h"

namespace {
// The calling thread's allocations fail once this many more were made; -1: never. Where the
// program's allocation replaces the library's, the stand-ins' own containers allocate here too.
thread_local int64_t tAllocationsBeforeFailure = -1;
}  // namespace

// The compiler sees the library's release behind these and would take free for a mismatch.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
// Replaces the program's global allocation so that a test can make it fail at a chosen point. With
// tAllocationsBeforeFailure at 2, two allocations pass (2 to 1, 1 to 0) and the third throws. The
// counter is per thread, so arming it on the test's thread leaves the allocations of other threads
// alone.
void* operator new(std::size_t size) {
    // The counter stays at 0 once it gets there, so every later allocation on this thread throws
    // too until the test sets it back to -1. A caller that catches the failure and tries again
    // meets the same failure.
    if (tAllocationsBeforeFailure == 0) throw std::bad_alloc();
    if (tAllocationsBeforeFailure > 0) --tAllocationsBeforeFailure;
    // malloc may answer null for a size of 0, while operator new must return a usable pointer or
    // throw, so an empty request is turned into one byte.
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
    throw std::bad_alloc();
}
// Blocks come from malloc above, so both forms of delete have to give them to free. Replacing one
// side alone would mix two allocators. The sized form below ignores the size, since free works
// from the pointer.
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace {

// Ties a PelDrawing to a scope, so that a test which leaves early through an ASSERT still frees
// it. Keep it as a local and hand it on by pointer: each instance frees its own record at the end,
// so two instances must not hold the same one.
struct Drawing {
    PelDrawing record = {};
    // EXPECT rather than ASSERT, because a failing ASSERT returns from its function, which
    // GoogleTest cannot do in a constructor.
    Drawing() { EXPECT_EQ(pelInitDrawing(&record), 1); }
    ~Drawing() { pelFreeDrawing(&record); }
    // Lets tests write &drawing where the library wants a PelDrawing*. The address of the wrapper
    // itself is therefore out of reach through &, and would need std::addressof.
    PelDrawing* operator&() { return &record; }
};

// Builds a layer record that is cleared first, so a name of fewer than 64 units ends in zeros
// while one of exactly 64 fills the field without a terminator. Longer names are cut at 64.
PelLayerRecord LayerRecord(const std::u16string& name) {
    PelLayerRecord record = {};
    record.recordSize = (int32_t)sizeof record;
    // The length is counted in HostWChar but the source holds char16_t, so the copy relies on the
    // two having the same size. A wider HostWChar would read past the end of the string.
    std::memcpy(record.name, name.data(), std::min<size_t>(name.size(), 64) * sizeof(HostWChar));
    record.visible = 1;
    return record;
}

// A newly added layer receives nothing until it is made active, so both steps are done here. The
// reference returned lets a test go back to this layer later, after another one has become active.
PelLayerRef AddActiveLayer(PelDrawing* drawing, const std::u16string& name = u"Layer1") {
    PelLayerRecord record = LayerRecord(name);
    PelLayerRef layer = {};
    // A function that returns a value cannot use ASSERT, so a failed add is reported here and the
    // test goes on with the zeroed reference.
    EXPECT_EQ(pelAddLayer(drawing, &record, &layer, 4), 1);
    pelSetActiveLayer(drawing, &layer);
    return layer;
}

// Fields by value: pointers and doubles inside packed records may sit unaligned, and the
// assertions take their arguments by reference.
template <class T>
T Copy(T value) {
    return value;
}

// Coordinates by value: points inside packed records are only four-byte aligned.
using XYPair = std::pair<double, double>;

// Pairs compare with ==, so EXPECT_EQ on two of them demands the very same coordinates, except
// that 0 and -0 count as equal. Use it where the result is exact, and EXPECT_NEAR where sines and
// cosines came in. z is not compared.
XYPair XY(const VectorPoint& point) {
    double x = point.x, y = point.y;
    return {x, y};
}

VectorPoint Point(double x, double y) {
    // Clearing the point sets z to 0 as well. The byte comparisons of point arrays and the later
    // check of z in read-back polygons depend on that.
    VectorPoint point = {};
    point.x = x;
    point.y = y;
    return point;
}

// Fills the size, extent and colour and leaves the other pen fields as they were, so clear the
// record first. Height is one more than width and the colour differs from SetBrush's, so that
// swapped fields or a pen taken for a brush show up in a comparison.
void SetPen(PelPen& pen, int32_t width = 3) {
    pen.recordSize = (int32_t)sizeof(PelPen);
    pen.width = width;
    pen.height = width + 1;
    pen.colour = 0x00112233;
}

void SetBrush(PelBrush& brush) {
    brush.recordSize = (int32_t)sizeof(PelBrush);
    brush.colour = 0x00445566;
}

// The pen width defaults to 0, which adds nothing to the extent: the extent tests below expect
// bounds that are exactly the end points. Give a width where the nib should count, and set
// pen.height as well, since SetPen makes it one larger.
PelLineRecord Line(double x0, double y0, double x1, double y1, int32_t penWidth = 0) {
    PelLineRecord record = {};
    record.header = {(int32_t)sizeof record, kPelLine, {}};
    record.start = Point(x0, y0);
    record.end = Point(x1, y1);
    SetPen(record.pen, penWidth);
    return record;
}

PelCircleRecord Circle(double cx, double cy, double radius) {
    PelCircleRecord record = {};
    record.header = {(int32_t)sizeof record, kPelCircle, {}};
    record.centre = Point(cx, cy);
    record.radius = radius;
    SetPen(record.pen, 0);
    SetBrush(record.brush);
    return record;
}

// Serves pies and chords alike, because the two kinds share one layout and differ in the header's
// kind alone.
PelChordRecord Chord(int32_t kind) {
    PelChordRecord record = {};
    record.header = {(int32_t)sizeof record, kind, {}};
    record.centre = Point(1, 1);
    record.radius = 2;
    record.startAngle = 10;
    record.sweepAngle = 180;
    SetPen(record.pen);
    SetBrush(record.brush);
    return record;
}

// Caller-side point arrays of a record under test.
struct Arrays {
    // Four points suit a single Bezier segment, one start and three more, as well as the polygon
    // and path kinds. The coordinates are all exact in binary, so they can be compared without a
    // tolerance.
    std::vector<VectorPoint> points = {Point(1, 2), Point(3, 4.5), Point(-6, 7), Point(8, -9.25)};
    std::vector<uint8_t> kinds = {kPtMoveTo, kPtLineTo, kPtLineTo, kPtLineTo | kPtCloseFigure};
};

// The array pointers of a record, read and written by value: records pack to four bytes, so on
// 64-bit hosts a pointer field may sit unaligned.
struct ArrayFields {
    // A plain local copy of the two pointers, with kinds null for layouts that have no kinds
    // array. Code that needs the addresses works on this copy and writes it back with Put.
    VectorPoint* points;
    uint8_t* kinds;
};

template <class Record>
ArrayFields Get(const Record& r) {
    // The requires test asks at compile time whether this layout has a pointKinds member, so one
    // template serves both sorts of record without naming a missing field.
    if constexpr (requires { r.pointKinds; }) return {r.points, r.pointKinds};
    else return {r.points, nullptr};
}

template <class Record>
void Put(Record& r, ArrayFields fields) {
    // For a layout without pointKinds the kinds pointer is dropped, so putting back what Get
    // returned leaves such a record as it was.
    r.points = fields.points;
    if constexpr (requires { r.pointKinds; }) r.pointKinds = fields.kinds;
}

// Calls f on the member of the union laid out for kind; false for kinds without arrays.
template <class F>
bool WithArrays(int32_t kind, PelAnyRecord& r, F&& f) {
    // The one place that maps a kind to its union member; ArraysOf, SetArrays, HasArrays and
    // through them the round trip rest on it. An array kind left out here would have its pointers
    // compared as plain bytes and its points not checked at all.
    switch (kind) {
        case kPelPolyline: f(r.polyline); return true;
        case kPelBezier: f(r.bezier); return true;
        case kPelPolygon: f(r.polygon); return true;
        case kPelPolylinePath: case kPelBezierPath: f(r.pointsPath); return true;
        case kPelPathByObject: f(r.pathByObject); return true;
        case kPelPath: f(r.path); return true;
        case kPelPreparedPath: f(r.preparedPath); return true;
        default: return false;
    }
}

ArrayFields ArraysOf(int32_t kind, PelAnyRecord& r) {
    // The pair stays null for kinds without arrays, because f is not called for them. Callers can
    // then check the pointers after a release without asking for the kind first.
    ArrayFields fields = {nullptr, nullptr};
    WithArrays(kind, r, [&](auto& member) { fields = Get(member); });
    return fields;
}

void SetArrays(int32_t kind, PelAnyRecord& r, ArrayFields fields) {
    WithArrays(kind, r, [&](auto& member) { Put(member, fields); });
}

bool HasArrays(int32_t kind) {
    // Needs no initial value: the callback does nothing with the member, so only the switch on
    // kind decides the answer.
    PelAnyRecord r;
    return WithArrays(kind, r, [](auto&) {});
}

bool HasKinds(int32_t kind) {
    return kind == kPelPathByObject || kind == kPelPath || kind == kPelPreparedPath;
}

// One row of the round trip. The size is that of the kind's own layout, not of the whole union,
// and it is both written to the header and used as the length of the final comparison. fill is a
// plain function pointer, so its lambdas capture nothing and get the arrays as an argument.
struct RoundTripCase {
    int32_t kind;
    int32_t size;
    void (*fill)(PelAnyRecord&, Arrays&);
};

// Nineteen kinds, one row each. Counts differ on purpose from the four points available: the
// polygon takes three and the polyline path two, so a library that copied by array length rather
// than by count would not pass unnoticed everywhere. CaseOf lends single rows to other tests, so a
// change here reaches those too.
const RoundTripCase kRoundTrips[] = {
    {kPelPoint, sizeof(PelPointRecord), [](PelAnyRecord& r, Arrays&) { r.point.point = Point(5, 6); SetPen(r.point.pen); }},
    {kPelLine, sizeof(PelLineRecord), [](PelAnyRecord& r, Arrays&) { r.line = Line(1, 2, 3, 4, 7); }},
    {kPelRectangle, sizeof(PelRectangleRecord), [](PelAnyRecord& r, Arrays&) {
         r.rectangle.corner1 = Point(-1, -2);
         r.rectangle.corner2 = Point(3, 4);
         SetPen(r.rectangle.pen);
         SetBrush(r.rectangle.brush);
         r.rectangle.brush.style = (int32_t)kBsHollow;
     }},
    {kPelPolyline, sizeof(PelPolylineRecord), [](PelAnyRecord& r, Arrays& a) {
         r.polyline.points = a.points.data();
         r.polyline.count = 4;
         SetPen(r.polyline.pen);
         r.polyline.pen.style = kPsNull;
     }},
    {kPelBezier, sizeof(PelBezierRecord), [](PelAnyRecord& r, Arrays& a) {
         r.bezier.points = a.points.data();
         r.bezier.count = 4;
         SetPen(r.bezier.pen);
     }},
    {kPelPolygon, sizeof(PelPolygonRecord), [](PelAnyRecord& r, Arrays& a) {
         r.polygon.points = a.points.data();
         r.polygon.count = 3;
         SetPen(r.polygon.pen);
         SetBrush(r.polygon.brush);
         r.polygon.closed = 1;
     }},
    {kPelEllipse, sizeof(PelEllipseRecord), [](PelAnyRecord& r, Arrays&) {
         r.ellipse.centre = Point(2, 3);
         r.ellipse.halfWidth = 4;
         r.ellipse.halfHeight = 1.5;
         SetPen(r.ellipse.pen);
         SetBrush(r.ellipse.brush);
     }},
    {kPelCircle, sizeof(PelCircleRecord), [](PelAnyRecord& r, Arrays&) { r.circle = Circle(7, 8, 0.5); }},
    {kPelArc, sizeof(PelArcRecord), [](PelAnyRecord& r, Arrays&) {
         r.arc.centre = Point(1, 1);
         r.arc.radius = 3;
         r.arc.startAngle = 45;
         r.arc.sweepAngle = -270;
         SetPen(r.arc.pen, 2);
     }},
    {kPelPathByObject, sizeof(PelPathByObjectRecord), [](PelAnyRecord& r, Arrays& a) {
         r.pathByObject.points = a.points.data();
         r.pathByObject.pointKinds = a.kinds.data();
         r.pathByObject.count = 4;
         SetPen(r.pathByObject.pen);
     }},
    {kPelPie, sizeof(PelChordRecord), [](PelAnyRecord& r, Arrays&) { r.chord = Chord(kPelPie); }},
    {kPelChord, sizeof(PelChordRecord), [](PelAnyRecord& r, Arrays&) { r.chord = Chord(kPelChord); }},
    {kPelPath, sizeof(PelPathRecord), [](PelAnyRecord& r, Arrays& a) {
         r.path.points = a.points.data();
         r.path.pointKinds = a.kinds.data();
         r.path.count = 4;
         SetPen(r.path.pen);
     }},
    {kPelPreparedPath, sizeof(PelPreparedPathRecord), [](PelAnyRecord& r, Arrays& a) {
         r.preparedPath.points = a.points.data();
         r.preparedPath.pointKinds = a.kinds.data();
         r.preparedPath.count = 4;
         // The outline test reuses this row and expects an outline from it. A prepared path with
         // its flags at 0 has none, so clearing this word would break that test rather than this
         // one.
         r.preparedPath.flags = 0x21;
         r.preparedPath.tolerance = -0.25;
         SetPen(r.preparedPath.pen);
     }},
    {kPelText, sizeof(PelOtherRecord), [](PelAnyRecord& r, Arrays&) { r.other.origin = Point(9, 9); SetPen(r.other.pen); }},
    {kPelImage, sizeof(PelOtherRecord), [](PelAnyRecord& r, Arrays&) { r.other.origin = Point(-9, 9); SetPen(r.other.pen); }},
    {kPelGroup, sizeof(PelOtherRecord), [](PelAnyRecord& r, Arrays&) { r.other.origin = Point(9, -9); SetPen(r.other.pen); }},
    {kPelPolylinePath, sizeof(PelPointsPathRecord), [](PelAnyRecord& r, Arrays& a) {
         r.pointsPath.points = a.points.data();
         r.pointsPath.count = 2;
         SetPen(r.pointsPath.pen);
     }},
    {kPelBezierPath, sizeof(PelPointsPathRecord), [](PelAnyRecord& r, Arrays& a) {
         r.pointsPath.points = a.points.data();
         r.pointsPath.count = 4;
         SetPen(r.pointsPath.pen);
     }},
};

// Builds the record of a case, cleared and with its prologue.
PelAnyRecord BuildRecord(const RoundTripCase& c, Arrays& arrays) {
    PelAnyRecord record;
    // Clears the whole union, padding and unused fields included. The round trip compares raw
    // bytes, and leftover stack contents would make two equal records differ.
    std::memset(&record, 0, sizeof record);
    c.fill(record, arrays);
    // Size and kind are set after fill because some rows assign a whole record, header and all,
    // while others set single fields and leave the header at zero. The record still points into
    // arrays, which must therefore live until the add has returned.
    record.header.recordSize = c.size;
    record.header.kind = c.kind;
    return record;
}

// Adds each kind, spoils the caller's arrays, reads the object back and compares in two parts:
// first what the array pointers lead to, then all other bytes. The pointers need this split
// because they must differ between the two records.
TEST(PelluminRecords, EveryKindReadsBackAsAddedFromItsOwnCopy) {
    Drawing drawing;
    AddActiveLayer(&drawing);
    for (const RoundTripCase& c : kRoundTrips) {
        SCOPED_TRACE(c.kind);
        Arrays arrays;
        PelAnyRecord in = BuildRecord(c, arrays);
        PelObjectRef ref = {};
        ASSERT_EQ(pelAddObject(&drawing, 0, c.kind, &in, &ref), 1);
        EXPECT_EQ(ref.kind, c.kind);

        // The caller's arrays are gone once the add returns.
        Arrays expected = arrays;
        // Overwriting the arrays, instead of freeing them, keeps their memory valid. If the
        // library had kept the caller's pointer, the comparison below would find 0xEE bytes and
        // fail cleanly instead of reading freed memory.
        std::memset(arrays.points.data(), 0xEE, arrays.points.size() * sizeof(VectorPoint));
        std::memset(arrays.kinds.data(), 0xEE, arrays.kinds.size());

        PelAnyRecord out;
        // The fill makes unwritten fields visible: a field that the read skipped would still hold
        // 0xCD and fail the byte comparison, where cleared memory could have hidden it behind a
        // matching zero.
        std::memset(&out, 0xCD, sizeof out);
        ASSERT_EQ(pelGetObjectRecord(&drawing, &ref, c.kind, &out), 1);
        ArrayFields got = ArraysOf(c.kind, out);
        if (HasArrays(c.kind)) {
            ASSERT_NE(got.points, nullptr);
            ASSERT_NE(got.points, arrays.points.data());
            int32_t count = in.polyline.count;  // every point-array layout has its count right after the pointer
            // Compares the points in use and no more. For the polygon row that is three of the
            // four, since the array read back need not hold a fourth.
            EXPECT_EQ(std::memcmp(got.points, expected.points.data(), count * sizeof(VectorPoint)), 0);
        }
        if (HasKinds(c.kind)) {
            ASSERT_NE(got.kinds, nullptr);
            // Every kind with point kinds has four points in the table, so four bytes cover the
            // whole array. A row with another count would need its own length here.
            EXPECT_EQ(std::memcmp(got.kinds, expected.kinds.data(), 4), 0);
        }
        // With the pointers set aside, the record read back is byte for byte the one added.
        SetArrays(c.kind, out, ArraysOf(c.kind, in));
        EXPECT_EQ(std::memcmp(&in, &out, c.size), 0);

        // The record's own pointers go back before the release. Without this the library would be
        // told to free the storage of the test's vectors, and the arrays it had allocated would be
        // lost.
        SetArrays(c.kind, out, got);
        pelFreeObjectRecord(c.kind, &out);
        ArrayFields freed = ArraysOf(c.kind, out);
        EXPECT_EQ(freed.points, nullptr);
        EXPECT_EQ(freed.kinds, nullptr);
    }
    // Releasing a record that was read gives back its arrays and leaves the object in the drawing,
    // so the count still equals the number of rows.
    EXPECT_EQ(pelxObjectCount(&drawing), (int64_t)std::size(kRoundTrips));
}

// Reads the chord while asking for a pie and the pie while asking for a chord. Both succeed, and
// the header tells the object's real kind, not the one asked for.
TEST(PelluminRecords, PiesAndChordsShareOneLayoutAndKeepTheirKind) {
    Drawing drawing;
    AddActiveLayer(&drawing);
    PelChordRecord pie = Chord(kPelPie), chord = Chord(kPelChord);
    PelObjectRef pieRef, chordRef;
    ASSERT_EQ(pelAddObject(&drawing, 0, kPelPie, &pie, &pieRef), 1);
    ASSERT_EQ(pelAddObject(&drawing, 0, kPelChord, &chord, &chordRef), 1);

    PelChordRecord out;
    ASSERT_EQ(pelGetObjectRecord(&drawing, &chordRef, kPelPie, &out), 1);
    EXPECT_EQ(out.header.kind, kPelChord);
    double sweep = out.sweepAngle;
    EXPECT_EQ(sweep, 180);
    ASSERT_EQ(pelGetObjectRecord(&drawing, &pieRef, kPelChord, &out), 1);
    EXPECT_EQ(out.header.kind, kPelPie);

    // Any other mismatch is refused, and leaves a cleared record that is safe to release.
    PelPolylineRecord polyline;
    // Filled with garbage first, so a null pointer afterwards proves that the refused read cleared
    // the record. Otherwise the release at the end would act on 0xABAB... as an address.
    std::memset(&polyline, 0xAB, sizeof polyline);
    EXPECT_EQ(pelGetObjectRecord(&drawing, &chordRef, kPelPolyline, &polyline), -9);
    EXPECT_EQ(Copy(polyline.points), nullptr);
    pelFreeObjectRecord(kPelPolyline, &polyline);
}

// Passes the wrong kind to the release on purpose. The Bezier layout has no kinds pointer, so
// going by the argument would leave that array behind; both pointers being null afterwards shows
// that the header's kind was used.
TEST(PelluminRecords, ReleaseGoesByTheRecordsOwnKind) {
    Drawing drawing;
    AddActiveLayer(&drawing);
    Arrays arrays;
    for (int32_t kind : {kPelPathByObject, kPelPreparedPath}) {
        SCOPED_TRACE(kind);
        // The result of the search is used without a check for the end, which holds as long as
        // both kinds in the loop have a row in kRoundTrips.
        const RoundTripCase& c = *std::find_if(std::begin(kRoundTrips), std::end(kRoundTrips),
                                               [&](const RoundTripCase& one) { return one.kind == kind; });
        PelAnyRecord in = BuildRecord(c, arrays);
        PelObjectRef ref;
        ASSERT_EQ(pelAddObject(&drawing, 0, kind, &in, &ref), 1);
        PelAnyRecord out;
        ASSERT_EQ(pelGetObjectRecord(&drawing, &ref, kind, &out), 1);
        // Released as a Bezier, as the writer does: both arrays must still go.
        ASSERT_NE(ArraysOf(kind, out).kinds, nullptr);
        pelFreeObjectRecord(kPelBezier, &out);
        ArrayFields fields = ArraysOf(kind, out);
        EXPECT_EQ(fields.points, nullptr);
        EXPECT_EQ(fields.kinds, nullptr);
        // A second release of the same record has to be harmless, which works because the first
        // one set both pointers to null.
        pelFreeObjectRecord(kPelBezier, &out);
    }
    PelAnyRecord cleared;
    std::memset(&cleared, 0, sizeof cleared);
    pelFreeObjectRecord(kPelPolygon, &cleared);
}

// Spoils an acceptable record in one way per case and expects -9 each time. The object count at
// the end shows that a refusal happens before anything is stored.
TEST(PelluminRecords, RefusesUnusableRecordsAndAddsNothing) {
    Drawing drawing;
    PelLineRecord line = Line(0, 0, 1, 1);
    // This runs before any layer exists. Layer 0 means the active layer, so a correct record is
    // refused for want of a place to put it.
    EXPECT_EQ(pelAddObject(&drawing, 0, kPelLine, &line, nullptr), -9) << "no active layer";
    AddActiveLayer(&drawing);

    Arrays arrays;
    PelPolygonRecord polygon = {};
    polygon.header = {(int32_t)sizeof polygon, kPelPolygon, {}};
    polygon.points = arrays.points.data();
    polygon.count = 3;
    PelPathRecord path = {};
    path.header = {(int32_t)sizeof path, kPelPath, {}};
    // The kinds pointer stays null from the clearing, which is what the case named \"null point
    // kinds\" relies on. The Bezier below likewise has no count yet, and its cases set one.
    path.points = arrays.points.data();
    path.count = 4;
    PelBezierRecord bezier = {};
    bezier.header = {(int32_t)sizeof bezier, kPelBezier, {}};
    bezier.points = arrays.points.data();

    struct Case {
        const char* what;
        int32_t layer;
        int32_t kind;
        // Changes the record after the loop has put the valid line into it. The point-array cases
        // overwrite the line with their own base record first and then break one field of that.
        std::function<void(PelAnyRecord&)> spoil;
        bool nullRecord;
    };
    const Case cases[] = {
        {"kind 0", 0, 0, [](PelAnyRecord&) {}, false},
        {"kind 20", 0, 20, [](PelAnyRecord&) {}, false},
        {"null record", 0, kPelLine, [](PelAnyRecord&) {}, true},
        {"size one short", 0, kPelLine, [](PelAnyRecord& r) { r.header.recordSize = 151; }, false},
        {"no such layer", 2, kPelLine, [](PelAnyRecord&) {}, false},
        {"negative layer", -1, kPelLine, [](PelAnyRecord&) {}, false},
        {"zero points", 0, kPelPolygon, [&](PelAnyRecord& r) { r.polygon = polygon; r.polygon.count = 0; }, false},
        {"negative points", 0, kPelPolygon, [&](PelAnyRecord& r) { r.polygon = polygon; r.polygon.count = -2; }, false},
        {"null points", 0, kPelPolygon, [&](PelAnyRecord& r) { r.polygon = polygon; r.polygon.points = nullptr; }, false},
        {"null point kinds", 0, kPelPath, [&](PelAnyRecord& r) { r.path = path; }, false},
        {"Bezier of three points", 0, kPelBezier, [&](PelAnyRecord& r) { r.bezier = bezier; r.bezier.count = 3; }, false},
        {"Bezier of one point", 0, kPelBezier, [&](PelAnyRecord& r) { r.bezier = bezier; r.bezier.count = 1; }, false},
    };
    for (const Case& c : cases) {
        // The layer cases depend on the drawing having exactly one layer: 2 is then the first
        // number out of range. Adding a second layer above would make that case succeed.
        SCOPED_TRACE(c.what);
        PelAnyRecord record;
        std::memset(&record, 0, sizeof record);
        record.line = line;
        c.spoil(record);
        EXPECT_EQ(pelAddObject(&drawing, c.layer, c.kind, c.nullRecord ? nullptr : &record, nullptr), -9);
    }
    EXPECT_EQ(pelxObjectCount(&drawing), 0);

    // A polygon of a single point is still a polygon; layer 1 names the first layer.
    polygon.count = 1;
    // Layer numbers passed to an add start at 1, with 0 for the active layer, whereas the layer in
    // an object reference starts at 0. An object added here to layer 1 is reported with layer 0.
    EXPECT_EQ(pelAddObject(&drawing, 1, kPelPolygon, &polygon, nullptr), 1);
}

// Two polygons are stored side by side and the first one then grows from two points to four.
// Reading both afterwards shows the new contents of the first and that the second kept its own
// points.
TEST(PelluminRecords, SetReplacesGeometryPenAndBrushButKeepsKindAndRotation) {
    Drawing drawing;
    AddActiveLayer(&drawing);
    Arrays arrays;
    PelPolygonRecord polygon = {};
    polygon.header = {(int32_t)sizeof polygon, kPelPolygon, {}};
    polygon.points = arrays.points.data();
    polygon.count = 2;
    SetPen(polygon.pen);
    PelObjectRef first, second;
    ASSERT_EQ(pelAddObject(&drawing, 0, kPelPolygon, &polygon, &first), 1);
    ASSERT_EQ(pelAddObject(&drawing, 0, kPelPolygon, &polygon, &second), 1);
    // The fields are the point, the angle and the flags. With flags at 0 the turn goes about the
    // object's own centre, so the zeros for the point have no say.
    PelRotation turn = {0, 0, 15, 0};
    ASSERT_EQ(pelRotateObject(&drawing, &turn, &first, 0, 1), 1);

    // Growing the first object must not disturb its neighbour.
    polygon.count = 4;
    polygon.brush.colour = 0x00ABCDEF;
    polygon.pen.width = 9;
    ASSERT_EQ(pelSetObjectRecord(&drawing, &first, kPelPolygon, &polygon), 1);
    PelPolygonRecord out;
    ASSERT_EQ(pelGetObjectRecord(&drawing, &first, kPelPolygon, &out), 1);
    EXPECT_EQ(out.count, 4);
    // The point comes back exactly as set although the object still reports 15 degrees below. A
    // set stores the new geometry as given and keeps the angle beside it; it does not turn the new
    // points.
    EXPECT_EQ(XY(out.points[3]), XYPair(8, -9.25));
    EXPECT_EQ(out.pen.width, 9);
    EXPECT_EQ(out.brush.colour, 0x00ABCDEFu);
    pelFreeObjectRecord(kPelPolygon, &out);
    EXPECT_EQ(pelxObjectRotation(&drawing, &first), 15);
    ASSERT_EQ(pelGetObjectRecord(&drawing, &second, kPelPolygon, &out), 1);
    EXPECT_EQ(out.count, 2);
    EXPECT_EQ(XY(out.points[1]), XYPair(3, 4.5));
    pelFreeObjectRecord(kPelPolygon, &out);

    PelLineRecord line = Line(0, 0, 1, 1);
    // Replacing a record cannot change the kind, so a line is refused for a polygon. The empty
    // polygon below is refused as it would be on an add.
    EXPECT_EQ(pelSetObjectRecord(&drawing, &first, kPelLine, &line), -9);
    polygon.count = 0;
    EXPECT_EQ(pelSetObjectRecord(&drawing, &first, kPelPolygon, &polygon), -9);
}

TEST(PelluminRecords, PenAndBrushDescriptions) {
    PelPen pen = {};
    SetPen(pen, 5);
    pen.style = kPsNull;
    PelLogPen logPen;
    pelGetPenInfo(&pen, &logPen);
    EXPECT_EQ(logPen.style, (uint32_t)kPsNull);
    EXPECT_EQ(logPen.width, 5);
    EXPECT_EQ(logPen.height, 6);
    EXPECT_EQ(logPen.colour, 0x00112233u);

    PelBrush brush = {};
    SetBrush(brush);
    brush.style = (int32_t)kBsHollow;
    // The 77 sits in the hatch, so the check for 0 below proves that the call writes that field
    // too. Starting from zero would pass even if it were left alone.
    PelLogBrush logBrush = {0, 0, 77};
    pelGetBrushInfo(&brush, &logBrush);
    EXPECT_EQ(logBrush.style, kBsHollow);
    EXPECT_EQ(logBrush.colour, 0x00445566u);
    EXPECT_EQ(logBrush.hatch, 0);
}

// Fields the caller filled in before the init must survive it, so the init may not simply clear
// the record. The same record is then freed twice, and a zeroed one once, since a free has to
// accept a record that holds nothing.
TEST(PelluminDrawing, InitKeepsTheCallersFieldsAndFreeIsSafeOnAnyRecord) {
    PelDrawing record = {};
    record.paintRect = {1, 2, 3, 4};
    record.paintOption = 1;
    record.optionWord = 0x2002;
    ASSERT_EQ(pelInitDrawing(&record), 1);
    EXPECT_EQ(record.recordSize, kPelDrawingRecordSize);
    EXPECT_NE(Copy(record.impl), nullptr);
    EXPECT_EQ(record.paintRect.bottom, 4);
    EXPECT_EQ(record.paintOption, 1);
    EXPECT_EQ(record.optionWord, 0x2002);
    EXPECT_EQ(pelGetBackColor(&record), 0u);
    PelLayerRef layer;
    EXPECT_EQ(pelGetActiveLayer(&record, &layer), 0);
    pelFreeDrawing(&record);
    // The free sets impl to null, and that is what makes the second free below do nothing. A copy
    // of the record made earlier would not see this and would still hold the old pointer.
    EXPECT_EQ(Copy(record.impl), nullptr);
    pelFreeDrawing(&record);

    PelDrawing zeroed = {};
    pelFreeDrawing(&zeroed);
    EXPECT_EQ(pelPrepareDrawing(&zeroed), -9);
}

TEST(PelluminDrawing, LayersAreAddedInactiveAndTheActiveOneReceivesObjects) {
    Drawing drawing;
    PelLayerRecord record = LayerRecord(u"Layer1");
    PelLayerRef first, second;
    ASSERT_EQ(pelAddLayer(&drawing, &record, &first, 4), 1);
    ASSERT_EQ(pelAddLayer(&drawing, &record, &second, 4), 1);
    PelLayerRef active;
    // Two layers exist by now and still none is active: adding a layer does not select it, not
    // even when it is the first.
    EXPECT_EQ(pelGetActiveLayer(&drawing, &active), 0);

    pelSetActiveLayer(&drawing, &second);
    ASSERT_EQ(pelGetActiveLayer(&drawing, &active), 1);
    EXPECT_EQ(active.index, second.index);
    PelLineRecord line = Line(0, 0, 1, 1);
    PelObjectRef ref;
    ASSERT_EQ(pelAddObject(&drawing, 0, kPelLine, &line, &ref), 1);
    EXPECT_EQ(ref.layer, second.index);

    // A reference from nowhere leaves the active layer alone.
    PelLayerRef bogus = {first.index, first.serial + 1};
    // The index is a real one and just the serial is off, so the library must compare serials and
    // not settle for an index in range.
    pelSetActiveLayer(&drawing, &bogus);
    ASSERT_EQ(pelGetActiveLayer(&drawing, &active), 1);
    EXPECT_EQ(active.index, second.index);

    // Names are up to 64 units and need no terminator there.
    std::u16string longName(64, u'x');
    PelLayerRecord full = LayerRecord(longName);
    // The reference out is optional, as it is for objects, and the count that follows shows that
    // the layer was added all the same.
    ASSERT_EQ(pelAddLayer(&drawing, &full, nullptr, 4), 1);
    EXPECT_EQ(pelxLayerCount(&drawing), 3);
    EXPECT_EQ(pelxLayerName(&drawing, 0), u"Layer1");
    EXPECT_EQ(pelxLayerName(&drawing, 1), u"Layer1");
    EXPECT_EQ(pelxLayerName(&drawing, 2), longName);

    PelLayerRecord shortRecord = record;
    shortRecord.recordSize = 143;
    EXPECT_EQ(pelAddLayer(&drawing, &shortRecord, nullptr, 4), -9);
}

// Where an object was met. The index counts within its layer across all kinds: a circle added
// after a line in the same layer has index 1, not 0.
struct Visit {
    int32_t layer, kind, index;
    bool operator==(const Visit&) const = default;
};

struct Walk {
    std::vector<Visit> visits;
    // Counted from 0, so the default of -1 matches no visit and the walk runs to its end.
    int32_t stopAt = -1;       // visit number that answers `answer`
    int32_t answer = 1;
};

int32_t HOSTCALL Record(PelDrawing*, PelObjectRef* ref, void* user) {
    Walk* walk = (Walk*)user;
    walk->visits.push_back({ref->layer, ref->kind, ref->index});
    // The visit was just pushed, so size minus one is its number from 0. With stopAt at 1 the
    // second object gives the special answer and the list ends with two entries.
    return (int32_t)walk->visits.size() - 1 == walk->stopAt ? walk->answer : 1;
}

// Layer B receives the first object and A the second, so the order of adding and the order of
// layers disagree. The walk is expected to begin with A's circle, then go through B in the order
// its objects came.
TEST(PelluminDrawing, EnumerationGoesByLayerThenAddOrderAndStopsOnTheFirstOtherResult) {
    Drawing drawing;
    PelLayerRef a = AddActiveLayer(&drawing, u"A");
    PelLayerRef b = AddActiveLayer(&drawing, u"B");
    PelLineRecord line = Line(0, 0, 1, 1);
    PelCircleRecord circle = Circle(0, 0, 1);
    ASSERT_EQ(pelAddObject(&drawing, 0, kPelLine, &line, nullptr), 1);       // B
    pelSetActiveLayer(&drawing, &a);
    ASSERT_EQ(pelAddObject(&drawing, 0, kPelCircle, &circle, nullptr), 1);   // A
    pelSetActiveLayer(&drawing, &b);
    ASSERT_EQ(pelAddObject(&drawing, 0, kPelCircle, &circle, nullptr), 1);   // B

    const std::vector<Visit> expected = {{0, kPelCircle, 0}, {1, kPelLine, 0}, {1, kPelCircle, 1}};
    // The second pass shows that a walk leaves nothing behind that would change the next one.
    for (int pass = 0; pass < 2; ++pass) {
        Walk walk;
        EXPECT_EQ(pelEnumObjects(&drawing, Record, &walk, 0), 1);
        EXPECT_EQ(walk.visits, expected);
    }

    // 1 means go on; anything else ends the walk and becomes its result unchanged. 0 and the
    // positive 7 are included so that a test for negative values alone, or for zero alone, would
    // not do.
    for (int32_t answer : {0, 7, -5}) {
        Walk walk;
        walk.stopAt = 1;
        walk.answer = answer;
        EXPECT_EQ(pelEnumObjects(&drawing, Record, &walk, 0), answer);
        EXPECT_EQ(walk.visits.size(), 2u);
    }
}

// Stores the reference by value, so the list can be used after the walk has ended, as long as the
// objects it names are still the same.
int32_t HOSTCALL CollectRefs(PelDrawing*, PelObjectRef* ref, void* user) {
    ((std::vector<PelObjectRef>*)user)->push_back(*ref);
    return 1;
}

// Returns the references in walk order, by layer and then by order of adding, and callers index
// the result on that basis. Take a new list after a change that can alter an object's kind,
// because the kind is part of the reference.
std::vector<PelObjectRef> RefsOf(PelDrawing* drawing) {
    std::vector<PelObjectRef> refs;
    EXPECT_EQ(pelEnumObjects(drawing, CollectRefs, &refs, 0), 1);
    return refs;
}

int32_t HOSTCALL ReadEach(PelDrawing* drawing, PelObjectRef* ref, void* user) {
    PelAnyRecord record;
    // Chords are asked for as pies, which works because of the shared layout; the header still
    // says chord, and the copy test checks that.
    int32_t kind = ref->kind == kPelChord ? kPelPie : ref->kind;
    int32_t result = pelGetObjectRecord(drawing, ref, kind, &record);
    // Copies the record with its pointers, not the points behind them. Whoever owns the list also
    // owns those arrays and has to release each record once.
    if (result == 1) ((std::vector<PelAnyRecord>*)user)->push_back(record);
    // Handing on the result stops the walk at the first read that fails and makes pelEnumObjects
    // return that code. The fault test depends on this to see -6 come through.
    return result;
}

// Fills a source with two layers, a rotation and a background colour, copies it and then goes on
// changing the source. All checks afterwards are made on the copy, which must show the state at
// the time of copying.
TEST(PelluminDrawing, CopyHoldsEverythingAndStandsOnItsOwn) {
    Drawing source;
    AddActiveLayer(&source, u"first");
    PelLineRecord line = Line(0, 0, 10, 0, 2);
    PelObjectRef lineRef;
    ASSERT_EQ(pelAddObject(&source, 0, kPelLine, &line, &lineRef), 1);
    PelRotation turn = {0, 0, 90, 0};
    ASSERT_EQ(pelRotateObject(&source, &turn, &lineRef, 0, 1), 1);
    PelLayerRef second = AddActiveLayer(&source, u"second");
    PelChordRecord chord = Chord(kPelChord);
    ASSERT_EQ(pelAddObject(&source, 0, kPelChord, &chord, nullptr), 1);
    pelxSetBackColor(&source, 0x000000FF);

    Drawing copy;
    ASSERT_EQ(pelCopyDrawing(&copy, &source, 0), 1);
    // Changes to the source afterwards do not reach the copy.
    PelCircleRecord circle = Circle(0, 0, 1);
    ASSERT_EQ(pelAddObject(&source, 0, kPelCircle, &circle, nullptr), 1);
    turn.angle = 45;
    ASSERT_EQ(pelRotateObject(&source, &turn, &lineRef, 0, 1), 1);

    EXPECT_EQ(pelGetBackColor(&copy), 0x000000FFu);
    EXPECT_EQ(pelxLayerName(&copy, 0), u"first");
    EXPECT_EQ(pelxLayerName(&copy, 1), u"second");
    PelLayerRef active;
    ASSERT_EQ(pelGetActiveLayer(&copy, &active), 1);
    // The active layer goes along with the copy. Indexes match between the two drawings, while
    // references do not carry over, as the check on lineRef below shows.
    EXPECT_EQ(active.index, second.index);

    std::vector<PelAnyRecord> records;
    ASSERT_EQ(pelEnumObjects(&copy, ReadEach, &records, 0), 1);
    ASSERT_EQ(records.size(), 2u);
    // The line as turned by 90 degrees about its middle, not by the later 45 of the source.
    EXPECT_EQ(XY(records[0].line.start), XYPair(5, -5));
    EXPECT_EQ(XY(records[0].line.end), XYPair(5, 5));
    EXPECT_EQ(records[1].chord.header.kind, kPelChord);

    // The source's references name nothing in the copy; the copy's own do.
    PelLineRecord out;
    EXPECT_EQ(pelGetObjectRecord(&copy, &lineRef, kPelLine, &out), -9);
    // The temporary list lives until the end of the full expression, so the address of its first
    // element is valid for this one call. Do not store such a pointer.
    EXPECT_EQ(pelxObjectRotation(&copy, &RefsOf(&copy)[0]), 90);
}

// A copy shares the source's layers until either changes; whichever changes gets its own, for
// every kind of change, and the other keeps what it had.
TEST(PelluminDrawing, CopiesShareUntilOneChanges) {
    using Change = std::function<void(PelDrawing*)>;
    // Each change works on whichever drawing it is given and looks up its own references, since
    // those of the other drawing would be refused. An ASSERT that fails in one of these lambdas
    // leaves the lambda, not the test.
    const std::pair<const char*, Change> changes[] = {
        {"set a record", [](PelDrawing* d) {
             PelLineRecord moved = Line(7, 7, 8, 8, 2);
             ASSERT_EQ(pelSetObjectRecord(d, &RefsOf(d)[0], kPelLine, &moved), 1);
         }},
        {"rotate", [](PelDrawing* d) {
             PelRotation turn = {0, 0, 90, 0};
             ASSERT_EQ(pelRotateObject(d, &turn, &RefsOf(d)[0], 0, 1), 1);
         }},
        {"add an object", [](PelDrawing* d) {
             PelCircleRecord circle = Circle(0, 0, 1);
             ASSERT_EQ(pelAddObject(d, 0, kPelCircle, &circle, nullptr), 1);
         }},
        {"add a layer", [](PelDrawing* d) { AddActiveLayer(d, u"more"); }},
    };
    for (const auto& [what, change] : changes) {
        // Both directions are tried because sharing has two sides: a drawing that writes to shared
        // layers without first taking its own would pass when the other side is the one that
        // changes.
        for (bool changeTheCopy : {true, false}) {
            SCOPED_TRACE(testing::Message() << what << (changeTheCopy ? " in the copy" : " in the source"));
            Drawing source;
            AddActiveLayer(&source, u"first");
            PelLineRecord line = Line(0, 0, 10, 0, 2);
            ASSERT_EQ(pelAddObject(&source, 0, kPelLine, &line, nullptr), 1);
            Drawing copy;
            ASSERT_EQ(pelCopyDrawing(&copy, &source, 0), 1);
            change(changeTheCopy ? &copy : &source);
            // The drawing that was not touched. It must still have one layer with one line from
            // (0, 0) to (10, 0) and no rotation, whatever happened to the other.
            PelDrawing* kept = changeTheCopy ? &source : &copy;
            std::vector<PelAnyRecord> records;
            ASSERT_EQ(pelEnumObjects(kept, ReadEach, &records, 0), 1);
            ASSERT_EQ(records.size(), 1u);
            EXPECT_EQ(XY(records[0].line.start), XYPair(0, 0));
            EXPECT_EQ(XY(records[0].line.end), XYPair(10, 0));
            EXPECT_EQ(pelxLayerCount(kept), 1);
            EXPECT_EQ(pelxObjectRotation(kept, &RefsOf(kept)[0]), 0);
        }
    }
}

TEST(PelluminDrawing, RotationIsKeptAboutTheRightCentreAndRecordsComeBackTurned) {
    Drawing drawing;
    AddActiveLayer(&drawing);
    // The line's box runs from (0, 0) to (10, 4), so its own centre is (5, 2). The same line is
    // added again for the turn about a given point, so that the two rules can be compared.
    PelLineRecord line = Line(0, 0, 10, 4);
    PelCircleRecord circle = Circle(3, 5, 2);
    PelObjectRef lineRef, circleRef, pivotRef;
    ASSERT_EQ(pelAddObject(&drawing, 0, kPelLine, &line, &lineRef), 1);
    ASSERT_EQ(pelAddObject(&drawing, 0, kPelCircle, &circle, &circleRef), 1);
    ASSERT_EQ(pelAddObject(&drawing, 0, kPelLine, &line, &pivotRef), 1);
    double x, y;
    EXPECT_EQ(pelxObjectPivot(&drawing, &lineRef, &x, &y), 0) << "not rotated yet";

    struct Case {
        PelObjectRef* ref;
        PelRotation turn;
        double pivotX, pivotY;
    };
    const Case cases[] = {
        {&lineRef, {100, 100, 30, 0}, 5, 2},                         // own centre: middle of its box
        {&circleRef, {0, 0, -45, 0}, 3, 5},                          // own centre: the centre point
        {&pivotRef, {-1, 7, 90, kPelRotateAboutPoint}, -1, 7},
    };
    for (const Case& c : cases) {
        // The first case passes (100, 100) without the about-point flag and still expects (5, 2),
        // so the point counts only when the flag is set.
        ASSERT_EQ(pelRotateObject(&drawing, &c.turn, c.ref, 0, 1), 1);
        EXPECT_EQ(pelxObjectRotation(&drawing, c.ref), c.turn.angle);
        ASSERT_EQ(pelxObjectPivot(&drawing, c.ref, &x, &y), 1);
        EXPECT_EQ(x, c.pivotX);
        EXPECT_EQ(y, c.pivotY);
    }

    // (10, 4) turned by 30 degrees about (5, 2).
    PelLineRecord out;
    ASSERT_EQ(pelGetObjectRecord(&drawing, &lineRef, kPelLine, &out), 1);
    // The end lies at (5, 2) from the centre. Turned by 30 degrees that is x = 5 cos 30 - 2 sin
    // 30, about 3.33, and y = 5 sin 30 + 2 cos 30, about 4.23, which puts the end near (8.33,
    // 6.23).
    EXPECT_NEAR(Copy(out.end.x), 5 + 5 * std::cos(M_PI / 6) - 2 * 0.5, 1e-12);
    EXPECT_NEAR(Copy(out.end.y), 2 + 5 * 0.5 + 2 * std::cos(M_PI / 6), 1e-12);

    PelObjectRef bad = lineRef;
    bad.index = 99;
    EXPECT_EQ(pelRotateObject(&drawing, &cases[0].turn, &bad, 0, 1), -9);
    bad = lineRef;
    // Index and layer are right here and the kind alone is wrong. A reference has to agree in kind
    // as well, so that a stale one cannot reach an object of another shape.
    bad.kind = kPelCircle;
    EXPECT_EQ(pelRotateObject(&drawing, &cases[0].turn, &bad, 0, 1), -9);
}

// A turn goes into the geometry, so records, outlines and the extent agree on it. What a record
// cannot show turned (a rectangle askew, an ellipse askew) comes back as a polygon.
TEST(PelluminDrawing, TurnedObjectsReadBackAsTurned) {
    Drawing drawing;
    AddActiveLayer(&drawing);
    PelRectangleRecord rectangle = {};
    rectangle.header = {(int32_t)sizeof rectangle, kPelRectangle, {}};
    rectangle.corner1 = Point(0, 0);
    rectangle.corner2 = Point(4, 2);
    SetPen(rectangle.pen);
    SetBrush(rectangle.brush);
    PelEllipseRecord ellipse = {};
    ellipse.header = {(int32_t)sizeof ellipse, kPelEllipse, {}};
    ellipse.centre = Point(10, 0);
    ellipse.halfWidth = 2;
    ellipse.halfHeight = 1;
    SetPen(ellipse.pen);
    SetBrush(ellipse.brush);
    PelArcRecord arc = {};
    arc.header = {(int32_t)sizeof arc, kPelArc, {}};
    arc.centre = Point(1, 0);
    arc.radius = 1;
    arc.startAngle = 10;
    arc.sweepAngle = 20;
    SetPen(arc.pen);

    struct Case {
        const void* record;
        int32_t kind;
        std::vector<double> angles;  // rotations in turn; each replaces the one before
        int32_t flags;
    };
    const Case cases[] = {
        {&rectangle, kPelRectangle, {90}, 0},
        {&rectangle, kPelRectangle, {45}, 0},
        {&rectangle, kPelRectangle, {45, 90}, 0},
        {&ellipse, kPelEllipse, {270}, 0},
        {&ellipse, kPelEllipse, {30}, 0},
        {&arc, kPelArc, {90}, kPelRotateAboutPoint},
    };
    for (const Case& c : cases) {
        PelObjectRef ref;
        ASSERT_EQ(pelAddObject(&drawing, 0, c.kind, c.record, &ref), 1);
        for (double angle : c.angles) {
            // The point is the origin for all cases, but only the arc's flag makes it count. The
            // other shapes turn about their own centres.
            PelRotation turn = {0, 0, angle, c.flags};
            // The reference is looked up again before every turn, because a turn may change the
            // kind: after 45 degrees the rectangle is a polygon and the reference from the add no
            // longer fits. The last entry is the right one since the object was just added to the
            // sole layer.
            ASSERT_EQ(pelRotateObject(&drawing, &turn, &RefsOf(&drawing).back(), 0, 1), 1);
        }
    }
    std::vector<PelObjectRef> refs = RefsOf(&drawing);
    ASSERT_EQ(refs.size(), 6u);
    std::vector<PelAnyRecord> records;
    ASSERT_EQ(pelEnumObjects(&drawing, ReadEach, &records, 0), 1);

    // A quarter turn is exact and keeps the rectangle: about (2, 1), (0, 0) goes to (3, -1).
    EXPECT_EQ(refs[0].kind, kPelRectangle);
    // The corner (0, 0) lies at (-2, -1) from the centre (2, 1). A quarter turn makes that (1,
    // -2), hence (3, -1), and the opposite corner goes to (1, 3). Exact equality holds only if
    // whole quarter turns avoid rounded sines.
    EXPECT_EQ(XY(records[0].rectangle.corner1), XYPair(3, -1));
    EXPECT_EQ(XY(records[0].rectangle.corner2), XYPair(1, 3));
    // Askew, the corners turn about the rectangle's centre and keep its pen and brush.
    EXPECT_EQ(refs[1].kind, kPelPolygon);
    const PelPolygonRecord& askew = records[1].polygon;
    ASSERT_EQ(Copy(askew.count), 4);
    EXPECT_EQ(Copy(askew.brush.colour), 0x00445566u);
    double r = std::sqrt(0.5);
    // With r = sin 45 = cos 45, the offset (-2, -1) turns into (-2r + r, -2r - r), that is (-r,
    // -3r), which gives the first entry. The other three follow in the order of the outline, so
    // the test fixes the order of the points too.
    const XYPair corners[4] = {{2 - r, 1 - 3 * r}, {2 + 3 * r, 1 + r}, {2 + r, 1 + 3 * r}, {2 - 3 * r, 1 - r}};
    for (int32_t i = 0; i < 4; i++) {
        EXPECT_NEAR(Copy(askew.points[i].x), corners[i].first, 1e-12) << i;
        EXPECT_NEAR(Copy(askew.points[i].y), corners[i].second, 1e-12) << i;
    }
    // The outline is the record's geometry.
    PathRecord* path = pelGetObjectPath(&drawing, &refs[1]);
    ASSERT_NE(path, nullptr);
    ASSERT_EQ(path->count, 4);
    // Compared without a tolerance: the outline and the record must hold the same numbers, not two
    // separate calculations of the same turn.
    for (int32_t i = 0; i < 4; i++) EXPECT_EQ(XY(path->points[i]), XY(askew.points[i])) << i;
    // The second turn replaced the first: 90 degrees from the start, as a polygon now.
    EXPECT_EQ(refs[2].kind, kPelPolygon);
    // Had the 90 degrees been added to the earlier 45, this corner would be elsewhere. It lands on
    // (3, -1), the same as in the single quarter turn, though the kind stays polygon once the
    // first turn made it one.
    EXPECT_NEAR(Copy(records[2].polygon.points[0].x), 3, 1e-12);
    EXPECT_NEAR(Copy(records[2].polygon.points[0].y), -1, 1e-12);
    EXPECT_EQ(pelxObjectRotation(&drawing, &refs[2]), 90);
    // An ellipse by a quarter turn swaps its half axes; askew it is a polygon about its centre.
    EXPECT_EQ(refs[3].kind, kPelEllipse);
    EXPECT_EQ(Copy(records[3].ellipse.halfWidth), 1);
    EXPECT_EQ(Copy(records[3].ellipse.halfHeight), 2);
    EXPECT_EQ(refs[4].kind, kPelPolygon);
    // Seventy-two points make one every five degrees. The first is the end of the half width, (2,
    // 0) from the centre, turned by 30 degrees: (10 + 2 cos 30, 1).
    EXPECT_EQ(Copy(records[4].polygon.count), 72);
    EXPECT_NEAR(Copy(records[4].polygon.points[0].x), 10 + 2 * std::cos(M_PI / 6), 1e-12);
    EXPECT_NEAR(Copy(records[4].polygon.points[0].y), 2 * 0.5, 1e-12);
    // An arc about the origin: its centre turns and its start angle grows by the turn.
    EXPECT_EQ(XY(records[5].arc.centre), XYPair(0, 1));
    EXPECT_EQ(Copy(records[5].arc.startAngle), 100);
    EXPECT_EQ(Copy(records[5].arc.sweepAngle), 20);
    // ReadEach left the arrays of the polygons with this list. The reference supplies the kind,
    // which is the one after the turn and not the one that was added.
    for (size_t i = 0; i < records.size(); i++) pelFreeObjectRecord(refs[i].kind, &records[i]);
}

TEST(PelluminDrawing, ExtentCoversPensAndRotationsAndSetsTheQueriedAspect) {
    Drawing drawing;
    int32_t width = 100, height = 100;
    EXPECT_EQ(pelQuerySize(&drawing, 0, &width, &height), 1);
    EXPECT_EQ(width, 100) << "an empty drawing leaves the size alone";
    EXPECT_EQ(height, 100);

    AddActiveLayer(&drawing);
    PelLineRecord line = Line(0, 0, 10, 0, 2);
    // Makes the nib 2 by 2, where SetPen had given it a height of 3. It then reaches 1 to each
    // side, which keeps the expected box symmetrical.
    line.pen.height = 2;
    PelObjectRef ref;
    ASSERT_EQ(pelAddObject(&drawing, 0, kPelLine, &line, &ref), 1);
    PelRotation turn = {0, 0, 90, 0};
    ASSERT_EQ(pelRotateObject(&drawing, &turn, &ref, 0, 1), 1);
    pelFinishStep1(&drawing, nullptr, 0);
    double left, bottom, right, top;
    ASSERT_EQ(pelxDrawingExtent(&drawing, &left, &bottom, &right, &top), 1);
    // Turned about (5, 0), the line stands at x = 5 from y = -5 to 5. One more on each side for
    // the nib gives 4 to 6 across and -6 to 6 up.
    EXPECT_NEAR(left, 4, 1e-9);
    EXPECT_NEAR(right, 6, 1e-9);
    EXPECT_NEAR(bottom, -6, 1e-9);
    EXPECT_NEAR(top, 6, 1e-9);

    // A quarter arc from 0 to 90 degrees reaches only its own quadrant.
    PelArcRecord arc = {};
    // Start angle and pen width stay 0 from the clearing, so the arc spans x from 20 to 22 and y
    // from 0 to 2, and only the right bound of the drawing moves.
    arc.header = {(int32_t)sizeof arc, kPelArc, {}};
    arc.centre = Point(20, 0);
    arc.radius = 2;
    arc.sweepAngle = 90;
    ASSERT_EQ(pelAddObject(&drawing, 0, kPelArc, &arc, nullptr), 1);
    pelFinishStep1(&drawing, nullptr, 0);
    ASSERT_EQ(pelxDrawingExtent(&drawing, &left, &bottom, &right, &top), 1);
    EXPECT_NEAR(right, 22, 1e-9);
    EXPECT_NEAR(bottom, -6, 1e-9);

    // The extent is now 18 wide and 12 high.
    struct Case { int32_t width, height, wantWidth, wantHeight; };
    // The box has the aspect 3 to 2. In 300 by 300 the width is the limit and the height becomes
    // 200; in 300 by 100 the height is the limit and the width becomes 150. A size with a zero in
    // it has no aspect to fit and comes back as it was.
    for (const Case& c : {Case{300, 300, 300, 200}, Case{300, 100, 150, 100}, Case{0, 50, 0, 50}}) {
        width = c.width;
        height = c.height;
        EXPECT_EQ(pelQuerySize(&drawing, 2, &width, &height), 1);
        EXPECT_EQ(width, c.wantWidth);
        EXPECT_EQ(height, c.wantHeight);
    }
}

// An arc's ends on whole quarter turns keep the library's cosine and sine, tiny off-axis parts
// included: a quarter arc from 90 to 180 degrees about the origin reaches right to
// r cos(90 degrees), which is not 0, when that is the larger, and so on for each turn around.
TEST(PelluminDrawing, ArcEndsOnQuarterTurnsAreTheLibrarysToTheBit) {
#if defined(_WIN32)
    GTEST_SKIP() << "the reference is the C library as this program sees it: under MinGW the test and the "
                    "library's DLL may take their sines from different runtimes";
#endif
    struct Case { double start, sweep; };
    for (double turns : {-2.0, -1.0, 0.0, 1.0}) {
        // The same arc in both directions: from 90 with a sweep of 90, or from 180 with a sweep of
        // -90. The bounds must not depend on which end it starts from, nor on the number of whole
        // turns added.
        for (Case c : {Case{90 + 360 * turns, 90}, Case{180 + 360 * turns, -90}}) {
            SCOPED_TRACE(c.start);
            Drawing drawing;
            AddActiveLayer(&drawing);
            PelArcRecord arc = {};
            arc.header = {(int32_t)sizeof arc, kPelArc, {}};
            arc.centre = Point(0, 0);
            arc.radius = 2;
            arc.startAngle = c.start;
            arc.sweepAngle = c.sweep;
            ASSERT_EQ(pelAddObject(&drawing, 0, kPelArc, &arc, nullptr), 1);
            pelFinishStep1(&drawing, nullptr, 0);
            double left, bottom, right, top;
            ASSERT_EQ(pelxDrawingExtent(&drawing, &left, &bottom, &right, &top), 1);
            // volatile makes the compiler compute the cosine and sine at run time. A value folded
            // at compile time may differ in the last bit from the one the C library returns, and
            // the comparisons below allow no difference.
            volatile double low = 90 + 360 * turns, high = low + 90;  // the library's values, not folded ones
            const double radiansPerDegree = std::numbers::pi / 180.0;
            // Pi is rounded, so the cosine of 90 degrees comes out near 6e-17 and right is about
            // 1.2e-16 instead of 0. Where the rounding falls on the other side the cosine is below
            // 0 and the bound is 0, hence the max. The bottom bound is the same with the sine of
            // 180 degrees.
            EXPECT_EQ(right, std::max(0.0, 2 * std::cos(low * radiansPerDegree)));
            EXPECT_EQ(bottom, std::min(0.0, 2 * std::sin(high * radiansPerDegree)));
            EXPECT_EQ(left, -2);
            EXPECT_EQ(top, 2);
        }
    }
}

// A large drawing's extent is what one walk in layer order gives: where two layers far apart
// tie on a bound, the earlier one's value stands, down to the sign of a zero.
TEST(PelluminDrawing, ExtentOfManyLayersIsTheOneOfAWalkInOrder) {
    Drawing drawing;
    // 400,000 lines in all, spread over 40 layers so that the first and last are far apart in the
    // walk. Ordinary lines are single points with x from 1 to 50 and y from 1 to 30, away from the
    // bounds under test.
    const int32_t layers = 40, perLayer = 10000;
    for (int32_t layer = 0; layer < layers; ++layer) {
        AddActiveLayer(&drawing);
        for (int32_t i = 0; i < perLayer; ++i) {
            double x = 1 + i % 50, y = 1 + i % 30;
            // The first line of the first layer sits at (-0, 0) and the first line of the last
            // layer at (0, -0). They tie on left and on bottom with opposite signs, so the sign of
            // each result tells which layer's value was kept.
            if (i == 0 && layer == 0) x = -0.0, y = 0.0;
            if (i == 0 && layer == layers - 1) x = 0.0, y = -0.0;
            // The top bound comes from the middle layer and the right bound from the last one, so
            // a walk that left out a part of the layers would be caught.
            if (i == 7 && layer == layers / 2) y = 99;
            if (i == 9 && layer == layers - 1) x = 123;
            PelLineRecord line = Line(x, y, x, y);
            ASSERT_EQ(pelAddObject(&drawing, 0, kPelLine, &line, nullptr), 1);
        }
    }
    pelFinishStep1(&drawing, nullptr, 0);
    double left, bottom, right, top;
    ASSERT_EQ(pelxDrawingExtent(&drawing, &left, &bottom, &right, &top), 1);
    EXPECT_EQ(left, 0.0);
    // Zero and negative zero compare equal, so the check above cannot tell the two layers apart.
    // The sign bit can: left must be the -0 of the first layer and bottom its +0.
    EXPECT_TRUE(std::signbit(left));
    EXPECT_EQ(bottom, 0.0);
    EXPECT_FALSE(std::signbit(bottom));
    EXPECT_EQ(right, 123);
    EXPECT_EQ(top, 99);
}

// The extent is worked out inside a query that cannot report a lack of memory: a large drawing
// whose walk on several cores finds no memory for its runs still gets its box, from one walk.
TEST(PelluminDrawing, ExtentWithoutRoomForItsRunsIsStillTheBox) {
    Drawing drawing;
    for (int32_t layer = 0; layer < 2; ++layer) {
        AddActiveLayer(&drawing);
        for (int32_t i = 0; i < 100000; ++i) {
            // x runs from 0 to 6. y starts at 0 in the first layer and reaches 10 + 4 = 14 in the
            // second, so the box is (0, 0) to (6, 14) and needs both layers.
            PelLineRecord line = Line(i % 7, 10 * layer + i % 5, i % 7, 10 * layer);
            ASSERT_EQ(pelAddObject(&drawing, 0, kPelLine, &line, nullptr), 1);
        }
    }
    // Lets 0 to 7 allocations through before the failure, so that the shortage hits a different
    // point of the calculation each time.
    for (int64_t allowed = 0; allowed < 8; ++allowed) {
        SCOPED_TRACE(allowed);
        // The line lies inside the box, so the expected numbers are the same on every round. It is
        // added before the counter is armed, because the add may allocate.
        PelLineRecord inside = Line(1, 1, 2, 2);  // a change, so that the extent is worked out again
        ASSERT_EQ(pelAddObject(&drawing, 0, kPelLine, &inside, nullptr), 1);
        bool threw = false;
        int32_t found = 0;
        double left, bottom, right, top;
        tAllocationsBeforeFailure = allowed;
        // Catching the exception here means that the counter is reset below in either case, and
        // that an escaped bad_alloc is reported as a failed check with its round number instead of
        // ending the test.
        try {
            found = pelxDrawingExtent(&drawing, &left, &bottom, &right, &top);
        } catch (const std::bad_alloc&) {
            threw = true;
        }
        // Has to come before the checks: GoogleTest allocates for its own messages, and those
        // allocations would fail as well.
        tAllocationsBeforeFailure = -1;
        EXPECT_FALSE(threw);
        ASSERT_EQ(found, 1);
        EXPECT_EQ(left, 0);
        EXPECT_EQ(bottom, 0);
        EXPECT_EQ(right, 6);
        EXPECT_EQ(top, 14);
    }
}

// The size query answers with the aspect the painter fills: a filled shape outlined in its own
// colour is painted without its nib, so the nib must not widen the answered aspect either.
TEST(PelluminDrawing, QueriedAspectIsThePaintedOne) {
    Drawing drawing;
    AddActiveLayer(&drawing);
    PelRectangleRecord pad = {};
    pad.header = {(int32_t)sizeof pad, kPelRectangle, {}};
    pad.corner1 = Point(0, 0);
    pad.corner2 = Point(100, 10);
    SetPen(pad.pen, 10);
    SetBrush(pad.brush);
    // Equal colours are the condition under test. If the nib of 10 by 11 counted, the box would be
    // about 110 by 21 and the answered height near 190 instead of the 100 that the bare 100 by 10
    // rectangle gives.
    pad.pen.colour = pad.brush.colour;
    ASSERT_EQ(pelAddObject(&drawing, 0, kPelRectangle, &pad, nullptr), 1);
    int32_t width = 1000, height = 1000;
    EXPECT_EQ(pelQuerySize(&drawing, 0, &width, &height), 1);
    EXPECT_EQ(width, 1000);
    EXPECT_EQ(height, 100);
}

TEST(PelluminDrawing, LoadCallsAndOrigin) {
    Drawing drawing;
    // Loading is on from here until step 3 has returned. The test runs the steps in the order 1,
    // 2, 3 and looks at the flag before the first and after the last.
    pelBeginLoad(&drawing, 0);
    EXPECT_EQ(pelxLoading(&drawing), 1);
    pelFinishStep1(&drawing, nullptr, 0);
    pelFinishStep2(&drawing, 0);
    EXPECT_EQ(pelFinishStep3(&drawing, 0), 1);
    EXPECT_EQ(pelxLoading(&drawing), 0);
    PelIntPoint origin = {3, -4};
    pelSetOrigin(&drawing, &origin);
    EXPECT_EQ(pelxDrawingOrigin(&drawing).x, 3);
    EXPECT_EQ(pelxDrawingOrigin(&drawing).y, -4);
}

// Adds the row's object and asks for its outline. ref is written by the add and read right after,
// so it must not be null. The record points into arrays only for the length of the add.
PathRecord* PathOf(PelDrawing* drawing, const RoundTripCase& c, Arrays& arrays, PelObjectRef* ref) {
    PelAnyRecord record = BuildRecord(c, arrays);
    EXPECT_EQ(pelAddObject(drawing, 0, c.kind, &record, ref), 1);
    return pelGetObjectPath(drawing, ref);
}

// Expects the kind to have a row in kRoundTrips, because the result of the search is used without
// comparing it with the end.
const RoundTripCase& CaseOf(int32_t kind) {
    return *std::find_if(std::begin(kRoundTrips), std::end(kRoundTrips),
                         [&](const RoundTripCase& c) { return c.kind == kind; });
}

// Each outline is checked by its number of points and its point types. Paths hand out the types
// they were stored with, whereas polygons, Beziers and rectangles have none stored and get theirs
// from the kind. Circles and arcs answer null.
TEST(PelluminPaths, ObjectOutlinesComeFromTheStoredPointsAndTypes) {
    Drawing drawing;
    AddActiveLayer(&drawing);
    Arrays arrays;
    const std::vector<uint8_t> ownTypes = arrays.kinds;
    struct Case {
        int32_t kind;
        std::vector<uint8_t> types;     // empty: no outline
    };
    const Case cases[] = {
        {kPelPathByObject, ownTypes},
        {kPelPath, ownTypes},
        {kPelPreparedPath, ownTypes},   // its flag word has 0x20 set
        {kPelPolygon, {kPtMoveTo, kPtLineTo, kPtLineTo | kPtCloseFigure}},
        {kPelBezier, {kPtMoveTo, kPtBezierTo, kPtBezierTo, kPtBezierTo}},
        {kPelRectangle, {kPtMoveTo, kPtLineTo, kPtLineTo, kPtLineTo | kPtCloseFigure}},
        {kPelCircle, {}},
        {kPelArc, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        PelObjectRef ref;
        PathRecord* path = PathOf(&drawing, CaseOf(c.kind), arrays, &ref);
        if (c.types.empty()) {
            EXPECT_EQ(path, nullptr);
            continue;
        }
        ASSERT_NE(path, nullptr);
        ASSERT_EQ(path->count, (int32_t)c.types.size());
        EXPECT_EQ(std::vector<uint8_t>(path->pointKinds, path->pointKinds + path->count), c.types);
        // A rectangle is stored as two corners and its outline points are worked out from them, so
        // there is nothing in arrays to compare with. For the other kinds the third point is the
        // caller's own.
        if (c.kind != kPelRectangle) {
            EXPECT_EQ(XY(path->points[2]), XY(arrays.points[2]));
        }
    }
}

TEST(PelluminPaths, PreparedPathHasAnOutlineOnlyOncePrepared) {
    Drawing drawing;
    AddActiveLayer(&drawing);
    Arrays arrays;
    PelAnyRecord record = BuildRecord(CaseOf(kPelPreparedPath), arrays);
    record.preparedPath.flags = 0;
    PelObjectRef ref;
    ASSERT_EQ(pelAddObject(&drawing, 0, kPelPreparedPath, &record, &ref), 1);
    // The object has points and types but its flags are 0, so the null here is due to the missing
    // outline bit alone.
    EXPECT_EQ(pelGetObjectPath(&drawing, &ref), nullptr);

    // What the writer does: read, set the bit, write back, ask again.
    PelPreparedPathRecord read;
    ASSERT_EQ(pelGetObjectRecord(&drawing, &ref, kPelPreparedPath, &read), 1);
    read.flags |= kPelPreparedOutline;
    // The record passed in is the one just read, with arrays that belong to it. The set has to
    // take its own copy, since those arrays are released on the next line and the outline is read
    // after that.
    ASSERT_EQ(pelSetObjectRecord(&drawing, &ref, kPelPreparedPath, &read), 1);
    pelFreeObjectRecord(kPelBezier, &read);
    PathRecord* path = pelGetObjectPath(&drawing, &ref);
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(path->count, 4);
    EXPECT_EQ(path->pointKinds[3], kPtLineTo | kPtCloseFigure);
    EXPECT_EQ(XY(path->points[1]), XYPair(3, 4.5));
}

TEST(PelluminPaths, RecordsOfPolylineAndBezierPathsBecomeOutlines) {
    Arrays arrays;
    // Three more points make seven, enough for a curve of two segments: one start and three points
    // for each segment.
    arrays.points.push_back(Point(10, 10));
    arrays.points.push_back(Point(11, 11));
    arrays.points.push_back(Point(12, 12));
    struct Case {
        int32_t kind;
        int32_t count;
        int32_t result;
        std::vector<uint8_t> types;
    };
    const Case cases[] = {
        {kPelPolylinePath, 3, 1, {kPtMoveTo, kPtLineTo, kPtLineTo}},
        {kPelPolylinePath, 1, 1, {kPtMoveTo}},
        {kPelBezierPath, 4, 1, {kPtMoveTo, kPtBezierTo, kPtBezierTo, kPtBezierTo | kPtCloseFigure}},
        {kPelBezierPath, 7, 1, {kPtMoveTo, 4, 4, 4, 4, 4, kPtBezierTo | kPtCloseFigure}},
        {kPelBezierPath, 5, -9, {}},
        {kPelBezierPath, 1, -9, {}},
        {kPelPolyline, 3, -9, {}},
    };
    // Bezier counts of 4 and 7 are accepted, one start plus threes; 5 has a point left over and 1
    // has no segment. A plain polyline is refused for its kind although its count is fine. On
    // success the Bezier path closes its figure at the last point and the polyline path stays
    // open.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.kind << " with " << c.count);
        PelPointsPathRecord record = {};
        record.header = {(int32_t)sizeof record, c.kind, {}};
        record.points = arrays.points.data();
        record.count = c.count;
        PathRecord path = {};
        ASSERT_EQ(pelRecordToPath(&record, &path), c.result);
        if (c.result == 1) {
            ASSERT_EQ(path.count, c.count);
            EXPECT_EQ(std::vector<uint8_t>(path.pointKinds, path.pointKinds + path.count), c.types);
            EXPECT_EQ(XY(path.points[c.count - 1]), XY(arrays.points[c.count - 1]));
            // The path must have its own points. If it shared the caller's, pelFreePath below
            // would be handed the storage of a vector.
            EXPECT_NE(Copy(path.points), arrays.points.data());
        }
        // Also runs for the refused cases, so a failed conversion has to leave a path that can be
        // released.
        pelFreePath(&path);
        EXPECT_EQ(path.count, 0);
        EXPECT_EQ(Copy(path.points), nullptr);
        EXPECT_EQ(Copy(path.pointKinds), nullptr);
    }
}

// Arms a fault for the second call of an operation and expects success, the given code, and
// success again. This shows that calls are counted, that the fault strikes once and that the
// drawing still works afterwards.
TEST(PelluminFaults, EachOperationFailsOnItsNthCallOnly) {
    struct Case {
        PelxOperation operation;
        int32_t code;
        // Must make the operation under test exactly once per run, or the count of two would fall
        // elsewhere. The enumeration reads a record for each object, which is once here because
        // the drawing holds a single object.
        std::function<int32_t(PelDrawing*)> call;   // the operation's result, 0 for a null path
    };
    PelLineRecord line = Line(0, 0, 1, 1);
    const Case cases[] = {
        {kPelxAddLayer, -1, [](PelDrawing* d) {
             PelLayerRecord record = LayerRecord(u"L");
             return pelAddLayer(d, &record, nullptr, 4);
         }},
        {kPelxAddObject, -3, [&](PelDrawing* d) { return pelAddObject(d, 0, kPelLine, &line, nullptr); }},
        {kPelxRotateObject, -4, [](PelDrawing* d) {
             PelRotation turn = {0, 0, 5, 0};
             return pelRotateObject(d, &turn, &RefsOf(d)[0], 0, 1);
         }},
        {kPelxCopyDrawing, -1, [](PelDrawing* d) {
             Drawing copy;
             return pelCopyDrawing(&copy, d, 0);
         }},
        {kPelxGetObjectRecord, -6, [](PelDrawing* d) {
             std::vector<PelAnyRecord> records;
             return pelEnumObjects(d, ReadEach, &records, 0);
         }},
        {kPelxRecordToPath, -7, [](PelDrawing*) {
             VectorPoint point = Point(1, 1);
             PelPointsPathRecord record = {{(int32_t)sizeof record, kPelPolylinePath, {}}, &point, 1, {}};
             PathRecord path = {};
             int32_t result = pelRecordToPath(&record, &path);
             // Frees the path on the failing run too, where it has to be empty and releasable.
             pelFreePath(&path);
             return result;
         }},
        {kPelxGetObjectPath, 0, [](PelDrawing* d) { return pelGetObjectPath(d, &RefsOf(d)[0]) ? 1 : 0; }},
        {kPelxFinishStep3, -8, [](PelDrawing* d) { return pelFinishStep3(d, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        Drawing drawing;
        AddActiveLayer(&drawing);
        ASSERT_EQ(pelAddObject(&drawing, 0, kPelLine, &line, nullptr), 1);
        // Armed after the set-up, because AddActiveLayer and the first add would otherwise count
        // as calls and use up the fault.
        pelxFailCall(c.operation, 2, c.code);
        EXPECT_EQ(c.call(&drawing), 1);
        EXPECT_EQ(c.call(&drawing), c.code);
        EXPECT_EQ(c.call(&drawing), 1);
        // A fault that is armed for the very next call and then cleared must not strike, which the
        // last call confirms.
        pelxFailCall(c.operation, 1, c.code);
        pelxClearFaults();
        EXPECT_EQ(c.call(&drawing), 1);
    }
}

TEST(PelluminFaults, FailedInitAndReadLeaveNothingToRelease) {
    PelDrawing record;
    // Garbage in the record shows that a failed init still sets impl to null. Without that the
    // free below would follow a wild pointer.
    std::memset(&record, 0x5A, sizeof record);
    pelxFailCall(kPelxInitDrawing, 1, -1);
    EXPECT_EQ(pelInitDrawing(&record), -1);
    EXPECT_EQ(Copy(record.impl), nullptr);
    pelFreeDrawing(&record);

    Drawing drawing;
    AddActiveLayer(&drawing);
    Arrays arrays;
    PelAnyRecord path = BuildRecord(CaseOf(kPelPath), arrays);
    PelObjectRef ref;
    ASSERT_EQ(pelAddObject(&drawing, 0, kPelPath, &path, &ref), 1);
    PelPathRecord out;
    std::memset(&out, 0x5A, sizeof out);
    // Faults are counted per operation, so arming this one after the add affects the read that
    // follows. The record is full of 0x5A before it, and both pointers must be null after it, for
    // the release at the end to be harmless.
    pelxFailCall(kPelxGetObjectRecord, 1, -1);
    EXPECT_EQ(pelGetObjectRecord(&drawing, &ref, kPelPath, &out), -1);
    EXPECT_EQ(Copy(out.points), nullptr);
    EXPECT_EQ(Copy(out.pointKinds), nullptr);
    pelFreeObjectRecord(kPelPath, &out);
}

TEST(PelluminFaults, ThreadsKeepTheirOwnFaultsAndDrawings) {
    std::vector<std::thread> threads;
    // One slot per thread, and each thread writes to its own, so no lock is needed. They are read
    // after the joins. -1 means that no add failed, and -2 that the object count was wrong.
    std::vector<int32_t> failedAt(8, -1);
    for (int32_t t = 0; t < 8; ++t) {
        threads.emplace_back([t, &failedAt] {
            Drawing drawing;
            AddActiveLayer(&drawing);
            // Thread t arms the call t + 1, so its loop must fail at i = t and nowhere else. If
            // the fault were shared between threads, the failures would land on other numbers or
            // be missing.
            pelxFailCall(kPelxAddObject, t + 1, -1);
            for (int32_t i = 0; i < 2000; ++i) {
                PelLineRecord line = Line(i, t, i + 1, t);
                if (pelAddObject(&drawing, 0, kPelLine, &line, nullptr) != 1) failedAt[t] = i;
            }
            // Of 2000 adds one was refused, which leaves 1999. The test is made after the loop so
            // that a wrong count replaces the recorded position.
            if (pelxObjectCount(&drawing) != 1999) failedAt[t] = -2;
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int32_t t = 0; t < 8; ++t) EXPECT_EQ(failedAt[t], t) << "thread " << t;
}

TEST(PelluminStorage, HoldsAMillionObjects) {
    Drawing drawing;
    AddActiveLayer(&drawing);
    const int32_t count = 1000000;
    for (int32_t i = 0; i < count; ++i) {
        PelLineRecord line = Line(i, 0, i, 1);
        ASSERT_EQ(pelAddObject(&drawing, 0, kPelLine, &line, nullptr), 1);
    }
    EXPECT_EQ(pelxObjectCount(&drawing), count);
    std::vector<PelObjectRef> refs = RefsOf(&drawing);
    ASSERT_EQ(refs.size(), (size_t)count);
    const PelObjectRef& last = refs.back();
    // Indexes run on without a gap up to 999999, and since x is the loop counter, the record read
    // back shows that the last reference leads to the last line.
    EXPECT_EQ(last.index, count - 1);
    PelLineRecord out;
    ASSERT_EQ(pelGetObjectRecord(&drawing, &last, kPelLine, &out), 1);
    EXPECT_EQ(XY(out.start), XYPair(count - 1, 0));
}

// A layer that is complete gives back its spare room, and may still grow when it is made
// active again; polygons longer than a chunk's share of short runs, between short objects, and
// a copy that changes one object, all read back as they were added.
TEST(PelluminStorage, LayersGrowAgainAfterTheyAreCompleteAndLongPolygonsStayWhole) {
    Drawing drawing;
    PelLayerRef first = AddActiveLayer(&drawing);
    std::vector<std::vector<VectorPoint>> polygons;
    auto addObjects = [&](int32_t from, int32_t to) {
        for (int32_t i = from; i < to; ++i) {
            // One object in a thousand is a long polygon, the rest are lines. Numbers 999, 1999
            // and so on up to 8999 give nine polygons, five from the first call and four from the
            // second.
            if (i % 1000 == 999) {
                // 600 points, 1200 doubles: longer than a run that shares a chunk.
                std::vector<VectorPoint> points(600);
                // Each point holds its polygon's number and its own position, so points from
                // another polygon or in another order would show in the byte comparison.
                for (size_t p = 0; p < points.size(); ++p) points[p] = Point(i, (double)p);
                PelPolygonRecord polygon = {};
                polygon.header = {(int32_t)sizeof polygon, kPelPolygon, {}};
                polygon.points = points.data();
                polygon.count = (int32_t)points.size();
                polygon.closed = 1;
                SetPen(polygon.pen, 1);
                SetBrush(polygon.brush);
                ASSERT_EQ(pelAddObject(&drawing, 0, kPelPolygon, &polygon, nullptr), 1);
                polygons.push_back(points);
                continue;
            }
            // Pen widths go round 0, 1, 2, so neighbouring lines differ in style and a style
            // attached to the wrong object would be noticed.
            PelLineRecord line = Line(i, -i, i, 1, i % 3);
            ASSERT_EQ(pelAddObject(&drawing, 0, kPelLine, &line, nullptr), 1);
        }
    };
    addObjects(0, 5000);
    AddActiveLayer(&drawing, u"second");
    PelLineRecord between = Line(-1, -1, -2, -2);
    ASSERT_EQ(pelAddObject(&drawing, 0, kPelLine, &between, nullptr), 1);
    // Goes back to the first layer after the second has had an object. Objects 5000 to 8999 are
    // then added to a layer that was no longer the active one.
    pelSetActiveLayer(&drawing, &first);
    addObjects(5000, 9000);
    pelFinishStep1(&drawing, nullptr, 0);

    Drawing copy;
    ASSERT_EQ(pelCopyDrawing(&copy, &drawing, 0), 1);
    std::vector<PelObjectRef> copied = RefsOf(&copy);
    ASSERT_EQ(copied.size(), 9001u);
    PelLineRecord changed = Line(7, 7, 8, 8);
    // Changes object 1 in the copy alone. The source must still give (1, -1) for it in the loop
    // below, and object 2 of the copy must still be (2, -2).
    ASSERT_EQ(pelSetObjectRecord(&copy, &copied[1], kPelLine, &changed), 1);

    std::vector<PelObjectRef> refs = RefsOf(&drawing);
    ASSERT_EQ(refs.size(), 9001u);
    size_t polygon = 0;
    for (int32_t i = 0; i < 9000; ++i) {
        SCOPED_TRACE(i);
        // The walk goes by layer first, so all 9000 objects of the first layer come before the
        // single line of the second, even though that line was added in between. Position i in the
        // list is therefore object i.
        const PelObjectRef& ref = refs[(size_t)i];
        ASSERT_EQ(ref.layer, 0);
        if (i % 1000 == 999) {
            PelPolygonRecord out;
            ASSERT_EQ(pelGetObjectRecord(&drawing, &ref, kPelPolygon, &out), 1);
            ASSERT_EQ(Copy(out.count), 600);
            VectorPoint* points = Copy(out.points);
            // The saved polygons are in the order they were added, which is also the order of the
            // walk, so one counter keeps the two in step.
            EXPECT_EQ(std::memcmp(points, polygons[polygon++].data(), 600 * sizeof(VectorPoint)), 0);
            pelFreeObjectRecord(kPelPolygon, &out);
            continue;
        }
        PelLineRecord out;
        ASSERT_EQ(pelGetObjectRecord(&drawing, &ref, kPelLine, &out), 1);
        EXPECT_EQ(XY(out.start), XYPair(i, -i));
        EXPECT_EQ(out.pen.width, i % 3);
    }
    EXPECT_EQ(refs.back().layer, 1);
    PelLineRecord out;
    ASSERT_EQ(pelGetObjectRecord(&copy, &copied[1], kPelLine, &out), 1);
    EXPECT_EQ(XY(out.start), XYPair(7, 7));
    ASSERT_EQ(pelGetObjectRecord(&copy, &copied[2], kPelLine, &out), 1);
    EXPECT_EQ(XY(out.start), XYPair(2, -2));
}

// Records read back own their point arrays: several held at once are each their own, and a
// released array that a later read reuses holds that read's points only.
TEST(PelluminRecords, PointArraysOfRecordsHeldAtOnceAreTheirOwn) {
    Drawing drawing;
    AddActiveLayer(&drawing);
    std::vector<PelObjectRef> refs;
    for (int32_t count : {3, 40, 5, 5000}) {
        std::vector<VectorPoint> points((size_t)count);
        // Every point carries the length of its own polygon as x. A record that was handed
        // another's array, or one partly overwritten by a shorter one, gives itself away at the
        // first wrong point.
        for (int32_t p = 0; p < count; ++p) points[(size_t)p] = Point(count, p);
        PelPolygonRecord polygon = {};
        polygon.header = {(int32_t)sizeof polygon, kPelPolygon, {}};
        polygon.points = points.data();
        polygon.count = count;
        polygon.closed = 1;
        SetPen(polygon.pen);
        SetBrush(polygon.brush);
        PelObjectRef ref;
        ASSERT_EQ(pelAddObject(&drawing, 0, kPelPolygon, &polygon, &ref), 1);
        refs.push_back(ref);
    }
    auto check = [](const PelPolygonRecord& record) {
        VectorPoint* points = Copy(record.points);
        int32_t count = Copy(record.count);
        for (int32_t p = 0; p < count; ++p) {
            ASSERT_EQ(XY(points[p]), XYPair(count, p)) << count << " " << p;
            // z was 0 in every point added. An array that is used again after a release must have
            // all of each point written, not just x and y.
            ASSERT_EQ(Copy(points[p].z), 0.0);
        }
    };
    // The later rounds run after arrays have been released, so they can meet memory that was used
    // before. A single round would see mainly fresh blocks.
    for (int32_t round = 0; round < 3; ++round) {
        std::vector<PelPolygonRecord> held(refs.size());
        // All four records are read before any is checked, so a read that used one common buffer
        // would have destroyed the points of the earlier ones by then.
        for (size_t i = 0; i < refs.size(); ++i) ASSERT_EQ(pelGetObjectRecord(&drawing, &refs[i], kPelPolygon, &held[i]), 1);
        for (const PelPolygonRecord& record : held) check(record);
        // Released in another order than read, then read one by one as a save does.
        for (size_t i = refs.size(); i > 0; --i) pelFreeObjectRecord(kPelPolygon, &held[i - 1]);
        for (const PelObjectRef& ref : refs) {
            PelPolygonRecord one;
            ASSERT_EQ(pelGetObjectRecord(&drawing, &ref, kPelPolygon, &one), 1);
            check(one);
            pelFreeObjectRecord(kPelPolygon, &one);
        }
    }
}

// Sets GBR_JOBS, or removes it for null.
void SetJobs(const char* value) {
#if defined(_WIN32)
    // On Windows setting a variable to an empty string removes it, so null and an empty value come
    // to the same there. On the other branch they are two different states.
    _putenv_s("GBR_JOBS", value ? value : "");
#else
    if (value) setenv("GBR_JOBS", value, 1);
    else unsetenv("GBR_JOBS");
#endif
}

// The threads a piece of work may use: the processors the thread may run on, bounded by
// GBR_JOBS when that is a positive whole number.
TEST(PelluminWorkers, FollowTheAffinityMaskAndGbrJobs) {
    struct Jobs {
        // Holds a copy of the text, because the pointer from getenv may no longer be good once the
        // variable is changed. had is kept apart so that a variable set to nothing is not confused
        // with one that was not set.
        std::string saved;
        bool had;
        Jobs() : had(std::getenv("GBR_JOBS") != nullptr) {
            if (had) saved = std::getenv("GBR_JOBS");
        }
        // Restores the variable on every way out, including an ASSERT that leaves the test early,
        // so later tests see the environment they were started with.
        ~Jobs() {
            SetJobs(had ? saved.c_str() : nullptr);
        }
    } restore;
    SetJobs(nullptr);
    int32_t all = pelxWorkers();
    EXPECT_GE(all, 1);
#if defined(__linux__)
    cpu_set_t set;
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    // The count is of the processors this thread may run on, which can be fewer than the machine
    // has.
    EXPECT_EQ(all, CPU_COUNT(&set));
#endif
    struct Case { const char* jobs; int32_t want; };
    // GBR_JOBS can lower the number but not raise it, so 99999 gives all. Zero, a negative number,
    // text with a letter behind the digits and an empty value are ignored. The variable must be
    // read on each call for these cases to differ.
    for (const Case& c : {Case{"1", 1}, Case{"99999", all}, Case{"0", all}, Case{"-2", all}, Case{"2x", all},
                          Case{"", all}}) {
        SCOPED_TRACE(c.jobs);
        SetJobs(c.jobs);
        EXPECT_EQ(pelxWorkers(), c.want);
    }
    // Removed again so that the answer of 1 in the confined thread can come from its mask alone.
    SetJobs(nullptr);
#if defined(__linux__)
    // A thread confined to one processor, as taskset confines a process, gets one.
    std::thread confined([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            // Takes the first processor out of the set this process already has. A fixed number
            // could name one that is not permitted, and the call to set the affinity would fail.
            if (CPU_ISSET(cpu, &set)) {
                CPU_SET(cpu, &one);
                break;
            }
        }
        // Done in a thread of its own because the mask belongs to the calling thread: the test's
        // own thread keeps all its processors for the tests that follow.
        ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
        EXPECT_EQ(pelxWorkers(), 1);
    });
    confined.join();
#endif
}

// A drawing with a taker hands its layers over as they are complete, in runs of at least the
// objects asked for (the last run: what is left at the end), in order; it keeps the layers'
// names without their objects, and the runs hold every object added.
TEST(PelluminHandOver, CompleteLayersLeaveInRunsAndTheDrawingKeepsTheirNames) {
    struct Taken {
        std::vector<int64_t> objects;  // of each run
        std::vector<int32_t> layers;
        std::vector<PelxLayers*> runs;
    } taken;
    // A plain record rather than the scoped one, freed by hand at the end after the runs have been
    // released.
    PelDrawing drawing;
    ASSERT_EQ(pelInitDrawing(&drawing), 1);
    // The lambda captures nothing, so it can be passed as a plain function, and it reaches its
    // results through the user pointer. Each run it receives belongs to the taker, which is why
    // the test keeps them all and frees them itself.
    pelxHandOverLayers(&drawing, [](PelxLayers* run, void* user) {
        Taken& taken = *(Taken*)user;
        taken.runs.push_back(run);
        taken.objects.push_back(pelxLayersObjectCount(run));
    }, &taken, 10);
    // Layers of 4, 0, 7, 3, 12 and 5 objects.
    const int32_t sizes[] = {4, 0, 7, 3, 12, 5};
    for (int32_t layer = 0; layer < 6; ++layer) {
        // Making a new layer active is what completes the one before it, so each turn of this loop
        // may hand over layers from earlier turns.
        AddActiveLayer(&drawing, u"L" + std::u16string(1, (char16_t)(u'0' + layer)));
        for (int32_t i = 0; i < sizes[layer]; ++i) {
            PelCircleRecord circle = Circle(layer, i, 0.5);
            ASSERT_EQ(pelAddObject(&drawing, 0, kPelCircle, &circle, nullptr), 1);
        }
        // Layers before the active one have left once they make a run.
        if (layer == 3) {
            // Layers of 4, 0 and 7 objects are complete by now and make 11, which reaches the 10
            // asked for. After the 4 alone, and after the empty layer, the sum was still too
            // small.
            EXPECT_EQ(taken.objects, std::vector<int64_t>({11}));
        }
    }
    EXPECT_EQ(pelxHandedOverAll(&drawing), 0);  // the last layers wait for the end of the load
    pelFinishStep1(&drawing, nullptr, 0);
    EXPECT_EQ(pelxHandedOverAll(&drawing), 1);
    // Layers of 3 and 12 objects make the second run of 15, and the 5 left over go out at the end
    // of the load although they are fewer than 10.
    EXPECT_EQ(taken.objects, std::vector<int64_t>({11, 15, 5}));
    EXPECT_EQ(pelxObjectCount(&drawing), 0);
    ASSERT_EQ(pelxLayerCount(&drawing), 6);
    EXPECT_EQ(pelxLayerName(&drawing, 4), u"L4");
    // A run is a drawing of its own: its extent is its objects'.
    double left, bottom, right, top;
    // The third run is the last layer, with circles of radius 0.5 at x = 5 and y from 0 to 4. Left
    // is 5 - 0.5 and top is 4 + 0.5, both 4.5.
    ASSERT_EQ(pelxLayersExtent(taken.runs[2], &left, &bottom, &right, &top), 1);
    EXPECT_DOUBLE_EQ(left, 4.5);
    EXPECT_DOUBLE_EQ(top, 4.5);
    for (PelxLayers* run : taken.runs) pelxFreeLayers(run);
    pelFreeDrawing(&drawing);
}

// Work started inside work (files side by side, each painted in bands) takes its helpers from
// one count: all of it together never runs on more threads than pelxWorkers, however deep it
// nests, and every helper is given back when it ends.
TEST(PelluminWorkers, NestedWorkNeverRunsOnMoreThreadsThanTheWorkers) {
    pelxLimitWorkers(3);
    // May be fewer than 3 on a machine with fewer processors, so the checks below are written in
    // terms of this number and not of the limit.
    const int32_t workers = pelxWorkers();
    EXPECT_LE(workers, 3);
    const int32_t taken = pelxTakeHelpers(100);
    // The calling thread counts as one of the workers, so one less than their number can be taken
    // as helpers. However many are asked for, the answer is what is free, and that is 0 for the
    // next request.
    EXPECT_EQ(taken, workers - 1);
    EXPECT_EQ(pelxTakeHelpers(1), 0);
    // Helpers taken by hand have to be given back by hand. Without this the shared work below
    // would run on the calling thread alone and the test would prove little.
    pelxGiveBackHelpers(taken);

    std::atomic<int32_t> running{0}, most{0}, pieces{0};
    auto piece = [&] {
        int32_t now = ++running;
        // Raises most to now unless another thread has already put it higher. A failed exchange
        // loads the current value into seen, so the loop ends either when the value is stored or
        // when it is no longer the larger one.
        for (int32_t seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
        }
        // Keeps each piece running long enough to overlap with others; pieces that ended at once
        // would leave the peak low even if too many threads were at work.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        --running;
        ++pieces;
    };
    std::atomic<int32_t> files{0};
    // The same function runs on every thread that takes part, and each draws its next number from
    // the atomic counter. Every file is therefore handled once, whatever the number of helpers
    // turns out to be.
    pelxShareWork(8, [&] {
        for (int32_t file = files++; file < 6; file = files++) {
            // Lives on the stack of the thread that has the file while helpers count on it. That
            // relies on the inner pelxShareWork returning only after all its helpers are done.
            std::atomic<int32_t> bands{0};
            pelxShareWork(8, [&] {
                for (int32_t band = bands++; band < 4; band = bands++) piece();
            });
        }
    });
    // Six files of four bands each, so 24 shows that no piece was lost or done twice.
    EXPECT_EQ(pieces.load(), 24);
    EXPECT_LE(most.load(), workers);
    EXPECT_EQ(pelxTakeHelpers(100), workers - 1);  // all of them free again
    pelxGiveBackHelpers(workers - 1);
    pelxLimitWorkers(0);
}

// A layer keeps one style entry per change to a style that is not among its last few: a table
// that is full of repeats is folded, so that only distinct styles count against its room, and
// every object keeps its pen through the fold.
TEST(PelluminStorage, StyleRoomCountsDistinctStylesNotChangesOfStyle) {
    const int32_t room = 16;
    // Undoes the small style room on every way out, so an ASSERT that ends this test does not
    // leave later ones with room for 16 styles.
    struct Room {
        Room() { pelxSetStyleRoom(room); }
        ~Room() { pelxSetStyleRoom(0); }
    } scoped;
    Drawing drawing;
    AddActiveLayer(&drawing);
    // Nine pens in turn miss a look-back of eight every time.
    const int32_t count = 200;
    // Widths go round from 2 to 10, so 200 adds bring 200 changes of style but nine different
    // styles. With 16 entries of room, the adds pass only if repeats are merged along the way.
    for (int32_t i = 0; i < count; ++i) {
        PelLineRecord line = Line(i, 0, i, 1, 2 + i % 9);
        ASSERT_EQ(pelAddObject(&drawing, 0, kPelLine, &line, nullptr), 1) << i;
    }
    std::vector<PelObjectRef> refs = RefsOf(&drawing);
    ASSERT_EQ(refs.size(), (size_t)count);
    PelLineRecord first = Line(0, 0, 0, 1);
    // Width 0 is a style not used so far, which makes ten in all: the nine widths from the loop
    // are still in use by other objects, among them 2, which object 0 gave up.
    ASSERT_EQ(pelSetObjectRecord(&drawing, &refs[0], kPelLine, &first), 1);
    for (int32_t i = 0; i < count; ++i) {
        PelLineRecord out;
        ASSERT_EQ(pelGetObjectRecord(&drawing, &refs[(size_t)i], kPelLine, &out), 1);
        EXPECT_EQ(out.pen.width, i == 0 ? 0 : 2 + i % 9) << i;
        EXPECT_EQ(XY(out.start), XYPair(i, 0));
    }
    // Sixteen distinct styles fill the room: the seventeenth is refused like exhausted memory.
    for (int32_t width = 100; width < 100 + room - 10; ++width) {
        PelLineRecord line = Line(0, 0, 1, 1, width);
        ASSERT_EQ(pelAddObject(&drawing, 0, kPelLine, &line, nullptr), 1) << width;
    }
    PelLineRecord one = Line(0, 0, 1, 1, 99);
    EXPECT_EQ(pelAddObject(&drawing, 0, kPelLine, &one, nullptr), -1);
    // The refused line is not counted: 200 from the first loop and 6 from the second make 206.
    EXPECT_EQ(pelxObjectCount(&drawing), count + room - 10);
}

}  // namespace

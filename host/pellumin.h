// Vector library of the host: drawings, layers, objects, enumeration, paths and painting.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hostcall.h"
#include "ostrand.h"

#pragma pack(push, 4)

// 28 bytes: x, y, z and four bytes written as zero.
struct VectorPoint {
    double x;             // 0
    double y;             // 8
    double z;             // 16
    uint8_t reserved[4];  // 24
};

struct PelRect {
    int32_t left, top, right, bottom;
};

struct PelIntPoint {
    int32_t x, y;
};

struct PelDrawingImpl;

// The 948-byte drawing record. The filter touches the painting rectangle, the paint option and
// the option word; the library keeps its own state behind `impl`.
struct PelDrawing {
    int32_t recordSize;         // 0
    int32_t magic;              // 4
    PelDrawingImpl* impl;       // 8
    int32_t reserved12;         // 12
    PelRect paintRect;          // 16
    uint8_t reserved32[476];    // 32
    int32_t paintOption;        // 508
    uint8_t reserved512[412];   // 512
    int32_t optionWord;         // 924
    uint8_t reserved928[20];    // 928
};

// Pen record, 64 bytes. Offset 4 is the pen style: 0 solid, 5 none.
struct PelPen {
    int32_t recordSize;       // 0: 64
    int32_t style;            // 4
    int32_t width;            // 8
    int32_t height;           // 12
    uint32_t colour;          // 16
    uint8_t reserved20[40];   // 20
    int32_t reserved60;       // 60
};

// Brush record, 216 bytes. Offset 8 is the brush style: 0 solid, 1 hollow.
struct PelBrush {
    int32_t recordSize;       // 0: 216
    int32_t reserved4;        // 4
    int32_t style;            // 8
    uint32_t colour;          // 12
    int32_t reserved16;       // 16
    uint8_t reserved20[196];  // 20
};

// Every object record begins with its size and kind; bytes 8 to 31 are set by pelInitObject.
struct PelObjectHeader {
    int32_t recordSize;    // 0
    int32_t kind;          // 4
    uint8_t init[24];      // 8
};

enum PelKind : int32_t {
    kPelPoint = 1,
    kPelLine = 2,
    kPelRectangle = 3,
    kPelPolyline = 4,
    kPelBezier = 5,
    kPelPolygon = 6,
    kPelEllipse = 7,
    kPelCircle = 8,
    kPelArc = 9,
    kPelPathByObject = 10,
    kPelPie = 11,
    kPelChord = 12,
    kPelPath = 13,
    kPelPreparedPath = 14,
    kPelText = 15,
    kPelImage = 16,
    kPelGroup = 17,
    kPelPolylinePath = 18,  // path from record: a move and straight lines through the points
    kPelBezierPath = 19,    // path from record: a move and Bezier segments, closed
};

struct PelPointRecord {        // kind 1
    PelObjectHeader header;
    VectorPoint point;         // 32
    PelPen pen;                // 60
};

struct PelLineRecord {         // kind 2, 152 bytes
    PelObjectHeader header;
    VectorPoint start;         // 32
    VectorPoint end;           // 60
    PelPen pen;                // 88
};

struct PelRectangleRecord {    // kind 3, 368 bytes
    PelObjectHeader header;
    VectorPoint corner1;       // 32
    VectorPoint corner2;       // 60
    PelPen pen;                // 88
    PelBrush brush;            // 152
};

struct PelPolylineRecord {     // kind 4
    PelObjectHeader header;
    VectorPoint* points;       // 32
    int32_t count;             // 36
    PelPen pen;                // 40
};

struct PelBezierRecord {       // kind 5: four control points
    PelObjectHeader header;
    VectorPoint* points;       // 32
    int32_t count;             // 36: always 4
    PelPen pen;                // 40
};

struct PelPolygonRecord {      // kind 6, 324 bytes
    PelObjectHeader header;
    VectorPoint* points;       // 32
    int32_t count;             // 36
    PelPen pen;                // 40
    PelBrush brush;            // 104
    int32_t closed;            // 320: always 1
};

struct PelEllipseRecord {      // kind 7
    PelObjectHeader header;
    VectorPoint centre;        // 32
    PelPen pen;                // 60
    PelBrush brush;            // 124
    double halfWidth;          // 340
    double halfHeight;         // 348
};

struct PelCircleRecord {       // kind 8, 348 bytes
    PelObjectHeader header;
    VectorPoint centre;        // 32
    PelPen pen;                // 60
    PelBrush brush;            // 124
    double radius;             // 340
};

struct PelArcRecord {          // kind 9, 148 bytes
    PelObjectHeader header;
    VectorPoint centre;        // 32
    PelPen pen;                // 60
    double radius;             // 124
    double startAngle;         // 132
    double sweepAngle;         // 140
};

struct PelPathByObjectRecord { // kind 10: an outline the library keeps; read with pelGetObjectPath
    PelObjectHeader header;
    VectorPoint* points;       // 32
    int32_t count;             // 36
    uint8_t* pointKinds;       // 40
    uint8_t reserved44[16];    // 44
    PelPen pen;                // 60
};

struct PelChordRecord {        // kinds 11 (pie) and 12 (chord), 364 bytes
    PelObjectHeader header;
    VectorPoint centre;        // 32
    PelPen pen;                // 60
    PelBrush brush;            // 124
    double radius;             // 340
    double startAngle;         // 348
    double sweepAngle;         // 356
};

struct PelPathRecord {         // kind 13
    PelObjectHeader header;
    VectorPoint* points;       // 32
    int32_t count;             // 36
    uint8_t* pointKinds;       // 40: Windows path point types, one per point
    PelPen pen;                // 44
};

struct PelPreparedPathRecord { // kind 14
    PelObjectHeader header;
    VectorPoint* points;       // 32
    int32_t count;             // 36
    uint8_t* pointKinds;       // 40
    uint8_t reserved44[20];    // 44
    int32_t flags;             // 64: bit 0x20 = outline prepared for the writer
    double tolerance;          // 68
    uint8_t reserved76[8];     // 76
    PelPen pen;                // 84
};

struct PelOtherRecord {        // kinds 15, 16, 17: held and enumerated, never written
    PelObjectHeader header;
    VectorPoint origin;        // 32
    PelPen pen;                // 60
};

struct PelPointsPathRecord {   // kinds 18 and 19: turned into a path by pelRecordToPath
    PelObjectHeader header;
    VectorPoint* points;       // 32
    int32_t count;             // 36
    PelPen pen;                // 40
};

// Room for any object record (the largest is the rectangle).
union PelAnyRecord {
    PelObjectHeader header;
    PelPointRecord point;
    PelLineRecord line;
    PelRectangleRecord rectangle;
    PelPolylineRecord polyline;
    PelBezierRecord bezier;
    PelPolygonRecord polygon;
    PelEllipseRecord ellipse;
    PelCircleRecord circle;
    PelArcRecord arc;
    PelPathByObjectRecord pathByObject;
    PelChordRecord chord;
    PelPathRecord path;
    PelPreparedPathRecord preparedPath;
    PelOtherRecord other;
    PelPointsPathRecord pointsPath;
};

// Rotation record, 28 bytes; the angle in degrees at 16.
struct PelRotation {
    double x;                  // 0
    double y;                  // 8
    double angle;              // 16
    int32_t flags;             // 24
};

// Layer record, 144 bytes.
struct PelLayerRecord {
    int32_t recordSize;        // 0: 144
    HostWChar name[64];        // 4
    int32_t visible;           // 132
    int32_t reserved136;       // 136
    int32_t reserved140;       // 140
};

// References the library fills and takes back.
struct PelLayerRef {
    int32_t index;
    int32_t serial;
};

struct PelObjectRef {
    int32_t layer;             // 0
    int32_t kind;              // 4
    int32_t index;             // 8
    int32_t serial;            // 12
    uint8_t reserved[16];      // 16
};

// An outline: a point count, the points and one Windows path point type per point.
struct PathRecord {
    int32_t count;             // 0
    VectorPoint* points;       // 4
    uint8_t* pointKinds;       // 8
};

// Windows pen and brush descriptions.
struct PelLogPen {
    uint32_t style;
    int32_t width;
    int32_t height;
    uint32_t colour;
};

struct PelLogBrush {
    uint32_t style;
    uint32_t colour;
    int32_t hatch;
};

#pragma pack(pop)

// Windows path point types.
constexpr uint8_t kPtCloseFigure = 1;
constexpr uint8_t kPtLineTo = 2;
constexpr uint8_t kPtBezierTo = 4;
constexpr uint8_t kPtMoveTo = 6;

constexpr uint32_t kBsHollow = 1;
constexpr int32_t kPsNull = 5;

#if HOST_32BIT
static_assert(sizeof(VectorPoint) == 28);
static_assert(sizeof(PelDrawing) == 948);
static_assert(offsetof(PelDrawing, paintRect) == 16);
static_assert(offsetof(PelDrawing, paintOption) == 508);
static_assert(offsetof(PelDrawing, optionWord) == 924);
static_assert(sizeof(PelPen) == 64);
static_assert(offsetof(PelPen, width) == 8 && offsetof(PelPen, height) == 12 && offsetof(PelPen, colour) == 16);
static_assert(sizeof(PelBrush) == 216);
static_assert(offsetof(PelBrush, colour) == 12);
static_assert(sizeof(PelObjectHeader) == 32);
static_assert(offsetof(PelPointRecord, point) == 32 && offsetof(PelPointRecord, pen) == 60);
static_assert(sizeof(PelLineRecord) == 152);
static_assert(offsetof(PelLineRecord, start) == 32 && offsetof(PelLineRecord, end) == 60 && offsetof(PelLineRecord, pen) == 88);
static_assert(sizeof(PelRectangleRecord) == 368);
static_assert(offsetof(PelRectangleRecord, corner2) == 60 && offsetof(PelRectangleRecord, pen) == 88 && offsetof(PelRectangleRecord, brush) == 152);
static_assert(offsetof(PelPolylineRecord, points) == 32 && offsetof(PelPolylineRecord, count) == 36 && offsetof(PelPolylineRecord, pen) == 40);
static_assert(offsetof(PelBezierRecord, points) == 32 && offsetof(PelBezierRecord, pen) == 40);
static_assert(sizeof(PelPolygonRecord) == 324);
static_assert(offsetof(PelPolygonRecord, count) == 36 && offsetof(PelPolygonRecord, pen) == 40 && offsetof(PelPolygonRecord, brush) == 104 && offsetof(PelPolygonRecord, closed) == 320);
static_assert(offsetof(PelEllipseRecord, pen) == 60 && offsetof(PelEllipseRecord, brush) == 124 && offsetof(PelEllipseRecord, halfWidth) == 340 && offsetof(PelEllipseRecord, halfHeight) == 348);
static_assert(sizeof(PelCircleRecord) == 348);
static_assert(offsetof(PelCircleRecord, pen) == 60 && offsetof(PelCircleRecord, brush) == 124 && offsetof(PelCircleRecord, radius) == 340);
static_assert(sizeof(PelArcRecord) == 148);
static_assert(offsetof(PelArcRecord, radius) == 124 && offsetof(PelArcRecord, startAngle) == 132 && offsetof(PelArcRecord, sweepAngle) == 140);
static_assert(offsetof(PelPathByObjectRecord, pen) == 60);
static_assert(sizeof(PelChordRecord) == 364);
static_assert(offsetof(PelChordRecord, brush) == 124 && offsetof(PelChordRecord, radius) == 340 && offsetof(PelChordRecord, startAngle) == 348 && offsetof(PelChordRecord, sweepAngle) == 356);
static_assert(offsetof(PelPathRecord, count) == 36 && offsetof(PelPathRecord, pointKinds) == 40 && offsetof(PelPathRecord, pen) == 44);
static_assert(offsetof(PelPreparedPathRecord, flags) == 64 && offsetof(PelPreparedPathRecord, tolerance) == 68 && offsetof(PelPreparedPathRecord, pen) == 84);
static_assert(offsetof(PelPointsPathRecord, pen) == 40);
static_assert(sizeof(PelRotation) == 28 && offsetof(PelRotation, angle) == 16);
static_assert(sizeof(PelLayerRecord) == 144);
static_assert(offsetof(PelLayerRecord, name) == 4 && offsetof(PelLayerRecord, visible) == 132 && offsetof(PelLayerRecord, reserved140) == 140);
static_assert(sizeof(PelLayerRef) == 8);
static_assert(sizeof(PelObjectRef) == 32 && offsetof(PelObjectRef, kind) == 4);
static_assert(sizeof(PathRecord) == 12);
static_assert(sizeof(PelLogPen) == 16 && offsetof(PelLogPen, width) == 4 && offsetof(PelLogPen, colour) == 12);
static_assert(sizeof(PelLogBrush) == 12 && offsetof(PelLogBrush, colour) == 4);
#endif

// Record sizes the filter passes (the 32-bit sizes on the 32-bit target).
constexpr int32_t kPelDrawingRecordSize = (int32_t)sizeof(PelDrawing);

typedef int32_t(HOSTCALL* PelEnumProc)(PelDrawing* drawing, PelObjectRef* object, void* user);

// Where the host's contract is silent, the filter chooses as follows; the argument bytes in
// host/pellumin.def (the @N of each name) follow these declarations, and the linker refuses a
// name whose size differs.
// - pelSetOrigin takes its point by pointer (8 argument bytes), not by value (12).
// - pelCopyPoint, pelQuerySize, pelGetPenInfo and pelGetBrushInfo take every record by pointer.
// - Object and layer references are passed by pointer; the library owns what they refer to.
// - The enumeration callback, like every operation here, is stdcall (the callee removes its
//   three arguments) and returns 1 to go on.
// - pelGetBackColor returns the colour as 0x00BBGGRR in the 32-bit result.
extern "C" {

HOST_EXPORT int32_t HOSTCALL pelInitDrawing(PelDrawing* drawing);
HOST_EXPORT void HOSTCALL pelFreeDrawing(PelDrawing* drawing);
HOST_EXPORT int32_t HOSTCALL pelPrepareDrawing(PelDrawing* drawing);
HOST_EXPORT void HOSTCALL pelBeginLoad(PelDrawing* drawing, int32_t mode);
HOST_EXPORT void HOSTCALL pelFinishStep1(PelDrawing* drawing, void* reserved, int32_t mode);
HOST_EXPORT void HOSTCALL pelFinishStep2(PelDrawing* drawing, int32_t mode);
HOST_EXPORT int32_t HOSTCALL pelFinishStep3(PelDrawing* drawing, int32_t mode);
HOST_EXPORT int32_t HOSTCALL pelQuerySize(PelDrawing* drawing, int32_t sizeSwitch, int32_t* width, int32_t* height);
HOST_EXPORT void HOSTCALL pelSetOrigin(PelDrawing* drawing, const PelIntPoint* origin);
HOST_EXPORT void HOSTCALL pelPaint(OstDc surface, PelDrawing* drawing, int32_t mode);
HOST_EXPORT void HOSTCALL pelInitObject(void* record);
HOST_EXPORT int32_t HOSTCALL pelGetActiveLayer(PelDrawing* drawing, PelLayerRef* layer);
HOST_EXPORT int32_t HOSTCALL pelAddLayer(PelDrawing* drawing, const PelLayerRecord* record, PelLayerRef* layer, int32_t flags);
HOST_EXPORT void HOSTCALL pelSetActiveLayer(PelDrawing* drawing, const PelLayerRef* layer);
HOST_EXPORT int32_t HOSTCALL pelAddObject(PelDrawing* drawing, int32_t layer, int32_t kind, const void* record, PelObjectRef* object);
HOST_EXPORT int32_t HOSTCALL pelRotateObject(PelDrawing* drawing, const PelRotation* rotation, const PelObjectRef* object, int32_t mode, int32_t flags);
HOST_EXPORT uint32_t HOSTCALL pelGetBackColor(PelDrawing* drawing);
HOST_EXPORT int32_t HOSTCALL pelCopyDrawing(PelDrawing* destination, PelDrawing* source, int32_t mode);
HOST_EXPORT int32_t HOSTCALL pelEnumObjects(PelDrawing* drawing, PelEnumProc callback, void* user, int32_t mode);
HOST_EXPORT int32_t HOSTCALL pelGetObjectRecord(PelDrawing* drawing, const PelObjectRef* object, int32_t kind, void* record);
HOST_EXPORT int32_t HOSTCALL pelSetObjectRecord(PelDrawing* drawing, const PelObjectRef* object, int32_t kind, const void* record);
HOST_EXPORT void HOSTCALL pelFreeObjectRecord(int32_t kind, void* record);
HOST_EXPORT void HOSTCALL pelGetPenInfo(const PelPen* pen, PelLogPen* info);
HOST_EXPORT void HOSTCALL pelGetBrushInfo(const PelBrush* brush, PelLogBrush* info);
HOST_EXPORT PathRecord* HOSTCALL pelGetObjectPath(PelDrawing* drawing, const PelObjectRef* object);
HOST_EXPORT int32_t HOSTCALL pelRecordToPath(const void* record, PathRecord* path);
HOST_EXPORT void HOSTCALL pelFreePath(PathRecord* path);
HOST_EXPORT void HOSTCALL pelCopyPoint(VectorPoint* destination, const VectorPoint* source);

}  // extern "C"

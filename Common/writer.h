// The RS-274X writer: saves a vector drawing of the host as an RS-274X file.
//
// A save copies the drawing, writes a fixed header, walks the objects of the copy twice (the
// first walk defines one circular aperture per distinct size, the second selects apertures and
// polarity and writes the shapes) and writes the trailer. Every piece is one write of the file.
// The writer allocates nothing: its state, the drawing copy and every text buffer live on the
// stack.
#pragma once

#include <cstdint>

#include "host/pellumin.h"
#include "tool.h"

#if defined(__GNUC__)
#define WRITER_PRINTF_FORMAT __attribute__((format(printf, 2, 3)))
#define WRITER_PRINTF_FORMAT_3 __attribute__((format(printf, 3, 4)))
#define WRITER_INLINE inline __attribute__((always_inline))
#else
#define WRITER_PRINTF_FORMAT
#define WRITER_PRINTF_FORMAT_3
#define WRITER_INLINE inline
#endif

// Entry i of the size table stands for D code i + 10, so the table spans D10 to D999.
constexpr int32_t kWriterApertureSlots = 990;
constexpr int32_t kWriterFirstDCode = 10;
// One piece of output text, terminating zero included.
constexpr int32_t kWriterTextSize = 800;

constexpr int32_t kWalkDefine = 0;
constexpr int32_t kWalkDraw = 1;

constexpr int32_t kPolarityDark = 0;
constexpr int32_t kPolarityClear = 1;

// Modes of WriteOperation: the D01 draw and the D02 move.
constexpr int32_t kOperationDraw = 1;
constexpr int32_t kOperationMove = 2;

// Result of a write the kernel library reported as failed.
constexpr int32_t kWriteFailed = -5;
constexpr int32_t kOpenFailed = -14;

// A region's arc that the reader gave as a chord of its own before the region's outline, held
// by the tool's save until the outline comes (see VisitAsPainted in writer.cpp).
struct HeldChord {
    double cx, cy, radius, startAngle, sweepAngle;
};
constexpr int32_t kWriterHeldChords = 64;

// The state of one save; cleared to zero bytes before use.
struct WriterContext {
    int32_t outputHandle;
    int32_t apertureCount;
    int32_t currentDCode;      // 0: none selected yet in the drawing walk
    int32_t walk;              // kWalkDefine or kWalkDraw
    int32_t fillIsBackground;
    int32_t filled;
    int32_t polarity;          // the polarity the output is in, or is about to be switched to
    int32_t penVisible;
    int32_t apertureChanged;
    int32_t polarityChanged;
    int32_t circleObject;
    double currentX;           // the output's current point, in output units, unrounded
    double currentY;
    double sizeTable[kWriterApertureSlots];
    int32_t lastKeyIndex;      // the entry the last known key was found at
    // The map from size to key: the entries of the size table sorted by key (keys that are not
    // a number are never found again, and are left out), and, built once the table is full, the
    // entries of finite magnitude sorted by magnitude and then by entry, for the nearest size.
    int16_t byKey[kWriterApertureSlots];
    int32_t keyedCount;
    int16_t byMagnitude[kWriterApertureSlots];
    int32_t magnitudeCount;
    int32_t magnitudesSorted;
    PelDrawing drawing;        // the writer's own copy of the caller's drawing
    // 1 once an arc was written and no G01 since: RS-274X arcs are modal, so every later D01
    // would be read as an arc until the interpolation is switched back to linear.
    int32_t circularMode;
    // The tool's save (ToolSave): its options, with the output units per drawing unit worked out
    // once, and its report. Null for the export, which writes thousandths of an inch.
    const WriterOptions* options;
    double outputScale;
    double largestValue;       // in drawing units: what the coordinate format holds
    double finiteLimit;        // in drawing units: what stays finite through the encoders
    WriterReport* report;
    HeldChord heldChords[kWriterHeldChords];
    int32_t heldCount;
    uint32_t heldColour;
};

// File frame and output channel.
int32_t SaveDrawing(PelDrawing* drawing, const char* fileName);
// The same with the tool's options and report (each may be null), as ToolSave describes them.
int32_t SaveDrawingWith(PelDrawing* drawing, const char* fileName, const WriterOptions* options, WriterReport* report);
int32_t WriteText(WriterContext* context, const char* format, ...) WRITER_PRINTF_FORMAT;
// Formats into `buffer` as the C library's formatted print does in the "C" locale, whatever the
// process locale; the length, or -1 when the text with its terminating zero needs more than
// `size` bytes.
int32_t FormatText(char* buffer, int32_t size, const char* format, ...) WRITER_PRINTF_FORMAT_3;

// Object walk and aperture assignment.
int32_t HOSTCALL VisitObject(PelDrawing* drawing, PelObjectRef* object, void* user);
void UpdatePolarity(WriterContext* context, const PelPen* pen, const PelBrush* brush, int32_t forceHollow);
int32_t FindApertureKey(WriterContext* context, double size);
int32_t EmitApertureChange(WriterContext* context, int32_t dCode, int32_t penWidth, double secondSize);
int32_t WriteApertureDefinition(WriterContext* context, int32_t dCode, double sizeA, double sizeB);

// Shape encoders. Points are in drawing units; WriteOperation takes output units.
int32_t WriteOperation(WriterContext* context, int32_t mode, double x, double y);
int32_t WriteFlash(WriterContext* context, const VectorPoint* point);
int32_t WriteLine(WriterContext* context, const VectorPoint* from, const VectorPoint* to);
int32_t WriteSegment(WriterContext* context, const VectorPoint* from, const VectorPoint* to);
int32_t WritePolyline(WriterContext* context, const VectorPoint* points, int32_t count);
int32_t WritePolygon(WriterContext* context, const VectorPoint* points, int32_t count);
int32_t WriteRectangle(WriterContext* context, const VectorPoint* corner1, const VectorPoint* corner2);
int32_t WriteArc(WriterContext* context, const VectorPoint* centre, int32_t kind, double radius, double startAngle,
                 double sweepAngle);
// An arc object: WriteArc, or a flash of its pen when the arc is too small for the output grid.
int32_t WriteArcObject(WriterContext* context, const VectorPoint* centre, int32_t kind, double radius,
                       double startAngle, double sweepAngle);
int32_t WriteArcShape(WriterContext* context, const PelChordRecord* record);
int32_t WriteEllipse(WriterContext* context, const VectorPoint* centre, double halfWidth, double halfHeight);
// a and b are opposite corners, left and right the centres of the two half circles; lying is 1
// for an obround wider than high.
int32_t WriteObround(WriterContext* context, const VectorPoint* a, const VectorPoint* b, const VectorPoint* left,
                     const VectorPoint* right, int32_t lying);

// Curves and paths.
int32_t WriteBezier(WriterContext* context, const VectorPoint* points);
int32_t WritePath(WriterContext* context, const PathRecord* path);
int32_t WriteFigurePath(WriterContext* context, const VectorPoint* points, int32_t count, const uint8_t* pointKinds);
int32_t WriteConvertedPath(WriterContext* context, const void* record);

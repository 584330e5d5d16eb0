// Records of one parse: the input window, the graphics state, apertures, macros, the region
// point buffer and the reader context. None of these records crosses into the host: their fields
// keep the order given here, but no byte offset is fixed.
#pragma once

#include <cstdint>

#include "host/ostrand.h"
#include "host/pellumin.h"

// Every allocation passes its source line and the unit's module name (kModule, defined at the
// top of each unit) to the kernel library.
#define GBR_TAG __LINE__, kModule

// Releases a block that may be absent. The host's library is never handed a null block: its
// contract covers only blocks it gave out.
inline void ReleaseBlock(void* block, int32_t line, const HostWChar* module)
{
    if (block != nullptr) ostFree(block, line, module);
}

// Values the number readers return instead of a number.
constexpr double kNoNumber = -9.0;
constexpr double kNumberOutOfMemory = -1.0;
constexpr double kNumberMarkerShift = 0.00001;

// Values the aperture-parameter reader and the macro evaluator return instead of a number.
constexpr double kEndOfList = 100000.0;
constexpr double kNotAValue = 100001.0;
constexpr double kEndOfPrimitive = 100002.0;
constexpr double kValueMarkerShift = 0.0001;

// Growable text and number arrays start at 20 entries and grow by 20 while they are small.
constexpr int32_t kArrayStep = 20;

// Growable blocks (text and number arrays, the region point buffer) start at one step and grow
// by one step up to kGrowthThreshold bytes, so that small blocks keep their documented sizes.
// From there on a block grows by half its size, in whole steps: with fixed steps, filling a
// large block would cost time quadratic in its size whenever the allocator moves it to grow it.
constexpr int32_t kGrowthThreshold = 64 * 1024;

// The size that a block of `size` bytes, grown in steps of `step` bytes, takes next: one step
// more below the threshold, half the size more from there on, and at the end the largest whole
// number of steps that an int32 holds. -1 when it cannot grow any more.
inline int32_t GrownBlockSize(int32_t size, int32_t step) {
    int64_t more = size < kGrowthThreshold ? step : (int64_t)size / 2 / step * step;
    int64_t grown = (int64_t)size + more;
    int64_t largest = (int64_t)INT32_MAX / step * step;
    if (grown > largest) grown = largest;
    return grown > size ? (int32_t)grown : -1;
}

// Whether `used` bytes fill a block that has grown by GrownBlockSize from one step, that is,
// whether `used` is one of the sizes such a block takes. Every whole number of steps up to the
// first size past the threshold is one; beyond it the sizes are few and are counted up to `used`.
inline bool FillsGrownBlock(int64_t used, int32_t step) {
    if (used <= 0 || used % step != 0) return false;
    int64_t firstPast = ((int64_t)kGrowthThreshold + step - 1) / step * step;
    if (used <= firstPast) return true;
    int64_t size = firstPast;
    while (size < used) {
        int32_t grown = GrownBlockSize((int32_t)size, step);
        if (grown < 0) return false;
        size = grown;
    }
    return size == used;
}

// For an array of `entrySize`-byte entries growing by kArrayStep entries, after the entry at
// index `count` - 1 has been stored: when the array is now full it is reallocated to its next
// size and the new part is cleared, so that there is always room for one more entry and a zero
// after the last one. Returns the array (moved or not), or null when it cannot grow; the caller
// then still owns the old block. `line` and `module` tag the reallocation.
inline void* GrowFullArray(void* array, int32_t count, int32_t entrySize, int32_t line, const HostWChar* module) {
    int32_t step = kArrayStep * entrySize;
    int64_t used = (int64_t)count * entrySize;
    if (!FillsGrownBlock(used, step)) return array;
    int32_t size = GrownBlockSize((int32_t)used, step);
    if (size < 0) return nullptr;
    char* grown = (char*)ostRealloc(array, size, line, module);
    if (grown != nullptr) ostMemSet(grown + used, 0, size - (int32_t)used);
    return grown;
}

constexpr int32_t kWindowSize = 1024;

struct InputBuffer {
    int32_t fileHandle;
    int32_t chunkLength;
    int32_t position;
    int32_t extraLength;
    int32_t charactersLeft;
    uint8_t previousChar;
    uint8_t* data;
};

struct GraphicsState {
    double previousX, previousY;
    double currentX, currentY;
    int32_t operationCode;
    int32_t axisSwap;
    char zeroOmission;
    double xStep, yStep;
    int32_t padFlag;
    char notation;
    int32_t xIntegerDigits, yIntegerDigits;
    int32_t xDecimalDigits, yDecimalDigits;
    int32_t mirrorA, mirrorB;
    double unitsFactor;
    double offsetA, offsetB;
    double scaleA, scaleB;
    double drawingScale;
    int32_t layerPolarity;
    int32_t imagePolarity;
    double imageOffsetA, imageOffsetB;
    double imageRotation;
    int32_t singleQuadrant;
    int32_t clockwise;
    int32_t arcPending;
    int32_t regionMode;
    double arcCentreX, arcCentreY;
    int32_t strokePenWidth, strokePenHeight;
    int32_t drawnFlag;
    int32_t emitSwitch;
    // 1 from a G02 or G03 block without coordinates until G01, G10, G11 or G12: every
    // coordinate block in between is an arc block.
    int32_t circularMode;
    // Set only for the project's tools: pens are kept in drawing units at their true size.
    int32_t exactPens;
    // Set only for the project's tools: a clear layer of a negative image draws dark.
    int32_t composedPolarity;
    // Load mirroring, rotation and scaling (LM, LR, LS): how the aperture of every later flash
    // and draw is changed about its origin, mirrored first, then turned, then scaled. Mirroring
    // is kLoadMirrorX and kLoadMirrorY; the rotation is in degrees, counter-clockwise.
    int32_t loadMirror;
    double loadRotation;
    double loadScale;
    // Where the objects of a parse go: blocks being recorded, copies, the transforms above and
    // the image rotation. None for emitters called on their own, which add every object as it
    // comes.
    struct Placement* placement;
    // The work the load may still do (WorkBudget); none for emitters called on their own, which
    // are not bounded.
    struct WorkBudget* budget;
};

constexpr int32_t kLoadMirrorX = 1;
constexpr int32_t kLoadMirrorY = 2;

struct Aperture {
    int32_t nameLength;
    int32_t parameterCount;
    int32_t valueCount;
    int32_t number;
    int32_t primitiveCount;
    char typeLetter;
    char* macroName;
    double* parameters;
    double* values;
    Aperture* next;
    Aperture* previous;
    // The objects of a block aperture (AB); none for the other kinds. Owned once the block is
    // closed; while it is still being defined it belongs to the placement's open blocks.
    struct ShapeBlock* block;
};

struct ApertureMacro {
    int32_t nameLength;
    int32_t bodyLength;
    int32_t readPosition;
    char* name;
    char* body;
    Aperture* linkedAperture;
    ApertureMacro* next;
    ApertureMacro* previous;
    // Where the statement that gave the body begins (the input's characters left at its `M`), for
    // the tools' warnings about its values.
    int32_t definitionLeft;
};

// An arc of a region outline, kept until the outline closes: whether it bulges out of the
// outline or bends into it depends on the orientation of the whole outline.
struct RegionArc {
    int32_t endIndex;  // the outline point the arc ends on; it starts on the point before
    int32_t flag;      // exposure when the arc was drawn
    double cx, cy, radius;
    double start, sweep;  // as the chord object takes them: counter-clockwise from start
    int32_t ascending;    // 1 when the arc runs from its start point with rising angles
};

struct PointBuffer {
    VectorPoint* points;
    int32_t capacity;  // bytes
    int32_t count;
    int32_t active;
    // The outline's arcs in the order they were drawn (none until the first one); grows by
    // kArrayStep entries.
    RegionArc* arcs;
    int32_t arcCount;
};

constexpr int32_t kPointBufferStep = 560;  // 20 points of 28 bytes

// One object as the emitter makes it, before it becomes a record of the vector library: its
// kind, colour flag, pen as the record takes it (drawing units), geometry in drawing units and
// the angle by which the library turns it.
struct PlacedShape {
    int32_t kind;  // kPelLine, kPelRectangle, kPelPolygon, kPelCircle, kPelArc or kPelChord
    int32_t flag;
    int32_t penWidth, penHeight;
    // The pen was asked for as wide as high: its record sides differ only by their rounding, and
    // no turn exchanges them.
    int32_t squarePen;
    // Line: its ends. Rectangle: two opposite corners. Circle, arc and chord: (x0, y0) is the
    // centre.
    double x0, y0, x1, y1;
    double radius, start, sweep;  // circle, arc, chord; degrees, counter-clockwise from start
    double rotation;              // line, rectangle, polygon and arc: turned about their centre
    const VectorPoint* points;    // polygon
    int32_t count;
};

// A shape kept in a block: where its points lie in the block's points, the drawing scale it was
// made at, where the file's origin lay in drawing units then (an aperture block's shapes are
// placed relative to it), and which layer it went to (the placement's count of layers then).
struct RecordedShape {
    PlacedShape shape;  // its points pointer is none
    double drawingScale;
    double originX, originY;
    int32_t firstPoint;
    int32_t layerEpoch;
};

enum ShapeBlockKind { kBlockStepRepeat = 1, kBlockAperture = 2 };

// The objects made between the opening and the closing statement of a step and repeat (SR) or an
// aperture block (AB), kept to be placed again.
struct ShapeBlock {
    int32_t kind;
    int32_t open;    // 1 until its closing statement (or the end of the file)
    int32_t number;  // aperture block: its D-code
    // Aperture block: whether anything was drawn before it opened. Its definition draws nothing
    // of itself, so the reader's drawn flag is set back to this when it closes.
    int32_t drawnBefore;
    // Step and repeat: the grid along the file's X and Y axes, the step along each in file units
    // signed as the coordinates are (mirror and scale), and whether the axes were swapped (AS),
    // so that a step along the file's X axis moves along the drawing's y.
    int32_t xCount, yCount;
    double xStep, yStep;
    int32_t swapped;
    RecordedShape* shapes;
    int32_t shapeCount, shapeRoom;
    VectorPoint* points;
    int32_t pointCount, pointRoom;
    // Step and repeat: the layer of the first shape, and whether later shapes went to others.
    PelLayerRef firstLayer;
    int32_t firstEpoch;
    int32_t manyLayers;
};

// A similarity transform of shapes about a pivot: mirror (1 or -1 per axis), then turn, then
// scale, then move the pivot to (moveX, moveY).
struct ShapeTransform {
    double pivotX, pivotY;
    double mirrorX, mirrorY;
    double degrees;         // the turn, from 0 up to 360
    double cosine, sine;    // exact at quarter turns
    int32_t quarterTurns;   // 0 to 3 when the turn is a whole number of quarter turns, else -1
    double scale;
    double moveX, moveY;
    int32_t scalesPens;     // pens scale with the shape (recorded shapes placed again)
};

// Blocks open at once, the aperture blocks and step and repeats inside each other counted
// together. Real files nest a panel, a board and its pads at most; deeper nesting is refused.
constexpr int32_t kMaxOpenBlocks = 32;

// Copies one step and repeat may ask for (X times Y). The largest panels hold a few hundred
// boards; a grid past a hundred thousand copies comes from a damaged file, and is refused before
// anything is placed.
constexpr double kMaxStepRepeatCopies = 100000.0;

// The first quarter of the thermal drawn last (ThermalQuarter), about the thermal's centre in
// macro units, with the three radii it was made from. Every flash of one thermal aperture gives
// the same radii, so its arcs are flattened once; any other radii make it anew.
constexpr int32_t kThermalArcSegments = 24;
constexpr int32_t kThermalQuarterPoints = 2 * (kThermalArcSegments + 1);
struct ThermalQuarterOutline {
    int32_t known;  // 0 until a thermal has been drawn
    double outer, inner, gap;
    int32_t count;  // 0 when the gaps leave nothing of the ring
    double points[kThermalQuarterPoints][2];
};

struct Placement {
    int32_t active;  // 0: nothing below applies, and every shape goes straight to the drawing
    ShapeBlock* open[kMaxOpenBlocks];  // innermost last
    int32_t openCount;
    // The flash being drawn, when load mirroring, rotation or scaling is in force: its shapes
    // are changed about the flash point.
    int32_t apertureTransformed;
    ShapeTransform aperture;
    int32_t imageQuarterTurns;  // image rotation (IR), counter-clockwise about the origin
    int32_t layerEpoch;         // how many layers the reader has added
    VectorPoint* scratch;       // room for the points of a transformed polygon
    int32_t scratchRoom;
    VectorPoint* imageScratch;  // the same for the image rotation
    int32_t imageScratchRoom;
    // Not part of where shapes go, but kept here since every shape of a parse can reach it.
    ThermalQuarterOutline lastThermal;
};

// D-code numbers up to this one are indexed in a table of their own; a definition can give any
// number up to INT32_MAX.
constexpr int32_t kHighestDenseNumber = 9999;

// Lookups over the two lists of a parse, so that finding a record costs the same however long
// the lists grow. All fields start zeroed (nothing indexed yet); the blocks are released with
// the lists at teardown.
struct ListIndexes {
    // Slot n holds the first record of the aperture list whose number is n, for every n below
    // the slot count; no record numbered up to kHighestDenseNumber has a number at or above it.
    Aperture** apertureSlots;
    int32_t apertureSlotCount;
    // Records numbered above kHighestDenseNumber: open addressing on the number, keyed by a hash
    // seeded per table; the slot count is a power of two and at most half of the slots are
    // taken. Holds the first record of each such number.
    Aperture** sparseSlots;
    int32_t sparseSlotCount;
    int32_t sparseCount;
    uint64_t sparseSeed;
    // The first record whose definition broke off before its number was read (number 0).
    Aperture* firstUnnumbered;
    // Open addressing over macro names, keyed by a hash seeded per table; the slot count is a
    // power of two and at most half of the slots are taken. Holds the first macro of each name.
    ApertureMacro** macroSlots;
    int32_t macroSlotCount;
    int32_t macroCount;
    uint64_t macroSeed[2];
    // The smallest and largest first and second sizes that any definition has stored, 0.0
    // included, for the drawing-scale walk.
    double smallestSize[2];
    double largestSize[2];
};

// The work one load may do, in objects: a few hundred bytes of file can ask for millions of
// objects (a moire of many rings flashed again and again, repeats of repeats), and a host that
// opens what it is sent cannot let one load hold a core for minutes or take gigabytes. Every
// object made counts, every copy that a step and repeat or an aperture block places, and every
// shape that a block keeps to place again (twice: a kept shape takes about twice an object's
// room). Past the limit the emitters refuse every object and the load ends with -1, like a load
// that ran out of memory.
//
// The work counts memory, so a kind weighs what it takes in the vector library's drawing, in
// eighths of an object (kWorkPerObject; `spent` is in eighths, `limit` in objects). Measured
// peaks of `gbr info` for 15.9 million objects of one kind: circles 0.81 GB (51 bytes each),
// rectangles and lines 1.00 GB (63), arcs 1.08 GB (68), and 0.93 GB for 47.6 million polygon
// points (19.4 each). So a circle weighs 8, a rectangle or a line 9, an arc or a chord 10, a
// polygon 8 and 8 more for every 3 of its points (flattened arcs included). Every layer the load
// opens weighs kLayerWork, whatever opens it: a polarity statement, the first object, or a copy
// of a step and repeat whose block changes polarity (which opens layers for every copy, so that
// a 16 KB file asks for ten million of them).
struct WorkBudget {
    int64_t limit;  // objects; 0: no limit
    int64_t spent;  // eighths of an object
    int32_t exceeded;  // 1 once an object was refused
};

constexpr int64_t kWorkPerObject = 8;
constexpr int64_t kCircleWork = 8;
constexpr int64_t kLineWork = 9;
constexpr int64_t kArcWork = 10;
constexpr int64_t kPolygonPointsWork = 8;  // for every kPointsPerWork points
constexpr int64_t kPointsPerWork = 3;

// A layer of the vector library takes about 610 bytes besides its objects, and up to 730 just
// after the drawing's array of layers has grown (measured: a million layers of one circle each,
// 0.69 GB; ten million asked for, stopped at the limit with 1.14 million, 0.89 GB when charged
// at 13 objects): a layer weighs 16 objects, charged before it is added.
constexpr int64_t kLayerWork = 16 * kWorkPerObject;

// Real boards load with a margin of a hundred and more: the largest drawing of the corpus (the
// output of 15 CAD tool families) counts 117,000 (a drill drawing). The generated 50 MB copper
// layers of scripts/gen_board.py, far larger than any board, count 12.4 million (dense mix: 4.7
// million objects, 19,905 layers and 21 million polygon points; a margin of 1.29) and 9.0
// million (mixed: 3.0 million objects and 20,603 layers), and load with room left. A drawing at
// the limit stays under 1 GB in every kind: at 16 million, 0.82 GB of circles, 0.90 GB of
// rectangles or lines, 0.91 GB of arcs, 0.93 GB of polygon points, 0.64 GB of layers with one
// circle each, a 32-bit host's reach.
constexpr int64_t kDefaultWorkBudget = 16000000;

struct ReaderOptions;
struct ReaderReport;

struct ReaderContext {
    int32_t ownsDrawing;
    int32_t emitFlag;
    PelDrawing* drawing;
    InputBuffer input;
    Aperture* currentAperture;
    GraphicsState state;
    PointBuffer regionPoints;
    // The two list marks only tell whether a list has been created; the lists count as empty
    // while their first-record field is none.
    int32_t macroListMark;
    int32_t apertureListMark;
    ApertureMacro* firstMacro;
    ApertureMacro* lastMacro;
    Aperture* firstAperture;
    Aperture* lastAperture;
    ListIndexes indexes;
    // Set only by the project's tools (none for the exports): reading options and the report
    // filled when the parse ends.
    const ReaderOptions* options;
    ReaderReport* report;
    Placement placement;
    // 1 once a statement has been refused (NoteReaderRefusal): the parse ends there with 0,
    // whichever reader was running.
    int32_t refused;
    // 1 while the two-letter statement being read follows its parameter block's `%`.
    int32_t statementInBlock;
    // Once it is exceeded the parse ends with -1 after the statement that exceeded it.
    WorkBudget budget;
};

// Modes in which a selected aperture is used.
constexpr int32_t kModeDraw = 1;
constexpr int32_t kModeFlash = 3;

// Truncation toward zero that is defined for every double: file values can be huge, infinite
// or not a number (a macro division by zero), and converting those to int32 is undefined.
inline int32_t TruncToInt32(double value) {
    if (!(value == value)) return 0;
    if (value >= 2147483647.0) return INT32_MAX;
    if (value <= -2147483648.0) return INT32_MIN;
    return (int32_t)value;
}

// The most vertices a regular polygon (aperture or macro primitive) may have.
constexpr int32_t kMaxPolygonVertices = 10000;

// The drawing's option word while the reader works on it.
constexpr int32_t kReaderOptionWord = 0x2002;

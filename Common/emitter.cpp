// The object emitter: the only place where the reader creates objects in the host's drawing.
// Every record handed to the vector library is built here in automatic storage, cleared, given
// its size and kind, and filled field by field.
#include <cmath>
#include <cstdint>

#include "drawing.h"

static const HostWChar kModule[] = u"Common/gerbtolvane";

static const HostWChar kDefaultLayerName[] = u"Layer1";
constexpr int32_t kLayerNameUnits = 64;

// Flags of pelAddLayer and the arguments of pelRotateObject, as the vector library expects them.
constexpr int32_t kAddLayerFlags = 4;
constexpr int32_t kRotateMode = 0;
constexpr int32_t kRotateFlags = 1;

constexpr int32_t kPointSize = (int32_t)sizeof(VectorPoint);

// Draws and flashes (1, 3) darken only on a dark layer of a positive image; every other
// operation code (a move flushing a region, a macro primitive with exposure off) is the
// opposite.
int32_t ExposureFlag(const GraphicsState* state) {
    bool drawOrFlash = state->operationCode == 1 || state->operationCode == 3;
    if (state->composedPolarity) {
        // A clear layer and a negative image each invert what is drawn, so together they draw dark.
        bool inverted = (state->layerPolarity != 0) != (state->imagePolarity != 0);
        return drawOrFlash != inverted ? 1 : 0;
    }
    bool darkPositive = state->layerPolarity == 0 && state->imagePolarity == 0;
    return drawOrFlash == darkPositive ? 1 : 0;
}

// The dark colour sits 200 above the background in its lowest byte, so that it differs from
// the background whatever that is; clear areas are painted in colour 0, not cut out.
static uint32_t ObjectColour(int32_t flag, PelDrawing* vector) {
    uint32_t back = pelGetBackColor(vector);
    if (flag == 0) return 0;
    return ((back & 0xFFu) + 200u) % 256u;
}

// Pens arrive in points and are written in drawing units, through the file's own units factor
// (72 per inch, 72 / 25.4 per millimetre): dividing by 72 whatever the units would make every
// pen of a millimetre file 25.4 times too thin. Width rounds down and height rounds up, so a 1 by
// 1 pen at drawing scale 1 of an inch file comes out as width 0, height 1.
//
// With exact pens the pen arrives in drawing units already (PenOf) and each side is kept as it
// is, so that a circle's nib stays round. A pen far outside the int32 range (a huge aperture at
// a raised drawing scale) saturates instead of reaching an undefined conversion.
static void PenSize(const GraphicsState* state, int32_t width, int32_t height, int32_t* penWidth, int32_t* penHeight) {
    if (width == 0) width = 1;
    if (height == 0) height = 1;
    if (state->exactPens) {
        *penWidth = width;
        *penHeight = height;
        return;
    }
    *penWidth = TruncToInt32(std::floor(width * state->drawingScale / state->unitsFactor));
    *penHeight = TruncToInt32(std::ceil(height * state->drawingScale / state->unitsFactor));
}

// A pen record of the given size, as the record takes it.
static void FillSizedPen(PelPen* pen, int32_t flag, PelDrawing* vector, int32_t width, int32_t height) {
    uint32_t colour = ObjectColour(flag, vector);
    ostMemSet(pen, 0, (int32_t)sizeof(PelPen));
    pen->recordSize = (int32_t)sizeof(PelPen);
    pen->style = 0;
    pen->colour = colour;
    pen->reserved60 = 0;
    pen->width = width;
    pen->height = height;
}

void FillPenRecord(PelPen* pen, int32_t flag, PelDrawing* vector, const GraphicsState* state, int32_t width,
                   int32_t height) {
    int32_t penWidth, penHeight;
    PenSize(state, width, height, &penWidth, &penHeight);
    FillSizedPen(pen, flag, vector, penWidth, penHeight);
}

// The pen of a stroke `size` file units wide, with the load scaling in force: whole points,
// truncated, as the host keeps pens; with exact pens the size itself in drawing units, to the
// nearest unit.
int32_t PenOf(const GraphicsState* state, double size) {
    size *= state->loadScale;
    if (state->exactPens) return TruncToInt32(std::round(size * state->drawingScale));
    return TruncToInt32(size * state->unitsFactor);
}

// The 1 by 1 pen of a filled kind only stands in for the pen that the host's records must have.
// With exact pens nobody asked for an outline, so the shape is marked as painted by its fill
// alone; the painter still keeps shapes smaller than a pixel visible.
static void FillOutlinePen(PelPen* pen, int32_t flag, PelDrawing* vector, const GraphicsState* state) {
    FillPenRecord(pen, flag, vector, state, 1, 1);
    if (state->exactPens) pen->style = kPsNull;
}

static void FillBrushRecord(PelBrush* brush, int32_t flag, PelDrawing* vector) {
    uint32_t colour = ObjectColour(flag, vector);
    ostMemSet(brush, 0, (int32_t)sizeof(PelBrush));
    brush->recordSize = (int32_t)sizeof(PelBrush);
    brush->reserved4 = 0;
    brush->style = 0;
    brush->colour = colour;
    brush->reserved16 = 0;
}

// Clears the record (and, for the kinds that take a rotation, the rotation record with it),
// lets the library initialise it and writes its size and kind.
static void StartRecord(void* record, int32_t size, int32_t kind, PelRotation* turn) {
    ostMemSet(record, 0, size);
    if (turn != nullptr) ostMemSet(turn, 0, (int32_t)sizeof(*turn));
    pelInitObject(record);
    PelObjectHeader* header = (PelObjectHeader*)record;
    header->recordSize = size;
    header->kind = kind;
}

// Makes sure the drawing has an active layer; 1, or the code of the failed layer creation. A
// layer made here counts among the layers the reader added.
static int32_t EnsureActiveLayer(PelDrawing* vector, const GraphicsState* state) {
    PelLayerRef layer;
    ostMemSet(&layer, 0, (int32_t)sizeof(layer));
    if (pelGetActiveLayer(vector, &layer) == 1) return 1;
    int32_t result = AddDefaultLayer(vector, state);
    if (result == 1 && state->placement != nullptr) state->placement->layerEpoch += 1;
    return result;
}

// Adds the filled record to the active layer and, for a nonzero angle, has the library rotate
// it. Kinds without rotation (no rotation record) pass no object reference.
static int32_t AddToDrawing(PelDrawing* vector, const GraphicsState* state, int32_t kind, const void* record,
                            PelRotation* turn, double rotation) {
    int32_t result = EnsureActiveLayer(vector, state);
    if (result != 1) return result;
    PelObjectRef object;
    ostMemSet(&object, 0, (int32_t)sizeof(object));
    result = pelAddObject(vector, 0, kind, record, turn != nullptr ? &object : nullptr);
    if (turn == nullptr || rotation == 0.0 || result != 1) return result;
    turn->angle = rotation;
    return pelRotateObject(vector, turn, &object, kRotateMode, kRotateFlags);
}

static void SetXY(VectorPoint* point, double x, double y) {
    point->x = x;
    point->y = y;
}

static int32_t AddLine(PelDrawing* vector, const GraphicsState* state, const PlacedShape* shape) {
    PelLineRecord record;
    PelRotation turn;
    StartRecord(&record, (int32_t)sizeof(record), kPelLine, &turn);
    FillSizedPen(&record.pen, shape->flag, vector, shape->penWidth, shape->penHeight);
    SetXY(&record.start, shape->x0, shape->y0);
    SetXY(&record.end, shape->x1, shape->y1);
    return AddToDrawing(vector, state, kPelLine, &record, &turn, shape->rotation);
}

static int32_t AddRectangle(PelDrawing* vector, const GraphicsState* state, const PlacedShape* shape) {
    PelRectangleRecord record;
    PelRotation turn;
    StartRecord(&record, (int32_t)sizeof(record), kPelRectangle, &turn);
    FillOutlinePen(&record.pen, shape->flag, vector, state);
    FillBrushRecord(&record.brush, shape->flag, vector);
    SetXY(&record.corner1, shape->x0, shape->y0);
    SetXY(&record.corner2, shape->x1, shape->y1);
    return AddToDrawing(vector, state, kPelRectangle, &record, &turn, shape->rotation);
}

static int32_t AddPolygon(PelDrawing* vector, const GraphicsState* state, const PlacedShape* shape) {
    PelPolygonRecord record;
    PelRotation turn;
    StartRecord(&record, (int32_t)sizeof(record), kPelPolygon, &turn);
    FillOutlinePen(&record.pen, shape->flag, vector, state);
    FillBrushRecord(&record.brush, shape->flag, vector);
    record.points = (VectorPoint*)shape->points;
    record.count = shape->count;
    record.closed = 1;
    return AddToDrawing(vector, state, kPelPolygon, &record, &turn, shape->rotation);
}

static int32_t AddCircle(PelDrawing* vector, const GraphicsState* state, const PlacedShape* shape) {
    PelCircleRecord record;
    StartRecord(&record, (int32_t)sizeof(record), kPelCircle, nullptr);
    FillOutlinePen(&record.pen, shape->flag, vector, state);
    FillBrushRecord(&record.brush, shape->flag, vector);
    SetXY(&record.centre, shape->x0, shape->y0);
    record.radius = shape->radius;
    return AddToDrawing(vector, state, kPelCircle, &record, nullptr, 0.0);
}

static int32_t AddArc(PelDrawing* vector, const GraphicsState* state, const PlacedShape* shape) {
    PelArcRecord record;
    PelRotation turn;
    StartRecord(&record, (int32_t)sizeof(record), kPelArc, &turn);
    FillSizedPen(&record.pen, shape->flag, vector, shape->penWidth, shape->penHeight);
    SetXY(&record.centre, shape->x0, shape->y0);
    record.radius = shape->radius;
    record.startAngle = shape->start;
    record.sweepAngle = shape->sweep;
    return AddToDrawing(vector, state, kPelArc, &record, &turn, shape->rotation);
}

static int32_t AddChord(PelDrawing* vector, const GraphicsState* state, const PlacedShape* shape) {
    PelChordRecord record;
    StartRecord(&record, (int32_t)sizeof(record), kPelChord, nullptr);
    FillOutlinePen(&record.pen, shape->flag, vector, state);
    FillBrushRecord(&record.brush, shape->flag, vector);
    SetXY(&record.centre, shape->x0, shape->y0);
    record.radius = shape->radius;
    record.startAngle = shape->start;
    record.sweepAngle = shape->sweep;
    return AddToDrawing(vector, state, kPelChord, &record, nullptr, 0.0);
}

int32_t AddShape(PelDrawing* vector, const GraphicsState* state, const PlacedShape* shape) {
    switch (shape->kind) {
    case kPelLine: return AddLine(vector, state, shape);
    case kPelRectangle: return AddRectangle(vector, state, shape);
    case kPelPolygon: return AddPolygon(vector, state, shape);
    case kPelCircle: return AddCircle(vector, state, shape);
    case kPelArc: return AddArc(vector, state, shape);
    case kPelChord: return AddChord(vector, state, shape);
    default: return 1;
    }
}

int64_t PolygonWork(int64_t points) {
    if (points <= 0) return kCircleWork;
    return kCircleWork + (points * kPolygonPointsWork + kPointsPerWork - 1) / kPointsPerWork;
}

int64_t ShapeWork(const PlacedShape* shape) {
    switch (shape->kind) {
    case kPelPolygon: return PolygonWork(shape->count);
    case kPelLine:
    case kPelRectangle: return kLineWork;
    case kPelArc:
    case kPelChord: return kArcWork;
    default: return kCircleWork;
    }
}

bool WorkWithinBudget(const GraphicsState* state, int64_t work) {
    WorkBudget* budget = state->budget;
    if (budget == nullptr || budget->limit <= 0) return true;
    int64_t room = budget->limit > INT64_MAX / kWorkPerObject ? INT64_MAX : budget->limit * kWorkPerObject;
    if (budget->exceeded == 0 && work <= room - budget->spent) return true;
    budget->exceeded = 1;
    return false;
}

int32_t ChargeWork(const GraphicsState* state, int64_t work) {
    if (!WorkWithinBudget(state, work)) return -1;
    if (state->budget != nullptr) state->budget->spent += work;
    return 1;
}

typedef int32_t (*ShapeAdder)(PelDrawing* vector, const GraphicsState* state, const PlacedShape* shape);

// A shape goes straight to the drawing, as the record of its kind, unless a block is being
// recorded or a transform is in force (repeats unit).
static inline int32_t PlaceShape(PelDrawing* vector, const GraphicsState* state, const PlacedShape* shape,
                                 ShapeAdder add) {
    if (state->budget != nullptr && ChargeWork(state, ShapeWork(shape)) != 1) return -1;
    if (state->placement == nullptr || state->placement->active == 0) return add(vector, state, shape);
    return PlaceShapeThroughBlocks(vector, state, shape);
}

// The shape of a stroked kind, with its pen as the record takes it.
static PlacedShape StrokedShape(int32_t kind, int32_t flag, const GraphicsState* state, int32_t penWidth,
                                int32_t penHeight) {
    PlacedShape shape = {};
    shape.kind = kind;
    shape.flag = flag;
    PenSize(state, penWidth, penHeight, &shape.penWidth, &shape.penHeight);
    shape.squarePen = penWidth == penHeight;
    return shape;
}

static PlacedShape FilledShape(int32_t kind, int32_t flag) {
    PlacedShape shape = {};
    shape.kind = kind;
    shape.flag = flag;
    return shape;
}

int32_t AddLineObject(int32_t flag, PelDrawing* vector, const GraphicsState* state, int32_t penWidth, int32_t penHeight,
                      double x0, double y0, double x1, double y1, double rotation) {
    PlacedShape shape = StrokedShape(kPelLine, flag, state, penWidth, penHeight);
    shape.x0 = x0;
    shape.y0 = y0;
    shape.x1 = x1;
    shape.y1 = y1;
    shape.rotation = rotation;
    return PlaceShape(vector, state, &shape, AddLine);
}

int32_t AddRectangleObject(int32_t flag, PelDrawing* vector, const GraphicsState* state, double x0, double y0, double x1,
                           double y1, double rotation) {
    PlacedShape shape = FilledShape(kPelRectangle, flag);
    shape.x0 = x0;
    shape.y0 = y0;
    shape.x1 = x1;
    shape.y1 = y1;
    shape.rotation = rotation;
    return PlaceShape(vector, state, &shape, AddRectangle);
}

// The caller keeps the points and frees them as soon as this returns: the library copies them
// while the object is added.
int32_t AddPolygonObject(int32_t flag, PelDrawing* vector, const GraphicsState* state, const VectorPoint* points,
                         int32_t count, double rotation) {
    PlacedShape shape = FilledShape(kPelPolygon, flag);
    shape.points = points;
    shape.count = count;
    shape.rotation = rotation;
    return PlaceShape(vector, state, &shape, AddPolygon);
}

// The radius arrives unscaled; circles are the one kind whose size the emitter scales.
int32_t AddCircleObject(int32_t flag, PelDrawing* vector, const GraphicsState* state, double cx, double cy,
                        double radius) {
    PlacedShape shape = FilledShape(kPelCircle, flag);
    shape.x0 = cx;
    shape.y0 = cy;
    shape.radius = radius * state->drawingScale;
    return PlaceShape(vector, state, &shape, AddCircle);
}

int32_t AddArcObject(int32_t flag, PelDrawing* vector, const GraphicsState* state, int32_t penWidth, int32_t penHeight,
                     double cx, double cy, double radius, double startAngle, double sweepAngle, double rotation) {
    PlacedShape shape = StrokedShape(kPelArc, flag, state, penWidth, penHeight);
    shape.x0 = cx;
    shape.y0 = cy;
    shape.radius = radius;
    shape.start = startAngle;
    shape.sweep = sweepAngle;
    shape.rotation = rotation;
    return PlaceShape(vector, state, &shape, AddArc);
}

int32_t AddChordObject(int32_t flag, PelDrawing* vector, const GraphicsState* state, double cx, double cy, double radius,
                       double startAngle, double sweepAngle) {
    PlacedShape shape = FilledShape(kPelChord, flag);
    shape.x0 = cx;
    shape.y0 = cy;
    shape.radius = radius;
    shape.start = startAngle;
    shape.sweep = sweepAngle;
    return PlaceShape(vector, state, &shape, AddChord);
}

// Every call adds a fresh layer, even when one of that name exists: each layer polarity
// statement starts a layer of its own.
int32_t AddDefaultLayer(PelDrawing* vector, const GraphicsState* state) {
    if (ChargeWork(state, kLayerWork) != 1) return -1;
    PelLayerRecord record;
    ostMemSet(&record, 0, (int32_t)sizeof(record));
    record.recordSize = (int32_t)sizeof(record);
    for (int32_t i = 0; i < kLayerNameUnits - 1 && kDefaultLayerName[i] != 0; i++) record.name[i] = kDefaultLayerName[i];
    record.visible = 1;
    record.reserved136 = 0;
    record.reserved140 = 0;
    PelLayerRef layer;
    ostMemSet(&layer, 0, (int32_t)sizeof(layer));
    int32_t result = pelAddLayer(vector, &record, &layer, kAddLayerFlags);
    if (result != 1) return result;
    pelSetActiveLayer(vector, &layer);
    return 1;
}

// Starts an empty outline of 20 points. A block still held from an outline that was never
// flushed is released first rather than leaked.
int32_t PointBufferStart(PointBuffer* buffer) {
    ReleaseBlock(buffer->points, GBR_TAG);
    ReleaseBlock(buffer->arcs, GBR_TAG);
    buffer->arcs = nullptr;
    buffer->arcCount = 0;
    buffer->capacity = kPointBufferStep;
    buffer->count = 0;
    buffer->points = (VectorPoint*)ostAlloc(1, kPointBufferStep, GBR_TAG);
    if (buffer->points == nullptr) return -1;
    ostMemSet(buffer->points, 0, kPointBufferStep);
    return 1;
}

// Stores the point and grows the array as soon as it is full, so there is always room for the
// next one. After a failed growth the buffer holds no block and the outline is lost; a buffer
// without a block takes no points at all rather than writing through a null pointer.
int32_t PointBufferAppend(PointBuffer* buffer, double x, double y) {
    if (buffer->points == nullptr) return -1;
    VectorPoint* point = &buffer->points[buffer->count];
    point->x = x;
    point->y = y;
    point->z = 0.0;
    buffer->count++;
    if (buffer->count < buffer->capacity / kPointSize) return 1;
    int32_t filled = buffer->capacity;
    int32_t size = GrownBlockSize(filled, kPointBufferStep);
    VectorPoint* grown = nullptr;
    // A capacity that cannot grow any more fails like a refused reallocation.
    if (size > 0) {
        buffer->capacity = size;
        grown = (VectorPoint*)ostRealloc(buffer->points, size, GBR_TAG);
    }
    if (grown == nullptr) {
        ReleaseBlock(buffer->points, GBR_TAG);
        buffer->points = nullptr;
        return -1;
    }
    buffer->points = grown;
    ostMemSet(&buffer->points[buffer->count], 0, size - filled);
    return 1;
}

void PointBufferRelease(PointBuffer* buffer) {
    ReleaseBlock(buffer->points, GBR_TAG);
    buffer->points = nullptr;
    ReleaseBlock(buffer->arcs, GBR_TAG);
    buffer->arcs = nullptr;
    buffer->arcCount = 0;
    buffer->active = 0;
}

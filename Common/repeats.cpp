// Repeats and transforms: the shapes of a step and repeat or an aperture block are recorded as
// the emitter makes them and placed again, moved, mirrored, turned and scaled; load mirroring,
// rotation and scaling change the shapes of a flash about its flash point; the image rotation
// turns everything that reaches the drawing.
//
// A shape passes three stages on its way from an emitter: the transform of the flash being drawn
// (PlaceShapeThroughBlocks), the blocks being recorded, and the drawing, where the image rotation
// is applied last (SinkShape). Copies enter at the second stage, so that a copy made inside a
// block is recorded there as any other shape.
#include <cmath>
#include <utility>

#include "apertures.h"
#include "drawing.h"
#include "reader.h"
#include "tool.h"

static const HostWChar kModule[] = u"Common/repeats";

constexpr double kRadiansPerDegree = 3.14159265358979323846 / 180.0;

// ---- Transforms ----

static const double kQuarterCosine[4] = {1.0, 0.0, -1.0, 0.0};
static const double kQuarterSine[4] = {0.0, 1.0, 0.0, -1.0};

// An angle from 0 up to 360 degrees; one that is not a number (or infinite) is no turn.
static double NormalisedDegrees(double degrees) {
    double turn = std::fmod(degrees, 360.0);
    if (!(turn == turn)) return 0.0;
    if (turn < 0.0) turn += 360.0;
    return turn < 360.0 ? turn : 0.0;
}

// 0 to 3 for a whole number of quarter turns (of an angle from 0 up to 360), else -1. Whole
// quarter turns are taken exactly, so that they move nothing off the coordinate grid.
static int32_t QuarterTurnsOf(double degrees) {
    for (int32_t q = 0; q < 4; q++) {
        if (degrees == 90.0 * q) return q;
    }
    return -1;
}

void TurnTransform(double degrees, ShapeTransform* transform) {
    *transform = ShapeTransform{};
    transform->mirrorX = 1.0;
    transform->mirrorY = 1.0;
    transform->scale = 1.0;
    transform->degrees = NormalisedDegrees(degrees);
    transform->quarterTurns = QuarterTurnsOf(transform->degrees);
    if (transform->quarterTurns >= 0) {
        transform->cosine = kQuarterCosine[transform->quarterTurns];
        transform->sine = kQuarterSine[transform->quarterTurns];
    } else {
        transform->cosine = std::cos(transform->degrees * kRadiansPerDegree);
        transform->sine = std::sin(transform->degrees * kRadiansPerDegree);
    }
}

void LoadTransform(const GraphicsState* state, ShapeTransform* transform) {
    TurnTransform(state->loadRotation, transform);
    transform->mirrorX = (state->loadMirror & kLoadMirrorX) != 0 ? -1.0 : 1.0;
    transform->mirrorY = (state->loadMirror & kLoadMirrorY) != 0 ? -1.0 : 1.0;
    transform->scale = state->loadScale;
}

// A transform that only moves keeps every other coordinate bit for bit.
static bool MovesOnly(const ShapeTransform* t) {
    return t->mirrorX == 1.0 && t->mirrorY == 1.0 && t->quarterTurns == 0 && t->scale == 1.0;
}

// A point at the pivot lands on the move exactly; a transform that only moves adds the same
// offset to every point.
static void MapPoint(const ShapeTransform* t, double x, double y, double* mappedX, double* mappedY) {
    if (MovesOnly(t)) {
        *mappedX = x + (t->moveX - t->pivotX);
        *mappedY = y + (t->moveY - t->pivotY);
        return;
    }
    double u = (x - t->pivotX) * t->mirrorX;
    double v = (y - t->pivotY) * t->mirrorY;
    *mappedX = (u * t->cosine - v * t->sine) * t->scale + t->moveX;
    *mappedY = (u * t->sine + v * t->cosine) * t->scale + t->moveY;
}

// Mirroring one axis reverses the sense of every turn.
static double TurnSense(const ShapeTransform* t) { return t->mirrorX * t->mirrorY; }

// The start of an arc of `sweep` degrees from `start`, counter-clockwise, once transformed. A
// mirror reverses the arc's direction, so its other end becomes its start.
static double MapStartAngle(const ShapeTransform* t, double start, double sweep) {
    if (t->mirrorX == 1.0 && t->mirrorY == 1.0 && t->degrees == 0.0) return start;
    double mapped = start;
    if (t->mirrorX < 0.0 && t->mirrorY < 0.0) {
        mapped = start + 180.0;
    } else if (t->mirrorX < 0.0) {
        mapped = 180.0 - (start + sweep);
    } else if (t->mirrorY < 0.0) {
        mapped = -(start + sweep);
    }
    return NormalisedDegrees(mapped + t->degrees);
}

// A stroked shape's pen: scaled with the shape when the transform says so, its sides exchanged
// by an odd number of quarter turns unless it is square. Other turns keep the pen as it is: a
// pen has no angle.
static void MapPen(const ShapeTransform* t, PlacedShape* shape) {
    if (t->scalesPens && t->scale != 1.0) {
        shape->penWidth = TruncToInt32(std::round(shape->penWidth * t->scale));
        shape->penHeight = TruncToInt32(std::round(shape->penHeight * t->scale));
    }
    if (!shape->squarePen && (t->quarterTurns == 1 || t->quarterTurns == 3)) {
        int32_t width = shape->penWidth;
        shape->penWidth = shape->penHeight;
        shape->penHeight = width;
    }
}

// A rectangle keeps its kind. Under whole quarter turns its corners are mapped and stay opposite
// corners of an upright rectangle; its own turn about its centre keeps its size and only changes
// sense with a mirror. Under any other turn its centre is mapped and the turn is added to its
// own, which the vector library applies; a sum of whole quarter turns is taken out again, with
// the sides exchanged for an odd one.
static void MapRectangle(const ShapeTransform* t, PlacedShape* shape) {
    if (t->quarterTurns >= 0) {
        MapPoint(t, shape->x0, shape->y0, &shape->x0, &shape->y0);
        MapPoint(t, shape->x1, shape->y1, &shape->x1, &shape->y1);
        // The lower left corner first again, as the flashes give it.
        if (shape->x0 > shape->x1) std::swap(shape->x0, shape->x1);
        if (shape->y0 > shape->y1) std::swap(shape->y0, shape->y1);
        shape->rotation *= TurnSense(t);
        return;
    }
    double cx, cy;
    MapPoint(t, (shape->x0 + shape->x1) / 2.0, (shape->y0 + shape->y1) / 2.0, &cx, &cy);
    double halfWidth = std::fabs(shape->x1 - shape->x0) / 2.0 * t->scale;
    double halfHeight = std::fabs(shape->y1 - shape->y0) / 2.0 * t->scale;
    double rotation = NormalisedDegrees(shape->rotation * TurnSense(t) + t->degrees);
    int32_t quarters = QuarterTurnsOf(rotation);
    if (quarters >= 0) {
        rotation = 0.0;
        if (quarters % 2 == 1) {
            double half = halfWidth;
            halfWidth = halfHeight;
            halfHeight = half;
        }
    }
    shape->x0 = cx - halfWidth;
    shape->y0 = cy - halfHeight;
    shape->x1 = cx + halfWidth;
    shape->y1 = cy + halfHeight;
    shape->rotation = rotation;
}

// The vector library turns an object about a centre of its own choosing (its records give only
// the angle). A rectangle's centre is its centre whatever the library, so a rectangle keeps its
// kind and hands a turn that is not a quarter turn to the library; for lines, polygons and arcs
// the library's centre is not known, so their points are turned here, as the macro primitives
// turn theirs. An angle the library still applies to them, given by the shape's maker, is about
// their own centre, which moves with them: it only changes sense with a mirror. Circles and
// chords take no turn from the library at all.
void TransformShape(const ShapeTransform* t, PlacedShape* shape, VectorPoint* points) {
    switch (shape->kind) {
    case kPelLine:
        MapPoint(t, shape->x0, shape->y0, &shape->x0, &shape->y0);
        MapPoint(t, shape->x1, shape->y1, &shape->x1, &shape->y1);
        shape->rotation *= TurnSense(t);
        MapPen(t, shape);
        return;
    case kPelRectangle:
        MapRectangle(t, shape);
        return;
    case kPelPolygon:
        for (int32_t i = 0; i < shape->count; i++) {
            double x, y;
            MapPoint(t, shape->points[i].x, shape->points[i].y, &x, &y);
            points[i].x = x;
            points[i].y = y;
            points[i].z = 0.0;
        }
        shape->points = points;
        shape->rotation *= TurnSense(t);
        return;
    case kPelArc:
        shape->rotation *= TurnSense(t);
        MapPen(t, shape);
        [[fallthrough]];
    case kPelChord:
        shape->start = MapStartAngle(t, shape->start, shape->sweep);
        [[fallthrough]];
    case kPelCircle:
        MapPoint(t, shape->x0, shape->y0, &shape->x0, &shape->y0);
        shape->radius *= t->scale;
        return;
    default:
        return;
    }
}

// ---- Blocks ----

void UpdatePlacement(Placement* placement) {
    placement->active = placement->openCount > 0 || placement->apertureTransformed != 0 ||
                        placement->imageQuarterTurns != 0;
}

// Makes room for `needed` entries of `entrySize` bytes in a block that grows as the reader's
// arrays do (GrownBlockSize), allocating it the first time. 1, or -1 when it cannot grow; the
// block then stays as it was.
static int32_t MakeRoom(void** block, int32_t* room, int64_t needed, int32_t entrySize) {
    int32_t step = kArrayStep * entrySize;
    if (needed <= *room) return 1;
    int64_t size = *room > 0 ? (int64_t)*room * entrySize : step;
    while (size < needed * entrySize) {
        int32_t grown = GrownBlockSize((int32_t)size, step);
        if (grown < 0) return -1;
        size = grown;
    }
    void* moved = *block == nullptr ? ostAlloc(1, (int32_t)size, GBR_TAG) : ostRealloc(*block, (int32_t)size, GBR_TAG);
    if (moved == nullptr) return -1;
    *block = moved;
    *room = (int32_t)(size / entrySize);
    return 1;
}

static int32_t MakeScratchRoom(Placement* placement, int32_t count) {
    return MakeRoom((void**)&placement->scratch, &placement->scratchRoom, count, (int32_t)sizeof(VectorPoint));
}

// The image rotation has points of its own: the points it turns may be the scratch points of an
// earlier transform, which a block still records as they were.
static int32_t MakeImageScratchRoom(Placement* placement, int32_t count) {
    return MakeRoom((void**)&placement->imageScratch, &placement->imageScratchRoom, count, (int32_t)sizeof(VectorPoint));
}

// Keeps a copy of the shape, its points included, at the end of the block. For a step and repeat
// it notes the layer of its first shape and whether later ones went to other layers.
static int32_t RecordShape(ShapeBlock* block, PelDrawing* vector, const GraphicsState* state, const PlacedShape* shape) {
    int32_t count = shape->kind == kPelPolygon ? shape->count : 0;
    if (ChargeWork(state, 2 * ShapeWork(shape)) != 1) return -1;
    if (block->shapeCount == INT32_MAX || count < 0 || (int64_t)block->pointCount + count > INT32_MAX) return -1;
    if (MakeRoom((void**)&block->shapes, &block->shapeRoom, (int64_t)block->shapeCount + 1,
                 (int32_t)sizeof(RecordedShape)) != 1)
        return -1;
    if (count > 0 && MakeRoom((void**)&block->points, &block->pointRoom, (int64_t)block->pointCount + count,
                              (int32_t)sizeof(VectorPoint)) != 1)
        return -1;
    int32_t epoch = state->placement->layerEpoch;
    if (block->kind == kBlockStepRepeat) {
        if (block->shapeCount == 0) {
            block->firstEpoch = epoch;
            ostMemSet(&block->firstLayer, 0, (int32_t)sizeof block->firstLayer);
            pelGetActiveLayer(vector, &block->firstLayer);
        } else if (epoch != block->firstEpoch) {
            block->manyLayers = 1;
        }
    }
    RecordedShape* kept = &block->shapes[block->shapeCount];
    kept->shape = *shape;
    kept->shape.points = nullptr;
    kept->drawingScale = state->drawingScale;
    FileOriginInDrawing(state, &kept->originX, &kept->originY);
    kept->firstPoint = block->pointCount;
    kept->layerEpoch = epoch;
    for (int32_t i = 0; i < count; i++) block->points[block->pointCount + i] = shape->points[i];
    block->pointCount += count;
    block->shapeCount += 1;
    return 1;
}

// The shape as it reaches the drawing: turned by the image rotation, about the origin.
static int32_t AddToImage(PelDrawing* vector, const GraphicsState* state, const PlacedShape* shape) {
    Placement* placement = state->placement;
    if (placement->imageQuarterTurns == 0) return AddShape(vector, state, shape);
    if (shape->kind == kPelPolygon && MakeImageScratchRoom(placement, shape->count) != 1) return -1;
    ShapeTransform turn;
    TurnTransform(90.0 * placement->imageQuarterTurns, &turn);
    PlacedShape turned = *shape;
    TransformShape(&turn, &turned, placement->imageScratch);
    return AddShape(vector, state, &turned);
}

// A shape made while `level` blocks are open: it is recorded by each of them from the innermost
// outwards, up to the first aperture block, which keeps it for its flashes; when none of them is
// an aperture block it is drawn as well, first, so that a layer it brings into being is known
// when it is recorded.
static int32_t SinkShape(PelDrawing* vector, const GraphicsState* state, const PlacedShape* shape, int32_t level) {
    Placement* placement = state->placement;
    int32_t lowest = level;
    while (lowest > 0 && placement->open[lowest - 1]->kind != kBlockAperture) lowest--;
    bool drawn = lowest == 0;
    if (!drawn) lowest -= 1;
    if (drawn) {
        int32_t result = AddToImage(vector, state, shape);
        if (result != 1) return result;
    }
    for (int32_t i = level - 1; i >= lowest; i--) {
        if (RecordShape(placement->open[i], vector, state, shape) != 1) return -1;
    }
    return 1;
}

int32_t PlaceShapeThroughBlocks(PelDrawing* vector, const GraphicsState* state, const PlacedShape* shape) {
    Placement* placement = state->placement;
    if (placement->apertureTransformed == 0) return SinkShape(vector, state, shape, placement->openCount);
    if (shape->kind == kPelPolygon && MakeScratchRoom(placement, shape->count) != 1) return -1;
    PlacedShape changed = *shape;
    TransformShape(&placement->aperture, &changed, placement->scratch);
    return SinkShape(vector, state, &changed, placement->openCount);
}

void BeginApertureTransform(ReaderContext* context) {
    Placement* placement = &context->placement;
    const GraphicsState* state = &context->state;
    LoadTransform(state, &placement->aperture);
    // About the flash point: the shapes arrive placed at it already.
    placement->aperture.pivotX = state->currentX;
    placement->aperture.pivotY = state->currentY;
    placement->aperture.moveX = state->currentX;
    placement->aperture.moveY = state->currentY;
    placement->apertureTransformed = 1;
    UpdatePlacement(placement);
}

void EndApertureTransform(ReaderContext* context) {
    context->placement.apertureTransformed = 0;
    UpdatePlacement(&context->placement);
}

// A recorded shape of the block, transformed into the placement's scratch points.
static int32_t PlacedCopy(const GraphicsState* state, const ShapeBlock* block, const RecordedShape* kept,
                          const ShapeTransform* transform, PlacedShape* copy) {
    Placement* placement = state->placement;
    *copy = kept->shape;
    if (ChargeWork(state, ShapeWork(copy)) != 1) return -1;
    if (copy->kind == kPelPolygon) {
        if (MakeScratchRoom(placement, copy->count) != 1) return -1;
        copy->points = block->points + kept->firstPoint;
    }
    TransformShape(transform, copy, placement->scratch);
    return 1;
}

void ReleaseShapeBlock(ShapeBlock* block) {
    if (block == nullptr) return;
    ReleaseBlock(block->shapes, GBR_TAG);
    ReleaseBlock(block->points, GBR_TAG);
    ReleaseBlock(block, GBR_TAG);
}

void ReleasePlacement(Placement* placement) {
    for (int32_t i = 0; i < placement->openCount; i++) ReleaseShapeBlock(placement->open[i]);
    ReleaseBlock(placement->scratch, GBR_TAG);
    ReleaseBlock(placement->imageScratch, GBR_TAG);
    ostMemSet(placement, 0, (int32_t)sizeof *placement);
}

bool StepRepeatOnTop(const ReaderContext* context) {
    const Placement* placement = &context->placement;
    return placement->openCount > 0 && placement->open[placement->openCount - 1]->kind == kBlockStepRepeat;
}

bool ApertureBlockOpen(const ReaderContext* context) {
    const Placement* placement = &context->placement;
    for (int32_t i = 0; i < placement->openCount; i++) {
        if (placement->open[i]->kind == kBlockAperture) return true;
    }
    return false;
}

// A new empty block on top of the open ones. 1, 0 when as many are open as may be, -1 when it
// cannot be allocated.
static int32_t PushBlock(ReaderContext* context, int32_t kind, ShapeBlock** pushed) {
    Placement* placement = &context->placement;
    if (placement->openCount >= kMaxOpenBlocks)
        return NoteReaderRefusal(context, kRefusalNesting, placement->openCount + 1, kMaxOpenBlocks);
    ShapeBlock* block = (ShapeBlock*)ostAlloc(1, (int32_t)sizeof(ShapeBlock), GBR_TAG);
    if (block == nullptr) return -1;
    ostMemSet(block, 0, (int32_t)sizeof(ShapeBlock));
    block->kind = kind;
    block->open = 1;
    placement->open[placement->openCount++] = block;
    UpdatePlacement(placement);
    *pushed = block;
    return 1;
}

static ShapeBlock* PopBlock(Placement* placement) {
    ShapeBlock* block = placement->open[--placement->openCount];
    placement->open[placement->openCount] = nullptr;
    block->open = 0;
    UpdatePlacement(placement);
    return block;
}

// ---- Step and repeat ----

int32_t OpenStepRepeat(ReaderContext* context, int32_t xCount, int32_t yCount, double xStep, double yStep) {
    const GraphicsState* state = &context->state;
    ShapeBlock* block = nullptr;
    int32_t result = PushBlock(context, kBlockStepRepeat, &block);
    if (result != 1) return result;
    block->xCount = xCount;
    block->yCount = yCount;
    // The steps are decimals in file units, not coordinate data; the image's mirror and scale
    // move them as they move the coordinates.
    block->xStep = xStep * state->mirrorA * state->scaleA;
    block->yStep = yStep * state->mirrorB * state->scaleB;
    block->swapped = state->axisSwap;
    return 1;
}

// When the block's shapes went to several layers (a polarity statement inside it), every copy
// takes layers of its own in the same way: a layer of the copy for each layer of the original.
// Copies then lie over each other in the order they are made, as a file that wrote each copy
// out with its polarity statements would have them; on the original layers every copy of the
// first layer would lie under every copy of the second.
static int32_t PlaceStepRepeatCopy(ReaderContext* context, const ShapeBlock* block, int32_t i, int32_t j,
                                   bool ownLayers) {
    Placement* placement = &context->placement;
    const GraphicsState* state = &context->state;
    int32_t epoch = 0;
    for (int32_t k = 0; k < block->shapeCount; k++) {
        const RecordedShape* kept = &block->shapes[k];
        if (ownLayers && (k == 0 || kept->layerEpoch != epoch)) {
            int32_t added = AddDefaultLayer(context->drawing, state);
            if (added != 1) return added;
            placement->layerEpoch += 1;
            epoch = kept->layerEpoch;
        }
        // Each copy is the original moved by i steps along X and j along Y, at the drawing
        // scale the original was made at.
        ShapeTransform move;
        TurnTransform(0.0, &move);
        double alongX = i * block->xStep * kept->drawingScale;
        double alongY = j * block->yStep * kept->drawingScale;
        move.moveX = block->swapped ? alongY : alongX;
        move.moveY = block->swapped ? alongX : alongY;
        PlacedShape copy;
        if (PlacedCopy(state, block, kept, &move, &copy) != 1) return -1;
        int32_t result = SinkShape(context->drawing, state, &copy, placement->openCount);
        if (result != 1) return result;
    }
    return 1;
}

// The original was drawn as it was read; the copies follow it, whole copies one after another,
// up the Y axis first and then along X, as the standard orders them. Copies of a block whose
// shapes all went to one layer go to that layer.
static int32_t PlaceStepRepeatCopies(ReaderContext* context, const ShapeBlock* block) {
    Placement* placement = &context->placement;
    if (block->shapeCount == 0) return 1;
    bool toDrawing = !ApertureBlockOpen(context);
    bool ownLayers = toDrawing && block->manyLayers;
    PelLayerRef active;
    ostMemSet(&active, 0, (int32_t)sizeof active);
    bool switched = false;
    if (toDrawing && !ownLayers && placement->layerEpoch != block->firstEpoch) {
        pelGetActiveLayer(context->drawing, &active);
        pelSetActiveLayer(context->drawing, &block->firstLayer);
        switched = true;
    }
    int32_t result = 1;
    // The copy loop of a step and repeat.
    for (int32_t i = 0; i < block->xCount && result == 1; i++) {
        for (int32_t j = 0; j < block->yCount && result == 1; j++) {
            if (i == 0 && j == 0) continue;
            result = PlaceStepRepeatCopy(context, block, i, j, ownLayers);
        }
    }
    if (switched) pelSetActiveLayer(context->drawing, &active);
    return result;
}

int32_t CloseStepRepeat(ReaderContext* context) {
    if (!StepRepeatOnTop(context)) return 1;
    ShapeBlock* block = PopBlock(&context->placement);
    int32_t result = PlaceStepRepeatCopies(context, block);
    ReleaseShapeBlock(block);
    return result;
}

// ---- Aperture blocks ----

int32_t OpenApertureBlock(ReaderContext* context, int32_t number) {
    ShapeBlock* block = nullptr;
    int32_t result = PushBlock(context, kBlockAperture, &block);
    if (result != 1) return result;
    block->number = number;
    block->drawnBefore = context->state.drawnFlag;
    // The aperture exists from here on, so that a flash of it inside its own definition is found
    // and refused; the block becomes its own when the definition closes.
    Aperture* aperture = nullptr;
    if (StartBlockAperture(context, number, &aperture) != 1) return -1;
    aperture->block = block;
    return 1;
}

int32_t CloseApertureBlock(ReaderContext* context) {
    Placement* placement = &context->placement;
    if (!ApertureBlockOpen(context)) return 1;
    // A step and repeat opened inside the block and left open ends with it.
    while (StepRepeatOnTop(context)) {
        int32_t result = CloseStepRepeat(context);
        if (result != 1) return result;
    }
    ShapeBlock* block = PopBlock(placement);
    context->state.drawnFlag = block->drawnBefore;
    // The definition started the aperture; a later definition of the same number inside the
    // block may have taken it over, and gives way again here.
    Aperture* aperture = ApertureByNumber(context, block->number);
    if (aperture == nullptr) {
        ReleaseShapeBlock(block);
        return 1;
    }
    GiveApertureBlock(aperture, block);
    return 1;
}

// Shapes of the block are in drawing units, at the drawing scale they were made at, and lie
// about the file's origin where it was then (offsets move it off the drawing's origin): each is
// brought to the scale of the flash, mirrored, turned and scaled about that origin as the load
// transform says, and the origin moved to the flash point. Under clear polarity every shape takes
// the opposite of its own polarity, in every block nested inside as well.
int32_t FlashApertureBlock(ReaderContext* context, Aperture* aperture) {
    Placement* placement = &context->placement;
    GraphicsState* state = &context->state;
    ShapeBlock* block = aperture->block;
    state->drawnFlag = 1;
    if (block->open) return NoteReaderRefusal(context, kRefusalBlockInsideItself, aperture->number, 0.0);
    ShapeTransform place;
    LoadTransform(state, &place);
    place.moveX = state->currentX;
    place.moveY = state->currentY;
    place.scalesPens = 1;
    double loadScale = place.scale;
    // In a negative image the layer polarity changes no shape's colour (ExposureFlag), so
    // neither does it turn a block's shapes over there.
    bool toggled = state->layerPolarity == 1 && state->imagePolarity == 0;
    // The copy loop of a block flash: every shape of the block, once.
    for (int32_t k = 0; k < block->shapeCount; k++) {
        const RecordedShape* kept = &block->shapes[k];
        place.scale = loadScale * (state->drawingScale / kept->drawingScale);
        place.pivotX = kept->originX;
        place.pivotY = kept->originY;
        PlacedShape copy;
        if (PlacedCopy(state, block, kept, &place, &copy) != 1) return -1;
        if (toggled) copy.flag = copy.flag != 0 ? 0 : 1;
        int32_t result = SinkShape(context->drawing, state, &copy, placement->openCount);
        if (result != 1) return result;
    }
    return 1;
}

int32_t CloseOpenBlocks(ReaderContext* context) {
    while (context->placement.openCount > 0) {
        int32_t result = StepRepeatOnTop(context) ? CloseStepRepeat(context) : CloseApertureBlock(context);
        if (result != 1) return result;
    }
    return 1;
}

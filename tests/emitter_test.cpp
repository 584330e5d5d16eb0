// The object emitter: records, colours, pens, the default layer, rotation and the point buffer.
#include <gtest/gtest.h>

#include "Common/drawing.h"
#include "Common/reader.h"
#include "cli/inspect.h"
#include "ostrand/ostrand_ext.h"
#include "pellumin/pellumin_ext.h"
#include "tests/reader_helpers.h"

namespace {

// Drives the functions that append lines, circles, polygons and other objects to a drawing, then
// reads the result back through the pelx inspection calls and `Objects()`. The first tests share
// the fixture's `drawing` and `state`: a test sets scale, units or background, adds objects, and
// compares status codes and stored records. Faults are armed before the call they are meant for,
// and 1 is the status for success. The closing tests cover the polarity rule and the growing point
// buffer with structures of their own and need no drawing.
class EmitterTest : public reader::DrawingTest {};

TEST_F(EmitterTest, FirstObjectCreatesLayer1AndLaterOnesReuseIt) {
    ASSERT_EQ(pelxLayerCount(&drawing), 0);
    EXPECT_EQ(AddLineObject(1, &drawing, &state, 72, 72, 0, 0, 1, 1, 0.0), 1);
    EXPECT_EQ(AddCircleObject(1, &drawing, &state, 0, 0, 1), 1);
    ASSERT_EQ(pelxLayerCount(&drawing), 1);
    EXPECT_EQ(pelxLayerName(&drawing, 0), u"Layer1");
    EXPECT_EQ(pelxObjectCount(&drawing), 2);
}

TEST_F(EmitterTest, EveryDefaultLayerCallAddsALayerThatBecomesActive) {
    ASSERT_EQ(AddDefaultLayer(&drawing, &state), 1);
    ASSERT_EQ(AddDefaultLayer(&drawing, &state), 1);
    ASSERT_EQ(AddRectangleObject(1, &drawing, &state, 0, 0, 1, 1, 0.0), 1);
    // Both layers carry the name Layer1, so the index tells them apart. The rectangle lands on
    // index 1 and adds no third layer, because an active layer already exists.
    ASSERT_EQ(pelxLayerCount(&drawing), 2);
    EXPECT_EQ(pelxLayerName(&drawing, 1), u"Layer1");
    auto objects = Objects();
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0].layer, 1);
}

TEST_F(EmitterTest, FailedLayerCreationAddsNothingAndPassesItsCode) {
    // The fault hits the next call of that kind and returns the given code. The layer comes before
    // the object, so a failure here must leave both counts at zero.
    pelxFailCall(kPelxAddLayer, 1, -77);
    EXPECT_EQ(AddChordObject(1, &drawing, &state, 0, 0, 1, 0, 180), -77);
    EXPECT_EQ(pelxObjectCount(&drawing), 0);
    EXPECT_EQ(pelxLayerCount(&drawing), 0);
}

TEST_F(EmitterTest, FailedAddPassesItsCodeAndIsNotRotated) {
    pelxFailCall(kPelxAddObject, 1, -33);
    pelxFailCall(kPelxRotateObject, 1, -55);
    EXPECT_EQ(AddLineObject(1, &drawing, &state, 1, 1, 0, 0, 1, 0, 30.0), -33);
    // The rotate fault is still armed: the failed add never reached the rotation.
    EXPECT_EQ(AddLineObject(1, &drawing, &state, 1, 1, 0, 0, 1, 0, 30.0), -55);
}

TEST_F(EmitterTest, RotationIsHandedOverOnlyWhenNonzero) {
    pelxFailCall(kPelxRotateObject, 1, -55);
    VectorPoint points[3] = {{0, 0, 0, {}}, {1, 0, 0, {}}, {0, 1, 0, {}}};
    EXPECT_EQ(AddPolygonObject(1, &drawing, &state, points, 3, 0.0), 1);
    // The armed fault fires only at the first real rotation.
    EXPECT_EQ(AddArcObject(1, &drawing, &state, 1, 1, 0, 0, 1, 0, 90, 12.5), -55);
    EXPECT_EQ(AddRectangleObject(1, &drawing, &state, 0, 0, 1, 1, -45.0), 1);
    EXPECT_EQ(AddLineObject(1, &drawing, &state, 1, 1, 2, 2, 4, 2, 90.0), 1);
    auto objects = Objects();
    // The arc counts as the fourth object although its call returned -55: it was already added
    // when its rotation failed. Indexes 2 and 3 are therefore the rectangle and the line.
    ASSERT_EQ(objects.size(), 4u);
    EXPECT_EQ(objects[0].rotation, 0.0);
    EXPECT_FALSE(objects[0].rotated);
    EXPECT_EQ(objects[2].rotation, -45.0);
    // The rotation record carries nothing but the angle: each object turns about its own centre.
    struct Turned {
        size_t index;
        double pivotX, pivotY;
    } turned[] = {{2, 0.5, 0.5}, {3, 3, 2}};
    // The pivots are midpoints: the unit square gives (0.5, 0.5), and the line from (2, 2) to (4,
    // 2) gives (3, 2).
    for (const Turned& t : turned) {
        EXPECT_TRUE(objects[t.index].rotated) << t.index;
        EXPECT_EQ(objects[t.index].pivotX, t.pivotX) << t.index;
        EXPECT_EQ(objects[t.index].pivotY, t.pivotY) << t.index;
    }
}

// With a nonzero flag the expected colour is 200 plus the low byte of the background, wrapped at
// 256: 0xFF gives 455 - 256 = 199, 0x37 gives 255 and 0x38 wraps to 0. The higher bytes do not
// count. Flag 0 gives 0 on any background, and flag 5 acts like 1.
TEST_F(EmitterTest, ColourFollowsFlagAndBackground) {
    struct Case {
        uint32_t back;
        int32_t flag;
        uint32_t colour;
    } cases[] = {
        {0x000000, 1, 200}, {0x0000FF, 1, 199}, {0xFFFF37, 1, 255}, {0x000038, 1, 0}, {0x0000FF, 0, 0}, {0x000000, 5, 200},
    };
    for (const Case& c : cases) {
        pelxSetBackColor(&drawing, c.back);
        ASSERT_EQ(AddRectangleObject(c.flag, &drawing, &state, 0, 0, 1, 1, 0.0), 1);
        auto objects = Objects();
        EXPECT_EQ(objects.back().colour, c.colour) << "background " << c.back << " flag " << c.flag;
        EXPECT_EQ(objects.back().fill, c.colour) << "background " << c.back << " flag " << c.flag;
    }
}

// Both sides are size × scale / units, the width floored and the height raised to the next whole
// number, with 1 as the least height. So 100 / 72 = 1.39 gives 1 by 2, while 36 × 10 / 72 is
// exactly 5 and gives 5 by 5.
TEST_F(EmitterTest, PenWidthRoundsDownAndHeightUp) {
    constexpr double kInch = 72.0, kMillimetre = 72.0 / 25.4;
    struct Case {
        int32_t width, height;
        double scale, units;
        int32_t penWidth, penHeight;
    } cases[] = {
        {0, 0, 1.0, kInch, 0, 1},     {72, 72, 1.0, kInch, 1, 1},   {100, 100, 1.0, kInch, 1, 2},
        {1, 1, 100.0, kInch, 1, 2},   {36, 36, 10.0, kInch, 5, 5},  {143, 145, 1.0, kInch, 1, 3},
        // Points to millimetres: a 0.5 mm track is 14 points, 4.9 mm at scale 1.
        {14, 14, 1.0, kMillimetre, 4, 5}, {14, 14, 10.0, kMillimetre, 49, 50},
    };
    for (const Case& c : cases) {
        PelPen pen;
        state.drawingScale = c.scale;
        state.unitsFactor = c.units;
        FillPenRecord(&pen, 1, &drawing, &state, c.width, c.height);
        EXPECT_EQ(pen.recordSize, 64);
        EXPECT_EQ(pen.style, 0);
        EXPECT_EQ(pen.width, c.penWidth) << c.width << " at scale " << c.scale << " units " << c.units;
        EXPECT_EQ(pen.height, c.penHeight) << c.height << " at scale " << c.scale << " units " << c.units;
        EXPECT_EQ(pen.colour, 200u);
    }
}

// Exact pens arrive in drawing units and are written as they are, both sides alike; the filled
// kinds carry no outline pen.
TEST_F(EmitterTest, ExactPensKeepTheirSizeAndFillsHaveNoOutline) {
    state.exactPens = 1;
    state.drawingScale = 100000.0;
    state.unitsFactor = 72.0 / 25.4;
    // An exact pen is the size times the drawing scale, 0.2 × 100000 = 20000; `unitsFactor` takes
    // no part. FillPenRecord must then leave the number alone, since scaling it again would
    // multiply it once more.
    EXPECT_EQ(PenOf(&state, 0.2), 20000);
    EXPECT_EQ(PenOf(&state, 0.0254), 2540);
    PelPen pen;
    FillPenRecord(&pen, 1, &drawing, &state, 20000, 20000);
    EXPECT_EQ(pen.width, 20000);
    EXPECT_EQ(pen.height, 20000);
    ASSERT_EQ(AddLineObject(1, &drawing, &state, 25400, 25400, 0, 0, 1, 0, 0.0), 1);
    ASSERT_EQ(AddCircleObject(1, &drawing, &state, 0, 0, 0.5), 1);
    auto o = Objects();
    ASSERT_EQ(o.size(), 2u);
    EXPECT_EQ(o[0].penWidth, 25400);
    EXPECT_EQ(o[0].penHeight, 25400);
    EXPECT_EQ(o[0].penStyle, 0);
    EXPECT_EQ(o[1].penStyle, kPsNull);
}

TEST_F(EmitterTest, GeometryIsWrittenAsPassedExceptTheCircleRadius) {
    state.drawingScale = 10.0;
    VectorPoint points[3] = {{1, 2, 0, {}}, {3, 4, 0, {}}, {5, 6, 0, {}}};
    ASSERT_EQ(AddLineObject(1, &drawing, &state, 144, 72, 1.5, 2.5, 3.5, 4.5, 0.0), 1);
    ASSERT_EQ(AddRectangleObject(1, &drawing, &state, -1, -2, 3, 4, 0.0), 1);
    ASSERT_EQ(AddPolygonObject(1, &drawing, &state, points, 3, 0.0), 1);
    // Among these calls the circle alone has its radius multiplied by the scale, 0.5 × 10 = 5. The
    // arc and the chord keep their radii of 3 and 6, and the circle's centre stays as passed.
    ASSERT_EQ(AddCircleObject(1, &drawing, &state, 7, 8, 0.5), 1);
    ASSERT_EQ(AddArcObject(1, &drawing, &state, 72, 72, 1, 2, 3, 45, 90, 0.0), 1);
    ASSERT_EQ(AddChordObject(0, &drawing, &state, 4, 5, 6, 270, 180), 1);
    auto o = Objects();
    ASSERT_EQ(o.size(), 6u);

    EXPECT_EQ(o[0].kind, kPelLine);
    EXPECT_EQ(o[0].x0, 1.5);
    EXPECT_EQ(o[0].y1, 4.5);
    EXPECT_EQ(o[0].penWidth, 20);  // floor(144 × 10 / 72)
    EXPECT_EQ(o[0].penHeight, 10);
    EXPECT_FALSE(o[0].hasBrush);

    EXPECT_EQ(o[1].kind, kPelRectangle);
    EXPECT_EQ(o[1].x0, -1);
    EXPECT_EQ(o[1].y1, 4);
    EXPECT_EQ(o[1].penWidth, 0);  // 1 by 1 at scale 10: floor(0.14), ceil(0.14)
    EXPECT_EQ(o[1].penHeight, 1);

    EXPECT_EQ(o[2].kind, kPelPolygon);
    ASSERT_EQ(o[2].points.size(), 3u);
    EXPECT_EQ(o[2].points[2].x, 5);
    EXPECT_EQ(o[2].points[2].y, 6);

    EXPECT_EQ(o[3].kind, kPelCircle);
    EXPECT_EQ(o[3].cx, 7);
    EXPECT_EQ(o[3].radius, 5.0);

    EXPECT_EQ(o[4].kind, kPelArc);
    EXPECT_EQ(o[4].radius, 3);
    EXPECT_EQ(o[4].start, 45);
    EXPECT_EQ(o[4].sweep, 90);
    EXPECT_FALSE(o[4].hasBrush);

    EXPECT_EQ(o[5].kind, kPelChord);
    EXPECT_EQ(o[5].radius, 6);
    EXPECT_EQ(o[5].start, 270);
    EXPECT_EQ(o[5].sweep, 180);
    EXPECT_EQ(o[5].colour, 0u);
    EXPECT_EQ(o[5].fill, 0u);
}

// Operations 1 and 3 give 1 when both polarities are 0, and 0 otherwise; operations 0 and 2 give
// the opposite. Two reversed polarities do not cancel out: operation 1 with both set still gives
// 0.
TEST(ExposureFlag, DrawsAndFlashesDarkenOnlyOnADarkPositiveImage) {
    struct Case {
        int32_t operation, layer, image, flag;
    } cases[] = {
        {1, 0, 0, 1}, {3, 0, 0, 1}, {2, 0, 0, 0}, {0, 0, 0, 0}, {1, 1, 0, 0},
        {3, 0, 1, 0}, {2, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 1, 0}, {2, 1, 1, 1},
    };
    for (const Case& c : cases) {
        GraphicsState state{};
        state.operationCode = c.operation;
        state.layerPolarity = c.layer;
        state.imagePolarity = c.image;
        EXPECT_EQ(ExposureFlag(&state), c.flag) << c.operation << " " << c.layer << " " << c.image;
    }
}

TEST(PointBuffer, GrowsAsSoonAsItIsFullAndKeepsEveryPoint) {
    int64_t before = ostxOutstandingBlocks();
    PointBuffer buffer{};
    ASSERT_EQ(PointBufferStart(&buffer), 1);
    // Capacity is in bytes: 560 / 28 = 20 points. The buffer grows by another 560 right after the
    // 20th and the 40th point are stored, so a successful append leaves room for the next one.
    EXPECT_EQ(buffer.capacity, 560);
    for (int32_t i = 1; i <= 41; i++) {
        ASSERT_EQ(PointBufferAppend(&buffer, i, -i), 1);
        int32_t expected = i < 20 ? 560 : i < 40 ? 1120 : 1680;
        ASSERT_EQ(buffer.capacity, expected) << "after point " << i;
    }
    EXPECT_EQ(buffer.count, 41);
    // Points are packed to 28 bytes: read the fields by value.
    for (int32_t i = 0; i < 41; i++) {
        double x = buffer.points[i].x, y = buffer.points[i].y, z = buffer.points[i].z;
        EXPECT_EQ(x, i + 1);
        EXPECT_EQ(y, -(i + 1));
        EXPECT_EQ(z, 0.0);
    }
    double cleared = buffer.points[41].x;
    EXPECT_EQ(cleared, 0.0);  // the grown part is cleared
    buffer.active = 1;
    PointBufferRelease(&buffer);
    EXPECT_EQ(buffer.points, nullptr);
    EXPECT_EQ(buffer.active, 0);
    EXPECT_EQ(ostxOutstandingBlocks(), before);
}

TEST(PointBuffer, FailedStartOrGrowthLeavesNoBlock) {
    int64_t before = ostxOutstandingBlocks();
    PointBuffer buffer{};
    // A stale count shows that a start resets the fields even when its allocation fails.
    buffer.count = 7;
    ostxFailAllocation(1, false);
    EXPECT_EQ(PointBufferStart(&buffer), -1);
    EXPECT_EQ(buffer.points, nullptr);
    EXPECT_EQ(buffer.count, 0);
    EXPECT_EQ(buffer.capacity, 560);

    ASSERT_EQ(PointBufferStart(&buffer), 1);
    for (int32_t i = 0; i < 19; i++) ASSERT_EQ(PointBufferAppend(&buffer, i, i), 1);
    ostxFailAllocation(1, false);
    // The 20th point fills the block and sets off the growth. When that is refused the old block
    // is released too, so the points already collected are gone.
    EXPECT_EQ(PointBufferAppend(&buffer, 19, 19), -1);
    EXPECT_EQ(buffer.points, nullptr);
    // The point was stored and the growth asked for 1120 bytes before it was refused.
    EXPECT_EQ(buffer.count, 20);
    EXPECT_EQ(buffer.capacity, 1120);
    // With no block left, an append is refused and the count stays as it was.
    EXPECT_EQ(PointBufferAppend(&buffer, 20, 20), -1);
    EXPECT_EQ(buffer.count, 20);
    ostxClearFaults();
    EXPECT_EQ(ostxOutstandingBlocks(), before);
}

}  // namespace

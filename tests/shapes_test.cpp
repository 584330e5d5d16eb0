// Strokes, flashes, regions and arcs: the objects each operation leaves in the drawing, checked
// through small Gerber files and, where the state matters more than the text, through the
// operations themselves.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "Common/apertures.h"
#include "Common/drawing.h"
#include "Common/reader.h"
#include "cli/inspect.h"
#include "ostrand/ostrand_ext.h"
#include "pellumin/pellumin_ext.h"
#include "tests/reader_helpers.h"
#include "tests/support/fixtures.h"

namespace {

constexpr uint32_t kDark = 200;  // on a background whose lowest byte is 0, as in a new drawing
constexpr double kDegrees = 57.2957763671875;

// An object reduced to what a picture shows: kind, colour and its numbers in the order the
// record holds them (line and rectangle: x0 y0 x1 y1; circle: cx cy r; arc and chord:
// cx cy r start sweep; polygon: x y of every point).
struct Shape {
    int32_t kind;
    uint32_t colour;
    std::vector<double> numbers;
};

Shape ShapeOf(const InspectedObject& o) {
    Shape s{o.kind, o.colour, {}};
    switch (o.kind) {
    case kPelLine:
    case kPelRectangle: s.numbers = {o.x0, o.y0, o.x1, o.y1}; break;
    case kPelCircle: s.numbers = {o.cx, o.cy, o.radius}; break;
    case kPelArc:
    case kPelChord: s.numbers = {o.cx, o.cy, o.radius, o.start, o.sweep}; break;
    default:
        for (const InspectedPoint& p : o.points) {
            s.numbers.push_back(p.x);
            s.numbers.push_back(p.y);
        }
    }
    return s;
}

void ExpectShapes(const std::vector<InspectedObject>& objects, const std::vector<Shape>& expected) {
    ASSERT_EQ(objects.size(), expected.size());
    for (size_t i = 0; i < expected.size(); i++) {
        Shape got = ShapeOf(objects[i]);
        EXPECT_EQ(got.kind, expected[i].kind) << "object " << i;
        EXPECT_EQ(got.colour, expected[i].colour) << "object " << i;
        ASSERT_EQ(got.numbers.size(), expected[i].numbers.size()) << "object " << i;
        for (size_t k = 0; k < got.numbers.size(); k++) {
            EXPECT_NEAR(got.numbers[k], expected[i].numbers[k], 1e-6) << "object " << i << " number " << k;
        }
    }
}

// Gerber text in inches, format 2.4, so that X10000 is one unit.
std::string Inch(const std::string& body) { return "%FSLAX24Y24*%\n%MOIN*%\n" + body + "\nM02*\n"; }

// A drawing without layers, a graphics state at its start values but for operation 3 and the
// current point at (1, 2), and a check that nothing stays allocated.
class ShapeTest : public reader::DrawingTest {
protected:
    void SetUp() override {
        DrawingTest::SetUp();
        state.operationCode = 3;
        state.currentX = 1;
        state.currentY = 2;
    }
    int32_t Run(char letter, std::vector<double> parameters, int32_t mode) {
        Aperture aperture{};
        aperture.number = 10;
        aperture.typeLetter = letter;
        aperture.parameterCount = (int32_t)parameters.size();
        parameters.resize(20, 0.0);
        aperture.parameters = parameters.data();
        return RunApertureHandler(&drawing, &state, &aperture, mode);
    }
};

TEST(Flashes, EachStandardApertureGivesItsObjects) {
    const uint32_t d = kDark, c = 0;
    struct Case {
        const char* definition;
        std::vector<Shape> shapes;
    } cases[] = {
        {"C,0.5", {{kPelCircle, d, {1, 2, 0.25}}}},
        {"C,0.5X0.2", {{kPelCircle, d, {1, 2, 0.25}}, {kPelCircle, c, {1, 2, 0.1}}}},
        {"c,0.5X0.2X0.1", {{kPelCircle, d, {1, 2, 0.25}}, {kPelRectangle, c, {0.9, 1.95, 1.1, 2.05}}}},
        {"R,0.4X0.2", {{kPelRectangle, d, {0.8, 1.9, 1.2, 2.1}}}},
        {"r,0.4X0.2", {{kPelRectangle, d, {0.8, 1.9, 1.2, 2.1}}}},
        {"R,0.4X0.2X0.1", {{kPelRectangle, d, {0.8, 1.9, 1.2, 2.1}}, {kPelCircle, c, {1, 2, 0.05}}}},
        {"R,0.4X0.2X0.1X0.05",
         {{kPelRectangle, d, {0.8, 1.9, 1.2, 2.1}}, {kPelRectangle, c, {0.95, 1.975, 1.05, 2.025}}}},
        {"O,0.6X0.2",
         {{kPelRectangle, d, {0.8, 1.9, 1.2, 2.1}}, {kPelChord, d, {1.2, 2, 0.1, 270, 180}},
          {kPelChord, d, {0.8, 2, 0.1, 90, 180}}}},
        {"o,0.2X0.6",
         {{kPelRectangle, d, {0.9, 1.8, 1.1, 2.2}}, {kPelChord, d, {1, 2.2, 0.1, 0, 180}},
          {kPelChord, d, {1, 1.8, 0.1, 180, 180}}}},
        {"O,0.2X0.2",
         {{kPelRectangle, d, {1, 1.9, 1, 2.1}}, {kPelChord, d, {1, 2, 0.1, 270, 180}},
          {kPelChord, d, {1, 2, 0.1, 90, 180}}}},
        {"O,0.6X0.2X0.1",
         {{kPelRectangle, d, {0.8, 1.9, 1.2, 2.1}}, {kPelChord, d, {1.2, 2, 0.1, 270, 180}},
          {kPelChord, d, {0.8, 2, 0.1, 90, 180}}, {kPelCircle, c, {1, 2, 0.05}}}},
        {"P,1X4", {{kPelPolygon, d, {1.5, 2, 1, 2.5, 0.5, 2, 1, 1.5}}}},
        {"P,1X4.9X30", {{kPelPolygon, d, {1.4330127, 2.25, 0.75, 2.4330127, 0.5669873, 1.75, 1.25, 1.5669873}}}},
        {"P,1X4X0X0.2", {{kPelPolygon, d, {1.5, 2, 1, 2.5, 0.5, 2, 1, 1.5}}, {kPelCircle, c, {1, 2, 0.1}}}},
        {"P,1X4X0X0.2X0.1",
         {{kPelPolygon, d, {1.5, 2, 1, 2.5, 0.5, 2, 1, 1.5}}, {kPelRectangle, c, {0.9, 1.95, 1.1, 2.05}}}},
        // Parameter counts that fit no form of the type, and polygons of fewer than 3 vertices.
        {"C", {}},
        {"C,1X2X3X4", {}},
        {"R,1", {}},
        {"O,1X2X3X4X5", {}},
        {"P,1", {}},
        {"P,1X2", {}},
        {"P,1X-5X0", {}},
    };
    for (const Case& k : cases) {
        std::string text = Inch(std::string("%ADD10") + k.definition + "*%\nD10*\nX10000Y20000D03*");
        SCOPED_TRACE(text);
        InspectedDrawing drawing = fixture::LoadText(text);
        ExpectShapes(drawing.objects, k.shapes);
    }
}

// The vector library turns the polygon about the mean of its vertices, the flash point: a
// triangle turned about the middle of its bounding box would land an eighth of its size off.
TEST(Flashes, PolygonRotationTurnsAboutTheFlashPoint) {
    InspectedDrawing drawing =
        fixture::LoadText(Inch("%ADD10P,1X6X30*%\n%ADD11P,1X6*%\n%ADD12P,1X3X90*%\nD10*X0Y0D03*D11*D03*D12*D03*"));
    ASSERT_EQ(drawing.objects.size(), 3u);
    EXPECT_EQ(drawing.objects[0].rotation, 30.0);
    EXPECT_EQ(drawing.objects[1].rotation, 0.0);
    ASSERT_EQ(drawing.objects[0].points.size(), 6u);
    // Vertex 0 turned by 30 degrees; the radius is half the diameter at the drawing's scale.
    const InspectedPoint& first = drawing.objects[0].points[0];
    double radius = std::hypot(first.x, first.y);
    EXPECT_NEAR(std::atan2(first.y, first.x) * 180 / M_PI, 30.0, 1e-5);
    const InspectedObject& triangle = drawing.objects[2];
    ASSERT_EQ(triangle.points.size(), 3u);
    double sumX = 0, sumY = 0;
    for (const InspectedPoint& p : triangle.points) sumX += p.x, sumY += p.y;
    EXPECT_NEAR(sumX / 3, 0.0, 1e-6 * radius);
    EXPECT_NEAR(sumY / 3, 0.0, 1e-6 * radius);
    EXPECT_NEAR(triangle.points[0].x, 0.0, 1e-6 * radius);  // vertex 0 turned onto the y axis
    EXPECT_NEAR(triangle.points[0].y, radius, 1e-6 * radius);
}

TEST_F(ShapeTest, ObroundAndRectangleScaleWithTheDrawing) {
    state.drawingScale = 10;
    state.currentX = 0;
    state.currentY = 0;
    ASSERT_EQ(FlashObround(&drawing, &state, 0.06, 0.02), 1);
    ASSERT_EQ(FlashCircle(&drawing, &state, 0, 0.5), 1);
    ExpectShapes(Objects(), {{kPelRectangle, kDark, {-0.2, -0.1, 0.2, 0.1}},
                             {kPelChord, kDark, {0.2, 0, 0.1, 270, 180}},
                             {kPelChord, kDark, {-0.2, 0, 0.1, 90, 180}},
                             {kPelCircle, kDark, {0, 0, 2.5}}});
}

TEST_F(ShapeTest, HolesTakeTheOppositeColourOfTheirBody) {
    state.layerPolarity = 1;
    ASSERT_EQ(Run('C', {0.5, 0.2}, kModeFlash), 1);
    state.layerPolarity = 0;
    state.imagePolarity = 1;
    ASSERT_EQ(Run('R', {0.5, 0.5, 0.1, 0.1}, kModeFlash), 1);
    auto objects = Objects();
    ASSERT_EQ(objects.size(), 4u);
    EXPECT_EQ(objects[0].colour, 0u);
    EXPECT_EQ(objects[1].colour, kDark);
    EXPECT_EQ(objects[2].fill, 0u);
    EXPECT_EQ(objects[3].fill, kDark);
}

TEST_F(ShapeTest, DrawsStrokeWithTheAperturePenUnlessAnArcIsPending) {
    struct Case {
        char letter;
        std::vector<double> parameters;
        double units;
        int32_t width, height;
    } cases[] = {
        {'C', {0.010}, 72.0, 0, 0},        // trunc(0.72)
        {'c', {0.5}, 72.0, 36, 36},
        {'C', {2.54}, 72.0 / 25.4, 7, 7},  // trunc(7.2) in millimetres
        {'O', {0.5, 0.25}, 72.0, 36, 18},
        {'P', {1.0, 6}, 72.0, 72, 72},
    };
    state.operationCode = 1;
    state.previousX = 0;
    state.previousY = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.letter);
        state.unitsFactor = c.units;
        int64_t before = pelxObjectCount(&drawing);
        state.arcPending = 1;
        ASSERT_EQ(Run(c.letter, c.parameters, kModeDraw), 1);
        EXPECT_EQ(pelxObjectCount(&drawing), before);
        EXPECT_EQ(state.strokePenWidth, c.width);
        EXPECT_EQ(state.strokePenHeight, c.height);
        state.arcPending = 0;
        ASSERT_EQ(Run(c.letter, c.parameters, kModeDraw), 1);
        auto objects = Objects();
        ASSERT_EQ(objects.size(), (size_t)before + 1);
        const InspectedObject& line = objects.back();
        EXPECT_EQ(line.kind, kPelLine);
        EXPECT_EQ(line.x0, 0);
        EXPECT_EQ(line.y1, 2);
        // The record holds the pen in its own rounding: 0 counts as 1, width down, height up,
        // through the file's units (points per millimetre for a millimetre file).
        int32_t w = c.width == 0 ? 1 : c.width, hh = c.height == 0 ? 1 : c.height;
        EXPECT_EQ(line.penWidth, (int32_t)std::floor(w / c.units));
        EXPECT_EQ(line.penHeight, (int32_t)std::ceil(hh / c.units));
    }
}

// A draw with a rectangle aperture covers the unturned rectangle at every point of the draw: a
// rectangle for a draw along an axis, a hexagon for a slanted one. Aperture 0.2 wide, 0.1 high.
TEST_F(ShapeTest, RectangleDrawsSweepTheUnturnedRectangle) {
    struct Case {
        const char* name;
        double x0, y0, x1, y1, scale;
        std::vector<double> corners;
    } cases[] = {
        {"right", 0, 0, 2, 0, 1, {-0.1, 0.05, -0.1, -0.05, 2.1, -0.05, 2.1, 0.05}},
        {"left", 2, 0, 0, 0, 1, {2.1, 0.05, 2.1, -0.05, -0.1, -0.05, -0.1, 0.05}},
        {"up", 0, 0, 0, 2, 1, {0.1, -0.05, -0.1, -0.05, -0.1, 2.05, 0.1, 2.05}},
        {"down", 0, 2, 0, 0, 1, {0.1, 2.05, -0.1, 2.05, -0.1, -0.05, 0.1, -0.05}},
        {"no length: the aperture itself", 1, 1, 1, 1, 1, {0.9, 1.05, 0.9, 0.95, 1.1, 0.95, 1.1, 1.05}},
        {"drawing scale 10", 0, 0, 20, 0, 10, {-1, 0.5, -1, -0.5, 21, -0.5, 21, 0.5}},
        {"up and right", 0, 0, 3, 4, 1, {-0.1, 0.05, -0.1, -0.05, 0.1, -0.05, 3.1, 3.95, 3.1, 4.05, 2.9, 4.05}},
        {"up and left", 0, 0, -3, 4, 1, {0.1, 0.05, 0.1, -0.05, -0.1, -0.05, -3.1, 3.95, -3.1, 4.05, -2.9, 4.05}},
        {"down and left", 0, 0, -3, -4, 1, {0.1, -0.05, 0.1, 0.05, -0.1, 0.05, -3.1, -3.95, -3.1, -4.05, -2.9, -4.05}},
        {"down and right", 0, 0, 3, -4, 1, {-0.1, -0.05, -0.1, 0.05, 0.1, 0.05, 3.1, -3.95, 3.1, -4.05, 2.9, -4.05}},
    };
    state.operationCode = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state.previousX = c.x0;
        state.previousY = c.y0;
        state.currentX = c.x1;
        state.currentY = c.y1;
        state.drawingScale = c.scale;
        ASSERT_EQ(Run('R', {0.2, 0.1}, kModeDraw), 1);
        ExpectShapes({Objects().back()}, {{kPelPolygon, kDark, c.corners}});
    }
}

// A square aperture drawn along an axis gives the corners it always gave, to the last bit: half
// its size, signed by the direction along the draw, and half its size across.
TEST_F(ShapeTest, SquareDrawsAlongAnAxisKeepTheirCorners) {
    struct Case {
        double x0, y0, x1, y1, scale, size;
    } cases[] = {
        {0.1, 0.7, 0.3, 0.7, 1, 0.1}, {0.3, 0.7, 0.1, 0.7, 3.7, 0.013}, {0.7, 0.1, 0.7, 0.3, 1, 0.3},
        {0.7, 0.3, 0.7, 0.1, 25.4, 0.07}, {0.3, 0.3, 0.3, 0.3, 1, 0.1},
    };
    state.operationCode = 1;
    for (const Case& c : cases) {
        state.previousX = c.x0;
        state.previousY = c.y0;
        state.currentX = c.x1;
        state.currentY = c.y1;
        state.drawingScale = c.scale;
        ASSERT_EQ(Run('R', {c.size, c.size}, kModeDraw), 1);
        InspectedObject square = Objects().back();
        ASSERT_EQ(square.points.size(), 4u);
        double s = c.scale, w = c.size;
        std::vector<double> corners;
        if (c.y0 == c.y1) {
            double a = (c.x1 >= c.x0 ? 1.0 : -1.0) * s * w / 2, b = s * w / 2;
            corners = {c.x0 - a, c.y0 + b, c.x0 - a, c.y0 - b, c.x1 + a, c.y1 - b, c.x1 + a, c.y1 + b};
        } else {
            double a = (c.y1 >= c.y0 ? 1.0 : -1.0) * s * w / 2, b = s * w / 2;
            corners = {c.x0 + b, c.y0 - a, c.x0 - b, c.y0 - a, c.x1 - b, c.y1 + a, c.x1 + b, c.y1 + a};
        }
        for (int i = 0; i < 4; i++) {
            EXPECT_EQ(square.points[i].x, corners[2 * i]) << "corner " << i;
            EXPECT_EQ(square.points[i].y, corners[2 * i + 1]) << "corner " << i;
        }
    }
}

// Along an arc a rectangle strokes the arc itself with a pen of its size, like the other types.
TEST(Draws, RectangleAlongAnArcStrokesTheArc) {
    InspectedDrawing drawing =
        fixture::LoadText(Inch("%ADD10R,2X1*%\nD10*\nX10000Y0D02*\nG75*\nG03X0Y10000I-10000J0D01*"));
    ASSERT_EQ(drawing.objects.size(), 1u);
    const InspectedObject& arc = drawing.objects[0];
    EXPECT_EQ(arc.kind, kPelArc);
    EXPECT_EQ(arc.penWidth, 2);   // floor(144 / 72)
    EXPECT_EQ(arc.penHeight, 1);  // ceil(72 / 72)
    EXPECT_NEAR(arc.radius, 1, 1e-12);
    EXPECT_NEAR(arc.start, 0, 1e-12);
    EXPECT_NEAR(arc.sweep, 90, 1e-6);
}

TEST_F(ShapeTest, WithoutEmitSwitchEveryOperationStillMarksTheDrawing) {
    std::vector<std::pair<const char*, std::function<int32_t()>>> operations = {
        {"circle", [&] { return FlashCircle(&drawing, &state, 0, 1); }},
        {"rectangle", [&] { return FlashRectangle(&drawing, &state, 1, 1, 1); }},
        {"obround", [&] { return FlashObround(&drawing, &state, 1, 2); }},
        {"polygon", [&] { return RegularPolygon(&drawing, &state, 5, 0, 0, 1, 0); }},
        {"polygon aperture", [&] { return FlashPolygonAperture(&drawing, &state, 1, 3, 10); }},
        {"stroke", [&] { return StrokeLine(&drawing, &state, 1, 1); }},
        {"sweep", [&] { return Run('R', {1, 1}, kModeDraw); }},
        {"arc", [&] { return DrawArc(&drawing, &state, 1, 1, 0, 1, 0, 0, 1, 0, 0, 0); }},
        {"chord", [&] { return DrawArc(&drawing, &state, 1, 1, 1, 1, 0, 0, 1, 0, 0, 0); }},
    };
    state.emitSwitch = 0;
    for (auto& [name, operation] : operations) {
        SCOPED_TRACE(name);
        state.drawnFlag = 0;
        EXPECT_EQ(operation(), 1);
        EXPECT_EQ(state.drawnFlag, 1);
    }
    EXPECT_EQ(pelxObjectCount(&drawing), 0);
    EXPECT_EQ(pelxLayerCount(&drawing), 0);
}

TEST_F(ShapeTest, DegeneratePolygonsAllocateAndDrawNothing) {
    // Too few vertices, and counts far beyond any pad (a few bytes of file asking for gigabytes).
    for (int32_t count : {2, 1, 0, -1, -100, kMaxPolygonVertices + 1, 60397638, INT32_MAX}) {
        ostxClearFaults();
        state.drawnFlag = 0;
        EXPECT_EQ(RegularPolygon(&drawing, &state, count, 0, 0, 1, 0), 2) << count;
        EXPECT_EQ(ostxAllocationCalls(), 0) << count;
        EXPECT_EQ(state.drawnFlag, 1) << count;
    }
    EXPECT_EQ(FlashPolygonAperture(&drawing, &state, 1, 2.99, 0), 2);
    EXPECT_EQ(FlashPolygonAperture(&drawing, &state, 1, NAN, 0), 2);
    EXPECT_EQ(FlashPolygonAperture(&drawing, &state, 1, 1e300, 0), 2);  // far too many vertices
    EXPECT_EQ(pelxObjectCount(&drawing), 0);
}

// Pads of few vertices and polygons of many take their vertices from different code; both must
// give every vertex to the bit as the plain formula does, at an offset and a drawing scale.
TEST_F(ShapeTest, PolygonVerticesAreExactForEveryCount) {
    state.drawingScale = 2.54;
    for (int32_t count : {3, 4, 5, 6, 7, 8, 11, 12, 13, 64}) {
        SCOPED_TRACE(count);
        ASSERT_EQ(RegularPolygon(&drawing, &state, count, 0.3, -0.7, 1.9, 0), 1);
        InspectedObject polygon = Objects().back();
        ASSERT_EQ(polygon.points.size(), (size_t)count);
        double cx = state.currentX + state.drawingScale * 0.3, cy = state.currentY + state.drawingScale * -0.7;
        double r = state.drawingScale * 1.9 * 0.5, step = 6.2831854820251465 / count;
        for (int32_t i = 0; i < count; i++) {
            volatile double a = i * step;  // no folding at compile time: the library's own results
            EXPECT_EQ(polygon.points[i].x, cx + r * std::cos(a)) << i;
            EXPECT_EQ(polygon.points[i].y, cy + r * std::sin(a)) << i;
        }
    }
}

// A file whose only shape is a polygon of too few or too many vertices is still a drawing.
TEST(Flashes, DegeneratePolygonsCountAsDrawn) {
    for (const char* text : {"%ADD10P,1X2*%\nD10*\nD03*", "%ADD10P,1X20000*%\nD10*\nD03*",
                             "%AMM*5,1,2,0,0,1,0*%\n%ADD10M*%\nG54D10*\nD03*"}) {
        SCOPED_TRACE(text);
        InspectedDrawing drawing = fixture::LoadText(Inch(text));
        EXPECT_EQ(drawing.result, 1);
        EXPECT_TRUE(drawing.objects.empty());
    }
}

TEST_F(ShapeTest, FailuresStopTheShapeAndComeBackUnchanged) {
    ostxFailAllocation(1, false);
    EXPECT_EQ(RegularPolygon(&drawing, &state, 6, 0, 0, 1, 0), -1);
    ostxFailAllocation(1, false);
    EXPECT_EQ(Run('R', {0.5, 0.5}, kModeFlash), -1);  // the rectangle handler allocates for flashes too
    ostxFailAllocation(1, false);
    EXPECT_EQ(Run('R', {0.5, 0.5}, kModeDraw), -1);
    ostxClearFaults();
    EXPECT_EQ(pelxObjectCount(&drawing), 0);

    pelxFailCall(kPelxAddObject, 2, -44);  // the first half disc
    EXPECT_EQ(FlashObround(&drawing, &state, 0.6, 0.2), -44);
    EXPECT_EQ(pelxObjectCount(&drawing), 1);

    pelxFailCall(kPelxAddObject, 1, -45);  // a failed body has no hole
    EXPECT_EQ(Run('C', {0.5, 0.2}, kModeFlash), -45);
    pelxFailCall(kPelxAddObject, 2, -46);  // a failed hole
    EXPECT_EQ(Run('P', {0.5, 5, 0, 0.1, 0.1}, kModeFlash), -46);
    EXPECT_EQ(pelxObjectCount(&drawing), 2);

    pelxFailCall(kPelxRotateObject, 1, -47);
    EXPECT_EQ(Run('P', {0.5, 5, 12}, kModeFlash), -47);
}

TEST(Regions, OutlinesBecomeOnePolygonPerRunOfDraws) {
    const uint32_t d = kDark, c = 0;
    const char* square = "X0Y0D02*X10000Y0D01*X10000Y10000D01*X0Y10000D01*";
    struct Case {
        std::string body;
        std::vector<Shape> shapes;
    } cases[] = {
        {std::string("G36*") + square + "G37*", {{kPelPolygon, d, {0, 0, 1, 0, 1, 1, 0, 1}}}},
        {std::string("G36*") + square + "X20000Y0D02*X30000D01*Y10000D01*G37*",
         {{kPelPolygon, d, {0, 0, 1, 0, 1, 1, 0, 1}}, {kPelPolygon, d, {2, 0, 3, 0, 3, 1}}}},
        {std::string("G36*G37*%ADD10C,0.1*%D10*X0Y0D03*"), {{kPelCircle, d, {0, 0, 0.05}}}},
        {std::string("%ADD10C,0.1*%D10*G36*X0Y0D02*X10000Y0D01*X5000Y5000D03*X10000Y10000D01*G37*"),
         {{kPelCircle, d, {0.5, 0.5, 0.05}}, {kPelPolygon, d, {0, 0, 1, 0, 1, 1}}}},
        {std::string("%IPNEG*%G36*") + square + "G37*", {{kPelPolygon, c, {0, 0, 1, 0, 1, 1, 0, 1}}}},
        {std::string("%LPC*%G36*") + square + "X0Y0D02*", {{kPelPolygon, c, {0, 0, 1, 0, 1, 1, 0, 1}}}},
        // A bare D02 ends the contour at the current point, in its draws' colour, dark on a dark
        // layer and clear on a clear one; the next draw starts a contour of its own from there.
        {std::string("G36*") + square + "D02*G37*", {{kPelPolygon, d, {0, 0, 1, 0, 1, 1, 0, 1}}}},
        {std::string("%LPC*%G36*") + square + "D02*G37*", {{kPelPolygon, c, {0, 0, 1, 0, 1, 1, 0, 1}}}},
        {std::string("G36*") + square + "D02*X10000Y0D01*X0Y0D01*G37*",
         {{kPelPolygon, d, {0, 0, 1, 0, 1, 1, 0, 1}}, {kPelPolygon, d, {0, 1, 1, 0, 0, 0}}}},
        // A layer polarity statement closes the open outline in the old polarity; the draws
        // after it are strokes again.
        {std::string("G36*") + square + "%LPC*%X10000Y0D01*",
         {{kPelPolygon, d, {0, 0, 1, 0, 1, 1, 0, 1}}, {kPelLine, c, {0, 1, 1, 0}}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.body);
        InspectedDrawing drawing = fixture::LoadText(Inch(k.body));
        EXPECT_EQ(drawing.result, 1);
        ExpectShapes(drawing.objects, k.shapes);
    }
    EXPECT_EQ(fixture::LoadText(Inch("G36*G37*")).objects.size(), 0u);
}

// Two contours of one region, the second drawn over the first after a bare D02, are two shapes
// of one colour that add up: the square stays solid where they overlap, without the hole that
// one outline of both would cut.
TEST(Regions, ContoursAfterABareMoveAddUp) {
    std::string text = Inch("G36*X0Y0D02*X10000Y0D01*X10000Y10000D01*X0Y10000D01*X0Y0D01*D02*"
                            "X10000Y10000D01*X0Y10000D01*X0Y0D01*G37*");
    ExpectShapes(fixture::LoadText(text).objects, {{kPelPolygon, kDark, {0, 0, 1, 0, 1, 1, 0, 1, 0, 0}},
                                                    {kPelPolygon, kDark, {0, 0, 1, 1, 0, 1, 0, 0}}});
}

// In single-quadrant mode I and J are distances: the centre is the one of the four candidates
// whose arc keeps within a quarter turn and has the same radius at both ends, for arcs in every
// quadrant and either direction, also when they do not start on an axis.
TEST(Arcs, SingleQuadrantCentresInEveryQuadrant) {
    const double cx = 2, cy = 3, r = 0.5;
    const double pi = std::acos(-1.0);
    for (int32_t quadrant = 0; quadrant < 4; quadrant++) {
        for (int32_t clockwise = 0; clockwise < 2; clockwise++) {
            double from = (quadrant * 90 + 15) * pi / 180, to = (quadrant * 90 + 75) * pi / 180;
            if (clockwise) std::swap(from, to);
            auto word = [](double v) { return std::to_string((long long)std::llround(v * 10000)); };
            double x0 = cx + r * std::cos(from), y0 = cy + r * std::sin(from);
            double x1 = cx + r * std::cos(to), y1 = cy + r * std::sin(to);
            std::string text = Inch("%ADD10C,0.01*%D10*G74*X" + word(x0) + "Y" + word(y0) + "D02*" + (clockwise ? "G02" : "G03") +
                                    "X" + word(x1) + "Y" + word(y1) + "I" + word(std::fabs(x0 - cx)) + "J" +
                                    word(std::fabs(y0 - cy)) + "D01*");
            SCOPED_TRACE(text);
            InspectedDrawing drawing = fixture::LoadText(text);
            ASSERT_EQ(drawing.objects.size(), 1u);
            const InspectedObject& arc = drawing.objects[0];
            EXPECT_EQ(arc.kind, kPelArc);
            EXPECT_NEAR(arc.cx, cx, 1e-4);
            EXPECT_NEAR(arc.cy, cy, 1e-4);
            EXPECT_NEAR(arc.start, quadrant * 90 + 15, 0.05);
            EXPECT_NEAR(arc.sweep, 60, 0.05);
        }
    }
    // The centre the direction of travel gives stays when it is right, to the last bit.
    std::string axis = Inch("%ADD10C,0.01*%D10*G74*X10000Y0D02*G03X0Y10000I10000J0D01*");
    ExpectShapes(fixture::LoadText(axis).objects, {{kPelArc, kDark, {0, 0, 1, 0, 90}}});
}

// Single-quadrant arcs in incremental notation, set by the format or by G91, are the arcs the
// same file draws in absolute coordinates: the centre is chosen from the ends the steps reach.
TEST(Arcs, SingleQuadrantArcsInIncrementalNotation) {
    const std::string arcs = "G74*X25000Y30000D02*G03X20000Y35000I5000J0D01*G03X15000Y30000I0J5000D01*"
                             "G03X20000Y25000I5000J0D01*";
    const std::string steps = "G74*X25000Y30000D02*G03X-5000Y5000I5000J0D01*G03X-5000Y-5000I0J5000D01*"
                              "G03X5000Y-5000I5000J0D01*";
    InspectedDrawing absolute = fixture::LoadText(Inch("%ADD10C,0.01*%D10*" + arcs));
    ASSERT_EQ(absolute.result, 1);
    ASSERT_EQ(absolute.objects.size(), 3u);
    for (const InspectedObject& arc : absolute.objects) {
        EXPECT_NEAR(arc.cx, 2, 1e-9);
        EXPECT_NEAR(arc.cy, 3, 1e-9);
        EXPECT_NEAR(std::fabs(arc.sweep), 90, 1e-6);
    }
    const std::string incremental[] = {
        Inch("%ADD10C,0.01*%D10*G91*" + steps),
        "%FSLIX24Y24*%\n%MOIN*%\n%ADD10C,0.01*%D10*" + steps + "\nM02*\n",
    };
    for (const std::string& text : incremental) {
        SCOPED_TRACE(text);
        InspectedDrawing drawing = fixture::LoadText(text);
        ASSERT_EQ(drawing.result, 1);
        ASSERT_EQ(drawing.objects.size(), absolute.objects.size());
        for (size_t i = 0; i < drawing.objects.size(); i++) {
            EXPECT_EQ(ShapeOf(drawing.objects[i]).numbers, ShapeOf(absolute.objects[i]).numbers) << i;
        }
    }
}

// Under axis swap (AS) a single-quadrant centre is placed by the direction of travel alone and
// not chosen among the four candidates: this arc keeps the centre that rule gives, below its
// start, although (1, 1) would have equal radii.
TEST(Arcs, SingleQuadrantCentreUnderAxisSwapFollowsTravel) {
    InspectedDrawing drawing =
        fixture::LoadText(Inch("%ASAYBX*%\n%ADD10C,0.01*%D10*G74*X10000Y0D02*G03X0Y10000I10000J10000D01*"));
    ASSERT_EQ(drawing.objects.size(), 1u);
    EXPECT_EQ(drawing.objects[0].kind, kPelArc);
    EXPECT_NEAR(drawing.objects[0].cx, 0, 1e-9);
    EXPECT_NEAR(drawing.objects[0].cy, -1, 1e-9);
}

// D-codes of any number up to 2,147,483,647 are defined and selected, by G54 and without it.
TEST(Flashes, AperturesOfEveryNumber) {
    std::string text = Inch("%ADD10000C,0.1*%%ADD2147483647R,0.2X0.1*%D10000*X0Y0D03*G54D2147483647*X10000Y0D03*"
                            "D10000*X20000Y0D03*");
    ExpectShapes(fixture::LoadText(text).objects, {{kPelCircle, kDark, {0, 0, 0.05}},
                                                   {kPelRectangle, kDark, {0.9, -0.05, 1.1, 0.05}},
                                                   {kPelCircle, kDark, {2, 0, 0.05}}});
}

// Attributes change nothing that is drawn: not the X, Y and D of net and pin names, not the
// aperture functions, and neither form of file attribute. One cut off by the end of the file
// ends the parse as any unterminated statement does.
TEST(Attributes, DrawNothingAndMoveNothing) {
    const std::string body = "%ADD10C,0.01*%D10*X0Y0D02*X10000Y0D01*X5000Y5000D03*";
    const std::string attributes =
        "%TF.GenerationSoftware,KiCad,Pcbnew,8.0.1*%\n%TF.FileFunction,Copper,L1,Top*%\nG04 #@! TF.Part,Single*\n"
        "%TA.AperFunction,SMDPad,CuDef*%\n%TO.C,D3*%\n%TO.P,Y1,2*%\n%TO.N,Net-(R1-Pad12)*%\n%td*%\n";
    InspectedDrawing plain = fixture::LoadText(Inch(body));
    InspectedDrawing marked = fixture::LoadText(Inch(attributes + body + "%TD*%"));
    ASSERT_EQ(marked.result, 1);
    ASSERT_EQ(marked.objects.size(), plain.objects.size());
    for (size_t i = 0; i < plain.objects.size(); i++) {
        EXPECT_EQ(ShapeOf(marked.objects[i]).numbers, ShapeOf(plain.objects[i]).numbers) << i;
    }
    EXPECT_EQ(fixture::LoadText("%FSLAX24Y24*%\n" + body + "\n%TF.Part,Sin").result, 0);
    // A line break after the `%` still opens an attribute.
    InspectedDrawing broken = fixture::LoadText(Inch("%\nTO.C,D3*%\n" + body));
    EXPECT_EQ(broken.objects.size(), plain.objects.size());
}

// A `%` that a comment stops at opens no block: what follows it is read as it always was, and
// a T after it starts no attribute that could swallow the statements up to the next `%`.
TEST(Attributes, APercentInACommentOpensNoAttribute) {
    const std::string head = "%ADD10C,0.01*%D10*\n";
    const std::string body = "X0Y0D03*\n%LPC*%X5000Y0D03*%LPD*%";
    InspectedDrawing plain = fixture::LoadText(Inch(head + "G04 copper fill 100 percent*\n" + body));
    InspectedDrawing comment = fixture::LoadText(Inch(head + "G04 copper fill 100%Top*\n" + body));
    ASSERT_EQ(plain.result, 1);
    EXPECT_EQ(comment.objects.size(), plain.objects.size());
    EXPECT_EQ(comment.layers.size(), plain.layers.size());
}

// A region arc that bulges out of its outline keeps its chord object; one that bends in becomes
// points of the outline, within a thousandth of its radius of the arc, and fills nothing.
TEST(Regions, ArcsFillOutwardAndCutInward) {
    const uint32_t d = kDark;
    // Notches of radius 0.5 about (1,0) in the bottom edge of a 2 by 2 square.
    const std::string clockwiseSquare = "G36*X0Y0D02*X0Y20000D01*X20000Y20000D01*X20000Y0D01*X15000Y0D01*";
    struct Case {
        const char* name;
        std::string body;
        std::vector<Shape> fixed;  // objects before the outline, as given
        std::vector<double> head;  // the outline's points before the arc's
        std::vector<double> tail;  // and after them
    } cases[] = {
        {"bulging out of a clockwise outline", clockwiseSquare + "G02X5000Y0I-5000D01*X0Y0D01*G37*",
         {{kPelChord, d, {1, 0, 0.5, 180, 180}}}, {0, 0, 0, 2, 2, 2, 2, 0, 1.5, 0, 0.5, 0, 0, 0}, {}},
        {"cut into a clockwise outline", clockwiseSquare + "G03X5000Y0I-5000D01*X0Y0D01*G37*", {},
         {0, 0, 0, 2, 2, 2, 2, 0, 1.5, 0}, {0.5, 0, 0, 0}},
        {"cut into a counter-clockwise outline",
         "G36*X0Y0D02*X5000Y0D01*G02X15000Y0I5000D01*G01X20000Y0D01*Y20000D01*X0D01*G37*", {}, {0, 0, 0.5, 0},
         {1.5, 0, 2, 0, 2, 2, 0, 2}},
        // Each arc is decided on its own; the chord objects come first, in the order drawn.
        {"rounded corner out, notch in",
         clockwiseSquare + "G03X5000Y0I-5000D01*G01X0Y0D01*X0Y15000D01*G02X5000Y20000I5000D01*G37*",
         {{kPelChord, d, {0.5, 1.5, 0.5, 90, 90}}}, {0, 0, 0, 2, 2, 2, 2, 0, 1.5, 0}, {0.5, 0, 0, 0, 0, 1.5, 0.5, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InspectedDrawing drawing = fixture::LoadText(Inch(c.body));
        ASSERT_EQ(drawing.objects.size(), c.fixed.size() + 1);
        ExpectShapes(std::vector<InspectedObject>(drawing.objects.begin(), drawing.objects.end() - 1), c.fixed);
        Shape outline = ShapeOf(drawing.objects.back());
        ASSERT_EQ(outline.kind, kPelPolygon);
        std::vector<double>& n = outline.numbers;
        ASSERT_GE(n.size(), c.head.size() + c.tail.size());
        for (size_t i = 0; i < c.head.size(); i++) EXPECT_NEAR(n[i], c.head[i], 1e-9) << "head " << i;
        for (size_t i = 0; i < c.tail.size(); i++)
            EXPECT_NEAR(n[n.size() - c.tail.size() + i], c.tail[i], 1e-9) << "tail " << i;
        if (c.tail.empty()) continue;
        // The points between follow the arc above the edge, from its start to its end, close
        // enough that no chord strays more than a thousandth of the radius.
        size_t first = c.head.size() - 2, last = n.size() - c.tail.size();
        EXPECT_GT(last - first, 4u);
        EXPECT_LT(last - first, 2 * 4096u);
        for (size_t i = first; i + 2 <= last; i += 2) {
            double x = n[i], y = n[i + 1], nx = n[i + 2], ny = n[i + 3];
            EXPECT_NEAR(std::hypot(x - 1, y), 0.5, 1e-9);
            EXPECT_GE(y, -1e-12);
            double mx = (x + nx) / 2, my = (y + ny) / 2;
            EXPECT_LE(0.5 - std::hypot(mx - 1, my), 0.0005 + 1e-12);
        }
    }
}

TEST(Regions, ALongOutlineKeepsEveryPoint) {
    std::string body = "G36*X0Y0D02*";
    std::vector<double> points = {0, 0};
    for (int32_t i = 1; i < 25; i++) {
        body += "X" + std::to_string(i * 10000) + "Y" + std::to_string((i % 2) * 10000) + "D01*";
        points.push_back(i);
        points.push_back(i % 2);
    }
    InspectedDrawing drawing = fixture::LoadText(Inch(body + "G37*"));
    ExpectShapes(drawing.objects, {{kPelPolygon, kDark, points}});
}

TEST_F(ShapeTest, RegionBufferFollowsDrawsMovesAndClose) {
    PointBuffer buffer{};
    state.operationCode = 1;
    state.previousX = 0;
    state.previousY = 0;
    state.currentX = 1;
    state.currentY = 0;
    ASSERT_EQ(BeginRegionBuffer(&buffer, &state), 1);
    EXPECT_EQ(buffer.active, 1);
    EXPECT_EQ(buffer.count, 2);
    state.currentY = 1;
    ASSERT_EQ(AddRegionPointOrFlush(&buffer, &state, &drawing), 1);
    EXPECT_EQ(state.drawnFlag, 0);

    // A move: the caller makes the buffer inactive, the flush gives the colour of the draws.
    state.operationCode = 2;
    buffer.active = 0;
    ASSERT_EQ(AddRegionPointOrFlush(&buffer, &state, &drawing), 1);
    EXPECT_EQ(buffer.points, nullptr);
    EXPECT_EQ(state.drawnFlag, 1);
    ExpectShapes(Objects(), {{kPelPolygon, kDark, {0, 0, 1, 0, 1, 1}}});

    // Growth failure: the outline is lost, the buffer inactive and empty.
    state.operationCode = 1;
    ASSERT_EQ(BeginRegionBuffer(&buffer, &state), 1);
    for (int32_t i = 0; i < 17; i++) ASSERT_EQ(AddRegionPointOrFlush(&buffer, &state, &drawing), 1);
    ostxFailAllocation(1, false);
    EXPECT_EQ(AddRegionPointOrFlush(&buffer, &state, &drawing), -1);
    EXPECT_EQ(buffer.active, 0);
    EXPECT_EQ(buffer.points, nullptr);
    ostxFailAllocation(1, false);
    EXPECT_EQ(BeginRegionBuffer(&buffer, &state), -1);
    EXPECT_EQ(buffer.active, 0);
    ostxClearFaults();

    // Closing without emitting still marks the drawing; closing an idle region does nothing.
    state.regionMode = 1;
    ASSERT_EQ(BeginRegionBuffer(&buffer, &state), 1);
    state.emitSwitch = 0;
    state.drawnFlag = 0;
    EXPECT_EQ(CloseRegion(&buffer, &state, &drawing), 1);
    EXPECT_EQ(state.drawnFlag, 1);
    EXPECT_EQ(state.regionMode, 0);
    EXPECT_EQ(buffer.points, nullptr);
    state.drawnFlag = 0;
    EXPECT_EQ(CloseRegion(&buffer, &state, &drawing), 1);
    EXPECT_EQ(state.drawnFlag, 0);

    // A failed polygon comes back, and the buffer is released all the same.
    state.emitSwitch = 1;
    ASSERT_EQ(BeginRegionBuffer(&buffer, &state), 1);
    pelxFailCall(kPelxAddObject, 1, -21);
    EXPECT_EQ(CloseRegion(&buffer, &state, &drawing), -21);
    EXPECT_EQ(buffer.points, nullptr);
    EXPECT_EQ(pelxObjectCount(&drawing), 1);
}

TEST(Arcs, QuadrantsOfAPoint) {
    struct Case {
        double x, y;
        int32_t quadrant;
    } cases[] = {{1, 1, 1}, {0, 0, 1}, {0, 1, 1}, {-1, 0, 2}, {-1, 1, 2}, {0, -1, 3}, {-1, -1, 3}, {1, -1, 4}, {NAN, 0, 0}};
    for (const Case& c : cases) EXPECT_EQ(PointQuadrant(c.x, c.y, 0, 0), c.quadrant) << c.x << " " << c.y;
}

TEST_F(ShapeTest, ArcsSweepCounterClockwiseFromTheirStart) {
    const double a45 = std::atan(1.0) * kDegrees;  // the single precision factor, not 180 / pi
    struct Case {
        const char* name;
        int32_t clockwise, singleQuadrant;
        double x0, y0, x1, y1, cx, cy;
        double radius, start, sweep;
    } cases[] = {
        {"G02 the long way", 1, 0, 1, 0, 0, 1, 0, 0, 1, 90, 270},
        {"G03", 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 90},
        {"G02 full circle", 1, 0, 0, 1, 0, 1, 0, 0, 1, 90, 360},
        {"G03 full circle", 0, 0, -1, 0, -1, 0, 0, 0, 1, 180, 360},
        {"start above the centre", 0, 0, 0, 1, -1, 0, 0, 0, 1, 90, 90},
        {"radius from the end", 0, 0, 2, 0, 0, 1, 0, 0, 1, 0, 90},
        {"lower quadrants", 0, 0, -1, -1, 1, -1, 0, 0, std::sqrt(2.0), 180 + a45, 180 - 2 * a45},
        {"G74 within a quadrant", 1, 1, 0, 1, 1, 0, 0, 0, 1, 0, 90},
        {"G74 the short way", 1, 1, 1, 0, 0, 1, 0, 0, 1, 0, 90},
        {"G74 start on end", 0, 1, 1, 0, 1, 0, 0, 0, 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state.clockwise = c.clockwise;
        state.singleQuadrant = c.singleQuadrant;
        ASSERT_EQ(DrawArc(&drawing, &state, 144, 144, 0, c.x0, c.y0, c.x1, c.y1, c.cx, c.cy, 0.0), 1);
        const InspectedObject arc = Objects().back();
        EXPECT_EQ(arc.kind, kPelArc);
        EXPECT_EQ(arc.penWidth, 2);
        EXPECT_DOUBLE_EQ(arc.radius, c.radius);
        EXPECT_DOUBLE_EQ(arc.start, c.start);
        EXPECT_DOUBLE_EQ(arc.sweep, c.sweep);
    }
}

TEST_F(ShapeTest, ArcsInARegionAreChordsAndOnTheCentreAreNothing) {
    state.clockwise = 0;
    ASSERT_EQ(DrawArc(&drawing, &state, 144, 144, 1, 1, 0, 0, 1, 0, 0, 0.0), 1);
    ExpectShapes(Objects(), {{kPelChord, kDark, {0, 0, 1, 0, 90}}});
    EXPECT_EQ(Objects()[0].penWidth, 0);  // 1 by 1
    EXPECT_EQ(Objects()[0].penHeight, 1);

    state.drawnFlag = 0;
    EXPECT_EQ(DrawArc(&drawing, &state, 1, 1, 0, 3, 4, 5, 6, 3, 4, 0.0), 2);
    EXPECT_EQ(state.drawnFlag, 0);
    EXPECT_EQ(pelxObjectCount(&drawing), 1);

    ASSERT_EQ(DrawArc(&drawing, &state, 1, 1, 0, 1, 0, 0, 1, 0, 0, 15.0), 1);
    EXPECT_EQ(Objects().back().rotation, 15.0);
}

TEST(Arcs, ABlockDrawsOneArcWithTheAperturePen) {
    InspectedDrawing drawing = fixture::LoadText(
        Inch("%ADD10C,2*%\nD10*\nX10000Y0D02*\nG75*\nG02X0Y10000I-10000J0D01*\nX10000Y10000D01*"));
    ExpectShapes(drawing.objects, {{kPelArc, kDark, {0, 0, 1, 90, 270}}, {kPelLine, kDark, {0, 1, 1, 1}}});
    EXPECT_EQ(drawing.objects[0].penWidth, 2);
    EXPECT_EQ(drawing.objects[0].penHeight, 2);
}

// G02 or G03 in a block of its own sets circular interpolation: every draw is an arc until G01,
// G10, G11 or G12. With coordinates in its block it draws that one arc and changes no mode.
TEST(Arcs, CircularInterpolationHoldsUntilALinearCode) {
    const std::string start = "%ADD10C,2*%\nD10*\nG75*\nX10000Y0D02*\n";
    const Shape quarter = {kPelArc, kDark, {0, 0, 1, 0, 90}};       // (1,0) to (0,1) about (0,0)
    const Shape nextQuarter = {kPelArc, kDark, {0, 0, 1, 90, 90}};  // (0,1) to (-1,0)
    struct Case {
        const char* name;
        std::string body;
        std::vector<Shape> shapes;
    } cases[] = {
        {"every draw is an arc", "G03*\nX0Y10000I-10000D01*\nX-10000Y0J-10000D01*", {quarter, nextQuarter}},
        {"G01 ends the mode", "G03*\nX0Y10000I-10000D01*\nG01*\nX0Y0D01*", {quarter, {kPelLine, kDark, {0, 1, 0, 0}}}},
        {"G10 ends the mode", "G03*\nX0Y10000I-10000D01*\nG10*\nX0Y0D01*", {quarter, {kPelLine, kDark, {0, 1, 0, 0}}}},
        {"G11 ends the mode", "G03*\nX0Y10000I-10000D01*\nG11X0Y0D01*", {quarter, {kPelLine, kDark, {0, 1, 0, 0}}}},
        {"G12 ends the mode", "G03*\nX0Y10000I-10000D01*\nG12*\nX0Y0D01*", {quarter, {kPelLine, kDark, {0, 1, 0, 0}}}},
        {"a lone G03 after a draw invents no arc", "X0Y10000D01*\nG03*", {{kPelLine, kDark, {1, 0, 0, 1}}}},
        {"a flash in a lone G03's block still flashes at the current point", "X0Y10000D01*\nG03D03*",
         {{kPelLine, kDark, {1, 0, 0, 1}}, {kPelCircle, kDark, {0, 1, 1}}}},
        {"moves and flashes stay what they are", "G03*\nX0Y10000D02*\nX-10000Y0D03*",
         {{kPelCircle, kDark, {-1, 0, 1}}}},
        // Files that give each arc its own G02 or G03 and no G01 after it.
        {"an arc block leaves straight draws straight", "G03X0Y10000I-10000D01*\nX0Y0D01*",
         {quarter, {kPelLine, kDark, {0, 1, 0, 0}}}},
        {"an arc block keeps the mode and turns its direction", "G02*\nG03X0Y10000I-10000D01*\nX-10000Y0J-10000D01*",
         {quarter, nextQuarter}},
        {"inside a region the arc is a chord and its end joins the outline",
         "G36*\nG03*\nX0Y10000I-10000D01*\nG01*\nX0Y0D01*\nG37*",
         {{kPelChord, kDark, {0, 0, 1, 0, 90}}, {kPelPolygon, kDark, {1, 0, 0, 1, 0, 0}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InspectedDrawing drawing = fixture::LoadText(Inch(start + c.body));
        ExpectShapes(drawing.objects, c.shapes);
    }
    // A thermal pad's own arcs do not turn the mode's direction: the draw after it still runs clockwise.
    InspectedDrawing thermal = fixture::LoadText(
        Inch(start + "%AMT*7,0,0,0.1,0.08,0.02,0*%\n%ADD11T*%\nG02*\nD11*\nD03*\nD10*\nX0Y10000I-10000D01*"));
    ASSERT_EQ(thermal.objects.size(), 5u);
    ExpectShapes({thermal.objects.back()}, {{kPelArc, kDark, {0, 0, 1, 90, 270}}});
}

// An arc starts at the current point and I and J are distances from it, whatever the order of
// the words and whether X or Y is given at all; a missing I or J is 0.
TEST(Arcs, StartAtTheCurrentPointAndTakeTheCentreFromIt) {
    struct Case {
        const char* name;
        std::string body;
        Shape arc;
    } cases[] = {
        {"full circle without X or Y", "X10000Y0D02*\nG03I-10000J0D01*", {kPelArc, kDark, {0, 0, 1, 0, 360}}},
        {"I and J before X and Y", "X10000Y0D02*\nG03I-10000J0X0Y10000D01*", {kPelArc, kDark, {0, 0, 1, 0, 90}}},
        {"a missing I is 0, not the last centre",
         "X20000Y0D02*\nG03X10000Y10000I-10000D01*\nX0Y0D02*\nG03X10000Y10000J10000D01*",
         {kPelArc, kDark, {0, 1, 1, 270, 90}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InspectedDrawing drawing = fixture::LoadText(Inch("%ADD10C,2*%\nD10*\nG75*\n" + c.body));
        ASSERT_FALSE(drawing.objects.empty());
        ExpectShapes({drawing.objects.back()}, {c.arc});
    }
}

}  // namespace

// Pictures: where the painter puts objects and what it paints, asserted on pixels. Reader
// fixtures go through the bitmap-mode load and its rows; the other kinds are painted straight
// into a kernel bitmap.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <cairo.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "host/filter.h"
#include "ostrand/ostrand_ext.h"
#include "pellumin/paint.h"
#include "pellumin/pellumin_ext.h"
#include "tests/support/fixtures.h"

namespace {

constexpr uint32_t kDark = 200;  // red 200: a fresh drawing's dark colour
constexpr int32_t kDarkEnough = 150;
constexpr int32_t kClearEnough = 50;

// ---- Pictures from the bitmap-mode load ----

struct Picture {
    int32_t result = 0;
    int32_t width = 0, height = 0;
    std::vector<std::vector<uint8_t>> rows;  // as delivered: top line first

    // The largest channel of the pixel at (x, y), y counted from the top.
    int32_t At(int32_t x, int32_t y) const {
        const uint8_t* pixel = rows[y].data() + 3 * x;
        return std::max({pixel[0], pixel[1], pixel[2]});
    }
    // The pixel under the point at fractions (fx, fy) of the width and height from the top left.
    int32_t AtFraction(double fx, double fy) const {
        return At(std::min(width - 1, (int32_t)(fx * width)), std::min(height - 1, (int32_t)(fy * height)));
    }
};

int32_t HOSTCALL KeepRow(int32_t, OstBitmap*, uint8_t* row, int32_t, int32_t, int32_t, void* user) {
    Picture* picture = (Picture*)user;
    picture->rows.emplace_back(row, row + 3 * picture->width);
    return 1;
}

Picture Render(const std::string& gerber, int32_t width, int32_t height) {
    Picture picture;
    picture.width = width;
    picture.height = height;
    std::string path = fixture::WriteTemp(gerber);
    picture.result = fixture::PaintPath(path, width, height, KeepRow, &picture);
    return picture;
}

std::string Board(const std::string& body) {
    return "%FSLAX24Y24*%\n%MOIN*%\n" + body + "M02*\n";
}

TEST(PaintTest, PictureIsUprightAndNotMirrored) {
    // A large pad in the top left and a small one in the bottom right that stretches the extent.
    Picture picture = Render(Board("%ADD10C,0.4*%\n%ADD11C,0.1*%\n"
                                   "D10*\nX0Y10000D03*\n"
                                   "D11*\nX10000Y0D03*\n"),
                             100, 100);
    ASSERT_EQ(picture.result, 1);
    ASSERT_EQ(picture.rows.size(), 100u);
    // The extent runs from -0.2 to 1.05 both ways; the large pad's centre lies at 0.16 of it.
    EXPECT_GE(picture.AtFraction(0.16, 0.16), kDarkEnough) << "top left";
    EXPECT_LE(picture.AtFraction(0.84, 0.16), kClearEnough) << "top right";
    EXPECT_LE(picture.AtFraction(0.16, 0.84), kClearEnough) << "bottom left";
    EXPECT_GE(picture.AtFraction(0.96, 0.96), kDarkEnough) << "bottom right";
}

TEST(PaintTest, ReaderShapes) {
    struct Probe {
        double fx, fy;
        bool dark;
    };
    struct Case {
        const char* name;
        std::string body;
        std::vector<Probe> probes;
    } cases[] = {
        {"flash", "%ADD10C,0.5*%\nD10*\nX0Y0D03*\n", {{0.5, 0.5, true}, {0.03, 0.03, false}}},
        {"flash with a hole", "%ADD10C,0.5X0.2*%\nD10*\nX0Y0D03*\n",
         {{0.5, 0.5, false}, {0.5, 0.15, true}, {0.85, 0.5, true}}},
        {"region", "G36*\nX0Y0D02*\nX10000Y0D01*\nX0Y10000D01*\nX0Y0D01*\nG37*\n",
         {{0.25, 0.75, true}, {0.45, 0.5, true}, {0.75, 0.25, false}}},
        {"clear flash over a dark one", "%ADD10R,0.5X0.5*%\n%ADD11C,0.2*%\nD10*\nX0Y0D03*\n%LPC*%\nD11*\nX0Y0D03*\n",
         {{0.5, 0.5, false}, {0.1, 0.1, true}}},
        // Vertices on the axes, turned by 45 degrees: a square that fills its corners.
        {"rotated polygon", "%ADD10P,0.5X4X45*%\nD10*\nX0Y0D03*\n", {{0.1, 0.1, true}, {0.9, 0.9, true}}},
        {"obround", "%ADD10O,0.6X0.2*%\nD10*\nX0Y0D03*\n", {{0.5, 0.5, true}, {0.05, 0.5, true}, {0.02, 0.35, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Picture picture = Render(Board(c.body), 101, 101);
        ASSERT_EQ(picture.result, 1);
        for (const Probe& probe : c.probes) {
            int32_t value = picture.AtFraction(probe.fx, probe.fy);
            if (probe.dark) {
                EXPECT_GE(value, kDarkEnough) << probe.fx << ", " << probe.fy;
            } else {
                EXPECT_LE(value, kClearEnough) << probe.fx << ", " << probe.fy;
            }
        }
    }
}

TEST(PaintTest, ExtentKeepsItsAspectAndIsCentred) {
    Picture picture = Render(Board("%ADD10R,2.0X1.0*%\nD10*\nX0Y0D03*\n"), 100, 100);
    ASSERT_EQ(picture.result, 1);
    for (int32_t y : {2, 20, 80, 97}) EXPECT_LE(picture.At(50, y), kClearEnough) << y;
    for (int32_t y : {30, 50, 70}) {
        EXPECT_GE(picture.At(1, y), kDarkEnough) << y;
        EXPECT_GE(picture.At(98, y), kDarkEnough) << y;
    }
}

// ---- Objects painted straight into a bitmap ----

struct Drawing {
    PelDrawing record = {};
    Drawing() {
        EXPECT_EQ(pelInitDrawing(&record), 1);
        AddLayer();
    }
    ~Drawing() { pelFreeDrawing(&record); }
    void AddLayer() {
        PelLayerRecord layer = {};
        layer.recordSize = (int32_t)sizeof layer;
        layer.visible = 1;
        PelLayerRef ref = {};
        ASSERT_EQ(pelAddLayer(&record, &layer, &ref, 4), 1);
        pelSetActiveLayer(&record, &ref);
    }
};

struct Shape {
    Shape(int32_t k, std::vector<double> p, std::vector<double> v = {}) : kind(k), xy(std::move(p)), values(std::move(v)) {}
    int32_t kind;
    std::vector<double> xy;        // points, or the centre first
    std::vector<double> values;    // radius, angles; half width and height
    int32_t penWidth = 6, penHeight = 6;
    int32_t penStyle = 0;
    int32_t brushStyle = 0;
    uint32_t colour = kDark;
    std::vector<uint8_t> pointKinds;
    double rotation = 0.0;
};

VectorPoint Point(double x, double y) {
    VectorPoint point = {};
    point.x = x;
    point.y = y;
    return point;
}

void Add(Drawing& drawing, const Shape& shape) {
    PelAnyRecord record;
    std::memset(&record, 0, sizeof record);
    record.header.recordSize = (int32_t)sizeof record;
    record.header.kind = shape.kind;
    std::vector<VectorPoint> points;
    for (size_t i = 0; i + 1 < shape.xy.size(); i += 2) points.push_back(Point(shape.xy[i], shape.xy[i + 1]));
    PelPen* pen = nullptr;
    PelBrush* brush = nullptr;
    auto pointArray = [&](VectorPoint** to, int32_t* count) {
        *to = points.data();
        *count = (int32_t)points.size();
    };
    const std::vector<double>& v = shape.values;
    switch (shape.kind) {
        case kPelPoint: record.point.point = points[0]; pen = &record.point.pen; break;
        case kPelLine:
            record.line.start = points[0];
            record.line.end = points[1];
            pen = &record.line.pen;
            break;
        case kPelRectangle:
            record.rectangle.corner1 = points[0];
            record.rectangle.corner2 = points[1];
            pen = &record.rectangle.pen;
            brush = &record.rectangle.brush;
            break;
        case kPelPolyline: pointArray(&record.polyline.points, &record.polyline.count); pen = &record.polyline.pen; break;
        case kPelBezier: pointArray(&record.bezier.points, &record.bezier.count); pen = &record.bezier.pen; break;
        case kPelPolygon:
            pointArray(&record.polygon.points, &record.polygon.count);
            record.polygon.closed = 1;
            pen = &record.polygon.pen;
            brush = &record.polygon.brush;
            break;
        case kPelEllipse:
            record.ellipse.centre = points[0];
            record.ellipse.halfWidth = v[0];
            record.ellipse.halfHeight = v[1];
            pen = &record.ellipse.pen;
            brush = &record.ellipse.brush;
            break;
        case kPelCircle:
            record.circle.centre = points[0];
            record.circle.radius = v[0];
            pen = &record.circle.pen;
            brush = &record.circle.brush;
            break;
        case kPelArc:
            record.arc.centre = points[0];
            record.arc.radius = v[0];
            record.arc.startAngle = v[1];
            record.arc.sweepAngle = v[2];
            pen = &record.arc.pen;
            break;
        case kPelPie: case kPelChord:
            record.chord.centre = points[0];
            record.chord.radius = v[0];
            record.chord.startAngle = v[1];
            record.chord.sweepAngle = v[2];
            pen = &record.chord.pen;
            brush = &record.chord.brush;
            break;
        case kPelPath:
            pointArray(&record.path.points, &record.path.count);
            record.path.pointKinds = const_cast<uint8_t*>(shape.pointKinds.data());
            pen = &record.path.pen;
            break;
        case kPelPolylinePath: case kPelBezierPath:
            pointArray(&record.pointsPath.points, &record.pointsPath.count);
            pen = &record.pointsPath.pen;
            break;
        default:
            record.other.origin = points[0];
            pen = &record.other.pen;
            break;
    }
    pen->recordSize = (int32_t)sizeof(PelPen);
    pen->style = shape.penStyle;
    pen->width = shape.penWidth;
    pen->height = shape.penHeight;
    pen->colour = shape.colour;
    if (brush) {
        brush->recordSize = (int32_t)sizeof(PelBrush);
        brush->style = shape.brushStyle;
        brush->colour = shape.colour;
    }
    PelObjectRef ref = {};
    ASSERT_EQ(pelAddObject(&drawing.record, 0, shape.kind, &record, &ref), 1) << shape.kind;
    if (shape.rotation != 0.0) {
        PelRotation rotation = {};
        rotation.angle = shape.rotation;
        ASSERT_EQ(pelRotateObject(&drawing.record, &rotation, &ref, 0, 1), 1);
    }
}

// A kernel bitmap painted through a surface, as the filter paints it.
struct Canvas {
    OstBitmap bitmap = {};
    int32_t width, height;

    Canvas(int32_t w, int32_t h) : width(w), height(h) {
        ostBitmapInit(&bitmap, kOstBitmapRecordSize, w, h, 24);
        EXPECT_EQ(ostBitmapAllocate(&bitmap, 1), 1);
        ostBitmapFill(&bitmap, 0);
    }
    ~Canvas() { ostBitmapFree(&bitmap); }

    void Paint(Drawing& drawing, PelIntPoint origin = {0, 0}) {
        drawing.record.paintRect = {0, 0, width, height};
        pelSetOrigin(&drawing.record, &origin);
        OstDc surface = ostDcCreate(&bitmap);
        ASSERT_NE(surface, nullptr);
        pelPaint(surface, &drawing.record, 1);
        ostDcDelete(surface);
    }
    // y from the top of the picture: the bitmap keeps its rows bottom-up.
    int32_t At(int32_t x, int32_t y) const {
        const uint8_t* pixel = bitmap.bits + (int64_t)(height - 1 - y) * bitmap.bytesPerLine + 3 * x;
        return std::max({pixel[0], pixel[1], pixel[2]});
    }
    int32_t Darkest() const {
        int32_t darkest = 0;
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) darkest = std::max(darkest, At(x, y));
        return darkest;
    }
};

// A hairline frame from (-10, -10) to (110, 110) fixes the extent, so that in a 120-pixel
// square a drawing point (x, y) covers the pixel (x + 10, 110 - y).
void AddFrame(Drawing& drawing) {
    Shape frame = {kPelRectangle, {-10, -10, 110, 110}, {}};
    frame.penWidth = 0;
    frame.penHeight = 1;
    frame.brushStyle = (int32_t)kBsHollow;
    Add(drawing, frame);
}

struct Probe {
    double x, y;
    bool dark;
};

void ExpectProbes(const Canvas& canvas, const std::vector<Probe>& probes) {
    for (const Probe& probe : probes) {
        int32_t value = canvas.At((int32_t)std::floor(probe.x + 10), (int32_t)std::floor(110 - probe.y));
        if (probe.dark) {
            EXPECT_GE(value, kDarkEnough) << "at " << probe.x << ", " << probe.y;
        } else {
            EXPECT_LE(value, kClearEnough) << "at " << probe.x << ", " << probe.y;
        }
    }
}

TEST(PaintTest, EveryKind) {
    const uint8_t M = kPtMoveTo, L = kPtLineTo, C = kPtLineTo | kPtCloseFigure;
    auto hollow = [](Shape shape) {
        shape.brushStyle = (int32_t)kBsHollow;
        return shape;
    };
    auto noPen = [](Shape shape) {
        shape.penStyle = kPsNull;
        return shape;
    };
    auto pen = [](Shape shape, int32_t width, int32_t height) {
        shape.penWidth = width;
        shape.penHeight = height;
        return shape;
    };
    auto turned = [](Shape shape, double angle) {
        shape.rotation = angle;
        return shape;
    };
    Shape path = {kPelPath, {10, 10, 90, 10, 90, 90}, {}};
    path.pointKinds = {M, L, C};
    struct Case {
        const char* name;
        Shape shape;
        std::vector<Probe> probes;
    } cases[] = {
        {"point", pen({kPelPoint, {50, 50}, {}}, 20, 20), {{50, 50, true}, {50, 65, false}}},
        {"line with round ends", pen({kPelLine, {10, 50, 90, 50}, {}}, 10, 10),
         {{50, 50.5, true}, {50, 58, false}, {93, 50.5, true}, {97, 50.5, false}}},
        {"elliptical nib", pen({kPelLine, {10, 50, 90, 50}, {}}, 2, 30), {{50, 62, true}, {50, 68, false}}},
        {"rectangle", {kPelRectangle, {20, 20, 80, 60}, {}}, {{50, 40, true}, {50, 70, false}}},
        {"rectangle outlined in its own colour keeps its size", pen({kPelRectangle, {20, 20, 80, 60}, {}}, 20, 20),
         {{50, 59, true}, {50, 63, false}, {17, 40, false}}},
        {"hollow rectangle", hollow({kPelRectangle, {20, 20, 80, 60}, {}}), {{50, 40, false}, {20, 40, true}}},
        {"hollow rectangle without pen", noPen(hollow({kPelRectangle, {20, 20, 80, 60}, {}})),
         {{50, 40, false}, {20, 40, false}}},
        {"polyline", {kPelPolyline, {10, 10, 50, 90, 90, 10}, {}}, {{30, 50, true}, {50, 10, false}, {50, 50, false}}},
        {"Bezier curve", {kPelBezier, {10, 10, 10, 90, 90, 90, 90, 10}, {}}, {{50, 70, true}, {50, 50, false}}},
        {"polygon", {kPelPolygon, {10, 10, 90, 10, 50, 90}, {}}, {{50, 40, true}, {15, 80, false}}},
        {"ellipse", {kPelEllipse, {50, 50}, {40, 10}}, {{80, 50, true}, {50, 70, false}}},
        {"circle", {kPelCircle, {50, 50}, {30}}, {{50, 50, true}, {75, 75, false}}},
        {"arc", {kPelArc, {50, 50}, {30, 0, 90}}, {{71.2, 71.2, true}, {28.8, 28.8, false}, {50, 50, false}}},
        {"clockwise arc", {kPelArc, {50, 50}, {30, 0, -90}}, {{71.2, 28.8, true}, {71.2, 71.2, false}}},
        {"pie", {kPelPie, {50, 50}, {40, 0, 90}}, {{60, 60, true}, {40, 40, false}, {60, 40, false}}},
        {"chord", {kPelChord, {50, 50}, {40, 0, 180}}, {{50, 60, true}, {50, 45, false}}},
        {"path with a closed figure", path, {{90, 50, true}, {30, 30, true}, {70, 30, false}}},
        {"polyline path", {kPelPolylinePath, {10, 10, 90, 10, 90, 90}, {}}, {{90, 50, true}, {30, 30, false}}},
        {"Bezier path, closed", {kPelBezierPath, {10, 10, 10, 90, 90, 90, 90, 10}, {}},
         {{50, 70, true}, {50, 10, true}, {50, 40, false}}},
        {"rotated rectangle", turned({kPelRectangle, {20, 45, 80, 55}, {}}, 90), {{50, 75, true}, {75, 50, false}}},
        {"text paints nothing", {kPelText, {50, 50}, {}}, {{50, 50, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Drawing drawing;
        AddFrame(drawing);
        Add(drawing, c.shape);
        Canvas canvas(120, 120);
        canvas.Paint(drawing);
        ExpectProbes(canvas, c.probes);
    }
}

TEST(PaintTest, LaterObjectsAndLayersCoverEarlierOnes) {
    Drawing drawing;
    AddFrame(drawing);
    Add(drawing, {kPelRectangle, {0, 0, 100, 100}, {}});
    Shape hole = {kPelCircle, {50, 50}, {30}};
    hole.colour = 0;
    Add(drawing, hole);
    drawing.AddLayer();
    Add(drawing, {kPelCircle, {50, 50}, {10}});
    Canvas canvas(120, 120);
    canvas.Paint(drawing);
    ExpectProbes(canvas, {{5, 5, true}, {50, 30, false}, {50, 50, true}});
}

// An object painted again over itself is left out only while nothing of another colour came
// between: a disc, a clear square over it and the disc again shows the disc, and so does a dot.
TEST(PaintTest, RepeatsAreLeftOutOnlyWhenNothingCoveredThem) {
    // The cairo painter keeps a dot of a fifth of a pixel visible at its pixel; GDI, without
    // anti-aliasing, may leave it out, so there only the disc is asked for.
#if defined(_WIN32)
    for (double radius : {30.0}) {
#else
    for (double radius : {30.0, 0.2}) {
#endif
        SCOPED_TRACE(radius);
        Drawing drawing;
        AddFrame(drawing);
        Shape disc = {kPelCircle, {50.5, 50.5}, {radius}};
        Shape cover = {kPelRectangle, {10, 10, 90, 90}, {}};
        cover.colour = 0;
        for (const Shape& shape : {disc, disc, cover, disc}) Add(drawing, shape);
        Canvas canvas(120, 120);
        canvas.Paint(drawing);
        ExpectProbes(canvas, {{50.5, 50.5, true}});
    }
}

TEST(PaintTest, ThinPensStayVisible) {
    // 12000 drawing units in 120 pixels: a 50-unit pen would be half a pixel wide.
    for (int32_t width : {0, 1, 50}) {
        SCOPED_TRACE(width);
        Drawing drawing;
        Shape frame = {kPelRectangle, {0, 0, 12000, 12000}, {}};
        frame.penStyle = kPsNull;
        frame.brushStyle = (int32_t)kBsHollow;
        Add(drawing, frame);
        Shape line = {kPelLine, {1000, 6050, 11000, 6050}, {}};
        line.penWidth = width;
        line.penHeight = width == 0 ? 1 : width;
        Add(drawing, line);
        Canvas canvas(120, 120);
        canvas.Paint(drawing);
        EXPECT_GE(canvas.At(60, 59), kDarkEnough);
        EXPECT_LE(canvas.At(60, 57), kClearEnough);
    }
}

TEST(PaintTest, FillsWithoutAPenStayVisibleBelowAPixel) {
    // 100 drawing units a pixel: a pen-less disc 40 units across would cover an eighth of one.
    Drawing drawing;
    Shape frame = {kPelRectangle, {0, 0, 12000, 12000}, {}};
    frame.penStyle = kPsNull;
    frame.brushStyle = (int32_t)kBsHollow;
    Add(drawing, frame);
    Shape speck = {kPelCircle, {6050, 6050}, {20}};
    speck.penStyle = kPsNull;
    Add(drawing, speck);
    // A large pen-less disc is painted by its fill alone: no outline around its edge.
    Shape pad = {kPelCircle, {3000, 3000}, {1000}};
    pad.penStyle = kPsNull;
    Add(drawing, pad);
    Canvas canvas(120, 120);
    canvas.Paint(drawing);
    EXPECT_GE(canvas.At(60, 59), kDarkEnough);
    EXPECT_GE(canvas.At(30, 89), kDarkEnough);
    EXPECT_LE(canvas.At(30 + 11, 89), kClearEnough);
}

// A line given as a polygon lies askew, so its box is large while it is thinner than a pixel:
// a rectangle stays visible, also as a saved file gives it back, its corners on the file's grid
// and its outline closed by a fifth point on the first. Other quadrilaterals outline areas, which
// fade as they thin.
TEST(PaintTest, ThinRectanglesAskewStayVisible) {
    // 100 drawing units a pixel; a line from (1000, 1000) to (11000, 11000), 40 units wide at
    // its start and `endWidth` at its end.
    struct Case {
        const char* name;
        double endWidth;
        double grid;  // corners rounded to it, or 0
        bool closed;
        bool visible;
    } cases[] = {
        {"rectangle", 40, 0, false, true},
        {"rectangle on a file's grid, closed", 40, 0.1, true, true},
        {"quadrilateral", 10, 0, false, false},
        {"quadrilateral on a file's grid, closed", 10, 0.1, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Drawing drawing;
        Shape frame = {kPelRectangle, {0, 0, 12000, 12000}, {}};
        frame.penStyle = kPsNull;
        frame.brushStyle = (int32_t)kBsHollow;
        Add(drawing, frame);
        double across = std::sqrt(0.5);  // the unit normal's parts
        double s = 20 * across, e = c.endWidth / 2 * across;
        std::vector<double> corners = {1000 - s, 1000 + s, 11000 - e, 11000 + e, 11000 + e, 11000 - e, 1000 + s, 1000 - s};
        if (c.grid > 0) {
            for (double& v : corners) v = std::round(v / c.grid) * c.grid;
        }
        if (c.closed) corners.insert(corners.end(), {corners[0], corners[1]});
        Shape line = {kPelPolygon, corners, {}};
        line.penStyle = kPsNull;
        Add(drawing, line);
        Canvas canvas(120, 120);
        canvas.Paint(drawing);
        if (c.visible) {
            EXPECT_GE(canvas.Darkest(), kDarkEnough);
        } else {
            EXPECT_LT(canvas.Darkest(), kDarkEnough);
        }
    }
}

// Pieces of one colour that touch along an edge, as a reader gives an obround pad (a rectangle
// and two half discs) and a region whose arc bulges out (the chord, then the outline it stands
// on), off the pixel grid: no pixel between two pixels of full fill is lighter than the fill.
// Two obround pads that overlap stay whole where they overlap. With and without an outline pen
// in the fill colour, as the exports and the tool paint them.
TEST(PaintTest, TouchingPiecesShowNoSeam) {
    for (int32_t penStyle : {0, kPsNull}) {
        SCOPED_TRACE(penStyle);
        Drawing drawing;
        AddFrame(drawing);
        auto piece = [&](Shape shape) {
            shape.penStyle = penStyle;
            shape.penWidth = shape.penHeight = 1;
            Add(drawing, shape);
        };
        for (double x : {20.3, 35.3}) {  // overlapping pads
            piece({kPelRectangle, {x, 75.6, x + 20, 85.6}});
            piece({kPelChord, {x + 20, 80.6}, {5, 270, 180}});
            piece({kPelChord, {x, 80.6}, {5, 90, 180}});
        }
        piece({kPelRectangle, {75.45, 65.35, 85.45, 85.35}});
        piece({kPelChord, {80.45, 85.35}, {5, 0, 180}});
        piece({kPelChord, {80.45, 65.35}, {5, 180, 180}});
        piece({kPelChord, {50.2, 30.3}, {15, 270, 180}});
        piece({kPelPolygon, {20.7, 15.3, 50.2, 15.3, 50.2, 45.3, 20.7, 45.3}});
        Canvas canvas(120, 120);
        canvas.Paint(drawing);
        int32_t seams = 0;
        for (int32_t y = 2; y + 2 < 120; ++y) {
            for (int32_t x = 2; x + 2 < 120; ++x) {
                if (canvas.At(x, y) >= (int32_t)kDark) continue;
                bool across = canvas.At(x - 2, y) >= (int32_t)kDark && canvas.At(x + 2, y) >= (int32_t)kDark;
                bool along = canvas.At(x, y - 2) >= (int32_t)kDark && canvas.At(x, y + 2) >= (int32_t)kDark;
                seams += across || along;
            }
        }
        EXPECT_EQ(seams, 0);
        ExpectProbes(canvas, {{37.8, 80.6, true}, {58, 80.6, true}, {80.45, 88, true}, {62, 30.3, true}, {67, 30.3, false}});
    }
}

TEST(PaintTest, OriginShiftsThePicture) {
    Drawing drawing;
    AddFrame(drawing);
    Add(drawing, {kPelCircle, {50, 50}, {5}});
    Canvas canvas(120, 120);
    canvas.Paint(drawing, {20, 10});
    EXPECT_GE(canvas.At(80, 70), kDarkEnough);
    EXPECT_LE(canvas.At(60, 60), kClearEnough);
}

TEST(PaintTest, AwkwardDrawingsPaintWithoutHarm) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Degenerate shapes only need to show: a filled one is outlined by a hairline.
    struct Case {
        const char* name;
        std::vector<Shape> shapes;
        bool somethingPainted;
    } cases[] = {
        {"empty", {}, false},
        {"NaN corner", {{kPelRectangle, {nan, 0, 10, 10}, {}}}, false},
        {"NaN beside a circle", {{kPelRectangle, {0, nan, 10, 10}, {}}, {kPelCircle, {5, 5}, {5}}}, true},
        {"infinite radius", {{kPelCircle, {0, 0}, {inf}}, {kPelCircle, {5, 5}, {5}}}, true},
        {"infinite angle", {{kPelArc, {0, 0}, {5, inf, 90}}, {kPelCircle, {5, 5}, {5}}}, true},
        {"huge sweep", {{kPelArc, {0, 0}, {5, 1e300, 1e300}}}, true},
        {"huge coordinates", {{kPelLine, {-1e300, -1e300, 1e300, 1e300}, {}}, {kPelCircle, {0, 0}, {1e299}}}, true},
        {"extent beyond double range", {{kPelLine, {-1.7e308, 0, 1.7e308, 0}, {}}}, false},
        {"one point", {{kPelPoint, {3, 3}, {}}}, true},
        {"zero radius", {{kPelCircle, {3, 3}, {0}}}, true},
        {"flat ellipse", {{kPelEllipse, {0, 0}, {10, 0}}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Drawing drawing;
        for (const Shape& shape : c.shapes) Add(drawing, shape);
        Canvas canvas(40, 30);
        canvas.Paint(drawing);
        if (c.somethingPainted) {
            EXPECT_GT(canvas.Darkest(), 0);
        } else {
            EXPECT_EQ(canvas.Darkest(), 0);
        }
    }
    // A bitmap without pixels, and an empty painting rectangle.
    Drawing drawing;
    Add(drawing, {kPelCircle, {5, 5}, {5}});
    Canvas empty(0, 0);
    empty.Paint(drawing);
    Canvas canvas(20, 20);
    drawing.record.paintRect = {0, 0, 0, 0};
    OstDc surface = ostDcCreate(&canvas.bitmap);
    pelPaint(surface, &drawing.record, 1);
    ostDcDelete(surface);
    EXPECT_EQ(canvas.Darkest(), 0);
}

TEST(PaintTest, LargeBitmapsArePaintedInTiles) {
    // Wider than one tile: the ellipse crosses tile borders and must come out whole. Its extent,
    // 2000 by 20 units, is painted 4500 by 45 pixels, rows 7.5 to 52.5.
    Drawing drawing;
    Shape ellipse = {kPelEllipse, {0, 0}, {1000, 10}};
    ellipse.penWidth = ellipse.penHeight = 0;
    Add(drawing, ellipse);
    Canvas canvas(4500, 60);
    canvas.Paint(drawing);
    for (int32_t x : {2047, 2048, 2250, 3000}) {
        int32_t darkRows = 0;
        for (int32_t y = 0; y < 60; ++y) darkRows += canvas.At(x, y) >= kDarkEnough;
        EXPECT_GE(darkRows, 40) << x;
        EXPECT_LE(canvas.At(x, 5), kClearEnough) << x;
    }
    EXPECT_LE(canvas.At(100, 10), kClearEnough);
}

// The cairo painter's dots. The GDI painter, without anti-aliasing, leaves some dots of a
// fraction of a pixel out, as it always has, so these are asked of cairo's only.
#if !defined(_WIN32)
// Shapes smaller than a pixel: each lands on the pixel of its centre wherever it lies within it,
// its ink reaching no further than the pixels beside that one.
TEST(PaintTest, DotsLandOnThePixelOfTheirCentre) {
    for (double fx : {0.125, 0.375, 0.625, 0.875}) {
        for (double fy : {0.125, 0.375, 0.625, 0.875}) {
            SCOPED_TRACE(testing::Message() << fx << ", " << fy);
            Drawing drawing;
            AddFrame(drawing);
            Shape dot = {kPelCircle, {40 + fx, 60 + fy}, {0.2}};
            dot.penWidth = dot.penHeight = 0;
            Add(drawing, dot);
            Canvas canvas(120, 120);
            canvas.Paint(drawing);
            const int32_t cx = 50, cy = (int32_t)std::floor(110 - (60 + fy));
            int32_t centre = canvas.At(cx, cy);
            EXPECT_GT(centre, 0);
            for (int32_t dy = -2; dy <= 2; ++dy) {
                for (int32_t dx = -2; dx <= 2; ++dx) {
                    int32_t value = canvas.At(cx + dx, cy + dy);
                    EXPECT_LE(value, centre) << dx << ", " << dy;
                    if (std::abs(dx) == 2 || std::abs(dy) == 2) {
                        EXPECT_EQ(value, 0) << dx << ", " << dy;
                    }
                }
            }
        }
    }
}

// Dots keep the order of painting among themselves and with the shapes cairo paints: what comes
// later covers what came before, in either colour.
TEST(PaintTest, DotsArePaintedInOrder) {
    Shape dark = {kPelCircle, {40.5, 60.5}, {0.2}};
    dark.penWidth = dark.penHeight = 0;
    Shape clear = dark;
    clear.colour = 0;
    Shape square = {kPelRectangle, {30, 50, 50, 70}, {}};
    Shape clearSquare = square;
    clearSquare.colour = 0;
    struct Case {
        const char* name;
        std::vector<Shape> shapes;
        bool dark;
    };
    const std::vector<Case> cases = {
        {"clear dot over a dark one", {dark, clear}, false},
        {"dark dot over a clear one", {clear, dark}, true},
        {"clear dot over a dark square", {square, clear}, false},
        {"dark square over a clear dot", {square, clear, square}, true},
        {"dark dot over a clear square", {square, clearSquare, dark}, true},
        {"clear square over a dark dot", {dark, clearSquare}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Drawing drawing;
        AddFrame(drawing);
        for (const Shape& shape : c.shapes) Add(drawing, shape);
        Canvas canvas(120, 120);
        canvas.Paint(drawing);
        ExpectProbes(canvas, {{40.5, 60.5, c.dark}});
    }
}

// A context on a new image surface of black pixels, kept in `surface`.
cairo_t* OnBlack(cairo_surface_t** surface, int32_t width, int32_t height) {
    *surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t* context = cairo_create(*surface);
    cairo_set_source_rgb(context, 0.0, 0.0, 0.0);
    cairo_paint(context);
    return context;
}

// The largest difference of a colour channel between two surfaces of one size, which it
// destroys.
int32_t LargestDifference(cairo_surface_t* a, cairo_surface_t* b, int32_t width, int32_t height) {
    int32_t most = 0;
    const int32_t stride = cairo_image_surface_get_stride(a);
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* p = cairo_image_surface_get_data(a) + (size_t)y * stride;
        const uint8_t* q = cairo_image_surface_get_data(b) + (size_t)y * stride;
        for (int32_t i = 0; i < 4 * width; ++i) {
            if (i % 4 != 3) most = std::max(most, std::abs(p[i] - q[i]));
        }
    }
    cairo_surface_destroy(a);
    cairo_surface_destroy(b);
    return most;
}

// The largest channel difference between the drawing painted on an image surface, where dots
// are blended into its pixels, and painted by cairo alone (into a group, where the painter
// leaves them to cairo), both on black.
int32_t DifferenceFromCairo(Drawing& drawing, int32_t width, int32_t height) {
    PelxPlacement place = {1.0, 0.0, 0.0, 0.0, (double)height};  // a drawing unit a pixel, y up
    cairo_surface_t* surfaces[2];
    for (int32_t grouped = 0; grouped < 2; ++grouped) {
        cairo_t* context = OnBlack(&surfaces[grouped], width, height);
        if (grouped) cairo_push_group(context);
        pelxPaintCairoPlaced(&drawing.record, context, &place, nullptr, nullptr);
        if (grouped) {
            cairo_pop_group_to_source(context);
            cairo_paint(context);
        }
        cairo_destroy(context);
        cairo_surface_flush(surfaces[grouped]);
    }
    return LargestDifference(surfaces[0], surfaces[1], width, height);
}

// Dots of every kind of footprint, at places and sizes where the footprints were measured, look
// as cairo paints them, to its rounding; between those places boxes and lines stay close. Ellipses
// are left out there: cairo's own ellipses of a fraction of a pixel change in steps with their
// size.
TEST(PaintTest, DotsLookAsCairoPaintsThem) {
    struct Case {
        const char* name;
        double offset;  // of the places and sizes from those measured, in pixels
        int32_t most;   // largest channel difference allowed
        bool ellipses;
    };
    for (const Case& c : {Case{"measured places", 0.0, 3, true}, Case{"between them", 0.06, 48, false}}) {
        SCOPED_TRACE(c.name);
        Drawing drawing;
        const int32_t cell = 4, columns = 40, height = 64 * cell;
        int32_t n = 0;
        auto cellCentre = [&](double fx, double fy, double* x, double* y) {
            *x = (n % columns) * cell + 1.0 + fx;
            *y = height - ((n / columns) * cell + 1.0 + fy);
            ++n;
        };
        for (int32_t place = 0; place < 8; ++place) {
            double fx = (place + 0.5) / 8 + c.offset, fy = (7 - place + 0.5) / 8 - c.offset;
            for (int32_t size = 0; size < 16; ++size) {
                double w = (size % 4 + 0.5) / 4 + c.offset, h = (size / 4 + 0.5) / 4 + c.offset;
                double x, y;
                cellCentre(fx, fy, &x, &y);
                Shape box = {kPelRectangle, {x - w / 2, y - h / 2, x + w / 2, y + h / 2}, {}};
                cellCentre(fx, fy, &x, &y);
                Shape falling = {kPelLine, {x - w / 2, y + h / 2, x + w / 2, y - h / 2}, {}};
                cellCentre(fx, fy, &x, &y);
                Shape rising = {kPelLine, {x - w / 2, y - h / 2, x + w / 2, y + h / 2}, {}};
                cellCentre(fx, fy, &x, &y);
                Shape disc = {kPelEllipse, {x, y}, {w / 2, h / 2}};
                for (Shape shape : {box, falling, rising, disc}) {
                    if (shape.kind == kPelEllipse && !c.ellipses) continue;
                    shape.penWidth = shape.penHeight = 0;
                    Add(drawing, shape);
                }
            }
        }
        EXPECT_LE(DifferenceFromCairo(drawing, columns * cell, height), c.most);
    }
}

// Outlines whose points lie a fraction of a pixel apart are stroked from fewer points; what they
// cover stays within a small difference of cairo's fill and hairline stroke of every point.
TEST(PaintTest, DenseOutlinesLookAsTheirWholeStrokes) {
    constexpr int32_t size = 64;
    constexpr double pi = 3.14159265358979323846;
    auto ring = [&](int32_t count, double inner, double outer) {
        std::vector<double> xy;
        for (int32_t i = 0; i < count; ++i) {
            double angle = 2.0 * pi * i / count, r = i % 2 ? inner : outer;
            xy.push_back(32.3 + r * std::cos(angle));
            xy.push_back(31.7 + r * std::sin(angle));
        }
        return xy;
    };
    std::vector<double> wave;
    for (int32_t i = 0; i <= 2000; ++i) wave.insert(wave.end(), {4.0 + i * 0.028, 32.0 + 6.0 * std::sin(i * 0.01) + 0.1 * (i % 3)});
    struct Case {
        const char* name;
        Shape shape;
        int32_t most;  // largest channel difference allowed
    };
    const std::vector<Case> cases = {
        {"sawtooth star", Shape(kPelPolygon, ring(3000, 19.0, 20.2)), 12},
        {"round polygon", Shape(kPelPolygon, ring(2000, 25.0, 25.0)), 12},
        {"wavy polyline", Shape(kPelPolyline, wave), 48},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Drawing drawing;
        Shape shape = c.shape;
        shape.penWidth = shape.penHeight = 0;
        Add(drawing, shape);
        cairo_surface_t* surfaces[2];
        for (int32_t whole = 0; whole < 2; ++whole) {
            cairo_t* context = OnBlack(&surfaces[whole], size, size);
            if (whole) {
                // The outline as cairo paints it from every point: y up, a drawing unit a pixel.
                for (size_t i = 0; i + 1 < shape.xy.size(); i += 2) cairo_line_to(context, shape.xy[i], size - shape.xy[i + 1]);
                if (shape.kind == kPelPolygon) cairo_close_path(context);
                cairo_set_source_rgb(context, kDark / 255.0, 0.0, 0.0);
                cairo_set_fill_rule(context, CAIRO_FILL_RULE_EVEN_ODD);
                cairo_set_line_cap(context, CAIRO_LINE_CAP_ROUND);
                cairo_set_line_join(context, CAIRO_LINE_JOIN_ROUND);
                cairo_set_line_width(context, 1.0);
                if (shape.kind == kPelPolygon) cairo_fill_preserve(context);
                cairo_stroke(context);
            } else {
                PelxPlacement place = {1.0, 0.0, 0.0, 0.0, (double)size};
                pelxPaintCairoPlaced(&drawing.record, context, &place, nullptr, nullptr);
            }
            cairo_destroy(context);
            cairo_surface_flush(surfaces[whole]);
        }
        int32_t inked = 0;
        const int32_t stride = cairo_image_surface_get_stride(surfaces[0]);
        for (int32_t y = 0; y < size; ++y) {
            const uint8_t* row = cairo_image_surface_get_data(surfaces[0]) + (size_t)y * stride;
            for (int32_t x = 0; x < size; ++x) inked += row[4 * x + 2] > 0;
        }
        EXPECT_GT(inked, 100);
        EXPECT_LE(LargestDifference(surfaces[0], surfaces[1], size, size), c.most);
    }
}

// A dot on the border of two tiles of a large bitmap is painted on both sides of it.
TEST(PaintTest, DotsOnATileBorderReachBothTiles) {
    Drawing drawing;
    Shape frame = {kPelRectangle, {0, 0, 4500, 60}, {}};
    frame.penWidth = 0;
    frame.penHeight = 1;
    frame.brushStyle = (int32_t)kBsHollow;
    Add(drawing, frame);
    PelxPlacement place = {};
    ASSERT_EQ(pelxPlace(0, 0, 4500, 60, 0, 0, 4500, 60, &place), 1);
    // The drawing point that lands on the picture point (2048, 30.5), the border of the first tile.
    Shape dot = {kPelCircle, {place.left + (2048.0 - place.x0) / place.scale, place.top - (30.5 - place.y0) / place.scale},
                 {0.2 / place.scale}};
    dot.penWidth = dot.penHeight = 0;
    Add(drawing, dot);
    Canvas canvas(4500, 60);
    canvas.Paint(drawing);
    EXPECT_GE(canvas.At(2047, 30), 60);
    EXPECT_GE(canvas.At(2048, 30), 60);
    EXPECT_LE(std::abs(canvas.At(2047, 30) - canvas.At(2048, 30)), 60);
}
#endif

}  // namespace

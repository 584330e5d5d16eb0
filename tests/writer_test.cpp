// The RS-274X writer: the bytes of saved drawings, aperture and polarity bookkeeping, the
// encoders on their own, and every failure path of a save.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Common/writer.h"
#include "host/filter.h"
#include "ostrand/ostrand_ext.h"
#include "pellumin/pellumin_ext.h"
#include "tests/support/fixtures.h"

namespace {

// The format statement gives absolute coordinates with leading zeros left out, four integer and
// three decimal digits. A drawing coordinate of 1 therefore appears as 1000 in the expected texts,
// while aperture sizes stay decimal: a pen of width 2 is 2.000000.
const std::string kHeader =
    "G04 Tolvane Technologies Products RS-274X Output*\r\n\r\n%FSLAX43Y43*%\r\n%MOIN*%\r\n%ASAXBY*%\r\n"
    "%SFA1.000000B1.000000*%\r\n%IPPOS*%\r\n";
// Starts with a line break because each statement after the header brings its break in front of
// it, which is also why the expected bodies begin with '|'.
const std::string kTrailer = "\r\nM02*\r\n";

// Expected output is written with '|' for each CR LF, which keeps the statements readable.
std::string Crlf(const std::string& text)
{
    // Since every bar becomes a line break, an expected text cannot contain a real one.
    // "|G36*|G37*" turns into two statements, each after its CR LF.
    std::string bytes;
    for (char c : text) {
        if (c == '|') {
            bytes += "\r\n";
        } else {
            bytes += c;
        }
    }
    return bytes;
}

constexpr uint32_t kInk = 0x0000C8;    // any colour other than the background
constexpr uint32_t kPaper = 0;         // the background of a new drawing
constexpr int32_t kSolid = 0;

VectorPoint P(double x, double y)
{
    VectorPoint point = {};
    point.x = x;
    point.y = y;
    return point;
}

PelPen Pen(int32_t width, uint32_t colour = kInk)
{
    PelPen pen = {};
    pen.recordSize = (int32_t)sizeof(PelPen);
    pen.width = width;
    pen.colour = colour;
    return pen;
}

PelBrush Brush(int32_t style, uint32_t colour = kInk)
{
    PelBrush brush = {};
    brush.recordSize = (int32_t)sizeof(PelBrush);
    brush.style = style;
    brush.colour = colour;
    return brush;
}

// The colour here is still ink; it is the style that makes the writer stroke the outline rather
// than fill it.
const PelBrush kHollow = Brush((int32_t)kBsHollow);
const PelBrush kDarkFill = Brush(kSolid, kInk);
// A fill in the background colour is written as a region in clear polarity (%LPC*%). When the pen
// shows as well, a second pass follows in dark polarity (%LPD*%) that strokes the outline, so a
// shape filled with this brush can yield two sets of draws.
const PelBrush kPaperFill = Brush(kSolid, kPaper);

template <class Record>
Record Blank(int32_t kind)
{
    Record record;
    // Zeroing the whole record means that each field a builder leaves alone, such as flags, is
    // zero. Record must be a plain structure with a header member for this to work.
    std::memset(&record, 0, sizeof record);
    record.header.recordSize = (int32_t)sizeof(Record);
    record.header.kind = kind;
    return record;
}

// A host drawing with one active layer; objects go to that layer in the order they are added.
struct TestDrawing {
    PelDrawing drawing;

    TestDrawing()
    {
        // The structure is cleared before the library initialises it, so a failed pelInitDrawing
        // would not leave random members for the destructor to act on.
        std::memset(&drawing, 0, sizeof drawing);
        EXPECT_EQ(pelInitDrawing(&drawing), 1);
        PelLayerRecord layer = {};
        layer.recordSize = (int32_t)sizeof layer;
        // The size of the literal includes its terminating zero: seven UTF-16 units, 14 bytes.
        std::memcpy(layer.name, u"Layer1", sizeof(u"Layer1"));
        layer.visible = 1;
        PelLayerRef ref = {};
        EXPECT_EQ(pelAddLayer(&drawing, &layer, &ref, 4), 1);
        pelSetActiveLayer(&drawing, &ref);
    }
    ~TestDrawing() { pelFreeDrawing(&drawing); }
    TestDrawing(const TestDrawing&) = delete;
    TestDrawing& operator=(const TestDrawing&) = delete;

    PelObjectRef Add(int32_t kind, const void* record)
    {
        PelObjectRef ref = {};
        // A refused object is reported with its kind, but the builder goes on, so the test then
        // also shows the mismatch in its output.
        EXPECT_EQ(pelAddObject(&drawing, 0, kind, record, &ref), 1) << "kind " << kind;
        return ref;
    }
    // The default pen of width 2, here and in the other builders, is what gives the expected texts
    // their usual first aperture, %ADD10C,2.000000*%.
    void Point(VectorPoint at, PelPen pen = Pen(2))
    {
        auto r = Blank<PelPointRecord>(kPelPoint);
        r.point = at;
        r.pen = pen;
        Add(kPelPoint, &r);
    }
    void Line(VectorPoint from, VectorPoint to, PelPen pen = Pen(2))
    {
        auto r = Blank<PelLineRecord>(kPelLine);
        r.start = from;
        r.end = to;
        r.pen = pen;
        Add(kPelLine, &r);
    }
    void Rectangle(VectorPoint c1, VectorPoint c2, PelBrush brush, PelPen pen = Pen(2))
    {
        auto r = Blank<PelRectangleRecord>(kPelRectangle);
        r.corner1 = c1;
        r.corner2 = c2;
        r.pen = pen;
        r.brush = brush;
        Add(kPelRectangle, &r);
    }
    void Polyline(std::vector<VectorPoint> points, PelPen pen = Pen(2))
    {
        auto r = Blank<PelPolylineRecord>(kPelPolyline);
        // The record borrows the storage of the by-value argument, which lives until this method
        // returns and so is valid throughout Add. The same holds for points and kinds in the
        // builders below.
        r.points = points.data();
        r.count = (int32_t)points.size();
        r.pen = pen;
        Add(kPelPolyline, &r);
    }
    // Points are passed without repeating the first one. The last side is the writer's doing: the
    // three points of kTriangle give two draws and then a third back to X1000Y1000.
    void Polygon(std::vector<VectorPoint> points, PelBrush brush, PelPen pen = Pen(2))
    {
        auto r = Blank<PelPolygonRecord>(kPelPolygon);
        r.points = points.data();
        r.count = (int32_t)points.size();
        r.pen = pen;
        r.brush = brush;
        r.closed = 1;
        Add(kPelPolygon, &r);
    }
    void Bezier(std::vector<VectorPoint> points, PelPen pen = Pen(2))
    {
        auto r = Blank<PelBezierRecord>(kPelBezier);
        r.points = points.data();
        r.count = (int32_t)points.size();
        r.pen = pen;
        Add(kPelBezier, &r);
    }
    // The writer turns an ellipse into an obround, two half circles joined by straight sides.
    // Centre (2,2) with half sizes 2 and 1 gives half circles of radius 1 around (1,2) and (3,2),
    // whose ends lie at x = 1 and x = 3. Equal half sizes leave no sides.
    void Ellipse(VectorPoint centre, double halfWidth, double halfHeight, PelBrush brush, PelPen pen = Pen(2))
    {
        auto r = Blank<PelEllipseRecord>(kPelEllipse);
        r.centre = centre;
        r.halfWidth = halfWidth;
        r.halfHeight = halfHeight;
        r.pen = pen;
        r.brush = brush;
        Add(kPelEllipse, &r);
    }
    // The pen has no default here because its width helps to decide the aperture: a hollow circle
    // of radius 1 with a pen of width 1 is flashed as a ring 2 across with a hole of 1.
    void Circle(VectorPoint centre, double radius, PelBrush brush, PelPen pen)
    {
        auto r = Blank<PelCircleRecord>(kPelCircle);
        r.centre = centre;
        r.radius = radius;
        r.pen = pen;
        r.brush = brush;
        Add(kPelCircle, &r);
    }
    // Angles are in degrees and a positive sweep runs counter-clockwise. Centre (1,1), radius 1,
    // start 0 and sweep 90 lead from (2,1) to (1,2), written with G03; a sweep of -90 ends at
    // (1,0) and uses G02.
    void Arc(VectorPoint centre, double radius, double start, double sweep, PelPen pen = Pen(2))
    {
        auto r = Blank<PelArcRecord>(kPelArc);
        r.centre = centre;
        r.radius = radius;
        r.startAngle = start;
        r.sweepAngle = sweep;
        r.pen = pen;
        Add(kPelArc, &r);
    }
    // Both kinds share one record layout, so the kind passed to Blank and Add is all that tells a
    // pie from a chord.
    void PieOrChord(int32_t kind, VectorPoint centre, double radius, double start, double sweep, PelBrush brush,
                    PelPen pen = Pen(2))
    {
        auto r = Blank<PelChordRecord>(kind);
        r.centre = centre;
        r.radius = radius;
        r.startAngle = start;
        r.sweepAngle = sweep;
        r.pen = pen;
        r.brush = brush;
        Add(kind, &r);
    }
    // There must be one kind per point. 6 starts a figure, 2 is a line to the point, 4 marks curve
    // points taken in threes, and 3 and 5 are a line and a curve point that also close the figure.
    void Path(std::vector<VectorPoint> points, std::vector<uint8_t> kinds, PelPen pen = Pen(2))
    {
        auto r = Blank<PelPathRecord>(kPelPath);
        r.points = points.data();
        r.count = (int32_t)points.size();
        r.pointKinds = kinds.data();
        r.pen = pen;
        Add(kPelPath, &r);
    }
    void PathByObject(std::vector<VectorPoint> points, std::vector<uint8_t> kinds, PelPen pen = Pen(2))
    {
        auto r = Blank<PelPathByObjectRecord>(kPelPathByObject);
        r.points = points.data();
        r.count = (int32_t)points.size();
        r.pointKinds = kinds.data();
        r.pen = pen;
        Add(kPelPathByObject, &r);
    }
    // Returns the reference, unlike the other shape builders, so that a test can read the original
    // record back after a save.
    PelObjectRef PreparedPath(std::vector<VectorPoint> points, std::vector<uint8_t> kinds, double tolerance,
                              PelPen pen = Pen(2))
    {
        auto r = Blank<PelPreparedPathRecord>(kPelPreparedPath);
        r.points = points.data();
        r.count = (int32_t)points.size();
        r.pointKinds = kinds.data();
        r.tolerance = tolerance;
        r.pen = pen;
        return Add(kPelPreparedPath, &r);
    }
    // Serves the two path kinds that carry points but no kinds of their own; the writer has them
    // converted to a path first, a step the failure tests can make fail.
    void PointsPath(int32_t kind, std::vector<VectorPoint> points, PelPen pen = Pen(2))
    {
        auto r = Blank<PelPointsPathRecord>(kind);
        r.points = points.data();
        r.count = (int32_t)points.size();
        r.pen = pen;
        Add(kind, &r);
    }
    void Other(int32_t kind, VectorPoint origin)
    {
        auto r = Blank<PelOtherRecord>(kind);
        r.origin = origin;
        // No expected text has an aperture of width 7, so a definition written for one of these
        // objects would show.
        r.pen = Pen(7);
        Add(kind, &r);
    }
};

// Every test starts and ends without faults planned and without blocks or files left over.
class WriterTest : public testing::Test {
protected:
    void SetUp() override
    {
        ostxClearFaults();
        pelxClearFaults();
        // The counts are taken as a baseline rather than assumed to be zero, so a leak in one test
        // is not reported again by those after it.
        blocks = ostxOutstandingBlocks();
        files = ostxOpenFiles();
    }
    void TearDown() override
    {
        // Planned faults are dropped first. Drawings local to the test body are already destroyed
        // by now, so only what was really left behind differs from the baseline.
        ostxClearFaults();
        pelxClearFaults();
        EXPECT_EQ(ostxOutstandingBlocks(), blocks);
        EXPECT_EQ(ostxOpenFiles(), files);
    }

    // Saves the drawing and returns the file's bytes.
    std::string Save(TestDrawing& d, int32_t expectedResult = 1)
    {
        std::string path = fixture::TempPath();
        EXPECT_EQ(SaveDrawing(&d.drawing, path.c_str()), expectedResult);
        // The file is read whatever the result was, because the failure tests compare what an
        // aborted save left behind.
        return fixture::ReadFile(path);
    }

    // What was written between header and trailer.
    std::string Body(TestDrawing& d)
    {
        std::string bytes = Save(d);
        // The length is checked first: in a shorter file header and trailer could overlap, and the
        // subtraction for the trailer's position would wrap around.
        bool framed = bytes.size() >= kHeader.size() + kTrailer.size() && bytes.compare(0, kHeader.size(), kHeader) == 0 &&
                      bytes.compare(bytes.size() - kTrailer.size(), kTrailer.size(), kTrailer) == 0;
        EXPECT_TRUE(framed) << bytes;
        if (!framed) {
            // Hands back everything on a mismatch, so the lengths below are never subtracted from
            // a file that is too short.
            return bytes;
        }
        return bytes.substr(kHeader.size(), bytes.size() - kHeader.size() - kTrailer.size());
    }

    int64_t blocks = 0;
    int32_t files = 0;
};

// ---- file frame -----------------------------------------------------------------------------

TEST_F(WriterTest, EmptyDrawingIsHeaderAndTrailerOnly)
{
    TestDrawing d;
    EXPECT_EQ(Save(d), kHeader + kTrailer);
}

TEST_F(WriterTest, OtherKindsAreSkippedWithoutStoppingTheWalk)
{
    TestDrawing d;
    // Skipped objects stand before and after the line, so the test shows that they neither stop
    // the walk nor take a D code: the line still gets D10.
    d.Other(kPelText, P(5, 5));
    d.Line(P(0, 0), P(1, 1));
    d.Other(kPelImage, P(6, 6));
    d.Other(kPelGroup, P(7, 7));
    EXPECT_EQ(Body(d), Crlf("|%ADD10C,2.000000*%|G54D10*|X1000Y1000D01*"));
}

// ---- shapes, byte for byte ------------------------------------------------------------------

struct ShapeCase {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores and
    // must be unique within its array.
    const char* name;
    std::function<void(TestDrawing&)> build;
    // What is expected between header and trailer, with '|' for each line break.
    const char* body;
};

// The ten draws of the curve (0,0) (0,1) (1,1) (1,0): x = 3t^2 - 2t^3, y = 3t(1 - t).
const char kBezierDraws[] =
    "|X28Y270D01*|X104Y480D01*|X216Y630D01*|X352Y720D01*|X500Y750D01*"
    "|X648Y720D01*|X784Y630D01*|X896Y480D01*|X972Y270D01*|X1000Y0D01*";

const std::vector<VectorPoint> kTriangle = {P(1, 1), P(2, 1), P(2, 2)};

// Throughout, the pen starts at (0,0), D02 moves, D01 draws and D03 flashes. A coordinate equal to
// the pen's is left out, and a move to where the pen already stands is not written: the line from
// (1,2) to (3,2) is X1000Y2000D02 and then X3000D01. The comparison uses the unrounded value, so a
// step to 0.0004 is still written, as X0.
const ShapeCase kShapes[] = {
    {"LineFromThePenStartWritesOnlyItsDraw", [](TestDrawing& d) { d.Line(P(0, 0), P(1, 1)); },
     "|%ADD10C,2.000000*%|G54D10*|X1000Y1000D01*"},
    {"UnchangedCoordinatesAreLeftOut", [](TestDrawing& d) { d.Line(P(1, 2), P(3, 2)); },
     "|%ADD10C,2.000000*%|G54D10*|X1000Y2000D02*|X3000D01*"},
    // A dot drawn as a zero-length line keeps its dot: it is flashed.
    {"ZeroLengthLineIsFlashed", [](TestDrawing& d) { d.Line(P(0, 0), P(0, 0)); }, "|%ADD10C,2.000000*%|G54D10*|X0Y0D03*"},
    {"SubUnitMoveIsStillWritten", [](TestDrawing& d) { d.Line(P(0, 0), P(0.0004, 0)); },
     "|%ADD10C,2.000000*%|G54D10*|X0D01*"},
    {"FlashWritesBothCoordinatesEvenOnThePen", [](TestDrawing& d) { d.Point(P(0, 0)); },
     "|%ADD10C,2.000000*%|G54D10*|X0Y0D03*"},
    {"CounterClockwiseArc", [](TestDrawing& d) { d.Arc(P(1, 1), 1, 0, 90); },
     "|%ADD10C,2.000000*%|G54D10*|X2000Y1000D02*|G75*|G03X1000Y2000I-1000J0D01*"},
    {"ClockwiseArc", [](TestDrawing& d) { d.Arc(P(1, 1), 1, 0, -90); },
     "|%ADD10C,2.000000*%|G54D10*|X2000Y1000D02*|G75*|G02X1000Y0I-1000J0D01*"},
    // Equal ends under G75 would be a full circle: an arc too small for the grid is a dot of its pen.
    {"ArcOfSweepZeroIsADot", [](TestDrawing& d) { d.Arc(P(1, 1), 1, 0, 0); },
     "|%ADD10C,2.000000*%|G54D10*|X2000Y1000D03*"},
    {"ArcBelowTheGridIsADot", [](TestDrawing& d) { d.Arc(P(1, 1), 1, 0, 0.023); },
     "|%ADD10C,2.000000*%|G54D10*|X2000Y1000D03*"},
    {"FullCircleKeepsItsArc", [](TestDrawing& d) { d.Arc(P(1, 1), 1, 0, 360); },
     "|%ADD10C,2.000000*%|G54D10*|X2000Y1000D02*|G75*|G03X2000Y1000I-1000J0D01*"},
    {"FilledChordBelowTheGridIsNoDisc",
     [](TestDrawing& d) { d.PieOrChord(kPelChord, P(1, 1), 1, 0, 0, kDarkFill); },
     "|%ADD10C,2.000000*%|G54D10*|G36*|X2000Y1000D02*|G37*"},
    // The arc leaves the pen a hair off (1000, 2000), so the draw to the centre repeats X.
    // Arcs are modal: the first straight draw after one switches back to linear with G01.
    {"PieIsNeverFilledAndClosesThroughItsCentre",
     [](TestDrawing& d) { d.PieOrChord(kPelPie, P(1, 1), 1, 0, 90, kDarkFill); },
     "|%ADD10C,2.000000*%|G54D10*|X2000Y1000D02*|G75*|G03X1000Y2000I-1000J0D01*|G01*|X1000Y1000D01*|X2000D01*"},
    {"FilledChordClosesWithOneDraw", [](TestDrawing& d) { d.PieOrChord(kPelChord, P(1, 1), 1, 0, 90, kDarkFill); },
     "|%ADD10C,2.000000*%|G54D10*|G36*|X2000Y1000D02*|G75*|G03X1000Y2000I-1000J0D01*|G01*|X2000Y1000D01*|G37*"},
    // The second pass of a chord is the arc and its closing draw again, in dark polarity.
    {"ChordWithPaperFillAndVisiblePenTakesTwoPasses",
     [](TestDrawing& d) { d.PieOrChord(kPelChord, P(1, 1), 1, 0, 90, kPaperFill); },
     "|%ADD10C,2.000000*%|%LPC*%|G54D10*|G36*|X2000Y1000D02*|G75*|G03X1000Y2000I-1000J0D01*|G01*|X2000Y1000D01*|G37*"
     "|%LPD*%|G75*|G03X1000Y2000I-1000J0D01*|G01*|X2000Y1000D01*"},
    {"DrawAfterAnArcObjectIsLinearAgain",
     [](TestDrawing& d) {
         d.Arc(P(1, 1), 1, 0, 90);
         // The line starts where the arc ends on paper, but the computed end is a hair off, so a
         // move with both coordinates comes first. G01 then precedes the first draw only; the
         // second line continues from the pen and needs neither.
         d.Line(P(1, 2), P(3, 2));
         d.Line(P(3, 2), P(3, 3));
     },
     "|%ADD10C,2.000000*%|G54D10*|X2000Y1000D02*|G75*|G03X1000Y2000I-1000J0D01*|X1000Y2000D02*|G01*|X3000D01*"
     "|Y3000D01*"},
    // A move is no interpolation: G01 waits for the draw.
    {"MoveAfterAnArcNeedsNoG01",
     [](TestDrawing& d) {
         d.Arc(P(1, 1), 1, 0, 90);
         d.Point(P(5, 5));
         d.Line(P(6, 6), P(7, 6));
     },
     "|%ADD10C,2.000000*%|G54D10*|X2000Y1000D02*|G75*|G03X1000Y2000I-1000J0D01*|X5000Y5000D03*|X6000Y6000D02*"
     "|G01*|X7000D01*"},
    {"FilledRectangleIsOneRegion", [](TestDrawing& d) { d.Rectangle(P(1, 1), P(2, 3), kDarkFill); },
     "|%ADD10C,2.000000*%|G54D10*|G36*|X1000Y1000D02*|X2000D01*|Y3000D01*|X1000D01*|Y1000D01*|G37*"},
    // A clear fill whose pen does not show has no outline to stroke: one clear region only.
    {"PaperFillWithoutVisiblePenIsOneClearRegion",
     [](TestDrawing& d) { d.Rectangle(P(1, 1), P(2, 3), kPaperFill, Pen(2, kPaper)); },
     "|%ADD10C,2.000000*%|%LPC*%|G54D10*|G36*|X1000Y1000D02*|X2000D01*|Y3000D01*|X1000D01*|Y1000D01*|G37*"},
    {"RectangleWithPaperFillAndVisiblePenTakesTwoPasses",
     [](TestDrawing& d) { d.Rectangle(P(1, 1), P(2, 3), kPaperFill); },
     "|%ADD10C,2.000000*%|%LPC*%|G54D10*|G36*|X1000Y1000D02*|X2000D01*|Y3000D01*|X1000D01*|Y1000D01*|G37*"
     "|%LPD*%|X2000D01*|Y3000D01*|X1000D01*|Y1000D01*"},
    {"OnePointPolylineIsADot", [](TestDrawing& d) { d.Polyline({P(1, 2)}); },
     "|%ADD10C,2.000000*%|G54D10*|X1000Y2000D03*"},
    {"PolylineOfOnePlaceIsADot", [](TestDrawing& d) { d.Polyline({P(1, 2), P(1, 2), P(1, 2)}); },
     "|%ADD10C,2.000000*%|G54D10*|X1000Y2000D03*"},
    {"BezierOfOnePointIsADot", [](TestDrawing& d) { d.Bezier({P(1, 2), P(1, 2), P(1, 2), P(1, 2)}); },
     "|%ADD10C,2.000000*%|G54D10*|X1000Y2000D03*"},
    {"PolylineStaysOpen", [](TestDrawing& d) { d.Polyline(kTriangle); },
     "|%ADD10C,2.000000*%|G54D10*|X1000Y1000D02*|X2000D01*|Y2000D01*"},
    {"FilledPolygonIsAClosedContour", [](TestDrawing& d) { d.Polygon(kTriangle, kDarkFill); },
     "|%ADD10C,2.000000*%|G54D10*|G36*|X1000Y1000D02*|X2000D01*|Y2000D01*|X1000Y1000D01*|G37*"},
    {"HollowPolygonHasItsLastSide", [](TestDrawing& d) { d.Polygon(kTriangle, kHollow); },
     "|%ADD10C,2.000000*%|G54D10*|X1000Y1000D02*|X2000D01*|Y2000D01*|X1000Y1000D01*"},
    {"PolygonWithPaperFillClosesBothPasses", [](TestDrawing& d) { d.Polygon(kTriangle, kPaperFill); },
     "|%ADD10C,2.000000*%|%LPC*%|G54D10*|G36*|X1000Y1000D02*|X2000D01*|Y2000D01*|X1000Y1000D01*|G37*"
     "|%LPD*%|X2000D01*|Y2000D01*|X1000Y1000D01*"},
    {"LyingObroundInTwoPassesKeepsLpdOnTheG37Line",
     [](TestDrawing& d) { d.Ellipse(P(2, 2), 2, 1, kPaperFill); },
     "|%ADD10C,2.000000*%|%LPC*%|G54D10*|X1000Y1000D02*|G36*"
     "|G75*|G02X1000Y3000I0J1000D01*|G01*|X3000D01*|G75*|G02X3000Y1000I0J-1000D01*|G01*|X1000D01*|G37*%LPD*%"
     "|G75*|G02X1000Y3000I0J1000D01*|G01*|X3000D01*|G75*|G02X3000Y1000I0J-1000D01*|G01*|X1000D01*"},
    {"StandingFilledEllipse", [](TestDrawing& d) { d.Ellipse(P(2, 2), 1, 2, kDarkFill); },
     "|%ADD10C,2.000000*%|G54D10*|X1000Y1000D02*|G36*"
     "|G75*|G03X3000Y1000I1000J0D01*|G01*|Y3000D01*|G75*|G03X1000Y3000I-1000J0D01*|G01*|Y1000D01*|G37*"},
    {"RoundEllipseIsTwoHalfCirclesWithoutSides", [](TestDrawing& d) { d.Ellipse(P(2, 2), 1, 1, kHollow); },
     "|%ADD10C,2.000000*%|G54D10*|X1000Y2000D02*|G75*|G03X3000Y2000I1000J0D01*|G75*|G03X1000Y2000I-1000J0D01*"},
    {"BezierFromThePenIsTenDraws", [](TestDrawing& d) { d.Bezier({P(0, 0), P(0, 1), P(1, 1), P(1, 0)}); },
     "|%ADD10C,2.000000*%|G54D10*"},  // draws appended below
    {"StraightBezierIsStillTenDraws", [](TestDrawing& d) { d.Bezier({P(0, 0), P(1, 0), P(2, 0), P(3, 0)}); },
     "|%ADD10C,2.000000*%|G54D10*"
     "|X300D01*|X600D01*|X900D01*|X1200D01*|X1500D01*|X1800D01*|X2100D01*|X2400D01*|X2700D01*|X3000D01*"},
    {"PathWithTwoClosedFiguresClosesEachToItsOwnStart",
     [](TestDrawing& d) {
         // The first figure starts on the pen and needs no move; its closing draw is X0Y0D01. The
         // second moves to X2000, leaving out Y because the pen is at 0, and closes to its own
         // start (2,0), not to that of the first.
         d.Path({P(0, 0), P(1, 0), P(1, 1), P(2, 0), P(3, 0), P(3, 1)}, {6, 2, 3, 6, 2, 3});
     },
     "|%ADD10C,2.000000*%|G54D10*|X1000D01*|Y1000D01*|X0Y0D01*|X2000D02*|X3000D01*|Y1000D01*|X2000Y0D01*"},
    {"FigureClosedOnItsStartHasNoClosingDraw",
     [](TestDrawing& d) { d.Path({P(0, 0), P(1, 0), P(1, 1), P(0, 0)}, {6, 2, 2, 3}); },
     "|%ADD10C,2.000000*%|G54D10*|X1000D01*|Y1000D01*|X0Y0D01*"},
    {"LoneKindFiveInAPathIsALineThatCloses",
     [](TestDrawing& d) { d.Path({P(1, 0), P(2, 0), P(2, 1)}, {6, 2, 5}); },
     "|%ADD10C,2.000000*%|G54D10*|X1000D02*|X2000D01*|Y1000D01*|X1000Y0D01*"},
    // The close flag on the end of a curve draws no closing line.
    {"BezierSegmentInAPath", [](TestDrawing& d) { d.Path({P(0, 0), P(0, 1), P(1, 1), P(1, 0)}, {6, 4, 4, 5}); },
     "|%ADD10C,2.000000*%|G54D10*"},  // draws appended below
    // Library outlines join their points but draw no closing line.
    {"PathByObjectIgnoresTheCloseFlag",
     [](TestDrawing& d) { d.PathByObject({P(1, 0), P(2, 0), P(2, 1)}, {6, 2, 3}); },
     "|%ADD10C,2.000000*%|G54D10*|X1000D02*|X2000D01*|Y1000D01*"},
    {"PolylinePathFromRecord", [](TestDrawing& d) { d.PointsPath(kPelPolylinePath, {P(1, 0), P(2, 0), P(2, 1)}); },
     "|%ADD10C,2.000000*%|G54D10*|X1000D02*|X2000D01*|Y1000D01*"},
    {"BezierPathFromRecord",
     [](TestDrawing& d) { d.PointsPath(kPelBezierPath, {P(0, 0), P(0, 1), P(1, 1), P(1, 0)}); },
     "|%ADD10C,2.000000*%|G54D10*"},  // draws appended below
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of the type. Without
// it, a failing case would be printed as raw bytes.
void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.name; }

class ShapeTest : public WriterTest, public testing::WithParamInterface<ShapeCase> {};

TEST_P(ShapeTest, WritesExactly)
{
    const ShapeCase& shape = GetParam();
    TestDrawing d;
    shape.build(d);
    std::string expected = shape.body;
    std::string name = shape.name;
    // These cases share one list of draws, picked by name: renaming one in kShapes without
    // changing it here makes its test fail. The draws step t by 0.1, so the first is x = 0.03 -
    // 0.002 = 0.028 and y = 0.27, written X28Y270.
    if (name == "BezierFromThePenIsTenDraws" || name == "BezierSegmentInAPath" || name == "BezierPathFromRecord") {
        expected += kBezierDraws;
    }
    EXPECT_EQ(Body(d), Crlf(expected));
}

INSTANTIATE_TEST_SUITE_P(Shapes, ShapeTest, testing::ValuesIn(kShapes),
                         [](const testing::TestParamInfo<ShapeCase>& info) { return std::string(info.param.name); });

// ---- apertures and polarity -----------------------------------------------------------------

const ShapeCase kBookkeeping[] = {
    {"OneWidthOneDefinitionOneSelection",
     [](TestDrawing& d) {
         d.Line(P(0, 0), P(1, 0));
         // Starts where the first line ended and uses the same width, so a single draw is all it
         // adds.
         d.Line(P(1, 0), P(1, 1));
     },
     "|%ADD10C,2.000000*%|G54D10*|X1000D01*|Y1000D01*"},
    {"DCodesCountFromTenAndAreSelectedOnChange",
     [](TestDrawing& d) {
         // Codes are handed out in order of first use, so widths 2, 3, 3, 2 define D10 and D11
         // only. Four lines need three selections, since the third keeps the aperture of the
         // second.
         d.Line(P(0, 0), P(1, 0), Pen(2));
         d.Line(P(1, 0), P(2, 0), Pen(3));
         d.Line(P(2, 0), P(3, 0), Pen(3));
         d.Line(P(3, 0), P(4, 0), Pen(2));
     },
     "|%ADD10C,2.000000*%|%ADD11C,3.000000*%|G54D10*|X1000D01*|G54D11*|X2000D01*|X3000D01*|G54D10*|X4000D01*"},
    {"PenWidthZeroIsOneUnitWide", [](TestDrawing& d) { d.Line(P(0, 0), P(1, 0), Pen(0)); },
     "|%ADD10C,1.000000*%|G54D10*|X1000D01*"},
    {"FilledCircleAndLineOfItsDiameterDoNotShare",
     [](TestDrawing& d) {
         // The disc's diameter, 2 x 1, equals the width of the line, yet each gets its own code:
         // the two definitions differ only in their number.
         d.Circle(P(1, 1), 1, kDarkFill, Pen(1));
         d.Line(P(1, 1), P(2, 1), Pen(2));
     },
     "|%ADD10C,2.000000*%|%ADD11C,2.000000*%|G54D10*|X1000Y1000D03*|G54D11*|X2000D01*"},
    {"HollowCircleIsARingSharedWithALineOfItsDiameter",
     [](TestDrawing& d) {
         // Here, unlike with the filled circle, the line takes over the aperture that the ring
         // defined, hole included, so neither a second definition nor a second selection is
         // written.
         d.Circle(P(1, 1), 1, kHollow, Pen(1));
         d.Line(P(1, 1), P(2, 1), Pen(2));
     },
     "|%ADD10C,2.000000X1.000000*%|G54D10*|X1000Y1000D03*|X2000D01*"},
    {"SecondCircleOfTheSameDiameterKeepsTheFirstHole",
     [](TestDrawing& d) {
         d.Circle(P(1, 1), 1, kHollow, Pen(1));
         d.Circle(P(3, 1), 1, kHollow, Pen(0));
     },
     "|%ADD10C,2.000000X1.000000*%|G54D10*|X1000Y1000D03*|X3000Y1000D03*"},
    // Classified first as a clear fill and then again as hollow, the circle leaves a change of
    // polarity noted, so a (redundant) dark statement comes before it.
    {"CircleWithPaperFillIsADarkRing", [](TestDrawing& d) { d.Circle(P(1, 1), 1, kPaperFill, Pen(1)); },
     "|%ADD10C,2.000000X1.000000*%|%LPD*%|G54D10*|X1000Y1000D03*"},
    {"CircleWithoutVisiblePenIsAClearRing", [](TestDrawing& d) { d.Circle(P(1, 1), 1, kHollow, Pen(1, kPaper)); },
     "|%ADD10C,2.000000X1.000000*%|%LPC*%|G54D10*|X1000Y1000D03*"},
    // A ring whose hole would be zero or negative is written as the solid disc.
    {"RingWithoutRoomForAHoleIsADisc", [](TestDrawing& d) { d.Circle(P(1, 1), 0.5, kHollow, Pen(0)); },
     "|%ADD10C,1.000000*%|G54D10*|X1000Y1000D03*"},
    {"SmallClearCircleIsADiscNotANegativeHole",
     [](TestDrawing& d) { d.Circle(P(1, 1), 0.02, kPaperFill, Pen(1, kPaper)); },
     "|%ADD10C,0.040000*%|%LPC*%|G54D10*|X1000Y1000D03*"},
    {"ClearThenDark",
     [](TestDrawing& d) {
         d.Line(P(0, 0), P(1, 0), Pen(2, kPaper));
         d.Line(P(1, 0), P(2, 0));
     },
     "|%ADD10C,2.000000*%|%LPC*%|G54D10*|X1000D01*|%LPD*%|X2000D01*"},
    // The definition walk ends dark with a change pending, so the first (dark) object of the
    // drawing walk still gets its polarity statement.
    {"PendingChangeWritesPolarityBeforeTheFirstObject",
     [](TestDrawing& d) {
         d.Line(P(0, 0), P(1, 0));
         d.Line(P(1, 0), P(2, 0), Pen(2, kPaper));
         d.Line(P(2, 0), P(3, 0));
     },
     "|%ADD10C,2.000000*%|%LPD*%|G54D10*|X1000D01*|%LPC*%|X2000D01*|%LPD*%|X3000D01*"},
    {"ObjectAfterATwoPassShapeIsAlreadyDark",
     [](TestDrawing& d) {
         d.Rectangle(P(0, 0), P(1, 1), kPaperFill);
         // No %LPD*% comes before this line because the rectangle's second pass already switched
         // to dark. That pass also ended at (0,0), so no move is needed either.
         d.Line(P(0, 0), P(2, 2));
     },
     "|%ADD10C,2.000000*%|%LPC*%|G54D10*|G36*|X1000D01*|Y1000D01*|X0D01*|Y0D01*|G37*"
     "|%LPD*%|X1000D01*|Y1000D01*|X0D01*|Y0D01*|X2000Y2000D01*"},
};

const double kNan = std::nan("");
const double kInf = INFINITY;

// Objects without a shape to write are left out, aperture and all, and the save goes on; a
// negative size is written as its magnitude, the size the painter draws.
const ShapeCase kUnwritable[] = {
    {"NonFiniteObjectsAreLeftOut",
     [](TestDrawing& d) {
         // The objects that must vanish have pens other than the last line's, so any aperture
         // defined for them would be visible. The line still receiving D10 shows that they used up
         // no codes.
         d.Circle(P(1, 1), kInf, kDarkFill, Pen(1));
         d.Circle(P(kNan, 1), 1, kDarkFill, Pen(1));
         d.Line(P(0, 0), P(1, kNan), Pen(5));
         d.Arc(P(1, 1), 1, kNan, 90, Pen(6));
         d.Polygon({P(0, 0), P(kInf, 0), P(1, 1)}, kDarkFill, Pen(7));
         d.Line(P(0, 0), P(1, 1));
     },
     "|%ADD10C,2.000000*%|G54D10*|X1000Y1000D01*"},
    // Finite in drawing units, but not once scaled to the output grid.
    {"CoordinateOverflowingTheOutputIsLeftOut",
     [](TestDrawing& d) {
         // 1e306 is a valid double, but times 1000 for the output grid it is 1e309, beyond the
         // largest double of about 1.8e308.
         d.Line(P(0, 0), P(1e306, 0), Pen(5));
         d.Line(P(0, 0), P(1, 1));
     },
     "|%ADD10C,2.000000*%|G54D10*|X1000Y1000D01*"},
    // Every value on the grid, but an arc's end and an obround's corner lie beyond it.
    {"ShapeReachingPastTheOutputIsLeftOut",
     [](TestDrawing& d) {
         // Centre and radius scale to 1.5e308 and 1e308, both still finite. The arc starts at
         // their sum, 2.5e308, which is not, so checking the fields one by one would miss it; the
         // obround below fails in the same way.
         d.Arc(P(1.5e305, 0), 1e305, 0, 90, Pen(5));
         d.Ellipse(P(1.5e305, 0), 1e305, 1, kDarkFill, Pen(6));
         d.Line(P(0, 0), P(1, 1));
     },
     "|%ADD10C,2.000000*%|G54D10*|X1000Y1000D01*"},
    {"NegativeSizesAreTheirMagnitude",
     [](TestDrawing& d) {
         // A radius of -1 gives the disc of diameter 2, and the pen of -3 below an aperture of
         // width 3.
         d.Circle(P(1, 1), -1, kDarkFill, Pen(1));
         d.Line(P(0, 0), P(1, 1), Pen(-3));
     },
     "|%ADD10C,2.000000*%|%ADD11C,3.000000*%|G54D10*|X1000Y1000D03*|G54D11*|X0Y0D02*|X1000Y1000D01*"},
};

// One fixture runs both kBookkeeping and kUnwritable through two instantiations, whose prefixes
// keep the test names apart.
class BookkeepingTest : public WriterTest, public testing::WithParamInterface<ShapeCase> {};

TEST_P(BookkeepingTest, WritesExactly)
{
    TestDrawing d;
    GetParam().build(d);
    EXPECT_EQ(Body(d), Crlf(GetParam().body));
}

INSTANTIATE_TEST_SUITE_P(Apertures, BookkeepingTest, testing::ValuesIn(kBookkeeping),
                         [](const testing::TestParamInfo<ShapeCase>& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Unwritable, BookkeepingTest, testing::ValuesIn(kUnwritable),
                         [](const testing::TestParamInfo<ShapeCase>& info) { return std::string(info.param.name); });

// D999 is the last code; sizes beyond the table reuse the closest aperture instead of failing.
TEST_F(WriterTest, SizesBeyondD999ReuseTheClosestAperture)
{
    TestDrawing d;
    // Widths 1 to 990 use up the codes exactly: the first takes D10 and the last D999, since 10 +
    // 989 = 999. Each line starts where the one before ended, so no moves clutter the text.
    for (int32_t width = 1; width <= 990; width++) {
        d.Line(P(0, width - 1), P(0, width), Pen(width));
    }
    // Width 991 finds no free code and falls back to 990, the nearest. That is D999, which is
    // already selected, so only a draw is written.
    d.Line(P(0, 990), P(0, 991), Pen(991));
    // A pen of 0 counts as one unit wide and matches D10 exactly, which shows that a full table is
    // still searched for sizes it holds.
    d.Line(P(0, 991), P(0, 992), Pen(0));
    std::string body = Body(d);
    EXPECT_NE(body.find(Crlf("|%ADD10C,1.000000*%|%ADD11C,2.000000*%")), std::string::npos);
    EXPECT_NE(body.find(Crlf("|%ADD999C,990.000000*%|G54D10*|Y1000D01*|G54D11*")), std::string::npos);
    EXPECT_EQ(body.find("ADD1000"), std::string::npos);
    EXPECT_EQ(body.find("D1000*"), std::string::npos);
    std::string tail = Crlf("|G54D999*|Y990000D01*|Y991000D01*|G54D10*|Y992000D01*");
    ASSERT_GE(body.size(), tail.size());
    EXPECT_EQ(body.substr(body.size() - tail.size()), tail);
}

// The aperture search as a scan of the size table: the first equal key, else a new entry while
// there is room, else the first of the closest entries by magnitude.
int32_t ScannedDCode(std::vector<double>& table, double key)
{
    for (size_t i = 0; i < table.size(); i++) {
        if (table[i] == key) return (int32_t)i + 10;
    }
    if (table.size() < 990) {
        table.push_back(key);
        return (int32_t)table.size() + 9;
    }
    size_t nearest = 0;
    double best = std::fabs(std::fabs(table[0]) - std::fabs(key));
    for (size_t i = 1; i < table.size(); i++) {
        double distance = std::fabs(std::fabs(table[i]) - std::fabs(key));
        if (distance < best) {
            best = distance;
            nearest = i;
        }
    }
    return (int32_t)nearest + 10;
}

// The map from size to key picks the D codes a scan picks, past the 990 codes too: ties between
// sizes above and below, repeated magnitudes of discs and rings (negated keys), zeros of either
// sign, and sizes that are infinite or not a number, in the first entry or later.
TEST(ApertureSearch, PicksTheCodesOfAScanOfTheTable)
{
    const double inf = INFINITY, nan = NAN;
    struct SearchCase {
        const char* name;
        std::vector<double> firstSizes;  // before the generated ones
    };
    const SearchCase cases[] = {
        {"plain", {}},
        {"undefined first entry", {nan}},
        {"infinite first entry", {inf, 3.0}},
        {"zeros and undefined later", {0.0, -0.0, 5.0, nan, inf, 7.0}},
    };
    for (const SearchCase& c : cases) {
        SCOPED_TRACE(c.name);
        WriterContext* context = new WriterContext();
        std::vector<double> table;
        uint32_t seed = 12345;
        auto next = [&seed]() { return seed = seed * 1103515245u + 12345u, (seed >> 8) % 4000; };
        std::vector<double> sizes = c.firstSizes;
        for (int32_t i = 0; i < 3000; i++) sizes.push_back(next() * 0.5);
        sizes.insert(sizes.end(), {nan, inf, -inf, 0.0, 1e300, 250.25, 250.75, 2.5});
        for (size_t i = 0; i < sizes.size(); i++) {
            double size = sizes[i];
            // Every third size is a filled circle's, whose key is negated.
            context->filled = context->circleObject = i % 3 == 0 ? 1 : 0;
            double key = size / 72.0;
            if (context->filled == 1) key = -key;
            int32_t expected = ScannedDCode(table, key);
            ASSERT_EQ(FindApertureKey(context, size), expected) << "size " << size << " at " << i;
        }
        EXPECT_EQ(context->apertureCount, 990);
        delete context;
    }
}

// ---- kinds the library prepares -------------------------------------------------------------

TEST_F(WriterTest, PreparedPathIsMarkedOnTheCopyOnly)
{
    TestDrawing d;
    PelObjectRef ref = d.PreparedPath({P(1, 0), P(2, 0), P(2, 1)}, {6, 2, 3}, -0.25);
    // Without the mark the library gives no outline, so these draws show the copy was marked.
    EXPECT_EQ(Body(d), Crlf("|%ADD10C,2.000000*%|G54D10*|X1000D02*|X2000D01*|Y1000D01*"));

    PelAnyRecord record;
    // Reads from the test's own drawing, not from the copy that SaveDrawing works on.
    ASSERT_EQ(pelGetObjectRecord(&d.drawing, &ref, kPelPreparedPath, &record), 1);
    int32_t flags = record.preparedPath.flags;
    double tolerance = record.preparedPath.tolerance;
    // 0x20 is the mark. The original must come out of the save without it and with its tolerance
    // unchanged, sign included.
    EXPECT_EQ(flags & 0x20, 0);
    EXPECT_EQ(tolerance, -0.25);
    pelFreeObjectRecord(kPelBezier, &record);
}

// ---- malformed objects ----------------------------------------------------------------------

// A path whose last curve runs past its points writes nothing at all, not even an aperture, and
// the objects after it are written as usual.
TEST_F(WriterTest, PathReadingPastItsPointsIsLeftOut)
{
    TestDrawing d;
    // A curve takes three points, but only two of kind 4 are left at the end. The valid start and
    // line are dropped with it, and the pen of width 5 would reveal an aperture defined for the
    // path.
    d.Path({P(0, 0), P(1, 0), P(1, 1), P(2, 2)}, {6, 2, 4, 4}, Pen(5));
    d.Line(P(0, 0), P(1, 1));
    EXPECT_EQ(Body(d), Crlf("|%ADD10C,2.000000*%|G54D10*|X1000Y1000D01*"));
}

// The encoders on their own, writing into a file of their own.
class EncoderTest : public WriterTest {
protected:
    void SetUp() override
    {
        // The base notes the number of open files first, so the output file opened below must be
        // closed again before the base's TearDown compares.
        WriterTest::SetUp();
        path = fixture::TempPath();
        // A zeroed context puts the pen at (0,0) with nothing filled, the state the expected texts
        // assume.
        std::memset(&context, 0, sizeof context);
        // The encoders are tried as in the drawing walk, the one that writes coordinates.
        context.walk = kWalkDraw;
        context.outputHandle = ostFileOpen(path.c_str(), kOstOpenWrite, kOstPermWrite);
        ASSERT_GE(context.outputHandle, 0);
    }
    void TearDown() override
    {
        // Skips a file that never opened or that Written has already closed.
        if (context.outputHandle >= 0) {
            ostFileClose(context.outputHandle);
        }
        WriterTest::TearDown();
    }
    std::string Written()
    {
        // Closes before reading, so that all pieces are in the file. After this the context has no
        // file: call it once, after the last encoder call.
        ostFileClose(context.outputHandle);
        context.outputHandle = -1;
        return fixture::ReadFile(path);
    }

    WriterContext context;
    std::string path;
};

struct PathCase {
    const char* name;
    bool figure;  // WriteFigurePath, else WritePath
    std::vector<VectorPoint> points;
    std::vector<uint8_t> kinds;
    // The whole file, since these tests write neither header nor trailer; empty means that nothing
    // was written.
    const char* written;
};

// Leading points without a predecessor become a move: of the kinds 4, 4, 4 only the third point
// counts, hence X1000D02. A path found too short writes nothing, not even its valid start. The
// kinds 6, 2, 5 are such a case for an outline, where 5 calls for a full curve, whereas a kPelPath
// object with the same kinds gets a closing line.
const PathCase kOddPaths[] = {
    {"UnknownKindIsPassedOver", false, {P(1, 0), P(5, 5), P(2, 0)}, {6, 9, 2}, "|X1000D02*|X2000D01*"},
    {"UnknownKindIsPassedOverInFigures", true, {P(1, 0), P(5, 5), P(2, 0)}, {6, 0, 2}, "|X1000D02*|X2000D01*"},
    {"FirstLineWithoutPreviousIsAMove", false, {P(1, 0), P(2, 0)}, {2, 2}, "|X1000D02*|X2000D01*"},
    {"FirstClosingLineWithoutPreviousIsAMove", true, {P(1, 0), P(2, 0)}, {3, 2}, "|X1000D02*|X2000D01*"},
    {"FirstCurveWithoutPreviousIsAMoveToItsEnd", false, {P(9, 9), P(9, 9), P(1, 0), P(2, 0)}, {4, 4, 4, 2},
     "|X1000D02*|X2000D01*"},
    {"OutlineCurvePastTheEndWritesNothing", false, {P(0, 0), P(1, 0), P(2, 0)}, {6, 2, 5}, ""},
    {"FigureCurvePastTheEndWritesNothing", true, {P(0, 0), P(1, 0), P(2, 0)}, {6, 4, 4}, ""},
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

class OddPathTest : public EncoderTest, public testing::WithParamInterface<PathCase> {};

TEST_P(OddPathTest, WritesExactly)
{
    const PathCase& c = GetParam();
    // Copied because the parameter is const while the encoders are given writable pointers.
    std::vector<VectorPoint> points = c.points;
    std::vector<uint8_t> kinds = c.kinds;
    int32_t count = (int32_t)points.size();
    int32_t result;
    if (c.figure) {
        result = WriteFigurePath(&context, points.data(), count, kinds.data());
    } else {
        // Hides the fixture's member of the same name in this block only; Written still reads the
        // file through the member.
        PathRecord path = {count, points.data(), kinds.data()};
        result = WritePath(&context, &path);
    }
    // A malformed path counts as success, so a save goes on to the next object instead of
    // stopping.
    EXPECT_EQ(result, 1);
    EXPECT_EQ(Written(), Crlf(c.written));
}

INSTANTIATE_TEST_SUITE_P(Paths, OddPathTest, testing::ValuesIn(kOddPaths),
                         [](const testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });

TEST_F(EncoderTest, ShapesWithoutPointsWriteNothing)
{
    VectorPoint one = P(1, 1);
    // With filling on, a region opened for an empty shape would leave its G36 and G37 in the file.
    context.filled = 1;
    EXPECT_EQ(WritePolyline(&context, &one, 0), 1);
    // A null pointer with a positive count must be caught as well as a count of zero or below.
    EXPECT_EQ(WritePolyline(&context, nullptr, 3), 1);
    EXPECT_EQ(WritePolygon(&context, &one, 0), 1);
    EXPECT_EQ(WritePolygon(&context, &one, -2), 1);
    EXPECT_EQ(WriteFigurePath(&context, &one, -1, nullptr), 1);
    PathRecord noKinds = {1, &one, nullptr};
    EXPECT_EQ(WritePath(&context, &noKinds), 1);
    EXPECT_EQ(Written(), "");
}

TEST_F(EncoderTest, PieceLongerThanTheBufferIsRefusedWhole)
{
    // One place of the buffer belongs to the terminating zero, so kWriterTextSize - 1 characters
    // just fit and one more is too many.
    std::string fits(kWriterTextSize - 1, 'a');
    std::string tooLong(kWriterTextSize, 'b');
    EXPECT_EQ(WriteText(&context, "%s", fits.c_str()), 1);
    int64_t writes = ostxWriteCalls();
    EXPECT_EQ(WriteText(&context, "%s", tooLong.c_str()), kWriteFailed);
    // An unchanged count shows that the long piece was refused before any write, not cut to size.
    EXPECT_EQ(ostxWriteCalls(), writes);
    // An empty piece still goes to the file, with length 0.
    EXPECT_EQ(WriteText(&context, "%s", ""), 1);
    EXPECT_EQ(ostxWriteCalls(), writes + 1);
    EXPECT_EQ(Written(), fits);
}

// ---- failures -------------------------------------------------------------------------------

// A drawing that reaches every kind of piece: definitions, polarity, selection, regions, arcs.
void BuildMixed(TestDrawing& d)
{
    d.Line(P(1, 2), P(3, 2));
    // The wider pen adds a second aperture, and the paper fill under a visible pen brings both
    // polarities.
    d.Rectangle(P(1, 1), P(2, 3), kPaperFill, Pen(3));
    d.Ellipse(P(2, 2), 2, 1, kPaperFill);
    d.Arc(P(1, 1), 1, 0, 90);
    d.Bezier({P(0, 0), P(0, 1), P(1, 1), P(1, 0)});
    // The same curve again, but as a record that has to be converted to a path before it can be
    // written.
    d.PointsPath(kPelBezierPath, {P(0, 0), P(0, 1), P(1, 1), P(1, 0)});
}

TEST_F(WriterTest, EveryFailedWriteEndsTheSaveWithTheFileClosed)
{
    TestDrawing d;
    BuildMixed(d);
    std::string complete = Save(d);
    int64_t writes = ostxWriteCalls();
    // Guards the loop below: if the saves wrote almost nothing, it would pass without testing
    // much.
    ASSERT_GT(writes, 20);
    for (int64_t n = 1; n <= writes; n++) {
        SCOPED_TRACE(n);
        // Drops the fault of the round before; the write count must start again from zero as well,
        // or the comparison with n below would fail.
        ostxClearFaults();
        ostxFailWrite(n, false);
        std::string partial = Save(d, kWriteFailed);
        EXPECT_EQ(ostxWriteCalls(), n);  // nothing is written after the failure
        EXPECT_LT(partial.size(), complete.size());
        // The partial file must be an exact beginning of the complete one, so no piece was skipped
        // or changed before the failure.
        EXPECT_EQ(complete.compare(0, partial.size(), partial), 0);
        // Checked in every round, while the drawing is still alive, so a leak shows with the
        // number of the write that caused it.
        EXPECT_EQ(ostxOpenFiles(), files);
        EXPECT_EQ(ostxOutstandingBlocks(), blocks);
    }
}

// The last pieces may reach the disk only at the close; a save whose close loses them failed.
TEST_F(WriterTest, FailedCloseFailsTheSave)
{
    if (!fixture::FileSizeLimit::kAvailable) GTEST_SKIP() << "Windows has no per-process file size limit";
    TestDrawing d;
    d.Line(P(0, 0), P(1, 1));
    std::string path = fixture::TempPath();
    // The header alone is longer than 64 bytes, so the file cannot be stored whole. The limit ends
    // with the test body, before TearDown runs.
    fixture::FileSizeLimit limit(64);
    EXPECT_EQ(SaveDrawing(&d.drawing, path.c_str()), kWriteFailed);
    EXPECT_EQ(ostxOpenFiles(), files);
    EXPECT_EQ(ostxOutstandingBlocks(), blocks);
}

TEST_F(WriterTest, UnopenableFileGivesMinus14AndWritesNothing)
{
    TestDrawing d;
    d.Line(P(0, 0), P(1, 1));
    // The folder in the middle of this path is never created, so opening for writing must fail.
    std::string path = fixture::TempPath() + "/missing/out.gbr";
    EXPECT_EQ(SaveDrawing(&d.drawing, path.c_str()), kOpenFailed);
    // Relies on the write counter standing at zero after SetUp.
    EXPECT_EQ(ostxWriteCalls(), 0);
}

TEST_F(WriterTest, FailedCopyReturnsItsCodeAndCreatesNoFile)
{
    TestDrawing d;
    d.Line(P(0, 0), P(1, 1));
    // The save must pass this code on unchanged rather than turn it into one of its own.
    pelxFailCall(kPelxCopyDrawing, 1, -31);
    std::string path = fixture::TempPath();
    EXPECT_EQ(SaveDrawing(&d.drawing, path.c_str()), -31);
    // The missing file shows that the drawing is copied before the output is opened.
    EXPECT_FALSE(std::filesystem::exists(path));
}

struct HostFault {
    const char* name;
    PelxOperation operation;
    // Counted from 1 among the calls of that operation.
    int64_t nth;
    int32_t code;
    int32_t result;
    const char* written;  // the whole file, header and trailer spelt out
};

// Two objects: a line (kinds 2) and a prepared path (kind 14); reads count both walks.
const HostFault kHostFaults[] = {
    {"FirstReadOfTheDefinitionWalk", kPelxGetObjectRecord, 1, -23, -23, ""},
    {"SecondReadOfTheDefinitionWalk", kPelxGetObjectRecord, 2, -23, -23, "|%ADD10C,2.000000*%"},
    {"FirstReadOfTheDrawingWalk", kPelxGetObjectRecord, 3, -23, -23, "|%ADD10C,2.000000*%|%ADD11C,3.000000*%"},
    {"MarkingThePreparedPath", kPelxSetObjectRecord, 1, -27, -27,
     "|%ADD10C,2.000000*%|%ADD11C,3.000000*%|G54D10*|X1000Y1000D01*|G54D11*"},
    {"NoOutlineForThePreparedPath", kPelxGetObjectPath, 1, 0, 0,
     "|%ADD10C,2.000000*%|%ADD11C,3.000000*%|G54D10*|X1000Y1000D01*|G54D11*"},
};

void PrintTo(const HostFault& c, std::ostream* os) { *os << c.name; }

class HostFaultTest : public WriterTest, public testing::WithParamInterface<HostFault> {};

TEST_P(HostFaultTest, EndsTheSaveWithTheHostResult)
{
    const HostFault& fault = GetParam();
    TestDrawing d;
    d.Line(P(0, 0), P(1, 1));
    // The pen of width 3 gives the path its own code, D11, so the text left behind shows how far
    // each walk got.
    d.PreparedPath({P(2, 0), P(3, 0)}, {6, 2}, 0.5, Pen(3));
    // Planned once the drawing is complete, so that building it cannot trip the fault. The
    // definition walk makes reads 1 and 2 and the drawing walk starts with read 3: failing read 2
    // leaves only D10 defined, failing read 3 leaves both definitions but no G54.
    pelxFailCall(fault.operation, fault.nth, fault.code);
    // No trailer is expected after any of these faults: the save stops where it stands and keeps
    // what is already written.
    EXPECT_EQ(Save(d, fault.result), kHeader + Crlf(fault.written));
}

INSTANTIATE_TEST_SUITE_P(Faults, HostFaultTest, testing::ValuesIn(kHostFaults),
                         [](const testing::TestParamInfo<HostFault>& info) { return std::string(info.param.name); });

TEST_F(WriterTest, FailedConversionOfAPathRecordEndsTheSave)
{
    TestDrawing d;
    d.PointsPath(kPelPolylinePath, {P(1, 0), P(2, 0)});
    pelxFailCall(kPelxRecordToPath, 1, -29);
    // The selection is already in the file because the aperture is chosen before the record is
    // converted.
    EXPECT_EQ(Save(d, -29), kHeader + Crlf("|%ADD10C,2.000000*%|G54D10*"));
}

// ---- through the filter's entry, and back through the reader ---------------------------------

TEST_F(WriterTest, FltSaveWritesTheRequestsDrawingToItsFile)
{
    TestDrawing d;
    d.Line(P(0, 0), P(1, 1));
    std::string path = fixture::TempPath();
    SaveRequest request = {};
    request.fileName = path.c_str();
    request.formatField = 1;
    request.drawing = &d.drawing;
    EXPECT_EQ(fltSave(&request), 1);
    // Exactly the bytes that a direct SaveDrawing gives for the same line.
    EXPECT_EQ(fixture::ReadFile(path), kHeader + Crlf("|%ADD10C,2.000000*%|G54D10*|X1000Y1000D01*") + kTrailer);
}

// A macro dividing by zero gives a circle of infinite size beside a valid pad: the save leaves
// the circle out, and the pad survives a load of the saved file.
TEST_F(WriterTest, BrokenMacroLosesOnlyItsOwnShape)
{
    std::string source = fixture::WriteTemp(
        "%FSLAX24Y24*%%MOIN*%%AMBAD*1,1,1/0,0,0*%%ADD10BAD*%%ADD11C,0.5*%\n"
        "D10*X10000Y10000D03*D11*X20000Y10000D03*M02*\n");
    TestDrawing loaded;
    // The division by zero does not fail the load, so the infinite circle really reaches the
    // writer.
    ASSERT_EQ(fixture::LoadInto(&loaded.drawing, source), 1);
    std::string bytes = Save(loaded);
    // An infinite or undefined number would be printed as a word; the search covers the whole
    // file, definitions as well as coordinates.
    EXPECT_EQ(bytes.find("inf"), std::string::npos) << bytes;
    EXPECT_EQ(bytes.find("nan"), std::string::npos) << bytes;

    std::string path = fixture::WriteTemp(bytes);
    InspectedDrawing again = fixture::LoadPath(path);
    EXPECT_EQ(again.result, 1);
    // Two pads were flashed in the source; only the one of 0.5 from D11 may come back.
    ASSERT_EQ(again.objects.size(), 1u);
    EXPECT_EQ(again.objects[0].kind, kPelCircle);
}

// What the writer makes, the reader takes: every kind of statement the writer uses loads again.
TEST_F(WriterTest, SavedFileLoadsAgain)
{
    TestDrawing d;
    BuildMixed(d);
    // A radius of 0.5 with pen 0 leaves no room for a hole, so this is flashed as a solid disc.
    // BuildMixed has no flash, and no region filled in dark; this and the polygon supply them.
    d.Circle(P(4, 4), 0.5, kHollow, Pen(0));
    d.Polygon(kTriangle, kDarkFill);
    d.PieOrChord(kPelChord, P(5, 5), 1, 0, 90, kPaperFill);
    std::string path = fixture::TempPath();
    ASSERT_EQ(SaveDrawing(&d.drawing, path.c_str()), 1);

    TestDrawing loaded;
    EXPECT_EQ(fixture::LoadInto(&loaded.drawing, path), 1);
    // Asks only that something was drawn. The count need not match the original, as one object may
    // be written as several statements.
    EXPECT_GT(pelxObjectCount(&loaded.drawing), 0);
}

// ---- the tool's save ------------------------------------------------------------------------

// Inches at 1000 drawing units per inch, in the tool's format of 2 integer and 6 decimal digits.
WriterOptions ToolOptions(int32_t negative = 0)
{
    WriterOptions options = {};
    options.faithful = 1;
    options.unitsPerOutputUnit = 1000.0;
    options.integerDigits = 2;
    options.decimalDigits = 6;
    options.negativeImage = negative;
    return options;
}

const std::string kToolHeader = "G04 Tolvane Technologies Products RS-274X Output*\r\n\r\n%FSLAX26Y26*%\r\n%MOIN*%\r\n";

// A pen that draws nothing, as the reader gives its filled shapes under exact pens.
PelPen NoPen(uint32_t colour = kInk)
{
    PelPen pen = Pen(1, colour);
    pen.height = 1;
    pen.style = kPsNull;
    return pen;
}

// What the tool's save wrote between its header and the trailer.
std::string ToolBody(TestDrawing& d, const WriterOptions& options, WriterReport* report = nullptr)
{
    std::string path = fixture::TempPath();
    EXPECT_EQ(SaveDrawingWith(&d.drawing, path.c_str(), &options, report), 1);
    std::string bytes = fixture::ReadFile(path);
    std::string header = kToolHeader + (options.negativeImage ? "%IPNEG*%\r\n" : "");
    bool framed = bytes.rfind(header, 0) == 0 && bytes.size() >= header.size() + kTrailer.size() &&
                  bytes.compare(bytes.size() - kTrailer.size(), kTrailer.size(), kTrailer) == 0;
    EXPECT_TRUE(framed) << bytes;
    return framed ? bytes.substr(header.size(), bytes.size() - header.size() - kTrailer.size()) : bytes;
}

struct ToolCase {
    const char* name;
    std::function<void(TestDrawing&)> build;
    int32_t negative;
    const char* written;
};

void PrintTo(const ToolCase& c, std::ostream* os) { *os << c.name; }

const ToolCase kToolCases[] = {
    // Pens and circles at their true sizes: 10 units of 1000 per inch, a radius of 5.
    {"PensAreTheirTrueWidth", [](TestDrawing& d) { d.Line(P(0, 0), P(1000, 500), Pen(10)); }, 0,
     "|%ADD10C,0.010000*%|G54D10*|X1000000Y500000D01*"},
    {"ClearCircleIsAClearDisc", [](TestDrawing& d) { d.Circle(P(1000, 0), 5, kPaperFill, NoPen(kPaper)); }, 0,
     "|%ADD10C,0.010000*%|%LPC*%|G54D10*|X1000000Y0D03*"},
    {"HollowCircleIsItsPenSweptRound", [](TestDrawing& d) { d.Circle(P(1000, 0), 500, kHollow, Pen(10)); }, 0,
     "|%ADD10C,0.010000*%|G54D10*|X1500000D02*|G75*|G03X1500000Y0I-500000J0D01*"},
    // In a negative image what is painted clear is the file's dark, and the other way round.
    {"NegativeImageSwapsThePolarities",
     [](TestDrawing& d) {
         d.Line(P(0, 0), P(1000, 0), Pen(10, kPaper));
         d.Line(P(0, 0), P(0, 1000), Pen(10));
     },
     1, "|%ADD10C,0.010000*%|%LPD*%|G54D10*|X1000000D01*|%LPC*%|X0D02*|Y1000000D01*"},
    // A region whose arc came as a chord before its outline is written as one contour; a shape of
    // regions alone still defines an aperture.
    {"ChordAndOutlineAreOneContour",
     [](TestDrawing& d) {
         d.PieOrChord(kPelChord, P(500, 0), 500, 180, 180, kDarkFill, NoPen());
         d.Polygon({P(0, 0), P(1000, 0), P(1000, 1000), P(0, 1000)}, kDarkFill, NoPen());
     },
     0, "|%ADD10C,0.000000*%|G36*|G75*|G03X1000000Y0I500000J0D01*|G01*|Y1000000D01*|X0D01*|Y0D01*|G37*"},
    {"ChordOnNoEdgeIsARegionOfItsOwn",
     [](TestDrawing& d) {
         d.PieOrChord(kPelChord, P(500, 2000), 500, 180, 180, kDarkFill, NoPen());
         d.Polygon({P(0, 0), P(1000, 0), P(1000, 1000)}, kDarkFill, NoPen());
     },
     0,
     "|%ADD10C,0.000000*%|G36*|X0Y2000000D02*|G75*|G03X1000000Y2000000I500000J0D01*|G01*|X0Y2000000D01*|G37*|G36*|"
     "X0Y0D02*|X1000000D01*|Y1000000D01*|X0Y0D01*|G37*"},
    // A stroke of an oval pen is the area its nib sweeps, written as a region.
    {"OvalPenSweepsARegion",
     [](TestDrawing& d) {
         PelPen oval = Pen(20);
         oval.height = 10;
         d.Line(P(0, 0), P(0, 0), oval);
     },
     0, nullptr},
};

class ToolSaveTest : public WriterTest, public testing::WithParamInterface<ToolCase> {};

TEST_P(ToolSaveTest, WritesExactly)
{
    const ToolCase& c = GetParam();
    TestDrawing d;
    c.build(d);
    std::string body = ToolBody(d, ToolOptions(c.negative));
    if (c.written != nullptr) {
        EXPECT_EQ(body, Crlf(c.written));
        return;
    }
    // The oval: one region through the nib's points, 20 across and 10 high, and no stroke.
    EXPECT_EQ(body.find("G54D"), std::string::npos) << body;
    EXPECT_NE(body.find("G36*"), std::string::npos) << body;
    EXPECT_NE(body.find("X10000Y0D01*"), std::string::npos) << body;
    EXPECT_NE(body.find("Y5000D01*"), std::string::npos) << body;
}

INSTANTIATE_TEST_SUITE_P(Cases, ToolSaveTest, testing::ValuesIn(kToolCases),
                         [](const testing::TestParamInfo<ToolCase>& info) { return std::string(info.param.name); });

// What the save cannot write as the drawing has it is counted, once for each object.
TEST_F(WriterTest, ToolSaveCountsWhatItCannotKeep)
{
    TestDrawing d;
    d.Other(kPelText, P(5, 5));
    d.Line(P(kNan, 0), P(1, 1), Pen(10));
    PelPen oval = Pen(20);
    oval.height = 10;
    d.Polyline({P(0, 0), P(1, 1)}, oval);
    for (int32_t i = 0; i < kWriterApertureSlots + 2; i++) d.Line(P(0, 0), P(1, 1), Pen(i + 1));
    WriterReport report = {};
    ToolBody(d, ToolOptions(), &report);
    EXPECT_EQ(report.passedOver, 1);
    EXPECT_EQ(report.leftOut, 1);
    EXPECT_EQ(report.ovalPens, 1);
    EXPECT_EQ(report.nearestApertures, 2);
}

// Only what is printed must fit the coordinate format: the points written and an arc's centre
// offsets from its start, never its centre itself, nor a disc's diameter, which is an aperture's
// size. What does not fit is counted apart from what is left out for other reasons, and written
// not at all. The format of 2 integer digits holds 99.999999 inches, 99999.999 units here.
TEST_F(WriterTest, ToolSaveWritesWhateverItsFormatPrints)
{
    struct Case {
        const char* name;
        std::function<void(TestDrawing&)> build;
        int32_t integerDigits;
        int64_t outside;
        const char* written;  // a piece the body holds, or null for a body of the placeholder alone
    } cases[] = {
        // Centre 150 inches below, radius 90: the ends lie 60 inches below the origin, and the
        // offsets are 90 inches long.
        {"arc about a centre the format cannot print",
         [](TestDrawing& d) { d.Arc(P(0, -150000), 90000, 89, 2, Pen(10)); }, 2, 0, "G03X"},
        {"arc about a centre the format holds, of a reach it does not",
         [](TestDrawing& d) { d.Arc(P(0, -60000), 60000, 89, 2, Pen(10)); }, 2, 0, "G03X"},
        {"arc whose offsets are longer than the format holds",
         [](TestDrawing& d) { d.Arc(P(0, -150000), 150000, 89.8, 0.4, Pen(10)); }, 2, 1, nullptr},
        {"the same arc with a digit more", [](TestDrawing& d) { d.Arc(P(0, -150000), 150000, 89.8, 0.4, Pen(10)); }, 3, 0,
         "G03X"},
        // A pie's sides run through its centre, which is printed.
        {"pie about a centre the format cannot print",
         [](TestDrawing& d) { d.PieOrChord(kPelPie, P(0, -150000), 90000, 89, 2, kHollow, Pen(10)); }, 2, 1, nullptr},
        {"disc wider than the format", [](TestDrawing& d) { d.Circle(P(0, 0), 60000, kDarkFill, NoPen()); }, 2, 0,
         "%ADD10C,120.000000*%|G54D10*|X0Y0D03*"},
        {"ring wider than the format", [](TestDrawing& d) { d.Circle(P(0, 0), 60000, kHollow, Pen(10)); }, 2, 0,
         "I-60000000J0D01*"},
        {"line past the format", [](TestDrawing& d) { d.Line(P(0, 0), P(100000, 0), Pen(10)); }, 2, 1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestDrawing d;
        c.build(d);
        WriterOptions options = ToolOptions();
        options.integerDigits = c.integerDigits;
        std::string path = fixture::TempPath();
        WriterReport report = {};
        ASSERT_EQ(SaveDrawingWith(&d.drawing, path.c_str(), &options, &report), 1);
        std::string bytes = fixture::ReadFile(path);
        EXPECT_EQ(report.outsideFormat, c.outside);
        EXPECT_EQ(report.leftOut, 0);
        if (c.written == nullptr) {
            EXPECT_EQ(bytes.find("G54D"), std::string::npos) << bytes;
        } else {
            EXPECT_NE(bytes.find(Crlf(c.written)), std::string::npos) << bytes;
        }
    }
}

// The attributes that describe the file they came in are not carried as they were: its
// checksum and creation date are left out, and the software that made it is the save's own, in
// the form the file gave it. One too long for a statement is counted, and so is one holding
// bytes that the start of a file may not hold (the output would not load).
TEST_F(WriterTest, ToolSaveCarriesTheAttributesOfTheDrawing)
{
    TestDrawing d;
    d.Line(P(0, 0), P(1000, 0), Pen(10));
    std::string list = "TF.GenerationSoftware,Someone,CAD,7.1\nTF.CreationDate,2020-01-02T03:04:05\n"
                       "G04 #@! TF.GenerationSoftware,Someone,CAD,7.1\nTF.MD5,0123\nTF.Part,Single\n"
                       "TF.ProjectId," + std::string(kWriterTextSize, 'x') + "\n" +
                       "TF.ProjectId,caf\xC3\xA9\x1B,rev?\n";
    struct Case {
        const char* software;
        const char* attributes;
    } cases[] = {
        {"ours,tool,1", "%TF.GenerationSoftware,ours,tool,1*%|G04 #@! TF.GenerationSoftware,ours,tool,1*|%TF.Part,Single*%|"},
        {nullptr, "%TF.Part,Single*%|"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.software == nullptr ? "no software of its own" : c.software);
        WriterOptions options = ToolOptions();
        options.fileAttributes = list.c_str();
        options.generationSoftware = c.software;
        std::string path = fixture::TempPath();
        WriterReport report = {};
        ASSERT_EQ(SaveDrawingWith(&d.drawing, path.c_str(), &options, &report), 1);
        std::string bytes = fixture::ReadFile(path);
        std::string expected = Crlf(std::string("G04 Tolvane Technologies Products RS-274X Output*||") + c.attributes +
                                    "%FSLAX26Y26*%|");
        EXPECT_EQ(bytes.substr(0, expected.size()), expected);
        EXPECT_EQ(report.attributesLeftOut, 1);
        EXPECT_EQ(report.attributesNotText, 1);
    }
}

// Options that describe no RS-274X format are refused before a file is made.
TEST_F(WriterTest, ToolSaveRefusesAFormatRs274xHasNot)
{
    TestDrawing d;
    d.Line(P(0, 0), P(1, 1), Pen(10));
    WriterOptions tooFine = ToolOptions(), tooWide = ToolOptions(), noUnits = ToolOptions();
    tooFine.decimalDigits = 7;
    tooWide.integerDigits = 7;
    noUnits.unitsPerOutputUnit = 0.0;
    for (const WriterOptions& options : {tooFine, tooWide, noUnits}) {
        std::string path = fixture::TempPath();
        EXPECT_EQ(SaveDrawingWith(&d.drawing, path.c_str(), &options, nullptr), -9);
        EXPECT_FALSE(std::filesystem::exists(path));
    }
}

}  // namespace

// Step and repeat, aperture blocks, load mirroring, rotation and scaling, and image rotation:
// each construct against the same image written out in plain flashes and draws, which must give
// the same objects; and the statements the reader refuses.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Common/tool.h"
#include "cli/inspect.h"
#include "ostrand/ostrand_ext.h"
#include "pellumin/pellumin_ext.h"
#include "tests/reader_helpers.h"
#include "tests/support/fixtures.h"

namespace {

const std::string kHead =
    "%FSLAX24Y24*%\n%MOIN*%\n%ADD10C,0.05*%\n%ADD11R,0.06X0.02*%\n%ADD12C,0.01*%\n%ADD13O,0.06X0.02*%\n";

// The text with every X and Y coordinate outside the %...% statements moved by (dx, dy) units of
// the coordinate format.
std::string Moved(const std::string& text, long dx, long dy) {
    std::string out;
    bool inside = false;
    for (size_t i = 0; i < text.size();) {
        char c = text[i];
        if (c == '%') inside = !inside;
        bool word = !inside && (c == 'X' || c == 'Y') && i + 1 < text.size() &&
                    (std::isdigit((unsigned char)text[i + 1]) || text[i + 1] == '-');
        if (!word) {
            out += c;
            i++;
            continue;
        }
        size_t end = i + 1;
        if (text[end] == '-') end++;
        while (end < text.size() && std::isdigit((unsigned char)text[end])) end++;
        long value = std::stol(text.substr(i + 1, end - i - 1)) + (c == 'X' ? dx : dy);
        out += c + std::to_string(value);
        i = end;
    }
    return out;
}

bool Near(double a, double b) { return std::fabs(a - b) <= 1e-9 * std::max(1.0, std::fabs(b)); }

// Angles of the same arc may come out as 0 and 360. An arc written out where a copy lies gets
// its angles anew from the reader's single-precision degrees per radian, a few millionths of a
// degree off those of the original it was copied from.
bool NearAngle(double a, double b) {
    double d = std::fmod(std::fabs(a - b), 360.0);
    return std::min(d, 360.0 - d) <= 1e-4;
}

void ExpectSameObjects(const InspectedDrawing& got, const InspectedDrawing& plain) {
    EXPECT_EQ(got.result, plain.result);
    EXPECT_EQ(got.layers.size(), plain.layers.size());
    ASSERT_EQ(got.objects.size(), plain.objects.size());
    for (size_t i = 0; i < plain.objects.size(); i++) {
        SCOPED_TRACE("object " + std::to_string(i));
        const InspectedObject& a = got.objects[i];
        const InspectedObject& b = plain.objects[i];
        EXPECT_EQ(a.layer, b.layer);
        EXPECT_EQ(a.kind, b.kind);
        EXPECT_EQ(a.colour, b.colour);
        EXPECT_EQ(a.fill, b.fill);
        EXPECT_EQ(a.penWidth, b.penWidth);
        EXPECT_EQ(a.penHeight, b.penHeight);
        EXPECT_TRUE(NearAngle(a.rotation, b.rotation)) << a.rotation << " " << b.rotation;
        for (auto [x, y] : {std::pair{a.x0, b.x0}, {a.y0, b.y0}, {a.x1, b.x1}, {a.y1, b.y1}, {a.cx, b.cx}, {a.cy, b.cy},
                            {a.radius, b.radius}}) {
            EXPECT_TRUE(Near(x, y)) << x << " " << y;
        }
        EXPECT_TRUE(NearAngle(a.start, b.start)) << a.start << " " << b.start;
        EXPECT_TRUE(NearAngle(a.sweep, b.sweep)) << a.sweep << " " << b.sweep;
        ASSERT_EQ(a.points.size(), b.points.size());
        for (size_t k = 0; k < b.points.size(); k++) {
            EXPECT_TRUE(Near(a.points[k].x, b.points[k].x) && Near(a.points[k].y, b.points[k].y))
                << "point " << k << ": " << a.points[k].x << "," << a.points[k].y << " " << b.points[k].x << ","
                << b.points[k].y;
        }
    }
}

struct Pair {
    const char* name;
    std::string construct;
    std::string plain;
};

void ExpectPairs(const std::vector<Pair>& pairs) {
    for (const Pair& pair : pairs) {
        SCOPED_TRACE(pair.name);
        InspectedDrawing got = fixture::LoadText(kHead + pair.construct + "M02*\n");
        InspectedDrawing plain = fixture::LoadText(kHead + pair.plain + "M02*\n");
        ASSERT_EQ(plain.result, 1);
        ASSERT_GT(plain.objects.size(), 0u);
        ExpectSameObjects(got, plain);
    }
}

// A flash, a slanted draw of a rectangle, a region and a quarter arc.
const std::string kBlock =
    "D10*\nX0Y0D03*\nD11*\nX1000Y0D02*\nX3000Y1000D01*\nG36*\nX0Y2000D02*\nX2000Y2000D01*\nX2000Y3000D01*\n"
    "X0Y3000D01*\nG37*\nD12*\nG75*\nX5000Y0D02*\nG03*\nX4000Y1000I-1000J0D01*\nG01*\n";

// The copies of a step and repeat, whole copies up the Y axis first and then along X, each on
// the layer of its original; a polarity statement inside the block gives each copy layers of
// its own, as writing the copies out gives them.
TEST(RepeatsTest, StepAndRepeatDrawsItsCopiesInTheStandardsOrder) {
    std::string grid;
    for (long i = 0; i < 3; i++) {
        for (long j = 0; j < 2; j++) grid += Moved(kBlock, i * 6000, j * 4000);
    }
    const std::string clear = "D10*\nX0Y0D03*\n%LPC*%\nD12*\nX0Y0D03*\n";
    std::string clearCopies = clear;
    for (auto [x, y] : {std::pair{0L, 3000L}, {3000L, 0L}, {3000L, 3000L}}) clearCopies += "%LPD*%\n" + Moved(clear, x, y);
    ExpectPairs({
        {"3 by 2", "%SRX3Y2I0.6J0.4*%\n" + kBlock + "%SR*%\nD10*\nX0Y-2000D03*\n", grid + "D10*\nX0Y-2000D03*\n"},
        {"closed by the end of the file", "%SRX3Y2I0.6J0.4*%\n" + kBlock, grid},
        {"closed by the next one", "%SRX3Y2I0.6J0.4*%\n" + kBlock + "%SRX1Y1I0J0*%\nD10*\nX0Y-2000D03*\n",
         grid + "D10*\nX0Y-2000D03*\n"},
        {"zero steps", "%SRX2Y1I0J0*%\nD10*\nX0Y0D03*\n%SR*%\n", "D10*\nX0Y0D03*\nX0Y0D03*\n"},
        {"clear polarity inside, the copies over each other", "%SRX2Y2I0.3J0.3*%\n" + clear + "%SR*%\n%LPD*%\n",
         clearCopies + "%LPD*%\n"},
        {"a polarity statement ending the block", "%SRX3Y1I1J0*%\nD10*\nX0Y0D03*\n%LPC*%\n%SR*%\nD12*\nX0Y5000D03*\n",
         "D10*\nX0Y0D03*\nX10000Y0D03*\nX20000Y0D03*\n%LPC*%\nD12*\nX0Y5000D03*\n"},
        {"mirrored image", "%MIA1B0*%\n%SRX2Y1I0.5J0*%\nD10*\nX1000Y0D03*\n%SR*%\n", "%MIA1B0*%\nD10*\nX1000Y0D03*\nX6000Y0D03*\n"},
    });
}

// An aperture block places its shapes at every flash, relative to the file's origin; the block
// itself draws nothing where it is defined. Nested blocks work, clear polarity at the flash turns
// every shape of the block over, and blocks and step and repeats nest in each other.
TEST(RepeatsTest, ApertureBlocksDrawWhereTheyAreFlashed) {
    std::string thrice;
    for (auto [x, y] : {std::pair{10000L, 0L}, {10000L, 10000L}, {-5000L, 2000L}}) thrice += Moved(kBlock, x, y);
    const std::string inner = "D10*\nX0Y0D03*\nD11*\nX1000Y0D02*\nX3000Y1000D01*\n";
    std::string nested;
    for (long x : {0L, 20000L}) nested += Moved(inner, x, 0) + Moved(inner, x, 7000);
    nested += "%LPC*%\n" + Moved(inner, 40000, 0) + Moved(inner, 40000, 7000) + "%LPD*%\n";
    ExpectPairs({
        {"flashed three times", "%ABD20*%\n" + kBlock + "%AB*%\nD20*\nX10000Y0D03*\nX10000Y10000D03*\nX-5000Y2000D03*\n",
         thrice},
        {"nested",
         "%ABD100*%\n" + inner + "%AB*%\n%ABD101*%\nD100*\nX0Y0D03*\nX0Y7000D03*\n%AB*%\nD101*\nX0Y0D03*\nX20000Y0D03*\n"
             "%LPC*%\nX40000Y0D03*\n%LPD*%\n",
         nested},
        {"nested in its definition",
         "%ABD101*%\n%ABD100*%\n" + inner + "%AB*%\nD100*\nX0Y0D03*\nX0Y7000D03*\n%AB*%\nD101*\nX0Y0D03*\nX20000Y0D03*\n"
             "%LPC*%\nX40000Y0D03*\n%LPD*%\n",
         nested},
        {"a step and repeat inside",
         "%ABD20*%\n%SRX2Y1I0.3J0*%\nD10*\nX0Y0D03*\n%SR*%\n%AB*%\nD20*\nX0Y10000D03*\nX10000Y10000D03*\n",
         "D10*\nX0Y10000D03*\nX3000Y10000D03*\nX10000Y10000D03*\nX13000Y10000D03*\n"},
        {"a step and repeat left open inside", "%ABD20*%\n%SRX2Y1I0.3J0*%\nD10*\nX0Y0D03*\n%AB*%\nD20*\nX0Y10000D03*\n",
         "D10*\nX0Y10000D03*\nX3000Y10000D03*\n"},
        {"inside a step and repeat", "%SRX2Y1I1J0*%\n%ABD20*%\nD10*\nX0Y0D03*\n%AB*%\nD20*\nX0Y0D03*\nX0Y3000D03*\n%SR*%\n",
         "D10*\nX0Y0D03*\nX0Y3000D03*\nX10000Y0D03*\nX10000Y3000D03*\n"},
        // A flash puts every shape of the block on its own layer, as one macro flash does.
        {"a polarity statement inside starts no layer",
         "%ABD20*%\nD10*\nX0Y0D03*\n%LPC*%\nD12*\nX0Y0D03*\n%AB*%\n%LPD*%\nD20*\nX5000Y0D03*\n",
         "%AMDOT*1,1,0.05,0,0*1,0,0.01,0,0*%\n%ADD40DOT*%\n%LPD*%\nD40*\nX5000Y0D03*\n"},
    });
}

// A macro of an offset circle and a triangle outline, and the same macro with each
// transformation worked out by hand: mirrored first, then turned, then scaled, about the
// aperture's origin.
std::string Macro(const char* circle, const char* outline) {
    return std::string("%AMSHAPE*1,1,") + circle + "*4,1,3," + outline + ",0*%\n%ADD15SHAPE*%\nD15*\nX10000Y5000D03*\n";
}

const std::string kShape = Macro("0.02,0.03,0.01", "0.01,0,0.03,0,0.01,0.02,0.01,0");

// Load mirroring, rotation and scaling change flashed apertures about their origin, standard
// and macro alike, and the aperture of a draw; a circle's draw keeps its path and only its width
// scales. Whole quarter turns give upright rectangles with their sides exchanged.
TEST(RepeatsTest, LoadTransformsChangeTheAperture) {
    const std::string symmetric = "D10*\nX0Y0D03*\nD11*\nX5000Y0D03*\n";
    const std::string flashes = symmetric + "D13*\nX10000Y0D03*\n";
    const std::string draws = "D11*\nX0Y2000D02*\nX3000Y3000D01*\nD13*\nX0Y4000D02*\nX3000Y4000D01*\nD10*\nX0Y6000D02*\nX3000Y7000D01*\n";
    const std::string across = "%ADD21R,0.02X0.06*%\n%ADD23O,0.02X0.06*%\n";
    auto turned = [&](const std::string& text) {
        std::string out = text;
        for (auto [from, to] : {std::pair{"D11*", "D21*"}, {"D13*", "D23*"}}) {
            for (size_t at = out.find(from); at != std::string::npos; at = out.find(from, at + 1)) out.replace(at, 4, to);
        }
        return across + out;
    };
    ExpectPairs({
        {"LR90, standard apertures", "%LR90*%\n" + flashes + draws, turned(flashes + draws)},
        {"LR-270 is LR90", "%LR-270*%\n" + flashes, turned(flashes)},
        {"LR90, macro", "%LR90*%\n" + kShape, Macro("0.02,-0.01,0.03", "0,0.01,0,0.03,-0.02,0.01,0,0.01")},
        {"LR30, rectangle and macro", "%LR30*%\nD11*\nX0Y0D03*\n" + kShape,
         "%AMR30*21,1,0.06,0.02,0,0,30*%\n%ADD14R30*%\nD14*\nX0Y0D03*\n"
         "%AMSHAPE*1,1,0.02,0.03,0.01,30*4,1,3,0.01,0,0.03,0,0.01,0.02,0.01,0,30*%\n%ADD15SHAPE*%\nD15*\nX10000Y5000D03*\n"},
        {"LMX", "%LMX*%\n" + symmetric + kShape, symmetric + Macro("0.02,-0.03,0.01", "-0.01,0,-0.03,0,-0.01,0.02,-0.01,0")},
        {"LMXY", "%LMXY*%\n" + kShape, Macro("0.02,-0.03,-0.01", "-0.01,0,-0.03,0,-0.01,-0.02,-0.01,0")},
        {"LMY then LMN", "%LMY*%\n%LMN*%\n" + kShape, kShape},
        {"LS2", "%LS2*%\n" + flashes + draws + kShape,
         "%ADD30C,0.1*%\n%ADD31R,0.12X0.04*%\n%ADD33O,0.12X0.04*%\nD30*\nX0Y0D03*\nD31*\nX5000Y0D03*\nD33*\nX10000Y0D03*\n"
         "D31*\nX0Y2000D02*\nX3000Y3000D01*\nD33*\nX0Y4000D02*\nX3000Y4000D01*\nD30*\nX0Y6000D02*\nX3000Y7000D01*\n" +
             Macro("0.04,0.06,0.02", "0.02,0,0.06,0,0.02,0.04,0.02,0")},
        {"LMX, LR90 and LS2", "%LMX*%\n%LR90*%\n%LS2*%\nD11*\nX0Y0D03*\n" + kShape,
         "%ADD31R,0.04X0.12*%\nD31*\nX0Y0D03*\n" + Macro("0.04,-0.02,-0.06", "0,-0.02,0,-0.06,-0.04,-0.02,0,-0.02")},
        {"set back", "%LMXY*%\n%LR30*%\n%LS3*%\n%LMN*%\n%LR0*%\n%LS1*%\n" + flashes + kShape, flashes + kShape},
    });
}

// The image turns about the origin, counter-clockwise, after everything else; rectangles keep
// their kind with their sides exchanged.
TEST(RepeatsTest, ImageRotationTurnsTheWholeImage) {
    const std::string body =
        "D11*\nX10000Y5000D03*\nD10*\nX0Y0D02*\nX20000Y10000D01*\nG36*\nX0Y2000D02*\nX2000Y2000D01*\nX2000Y3000D01*\n"
        "X0Y3000D01*\nG37*\nD12*\nG75*\nX5000Y0D02*\nG03*\nX4000Y1000I-1000J0D01*\nG01*\n";
    ExpectPairs({
        {"IR90", "%IR90*%\n" + body,
         "%ADD21R,0.02X0.06*%\nD21*\nX-5000Y10000D03*\nD10*\nX0Y0D02*\nX-10000Y20000D01*\nG36*\nX-2000Y0D02*\n"
         "X-2000Y2000D01*\nX-3000Y2000D01*\nX-3000Y0D01*\nG37*\nD12*\nG75*\nX0Y5000D02*\nG03*\nX-1000Y4000I0J-1000D01*\nG01*\n"},
        {"IR270", "%IR270*%\n" + body,
         "%ADD21R,0.02X0.06*%\nD21*\nX5000Y-10000D03*\nD10*\nX0Y0D02*\nX10000Y-20000D01*\nG36*\nX2000Y0D02*\n"
         "X2000Y-2000D01*\nX3000Y-2000D01*\nX3000Y0D01*\nG37*\nD12*\nG75*\nX0Y-5000D02*\nG03*\nX1000Y-4000I0J1000D01*\nG01*\n"},
        {"IR45 is not applied", "%IR45*%\n" + body, body},
        {"with a step and repeat", "%IR90*%\n%SRX2Y1I1J0*%\nD10*\nX0Y0D03*\n%SR*%\n", "D10*\nX0Y0D03*\nX0Y10000D03*\n"},
    });
}

// Statements the reader can read but will not carry out end the load with 0, say why in the
// report, and leave no block behind; the objects before them stay.
class RepeatsRefusalTest : public reader::ReaderTest {};

TEST_F(RepeatsRefusalTest, RefusedStatementsEndTheLoad) {
    std::string deep = "D10*\nX0Y0D03*\n";
    for (int i = 0; i <= kMaxOpenBlocks; i++) deep += "%ABD" + std::to_string(100 + i) + "*%\nD10*\nX0Y0D03*\n";
    struct Case {
        const char* name;
        std::string text;
        ReaderRefusalKind refusal;
        double value;
    } cases[] = {
        {"no repeats along X", "D10*\nX0Y0D03*\n%SRX0Y2I1J1*%\nX0Y0D03*\n", kRefusalRepeatCount, 0},
        {"negative repeats along Y", "D10*\nX0Y0D03*\n%SRX2Y-2I1J1*%\n", kRefusalRepeatCount, -2},
        {"repeats that are no whole number", "D10*\nX0Y0D03*\n%SRX2.5Y1I1J1*%\n", kRefusalRepeatCount, 2.5},
        {"a grid past the limit", "D10*\nX0Y0D03*\n%SRX1000Y101I1J1*%\n", kRefusalRepeatGrid, 101000},
        {"a field that is none", "D10*\nX0Y0D03*\n%SRX2Y2K1*%\n", kRefusalRepeatUnreadable, 0},
        {"a count without its number", "D10*\nX0Y0D03*\n%SRXY2*%\n", kRefusalRepeatUnreadable, 0},
        {"a block without a number", "D10*\nX0Y0D03*\n%ABX*%\n", kRefusalBlockNumber, 0},
        {"a block numbered as an operation", "D10*\nX0Y0D03*\n%ABD3*%\n", kRefusalBlockNumber, 3},
        {"a block flashed in itself", "D10*\nX0Y0D03*\n%ABD20*%\nD20*\nX0Y0D03*\n%AB*%\n", kRefusalBlockInsideItself, 20},
        {"a block flashed in a block inside it",
         "D10*\nX0Y0D03*\n%ABD20*%\n%ABD21*%\nD20*\nX0Y0D03*\n%AB*%\n%AB*%\n", kRefusalBlockInsideItself, 20},
        {"a block redefined in itself and flashed",
         "D10*\nX0Y0D03*\n%ABD20*%\n%ADD20C,0.1*%\nD20*\nX0Y0D03*\n%AB*%\n", kRefusalNone, 0},
        {"blocks nested too deep", deep, kRefusalNesting, kMaxOpenBlocks + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = fixture::WriteTemp(kHead + c.text + "M02*\n");
        InspectedDrawing loaded = fixture::LoadPath(path);
        EXPECT_EQ(fixture::ProbePath(path), c.refusal == kRefusalNone ? 1 : 0);
        EXPECT_EQ(loaded.result, c.refusal == kRefusalNone ? 1 : 0);
        EXPECT_GE(loaded.objects.size(), 1u);
        ReaderReport report = {};
        PelDrawing drawing = {};
        pelInitDrawing(&drawing);
        LoadRequest request = {};
        request.fileName = path.c_str();
        request.drawing = &drawing;
        request.loadMode = 1;
        ToolLoad(&request, nullptr, &report);
        pelFreeDrawing(&drawing);
        EXPECT_EQ(report.refusal, c.refusal);
        EXPECT_EQ(report.refusalValue, c.value);
    }
}

// Block apertures stand in the aperture list beside the others, under their own numbers, and a
// later definition of the number takes the block's place.
TEST_F(RepeatsRefusalTest, BlockAperturesAreInTheApertureList) {
    reader::Parse parse(kHead + "%ABD20*%\nD10*\nX0Y0D03*\n%AB*%\n%ABD11*%\nD10*\nX0Y0D03*\n%AB*%\nD20*\nX0Y0D03*\nM02*\n", 1);
    EXPECT_EQ(parse.result, 1);
    int32_t count = 0, blocks = 0;
    for (const Aperture* a = parse.context.firstAperture; a != nullptr; a = a->next) {
        count++;
        if (a->block != nullptr) blocks++;
    }
    EXPECT_EQ(count, 5);
    EXPECT_EQ(blocks, 2);
    reader::Parse redefined(kHead + "%ABD20*%\nD10*\nX0Y0D03*\n%AB*%\n%ADD20C,0.02*%\nD20*\nX0Y0D03*\nM02*\n", 1);
    EXPECT_EQ(redefined.result, 1);
    const Aperture* last = redefined.context.lastAperture;
    EXPECT_EQ(last->number, 20);
    EXPECT_EQ(last->block, nullptr);
    EXPECT_EQ(last->typeLetter, 'C');
}

}  // namespace

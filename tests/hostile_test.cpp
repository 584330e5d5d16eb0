// Inputs built to hurt a reader: each must give its result, without a crash, a hang or a block
// left behind.
#include <gtest/gtest.h>

#include <set>

#include "Common/tool.h"
#include "ostrand/ostrand_ext.h"
#include "tests/support/fixtures.h"

namespace {

// Coordinates have two integer and four decimal digits and the unit is the inch, so X1000 in the
// rows below is 0.1 inch.
const std::string kHead = "%FSLAX24Y24*%\n%MOIN*%\n";

struct Hostile {
    const char* name;
    // A std::string keeps its length, which the row of 4096 NUL bytes needs; as a C string it
    // would read as empty text.
    std::string text;
    std::set<int32_t> results;  // the results the load may give
};

// The full size is reserved first, so the appends do not reallocate; the region row asks for
// 500000 copies of a 27-character piece.
std::string Repeat(const std::string& piece, size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (size_t i = 0; i < times; i++) out += piece;
    return out;
}

// A row with {0, 1} leaves the outcome open and checks that the load ends and gives back what it
// took, while a single value pins the outcome. No row has an M02, so the {1} rows also show that
// the end of the text is enough to finish a load.
std::vector<Hostile> Table() {
    // Selects D10 and flashes it at the origin, so that a row's definition is put to use and not
    // just parsed.
    const std::string flash = "G54D10*\nX0Y0D03*\n";
    return {
        {"macro variable $0", kHead + "%AMM*1,1,$0,0,0*%\n%ADD10M,0.1*%\n" + flash, {0, 1}},
        {"macro variable huge", kHead + "%AMM*1,1,$99999999999,0,0*%\n%ADD10M,0.1*%\n" + flash, {0, 1}},
        {"macro variable above count", kHead + "%AMM*1,1,$9,0,0*%\n%ADD10M,0.1*%\n" + flash, {0, 1}},
        {"outline count huge", kHead + "%AMM*4,1,2147483647,0,0,1,1,0*%\n%ADD10M*%\n" + flash, {0, 1}},
        {"outline count negative", kHead + "%AMM*4,1,-1000,0,0,1,1,0*%\n%ADD10M*%\n" + flash, {0, 1}},
        {"outline count nan", kHead + "%AMM*4,1,0/0,0,0,1,1,0*%\n%ADD10M*%\n" + flash, {0, 1}},
        {"polygon primitive count huge", kHead + "%AMM*5,1,1e9,0,0,1,0*%\n%ADD10M*%\n" + flash, {0, 1}},
        {"polygon aperture of 60 million vertices", kHead + "%ADD10P,0.08X60397638*%\n" + flash, {0, 1}},
        {"division by zero", kHead + "%AMM*1,1,1/0,0,0*%\n%ADD10M*%\n" + flash, {0, 1}},
        {"undefined macro", kHead + "%ADD10NOSUCH,0.1*%\n" + flash, {0}},
        {"missing comma", kHead + "%ADD10C0.1*%\n" + flash, {0}},
        {"D-code 9999", kHead + "%ADD9999C,0.1*%\nG54D9999*\nX0Y0D03*\n", {1}},
        {"D-code 10000", kHead + "%ADD10000C,0.1*%\nG54D10000*\nX0Y0D03*\n", {0, 1}},
        {"D-code 2147483648", kHead + "%ADD10C,0.1*%\nD2147483648*\nX0Y0D03*\n", {0, 1}},
        {"D-code of 40 digits", kHead + "%ADD10C,0.1*%\nD" + std::string(40, '9') + "*\nX0Y0D03*\n", {0, 1}},
        {"unknown statements", kHead + "%XX*%%TF.Part,Other*%%ZZ12*%\n%ADD10C,0.1*%\n" + flash, {1}},
        {"number of 300 digits", kHead + "%ADD10C,0.1*%\nG54D10*\nX" + std::string(300, '7') + "Y0D03*\n", {0, 1}},
        {"parameter of 300 digits", kHead + "%ADD10C," + std::string(300, '1') + "*%\n" + flash, {0, 1}},
        {"parameter inf", kHead + "%ADD10C,inf*%\n" + flash, {0, 1}},
        {"parameter nan", kHead + "%ADD10C,nan*%\n" + flash, {0, 1}},
        {"parameter 1e999", kHead + "%ADD10C,1e999*%\n" + flash, {0, 1}},
        {"clear polarity never undone", kHead + "%LPC*%\n%ADD10C,0.1*%\n" + flash, {1}},
        {"region of a million points",
         kHead + "G36*\nX0Y0D02*\n" + Repeat("X1000Y1000D01*\nX0Y1000D01*\n", 500000) + "G37*\n", {1}},
        {"a 100 MB comment", kHead + "G04 " + std::string(100u << 20, 'c') + "*\n%ADD10C,0.1*%\n" + flash, {1}},
        {"a 20 MB macro body", kHead + "%AMM*" + Repeat("1,1,0.1,0,0*", 20u << 20 >> 4) + "%\n%ADD10M*%\n" + flash,
         {0, 1}},
        {"a thousand macros", kHead + Repeat("%AMM*1,1,0.1,0,0*%\n", 1000) + "%ADD10M*%\n" + flash, {1}},
        {"nothing but NUL bytes", std::string(4096, '\0'), {-9}},
        {"an empty file", "", {-9}},
    };
}

TEST(Hostile, EveryInputGivesItsResultAndLeavesNothing) {
    for (const Hostile& entry : Table()) {
        InspectedDrawing drawing = fixture::LoadText(entry.text);
        EXPECT_TRUE(entry.results.count(drawing.result)) << entry.name << " gave " << drawing.result;
        // The counters are read while drawing is still in scope, so the inspected result must not
        // itself hold counted blocks.
        EXPECT_EQ(ostxOutstandingBlocks(), 0) << entry.name;
        EXPECT_EQ(ostxOpenFiles(), 0) << entry.name;
    }
}

// A file cut off anywhere, inside any kind of statement, still loads with a result of its own.
TEST(Hostile, EveryTruncationOfAFullFixture) {
    std::string text = fixture::ReadFile(std::string(GBR_SOURCE_DIR) + "/examples/board.gbr");
    ASSERT_FALSE(text.empty());
    // Runs from the empty text to the whole file, both included, so a file of n bytes is loaded n
    // + 1 times.
    for (size_t length = 0; length <= text.size(); length++) {
        InspectedDrawing drawing = fixture::LoadText(text.substr(0, length));
        EXPECT_TRUE(drawing.result == 1 || drawing.result == 0 || drawing.result == -9)
            << "cut at " << length << " gave " << drawing.result;
        // A leaked block would stay counted for the later cuts, so the first one ends the test; a
        // wrong result is reported and the loop goes on.
        ASSERT_EQ(ostxOutstandingBlocks(), 0) << "cut at " << length;
    }
}

// ---- Amplification ----
//
// Small files that ask for far more objects than their size: each either draws a bounded
// drawing, or stops at the load's limit of objects with -1 and keeps no more than the limit.

constexpr int64_t kSmallLimit = 100000;

struct Amplifier {
    const char* name;
    std::string text;
    int32_t result;     // 1: drawn whole; -1: stopped at the limit of kSmallLimit objects
    size_t mostObjects;  // the drawing holds at most this many objects afterwards
};

std::vector<Amplifier> Amplifiers() {
    const std::string circle = "%ADD99C,0.01*%\n";
    std::string thousandCircles;
    for (int32_t i = 0; i < 1000; i++) thousandCircles += "1,1,0.01," + std::to_string(i * 0.001) + ",0*";
    std::string outline = "4,1,9999,0,0";
    for (int32_t i = 1; i <= 9999; i++) outline += "," + std::to_string(i % 2) + "," + std::to_string(i * 0.0001);
    outline += ",0*";
    // Aperture blocks eight deep, each of ten flashes of the one before: 10^8 circles.
    std::string nested = circle + "%ABD10*%\nD99*\n" + Repeat("X0Y0D03*\n", 10) + "%AB*%\n";
    for (int32_t depth = 11; depth < 18; depth++)
        nested += "%ABD" + std::to_string(depth) + "*%\nD" + std::to_string(depth - 1) + "*\n" +
                  Repeat("X0Y0D03*\n", 10) + "%AB*%\n";
    return {
        // A moire of 99,999 rings 0.1 µm apart, flashed twelve times: one ring and a cross each.
        {"moire of sub-micron rings",
         "%AMM*6,0,0,1,.0000001,.0000001,99999,0,0,0*%%ADD10M*%D10*" + Repeat("D03*", 12), 1, 12 * 4},
        {"many flashes of a large macro", kHead + "%AMT*" + thousandCircles + "%\n%ADD10T*%\nD10*\n" +
                                              Repeat("X0Y0D03*\n", 1000) + "M02*\n", -1, kSmallLimit},
        {"step and repeat of step and repeats in blocks",
         kHead + circle + "%ABD10*%\n%SRX100Y100I0.01J0.01*%\nD99*\nX0Y0D03*\n%SR*%\n%AB*%\n" +
             "%ABD11*%\n%SRX100Y100I1J1*%\nD10*\nX0Y0D03*\n%SR*%\n%AB*%\nD11*\nX0Y0D03*\nM02*\n",
         -1, kSmallLimit},
        {"aperture blocks eight deep", kHead + nested + "D17*\nX0Y0D03*\nM02*\n", -1, kSmallLimit},
        {"step and repeat of 90,000 copies of a macro",
         kHead + "%AMT*" + thousandCircles + "%\n%ADD10T*%\n%SRX300Y300I0.01J0.01*%\nD10*\nX0Y0D03*\n%SR*%\nM02*\n", -1,
         kSmallLimit},
        // A block that changes polarity gives every copy layers of its own: 10 million layers
        // asked for, each charged as 16 objects beside its one circle.
        {"step and repeat of a block that changes polarity",
         kHead + circle + "D99*\n%SRX100Y100I0.01J0.01*%\n" + Repeat("%LPD*%X0Y0D03*\n%LPC*%X0Y0D03*\n", 500) +
             "%SR*%\nM02*\n",
         -1, kSmallLimit / 17},
        // 100,000 points are a third of the limit: the region is drawn, one polygon.
        {"region of 100,000 points",
         kHead + "G36*\nX0Y0D02*\n" + Repeat("X1000Y1000D01*\nX0Y1000D01*\n", 50000) + "G37*\nM02*\n", 1, 1},
        // Each flash is a polygon of 10,000 points: 3,335 objects' worth.
        {"outline primitive of 10,000 points", kHead + "%AMOUT*" + outline + "%\n%ADD10OUT*%\nD10*\n" +
                                                   Repeat("X0Y0D03*\n", 100) + "M02*\n", -1, kSmallLimit / 3335},
        // Full circles turning against a region's outline are flattened into it: 72 points each,
        // which the limit refuses before they are made.
        {"region of arcs flattened into points",
         kHead + "G75*\nG36*\nX0Y0D02*\nX10000D01*\nY10000D01*\nX0D01*\n" +
             Repeat("G02X0Y10000I0J-10D01*\n", 10000) + "G01Y0D01*\nG37*\nM02*\n", -1, 0},
    };
}

int32_t HOSTCALL CountRow(int32_t, OstBitmap*, uint8_t*, int32_t, int32_t, int32_t, void* user) {
    *(int32_t*)user += 1;
    return 1;
}

// A bitmap load stopped at the limit delivers no row and keeps nothing: the reader's own drawing
// goes with the stop.
TEST(Hostile, AmplifyingInputsStoppedInABitmapLoadDeliverNoRows) {
    for (const Amplifier& entry : Amplifiers()) {
        if (entry.result != -1) continue;
        SCOPED_TRACE(entry.name);
        std::string path = fixture::WriteTemp(entry.text);
        OstBitmap host = {};
        Resolution resolution = {0, 96, 96};
        int32_t rows = 0;
        LoadRequest request = {};
        request.fileName = path.c_str();
        request.hostBitmap = &host;
        request.rowCallback = CountRow;
        request.userData = &rows;
        request.width = 32;
        request.height = 24;
        request.loadMode = 0;
        request.resolution = &resolution;
        ReaderOptions options = {};
        options.maxObjects = kSmallLimit;
        ReaderReport report = {};
        EXPECT_EQ(ToolLoad(&request, &options, &report), -1);
        EXPECT_EQ(report.workExceeded, 1);
        EXPECT_EQ(rows, 0);
        EXPECT_EQ(ostxOutstandingBlocks(), 0);
        EXPECT_EQ(ostxOpenFiles(), 0);
    }
}

TEST(Hostile, AmplifyingInputsStayWithinTheirObjects) {
    for (const Amplifier& entry : Amplifiers()) {
        SCOPED_TRACE(entry.name);
        std::string path = fixture::WriteTemp(entry.text);
        PelDrawing drawing = {};
        ASSERT_EQ(pelInitDrawing(&drawing), 1);
        LoadRequest request = {};
        request.fileName = path.c_str();
        request.drawing = &drawing;
        request.loadMode = 1;
        ReaderOptions options = {};
        options.maxObjects = kSmallLimit;
        ReaderReport report = {};
        int32_t result = ToolLoad(&request, &options, &report);
        EXPECT_EQ(result, entry.result);
        EXPECT_EQ(report.workExceeded, entry.result == -1 ? 1 : 0);
        EXPECT_EQ(report.workLimit, kSmallLimit);
        EXPECT_LE(InspectDrawing(&drawing).objects.size(), entry.mostObjects);
        pelFreeDrawing(&drawing);
        EXPECT_EQ(ostxOutstandingBlocks(), 0);
    }
}

// The exports bound the moire by its rings: flashed two thousand times, where each flash
// drew twenty thousand circles, it draws four objects a flash.
TEST(Hostile, ExportsDrawSubMicronMoiresAsOneRing) {
    InspectedDrawing moire =
        fixture::LoadText("%AMM*6,0,0,1,.0000001,.0000001,99999,0,0,0*%%ADD10M*%D10*" + Repeat("D03*", 2000));
    EXPECT_EQ(moire.result, 1);
    EXPECT_EQ(moire.objects.size(), 2000u * 4);
}

}  // namespace

// Inputs built to hurt a reader: each must give its result, without a crash, a hang or a block
// left behind.
#include <gtest/gtest.h>

#include <set>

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

}  // namespace

// Reader context, text check and the statement loop.
#include <gtest/gtest.h>

#include <string>

#include "pellumin/pellumin_ext.h"
#include "tests/reader_helpers.h"

namespace {

using reader::Parse;
using reader::Window;

class StatementsTest : public reader::ReaderTest {};

// CheckText gives 1 for accepted text and -9 for refused text. In a short file the last six bytes
// stay unchecked: of 40 bytes, indexes 0 to 33 count and 34 does not. A file of seven has just its
// first byte checked, and one of six, with no byte left to check, is refused. In the 2000-byte
// text index 523 is still checked and 600 is not.
TEST_F(StatementsTest, TextCheck) {
    // Takes the text by value and returns the changed copy, so line and big stay intact and calls
    // can be nested, as in the case with both a tab and a carriage return.
    auto withByteAt = [](std::string text, size_t at, char byte) {
        text[at] = byte;
        return text;
    };
    const std::string line = std::string(40, 'a');
    const std::string big(2000, 'a');
    struct Case {
        const char* name;
        // A std::string keeps the NUL that withByteAt puts in, where a char pointer would end the
        // text there. In the string literals \x01 is followed by X, another escape or the closing
        // quote, because a hex escape swallows the hex digits that come after it.
        std::string bytes;
        int32_t result;
    } cases[] = {
        {"empty", "", -9},
        {"six bytes", "X1Y1*\n", -9},
        {"seven bytes, first checked", "X\x01\x01\x01\x01\x01\x01", 1},
        {"seven bytes, first fails", "\x01XXXXXX", -9},
        {"last six of a short file unchecked", withByteAt(line, 34, '\x01'), 1},
        {"in the checked part of a short file", withByteAt(line, 33, '\x01'), -9},
        {"byte 200 past the first 524", withByteAt(big, 600, (char)200), 1},
        {"byte 200 within the first 524", withByteAt(big, 523, (char)200), -9},
        {"record separator", withByteAt(line, 3, 30), 1},
        {"backspace", withByteAt(line, 3, 8), 1},
        {"tab and line ends", withByteAt(withByteAt(line, 3, '\t'), 4, '\r'), 1},
        {"byte 127", withByteAt(line, 3, 127), 1},
        {"form feed", withByteAt(line, 3, 12), -9},
        {"escape", withByteAt(line, 3, 27), -9},
        {"NUL", withByteAt(line, 3, 0), -9},
        {"byte 128", withByteAt(line, 3, (char)128), -9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Window window(c.bytes);
        EXPECT_EQ(CheckText(&window.context), c.result);
    }
}

// Results of whole parses; "drawn" files rely on a flash without aperture, which always draws.
TEST_F(StatementsTest, ParseResults) {
    struct Case {
        const char* name;
        // The NUL cases start from a std::string and append '\0' as a char; one plain literal
        // would be cut at the NUL on conversion.
        std::string text;
        // A parse that draws gives 1 and one that draws nothing gives 0. The place of a NUL
        // matters: straight after the star of X1D02 it gives -9, but after a line end it gives 0.
        int32_t result;
    } cases[] = {
        {"flash, then the end without a line end", "X0Y0D03*", -9},
        {"flash and a line end", "X0Y0D03*\n", 1},
        {"parameters only", "%FSLAX24Y24*%\n%MOIN*%\n", 0},
        {"NUL where text was expected", std::string("X1D02*") + '\0' + "abcde", -9},
        {"NUL after other skipped bytes", std::string("X1D02*\n") + '\0' + "abcde", 0},
        {"end of input after a first letter", "%FSLAX24Y24*%\n%MO", 0},
        {"end of input in whitespace after a first letter", "%FSLAX24Y24*%\n%MO \n ", 0},
        {"unterminated skipped parameter", "%FSLAX24Y24*%\n%SRX2Y2I1J1", 0},
        {"M02 ends nothing", "%FSLAX24Y24*%\nM02*\nX0Y0D03*\n", 1},
        {"G-codes out of range", "G00*G92*G99*G0*\n%MOIN*%\n", 0},
        {"huge numbers", "X99999999999999999999999999Y-99999999999999999999D02*D99999999999*G999*\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Parse parse(c.text);
        EXPECT_EQ(parse.result, c.result);
    }
}

TEST_F(StatementsTest, StartsInFormatThreeThreeInchesAbsolute) {
    // No format or unit statement comes first, so the numbers are read with the starting state:
    // three decimals, leading zeros left out. Counted from the right, 1234 becomes 1.234 and 5678
    // becomes 5.678.
    Parse parse("X1234Y5678D02*\n");
    const GraphicsState& s = parse.state();
    EXPECT_DOUBLE_EQ(s.currentX, 1.234);
    EXPECT_DOUBLE_EQ(s.currentY, 5.678);
    EXPECT_EQ(s.zeroOmission, 'L');
    EXPECT_EQ(s.notation, 'A');
    EXPECT_EQ(s.padFlag, 0);
    EXPECT_DOUBLE_EQ(s.unitsFactor, 72.0);
    EXPECT_DOUBLE_EQ(s.drawingScale, 1.0);
    EXPECT_EQ(s.mirrorA, 1);
    EXPECT_EQ(s.mirrorB, 1);
    EXPECT_EQ(s.strokePenWidth, 1);
    EXPECT_EQ(s.strokePenHeight, 1);
    // Not a starting value: the D02 of the block above sets it.
    EXPECT_EQ(s.operationCode, 2);
    EXPECT_EQ(parse.context.drawing->optionWord, 0x2002);
}

// Which characters start a reader, shown by where the current point ends up.
TEST_F(StatementsTest, LetterTable) {
    // A row holds a name, the text and the expected x and y. Without a format statement the last
    // three digits are decimals, so X12 ends at 0.012; with format 24 there are four, so x10000
    // ends at 1.0. In RX5Y7D02 the R swallows the X, the 5 is left without its letter, and Y7
    // alone moves the point.
    reader::ExpectEndPoints({
        {"block", "X12Y34D02*\n", 0.012, 0.034},
        {"lower case", "%fsla x24y24*%\nx10000y20000d02*\n", 1.0, 2.0},
        {"G4 is G04", "G4X1D02*\nY2D02*\n", 0.0, 0.002},
        {"G04 comment", "G04 X1D02*\nY2D02*\n", 0.0, 0.002},
        {"comment ends at a line end", "G04 text\nX5Y5D02*\n", 0.005, 0.005},
        {"G99 is ignored, its block is read", "G99X1D02*\n", 0.001, 0.0},
        {"knockout skipped", "%KOCX5Y5*%\n", 0.0, 0.0},
        {"step and repeat skipped", "%SRX3Y2I1J1*%\n", 0.0, 0.0},
        {"image justify skipped", "%IJAX5*%\n", 0.0, 0.0},
        {"image name skipped", "%INX5*%\n", 0.0, 0.0},
        {"plot film skipped", "%PFX5*%\n", 0.0, 0.0},
        {"layer name skipped", "%LNX5*%\n", 0.0, 0.0},
        {"R takes the next character", "RX5Y7D02*\n", 0.0, 0.007},
        {"unknown second letter takes it too", "%QFX5*%\n", 0.0, 0.0},
        {"unknown statement read letter by letter", "%QN,X12Y34*%\n", 0.012, 0.034},
        {"attribute skipped whole", "%TO.N,X12Y34*%\n", 0.0, 0.0},
        {"statements after M02", "M02*\nX7Y8D02*\n", 0.007, 0.008},
    });
}

TEST_F(StatementsTest, DCodeOutsideABlockSetsTheOperation) {
    Parse parse("%FSLAX24Y24*%\nD01*\n");
    EXPECT_EQ(parse.state().operationCode, 1);
    // D7 stands inside a parameter that is no known statement, so its letters are read one by one
    // and the 7 still reaches operationCode.
    Parse letters("%QA.D7,X*%\n");
    EXPECT_EQ(letters.state().operationCode, 7);
}

// A block that crosses the window boundary is read as if the window were not there: the number
// readers step back across it.
TEST_F(StatementsTest, BlocksAcrossTheWindowBoundary) {
    const std::string block = "X12345Y678D02*";
    // The block is 14 bytes long. At start 1010 it ends on the last byte of the 1024-byte window,
    // and at 1024 it begins the next one; the starts between them put the boundary at each
    // position inside the block.
    for (size_t start = 1024 - block.size(); start <= 1024; start++) {
        SCOPED_TRACE(start);
        std::string text = std::string(start, '\n') + block + "\n";
        Parse parse(text);
        EXPECT_EQ(parse.result, 0);
        EXPECT_DOUBLE_EQ(parse.state().currentX, 12.345);
        EXPECT_DOUBLE_EQ(parse.state().currentY, 0.678);
    }
}

TEST_F(StatementsTest, WindowSizedFiles) {
    // One byte less than the window, exactly one window, and one byte more. The flash is padded
    // with line ends until the text has that size.
    for (size_t size : {1023u, 1024u, 1025u}) {
        SCOPED_TRACE(size);
        std::string text = "X0Y0D03*";
        text += std::string(size - text.size(), '\n');
        EXPECT_EQ(Parse(text).result, 1);
        // Without a line end after the last statement the loop meets the zero bytes first.
        std::string bare = std::string(size - 8, '\n') + "X0Y0D03*";
        // The same flash alone in a file gives -9 in ParseResults; with the line ends in front of
        // it the expected result is 1.
        EXPECT_EQ(Parse(bare).result, 1);
    }
}

TEST_F(StatementsTest, ProbeDestroysItsDrawing) {
    ReaderContext context = {};
    // The drawing pointer is null here, and this flag is what lets ParseFile make a drawing
    // itself. ReaderTeardown then destroys it and clears both pointers; closing the handle
    // beforehand leaves the drawing in place.
    context.ownsDrawing = 1;
    int32_t handle = ostFileOpen(fixture::WriteTemp("X0Y0D03*\n").c_str(), kOstOpenRead, kOstPermRead);
    EXPECT_EQ(ParseFile(&context, handle), 1);
    ostFileClose(handle);
    EXPECT_NE(context.drawing, nullptr);
    ReaderTeardown(&context);
    EXPECT_EQ(context.drawing, nullptr);
    EXPECT_EQ(context.input.data, nullptr);

    // Without a drawing of its own and none given, there is nothing to parse into.
    ReaderContext orphan = {};
    handle = ostFileOpen(fixture::WriteTemp("X0Y0D03*\n").c_str(), kOstOpenRead, kOstPermRead);
    EXPECT_EQ(ParseFile(&orphan, handle), -13);
    ostFileClose(handle);
    ReaderTeardown(&orphan);
}

TEST_F(StatementsTest, VectorLoadKeepsTheHostDrawing) {
    PelDrawing drawing = {};
    ASSERT_EQ(pelInitDrawing(&drawing), 1);
    // A marker: if it is still 77 after the load, the loader has not set up the caller's drawing
    // afresh.
    drawing.optionWord = 77;
    EXPECT_EQ(fixture::LoadInto(&drawing, fixture::WriteTemp("X0Y0D03*\n")), 1);
    EXPECT_EQ(drawing.optionWord, 77);
    EXPECT_EQ(pelxObjectCount(&drawing), 1);
    pelFreeDrawing(&drawing);
}

// A failed window growth must end the parse with -1, not read through a missing window.
TEST_F(StatementsTest, LostWindowEndsTheParse) {
    // The G-code's digit is the last byte of the first window: the character that ends it is the
    // first of the second, and the reader steps back across the boundary.
    std::string text = std::string(1022, '\n') + "G1X5Y5D02*\n";
    int64_t calls;
    {
        ostxClearFaults();
        Parse parse(text);
        // Read while the parse is still alive, so the count covers its construction and not its
        // destruction. It is the upper bound for the loop below.
        calls = ostxAllocationCalls();
        EXPECT_EQ(parse.result, 0);
    }
    bool sawGrowthFailure = false;
    for (int64_t n = 1; n <= calls; n++) {
        SCOPED_TRACE(n);
        // Clearing first lets each round start from the same state as the counting run; then the
        // nth allocation is the one that fails.
        ostxClearFaults();
        ostxFailAllocation(n, false);
        Parse parse(text);
        EXPECT_TRUE(parse.result == -1 || parse.result == 0) << parse.result;
        // At least one round must end in -1 with the window gone. Without this flag the test would
        // also pass if no failure had ever hit the window growth.
        if (parse.context.input.data == nullptr && parse.result == -1) sawGrowthFailure = true;
    }
    EXPECT_TRUE(sawGrowthFailure);
}

}  // namespace

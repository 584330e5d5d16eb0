// The input window and the character readers.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "tests/reader_helpers.h"

namespace {

using reader::Window;

class FileTest : public reader::ReaderTest {};

TEST_F(FileTest, CountsCharactersLeftAndReadsZerosPastTheEnd) {
    // A file of exactly one window: the advance after its last byte refills, finds nothing, and
    // the count drops to -2.
    std::string bytes(1024, 'a');
    bytes[1023] = 'z';
    Window window(bytes);
    EXPECT_EQ(window.input()->charactersLeft, 1024);
    EXPECT_EQ(window.Advance(1024), 'z');
    EXPECT_EQ(window.input()->charactersLeft, 0);
    EXPECT_EQ(NextChar(window.input()), 0);
    EXPECT_EQ(window.input()->charactersLeft, -2);
    EXPECT_EQ(NextChar(window.input()), 0);
    EXPECT_EQ(window.input()->charactersLeft, -3);
}

TEST_F(FileTest, RefillKeepsThePreviousCharacter) {
    std::string bytes(1025, 'a');
    bytes[1023] = 'y';
    bytes[1024] = 'z';
    Window window(bytes);
    EXPECT_EQ(window.Advance(1025), 'z');
    EXPECT_EQ(window.input()->position, 0);
    EXPECT_EQ(window.input()->previousChar, 'y');
    EXPECT_EQ(window.input()->charactersLeft, 0);
    // A short last window is zeroed beyond the file's end.
    EXPECT_EQ(NextChar(window.input()), 0);
    EXPECT_EQ(window.input()->charactersLeft, -1);
}

TEST_F(FileTest, StepsBackAcrossAWindowBoundary) {
    std::string bytes(2100, '.');
    bytes[1023] = 'y';
    bytes[1024] = 'z';
    bytes[1025] = 'w';
    Window window(bytes);
    EXPECT_EQ(window.Advance(1025), 'z');
    EXPECT_EQ(UnreadChar(window.input()), 1);
    EXPECT_EQ(CurrentChar(window.input()), 'y');
    EXPECT_EQ(window.input()->charactersLeft, 2100 - 1024);
    EXPECT_EQ(NextChar(window.input()), 'z');
    EXPECT_EQ(NextChar(window.input()), 'w');
    // The inserted byte makes the window one longer until the next refill, which then starts at
    // the file's byte 2048.
    EXPECT_EQ(window.input()->extraLength, 1);
    EXPECT_EQ(window.Advance(1023), '.');
    EXPECT_EQ(window.input()->charactersLeft, 2100 - 2049);
    EXPECT_EQ(window.input()->position, 0);
    EXPECT_EQ(window.input()->extraLength, 0);
}

TEST_F(FileTest, StepBackResults) {
    Window window("abcdefgh");
    // Before the first advance the position stays, only the count moves.
    EXPECT_EQ(UnreadChar(window.input()), 1);
    EXPECT_EQ(window.input()->charactersLeft, 9);
    EXPECT_EQ(window.Advance(1), 'a');
    EXPECT_EQ(window.input()->position, 0);
    // First byte of the first window: nothing to step back to.
    EXPECT_EQ(UnreadChar(window.input()), 2);
    EXPECT_EQ(window.input()->charactersLeft, 8);
    EXPECT_EQ(window.Advance(2), 'c');
    EXPECT_EQ(UnreadChar(window.input()), 1);
    EXPECT_EQ(NextChar(window.input()), 'c');
}

TEST_F(FileTest, FailedStepBackAcrossABoundary) {
    std::string bytes(1100, '.');
    bytes[1023] = 'y';
    bytes[1024] = 'z';
    {
        // The copy cannot be made: nothing changes.
        Window window(bytes);
        window.Advance(1025);
        ostxFailAllocation(1, false);
        EXPECT_EQ(UnreadChar(window.input()), -1);
        ostxClearFaults();
        EXPECT_NE(window.input()->data, nullptr);
        EXPECT_EQ(CurrentChar(window.input()), 'z');
    }
    {
        // The window cannot grow: it is released, and from then on the input has ended.
        Window window(bytes);
        window.Advance(1025);
        int64_t before = ostxOutstandingBlocks();
        ostxFailAllocation(2, false);
        EXPECT_EQ(UnreadChar(window.input()), -1);
        ostxClearFaults();
        EXPECT_EQ(window.input()->data, nullptr);
        EXPECT_EQ(ostxOutstandingBlocks(), before - 1);
        EXPECT_EQ(NextChar(window.input()), 0);
        EXPECT_EQ(window.input()->charactersLeft, -1);
        EXPECT_EQ(SkipWhitespace(&window.context), 1);
        EXPECT_EQ(UnreadChar(window.input()), -1);
    }
}

TEST_F(FileTest, ReadsIntegers) {
    struct Case {
        const char* text;
        int32_t digits;
        int32_t value;
        char next;  // what the next advance returns
    } cases[] = {
        {"0 1X*", 2, 1, 'X'},
        {"X*", 2, -9, 'X'},
        {"123456*", 4, 1234, '5'},
        {"7\r\n8*", 10, 78, '*'},
        {"99999999999*", 10, INT32_MAX, '9'},  // ten digits beyond int32 saturate
        {"12", 10, 1, '2'},                    // the file's last byte is never part of a number
        {"5", 10, -9, '5'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The reader starts on the letter before its number, as the statement readers do.
        Window window(std::string("D") + c.text);
        window.Advance(1);
        EXPECT_EQ(ReadInteger(&window.context, c.digits), c.value);
        EXPECT_EQ(NextChar(window.input()), c.next);
    }
}

TEST_F(FileTest, ReadsNumbers) {
    struct Case {
        const char* text;
        int32_t axis;
        int32_t padFlag;
        double value;
        char next;
    } cases[] = {
        {"12.5*", kAxisNone, 0, 12.5, '*'},
        {"*", kAxisNone, 0, kNoNumber, '*'},
        {"-1*", kAxisNone, 0, -1.0 - kNumberMarkerShift, '*'},
        {"-9*", kAxisX, 0, -9.0 - kNumberMarkerShift, '*'},
        {"1 2\t3Y", kAxisY, 0, 123.0, 'Y'},
        {"+7D", kAxisNone, 0, 7.0, 'D'},
        // Trailing zeros omitted, format 2.4 on X and 3.5 on Y: padded to 6 and 8 digits.
        {"15*", kAxisX, 1, 150000.0, '*'},
        {"-15*", kAxisX, 1, -150000.0, '*'},
        {"15*", kAxisY, 1, 15000000.0, '*'},
        {"15*", kAxisNone, 1, 15.0, '*'},
        {"*", kAxisX, 1, kNoNumber, '*'},
        // At most 20 characters; the rest stays in the input.
        {"123456789012345678901234*", kAxisNone, 0, 12345678901234567890.0, '1'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Window window(std::string("X") + c.text);
        window.Advance(1);
        GraphicsState* state = &window.context.state;
        state->padFlag = c.padFlag;
        state->xIntegerDigits = 2;
        state->xDecimalDigits = 4;
        state->yIntegerDigits = 3;
        state->yDecimalDigits = 5;
        EXPECT_DOUBLE_EQ(ReadNumber(&window.context, c.axis), c.value);
        EXPECT_EQ(NextChar(window.input()), c.next);
    }
}

// A word that crosses the end of the window reads as it does inside it and leaves the reader on
// the character that ended it, also when that one opens the next window or is stepped back to.
TEST_F(FileTest, NumbersAcrossTheWindowEnd) {
    struct Case {
        const char* word;
        int32_t digits;   // 0: a decimal number
        double value;
        int32_t length;   // characters the word takes
        char next;
    } cases[] = {
        {"12 3.5\t6*X", 0, 123.56, 8, '*'},
        {"1 2\t 34*X", 10, 1234, 7, '*'},
        {"123456*X", 4, 1234, 4, '5'},
    };
    for (const Case& c : cases) {
        for (int start = 1012; start <= 1026; ++start) {
            SCOPED_TRACE(std::string(c.word) + " from " + std::to_string(start));
            std::string bytes = std::string(start, 'G') + c.word + std::string(40, 'G');
            Window window(bytes);
            window.Advance(start);
            double value = c.digits ? ReadInteger(&window.context, c.digits) : ReadNumber(&window.context, kAxisNone);
            EXPECT_DOUBLE_EQ(value, c.value);
            EXPECT_EQ(window.input()->charactersLeft, (int32_t)bytes.size() - start - c.length);
            EXPECT_EQ(NextChar(window.input()), c.next);
            EXPECT_EQ(CurrentChar(window.input()), bytes[start + c.length]);
        }
    }
}

TEST_F(FileTest, NumberReadersReportMemory) {
    Window window("123*");
    ostxFailAllocation(1, false);
    EXPECT_EQ(ReadInteger(&window.context, 4), -1);
    ostxFailAllocation(1, false);
    EXPECT_EQ(ReadNumber(&window.context, kAxisNone), kNumberOutOfMemory);
}

TEST_F(FileTest, Skipping) {
    struct Case {
        const char* text;
        int32_t (*skip)(ReaderContext*);
        int32_t result;
        char current;
    } cases[] = {
        {"ab c*d", SkipToStatementEnd, 1, '*'},
        {"ab%*", SkipToStatementEnd, 1, '%'},
        {"ab\ncd", SkipToStatementEnd, 0, 'd'},
        {"ab\ncd", SkipComment, 1, '\n'},
        {"a comment", SkipComment, 0, 0},
        {"  \t\nx", SkipWhitespace, 1, 'x'},
        {"   ", SkipWhitespace, 0, ' '},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Window window(c.text);
        window.Advance(1);
        EXPECT_EQ(c.skip(&window.context), c.result);
        EXPECT_EQ(CurrentChar(window.input()), (uint8_t)c.current);
    }
}

// A read may stop short of a full window before the file ends: text mode turns CR LF into LF.
// The window then holds only what the read gave, so the characters run on without zeroed holes,
// and a board with CR LF line ends loads the objects of the same board with LF ones.
TEST_F(FileTest, ShortReadsLeaveNoHoles) {
    std::string lines;
    for (int i = 0; lines.size() < 3000; i++) lines += "X" + std::to_string(i) + "Y" + std::to_string(i) + "D01*\r\n";
    std::string expected = lines;
    for (size_t at; (at = expected.find('\r')) != std::string::npos;) expected.erase(at, 1);
    Window window(lines);
    std::string seen;
    for (size_t i = 0; i < expected.size(); i++) seen += (char)NextChar(window.input());
    EXPECT_EQ(seen, expected);
    EXPECT_GT(window.input()->charactersLeft, 0);  // the size counted the CRs
    EXPECT_EQ(NextChar(window.input()), 0);
    EXPECT_LT(window.input()->charactersLeft, 0);

    std::string board = fixture::ReadFile(std::string(GBR_SOURCE_DIR) + "/examples/board.gbr");
    std::string crlf;
    for (char c : board) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    InspectedDrawing plain = fixture::LoadText(board);
    InspectedDrawing translated = fixture::LoadText(crlf);
    EXPECT_EQ(translated.result, plain.result);
    ASSERT_EQ(translated.objects.size(), plain.objects.size());
    for (size_t i = 0; i < plain.objects.size(); i++) {
        EXPECT_EQ(translated.objects[i].kind, plain.objects[i].kind) << i;
        EXPECT_EQ(translated.objects[i].x0, plain.objects[i].x0) << i;
        EXPECT_EQ(translated.objects[i].y0, plain.objects[i].y0) << i;
    }
}

// Stepping back over the start of a window that follows a short chunk puts the chunk's last byte
// in front again, and the window stays large enough for the full reads after it.
TEST_F(FileTest, StepsBackAfterAShortChunk) {
    std::string lines;
    for (int i = 0; lines.size() < 2600; i++) lines += "X" + std::to_string(i) + "D01*\r\n";
    std::string expected = lines;
    for (size_t at; (at = expected.find('\r')) != std::string::npos;) expected.erase(at, 1);
    Window window(lines);
    int32_t first = window.input()->chunkLength;
    ASSERT_LT(first, 1024);
    EXPECT_EQ(window.Advance(first + 1), (uint8_t)expected[first]);
    EXPECT_EQ(window.input()->position, 0);
    EXPECT_EQ(UnreadChar(window.input()), 1);
    EXPECT_EQ(CurrentChar(window.input()), (uint8_t)expected[first - 1]);
    for (const OstBlockInfo& block : ostxListBlocks()) {
        if (block.module == u"Common/file") {
            EXPECT_GE(block.size, 1024 + window.input()->extraLength);
        }
    }
    std::string seen;
    for (size_t i = first; i < expected.size(); i++) seen += (char)NextChar(window.input());
    EXPECT_EQ(seen, expected.substr(first));
    EXPECT_EQ(NextChar(window.input()), 0);
    EXPECT_LT(window.input()->charactersLeft, 0);
}

}  // namespace

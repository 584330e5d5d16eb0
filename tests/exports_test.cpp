// The three exports, raster delivery, bad input and allocation failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Common/entry.h"
#include "pellumin/pellumin_ext.h"
#include "tests/reader_helpers.h"

namespace {

// Drives fltInfo, fltLoad and fltSave with small Gerber texts written to temporary files, then
// checks the return code, the caller's records and the blocks and files left open. Across these
// tests 1 means success and 0 a parse that drew nothing, broke off or was stopped by the callback.
// A refused request or input that is not text gives -9, a null drawing -13, a file that cannot be
// opened -14 and a failed allocation -1. Raster loads run through BitmapLoad, whose callback logs
// each row for later comparison. The ostx fault settings and counters take no handle and are
// shared by the tests, so a sweep clears its faults before and after each run.
class ExportsTest : public reader::ReaderTest {};

// Selects no aperture before its D03, yet it probes and loads with 1, which makes it the shortest
// input here that succeeds.
const std::string kFlash = "%FSLAX24Y24*%\nX0Y0D03*\n";
// Sets a format and defines an aperture but has no drawing operation, so the parse ends with 0
// instead of an error code.
const std::string kNothingDrawn = "%FSLAX24Y24*%\n%MOIN*%\n%ADD10C,0.1*%\n";

// ---- Row recording ----

struct DeliveredRow {
    int32_t callbackValue;
    OstBitmap* bitmap;
    // Copied while the callback runs, so the checks made afterwards do not depend on the row
    // buffer still being there.
    uint8_t firstByte;
    int32_t flags, rowNumber, rowCount;
};

struct RowRecorder {
    std::vector<DeliveredRow> rows;
    // Rows are numbered from 0, so the default of -1 matches none of them and the delivery runs to
    // its end.
    int32_t stopAtRow = -1;  // this row's callback returns 0
};

int32_t HOSTCALL RecordRow(int32_t callbackValue, OstBitmap* bitmap, uint8_t* row, int32_t flags, int32_t rowNumber,
                           int32_t rowCount, void* userData) {
    RowRecorder* recorder = (RowRecorder*)userData;
    // The row is stored before the return value is chosen, so a row that stops the delivery is
    // still part of the record. Reading row[0] needs a row of at least one byte.
    recorder->rows.push_back({callbackValue, bitmap, row[0], flags, rowNumber, rowCount});
    return rowNumber == recorder->stopAtRow ? 0 : 1;
}

// A raster load request together with everything it points at. The request holds the addresses of
// this object's own path, host, resolution and recorder, so an instance must stay where it was
// built: a copy would still point into the original.
struct BitmapLoad {
    std::string path;
    LoadRequest request = {};
    OstBitmap host = {};
    Resolution resolution = {0, 300, 600};
    RowRecorder recorder;

    BitmapLoad(const std::string& file, int32_t width, int32_t height) : path(file) {
        request.fileName = path.c_str();
        request.loadMode = 0;
        request.width = width;
        request.height = height;
        request.hostBitmap = &host;
        request.rowCallback = RecordRow;
        request.userData = &recorder;
        request.callbackValue = 4242;
        request.resolution = &resolution;
        // A value other than the expected 1, so that the later check shows the load itself wrote
        // this field.
        host.hostField52 = 9;
    }
};

// ---- fltInfo ----

TEST_F(ExportsTest, InfoFillsTheFileInformation) {
    std::string path = fixture::WriteTemp(kFlash);
    FileInfo info;
    // Filled with a pattern so that a field the probe fails to write cannot pass as a plausible
    // zero.
    std::memset(&info, 0xEE, sizeof info);
    // Odd sizes on purpose: a width of 0 and a height of -5 come back unchanged in the record,
    // while the image size becomes 0.
    ASSERT_EQ(fixture::ProbePath(path, &info, 0, -5), 1);
    EXPECT_EQ(info.formatNumber, 169);
    EXPECT_EQ(info.width, 0);
    EXPECT_EQ(info.height, -5);
    EXPECT_EQ(info.bitsPerPixel, 24);
    EXPECT_EQ(info.imageSize, 0u);
    EXPECT_EQ(std::u16string(info.compression), u"None");
    EXPECT_EQ(info.countField1, 1);
    EXPECT_EQ(info.countField2, 1);
    // No resolution is passed here and both values come out as 96; InfoRewindsTheHostsFile passes
    // one and gets its numbers back.
    EXPECT_EQ(info.hResolution, 96);
    EXPECT_EQ(info.vResolution, 96);

    struct Case {
        int32_t width, height;
        // Bytes per line at 24 bits, rounded up to a multiple of 4, times the height. A width of
        // 101 takes 303 bytes, padded to 304, and 7 lines give 2128; a width of 1 takes 3 bytes,
        // padded to 4.
        uint32_t imageSize;
    } sizes[] = {{101, 7, 304u * 7}, {1, 1, 4}, {4, 2, 24}, {100, 100, 30000}};
    for (const Case& c : sizes) {
        SCOPED_TRACE(c.width);
        ASSERT_EQ(fixture::ProbePath(path, &info, c.width, c.height), 1);
        EXPECT_EQ(info.imageSize, c.imageSize);
    }
    // The size query is skipped with switch 1; the result is that of the parse.
    EXPECT_EQ(fixture::ProbePath(path, &info, 10, 10, 1), 1);
}

TEST_F(ExportsTest, InfoLeavesTheRecordAloneWhenTheParseFails) {
    for (const std::string& text : {kNothingDrawn, std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8)}) {
        FileInfo info;
        std::memset(&info, 0xEE, sizeof info);
        int32_t result = fixture::ProbeText(text, &info);
        EXPECT_TRUE(result == 0 || result == -9) << result;
        // The fill pattern must survive, so a caller can count on the record being written only
        // after a successful parse.
        EXPECT_EQ(info.formatNumber, (int32_t)0xEEEEEEEE);
        EXPECT_EQ(info.width, (int32_t)0xEEEEEEEE);
    }
}

TEST_F(ExportsTest, InfoRewindsTheHostsFile) {
    std::string path = fixture::WriteTemp(kFlash);
    int32_t handle = ostFileOpen(path.c_str(), kOstOpenRead, kOstPermRead);
    char skipped[5];
    // Moves the file position past "%FSLA", so a probe that started from the current position
    // would begin at "X24Y24".
    ostFileRead(handle, skipped, 5);
    FileInfo info = {};
    Resolution resolution = {0, 1, 2};
    EXPECT_EQ(fixture::ProbeHandle(handle, &info, &resolution, 10, 10), 1);
    EXPECT_EQ(info.hResolution, 1);
    EXPECT_EQ(info.vResolution, 2);
    // The probe does not close the host's file.
    EXPECT_EQ(ostFileSeek(handle, 0, kOstSeekStart), 0);
    ostFileClose(handle);
}

// ---- fltLoad and fltSave requests ----

TEST_F(ExportsTest, RequestChecks) {
    PelDrawing drawing = {};
    ASSERT_EQ(pelInitDrawing(&drawing), 1);
    const std::string missing = fixture::TempPath();
    // Taken before the refused requests and compared after them, to show that none of them leaves
    // a file open.
    const int32_t openFiles = ostxOpenFiles();

    LoadRequest load = {};
    load.fileName = missing.c_str();
    load.drawing = &drawing;
    // A bad load mode is refused before the file is opened (it would give -14).
    load.loadMode = 2;
    EXPECT_EQ(fltLoad(&load), -9);
    load.loadMode = -1;
    EXPECT_EQ(fltLoad(&load), -9);
    load.loadMode = 1;
    // The file is missing as well, so getting -13 and not -14 shows that the drawing is checked
    // before the file is opened.
    load.drawing = nullptr;
    EXPECT_EQ(fltLoad(&load), -13);
    load.drawing = &drawing;
    // A load that fails at opening must also leave the caller's option word as it was.
    drawing.optionWord = 0x1234;
    EXPECT_EQ(fltLoad(&load), -14);
    EXPECT_EQ(drawing.optionWord, 0x1234);
    EXPECT_EQ(ostxOpenFiles(), openFiles);

    SaveRequest save = {};
    save.fileName = missing.c_str();
    save.drawing = &drawing;
    // The drawing is valid, so the -9 can only come from the format field; the next request turns
    // this round with a good field and no drawing.
    save.formatField = 0;
    EXPECT_EQ(fltSave(&save), -9);
    save.formatField = 1;
    save.drawing = nullptr;
    EXPECT_EQ(fltSave(&save), -13);

    EXPECT_EQ(fltLoad(nullptr), -9);
    EXPECT_EQ(fltInfo(nullptr), -9);
    EXPECT_EQ(fltSave(nullptr), -9);
    pelFreeDrawing(&drawing);
}

TEST_F(ExportsTest, VectorLoadRestoresTheOptionWord) {
    struct Case {
        const char* name;
        std::string text;
        int32_t result;
    } cases[] = {
        {"success", kFlash, 1},
        {"nothing drawn", kNothingDrawn, 0},
        {"not text", std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8), -9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PelDrawing drawing = {};
        ASSERT_EQ(pelInitDrawing(&drawing), 1);
        // A marker that must be back in place whichever way the load ends: drawn, nothing drawn or
        // refused as not text.
        drawing.optionWord = 0x55;
        EXPECT_EQ(fixture::LoadInto(&drawing, fixture::WriteTemp(c.text)), c.result);
        EXPECT_EQ(drawing.optionWord, 0x55);
        EXPECT_EQ(ostxOpenFiles(), 0);
        pelFreeDrawing(&drawing);
    }
}

TEST_F(ExportsTest, SaveReachesTheWriter) {
    PelDrawing drawing = {};
    ASSERT_EQ(pelInitDrawing(&drawing), 1);
    ASSERT_EQ(fixture::LoadInto(&drawing, fixture::WriteTemp(kFlash)), 1);
    std::string path = fixture::TempPath();
    SaveRequest save = {};
    save.fileName = path.c_str();
    save.formatField = 1;
    save.drawing = &drawing;
    EXPECT_EQ(fltSave(&save), 1);
    // Looks only for the flash operation, so the test does not depend on the rest of the layout
    // the writer chooses.
    EXPECT_NE(fixture::ReadFile(path).find("D03*"), std::string::npos);
    pelFreeDrawing(&drawing);
}

// ---- Raster delivery ----

TEST_F(ExportsTest, BitmapLoadDeliversRowsLastFirst) {
    struct Case {
        int32_t height;
        // Each row carries 3, plus 4 on the first row and 8 on the last. Three rows give 7, 3, 11,
        // and a single row is both first and last: 3 + 4 + 8 = 15.
        std::vector<int32_t> flags;
    } cases[] = {{1, {15}}, {3, {7, 3, 11}}, {4, {7, 3, 3, 11}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.height);
        BitmapLoad load(fixture::WriteTemp(kFlash), 5, c.height);
        EXPECT_EQ(fltLoad(&load.request), 1);
        ASSERT_EQ(load.recorder.rows.size(), (size_t)c.height);
        for (int32_t i = 0; i < c.height; i++) {
            const DeliveredRow& row = load.recorder.rows[i];
            EXPECT_EQ(row.flags, c.flags[i]);
            // Counts deliveries upwards from 0, not lines of the bitmap;
            // DeliverRowsReadsTheBitmapBottomUp shows which line each delivery holds.
            EXPECT_EQ(row.rowNumber, i);
            EXPECT_EQ(row.rowCount, 1);
            EXPECT_EQ(row.callbackValue, 4242);
            EXPECT_EQ(row.bitmap, &load.host);
        }
        EXPECT_EQ(load.host.hResolution, 300);
        EXPECT_EQ(load.host.vResolution, 600);
        EXPECT_EQ(load.host.hostField52, 1);
    }
}

TEST_F(ExportsTest, BitmapLoadStopsWhenTheCallbackSaysSo) {
    BitmapLoad load(fixture::WriteTemp(kFlash), 3, 10);
    // Rows 0 to 5 are delivered, the refusing one included, which makes the 6 recorded rows
    // expected below.
    load.recorder.stopAtRow = 5;
    EXPECT_EQ(fltLoad(&load.request), 0);
    EXPECT_EQ(load.recorder.rows.size(), 6u);

    // When nothing is drawn the load ends before delivery, so the host sees no callback at all.
    BitmapLoad nothing(fixture::WriteTemp(kNothingDrawn), 3, 10);
    EXPECT_EQ(fltLoad(&nothing.request), 0);
    EXPECT_TRUE(nothing.recorder.rows.empty());
}

TEST_F(ExportsTest, DeliverRowsReadsTheBitmapBottomUp) {
    OstBitmap bitmap = {};
    ostBitmapInit(&bitmap, kOstBitmapRecordSize, 2, 3, 24);
    ASSERT_EQ(ostBitmapAllocate(&bitmap, 1), 1);
    for (int32_t r = 0; r < 3; r++) std::memset(bitmap.bits + r * bitmap.bytesPerLine, 10 + r, bitmap.bytesPerLine);
    OstBitmap host = {};
    RowRecorder recorder;
    EXPECT_EQ(DeliverRows(&bitmap, 7, &host, RecordRow, &recorder), 1);
    ASSERT_EQ(recorder.rows.size(), 3u);
    EXPECT_EQ(recorder.rows[0].firstByte, 12);
    EXPECT_EQ(recorder.rows[1].firstByte, 11);
    EXPECT_EQ(recorder.rows[2].firstByte, 10);

    // No rows: no callback, success.
    bitmap.height = 0;
    recorder.rows.clear();
    EXPECT_EQ(DeliverRows(&bitmap, 7, &host, RecordRow, &recorder), 1);
    EXPECT_TRUE(recorder.rows.empty());
    ostBitmapFree(&bitmap);
}

// ---- Bad input ----

TEST_F(ExportsTest, BadInput) {
    // Newlines pad the text to exactly 1024 bytes, the size of one input window; the longer
    // variant puts a single byte into a second window.
    std::string window(1024, '\n');
    window.replace(0, kFlash.size(), kFlash);
    std::string longer = window + "X";
    struct Case {
        const char* name;
        // The binary case passes its length so that the zero bytes are kept, and its literal is
        // split after \x7f because the E of "ELF" is a hex digit and would otherwise join the
        // escape.
        std::string text;
        int32_t result;
    } cases[] = {
        {"empty", "", -9},
        {"binary", std::string("\x7f" "ELF\x01\x01\x01\0\0\0\0\0\0\0\0\0", 16), -9},
        {"high bytes", std::string(40, (char)0xC3), -9},
        {"truncated in a format", "%FSLAX24Y24*%\n%FSLAX2", 0},
        {"truncated in a block", "%FSLAX24Y24*%\nX0Y0D0", 0},
        {"truncated in an aperture", "%FSLAX24Y24*%\n%ADD10C,0.", 0},
        {"truncated in a macro", "%FSLAX24Y24*%\n%AMDOT*1,1,0.1", 0},
        {"one window", window, 1},
        {"one window and a byte", longer, 1},
        {"huge numbers", "%FSLAX99Y99*%\nX99999999999999999999999999999Y1D03*\nD99999999999*\n", 1},
        {"huge apertures", "%ADD99999999C,1e300X1e300*%\n%ADD10C,1e300*%\nD10*X0Y0D03*\n", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = fixture::WriteTemp(c.text);
        // Probe and load must agree on the result for the same file, so one expected value serves
        // both.
        EXPECT_EQ(fixture::ProbePath(path), c.result);
        // Blocks are counted before the drawing exists and again after it is freed, so whatever
        // the drawing owns does not disturb the count.
        EXPECT_EQ(ostxOutstandingBlocks(), 0);
        PelDrawing drawing = {};
        ASSERT_EQ(pelInitDrawing(&drawing), 1);
        EXPECT_EQ(fixture::LoadInto(&drawing, path), c.result);
        pelFreeDrawing(&drawing);
        EXPECT_EQ(ostxOutstandingBlocks(), 0);
    }
}

// ---- Allocation failures ----

// Makes allocation 1, 2, 3, ... of `call` fail (once, or from then on) until the call no longer
// reaches the failing allocation. Every run must give -1, the call's normal result or one of
// `alsoAllowed`, and leave no block behind.
void SweepAllocations(const std::function<int32_t()>& call, int32_t normal, std::vector<int32_t> alsoAllowed = {}) {
    const int64_t baseline = ostxOutstandingBlocks();
    alsoAllowed.push_back(-1);
    alsoAllowed.push_back(normal);
    for (bool fromThenOn : {false, true}) {
        // Has no end condition of its own: the number of allocations is not known beforehand and
        // is found by running past it.
        for (int64_t n = 1;; n++) {
            SCOPED_TRACE(testing::Message() << "allocation " << n << (fromThenOn ? " and later" : ""));
            ostxClearFaults();
            ostxFailAllocation(n, fromThenOn);
            int32_t result = call();
            // Read before the faults are cleared, so that the count belongs to this run.
            int64_t calls = ostxAllocationCalls();
            ostxClearFaults();
            EXPECT_EQ(ostxOutstandingBlocks(), baseline);
            // A run that hit the fault made at least n allocations, even if it stopped right
            // there. A call with 40 allocations is therefore failed at 1 to 40, and run 41 sees 40
            // < 41, meets no fault and must give the normal result.
            if (calls < n) {
                EXPECT_EQ(result, normal);
                break;
            }
            EXPECT_NE(std::find(alsoAllowed.begin(), alsoAllowed.end(), result), alsoAllowed.end()) << result;
            // Ends the sweep if a call never gets past its faults. The macro returns from the
            // function, which is why this helper must return void.
            ASSERT_LT(n, 10000);
        }
    }
}

// Standard apertures, strokes, flashes, an arc, a region, a polarity change, and a number whose
// end is the first byte of the second window (its reader steps back across the boundary): every
// failure here must end the call with -1.
std::string StandardFixture() {
    std::string text =
        "%FSLAX24Y24*%\n%MOMM*%\n"
        "%ADD10C,0.1*%\n%ADD11R,0.2X0.1*%\n"
        "D10*\nX0Y0D02*\nX10000Y0D01*\n"
        "D11*\nX5000Y5000D03*\n"
        "G75*G03X0Y10000I-10000J0D01*\n"
        "G36*\nX0Y0D02*\nX10000Y0D01*\nX10000Y10000D01*\nX0Y0D01*\nG37*\n"
        "%LPC*%\n";
    // Pads to 1018 bytes, so "X12345" fills bytes 1018 to 1023 and the Y that ends the number is
    // byte 1024, the first of the next window. The text above must stay within 1018 characters, or
    // the unsigned subtraction wraps to a huge count.
    text += std::string(1024 - 6 - text.size(), '\n');
    return text + "X12345Y0D03*\n";
}

// A macro aperture as well: a macro name that cannot be allocated makes the definition
// malformed, which ends the parse with 0.
const std::string kMacroFixture =
    "%FSLAX24Y24*%\n"
    "%AMDOT*1,1,$1,0,0*%\n"
    "%ADD12DOT,0.3*%\n"
    "G54D12*\nX20000Y0D03*\nD12*\nX0Y0D03*\n";

struct SweepCase {
    const char* name;
    std::string text;
    std::vector<int32_t> alsoAllowed;
};

std::vector<SweepCase> SweepCases() { return {{"standard", StandardFixture(), {}}, {"macro", kMacroFixture, {0}}}; }

// Sweeps `call` on each fixture, written to a file of its own; without failures it gives 1.
void SweepEachFixture(const std::function<int32_t(const std::string& path)>& call) {
    for (const SweepCase& c : SweepCases()) {
        SCOPED_TRACE(c.name);
        // Written once, before any fault is set, so the sweep fails allocations of the call alone
        // and each run reads the same file.
        std::string path = fixture::WriteTemp(c.text);
        SweepAllocations([&] { return call(path); }, 1, c.alsoAllowed);
    }
}

TEST_F(ExportsTest, ProbeSurvivesEveryAllocationFailure) {
    SweepEachFixture([](const std::string& path) { return fixture::ProbePath(path); });
}

TEST_F(ExportsTest, VectorLoadSurvivesEveryAllocationFailure) {
    SweepEachFixture([](const std::string& path) {
        PelDrawing drawing = {};
        // Runs inside the swept call, so a fault may land here too; that is why the result is not
        // asserted as it is in the other tests.
        pelInitDrawing(&drawing);
        drawing.optionWord = 3;
        int32_t result = fixture::LoadInto(&drawing, path);
        EXPECT_EQ(drawing.optionWord, 3);
        // Must come before the return, since the sweep compares the outstanding blocks with its
        // baseline after each run.
        pelFreeDrawing(&drawing);
        return result;
    });
}

TEST_F(ExportsTest, BitmapLoadSurvivesEveryAllocationFailure) {
    SweepEachFixture([](const std::string& path) {
        // Built anew for each run, so the recorder and the host bitmap start fresh and nothing
        // carries over from a failed load.
        BitmapLoad load(path, 8, 4);
        return fltLoad(&load.request);
    });
}

}  // namespace

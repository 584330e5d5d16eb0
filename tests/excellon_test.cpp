// The drill reader: what CAD tools write, the format each file is read in and why, warnings with
// their lines, input that is no drill file or is built to hurt, the entry as a filter's, every
// allocation failing in turn, and the corpus's drill files against another viewer's reading.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "excellon/drill.h"
#include "ostrand/ostrand_ext.h"
#include "pellumin/pellumin_ext.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;

namespace {

// Feeds drill files to DrillLoad and DrillProbe and checks the result code, the report and the
// objects drawn. Most tests write a short text to a temporary file, load it into a fresh drawing
// and keep an inspected copy in DrillRead, which remains usable after the drawing is freed. The
// expected shapes are in the file's own units, so the comparison divides the drawing scale out
// again. The Excellon fixture adds a check for leaked blocks and open files around its tests. The
// last tests run over a corpus of real drill files and skip themselves when it is not installed.
struct DrillRead {
    int32_t result = 0;
    DrillReport report = {};
    InspectedDrawing drawing;
};

std::unique_ptr<DrillRead> ReadDrillPath(const std::string& path) {
    auto read = std::make_unique<DrillRead>();
    PelDrawing drawing = {};
    pelInitDrawing(&drawing);
    LoadRequest request = {};
    request.fileName = path.c_str();
    request.drawing = &drawing;
    request.loadMode = 1;
    read->result = DrillLoad(&request, &read->report);
    // The copy has to be taken before the drawing is freed on the next line.
    read->drawing = InspectDrawing(&drawing);
    pelFreeDrawing(&drawing);
    return read;
}

// The suffix matters to callers that check plating, because the reader may take it from the file's
// name; `.drl` says nothing about it.
std::unique_ptr<DrillRead> ReadDrillText(const std::string& text) { return ReadDrillPath(fixture::WriteTemp(text, ".drl")); }

// A vector load into a drawing of its own, released again; the result.
int32_t LoadDrillOnce(const std::string& path) {
    PelDrawing drawing = {};
    pelInitDrawing(&drawing);
    LoadRequest request = {};
    request.fileName = path.c_str();
    request.drawing = &drawing;
    request.loadMode = 1;
    // The report is optional: a load without one returns the same kind of result code.
    int32_t result = DrillLoad(&request, nullptr);
    pelFreeDrawing(&drawing);
    return result;
}

// A probe that knows the file's name, as the tool's does; `named` false probes by handle alone,
// as a filter's info call must.
int32_t ProbeDrillPath(const std::string& path, DrillReport* report = nullptr, FileInfo* info = nullptr,
                       bool named = true) {
    int32_t handle = ostFileOpen(path.c_str(), kOstOpenRead, kOstPermRead);
    // The same code that DrillLoad gives for a file that cannot be opened, so a probe and a load
    // can be compared directly.
    if (handle == -1) return -14;
    FileInfo local = {};
    Resolution resolution = {0, 96, 96};
    InfoRequest request = {};
    request.fileHandle = handle;
    request.fileInfo = info != nullptr ? info : &local;
    request.resolution = &resolution;
    request.width = 100;
    request.height = 100;
    // Without the name the probe has just the open handle, and so cannot look for a parameter file
    // in the same folder.
    int32_t result = DrillProbe(&request, named ? path.c_str() : nullptr, report);
    ostFileClose(handle);
    return result;
}

bool HasWarning(const DrillReport& report, int32_t line, const std::string& fragment) {
    for (int32_t i = 0; i < report.warningCount && i < kDrillMaxWarnings; i++) {
        if (report.warnings[i].line == line && std::string(report.warnings[i].text).find(fragment) != std::string::npos)
            return true;
    }
    return false;
}

// Lists the kept warnings one to a line, for the message of a failed check.
std::string Warnings(const DrillReport& report) {
    std::string all;
    for (int32_t i = 0; i < report.warningCount && i < kDrillMaxWarnings; i++)
        all += std::to_string(report.warnings[i].line) + ": " + report.warnings[i].text + "\n";
    return all;
}

// An object as the file describes it, in the file's units: a hole (x, y, diameter), a cut
// (x0, y0, x1, y1, width) or an arc cut (cx, cy, radius, start, sweep; width).
struct Shape {
    char kind;  // 'h', 'l', 'a'
    double v[6];
};

// These three builders fill `v` in the order ExpectShapes reads it back for each kind, with unused
// places zero. A change of order has to be made in both.
Shape Hole(double x, double y, double d) { return {'h', {x, y, d, 0, 0, 0}}; }
Shape Cut(double x0, double y0, double x1, double y1, double width) { return {'l', {x0, y0, x1, y1, width, 0}}; }
Shape ArcCut(double cx, double cy, double r, double start, double sweep, double width) {
    return {'a', {cx, cy, r, start, sweep, width}};
}

// Compares objects one by one, so the order of drawing counts as well as the shapes. An ASSERT
// here leaves this function and not the calling test, which goes on with its next check.
void ExpectShapes(const InspectedDrawing& drawing, const std::vector<Shape>& shapes) {
    const double s = 1.0 / kDrillDrawingScale;
    ASSERT_EQ(drawing.objects.size(), shapes.size());
    for (size_t n = 0; n < shapes.size(); n++) {
        const InspectedObject& o = drawing.objects[n];
        const Shape& e = shapes[n];
        SCOPED_TRACE("object " + std::to_string(n));
        switch (e.kind) {
        case 'h':
            // The kind is asserted first, because the fields read below mean something for that
            // kind alone.
            ASSERT_EQ(o.kind, kPelCircle);
            EXPECT_NEAR(o.cx * s, e.v[0], 1e-9);
            EXPECT_NEAR(o.cy * s, e.v[1], 1e-9);
            // The drawing holds a radius and the file gives a diameter, hence the factor of 2.
            EXPECT_NEAR(2 * o.radius * s, e.v[2], 1e-9);
            break;
        case 'l':
            ASSERT_EQ(o.kind, kPelLine);
            EXPECT_NEAR(o.x0 * s, e.v[0], 1e-9);
            EXPECT_NEAR(o.y0 * s, e.v[1], 1e-9);
            EXPECT_NEAR(o.x1 * s, e.v[2], 1e-9);
            EXPECT_NEAR(o.y1 * s, e.v[3], 1e-9);
            // The pen is held to 1e-5 and the coordinates to 1e-9, so the width may be off by a
            // little more than the position.
            EXPECT_NEAR(o.penWidth * s, e.v[4], 1e-5);
            break;
        default:
            ASSERT_EQ(o.kind, kPelArc);
            EXPECT_NEAR(o.cx * s, e.v[0], 1e-9);
            EXPECT_NEAR(o.cy * s, e.v[1], 1e-9);
            EXPECT_NEAR(o.radius * s, e.v[2], 1e-9);
            EXPECT_NEAR(o.start, e.v[3], 1e-9);
            EXPECT_NEAR(o.sweep, e.v[4], 1e-9);
            EXPECT_NEAR(o.penWidth * s, e.v[5], 1e-5);
            break;
        }
    }
}

class Excellon : public ::testing::Test {
protected:
    void SetUp() override {
        // Faults left armed by an earlier test would make this one fail at random places, so they
        // go before the baseline is taken.
        ostxClearFaults();
        pelxClearFaults();
        blocks_ = ostxOutstandingBlocks();
    }
    void TearDown() override {
        // Cleared again first, so that a fault the test armed but did not use cannot reach the
        // next test.
        ostxClearFaults();
        pelxClearFaults();
        EXPECT_EQ(ostxOutstandingBlocks(), blocks_);
        EXPECT_EQ(ostxOpenFiles(), 0);
    }

private:
    // Blocks outstanding when the test began; the same number must remain at its end.
    int64_t blocks_ = 0;
};

const std::string kMetric = "M48\nMETRIC\nT1C1.0\n%\nT1\n";

// ---- What CAD tools write ----

struct ReadCase {
    const char* name;
    std::string text;
    // In the order of drawing. An empty list stands for a file that draws nothing and whose load
    // returns 0.
    std::vector<Shape> shapes;
};

// Without a decimal point the kept zeros decide where digits are counted from. With TZ in 3.3,
// X12500 is counted from the right and gives 12.5; with LZ in 2.4, X0125 is filled up on the right
// to 012500 and gives 1.25. Shapes stay in the header's units: after M72, X1. in a metric file is
// expected at 25.4.
TEST_F(Excellon, ReadsWhatCadToolsWrite) {
    // Arcs are stored counter-clockwise with a positive sweep. The clockwise cut from (0, 0) to
    // (2, 0) about (1, 0) runs over the top, so it is expected from 0 degrees through 180, while
    // the counter-clockwise one between the same points starts at 180. A repeat adds holes after
    // the first: R02X-000300 from 0.445 gives 0.415 and 0.385.
    const std::vector<ReadCase> cases = {
        {"METRIC,TZ: leading zeros omitted, 3.3", "M48\nMETRIC,TZ\nT1C0.8\n%\nT1\nX12500Y-3000\nM30\n",
         {Hole(12.5, -3.0, 0.8)}},
        {"INCH,LZ: trailing zeros omitted, 2.4", "M48\nINCH,LZ\nT1C0.02\n%\nT1\nX0125Y-00305\nM30\n",
         {Hole(1.25, -0.305, 0.02)}},
        {"digit hint 0000.00", "M48\nMETRIC,0000.00\nT01C0.6\n%\nT01\nX+004398Y+003842\nM30\n",
         {Hole(43.98, 38.42, 0.6)}},
        {"TZ with a digit hint", "M48\nMETRIC,TZ,000.000\nT01C0.5\n%\nT01\nX+26000Y+438400\nM30\n",
         {Hole(26.0, 438.4, 0.5)}},
        {";FILE_FORMAT=4:4 with LZ", "M48\n;FILE_FORMAT=4:4\nMETRIC,LZ\nT1F00S00C0.2\n%\nT01\nX002365Y00159755\nX00242\nM30\n",
         {Hole(23.65, 15.9755, 0.2), Hole(24.2, 15.9755, 0.2)}},
        {"format comment: 2.4 / Inch / Trailing",
         "; Format  : 2.4 / Absolute / Inch / Trailing\nM48\nINCH\nT01C0.0080\n%\nT01\nX035319Y000615\nX02845\nM30\n",
         {Hole(3.5319, 0.0615, 0.008), Hole(2.845, 0.0615, 0.008)}},
        {"format comment in braces: suppress trailing zeros",
         "M48\n; FORMAT={3:3/ absolute / metric / suppress trailing zeros}\nMETRIC\nT1C0.8\n%\nT1\nX0125Y-00305\nM30\n",
         {Hole(12.5, -3.05, 0.8)}},
        {"decimal coordinates, G90 and G05", "M48\nFMAT,2\nMETRIC\nT1C0.600\n%\nG90\nG05\nT1\nX73.114Y-67.536\nM30\n",
         {Hole(73.114, -67.536, 0.6)}},
        {"M71 with TZ in the header", "M48\nM71,TZ\nFMAT,2\nT1C0.635\n%\nT1\nX-33.975Y29.575\nM30\n",
         {Hole(-33.975, 29.575, 0.635)}},
        {"M72 in the body switches to inches", kMetric + "X10.Y0\nM72\nX1.Y0\nM71\nX2.Y0\nM30\n",
         {Hole(10, 0, 1), Hole(25.4, 0, 1), Hole(2, 0, 1)}},
        {"G91 increments", kMetric + "X1.Y1.\nG91\nX1.Y0\nY2.\nG90\nX0Y0\nM30\n",
         {Hole(1, 1, 1), Hole(2, 1, 1), Hole(2, 3, 1), Hole(0, 0, 1)}},
        {"ICI,ON increments", "M48\nMETRIC\nICI,ON\nT1C1.0\n%\nT1\nX1.Y1.\nX1.\nM30\n", {Hole(1, 1, 1), Hole(2, 1, 1)}},
        {"an axis left out keeps its place", kMetric + "X1.Y1.\nY2.\nX3.\nM30\n",
         {Hole(1, 1, 1), Hole(1, 2, 1), Hole(3, 2, 1)}},
        {"R repeats the hole by steps", "M48\nINCH\nT1C0.012\n%\nT1\nX004450Y000200\nR02X-000300\nM30\n",
         {Hole(0.445, 0.02, 0.012), Hole(0.415, 0.02, 0.012), Hole(0.385, 0.02, 0.012)}},
        {"G85 slot", kMetric + "X1.Y1.G85X3.Y1.\nX5.Y5.\nM30\n", {Cut(1, 1, 3, 1, 1), Hole(5, 5, 1)}},
        {"routed slot, then drilling again",
         kMetric + "G00X1.Y1.\nM15\nG01X3.Y1.\nY2.\nM16\nG05\nX5.Y5.\nM30\n",
         {Cut(1, 1, 3, 1, 1), Cut(3, 1, 3, 2, 1), Hole(5, 5, 1)}},
        {"rout moves with the tool up cut nothing", kMetric + "G00X1.Y1.\nG01X3.Y1.\nM30\n", {}},
        {"a plunge without a cut leaves a hole", kMetric + "G00X1.Y1.\nM15\nM16\nM30\n", {Hole(1, 1, 1)}},
        {"counter-clockwise arc by radius", kMetric + "G00X0Y0\nM15\nG03X2.Y0A1.\nM16\nM30\n",
         {ArcCut(1, 0, 1, 180, 180, 1)}},
        {"clockwise arc by centre", kMetric + "G00X0Y0\nM15\nG02X2.Y0I1.J0\nM16\nM30\n", {ArcCut(1, 0, 1, 0, 180, 1)}},
        {"quarter arc by radius, clockwise", kMetric + "G00X0Y1.\nM15\nG02X1.Y0A1.\nM16\nM30\n",
         {ArcCut(0, 0, 1, 0, 90, 1)}},
        {"tools defined in the body", "%\nT1C.015F095S3\nX01095Y0127\nT2C.018\nX0362Y049\nM30\n",
         {Hole(1.095, 1.27, 0.015), Hole(3.62, 4.9, 0.018)}},
        {"tool sizes only in comments",
         ";T01 Holesize 1. = 12.000000 Tolerance = +0.000000/-0.000000 PLATED MILS Quantity = 1\n%\nG90\nT01\n"
         "X004450Y000200\nM30\n",
         {Hole(0.445, 0.02, 0.012)}},
        {"G93 zero set", kMetric + "G93X1.Y1.\nX1.Y1.\nM30\n", {Hole(2, 2, 1)}},
        {"% in the body, and nothing after M30", kMetric + "X1.Y1.\n%\nX2.Y2.\nM30\nX9.Y9.\n",
         {Hole(1, 1, 1), Hole(2, 2, 1)}},
        {"a header never closed", "M48\nMETRIC\nT1C1.0\nT1\nX1.Y1.\nM30\n", {Hole(1, 1, 1)}},
        {"CR and CR LF line ends", "M48\rMETRIC\r\nT1C1.0\r%\r\nT1\rX1.Y1.\rM30\r", {Hole(1, 1, 1)}},
        {"header settings and comments are passed over",
         "M48\n;DRILL file\nVER,1\nFMAT,2\nDETECT,ON\nATC,ON\nMETRIC\nT1C1.0\n(a comment)\n%\nM47,operator text\nT1\nX1.Y1.\nM30\n",
         {Hole(1, 1, 1)}},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = ReadDrillText(c.text);
        EXPECT_EQ(read->result, c.shapes.empty() ? 0 : 1);
        ExpectShapes(read->drawing, c.shapes);
        // A file that draws nothing is not held to a layer count.
        if (!c.shapes.empty()) {
            ASSERT_EQ(read->drawing.layers.size(), 1u);
        }
        // Zero means that no error stopped the reader part of the way; the text says why if one
        // did.
        EXPECT_EQ(read->report.stopLine, 0) << read->report.stopText;
    }
}

// What surrounds the statements changes nothing: a byte-order mark before the header, and
// operator messages of any text, RS-274X's '*' included. Each file reads as the plain one does,
// without a warning.
TEST_F(Excellon, ReadsPastWhatSurroundsTheStatements) {
    const std::string body = "T1\nX1.Y1.\nM30\n";
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"plain", kMetric + "X1.Y1.\nM30\n"},
        {"a UTF-8 byte-order mark", "\xEF\xBB\xBF" + kMetric + "X1.Y1.\nM30\n"},
        {"M47 with asterisks", "M48\nMETRIC\nT1C1.0\n%\nM47,** load tool T1 **\n" + body},
        {"M45 with an asterisk", "M48\nMETRIC\nT1C1.0\n%\nM45,T1*\n" + body},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        std::string path = fixture::WriteTemp(text, ".drl");
        auto read = ReadDrillPath(path);
        EXPECT_EQ(read->result, 1);
        // The probe has to accept the file as the load does, or a host that probes first would
        // turn it down.
        EXPECT_EQ(ProbeDrillPath(path), 1);
        ExpectShapes(read->drawing, {Hole(1, 1, 1)});
        EXPECT_EQ(read->report.warningCount, 0) << Warnings(read->report);
        // The units must come from the METRIC statement. Had the mark or a message upset the
        // header, another rule would be reported here.
        EXPECT_EQ(read->report.unitsRule, kRuleHeader);
    }
}

// Holes and slots are counted per tool: repeats as holes, each plunge that cuts and each G85 as
// a slot.
TEST_F(Excellon, CountsHolesAndSlotsPerTool) {
    // Tool 1 makes one hole, three repeats and one more after it is selected again: five. Tool 2
    // makes one G85 slot and two plunges; the first plunge cuts twice, to X1 and X2, and is still
    // one slot, so the total is three.
    auto read = ReadDrillText("M48\nMETRIC\nT1C1.0\nT2C2.0\n%\nT1\nX1.Y1.\nR3X1.\nT2\nX1.Y1.G85X2.Y1.\nG00X0Y0\nM15\n"
                              "G01X1.\nX2.\nM16\nG00X5.Y5.\nM15\nG01X6.\nM17\nG05\nT1\nX0Y0\nM30\n");
    ASSERT_EQ(read->result, 1);
    const DrillReport& r = read->report;
    ASSERT_EQ(r.toolCount, 2);
    EXPECT_EQ(r.tools[0].number, 1);
    EXPECT_EQ(r.tools[0].holes, 5);
    EXPECT_EQ(r.tools[0].slots, 0);
    EXPECT_EQ(r.tools[1].number, 2);
    EXPECT_EQ(r.tools[1].holes, 0);
    EXPECT_EQ(r.tools[1].slots, 3);
    EXPECT_DOUBLE_EQ(r.tools[1].diameter, 2.0);
    EXPECT_EQ(r.holes, 5);
    EXPECT_EQ(r.slots, 3);
    // T1C1.0 stands on the third line of the text, after M48 and METRIC.
    EXPECT_EQ(r.tools[0].definedLine, 3);
}

// ---- The format, and which rule decided it ----

struct FormatCase {
    const char* name;
    std::string text;
    // `millimetres` is 1 for metric and 0 for inches. `zeros` names the zeros that are kept: TZ in
    // a header gives kTrailingKept and LZ gives kLeadingKept.
    int32_t millimetres, integerDigits, decimalDigits, zeros;
    // Each names the source that settled its part. The three are independent: units can come from
    // the header while the digit counts come from a comment.
    int32_t unitsRule, formatRule, zerosRule;
    const char* warning;  // a fragment of a file warning, or empty when there must be none
};

// Where the header is silent, the coordinates are the evidence. Six digits throughout an inch file
// fit 2.4 with nothing left out. X027 beside X01095 begins with 0, so leading zeros are kept; X5
// beside X26000 does not, so they were dropped. X0, Y0 and Y00 count for neither side. With no
// units named, the reader takes inches.
TEST_F(Excellon, DecidesTheFormatAndSaysWhichRuleDid) {
    const std::vector<FormatCase> cases = {
        {"all in the header", "M48\nMETRIC,TZ,000.000\nT1C1\n%\nT1\nX1000Y2000\nM30\n", 1, 3, 3, kTrailingKept,
         kRuleHeader, kRuleHeader, kRuleHeader, ""},
        {"digits from ;FILE_FORMAT", "M48\nINCH,LZ\n;FILE_FORMAT=2:5\nT1C0.01\n%\nT1\nX01Y02\nM30\n", 0, 2, 5,
         kLeadingKept, kRuleHeader, kRuleFileFormat, kRuleHeader, ""},
        {"every coordinate at one length", "M48\nINCH\nT1C0.01\n%\nT1\nX011000Y013000\nX003500Y025000\nM30\n", 0, 2, 4,
         kAllDigitsKept, kRuleHeader, kRuleDigits, kRuleDigits, "every coordinate has 6 digits"},
        {"shorter coordinates that begin with 0", "%\nT1C.015\nX01095Y01056\nX01095Y0127\nX027Y01377\nM30\n", 0, 2, 4,
         kLeadingKept, kRuleDefault, kRuleDefault, kRuleDigits, "as the shorter coordinates begin with 0"},
        {"shorter coordinates that never begin with 0", "M48\nMETRIC\nT1C1\n%\nT1\nX26000Y438400\nX5Y12\nM30\n", 1, 3, 3,
         kTrailingKept, kRuleHeader, kRuleDefault, kRuleDigits, "never begin with 0"},
        {"no units at all", "%\nT1C.015\nX1.Y2.\nM30\n", 0, 2, 4, kZerosUnknown, kRuleDefault, kRuleNone, kRuleNone,
         "no units in the file"},
        {"units from the tool comments", ";T01 Holesize 1. = 0.300000 PLATED MM Quantity = 1\n%\nT01\nX001000Y002000\nM30\n",
         1, 3, 3, kAllDigitsKept, kRuleToolComments, kRuleDigits, kRuleDigits, "every coordinate has 6 digits"},
        {"decimal points need no format", "M48\nMETRIC\nT1C1\n%\nT1\nX1.5Y2.25\nM30\n", 1, 3, 3, kZerosUnknown,
         kRuleHeader, kRuleNone, kRuleNone, ""},
        {"nor do zeros without one", "M48\nMETRIC\nT1C1\n%\nT1\nX1.5Y2.25\nX0Y0\nY00\nM30\n", 1, 3, 3, kZerosUnknown,
         kRuleHeader, kRuleNone, kRuleNone, ""},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = ReadDrillText(c.text);
        const DrillReport& r = read->report;
        EXPECT_EQ(read->result, 1);
        EXPECT_EQ(r.millimetres, c.millimetres);
        EXPECT_EQ(r.integerDigits, c.integerDigits);
        EXPECT_EQ(r.decimalDigits, c.decimalDigits);
        EXPECT_EQ(r.zeros, c.zeros);
        EXPECT_EQ(r.unitsRule, c.unitsRule);
        EXPECT_EQ(r.formatRule, c.formatRule);
        EXPECT_EQ(r.zerosRule, c.zerosRule);
        // An empty fragment demands a report with no warning at all, not merely one without a
        // certain text.
        if (*c.warning == 0) {
            EXPECT_EQ(r.warningCount, 0) << Warnings(r);
        } else {
            EXPECT_TRUE(HasWarning(r, 0, c.warning)) << Warnings(r);
        }
    }
}

// A file without a format, whose CAD tool put it in a parameter file beside it, is read by that
// file, and only such a file: the same text elsewhere falls back to the digits.
TEST_F(Excellon, ReadsTheFormatFromTheParameterFileBesideTheDrillFile) {
    // A folder of its own, so that the parameter file written here is seen by this drill file and
    // by no other test's.
    fs::path folder = fs::path(fixture::TempPath("")).concat("-allegro");
    fs::create_directories(folder);
    // The text names neither units nor digits, and T1 is selected without a size, which is why the
    // holes below are expected with a diameter of 0.
    const std::string drill = ";LEADER: 12\n;HEADER: board\n%\nT1\nX0445Y002\nX1Y1\nM30\n";
    // The unnamed stream is closed at the end of the statement, so the text is on disk before the
    // load opens the file.
    std::ofstream(folder / "nc_param.txt") << "INTEGER-PLACES         2\nDECIMAL-PLACES         4\nOUTPUT-UNITS"
                                              "           METRIC\nSUPPRESS-LEAD-ZEROES   NO\nSUPPRESS-TRAIL-ZEROES  YES\n";
    std::ofstream(folder / "board.drl") << drill;
    auto beside = ReadDrillPath((folder / "board.drl").string());
    EXPECT_EQ(beside->report.millimetres, 1);
    EXPECT_EQ(beside->report.zeros, kLeadingKept);
    EXPECT_EQ(beside->report.formatRule, kRuleSidecarParameters);
    EXPECT_TRUE(HasWarning(beside->report, 0, "from nc_param.txt beside the file")) << Warnings(beside->report);
    // Read as 2.4 with leading zeros kept, X0445 becomes 044500 and so 4.45, Y002 becomes 0.2, and
    // the lone digit of X1 is the tens place: 10.
    ExpectShapes(beside->drawing, {Hole(4.45, 0.2, 0), Hole(10, 10, 0)});

    // The parameter file has to go first, so that the log is the only source of a format left in
    // the folder.
    fs::remove(folder / "nc_param.txt");
    std::ofstream(folder / "ncdrill.log") << " FORMAT   \t\t3.3\n OUTPUT-UNITS\t\tENGLISH\n SUPPRESS-LEAD-ZEROES\tYES\n";
    auto log = ReadDrillPath((folder / "board.drl").string());
    EXPECT_EQ(log->report.formatRule, kRuleSidecarLog);
    EXPECT_EQ(log->report.zeros, kTrailingKept);
    // The same digits now count from the right with three decimals: X0445 is 0.445, Y002 is 0.002
    // and X1 is 0.001.
    ExpectShapes(log->drawing, {Hole(0.445, 0.002, 0), Hole(0.001, 0.001, 0)});

    // The probe of the file by its name decides as its load does; by its handle alone it cannot
    // find the parameter file, and says so.
    DrillReport probed, byHandle;
    EXPECT_EQ(ProbeDrillPath((folder / "board.drl").string(), &probed), 1);
    EXPECT_EQ(probed.formatRule, kRuleSidecarLog);
    EXPECT_EQ(probed.zeros, log->report.zeros);
    EXPECT_EQ(probed.integerDigits, 3);
    EXPECT_EQ(probed.millimetres, 0);
    // The last argument withholds the name; the handle still refers to the same file in the same
    // folder.
    EXPECT_EQ(ProbeDrillPath((folder / "board.drl").string(), &byHandle, nullptr, false), 1);
    EXPECT_EQ(byHandle.formatRule, kRuleDefault);
    EXPECT_TRUE(HasWarning(byHandle, 0, "a read without the file's name cannot open")) << Warnings(byHandle);
    EXPECT_FALSE(HasWarning(probed, 0, "without the file's name")) << Warnings(probed);

    // The temporary file has no parameter file beside it, so the same text must fall back to the
    // default.
    auto alone = ReadDrillText(drill);
    EXPECT_EQ(alone->report.formatRule, kRuleDefault);
    // The checks above do not leave the test when they fail, so the folder is removed either way.
    fs::remove_all(folder);
}

// ---- Plating ----

TEST_F(Excellon, TellsPlatedFromNonPlated) {
    struct Case {
        const char* name;
        std::string text;
        // Becomes the end of the temporary file's name, which is what the case decided by the
        // file's name depends on.
        const char* suffix;
        int32_t plating, rule;
    } cases[] = {
        {"type comments", "M48\nMETRIC\n;TYPE=PLATED\nT1C1\n;TYPE=NON_PLATED\nT2C2\n%\nT1\nX0Y0\nT2\nX1.Y1.\nM30\n", ".drl",
         kPlatingMixed, kRuleTypeComments},
        {"file function", "M48\n; #@! TF.FileFunction,NonPlated,1,2,NPTH\nMETRIC\nT1C1\n%\nT1\nX0Y0\nM30\n", ".drl",
         kNonPlated, kRuleFileFunction},
        {"contents comment", "; Contents: Thru / Drill / Plated\nM48\nINCH\nT1C0.01\n%\nT1\nX0Y0\nM30\n", ".ncd", kPlated,
         kRuleContentsComment},
        {"tool comments", ";T01 Holesize 1. = 125.0 Tolerance = +0/-0 NON_PLATED MILS Quantity = 1\n%\nT01\nX0Y0\nM30\n",
         ".drl", kNonPlated, kRuleToolComments},
        {"the file's name", "M48\nINCH\nT1C0.01\n%\nT1\nX0Y0\nM30\n", ".unplated-drill.cnc", kNonPlated, kRuleFileName},
        {"nothing says", "M48\nINCH\nT1C0.01\n%\nT1\nX0Y0\nM30\n", ".drl", kPlatingUnknown, kRuleNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = ReadDrillPath(fixture::WriteTemp(c.text, c.suffix));
        EXPECT_EQ(read->result, 1);
        EXPECT_EQ(read->report.plating, c.plating);
        EXPECT_EQ(read->report.platingRule, c.rule);
    }
}

// ---- Warnings ----

TEST_F(Excellon, WarnsWithTheLineAndReadsOn) {
    struct Case {
        const char* name;
        std::string text;
        // Counted from 1 over the whole text. For a missing M30 it is the last line of the file.
        int32_t line;
        const char* warning;
        int64_t holes;
    } cases[] = {
        {"a tool never defined", "M48\nMETRIC\nT1C1\n%\nT2\nX1.Y1.\nT1\nX2.Y2.\nM30\n", 5, "T2 is selected but never given",
         2},
        {"a hole before any tool", "M48\nMETRIC\nT1C1\n%\nX1.Y1.\nT1\nX2.Y2.\nM30\n", 5, "before any tool", 1},
        {"a line that is no statement", kMetric + "X1.Y1.\nHELLO WORLD\nX2.Y2.\nM30\n", 7, "not understood", 2},
        {"a code that is not known", kMetric + "G99\nX1.Y1.\nM30\n", 6, "G99 is not understood", 1},
        {"a diameter of zero", "M48\nMETRIC\nT1C0\n%\nT1\nX1.Y1.\nM30\n", 3, "no usable diameter", 1},
        {"a number of 20 digits", kMetric + "X12345678901234567890Y1.\nX2.Y2.\nM30\n", 6, "more than 15 digits", 1},
        {"pattern repeats", kMetric + "M25\nX1.Y1.\nM01\nM02X10.Y0\nM08\nM30\n", 6, "pattern repeats", 1},
        {"no M30 at the end", kMetric + "X1.Y1.\n", 6, "without M30", 1},
        {"a long line", kMetric + "X1.Y1." + std::string(3000, '0') + "\nX2.Y2.\nM30\n", 6, "more than 1023 characters", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = ReadDrillText(c.text);
        EXPECT_EQ(read->result, 1);
        EXPECT_TRUE(HasWarning(read->report, c.line, c.warning)) << Warnings(read->report);
        EXPECT_EQ(read->report.holes, c.holes);
    }
}

// ---- What is not a drill file, and what is built to hurt ----

TEST_F(Excellon, TurnsDownWhatIsNotADrillFile) {
    // The binary case passes its length of 9 to the string, since a plain literal would end at the
    // first zero byte.
    struct Case {
        const char* name;
        std::string text;
        int32_t result;
    } cases[] = {
        {"RS-274X", "%FSLAX24Y24*%\n%MOIN*%\n%ADD10C,0.01*%\nD10*\nX0Y0D03*\nM02*\n", -9},
        {"RS-274X of drill holes", "%FSLAX33Y33*%\n%MOMM*%\nT1\nX1Y1D03*\nM02*\n", -9},
        {"an empty file", "", -9},
        {"binary data", std::string("M48\n\0\0\0\x01\x02", 9) + std::string(600, '\x03'), -9},
        {"prose", std::string(100, 'x') + "\nThe holes are listed below.\nSee the board file.\n", -9},
        {"CAD parameters", "INTEGER-PLACES 2\nDECIMAL-PLACES 4\nOUTPUT-UNITS ENGLISH\n", -9},
        {"a tool listing", "T1 0.300000mm  362x [-52.070000 | 18.415000]\nT2 0.400000mm  2x [-3.7 | 9.0]\n; 8 tools\n", -9},
        {"a header and no holes", "M48\nMETRIC\nT1C1\n%\nM30\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = fixture::WriteTemp(c.text, ".drl");
        EXPECT_EQ(ReadDrillPath(path)->result, c.result);
        EXPECT_EQ(ProbeDrillPath(path), c.result);
    }
}

TEST_F(Excellon, BadInputEndsWithAClearErrorAndNoHang) {
    std::string tools = "M48\nMETRIC\n";
    for (int i = 1; i <= 300; i++) tools += "T" + std::to_string(i) + "C1\n";
    std::string repeats = kMetric + "X0Y0\n";
    for (int i = 0; i < 120; i++) repeats += "R9999X0.001\n";
    std::string holes = kMetric;
    for (int i = 0; i < 100; i++) holes += "X1.Y1.\n";
    struct Case {
        const char* name;
        std::string text;
        int32_t line;
        const char* error;
    } cases[] = {
        // Past the first bytes, which the text check looks at.
        {"binary data after the header", holes + std::string("\x01\x02\0\x7f", 4) + "\nX2.Y2.\n", 106, "binary data"},
        {"an enormous repeat", kMetric + "X0Y0\nR99999999999X0.1\nM30\n", 7, "a repeat of R99999999999 holes"},
        {"a negative repeat", kMetric + "X0Y0\nR-5X0.1\nM30\n", 7, "a repeat of R-5 holes"},
        {"repeats of too many holes", repeats, 107, "repeats of more than 1000000 holes"},
        {"absurd tool counts", tools, 259, "more than 256 tools"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = ReadDrillText(c.text);
        // An error part of the way gives 0, as a file without holes does. The stop line and its
        // text are what tell the two apart.
        EXPECT_EQ(read->result, 0);
        EXPECT_EQ(read->report.stopLine, c.line);
        EXPECT_NE(std::string(read->report.stopText).find(c.error), std::string::npos) << read->report.stopText;
    }
}

// A file cut off anywhere still reads with a result of its own and leaves nothing behind.
TEST_F(Excellon, EveryTruncationOfAFullFixture) {
    const std::string text = "M48\n; #@! TF.FileFunction,Plated,1,2,PTH\n;FILE_FORMAT=3:3\nMETRIC,TZ\nT1C0.8\nT2C1.2\n%\n"
                             "G90\nG05\nT1\nX12500Y-3000\nR2X1000\nX1000Y1000G85X2000Y1000\nT2\nG00X0Y0\nM15\nG01X1000\n"
                             "G03X3000Y0A1000\nG02X5000Y0I1000J0\nM16\nG05\nG91\nX100Y100\nM30\n";
    for (size_t length = 0; length <= text.size(); length++) {
        std::string path = fixture::WriteTemp(text.substr(0, length), ".drl");
        int32_t result = ReadDrillPath(path)->result;
        EXPECT_TRUE(result == 1 || result == 0 || result == -9) << "cut at " << length << " gave " << result;
        EXPECT_EQ(ProbeDrillPath(path), result) << "cut at " << length;
        // An assertion, because a block leaked at one length would make each later length fail as
        // well.
        ASSERT_EQ(ostxOutstandingBlocks(), 0) << "cut at " << length;
    }
}

// ---- The entry, as a filter's ----

TEST_F(Excellon, ProbesAndLoadsAsTheFilterDoes) {
    std::string path = fixture::WriteTemp(kMetric + "X1.Y1.\nM30\n", ".drl");
    FileInfo info = {};
    DrillReport report;
    EXPECT_EQ(ProbeDrillPath(path, &report, &info), 1);
    EXPECT_EQ(info.formatNumber, 169);
    // The width that ProbeDrillPath asked for, handed back in the file information.
    EXPECT_EQ(info.width, 100);
    EXPECT_EQ(info.bitsPerPixel, 24);
    EXPECT_EQ(report.holes, 1);

    LoadRequest request = {};
    request.fileName = path.c_str();
    // Mode 2 is turned down with -9 even though the file itself is a good one.
    request.loadMode = 2;
    EXPECT_EQ(DrillLoad(&request, nullptr), -9);
    request.loadMode = 1;
    // A vector load needs a drawing to put its objects in, and none has been given yet.
    EXPECT_EQ(DrillLoad(&request, nullptr), -13);

    PelDrawing drawing = {};
    pelInitDrawing(&drawing);
    // A marker value: neither the failed load nor the successful one may leave the caller's option
    // word changed.
    drawing.optionWord = 0x1234;
    request.drawing = &drawing;
    // This yields a name without writing a file, so the load has nothing to open.
    std::string missing = fixture::TempPath(".drl");
    request.fileName = missing.c_str();
    EXPECT_EQ(DrillLoad(&request, nullptr), -14);
    EXPECT_EQ(drawing.optionWord, 0x1234);
    request.fileName = path.c_str();
    EXPECT_EQ(DrillLoad(&request, nullptr), 1);
    EXPECT_EQ(drawing.optionWord, 0x1234);
    // The drawing must not be left marked as loading once the load has returned.
    EXPECT_EQ(pelxLoading(&drawing), 0);
    // A second file goes onto a layer of its own, named for it.
    std::string other = fixture::WriteTemp(kMetric + "X2.Y2.\nM30\n", ".xln");
    request.fileName = other.c_str();
    EXPECT_EQ(DrillLoad(&request, nullptr), 1);
    InspectedDrawing inspected = InspectDrawing(&drawing);
    ASSERT_EQ(inspected.layers.size(), 2u);
    EXPECT_EQ(inspected.layers[0], fs::path(path).filename().string());
    EXPECT_EQ(inspected.layers[1], fs::path(other).filename().string());
    ASSERT_EQ(inspected.objects.size(), 2u);
    // The first file's hole stays in the drawing at index 0, and the second file's goes onto the
    // new layer.
    EXPECT_EQ(inspected.objects[1].layer, 1);
    pelFreeDrawing(&drawing);
}

// The painted rows in the order they arrive, three bytes for each pixel.
struct Rows {
    std::vector<std::vector<uint8_t>> rows;
};

// Receives one painted row at a time; `user` is the pointer PaintDrill put into the request. The
// bytes are copied, and the length of 3 × width leaves out anything that follows the pixels in the
// row.
int32_t HOSTCALL KeepRow(int32_t, OstBitmap* bitmap, uint8_t* row, int32_t, int32_t, int32_t, void* user) {
    ((Rows*)user)->rows.emplace_back(row, row + 3 * bitmap->width);
    return 1;
}

// A bitmap load of `size` by `size` pixels whose rows go to `rows`; the result.
int32_t PaintDrill(const std::string& path, int32_t size, Rows* rows) {
    OstBitmap host;
    // Describes the picture the host wants: its size and 24 bits for each pixel, which KeepRow
    // relies on.
    ostBitmapInit(&host, kOstBitmapRecordSize, size, size, 24);
    Resolution resolution = {0, 96, 96};
    LoadRequest request = {};
    request.fileName = path.c_str();
    request.hostBitmap = &host;
    request.rowCallback = KeepRow;
    request.userData = rows;
    request.width = size;
    request.height = size;
    request.resolution = &resolution;
    // Mode 0 asks for a bitmap, where the vector loads above use mode 1 and pass a drawing.
    request.loadMode = 0;
    return DrillLoad(&request, nullptr);
}

// A bitmap load paints the holes: the picture is marked where the only hole is and nowhere else.
TEST_F(Excellon, PaintsIntoTheHostBitmap) {
    std::string path = fixture::WriteTemp("M48\nMETRIC\nT1C4.0\n%\nT1\nX0Y0\nM30\n", ".drl");
    Rows rows;
    ASSERT_EQ(PaintDrill(path, 32, &rows), 1);
    ASSERT_EQ(rows.rows.size(), 32u);
    // The hole fills the picture, a disc in its square: about 79 of every 100 pixels.
    int64_t marked = 0;
    for (const auto& row : rows.rows) {
        // A pixel is marked if any of its three bytes is nonzero, so the test does not depend on
        // the colour.
        for (size_t x = 0; x < row.size(); x += 3) marked += (row[x] | row[x + 1] | row[x + 2]) != 0;
    }
    // A full disc covers about 804 of the 1024 pixels. The limits of 716 and 921 leave room for
    // its edge but rule out an empty picture and a filled square.
    EXPECT_GT(marked, 32 * 32 * 70 / 100);
    EXPECT_LT(marked, 32 * 32 * 90 / 100);
    // The corner lies outside the disc and has to stay black.
    EXPECT_EQ(rows.rows[0][0] | rows.rows[0][1] | rows.rows[0][2], 0);
}

// Every allocation of a probe, a load and a paint may fail: each run ends with -1 or with the
// call's own result, and leaves no block and no open file. The vector library's failures are
// passed back unchanged.
TEST_F(Excellon, EveryAllocationMayFail) {
    // This text names no format, so its runs also take the path that decides one without help from
    // the header.
    std::string path = fixture::WriteTemp(";LEADER: 12\n%\nT1\nX0445Y002\nX1Y1\nM30\n", ".drl");
    std::vector<std::string> files = {fixture::WriteTemp("M48\n;TYPE=PLATED\nMETRIC,TZ\nT1C0.8\n%\nT1\nX12500Y-3000\n"
                                                         "R2X1000\nG00X0Y0\nM15\nG01X1000\nG03X3000Y0A1000\nM16\nM30\n",
                                                         ".drl"),
                                      path};
    auto paint = [](const std::string& file) {
        Rows rows;
        return PaintDrill(file, 16, &rows);
    };
    for (const std::string& file : files) {
        for (int32_t which = 0; which < 3; which++) {
            auto run = [&] { return which == 0 ? ProbeDrillPath(file) : which == 1 ? LoadDrillOnce(file) : paint(file); };
            ostxClearFaults();
            // A run without faults gives the result to compare with, and the number of allocations
            // that the loop below makes fail in turn.
            int32_t expected = run();
            int64_t calls = ostxAllocationCalls();
            // False fails the nth allocation alone, which tests carrying on or cleaning up with
            // memory available again. True fails it and those after it, so the clean-up has to
            // manage without new memory.
            for (bool fromThenOn : {false, true}) {
                for (int64_t n = 1; n <= calls; n++) {
                    ostxClearFaults();
                    ostxFailAllocation(n, fromThenOn);
                    int32_t result = run();
                    ostxClearFaults();
                    // The normal result is accepted too, since a run may be able to do without the
                    // allocation that failed.
                    EXPECT_TRUE(result == -1 || result == expected) << which << ": allocation " << n << " gave " << result;
                    // Checked after each single failure, so the message names the allocation whose
                    // loss left a block behind.
                    ASSERT_EQ(ostxOutstandingBlocks(), 0) << which << ": allocation " << n;
                    ASSERT_EQ(ostxOpenFiles(), 0) << which << ": allocation " << n;
                }
            }
        }
    }
    pelxFailCall(kPelxAddLayer, 1, -77);
    EXPECT_EQ(LoadDrillOnce(files[0]), -77);
    // The second object fails, so the load is already under way with a layer and one object in the
    // drawing. The code must still reach the caller, and LoadDrillOnce frees what was added.
    pelxFailCall(kPelxAddObject, 2, -33);
    EXPECT_EQ(LoadDrillOnce(files[0]), -33);
}

// ---- The corpus ----

// The corpus's drill files, found by the probe among all its files (those that CAD tools name
// .txt included), as paths under the corpus with forward slashes.
std::vector<std::string> CorpusDrillFiles() {
    std::vector<std::string> drills;
    std::string dir = fixture::CorpusDir();
    if (dir.empty()) return drills;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        std::string name = entry.path().filename().string();
        // `rfind` with position 0 tests for a prefix, so names that merely start with LICENSE or
        // README are passed over as well.
        if (!entry.is_regular_file() || name.rfind("LICENSE", 0) == 0 || name.rfind("README", 0) == 0) continue;
        // Files that probe as 0, drill files without a hole, are not listed.
        if (ProbeDrillPath(entry.path().string()) == 1)
            drills.push_back(fs::relative(entry.path(), dir).generic_string());
    }
    // A directory is walked in no fixed order, so the list is sorted to make it comparable.
    std::sort(drills.begin(), drills.end());
    return drills;
}

struct CorpusDrill {
    const char* path;  // under the corpus
    // `holes` must match both the report and the circles drawn. `slots` is checked against the
    // report alone, because one slot may be made of several cuts.
    int64_t holes, slots;
    // Hole centres and cut ends, in inches.
    double left, bottom, right, top;
};

// Counts and extents agree with gerbv's reading (its RS-274X export of each file) except where
// noted: there gerbv is wrong by the Excellon rules, as the file's copper layers confirm.
const std::vector<CorpusDrill>& ExpectedCorpus() {
    // Built at the first call and kept for the whole run, so the returned reference stays valid
    // for the parameters and for the tests.
    static const std::vector<CorpusDrill> expected = {
        {"cad/Target3001/IRNASIoTbank1.2.Drill", 436, 0, 0.0348, 0.1252, 2.5295, 2.8041},
        // gerbv cuts no routed path.
        {"cad/allegro/08_057494d.rou", 0, 4, 2.9100, 0.4000, 3.4750, 1.3600},
        {"cad/allegro/ncdrill-1-4.drl", 287, 0, 0.0000, -0.0180, 3.3534, 1.9459},
        // gerbv reads the coordinates shorter than eight digits with their digits at the right
        // (X00242 as 0.0242 mm), although METRIC,LZ keeps the leading zeros: 24.2 mm.
        {"cad/altium-composite-drill/NC Drill/LimeSDR-QPCIe_1v2-RoundHoles.TXT", 4255, 0, 0.0020, 0.2756, 7.4813, 4.3780},
        {"cad/altium-composite-drill/NC Drill/LimeSDR-QPCIe_1v2-SlotHoles.TXT", 0, 3, 7.0443, 3.7321, 7.2923, 3.9715},
        {"cad/diptrace/keyboard.drl", 106, 0, 0.4850, 0.5437, 2.3437, 3.3937},
        {"cad/diptrace/mainboard.drl", 168, 0, 0.4500, 0.5125, 3.6187, 2.3937},
        {"cad/diptrace/panel.drl", 73, 0, 0.5063, 0.4374, 2.9776, 1.6689},
        // gerbv reads INCH,LZ with ;FILE_FORMAT=2:4 a hundred times too large (X015607 as 156.07).
        {"cad/easyeda/Gerber_Drill_NPTH.DRL", 4, 0, 1.5607, 0.7000, 2.6307, 2.2100},
        {"cad/easyeda/Gerber_Drill_PTH.DRL", 94, 0, -0.3543, 0.0000, 3.1890, 2.7559},
        {"cad/fritzing/combined.txt", 482, 0, 0.1269, 0.1370, 3.7503, 3.7896},
        {"cad/geda/controller.plated-drill.cnc", 267, 0, 0.1000, 0.2000, 6.5000, 2.6000},
        {"cad/geda/controller.unplated-drill.cnc", 10, 0, 0.3250, 2.6750, 6.3250, 3.0250},
        {"cad/geda/driver.plated-drill.cnc", 69, 0, 0.2000, 0.2000, 1.6000, 2.6000},
        {"cad/geda/driver.unplated-drill.cnc", 2, 0, 0.7250, 2.5750, 1.1250, 2.9250},
        // gerbv cuts no routed slot: its right edge is that of the holes, 3.7693.
        {"cad/kicad-x2-tests/nox2ap/Flashpads-NPTH.drl", 4, 0, 0.9083, -2.4576, 1.6488, -2.3233},
        {"cad/kicad-x2-tests/nox2ap/Flashpads-PTH.drl", 60, 16, 0.8732, -2.6589, 3.8098, -0.9279},
        {"cad/kicad-x2-tests/nox2noap/Flashpads-NPTH.drl", 4, 0, 0.9083, -2.4576, 1.6488, -2.3233},
        {"cad/kicad-x2-tests/nox2noap/Flashpads-PTH.drl", 60, 16, 0.8732, -2.6589, 3.8098, -0.9279},
        {"cad/kicad-x2-tests/x2ap/Flashpads-NPTH.drl", 4, 0, 0.9083, -2.4576, 1.6488, -2.3233},
        {"cad/kicad-x2-tests/x2ap/Flashpads-PTH.drl", 60, 16, 0.8732, -2.6589, 3.8098, -0.9279},
        {"cad/kicad-x2-tests/x2noap/Flashpads-NPTH.drl", 4, 0, 0.9083, -2.4576, 1.6488, -2.3233},
        {"cad/kicad-x2-tests/x2noap/Flashpads-PTH.drl", 60, 16, 0.8732, -2.6589, 3.8098, -0.9279},
        // gerbv reads this METRIC file without digits as 2.4 (X-112370 as -11.237 mm); the copper
        // reaches 127 mm from the centre, and the digits give 3.3: -112.370 mm.
        {"cad/orcad/arena_12-12_v6_L1-L6.drl", 859, 0, -4.4240, -4.4830, 4.3695, 4.3500},
        {"cad/p-cad/ZXINET.DRL", 353, 0, 0.7717, 15.8681, 5.4926, 17.9094},
        // gerbv takes the leading zeros for omitted (X01095Y0127 as 0.1095, 0.0127); they are the
        // ones kept, and the holes then sit on the copper pads (1.095, 1.27).
        {"cad/pads/Drill.drl", 606, 0, 1.0950, 1.0560, 3.6630, 4.9900},
        // gerbv drills a hole at each start of a route instead of cutting it.
        {"cad/siemens/80101_0125_F200_ContourPlated.ncd", 0, 9, 0.0499, 0.3110, 2.0758, 2.5819},
        {"cad/siemens/80101_0125_F200_ThruHoleNonPlated.ncd", 4, 0, 1.4785, 0.7285, 3.2551, 2.6750},
        {"cad/siemens/80101_0125_F200_ThruHolePlated.ncd", 1941, 0, 0.0500, 0.0615, 3.8500, 2.8600},
        {"cad/upverter/design_export.drl", 63, 0, -2.7165, -0.6906, -1.3376, 1.3947},
    };
    return expected;
}

TEST_F(Excellon, TheProbeFindsEveryCorpusDrillFileAndNothingElse) {
    if (fixture::CorpusDir().empty()) GTEST_SKIP() << "corpus not found (set GBR_CORPUS)";
    std::vector<std::string> expected;
    for (const CorpusDrill& file : ExpectedCorpus()) expected.push_back(file.path);
    std::sort(expected.begin(), expected.end());
    // Comparing whole lists catches both mistakes: a drill file the probe misses, and another file
    // it wrongly takes for one.
    EXPECT_EQ(CorpusDrillFiles(), expected);
}

// Does not derive from Excellon, so the checks for leaked blocks and open files are not made
// around these tests.
class CorpusDrills : public ::testing::TestWithParam<CorpusDrill> {};

TEST_P(CorpusDrills, LoadsWithItsHolesWhereTheyAre) {
    if (fixture::CorpusDir().empty()) GTEST_SKIP() << "corpus not found (set GBR_CORPUS)";
    const CorpusDrill& file = GetParam();
    auto read = ReadDrillPath(fixture::CorpusDir() + "/" + file.path);
    ASSERT_EQ(read->result, 1);
    EXPECT_EQ(read->report.holes, file.holes);
    EXPECT_EQ(read->report.slots, file.slots);
    EXPECT_EQ(read->report.stopLine, 0);
    // Dividing by the drawing scale gives the file's units, and a metric file needs a further 25.4
    // to reach the inches of the table.
    double toInches = 1.0 / kDrillDrawingScale / (read->report.millimetres ? 25.4 : 1.0);
    // Starting beyond any real coordinate lets the first point replace all four limits.
    double left = 1e300, bottom = 1e300, right = -1e300, top = -1e300;
    int64_t circles = 0;
    for (const InspectedObject& o : read->drawing.objects) {
        std::vector<InspectedPoint> points;
        // Hole centres and the ends of straight cuts make up the extent. Hole radii, pen widths
        // and arcs are left out, in keeping with what the table records.
        if (o.kind == kPelCircle) {
            points.push_back({o.cx, o.cy});
            circles++;
        }
        if (o.kind == kPelLine) points.insert(points.end(), {{o.x0, o.y0}, {o.x1, o.y1}});
        for (const InspectedPoint& p : points) {
            left = std::min(left, p.x * toInches), right = std::max(right, p.x * toInches);
            bottom = std::min(bottom, p.y * toInches), top = std::max(top, p.y * toInches);
        }
    }
    EXPECT_EQ(circles, file.holes);
    // The table is given to four decimals of an inch, and the tolerance matches that.
    EXPECT_NEAR(left, file.left, 1e-4);
    EXPECT_NEAR(bottom, file.bottom, 1e-4);
    EXPECT_NEAR(right, file.right, 1e-4);
    EXPECT_NEAR(top, file.top, 1e-4);
    // Every tool that drills has a diameter, except the router of a file that never gives one.
    for (int32_t i = 0; i < read->report.toolCount; i++) {
        const DrillToolReport& tool = read->report.tools[i];
        // A tool that was defined but made nothing may lack a diameter without failing the test.
        if (tool.holes + tool.slots > 0 && std::string(file.path) != "cad/allegro/08_057494d.rou") {
            EXPECT_GT(tool.diameter, 0.0) << "T" << tool.number;
        }
    }
    ASSERT_EQ(read->drawing.layers.size(), 1u);
    EXPECT_EQ(read->drawing.layers[0], fs::path(file.path).filename().string());
}

// Test names must be unique and free of slashes and dots, so the path goes through a helper
// together with the index.
std::string DrillName(const ::testing::TestParamInfo<CorpusDrill>& info) {
    return fixture::FileTestName(info.param.path, info.index);
}

// The tests are registered from the table whether or not the corpus is there, which is why each
// one looks for it and skips itself.
INSTANTIATE_TEST_SUITE_P(Files, CorpusDrills, ::testing::ValuesIn(ExpectedCorpus()), DrillName);

}  // namespace

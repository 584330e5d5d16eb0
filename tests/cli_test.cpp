// The gbr tool run as a process: info, dump and convert on small fixtures.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/tool.h"

namespace fs = std::filesystem;

namespace {

// A draw, a rectangle flash, a triangular region and a quarter arc, in inches at scale 1.
const char* const kFourShapes =
    "%FSLAX24Y24*%\n%MOIN*%\n%ADD10C,0.0100*%\n%ADD11R,0.0500X0.0300*%\n"
    "D10*\nX0Y0D02*\nG01X10000Y0D01*\n"
    "D11*\nX20000Y10000D03*\n"
    "G36*\nX0Y20000D02*\nX10000Y20000D01*\nX10000Y30000D01*\nX0Y20000D01*\nG37*\n"
    "D10*\nG75*\nX10000Y0D02*\nG03X0Y10000I-10000J0D01*\n"
    "M02*\n";

// Defines an aperture and draws nothing.
const char* const kNothingDrawn = "%FSLAX24Y24*%\n%MOIN*%\n%ADD10C,0.0100*%\nM02*\n";

// The length is given because the bytes include NULs: built from the literal alone, the string
// would end at the first of them, after 8 of its 20 bytes.
const std::string kBinary("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x10", 20);

using fixture::Quoted;
using fixture::RunTool;
using fixture::ToolPath;
using fixture::ToolRun;

// A final newline adds no empty line: "a\nb\n" gives two lines and an empty text gives none. A
// size of 1 therefore means exactly one line was printed.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Just enough of a JSON reader to tell valid text from invalid: the tool's output is read by
// other programs, so what it prints must parse.
struct JsonChecker {
    // Held by reference, so the text has to outlive the checker, as it does within the one
    // expression in IsJson.
    const std::string& text;
    // Index of the next unread character, shared by the methods below. It can pass the end of the
    // text when a backslash comes last, so reads test it against the size first.
    size_t at = 0;

    void Space() {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\n' || text[at] == '\t' || text[at] == '\r')) at++;
    }
    // Skips white space before it looks, so a failed call may have moved over blanks but never
    // over a token. That lets callers try one character and then another.
    bool Eat(char c) {
        Space();
        if (at < text.size() && text[at] == c) return at++, true;
        return false;
    }
    // Leaves the position alone on a mismatch, so Value can try the next word. The position must
    // not lie past the end, where compare() would throw; Value makes sure of that. Extra letters,
    // as in "truex", are left over and fail in the caller.
    bool Word(const char* word) {
        size_t n = std::char_traits<char>::length(word);
        if (text.compare(at, n, word) != 0) return false;
        return at += n, true;
    }
    bool String() {
        if (!Eat('"')) return false;
        while (at < text.size() && text[at] != '"') {
            // JSON wants control characters escaped inside strings. The cast keeps bytes from 0x80
            // up, negative where char is signed, from counting as control characters.
            if ((unsigned char)text[at] < 0x20) return false;
            // A backslash takes the next character with it, so an escaped quote does not end the
            // string. If the backslash is the last character, the position passes the end and the
            // closing Eat fails.
            at += text[at] == '\\' ? 2 : 1;
        }
        return Eat('"');
    }
    bool Number() {
        size_t start = at;
        if (at < text.size() && text[at] == '-') at++;
        // strtod alone would also take "nan", "inf", ".5" and "+1", which are not JSON numbers, so
        // a digit has to come first, after an optional minus.
        if (at >= text.size() || !std::isdigit((unsigned char)text[at])) return false;
        // Refuses leading zeros such as 012, while a plain 0 and 0.5 still pass.
        if (text[at] == '0' && at + 1 < text.size() && std::isdigit((unsigned char)text[at + 1])) return false;
        while (at < text.size() && (std::isdigit((unsigned char)text[at]) || std::strchr(".eE+-", text[at]))) at++;
        char* end = nullptr;
        std::strtod(text.c_str() + start, &end);
        // The loop above only gathers characters that may occur in a number; strtod decides
        // whether they form one. For "1.2.3" it stops after "1.2", short of the gathered end, and
        // the number is refused.
        return end == text.c_str() + at;
    }
    // The first character picks the form. Objects and arrays come back here through Members for
    // their contents, so nesting is followed by recursion.
    bool Value() {
        Space();
        if (at >= text.size()) return false;
        char c = text[at];
        if (c == '{') return Members('}', true);
        if (c == '[') return Members(']', false);
        if (c == '"') return String();
        return Word("true") || Word("false") || Word("null") || Number();
    }
    // Reads an object or an array, from its opening bracket through `close`. With `named` set,
    // each value needs a string key and a colon before it.
    bool Members(char close, bool named) {
        at++;
        if (Eat(close)) return true;
        // A value must follow each comma, so "[1,]" fails: after the comma, Value meets the
        // bracket and finds nothing it can read.
        do {
            if (named && !(String() && Eat(':'))) return false;
            if (!Value()) return false;
        } while (Eat(','));
        return Eat(close);
    }
    // One value has to use up the text, apart from white space around it such as the final
    // newline. Two objects on two lines are therefore not valid as a whole, which is why dump's
    // output is checked line by line.
    bool Whole() {
        bool ok = Value();
        Space();
        return ok && at == text.size();
    }
};

bool IsJson(const std::string& text) { return JsonChecker{text}.Whole(); }

class CliTest : public ::testing::Test {
protected:
    // A skip in SetUp keeps the test body from running, so a build without the tool reports
    // skipped tests and not a string of failures.
    void SetUp() override {
        if (!fs::exists(ToolPath())) GTEST_SKIP() << "gbr is not built at " << ToolPath() << "; build the gbr target first";
    }
};

TEST_F(CliTest, InfoReportsTheProbeAndTheLoadedDrawing) {
    std::string file = fixture::WriteTemp(kFourShapes);
    ToolRun text = RunTool({"info", file});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.err, "");
    for (const char* row : {"RS-274X         yes\n", "units           inches, drawing scale 1\n",
                            "coordinates     2.4 (integer.decimal digits)\n", "apertures       2\n", "macros          0\n",
                            "layers          1 (Layer1)\n", "objects         4 (line 1, rectangle 1, polygon 1, arc 1)\n",
                            "bounding box    (-0.005, -0.005) to (2.025, 3) in\n"}) {
        EXPECT_NE(text.out.find(row), std::string::npos) << row << "in:\n" << text.out;
    }
    // The host's record is for --json only.
    EXPECT_EQ(text.out.find("format number"), std::string::npos) << text.out;

    ToolRun json = RunTool({"info", file, "--json", "--width", "101", "--height", "2"});
    EXPECT_EQ(json.status, 0) << json.err;
    ASSERT_EQ(Lines(json.out).size(), 1u) << json.out;
    EXPECT_TRUE(IsJson(json.out)) << json.out;
    // 101 pixels of 24 bits take 304 bytes a row.
    for (const char* field : {"\"rs274x\": true", "\"formatNumber\": 169", "\"imageSize\": 608", "\"units\": \"inches\"",
                              "\"format\": {\"x\": [2, 4], \"y\": [2, 4]}", "\"apertures\": 2", "\"objects\": 4",
                              "\"bounds\": [-0.005, -0.005, 2.025, 3]", "\"boxUnits\": \"in\"",
                              "\"attributes\": {\"fileFunction\": null, \"filePolarity\": null, \"generationSoftware\": null, \"part\": null}"}) {
        EXPECT_NE(json.out.find(field), std::string::npos) << field << " in " << json.out;
    }
    EXPECT_EQ(text.out.find("software"), std::string::npos) << text.out;

    // The same board as a CAD tool writes it today, with X2 attributes: the same drawing, and
    // the attributes named.
    // A control byte in an attribute reaches the terminal as a space.
    std::string x2 = fixture::WriteTemp(std::string("%TF.GenerationSoftware,KiCad,Pcbnew,8.0.1*%\n%TF.FileFunction,Copper,L1,Top*%\n"
                                                    "%TF.FilePolarity,Posi\btive*%\n%TO.N,Net-(R1-Pad12)*%\n") + kFourShapes);
    ToolRun named = RunTool({"info", x2});
    EXPECT_EQ(named.status, 0) << named.err;
    for (const char* row : {"software        KiCad Pcbnew 8.0.1\n", "file function   Copper,L1,Top\n",
                            "file polarity   Posi tive\n", "objects         4 (line 1, rectangle 1, polygon 1, arc 1)\n"}) {
        EXPECT_NE(named.out.find(row), std::string::npos) << row << "in:\n" << named.out;
    }
    ToolRun namedJson = RunTool({"info", x2, "--json"});
    EXPECT_NE(namedJson.out.find("\"attributes\": {\"fileFunction\": \"Copper,L1,Top\", \"filePolarity\": \"Posi\\u0008tive\", "
                                 "\"generationSoftware\": \"KiCad,Pcbnew,8.0.1\", \"part\": null}"),
              std::string::npos)
        << namedJson.out;
    EXPECT_EQ(RunTool({"dump", x2}).out, RunTool({"dump", file}).out);
}

TEST_F(CliTest, InfoBoundsTheGeometryAsTheLibraryTurnedIt) {
    // A square flashed at (1, 1) and turned by 45 degrees into a diamond is a box of half side
    // 1/sqrt(2) once turned; the unturned record spans 0 to 2 on both axes. The box is given to
    // the file's resolution, 0.0001 inch.
    std::string file = fixture::WriteTemp("%FSLAX24Y24*%\n%MOIN*%\n%ADD12P,2.0X4X45*%\nD12*\nX10000Y10000D03*\nM02*\n");
    ToolRun run = RunTool({"info", file, "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    size_t at = run.out.find("\"bounds\": [");
    ASSERT_NE(at, std::string::npos) << run.out;
    const char* cursor = run.out.c_str() + at + 11;
    const double half = std::sqrt(0.5);
    for (double expected : {1 - half, 1 - half, 1 + half, 1 + half}) {
        char* end = nullptr;
        EXPECT_NEAR(std::strtod(cursor, &end), expected, 0.5e-4) << run.out;
        cursor = end + 1;
    }
}

// A stroke covers its path and half its pen on each side, across x by the pen's width and across
// y by its height: tracks, arcs and drill slots alike. A hairline adds nothing.
TEST_F(CliTest, InfoBoundsStrokesAtTheirWidth) {
    const std::string head = "%FSLAX24Y24*%\n%MOIN*%\n";
    struct Case {
        const char* name;
        std::string text, suffix, row;
    } cases[] = {
        {"an obround track, wider than high", head + "%ADD10O,0.0400X0.0200*%\nD10*\nX0Y0D02*\nX10000Y0D01*\nM02*\n", ".gbr",
         "(-0.02, -0.01) to (1.02, 0.01) in"},
        {"an arc track", head + "%ADD10C,0.0200*%\nD10*\nG75*\nX10000Y0D02*\nG03X0Y10000I-10000J0D01*\nM02*\n", ".gbr",
         "(-0.01, -0.01) to (1.01, 1.01) in"},
        {"a hairline", head + "%ADD10C,0*%\nD10*\nX0Y0D02*\nX10000Y0D01*\nM02*\n", ".gbr", "(0, 0) to (1, 0) in"},
        {"a drill slot", "M48\nMETRIC\nT1C2.0\n%\nT1\nX0Y0G85X10.Y0\nM30\n", ".drl", "(-1, -1) to (11, 1) mm"},
        {"a routed arc", "M48\nMETRIC\nT1C1.0\n%\nT1\nG00X0Y0\nM15\nG02X2.Y0I1.J0\nM16\nM30\n", ".drl",
         "(-0.5, -0.5) to (2.5, 1.5) mm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ToolRun run = RunTool({"info", fixture::WriteTemp(c.text, c.suffix)});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find("bounding box    " + c.row + "\n"), std::string::npos) << run.out;
    }
}

TEST_F(CliTest, DumpPrintsTheSummaryThenOneLinePerObject) {
    ToolRun run = RunTool({"dump", fixture::WriteTemp(kFourShapes)});
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<std::string> lines = Lines(run.out);
    // One summary line and four objects, which come in the order the file draws them.
    ASSERT_EQ(lines.size(), 5u) << run.out;
    for (const std::string& line : lines) EXPECT_TRUE(IsJson(line)) << line;
    EXPECT_EQ(lines[0], R"({"result": 1, "layers": ["Layer1"], "objects": 4})");
    EXPECT_EQ(lines[1], R"({"layer": 0, "kind": "line", "colour": 200, "pen": [0, 1], "rotation": 0, "from": [0, 0], "to": [1, 0]})");
    // The flash is centred on (2, 1) and measures 0.05 by 0.03, so its corners lie 0.025 and 0.015
    // away from the centre.
    EXPECT_EQ(lines[2], R"({"layer": 0, "kind": "rectangle", "colour": 200, "pen": [0, 1], "fill": 200, "rotation": 0, "from": [1.975, 0.985], "to": [2.025, 1.015]})");
    // The outline is closed by repeating its first point, so a triangle has four points.
    EXPECT_EQ(lines[3], R"({"layer": 0, "kind": "polygon", "colour": 200, "pen": [0, 1], "fill": 200, "rotation": 0, "points": [[0, 2], [1, 2], [1, 3], [0, 2]]})");
    // The arc starts at (1, 0) with I = -1, which puts the centre on the origin; running
    // counterclockwise to (0, 1) it sweeps 90 degrees.
    EXPECT_EQ(lines[4], R"({"layer": 0, "kind": "arc", "colour": 200, "pen": [0, 1], "rotation": 0, "centre": [0, 0], "radius": 1, "start": 0, "sweep": 90})");
}

TEST_F(CliTest, FailuresGiveOneStderrLineAndNonZeroStatus) {
    std::string missing = fixture::TempPath();
    std::string binary = fixture::WriteTemp(kBinary, ".png");
    std::string empty = fixture::WriteTemp(kNothingDrawn);
    std::string zeroBytes = fixture::WriteTemp("");
    std::string folder = fixture::TempPath("");
    fs::create_directories(folder);
    struct Case {
        std::string command, file, meaning, dumpFirstLine;
    };
    const Case cases[] = {
        {"info", missing, "the file could not be opened: No such file or directory", ""},
        {"dump", missing, "the file could not be opened: No such file or directory",
         R"({"result": -14, "layers": [], "objects": 0})"},
        {"info", folder, "the file could not be opened: Is a directory", ""},
        {"info", binary, "a binary file, not Gerber text", ""},
        {"dump", binary, "a binary file, not Gerber text", R"({"result": -9, "layers": [], "objects": 0})"},
        {"info", empty, "nothing to draw: the file was read to its end without a shape operation", ""},
        {"dump", empty, "nothing to draw: the file was read to its end without a shape operation",
         R"({"result": 0, "layers": [], "objects": 0})"},
        {"info", zeroBytes, "an empty file", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command + " " + c.file);
        ToolRun run = RunTool({c.command, c.file});
        EXPECT_NE(run.status, 0);
        EXPECT_EQ(run.err, "gbr: " + c.file + ": " + c.meaning + "\n");
        if (c.command == "dump") {
            EXPECT_EQ(run.out, c.dumpFirstLine + "\n");
        } else {
            EXPECT_NE(run.out.find("RS-274X         no ("), std::string::npos) << run.out;
        }
    }
}

TEST_F(CliTest, ConvertWritesAFileThatLoadsAgain) {
    std::string output = fixture::TempPath();
    // The written file goes back through info below: a zero status from convert alone would not
    // show that its output can be read.
    ToolRun convert = RunTool({"convert", fixture::WriteTemp(kFourShapes), "-o", output});
    ASSERT_EQ(convert.status, 0) << convert.err;
    EXPECT_EQ(convert.err, "");

    ToolRun info = RunTool({"info", output, "--json"});
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("\"result\": 1"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("\"load\": 1"), std::string::npos) << info.out;
}

// What the host's export writes: drawing units as inches, so that a millimetre file, or one read
// at a raised drawing scale, converts larger. convert --host says by how much, and info shows
// units and scale.
TEST_F(CliTest, ConvertForTheHostTellsHowMuchLargerItsOutputIs) {
    struct Case {
        const char* head;
        const char* units;   // info's row
        const char* factor;  // convert's line, empty when the factor is 1
    };
    const Case cases[] = {
        {"%MOIN*%\n%ADD10C,0.0100*%\n", "inches, drawing scale 1", ""},
        {"%MOMM*%\n%ADD10C,0.25*%\n", "millimetres, drawing scale 1", "25.4 times as large"},
        // Apertures of 10 and 5 would be too alike in drawing units: the scale rises to 10.
        {"%MOIN*%\n%ADD10C,10*%\n%ADD11C,5*%\n", "inches, drawing scale 10", "10 times as large"},
        {"%MOMM*%\n%ADD10C,10*%\n%ADD11C,5*%\n", "millimetres, drawing scale 10", "254 times as large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.head);
        std::string input = fixture::WriteTemp(std::string("%FSLAX24Y24*%\n") + c.head + "D10*\nX0Y0D02*\nX10000Y0D01*\nM02*\n");
        ToolRun info = RunTool({"info", input});
        ASSERT_EQ(info.status, 0) << info.err;
        EXPECT_NE(info.out.find(std::string("units           ") + c.units + "\n"), std::string::npos) << info.out;

        std::string output = fixture::TempPath();
        ToolRun convert = RunTool({"convert", input, "-o", output, "--host"});
        ASSERT_EQ(convert.status, 0) << convert.err;
        EXPECT_EQ(fixture::ReadFile(output).rfind("G04 Tolvane Technologies Products RS-274X Output*\r\n\r\n%FSLAX43Y43*%", 0), 0u);
        if (*c.factor == 0) {
            EXPECT_EQ(convert.err, "");
        } else {
            EXPECT_EQ(Lines(convert.err).size(), 1u) << convert.err;
            EXPECT_EQ(convert.err.rfind("gbr: " + output + " draws " + c.factor + " as " + input + " (", 0), 0u)
                << convert.err;
        }
    }
}

// convert writes the board as the file draws it: in its units (or those asked for), at its size
// whatever the drawing scale, with its apertures' true sizes, its image polarity with dark and
// clear as the file had them, and its file attributes.
TEST_F(CliTest, ConvertWritesTheBoardAsItDraws) {
    const std::string kComment = "G04 Tolvane Technologies Products RS-274X Output*||";
    const std::string kInches = "%FSLAX26Y26*%|%MOIN*%|";
    struct Case {
        const char* name;
        std::string gerber;
        std::vector<std::string> options;
        std::string written;  // '|' for each CR LF
    } cases[] = {
        {"inches", "%FSLAX24Y24*%\n%MOIN*%\n%ADD10C,0.0100*%\nD10*\nX0Y0D02*\nX10000Y5000D01*\nM02*\n", {},
         kComment + kInches + "|%ADD10C,0.010000*%|G54D10*|X1000000Y500000D01*|M02*|"},
        // A track of 0.1 mm: at drawing scale 1 the export's pen is no point wide.
        {"millimetres", "%FSLAX34Y34*%\n%MOMM*%\n%ADD10C,0.1*%\nD10*\nX10000Y0D02*\nX254000Y0D01*\nM02*\n", {},
         kComment + "%FSLAX46Y46*%|%MOMM*%||%ADD10C,0.100000*%|G54D10*|X1000000D02*|X25400000D01*|M02*|"},
        {"millimetres written in inches", "%FSLAX34Y34*%\n%MOMM*%\n%ADD10C,0.254*%\nD10*\nX254000Y0D03*\nM02*\n", {"--units", "in"},
         kComment + kInches + "|%ADD10C,0.010000*%|G54D10*|X1000000Y0D03*|M02*|"},
        // Sizes of 10 and 5 raise the reader's drawing scale tenfold; the file keeps its size.
        {"raised drawing scale", "%FSLAX24Y24*%\n%MOIN*%\n%ADD10C,10*%\n%ADD11C,5*%\nD10*\nX0Y0D02*\nX10000Y0D01*\nD11*\nX20000Y0D03*\nM02*\n",
         {}, kComment + kInches + "|%ADD10C,10.000000*%|%ADD11C,5.000000*%|G54D10*|X1000000D01*|G54D11*|X2000000Y0D03*|M02*|"},
        {"negative image", "%FSLAX24Y24*%\n%MOIN*%\n%IPNEG*%\n%ADD10C,0.0100*%\nD10*\nX10000Y0D03*\n%LPC*%\nX20000Y0D03*\nM02*\n", {},
         kComment + kInches + "%IPNEG*%||%ADD10C,0.010000*%|%LPD*%|G54D10*|X1000000Y0D03*|%LPC*%|X2000000Y0D03*|M02*|"},
        // Attributes as the file gave them; a checksum of the old file would be false in the new.
        {"file attributes",
         "%TF.FileFunction,Copper,L1,Top*%\nG04 #@! TF.Part,Single*\n%TF.MD5,0123456789abcdef*%\n%FSLAX24Y24*%\n%MOIN*%\n"
         "%ADD10C,0.0100*%\nD10*\nX10000Y0D03*\nM02*\n",
         {}, kComment + "%TF.FileFunction,Copper,L1,Top*%|G04 #@! TF.Part,Single*|" + kInches + "|%ADD10C,0.010000*%|G54D10*|X1000000Y0D03*|M02*|"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string output = fixture::TempPath();
        std::vector<std::string> arguments = {"convert", fixture::WriteTemp(c.gerber), "-o", output};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        ToolRun run = RunTool(arguments);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        std::string expected;
        for (char ch : c.written) expected += ch == '|' ? std::string("\r\n") : std::string(1, ch);
        EXPECT_EQ(fixture::ReadFile(output), expected);
    }
}

// A board further from the origin than RS-274X's six integer digits reach in the output's units
// is refused, and nothing is written; in the other units the same board fits.
TEST_F(CliTest, ConvertRefusesABoardTheFormatCannotHold) {
    std::string input = fixture::WriteTemp("%FSLAX66Y66*%\n%MOIN*%\n%ADD10C,0.01*%\nD10*\nX500000000000Y0D03*\nM02*\n");
    std::string output = fixture::TempPath();
    ToolRun metric = RunTool({"convert", input, "-o", output, "--units", "mm"});
    EXPECT_EQ(metric.status, 1);
    EXPECT_EQ(metric.err, "gbr: " + input + ": the board reaches 12700000.127 mm from the origin, more than RS-274X "
                          "coordinates of 6 integer and 6 decimal digits hold; nothing was written\n");
    EXPECT_FALSE(fs::exists(output));
    ToolRun inches = RunTool({"convert", input, "-o", output});
    EXPECT_EQ(inches.status, 0) << inches.err;
    EXPECT_NE(fixture::ReadFile(output).find("%FSLAX66Y66*%"), std::string::npos);
    ToolRun both = RunTool({"convert", input, "-o", output, "--units", "mm", "--host"});
    EXPECT_EQ(both.status, 2);
}

// An arc is written with its centre's offsets from its start, as long as its radius: a short arc
// of a large radius takes the digits its offsets need, and one whose offsets no format holds is
// refused with nothing written, whatever the board's reach.
TEST_F(CliTest, ConvertGivesArcsTheDigitsOfTheirRadius) {
    std::string output = fixture::TempPath();
    // One inch long, of radius 150 inches.
    std::string wide = fixture::WriteTemp("%FSLAX26Y26*%\n%MOIN*%\n%ADD10C,0.01*%\nD10*\nG75*\nX0Y0D02*\n"
                                          "G02X1000000Y0I500000J-150000000D01*\nM02*\n");
    ToolRun run = RunTool({"convert", wide, "-o", output});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    std::string written = fixture::ReadFile(output);
    EXPECT_NE(written.find("%FSLAX36Y36*%"), std::string::npos) << written;
    ToolRun again = RunTool({"dump", output});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.out.find("\"kind\": \"arc\""), std::string::npos) << again.out;
    EXPECT_NE(again.out.find("\"centre\": [0.5, -150], \"radius\": 150.0008"), std::string::npos) << again.out;

    std::string wider = fixture::WriteTemp("%FSLAX66Y66*%\n%MOIN*%\n%ADD10C,0.01*%\nD10*\nG75*\nX0Y0D02*\n"
                                           "G02X1000000Y0I500000J-1500000000000D01*\nM02*\n");
    std::string untouched = fixture::TempPath();
    ToolRun refused = RunTool({"convert", wider, "-o", untouched});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "gbr: " + wider + ": an arc of radius 1500000 in is written with centre offsets that long, "
                           "more than RS-274X coordinates of 6 integer and 6 decimal digits hold; nothing was written\n");
    EXPECT_FALSE(fs::exists(untouched));
}

// The generation software of the output is the tool, and the input's creation date is not the
// output's: the same input converts to the same bytes.
TEST_F(CliTest, ConvertNamesItselfAsTheSoftwareThatMadeTheFile) {
    std::string input = fixture::WriteTemp("%TF.GenerationSoftware,Someone,CAD,7.1*%\n%TF.CreationDate,2020-01-02T03:04:05*%\n"
                                           "%FSLAX24Y24*%\n%MOIN*%\n%ADD10C,0.01*%\nD10*\nX0Y0D03*\nM02*\n");
    std::string output = fixture::TempPath();
    ToolRun version = RunTool({"--version"});
    ASSERT_EQ(version.out.rfind("gbr ", 0), 0u) << version.out;
    ToolRun run = RunTool({"convert", input, "-o", output});
    ASSERT_EQ(run.status, 0) << run.err;
    std::string written = fixture::ReadFile(output);
    std::string ours = "%TF.GenerationSoftware,gbrfilter,gbr," + version.out.substr(4, version.out.size() - 5) + "*%\r\n";
    EXPECT_NE(written.find(ours), std::string::npos) << written;
    EXPECT_EQ(written.find("Someone"), std::string::npos) << written;
    EXPECT_EQ(written.find("CreationDate"), std::string::npos) << written;
}

// What the save cannot carry on is told, with its count, and the file is still written.
TEST_F(CliTest, ConvertWarnsOfWhatItCannotKeep) {
    std::string name(200, 'x');
    std::string input = fixture::WriteTemp("%TF.Part," + name + "*%\n%TF.ProjectId," + name + "*%\n%FSLAX24Y24*%\n%MOIN*%\n"
                                           "%ADD10C,0.01*%\nD10*\nX0Y0D03*\nM02*\n");
    std::string output = fixture::TempPath();
    ToolRun run = RunTool({"convert", input, "-o", output});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "gbr: " + output + ": warning: 2 file attributes too long to carry on are left out\n");
    EXPECT_EQ(fixture::ReadFile(output).find("%TF"), std::string::npos);
}

// An attribute with bytes that only the middle of a file may hold would come first in the
// output, which would then not load: it is left out and told.
TEST_F(CliTest, ConvertLeavesOutAttributesThatWouldMakeItsOutputUnreadable) {
    std::string input = fixture::WriteTemp("G04 " + std::string(600, 'c') + "*\n%FSLAX24Y24*%\n%MOIN*%\n"
                                           "%TF.ProjectId,caf\xC3\xA9\x1B,rev?*%\n%ADD10C,0.01*%\nD10*\nX0Y0D03*\n" +
                                           "G04 " + std::string(600, 'c') + "*\nM02*\n");
    ASSERT_EQ(RunTool({"info", input}).status, 0);
    std::string output = fixture::TempPath();
    ToolRun run = RunTool({"convert", input, "-o", output});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "gbr: " + output + ": warning: a file attribute holding bytes that are not text is left out\n");
    ToolRun again = RunTool({"info", output});
    EXPECT_EQ(again.status, 0) << again.err;
}

TEST_F(CliTest, ConvertRefusesBeforeWriting) {
    std::string binary = fixture::WriteTemp(kBinary, ".png");
    std::string output = fixture::TempPath();
    // The output is checked before anything is loaded, so a missing input is not reached.
    std::string nowhere = fixture::TempPath("") + "/sub/out.gbr";
    ToolRun badOutput = RunTool({"convert", fixture::TempPath(), "-o", nowhere});
    EXPECT_NE(badOutput.status, 0);
    EXPECT_EQ(badOutput.err.rfind("gbr: " + nowhere + ": ", 0), 0u) << badOutput.err;

    // The output path is a good one here, so the refusal comes from the input, and the absent file
    // shows that nothing was written before the load had succeeded.
    ToolRun badInput = RunTool({"convert", binary, "-o", output});
    EXPECT_NE(badInput.status, 0);
    EXPECT_EQ(badInput.err, "gbr: " + binary + ": a binary file, not Gerber text\n");
    EXPECT_FALSE(fs::exists(output));

    // The same output path serves again, as the refusal above left no file there.
    ToolRun nothingDrawn = RunTool({"convert", fixture::WriteTemp(kNothingDrawn), "-o", output});
    EXPECT_NE(nothingDrawn.status, 0);
    EXPECT_FALSE(fs::exists(output));
}

TEST_F(CliTest, InfoGivesTheBoxInTheFileUnitsOrThoseAskedFor) {
    // One board in inches, as the bundled example keeps it at drawing scale 10 over three layers,
    // and in millimetres.
    std::string example = std::string(GBR_SOURCE_DIR) + "/examples/board.gbr";
    std::string metric = fixture::WriteTemp("%FSLAX33Y33*%\n%MOMM*%\n%ADD10C,0.1*%\nD10*\nX0Y0D02*\nX50800Y25400D01*\nM02*\n");
    struct Case {
        std::string file, units, rows;
    } cases[] = {
        {example, "", "units           inches, drawing scale 10\n"},
        {example, "", "layers          3 (Layer1)\n"},
        {example, "", "bounding box    (-0.005, -0.005) to (2.005, 1.205) in\n"},
        {example, "mm", "bounding box    (-0.127, -0.127) to (50.927, 30.607) mm\n"},
        {metric, "", "units           millimetres, drawing scale 1\n"},
        {metric, "", "coordinates     3.3 (integer.decimal digits)\n"},
        {metric, "", "bounding box    (-0.05, -0.05) to (50.85, 25.45) mm\n"},
        {metric, "in", "bounding box    (-0.001969, -0.001969) to (2.001969, 1.001969) in\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rows);
        std::vector<std::string> arguments = {"info", c.file};
        if (!c.units.empty()) arguments.insert(arguments.end(), {"--units", c.units});
        ToolRun run = RunTool(arguments);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find(c.rows), std::string::npos) << run.out;
    }
}

TEST_F(CliTest, StandardInputAndOutput) {
    std::string board = fixture::WriteTemp(kFourShapes);
    ToolRun info = RunTool({"info", "-"}, board);
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("file            standard input\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("objects         4 "), std::string::npos) << info.out;

    // Standard output carries the drawing itself here, so any other text printed there would end
    // up in the Gerber file.
    ToolRun convert = RunTool({"convert", "-", "-o", "-"}, board);
    ASSERT_EQ(convert.status, 0) << convert.err;
    // The converted text is put in a file only to serve as standard input. Five lines mean the
    // summary and the four shapes came through.
    ToolRun again = RunTool({"dump", "-"}, fixture::WriteTemp(convert.out));
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(Lines(again.out).size(), 5u) << again.out;

    ToolRun png = RunTool({"render", board, "-o", "-", "--width", "40"});
    EXPECT_EQ(png.status, 0) << png.err;
    // These eight bytes are the PNG signature. Its mix of line ends would show if the output had
    // been treated as text on the way.
    EXPECT_EQ(png.out.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    ToolRun svg = RunTool({"svg", "-", "-o", "-"}, board);
    EXPECT_EQ(svg.status, 0) << svg.err;
    EXPECT_NE(svg.out.find("<svg"), std::string::npos);
    // A dash taken for a file name would have left a file called "-" in the working directory,
    // which the tool shares with this test.
    EXPECT_FALSE(fs::exists("-"));
}

TEST_F(CliTest, MessagesSayWhereAndWhat) {
    // A statement the reader cannot read: the load fails there, and the message points at it.
    std::string broken = fixture::WriteTemp("%FSLAX24Y24*%\n%MOIN*%\n%ADD10C,0.01*%\nD10*\nX0Y0D02*\nX100Y0D01*\n"
                                            "%ADD11C,abc*%\nX5Y5D01*\nM02*\n");
    ToolRun stopped = RunTool({"dump", broken});
    EXPECT_EQ(stopped.status, 1);
    EXPECT_EQ(stopped.err, "gbr: " + broken + ":7:9: the reader stopped in this statement, and the load failed: ADD11C,abc*\n");
    // An attribute cut off by the end of the file, however early, is named as such even when
    // shapes were drawn before it.
    for (const char* cut : {"%TF", "%TF.Part,Sin"}) {
        std::string file = fixture::WriteTemp("%FSLAX24Y24*%\n%MOIN*%\n%ADD10C,0.01*%\nD10*\nX0Y0D03*\n" + std::string(cut));
        ToolRun run = RunTool({"dump", file});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "gbr: " + file + ":6:" + std::to_string(std::strlen(cut)) +
                               ": the reader stopped in this statement, and the load failed: " + std::string(cut + 1) + "\n");
    }

    // A statement the reader can read but will not carry out: the message says why.
    const std::string head = "%FSLAX24Y24*%\n%MOIN*%\n%ADD10C,0.01*%\nD10*\nX0Y0D03*\n";
    struct Refused {
        const char* text;
        const char* at;  // line and column
        const char* why;
        const char* statement;
    } refusals[] = {
        {"%SRX0Y2I1J1*%", "6:12", "the step and repeat (SR) asks for 0 repeats along an axis; repeats are whole numbers of 1 or more",
         "SRX0Y2I1J1*"},
        {"%SRX1000Y1000I1J1*%", "6:18", "the step and repeat (SR) asks for 1000000 copies, above the limit of 100000",
         "SRX1000Y1000I1J1*"},
        {"%SRX2Y2Q1*%", "6:8", "the step and repeat (SR) cannot be read: it takes X and Y repeats and I and J steps", "SRX2Y2Q1*"},
        {"%ABD3*%", "6:5", "the aperture block (AB) needs an aperture number of D10 or more", "ABD3*"},
        {"%ABD12*%\nD12*\nX5Y5D03*", "8:8", "aperture block D12 is flashed inside its own definition", "X5Y5D03*"},
    };
    for (const Refused& r : refusals) {
        std::string file = fixture::WriteTemp(head + r.text + "\n%AB*%\nM02*\n");
        ToolRun run = RunTool({"dump", file});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "gbr: " + file + ":" + r.at + ": " + r.why + ", so the load was refused: " + r.statement + "\n");
    }

    // A load past its limit of work names the limit, what it counts, where it was reached and how
    // to raise it, in every command that loads; the drill reader keeps the same limit. Raised, the
    // file loads. The drawing's one layer counts 16 objects, its rectangles 1.125 each.
    std::string many = fixture::WriteTemp(head + "X1Y1D03*\nX2Y2D03*\nX3Y3D03*\nM02*\n");
    const std::string past = "gbr: " + many + ":8:8: the drawing needs more than 19 objects' worth of work (a layer "
                             "counts as 16, a polygon one more for every three points), the limit of one load, so the "
                             "load was stopped here (--max-objects N raises the limit): X3Y3D03*\n";
    for (std::vector<std::string> command :
         {std::vector<std::string>{"dump", many}, {"convert", many, "-o", fixture::TempPath(".gbr")},
          {"render", many, "-o", fixture::TempPath(".png")}, {"svg", many, "-o", fixture::TempPath(".svg")}}) {
        command.insert(command.end(), {"--max-objects", "19"});
        ToolRun run = RunTool(command);
        EXPECT_EQ(run.status, 1) << command[0];
        EXPECT_EQ(run.err, past) << command[0];
    }
    EXPECT_EQ(RunTool({"dump", many, "--max-objects", "20"}).status, 0);
    EXPECT_EQ(RunTool({"dump", many, "--max-objects", "0"}).status, 2);
    std::string drill = fixture::WriteTemp("M48\nMETRIC\nT1C1.0\n%\nT1\nX1.Y1.\nX2.Y2.\nX3.Y3.\nM30\n", ".drl");
    ToolRun drilled = RunTool({"dump", drill, "--max-objects", "2"});
    EXPECT_EQ(drilled.status, 1);
    EXPECT_EQ(drilled.err, "gbr: " + drill + ":8: the drawing needs more than 2 objects' worth of work (a layer counts as 16, a polygon one more for every three points), the limit of one load, so the load "
                           "was stopped at this line (--max-objects N raises the limit)\n");

    // An octagon macro whose size has a group that is not closed: the load goes on, and the tool
    // warns at the macro's line, whichever line selects it.
    std::string octagon = fixture::WriteTemp("%FSLAX24Y24*%\n%MOIN*%\n%AMOCT*\n5,1,8,0,0,(1.08239X$1,22.5*%\n%ADD12OCT,0.05*%\n"
                                             "%ADD10C,0.01*%\nD10*\nX0Y0D02*\nX100Y0D01*\nD12*\nX5Y5D03*\nM02*\n");
    const std::string warning = "gbr: " + octagon + ":3: warning: the values of macro OCT stop at ','";
    for (std::vector<std::string> command : {std::vector<std::string>{"info", octagon}, {"dump", octagon},
                                             {"render", octagon, "-o", fixture::TempPath(".png")},
                                             {"render", octagon, "-o", fixture::TempPath(".png"), "--host-pens"},
                                             {"svg", octagon, "-o", fixture::TempPath(".svg")}}) {
        ToolRun warned = RunTool(command);
        EXPECT_EQ(warned.status, 0) << command[0];
        EXPECT_EQ(Lines(warned.err).size(), 1u) << warned.err;
        EXPECT_EQ(warned.err.rfind(warning, 0), 0u) << warned.err;
    }

    // What is read and not drawn, in the order of its lines; the exit status stays 0.
    std::string skipped = fixture::WriteTemp("%FSLAX24Y24*%\n%MOIN*%\n%ADD10C,0.01*%\n%IR45*%\nD10*\nX0Y0D02*\n"
                                             "X100Y0D01*\n%SR*%\nD11*\nX5Y5D03*\n%KOC*%\nX5Y5D03");
    ToolRun told = RunTool({"dump", skipped});
    EXPECT_EQ(told.status, 0);
    EXPECT_EQ(told.err, "gbr: " + skipped + ":4: warning: image rotation (IR) turns by 0, 90, 180 or 270 degrees only, so this one is not applied: the image is drawn unturned\n"
                        "gbr: " + skipped + ":9: warning: D11 is selected but was never defined, so what is drawn after it takes the aperture selected before it\n"
                        "gbr: " + skipped + ":11: warning: knockout (KO) is not applied: nothing is cleared around what follows it\n"
                        "gbr: " + skipped + ":12: warning: the file has no M02 to end it, so it may have been cut short\n"
                        "gbr: " + skipped + ":12: warning: the file ends inside a statement, without its closing * or %: X5Y5D03\n");

    ToolRun version = RunTool({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("gbr ", 0), 0u) << version.out;
    for (std::vector<std::string> usage : {std::vector<std::string>{"info"}, {"info", broken, "--units", "cm"}, {"nonsense"}}) {
        EXPECT_EQ(RunTool(usage).status, 2) << usage[0];
    }
}

// ---- Outputs ----

std::string NewFolder() {
    std::string folder = fixture::TempPath("");
    fs::create_directories(folder);
    return folder;
}

// What is in a folder besides `keep`: what a run left behind.
std::vector<std::string> Others(const std::string& folder, const std::set<std::string>& keep) {
    std::vector<std::string> others;
    for (const auto& entry : fs::directory_iterator(folder)) {
        std::string name = entry.path().filename().string();
        if (!keep.count(name)) others.push_back(name);
    }
    return others;
}

bool IsRoot() { return ::geteuid() == 0; }

bool HasSetpriv() { return std::system("command -v setpriv >/dev/null 2>&1") == 0; }

// A board of many pads, whose outputs of every kind take more than a few kilobytes.
std::string ManyPads() {
    std::string text = "%FSLAX24Y24*%\n%MOIN*%\n%ADD10C,0.0100*%\nD10*\n";
    for (int i = 0; i < 3000; ++i) text += "X" + std::to_string(i * 37 % 20000) + "Y" + std::to_string(i * 91 % 20000) + "D03*\n";
    return text + "M02*\n";
}

// Every command that writes a file, to every kind of target: what it reports, and that nothing
// the tool did not make is changed or removed, nor anything of its own left behind.
TEST_F(CliTest, OutputTargets) {
    const std::string older = "an older file\n";
    struct Target {
        const char* name;
        int status;
        const char* says;  // in the one stderr line of a failure
    };
    const Target targets[] = {
        {"a new file", 0, ""},
        {"an older file", 0, ""},
        {"an older file with another name", 0, ""},
        {"an older file and a failing load", 1, "nothing to draw"},
        {"an older file and a write that fails", 1, "a write failed: File too large"},
        {"a full device", 1, "a write failed: No space left on device"},
        {"a FIFO", 0, ""},
        {"standard output", 0, ""},
        {"standard output by name", 0, ""},
        {"a closed descriptor by name", 1, ": could not be written: Bad file descriptor"},
        {"a link to a closed descriptor", 1, ": could not be written: Bad file descriptor"},
        {"a link to a name not there yet", 0, ""},
        {"a link into a folder not there", 1, "does not exist"},
        {"a long name", 0, ""},
        {"a folder that is not writable", 1, "no temporary file could be made in the output folder"},
    };
    const std::string manyPads = ManyPads();
    for (const char* command : {"render", "svg", "convert"}) {
        for (const Target& target : targets) {
            SCOPED_TRACE(std::string(command) + " to " + target.name);
            std::string name = target.name;
            // A folder the user nobody can reach, for the run that is not root's.
            char made[] = "/tmp/gbr-outputs-XXXXXX";
            ASSERT_NE(::mkdtemp(made), nullptr);
            std::string folder = made;
            ::chmod(folder.c_str(), 0755);
            std::string board = folder + "/board.gbr";
            std::ofstream(board) << (name.find("failing") != std::string::npos ? kNothingDrawn
                                     : name.find("write that fails") != std::string::npos ? manyPads.c_str()
                                                                                          : kFourShapes);
            ::chmod(board.c_str(), 0644);
            std::string output = folder + "/out";
            std::set<std::string> keep = {"board.gbr", "out", "copy", "other", "link"};
            std::string prefix, reader;
            if (name.rfind("an older file", 0) == 0) {
                std::ofstream(output) << older;
                ::chmod(output.c_str(), 0604);
            }
            if (name == "an older file with another name") {
                ASSERT_EQ(::link(output.c_str(), (folder + "/other").c_str()), 0);
            }
            // The shell's limit on file sizes: the write past it fails, as on a full disk.
            if (name == "an older file and a write that fails") prefix = "ulimit -f 8; ";
            if (name == "a full device") {
                // Made here, never in /dev: a tool that removed it would remove only this.
                if (!IsRoot()) {
                    std::printf("  skipped %s to a full device: mknod needs root\n", command);
                    continue;
                }
                ASSERT_EQ(::mknod(output.c_str(), S_IFCHR | 0666, makedev(1, 7)), 0) << std::strerror(errno);
            }
            if (name == "a FIFO") {
                ASSERT_EQ(::mkfifo(output.c_str(), 0644), 0);
                reader = "cat " + Quoted(output) + " > " + Quoted(folder + "/copy") + " & ";
            }
            if (name == "standard output") output = "-";
            // Standard output is a file here: written through the descriptor, not replaced.
            if (name == "standard output by name") output = "/dev/stdout";
            // Descriptor 7 is closed for the tool: nothing of that name may be made or replaced.
            if (name.find("closed descriptor") != std::string::npos) prefix = "exec 7>&-; ";
            if (name == "a closed descriptor by name") output = "/dev/fd/7";
            std::string link = folder + "/link";
            if (name == "a link to a closed descriptor") {
                ASSERT_EQ(::symlink("/proc/self/fd/7", link.c_str()), 0);
            }
            if (name == "a link to a name not there yet") {
                ASSERT_EQ(::symlink("out", link.c_str()), 0);
            }
            if (name == "a link into a folder not there") {
                ASSERT_EQ(::symlink("nowhere/out", link.c_str()), 0);
            }
            if (name.rfind("a link", 0) == 0) output = link;
            // As long as a name may be: its temporary's name must fit as well.
            if (name == "a long name") output = folder + "/" + std::string(NAME_MAX, 'n'), keep.insert(std::string(NAME_MAX, 'n'));
            if (name == "a folder that is not writable") {
                output = folder + "/locked/out";
                fs::create_directories(folder + "/locked");
                ::chmod((folder + "/locked").c_str(), 0555);
                keep.insert("locked");
                // Root writes everywhere: the tool runs as nobody, who may not.
                if (IsRoot()) {
                    if (!HasSetpriv()) {
                        std::printf("  skipped %s to a folder that is not writable: root, and no setpriv\n", command);
                        continue;
                    }
                    prefix = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
                }
            }
            ToolRun run = RunTool({command, board, "-o", output}, "", reader + prefix);
            EXPECT_EQ(run.status, target.status) << run.err;
            if (target.status == 0) {
                EXPECT_EQ(run.err, "");
            } else {
                EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
                EXPECT_NE(run.err.find(target.says), std::string::npos) << run.err;
            }
            struct stat status = {}, link_status = {};
            bool linked = ::lstat(link.c_str(), &link_status) == 0;
            if (name == "a new file" || name == "a long name") {
                EXPECT_GT(fs::file_size(output), 0u);
            }
            if (name == "an older file" || name == "an older file with another name") {
                std::string now = fixture::ReadFile(folder + "/out");
                EXPECT_NE(now, older);
                ASSERT_EQ(::stat((folder + "/out").c_str(), &status), 0);
                EXPECT_EQ(status.st_mode & 07777, 0604u);
                // Both names still name one file, which holds the new picture.
                if (name == "an older file with another name") {
                    EXPECT_EQ(status.st_nlink, 2u);
                    EXPECT_EQ(fixture::ReadFile(folder + "/other"), now);
                }
            }
            if (name == "an older file and a failing load" || name == "an older file and a write that fails") {
                EXPECT_EQ(fixture::ReadFile(output), older);
            }
            if (name == "a full device") {
                EXPECT_TRUE(::stat(output.c_str(), &status) == 0 && S_ISCHR(status.st_mode));
            }
            if (name == "a FIFO") {
                EXPECT_TRUE(::stat(output.c_str(), &status) == 0 && S_ISFIFO(status.st_mode));
                // The reader runs on after the tool's run; it has the bytes once it ends.
                for (int i = 0; i < 200 && fs::file_size(folder + "/copy") == 0; ++i) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
                EXPECT_GT(fs::file_size(folder + "/copy"), 0u);
            }
            if (name == "standard output" || name == "standard output by name") {
                EXPECT_FALSE(run.out.empty());
            }
            if (name.rfind("a link", 0) == 0) {
                // The link stays a link; written through, it leads to the new file.
                EXPECT_TRUE(linked && S_ISLNK(link_status.st_mode));
                EXPECT_EQ(fs::exists(folder + "/out"), name == "a link to a name not there yet");
            }
            if (name == "a folder that is not writable") {
                EXPECT_TRUE(Others(folder + "/locked", {}).empty());
                ::chmod((folder + "/locked").c_str(), 0755);
            }
            std::vector<std::string> left = Others(folder, keep);
            EXPECT_TRUE(left.empty()) << left.front();
            fs::remove_all(folder);
        }
    }

    // /dev/stdout names the descriptor the shell opened: a file there is appended to, as the
    // shell asked, not replaced by a new one.
    std::string log = fixture::WriteTemp("before\n", ".log");
    std::string command = Quoted(ToolPath()) + " render " + Quoted(fixture::WriteTemp(kFourShapes)) +
                          " --width 20 -o /dev/stdout >>" + Quoted(log);
    EXPECT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(fixture::ReadFile(log).rfind("before\n\x89PNG", 0), 0u);
}

// The tool's temporary files in a folder: hidden, named after the target.
std::vector<std::string> TemporariesOf(const std::string& folder, const std::string& target) {
    std::vector<std::string> found;
    for (const std::string& name : Others(folder, {})) {
        if (name.rfind("." + target + "-", 0) == 0) found.push_back(name);
    }
    return found;
}

// What is put at the output's name while the tool writes, where there was nothing or an older
// file, is left as it is: the output fails and says why.
TEST_F(CliTest, WhatAppearsAtTheTargetMeanwhileIsLeftAlone) {
    for (bool older : {false, true}) {
        SCOPED_TRACE(older ? "another file in the older one's place" : "a FIFO where nothing was");
        std::string folder = NewFolder(), board = folder + "/board.gbr", output = folder + "/out.png";
        std::ofstream(board) << kFourShapes;
        if (older) std::ofstream(output) << "older\n";
        // A picture that takes a while to write.
        std::string err = fixture::TempPath(".err");
        pid_t child = ::fork();
        if (child == 0) {
            int null = ::open("/dev/null", O_WRONLY), said = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(null, 1);
            ::dup2(said, 2);
            ::execl(ToolPath().c_str(), "gbr", "render", board.c_str(), "-o", output.c_str(), "--width", "6000", "--height",
                    "6000", (char*)nullptr);
            ::_exit(127);
        }
        ASSERT_GT(child, 0);
        for (int i = 0; i < 2000 && TemporariesOf(folder, "out.png").empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        std::vector<std::string> temporaries = TemporariesOf(folder, "out.png");
        bool put = false;
        if (older) {
            std::ofstream(folder + "/other") << "another\n";
            put = ::rename((folder + "/other").c_str(), output.c_str()) == 0;
        } else {
            put = ::mkfifo(output.c_str(), 0644) == 0;
        }
        // Still there, the temporary has not been renamed yet: the tool must find what was put.
        bool before = put && temporaries.size() == 1 && !TemporariesOf(folder, "out.png").empty();
        int status = 0;
        ::waitpid(child, &status, 0);
        if (!before) {
            fs::remove_all(folder);
            GTEST_SKIP() << "the tool finished before the test could put something at its output";
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
        EXPECT_EQ(fixture::ReadFile(err), "gbr: " + output + ": changed while the output was being written, and is left as it is\n");
        struct stat there = {};
        ASSERT_EQ(::lstat(output.c_str(), &there), 0);
        if (older) {
            EXPECT_EQ(fixture::ReadFile(output), "another\n");
        } else {
            EXPECT_TRUE(S_ISFIFO(there.st_mode));
        }
        EXPECT_TRUE(TemporariesOf(folder, "out.png").empty());
        fs::remove_all(folder);
    }
}

// A write to standard output that fails is told once, with its reason, and fails the command; a
// standard stream closed when the tool starts is told as closed.
TEST_F(CliTest, StandardStreamErrorsAreReported) {
    std::string board = fixture::WriteTemp(kFourShapes);
    std::string drill = fixture::WriteTemp("M48\nMETRIC\nT1C0.8\n%\nT1\nX1.0Y1.0\nM30\n", ".drl");
    const std::string full = "gbr: standard output: a write failed: No space left on device\n";
    const std::string closed = "gbr: standard output: a write failed: Bad file descriptor\n";
    const std::string refused = "gbr: standard output: could not be written: Bad file descriptor\n";
    struct Case {
        std::vector<std::string> command;
        std::string redirection, says;
    } cases[] = {
        {{"info", board}, ">/dev/full", full},
        {{"info", board, "--json"}, ">/dev/full", full},
        {{"info", drill}, ">/dev/full", full},
        {{"info", drill, "--json"}, ">/dev/full", full},
        {{"dump", board}, ">/dev/full", full},
        {{"--version"}, ">/dev/full", full},
        {{"info", "--help"}, ">/dev/full", full},
        {{"render", board, "-o", "-"}, ">/dev/full", full},
        {{"svg", board, "-o", "-"}, ">/dev/full", full},
        {{"convert", board, "-o", "-"}, ">/dev/full", full},
        {{"info", board}, ">&-", closed},
        {{"render", board, "-o", "-"}, ">&-", refused},
        // By a name that leads to /proc, where a tool gone wrong could make nothing: never by
        // /dev/stdout, which such a tool run by root would replace.
        {{"svg", board, "-o", "/dev/fd/1"}, ">&-", "gbr: /dev/fd/1: could not be written: Bad file descriptor\n"},
        {{"convert", board, "-o", "-"}, ">&-", refused},
        {{"info", "-"}, "<&- >/dev/null", "gbr: standard input: could not be read: Bad file descriptor\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command[0] + " " + c.command.back() + " " + c.redirection);
        std::string err = fixture::TempPath(".err");
        std::string line = Quoted(ToolPath());
        for (const std::string& argument : c.command) line += " " + Quoted(argument);
        int raw = std::system((line + " " + c.redirection + " 2>" + Quoted(err)).c_str());
        EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 1);
        EXPECT_EQ(fixture::ReadFile(err), c.says);
    }
}

// The tool in a process of its own, with standard input from a pipe the test writes into and
// $TMPDIR set; the signals the test sends start at their defaults, whatever the test runner set.
pid_t StartTool(const std::vector<std::string>& arguments, const std::string& temporary, int* input) {
    int pipe[2];
    if (::pipe(pipe) != 0) return -1;
    pid_t child = ::fork();
    if (child == 0) {
        ::dup2(pipe[0], 0);
        ::close(pipe[0]);
        ::close(pipe[1]);
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT}) ::signal(signal, SIG_DFL);
        struct rlimit noCore = {0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);  // SIGQUIT would leave a core file
        ::setenv("TMPDIR", temporary.c_str(), 1);
        std::vector<char*> argv = {(char*)"gbr"};
        for (const std::string& argument : arguments) argv.push_back((char*)argument.c_str());
        argv.push_back(nullptr);
        ::execv(ToolPath().c_str(), argv.data());
        ::_exit(127);
    }
    ::close(pipe[0]);
    *input = pipe[1];
    return child;
}

// Signals while standard input is being copied end the tool as they say, and leave no copy.
TEST_F(CliTest, SignalsLeaveNoTemporaryFile) {
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(strsignal(signal));
        std::string temporary = NewFolder();
        int input = -1;
        pid_t child = StartTool({"info", "-"}, temporary, &input);
        ASSERT_GT(child, 0);
        const std::string head = "%FSLAX24Y24*%\n%MOIN*%\n";
        EXPECT_EQ(::write(input, head.data(), head.size()), (ssize_t)head.size());
        for (int i = 0; i < 500 && Others(temporary, {}).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(Others(temporary, {}).size(), 1u) << "the copy of standard input was not made";
        ::kill(child, signal);
        int status = 0;
        ::waitpid(child, &status, 0);
        ::close(input);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
        EXPECT_TRUE(Others(temporary, {}).empty());
    }

    // A reader that stops early: the tool ends on SIGPIPE, or on the write error where that
    // signal is ignored, and its copy of standard input goes either way.
    std::string many = "%FSLAX24Y24*%\n%MOIN*%\n%ADD10C,0.01*%\nD10*\n";
    for (int i = 0; i < 20000; ++i) many += "X" + std::to_string(i) + "Y0D03*\n";
    std::string board = fixture::WriteTemp(many + "M02*\n");
    std::string temporary = NewFolder();
    std::string command = "TMPDIR=" + Quoted(temporary) + " " + Quoted(ToolPath()) + " dump - <" + Quoted(board) +
                          " 2>/dev/null | head -c 100 >/dev/null";
    std::system(command.c_str());
    EXPECT_TRUE(Others(temporary, {}).empty());

    // A copy that grows past the file size limit fails as a full disk would, and goes too.
    ToolRun limited = RunTool({"info", "-"}, board, "ulimit -f 8; TMPDIR=" + Quoted(temporary) + " ");
    EXPECT_EQ(limited.status, 1);
    EXPECT_NE(limited.err.find(": File too large\n"), std::string::npos) << limited.err;
    EXPECT_TRUE(Others(temporary, {}).empty());
}

TEST_F(CliTest, UsageErrorsNameWhatIsWrong) {
    std::string board = fixture::WriteTemp(kFourShapes);
    struct Case {
        std::vector<std::string> arguments;
        std::string says;
    } cases[] = {
        {{"nonsense"}, "gbr: nonsense: no such command; the commands are info, dump, render, svg or convert\n"},
        {{"info", board, "--bogus"}, "gbr: info: unknown option --bogus (gbr info --help tells more)\n"},
        // An option before the command is gbr's, whatever follows it.
        {{"--bogus"}, "gbr: unknown option --bogus (gbr --help tells more)\n"},
        {{"-x", "info", board}, "gbr: unknown option -x (gbr --help tells more)\n"},
        {{"--version", "nonsense"}, "gbr: nonsense: no such command; the commands are info, dump, render, svg or convert\n"},
        {{}, "gbr: a command is needed: info, dump, render, svg or convert (gbr --help tells more)\n"},
        {{"info"}, "gbr: info: FILE is required (gbr info --help tells more)\n"},
    };
    for (const Case& c : cases) {
        ToolRun run = RunTool(c.arguments);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, c.says);
    }
    // A temporary file that cannot be made names its folder.
    ToolRun nowhere = RunTool({"info", "-"}, board, "TMPDIR=/nonexistent ");
    EXPECT_EQ(nowhere.status, 1);
    EXPECT_EQ(nowhere.err, "gbr: standard input: no temporary file could be made in /nonexistent: No such file or directory\n");
}

// A drill file, known by its content whatever its name, is read by the drill reader: info gives
// its format, plating, tools and holes, dump its objects, warnings name their lines, and convert
// refuses it.
TEST_F(CliTest, DrillFilesAreReadByTheDrillReader) {
    std::string drill = fixture::WriteTemp("M48\n;TYPE=PLATED\nMETRIC,TZ,000.000\nT01C0.800\nT02C1.5\n%\nT01\nX10000Y10000\nR2X1000\n"
                                           "T02\nX0Y0G85X5000Y0\nT03\nX1000Y1000\nM30\n",
                                           ".txt");
    const std::string warning = "gbr: " + drill + ":12: warning: T3 is selected but never given a diameter: its holes "
                                "are drawn as points\n";
    ToolRun info = RunTool({"info", drill});
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_EQ(info.err, warning);
    const char* const rows[] = {
        "RS-274X         no (an Excellon drill file)\n",
        "units           millimetres (from the header), drawing scale 1e+05\n",
        "coordinates     3.3 (integer.decimal digits) from the header, leading zeros omitted from the header\n",
        "plating         plated (from the ;TYPE comments)\n",
        "tools           3\n",
        "  T1    0.8 mm         holes 3       slots 0     plated\n",
        "  T2    1.5 mm         holes 0       slots 1     plated\n",
        "  T3    unknown        holes 1       slots 0     not stated\n",
        "holes           4\nslots           1\n",
        "objects         5 (line 1, circle 4)\n",
        "bounding box    (-0.75, -0.75) to (12.4, 10.4) mm\n",
    };
    for (const char* row : rows) EXPECT_NE(info.out.find(row), std::string::npos) << row << info.out;

    ToolRun json = RunTool({"info", drill, "--json", "--units", "in"});
    EXPECT_EQ(json.status, 0);
    EXPECT_TRUE(IsJson(json.out)) << json.out;
    for (const char* field : {"\"excellon\": true", "\"holes\": 4", "\"slots\": 1", "\"zeros\": \"leading zeros omitted\"",
                              "{\"number\": 2, \"diameter\": 1.5, \"plating\": \"plated\", \"holes\": 0, \"slots\": 1",
                              "\"warnings\": [{\"line\": 12,", "\"boxUnits\": \"in\"",
                              // -0.75, 12.4 and 10.4 mm to the file's thousandth of a millimetre, in inches
                              "\"box\": [-0.02953, -0.02953, 0.48819, 0.40945]"}) {
        EXPECT_NE(json.out.find(field), std::string::npos) << field << "\n" << json.out;
    }

    ToolRun dump = RunTool({"dump", drill});
    EXPECT_EQ(dump.status, 0);
    std::vector<std::string> lines = Lines(dump.out);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "{\"result\": 1, \"layers\": [\"" + fs::path(drill).filename().string() + "\"], \"objects\": 5}");
    EXPECT_EQ(lines[1], R"({"layer": 0, "kind": "circle", "colour": 200, "pen": [1, 1], "penStyle": 5, "fill": 200, "rotation": 0, "centre": [1e+06, 1e+06], "radius": 40000})");
    EXPECT_EQ(lines[4], R"({"layer": 0, "kind": "line", "colour": 200, "pen": [150000, 150000], "rotation": 0, "from": [0, 0], "to": [5e+05, 0]})");

    std::string output = fixture::TempPath();
    ToolRun convert = RunTool({"convert", drill, "-o", output});
    EXPECT_EQ(convert.status, 1);
    EXPECT_EQ(convert.err, "gbr: " + drill + ": an Excellon drill file: convert writes RS-274X from Gerber files only\n");
    EXPECT_FALSE(fs::exists(output));

    struct Failure {
        std::string text, says;
    } failures[] = {
        {"M48\nMETRIC\nT1C1\n%\nT1\nX0Y0\nR99999999X1.\nM30\n", ":7: the drill reader stopped at this line, and the load failed: a repeat of R99999999 holes"},
        {"M48\nMETRIC\nT1C1\n%\nM30\n", ": nothing to draw: the drill file has no holes or slots"},
    };
    for (const Failure& f : failures) {
        std::string path = fixture::WriteTemp(f.text, ".drl");
        for (const char* command : {"info", "dump"}) {
            ToolRun run = RunTool({command, path});
            SCOPED_TRACE(std::string(command) + " " + f.text);
            EXPECT_EQ(run.status, 1);
            EXPECT_NE(run.err.find("gbr: " + path + f.says), std::string::npos) << run.err;
        }
    }
}

}  // namespace

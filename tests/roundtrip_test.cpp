// gbr convert of every corpus file that loads: the converted file draws the picture of the file it
// came from, at the same size. Both files are drawn at one resolution, in pixels per inch of the
// board, so that a file written at another scale or in other units shows as a picture of another
// size; once by gbr's own renderer and once by gerbv.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Common/tool.h"
#include "cli/inspect.h"
#include "host/filter.h"
#include "tests/support/fixtures.h"
#include "tests/support/pixels.h"
#include "tests/support/tool.h"

namespace {

// The longer side of the pictures, near enough: the resolution is chosen from the board's size.
constexpr double kPictureSide = 2000.0;
constexpr double kFewestDpi = 50.0, kMostDpi = 4000.0;
// Share of the ink of either picture that the other has within a pixel, at least.
constexpr double kAlike = 0.99;

// Ink of a picture drawn white on black: pixels more than half covered.
struct Picture {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> ink;
    bool At(int32_t x, int32_t y) const { return ink[(size_t)y * width + x] != 0; }
};

Picture ReadPicture(const std::string& path) {
    fixture::Pixels pixels = fixture::ReadPixels(path);
    Picture picture;
    picture.width = pixels.width;
    picture.height = pixels.height;
    for (uint32_t rgb : pixels.rgb) picture.ink.push_back(((rgb >> 16) & 0xFF) > 127 ? 1 : 0);
    return picture;
}

// gbr's picture of a file.
Picture OurPicture(const std::string& path, double dpi) {
    std::string png = fixture::TempPath(".png");
    fixture::ToolRun run = fixture::RunTool({"render", path, "-o", png, "--dpi", std::to_string(dpi), "--foreground",
                                             "#FFFFFF", "--background", "#000000"});
    EXPECT_EQ(run.status, 0) << run.err;
    Picture picture = ReadPicture(png);
    std::remove(png.c_str());
    return picture;
}

bool PeerPresent() {
    static const bool present = std::system("command -v gerbv >/dev/null 2>&1") == 0;
    return present;
}

// gerbv's picture of a file, and what it said on stderr. Its frame holds the ends of strokes but
// not the bulge of an arc beyond them: a border of a quarter of the board's size keeps arcs whole.
Picture PeerPicture(const std::string& path, double dpi, std::string* complaints) {
    std::string png = fixture::TempPath(".png"), err = fixture::TempPath(".err");
    std::string command = "gerbv -x png --dpi=" + std::to_string(dpi) + " -B 25 -b '#000000' -f '#FFFFFFFF' -o " +
                          fixture::Quoted(png) + " " + fixture::Quoted(path) + " >/dev/null 2>" + fixture::Quoted(err);
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    *complaints = fixture::ReadFile(err);
    Picture picture = ReadPicture(png);
    std::remove(png.c_str());
    std::remove(err.c_str());
    return picture;
}

// The box that holds a picture's ink: left, top, width, height; all 0 without ink.
struct InkBox {
    int32_t left = 0, top = 0, width = 0, height = 0;
};

InkBox InkOf(const Picture& p) {
    int32_t left = p.width, top = p.height, right = -1, bottom = -1;
    for (int32_t y = 0; y < p.height; ++y) {
        for (int32_t x = 0; x < p.width; ++x) {
            if (!p.At(x, y)) continue;
            left = std::min(left, x), right = std::max(right, x);
            top = std::min(top, y), bottom = std::max(bottom, y);
        }
    }
    if (right < 0) return {};
    return {left, top, right - left + 1, bottom - top + 1};
}

// Whether the picture has ink within a pixel of (x, y), counted from the corner `box`.
bool InkNear(const Picture& p, const InkBox& box, int32_t x, int32_t y) {
    for (int32_t v = box.top + y - 1; v <= box.top + y + 1; ++v) {
        for (int32_t u = box.left + x - 1; u <= box.left + x + 1; ++u) {
            if (u >= 0 && v >= 0 && u < p.width && v < p.height && p.At(u, v)) return true;
        }
    }
    return false;
}

// Share of both pictures' ink that the other has within a pixel, pixel for pixel from the corner
// of the ink, the second picture moved by (dx, dy).
double AgreementAt(const Picture& a, const InkBox& p, const Picture& b, InkBox q, int32_t dx, int32_t dy) {
    q.left += dx, q.top += dy;
    int64_t ink = 0, matched = 0;
    for (int32_t y = 0; y < p.height; ++y) {
        for (int32_t x = 0; x < p.width; ++x) {
            if (a.At(p.left + x, p.top + y)) ++ink, matched += InkNear(b, q, x, y);
        }
    }
    for (int32_t y = 0; y < q.height; ++y) {
        for (int32_t x = 0; x < q.width; ++x) {
            int32_t u = q.left + x, v = q.top + y;
            if (u >= 0 && v >= 0 && u < b.width && v < b.height && b.At(u, v)) ++ink, matched += InkNear(a, p, x, y);
        }
    }
    return ink == 0 ? 1.0 : (double)matched / (double)ink;
}

// The agreement of two pictures of one board at one resolution: each painter may place the board
// in its frame by its own measure, so the pictures are laid on each other by the corners of their
// ink, give or take a pixel either way for where each painter rounds an edge. Ink boxes further
// apart in either size than two pixels and half a percent agree on nothing: that is a board drawn
// at another size.
double Agreement(const Picture& a, const Picture& b) {
    InkBox p = InkOf(a), q = InkOf(b);
    if (p.width == 0 || q.width == 0) return p.width == q.width ? 1.0 : 0.0;
    auto apart = [](int32_t a, int32_t b) { return std::abs(a - b) > 2 + 0.005 * std::max(a, b); };
    if (apart(p.width, q.width) || apart(p.height, q.height)) return 0.0;
    double best = 0.0;
    for (int32_t dy = -1; dy <= 1; ++dy) {
        for (int32_t dx = -1; dx <= 1; ++dx) best = std::max(best, AgreementAt(a, p, b, q, dx, dy));
    }
    return best;
}

// The resolution at which the board's longer side is about kPictureSide pixels, from its
// geometry in a vector load.
double DpiFor(const std::string& path) {
    PelDrawing drawing = {};
    pelInitDrawing(&drawing);
    LoadRequest load = {};
    load.fileName = path.c_str();
    load.drawing = &drawing;
    load.loadMode = 1;
    ReaderReport report = {};
    InspectedBox box = {};
    bool any = ToolLoad(&load, nullptr, &report) == 1 && GeometryBounds(InspectDrawing(&drawing), &box);
    pelFreeDrawing(&drawing);
    double side = std::max(box.right - box.left, box.top - box.bottom) / report.drawingScale;
    double inches = report.millimetres ? side / 25.4 : side;
    if (!any || !(inches > 0.0)) return kFewestDpi;
    return std::round(std::clamp(kPictureSide / inches, kFewestDpi, kMostDpi));
}

std::string NameOf(const std::string& path) {
    return std::filesystem::path(path).lexically_relative(fixture::CorpusDir()).generic_string();
}

// Files that gerbv draws otherwise than gbr reads them, and why. gerbv's picture of such a
// converted file is held against gbr's picture of the original: it shows that gerbv reads the
// converted file as the board gbr read.
const std::map<std::string, std::string>& ReadersDiffer() {
    static const std::string kNotApplied = "gbr does not apply it yet, and warns that it does not: the converted file draws "
                                           "what gbr read";
    static const std::string kRectangleDraws =
        "strokes of rectangle apertures, which gbr sweeps as the standard does and gerbv draws otherwise";
    static const std::string kApertureHoles =
        "aperture holes, which gbr paints in the clear colour over what lies below, as the converted file does, where "
        "gerbv leaves them open";
    static const std::string kSingleQuadrant = "single-quadrant arcs (G74), which gerbv draws otherwise";
    static const std::string kRotatedMacros = "turned macro primitives, which gerbv draws otherwise";
    static const std::map<std::string, std::string> differ = {
        {"cad/zero-length-lines/charliewatch-v2.panel-F_Paste.gbr",
         "an outline macro of 107 parameters: gerbv keeps 102 and draws these pads as slivers"},
        {"gerbv-tests/include-file-1.gbx", "no aperture is defined: gerbv draws nothing, gbr strokes with its thinnest pen"},
        {"gerbv-tests/test-aperture-circle-1.gbx", kApertureHoles},
        {"gerbv-tests/test-aperture-circle-flash-1.gbx", kApertureHoles},
        {"gerbv-tests/test-aperture-obround-1.gbx", "strokes of obround apertures, which gbr draws with an oval nib"},
        {"gerbv-tests/test-aperture-obround-flash-1.gbx", kApertureHoles},
        {"gerbv-tests/test-aperture-polygon-flash-1.gbx", kApertureHoles},
        {"gerbv-tests/test-aperture-rectangle-1.gbx", kRectangleDraws},
        {"gerbv-tests/test-aperture-rectangle-flash-1.gbx", kApertureHoles},
        {"gerbv-tests/test-circular-interpolation-1.gbx", kSingleQuadrant},
        {"gerbv-tests/test-image-justify-1.gbx", "image justification (IJ): " + kNotApplied},
        {"gerbv-tests/test-layer-knockout-1.gbx", "knockout (KO): " + kNotApplied},
        {"gerbv-tests/test-layer-knockout-2.gbx", "knockout (KO): " + kNotApplied},
        {"gerbv-tests/test-layer-mode-1.gbx", "units that change between definitions and coordinates"},
        {"gerbv-tests/test-layer-rotation-1.gbx", "an image rotation (RO) that gbr does not know and gerbv applies"},
        {"gerbv-tests/test-layer-scale-factor-1.gbx", "a scale factor (SF), which gerbv applies to apertures as well"},
        {"tracespace/boards/8bit-mixtape/mixtape.gto", kRectangleDraws},
        {"tracespace/boards/bus-pirate/BusPirate-v3.6a-SSOP.pls", kRectangleDraws},
        {"tracespace/gerbers/arc-strokes/single-quadrant-I-to-II.gbr", kSingleQuadrant},
        {"tracespace/gerbers/arc-strokes/single-quadrant-II-to-III.gbr", kSingleQuadrant},
        {"tracespace/gerbers/arc-strokes/single-quadrant-III-to-IV.gbr", kSingleQuadrant},
        {"tracespace/gerbers/arc-strokes/single-quadrant-IV-to-I.gbr", kSingleQuadrant},
        {"tracespace/gerbers/arc-strokes/zero-length.gbr", "an arc of no length, which gerbv does not draw"},
        {"tracespace/gerbers/macro-primitives/moire-primitive.gbr", "moire primitives, which gerbv draws otherwise"},
        {"tracespace/gerbers/macro-primitives/rotated-lower-left-rect-primitive.gbr", kRotatedMacros},
        {"tracespace/gerbers/macro-primitives/rotated-outline-primitive.gbr", kRotatedMacros},
        {"tracespace/gerbers/macro-primitives/rotated-vector-primitive.gbr", kRotatedMacros},
        {"tracespace/gerbers/macros/clear-with-multiple-exposures.gbr", "macro exposures that gerbv does not draw"},
        {"tracespace/gerbers/step-repeats/multi-polarity-over-self.gbr",
         "copies of a block of both polarities, which gerbv lays level by level where gbr lays them copy by copy"},
    };
    return differ;
}

// Files whose converted picture gerbv cannot draw as the original, and why.
const std::map<std::string, std::string>& PeerCannotTell() {
    static const std::map<std::string, std::string> cannot = {
        {"cad/orcad/Assembly.art",
         "vector lines 0.0001 in wide: gerbv draws macro lines a pixel wide at least, and regions at their true width, "
         "which fades below a pixel"},
    };
    return cannot;
}

// What gerbv says on stderr, each message without the parts that change from run to run and
// from file to file: its process, the time, the file's name and the line.
std::set<std::string> Complaints(const std::string& text) {
    std::set<std::string> kinds;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) continue;
        line = std::regex_replace(line, std::regex(R"(\(process:[0-9]+\)|[0-9:.]{8,}|"[^"]*"|at line [0-9]+)"), "");
        kinds.insert(line);
    }
    return kinds;
}

// The file converted by the tool; empty when the file does not load.
struct Converted {
    std::string path;
    std::string err;
};

Converted ConvertWithTheTool(const std::string& path) {
    Converted converted;
    if (fixture::LoadPath(path).result != 1) return converted;
    std::string output = fixture::TempPath(".gbr");
    fixture::ToolRun run = fixture::RunTool({"convert", path, "-o", output});
    EXPECT_EQ(run.status, 0) << run.err;
    if (run.status == 0) converted.path = output;
    converted.err = run.err;
    return converted;
}

class RoundTrip : public ::testing::TestWithParam<std::string> {};

TEST_P(RoundTrip, ConvertedFileDrawsTheSamePictureAtTheSameSize) {
    const std::string& path = GetParam();
    if (path.empty()) GTEST_SKIP() << "corpus not found (set GBR_CORPUS)";
    Converted converted = ConvertWithTheTool(path);
    if (converted.path.empty()) GTEST_SKIP() << "does not load";
    // The save keeps every object: its only warnings would be of what it left out.
    EXPECT_EQ(converted.err.find(converted.path + ": warning"), std::string::npos) << converted.err;
    double dpi = DpiFor(path);
    Picture before = OurPicture(path, dpi), after = OurPicture(converted.path, dpi);
    double agreement = Agreement(before, after);
    InkBox was = InkOf(before), is = InkOf(after);
    std::printf("  %-64s %6.2f %% at %4.0f dpi: ink %dx%d, converted %dx%d\n", NameOf(path).c_str(), 100.0 * agreement,
                dpi, was.width, was.height, is.width, is.height);
    EXPECT_GE(agreement, kAlike) << NameOf(path) << " draws differently once converted";
    std::remove(converted.path.c_str());
}

// gerbv reads the converted file with no complaint that the original does not give, and draws
// it as it draws the original.
TEST_P(RoundTrip, PeerDrawsTheConvertedFileAsTheOriginal) {
    const std::string& path = GetParam();
    if (path.empty()) GTEST_SKIP() << "corpus not found (set GBR_CORPUS)";
    if (!PeerPresent()) GTEST_SKIP() << "gerbv is not installed (scripts/deps.sh installs it where it can)";
    Converted converted = ConvertWithTheTool(path);
    if (converted.path.empty()) GTEST_SKIP() << "does not load";
    double dpi = DpiFor(path);
    std::string said, saidAgain;
    Picture before = PeerPicture(path, dpi, &said), after = PeerPicture(converted.path, dpi, &saidAgain);
    std::set<std::string> complaints = Complaints(said);
    for (const std::string& complaint : Complaints(saidAgain)) {
        EXPECT_TRUE(complaints.count(complaint)) << NameOf(path) << ": gerbv says of the converted file: " << complaint;
    }
    auto differ = ReadersDiffer().find(NameOf(path));
    bool theirs = differ == ReadersDiffer().end();
    double agreement = Agreement(theirs ? before : OurPicture(path, dpi), after);
    InkBox was = InkOf(before), is = InkOf(after);
    std::printf("  %-64s %6.2f %% at %4.0f dpi: ink %dx%d, converted %dx%d%s\n", NameOf(path).c_str(), 100.0 * agreement,
                dpi, was.width, was.height, is.width, is.height, theirs ? "" : " (against gbr's picture)");
    if (!theirs) std::printf("  the readers differ: %s\n", differ->second.c_str());
    auto cannot = PeerCannotTell().find(NameOf(path));
    if (cannot != PeerCannotTell().end()) {
        std::printf("  gerbv cannot tell: %s\n", cannot->second.c_str());
    } else {
        EXPECT_GE(agreement, kAlike) << NameOf(path) << " draws differently in gerbv once converted";
    }
    std::remove(converted.path.c_str());
}

std::vector<std::string> Files() {
    std::vector<std::string> files = fixture::CorpusFiles();
    if (files.empty()) files.push_back("");
    return files;
}

std::string ShortName(const ::testing::TestParamInfo<std::string>& info) {
    if (info.param.empty()) return "absent";
    return fixture::FileTestName(info.param, info.index);
}

INSTANTIATE_TEST_SUITE_P(Corpus, RoundTrip, ::testing::ValuesIn(Files()), ShortName);

}  // namespace

// gbr convert of every corpus file that loads: the converted file draws the picture of the file it
// came from, at the same size. Both files are drawn at one resolution, in pixels per inch of the
// board, so that a file written at another scale or in other units shows as a picture of another
// size; once by gbr's own renderer and once by gerbv.
#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "Common/tool.h"
#include "cli/inspect.h"
#include "host/filter.h"
#include "tests/support/fixtures.h"
#include "tests/support/tool.h"

namespace {

// The longer side of the pictures, near enough: the resolution is chosen from the board's size.
constexpr double kPictureSide = 1000.0;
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
    Picture picture;
    cairo_surface_t* surface = cairo_image_surface_create_from_png(path.c_str());
    if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
        picture.width = cairo_image_surface_get_width(surface);
        picture.height = cairo_image_surface_get_height(surface);
        const uint8_t* data = cairo_image_surface_get_data(surface);
        int32_t stride = cairo_image_surface_get_stride(surface);
        for (int32_t y = 0; y < picture.height; ++y) {
            const uint32_t* row = (const uint32_t*)(data + (int64_t)y * stride);
            for (int32_t x = 0; x < picture.width; ++x) picture.ink.push_back(((row[x] >> 16) & 0xFF) > 127 ? 1 : 0);
        }
    }
    cairo_surface_destroy(surface);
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

// gerbv's picture of a file, without a border, and what it said on stderr.
Picture PeerPicture(const std::string& path, double dpi, std::string* complaints) {
    std::string png = fixture::TempPath(".png"), err = fixture::TempPath(".err");
    std::string command = "gerbv -x png --dpi=" + std::to_string(dpi) + " -B 0 -b '#000000' -f '#FFFFFFFF' -o " +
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

// Whether the picture has ink within a pixel of (x, y), counted from the corner of its ink.
bool InkNear(const Picture& p, const InkBox& box, int32_t x, int32_t y) {
    for (int32_t v = std::max(0, y - 1); v <= std::min(box.height - 1, y + 1); ++v) {
        for (int32_t u = std::max(0, x - 1); u <= std::min(box.width - 1, x + 1); ++u) {
            if (p.At(box.left + u, box.top + v)) return true;
        }
    }
    return false;
}

// Share of both pictures' ink that the other has within a pixel, pixel for pixel from the corner
// of the ink: each painter may place a board in its frame by its own measure, but at one
// resolution the ink of the same board has the same size. Ink boxes more than a pixel or two
// apart in either size agree on nothing.
double Agreement(const Picture& a, const Picture& b) {
    InkBox p = InkOf(a), q = InkOf(b);
    if (p.width == 0 || q.width == 0) return p.width == q.width ? 1.0 : 0.0;
    if (std::abs(p.width - q.width) > 2 || std::abs(p.height - q.height) > 2) return 0.0;
    int64_t ink = 0, matched = 0;
    for (int32_t y = 0; y < std::min(p.height, q.height); ++y) {
        for (int32_t x = 0; x < std::min(p.width, q.width); ++x) {
            if (a.At(p.left + x, p.top + y)) ++ink, matched += InkNear(b, q, x, y);
            if (b.At(q.left + x, q.top + y)) ++ink, matched += InkNear(a, p, x, y);
        }
    }
    return ink == 0 ? 1.0 : (double)matched / (double)ink;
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

// Files whose converted picture cannot agree with gerbv's picture of the original, and why.
const std::map<std::string, std::string>& PeerDifferences() {
    static const std::map<std::string, std::string> known = {};
    return known;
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

// gerbv reads the converted file without a complaint and draws it as it draws the original.
TEST_P(RoundTrip, PeerDrawsTheConvertedFileAsTheOriginal) {
    const std::string& path = GetParam();
    if (path.empty()) GTEST_SKIP() << "corpus not found (set GBR_CORPUS)";
    if (!PeerPresent()) GTEST_SKIP() << "gerbv is not installed (scripts/deps.sh installs it where it can)";
    Converted converted = ConvertWithTheTool(path);
    if (converted.path.empty()) GTEST_SKIP() << "does not load";
    double dpi = DpiFor(path);
    std::string complaints, ignored;
    Picture before = PeerPicture(path, dpi, &ignored), after = PeerPicture(converted.path, dpi, &complaints);
    EXPECT_EQ(complaints, "") << NameOf(path);
    double agreement = Agreement(before, after);
    InkBox was = InkOf(before), is = InkOf(after);
    std::printf("  %-64s %6.2f %% at %4.0f dpi: ink %dx%d, converted %dx%d\n", NameOf(path).c_str(), 100.0 * agreement,
                dpi, was.width, was.height, is.width, is.height);
    auto known = PeerDifferences().find(NameOf(path));
    if (known != PeerDifferences().end()) {
        std::printf("  differs: %s\n", known->second.c_str());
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

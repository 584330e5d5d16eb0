// gbr render and gbr svg run as processes: picture sizes, several inputs, and what goes wrong.
#include <cairo.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Common/tool.h"
#include "excellon/drill.h"
#include "pellumin/paint.h"
#include "pellumin/pellumin_ext.h"
#include "tests/support/fixtures.h"
#include "tests/support/pixels.h"

namespace fs = std::filesystem;

namespace {

// A 2 by 1 inch board: an outline and two pads. The outline's pen is of zero width, so that the
// extent, which holds half of every pen, is exactly 2 by 1 inches.
const char* const kWideBoard =
    "%FSLAX24Y24*%\n%MOIN*%\n%ADD10C,0*%\n%ADD11C,0.2000*%\n"
    "D10*\nX0Y0D02*\nX20000Y0D01*\nX20000Y10000D01*\nX0Y10000D01*\nX0Y0D01*\n"
    "D11*\nX5000Y5000D03*\nX15000Y5000D03*\n"
    "M02*\n";

const char* const kNothingDrawn = "%FSLAX24Y24*%\n%MOIN*%\n%ADD10C,0.0100*%\nM02*\n";

struct ToolRun {
    int status = -1;
    std::string err;
};

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

ToolRun RunTool(const std::vector<std::string>& arguments) {
    std::string err = fixture::TempPath(".err");
    std::string command = Quoted(std::string(GBR_BINARY_DIR) + "/bin/gbr");
    for (const std::string& argument : arguments) command += " " + Quoted(argument);
    command += " >/dev/null 2>" + Quoted(err);
    ToolRun run;
    int raw = std::system(command.c_str());
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.err = fixture::ReadFile(err);
    return run;
}

size_t LineCount(const std::string& text) {
    size_t count = 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) ++count;
    return count;
}

uint32_t BigEndian(const std::string& bytes, size_t at) {
    return (uint32_t)(uint8_t)bytes[at] << 24 | (uint32_t)(uint8_t)bytes[at + 1] << 16 |
           (uint32_t)(uint8_t)bytes[at + 2] << 8 | (uint32_t)(uint8_t)bytes[at + 3];
}

// Width and height from the IHDR chunk, which follows the signature; 0 by 0 when the file is
// not a PNG.
std::pair<uint32_t, uint32_t> PngSize(const std::string& path) {
    std::string bytes = fixture::ReadFile(path);
    if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || bytes.compare(12, 4, "IHDR") != 0) {
        return {0, 0};
    }
    return {BigEndian(bytes, 16), BigEndian(bytes, 20)};
}

TEST(RenderTest, PictureSizes) {
    std::string board = fixture::WriteTemp(kWideBoard);
    struct Case {
        std::vector<std::string> options;
        uint32_t width, height;
    } cases[] = {
        {{}, 2048, 1024},
        {{"--width", "300", "--height", "200"}, 300, 200},
        {{"--width", "300"}, 300, 150},
        {{"--height", "100"}, 200, 100},
        {{"--width", "300", "--margin", "10"}, 300, 160},  // 280 by 140 inside the margins
        {{"--dpi", "50"}, 101, 51},  // 2 by 1 inches and half a pixel on every side
        // Wider than libpng takes by default, well within what the bitmap can hold.
        {{"--width", "1100000", "--height", "1"}, 1100000, 1},
    };
    // The same board in millimetres: dots per inch are of the board, whatever its units.
    std::string metric = fixture::WriteTemp(
        "%FSLAX33Y33*%\n%MOMM*%\n%ADD10C,0.254*%\nD10*\nX0Y0D02*\nX50800Y0D01*\nX50800Y25400D01*\nX0Y25400D01*\nX0Y0D01*\nM02*\n");
    // Painted with its true pens the outline's 0.01 inch pen adds half a pixel; the host's pens
    // of whole points add nothing.
    for (const Case& c : {Case{{}, 102, 52}, Case{{"--host-pens"}, 101, 51}}) {
        std::string metricOutput = fixture::TempPath(".png");
        std::vector<std::string> arguments = {"render", metric, "-o", metricOutput, "--dpi", "50"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        ToolRun metricRun = RunTool(arguments);
        ASSERT_EQ(metricRun.status, 0) << metricRun.err;
        EXPECT_EQ(PngSize(metricOutput), std::make_pair(c.width, c.height));
    }
    for (const Case& c : cases) {
        std::string output = fixture::TempPath(".png");
        std::vector<std::string> arguments = {"render", board, "-o", output};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        ToolRun run = RunTool(arguments);
        SCOPED_TRACE(arguments.size() > 4 ? arguments[4] : "defaults");
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(PngSize(output), std::make_pair(c.width, c.height));
    }
}

TEST(RenderTest, Problems) {
    std::string board = fixture::WriteTemp(kWideBoard);
    std::string output = fixture::TempPath(".png");
    struct Case {
        std::vector<std::string> arguments;
        std::string says;
        int status;  // 2 for what the options ask wrongly, 1 for what the files do
    } cases[] = {
        {{"render", board, "-o", output, "--width", "0"}, "--width must be at least 1 pixel", 2},
        {{"render", board, "-o", output, "--height", "-5"}, "--height must be at least 1 pixel", 2},
        // Sizes past what one bitmap may hold are limits, not a shortage of memory.
        {{"render", board, "-o", output, "--width", "60000", "--height", "60000"},
         "a picture of 60000 x 60000 pixels needs a bitmap of 10800 MB, above the limit of 2147 MB for one bitmap", 1},
        {{"render", board, "-o", output, "--width", "2000000000", "--height", "1"},
         "a picture of 2000000000 x 1 pixels needs a bitmap of 6000 MB, above the limit", 1},
        {{"render", board, "-o", output, "--dpi", "0"}, "--dpi must be a positive number, not 0", 2},
        {{"render", board, "-o", output, "--dpi", "1e10"}, "at 1e+10 dpi the picture would be 20000000001 x 10000000001 pixels", 1},
        {{"render", board, "-o", output, "--width", "30", "--margin", "15"}, "leaves no room", 1},
        {{"svg", board, "-o", output, "--jobs", "0"}, "svg: --jobs must be at least 1, not 0", 2},
        {{"render", board, "-o", output, "--foreground", "yellow"}, "render: --foreground must be a colour of the form #RRGGBB, not yellow", 2},
        {{"svg", board, "-o", output, "--background", "#12345"}, "svg: --background must be a colour of the form #RRGGBB", 2},
        {{"render", board, "-o", "/nonexistent-folder/x.png"}, "does not exist", 1},
        {{"render", fixture::TempPath(".gbr"), "-o", output}, "could not be opened", 1},
        {{"render", fixture::WriteTemp(std::string("\x01\x02\x03\x04", 4)), "-o", output}, "a binary file, not Gerber text", 1},
        {{"render", fixture::WriteTemp(kNothingDrawn), "-o", output}, "nothing to draw", 1},
        {{"svg", fixture::WriteTemp(kNothingDrawn), "-o", fixture::TempPath(".svg")}, "nothing to draw", 1},
        // Several pictures and one file name: the name is not made a folder.
        {{"render", board, board, "-o", output}, "2 inputs need a folder for -o", 2},
        {{"svg", board, board, "-o", "-"}, "standard output takes the picture of one input only", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        ToolRun run = RunTool(c.arguments);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(LineCount(run.err), 1u) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(output));
    }
}

TEST(RenderTest, SeveralInputsGoToAFolder) {
    fs::path folder = fixture::TempPath("");
    std::vector<std::string> inputs;
    for (int i = 0; i < 5; ++i) {
        fs::path input = fs::path(fixture::TempPath("")) += "-board" + std::to_string(i) + ".gbr";
        fs::copy_file(fixture::WriteTemp(kWideBoard), input);
        inputs.push_back(input.string());
    }
    // A folder that is not there yet is named as one. Each picture is named after its input's
    // file name, whatever the other inputs are called. Two threads share the five files.
    std::vector<std::string> arguments = {"render", "-o", folder.string() + "/", "--width", "64", "--jobs", "2"};
    arguments.insert(arguments.end(), inputs.begin(), inputs.end());
    ToolRun run = RunTool(arguments);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    for (const std::string& input : inputs) {
        fs::path output = folder / fs::path(input).filename() += ".png";
        EXPECT_EQ(PngSize(output.string()), std::make_pair(64u, 32u)) << output;
    }

    // One bad input among good ones fails the run and names only itself.
    std::string missing = fixture::TempPath(".gbr");
    arguments = {"svg", "-o", folder.string(), inputs[0], missing, inputs[1]};
    run = RunTool(arguments);
    EXPECT_NE(run.status, 0);
    EXPECT_EQ(LineCount(run.err), 1u) << run.err;
    EXPECT_NE(run.err.find(missing), std::string::npos) << run.err;
    EXPECT_TRUE(fs::exists(folder / (fs::path(inputs[1]).filename().string() + ".svg")));

    // Two inputs of one file name from different folders keep their whole paths, and are told.
    std::vector<std::string> same;
    for (const char* side : {"a", "b"}) {
        fs::path input = fs::path(fixture::TempPath("")) / side / "board.gtl";
        fs::create_directories(input.parent_path());
        fs::copy_file(fixture::WriteTemp(kWideBoard), input);
        same.push_back(input.string());
    }
    fs::path pictures = fixture::TempPath("");
    run = RunTool({"render", "-o", pictures.string() + "/", "--width", "64", same[0], same[1]});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(LineCount(run.err), 2u) << run.err;
    for (const std::string& input : same) {
        std::string name;
        for (const fs::path& part : fs::path(input).relative_path()) name += (name.empty() ? "" : "_") + part.string();
        fs::path output = pictures / (name + ".png");
        EXPECT_EQ(PngSize(output.string()), std::make_pair(64u, 32u)) << output;
        EXPECT_NE(run.err.find("gbr: " + input + ": written as " + output.string()), std::string::npos) << run.err;
    }
}

TEST(RenderTest, SvgIsWritten) {
    std::string output = fixture::TempPath(".svg");
    ToolRun run = RunTool({"svg", fixture::WriteTemp(kWideBoard), "-o", output, "--width", "400"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::string text = fixture::ReadFile(output);
    EXPECT_TRUE(text.rfind("<?xml", 0) == 0 || text.rfind("<svg", 0) == 0) << text.substr(0, 40);
    EXPECT_NE(text.find("viewBox=\"0 0 400 200\""), std::string::npos) << text.substr(0, 300);
    // Its physical size is the board's: 2.01 by 1.01 inches with the pens, and the picture's
    // other side as the aspect gives it.
    size_t at = text.find("width=\"");
    ASSERT_NE(at, std::string::npos);
    char* end = nullptr;
    double millimetres = std::strtod(text.c_str() + at + 7, &end);
    EXPECT_EQ(std::string(end, 2), "mm");
    EXPECT_NEAR(millimetres, 2.01 * 25.4, 0.3);
}

// ---- Pixels ----

using fixture::Pixels;
using fixture::ReadPixels;

// A picture read back from gbr's PNG, as coverage: rendered white on black, a pixel's red
// channel is the share of it that ink covers.
struct Coverage {
    int32_t width = 0, height = 0;
    std::vector<double> cover;
    double At(int32_t x, int32_t y) const { return cover[(size_t)y * width + x]; }
    // Ink summed along a column or a row: the thickness, in pixels, of what crosses it.
    double Column(int32_t x) const {
        double sum = 0;
        for (int32_t y = 0; y < height; ++y) sum += At(x, y);
        return sum;
    }
    double Row(int32_t y) const {
        double sum = 0;
        for (int32_t x = 0; x < width; ++x) sum += At(x, y);
        return sum;
    }
};

Coverage ReadCoverage(const std::string& path) {
    Coverage picture;
    Pixels pixels = ReadPixels(path);
    picture.width = pixels.width;
    picture.height = pixels.height;
    for (uint32_t rgb : pixels.rgb) picture.cover.push_back(((rgb >> 16) & 0xFF) / 255.0);
    return picture;
}

Coverage Rendered(const std::string& gerber, std::vector<std::string> options) {
    std::string output = fixture::TempPath(".png");
    std::vector<std::string> arguments = {"render", fixture::WriteTemp(gerber), "-o", output, "--foreground",
                                          "#FFFFFF", "--background", "#000000"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    ToolRun run = RunTool(arguments);
    EXPECT_EQ(run.status, 0) << run.err;
    return ReadCoverage(output);
}

// One circle aperture drawn across and along: a horizontal track 10 units long at y = 0 and a
// vertical one 10 long at x = 15, in a file of the given units and format.
std::string CrossedTracks(const char* units, const char* format, const char* diameter, const char* ten,
                          const char* fifteen) {
    return std::string("%FS") + format + "*%\n%MO" + units + "*%\n%ADD10C," + diameter + "*%\nD10*\n" +
           "X0Y0D02*\nX" + ten + "Y0D01*\nX" + fifteen + "Y" + fifteen + "D02*\nX" + fifteen + "Y" + std::string(ten) +
           "D01*\nM02*\n";
}

// Tracks come out at their aperture's width, whatever the units, and a circle aperture draws
// horizontal and vertical strokes equally thick. At 1000 dpi a pixel is 25.4 µm.
TEST(PictureTest, TracksHaveTheirTrueWidthBothWays) {
    struct Case {
        const char* name;
        std::string gerber;
        double pixels;  // the width at 1000 dpi
    } cases[] = {
        {"0.2 mm", CrossedTracks("MM", "LAX34Y34", "0.2", "100000", "150000"), 0.2 / 0.0254},
        {"0.5 mm", CrossedTracks("MM", "LAX34Y34", "0.5", "100000", "150000"), 0.5 / 0.0254},
        {"10 mil", CrossedTracks("IN", "LAX24Y24", "0.010", "4000", "6000"), 10.0},
        {"16 mil", CrossedTracks("IN", "LAX24Y24", "0.016", "4000", "6000"), 16.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Coverage picture = Rendered(c.gerber, {"--dpi", "1000"});
        ASSERT_GT(picture.width, 0);
        // A column through the middle of the horizontal track, a row through the vertical one.
        double across = picture.Column(picture.width / 3);
        double along = picture.Row(picture.height / 3);
        EXPECT_NEAR(across, c.pixels, 1.0);
        EXPECT_NEAR(along, c.pixels, 1.0);
        EXPECT_NEAR(across, along, 1.0);
    }
}

// A pad is painted by its fill alone: no outline makes it wider than its aperture.
TEST(PictureTest, PadsHaveTheirTrueSize) {
    Coverage picture = Rendered("%FSLAX34Y34*%\n%MOMM*%\n%ADD10R,1.0X0.5*%\nD10*\nX0Y0D03*\nM02*\n", {"--dpi", "1000"});
    ASSERT_GT(picture.width, 0);
    EXPECT_NEAR(picture.Row(picture.height / 2), 1.0 / 0.0254, 0.5);
    EXPECT_NEAR(picture.Column(picture.width / 2), 0.5 / 0.0254, 0.5);
}

// A negative image: its extent dark, its shapes clear.
TEST(PictureTest, NegativeImageShowsItsShapesClearOnADarkField) {
    const char* gerber =
        "%FSLAX24Y24*%\n%MOIN*%\n%IPNEG*%\n%ADD10C,0.1*%\n%ADD11R,0.4X0.4*%\n"
        "D11*\nX0Y0D03*\nX10000Y10000D03*\nD10*\nX0Y10000D03*\nM02*\n";
    Coverage picture = Rendered(gerber, {"--width", "120"});
    ASSERT_EQ(picture.width, 120);
    // The pads at two corners are clear; between them, where nothing is drawn, the field is dark.
    EXPECT_LT(picture.At(10, picture.height - 10), 0.1);
    EXPECT_LT(picture.At(picture.width - 10, 10), 0.1);
    EXPECT_GT(picture.At(picture.width - 10, picture.height - 10), 0.9);
    EXPECT_GT(picture.At(picture.width / 2, picture.height / 2), 0.9);
    // The small round pad in the top left corner is clear too.
    EXPECT_LT(picture.At(picture.width / 7, picture.height / 7), 0.1);
}

// The outline of a board on the very edge of the picture is there whole, for a hairline as for a
// pen thinner than a pixel.
TEST(PictureTest, OutlineOnTheEdgeIsNotCutOff) {
    for (const char* diameter : {"0", "0.002"}) {
        SCOPED_TRACE(diameter);
        std::string gerber = std::string("%FSLAX24Y24*%\n%MOIN*%\n%ADD10C,") + diameter +
                             "*%\nD10*\nX0Y0D02*\nX20000Y0D01*\nX20000Y10000D01*\nX0Y10000D01*\nX0Y0D01*\nM02*\n";
        Coverage picture = Rendered(gerber, {"--width", "200"});
        ASSERT_EQ(picture.width, 200);
        // The whole line, a pixel wide, lies within the three outermost pixels of every side.
        int32_t w = picture.width, h = picture.height, middleX = w / 2, middleY = h / 2;
        auto edge = [&](int32_t x, int32_t y, int32_t dx, int32_t dy) {
            return picture.At(x, y) + picture.At(x + dx, y + dy) + picture.At(x + 2 * dx, y + 2 * dy);
        };
        EXPECT_GT(edge(0, middleY, 1, 0), 0.9) << "left";
        EXPECT_GT(edge(w - 1, middleY, -1, 0), 0.9) << "right";
        EXPECT_GT(edge(middleX, 0, 0, 1), 0.9) << "top";
        EXPECT_GT(edge(middleX, h - 1, 0, -1), 0.9) << "bottom";
    }
}

// An obround pad (in each orientation, and round) and a region with an arc that bulges out
// arrive as touching pieces of one colour; painted, nothing of the background shows between
// them. Placed off the pixel grid, so that the edges they share cross pixels.
const char* const kTouchingPieces =
    "%FSLAX34Y34*%\n%MOMM*%\n%ADD10O,1.013X0.5*%\n%ADD11O,0.5X1.017*%\n%ADD12O,0.7X0.7*%\n"
    "D10*\nX1234Y1111D03*\nD11*\nX15321Y1234D03*\nD12*\nX27111Y1234D03*\n"
    "G36*\nX1234Y10111D02*\nX10123Y10111D01*\nG75*\nG03X10123Y20111I0J5000D01*\nX1234Y20111D01*\n"
    "X1234Y10111D01*\nG37*\nM02*\n";

// Pixels lighter than the fill between two pixels of full fill, across or along: the pale line
// that a seam between two pieces leaves.
int32_t SeamPixels(const Coverage& picture) {
    int32_t seams = 0;
    for (int32_t y = 2; y + 2 < picture.height; ++y) {
        for (int32_t x = 2; x + 2 < picture.width; ++x) {
            if (picture.At(x, y) >= 1.0) continue;
            bool across = picture.At(x - 2, y) >= 1.0 && picture.At(x + 2, y) >= 1.0;
            bool along = picture.At(x, y - 2) >= 1.0 && picture.At(x, y + 2) >= 1.0;
            seams += across || along;
        }
    }
    return seams;
}

TEST(PictureTest, TouchingPiecesShowNoSeam) {
    for (const char* pens : {"", "--host-pens"}) {
        SCOPED_TRACE(*pens ? pens : "true pens");
        std::vector<std::string> options = {"--dpi", "1000"};
        if (*pens) options.push_back(pens);
        Coverage picture = Rendered(kTouchingPieces, options);
        ASSERT_GT(picture.width, 0);
        EXPECT_EQ(SeamPixels(picture), 0);
        EXPECT_GT(picture.At(picture.width / 2, picture.height / 4), 0.99);  // inside the region
    }
}

// ---- Bands ----

// A board whose shapes cross the bands below: obround pads (each a compound of a rectangle and
// two chords), a region with arcs (chords and a polygon), turned macro pads, tracks, and clear
// pads in a layer of their own.
std::string BandBoard() {
    std::string gerber =
        "%FSLAX24Y24*%\n%MOIN*%\n%ADD10C,0.010*%\n%ADD11O,0.060X0.030*%\n%ADD12C,0.040*%\n"
        "%AMTURNED*4,1,4,0,0,0.05,0,0.05,0.03,0,0.03,0,0,30*%\n%ADD13TURNED*%\n";
    for (int32_t i = 0; i < 8; ++i) {
        for (int32_t j = 0; j < 8; ++j) {
            gerber += (i + j) % 2 ? "D11*\n" : "D13*\n";
            gerber += "X" + std::to_string(1000 * i) + "Y" + std::to_string(1000 * j + 130 * i) + "D03*\n";
        }
    }
    gerber += "D10*\nX0Y0D02*\nX7000Y7500D01*\nX500Y7000D01*\n";
    gerber += "G36*\nX2000Y2000D02*\nX4000Y2000D01*\nG75*\nG03*\nX4000Y4000I0J1000D01*\nG01*\nX2000Y4000D01*\n"
              "G02*\nX2000Y2000I0J-1000D01*\nG01*\nG37*\n";
    gerber += "%LPC*%\nD12*\nX3000Y3000D03*\nX5500Y1200D03*\n%LPD*%\nD12*\nX6500Y6500D03*\nM02*\n";
    return gerber;
}

// Loads BandBoard into `drawing` and places its extent into a square of `side` pixels.
void PlaceBandBoard(PelDrawing* drawing, int32_t side, PelxPlacement* place) {
    ASSERT_EQ(pelInitDrawing(drawing), 1);
    ASSERT_EQ(fixture::LoadInto(drawing, fixture::WriteTemp(BandBoard())), 1);
    double left, bottom, right, top;
    ASSERT_EQ(pelxPaintExtent(drawing, &left, &bottom, &right, &top), 1);
    ASSERT_EQ(pelxPlace(left, bottom, right, top, 0, 0, side, side, place), 1);
}

// A surface of alpha alone takes the greys that an RGB24 surface takes in each channel, byte for
// byte: white laid over, black clearing, and a grey between, across the edges of every kind.
TEST(BandTest, AlphaSurfacesTakeTheGreysOfRgbOnes) {
    constexpr int32_t kSide = 240;
    PelDrawing drawing;
    PelxPlacement place;
    ASSERT_NO_FATAL_FAILURE(PlaceBandBoard(&drawing, kSide, &place));
    // Dark as one grey, clear (colour 0) as black.
    auto white = [](uint32_t colour, void*) -> uint32_t { return colour ? 0xFFFFFFu : 0u; };
    auto grey = [](uint32_t colour, void*) -> uint32_t { return colour ? 0x808080u : 0u; };
    const PelxColourMap maps[] = {white, grey};
    for (PelxColourMap map : maps) {
        std::vector<uint8_t> pixels[2];
        const cairo_format_t formats[2] = {CAIRO_FORMAT_RGB24, CAIRO_FORMAT_A8};
        for (int32_t f = 0; f < 2; ++f) {
            cairo_surface_t* surface = cairo_image_surface_create(formats[f], kSide, kSide);
            cairo_t* cairo = cairo_create(surface);
            pelxPaintCairoPlaced(&drawing, cairo, &place, map, nullptr);
            cairo_destroy(cairo);
            cairo_surface_flush(surface);
            const uint8_t* data = cairo_image_surface_get_data(surface);
            const int32_t stride = cairo_image_surface_get_stride(surface);
            for (int32_t y = 0; y < kSide; ++y) {
                for (int32_t x = 0; x < kSide; ++x) {
                    const uint8_t* row = data + y * stride;
                    pixels[f].push_back(f == 0 ? (uint8_t)(((const uint32_t*)row)[x] & 0xFF) : row[x]);
                }
            }
            cairo_surface_destroy(surface);
        }
        EXPECT_EQ(pixels[0], pixels[1]);
        EXPECT_GT(std::count_if(pixels[1].begin(), pixels[1].end(), [](uint8_t v) { return v > 0 && v < 0x80; }), 0);
    }
    pelFreeDrawing(&drawing);
}

// Every band of a plan paints the pixels that the whole drawing paints there, band by band,
// whatever the bands cut through; and a band's list holds only what may reach it.
TEST(BandTest, BandsPaintWhatTheWholeDrawingPaints) {
    constexpr int32_t kSide = 240, kRows = 7;
    constexpr int32_t kBands = (kSide + kRows - 1) / kRows;
    PelDrawing drawing;
    PelxPlacement place;
    ASSERT_NO_FATAL_FAILURE(PlaceBandBoard(&drawing, kSide, &place));
    PelxBandPlan* plan = pelxPlanBands(&drawing, &place, kRows, kBands);
    ASSERT_NE(plan, nullptr);
    const int64_t objects = pelxObjectCount(&drawing);
    int64_t most = 0;
    for (int32_t band = 0; band < kBands; ++band) {
        SCOPED_TRACE(band);
        most = std::max(most, pelxBandShapes(plan, band));
        std::vector<uint8_t> pixels[2];
        for (int32_t way = 0; way < 2; ++way) {
            cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kSide, kRows);
            cairo_t* cairo = cairo_create(surface);
            cairo_translate(cairo, 0.0, -(double)(band * kRows));
            if (way == 0) {
                pelxPaintCairoPlaced(&drawing, cairo, &place, nullptr, nullptr);
            } else {
                pelxPaintBand(plan, band, cairo, nullptr, nullptr);
            }
            cairo_destroy(cairo);
            cairo_surface_flush(surface);
            const uint8_t* data = cairo_image_surface_get_data(surface);
            pixels[way].assign(data, data + (size_t)cairo_image_surface_get_stride(surface) * kRows);
            cairo_surface_destroy(surface);
        }
        EXPECT_EQ(pixels[0], pixels[1]);
    }
    EXPECT_GT(most, 0);
    EXPECT_LT(most, objects / 4);
    pelxFreeBandPlan(plan);
    EXPECT_EQ(pelxPlanBands(&drawing, &place, 0, kBands), nullptr);
    EXPECT_EQ(pelxPlanBands(nullptr, &place, kRows, kBands), nullptr);
    pelFreeDrawing(&drawing);
}

// A picture of many bands, painted by one thread or by several, in whatever order they finish,
// is one picture; its margins are the background.
TEST(BandTest, ManyBandsMakeOnePictureWithAnyNumberOfThreads) {
    std::string board = fixture::WriteTemp(BandBoard());
    std::vector<Pixels> pictures;
    for (const char* jobs : {"1", "3", "8"}) {
        SCOPED_TRACE(jobs);
        std::string output = fixture::TempPath(".png");
        ToolRun run = RunTool({"render", board, "-o", output, "--width", "300", "--height", "1300", "--margin", "5",
                               "--background", "#102030", "--jobs", jobs});
        ASSERT_EQ(run.status, 0) << run.err;
        pictures.push_back(ReadPixels(output));
        ASSERT_EQ(pictures.back().width, 300);
        ASSERT_EQ(pictures.back().height, 1300);
    }
    EXPECT_EQ(pictures[0].rgb, pictures[1].rgb);
    EXPECT_EQ(pictures[0].rgb, pictures[2].rgb);
    const Pixels& picture = pictures[0];
    for (double y : {0.0, 4.0, 1295.0, 1299.0}) EXPECT_EQ(picture.At(150, y), 0x102030u) << y;
    int64_t ink = std::count_if(picture.rgb.begin(), picture.rgb.end(), [](uint32_t rgb) { return rgb != 0x102030u; });
    EXPECT_GT(ink, 300 * 300 / 10);
}

// A picture painted while its file is read a second time, the layers handed over in runs, is the
// picture of the file read whole (a stack of one layer is read whole), for a file of many layers
// and many more objects than a run holds.
TEST(BandTest, PicturePaintedWhileReadIsThePictureOfTheWholeDrawing) {
    std::string gerber = "%FSLAX24Y24*%\n%MOIN*%\n%ADD10C,0.030*%\n%ADD11O,0.050X0.025*%\n%ADD12C,0.008*%\n";
    for (int32_t layer = 0; layer < 60; ++layer) {
        gerber += layer % 5 == 4 ? "%LPC*%\n" : "%LPD*%\n";
        for (int32_t i = 0; i < 700; ++i) {
            int32_t x = (i * 7919 + layer * 104729) % 60000, y = (i * 6007 + layer * 3571) % 40000;
            gerber += (i % 3 == 0 ? "D10*\nX" : i % 3 == 1 ? "D11*\nX" : "D12*\nX") + std::to_string(x) + "Y" +
                      std::to_string(y) + (i % 3 == 2 ? "D02*\nX" + std::to_string(x + 900) + "Y" + std::to_string(y) + "D01*\n" : "D03*\n");
        }
    }
    std::string board = fixture::WriteTemp(gerber + "M02*\n");
    std::vector<Pixels> pictures;
    for (bool whole : {false, true}) {
        std::string output = fixture::TempPath(".png");
        std::vector<std::string> arguments = {"render", board, "-o", output, "--width", "1200", "--mirror"};
        if (whole) arguments.push_back("--stack");
        ToolRun run = RunTool(arguments);
        ASSERT_EQ(run.status, 0) << run.err;
        pictures.push_back(ReadPixels(output));
    }
    ASSERT_GT(pictures[0].width, 0);
    EXPECT_EQ(pictures[0].rgb, pictures[1].rgb);
}

// ---- Layers in one picture ----

// The colour (0xRRGGBB) of the pixel at (x, y), as fractions of the width and the height, of a
// PNG file.
uint32_t PixelColour(const std::string& path, double fx, double fy) {
    Pixels pixels = ReadPixels(path);
    return pixels.At((int32_t)(fx * pixels.width), (int32_t)(fy * pixels.height));
}

// A copper layer and a silkscreen layer, one in inches and one in millimetres, whose pads lie an
// inch apart: in one frame each pad keeps its place, in its layer's colour.
TEST(StackTest, LayersShareOneFrameInTheirColours) {
    fs::path folder = fixture::TempPath("");
    fs::create_directories(folder);
    std::string copper = (folder / "board.gtl").string(), silk = (folder / "board.gto").string();
    {
        std::ofstream(copper) << "%FSLAX24Y24*%\n%MOIN*%\n%ADD10R,0.5X0.5*%\nD10*\nX0Y0D03*\nM02*\n";
        std::ofstream(silk) << "%FSLAX33Y33*%\n%MOMM*%\n%ADD10R,12.7X12.7*%\nD10*\nX25400Y0D03*\nM02*\n";
    }
    const uint32_t kCopper = 0xC88A3C, kSilk = 0xF4F4F0, kBlue = 0x0000FF;
    struct Case {
        std::vector<std::string> options;
        uint32_t left, right;
    } cases[] = {
        {{}, kCopper, kSilk},
        {{"--mirror"}, kSilk, kCopper},
        {{"--colour", "board.gto=#0000FF"}, kCopper, kBlue},
    };
    for (const Case& c : cases) {
        std::string output = fixture::TempPath(".png");
        std::vector<std::string> arguments = {"render", "--stack", copper, silk, "-o", output, "--width", "150"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        SCOPED_TRACE(arguments.back());
        ToolRun run = RunTool(arguments);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(PngSize(output), std::make_pair(150u, 50u));
        EXPECT_EQ(PixelColour(output, 1.0 / 6, 0.5), c.left);
        EXPECT_EQ(PixelColour(output, 5.0 / 6, 0.5), c.right);
        EXPECT_EQ(PixelColour(output, 0.5, 0.5), 0x103010u);  // the background between them
    }

    // An X2 file function names the kind whatever the file is called: a solder mask, translucent
    // over the background.
    std::string mask = (folder / "layer.gbr").string();
    std::ofstream(mask) << "%TF.FileFunction,Soldermask,Top*%\n%FSLAX24Y24*%\n%MOIN*%\n%ADD10R,0.5X0.5*%\nD10*\n"
                           "X10000Y0D03*\nM02*\n";
    std::string output = fixture::TempPath(".png");
    ToolRun run = RunTool({"render", "--stack", copper, mask, "-o", output, "--width", "150"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(PixelColour(output, 5.0 / 6, 0.5), 0x226F34u);  // #30A050 at 0x90 over #103010
}

// Layers are stacked as the board is built, whatever order the command line gives them in: seen
// from above the top silk lies over the bottom's and the top copper over the bottom's, seen from
// below the other way round. Bottom copper has a colour of its own. Side and kind come from the
// file's name or, where that says nothing, from the layer name inside it.
TEST(StackTest, LayersAreStackedBySideAndKind) {
    fs::path folder = fixture::TempPath("");
    fs::create_directories(folder);
    // All four share a pad at the left; the two copper layers also share one at the right.
    const char* const kTwoPads = "%FSLAX24Y24*%\n%MOIN*%\n%ADD10R,0.5X0.5*%\nD10*\nX0Y0D03*\nX10000Y0D03*\nM02*\n";
    const char* const kOnePad = "%FSLAX24Y24*%\n%MOIN*%\n%ADD10R,0.5X0.5*%\nD10*\nX0Y0D03*\nX10000Y0D02*\nM02*\n";
    struct Naming {
        std::map<std::string, std::string> names;  // by the layer's Protel ending
        std::map<std::string, std::string> heads;  // what the file says before its statements
    } namings[] = {
        {{{"gtl", "board.gtl"}, {"gbl", "board.gbl"}, {"gto", "board.gto"}, {"gbo", "board.gbo"}}, {}},
        {{{"gtl", "a.gbr"}, {"gbl", "b.gbr"}, {"gto", "c.gbr"}, {"gbo", "d.gbr"}},
         {{"gtl", "%INTop Copper*%\n"}, {"gbl", "%INBottom Copper*%\n"}, {"gto", "G04 Title: board, topsilk *\n"},
          {"gbo", "%LNBotSilk*%\n"}}},
    };
    const uint32_t kRed = 0xFF0000, kBlue = 0x0000FF, kTopCopper = 0xC88A3C, kBottomCopper = 0x6C8EC8;
    struct Case {
        std::vector<std::string> order;
        bool mirror;
        uint32_t shared, copper;  // the pixel on the pad all four share, and on the copper pad
    } cases[] = {
        {{"gto", "gbo", "gtl", "gbl"}, false, kRed, kTopCopper},
        {{"gbo", "gto", "gbl", "gtl"}, false, kRed, kTopCopper},
        {{"gto", "gbo", "gtl", "gbl"}, true, kBlue, kBottomCopper},
        {{"gbo", "gto", "gbl", "gtl"}, true, kBlue, kBottomCopper},
    };
    for (const Naming& naming : namings) {
        std::map<std::string, std::string> files;
        for (const auto& [ending, name] : naming.names) {
            files[ending] = (folder / name).string();
            auto head = naming.heads.find(ending);
            std::ofstream(files[ending]) << (head == naming.heads.end() ? "" : head->second)
                                         << (ending[2] == 'l' ? kTwoPads : kOnePad);
        }
        for (const Case& c : cases) {
            // --colour before the inputs takes one value, and the inputs stay inputs.
            std::vector<std::string> arguments = {"render", "--stack", "--colour", naming.names.at("gto") + "=#FF0000",
                                                  "--colour", naming.names.at("gbo") + "=#0000FF"};
            std::string trace;
            for (const std::string& ending : c.order) arguments.push_back(files[ending]), trace += ending + " ";
            std::string output = fixture::TempPath(".png");
            arguments.insert(arguments.end(), {"-o", output, "--width", "150"});
            if (c.mirror) arguments.push_back("--mirror");
            SCOPED_TRACE(naming.names.at("gtl") + ": " + trace + (c.mirror ? "from below" : "from above"));
            ToolRun run = RunTool(arguments);
            ASSERT_EQ(run.status, 0) << run.err;
            double left = c.mirror ? 5.0 / 6 : 1.0 / 6, right = 1.0 - left;
            EXPECT_EQ(PixelColour(output, left, 0.5), c.shared);
            EXPECT_EQ(PixelColour(output, right, 0.5), c.copper);
        }
    }
}

// A layer with nothing to draw, as CAD tools write for a side without components, is left out of the
// stack with a warning; a stack of nothing but such layers fails.
TEST(StackTest, AnEmptyLayerIsLeftOut) {
    std::string copper = fixture::WriteTemp("%FSLAX24Y24*%\n%MOIN*%\n%ADD10R,0.5X0.5*%\nD10*\nX0Y0D03*\nM02*\n", ".gtl");
    std::string empty = fixture::WriteTemp(kNothingDrawn, ".gbo"), alsoEmpty = fixture::WriteTemp(kNothingDrawn, ".gto");
    const std::string warning = "gbr: " + empty + ": warning: nothing to draw: the file was read to its end without a shape "
                                "operation; the stack is drawn without it\n";
    for (const char* command : {"render", "svg"}) {
        SCOPED_TRACE(command);
        std::string output = fixture::TempPath(std::string(".") + (command[0] == 'r' ? "png" : "svg"));
        ToolRun run = RunTool({command, "--stack", empty, copper, "-o", output});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, warning);
        EXPECT_TRUE(fs::exists(output));
        ToolRun none = RunTool({command, "--stack", empty, alsoEmpty, "-o", output + "2"});
        EXPECT_EQ(none.status, 1);
        EXPECT_NE(none.err.find("gbr: " + empty + ": nothing to draw"), std::string::npos) << none.err;
        EXPECT_FALSE(fs::exists(output + "2"));
    }
}

// Boards of every CAD family in the corpus, their layers given in the wrong order, seen from
// below: from the top's silk through its copper, the inner copper and the bottom copper to the
// bottom's silk, with bottom copper in its own colour.
TEST(StackTest, CorpusBoardsOfEveryFamilyStackBySideAndKind) {
    std::string corpus = fixture::CorpusDir();
    if (corpus.empty()) GTEST_SKIP() << "the corpus is absent";
    struct Board {
        std::string folder;
        std::vector<std::string> farToNear;  // from below: top silk first, bottom silk last
        std::string topCopper, bottomCopper;
    } boards[] = {
        {"Target3001", {"IRNASIoTbank1.2.PosiTop", "IRNASIoTbank1.2.StopTop", "IRNASIoTbank1.2.Top", "IRNASIoTbank1.2.Bot",
                        "IRNASIoTbank1.2.StopBot", "IRNASIoTbank1.2.PosiBot"},
         "IRNASIoTbank1.2.Top", "IRNASIoTbank1.2.Bot"},
        {"allegro", {"silk_prm.art", "mask_prm.art", "l1_primary.art", "l2_gnd.art", "l4_secondary.art", "mask_sec.art",
                     "silk_sec.art"},
         "l1_primary.art", "l4_secondary.art"},
        {"altium-composite-drill/Gerber", {"LimeSDR-QPCIe_1v2.GTO", "LimeSDR-QPCIe_1v2.GTL", "LimeSDR-QPCIe_1v2.G1",
                                           "LimeSDR-QPCIe_1v2.GBL", "LimeSDR-QPCIe_1v2.GBO"},
         "LimeSDR-QPCIe_1v2.GTL", "LimeSDR-QPCIe_1v2.GBL"},
        {"diptrace", {"mainboard_TopSilk.gbr", "mainboard_TopMask.gbr", "mainboard_Top.gbr", "mainboard_Bottom.gbr",
                      "mainboard_BottomMask.gbr"},
         "mainboard_Top.gbr", "mainboard_Bottom.gbr"},
        {"eagle_files", {"silkscreen_top.gbr", "soldermask_top.gbr", "copper_top_l1.gbr", "copper_inner_l2.gbr",
                         "copper_bottom_l4.gbr", "soldermask_bottom.gbr", "silkscreen_bottom.gbr"},
         "copper_top_l1.gbr", "copper_bottom_l4.gbr"},
        {"easyeda", {"Gerber_TopSilkLayer.GTO", "Gerber_TopLayer.GTL", "Gerber_BottomLayer.GBL",
                     "Gerber_BottomSolderMaskLayer.GBS"},
         "Gerber_TopLayer.GTL", "Gerber_BottomLayer.GBL"},
        {"fritzing", {"combined.gto", "combined.gtl", "combined.gbl", "combined.gbo"}, "combined.gtl", "combined.gbl"},
        {"geda", {"controller.topsilk.gbr", "controller.topmask.gbr", "controller.top.gbr", "controller.group3.gbr",
                  "controller.bottom.gbr", "controller.bottommask.gbr"},
         "controller.top.gbr", "controller.bottom.gbr"},
        {"kicad-x2-tests/nox2noap", {"Flashpads-F_Silkscreen.gbr", "Flashpads-F_Cu.gbr", "Flashpads-B_Cu.gbr",
                                     "Flashpads-B_Mask.gbr"},
         "Flashpads-F_Cu.gbr", "Flashpads-B_Cu.gbr"},
        {"orcad", {"silk_screen_top.art", "Solder_Mask_Top.art", "TOP.art", "GND2.art", "BOTTOM.art",
                   "Solder_Mask_Bottom.art", "silk_screen_bottom.art"},
         "TOP.art", "BOTTOM.art"},
        {"p-cad", {"ZXINET.GTO", "ZXINET.GTL", "ZXINET.GBL", "ZXINET.GBO"}, "ZXINET.GTL", "ZXINET.GBL"},
        {"pads", {"SST.pho", "SMT.pho", "Top.pho", "Layer2.pho", "Bottom.pho", "SMB.pho", "SSB.pho"}, "Top.pho", "Bottom.pho"},
        {"siemens", {"80101_0125_F200_SilkscreenTop.gdo", "80101_0125_F200_L01_Top.gdo", "80101_0125_F200_L02.gdo",
                     "80101_0125_F200_L12_Bottom.gdo", "80101_0125_F200_SoldermaskBottom.gdo",
                     "80101_0125_F200_SilkscreenBottom.gdo"},
         "80101_0125_F200_L01_Top.gdo", "80101_0125_F200_L12_Bottom.gdo"},
        {"upverter", {"design_export.gto", "design_export.gtl", "design_export.gbl", "design_export.gbo"},
         "design_export.gtl", "design_export.gbl"},
        {"zero-length-lines", {"charliewatch-v2.panel-F_Silkscreen.gbr", "charliewatch-v2.panel-F_Cu.gbr",
                               "charliewatch-v2.panel-In1_Cu.gbr", "charliewatch-v2.panel-B_Cu.gbr",
                               "charliewatch-v2.panel-B_Silkscreen.gbr"},
         "charliewatch-v2.panel-F_Cu.gbr", "charliewatch-v2.panel-B_Cu.gbr"},
    };
    for (const Board& board : boards) {
        SCOPED_TRACE(board.folder);
        std::string folder = corpus + "/cad/" + board.folder + "/", output = fixture::TempPath(".svg");
        std::vector<std::string> arguments = {"svg", "--stack", "--mirror", "-o", output, "--width", "200"};
        for (auto name = board.farToNear.rbegin(); name != board.farToNear.rend(); ++name) arguments.push_back(folder + *name);
        ToolRun run = RunTool(arguments);
        ASSERT_EQ(run.status, 0) << run.err;
        std::string text = fixture::ReadFile(output);
        size_t at = 0;
        for (const std::string& name : board.farToNear) {
            size_t found = text.find(folder + name + "</title>", at);
            ASSERT_NE(found, std::string::npos) << name << " is out of order";
            at = found;
        }
        // The colour of a layer's group: the rectangle its mask lets through.
        auto colour = [&](const std::string& name) {
            size_t rect = text.find("</mask>\n<rect", text.find(folder + name + "</title>"));
            size_t fill = text.find("fill=\"", rect) + 6;
            return text.substr(fill, 7);
        };
        EXPECT_EQ(colour(board.topCopper), "#c88a3c");
        EXPECT_EQ(colour(board.bottomCopper), "#6c8ec8");
    }
}

// ---- SVG ----

bool HasXmllint() { return std::system("command -v xmllint >/dev/null 2>&1") == 0; }

// Whether the file is well-formed XML, as xmllint reads it; true, with a note, without xmllint.
bool WellFormed(const std::string& path) {
    if (!HasXmllint()) {
        std::printf("  xmllint is not installed (scripts/deps.sh installs it): %s not checked\n", path.c_str());
        return true;
    }
    return std::system(("xmllint --noout " + Quoted(path) + " 2>/dev/null").c_str()) == 0;
}

size_t Count(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

// Corpus layers and whole boards as SVG: well-formed, and at most three times the size of their
// Gerber text, which the painter's own SVG surface exceeded fortyfold.
TEST(SvgTest, CorpusBoardsAreValidAndSmall) {
    std::string corpus = fixture::CorpusDir();
    if (corpus.empty()) GTEST_SKIP() << "the corpus is absent";
    const char* const kLayers[] = {
        "tracespace/boards/clockblock/clockblock-F_Cu.gbr",   "tracespace/boards/arduino-uno/arduino-uno.cmp",
        "tracespace/boards/8bit-mixtape/mixtape.gtl",          "tracespace/boards/core/core.GTL",
        "tracespace/boards/bus-pirate/BusPirate-v3.6a-SSOP.cmp", "tracespace/boards/mchck/mchck-F_Cu.pho",
        "gerbv-tests/test-image-polarity-1.gbx",               "gerbv-tests/test-aperture-macro-line21-rotation.gbx",
    };
    for (const char* layer : kLayers) {
        SCOPED_TRACE(layer);
        std::string input = corpus + "/" + layer, output = fixture::TempPath(".svg");
        ToolRun run = RunTool({"svg", input, "-o", output});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(WellFormed(output));
        EXPECT_LE(fs::file_size(output), 3 * std::max<uintmax_t>(fs::file_size(input), 4096));
        std::string text = fixture::ReadFile(output);
        EXPECT_EQ(text.find("style=\""), std::string::npos) << "styles are classes";
    }
    std::vector<std::string> board = {"svg", "--stack", "-o"};
    std::string stacked = fixture::TempPath(".svg");
    board.push_back(stacked);
    uintmax_t inputs = 0;
    for (const auto& entry : fs::directory_iterator(corpus + "/tracespace/boards/clockblock")) {
        if (entry.path().extension() != ".gbr") continue;
        board.push_back(entry.path().string());
        inputs += fs::file_size(entry.path());
    }
    ToolRun run = RunTool(board);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(WellFormed(stacked));
    EXPECT_LE(fs::file_size(stacked), 3 * inputs);
    EXPECT_EQ(Count(fixture::ReadFile(stacked), "<mask id="), board.size() - 4);
}

// A flash drawn again is a <use> of the first; round pads are dots of one path; numbers have the
// picture's precision and no more.
TEST(SvgTest, RepeatedFlashesAreWrittenOnce) {
    std::string gerber =
        "%FSLAX24Y24*%\n%MOIN*%\n%AMPAD*\n21,1,0.08,0.04,0,0,0*\n1,0,0.02,0,0*%\n%ADD10PAD*%\n%ADD11C,0.03*%\n"
        "D10*\nX0Y0D03*\nX2000Y0D03*\nX4000Y1000D03*\nD11*\nX0Y5000D03*\nX3000Y5000D03*\nX6000Y5000D03*\nM02*\n";
    std::string output = fixture::TempPath(".svg");
    ToolRun run = RunTool({"svg", fixture::WriteTemp(gerber), "-o", output, "--width", "300"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(WellFormed(output));
    std::string text = fixture::ReadFile(output);
    // The macro pad is a dark rectangle with a clear hole: one group, then two uses of it.
    EXPECT_EQ(Count(text, "<g id="), 1u) << text;
    EXPECT_EQ(Count(text, "<use "), 2u) << text;
    // Three round pads, three dots in one path.
    EXPECT_EQ(Count(text, "h0"), 3u) << text;
    EXPECT_EQ(Count(text, "<circle"), 1u) << text;  // the hole
    // A thermal with a clear centre: four spokes of many points and a hole, over a kilobyte of
    // outline, and still drawn once.
    std::string thermal = fixture::WriteTemp("%FSLAX24Y24*%\n%MOIN*%\n%AMTHERMALPAD*\n7,0,0,$1,$2,$3,45*\n1,0,$3,0,0*%\n"
                                             "%ADD20THERMALPAD,0.0900X0.0600X0.0150*%\nD20*\nX0Y0D03*\nX2000Y0D03*\n"
                                             "X4000Y1000D03*\nM02*\n");
    std::string thermals = fixture::TempPath(".svg");
    ASSERT_EQ(RunTool({"svg", thermal, "-o", thermals, "--width", "300"}).status, 0);
    EXPECT_EQ(Count(fixture::ReadFile(thermals), "<use "), 2u) << fixture::ReadFile(thermals);
    // At 300 pixels for 0.6 inches a step of the file is 0.05 pixels: two decimals at most.
    for (size_t at = text.find(" d=\""); at != std::string::npos; at = text.find(" d=\"", at + 1)) {
        std::string data = text.substr(at + 4, text.find('"', at + 4) - at - 4);
        for (size_t dot = data.find('.'); dot != std::string::npos; dot = data.find('.', dot + 1)) {
            size_t digits = data.find_first_not_of("0123456789", dot + 1) - dot - 1;
            EXPECT_LE(digits, 2u) << data;
        }
    }
}

// The stack as SVG: one group per layer, in the order the layers are stacked for the view.
TEST(SvgTest, StackedLayersInTheirOrder) {
    fs::path folder = fixture::TempPath("");
    fs::create_directories(folder);
    std::vector<std::string> inputs;
    // A file name may be any bytes: one that is no UTF-8 still gives a well-formed title.
    const std::string odd = "b\xF6" "ard.gbl";
    for (std::string name : {"board.gto", odd.c_str(), "board.gtl", "board.gbo"}) {
        inputs.push_back((folder / name).string());
        std::ofstream(inputs.back()) << kWideBoard;
    }
    const std::string shownOdd = "b\xEF\xBF\xBD" "ard.gbl";
    struct Case {
        bool mirror;
        std::vector<std::string> order;  // far side first
    } cases[] = {
        {false, {"board.gbo", shownOdd, "board.gtl", "board.gto"}},
        {true, {"board.gto", "board.gtl", shownOdd, "board.gbo"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mirror ? "from below" : "from above");
        std::string output = fixture::TempPath(".svg");
        std::vector<std::string> arguments = {"svg", "--stack", "-o", output};
        arguments.insert(arguments.end(), inputs.begin(), inputs.end());
        if (c.mirror) arguments.push_back("--mirror");
        ToolRun run = RunTool(arguments);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(WellFormed(output));
        std::string text = fixture::ReadFile(output);
        size_t at = 0;
        for (const std::string& name : c.order) {
            size_t found = text.find((folder / name).string() + "</title>", at);
            ASSERT_NE(found, std::string::npos) << name;
            at = found;
        }
        EXPECT_EQ(text.find("matrix(-1 0 0 1") != std::string::npos, c.mirror);
    }
}

// ---- Against a peer viewer ----

// Ink of a picture: pixels brighter than half, within the box that holds all of them.
struct Ink {
    int32_t left = 0, top = 0, width = 0, height = 0;
    const Coverage* picture = nullptr;
    bool At(int32_t x, int32_t y) const { return picture->At(left + x, top + y) > 0.5; }
};

Ink InkOf(const Coverage& picture) {
    Ink ink;
    ink.picture = &picture;
    int32_t left = picture.width, top = picture.height, right = -1, bottom = -1;
    for (int32_t y = 0; y < picture.height; ++y) {
        for (int32_t x = 0; x < picture.width; ++x) {
            if (picture.At(x, y) <= 0.5) continue;
            left = std::min(left, x), right = std::max(right, x);
            top = std::min(top, y), bottom = std::max(bottom, y);
        }
    }
    if (right >= left) ink = {left, top, right - left + 1, bottom - top + 1, &picture};
    return ink;
}

// Whether `ink` has ink within a pixel of (x, y) of its own box.
bool InkNear(const Ink& ink, int32_t x, int32_t y) {
    for (int32_t dy = -1; dy <= 1; ++dy) {
        for (int32_t dx = -1; dx <= 1; ++dx) {
            int32_t u = x + dx, v = y + dy;
            if (u >= 0 && v >= 0 && u < ink.width && v < ink.height && ink.At(u, v)) return true;
        }
    }
    return false;
}

// The share of both pictures' ink that the other has within a pixel, with the peer's box
// stretched onto ours: 1 for the same picture. A pixel of slack keeps rounding at the edges of
// thin lines, drawn a little differently by every painter, from counting as disagreement.
double Agreement(const Ink& ours, const Ink& theirs) {
    if (ours.width == 0 || theirs.width == 0) return ours.width == theirs.width ? 1.0 : 0.0;
    int64_t ink = 0, matched = 0;
    for (int32_t y = 0; y < ours.height; ++y) {
        for (int32_t x = 0; x < ours.width; ++x) {
            int32_t u = (int32_t)((int64_t)x * theirs.width / ours.width);
            int32_t v = (int32_t)((int64_t)y * theirs.height / ours.height);
            if (ours.At(x, y)) ++ink, matched += InkNear(theirs, u, v);
            if (theirs.At(u, v)) ++ink, matched += InkNear(ours, x, y);
        }
    }
    return ink == 0 ? 1.0 : (double)matched / (double)ink;
}

bool PeerAvailable() { return std::system("command -v gerbv >/dev/null 2>&1") == 0; }

// The peer's picture of a file at `dpi`, white ink on black without a border.
Coverage PeerPicture(const std::string& path, int32_t dpi) {
    std::string output = fixture::TempPath(".png");
    std::string command = "gerbv -x png --dpi=" + std::to_string(dpi) + " -B 0 -b '#000000' -f '#FFFFFFFF' -o " +
                          Quoted(output) + " " + Quoted(path) + " >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return ReadCoverage(output);
}

// Rectangle draws, a thermal and a vector line, each at 1000 dpi: its ink is the area that the
// standard gives the shape, and the peer draws the same picture.
TEST(PeerTest, ShapesHaveTheAreaOfTheStandard) {
    struct Case {
        const char* name;
        std::string gerber;
        double area;  // pixels at 1000 dpi
    } cases[] = {
        // R 0.08 x 0.04 drawn: across, up, slanted in each quadrant, and of no length, beside a
        // flash of it. Sweeps are (length along x + 0.08) x 0.04, (length along y + 0.04) x 0.08,
        // and for a slanted draw 0.08 x 0.04 + |dx| x 0.04 + |dy| x 0.08.
        {"rectangle draws",
         "%FSLAX24Y24*%\n%MOIN*%\n%ADD10R,0.08X0.04*%\nD10*\nX0Y0D02*\nX3000Y0D01*\nX5000Y0D02*\nX5000Y3000D01*\n"
         "X8000Y0D02*\nX10000Y2000D01*\nX14000Y0D02*\nX12000Y2000D01*\nX15000Y3000D02*\nX17000Y1000D01*\n"
         "X20000Y3000D02*\nX18000Y1000D01*\nX22000Y1500D03*\nX24000Y1500D02*\nX24000Y1500D01*\nM02*\n",
         15200 + 27200 + 4 * 27200 + 3200 + 3200},
        // Outer diameter 0.3, inner 0.2, gaps 0.05: the ring less its four gaps.
        {"thermal", "%FSLAX24Y24*%\n%MOIN*%\n%AMTH*7,0,0,0.3,0.2,0.05,0*%\n%ADD10TH*%\nD10*\nX0Y0D03*\nM02*\n", 29199.05},
        {"vector line", "%FSLAX24Y24*%\n%MOIN*%\n%AMVL*20,1,0.05,-0.15,0,0.15,0,0*%\n%ADD10VL*%\nD10*\nX0Y0D03*\nM02*\n",
         300 * 50},
    };
    constexpr int32_t kDpi = 1000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Coverage ours = Rendered(c.gerber, {"--dpi", std::to_string(kDpi)});
        ASSERT_GT(ours.width, 0);
        double ink = 0;
        for (double cover : ours.cover) ink += cover;
        EXPECT_NEAR(ink, c.area, c.area * 0.005);
        if (!PeerAvailable()) continue;
        Coverage theirs = PeerPicture(fixture::WriteTemp(c.gerber), kDpi);
        ASSERT_GT(theirs.width, 0);
        Ink mine = InkOf(ours), peer = InkOf(theirs);
        // The same size at the same resolution, and the same picture within it.
        EXPECT_NEAR(mine.width, peer.width, 2);
        EXPECT_NEAR(mine.height, peer.height, 2);
        EXPECT_GE(Agreement(mine, peer), 0.99);
    }
}

// Two pictures of one resolution that show the same ink at the same size.
void ExpectSamePicture(const Coverage& ours, const Coverage& other, double least) {
    ASSERT_GT(ours.width, 0);
    ASSERT_GT(other.width, 0);
    Ink a = InkOf(ours), b = InkOf(other);
    EXPECT_NEAR(a.width, b.width, 2);
    EXPECT_NEAR(a.height, b.height, 2);
    EXPECT_GE(Agreement(a, b), least);
}

// Load mirroring, rotation and scaling, and flashes of aperture blocks, where the plain pair
// makes other objects of the same picture: polygon apertures and every macro primitive turned
// about the flash point, and the standard's block flashed in four orientations, written out with
// its coordinates worked out to the file's resolution.
TEST(PictureTest, TransformedAperturesDrawAsTheirPlainPairs) {
    const std::string head = "%FSLAX26Y26*%\n%MOMM*%\n";
    // A macro of every primitive, with its rotations as written and then each turned by `turn`
    // and every length scaled by `scale`.
    auto macro = [](double scale, double turn) {
        auto l = [&](double v) { return std::to_string(v * scale); };
        auto r = [&](double v) { return std::to_string(v + turn); };
        return "%AMALL*1,1," + l(0.4) + "," + l(1) + "," + l(0.5) + "," + r(0) + "*20,1," + l(0.2) + "," + l(-1) + "," +
               l(-1) + "," + l(1) + "," + l(-1.5) + "," + r(10) + "*21,1," + l(0.8) + "," + l(0.3) + "," + l(-1) + "," +
               l(1) + "," + r(20) + "*22,1," + l(0.5) + "," + l(0.4) + "," + l(1.5) + "," + l(-1.5) + "," + r(0) +
               "*4,1,3," + l(2) + ",0," + l(3) + ",0," + l(2) + "," + l(1) + "," + l(2) + ",0," + r(5) + "*5,1,6," + l(-2) +
               "," + l(2) + "," + l(0.8) + "," + r(15) + "*6," + l(3) + "," + l(-3) + "," + l(1.2) + "," + l(0.1) + "," +
               l(0.1) + ",3," + l(0.05) + "," + l(1.4) + "," + r(0) + "*7," + l(-3) + "," + l(-3) + "," + l(1.2) + "," +
               l(0.8) + "," + l(0.2) + "," + r(30) + "*%\n%ADD20ALL*%\n";
    };
    const std::string flashes = "D20*\nX0Y0D03*\nX10000000Y0D03*\nD21*\nX0Y-6000000D03*\n";
    // The block of the standard's example, flashed as it is, mirrored left to right, mirrored
    // top to bottom and turned by 30 degrees, and mirrored both ways, turned by 45 degrees and
    // scaled by 0.8.
    const std::string block =
        "%ADD10C,1*%\n%ABD12*%\n%ADD11C,0.5*%\nD10*\nX-2500000Y-1000000D03*\nY1000000D03*\n%LPC*%\nD11*\n"
        "X-2500000Y-1000000D03*\n%LPD*%\nX-500000Y-1000000D02*\nX2500000D01*\nG75*\nG03*\nX500000Y1000000I-2000000J0D01*\n"
        "G01*\n%AB*%\nD12*\nX0Y0D03*\n%LMX*%\nX10000000D03*\n%LMY*%\n%LR30.0*%\nX0Y8000000D03*\n%LMXY*%\n%LR45.0*%\n"
        "%LS0.8*%\nX10000000D03*\n";
    std::string written;
    const char* placed[4][11] = {
        {"1", "0.5", "-2500000", "-1000000", "-2500000", "1000000", "-500000", "-1000000", "2500000", "-1000000",
         "G03*\nX500000Y1000000I-2000000J0"},
        {"1", "0.5", "12500000", "-1000000", "12500000", "1000000", "10500000", "-1000000", "7500000", "-1000000",
         "G02*\nX9500000Y1000000I2000000J0"},
        {"1", "0.5", "-2665064", "7616025", "-1665064", "5883975", "-933013", "8616025", "1665064", "10116025",
         "G02*\nX933013Y7383975I-1732051J-1000000"},
        {"0.8", "0.4", "10848528", "9979899", "11979899", "8848528", "9717157", "8848528", "8020101", "7151472",
         "G03*\nX10282843Y7151472I1131371J1131371"},
    };
    for (int i = 0; i < 4; i++) {
        const char* const* p = placed[i];
        std::string big = std::to_string(50 + 2 * i), small = std::to_string(51 + 2 * i);
        written += "%ADD" + big + "C," + p[0] + "*%\n%ADD" + small + "C," + p[1] + "*%\n%LPD*%\nD" + big + "*\nX" + p[2] +
                   "Y" + p[3] + "D03*\nX" + p[4] + "Y" + p[5] + "D03*\n%LPC*%\nD" + small + "*\nX" + p[2] + "Y" + p[3] +
                   "D03*\n%LPD*%\nX" + p[6] + "Y" + p[7] + "D02*\nX" + p[8] + "Y" + p[9] + "D01*\nG75*\n" + p[10] +
                   "D01*\nG01*\n";
    }
    struct Case {
        const char* name;
        std::string construct, plain;
    } cases[] = {
        {"LR30", macro(1, 0) + "%ADD21P,1.6X6X15*%\n%LR30*%\n" + flashes,
         macro(1, 30) + "%ADD21P,1.6X6X45*%\n" + flashes},
        {"LMXY, LR45 and LS0.8", macro(1, 0) + "%ADD21P,1.6X6X15*%\n%LMXY*%\n%LR45*%\n%LS0.8*%\n" + flashes,
         macro(0.8, 225) + "%ADD21P,1.28X6X240*%\n" + flashes},
        {"the standard's block in four orientations", block, written},
        {"LR270, the draw of a macro", "%AMBAR*21,1,0.6,0.2,0,0,0*%\n%ADD16BAR*%\n%LR270*%\nD16*\nX0Y0D02*\nX3000000Y1000000D01*\n",
         "%AMBAR*21,1,0.2,0.6,0,0,0*%\n%ADD16BAR*%\nD16*\nX0Y0D02*\nX3000000Y1000000D01*\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Coverage ours = Rendered(head + c.construct + "M02*\n", {"--dpi", "400"});
        Coverage plain = Rendered(head + c.plain + "M02*\n", {"--dpi", "400"});
        ExpectSamePicture(ours, plain, 0.995);
    }
}

// A rectangle drawn under load rotation and scaling sweeps the turned and scaled rectangle: the
// rectangle itself and, along a draw of length L in x, a band as high as the turned rectangle.
// At 1000 dpi a pixel is 1/1000 inch.
TEST(PictureTest, TurnedRectangleDrawsHaveTheAreaOfTheirSweep) {
    const double kPi = 3.14159265358979323846;
    double w = 0.08, h = 0.04, length = 0.3;
    struct Case {
        const char* transform;
        double degrees, scale;
    } cases[] = {{"%LR30*%", 30, 1}, {"%LR30*%\n%LS2*%", 30, 2}, {"%LR90*%\n%LS1.5*%", 90, 1.5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.transform);
        std::string text = std::string("%FSLAX24Y24*%\n%MOIN*%\n%ADD10R,0.08X0.04*%\n") + c.transform +
                           "\nD10*\nX0Y0D02*\nX3000Y0D01*\nM02*\n";
        Coverage ours = Rendered(text, {"--dpi", "1000"});
        double ink = 0;
        for (double cover : ours.cover) ink += cover;
        double a = c.degrees * kPi / 180;
        double sw = w * c.scale, sh = h * c.scale;
        double area = sw * sh + length * (sw * std::fabs(std::sin(a)) + sh * std::fabs(std::cos(a)));
        EXPECT_NEAR(ink, area * 1e6, area * 1e6 * 0.005);
    }
}

// Step and repeat and image rotation, which the peer draws as the standard does, in fixtures of
// their own beside the corpus layers below: the same pictures at the same size. (The two
// together it does not: under an image rotation it leaves out the copies.)
TEST(PeerTest, RepeatsAndImageRotationLookAsThePeerDrawsThem) {
    if (!PeerAvailable()) GTEST_SKIP() << "gerbv is not installed (scripts/deps.sh installs it where it can)";
    const std::string head = "%FSLAX24Y24*%\n%MOIN*%\n%ADD10R,0.2X0.1*%\n%ADD11C,0.05*%\n%ADD12C,0.02*%\n";
    const std::string body = "D10*\nX2000Y1000D03*\nD11*\nX0Y0D02*\nX5000Y3000D01*\nD12*\nG75*\nX6000Y0D02*\nG03*\n"
                             "X4000Y2000I-2000J0D01*\nG01*\n";
    const std::string cases[] = {
        "%SRX3Y2I0.8J0.5*%\n" + body + "%SR*%\n",
        "%SRX3Y2I0.8J0.5*%\n" + body + "%LPC*%\nD11*\nX2000Y1000D03*\n%LPD*%\n%SR*%\n",
        "%IR90*%\n" + body,
        "%IR180*%\n" + body,
        "%IR270*%\n" + body,
    };
    constexpr int32_t kDpi = 300;
    for (const std::string& c : cases) {
        SCOPED_TRACE(c);
        std::string text = head + c + "M02*\n";
        ExpectSamePicture(Rendered(text, {"--dpi", std::to_string(kDpi)}), PeerPicture(fixture::WriteTemp(text), kDpi), 0.98);
    }
}

// Corpus layers and drill files, each rendered by gbr and by the peer at the same resolution and
// compared by ink overlap. Where the two differ on purpose the file says why: this reader ignores
// knockout, and paints clear polarity in the background colour over everything below it.
TEST(PeerTest, CorpusLayersLookAsAPeerDrawsThem) {
    std::string corpus = fixture::CorpusDir();
    if (corpus.empty()) GTEST_SKIP() << "the corpus is absent";
    if (!PeerAvailable()) GTEST_SKIP() << "gerbv is not installed (scripts/deps.sh installs it where it can)";
    // Measured with 1 pixel of slack at 300 dpi: at least 97.8 % for every layer that is meant to
    // look the same; those that differ on purpose agree on 33 to 93 %.
    constexpr double kAlike = 0.97;
    struct Case {
        const char* file;
        double least;  // the agreement below which the test fails
        const char* differs;
    } cases[] = {
        {"tracespace/boards/clockblock/clockblock-F_Cu.gbr", kAlike, ""},
        {"tracespace/boards/clockblock/clockblock-F_SilkS.gbr", kAlike, ""},
        {"tracespace/boards/mchck/mchck-F_Cu.pho", kAlike, ""},
        {"tracespace/boards/arduino-uno/arduino-uno.cmp", kAlike, ""},
        {"tracespace/boards/arduino-uno/arduino-uno.plc", kAlike, ""},
        {"tracespace/boards/8bit-mixtape/mixtape.gtl", kAlike, ""},
        {"tracespace/boards/core/core.GTL", kAlike, ""},
        {"tracespace/boards/bus-pirate/BusPirate-v3.6a-SSOP.cmp", kAlike, ""},
        {"gerbv-tests/test-image-polarity-1.gbx", kAlike, ""},
        {"gerbv-tests/test-aperture-macro-line21-rotation.gbx", kAlike, ""},
        {"gerbv-tests/test-layer-step-and_repeat-1.gbx", kAlike, ""},
        {"gerbv-tests/test-layer-step-and_repeat-2.gbx", kAlike, ""},
        {"gerbv-tests/test-image-rotation-1.gbx", kAlike, ""},
        {"tracespace/gerbers/step-repeats/one-polarity.gbr", kAlike, ""},
        {"tracespace/gerbers/step-repeats/multi-polarity.gbr", kAlike, ""},
        {"tracespace/gerbers/step-repeats/multi-polarity-over-existing.gbr", kAlike, ""},
        {"tracespace/gerbers/step-repeats/multi-polarity-over-self.gbr", 0.0,
         "the peer repeats each polarity's objects on their own, so a copy does not lie over the one before it as the "
         "standard orders them"},
        {"gerbv-tests/test-layer-knockout-1.gbx", 0.0, "knockout is ignored"},
        // Drill files, drawn alone. Those that the peer places wrongly are left out here; the
        // drill reader's corpus test says why.
        {"cad/diptrace/mainboard.drl", kAlike, ""},
        {"cad/geda/controller.plated-drill.cnc", kAlike, ""},
        {"cad/kicad-x2-tests/x2ap/Flashpads-NPTH.drl", kAlike, ""},
        {"cad/p-cad/ZXINET.DRL", kAlike, ""},
        {"cad/siemens/80101_0125_F200_ThruHolePlated.ncd", kAlike, ""},
        {"cad/Target3001/IRNASIoTbank1.2.Drill", kAlike, ""},
        {"cad/upverter/design_export.drl", kAlike, ""},
        {"cad/fritzing/combined.txt", kAlike, ""},
        {"cad/allegro/ncdrill-1-4.drl", 0.0, "the peer draws sizes of its own for tools sized only in comments"},
        {"cad/kicad-x2-tests/x2ap/Flashpads-PTH.drl", 0.0, "the peer cuts no routed slot"},
    };
    constexpr int32_t kDpi = 300;
    for (const Case& c : cases) {
        std::string path = corpus + "/" + c.file;
        SCOPED_TRACE(c.file);
        Coverage ours = Rendered(fixture::ReadFile(path), {"--dpi", std::to_string(kDpi)});
        Coverage theirs = PeerPicture(path, kDpi);
        ASSERT_GT(ours.width, 0);
        ASSERT_GT(theirs.width, 0);
        double agreement = Agreement(InkOf(ours), InkOf(theirs));
        std::printf("  %-58s %5.1f %%%s%s\n", c.file, 100.0 * agreement, *c.differs ? "  differs: " : "", c.differs);
        EXPECT_GE(agreement, c.least);
    }
}

// Every CAD layer of the corpus that draws, rendered by gbr and by the peer at one resolution:
// the ink takes the same number of pixels each way (a layer drawn at a wrong size shows here,
// where a comparison of crops stretched onto each other cannot see it), and the pictures agree.
class CadPeer : public ::testing::TestWithParam<std::string> {};

// CAD layers of thin strokes and text, where the two anti-aliasing painters part on which
// pixels reach half their ink while the pictures look the same: the agreement each must keep,
// measured less about two points, and why. Every other layer keeps kAlikeLayer.
struct ThinLayer {
    double least;
    const char* why;
};
const std::map<std::string, ThinLayer>& ThinLayers() {
    static const std::map<std::string, ThinLayer> layers = {
        {"cad/allegro/fab1.art", {0.80, "a fabrication drawing: dimension text and lines in strokes about a pixel wide"}},
        {"cad/fritzing/combined.GKO", {0.82, "an outline of zero width, which each painter draws one pixel wide its own way"}},
        {"cad/allegro/assy2.art", {0.83, "an assembly drawing: outlines and text in strokes of 6 to 12 thousandths"}},
        {"cad/altium-composite-drill/Gerber/LimeSDR-QPCIe_1v2.GTO", {0.85, "a silkscreen of dense small text"}},
        {"cad/eagle_files/silkscreen_bottom.gbr", {0.86, "a silkscreen of text in strokes of 2 to 8 thousandths"}},
        {"cad/allegro/assy1.art", {0.86, "an assembly drawing, with strokes down to a hundred-thousandth"}},
        {"cad/orcad/Assembly.art", {0.88, "an assembly drawing of outlines and reference text"}},
    };
    return layers;
}

// CAD layers that the peer draws other than RS-274X says, and why.
const std::map<std::string, std::string>& PeerMistakes() {
    static const std::map<std::string, std::string> mistakes = {
        // Its pads use an outline macro of 107 parameters; the peer keeps at most 102 and draws
        // those pads as slivers towards the origin. RS-274X sets no such limit.
        {"cad/zero-length-lines/charliewatch-v2.panel-F_Paste.gbr", "drops macro parameters past its 102nd"},
    };
    return mistakes;
}

TEST_P(CadPeer, LayerDrawsAsThePeerDrawsItAtItsSize) {
    const std::string& path = GetParam();
    if (path.empty()) GTEST_SKIP() << "the corpus is absent";
    if (!PeerAvailable()) GTEST_SKIP() << "gerbv is not installed (scripts/deps.sh installs it where it can)";
    if (fixture::LoadPath(path).result != 1) GTEST_SKIP() << "the layer draws nothing";
    // Thin strokes need a fine grid to be seen alike by both painters; the finest of these
    // resolutions whose picture stays within kLargest pixels is taken, for both.
    constexpr int64_t kLargest = 8000000;
    std::string text = fixture::ReadFile(path);
    Coverage glance = Rendered(text, {"--dpi", "50"});
    int32_t dpi = 100;
    for (int32_t finer : {400, 300, 200}) {
        double scale = finer / 50.0;
        if ((double)glance.width * scale * (double)glance.height * scale <= (double)kLargest) {
            dpi = finer;
            break;
        }
    }
    Coverage ours = Rendered(text, {"--dpi", std::to_string(dpi)});
    Coverage theirs = PeerPicture(path, dpi);
    ASSERT_GT(ours.width, 0);
    ASSERT_GT(theirs.width, 0);
    Ink a = InkOf(ours), b = InkOf(theirs);
    double agreement = Agreement(a, b);
    std::string name = fs::path(path).lexically_relative(fixture::CorpusDir()).generic_string();
    std::printf("  %-64s %5.1f %% at %d dpi: ink %dx%d, peer %dx%d\n", name.c_str(), 100.0 * agreement, dpi, a.width,
                a.height, b.width, b.height);
    auto mistake = PeerMistakes().find(name);
    if (mistake != PeerMistakes().end()) {
        std::printf("  the peer differs: %s\n", mistake->second.c_str());
        return;
    }
    // A pixel or two at each edge is where the two painters round.
    EXPECT_NEAR(a.width, b.width, 3 + 0.005 * b.width);
    EXPECT_NEAR(a.height, b.height, 3 + 0.005 * b.height);
    // Measured: at least 98 % on every copper, mask, paste and drill layer and on most
    // silkscreens; the thin layers named above agree on 82 % to 91 %.
    constexpr double kAlikeLayer = 0.97;
    auto thin = ThinLayers().find(name);
    if (thin != ThinLayers().end()) {
        std::printf("  a thin layer: %s\n", thin->second.why);
        EXPECT_GE(agreement, thin->second.least);
    } else {
        EXPECT_GE(agreement, kAlikeLayer);
    }
}

std::vector<std::string> CadLayers() {
    std::vector<std::string> layers;
    for (const std::string& path : fixture::CorpusFiles()) {
        if (path.find("/cad/") != std::string::npos) layers.push_back(path);
    }
    if (layers.empty()) layers.push_back("");
    return layers;
}

std::string LayerName(const ::testing::TestParamInfo<std::string>& info) {
    return info.param.empty() ? std::string("absent") : fixture::FileTestName(info.param, info.index);
}

INSTANTIATE_TEST_SUITE_P(Corpus, CadPeer, ::testing::ValuesIn(CadLayers()), LayerName);


// ---- Drill files ----

const uint32_t kBackground = 0x103010, kCopperColour = 0xC88A3C;

// A 2 by 1 inch board (an outline of zero width, so that the frame is exactly that) with two
// 0.2 inch copper pads, their plated holes, and a non-plated hole between them where there is
// no copper. Stacked, every hole shows the background; the pads keep their rings.
TEST(StackTest, HolesAreCutThroughTheBoard) {
    fs::path folder = fixture::TempPath("");
    fs::create_directories(folder);
    std::string copper = (folder / "board.gtl").string(), plated = (folder / "board-PTH.drl").string(),
                unplated = (folder / "board-NPTH.txt").string();
    {
        std::ofstream(copper) << "%FSLAX24Y24*%\n%MOIN*%\n%ADD10C,0*%\n%ADD11C,0.2000*%\n"
                                 "D10*\nX0Y0D02*\nX20000Y0D01*\nX20000Y10000D01*\nX0Y10000D01*\nX0Y0D01*\n"
                                 "D11*\nX5000Y5000D03*\nX15000Y5000D03*\nM02*\n";
        std::ofstream(plated) << "M48\nINCH,TZ\n;TYPE=PLATED\nT1C0.1000\n%\nT1\nX5000Y5000\nX15000Y5000\nM30\n";
        std::ofstream(unplated) << "M48\nINCH,TZ\n;TYPE=NON_PLATED\nT1C0.1250\n%\nT1\nX10000Y5000\nM30\n";
    }
    // At 100 dpi the picture is 201 by 101 pixels, the board half a pixel in from every side.
    auto pixel = [](const Pixels& p, double x, double y) { return p.At(0.5 + x * 100, 0.5 + (1.0 - y) * 100); };
    for (const std::vector<std::string>& order : {std::vector<std::string>{copper, plated, unplated},
                                                  std::vector<std::string>{plated, unplated, copper}}) {
        std::string output = fixture::TempPath(".png");
        std::vector<std::string> arguments = {"render", "--stack"};
        arguments.insert(arguments.end(), order.begin(), order.end());
        arguments.insert(arguments.end(), {"-o", output, "--dpi", "100"});
        ToolRun run = RunTool(arguments);
        ASSERT_EQ(run.status, 0) << run.err;
        Pixels picture = ReadPixels(output);
        ASSERT_EQ(picture.width, 201);
        ASSERT_EQ(picture.height, 101);
        for (double x : {0.5, 1.0, 1.5}) {
            SCOPED_TRACE(x);
            EXPECT_EQ(pixel(picture, x, 0.5), kBackground);
            EXPECT_EQ(pixel(picture, x + 0.03, 0.5), kBackground);
        }
        // The rings of the plated holes, outside the hole and inside the pad.
        EXPECT_EQ(pixel(picture, 0.5 + 0.075, 0.5), kCopperColour);
        EXPECT_EQ(pixel(picture, 1.5, 0.5 - 0.075), kCopperColour);
    }
    // The same stack as SVG: each drill layer's coverage shows the background, opaque.
    std::string svg = fixture::TempPath(".svg");
    ASSERT_EQ(RunTool({"svg", "--stack", copper, plated, unplated, "-o", svg}).status, 0);
    std::string text = fixture::ReadFile(svg);
    for (const std::string& drill : {plated, unplated}) {
        size_t at = text.find(drill + "</title>");
        ASSERT_NE(at, std::string::npos) << text;
        size_t rect = text.find("</mask>\n<rect", at);
        ASSERT_NE(rect, std::string::npos);
        std::string fill = text.substr(rect, text.find("/>", rect) - rect);
        EXPECT_NE(fill.find(" fill=\"#103010\" mask="), std::string::npos) << fill;
    }
    // A colour given for a drill file shows its holes in it, over the copper.
    std::string output = fixture::TempPath(".png");
    ToolRun run = RunTool({"render", "--stack", copper, plated, "-o", output, "--dpi", "100", "--colour",
                           "board-PTH.drl=#0000FF"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(pixel(ReadPixels(output), 0.5, 0.5), 0x0000FFu);
    // Drill files alone are drawn in the colours of their kind, plated and non-plated.
    ToolRun alone = RunTool({"render", "--stack", plated, unplated, "-o", output, "--dpi", "100"});
    ASSERT_EQ(alone.status, 0) << alone.err;
    // Their frame runs from the left edge of the first hole, at 0.45 inches, to the right edge of
    // the last, and from the top to the bottom of the larger non-plated hole: 1.1 by 0.125 inches.
    Pixels holes = ReadPixels(output);
    ASSERT_EQ(holes.width, 111);
    ASSERT_EQ(holes.height, 14);
    auto hole = [&](double x) { return holes.At(0.5 + (x - 0.45) * 100, 0.75 + (0.5625 - 0.5) * 100); };
    EXPECT_EQ(hole(0.5), 0xC8C8D0u);
    EXPECT_EQ(hole(1.5), 0xC8C8D0u);
    EXPECT_EQ(hole(1.0), 0x787880u);
    EXPECT_EQ(hole(0.75), kBackground);

    // The plated holes as a Gerber layer, a drill layer by its file function, given first: they
    // are cut through the copper as the drill file's are.
    std::string gerberHoles = (folder / "board-holes.gbr").string();
    std::ofstream(gerberHoles) << "%TF.FileFunction,Plated,1,2,PTH*%\n%FSLAX24Y24*%\n%MOIN*%\n%ADD10C,0.1000*%\nD10*\n"
                                  "X5000Y5000D03*\nX15000Y5000D03*\nM02*\n";
    ToolRun gerber = RunTool({"render", "--stack", gerberHoles, copper, "-o", output, "--dpi", "100"});
    ASSERT_EQ(gerber.status, 0) << gerber.err;
    Pixels cut = ReadPixels(output);
    for (double x : {0.5, 1.5}) {
        SCOPED_TRACE(x);
        EXPECT_EQ(pixel(cut, x, 0.5), kBackground);
        EXPECT_EQ(pixel(cut, x + 0.075, 0.5), kCopperColour);
    }
}

// The frame of layers as the stack places them, in inches: the union of their painted extents.
struct Frame {
    double left = 1e300, bottom = 1e300, right = -1e300, top = -1e300;
    void Add(PelDrawing* drawing, double inchesPerUnit) {
        double l, b, r, t;
        if (pelxPaintExtent(drawing, &l, &b, &r, &t) != 1) return;
        left = std::min(left, l * inchesPerUnit), right = std::max(right, r * inchesPerUnit);
        bottom = std::min(bottom, b * inchesPerUnit), top = std::max(top, t * inchesPerUnit);
    }
};

// A corpus board stacked with its plated and non-plated drill files: the centre of every hole is
// background, whatever the copper, mask and silkscreen under it.
TEST(StackTest, CorpusBoardHolesShowTheBackground) {
    std::string corpus = fixture::CorpusDir();
    if (corpus.empty()) GTEST_SKIP() << "the corpus is absent";
    std::string folder = corpus + "/cad/easyeda/";
    std::vector<std::string> board = {folder + "Gerber_TopLayer.GTL", folder + "Gerber_TopSolderMaskLayer.GTS",
                                      folder + "Gerber_TopSilkLayer.GTO", folder + "Gerber_BoardOutline.GKO"};
    std::vector<std::string> drills = {folder + "Gerber_Drill_PTH.DRL", folder + "Gerber_Drill_NPTH.DRL"};
    constexpr double kDpi = 300;
    std::string output = fixture::TempPath(".png");
    std::vector<std::string> arguments = {"render", "--stack"};
    arguments.insert(arguments.end(), board.begin(), board.end());
    arguments.insert(arguments.end(), drills.begin(), drills.end());
    arguments.insert(arguments.end(), {"-o", output, "--dpi", "300"});
    ToolRun run = RunTool(arguments);
    ASSERT_EQ(run.status, 0) << run.err;
    Pixels picture = ReadPixels(output);

    // Where the stack puts the frame: read every layer as the tool does.
    Frame frame;
    for (const std::string& path : board) {
        PelDrawing drawing = {};
        pelInitDrawing(&drawing);
        LoadRequest request = {};
        request.fileName = path.c_str();
        request.drawing = &drawing;
        request.loadMode = 1;
        ReaderOptions options = {};
        options.exactPens = 1;
        ReaderReport report = {};
        ASSERT_EQ(ToolLoad(&request, &options, &report), 1) << path;
        frame.Add(&drawing, 1.0 / report.drawingScale / (report.millimetres ? 25.4 : 1.0));
        pelFreeDrawing(&drawing);
    }
    std::vector<InspectedObject> holes;
    for (const std::string& path : drills) {
        PelDrawing drawing = {};
        pelInitDrawing(&drawing);
        LoadRequest request = {};
        request.fileName = path.c_str();
        request.drawing = &drawing;
        request.loadMode = 1;
        DrillReport report;
        ASSERT_EQ(DrillLoad(&request, &report), 1) << path;
        ASSERT_EQ(report.millimetres, 0);
        frame.Add(&drawing, 1.0 / kDrillDrawingScale);
        for (const InspectedObject& o : InspectDrawing(&drawing).objects) holes.push_back(o);
        pelFreeDrawing(&drawing);
    }
    double x0 = (picture.width - (frame.right - frame.left) * kDpi) / 2.0;
    double y0 = (picture.height - (frame.top - frame.bottom) * kDpi) / 2.0;
    ASSERT_EQ(holes.size(), 98u);
    for (const InspectedObject& hole : holes) {
        ASSERT_EQ(hole.kind, kPelCircle);
        double x = hole.cx / kDrillDrawingScale, y = hole.cy / kDrillDrawingScale;
        SCOPED_TRACE(std::to_string(x) + ", " + std::to_string(y));
        EXPECT_EQ(picture.At(x0 + (x - frame.left) * kDpi, y0 + (frame.top - y) * kDpi), kBackground);
    }
}

}  // namespace

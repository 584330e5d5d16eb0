// gbr render and gbr svg run as processes: picture sizes, several inputs, and what goes wrong.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"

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
        {{"--dpi", "50"}, 100, 50},  // 2 by 1 inches
        // Wider than libpng takes by default, well within what the bitmap can hold.
        {{"--width", "1100000", "--height", "1"}, 1100000, 1},
    };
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
    } cases[] = {
        {{"render", board, "-o", output, "--width", "0"}, "--width must be at least 1 pixel"},
        {{"render", board, "-o", output, "--height", "-5"}, "--height must be at least 1 pixel"},
        {{"render", board, "-o", output, "--width", "60000", "--height", "60000"}, "out of memory"},
        // Refused by the bitmap's allocation before the tool makes a line of that width.
        {{"render", board, "-o", output, "--width", "2000000000", "--height", "1"},
         "out of memory: a picture of 2000000000 x 1 pixels needs 6000 MB"},
        {{"render", board, "-o", output, "--dpi", "0"}, "--dpi must be a positive number, not 0"},
        {{"render", board, "-o", output, "--dpi", "1e10"}, "at 1e+10 dpi the picture would be 20000000000 x 10000000000 pixels"},
        {{"render", board, "-o", output, "--width", "30", "--margin", "15"}, "leaves no room"},
        {{"render", board, "-o", output, "--foreground", "yellow"}, "render: --foreground must be a colour of the form #RRGGBB, not yellow"},
        {{"svg", board, "-o", output, "--background", "#12345"}, "svg: --background must be a colour of the form #RRGGBB"},
        {{"render", board, "-o", "/nonexistent-folder/x.png"}, "does not exist"},
        {{"render", fixture::TempPath(".gbr"), "-o", output}, "could not be opened"},
        {{"render", fixture::WriteTemp(std::string("\x01\x02\x03\x04", 4)), "-o", output}, "not an RS-274X"},
        {{"render", fixture::WriteTemp(kNothingDrawn), "-o", output}, "nothing to draw"},
        {{"svg", fixture::WriteTemp(kNothingDrawn), "-o", fixture::TempPath(".svg")}, "nothing to draw"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        ToolRun run = RunTool(c.arguments);
        EXPECT_NE(run.status, 0);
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
    std::vector<std::string> arguments = {"render", "-o", folder.string(), "--width", "64"};
    arguments.insert(arguments.end(), inputs.begin(), inputs.end());
    ToolRun run = RunTool(arguments);
    ASSERT_EQ(run.status, 0) << run.err;
    for (const std::string& input : inputs) {
        fs::path output = folder / fs::path(input).stem() += ".png";
        EXPECT_EQ(PngSize(output.string()), std::make_pair(64u, 32u)) << output;
    }

    // One bad input among good ones fails the run and names only itself.
    std::string missing = fixture::TempPath(".gbr");
    arguments = {"svg", "-o", folder.string(), inputs[0], missing, inputs[1]};
    run = RunTool(arguments);
    EXPECT_NE(run.status, 0);
    EXPECT_EQ(LineCount(run.err), 1u) << run.err;
    EXPECT_NE(run.err.find(missing), std::string::npos) << run.err;
    EXPECT_TRUE(fs::exists(folder / (fs::path(inputs[1]).stem().string() + ".svg")));
}

TEST(RenderTest, SvgIsWritten) {
    std::string output = fixture::TempPath(".svg");
    ToolRun run = RunTool({"svg", fixture::WriteTemp(kWideBoard), "-o", output, "--width", "400"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::string text = fixture::ReadFile(output);
    EXPECT_TRUE(text.rfind("<?xml", 0) == 0 || text.rfind("<svg", 0) == 0) << text.substr(0, 40);
    EXPECT_NE(text.find("width=\"400"), std::string::npos);
    EXPECT_NE(text.find("height=\"200"), std::string::npos);
}

}  // namespace

// The tool's parts called as its commands call them: drill files loaded for the commands, and
// the looks of stacked layers, holes among them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "cli/drill.h"
#include "cli/pictures.h"
#include "cli/stack.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;

namespace {

const std::string kDrill = "M48\nMETRIC\nT1C1.0\n%\nT1\nX1.Y1.\nM30\n";

// A caller that only wants the Gerber side of the report, or nothing, need not keep the drill
// reader's.
TEST(DrillCommands, LoadWithoutADrillReport) {
    std::string path = fixture::WriteTemp(kDrill, ".drl");
    OwnedDrawing owned;
    ReaderReport report = {};
    ASSERT_EQ(LoadDrill(owned, path, &report, nullptr), 1);
    EXPECT_EQ(report.result, 1);
    EXPECT_EQ(report.millimetres, 1);
    EXPECT_EQ(report.drawingScale, kDrillDrawingScale);
    OwnedDrawing bare;
    EXPECT_EQ(LoadDrill(bare, path, nullptr, nullptr), 1);
}

struct LayerCase {
    const char* name;     // the file's name
    std::string content;  // Gerber or Excellon
    bool holes;           // cut through the board when stacked over it
    uint32_t alone;       // its colour when only layers of holes are stacked
};

uint32_t Colour(const LayerLook& look) { return (uint32_t)look.r << 16 | (uint32_t)look.g << 8 | look.b; }

// Gerber layers of holes, by their file function or by their name, are stacked as drill files
// are: cut through the board, or in the colours of their plating when nothing is under them.
TEST(StackLooks, GerberDrillLayersAreCutAsDrillFilesAre) {
    const std::string holes = "%FSLAX24Y24*%\n%MOIN*%\n%ADD10C,0.0400*%\nD10*\nX5000Y5000D03*\nM02*\n";
    const std::vector<LayerCase> cases = {
        {"board.gtl", "%FSLAX24Y24*%\n%MOIN*%\n%ADD10C,0.0800*%\nD10*\nX5000Y5000D03*\nM02*\n", false, 0},
        {"plated.gbr", "%TF.FileFunction,Plated,1,2,PTH*%\n" + holes, true, 0xC8C8D0},
        {"unplated.gbr", "%TF.FileFunction,NonPlated,1,2,NPTH*%\n" + holes, true, 0x787880},
        {"holes.drl", holes, true, 0xC8C8D0},
        {"board.xln", holes, true, 0xC8C8D0},
        {"board-NPTH.drl", "M48\nINCH\n;TYPE=NON_PLATED\nT1C0.04\n%\nT1\nX0.5Y0.5\nM30\n", true, 0x787880},
    };
    fs::path folder = fixture::TempPath("");
    fs::create_directories(folder);
    auto read = [&](bool withBoard) {
        Layers layers;
        for (const LayerCase& c : cases) {
            if (!withBoard && !c.holes) continue;
            std::ofstream((folder / c.name).string()) << c.content;
            layers.push_back(ReadLayer((folder / c.name).string(), false));
            EXPECT_EQ(layers.back()->result, 1) << c.name;
        }
        return layers;
    };
    PictureOptions options;
    options.stack = true;
    const Rgb foreground = {0xE8, 0xC0, 0x60};

    Layers stacked = read(true);
    ChooseLooks(stacked, options, foreground);
    for (size_t i = 0; i < cases.size(); i++) EXPECT_EQ(stacked[i]->cut, cases[i].holes) << cases[i].name;
    // The holes go last, in their order; the board keeps its place before them.
    std::rotate(stacked.begin(), stacked.begin() + 1, stacked.end());
    PutHolesLast(&stacked);
    EXPECT_EQ(fs::path(stacked.front()->path).filename(), "board.gtl");
    EXPECT_EQ(fs::path(stacked[1]->path).filename(), "plated.gbr");

    Layers alone = read(false);
    ChooseLooks(alone, options, foreground);
    for (size_t i = 0; i < alone.size(); i++) {
        SCOPED_TRACE(alone[i]->path);
        EXPECT_FALSE(alone[i]->cut);
        EXPECT_EQ(Colour(alone[i]->look), cases[i + 1].alone);
    }

    // A colour given for a Gerber layer of holes shows them in it instead.
    options.colours = {"plated.gbr=#0000FF"};
    Layers coloured = read(true);
    ChooseLooks(coloured, options, foreground);
    EXPECT_FALSE(coloured[1]->cut);
    EXPECT_EQ(Colour(coloured[1]->look), 0x0000FFu);
    EXPECT_TRUE(coloured[2]->cut);
    fs::remove_all(folder);
}

}  // namespace

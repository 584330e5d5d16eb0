// Every third-party file of the corpus loads, probes, converts and loads again, without leaking
// a block; the converted files are valid RS-274X in the ways the writer guarantees.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>

#include "ostrand/ostrand_ext.h"
#include "tests/support/fixtures.h"

namespace {

// Files whose load does not give 1, and why.
const std::map<std::string, int32_t>& ExpectedResults() {
    static const std::map<std::string, int32_t> expected = {
        // An aperture parameter that is not a number ends the parse: nothing has been drawn.
        {"parse_aperture_strtok.1.poc", 0},
        // Six bytes: too short to be taken for RS-274X text.
        {"parse_aperture_strtok.2.poc", -9},
        // Everything it draws is in another file; including files is not supported.
        {"test-include-file-1.gbx", 0},
    };
    return expected;
}

int32_t ExpectedResult(const std::string& path) {
    std::string name = std::filesystem::path(path).filename().string();
    auto found = ExpectedResults().find(name);
    return found == ExpectedResults().end() ? 1 : found->second;
}

class Corpus : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        if (GetParam().empty()) GTEST_SKIP() << "corpus not found (set GBR_CORPUS)";
    }
};

std::string ShortName(const ::testing::TestParamInfo<std::string>& info) {
    if (info.param.empty()) return "absent";
    return fixture::FileTestName(info.param, info.index);
}

std::vector<std::string> Files() {
    std::vector<std::string> files = fixture::CorpusFiles();
    if (files.empty()) files.push_back("");
    return files;
}

// Aperture definitions with a negative size, and region contours that do not end where they
// began; an empty list means the file is clean.
std::vector<std::string> InvalidStatements(const std::string& text) {
    std::vector<std::string> problems;
    static const std::regex aperture(R"(%ADD(\d+)C,(-?[0-9.]+)(X(-?[0-9.]+))?\*%)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), aperture); it != std::sregex_iterator(); ++it) {
        const std::smatch& m = *it;
        if (std::stod(m[2]) < 0 || (m[4].matched && std::stod(m[4]) < 0)) problems.push_back(m[0]);
    }
    // Walk the coordinate statements, keeping the current point, and compare each contour's end
    // with its start.
    static const std::regex word(R"(([XYIJ])(-?\d+))");
    double x = 0, y = 0, startX = 0, startY = 0;
    bool inRegion = false, contourOpen = false;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find("G36*") != std::string::npos) {
            inRegion = true;
            contourOpen = false;
        }
        double nx = x, ny = y;
        for (auto it = std::sregex_iterator(line.begin(), line.end(), word); it != std::sregex_iterator(); ++it) {
            if ((*it)[1] == "X") nx = std::stod((*it)[2]);
            if ((*it)[1] == "Y") ny = std::stod((*it)[2]);
        }
        bool draw = line.find("D01*") != std::string::npos;
        bool move = line.find("D02*") != std::string::npos;
        if (inRegion && move && contourOpen && (x != startX || y != startY)) problems.push_back("open contour before a move");
        if (inRegion && draw && !contourOpen) {
            contourOpen = true;
            startX = x, startY = y;
        }
        if (move) contourOpen = false;
        if (draw || move || line.find("D03*") != std::string::npos) x = nx, y = ny;
        if (line.find("G37*") != std::string::npos) {
            if (contourOpen && (x != startX || y != startY)) problems.push_back("open contour at G37 near " + line);
            inRegion = false;
            contourOpen = false;
        }
    }
    return problems;
}

TEST_P(Corpus, LoadsWithItsResultAndLeavesNoBlock) {
    InspectedDrawing drawing = fixture::LoadPath(GetParam());
    EXPECT_EQ(drawing.result, ExpectedResult(GetParam()));
    if (drawing.result == 1) {
        EXPECT_FALSE(drawing.objects.empty());
    }
    EXPECT_EQ(ostxOutstandingBlocks(), 0);
}

TEST_P(Corpus, ProbeAgreesWithLoad) {
    int32_t probe = fixture::ProbePath(GetParam());
    int32_t expected = ExpectedResult(GetParam());
    EXPECT_EQ(probe, expected);
    EXPECT_EQ(ostxOutstandingBlocks(), 0);
}

TEST_P(Corpus, ConvertsToValidGerberThatLoadsAgain) {
    if (ExpectedResult(GetParam()) != 1) GTEST_SKIP() << "does not load";
    PelDrawing drawing = {};
    pelInitDrawing(&drawing);
    ASSERT_EQ(fixture::LoadInto(&drawing, GetParam()), 1);
    std::string output = fixture::TempPath(".gbr");
    SaveRequest save = {};
    save.fileName = output.c_str();
    save.formatField = 1;
    save.drawing = &drawing;
    EXPECT_EQ(fltSave(&save), 1);
    pelFreeDrawing(&drawing);
    EXPECT_EQ(ostxOutstandingBlocks(), 0);

    std::string text = fixture::ReadFile(output);
    EXPECT_EQ(InvalidStatements(text), std::vector<std::string>());
    InspectedDrawing again = fixture::LoadPath(output);
    EXPECT_EQ(again.result, 1);
    std::remove(output.c_str());
}

INSTANTIATE_TEST_SUITE_P(Files, Corpus, ::testing::ValuesIn(Files()), ShortName);

}  // namespace

// The tools' entry points: what the reader's report tells beyond the result, and that the
// exports still read exactly as before.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Common/tool.h"
#include "tests/support/fixtures.h"

namespace {

// An octagon macro multiplied with an upper-case X, selected on line 10.
const std::string kOctagon =
    "%FSLAX24Y24*%\n%MOIN*%\n%AMOCT*\n5,1,8,0,0,1.08239X$1,22.5*%\n%ADD12OCT,0.05*%\n"
    "%ADD10C,0.01*%\nD10*\nX0Y0D02*\nX100Y0D01*\nD12*\nX5Y5D03*\nM02*\n";
// A draw, then an aperture definition whose size is no number.
const std::string kBroken = "%FSLAX24Y24*%\n%MOIN*%\n%ADD10C,0.01*%\nD10*\nX0Y0D02*\nX100Y0D01*\n%ADD11C,abc*%\nX5Y5D01*\n";

struct ToolRead {
    int32_t result;
    ReaderReport report;
    InspectedDrawing drawing;
};

// A vector load through ToolLoad into a fresh drawing; the report starts filled with junk, so
// that whatever the parse does not set shows.
ToolRead LoadWithReport(const std::string& path) {
    ToolRead read = {};
    std::memset(&read.report, 0x5A, sizeof read.report);
    PelDrawing drawing = {};
    pelInitDrawing(&drawing);
    LoadRequest request = {};
    request.fileName = path.c_str();
    request.drawing = &drawing;
    request.loadMode = 1;
    read.result = ToolLoad(&request, nullptr, &read.report);
    read.drawing = InspectDrawing(&drawing);
    pelFreeDrawing(&drawing);
    return read;
}

// The byte at which a report says the reader stood.
size_t StopOffset(const std::string& text, int32_t charactersLeft) { return text.size() - (size_t)charactersLeft - 1; }

TEST(ToolReport, MacroValuesCutShortAreNotedWhereTheApertureWasSelected) {
    std::string path = fixture::WriteTemp(kOctagon);
    ToolRead read = LoadWithReport(path);
    EXPECT_EQ(read.result, 1);
    EXPECT_EQ(read.report.macroFaults, 1);
    EXPECT_EQ(read.report.firstMacroFaultChar, 'X');
    EXPECT_STREQ(read.report.firstMacroFaultName, "OCT");
    size_t at = StopOffset(kOctagon, read.report.firstMacroFaultLeft);
    EXPECT_EQ(kOctagon.rfind("D12*", at), kOctagon.find("D12*\nX5")) << at;
    EXPECT_EQ(read.report.apertureCount, 2);
    EXPECT_EQ(read.report.macroCount, 1);

    // The export draws exactly what the tool's load drew.
    InspectedDrawing exported = fixture::LoadPath(path);
    EXPECT_EQ(exported.result, read.result);
    EXPECT_EQ(exported.objects.size(), read.drawing.objects.size());
}

TEST(ToolReport, WhereTheParseEnded) {
    struct Case {
        std::string text;
        int32_t result;
        const char* stopsAt;  // the text the reader stood in, or null when it read to its end
    } cases[] = {
        {kBroken, 0, "abc*%"},
        {"%FSLAX24Y24*%\n%MOIN*%\n%ADD10C,0.01*%\nM02*\n", 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ToolRead read = LoadWithReport(fixture::WriteTemp(c.text));
        EXPECT_EQ(read.result, c.result);
        EXPECT_EQ(read.report.result, c.result);
        EXPECT_EQ(read.report.macroFaults, 0);
        if (c.stopsAt == nullptr) {
            EXPECT_LT(read.report.charactersLeft, 0);
        } else {
            ASSERT_GE(read.report.charactersLeft, 0);
            size_t at = StopOffset(c.text, read.report.charactersLeft);
            size_t expected = c.text.find(c.stopsAt);
            EXPECT_TRUE(at >= expected && at < expected + std::strlen(c.stopsAt)) << at;
        }
    }
}

TEST(ToolReport, ProbeReportsUnitsAndFormat) {
    std::string path = fixture::WriteTemp("%FSLAX35Y35*%\n%MOMM*%\n%ADD10C,0.1*%\nD10*\nX0Y0D02*\nX100000Y0D01*\nM02*\n");
    int32_t handle = ostFileOpen(path.c_str(), kOstOpenRead, kOstPermRead);
    ASSERT_NE(handle, -1);
    FileInfo info = {};
    Resolution resolution = {0, 96, 96};
    InfoRequest request = {};
    request.fileHandle = handle;
    request.fileInfo = &info;
    request.resolution = &resolution;
    ReaderReport report;
    std::memset(&report, 0x5A, sizeof report);
    EXPECT_EQ(ToolInfo(&request, nullptr, &report), 1);
    ostFileClose(handle);
    EXPECT_EQ(report.millimetres, 1);
    EXPECT_EQ(report.xIntegerDigits, 3);
    EXPECT_EQ(report.xDecimalDigits, 5);
    EXPECT_EQ(report.apertureCount, 1);
    EXPECT_EQ(report.macroFaults, 0);
    EXPECT_EQ(report.firstMacroFaultName[0], 0);
}

}  // namespace

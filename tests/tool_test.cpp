// The tools' entry points: what the reader's report tells beyond the result, and that the
// exports still read exactly as before.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Common/tool.h"
#include "tests/support/fixtures.h"

namespace {

// An octagon macro defined on line 3 whose size has a group that is not closed, selected on
// line 10.
const std::string kOctagon =
    "%FSLAX24Y24*%\n%MOIN*%\n%AMOCT*\n5,1,8,0,0,(1.08239X$1,22.5*%\n%ADD12OCT,0.05*%\n"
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

TEST(ToolReport, MacroValuesCutShortAreNotedAtTheMacro) {
    std::string path = fixture::WriteTemp(kOctagon);
    ToolRead read = LoadWithReport(path);
    EXPECT_EQ(read.result, 1);
    EXPECT_EQ(read.report.macroFaults, 1);
    EXPECT_EQ(read.report.firstMacroFaultChar, ',');
    EXPECT_STREQ(read.report.firstMacroFaultName, "OCT");
    size_t at = StopOffset(kOctagon, read.report.firstMacroFaultLeft);
    EXPECT_EQ(at, kOctagon.find("AMOCT") + 1) << at;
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

// Statements read and not applied, selections of undefined apertures and a missing M02 are
// noted with their count, and the first one where it stands.
TEST(ToolReport, NoticesSayWhatWasNotDrawn) {
    const std::string head = "%FSLAX24Y24*%\n%MOIN*%\n%ADD10C,0.01*%\nD10*\nX0Y0D02*\nX100Y0D01*\n";
    struct Case {
        std::string body;
        ReaderNoticeKind kind;
        int32_t count;
        const char* at;  // the statement the first one is noted in
        int32_t number;
    } cases[] = {
        {"D11*\nX5Y5D03*\nG54D12*\nD11*\nM02*\n", kNoticeUndefinedAperture, 3, "D11*", 11},
        {"X5Y5D2147483647*\nM02*\n", kNoticeUndefinedAperture, 1, "D2147483647*", 2147483647},
        {"%KOC*%\nM02*\n", kNoticeKnockout, 1, "KOC*", 0},
        {"%LS0*%\nX5Y5D03*\n%LS0.5*%\n%LS-2*%\nM02*\n", kNoticeLoadScale, 2, "LS0*", 0},
        {"%IR45*%\n%IR90*%\n%IR0*%\nM02*\n", kNoticeImageRotation, 1, "IR45*", 0},
        {"X5Y5D03*\n", kNoticeNoEnd, 1, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        std::string text = head + c.body;
        ToolRead read = LoadWithReport(fixture::WriteTemp(text));
        EXPECT_EQ(read.result, 1);
        for (int32_t kind = 0; kind < kNoticeCount; kind++) {
            EXPECT_EQ(read.report.notices[kind].count, kind == c.kind ? c.count : 0) << kind;
        }
        const ReaderNotice& notice = read.report.notices[c.kind];
        EXPECT_EQ(notice.number, c.number);
        if (c.at != nullptr) {
            size_t at = StopOffset(text, notice.firstLeft);
            size_t expected = text.find(c.at);
            EXPECT_TRUE(at >= expected && at < expected + std::strlen(c.at)) << at;
        }
    }
    // The repeats and transforms that are drawn, image rotations by quarter turns and neutral
    // values are no notice, and M02 ends the file.
    ToolRead plain = LoadWithReport(fixture::WriteTemp(
        head + "%SRX2Y2I1J1*%\nX5Y5D03*\n%SR*%\n%ABD12*%\nX5Y5D03*\n%AB*%\n%LMXY*%\n%LR45.0*%\n%LS0.5*%\n"
               "%IR270*%\n%IR0*%\n%LMN*%\n%LR0*%\n%LS1.0*%\n%SRX1Y1I0J0*%\nX5Y5D03*\n%SR*%\nM02*\n"));
    EXPECT_EQ(plain.result, 1);
    for (int32_t kind = 0; kind < kNoticeCount; kind++) EXPECT_EQ(plain.report.notices[kind].count, 0) << kind;
}

// The file attributes the tools show come from %TF statements and from the G04 #@! comments
// that carry them; a later one replaces an earlier one, and none of them draws.
TEST(ToolReport, FileAttributesAreKept) {
    const std::string text =
        "G04 #@! TF.GenerationSoftware,KiCad,Pcbnew,5.1.9*\n"
        "%TF.GenerationSoftware,KiCad,Pcbnew,8.0.1*%\n%TF.FileFunction,Soldermask,Top*%\n"
        "%TF.FilePolarity,Negative*%\n%TF.Part,Single*%\n%TF.SameCoordinates,Original*%\n%TA.AperFunction,SMDPad*%\n"
        "%FSLAX24Y24*%\n%MOIN*%\n%TD*%\n%ADD10C,0.01*%\n%TO.C,D3*%\nD10*\nX0Y0D02*\nX100Y0D01*\nM02*\n";
    std::string path = fixture::WriteTemp(text);
    ToolRead read = LoadWithReport(path);
    EXPECT_EQ(read.result, 1);
    EXPECT_STREQ(read.report.generationSoftware, "KiCad,Pcbnew,8.0.1");
    EXPECT_STREQ(read.report.fileFunction, "Soldermask,Top");
    EXPECT_STREQ(read.report.filePolarity, "Negative");
    EXPECT_STREQ(read.report.part, "Single");
    EXPECT_EQ(read.drawing.objects.size(), 1u);

    ToolRead comments = LoadWithReport(fixture::WriteTemp("G04 #@! TF.FileFunction,Legend,Bot*\n%FSLAX24Y24*%\nM02*\n"));
    EXPECT_STREQ(comments.report.fileFunction, "Legend,Bot");
    EXPECT_EQ(comments.report.generationSoftware[0], 0);

    // A value longer than the field is cut, and still ends with its NUL.
    ToolRead cut = LoadWithReport(fixture::WriteTemp("%TF.Part," + std::string(300, 'p') + "*%\n%FSLAX24Y24*%\nM02*\n"));
    EXPECT_EQ(std::strlen(cut.report.part), (size_t)kAttributeTextSize - 1);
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

// Every corpus file that loads is converted, and the converted file paints the same picture as
// the file it came from: both are painted in bitmap mode, cropped to their ink and compared.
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
#include "pellumin/pellumin_ext.h"
#include "tests/support/fixtures.h"

namespace {

constexpr int32_t kPictureSize = 400;
// Pixels whose brightest channel reaches a fifth of the dark colour count as ink: a hairline half
// a pixel off spreads its ink over two pixels at half strength, and both must still count.
constexpr int32_t kInkLevel = 40;
// Both crops are sampled on this grid before they are compared; ink counts as shared when the
// other picture has ink within kReach cells, so that a hairline one pixel off still meets.
constexpr int32_t kGrid = 200;
constexpr int32_t kReach = 2;
// Share of the ink of either picture that the other covers, at least. Anti-aliased edges and the
// output grid of a thousandth of an inch move a few pixels of the outline, no more.
constexpr double kAgreement = 0.97;
// The threshold is the cairo painter's. The Windows stand-in paints with GDI, without
// anti-aliasing: strokes of a pixel or two fall on whole pixels, and a file and its conversion
// (drawn at another drawing scale) part by more than the threshold on some silk and outline
// layers. There the agreement is printed, not asserted; the Windows suite compares its pictures
// with the Linux ones instead.
#if defined(_WIN32)
constexpr bool kAntiAliased = false;
#else
constexpr bool kAntiAliased = true;
#endif

// Why a converted picture can differ: what the writer writes as it always has, read again.
const std::string kThinnestPen =
    "the thinnest pen (width 0) is written as an aperture of diameter 1, which reads back as a stroke or dot "
    "one drawing unit wide, wider still where that aperture makes the second reading raise its drawing scale";
const std::string kPenHeight =
    "the reader's pens are the aperture's width rounded down by its height rounded up; the writer's apertures "
    "are circles of the width alone, so strokes come back thinner";
const std::string kClearCircle =
    "a circle filled with the background colour is written as a ring, whose hole the second reading paints dark";

// Files whose converted picture differs, and why.
const std::map<std::string, std::string>& KnownDifferences() {
    static const std::map<std::string, std::string> known = {
        {"BusPirate-v3.6a-SSOP.plc", kThinnestPen},
        {"BusPirate-v3.6a-SSOP.sol", kThinnestPen},
        {"circle-tool-zero-length.gbr", kThinnestPen},
        {"clear-with-moire.gbr", kThinnestPen + "; " + kClearCircle},
        {"clockblock-B_SilkS.gbr", kThinnestPen},
        {"clockblock-F_SilkS.gbr", kPenHeight},
        {"core.GTL", kThinnestPen},
        {"moire-primitive.gbr", kThinnestPen + "; " + kClearCircle},
        {"multi-polarity-over-existing.gbr", kClearCircle},
        {"multi-polarity-over-self.gbr", kClearCircle},
        {"pic18f14k50.gbo", kPenHeight},
        {"pic18f14k50.gko", kPenHeight},
        {"pic18f14k50.gto", kPenHeight},
        {"rotated-moire-primitive.gbr", kThinnestPen + "; " + kClearCircle},
        {"test-merge-a.gbx", kPenHeight},
        {"test-merge-b.gbx", kPenHeight},
        {"zero-length.gbr", kThinnestPen},
        // CAD layers whose text, outlines or hatched pours are strokes thinner than a point.
        {"IRNASIoTbank1.2.Bot", kThinnestPen},
        {"IRNASIoTbank1.2.PosiBot", kThinnestPen},
        {"IRNASIoTbank1.2.PosiTop", kThinnestPen},
        {"IRNASIoTbank1.2.Top", kThinnestPen},
        {"fab1.art", kThinnestPen},
        {"l1_primary.art", kThinnestPen},
        {"paste_prm.art", kThinnestPen},
        {"silk_sec.art", kThinnestPen},
        {"keyboard_Bottom.gbr", kThinnestPen},
        {"keyboard_BottomSilk.gbr", kThinnestPen},
        {"mainboard_TopSilk.gbr", kThinnestPen},
        {"silkscreen_bottom.gbr", kThinnestPen},
        {"combined.GKO", kThinnestPen},
        {"combined.gm1", kThinnestPen},
        {"combined.gto", kThinnestPen},
        {"Assembly.art", kThinnestPen},
        {"80101_0125_F200_L03.gdo", kThinnestPen},
        {"80101_0125_F200_L05.gdo", kThinnestPen},
        {"80101_0125_F200_L10.gdo", kThinnestPen},
        {"80101_0125_F200_SilkscreenTop.gdo", kThinnestPen},
        {"charliewatch-v2.panel-Edge_Cuts.gbr", kThinnestPen},
    };
    return known;
}

struct Ink {
    int32_t result = 0;
    std::vector<uint8_t> grid;  // kGrid × kGrid, 1 for ink, the crop stretched over the grid
    bool any = false;
};

int32_t HOSTCALL KeepRow(int32_t, OstBitmap*, uint8_t* row, int32_t, int32_t, int32_t, void* user) {
    std::vector<std::vector<uint8_t>>* rows = (std::vector<std::vector<uint8_t>>*)user;
    rows->emplace_back(row, row + 3 * kPictureSize);
    return 1;
}

// Paints the file in bitmap mode, square, and samples its ink's bounding box on the grid.
Ink PaintInk(const std::string& path) {
    std::vector<std::vector<uint8_t>> rows;
    Ink ink;
    ink.result = fixture::PaintPath(path, kPictureSize, kPictureSize, KeepRow, &rows);
    if (ink.result != 1 || rows.size() != (size_t)kPictureSize) return ink;
    auto isInk = [&](int32_t x, int32_t y) {
        const uint8_t* p = rows[y].data() + 3 * x;
        return std::max({p[0], p[1], p[2]}) >= kInkLevel;
    };
    int32_t left = kPictureSize, right = -1, top = kPictureSize, bottom = -1;
    for (int32_t y = 0; y < kPictureSize; y++) {
        for (int32_t x = 0; x < kPictureSize; x++) {
            if (!isInk(x, y)) continue;
            left = std::min(left, x), right = std::max(right, x);
            top = std::min(top, y), bottom = std::max(bottom, y);
        }
    }
    ink.grid.assign((size_t)kGrid * kGrid, 0);
    if (right < 0) return ink;
    ink.any = true;
    double w = right - left + 1, h = bottom - top + 1;
    for (int32_t j = 0; j < kGrid; j++) {
        for (int32_t i = 0; i < kGrid; i++) {
            int32_t x = left + (int32_t)((i + 0.5) * w / kGrid);
            int32_t y = top + (int32_t)((j + 0.5) * h / kGrid);
            ink.grid[(size_t)j * kGrid + i] = isInk(x, y) ? 1 : 0;
        }
    }
    return ink;
}

// Whether the grid has ink within kReach cells of (i, j).
bool InkNear(const Ink& ink, int32_t i, int32_t j) {
    for (int32_t y = std::max(0, j - kReach); y <= std::min(kGrid - 1, j + kReach); y++) {
        for (int32_t x = std::max(0, i - kReach); x <= std::min(kGrid - 1, i + kReach); x++) {
            if (ink.grid[(size_t)y * kGrid + x]) return true;
        }
    }
    return false;
}

// Share of a's ink that has ink of b near it.
double Covered(const Ink& a, const Ink& b) {
    int64_t inked = 0, near = 0;
    for (int32_t j = 0; j < kGrid; j++) {
        for (int32_t i = 0; i < kGrid; i++) {
            if (!a.grid[(size_t)j * kGrid + i]) continue;
            inked++;
            near += InkNear(b, i, j) ? 1 : 0;
        }
    }
    return inked == 0 ? 1.0 : (double)near / inked;
}

// The smaller of the two shares: ink that one picture has and the other lacks, either way.
double Agreement(const Ink& a, const Ink& b) {
    if (a.any != b.any) return 0.0;
    return std::min(Covered(a, b), Covered(b, a));
}

// Loads in vector mode with the reader's report, saves the drawing to `output`; the save's result.
int32_t Convert(const std::string& input, const std::string& output, ReaderReport* report) {
    PelDrawing drawing = {};
    pelInitDrawing(&drawing);
    LoadRequest load = {};
    load.fileName = input.c_str();
    load.drawing = &drawing;
    load.loadMode = 1;
    int32_t result = ToolLoad(&load, nullptr, report);
    if (result == 1) {
        SaveRequest save = {};
        save.fileName = output.c_str();
        save.formatField = 1;
        save.drawing = &drawing;
        result = fltSave(&save);
    }
    pelFreeDrawing(&drawing);
    return result;
}

// The largest side of the drawing's geometry (pens left out) in drawing units, from a vector
// load, and the reader's report.
bool Size(const std::string& path, double* size, ReaderReport* report) {
    PelDrawing drawing = {};
    pelInitDrawing(&drawing);
    LoadRequest load = {};
    load.fileName = path.c_str();
    load.drawing = &drawing;
    load.loadMode = 1;
    InspectedBox box = {};
    bool any = ToolLoad(&load, nullptr, report) == 1 && GeometryBounds(InspectDrawing(&drawing), &box);
    pelFreeDrawing(&drawing);
    *size = std::max(box.right - box.left, box.top - box.bottom);
    return any;
}

class RoundTrip : public ::testing::TestWithParam<std::string> {};

TEST_P(RoundTrip, ConvertedFilePaintsTheSamePicture) {
    const std::string& path = GetParam();
    if (path.empty()) GTEST_SKIP() << "corpus not found (set GBR_CORPUS)";
    Ink before = PaintInk(path);
    if (before.result != 1) GTEST_SKIP() << "does not load";
    std::string name = std::filesystem::path(path).filename().string();

    std::string output = fixture::TempPath(".gbr");
    ReaderReport report = {};
    ASSERT_EQ(Convert(path, output, &report), 1);
    Ink after = PaintInk(output);
    ASSERT_EQ(after.result, 1);

    // The converted file's numbers are the source's drawing units, so read again it is the
    // source's drawing at the drawing scale of the second reading.
    double size = 0, sizeAgain = 0;
    ReaderReport again = {};
    ASSERT_TRUE(Size(path, &size, &report));
    ASSERT_TRUE(Size(output, &sizeAgain, &again));
    sizeAgain /= again.drawingScale;

    double agreement = Agreement(before, after);
    // Loose enough for the output grid and for arcs that come back as arcs of other ends; a wrong
    // scale is off by a factor of ten at least.
    bool sameSize = std::fabs(sizeAgain - size) <= 0.005 * size + 0.002;
    auto known = KnownDifferences().find(name);
    if (!kAntiAliased && agreement < kAgreement) {
        std::printf("%s: agreement %.3f without anti-aliasing\n", name.c_str(), agreement);
        if (known == KnownDifferences().end()) {
            EXPECT_TRUE(sameSize) << name << ": converted drawing at another scale, " << sizeAgain << " for " << size;
        }
    } else if (known != KnownDifferences().end()) {
        // A known difference shows in the picture, or in the size of the geometry (flashes of the
        // thinnest pen come back as dots one unit wide).
        if (kAntiAliased) {
            EXPECT_TRUE(agreement < kAgreement || !sameSize) << name << " now agrees: remove it from the known differences";
        }
        std::printf("%s differs (agreement %.3f, size %g for %g): %s\n", name.c_str(), agreement, sizeAgain, size,
                    known->second.c_str());
    } else {
        EXPECT_GE(agreement, kAgreement) << name << " paints differently once converted";
        EXPECT_TRUE(sameSize) << name << ": converted drawing at another scale, " << sizeAgain << " for " << size;
    }
    std::remove(output.c_str());
}

// A second reader: gerbv, when it is installed, renders the converted file and says nothing on
// stderr. Its complaints are what other viewers choke on.
bool GerbvPresent() {
    static const bool present = std::system("command -v gerbv >/dev/null 2>&1") == 0;
    return present;
}

TEST_P(RoundTrip, GerbvReadsTheConvertedFileWithoutComplaint) {
    const std::string& path = GetParam();
    if (path.empty()) GTEST_SKIP() << "corpus not found (set GBR_CORPUS)";
    if (!GerbvPresent()) GTEST_SKIP() << "gerbv is not installed (scripts/deps.sh installs it)";
    std::string output = fixture::TempPath(".gbr");
    ReaderReport report = {};
    if (Convert(path, output, &report) != 1) GTEST_SKIP() << "does not load";
    std::string picture = fixture::TempPath(".png"), err = fixture::TempPath(".err");
    // A small picture of fixed size: converted boards can be a hundred times their own size.
    std::string command = "gerbv -x png -w 200x200 -o '" + picture + "' '" + output + "' >/dev/null 2>'" + err + "'";
    int status = std::system(command.c_str());
    std::string complaints = fixture::ReadFile(err);
    EXPECT_EQ(status, 0) << command;
    EXPECT_EQ(complaints, "") << std::filesystem::path(path).filename().string();
    std::remove(output.c_str());
    std::remove(picture.c_str());
    std::remove(err.c_str());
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

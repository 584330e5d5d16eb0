// Fault sweeps: every allocation of a probe or load made to fail in turn, and every write of a
// save. Each run must end with -1 (or -5 for a write), or the call's own result, and must leave
// no block and no open file behind.
//
// Files whose calls make more than kDenseSteps allocations are sampled: the first kDenseSteps
// allocations are swept one by one, then kSampledSteps more spread evenly over the rest.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "ostrand/ostrand_ext.h"
#include "pellumin/pellumin_ext.h"
#include "tests/support/fixtures.h"

namespace {

constexpr int64_t kDenseSteps = 150;
constexpr int64_t kSampledSteps = 50;

std::vector<int64_t> SweepSteps(int64_t calls) {
    std::vector<int64_t> steps;
    for (int64_t n = 1; n <= calls && n <= kDenseSteps; n++) steps.push_back(n);
    if (calls > kDenseSteps) {
        int64_t stride = std::max<int64_t>(1, (calls - kDenseSteps) / kSampledSteps);
        for (int64_t n = kDenseSteps + stride; n <= calls; n += stride) steps.push_back(n);
    }
    return steps;
}

// Calls `operation` once without faults to learn its result and its number of allocations, then
// once per step with that allocation failing (once, and from then on).
template <typename Operation>
void SweepAllocations(const std::string& label, Operation operation) {
    ostxClearFaults();
    int32_t expected = operation();
    int64_t calls = ostxAllocationCalls();
    ASSERT_EQ(ostxOutstandingBlocks(), 0) << label;
    ::testing::Test::RecordProperty(label + " allocations", std::to_string(calls));
    ::testing::Test::RecordProperty(label + " injected", std::to_string(2 * SweepSteps(calls).size()));
    for (bool fromThenOn : {false, true}) {
        for (int64_t n : SweepSteps(calls)) {
            ostxClearFaults();
            ostxFailAllocation(n, fromThenOn);
            int32_t result = operation();
            ostxClearFaults();
            EXPECT_TRUE(result == -1 || result == expected)
                << label << ": allocation " << n << (fromThenOn ? " on" : "") << " gave " << result;
            ASSERT_EQ(ostxOutstandingBlocks(), 0) << label << ": allocation " << n;
            ASSERT_EQ(ostxOpenFiles(), 0) << label << ": allocation " << n;
        }
    }
}

int32_t LoadOnce(const std::string& path) {
    PelDrawing drawing = {};
    pelInitDrawing(&drawing);
    int32_t result = fixture::LoadInto(&drawing, path);
    pelFreeDrawing(&drawing);
    return result;
}

int32_t HOSTCALL AcceptRow(int32_t, OstBitmap*, uint8_t*, int32_t, int32_t, int32_t, void*) { return 1; }

int32_t PaintOnce(const std::string& path) {
    OstBitmap host = {};
    Resolution resolution = {0, 96, 96};
    LoadRequest request = {};
    request.fileName = path.c_str();
    request.hostBitmap = &host;
    request.rowCallback = AcceptRow;
    request.width = 32;
    request.height = 24;
    request.loadMode = 0;
    request.resolution = &resolution;
    return fltLoad(&request);
}

// The example, the fuzz seeds of the project's own (the statements the corpus does not hold) and
// the corpus.
std::vector<std::string> SweepFiles() {
    std::vector<std::string> files = {std::string(GBR_SOURCE_DIR) + "/examples/board.gbr"};
    std::vector<std::string> seeds;
    for (const auto& entry : std::filesystem::directory_iterator(std::string(GBR_SOURCE_DIR) + "/fuzz/seeds"))
        seeds.push_back(entry.path().string());
    std::sort(seeds.begin(), seeds.end());
    files.insert(files.end(), seeds.begin(), seeds.end());
    for (const std::string& path : fixture::CorpusFiles()) files.push_back(path);
    return files;
}

std::string Label(const ::testing::TestParamInfo<std::string>& info) {
    return fixture::FileTestName(info.param, info.index);
}

class Sweep : public ::testing::TestWithParam<std::string> {};

TEST_P(Sweep, EveryAllocationOfAProbeLoadAndPaintMayFail) {
    const std::string path = GetParam();
    SweepAllocations(path + " probe", [&] { return fixture::ProbePath(path); });
    SweepAllocations(path + " load", [&] { return LoadOnce(path); });
    SweepAllocations(path + " paint", [&] { return PaintOnce(path); });
}

TEST_P(Sweep, EveryWriteOfASaveMayFail) {
    const std::string path = GetParam();
    PelDrawing drawing = {};
    pelInitDrawing(&drawing);
    if (fixture::LoadInto(&drawing, path) != 1) {
        pelFreeDrawing(&drawing);
        GTEST_SKIP() << "does not load";
    }
    std::string output = fixture::TempPath(".gbr");
    SaveRequest save = {};
    save.fileName = output.c_str();
    save.formatField = 1;
    save.drawing = &drawing;
    ostxClearFaults();
    ASSERT_EQ(fltSave(&save), 1);
    int64_t writes = ostxWriteCalls();
    ::testing::Test::RecordProperty("writes", std::to_string(writes));
    ::testing::Test::RecordProperty("injected", std::to_string(SweepSteps(writes).size()));
    for (int64_t n : SweepSteps(writes)) {
        ostxClearFaults();
        ostxFailWrite(n, false);
        int32_t result = fltSave(&save);
        ostxClearFaults();
        EXPECT_EQ(result, -5) << path << ": write " << n;
        ASSERT_EQ(ostxOutstandingBlocks(), 0);
        ASSERT_EQ(ostxOpenFiles(), 0);
    }
    pelFreeDrawing(&drawing);
}

INSTANTIATE_TEST_SUITE_P(Files, Sweep, ::testing::ValuesIn(SweepFiles()), Label);

}  // namespace

// Kernel stand-in: tagged blocks and their fault injection, file handles, bitmaps and surfaces.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <process.h>
#define getpid _getpid
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "ostrand/ostrand_ext.h"
#include "tests/support/fixtures.h"

namespace {

constexpr const HostWChar* kTestModule = u"tests/ostrand";

class OstrandTest : public testing::Test {
protected:
    void SetUp() override
    {
        ostxClearFaults();
        baseline = ostxOutstandingBlocks();
    }
    void TearDown() override
    {
        ostxClearFaults();
        EXPECT_EQ(ostxOutstandingBlocks(), baseline);
    }
    int64_t baseline = 0;
};

// ---- memory ---------------------------------------------------------------------------------

TEST_F(OstrandTest, BlocksCarryTheirTagsUntilReleased)
{
    unsigned char* first = (unsigned char*)ostAlloc(3, 4, 10, kTestModule);
    void* second = ostAlloc(1, 0, 20, u"other");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(ostxOutstandingBlocks(), baseline + 2);

    std::vector<OstBlockInfo> blocks = ostxListBlocks();
    ASSERT_GE(blocks.size(), 2u);
    const OstBlockInfo& a = blocks[blocks.size() - 2];
    const OstBlockInfo& b = blocks[blocks.size() - 1];
    EXPECT_EQ(a.module, kTestModule);
    EXPECT_EQ(a.line, 10);
    EXPECT_EQ(a.size, 12);
    EXPECT_EQ(b.module, u"other");
    EXPECT_EQ(b.line, 20);
    EXPECT_EQ(b.size, 0);

    // Blocks are not cleared: a caller that forgets to clear must see garbage.
    for (int i = 0; i < 12; i++) {
        EXPECT_NE(first[i], 0) << i;
    }
    ostFree(first, 30, kTestModule);
    ostFree(second, 31, kTestModule);
}

TEST_F(OstrandTest, AllocationSizes)
{
    struct Case {
        int32_t a, b;
        bool succeeds;
    };
    const Case cases[] = {
        {0, 7, true},
        {7, 0, true},
        {1000, 1000, true},
        {-1, 4, false},
        {4, -1, false},
        {-2, -2, false},          // a positive product of negative counts
        {65536, 65536, false},    // 2^32 wraps to 0 in 32 bits
        {46341, 46341, false},    // just above 2^31 - 1
        {INT32_MAX, 2, false},
    };
    for (const Case& c : cases) {
        void* block = ostAlloc(c.a, c.b, __LINE__, kTestModule);
        EXPECT_EQ(block != nullptr, c.succeeds) << c.a << " x " << c.b;
        if (block) ostFree(block, __LINE__, kTestModule);
    }

    void* empty1 = ostAlloc(0, 0, __LINE__, kTestModule);
    void* empty2 = ostAlloc(0, 0, __LINE__, kTestModule);
    EXPECT_NE(empty1, empty2);
    ostFree(empty1, __LINE__, kTestModule);
    ostFree(empty2, __LINE__, kTestModule);
}

TEST_F(OstrandTest, InjectedAllocationFaults)
{
    struct Case {
        int64_t n;
        bool fromThenOn;
        const char* pattern;  // one letter per call: o succeeds, x fails
    };
    const Case cases[] = {
        {1, false, "xoooo"},
        {3, false, "ooxoo"},
        {2, true, "oxxxx"},
        {0, true, "ooooo"},
        {-4, false, "ooooo"},
    };
    for (const Case& c : cases) {
        ostxClearFaults();
        void* before = ostAlloc(1, 1, __LINE__, kTestModule);  // counts are relative to the arming
        ostxFailAllocation(c.n, c.fromThenOn);
        std::string seen;
        for (int call = 0; call < 5; call++) {
            // Reallocation counts like allocation.
            void* block = call % 2 ? ostRealloc(before, 8, __LINE__, kTestModule) : ostAlloc(2, 2, __LINE__, kTestModule);
            seen += block ? 'o' : 'x';
            if (call % 2) {
                before = block ? block : before;
            } else if (block) {
                ostFree(block, __LINE__, kTestModule);
            }
        }
        EXPECT_EQ(seen, c.pattern) << "n " << c.n << (c.fromThenOn ? " from then on" : " once");
        EXPECT_EQ(ostxAllocationCalls(), 6);
        ostFree(before, __LINE__, kTestModule);
    }
    ostxClearFaults();
    EXPECT_EQ(ostxAllocationCalls(), 0);
}

// Released small blocks are handed out again: a block that comes back must look like a fresh
// one, with the new call's tag and size and no trace of what its last owner wrote.
TEST_F(OstrandTest, ReusedBlocksComeBackFreshAndRetagged)
{
    const int32_t sizes[] = {0, 1, 15, 16, 17, 21, 48, 64, 65, 300};
    for (int32_t size : sizes) {
        // More than one arena keeps of a size, so that some go back to the C library.
        std::vector<void*> first;
        for (int i = 0; i < 40; i++) {
            void* block = ostAlloc(1, size, 10, kTestModule);
            ASSERT_NE(block, nullptr) << size;
            std::memset(block, 0, (size_t)size);
            first.push_back(block);
        }
        for (void* block : first) ostFree(block, 11, kTestModule);

        std::vector<unsigned char*> again;
        for (int i = 0; i < 40; i++) {
            again.push_back((unsigned char*)ostAlloc(size, 1, 20 + i, u"again"));
            ASSERT_NE(again.back(), nullptr) << size;
            for (int32_t b = 0; b < size; b++) ASSERT_NE(again.back()[b], 0) << size << " byte " << b;
        }
        EXPECT_EQ(ostxOutstandingBlocks(), baseline + 40);
        std::vector<OstBlockInfo> blocks = ostxListBlocks();
        ASSERT_GE(blocks.size(), 40u);
        for (int i = 0; i < 40; i++) {
            const OstBlockInfo& info = blocks[blocks.size() - 40 + i];
            EXPECT_EQ(info.module, u"again");
            EXPECT_EQ(info.line, 20 + i);
            EXPECT_EQ(info.size, size);
        }
        for (unsigned char* block : again) ostFree(block, 30, kTestModule);
    }
}

// The listing keeps one order of allocation across threads: blocks of a thread that starts
// after others, of the threads that start while one runs, and of one that runs alone again
// after they ended, each with small (kept and reused) and large blocks, and a large block grown
// in place by another thread, which takes its place in that thread's order.
TEST_F(OstrandTest, ListingKeepsTheOrderOfAllocationAcrossThreads)
{
    std::vector<void*> blocks;
    int32_t line = 0;
    auto take = [&](std::vector<void*>& into) {
        for (int i = 0; i < 6; i++) {
            into.push_back(ostAlloc(1, i % 3 == 2 ? 100000 : 16 * (i % 3), ++line, kTestModule));
        }
    };
    take(blocks);
    for (int round = 0; round < 2; round++) {
        std::vector<void*> made;
        std::thread([&] { take(made); }).join();
        blocks.insert(blocks.end(), made.begin(), made.end());
        // Two threads at once, one after the other in their own order.
        std::vector<void*> first, second;
        std::thread one([&] { take(first); });
        one.join();
        std::thread two([&] { take(second); });
        two.join();
        blocks.insert(blocks.end(), first.begin(), first.end());
        blocks.insert(blocks.end(), second.begin(), second.end());
        take(blocks);
    }
    void* grown = nullptr;
    std::thread([&] { grown = ostRealloc(blocks[2], 200000, ++line, kTestModule); }).join();
    ASSERT_NE(grown, nullptr);
    blocks[2] = grown;
    take(blocks);

    std::vector<OstBlockInfo> listed = ostxListBlocks();
    ASSERT_GE(listed.size(), blocks.size());
    std::vector<int32_t> lines;
    for (size_t i = listed.size() - blocks.size(); i < listed.size(); i++) lines.push_back(listed[i].line);
    std::vector<int32_t> expected;
    for (int32_t l = 1; l <= line; l++) {
        if (l != 3) expected.push_back(l);
    }
    EXPECT_EQ(lines, expected);
    for (void* block : blocks) ostFree(block, __LINE__, kTestModule);
}

TEST_F(OstrandTest, FaultCountersBelongToOneThread)
{
    ostxFailAllocation(1, true);
    void* other = nullptr;
    std::thread([&] { other = ostAlloc(1, 1, __LINE__, kTestModule); }).join();
    EXPECT_NE(other, nullptr);
    EXPECT_EQ(ostAlloc(1, 1, __LINE__, kTestModule), nullptr);
    EXPECT_EQ(ostxAllocationCalls(), 1);
    ostFree(other, __LINE__, kTestModule);
}

TEST_F(OstrandTest, ReallocKeepsContentsAndSurvivesFailure)
{
    char* block = (char*)ostAlloc(1, 4, __LINE__, kTestModule);
    ASSERT_NE(block, nullptr);
    std::memcpy(block, "abcd", 4);

    char* grown = (char*)ostRealloc(block, 100, __LINE__, kTestModule);
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(std::string(grown, 4), "abcd");
    EXPECT_EQ(ostxListBlocks().back().size, 100);

    ostxFailAllocation(1, false);
    EXPECT_EQ(ostRealloc(grown, 200, __LINE__, kTestModule), nullptr);
    EXPECT_EQ(ostRealloc(grown, -1, __LINE__, kTestModule), nullptr);
    EXPECT_EQ(std::string(grown, 4), "abcd");
    EXPECT_EQ(ostxOutstandingBlocks(), baseline + 1);
    EXPECT_EQ(ostxListBlocks().back().size, 100);

    char* shrunk = (char*)ostRealloc(grown, 2, __LINE__, kTestModule);
    ASSERT_NE(shrunk, nullptr);
    EXPECT_EQ(std::string(shrunk, 2), "ab");
    ostFree(shrunk, __LINE__, kTestModule);
}

TEST_F(OstrandTest, ManyThreadsShareTheRegistry)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; t++) {
        threads.emplace_back([] {
            std::vector<void*> blocks;
            for (int i = 0; i < 500; i++) {
                blocks.push_back(ostAlloc(1, i, __LINE__, kTestModule));
                if (i % 3 == 0) {
                    blocks.back() = ostRealloc(blocks.back(), i + 10, __LINE__, kTestModule);
                }
            }
            for (void* block : blocks) {
                ostFree(block, __LINE__, kTestModule);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
}

// Blocks made on one thread may be grown, listed and released on others, also after their
// thread has ended; large blocks grow in place and keep their neighbours in the list.
TEST_F(OstrandTest, BlocksOutliveAndLeaveTheirThread)
{
    std::vector<char*> blocks(64);
    std::thread maker([&] {
        for (size_t i = 0; i < blocks.size(); i++) {
            blocks[i] = (char*)ostAlloc(1, i % 2 ? 100 : 100000, (int32_t)i, kTestModule);
            blocks[i][0] = (char)i;
        }
    });
    maker.join();
    EXPECT_EQ(ostxOutstandingBlocks(), baseline + 64);
    std::vector<std::thread> users;
    for (int t = 0; t < 4; t++) {
        users.emplace_back([&, t] {
            for (size_t i = (size_t)t; i < blocks.size(); i += 4) {
                blocks[i] = (char*)ostRealloc(blocks[i], 200000, 7, kTestModule);
                ASSERT_NE(blocks[i], nullptr);
                EXPECT_EQ(blocks[i][0], (char)i);
                ostxListBlocks();
                ostFree(blocks[i], 8, kTestModule);
            }
        });
    }
    for (std::thread& thread : users) {
        thread.join();
    }
}

TEST_F(OstrandTest, MemSetAndCopyIgnoreEmptyCounts)
{
    char text[] = "abcdef";
    ostMemSet(text, 'x', 0);
    ostMemSet(text, 'x', -3);
    ostMemCopy(text, "zz", -1);
    EXPECT_STREQ(text, "abcdef");
    ostMemCopy(text + 1, text, 4);  // overlapping
    ostMemSet(text, '-', 1);
    EXPECT_STREQ(text, "-abcdf");
}

using OstrandDeathTest = OstrandTest;

TEST_F(OstrandDeathTest, BadReleasesAbort)
{
    // The child runs the stand-in in its checked mode, which catches a bad release before it
    // reads the block, also when this run was started without it (and under a sanitizer).
    testing::FLAGS_gtest_death_test_style = "threadsafe";
#if defined(_WIN32)
    _putenv_s("OSTRAND_CHECKED", "1");
#else
    setenv("OSTRAND_CHECKED", "1", 1);
#endif
    EXPECT_DEATH(
        {
            void* block = ostAlloc(1, 8, __LINE__, kTestModule);
            ostFree(block, __LINE__, kTestModule);
            ostFree(block, 77, kTestModule);
        },
        "ostFree.*line 77.*tests/ostrand.*not a live block");
    int local = 0;
    EXPECT_DEATH(ostFree(&local, __LINE__, kTestModule), "not a live block");
    EXPECT_DEATH(ostRealloc(&local, 4, __LINE__, kTestModule), "ostRealloc.*not a live block");
    // The host's library promises nothing for a null block, so the stand-in refuses one.
    EXPECT_DEATH(ostFree(nullptr, 78, kTestModule), "ostFree.*line 78.*a null block");
    EXPECT_DEATH(ostRealloc(nullptr, 4, 79, kTestModule), "ostRealloc.*line 79.*a null block");
}

// ---- files ----------------------------------------------------------------------------------

class OstrandFileTest : public OstrandTest {
protected:
    void SetUp() override
    {
        OstrandTest::SetUp();
        path = testing::TempDir() + "ostrand_" + std::to_string(getpid()) + "_" +
               testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::remove(path, removeError);
        openBefore = ostxOpenFiles();
    }
    void TearDown() override
    {
        EXPECT_EQ(ostxOpenFiles(), openBefore);
        std::filesystem::remove(path, removeError);
        OstrandTest::TearDown();
    }
    std::error_code removeError;
    void WriteFile(const std::string& contents)
    {
        std::ofstream(path, std::ios::binary) << contents;
    }
    std::string ReadFile()
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::string path;
    int32_t openBefore = 0;
};

// Writes are never translated. Text mode (the reader's flags) reads CR LF as LF, also when the
// CR ends a read, and a lone CR or a control-Z as they are; the size stays the file's. Binary
// mode reads every byte.
TEST_F(OstrandFileTest, WrittenBytesReadBackUntranslatedButTextModeReadsCarriageReturnLineFeedAsLineFeed)
{
    const std::string text = "G04 x*\r\nX1Y2D01*\n\r\x1a end";
    const std::string translated = "G04 x*\nX1Y2D01*\n\r\x1a end";
    int32_t out = ostFileOpen(path.c_str(), kOstOpenWrite, kOstPermWrite);
    ASSERT_GE(out, 0);
    EXPECT_EQ(ostxOpenFiles(), openBefore + 1);
    EXPECT_EQ(ostFileWrite(out, text.data(), (int32_t)text.size()), (int32_t)text.size());
    EXPECT_EQ(ostFileWrite(out, text.data(), 0), 0);
    ostFileClose(out);
    EXPECT_EQ(ReadFile(), text);

    int32_t in = ostFileOpen(path.c_str(), kOstOpenRead, kOstPermRead);
    ASSERT_GE(in, 0);
    EXPECT_EQ(ostFileSeek(in, 0, kOstSeekEnd), (int32_t)text.size());
    EXPECT_EQ(ostFileSeek(in, 0, kOstSeekStart), 0);
    char buffer[1024];
    EXPECT_EQ(ostFileRead(in, buffer, 7), 7);
    EXPECT_EQ(ostFileRead(in, buffer + 7, sizeof buffer - 7), (int32_t)translated.size() - 7);
    EXPECT_EQ(std::string(buffer, translated.size()), translated);
    EXPECT_EQ(ostFileRead(in, buffer, sizeof buffer), 0);
    EXPECT_EQ(ostFileSeek(in, 4, kOstSeekStart), 4);
    EXPECT_EQ(ostFileRead(in, buffer, 3), 3);
    EXPECT_EQ(std::string(buffer, 3), "x*\n");
    EXPECT_EQ(ostFileRead(in, buffer, 1), 1);
    EXPECT_EQ(buffer[0], 'X');
    EXPECT_EQ(ostFileWrite(in, "no", 2), -1);  // opened read only
    ostFileClose(in);

    int32_t binary = ostFileOpen(path.c_str(), 0, kOstPermRead);
    ASSERT_GE(binary, 0);
    EXPECT_EQ(ostFileRead(binary, buffer, sizeof buffer), (int32_t)text.size());
    EXPECT_EQ(std::string(buffer, text.size()), text);
    ostFileClose(binary);
}

// Text mode in chunks of any size gives the file with every CR LF as LF: also where a pair is
// split between two reads, and with lone CRs and runs of them kept.
TEST_F(OstrandFileTest, TextModeDropsCarriageReturnsWhateverTheChunks)
{
    std::string contents;
    uint32_t seed = 12345;
    for (int i = 0; i < 5000; i++) {
        seed = seed * 1103515245u + 12345u;
        contents += "\r\nab"[(seed >> 16) % 4];
    }
    contents += "\r";  // a CR that ends the file
    WriteFile(contents);
    std::string expected;
    for (size_t i = 0; i < contents.size(); i++) {
        if (!(contents[i] == '\r' && i + 1 < contents.size() && contents[i + 1] == '\n')) expected += contents[i];
    }
    for (int32_t chunk : {1, 2, 3, 7, 64, 1024, 8192}) {
        SCOPED_TRACE(chunk);
        int32_t in = ostFileOpen(path.c_str(), kOstOpenRead, kOstPermRead);
        ASSERT_GE(in, 0);
        std::string seen;
        std::vector<char> buffer((size_t)chunk);
        for (int32_t got; (got = ostFileRead(in, buffer.data(), chunk)) > 0;) seen.append(buffer.data(), (size_t)got);
        ostFileClose(in);
        EXPECT_EQ(seen, expected);
    }
}

TEST_F(OstrandFileTest, OpenFlags)
{
    struct Case {
        const char* what;
        bool exists;
        int32_t flags;
        bool opens;
        const char* after;  // file contents after writing "new" through the handle
    };
    const Case cases[] = {
        {"read a missing file", false, kOstOpenRead, false, nullptr},
        {"read only", true, kOstOpenRead, true, "old!"},
        {"binary read only", true, 0x8000, true, "old!"},
        {"create a missing file", false, kOstOpenWrite, true, "new"},
        {"truncate an existing file", true, kOstOpenWrite, true, "new"},
        {"read-write without truncation", true, 0x0002, true, "new!"},
        {"read-write of a missing file", false, 0x0002, false, nullptr},
        {"exclusive create of an existing file", true, 0x0502, false, nullptr},
        {"exclusive create of a missing file", false, 0x0502, true, "new"},
        {"append", true, 0x010A, true, "old!new"},
        {"write only", true, 0x0001, true, "new!"},
        {"no such access mode", true, 0x0003, false, nullptr},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(path, removeError);
        if (c.exists) {
            WriteFile("old!");
        }
        int32_t handle = ostFileOpen(path.c_str(), c.flags, kOstPermRead | kOstPermWrite);
        EXPECT_EQ(handle >= 0, c.opens) << c.what;
        if (handle >= 0) {
            ostFileWrite(handle, "new", 3);
            ostFileClose(handle);
            EXPECT_EQ(ReadFile(), c.after) << c.what;
        }
    }
}

TEST_F(OstrandFileTest, InjectedWriteFaults)
{
    int32_t out = ostFileOpen(path.c_str(), kOstOpenWrite, kOstPermWrite);
    ASSERT_GE(out, 0);
    ostxFailWrite(2, false);
    EXPECT_EQ(ostFileWrite(out, "ab", 2), 2);
    EXPECT_EQ(ostFileWrite(out, "cd", 2), -1);
    EXPECT_EQ(ostFileWrite(out, "ef", 2), 2);
    ostxFailWrite(1, true);
    EXPECT_EQ(ostFileWrite(out, "gh", 2), -1);
    EXPECT_EQ(ostFileWrite(out, "ij", 2), -1);
    EXPECT_EQ(ostxWriteCalls(), 5);
    ostFileClose(out);
    EXPECT_EQ(ReadFile(), "abef");
}

// Small writes wait in the handle's buffer; when the file refuses them, the write that flushes
// reports it, and so does the close, also when no later write came.
TEST_F(OstrandFileTest, LostBufferedBytesAreReported)
{
    if (!fixture::FileSizeLimit::kAvailable) GTEST_SKIP() << "Windows has no per-process file size limit";
    const std::string piece(1000, 'x');
    struct Case {
        const char* what;
        int32_t pieces;     // small writes before the close
        bool writeFails;    // one of them overflowed the buffer and was refused
    };
    const Case cases[] = {
        {"lost at the close", 3, false},
        {"lost at a flush", 200, true},
    };
    for (const Case& c : cases) {
        int32_t out = ostFileOpen(path.c_str(), kOstOpenWrite, kOstPermWrite);
        ASSERT_GE(out, 0);
        fixture::FileSizeLimit limit(100);
        bool failed = false;
        for (int32_t i = 0; i < c.pieces; i++) {
            failed |= ostFileWrite(out, piece.data(), (int32_t)piece.size()) < 0;
        }
        EXPECT_EQ(failed, c.writeFails) << c.what;
        EXPECT_EQ(ostFileClose(out), -1) << c.what;
    }
    int32_t out = ostFileOpen(path.c_str(), kOstOpenWrite, kOstPermWrite);
    ASSERT_GE(out, 0);
    EXPECT_EQ(ostFileWrite(out, piece.data(), (int32_t)piece.size()), 1000);
    EXPECT_EQ(ostFileClose(out), 0);
    EXPECT_EQ(ostFileClose(out), -1);  // no longer open
    EXPECT_EQ(ReadFile(), piece);
}

TEST_F(OstrandFileTest, BadHandlesAndNamesFail)
{
    // Also for a thread that has used no handle yet in a process that has closed none: the
    // child starts afresh.
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(std::exit(ostFileWrite(-1, "x", 1) == -1 ? 0 : 1), testing::ExitedWithCode(0), "");

    int32_t closed = ostFileOpen(path.c_str(), kOstOpenWrite, kOstPermWrite);
    ASSERT_GE(closed, 0);
    ostFileClose(closed);
    char buffer[16];
    for (int32_t handle : {-1, closed, 9999, INT32_MAX}) {
        EXPECT_EQ(ostFileRead(handle, buffer, sizeof buffer), -1) << handle;
        EXPECT_EQ(ostFileSeek(handle, 0, kOstSeekEnd), -1) << handle;
        EXPECT_EQ(ostFileWrite(handle, "x", 1), -1) << handle;
        ostFileClose(handle);
    }
    EXPECT_EQ(ostFileOpen(nullptr, kOstOpenRead, kOstPermRead), -1);
    EXPECT_EQ(ostFileOpen(testing::TempDir().c_str(), kOstOpenRead, kOstPermRead), -1);

    int32_t in = ostFileOpen(path.c_str(), kOstOpenRead, kOstPermRead);
    ASSERT_GE(in, 0);
    EXPECT_EQ(ostFileSeek(in, 0, 7), -1);
    EXPECT_EQ(ostFileSeek(in, -5, kOstSeekStart), -1);
    EXPECT_EQ(ostFileRead(in, buffer, -1), -1);
    ostFileClose(in);
}

// A pipe has no size to seek to and, without a writer, would block the opening thread; a
// device has no size either. Both are refused at once, for reading and for writing.
TEST_F(OstrandFileTest, OnlyRegularFilesOpen)
{
#if defined(_WIN32)
    EXPECT_EQ(ostFileOpen("NUL", kOstOpenRead, kOstPermRead), -1);
    EXPECT_EQ(ostFileOpen(testing::TempDir().c_str(), kOstOpenRead, kOstPermRead), -1);
    GTEST_SKIP() << "Windows has no FIFOs";
#else
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    EXPECT_EQ(ostFileOpen(path.c_str(), kOstOpenRead, kOstPermRead), -1);
    EXPECT_EQ(ostFileOpen(path.c_str(), kOstOpenWrite, kOstPermWrite), -1);
    EXPECT_EQ(ostFileOpen("/dev/zero", kOstOpenRead, kOstPermRead), -1);
#endif
}

// Positions are int32: a seek whose result does not fit fails, and the handle reads on from
// where it was, so a probe of a huge file cannot be left past its end.
TEST_F(OstrandFileTest, SeekBeyondTheInt32RangeFailsInPlace)
{
    WriteFile("0123456789");
    std::error_code error;
    std::filesystem::resize_file(path, (uintmax_t)INT32_MAX + 1000, error);  // sparse
    ASSERT_FALSE(error) << error.message();
    int32_t in = ostFileOpen(path.c_str(), kOstOpenRead, kOstPermRead);
    ASSERT_GE(in, 0);
    EXPECT_EQ(ostFileSeek(in, 4, kOstSeekStart), 4);
    EXPECT_EQ(ostFileSeek(in, 0, kOstSeekEnd), -1);
    char buffer[3];
    EXPECT_EQ(ostFileRead(in, buffer, 3), 3);
    EXPECT_EQ(std::string(buffer, 3), "456");
    ostFileClose(in);
}

// ---- bitmaps --------------------------------------------------------------------------------

struct TestBitmap {
    OstBitmap record;
    TestBitmap(int32_t width, int32_t height, int32_t bitsPerPixel = 24)
    {
        std::memset(&record, 0x5A, sizeof record);
        ostBitmapInit(&record, kOstBitmapRecordSize, width, height, bitsPerPixel);
    }
    ~TestBitmap() { ostBitmapFree(&record); }
};

TEST_F(OstrandTest, BitmapStride)
{
    struct Case {
        int32_t width, bitsPerPixel, bytesPerLine;
    };
    const Case cases[] = {
        {1, 24, 4}, {4, 24, 12}, {101, 24, 304}, {0, 24, 0}, {3, 32, 12},
        {-1, 24, 0}, {INT32_MAX, 24, 0},  // invalid or beyond int32: no stride
    };
    for (const Case& c : cases) {
        TestBitmap bitmap(c.width, 2, c.bitsPerPixel);
        EXPECT_EQ(bitmap.record.bytesPerLine, c.bytesPerLine) << c.width << " at " << c.bitsPerPixel;
        EXPECT_EQ(bitmap.record.width, c.width);
        EXPECT_EQ(bitmap.record.height, 2);
        EXPECT_EQ(bitmap.record.recordSize, kOstBitmapRecordSize);
        EXPECT_EQ(bitmap.record.hostField52, 0);
        EXPECT_EQ(bitmap.record.bits, nullptr);
    }
}

TEST_F(OstrandTest, BitmapAllocationResults)
{
    struct Case {
        int32_t width, height, bitsPerPixel, result;
    };
    const Case cases[] = {
        {10, 10, 24, 1},
        {0, 0, 24, 1},
        {0, 5, 24, 1},
        {5, 0, 24, 1},
        {-1, 10, 24, -9},
        {10, -1, 24, -9},
        {10, 10, 7, -9},
        {100000, 100000, 24, -1},
        {INT32_MAX, 1, 24, -1},
        {1, INT32_MAX, 24, -1},
    };
    for (const Case& c : cases) {
        TestBitmap bitmap(c.width, c.height, c.bitsPerPixel);
        EXPECT_EQ(ostBitmapAllocate(&bitmap.record, 1), c.result) << c.width << " x " << c.height;
        EXPECT_EQ(ostxOutstandingBlocks(), baseline + (c.result == 1));
        // Surfaces exist exactly for bitmaps with storage, empty ones included.
        OstDc surface = ostDcCreate(&bitmap.record);
        EXPECT_EQ(surface != nullptr, c.result == 1);
        EXPECT_EQ(ostxSurfaceBitmap(surface), c.result == 1 ? &bitmap.record : nullptr);
        ostDcDelete(surface);
    }
}

TEST_F(OstrandTest, BitmapStorageIsATaggedBlock)
{
    TestBitmap bitmap(3, 2);
    ostxFailAllocation(1, false);
    EXPECT_EQ(ostBitmapAllocate(&bitmap.record, 1), -1);
    EXPECT_EQ(ostDcCreate(&bitmap.record), nullptr);

    ASSERT_EQ(ostBitmapAllocate(&bitmap.record, 1), 1);
    EXPECT_EQ(ostxListBlocks().back().module, u"ostrand/bitmap");
    EXPECT_EQ(ostxListBlocks().back().size, 24);
    ostBitmapFree(&bitmap.record);
    ostBitmapFree(&bitmap.record);
    EXPECT_EQ(ostxOutstandingBlocks(), baseline);
    EXPECT_EQ(ostDcCreate(&bitmap.record), nullptr);
}

TEST_F(OstrandTest, FillWritesBlueGreenRedAndClearsPadding)
{
    TestBitmap bitmap(2, 2);
    ASSERT_EQ(ostBitmapAllocate(&bitmap.record, 1), 1);
    ostBitmapFill(&bitmap.record, 0x00332211);
    const std::vector<uint8_t> row = {0x33, 0x22, 0x11, 0x33, 0x22, 0x11, 0, 0};
    for (int32_t y = 0; y < 2; y++) {
        EXPECT_EQ(std::vector<uint8_t>(bitmap.record.bits + y * 8, bitmap.record.bits + y * 8 + 8), row) << y;
    }
}

TEST_F(OstrandTest, GetRowCountsFromTheBottomLine)
{
    TestBitmap bitmap(1, 3);
    ASSERT_EQ(ostBitmapAllocate(&bitmap.record, 1), 1);
    for (int y = 0; y < 3; y++) {
        std::memset(bitmap.record.bits + y * 4, 'a' + y, 4);  // storage row 0 is the bottom line
    }
    ostBitmapAccess(&bitmap.record);
    EXPECT_EQ(bitmap.record.accessCount, 1);

    struct Case {
        int32_t row, byteCount;
        const char* buffer;
    };
    const Case cases[] = {
        {0, 4, "aaaa.."},
        {2, 4, "cccc.."},
        {1, 2, "bb...."},
        {1, 6, "bbbb.."},  // never more than one line
        {3, 4, "......"},
        {-1, 4, "......"},
        {0, -1, "......"},
    };
    for (const Case& c : cases) {
        char buffer[7] = "......";
        ostBitmapGetRow(&bitmap.record, buffer, c.row, c.byteCount);
        EXPECT_STREQ(buffer, c.buffer) << "row " << c.row << ", " << c.byteCount << " bytes";
    }
    ostBitmapRelease(&bitmap.record);
    EXPECT_EQ(bitmap.record.accessCount, 0);
}

}  // namespace

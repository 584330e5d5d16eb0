// The filter as the host sees it: the library loaded at run time, its export and import tables,
// and its results, pictures included. Every run writes the results and the saved files into the build folder; the
// Windows build compares its own with those of the Linux build (GBR_LINUX_RESULTS), so that a
// Windows filter that computes, selects or saves differently is caught.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "ostrand/ostrand_ext.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;

namespace {

// Loads the filter library at run time and calls its entry points with hand-filled requests, as a
// host would. For each input, RunFilter probes the file, loads it as a drawing, saves that drawing
// and loads the file again as a bitmap, then condenses the run into a text line, the saved bytes
// and the pixels. The results test writes these to disk and, on Windows, compares them with the
// directory of a Linux run, which therefore has to come first. The other test works on Windows
// only: it parses the DLL's own bytes through Image and checks the export and import tables.
typedef int32_t(HOSTCALL* EntryPoint)(void* request);

// A library that cannot be opened leaves all four pointers null, and a missing export leaves its
// own null, so they have to be checked before RunFilter calls through them.
struct Filter {
    void* module = nullptr;
    EntryPoint info = nullptr, load = nullptr, save = nullptr;
};

void* Symbol(void* module, const char* name) {
#if defined(_WIN32)
    return (void*)GetProcAddress((HMODULE)module, name);
#else
    return dlsym(module, name);
#endif
}

Filter OpenFilter() {
    Filter filter;
#if defined(_WIN32)
    filter.module = (void*)LoadLibraryA(GBR_FILTER_LIBRARY);
#else
    // RTLD_NOW resolves the library's undefined functions while opening it, so a host function
    // that cannot be found shows up as a null module here and not in the middle of a later call.
    filter.module = dlopen(GBR_FILTER_LIBRARY, RTLD_NOW | RTLD_LOCAL);
#endif
    if (filter.module == nullptr) return filter;
    filter.info = (EntryPoint)Symbol(filter.module, "fltInfo");
    filter.load = (EntryPoint)Symbol(filter.module, "fltLoad");
    filter.save = (EntryPoint)Symbol(filter.module, "fltSave");
    return filter;
}

// ---- What the filter gives for one input ----

struct Picture {
    std::vector<uint8_t> pixels;  // rows top first, blue-green-red
    int32_t rows = 0;
};

// Both sides are multiples of the 8-pixel block in WorstBlockDifference, which gives 20 × 15 whole
// blocks. A size that breaks this would make the last blocks reach past the picture's edge.
constexpr int32_t kPictureWidth = 160, kPictureHeight = 120;

// Receives the rows of the bitmap load; user is the Picture to append to. It takes 3 × 160 = 480
// bytes of each row and drops whatever follows them, so rows lie back to back and row y starts at
// byte 480 × y.
int32_t HOSTCALL KeepRow(int32_t, OstBitmap*, uint8_t* row, int32_t, int32_t, int32_t, void* user) {
    Picture* picture = (Picture*)user;
    picture->pixels.insert(picture->pixels.end(), row, row + 3 * kPictureWidth);
    picture->rows += 1;
    return 1;
}

struct Outcome {
    std::string line;  // result codes and counts, one line
    std::string saved;
    Picture picture;
};

// Asserts nothing itself: result codes go into the line, so an input that the filter rejects is
// still recorded and compared between the builds like the others.
Outcome RunFilter(const Filter& filter, const std::string& path) {
    Outcome outcome;
    std::ostringstream line;

    int32_t handle = ostFileOpen(path.c_str(), kOstOpenRead, kOstPermRead);
    FileInfo info = {};
    Resolution resolution = {0, 300, 300};
    InfoRequest probe = {};
    probe.fileHandle = handle;
    probe.fileInfo = &info;
    probe.resolution = &resolution;
    probe.width = 640;
    probe.height = 480;
    // Since C++17 the operands of << are evaluated left to right, so the probe has filled info
    // before its fields are read. The load and bitmap lines below depend on the same order.
    line << "probe " << filter.info(&probe) << " " << info.formatNumber << " " << info.imageSize;
    ostFileClose(handle);

    PelDrawing drawing = {};
    pelInitDrawing(&drawing);
    LoadRequest load = {};
    load.fileName = path.c_str();
    load.loadMode = 1;
    load.drawing = &drawing;
    line << " load " << filter.load(&load) << " objects " << InspectDrawing(&drawing).objects.size();

    std::string output = fixture::TempPath(".gbr");
    SaveRequest save = {};
    save.fileName = output.c_str();
    save.formatField = 1;
    save.drawing = &drawing;
    line << " save " << filter.save(&save);
    outcome.saved = fixture::ReadFile(output);
    // The save reads the objects that the load put into the drawing, so it can be freed only now.
    pelFreeDrawing(&drawing);

    OstBitmap host = {};
    Resolution bitmapResolution = {0, 300, 300};
    LoadRequest bitmap = {};
    bitmap.fileName = path.c_str();
    bitmap.loadMode = 0;
    bitmap.width = kPictureWidth;
    bitmap.height = kPictureHeight;
    bitmap.hostBitmap = &host;
    bitmap.rowCallback = KeepRow;
    bitmap.userData = &outcome.picture;
    bitmap.resolution = &bitmapResolution;
    line << " bitmap " << filter.load(&bitmap) << " rows " << outcome.picture.rows;
    outcome.line = line.str();
    return outcome;
}

std::vector<std::string> Inputs() {
    // The example and a spread of the corpus's smaller files.
    std::vector<std::string> inputs = {std::string(GBR_SOURCE_DIR) + "/examples/board.gbr"};
    std::vector<std::string> corpus;
    for (const std::string& path : fixture::CorpusFiles()) {
        if (fs::file_size(path) < 200000) corpus.push_back(path);
    }
    // Takes every n-th file, n being a twelfth of the list but at least 1: 30 files give a step of
    // 2 and 15 inputs, 5 files are all taken. The builds need the same corpus, or they pick
    // different files and their result lines differ.
    for (size_t i = 0; i < corpus.size(); i += std::max<size_t>(1, corpus.size() / 12)) inputs.push_back(corpus[i]);
    return inputs;
}

// Binary mode keeps Windows from turning \n into \r\n, which would break the byte-for-byte
// comparison with the Linux files.
void WriteFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), (std::streamsize)bytes.size());
}

// ---- Windows image tables ----

#if defined(_WIN32)
// The largest difference of mean brightness between the two pictures over the blocks of 8 × 8
// pixels. GDI paints without anti-aliasing, which moves a block's mean a little; a shape that is
// missing or moved changes some block by far more.
double WorstBlockDifference(const std::string& ours, const std::string& theirs) {
    constexpr int32_t kBlock = 8;
    double worst = 0.0;
    for (int32_t by = 0; by < kPictureHeight; by += kBlock) {
        for (int32_t bx = 0; bx < kPictureWidth; bx += kBlock) {
            double sum = 0.0;
            for (int32_t y = by; y < by + kBlock; y++) {
                for (int32_t x = bx; x < bx + kBlock; x++) {
                    for (int32_t c = 0; c < 3; c++) {
                        size_t at = ((size_t)y * kPictureWidth + x) * 3 + c;
                        // The differences keep their sign within a block, so an edge pixel that is
                        // too dark cancels one that is too bright; only a shift of the block's
                        // mean remains.
                        sum += (double)(uint8_t)ours[at] - (double)(uint8_t)theirs[at];
                    }
                }
            }
            worst = std::max(worst, std::fabs(sum) / (kBlock * kBlock * 3));
        }
    }
    return worst;
}

struct Image {
    std::string bytes;
    std::vector<std::pair<uint32_t, uint32_t>> sections;  // virtual address, file offset - address
    std::vector<uint32_t> sizes;

    // A read past the end gives 0, which is also what ends the import tables, so a truncated file
    // stops the loops instead of running on.
    uint32_t U32(size_t offset) const {
        uint32_t value = 0;
        if (offset + 4 <= bytes.size()) std::memcpy(&value, bytes.data() + offset, 4);
        return value;
    }
    uint16_t U16(size_t offset) const {
        uint16_t value = 0;
        if (offset + 2 <= bytes.size()) std::memcpy(&value, bytes.data() + offset, 2);
        return value;
    }
    // The file offset of a relative virtual address.
    size_t At(uint32_t rva) const {
        for (size_t i = 0; i < sections.size(); i++) {
            // The stored difference may have wrapped below zero, and this 32-bit sum wraps it
            // back. With a section at address 0x1000 and file offset 0x400, the difference is
            // 0xFFFFF400 and address 0x1010 gives 0x410.
            if (rva >= sections[i].first && rva < sections[i].first + sizes[i]) return rva + sections[i].second;
        }
        return bytes.size();
    }
    std::string Text(uint32_t rva) const {
        size_t at = At(rva);
        return at < bytes.size() ? std::string(bytes.c_str() + at) : std::string();
    }
    uint32_t directory[2][2] = {};  // export, import: address and size
};

Image ReadImage(const std::string& path) {
    Image image;
    image.bytes = fixture::ReadFile(path);
    uint32_t pe = image.U32(0x3C);
    uint16_t sectionCount = image.U16(pe + 6);
    uint16_t optionalSize = image.U16(pe + 20);
    size_t optional = pe + 24;
    // The directory offsets 96 and 100 below hold for the 32-bit header only; the 64-bit one
    // places its directories 16 bytes later.
    EXPECT_EQ(image.U16(optional), 0x10B) << "not a 32-bit image";
    for (int i = 0; i < 2; i++) {
        image.directory[i][0] = image.U32(optional + 96 + 8 * i);
        image.directory[i][1] = image.U32(optional + 100 + 8 * i);
    }
    size_t table = optional + optionalSize;
    for (uint16_t i = 0; i < sectionCount; i++) {
        size_t section = table + 40 * (size_t)i;
        uint32_t address = image.U32(section + 12), rawSize = image.U32(section + 16), raw = image.U32(section + 20);
        image.sections.push_back({address, raw - address});
        // The size in memory and the size in the file can each be the larger one, so the range
        // covers both.
        image.sizes.push_back(std::max(rawSize, image.U32(section + 8)));
    }
    return image;
}

// The export numbers a .def file gives the host operations.
std::set<uint32_t> DefNumbers(const std::string& library) {
    std::set<uint32_t> numbers;
    std::istringstream text(fixture::ReadFile(std::string(GBR_SOURCE_DIR) + "/host/" + library + ".def"));
    // Takes the second number of an indented entry: "  name@12 @34 NONAME" gives 34, while the 12
    // belongs to the decorated name.
    std::regex entry(R"(^\s+\w+@\d+\s+@(\d+)\s+NONAME)");
    std::smatch match;
    for (std::string line; std::getline(text, line);) {
        if (std::regex_search(line, match, entry)) numbers.insert((uint32_t)std::stoul(match[1]));
    }
    return numbers;
}

std::string Lower(std::string text) {
    for (char& c : text) c = (char)std::tolower((unsigned char)c);
    return text;
}
#endif

TEST(Dll, ExportsThreeUndecoratedNamesAndImportsTheHostByNumberOnly) {
#if defined(_WIN32)
    Image image = ReadImage(GBR_FILTER_LIBRARY);
    size_t exports = image.At(image.directory[0][0]);
    uint32_t nameCount = image.U32(exports + 24), names = image.U32(exports + 32);
    std::vector<std::string> exported;
    // The linker sorts the name table, so the expected list has to stay in alphabetical order.
    for (uint32_t i = 0; i < nameCount; i++) exported.push_back(image.Text(image.U32(image.At(names) + 4 * i)));
    EXPECT_EQ(exported, (std::vector<std::string>{"fltInfo", "fltLoad", "fltSave"}));
    EXPECT_EQ(image.U32(exports + 20), 3u) << "exports without a name";

    std::set<std::string> libraries;
    std::map<std::string, std::set<uint32_t>> numbers;
    for (size_t at = image.At(image.directory[1][0]); image.U32(at + 12) != 0; at += 20) {
        std::string library = Lower(image.Text(image.U32(at + 12)));
        libraries.insert(library);
        uint32_t thunks = image.U32(at) != 0 ? image.U32(at) : image.U32(at + 16);
        for (size_t thunk = image.At(thunks); image.U32(thunk) != 0; thunk += 4) {
            uint32_t value = image.U32(thunk);
            if (library == "ostrand.dll" || library == "pellumin.dll") {
                // A set top bit marks an import by number, held in the low 16 bits. Otherwise the
                // value is the address of a 2-byte hint followed by the name, hence the + 2 in the
                // message.
                EXPECT_TRUE(value & 0x80000000u) << library << " imported by name: " << image.Text(value + 2);
                numbers[library].insert(value & 0xFFFFu);
            }
        }
    }
    EXPECT_EQ(libraries, (std::set<std::string>{"kernel32.dll", "msvcrt.dll", "ostrand.dll", "pellumin.dll"}));
    // Equality works both ways: an import without a .def entry fails, and so does an entry that
    // the DLL no longer imports.
    EXPECT_EQ(numbers["ostrand.dll"], DefNumbers("ostrand"));
    EXPECT_EQ(numbers["pellumin.dll"], DefNumbers("pellumin"));
    EXPECT_EQ(DefNumbers("ostrand").size(), 19u);
    EXPECT_EQ(DefNumbers("pellumin").size(), 28u);
#else
    GTEST_SKIP() << "the export and import tables are those of the Windows DLL";
#endif
}

TEST(Dll, LoadedFilterGivesTheResultsSavesAndPicturesOfTheLinuxBuild) {
    Filter filter = OpenFilter();
    ASSERT_NE(filter.module, nullptr) << GBR_FILTER_LIBRARY;
    ASSERT_TRUE(filter.info && filter.load && filter.save);
    fs::path results = fs::path(GBR_BINARY_DIR) / "dll-results";
    fs::create_directories(results);
    std::vector<std::string> inputs = Inputs();
    std::string lines;
    std::vector<Outcome> outcomes;
    for (size_t i = 0; i < inputs.size(); i++) {
        outcomes.push_back(RunFilter(filter, inputs[i]));
        std::string name = fixture::FileTestName(inputs[i], i);
        lines += name + " " + outcomes.back().line + "\n";
        WriteFile(results / (name + ".gbr"), outcomes.back().saved);
        WriteFile(results / (name + ".bgr"), std::string(outcomes.back().picture.pixels.begin(),
                                                         outcomes.back().picture.pixels.end()));
    }
    // Written before the checks below, so the results can be inspected even when one of those
    // fails.
    WriteFile(results / "results.txt", lines);
    EXPECT_NE(outcomes[0].line.find(" load 1 "), std::string::npos) << outcomes[0].line;
    EXPECT_EQ(ostxOutstandingBlocks(), 0);
    EXPECT_EQ(ostxOpenFiles(), 0);

#if defined(_WIN32)
    const char* fromEnvironment = std::getenv("GBR_LINUX_RESULTS");
    fs::path reference = fromEnvironment && *fromEnvironment ? fs::path(fromEnvironment) : fs::path(GBR_LINUX_RESULTS);
    ASSERT_TRUE(fs::exists(reference / "results.txt")) << "no Linux results in " << reference.string()
                                                   << ": run the Linux suite first";
    EXPECT_EQ(lines, fixture::ReadFile((reference / "results.txt").string()));
    for (size_t i = 0; i < inputs.size(); i++) {
        std::string name = fixture::FileTestName(inputs[i], i);
        EXPECT_TRUE(outcomes[i].saved == fixture::ReadFile((reference / (name + ".gbr")).string())) << name;
        std::string ours(outcomes[i].picture.pixels.begin(), outcomes[i].picture.pixels.end());
        std::string theirs = fixture::ReadFile((reference / (name + ".bgr")).string());
        // Has to stop the test: WorstBlockDifference indexes both pictures with the same offsets.
        // Two empty pictures, from an input that gave no rows, count as equal.
        ASSERT_EQ(ours.size(), theirs.size()) << name;
        if (!ours.empty()) {
            // The mean of a block lies between 0 and 255. Twelve of its 64 pixels going from black
            // to white move it by 12 × 255 / 64 = 47.8 and still pass; thirteen move it by 51.8
            // and fail.
            EXPECT_LT(WorstBlockDifference(ours, theirs), 48.0) << name;
        }
    }
#endif
}

}  // namespace

/*
 * Gives the tests temporary files, the corpus listing and short ways into the filter's load and
 * probe entries. Temporary names come from one shared folder, created on first use and removed at
 * exit, with a locked counter so that threads can ask for names at once. The text helpers write
 * their content to such a path and hand it to the matching path helper, which fills a zeroed
 * request and calls fltLoad or fltInfo. On platforms other than Windows, FileSizeLimit also
 * changes process-wide state for as long as it lives.
 */
#include "tests/support/fixtures.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include <csignal>
#if !defined(_WIN32)
#include <sys/resource.h>
#endif

#include "host/ostrand.h"

#if defined(_WIN32)
#include <process.h>
#endif

namespace fs = std::filesystem;

namespace fixture {

namespace {

struct TempFolder {
    fs::path path;
    // Guards counter only; path is set in the constructor and just read afterwards.
    std::mutex lock;
    int64_t counter = 0;
    TempFolder() {
#if defined(_WIN32)
        // No mkdtemp: the first free name of this process's series.
        std::error_code error;
        path = fs::temp_directory_path();
        for (int attempt = 0; attempt < 1000; attempt++) {
            fs::path candidate = path / ("gbrtest-" + std::to_string(_getpid()) + "-" + std::to_string(attempt));
            if (fs::create_directory(candidate, error)) {
                path = candidate;
                break;
            }
        }
#else
        std::string pattern = (fs::temp_directory_path() / "gbrtest-XXXXXX").string();
        // mkdtemp replaces the six X characters in place, so it needs the string's own writable
        // buffer.
        char* made = mkdtemp(pattern.data());
        path = made != nullptr ? fs::path(made) : fs::temp_directory_path();
#endif
    }
    ~TempFolder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

TempFolder& Temp() {
    // Built on the first call, once even if threads race here, and destroyed at exit, which
    // removes the files.
    static TempFolder folder;
    return folder;
}

// Everything in the corpus is Gerber text except the licences, the read-me files and the
// pictures another renderer drew for comparison.
bool IsGerberName(const fs::path& path) {
    std::string name = path.filename().string();
    std::string ending = path.extension().string();
    std::transform(ending.begin(), ending.end(), ending.begin(), [](unsigned char c) { return std::tolower(c); });
    // rfind from position 0 matches only at the start of the name, and unlike the ending the
    // prefix is compared with its case.
    if (name.rfind("LICENSE", 0) == 0 || name.rfind("COPYING", 0) == 0 || name.rfind("README", 0) == 0) return false;
    return ending != ".svg" && ending != ".md" && ending != ".txt";
}

}  // namespace

std::string CorpusDir() {
    const char* fromEnvironment = std::getenv("GBR_CORPUS");
    // A variable that is set but empty counts as unset.
    fs::path dir = fromEnvironment != nullptr && *fromEnvironment ? fs::path(fromEnvironment) : fs::path(GBR_CORPUS_DEFAULT);
    std::error_code error;
    // The overload with an error code answers false for a missing folder instead of throwing.
    return fs::is_directory(dir, error) ? dir.string() : std::string();
}

std::vector<std::string> CorpusFiles() {
    std::vector<std::string> files;
    std::string dir = CorpusDir();
    if (dir.empty()) return files;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (entry.is_regular_file() && IsGerberName(entry.path())) files.push_back(entry.path().string());
    }
    // Directory iteration has no fixed order; sorting keeps the indexes in the test names stable
    // between runs.
    std::sort(files.begin(), files.end());
    return files;
}

std::string FileTestName(const std::string& path, size_t index) {
    std::string name = fs::path(path).filename().string();
    for (char& c : name) {
        if (!std::isalnum((unsigned char)c)) c = '_';
    }
    // The index keeps names apart that become equal, such as a-b.gbr and a_b.gbr, both a_b_gbr
    // before it is added.
    return name + "_" + std::to_string(index);
}

std::string TempPath(const std::string& suffix) {
    TempFolder& folder = Temp();
    std::lock_guard<std::mutex> guard(folder.lock);
    // Only a name is made here, no file: the first call with .gbr gives f1.gbr.
    return (folder.path / ("f" + std::to_string(++folder.counter) + suffix)).string();
}

std::string WriteTemp(const std::string& content, const std::string& suffix) {
    std::string path = TempPath(suffix);
    // Binary mode keeps line endings as given; the stream closes on return, so callers find the
    // file complete.
    std::ofstream out(path, std::ios::binary);
    out << content;
    return path;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // A file that cannot be opened gives an empty string, the same as an empty file.
    return text.str();
}

int32_t LoadInto(PelDrawing* drawing, const std::string& path) {
    LoadRequest request = {};
    request.fileName = path.c_str();
    request.drawing = drawing;
    request.loadMode = 1;
    return fltLoad(&request);
}

InspectedDrawing LoadPath(const std::string& path) {
    PelDrawing drawing = {};
    pelInitDrawing(&drawing);
    int32_t result = LoadInto(&drawing, path);
    // Read back before the drawing is freed; the load's code is added afterwards because
    // InspectDrawing sees only the drawing.
    InspectedDrawing inspected = InspectDrawing(&drawing);
    inspected.result = result;
    pelFreeDrawing(&drawing);
    return inspected;
}

InspectedDrawing LoadText(const std::string& content) { return LoadPath(WriteTemp(content)); }

int32_t ProbeHandle(int32_t handle, FileInfo* info, Resolution* resolution, int32_t width, int32_t height,
                    int32_t sizeQuerySwitch) {
    InfoRequest request = {};
    request.fileHandle = handle;
    request.fileInfo = info;
    request.resolution = resolution;
    request.width = width;
    request.height = height;
    request.sizeQuerySwitch = sizeQuerySwitch;
    return fltInfo(&request);
}

int32_t ProbePath(const std::string& path, FileInfo* info, int32_t width, int32_t height, int32_t sizeQuerySwitch) {
    int32_t handle = ostFileOpen(path.c_str(), kOstOpenRead, kOstPermRead);
    // This code comes from the helper itself, before fltInfo is called.
    if (handle == -1) return -14;
    FileInfo local = {};
    Resolution resolution = {0, 96, 96};
    int32_t result = ProbeHandle(handle, info != nullptr ? info : &local, &resolution, width, height, sizeQuerySwitch);
    ostFileClose(handle);
    return result;
}

int32_t ProbeText(const std::string& content, FileInfo* info) { return ProbePath(WriteTemp(content), info); }

int32_t PaintPath(const std::string& path, int32_t width, int32_t height, FltRowCallback callback, void* userData) {
    Resolution resolution = {0, 96, 96};
    // Lives on the stack, so the request may refer to it only until fltLoad returns.
    OstBitmap host;
    ostBitmapInit(&host, kOstBitmapRecordSize, width, height, 24);
    LoadRequest request = {};
    request.fileName = path.c_str();
    request.hostBitmap = &host;
    request.rowCallback = callback;
    request.userData = userData;
    request.width = width;
    request.height = height;
    request.resolution = &resolution;
    request.loadMode = 0;
    return fltLoad(&request);
}

#if defined(_WIN32)
FileSizeLimit::FileSizeLimit(uint64_t) : saved(0), savedHandler(nullptr) {}
FileSizeLimit::~FileSizeLimit() {}
#else
FileSizeLimit::FileSizeLimit(uint64_t bytes)
{
    struct rlimit limit;
    getrlimit(RLIMIT_FSIZE, &limit);
    saved = limit.rlim_cur;
    // By default this signal ends the process; ignored, it lets the oversized write return an
    // error instead.
    savedHandler = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered, so the destructor can raise it again without privileges.
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit()
{
    struct rlimit limit;
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = saved;
    // The limit goes back before the handler, so no write can meet the small limit with the
    // default action in force.
    setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, savedHandler);
}
#endif

}  // namespace fixture

/*
 * Gives tests their input files and thin wrappers around the loader and info calls. Text goes
 * through WriteTemp into a numbered file in one temporary folder per process, and its path then
 * goes to fltLoad or fltInfo in a zeroed request with the needed fields filled in. Corpus files
 * are chosen by the content of their first 64 KiB, apart from notes, which are recognised by name.
 * The file name counter is shared and locked; FileSizeLimit changes the state of the whole process
 * until it is destroyed.
 */
#include "tests/support/fixtures.h"

#include <algorithm>
#include <cctype>
#include <cstring>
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

// Owns a folder on disk: the constructor makes it and the destructor removes it with its contents.
// The lock guards counter, which numbers the files.
struct TempFolder {
    fs::path path;
    std::mutex lock;
    int64_t counter = 0;
    TempFolder() {
#if defined(_WIN32)
        // No mkdtemp: the first free name of this process's series.
        std::error_code error;
        path = fs::temp_directory_path();
        for (int attempt = 0; attempt < 1000; attempt++) {
            fs::path candidate = path / ("gbrtest-" + std::to_string(_getpid()) + "-" + std::to_string(attempt));
            // create_directory returns false when the name already exists, so a folder left by an
            // earlier process with the same id moves the search on to the next number.
            if (fs::create_directory(candidate, error)) {
                path = candidate;
                break;
            }
        }
#else
        std::string pattern = (fs::temp_directory_path() / "gbrtest-XXXXXX").string();
        // mkdtemp writes the chosen name over the six X characters, so it needs the writable
        // buffer of pattern.
        char* made = mkdtemp(pattern.data());
        path = made != nullptr ? fs::path(made) : fs::temp_directory_path();
#endif
    }
    ~TempFolder() {
        std::error_code ignored;
        // The overload with an error code reports a failed removal there instead of throwing,
        // which would end the program when it happens in a destructor.
        fs::remove_all(path, ignored);
    }
};

TempFolder& Temp() {
    // Built on first use and destroyed at program exit, so the paths handed out stay usable for
    // the whole run.
    static TempFolder folder;
    return folder;
}

// Files whose names say they are notes about the corpus, whatever their content.
bool IsNoteName(const fs::path& path) {
    std::string name = path.filename().string();
    // rfind with position 0 can match at the start alone, so this is a prefix test. Case counts:
    // README.txt is a note, Readme.txt is not.
    return name.rfind("LICENSE", 0) == 0 || name.rfind("COPYING", 0) == 0 || name.rfind("README", 0) == 0;
}

// A line of an Excellon program: words of a letter and a number without spaces (T01C0.35,
// X+004398Y+003842, G00X029100Y011200, M48), the `%` that ends the header, or a header
// statement (METRIC,LZ, INCH, FMAT,2, ICI,OFF).
bool IsExcellonLine(const std::string& line) {
    if (line == "%") return true;
    static const char* const kHeaderWords[] = {"METRIC", "INCH", "FMAT", "ICI", "VER", "DETECT", "ATC", "TCST"};
    for (const char* word : kHeaderWords) {
        size_t length = std::strlen(word);
        // The word must fill the line or be followed by a comma: METRIC,LZ passes, METRICS does
        // not.
        if (line.compare(0, length, word) == 0 && (line.size() == length || line[length] == ',')) return true;
    }
    size_t at = 0;
    // Each round takes one capital letter, an optional sign and at least one digit or point.
    // X+004398Y+003842 takes two rounds; X1D02* fails at the star and G04 text at the space.
    while (at < line.size()) {
        if (!std::isupper((unsigned char)line[at])) return false;
        at++;
        if (at < line.size() && (line[at] == '+' || line[at] == '-')) at++;
        size_t digits = at;
        while (at < line.size() && (std::isdigit((unsigned char)line[at]) || line[at] == '.')) at++;
        if (at == digits) return false;
    }
    // An empty line skips the loop, so it has to be turned down here.
    return !line.empty();
}

}  // namespace

// What the head of a file holds. Gerber statements end with `*` (or `%`, which closes a
// parameter), line by line as CAD tools write them; an Excellon program has no `*` at all and
// opens with M48 or is made of its own word lines. Lines that begin with `;` are Excellon
// comments and count for neither.
CorpusKind KindOfText(const std::string& head) {
    if (head.empty()) return CorpusKind::Other;
    size_t control = 0;
    for (unsigned char c : head) {
        if (c == 0) return CorpusKind::Other;
        if (c < 0x20 && c != '\n' && c != '\r' && c != '\t' && c != '\f') control++;
    }
    // More than one control character in twenty means binary data: in a head of 100 bytes five are
    // accepted and six are not. A single NUL has already decided it above.
    if (control * 20 > head.size()) return CorpusKind::Other;
    size_t lines = 0, statements = 0, withStar = 0, excellon = 0;
    bool excellonHeader = false, sawStatement = false;
    size_t at = 0;
    while (at < head.size()) {
        size_t end = head.find_first_of("\r\n", at);
        if (end == std::string::npos) end = head.size();
        size_t first = head.find_first_not_of(" \t", at);
        // When the head begins with a line end, end is 0 and end - 1 would wrap round to the
        // largest value, so the search starts at 0 instead.
        size_t last = head.find_last_not_of(" \t", end == 0 ? 0 : end - 1);
        // On a blank line the forward search runs on to the line end or past it, so first is not
        // below end and the line becomes empty.
        std::string line = first < end && last != std::string::npos && last >= first ? head.substr(first, last - first + 1) : "";
        at = end + 1;
        // The pair CR LF leaves an empty line between its two characters, which is dropped here.
        // The calls to back() below rely on the line not being empty.
        if (line.empty() || line[0] == ';') continue;
        lines++;
        bool star = line.find('*') != std::string::npos;
        if (star) withStar++;
        if (line.back() == '*' || line.back() == '%') {
            statements++;
            if (line.back() == '*') sawStatement = true;
        }
        // M48 counts until a line ending in a star has been seen. A percent line before it does no
        // harm, because it does not set sawStatement.
        if (!sawStatement && line == "M48") excellonHeader = true;
        if (IsExcellonLine(line)) excellon++;
    }
    if (lines == 0) return CorpusKind::Other;
    // The header decides even if stars occur. Without it there must be no star and more than half
    // the lines must fit: 3 of 5 are enough, 2 of 4 are not. Gerber below is content with exactly
    // half.
    if (excellonHeader || (withStar == 0 && excellon * 2 > lines)) return CorpusKind::Excellon;
    if (withStar > 0 && statements * 2 >= lines) return CorpusKind::Gerber;
    return CorpusKind::Other;
}

namespace {

// The corpus files of one kind, sorted.
std::vector<std::string> CorpusFilesOfKind(CorpusKind kind) {
    std::vector<std::string> files;
    std::string dir = CorpusDir();
    if (dir.empty()) return files;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (entry.is_regular_file() && KindOfFile(entry.path().string()) == kind) files.push_back(entry.path().string());
    }
    // The directory iterator promises no order; sorting keeps the list the same from run to run.
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

// GBR_CORPUS wins if it is set and not empty, otherwise the path built in at compile time is used.
// If that is no directory the result is an empty string, which gives empty corpus lists.
std::string CorpusDir() {
    const char* fromEnvironment = std::getenv("GBR_CORPUS");
    fs::path dir = fromEnvironment != nullptr && *fromEnvironment ? fs::path(fromEnvironment) : fs::path(GBR_CORPUS_DEFAULT);
    std::error_code error;
    return fs::is_directory(dir, error) ? dir.string() : std::string();
}

CorpusKind KindOfFile(const std::string& path) {
    if (IsNoteName(fs::path(path))) return CorpusKind::Other;
    // The head is enough: CAD tools write their statements from the first line on.
    constexpr size_t kHeadBytes = 64 * 1024;
    std::ifstream in(path, std::ios::binary);
    std::string head(kHeadBytes, '\0');
    in.read(head.data(), (std::streamsize)head.size());
    // A file shorter than the buffer makes read fail, but gcount still tells how many bytes
    // arrived. A file that cannot be opened leaves an empty head and so counts as Other.
    head.resize((size_t)std::max<std::streamsize>(0, in.gcount()));
    return KindOfText(head);
}

std::vector<std::string> CorpusFiles() { return CorpusFilesOfKind(CorpusKind::Gerber); }

std::vector<std::string> CorpusDrillFiles() { return CorpusFilesOfKind(CorpusKind::Excellon); }

// GoogleTest accepts letters, digits and underscores in parameter names, so other characters are
// replaced: a-b.gbr with index 3 becomes a_b_gbr_3. The index keeps names apart that become equal
// this way.
std::string FileTestName(const std::string& path, size_t index) {
    std::string name = fs::path(path).filename().string();
    for (char& c : name) {
        if (!std::isalnum((unsigned char)c)) c = '_';
    }
    return name + "_" + std::to_string(index);
}

// Reserves a name but creates no file. The lock keeps two threads from getting the same number.
std::string TempPath(const std::string& suffix) {
    TempFolder& folder = Temp();
    std::lock_guard<std::mutex> guard(folder.lock);
    return (folder.path / ("f" + std::to_string(++folder.counter) + suffix)).string();
}

std::string WriteTemp(const std::string& content, const std::string& suffix) {
    std::string path = TempPath(suffix);
    // Binary mode keeps line ends as given on Windows too, which matters to tests that count
    // bytes.
    std::ofstream out(path, std::ios::binary);
    out << content;
    return path;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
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
    // The drawing is inspected even after a failed load, and has to be before it is freed below.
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
    // A file that cannot be opened gives -14 without reaching fltInfo.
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
    OstBitmap host;
    // The bitmap and the request below get the same width and height; keep the two in step.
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
// Windows has no such limit to set, so the object does nothing there and writes are not cut off.
FileSizeLimit::FileSizeLimit(uint64_t) : saved(0), savedHandler(nullptr) {}
FileSizeLimit::~FileSizeLimit() {}
#else
FileSizeLimit::FileSizeLimit(uint64_t bytes)
{
    struct rlimit limit;
    getrlimit(RLIMIT_FSIZE, &limit);
    saved = limit.rlim_cur;
    // By default SIGXFSZ ends the process. Once it is ignored, a write beyond the limit fails with
    // an error the code under test can handle, so this comes before the limit is lowered.
    savedHandler = std::signal(SIGXFSZ, SIG_IGN);
    // Just the soft limit changes. The hard limit stays as it was, which lets the destructor raise
    // the soft one again without special rights.
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
}

// Restores the limit before the signal handler, the reverse of the constructor. Nested objects
// must end in reverse order, since each one saved what it found.
FileSizeLimit::~FileSizeLimit()
{
    struct rlimit limit;
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = saved;
    setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, savedHandler);
}
#endif

}  // namespace fixture

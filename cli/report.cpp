#include "cli/report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "cli/commands.h"
#include "cli/drill.h"

namespace fs = std::filesystem;

std::string ResultMeaning(int32_t code) {
    switch (code) {
        case 1: return "success";
        case 0: return "nothing to draw (no shape operation, or a statement could not be read)";
        case -1: return "out of memory";
        case -5: return "a write failed";
        case -9: return "not an RS-274X text file";
        case -13: return "no drawing given";
        case -14: return "the file could not be opened";
        default: return "host library error " + std::to_string(code);
    }
}

int ReportResult(const std::string& file, int32_t code) {
    if (code == 1) return 0;
    return ReportProblem(file, ResultMeaning(code));
}

int ReportProblem(const std::string& file, const std::string& problem) {
    std::fprintf(stderr, "gbr: %s: %s\n", file.c_str(), problem.c_str());
    return 1;
}

int ReportUsage(const std::string& command, const std::string& problem) {
    ReportProblem(command, problem);
    return kUsageStatus;
}

namespace {

// The first `limit` bytes of a file, or all of it; empty when it cannot be read.
std::string Head(const std::string& path, size_t limit) {
    std::ifstream in(path, std::ios::binary);
    std::string text(limit, '\0');
    in.read(text.data(), (std::streamsize)limit);
    text.resize((size_t)std::max<std::streamsize>(0, in.gcount()));
    return text;
}

bool LooksBinary(const std::string& head) {
    size_t control = 0;
    for (unsigned char c : head) {
        if (c == 0) return true;
        if (c < 0x20 && c != '\n' && c != '\r' && c != '\t' && c != '\f') control++;
    }
    return control * 20 > head.size();
}

struct Position {
    int64_t line = 1, column = 1;
    std::string statement;
};

// Line and column of byte `offset`, and the statement around it: from after the `*` or `%` that
// ends the one before, to the `*` or `%` that ends it, on one line and cut to a readable length.
Position PositionOf(const std::string& text, size_t offset) {
    Position position;
    offset = std::min(offset, text.empty() ? 0 : text.size() - 1);
    for (size_t i = 0; i < offset; i++) {
        if (text[i] == '\n') {
            position.line++;
            position.column = 1;
        } else {
            position.column++;
        }
    }
    size_t start = offset == 0 ? std::string::npos : text.find_last_of("*%", offset - 1);
    start = start == std::string::npos ? 0 : start + 1;
    size_t end = text.find_first_of("*%", offset);
    end = end == std::string::npos ? text.size() : end + 1;
    for (size_t i = start; i < end; i++) {
        char c = text[i];
        if (c == '\n' || c == '\r') continue;
        position.statement += (unsigned char)c < 0x20 ? ' ' : c;
    }
    constexpr size_t kLongest = 72;
    if (position.statement.size() > kLongest) position.statement = position.statement.substr(0, kLongest) + "...";
    return position;
}

// Why the file at `path` cannot be opened for reading, as the system says it (": No such file or
// directory", ": Is a directory"); empty when it can, for the filter's own reasons.
std::string OpenReason(const std::string& path) {
    int descriptor = ::open(path.c_str(), O_RDONLY);
    if (descriptor < 0) return std::string(": ") + std::strerror(errno);
    struct stat status = {};
    int error = ::fstat(descriptor, &status) != 0 ? errno : S_ISDIR(status.st_mode) ? EISDIR : 0;
    ::close(descriptor);
    return error != 0 ? std::string(": ") + std::strerror(error) : "";
}

std::string WholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

std::string LookOfFile(const std::string& path) {
    std::error_code error;
    if (fs::is_regular_file(path, error) && fs::file_size(path, error) == 0) return "an empty file";
    std::string head = Head(path, 4096);
    if (LooksBinary(head)) return "a binary file, not Gerber text";
    if (IsDrillFile(path)) return "an Excellon drill file, not Gerber";
    return "";
}

namespace {

std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.10g", value);
    return text;
}

// Why the reader refused the statement it stopped at, after "FILE:LINE:COLUMN: ".
std::string RefusalText(const ReaderReport& report) {
    switch (report.refusal) {
        case kRefusalRepeatUnreadable:
            return "the step and repeat (SR) cannot be read: it takes X and Y repeats and I and J steps";
        case kRefusalRepeatCount:
            return "the step and repeat (SR) asks for " + Number(report.refusalValue) +
                   " repeats along an axis; repeats are whole numbers of 1 or more";
        case kRefusalRepeatGrid:
            return "the step and repeat (SR) asks for " + Number(report.refusalValue) + " copies, above the limit of " +
                   Number(report.refusalLimit);
        case kRefusalBlockNumber:
            return "the aperture block (AB) needs an aperture number of D10 or more";
        case kRefusalBlockInsideItself:
            return "aperture block D" + Number(report.refusalValue) + " is flashed inside its own definition";
        case kRefusalNesting:
            return "more than " + Number(report.refusalLimit) + " aperture blocks (AB) and step and repeats (SR) are open at once";
        default:
            return "";
    }
}

// A load that went past its limit of work: where, the limit and what it counts, and how to raise it.
std::string WorkLimitText(const std::string& shown, const std::string& path, const ReaderReport& report) {
    std::string text = WholeFile(path);
    int64_t offset = std::max<int64_t>(0, (int64_t)text.size() - std::max(report.charactersLeft, 0) - 1);
    Position at = PositionOf(text, (size_t)offset);
    return shown + ":" + std::to_string(at.line) + ":" + std::to_string(at.column) +
           ": the drawing needs more than " + Number((double)report.workLimit) +
           " objects' worth of work (a layer counts as 16, a polygon one more for every three points), the limit of one load, so the load was stopped here (--max-objects N raises the limit): " +
           at.statement;
}

}  // namespace

std::string LoadFailure(const std::string& shown, const std::string& path, int32_t code, const ReaderReport& report) {
    if (code == 1) return "";
    if (code == 0 || code == -9) {
        std::string look = LookOfFile(path);
        if (!look.empty()) return shown + ": " + look;
    }
    if (code == 0 && report.charactersLeft >= 0) {
        std::string text = WholeFile(path);
        int64_t offset = (int64_t)text.size() - report.charactersLeft - 1;
        Position at = PositionOf(text, (size_t)std::max<int64_t>(0, offset));
        std::string where = shown + ":" + std::to_string(at.line) + ":" + std::to_string(at.column);
        if (report.refusal != kRefusalNone) return where + ": " + RefusalText(report) + ", so the load was refused: " + at.statement;
        return where + ": the reader stopped in this statement, and the load failed: " + at.statement;
    }
    if (code == -1 && report.workExceeded == 1) return WorkLimitText(shown, path, report);
    if (code == 0) return shown + ": nothing to draw: the file was read to its end without a shape operation";
    if (code == -14) return shown + ": " + ResultMeaning(code) + OpenReason(path);
    return shown + ": " + ResultMeaning(code);
}

int ReportLoad(const std::string& shown, const std::string& path, int32_t code, const ReaderReport& report) {
    if (code == 1) return 0;
    std::fprintf(stderr, "gbr: %s\n", LoadFailure(shown, path, code, report).c_str());
    return 1;
}

namespace {

// What the reader did not draw, for each kind of notice, after "warning: ".
std::string NoticeText(ReaderNoticeKind kind, const ReaderNotice& notice) {
    switch (kind) {
        case kNoticeUndefinedAperture:
            return "D" + std::to_string(notice.number) +
                   " is selected but was never defined, so what is drawn after it takes the aperture selected before it";
        case kNoticeKnockout: return "knockout (KO) is not applied: nothing is cleared around what follows it";
        case kNoticeLoadScale:
            return "load scaling (LS) must be above 0, so it is not applied: apertures are drawn at their own size";
        case kNoticeImageRotation:
            return "image rotation (IR) turns by 0, 90, 180 or 270 degrees only, so this one is not applied: the image is drawn unturned";
        case kNoticeNoEnd: return "the file has no M02 to end it, so it may have been cut short";
        default: return "";
    }
}

// The offset of the last byte that is neither whitespace nor a control byte (some tools pad a
// file with NULs or end it with Ctrl-Z), or npos when there is none.
size_t LastInk(const std::string& text) {
    for (size_t i = text.size(); i > 0; i--) {
        if ((unsigned char)text[i - 1] > 0x20) return i - 1;
    }
    return std::string::npos;
}

// Whether the last byte of the file that is not whitespace is neither `*` nor `%`; only the tail
// of the file is read.
bool EndsInsideStatement(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::streamoff size = in.tellg();
    if (size <= 0) return false;
    std::streamoff from = std::max<std::streamoff>(0, size - 4096);
    std::string tail((size_t)(size - from), '\0');
    in.seekg(from);
    in.read(tail.data(), (std::streamsize)tail.size());
    size_t last = LastInk(tail);
    return last != std::string::npos && tail[last] != '*' && tail[last] != '%';
}

struct Warning {
    size_t offset;
    std::string text;
};

}  // namespace

// Each warning points at the line that causes it: the macro's own definition for its values, the
// statement for a selection or a statement that is not applied, and the last line of the file
// for its end.
std::string LoadWarnings(const std::string& shown, const std::string& path, const ReaderReport& report) {
    // The end of a file that did not load is told by the failure itself.
    bool endsLoaded = report.result == 1;
    bool any = report.macroFaults != 0 || (endsLoaded && EndsInsideStatement(path));
    for (int32_t kind = 0; kind < kNoticeCount; kind++) {
        if (kind != kNoticeNoEnd || endsLoaded) any = any || report.notices[kind].count != 0;
    }
    if (!any) return "";
    std::string text = WholeFile(path);
    auto offsetOf = [&](int32_t left) { return (size_t)std::max<int64_t>(0, (int64_t)text.size() - left - 1); };
    auto times = [](int32_t count, const char* what) {
        return count > 1 ? " (" + std::to_string(count) + " " + what + ")" : std::string();
    };
    std::vector<Warning> warnings;
    if (report.macroFaults != 0) {
        std::string name(report.firstMacroFaultName, strnlen(report.firstMacroFaultName, sizeof report.firstMacroFaultName));
        std::string line = "the values of macro " + name;
        char c = report.firstMacroFaultChar;
        if ((unsigned char)c >= 0x20 && (unsigned char)c < 0x7f) {
            line += std::string(" stop at '") + c + "'";
        } else {
            line += " stop early";
        }
        line += ", so its primitives from there on are cut short or not drawn" + times(report.macroFaults, "apertures");
        warnings.push_back({offsetOf(report.firstMacroFaultLeft), line});
    }
    size_t last = LastInk(text);
    for (int32_t kind = 0; kind < kNoticeCount; kind++) {
        const ReaderNotice& notice = report.notices[kind];
        if (notice.count == 0) continue;
        if (kind == kNoticeNoEnd) {
            if (endsLoaded && last != std::string::npos) warnings.push_back({last, NoticeText(kNoticeNoEnd, notice)});
            continue;
        }
        const char* what = kind == kNoticeUndefinedAperture ? "selections of undefined apertures" : "statements";
        warnings.push_back({offsetOf(notice.firstLeft), NoticeText((ReaderNoticeKind)kind, notice) + times(notice.count, what)});
    }
    if (endsLoaded && last != std::string::npos && text[last] != '*' && text[last] != '%') {
        warnings.push_back({last, "the file ends inside a statement, without its closing * or %: " + PositionOf(text, last).statement});
    }
    std::stable_sort(warnings.begin(), warnings.end(), [](const Warning& a, const Warning& b) { return a.offset < b.offset; });
    std::string out;
    for (const Warning& warning : warnings) {
        Position at = PositionOf(text, warning.offset);
        out += "gbr: " + shown + ":" + std::to_string(at.line) + ": warning: " + warning.text + "\n";
    }
    return out;
}

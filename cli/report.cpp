#include "cli/report.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>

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

std::string OutputProblem(const std::string& path) {
    std::error_code error;
    if (fs::is_directory(path, error)) return "the output is a folder";
    fs::path folder = fs::path(path).parent_path();
    if (folder.empty()) folder = ".";
    if (!fs::is_directory(folder, error)) return "the output folder " + folder.string() + " does not exist";
    if (::access(folder.c_str(), W_OK) != 0) return "the output folder " + folder.string() + " is not writable";
    if (fs::exists(path, error) && ::access(path.c_str(), W_OK) != 0) return "the output file is not writable";
    return "";
}

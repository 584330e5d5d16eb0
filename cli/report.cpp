#include "cli/report.h"

#include <cstdio>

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

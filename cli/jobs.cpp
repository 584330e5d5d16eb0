#include "cli/jobs.h"

#include <unistd.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <system_error>

#include "cli/outputs.h"
#include "cli/report.h"
#include "cli/sizing.h"
#include "cli/streams.h"
#include "pellumin/pellumin_ext.h"

namespace fs = std::filesystem;

namespace {

// The file name an input's picture is named after; standard input is "stdin".
std::string BaseName(const std::string& input) {
    return IsStream(input) ? "stdin" : fs::path(input).filename().string();
}

// The whole path of an input as one file name: its folders joined by underscores, without the
// root and without . and .. (../a/board.gtl is a_board.gtl).
std::string WholeName(const std::string& input) {
    if (IsStream(input)) return "stdin";
    std::string name;
    for (const fs::path& part : fs::path(input).relative_path()) {
        std::string text = part.string();
        if (text.empty() || text == "." || text == "..") continue;
        name += (name.empty() ? "" : "_") + text;
    }
    return name.empty() ? BaseName(input) : name;
}

}  // namespace

int PlanJobs(const PictureOptions& options, Format format, std::vector<Job>* jobs) {
    const char* ending = format == Format::kPng ? ".png" : ".svg";
    const char* command = format == Format::kPng ? "render" : "svg";
    std::error_code error;
    if (options.stack) {
        Job job = {options.inputs.front(), options.output, options.inputs, "", ShownName(options.inputs.front())};
        std::string problem = IsStream(job.output) ? "" : OutputProblem(job.output);
        if (!problem.empty()) return ReportProblem(job.output, problem);
        jobs->push_back(job);
        return 0;
    }
    bool namesFolder = fs::is_directory(options.output, error) || (!options.output.empty() && options.output.back() == '/');
    // Several pictures need a folder that is there or is named as one: a plain name would be
    // made a folder where the user meant a file.
    if (options.inputs.size() > 1 && IsStream(options.output)) {
        return ReportUsage(command, "standard output takes the picture of one input only, not " + std::to_string(options.inputs.size()));
    }
    if (options.inputs.size() > 1 && !namesFolder) {
        return ReportUsage(command, std::to_string(options.inputs.size()) + " inputs need a folder for -o: " + options.output +
                                        " is no folder (end the name with / to make one)");
    }
    bool toFolder = namesFolder && !IsStream(options.output);
    // Each picture is named after its input's file name, whatever the other inputs are
    // (board.GTL.png); two inputs of one name from different folders keep their whole paths
    // instead (a_board.GTL.png, b_board.GTL.png), and the user is told.
    std::map<std::string, int32_t> names;
    for (const std::string& input : options.inputs) ++names[BaseName(input)];
    std::set<std::string> outputs;
    for (const std::string& input : options.inputs) {
        std::string problem;
        Job job = {input, options.output, {}, InputPath(input, &problem), ShownName(input)};
        if (job.path.empty()) return ReportProblem(job.shown, problem);
        bool shared = names[BaseName(input)] > 1;
        std::string name = shared ? WholeName(input) : BaseName(input);
        if (toFolder) job.output = (fs::path(options.output) / name).string() + ending;
        if (!outputs.insert(fs::absolute(job.output, error).lexically_normal().string()).second) {
            return ReportUsage(job.output, "two inputs would both be written here");
        }
        if (toFolder && shared) {
            std::fprintf(stderr, "gbr: %s: written as %s, since another input has the same file name\n", job.shown.c_str(),
                         job.output.c_str());
        }
        jobs->push_back(job);
    }
    if (toFolder && !fs::is_directory(options.output, error)) {
        fs::create_directories(options.output, error);
        if (error) return ReportProblem(options.output, "the output folder could not be made: " + error.message());
    }
    for (const Job& job : *jobs) {
        std::string problem = IsStream(job.output) ? "" : OutputProblem(job.output);
        if (!problem.empty()) return ReportProblem(job.output, problem);
    }
    return 0;
}

size_t Workers(const PictureOptions& options) {
    size_t workers = (size_t)std::max<int32_t>(1, pelxWorkers());
    return options.jobs > 0 ? std::min(workers, (size_t)options.jobs) : workers;
}

size_t ParallelJobs(const PictureOptions& options, Format format) {
    size_t processors = Workers(options);
    if (format != Format::kPng) return processors;
    // Bytes of one bitmap, taking the side that is known for both when only one is given.
    double width = (double)(options.widthOption->count() > 0 ? options.width : 0);
    double height = (double)(options.heightOption->count() > 0 ? options.height : 0);
    if (width == 0 && height == 0) {
        if (options.dpi > 0.0) return processors;  // the size depends on each file
        width = height = (double)kDefaultLongerSide;
    }
    if (width == 0) width = height;
    if (height == 0) height = width;
    double bitmap = 3.0 * width * height;
    long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return processors;
    double room = (double)pages * (double)pageSize / 2.0;
    return std::clamp<size_t>((size_t)std::min(room / bitmap, (double)processors), 1, processors);
}

// gbr render and gbr svg: pictures of Gerber and drill files.
//
// render asks the filter for a bitmap (a bitmap-mode load) and streams the rows its callback
// receives straight into a PNG file, so the picture exists once, in the filter's bitmap. svg
// loads the drawing and writes it out as SVG while it walks the objects. Both take several files
// and work on them side by side, one file per thread.
//
// This unit ties the commands together: their options, their jobs and the threads that run
// them. Colours, sizes, progress, PNG writing, stacked layers, SVG and the planning of jobs each
// have a unit of their own.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "cli/commands.h"
#include "cli/drawing.h"
#include "cli/drill.h"
#include "cli/jobs.h"
#include "cli/layers.h"
#include "cli/outputs.h"
#include "cli/pictures.h"
#include "cli/png_writer.h"
#include "cli/report.h"
#include "cli/sizing.h"
#include "cli/stack.h"
#include "cli/streams.h"
#include "cli/svg.h"
#include "host/filter.h"

namespace {

// What the options are wrong about before any file is read; empty when nothing.
std::string OptionProblem(const PictureOptions& options) {
    if (options.widthOption->count() > 0 && options.width < 1) return "--width must be at least 1 pixel, not " + std::to_string(options.width);
    if (options.heightOption->count() > 0 && options.height < 1) return "--height must be at least 1 pixel, not " + std::to_string(options.height);
    if (options.widthOption->count() > 0 && options.width > INT32_MAX) return "--width is too large";
    if (options.heightOption->count() > 0 && options.height > INT32_MAX) return "--height is too large";
    if (options.margin < 0) return "--margin must not be negative";
    if (options.jobsOption->count() > 0 && options.jobs < 1) return "--jobs must be at least 1, not " + std::to_string(options.jobs);
    if (options.margin > INT32_MAX / 2) return "--margin is too large";
    if (options.dpiOption->count() > 0 && !(options.dpi > 0.0 && std::isfinite(options.dpi))) {
        return "--dpi must be a positive number, not " + options.dpiOption->as<std::string>();
    }
    for (const std::string& setting : options.colours) {
        std::string name;
        LayerLook look;
        if (!ParseColourSetting(setting, &name, &look)) return "--colour must be FILE=#RRGGBB or FILE=#RRGGBBAA, not " + setting;
        bool named = std::any_of(options.inputs.begin(), options.inputs.end(),
                                 [&](const std::string& input) { return NamesLayer(name, input); });
        if (!named) return "--colour names " + name + ", which is not one of the inputs";
    }
    return "";
}

// Reports a PNG job that failed with `result`. A load's failure is told from the load's report
// when there is one.
void FailedPng(const Job& job, int32_t result, const PictureSize& size, const PngWriter& writer, const JobContext& context,
               const ReaderReport* report) {
    if (result == -5) {
        std::string detail = writer.systemError != 0 ? ": " + std::string(std::strerror(writer.systemError))
                             : writer.error[0] ? std::string(": ") + writer.error
                                               : "";
        context.progress.Report(writer.output.shown, ResultMeaning(-5) + detail);
    } else if (result != -1 && report != nullptr) {
        context.progress.Say(LoadFailure(job.shown, job.path, result, *report));
    } else {
        context.progress.Report(job.shown, Meaning(result, &size));
    }
}

// Ends a PNG job that painted with `result`: the file becomes the output when all of it was
// written, and is given up otherwise. False, with the problem said, when the job failed.
bool FinishPng(const Job& job, int32_t result, const PictureSize& size, PngWriter* writer, const JobContext& context,
               const ReaderReport* report) {
    png_destroy_write_struct(writer->png ? &writer->png : nullptr, writer->info ? &writer->info : nullptr);
    writer->file = nullptr;
    if (result != 1) {
        AbandonOutput(&writer->output);
        FailedPng(job, result, size, *writer, context, report);
        return false;
    }
    std::string problem;
    if (!CommitOutput(&writer->output, &problem)) {
        context.progress.Report(writer->output.shown, problem);
        return false;
    }
    return true;
}

bool RunPaintedPng(const Job& job, size_t file, const JobContext& context) {
    Layers layers;
    std::string failed;
    int32_t result = ReadLayers(job, context.options, context.progress, &layers, &failed);
    if (result != 1) {
        context.progress.Say(failed);
        return false;
    }
    PictureSize size = {};
    PelxPlacement frame = {};
    ChooseLooks(layers, context.options, context.palette.foreground);
    if (context.options.stack) OrderLayers(&layers, context.options.mirror);
    std::string problem = PlaceLayers(layers, context.options, &size, &frame);
    if (problem.empty()) problem = SizeLimitProblem(size);
    if (!problem.empty()) {
        context.progress.Report(job.layers.empty() ? job.shown : job.output, problem);
        return false;
    }
    // The tiles paint inside the margins.
    frame.x0 -= (double)context.options.margin;
    frame.y0 -= (double)context.options.margin;
    context.progress.Set(file, 250);
    PngWriter writer;
    if (!OpenPng(job, context, &writer)) return false;
    result = writer.info ? PaintPng(layers, frame, size, context.options, context.palette, &writer, context.progress,
                                    file)
                         : -1;
    return FinishPng(job, result, size, &writer, context, nullptr);
}

// The file's extent, from a vector load, when the size depends on it; 1 or the load's result.
int32_t SizeFor(const Job& job, const PictureOptions& options, PictureSize* size, std::string* problem,
                ReaderReport* report) {
    Extent extent;
    bool needsExtent = options.widthOption->count() == 0 || options.heightOption->count() == 0;
    if (needsExtent) {
        OwnedDrawing owned;
        int32_t loaded = LoadVector(owned, job.path, nullptr, report);
        if (loaded != 1) return loaded;
        extent = ExtentOf(&owned.drawing, *report);
    }
    *problem = ChooseSize(options, extent, size);
    return 1;
}

bool RunPng(const Job& job, size_t file, const JobContext& context) {
    // What a host sees comes from the filter's own bitmap load, as a host would ask for it. A
    // drill file has one set of pens, its tools' true diameters, and is painted as it is.
    if (!context.options.hostPens || context.options.stack || context.options.mirror || IsDrillFile(job.path)) {
        return RunPaintedPng(job, file, context);
    }
    PictureSize size = {};
    std::string problem;
    ReaderReport report = {};
    int32_t result = SizeFor(job, context.options, &size, &problem, &report);
    if (result != 1) {
        context.progress.Warn(LoadWarnings(job.shown, job.path, report));
        context.progress.Say(LoadFailure(job.shown, job.path, result, report));
        return false;
    }
    if (problem.empty()) problem = SizeLimitProblem(size);
    if (!problem.empty()) {
        context.progress.Report(job.shown, problem);
        return false;
    }
    context.progress.Set(file, 250);
    PngWriter writer;
    if (!OpenPng(job, context, &writer)) return false;
    if (writer.info) {
        result = DeliverPng(job.path, size, context.options, context.palette, &writer, context.progress, file, &report);
    } else {
        result = -1;
    }
    context.progress.Warn(LoadWarnings(job.shown, job.path, report));
    return FinishPng(job, result, size, &writer, context, &report);
}

int RunPictures(const PictureOptions& options, Format format) {
    std::string problem = OptionProblem(options);
    if (!problem.empty()) return ReportUsage(format == Format::kPng ? "render" : "svg", problem);
    Rgb foreground, background;
    const char* command = format == Format::kPng ? "render" : "svg";
    if (!ParseColour(options.foreground, &foreground)) {
        return ReportUsage(command, "--foreground must be a colour of the form #RRGGBB, not " + options.foreground);
    }
    if (!ParseColour(options.background, &background)) {
        return ReportUsage(command, "--background must be a colour of the form #RRGGBB, not " + options.background);
    }
    std::vector<Job> jobs;
    int planned = PlanJobs(options, format, &jobs);
    if (planned != 0) return planned;

    Palette palette = MakePalette(foreground, background);
    Progress progress(format == Format::kPng ? "gbr render" : "gbr svg", jobs.size());
    JobContext context = {options, palette, format, progress};
    std::atomic<size_t> next{0};
    std::atomic<bool> anyFailed{false};
    auto work = [&] {
        for (size_t file = next++; file < jobs.size(); file = next++) {
            bool done = false;
            // An exception must not leave a worker thread: it would end the whole run unexplained.
            try {
                done = format == Format::kPng ? RunPng(jobs[file], file, context) : RunSvg(jobs[file], file, context);
            } catch (const std::bad_alloc&) {
                progress.Report(jobs[file].shown, ResultMeaning(-1));
            } catch (const std::exception& error) {
                progress.Report(jobs[file].shown, error.what());
            }
            if (!done) anyFailed = true;
            progress.Set(file, 1000);
        }
    };
    size_t threads = std::min(ParallelJobs(options, format), jobs.size());
    std::vector<std::thread> pool;
    for (size_t i = 1; i < threads; ++i) pool.emplace_back(work);
    work();
    for (std::thread& thread : pool) thread.join();
    progress.Finish();
    return anyFailed ? 1 : 0;
}

void AddPictureOptions(CLI::App* command, PictureOptions* options, const char* ending) {
    command->add_option("FILE", options->inputs, "Gerber files (- for standard input)")->required();
    command->add_option("-o,--output", options->output,
                        std::string("Output: a ") + ending + " file for one input (- for standard output), or a folder "
                            "that exists or ends with / (one NAME" + ending + " per input); with --stack the " + ending +
                            " file of the one picture of every input")
        ->required();
    options->widthOption = command->add_option(
        "--width", options->width, "Width in pixels, margins included (default: from the height and the drawing's aspect)");
    options->heightOption = command->add_option(
        "--height", options->height, "Height in pixels, margins included (default: from the width and the drawing's aspect)");
    options->dpiOption = command->add_option("--dpi", options->dpi,
                        "Dots per inch of the board, the size following from the board's extent, when neither "
                        "--width nor --height is given; default: the longer side 2048 pixels");
    command->add_option("--foreground", options->foreground, "Colour of dark areas, #RRGGBB")->capture_default_str();
    command->add_option("--background", options->background, "Colour of clear areas and the background, #RRGGBB")
        ->capture_default_str();
    command->add_option("--margin", options->margin, "Background border in pixels, inside the size")->capture_default_str();
    options->jobsOption = command->add_option(
        "--jobs", options->jobs,
        "Threads at most: files worked on at once, and bands of one picture painted at once "
        "(default: one per processor this process may run on, at most GBR_JOBS)");
    command->add_flag("--host-pens", options->hostPens,
                      "Show what a host sees: pens in whole points, every fill outlined, no dark field under a "
                      "negative image");
    command->add_flag("--mirror", options->mirror,
                      "The view from below: the picture turned over left to right, and with --stack the bottom "
                      "layers over the top ones");
    // One value per use, so that the files after it stay inputs.
    command->add_option("--colour", options->colours,
                        "FILE=#RRGGBB or FILE=#RRGGBBAA: the colour and opacity of one input (by path or name); "
                        "once per input")
        ->allow_extra_args(false);
    command->add_flag("--stack", options->stack,
                      "Paint every FILE into one picture, OUT, in one frame, stacked by side and kind as the board "
                      "is built: each layer in the colour of its kind (from X2 file functions or the CAD tools' "
                      "file names) or its --colour");
}

}  // namespace

void RegisterRenderCommands(CLI::App& app) {
    auto render = std::make_shared<PictureOptions>();
    CLI::App* renderCommand = app.add_subcommand(
        "render", "Paint each FILE into a bitmap and write it as PNG; several files are worked on in parallel");
    AddPictureOptions(renderCommand, render.get(), ".png");
    renderCommand->callback([render]() { ExitWith(RunPictures(*render, Format::kPng)); });

    auto svg = std::make_shared<PictureOptions>();
    CLI::App* svgCommand = app.add_subcommand(
        "svg", "Paint the drawing of each FILE as SVG of the board's physical size; several files are worked on in parallel");
    AddPictureOptions(svgCommand, svg.get(), ".svg");
    svgCommand->callback([svg]() { ExitWith(RunPictures(*svg, Format::kSvg)); });
}

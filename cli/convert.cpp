// gbr convert: loads a Gerber file and writes it again as RS-274X. By default the file is written
// as it draws: at its size, in its units (or those asked for), with its apertures' true sizes, its
// image polarity and its file attributes. `--host` writes what the filter's export writes for a
// host's drawing instead.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "cli/commands.h"
#include "cli/drawing.h"
#include "cli/drill.h"
#include "cli/json.h"
#include "cli/outputs.h"
#include "cli/report.h"
#include "cli/streams.h"
#include "host/filter.h"
#include "pellumin/pellumin_ext.h"

#ifndef GBR_VERSION
#define GBR_VERSION "unknown"
#endif

namespace {

struct ConvertOptions {
    std::string input;
    std::string output;
    std::string units;  // mm or in; empty: the input's own
    bool host = false;
};

// The coordinate format of the output: six decimals in either unit, a micrometre or a millionth
// of an inch, finer than any CAD tool writes; 2 integer digits for inches and 4 for millimetres,
// more when the board reaches further from the origin, up to the 6 that RS-274X allows.
constexpr int32_t kDecimalDigits = 6;
constexpr int32_t kMostIntegerDigits = 6;
// Whole drawing units are as fine as the last decimal of the output, so that the reader's whole
// pens keep every digit an aperture is written with.
constexpr double kDrawingScale = 1000000.0;
constexpr double kMillimetresPerInch = 25.4;
// The software that made the output, as its generation software attribute names it when the
// input named its own.
constexpr char kGenerationSoftware[] = "gbrfilter,gbr," GBR_VERSION;

std::string UnitsName(bool millimetres) { return millimetres ? "millimetres" : "inches"; }

// The integer digits a coordinate of `reach` output units needs in the format's decimals, at
// least `least`; more than kMostIntegerDigits when no format holds it. The writer holds a value
// when it is no more than the largest number of that many digits.
int32_t IntegerDigits(double reach, int32_t least) {
    double printed = reach * std::pow(10.0, kDecimalDigits);
    int32_t digits = least;
    while (digits <= kMostIntegerDigits && !(printed <= std::pow(10.0, digits + kDecimalDigits) - 1.0)) digits++;
    return digits;
}

// Why the objects the save found outside its format could not be written in any.
std::string OutsideEveryFormat(int64_t count) {
    std::string what = count == 1 ? "an object reaches" : std::to_string(count) + " objects reach";
    return what + " further than RS-274X coordinates of " + std::to_string(kMostIntegerDigits) + " integer and " +
           std::to_string(kDecimalDigits) + " decimal digits hold (an arc's centre offsets are as long as its radius); "
           "nothing was written";
}

// One save into the request's file, as fltSave writes it without options: its result, and in
// `error` the errno of a failed write. The host's file calls keep no reason of their own: a
// failed write leaves its errno, which the calls after it (the close, the releases) do not change
// when they succeed.
int32_t SaveOnce(SaveRequest* request, const WriterOptions* writing, WriterReport* saved, int* error) {
    errno = 0;
    int32_t result = writing == nullptr ? fltSave(request) : ToolSave(request, writing, saved);
    *error = errno;
    return result;
}

// Saves the drawing to `target` through a temporary file, with the tool's options, or as fltSave
// writes it without them: the exit status. `shown` learns how messages name the output; `source`
// names the input. The tool's digits are chosen before the save from what the drawing reaches;
// should an object still print past them, where rounding decides, the save is made again with a
// digit more, and a board that no format holds is refused with nothing written.
int SaveTo(const std::string& target, const std::string& source, PelDrawing* drawing, WriterOptions* writing,
           WriterReport* saved, std::string* shown) {
    Output output;
    std::string problem;
    if (!OpenOutputByName(target, ".gbr", &output, &problem)) return ReportProblem(output.shown, problem);
    *shown = output.shown;
    SaveRequest request = {};
    request.fileName = output.spool.c_str();
    request.formatField = 1;
    request.drawing = drawing;
    int error = 0;
    int32_t result = SaveOnce(&request, writing, saved, &error);
    while (result == 1 && writing != nullptr && saved->outsideFormat > 0 && writing->integerDigits < kMostIntegerDigits) {
        writing->integerDigits++;
        result = SaveOnce(&request, writing, saved, &error);
    }
    if (result != 1) {
        AbandonOutput(&output);
        if (result == -5 && error != 0) return ReportProblem(output.shown, WriteFailure(error));
        return ReportResult(output.shown, result);
    }
    if (writing != nullptr && saved->outsideFormat > 0) {
        AbandonOutput(&output);
        return ReportProblem(source, OutsideEveryFormat(saved->outsideFormat));
    }
    if (!CommitOutput(&output, &problem)) return ReportProblem(output.shown, problem);
    return 0;
}

// The export's save of the drawing as fltSave writes it for a host: drawing units as inches, so
// that the output draws larger than its source by the units factor and the drawing scale.
int ConvertAsTheHost(const std::string& shown, const std::string& input, const ConvertOptions& options) {
    OwnedDrawing owned;
    ReaderReport report = {};
    int32_t loaded = LoadVector(owned, input, nullptr, &report);
    std::fputs(LoadWarnings(shown, input, report).c_str(), stderr);
    if (loaded != 1) return ReportLoad(shown, input, loaded, report);
    std::string written;
    int status = SaveTo(options.output, shown, &owned.drawing, nullptr, nullptr, &written);
    if (status != 0) return status;
    double factor = report.drawingScale * (report.millimetres ? kMillimetresPerInch : 1.0);
    if (factor != 1.0) {
        std::fprintf(stderr, "gbr: %s draws %s times as large as %s (read in %s at drawing scale %s; written in inches)\n",
                     written.c_str(), JsonNumber(factor).c_str(), shown.c_str(),
                     UnitsName(report.millimetres == 1).c_str(), JsonNumber(report.drawingScale).c_str());
    }
    return 0;
}

// How far the drawing reaches from the origin on either axis, pens included, in drawing units;
// 0 for a drawing without extent.
double Reach(PelDrawing* drawing) {
    double left = 0, bottom = 0, right = 0, top = 0;
    if (pelxDrawingExtent(drawing, &left, &bottom, &right, &top) != 1) return 0.0;
    return std::fmax(std::fmax(std::fabs(left), std::fabs(right)), std::fmax(std::fabs(bottom), std::fabs(top)));
}

int32_t HOSTCALL LargerRadius(PelDrawing* drawing, PelObjectRef* object, void* user) {
    int32_t kind = object->kind;
    if (kind != kPelArc && kind != kPelPie && kind != kPelChord) return 1;
    // Pies and chords share one record, asked for as a pie.
    int32_t requested = kind == kPelArc ? kPelArc : kPelPie;
    PelAnyRecord record = {};
    if (pelGetObjectRecord(drawing, object, requested, &record) != 1) return 1;
    double radius = kind == kPelArc ? record.arc.radius : record.chord.radius;
    pelFreeObjectRecord(requested, &record);
    double* largest = (double*)user;
    if (std::fabs(radius) > *largest) *largest = std::fabs(radius);
    return 1;
}

// The largest radius of the drawing's arcs, pies and chords, in drawing units. An arc is written
// with its centre's offsets from its start, which are as long as its radius, however short the arc
// and however near the origin it lies. Circles and ellipses lie whole within the extent.
double LargestArcRadius(PelDrawing* drawing) {
    double largest = 0.0;
    pelEnumObjects(drawing, LargerRadius, &largest, 0);
    return largest;
}

// One warning line for each kind of thing the save could not keep as the drawing has it.
void WarnAboutTheSave(const std::string& shown, const WriterReport& saved, const ReaderReport& read) {
    auto warn = [&](int64_t count, const std::string& one, const std::string& many) {
        if (count <= 0) return;
        std::string what = count == 1 ? one : std::to_string(count) + " " + many;
        std::fprintf(stderr, "gbr: %s: warning: %s\n", shown.c_str(), what.c_str());
    };
    warn(saved.passedOver, "an object of a kind RS-274X has no statement for (text, a picture, a group) is left out",
         "objects of kinds RS-274X has no statement for (text, pictures, groups) are left out");
    warn(saved.leftOut, "an object without points, or with a value that is not finite, is left out",
         "objects without points, or with values that are not finite, are left out");
    warn(saved.ovalPens, "a stroke drawn with an oval pen is written with a round one as wide as the pen",
         "strokes drawn with an oval pen are written with round ones as wide as their pens");
    warn(saved.nearestApertures, "an object past the 990 apertures D10 to D999 is given the nearest in size",
         "objects past the 990 apertures D10 to D999 are given the nearest in size");
    warn(read.fileAttributesLeftOut + saved.attributesLeftOut, "a file attribute too long to carry on is left out",
         "file attributes too long to carry on are left out");
    warn(saved.attributesNotText, "a file attribute holding bytes that are not text is left out",
         "file attributes holding bytes that are not text are left out");
}

// Loads with exact pens at a drawing scale as fine as the output's last digit and writes the
// drawing in the output's units at its true size.
int ConvertAsDrawn(const std::string& shown, const std::string& input, const ConvertOptions& options) {
    OwnedDrawing owned;
    ReaderReport report = {};
    ReaderOptions reading = {};
    reading.exactPens = 1;
    reading.drawingScale = kDrawingScale;
    reading.composedPolarity = 1;
    int32_t loaded = LoadVector(owned, input, &reading, &report);
    std::fputs(LoadWarnings(shown, input, report).c_str(), stderr);
    if (loaded != 1) return ReportLoad(shown, input, loaded, report);

    bool fileMillimetres = report.millimetres == 1;
    bool millimetres = options.units.empty() ? fileMillimetres : options.units == "mm";
    double perFileUnit = millimetres == fileMillimetres ? 1.0 : (millimetres ? 1.0 / kMillimetresPerInch : kMillimetresPerInch);
    WriterOptions writing = {};
    writing.faithful = 1;
    writing.millimetres = millimetres ? 1 : 0;
    writing.unitsPerOutputUnit = report.drawingScale * perFileUnit;
    writing.decimalDigits = kDecimalDigits;
    writing.negativeImage = report.imagePolarity == 1 ? 1 : 0;
    writing.fileAttributes = report.fileAttributes;
    writing.generationSoftware = kGenerationSoftware;
    const char* unit = millimetres ? " mm" : " in";
    std::string format = "RS-274X coordinates of " + std::to_string(kMostIntegerDigits) + " integer and " +
                         std::to_string(kDecimalDigits) + " decimal digits";
    int32_t least = millimetres ? 4 : 2;
    double reach = Reach(&owned.drawing) / writing.unitsPerOutputUnit;
    if (IntegerDigits(reach, least) > kMostIntegerDigits) {
        return ReportProblem(shown, "the board reaches " + Readable(reach) + unit + " from the origin, more than " +
                                        format + " hold; nothing was written");
    }
    double radius = LargestArcRadius(&owned.drawing) / writing.unitsPerOutputUnit;
    if (IntegerDigits(radius, least) > kMostIntegerDigits) {
        return ReportProblem(shown, "an arc of radius " + Readable(radius) + unit + " is written with centre offsets "
                                        "that long, more than " + format + " hold; nothing was written");
    }
    writing.integerDigits = IntegerDigits(std::fmax(reach, radius), least);

    WriterReport saved = {};
    std::string written;
    int status = SaveTo(options.output, shown, &owned.drawing, &writing, &saved, &written);
    if (status == 0) WarnAboutTheSave(written, saved, report);
    return status;
}

int RunConvert(const ConvertOptions& options) {
    if (!IsStream(options.output)) {
        std::string problem = OutputProblem(options.output);
        if (!problem.empty()) return ReportProblem(options.output, problem);
    }
    std::string shown = ShownName(options.input), problem;
    std::string input = InputPath(options.input, &problem);
    if (input.empty()) return ReportProblem(shown, problem);
    if (IsDrillFile(input)) {
        return ReportProblem(shown, "an Excellon drill file: convert writes RS-274X from Gerber files only");
    }
    return options.host ? ConvertAsTheHost(shown, input, options) : ConvertAsDrawn(shown, input, options);
}

}  // namespace

void RegisterConvertCommand(CLI::App& app) {
    auto convert = std::make_shared<ConvertOptions>();
    CLI::App* command = app.add_subcommand(
        "convert", "Load IN and write it as RS-274X to OUT (- for standard input and output), at its size and polarity");
    command->add_option("IN", convert->input, "Gerber file to read")->required();
    command->add_option("-o,--output", convert->output, "RS-274X file to write")->required();
    CLI::Option* units = command->add_option("--units", convert->units, "Units of the output: mm or in (default: the input's)")
                             ->check(CLI::IsMember({"mm", "in"}));
    command->add_flag("--host", convert->host,
                      "Write exactly what the filter's export writes for a host's drawing: drawing units as inches")
        ->excludes(units);
    AddMaxObjectsOption(command);
    command->callback([convert]() { ExitWith(RunConvert(*convert)); });
}

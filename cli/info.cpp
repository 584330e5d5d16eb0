// gbr info and gbr dump.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/drawing.h"
#include "cli/drill.h"
#include "cli/inspect.h"
#include "cli/json.h"
#include "cli/report.h"
#include "cli/streams.h"
#include "host/filter.h"

namespace {

// Filled by the command line parser before the command's callback runs. The defaults below are
// what an option that was not given leaves in place.
struct InfoOptions {
    std::string file;
    bool json = false;
    std::string units;  // mm or in; empty: the file's own
    int32_t width = 0;  // below 1: the size query uses its own default
    int32_t height = 0;
    bool noSizeQuery = false;
};

struct DumpOptions {
    std::string file;
    bool exact = false;
};

// Loads `path` as `gbr info` does and gathers the counts and the bounds while walking the objects.
// The load takes the true pens, so that the box holds every stroke at its aperture's width, which
// a host's pens in whole points do not give (a 0.01 inch track at drawing scale 1 has a pen 0
// wide). It reads the same objects as a host's load does, at a drawing scale of its own: the box
// is given back in the drawing units of `hostScale`, the scale of the host's load (the probe's),
// which `report` then holds.
DrawingSummary LoadAndSummarise(const std::string& path, double hostScale, ReaderReport* report) {
    OwnedDrawing owned;
    ReaderOptions options = {};
    options.exactPens = 1;
    int32_t result = LoadVector(owned, path, &options, report);
    DrawingSummary summary = owned.initResult == 1 ? SummariseDrawing(&owned.drawing) : DrawingSummary{};
    summary.result = result;
    if (report->drawingScale > 0.0 && hostScale > 0.0) {
        // Both scales are powers of ten, the host's the smaller but for apertures of absurd
        // sizes: a division by their whole ratio rounds once, as the host's coordinates do.
        double ratio = report->drawingScale / hostScale;
        InspectedBox& box = summary.box;
        box = {box.left / ratio, box.bottom / ratio, box.right / ratio, box.top / ratio};
        report->drawingScale = hostScale;
    }
    return summary;
}

void PrintLine(const std::string& line) {
    PutStandardOutput(line);
    PutStandardOutput("\n");
}

// Yields the inside of a JSON array without its brackets; an empty list gives an empty string, so
// the callers' brackets still form a valid empty array.
std::string JoinedNames(const std::vector<std::string>& names) {
    std::string out;
    for (size_t i = 0; i < names.size(); i++) out += (i ? ", " : "") + JsonString(names[i]);
    return out;
}

// ---- info ----

struct Probe {
    // The result that stands when the file cannot be opened, since RunProbe then returns before
    // asking the filter. It has the same value as the writer's kOpenFailed.
    int32_t result = -14;
    FileInfo info = {};
    Resolution resolution = {0, 96, 96};
    ReaderReport report = {};
};

// The handle belongs to this function and is closed once ToolInfo has returned. The request holds
// pointers into the probe, so the filter's answers land directly in the value that is returned.
Probe RunProbe(const InfoOptions& options, const std::string& path) {
    Probe probe;
    int32_t handle = ostFileOpen(path.c_str(), kOstOpenRead, kOstPermRead);
    if (handle == -1) return probe;
    InfoRequest request = {};
    request.fileHandle = handle;
    request.fileInfo = &probe.info;
    request.resolution = &probe.resolution;
    request.width = options.width;
    request.height = options.height;
    request.sizeQuerySwitch = options.noSizeQuery ? 1 : 0;
    probe.result = ToolInfo(&request, nullptr, &probe.report);
    ostFileClose(handle);
    return probe;
}

std::string CompressionName(const FileInfo& info) {
    std::u16string name;
    // Stops at the first zero unit or at the end of the array, whichever comes first, so a name
    // that fills the whole array needs no terminator.
    for (size_t i = 0; i < std::size(info.compression) && info.compression[i] != 0; i++) name += info.compression[i];
    return ToUtf8(name);
}

// The file's units, or the ones asked for: "mm" or "in".
std::string BoxUnits(const InfoOptions& options, const ReaderReport& report) {
    // Empty means that --units was not given; the parser lets no other values than mm and in
    // through, so InUnits can compare against these two.
    if (!options.units.empty()) return options.units;
    return report.millimetres ? "mm" : "in";
}

// A drawing-unit length in `units`: drawing units are file units times the drawing scale.
double InUnits(double value, const ReaderReport& report, const std::string& units) {
    // Undoes the drawing scale first, then converts between units. 50.8 drawing units at scale 2
    // from a millimetre file are 25.4 mm, or 1 when inches are asked for. A scale of 0, as in a
    // report no parse has filled, leaves the value undivided.
    double fileUnits = report.drawingScale != 0.0 ? value / report.drawingScale : value;
    if (report.millimetres && units == "in") return fileUnits / 25.4;
    if (!report.millimetres && units == "mm") return fileUnits * 25.4;
    return fileUnits;
}

std::string CoordinateFormat(const ReaderReport& report) {
    auto axis = [](int32_t integer, int32_t decimal) { return std::to_string(integer) + "." + std::to_string(decimal); };
    std::string x = axis(report.xIntegerDigits, report.xDecimalDigits), y = axis(report.yIntegerDigits, report.yDecimalDigits);
    // Equal axes are shown once, as in "2.4 (integer.decimal digits)"; axes that differ are both
    // spelled out.
    return x == y ? x + " (integer.decimal digits)" : "X " + x + ", Y " + y + " (integer.decimal digits)";
}

std::vector<std::string> DistinctNames(const std::vector<std::string>& names) {
    std::vector<std::string> distinct;
    std::set<std::string> seen;
    for (const std::string& name : names) {
        // The set answers whether a name was met before, while the vector keeps the order of first
        // appearance: A, B, A becomes A, B.
        if (seen.insert(name).second) distinct.push_back(name);
    }
    return distinct;
}

// Decimals that keep the file's resolution, its coordinates' decimal digits, in drawing units (the
// file's units times the drawing scale, which moves the point) or in the other units `change`
// names: an inch is 25.4 mm, one digit more, and a millimetre 1/25.4 inch, two digits more.
int32_t ResolutionDecimals(int32_t digits, double scale, const std::string& change) {
    double decimals = digits - (scale > 0.0 ? std::log10(scale) : 0.0);
    if (change == "mm") decimals += 1;
    if (change == "in") decimals += 2;
    return std::max(0, (int32_t)std::ceil(decimals - 1e-9));
}

std::string UnitsName(const ReaderReport& report) { return report.millimetres ? "millimetres" : "inches"; }

// A file attribute the report kept; empty when the file has none.
template <size_t N>
std::string Attribute(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

// The attributes as a JSON object, null for each the file does not give.
std::string AttributesJson(const ReaderReport& report) {
    auto value = [](const std::string& text) { return text.empty() ? std::string("null") : JsonString(text); };
    return "{\"fileFunction\": " + value(Attribute(report.fileFunction)) + ", \"filePolarity\": " +
           value(Attribute(report.filePolarity)) + ", \"generationSoftware\": " + value(Attribute(report.generationSoftware)) +
           ", \"part\": " + value(Attribute(report.part)) + "}";
}

void PrintInfoText(const std::string& shown, const Probe& probe, const DrawingSummary* load, const ReaderReport& loadReport,
                   const InfoOptions& options) {
    auto row = [](const char* name, const std::string& value) {
        std::string padded = name;
        padded.resize(std::max<size_t>(padded.size(), 15), ' ');
        PutStandardOutput(padded + " " + value + "\n");
    };
    row("file", shown);
    if (probe.result != 1) {
        // What the file looks like tells more than the code, for a file that was read.
        bool read = probe.result == 0 || probe.result == -9;
        std::string look = read ? LookOfFile(InputPath(options.file)) : "";
        row("RS-274X", "no (" + (look.empty() ? ResultMeaning(probe.result) : look) + ")");
        return;
    }
    row("RS-274X", "yes");
    // The load's report: the probe reads the same file the same way.
    const ReaderReport& report = load != nullptr ? loadReport : probe.report;
    row("units", UnitsName(report) + ", drawing scale " + JsonNumber(report.drawingScale));
    row("coordinates", CoordinateFormat(report));
    row("apertures", std::to_string(report.apertureCount));
    row("macros", std::to_string(report.macroCount));
    // The software's fields (vendor, application, version) read best as words. Attribute text is
    // the file's: its control bytes would reach the terminal, so they are shown as spaces.
    auto printable = [](std::string text) {
        for (char& c : text) c = (unsigned char)c < 0x20 || c == 0x7f ? ' ' : c;
        return text;
    };
    std::string software = printable(Attribute(report.generationSoftware));
    for (char& c : software) c = c == ',' ? ' ' : c;
    if (!software.empty()) row("software", software);
    if (!Attribute(report.fileFunction).empty()) row("file function", printable(Attribute(report.fileFunction)));
    if (!Attribute(report.filePolarity).empty()) row("file polarity", printable(Attribute(report.filePolarity)));
    if (load == nullptr) return;
    if (load->result != 1) {
        std::string meaning = load->result == -1 && report.workExceeded == 1
                                  ? "the drawing needs more than " + std::to_string(report.workLimit) +
                                        " objects' worth of work; the probe makes no objects and so passes it"
                                  : ResultMeaning(load->result);
        row("load", std::to_string(load->result) + " (" + meaning + ")");
    }
    std::vector<std::string> distinct = DistinctNames(load->layers);
    std::string names;
    for (size_t i = 0; i < distinct.size(); i++) names += (i ? ", " : "") + distinct[i];
    row("layers", std::to_string(load->layers.size()) + (names.empty() ? "" : " (" + names + ")"));
    std::string kinds;
    for (const auto& [kind, count] : load->kinds) kinds += (kinds.empty() ? "" : ", ") + std::string(KindName(kind)) + " " + std::to_string(count);
    row("objects", std::to_string(load->objects) + (kinds.empty() ? "" : " (" + kinds + ")"));
    if (load->bounded) {
        const InspectedBox& box = load->box;
        std::string units = BoxUnits(options, report);
        auto at = [&](double x, double y) { return "(" + Readable(InUnits(x, report, units)) + ", " + Readable(InUnits(y, report, units)) + ")"; };
        row("bounding box", at(box.left, box.bottom) + " to " + at(box.right, box.top) + " " + units);
    } else {
        row("bounding box", "none");
    }
}

void PrintInfoJson(const std::string& shown, const Probe& probe, const DrawingSummary* load, const ReaderReport& loadReport,
                   const InfoOptions& options) {
    std::string out = "{\"file\": " + JsonString(shown) + ", \"rs274x\": " + (probe.result == 1 ? "true" : "false");
    out += ", \"result\": " + JsonNumber((int64_t)probe.result);
    if (probe.result == 1) {
        const FileInfo& info = probe.info;
        out += ", \"formatNumber\": " + JsonNumber((int64_t)info.formatNumber);
        out += ", \"width\": " + JsonNumber((int64_t)info.width) + ", \"height\": " + JsonNumber((int64_t)info.height);
        out += ", \"bitsPerPixel\": " + JsonNumber((int64_t)info.bitsPerPixel);
        out += ", \"imageSize\": " + JsonNumber((int64_t)info.imageSize);
        out += ", \"compression\": " + JsonString(CompressionName(info));
        out += ", \"resolution\": [" + JsonNumber((int64_t)info.hResolution) + ", " + JsonNumber((int64_t)info.vResolution) + "]";
        const ReaderReport& report = load != nullptr ? loadReport : probe.report;
        out += ", \"units\": " + JsonString(UnitsName(report));
        out += ", \"format\": {\"x\": [" + JsonNumber((int64_t)report.xIntegerDigits) + ", " + JsonNumber((int64_t)report.xDecimalDigits) +
               "], \"y\": [" + JsonNumber((int64_t)report.yIntegerDigits) + ", " + JsonNumber((int64_t)report.yDecimalDigits) + "]}";
        out += ", \"drawingScale\": " + JsonNumber(report.drawingScale);
        out += ", \"apertures\": " + JsonNumber((int64_t)report.apertureCount) + ", \"macros\": " + JsonNumber((int64_t)report.macroCount);
        out += ", \"macroFaults\": " + JsonNumber((int64_t)report.macroFaults);
        out += ", \"attributes\": " + AttributesJson(report);
    }
    if (load != nullptr) {
        out += ", \"load\": " + JsonNumber((int64_t)load->result);
        out += ", \"work\": {\"spent\": " + JsonNumber(loadReport.workSpent) + ", \"limit\": " + JsonNumber(loadReport.workLimit) + "}";
        out += ", \"layers\": " + JsonNumber((int64_t)load->layers.size());
        out += ", \"layerNames\": [" + JoinedNames(load->layers) + "]";
        out += ", \"objects\": " + JsonNumber((int64_t)load->objects) + ", \"kinds\": {";
        bool first = true;
        for (const auto& [kind, count] : load->kinds) {
            out += (first ? "" : ", ") + JsonString(KindName(kind)) + ": " + JsonNumber(count);
            first = false;
        }
        out += "}, \"bounds\": ";
        bool bounded = load->bounded;
        const InspectedBox& box = load->box;
        if (bounded) {
            const ReaderReport& r = loadReport;
            int32_t x = ResolutionDecimals(r.xDecimalDigits, r.drawingScale, ""), y = ResolutionDecimals(r.yDecimalDigits, r.drawingScale, "");
            out += "[" + JsonNumber(box.left, x) + ", " + JsonNumber(box.bottom, y) + ", " + JsonNumber(box.right, x) + ", " +
                   JsonNumber(box.top, y) + "]";
        } else {
            out += "null";
        }
        // The same box in the file's units, or those asked for; "bounds" stays in drawing units.
        std::string units = BoxUnits(options, loadReport);
        out += ", \"boxUnits\": " + JsonString(units) + ", \"box\": ";
        if (bounded) {
            const ReaderReport& r = loadReport;
            std::string change = units == (r.millimetres ? "mm" : "in") ? "" : units;
            int32_t x = ResolutionDecimals(r.xDecimalDigits, 1.0, change), y = ResolutionDecimals(r.yDecimalDigits, 1.0, change);
            auto u = [&](double v, int32_t decimals) { return JsonNumber(InUnits(v, r, units), decimals); };
            out += "[" + u(box.left, x) + ", " + u(box.bottom, y) + ", " + u(box.right, x) + ", " + u(box.top, y) + "]";
        } else {
            out += "null";
        }
    }
    PrintLine(out + "}");
}

int RunInfo(const InfoOptions& options) {
    std::string shown = ShownName(options.file), problem;
    std::string path = InputPath(options.file, &problem);
    if (path.empty()) return ReportProblem(shown, problem);
    // The drill probe that tells a drill file gives info its result and file information.
    int32_t drillProbe = 0;
    FileInfo drillInfo = {};
    if (IsDrillFile(path, &drillProbe, &drillInfo)) {
        return DrillInfo(shown, path, drillProbe, drillInfo, options.json, options.units);
    }
    Probe probe = RunProbe(options, path);
    // A file the probe turns down is not loaded: the load would only repeat the same verdict.
    std::unique_ptr<DrawingSummary> load;
    ReaderReport loadReport = {};
    if (probe.result == 1) {
        load = std::make_unique<DrawingSummary>(LoadAndSummarise(path, probe.report.drawingScale, &loadReport));
    }
    if (options.json) {
        PrintInfoJson(shown, probe, load.get(), loadReport, options);
    } else {
        PrintInfoText(shown, probe, load.get(), loadReport, options);
    }
    FlushStandardOutput();
    if (probe.result != 1) return ReportLoad(shown, path, probe.result, probe.report);
    std::fputs(LoadWarnings(shown, path, loadReport).c_str(), stderr);
    return ReportLoad(shown, path, load->result, loadReport);
}

// ---- dump ----

std::string GeometryJson(const InspectedObject& o) {
    // The fragments made here begin with a comma because ObjectJson appends them to an object that
    // is already open and has members.
    auto points = [&o]() {
        std::string out = ", \"points\": [";
        for (size_t i = 0; i < o.points.size(); i++) out += (i ? ", " : "") + JsonPair(o.points[i].x, o.points[i].y);
        out += "]";
        // The kinds are written as a second array, and left out altogether when the object has
        // none.
        if (!o.pointKinds.empty()) {
            out += ", \"pointKinds\": [";
            for (size_t i = 0; i < o.pointKinds.size(); i++) out += (i ? ", " : "") + JsonNumber((int64_t)o.pointKinds[i]);
            out += "]";
        }
        return out;
    };
    std::string centre = ", \"centre\": " + JsonPair(o.cx, o.cy);
    switch (o.kind) {
        case kPelLine:
        case kPelRectangle:
            return ", \"from\": " + JsonPair(o.x0, o.y0) + ", \"to\": " + JsonPair(o.x1, o.y1);
        case kPelCircle:
            return centre + ", \"radius\": " + JsonNumber(o.radius);
        case kPelArc:
        case kPelChord:
        case kPelPie:
            return centre + ", \"radius\": " + JsonNumber(o.radius) + ", \"start\": " + JsonNumber(o.start) +
                   ", \"sweep\": " + JsonNumber(o.sweep);
        case kPelEllipse:
            return centre + ", \"halfAxes\": " + JsonPair(o.halfWidth, o.halfHeight);
        case kPelPolyline:
        case kPelBezier:
        case kPelPolygon:
        case kPelPathByObject:
        case kPelPath:
        case kPelPreparedPath:
        case kPelPolylinePath:
        case kPelBezierPath:
            return points();
        // A kind not listed above is still printed, with its first point as its only geometry, so
        // a new kind does not break the dump.
        default:
            return ", \"at\": " + JsonPair(o.x0, o.y0);
    }
}

std::string ObjectJson(const InspectedObject& o) {
    std::string out = "{\"layer\": " + JsonNumber((int64_t)o.layer) + ", \"kind\": " + JsonString(KindName(o.kind));
    out += ", \"colour\": " + JsonNumber((int64_t)o.colour);
    out += ", \"pen\": [" + JsonNumber((int64_t)o.penWidth) + ", " + JsonNumber((int64_t)o.penHeight) + "]";
    // A pen style of 0 and a missing brush are expressed by leaving the key out, so a consumer
    // must read an absent "penStyle" as 0 and an absent "fill" as no brush.
    if (o.penStyle != 0) out += ", \"penStyle\": " + JsonNumber((int64_t)o.penStyle);
    if (o.hasBrush) out += ", \"fill\": " + JsonNumber((int64_t)o.fill);
    out += ", \"rotation\": " + JsonNumber(o.rotation);
    return out + GeometryJson(o) + "}";
}

// Prints the result line and then every object as it is read, none kept: a drawing at the work
// limit has millions of objects, and a copy of them all as text and points would take gigabytes.
void PrintDump(OwnedDrawing& owned, int32_t result) {
    bool read = owned.initResult == 1;
    std::vector<std::string> layers = read ? DrawingLayerNames(&owned.drawing) : std::vector<std::string>{};
    PrintLine("{\"result\": " + JsonNumber((int64_t)result) + ", \"layers\": [" + JoinedNames(layers) +
              "], \"objects\": " + JsonNumber(read ? CountObjects(&owned.drawing) : 0) + "}");
    if (read) {
        ForEachObject(
            &owned.drawing, [](const InspectedObject& object, void*) { PrintLine(ObjectJson(object)); }, nullptr);
    }
    FlushStandardOutput();
}

// A drill file is loaded by the drill reader, whose pens are always its tools' true widths.
int RunDump(const DumpOptions& options) {
    std::string problem;
    std::string path = InputPath(options.file, &problem);
    std::string shown = ShownName(options.file);
    if (path.empty()) return ReportProblem(shown, problem);
    ReaderReport report = {};
    OwnedDrawing owned;
    if (IsDrillFile(path)) {
        auto drill = std::make_unique<DrillReport>();
        int32_t result = LoadDrill(owned, path, &report, drill.get());
        PrintDump(owned, result);
        return ReportDrillLoad(shown, result, *drill);
    }
    ReaderOptions reading = {};
    reading.exactPens = options.exact ? 1 : 0;
    int32_t result = LoadVector(owned, path, &reading, &report);
    PrintDump(owned, result);
    std::fputs(LoadWarnings(shown, path, report).c_str(), stderr);
    return ReportLoad(shown, path, result, report);
}

}  // namespace

void RegisterInspectCommands(CLI::App& app) {
    auto info = std::make_shared<InfoOptions>();
    CLI::App* infoCommand = app.add_subcommand("info", "Probe FILE (- for standard input): RS-274X or not, units, coordinate format, apertures, layers, objects by kind, bounding box");
    infoCommand->add_option("FILE", info->file, "Gerber file")->required();
    infoCommand->add_flag("--json", info->json, "Print one JSON object, with the probe's file information");
    infoCommand->add_option("--units", info->units, "Units of the bounding box: mm or in (default: the file's)")
        ->check(CLI::IsMember({"mm", "in"}));
    infoCommand->add_option("--width", info->width, "Requested width in pixels (below 1: the size query's default)");
    infoCommand->add_option("--height", info->height, "Requested height in pixels (below 1: the size query's default)");
    infoCommand->add_flag("--no-size-query", info->noSizeQuery, "Skip the vector library's size query");
    AddMaxObjectsOption(infoCommand);
    infoCommand->callback([info]() { ExitWith(RunInfo(*info)); });

    auto dump = std::make_shared<DumpOptions>();
    CLI::App* dumpCommand = app.add_subcommand("dump", "Load FILE and print the result and every object, one JSON object per line");
    dumpCommand->add_option("FILE", dump->file, "Gerber file")->required();
    dumpCommand->add_flag("--exact", dump->exact,
                          "Read with the pictures' pens: true widths in drawing units, fills without outline pens");
    AddMaxObjectsOption(dumpCommand);
    dumpCommand->callback([dump]() { ExitWith(RunDump(*dump)); });
}

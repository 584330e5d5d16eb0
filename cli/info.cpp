// gbr info, gbr dump and gbr convert.
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/drawing.h"
#include "cli/inspect.h"
#include "cli/json.h"
#include "cli/report.h"
#include "host/filter.h"

namespace fs = std::filesystem;

namespace {

struct InfoOptions {
    std::string file;
    bool json = false;
    int32_t width = 0;  // below 1: the size query uses its own default
    int32_t height = 0;
    bool noSizeQuery = false;
};

struct DumpOptions {
    std::string file;
    bool exact = false;
};

struct ConvertOptions {
    std::string input;
    std::string output;
};

// Loads `path` in vector mode into a new drawing and reads every object back; with `exact`, with
// the pens that the pictures use.
InspectedDrawing LoadAndInspect(const std::string& path, bool exact = false) {
    OwnedDrawing owned;
    ReaderOptions options = {};
    options.exactPens = exact ? 1 : 0;
    int32_t result = LoadVector(owned, path, &options);
    InspectedDrawing inspected = owned.initResult == 1 ? InspectDrawing(&owned.drawing) : InspectedDrawing{};
    inspected.result = result;
    return inspected;
}

void PrintLine(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
}

std::string JoinedNames(const std::vector<std::string>& names) {
    std::string out;
    for (size_t i = 0; i < names.size(); i++) out += (i ? ", " : "") + JsonString(names[i]);
    return out;
}

// ---- info ----

struct Probe {
    int32_t result = -14;
    FileInfo info = {};
    Resolution resolution = {0, 96, 96};
};

Probe RunProbe(const InfoOptions& options) {
    Probe probe;
    int32_t handle = ostFileOpen(options.file.c_str(), kOstOpenRead, kOstPermRead);
    if (handle == -1) return probe;
    InfoRequest request = {};
    request.fileHandle = handle;
    request.fileInfo = &probe.info;
    request.resolution = &probe.resolution;
    request.width = options.width;
    request.height = options.height;
    request.sizeQuerySwitch = options.noSizeQuery ? 1 : 0;
    probe.result = fltInfo(&request);
    ostFileClose(handle);
    return probe;
}

std::string CompressionName(const FileInfo& info) {
    std::u16string name;
    for (size_t i = 0; i < std::size(info.compression) && info.compression[i] != 0; i++) name += info.compression[i];
    return ToUtf8(name);
}

std::map<int32_t, int64_t> CountByKind(const InspectedDrawing& drawing) {
    std::map<int32_t, int64_t> counts;
    for (const InspectedObject& object : drawing.objects) counts[object.kind]++;
    return counts;
}

void PrintInfoText(const std::string& file, const Probe& probe, const InspectedDrawing* load) {
    auto row = [](const char* name, const std::string& value) { std::printf("%-15s %s\n", name, value.c_str()); };
    row("file", file);
    row("RS-274X", probe.result == 1 ? "yes" : "no (" + ResultMeaning(probe.result) + ")");
    if (probe.result != 1) return;
    const FileInfo& info = probe.info;
    row("format number", std::to_string(info.formatNumber));
    row("width", std::to_string(info.width));
    row("height", std::to_string(info.height));
    row("bits per pixel", std::to_string(info.bitsPerPixel));
    row("image size", std::to_string(info.imageSize));
    row("compression", CompressionName(info));
    row("resolution", std::to_string(info.hResolution) + " x " + std::to_string(info.vResolution));
    if (load == nullptr) return;
    if (load->result != 1) row("load", std::to_string(load->result) + " (" + ResultMeaning(load->result) + ")");
    std::string names;
    for (size_t i = 0; i < load->layers.size(); i++) names += (i ? ", " : "") + load->layers[i];
    row("layers", std::to_string(load->layers.size()) + (names.empty() ? "" : " (" + names + ")"));
    std::string kinds;
    for (const auto& [kind, count] : CountByKind(*load)) kinds += (kinds.empty() ? "" : ", ") + std::string(KindName(kind)) + " " + std::to_string(count);
    row("objects", std::to_string(load->objects.size()) + (kinds.empty() ? "" : " (" + kinds + ")"));
    InspectedBox box;
    if (GeometryBounds(*load, &box)) {
        row("bounding box", "(" + JsonNumber(box.left) + ", " + JsonNumber(box.bottom) + ") to (" + JsonNumber(box.right) + ", " + JsonNumber(box.top) + ")");
    } else {
        row("bounding box", "none");
    }
}

void PrintInfoJson(const std::string& file, const Probe& probe, const InspectedDrawing* load) {
    std::string out = "{\"file\": " + JsonString(file) + ", \"rs274x\": " + (probe.result == 1 ? "true" : "false");
    out += ", \"result\": " + JsonNumber((int64_t)probe.result);
    if (probe.result == 1) {
        const FileInfo& info = probe.info;
        out += ", \"formatNumber\": " + JsonNumber((int64_t)info.formatNumber);
        out += ", \"width\": " + JsonNumber((int64_t)info.width) + ", \"height\": " + JsonNumber((int64_t)info.height);
        out += ", \"bitsPerPixel\": " + JsonNumber((int64_t)info.bitsPerPixel);
        out += ", \"imageSize\": " + JsonNumber((int64_t)info.imageSize);
        out += ", \"compression\": " + JsonString(CompressionName(info));
        out += ", \"resolution\": [" + JsonNumber((int64_t)info.hResolution) + ", " + JsonNumber((int64_t)info.vResolution) + "]";
    }
    if (load != nullptr) {
        out += ", \"load\": " + JsonNumber((int64_t)load->result);
        out += ", \"layers\": " + JsonNumber((int64_t)load->layers.size());
        out += ", \"layerNames\": [" + JoinedNames(load->layers) + "]";
        out += ", \"objects\": " + JsonNumber((int64_t)load->objects.size()) + ", \"kinds\": {";
        bool first = true;
        for (const auto& [kind, count] : CountByKind(*load)) {
            out += (first ? "" : ", ") + JsonString(KindName(kind)) + ": " + JsonNumber(count);
            first = false;
        }
        out += "}, \"bounds\": ";
        InspectedBox box;
        if (GeometryBounds(*load, &box)) {
            out += "[" + JsonNumber(box.left) + ", " + JsonNumber(box.bottom) + ", " + JsonNumber(box.right) + ", " + JsonNumber(box.top) + "]";
        } else {
            out += "null";
        }
    }
    PrintLine(out + "}");
}

int RunInfo(const InfoOptions& options) {
    Probe probe = RunProbe(options);
    // A file the probe turns down is not loaded: the load would only repeat the same verdict.
    std::unique_ptr<InspectedDrawing> load;
    if (probe.result == 1) load = std::make_unique<InspectedDrawing>(LoadAndInspect(options.file));
    if (options.json) {
        PrintInfoJson(options.file, probe, load.get());
    } else {
        PrintInfoText(options.file, probe, load.get());
    }
    std::fflush(stdout);
    if (probe.result != 1) return ReportResult(options.file, probe.result);
    return ReportResult(options.file, load->result);
}

// ---- dump ----

std::string GeometryJson(const InspectedObject& o) {
    auto points = [&o]() {
        std::string out = ", \"points\": [";
        for (size_t i = 0; i < o.points.size(); i++) out += (i ? ", " : "") + JsonPair(o.points[i].x, o.points[i].y);
        out += "]";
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
        default:
            return ", \"at\": " + JsonPair(o.x0, o.y0);
    }
}

std::string ObjectJson(const InspectedObject& o) {
    std::string out = "{\"layer\": " + JsonNumber((int64_t)o.layer) + ", \"kind\": " + JsonString(KindName(o.kind));
    out += ", \"colour\": " + JsonNumber((int64_t)o.colour);
    out += ", \"pen\": [" + JsonNumber((int64_t)o.penWidth) + ", " + JsonNumber((int64_t)o.penHeight) + "]";
    if (o.penStyle != 0) out += ", \"penStyle\": " + JsonNumber((int64_t)o.penStyle);
    if (o.hasBrush) out += ", \"fill\": " + JsonNumber((int64_t)o.fill);
    out += ", \"rotation\": " + JsonNumber(o.rotation);
    return out + GeometryJson(o) + "}";
}

int RunDump(const DumpOptions& options) {
    InspectedDrawing drawing = LoadAndInspect(options.file, options.exact);
    PrintLine("{\"result\": " + JsonNumber((int64_t)drawing.result) + ", \"layers\": [" + JoinedNames(drawing.layers) +
              "], \"objects\": " + JsonNumber((int64_t)drawing.objects.size()) + "}");
    for (const InspectedObject& object : drawing.objects) PrintLine(ObjectJson(object));
    std::fflush(stdout);
    return ReportResult(options.file, drawing.result);
}

// ---- convert ----

int RunConvert(const ConvertOptions& options) {
    std::string problem = OutputProblem(options.output);
    if (!problem.empty()) return ReportProblem(options.output, problem);
    OwnedDrawing owned;
    int32_t loaded = LoadVector(owned, options.input);
    if (loaded != 1) return ReportResult(options.input, loaded);
    std::error_code error;
    bool existed = fs::exists(options.output, error);
    SaveRequest request = {};
    request.fileName = options.output.c_str();
    request.formatField = 1;
    request.drawing = &owned.drawing;
    int32_t saved = fltSave(&request);
    // A failed save may leave a partial file behind; one that was not there before goes again.
    if (saved != 1 && !existed) fs::remove(options.output, error);
    return ReportResult(options.output, saved);
}

}  // namespace

void RegisterInspectCommands(CLI::App& app) {
    auto info = std::make_shared<InfoOptions>();
    CLI::App* infoCommand = app.add_subcommand("info", "Probe FILE: is it RS-274X, the file information, layers, objects by kind, bounding box");
    infoCommand->add_option("FILE", info->file, "Gerber file")->required();
    infoCommand->add_flag("--json", info->json, "Print one JSON object");
    infoCommand->add_option("--width", info->width, "Requested width in pixels (below 1: the size query's default)");
    infoCommand->add_option("--height", info->height, "Requested height in pixels (below 1: the size query's default)");
    infoCommand->add_flag("--no-size-query", info->noSizeQuery, "Skip the vector library's size query");
    infoCommand->callback([info]() { ExitWith(RunInfo(*info)); });

    auto dump = std::make_shared<DumpOptions>();
    CLI::App* dumpCommand = app.add_subcommand("dump", "Load FILE and print the result and every object, one JSON object per line");
    dumpCommand->add_option("FILE", dump->file, "Gerber file")->required();
    dumpCommand->add_flag("--exact", dump->exact,
                          "Read with the pictures' pens: true widths in drawing units, fills without outline pens");
    dumpCommand->callback([dump]() { ExitWith(RunDump(*dump)); });

    auto convert = std::make_shared<ConvertOptions>();
    CLI::App* convertCommand = app.add_subcommand("convert", "Load IN and save its drawing as RS-274X to OUT");
    convertCommand->add_option("IN", convert->input, "Gerber file to read")->required();
    convertCommand->add_option("-o,--output", convert->output, "RS-274X file to write")->required();
    convertCommand->callback([convert]() { ExitWith(RunConvert(*convert)); });
}

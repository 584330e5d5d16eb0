#include "cli/drill.h"

#include <cstdio>
#include <string>
#include <vector>

#include "cli/drawing.h"
#include "cli/inspect.h"
#include "cli/json.h"
#include "cli/layers.h"
#include "cli/report.h"
#include "cli/streams.h"
#include "pellumin/paint.h"

namespace {

int32_t ProbeDrill(const std::string& path, FileInfo* info, DrillReport* drill) {
    int32_t handle = ostFileOpen(path.c_str(), kOstOpenRead, kOstPermRead);
    if (handle == -1) return -14;
    Resolution resolution = {0, 96, 96};
    InfoRequest request = {};
    request.fileHandle = handle;
    request.fileInfo = info;
    request.resolution = &resolution;
    request.sizeQuerySwitch = 1;
    int32_t result = DrillProbe(&request, path.c_str(), drill);
    ostFileClose(handle);
    return result;
}

std::string UnitsWord(const DrillReport& drill) { return drill.millimetres ? "mm" : "in"; }

// A length of the file's units in `units`.
double InUnits(double value, const DrillReport& drill, const std::string& units) {
    if (drill.millimetres && units == "in") return value / 25.4;
    if (!drill.millimetres && units == "mm") return value * 25.4;
    return value;
}

std::string FormatWords(const DrillReport& drill) {
    if (drill.decimalCoordinates + drill.codedCoordinates == 0) return "none (no coordinates)";
    if (drill.formatRule == kRuleNone) {
        return drill.codedCoordinates > 0 ? "none needed (every coordinate is zero or has a decimal point)"
                                          : "decimal points in every coordinate";
    }
    std::string text = std::to_string(drill.integerDigits) + "." + std::to_string(drill.decimalDigits) +
                       " (integer.decimal digits) from " + DrillRuleText(drill.formatRule) + ", " +
                       ZerosName(drill.zeros) + " from " + DrillRuleText(drill.zerosRule);
    if (drill.decimalCoordinates > 0) text += ", and decimal points in some coordinates";
    return text;
}

std::string PlatingWords(const DrillReport& drill) {
    std::string text = PlatingName(drill.plating);
    if (drill.platingRule != kRuleNone) text += std::string(" (from ") + DrillRuleText(drill.platingRule) + ")";
    return text;
}

void PrintText(const std::string& shown, int32_t probe, const DrillReport& drill, const DrawingSummary& load,
               const std::string& units) {
    auto row = [](const char* name, const std::string& value) {
        char label[32];
        std::snprintf(label, sizeof label, "%-15s ", name);
        PutStandardOutput(label + value + "\n");
    };
    row("file", shown);
    row("RS-274X", "no (an Excellon drill file)");
    if (probe != 1) {
        std::string why = probe == 0 && drill.stopLine == 0 ? "no holes or slots"
                          : probe == 0                      ? "stopped at line " + std::to_string(drill.stopLine)
                                                            : ResultMeaning(probe);
        row("read", std::to_string(probe) + " (" + why + ")");
    }
    row("units", std::string(drill.millimetres ? "millimetres" : "inches") + " (from " + DrillRuleText(drill.unitsRule) +
                     "), drawing scale " + JsonNumber(drill.drawingScale));
    row("coordinates", FormatWords(drill));
    row("plating", PlatingWords(drill));
    row("tools", std::to_string(drill.toolCount));
    for (int32_t i = 0; i < drill.toolCount; i++) {
        const DrillToolReport& tool = drill.tools[i];
        char line[160];
        std::string diameter = tool.diameter > 0.0 ? Readable(tool.diameter) + " " + UnitsWord(drill) : "unknown";
        std::snprintf(line, sizeof line, "  T%-4d %-14s holes %-7lld slots %-5lld %s%s", tool.number, diameter.c_str(),
                      (long long)tool.holes, (long long)tool.slots, PlatingName(tool.plating),
                      tool.fromComment == 1 ? ", size from a comment" : "");
        PutStandardOutput(std::string(line) + "\n");
    }
    row("holes", std::to_string(drill.holes));
    row("slots", std::to_string(drill.slots));
    std::string names;
    for (size_t i = 0; i < load.layers.size(); i++) names += (i ? ", " : "") + load.layers[i];
    row("layers", std::to_string(load.layers.size()) + (names.empty() ? "" : " (" + names + ")"));
    std::string kinds;
    for (const auto& [kind, count] : load.kinds)
        kinds += (kinds.empty() ? "" : ", ") + std::string(KindName(kind)) + " " + std::to_string(count);
    row("objects", std::to_string(load.objects) + (kinds.empty() ? "" : " (" + kinds + ")"));
    if (!load.bounded) {
        row("bounding box", "none");
        return;
    }
    auto at = [&](double x, double y) {
        return "(" + Readable(InUnits(x / drill.drawingScale, drill, units)) + ", " +
               Readable(InUnits(y / drill.drawingScale, drill, units)) + ")";
    };
    row("bounding box", at(load.box.left, load.box.bottom) + " to " + at(load.box.right, load.box.top) + " " + units);
}

std::string RuleJson(int32_t rule) { return JsonString(DrillRuleText(rule)); }

// Decimals of the file's resolution, as info gives a Gerber file's: the digits of its number
// format, or six (a micron, or a millionth of an inch) where every coordinate has its decimal
// point and the file states no format.
int32_t DrillDecimals(const DrillReport& drill, double scale, const std::string& change) {
    int32_t digits = drill.codedCoordinates > 0 && drill.decimalDigits > 0 ? drill.decimalDigits : 6;
    return ResolutionDecimals(digits, scale, change);
}

void PrintJson(const std::string& shown, int32_t probe, const FileInfo& info, const DrillReport& drill,
               const DrawingSummary& load, const std::string& units) {
    std::string out = "{\"file\": " + JsonString(shown) + ", \"rs274x\": false, \"excellon\": true";
    out += ", \"result\": " + JsonNumber((int64_t)probe);
    if (probe == 1) {
        out += ", \"formatNumber\": " + JsonNumber((int64_t)info.formatNumber);
        out += ", \"bitsPerPixel\": " + JsonNumber((int64_t)info.bitsPerPixel);
    }
    out += ", \"units\": " + JsonString(drill.millimetres ? "millimetres" : "inches") + ", \"unitsRule\": " +
           RuleJson(drill.unitsRule);
    out += ", \"format\": {\"integer\": " + JsonNumber((int64_t)drill.integerDigits) +
           ", \"decimal\": " + JsonNumber((int64_t)drill.decimalDigits) + ", \"rule\": " + RuleJson(drill.formatRule) +
           ", \"zeros\": " + JsonString(ZerosName(drill.zeros)) + ", \"zerosRule\": " + RuleJson(drill.zerosRule) +
           ", \"decimalCoordinates\": " + JsonNumber((int64_t)drill.decimalCoordinates) +
           ", \"codedCoordinates\": " + JsonNumber((int64_t)drill.codedCoordinates) + "}";
    out += ", \"drawingScale\": " + JsonNumber(drill.drawingScale);
    out += ", \"plating\": " + JsonString(PlatingName(drill.plating)) + ", \"platingRule\": " + RuleJson(drill.platingRule);
    out += ", \"tools\": [";
    for (int32_t i = 0; i < drill.toolCount; i++) {
        const DrillToolReport& tool = drill.tools[i];
        out += std::string(i ? ", " : "") + "{\"number\": " + JsonNumber((int64_t)tool.number) +
               ", \"diameter\": " + (tool.diameter > 0.0 ? JsonNumber(tool.diameter) : "null") +
               ", \"plating\": " + JsonString(PlatingName(tool.plating)) + ", \"holes\": " + JsonNumber(tool.holes) +
               ", \"slots\": " + JsonNumber(tool.slots) + ", \"line\": " + JsonNumber((int64_t)tool.definedLine) +
               ", \"sizeFromComment\": " + (tool.fromComment == 1 ? "true" : "false") + "}";
    }
    out += "], \"holes\": " + JsonNumber(drill.holes) + ", \"slots\": " + JsonNumber(drill.slots);
    out += ", \"lines\": " + JsonNumber((int64_t)drill.lines) + ", \"warnings\": [";
    for (int32_t i = 0; i < drill.warningCount && i < kDrillMaxWarnings; i++) {
        out += std::string(i ? ", " : "") + "{\"line\": " + JsonNumber((int64_t)drill.warnings[i].line) +
               ", \"text\": " + JsonString(drill.warnings[i].text) + "}";
    }
    out += "], \"warningCount\": " + JsonNumber((int64_t)drill.warningCount) + ", \"stop\": ";
    out += drill.stopLine != 0 ? "{\"line\": " + JsonNumber((int64_t)drill.stopLine) + ", \"text\": " +
                                     JsonString(drill.stopText) + "}"
                               : "null";
    out += ", \"load\": " + JsonNumber((int64_t)load.result) + ", \"layers\": " + JsonNumber((int64_t)load.layers.size());
    out += ", \"layerNames\": [";
    for (size_t i = 0; i < load.layers.size(); i++) out += (i ? ", " : "") + JsonString(load.layers[i]);
    out += "], \"objects\": " + JsonNumber(load.objects) + ", \"kinds\": {";
    bool first = true;
    for (const auto& [kind, count] : load.kinds) {
        out += (first ? "" : ", ") + JsonString(KindName(kind)) + ": " + JsonNumber(count);
        first = false;
    }
    out += "}, \"bounds\": ";
    const InspectedBox& box = load.box;
    const int32_t inDrawing = DrillDecimals(drill, drill.drawingScale, "");
    auto d = [&](double v) { return JsonNumber(v, inDrawing); };
    out += load.bounded ? "[" + d(box.left) + ", " + d(box.bottom) + ", " + d(box.right) + ", " + d(box.top) + "]" : "null";
    out += ", \"boxUnits\": " + JsonString(units) + ", \"box\": ";
    const int32_t inUnits = DrillDecimals(drill, 1.0, units == UnitsWord(drill) ? "" : units);
    auto u = [&](double v) { return JsonNumber(InUnits(v / drill.drawingScale, drill, units), inUnits); };
    out += load.bounded ? "[" + u(box.left) + ", " + u(box.bottom) + ", " + u(box.right) + ", " + u(box.top) + "]" : "null";
    out += "}\n";
    PutStandardOutput(out);
}

}  // namespace

const char* PlatingName(int32_t plating) {
    switch (plating) {
        case kPlated: return "plated";
        case kNonPlated: return "non-plated";
        case kPlatingMixed: return "plated and non-plated";
        default: return "not stated";
    }
}

const char* ZerosName(int32_t zeros) {
    switch (zeros) {
        case kLeadingKept: return "leading zeros kept";
        case kTrailingKept: return "leading zeros omitted";
        case kAllDigitsKept: return "every digit written";
        default: return "none";
    }
}

bool IsDrillFile(const std::string& path, int32_t* probe, FileInfo* info) {
    FileInfo local = {};
    int32_t result = ProbeDrill(path, info != nullptr ? info : &local, nullptr);
    if (probe != nullptr) *probe = result;
    return result == 1 || result == 0;
}

int32_t LoadDrill(OwnedDrawing& owned, const std::string& path, ReaderReport* report, DrillReport* drill) {
    if (report != nullptr) *report = ReaderReport{};
    if (owned.initResult != 1) return owned.initResult;
    // The Gerber report is filled from the drill reader's, which the caller need not keep.
    std::unique_ptr<DrillReport> own;
    if (drill == nullptr && report != nullptr) {
        own = std::make_unique<DrillReport>();
        drill = own.get();
    }
    LoadRequest request = {};
    request.fileName = path.c_str();
    request.drawing = &owned.drawing;
    request.loadMode = 1;
    int32_t result = DrillLoad(&request, drill, MaxObjects());
    if (report != nullptr) {
        report->result = result;
        report->millimetres = drill->millimetres;
        report->drawingScale = drill->drawingScale;
        // Where a failed read stopped, as the Gerber report says it; 0 for the whole file.
        report->charactersLeft = 0;
    }
    return result;
}

std::string DrillWarnings(const std::string& shown, const DrillReport& drill) {
    std::string out;
    for (int32_t i = 0; i < drill.warningCount && i < kDrillMaxWarnings; i++) {
        const DrillWarning& warning = drill.warnings[i];
        std::string where = warning.line > 0 ? shown + ":" + std::to_string(warning.line) : shown;
        out += "gbr: " + where + ": warning: " + warning.text + "\n";
    }
    if (drill.warningCount > kDrillMaxWarnings) {
        out += "gbr: " + shown + ": warning: " + std::to_string(drill.warningCount - kDrillMaxWarnings) +
               " more warnings\n";
    }
    return out;
}

std::string DrillFailure(const std::string& shown, int32_t code, const DrillReport& drill) {
    if (code == 1) return "";
    if (code == 0 && drill.stopLine != 0) {
        return shown + ":" + std::to_string(drill.stopLine) + ": the drill reader stopped at this line, and the load failed: " +
               drill.stopText;
    }
    if (code == -1 && drill.workExceeded == 1) {
        char limit[32];
        std::snprintf(limit, sizeof limit, "%lld", (long long)drill.workLimit);
        return shown + ":" + std::to_string(drill.stopLine) + ": the drawing needs more than " + limit +
               " objects' worth of work (a layer counts as 16, a polygon one more for every three points), the limit of one load, so the load was stopped at this line (--max-objects N raises the limit)";
    }
    if (code == 0) return shown + ": nothing to draw: the drill file has no holes or slots";
    if (code == -9) return shown + ": not an Excellon drill file";
    return shown + ": " + ResultMeaning(code);
}

int ReportDrillLoad(const std::string& shown, int32_t code, const DrillReport& drill) {
    std::fputs(DrillWarnings(shown, drill).c_str(), stderr);
    if (code == 1) return 0;
    std::fprintf(stderr, "gbr: %s\n", DrillFailure(shown, code, drill).c_str());
    return 1;
}

std::unique_ptr<PictureLayer> ReadDrillLayer(const std::string& path) {
    auto layer = std::make_unique<PictureLayer>();
    layer->path = path;
    layer->drill = std::make_shared<DrillReport>();
    layer->result = LoadDrill(layer->owned, path, &layer->report, layer->drill.get());
    if (layer->result != 1) return layer;
    layer->hasExtent = pelxPaintExtent(&layer->owned.drawing, &layer->left, &layer->bottom, &layer->right,
                                       &layer->top) == 1;
    layer->inchesPerUnit = 1.0 / layer->drill->drawingScale / (layer->drill->millimetres ? 25.4 : 1.0);
    return layer;
}

std::string LayerWarnings(const std::string& shown, const PictureLayer& layer) {
    if (layer.drill) return DrillWarnings(shown, *layer.drill);
    return LoadWarnings(shown, layer.path, layer.report);
}

std::string LayerFailure(const std::string& shown, const PictureLayer& layer) {
    if (layer.drill) return DrillFailure(shown, layer.result, *layer.drill);
    return LoadFailure(shown, layer.path, layer.result, layer.report);
}

int DrillInfo(const std::string& shown, const std::string& path, int32_t probe, const FileInfo& info, bool json,
              const std::string& units) {
    auto drill = std::make_unique<DrillReport>();
    OwnedDrawing owned;
    int32_t loaded = LoadDrill(owned, path, nullptr, drill.get());
    DrawingSummary load = owned.initResult == 1 ? SummariseDrawing(&owned.drawing) : DrawingSummary{};
    load.result = loaded;
    std::string boxUnits = units.empty() ? UnitsWord(*drill) : units;
    if (json) {
        PrintJson(shown, probe, info, *drill, load, boxUnits);
    } else {
        PrintText(shown, probe, *drill, load, boxUnits);
    }
    FlushStandardOutput();
    return ReportDrillLoad(shown, loaded, *drill);
}

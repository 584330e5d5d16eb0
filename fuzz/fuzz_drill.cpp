// The drill reader on arbitrary input: a probe, a vector-mode load and a bitmap-mode load.
#include "excellon/drill.h"
#include "fuzz/harness.h"

namespace {

int32_t HOSTCALL CountRow(int32_t, OstBitmap*, uint8_t*, int32_t, int32_t, int32_t, void* user) {
    ++*static_cast<int32_t*>(user);
    return 1;
}

DrillReport probeReport, loadReport;

// What the probe must decide as the load of the same name does.
bool SameReading(const DrillReport& a, const DrillReport& b) {
    return a.millimetres == b.millimetres && a.unitsRule == b.unitsRule && a.integerDigits == b.integerDigits &&
           a.decimalDigits == b.decimalDigits && a.formatRule == b.formatRule && a.zeros == b.zeros &&
           a.zerosRule == b.zerosRule && a.plating == b.plating && a.platingRule == b.platingRule &&
           a.holes == b.holes && a.slots == b.slots && a.toolCount == b.toolCount && a.stopLine == b.stopLine;
}

int32_t Probe(const std::string& path) {
    int32_t handle = ostFileOpen(path.c_str(), kOstOpenRead, kOstPermRead);
    if (handle == -1) std::abort();
    FileInfo info = {};
    Resolution resolution = {0, 96, 96};
    InfoRequest request = {};
    request.fileHandle = handle;
    request.fileInfo = &info;
    request.resolution = &resolution;
    request.width = 64;
    request.height = 64;
    int32_t result = DrillProbe(&request, path.c_str(), &probeReport);
    ostFileClose(handle);
    return result;
}

int32_t Load(const std::string& path) {
    PelDrawing drawing = {};
    pelInitDrawing(&drawing);
    LoadRequest request = {};
    request.fileName = path.c_str();
    request.drawing = &drawing;
    request.loadMode = 1;
    DrillReport& report = loadReport;
    int32_t result = DrillLoad(&request, &report, fuzz::kMaxObjects);
    pelFreeDrawing(&drawing);
    // The report says why a read stopped, and counts what it drew.
    if (report.result != result || (result == 0 && report.stopLine == 0 && report.holes + report.slots > 0)) std::abort();
    return result;
}

int32_t Paint(const std::string& path) {
    OstBitmap host = {};
    Resolution resolution = {0, 96, 96};
    int32_t rows = 0;
    LoadRequest request = {};
    request.fileName = path.c_str();
    request.hostBitmap = &host;
    request.rowCallback = CountRow;
    request.userData = &rows;
    request.width = 24;
    request.height = 16;
    request.loadMode = 0;
    request.resolution = &resolution;
    int32_t result = DrillLoad(&request, nullptr, fuzz::kMaxObjects);
    if (result == 1 && rows != 16) std::abort();
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string path = fuzz::WriteInput(data, size);
    int32_t probe = Probe(path);
    fuzz::CheckResult("DrillProbe", probe);
    fuzz::CheckNoBlockLeft("DrillProbe");
    int32_t load = Load(path);
    fuzz::CheckResult("DrillLoad", load);
    fuzz::CheckNoBlockLeft("DrillLoad");
    // A probe reads exactly as a load does, without the objects.
    if (probe != load || !SameReading(probeReport, loadReport)) std::abort();
    fuzz::CheckResult("DrillLoad bitmap", Paint(path));
    fuzz::CheckNoBlockLeft("DrillLoad bitmap");
    return 0;
}

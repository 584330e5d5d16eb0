// The cost of a conversion per object, in the process: a load of a whole board layer, its save,
// and both in turn, as `gbr convert` does them. The layer is a file named by GBR_BENCH_LAYER
// (scripts/bench.sh passes the generated ones); without it these cases are skipped. The number
// formatting that makes most of a saved file is timed alone as well.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "Common/writer.h"
#include "host/filter.h"

namespace {

const char* LayerPath() { return std::getenv("GBR_BENCH_LAYER"); }

std::string OutputPath() {
    const char* folder = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    return std::string(folder) + "/gbrbench-convert-" + std::to_string(getpid()) + ".gbr";
}

int32_t HOSTCALL CountObject(PelDrawing*, PelObjectRef*, void* user) {
    ++*(int64_t*)user;
    return 1;
}

int32_t LoadLayer(const char* path, PelDrawing* drawing) {
    pelInitDrawing(drawing);
    LoadRequest request = {};
    request.fileName = path;
    request.drawing = drawing;
    request.loadMode = 1;
    return fltLoad(&request);
}

int32_t SaveLayer(const std::string& path, PelDrawing* drawing) {
    SaveRequest request = {};
    request.fileName = path.c_str();
    request.formatField = 1;
    request.drawing = drawing;
    return fltSave(&request);
}

// The objects of the layer, from a load made for counting them; 0 when there is no layer or it
// does not load.
int64_t ObjectsOf(benchmark::State& state) {
    const char* path = LayerPath();
    if (path == nullptr) {
        state.SkipWithError("GBR_BENCH_LAYER names no layer");
        return 0;
    }
    PelDrawing drawing = {};
    int64_t objects = 0;
    if (LoadLayer(path, &drawing) == 1) pelEnumObjects(&drawing, CountObject, &objects, 0);
    pelFreeDrawing(&drawing);
    if (objects == 0) state.SkipWithError("the layer did not load");
    return objects;
}

void PerObject(benchmark::State& state, int64_t objects) {
    state.SetItemsProcessed((int64_t)state.iterations() * objects);
    state.counters["ns_per_object"] =
        benchmark::Counter((double)objects * 1e-9, benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}

void BM_ConvertLoad(benchmark::State& state) {
    int64_t objects = ObjectsOf(state);
    if (objects == 0) return;
    for (auto _ : state) {
        PelDrawing drawing = {};
        benchmark::DoNotOptimize(LoadLayer(LayerPath(), &drawing));
        pelFreeDrawing(&drawing);
    }
    PerObject(state, objects);
}

void BM_ConvertSave(benchmark::State& state) {
    int64_t objects = ObjectsOf(state);
    if (objects == 0) return;
    PelDrawing drawing = {};
    LoadLayer(LayerPath(), &drawing);
    std::string output = OutputPath();
    for (auto _ : state) {
        std::remove(output.c_str());
        benchmark::DoNotOptimize(SaveLayer(output, &drawing));
    }
    PerObject(state, objects);
    pelFreeDrawing(&drawing);
    std::remove(output.c_str());
}

// fltLoad and fltSave one after the other, the drawing released after both.
void BM_Convert(benchmark::State& state) {
    int64_t objects = ObjectsOf(state);
    if (objects == 0) return;
    std::string output = OutputPath();
    for (auto _ : state) {
        std::remove(output.c_str());
        PelDrawing drawing = {};
        if (LoadLayer(LayerPath(), &drawing) == 1) benchmark::DoNotOptimize(SaveLayer(output, &drawing));
        pelFreeDrawing(&drawing);
    }
    PerObject(state, objects);
    std::remove(output.c_str());
}

// A coordinate pair as the writer prints it, over values of every length a board gives (output
// units are thousandths of an inch, after the drawing scale), negative ones and halves included.
void BM_FormatCoordinates(benchmark::State& state) {
    std::vector<double> values;
    for (int i = 0; i < 4096; i++) {
        double magnitude = std::pow(10.0, i % 8);
        values.push_back((i % 5 == 0 ? -1.0 : 1.0) * (magnitude + (i * 7919 % 1000) * magnitude / 1000.0) +
                         (i % 3 == 0 ? 0.5 : 0.0));
    }
    char text[kWriterTextSize];
    size_t i = 0;
    for (auto _ : state) {
        double x = values[i & 4095], y = values[(i + 1) & 4095];
        benchmark::DoNotOptimize(FormatText(text, (int32_t)sizeof text, "X%.0fY%.0fD03*", x, y));
        benchmark::ClobberMemory();
        i += 2;
    }
    state.SetItemsProcessed((int64_t)state.iterations() * 2);
}

}  // namespace

BENCHMARK(BM_ConvertLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertSave)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Convert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FormatCoordinates);

// Throughput of the writer on drawings that grow with N, loaded once from generated text: the
// time is the save alone, which must stay linear in the number of objects.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

#include "host/filter.h"

namespace {

const char kHead[] = "%FSLAX24Y24*%\n%MOIN*%\n";

std::string TempPath(const char* what) {
    return "/tmp/gbrbench-save-" + std::to_string(getpid()) + "-" + what + ".gbr";
}

// Tracks, pads with holes, arcs and a region under changing sizes and polarities: every
// encoder and the aperture and polarity changes have their share.
std::string Board(int64_t n) {
    std::string text = std::string(kHead) + "%ADD10C,0.010*%\n%ADD11C,0.050X0.020*%\n%ADD12R,0.060X0.030*%\n"
                                            "%ADD13O,0.080X0.040*%\n%ADD14P,0.070X6*%\n";
    for (int64_t i = 0; i < n; i++) {
        std::string x = std::to_string(10000 + i * 37 % 90000), y = std::to_string(5000 + i * 53 % 60000);
        switch (i % 6) {
        case 0: text += "G54D10*\nX" + x + "Y" + y + "D02*\nX" + y + "Y" + x + "D01*\n"; break;
        case 1: text += "G54D11*\nX" + x + "Y" + y + "D03*\n"; break;
        case 2: text += "G54D12*\nX" + x + "Y" + y + "D03*\n"; break;
        case 3: text += "G54D13*\nX" + x + "Y" + y + "D03*\n"; break;
        case 4: text += "G75*\nG54D10*\nX" + x + "Y" + y + "D02*\nG03X" + y + "Y" + x + "I500J0D01*\nG01*\n"; break;
        default:
            text += std::string(i % 12 == 5 ? "%LPC*%\n" : "%LPD*%\n") + "G36*\nX" + x + "Y" + y + "D02*\nX" + y +
                    "D01*\nY" + x + "D01*\nX" + x + "D01*\nG37*\n";
            break;
        }
    }
    return text;
}

void BM_SaveBoard(benchmark::State& state) {
    std::string input = TempPath("in"), output = TempPath("out");
    std::ofstream(input, std::ios::binary) << Board(state.range(0));
    PelDrawing drawing = {};
    pelInitDrawing(&drawing);
    LoadRequest load = {};
    load.fileName = input.c_str();
    load.drawing = &drawing;
    load.loadMode = 1;
    if (fltLoad(&load) != 1) state.SkipWithError("the generated board did not load");
    SaveRequest save = {};
    save.fileName = output.c_str();
    save.formatField = 1;
    save.drawing = &drawing;
    for (auto _ : state) benchmark::DoNotOptimize(fltSave(&save));
    state.SetComplexityN(state.range(0));
    state.SetItemsProcessed((int64_t)state.iterations() * state.range(0));
    pelFreeDrawing(&drawing);
    std::remove(input.c_str());
    std::remove(output.c_str());
}

}  // namespace

BENCHMARK(BM_SaveBoard)->RangeMultiplier(4)->Range(1 << 10, 1 << 18)->Complexity();

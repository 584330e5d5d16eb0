// Throughput of the filter on generated inputs that grow with N, and how the cost grows: every
// case must stay linear in the size of its input. Run: build/bin/gbr_bench
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

#include "host/filter.h"

namespace {

// Every generated text begins with this head: leading zeros omitted, absolute coordinates, two
// integer and four decimal digits, inches. X10000 is therefore 1 inch, and coordinates below 20000
// stay within 2 inches.
const char kHead[] = "%FSLAX24Y24*%\n%MOIN*%\n";

// The unnamed stream is destroyed at the end of its statement, which flushes and closes the file
// before the path is handed back. The name varies with the process id alone, so a second call in
// the same process overwrites the first file.
std::string TempFile(const std::string& text) {
    std::string path = "/tmp/gbrbench-" + std::to_string(getpid()) + ".gbr";
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// A complete load starting from an empty drawing, so iterations do not build on each other.
// Initialising and freeing the drawing count towards the measured time.
int32_t Load(const std::string& path) {
    PelDrawing drawing = {};
    pelInitDrawing(&drawing);
    LoadRequest request = {};
    request.fileName = path.c_str();
    request.drawing = &drawing;
    request.loadMode = 1;
    int32_t result = fltLoad(&request);
    pelFreeDrawing(&drawing);
    return result;
}

template <typename Make>
void RunLoad(benchmark::State& state, Make make) {
    // The text is generated and written once, before the timed loop; the loop measures the load
    // alone, reading the file included.
    std::string text = make(state.range(0));
    std::string path = TempFile(text);
    for (auto _ : state) benchmark::DoNotOptimize(Load(path));
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
    std::remove(path.c_str());
}

std::string Strokes(int64_t n) {
    std::string text = std::string(kHead) + "%ADD10C,0.010*%\nG54D10*\n";
    // The remainders bound the digits of a line however large N gets, so the text grows in step
    // with N. The coordinate pairs repeat after 140000 strokes; i = 20001 gives X1Y6001.
    for (int64_t i = 0; i < n; i++) text += "X" + std::to_string(i % 20000) + "Y" + std::to_string(i % 7000) + "D01*\n";
    return text;
}

std::string Flashes(int64_t n) {
    std::string text = std::string(kHead) + "%ADD10R,0.06X0.03*%\nG54D10*\n";
    for (int64_t i = 0; i < n; i++) text += "X" + std::to_string(i % 20000) + "Y" + std::to_string(i % 7000) + "D03*\n";
    return text;
}

std::string Region(int64_t n) {
    std::string text = std::string(kHead) + "G36*\nX0Y0D02*\n";
    // The points form a single contour that ends only at G37, so N is the size of one shape here,
    // not a number of objects.
    for (int64_t i = 0; i < n; i++) text += "X" + std::to_string(i % 20000) + "Y" + std::to_string(i % 7000) + "D01*\n";
    return text + "G37*\n";
}

std::string DistinctMacros(int64_t n) {
    std::string text = kHead;
    // The names M0 to M(N-1) all differ, but just M0 is bound to an aperture, so the case weighs
    // taking in definitions. N must be at least 1 for the %ADD10M0 statement to find its macro.
    for (int64_t i = 0; i < n; i++) text += "%AMM" + std::to_string(i) + "*1,1,0.1,0,0*%\n";
    return text + "%ADD10M0*%\nG54D10*\nX0Y0D03*\n";
}

std::string Selections(int64_t n) {
    std::string text = kHead;
    for (int i = 10; i < 9999; i += 7) text += "%ADD" + std::to_string(i) + "C,0.0" + std::to_string(i % 9 + 1) + "*%\n";
    // 9989 is 7 times 1427, the number of codes defined above, so the sum hits a defined code: i =
    // 1426 gives D9992 and i = 1427 wraps round to D10.
    for (int64_t i = 0; i < n; i++) text += "D" + std::to_string(10 + (i * 7) % 9989 / 7 * 7) + "*\nX0Y0D03*\n";
    return text;
}

std::string Redefinitions(int64_t n) {
    std::string text = kHead;
    for (int i = 10; i < 2000; i++) text += "%ADD" + std::to_string(i) + "C,0.05*%\n";
    // D1999 is the last of 1990 codes, so a search from the front would pass 1989 others for each
    // redefinition.
    for (int64_t i = 0; i < n; i++) text += "%ADD1999C,0.05*%\n";
    return text + "G54D10*\nX0Y0D03*\n";
}

// Macro redefinitions while the macro is bound to the last of 2000 apertures: each one resets
// that aperture's values.
std::string LinkedMacroRedefinitions(int64_t n) {
    std::string text = std::string(kHead) + "%AMM*1,1,0.1,0,0*%\n";
    for (int i = 10; i < 2010; i++) text += "%ADD" + std::to_string(i) + "C,0.05*%\n";
    // The aperture is selected and flashed before the redefinitions start, so they hit a macro
    // that is already bound and in use.
    text += "%ADD2010M*%\nG54D2010*\nX0Y0D03*\n";
    for (int64_t i = 0; i < n; i++) text += "%AMM*1,1,0.1,0,0*%\n";
    return text;
}

// Redefinitions whose sizes leave the drawing scale at 1 although the earlier sizes span more
// than 0.1: every one of them walks the earlier apertures.
std::string SpreadRedefinitions(int64_t n) {
    std::string text = std::string(kHead) + "%ADD10C,10*%\n";
    for (int i = 11; i < 2000; i++) text += "%ADD" + std::to_string(i) + "C,0.05*%\n";
    for (int64_t i = 0; i < n; i++) text += "%ADD1999C,0.05*%\n";
    return text + "G54D10*\nX0Y0D03*\n";
}

// One statement that grows with N: a macro body (evaluated by the selection), an aperture's
// parameter list, a comment.
std::string LongMacroBody(int64_t n) {
    std::string text = std::string(kHead) + "%AMM*";
    // Each primitive adds 12 characters to the same statement; at N = 262144 that is about 3 MB
    // before the closing percent sign.
    for (int64_t i = 0; i < n; i++) text += "1,1,0.1,0,0*";
    return text + "%\n%ADD10M*%\nG54D10*\n";
}

std::string LongParameterList(int64_t n) {
    std::string text = std::string(kHead) + "%ADD10P,1";
    for (int64_t i = 0; i < n; i++) text += "X0.5";
    return text + "*%\nG54D10*\n";
}

std::string LongComment(int64_t n) { return std::string(kHead) + "G04 " + std::string(n, 'c') + "*\nX0Y0D03*\n"; }

// Coordinates of 200 digits, and a fresh layer for every polarity statement.
std::string LongNumbers(int64_t n) {
    std::string digits(200, '7');
    std::string text = std::string(kHead) + "%ADD10C,0.010*%\nG54D10*\n";
    // A line is 407 bytes long, and its numbers are far beyond what a 64-bit integer holds.
    for (int64_t i = 0; i < n; i++) text += "X" + digits + "Y" + digits + "D01*\n";
    return text;
}

std::string Layers(int64_t n) {
    std::string text = std::string(kHead) + "%ADD10C,0.010*%\nG54D10*\n";
    for (int64_t i = 0; i < n; i++) text += (i % 2 ? "%LPD*%\n" : "%LPC*%\n") + std::string("X0Y0D03*\n");
    return text;
}

void BM_Strokes(benchmark::State& state) { RunLoad(state, Strokes); }
void BM_Flashes(benchmark::State& state) { RunLoad(state, Flashes); }
void BM_Region(benchmark::State& state) { RunLoad(state, Region); }
void BM_DistinctMacros(benchmark::State& state) { RunLoad(state, DistinctMacros); }
void BM_Selections(benchmark::State& state) { RunLoad(state, Selections); }
void BM_Redefinitions(benchmark::State& state) { RunLoad(state, Redefinitions); }
void BM_LinkedMacroRedefinitions(benchmark::State& state) { RunLoad(state, LinkedMacroRedefinitions); }
void BM_SpreadRedefinitions(benchmark::State& state) { RunLoad(state, SpreadRedefinitions); }
void BM_LongMacroBody(benchmark::State& state) { RunLoad(state, LongMacroBody); }
void BM_LongParameterList(benchmark::State& state) { RunLoad(state, LongParameterList); }
void BM_LongComment(benchmark::State& state) { RunLoad(state, LongComment); }
void BM_LongNumbers(benchmark::State& state) { RunLoad(state, LongNumbers); }
void BM_Layers(benchmark::State& state) { RunLoad(state, Layers); }

// The reader takes and releases one small tagged block per number it reads: N such pairs.
void BM_NumberBlocks(benchmark::State& state) {
    for (auto _ : state) {
        for (int64_t i = 0; i < state.range(0); i++) {
            void* block = ostAlloc(1, 21, __LINE__, u"bench");
            // Keeps the pointer observable, so that the compiler cannot drop the allocation
            // together with its release.
            benchmark::DoNotOptimize(block);
            ostFree(block, __LINE__, u"bench");
        }
    }
    state.SetComplexityN(state.range(0));
}

// A multiplier of 4 from 2^10 to 2^18 gives five sizes: 1024, 4096, 16384, 65536 and 262144.
// Complexity without an argument lets the library pick the curve that fits best, so growth above
// linear shows up in the report.
BENCHMARK(BM_NumberBlocks)->RangeMultiplier(4)->Range(1 << 10, 1 << 18)->Complexity();
BENCHMARK(BM_Strokes)->RangeMultiplier(4)->Range(1 << 10, 1 << 18)->Complexity();
BENCHMARK(BM_Flashes)->RangeMultiplier(4)->Range(1 << 10, 1 << 18)->Complexity();
BENCHMARK(BM_Region)->RangeMultiplier(4)->Range(1 << 10, 1 << 18)->Complexity();
BENCHMARK(BM_DistinctMacros)->RangeMultiplier(4)->Range(1 << 8, 1 << 14)->Complexity();
BENCHMARK(BM_Selections)->RangeMultiplier(4)->Range(1 << 8, 1 << 16)->Complexity();
BENCHMARK(BM_Redefinitions)->RangeMultiplier(4)->Range(1 << 8, 1 << 14)->Complexity();
BENCHMARK(BM_LinkedMacroRedefinitions)->RangeMultiplier(4)->Range(1 << 8, 1 << 14)->Complexity();
BENCHMARK(BM_SpreadRedefinitions)->RangeMultiplier(4)->Range(1 << 8, 1 << 14)->Complexity();
BENCHMARK(BM_LongMacroBody)->RangeMultiplier(4)->Range(1 << 10, 1 << 18)->Complexity();
BENCHMARK(BM_LongParameterList)->RangeMultiplier(4)->Range(1 << 10, 1 << 18)->Complexity();
// N counts bytes of comment text here, which is why the range reaches 2^24, a statement of 16 MB.
BENCHMARK(BM_LongComment)->RangeMultiplier(4)->Range(1 << 14, 1 << 24)->Complexity();
BENCHMARK(BM_LongNumbers)->RangeMultiplier(4)->Range(1 << 8, 1 << 14)->Complexity();
BENCHMARK(BM_Layers)->RangeMultiplier(4)->Range(1 << 8, 1 << 14)->Complexity();

}  // namespace

BENCHMARK_MAIN();

// Painting a board band by band, as gbr render paints it (the true pens, bands of 256 rows of a
// picture of 2000 by 1500): a plan made once and each band painted from its list
// (BM_PaintBands), against every band walking the whole drawing (BM_PaintWhole). Both grow
// linearly with the objects, on one thread.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

#include "Common/tool.h"
#include "host/filter.h"
#include "pellumin/paint.h"
#include "pellumin/pellumin_ext.h"

namespace {

constexpr int32_t kWidth = 2000, kHeight = 1500, kRows = 256;
constexpr int32_t kBands = (kHeight + kRows - 1) / kRows;

// n pads of a board of 20 by 15 inches, of three kinds by turns (round, obround, thermal), and a
// track between each two.
std::string Board(int64_t n) {
    std::string text =
        "%FSLAX24Y24*%\n%MOIN*%\n%ADD10C,0.050*%\n%ADD11O,0.080X0.040*%\n%AMTH*7,0,0,0.08,0.056,0.012,0*%\n"
        "%ADD12TH*%\n%ADD13C,0.010*%\n";
    for (int64_t i = 0; i < n; i++) {
        int64_t x = (i * 7919) % 200000, y = (i * 104729) % 150000;
        text += "D" + std::to_string(10 + i % 3) + "*\nX" + std::to_string(x) + "Y" + std::to_string(y) + "D03*\n";
        if (i % 2) text += "D13*\nX" + std::to_string(x) + "Y" + std::to_string(y) + "D02*\nX" + std::to_string((x + 3000) % 200000) + "Y" + std::to_string(y) + "D01*\n";
    }
    return text + "M02*\n";
}

struct Loaded {
    PelDrawing drawing = {};
    PelxPlacement place = {};
    bool ok = false;
    explicit Loaded(int64_t n) {
        std::string path = "/tmp/gbrbench-paint-" + std::to_string(getpid()) + ".gbr";
        std::ofstream(path, std::ios::binary) << Board(n);
        pelInitDrawing(&drawing);
        LoadRequest request = {};
        request.fileName = path.c_str();
        request.drawing = &drawing;
        request.loadMode = 1;
        // With the true pens, as gbr render reads a file.
        ReaderOptions options = {};
        options.exactPens = 1;
        ReaderReport report = {};
        double l, b, r, t;
        ok = ToolLoad(&request, &options, &report) == 1 && pelxPaintExtent(&drawing, &l, &b, &r, &t) == 1 &&
             pelxPlace(l, b, r, t, 0, 0, kWidth, kHeight, &place) == 1;
        std::remove(path.c_str());
    }
    ~Loaded() { pelFreeDrawing(&drawing); }
};

// Paints band `band` with `paint(context)` on a tile of the band's rows.
template <class Paint>
void PaintBand(cairo_surface_t* tile, int32_t band, Paint&& paint) {
    cairo_t* context = cairo_create(tile);
    cairo_translate(context, 0.0, -(double)(band * kRows));
    paint(context);
    cairo_destroy(context);
}

void BM_PaintBands(benchmark::State& state) {
    Loaded board(state.range(0));
    if (!board.ok) return state.SkipWithError("the board did not load");
    cairo_surface_t* tile = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kRows);
    for (auto _ : state) {
        PelxBandPlan* plan = pelxPlanBands(&board.drawing, &board.place, kRows, kBands);
        for (int32_t band = 0; band < kBands; ++band) {
            PaintBand(tile, band, [&](cairo_t* context) { pelxPaintBand(plan, band, context, nullptr, nullptr); });
        }
        pelxFreeBandPlan(plan);
    }
    cairo_surface_destroy(tile);
    state.SetComplexityN(state.range(0));
    state.SetItemsProcessed((int64_t)state.iterations() * pelxObjectCount(&board.drawing));
}

void BM_PaintWhole(benchmark::State& state) {
    Loaded board(state.range(0));
    if (!board.ok) return state.SkipWithError("the board did not load");
    cairo_surface_t* tile = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kRows);
    for (auto _ : state) {
        for (int32_t band = 0; band < kBands; ++band) {
            PaintBand(tile, band, [&](cairo_t* context) {
                pelxPaintCairoPlaced(&board.drawing, context, &board.place, nullptr, nullptr);
            });
        }
    }
    cairo_surface_destroy(tile);
    state.SetComplexityN(state.range(0));
    state.SetItemsProcessed((int64_t)state.iterations() * pelxObjectCount(&board.drawing));
}

}  // namespace

BENCHMARK(BM_PaintBands)->RangeMultiplier(4)->Range(1 << 10, 1 << 16)->Complexity()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PaintWhole)->RangeMultiplier(4)->Range(1 << 10, 1 << 16)->Complexity()->Unit(benchmark::kMillisecond);

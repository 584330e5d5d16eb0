#include "cli/streamed.h"

#include <cairo.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "cli/bands.h"
#include "cli/jobs.h"
#include "cli/report.h"
#include "cli/stack.h"
#include "pellumin/paint.h"
#include "pellumin/pellumin_ext.h"

namespace {

// Tiles of the whole picture are held at once: at most this many bytes of them, a byte a pixel
// (kTileFormat), so a picture of up to about 67 million pixels.
constexpr double kMostTileBytes = 64.0 * 1024 * 1024;
// Runs taken and not yet painted by every tile: the reading waits (and paints) beyond this.
constexpr size_t kRunsAhead = 6;

// One tile of the picture: band `band`, columns [x, x + width), painted in coverage greys.
struct Tile {
    int64_t band = 0, x = 0;
    int32_t width = 0, rows = 0, stride = 0;
    std::vector<uint8_t> pixels;
    cairo_surface_t* surface = nullptr;
    cairo_t* cairo = nullptr;
    PelxPainter* painter = nullptr;
    int64_t next = 0;   // the run it paints next
    bool busy = false;  // a thread is painting it
};

struct Run {
    PelxLayers* layers;
    PelxBandPlan* plan;
    size_t left;  // tiles that have yet to paint it
};

// The runs handed over, the tiles that paint them, and what the threads share.
struct Stream {
    const BandLayout* layout;
    PelxPlacement place;
    std::vector<Tile> tiles;
    std::mutex lock;
    std::condition_variable changed;
    std::deque<Run> runs;  // runs[0] is run number `first`
    int64_t first = 0, taken = 0;
    bool ended = false;
    bool failed = false;  // no room for a run's plan: the picture fails

    ~Stream() {
        for (Run& run : runs) {
            pelxFreeBandPlan(run.plan);
            pelxFreeLayers(run.layers);
        }
        for (Tile& tile : tiles) {
            pelxEndPainting(tile.painter);
            cairo_destroy(tile.cairo);
            cairo_surface_destroy(tile.surface);
        }
    }

    bool Done() const {
        return std::all_of(tiles.begin(), tiles.end(), [&](const Tile& tile) { return tile.next == taken; });
    }

    // Paints the next run of a tile that has one waiting and no thread on it; false when no tile
    // has. Called and returns with the lock held.
    bool Step(std::unique_lock<std::mutex>& held) {
        // The tile furthest behind first: the oldest run is let go the sooner.
        auto ready = tiles.end();
        for (auto tile = tiles.begin(); tile != tiles.end(); ++tile) {
            if (!tile->busy && tile->next < taken && (ready == tiles.end() || tile->next < ready->next)) ready = tile;
        }
        if (ready == tiles.end()) return false;
        Tile& tile = *ready;
        tile.busy = true;
        const Run& run = runs[(size_t)(tile.next - first)];
        held.unlock();
        pelxPaintPlannedBand(tile.painter, run.plan, (int32_t)tile.band);
        held.lock();
        tile.busy = false;
        ++tile.next;
        --runs[(size_t)(tile.next - 1 - first)].left;
        // Every tile paints the runs in order, so they are done in order.
        while (!runs.empty() && runs.front().left == 0) {
            pelxFreeBandPlan(runs.front().plan);
            pelxFreeLayers(runs.front().layers);
            runs.pop_front();
            ++first;
        }
        changed.notify_all();
        return true;
    }

    // A helper's life: paints what there is until the reading has ended and every run is painted.
    void Help() {
        std::unique_lock<std::mutex> held(lock);
        while (!(ended && Done())) {
            if (!Step(held)) changed.wait(held);
        }
    }
};

// The reading's taker: plans the run, queues it for the tiles, and paints beside them while too
// many runs wait.
void TakeRun(PelxLayers* layers, void* user) {
    Stream& stream = *(Stream*)user;
    PelxBandPlan* plan = pelxPlanLayers(layers, &stream.place, (int32_t)stream.layout->rows, (int32_t)stream.layout->count);
    std::unique_lock<std::mutex> held(stream.lock);
    if (!plan || stream.failed) {
        stream.failed = true;
        pelxFreeBandPlan(plan);
        pelxFreeLayers(layers);
        return;
    }
    try {
        stream.runs.push_back({layers, plan, stream.tiles.size()});
    } catch (const std::bad_alloc&) {
        stream.failed = true;
        pelxFreeBandPlan(plan);
        pelxFreeLayers(layers);
        return;
    }
    ++stream.taken;
    stream.changed.notify_all();
    while (stream.runs.size() > kRunsAhead) {
        if (!stream.Step(held)) stream.changed.wait(held);
    }
}

// Sets every tile up as PaintPng's tiles start: black, placed, the dark field under a negative
// image, and a painter that stays until the end.
bool SetUpTiles(Stream& stream, const PictureLayer& layer, const PictureOptions& options) {
    const BandLayout& layout = *stream.layout;
    for (int64_t b = 0; b < layout.count; ++b) {
        for (int64_t x = 0; x < layout.width; x += kTileColumns) {
            Tile tile;
            tile.band = b;
            tile.x = x;
            tile.width = (int32_t)std::min<int64_t>(kTileColumns, layout.width - x);
            tile.rows = layout.RowsOf(b);
            tile.stride = cairo_format_stride_for_width(kTileFormat, tile.width);
            stream.tiles.push_back(std::move(tile));
        }
    }
    for (Tile& tile : stream.tiles) {
        tile.pixels.assign((size_t)tile.stride * (size_t)tile.rows, 0);
        tile.surface =
            cairo_image_surface_create_for_data(tile.pixels.data(), kTileFormat, tile.width, tile.rows, tile.stride);
        tile.cairo = cairo_create(tile.surface);
        if (cairo_status(tile.cairo) != CAIRO_STATUS_SUCCESS) return false;
        cairo_translate(tile.cairo, -(double)tile.x, -(double)(tile.band * layout.rows));
        if (options.mirror) Mirror(tile.cairo, (double)layout.width);
        if (ShowsDarkField(layer, options)) {
            cairo_set_source_rgb(tile.cairo, 1.0, 1.0, 1.0);
            DarkField(tile.cairo, layer, stream.place);
        }
        tile.painter = pelxBeginPainting(tile.cairo, &stream.place, CoverageGrey, nullptr);
        if (!tile.painter) return false;
    }
    return true;
}

// Reads the file again with its layers handed over to the tiles, painting beside the reading
// on the helpers; 1 or the failing result.
int32_t ReadAndPaint(Stream& stream, const PictureLayer& layer, const PictureOptions& options, std::string* failed) {
    int32_t wanted = (int32_t)std::min<int64_t>((int64_t)Workers(options) - 1, (int64_t)stream.tiles.size());
    int32_t granted = pelxTakeHelpers(wanted);
    std::vector<std::thread> helpers;
    try {
        for (int32_t i = 0; i < granted; ++i) helpers.emplace_back([&stream] { stream.Help(); });
    } catch (const std::system_error&) {
        // fewer helpers: the reading paints the more
    } catch (const std::bad_alloc&) {
    }
    pelxGiveBackHelpers(granted - (int32_t)helpers.size());
    OwnedDrawing owned;
    ReaderOptions reading = {};
    reading.exactPens = options.hostPens ? 0 : 1;
    ReaderReport report = {};
    pelxHandOverLayers(&owned.drawing, TakeRun, &stream, kLayersRun);
    int32_t result = LoadVector(owned, layer.path, &reading, &report);
    if (result == 1 && pelxHandedOverAll(&owned.drawing) != 1) result = -1;
    {
        std::lock_guard<std::mutex> held(stream.lock);
        stream.ended = true;
        stream.changed.notify_all();
    }
    stream.Help();
    for (std::thread& helper : helpers) helper.join();
    pelxGiveBackHelpers((int32_t)helpers.size());
    if (result == 1 && stream.failed) result = -1;
    if (result != 1 && result != -1) *failed = LoadFailure(layer.shown, layer.path, result, report);
    return result;
}

}  // namespace

bool FitsStreamed(const PictureSize& size, const PictureOptions& options) {
    BandLayout layout;
    if (!LayOutBands(size, options, &layout)) return false;
    double tiles = (double)(layout.width + kTileColumns) * (double)(layout.count * layout.rows);
    return tiles <= kMostTileBytes;
}

int32_t PaintStreamed(const PictureLayer& layer, const PelxPlacement& frame, const PictureSize& size,
                      const PictureOptions& options, const Palette& palette, PngWriter* writer, Progress& progress,
                      size_t file, std::string* failed) {
    BandLayout layout;
    if (!LayOutBands(size, options, &layout)) return -1;
    Stream stream;
    stream.layout = &layout;
    stream.place = LayerPlacement(frame, layer);
    auto blend = std::make_unique<Blend>();
    try {
        if (!SetUpTiles(stream, layer, options)) return -1;
        MakeBlend(layer, palette, blend.get());
    } catch (const std::bad_alloc&) {
        return -1;
    }
    if (layer.hasExtent && !stream.tiles.empty()) {
        int32_t result = ReadAndPaint(stream, layer, options, failed);
        if (result != 1) return result;
    }
    for (Tile& tile : stream.tiles) {
        pelxEndPainting(tile.painter);
        tile.painter = nullptr;
        cairo_surface_flush(tile.surface);
    }
    progress.Set(file, 500);
    std::vector<int64_t> order;
    for (int64_t b = 0; b < layout.count; ++b) order.push_back(b);
    const size_t columns = (size_t)((layout.width + kTileColumns - 1) / kTileColumns);
    auto fill = [&](int64_t b, BandWork& work) {
        uint8_t* inner = work.band.data() + 3 * layout.margin;
        for (size_t c = 0; c < columns; ++c) {
            const Tile& tile = stream.tiles[(size_t)b * columns + c];
            LayTile(tile.pixels.data(), tile.stride, tile.width, tile.rows, *blend, inner, layout.stride, tile.x);
        }
        return true;
    };
    // The frame is placed in inches, so its scale is the picture's true resolution.
    return WriteBands(layout, size, palette, frame.scale, order, (int64_t)Workers(options), writer, progress, file, fill);
}

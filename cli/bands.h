// Pictures painted in bands of rows and written out as PNG as the bands are done: how the rows
// are cut into bands, how a layer's coverage is laid over a band in its colour, and the threads
// that fill, compress and write the bands. What fills a band is the caller's.
#pragma once

#include <cairo.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "cli/layers.h"
#include "cli/pictures.h"
#include "cli/png_writer.h"
#include "cli/sizing.h"

// Rows painted at a time, and the most bytes that their buffer takes. Bands and tiles start
// where they always have: cairo's strokes round differently where a tile starts elsewhere.
constexpr int64_t kBandRows = 256;
constexpr int64_t kBandBytes = 48 << 20;
constexpr int32_t kTileColumns = 2048;
// A layer is painted in coverage alone, one byte a pixel: the greys an RGB24 tile would hold, in
// a quarter of the memory that cairo blends its edges into and that LayTile reads (the painter
// paints the same values into either, pellumin/paint.h).
constexpr cairo_format_t kTileFormat = CAIRO_FORMAT_A8;

// The picture inside its margins, cut into bands of `rows` rows (the last one may be shorter).
struct BandLayout {
    int64_t margin;
    int64_t width, height;  // inside the margins
    int64_t rows, count;
    int64_t stride;         // bytes of a whole RGB line, margins included

    int32_t RowsOf(int64_t band) const { return (int32_t)std::min(rows, height - band * rows); }
};

// The bands of a picture of `size` with the options' margin; false for a picture larger than a
// bitmap may be (the same limit as the filter's own bitmap, so that both ways refuse alike).
bool LayOutBands(const PictureSize& size, const PictureOptions& options, BandLayout* layout);

// A layer laid over the picture: for each channel, each coverage grey of its tile and each value
// of the picture below, the value that results, worked out once for every pixel to look up.
struct Blend {
    uint8_t values[3][256][256];
};

void MakeBlend(const PictureLayer& layer, const Palette& palette, Blend* blend);

// Lays a tile of coverage greys (kTileFormat rows of `width` pixels, `stride` bytes apart) over the
// band's columns from x on, its rows `bandStride` bytes apart.
void LayTile(const uint8_t* tile, int32_t stride, int32_t width, int32_t rows, const Blend& blend, uint8_t* band,
             int64_t bandStride, int64_t x);

// What one thread keeps from band to band: the band's rows, and a tile to paint a layer in, each
// made once.
struct BandWork {
    std::vector<uint8_t> band;
    std::vector<uint8_t> tile;  // kTileFormat pixels, kTileColumns wide
    int32_t tileStride = 0;
};

// Fills band `band` of the work's band rows (the background is there already, margins included);
// false when it could not (no memory).
using FillBand = std::function<bool(int64_t band, BandWork& work)>;

// Writes the PNG: the bands are filled side by side on up to `workers` threads, in the order
// given, each thread taking the next band as it finishes one; the thread that filled a band
// filters and compresses its rows too, and whichever thread finds the next bands in order done
// writes them out, margins included. Returns 1, -1 when a buffer cannot be had, -5 when writing
// fails (the system's reason in the writer).
int32_t WriteBands(const BandLayout& layout, const PictureSize& size, const Palette& palette, double dpi,
                   const std::vector<int64_t>& order, int64_t workers, PngWriter* writer, Progress& progress,
                   size_t file, const FillBand& fill);

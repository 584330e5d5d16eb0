/*
 * Turns a picture into a PNG whose bands are filled and compressed in whatever order the threads
 * reach them, yet reach the file from top to bottom. The layout from LayOutBands sizes the buffers
 * and sets the number of bands that WriteBands hands out. Finished pieces wait in memory, guarded
 * by one mutex, until the bands above them are written. MakeBlend does the colour arithmetic ahead
 * of time, so that LayTile needs just a table lookup per channel.
 */
#include "cli/bands.h"

#include <cairo.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <new>

#include "cli/png_bands.h"
#include "pellumin/pellumin_ext.h"

namespace {

void FillBackground(uint8_t* row, int64_t pixels, const Rgb& background) {
    for (int64_t i = 0; i < pixels; ++i) {
        row[3 * i] = background.r;
        row[3 * i + 1] = background.g;
        row[3 * i + 2] = background.b;
    }
}

// `rows` rows of the background, compressed.
bool MarginPiece(int64_t width, int64_t rows, const Rgb& background, PngPiece* piece) {
    // Without a margin the piece stays empty and this still counts as success.
    if (rows <= 0) return true;
    std::vector<uint8_t> line((size_t)(3 * width));
    FillBackground(line.data(), width, background);
    // The same line again and again: a stride of 0.
    return CompressRows(line.data(), (int32_t)rows, 0, width, piece);
}

}  // namespace

bool LayOutBands(const PictureSize& size, const PictureOptions& options, BandLayout* layout) {
    layout->margin = options.margin;
    layout->width = size.width - 2 * options.margin;
    layout->height = size.height - 2 * options.margin;
    // Counts each line rounded up to a multiple of 4 bytes: a width of 1001 gives 3003, taken as
    // 3004. The product is formed in double so that it cannot overflow.
    if ((double)((3 * layout->width + 3) / 4 * 4) * (double)layout->height > (double)INT32_MAX) return false;
    // A width of 2000 would allow 8388 rows and is held to 256; a width of 100000 gets 167. The
    // lower bound of 1 keeps the division below from dividing by zero.
    layout->rows = std::clamp<int64_t>(kBandBytes / (3 * size.width), 1, kBandRows);
    layout->count = (layout->height + layout->rows - 1) / layout->rows;
    layout->stride = 3 * size.width;
    return true;
}

void MakeBlend(const PictureLayer& layer, const Palette& palette, Blend* blend) {
    // Holes cut through the layers show the picture's background.
    const Rgb& back = palette.background;
    const double opacity = layer.cut ? 1.0 : layer.look.a / 255.0;
    const double colour[3] = {(double)(layer.cut ? back.r : layer.look.r), (double)(layer.cut ? back.g : layer.look.g),
                              (double)(layer.cut ? back.b : layer.look.b)};
    for (int32_t c = 0; c < 3; ++c) {
        for (int32_t grey = 0; grey < 256; ++grey) {
            double cover = grey / 255.0 * opacity;
            for (int32_t below = 0; below < 256; ++below) {
                // With colour 200 at opacity 0.2, full grey over 100 gives 120. The result lies
                // between the two values, so it fits a byte.
                blend->values[c][grey][below] =
                    cover <= 0.0 ? (uint8_t)below : (uint8_t)std::lround(below + (colour[c] - below) * cover);
            }
        }
    }
}

// Nothing is clipped here: x + width must stay within the band's line. A null tile leaves the band
// as it is.
void LayTile(const uint8_t* tile, int32_t stride, int32_t width, int32_t rows, const Blend& blend, uint8_t* band,
             int64_t bandStride, int64_t x) {
    for (int32_t j = 0; tile && j < rows; ++j) {
        const uint8_t* from = tile + (int64_t)j * stride;
        uint8_t* to = band + j * bandStride + 3 * x;
        for (int32_t i = 0; i < width; ++i, to += 3) {
            uint32_t grey = from[i];
            if (grey == 0) continue;
            for (int32_t c = 0; c < 3; ++c) to[c] = blend.values[c][grey][to[c]];
        }
    }
}

int32_t WriteBands(const BandLayout& layout, const PictureSize& size, const Palette& palette, double dpi,
                   const std::vector<int64_t>& order, int64_t workers, PngWriter* writer, Progress& progress,
                   size_t file, const FillBand& fill) {
    PngPiece top, bottom;
    std::vector<PngPiece> pieces;
    std::vector<char> filled;
    try {
        // Sized before the threads start, so that each can store its own band's piece without the
        // lock.
        pieces.resize((size_t)layout.count);
        filled.assign((size_t)layout.count, 0);
        if (!MarginPiece(size.width, layout.margin, palette.background, &top) ||
            !MarginPiece(size.width, layout.margin, palette.background, &bottom)) {
            return -1;
        }
    } catch (const std::bad_alloc&) {
        return -1;
    }
    PngStream stream;
    if (!PngBegin(&stream, writer->file, size.width, size.height, dpi) || !PngPut(&stream, top)) {
        writer->systemError = stream.systemError;
        return -5;
    }
    std::atomic<int64_t> next{0};
    std::atomic<int32_t> failure{0};
    std::mutex writing;
    int64_t written = 0;  // bands written, under `writing`
    // Writes the bands that are done, in order, as far as they go.
    auto writeDone = [&] {
        std::lock_guard<std::mutex> lock(writing);
        for (; written < layout.count && filled[(size_t)written] && failure == 0; ++written) {
            if (!PngPut(&stream, pieces[(size_t)written])) {
                failure = -5;
                break;
            }
            pieces[(size_t)written] = PngPiece();
            // The last band may be short, hence the minimum. Bands fill the upper half of the
            // scale: 256 of 1500 rows give 585, all of them 1000.
            const int64_t rowsDone = std::min(layout.height, (written + 1) * layout.rows);
            progress.Set(file, 500 + (int32_t)(500.0 * (double)rowsDone / (double)layout.height));
        }
    };
    auto work = [&] {
        BandWork own;
        // The buffers come before the first band is taken, so a thread that gives up here leaves
        // no band unfilled.
        try {
            own.band.resize((size_t)(layout.stride * layout.rows));
            own.tileStride = cairo_format_stride_for_width(kTileFormat, kTileColumns);
            own.tile.resize((size_t)own.tileStride * (size_t)layout.rows);
        } catch (const std::bad_alloc&) {
            return;  // the other threads fill the bands; with none at all the picture fails below
        }
        // k is a place in `order`, not a band number; the atomic increment gives no place to two
        // threads.
        for (int64_t k = next++; k < layout.count && failure == 0; k = next++) {
            const int64_t b = order[(size_t)k];
            const int32_t rows = layout.RowsOf(b);
            // The buffer still holds this thread's previous band.
            FillBackground(own.band.data(), size.width * rows, palette.background);
            if (!fill(b, own) || !CompressRows(own.band.data(), rows, layout.stride, size.width, &pieces[(size_t)b])) {
                failure = -1;
                break;
            }
            {
                // Released before writeDone, which locks the same mutex and would otherwise
                // deadlock.
                std::lock_guard<std::mutex> lock(writing);
                filled[(size_t)b] = 1;
            }
            writeDone();
        }
    };
    // `written` and the stream are used without the lock after this call, so it must not return
    // while a thread is still working.
    pelxShareWork(std::min<int64_t>(workers, layout.count) - 1, work);
    if (failure == 0 && written < layout.count) failure = -1;  // no thread could fill
    if (failure != 0) {
        writer->systemError = stream.systemError;
        return failure;
    }
    if (!PngPut(&stream, bottom) || !PngFinish(&stream)) {
        writer->systemError = stream.systemError;
        return -5;
    }
    return 1;
}

// PNG files whose rows are filtered and compressed in bands side by side, each band on the
// thread that painted it, and written out in order: the compression of a large picture is no
// longer one thread's work after all the painting is done.
//
// Each band is a piece of the file's one zlib stream that stands on its own: it starts a deflate
// stream afresh (nothing in it refers back to an earlier band) and ends on a byte boundary
// without ending the stream, so that the pieces written one after the other are one stream,
// which the end of the file closes. Rows are filtered as libpng filters them by default (of the
// five filters, the one whose bytes sum least), except that the first row of a band, whose row
// above belongs to another band, chooses between None and Sub only.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

struct PngPiece {
    std::vector<uint8_t> bytes;  // deflated
    uint32_t adler = 1;          // Adler-32 of the filtered rows
    uint64_t length = 0;         // bytes of filtered rows
};

// Filters `count` rows of `width` 8-bit RGB pixels (row i at rows + i × stride) and compresses
// them into `piece`; false when zlib finds no room.
bool CompressRows(const uint8_t* rows, int32_t count, int64_t stride, int64_t width, PngPiece* piece);

// A PNG file of 8-bit RGB rows being written: its header, its pieces in order, and its end.
// Every step is false once a write has failed, with the system's reason in systemError.
struct PngStream {
    FILE* file = nullptr;
    uint32_t adler = 1;  // of all the filtered rows so far
    bool started = false;
    bool failed = false;
    int systemError = 0;
};

// The signature and the header, with the resolution when `dpi` is positive.
bool PngBegin(PngStream* stream, FILE* file, int64_t width, int64_t height, double dpi);
bool PngPut(PngStream* stream, const PngPiece& piece);
// Ends the zlib stream and the file.
bool PngFinish(PngStream* stream);

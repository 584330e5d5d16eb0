#include "cli/png_bands.h"

#include <zlib.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr int32_t kBytesPerPixel = 3;
// Deflate's fastest level: on board pictures, filtered, it makes files smaller than libpng's
// default level 6 did, in less than half the time. The strategy for filtered rows, a 32 KiB
// window.
constexpr int kLevel = 1;
constexpr int kMemoryLevel = 8;
constexpr int kWindowBits = 15;
constexpr size_t kOutputStep = 64 * 1024;

enum Filter : uint8_t { kNone, kSub, kUp, kAverage, kPaeth, kFilters };

uint8_t Paeth(uint8_t a, uint8_t b, uint8_t c) {
    int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return a;
    return pb <= pc ? b : c;
}

// The row filtered by `filter` into out (its filter byte first), and the sum libpng minimises:
// each byte taken as a signed difference.
template <Filter filter>
uint64_t FilterRowBy(const uint8_t* row, const uint8_t* above, int64_t bytes, uint8_t* out) {
    out[0] = filter;
    uint64_t sum = 0;
    for (int64_t i = 0; i < bytes; ++i) {
        uint8_t a = i >= kBytesPerPixel ? row[i - kBytesPerPixel] : 0;
        uint8_t b = filter >= kUp ? above[i] : 0;
        uint8_t c = filter == kPaeth && i >= kBytesPerPixel ? above[i - kBytesPerPixel] : 0;
        uint8_t predicted = filter == kSub ? a : filter == kUp ? b : filter == kAverage ? (uint8_t)((a + b) / 2)
                          : filter == kPaeth ? Paeth(a, b, c) : 0;
        uint8_t v = (uint8_t)(row[i] - predicted);
        out[i + 1] = v;
        sum += v < 128 ? v : 256 - v;
    }
    return sum;
}

uint64_t FilterRow(int filter, const uint8_t* row, const uint8_t* above, int64_t bytes, uint8_t* out) {
    switch (filter) {
        case kSub: return FilterRowBy<kSub>(row, above, bytes, out);
        case kUp: return FilterRowBy<kUp>(row, above, bytes, out);
        case kAverage: return FilterRowBy<kAverage>(row, above, bytes, out);
        case kPaeth: return FilterRowBy<kPaeth>(row, above, bytes, out);
        default: return FilterRowBy<kNone>(row, above, bytes, out);
    }
}

// Runs deflate over `size` bytes with `flush`, appending what it gives to the piece; `scratch`
// holds kOutputStep bytes.
bool Deflate(z_stream* z, const uint8_t* data, size_t size, int flush, uint8_t* scratch, PngPiece* piece) {
    z->next_in = const_cast<Bytef*>(data);
    z->avail_in = (uInt)size;
    do {
        z->next_out = scratch;
        z->avail_out = (uInt)kOutputStep;
        int result = deflate(z, flush);
        if (result != Z_OK && result != Z_BUF_ERROR && result != Z_STREAM_END) return false;
        piece->bytes.insert(piece->bytes.end(), scratch, scratch + (kOutputStep - z->avail_out));
    } while (z->avail_out == 0);
    return true;
}

bool Write(PngStream* stream, const void* data, size_t size) {
    if (stream->failed) return false;
    if (size > 0 && std::fwrite(data, 1, size, stream->file) != size) {
        stream->failed = true;
        stream->systemError = errno;
        return false;
    }
    return true;
}

void PutBig(uint8_t* to, uint32_t value) {
    to[0] = (uint8_t)(value >> 24);
    to[1] = (uint8_t)(value >> 16);
    to[2] = (uint8_t)(value >> 8);
    to[3] = (uint8_t)value;
}

// A chunk of `type` whose data is `head` followed by `data`.
bool WriteChunk(PngStream* stream, const char* type, const uint8_t* head, size_t headSize, const uint8_t* data,
                size_t size) {
    uint8_t frame[8];
    PutBig(frame, (uint32_t)(headSize + size));
    std::memcpy(frame + 4, type, 4);
    uLong crc = crc32(0, frame + 4, 4);
    if (headSize > 0) crc = crc32(crc, head, (uInt)headSize);
    if (size > 0) crc = crc32(crc, data, (uInt)size);
    uint8_t check[4];
    PutBig(check, (uint32_t)crc);
    return Write(stream, frame, 8) && Write(stream, head, headSize) && Write(stream, data, size) && Write(stream, check, 4);
}

}  // namespace

bool CompressRows(const uint8_t* rows, int32_t count, int64_t stride, int64_t width, PngPiece* piece) {
    const int64_t bytes = kBytesPerPixel * width;
    z_stream z = {};
    if (deflateInit2(&z, kLevel, Z_DEFLATED, -kWindowBits, kMemoryLevel, Z_FILTERED) != Z_OK) return false;
    bool done = true;
    try {
        std::vector<uint8_t> trial((size_t)(bytes + 1)), best((size_t)(bytes + 1)), scratch(kOutputStep);
        for (int32_t j = 0; j < count && done; ++j) {
            const uint8_t* row = rows + j * stride;
            const uint8_t* above = j > 0 ? row - stride : nullptr;
            uint64_t least = UINT64_MAX;
            for (int filter = kNone; filter < (above ? kFilters : kUp); ++filter) {
                uint64_t sum = FilterRow(filter, row, above, bytes, trial.data());
                if (sum < least) {
                    least = sum;
                    best.swap(trial);
                }
            }
            piece->adler = (uint32_t)adler32(piece->adler, best.data(), (uInt)best.size());
            piece->length += best.size();
            done = Deflate(&z, best.data(), best.size(), Z_NO_FLUSH, scratch.data(), piece);
        }
        done = done && Deflate(&z, nullptr, 0, Z_SYNC_FLUSH, scratch.data(), piece);
    } catch (const std::bad_alloc&) {
        done = false;
    }
    deflateEnd(&z);
    return done;
}

bool PngBegin(PngStream* stream, FILE* file, int64_t width, int64_t height, double dpi) {
    stream->file = file;
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    uint8_t header[13] = {};
    PutBig(header, (uint32_t)width);
    PutBig(header + 4, (uint32_t)height);
    header[8] = 8;  // bits per sample
    header[9] = 2;  // RGB
    if (!Write(stream, kSignature, 8) || !WriteChunk(stream, "IHDR", header, 13, nullptr, 0)) return false;
    if (dpi > 0.0) {
        uint8_t resolution[9];
        uint32_t perMetre = (uint32_t)std::lround(dpi / 0.0254);
        PutBig(resolution, perMetre);
        PutBig(resolution + 4, perMetre);
        resolution[8] = 1;  // per metre
        if (!WriteChunk(stream, "pHYs", resolution, 9, nullptr, 0)) return false;
    }
    return true;
}

bool PngPut(PngStream* stream, const PngPiece& piece) {
    // The zlib stream's header: deflate with a 32 KiB window, the fastest level.
    static const uint8_t kZlibHeader[2] = {0x78, 0x01};
    bool first = !stream->started;
    if (!first && piece.bytes.empty()) return !stream->failed;
    stream->started = true;
    stream->adler = (uint32_t)adler32_combine(stream->adler, piece.adler, (z_off_t)piece.length);
    return WriteChunk(stream, "IDAT", kZlibHeader, first ? 2 : 0, piece.bytes.data(), piece.bytes.size());
}

bool PngFinish(PngStream* stream) {
    // The stream's last block: an empty final one, as deflate ends a stream with nothing left.
    PngPiece end;
    z_stream z = {};
    if (deflateInit2(&z, kLevel, Z_DEFLATED, -kWindowBits, kMemoryLevel, Z_FILTERED) != Z_OK) return false;
    bool made = false;
    try {
        std::vector<uint8_t> scratch(kOutputStep);
        made = Deflate(&z, nullptr, 0, Z_FINISH, scratch.data(), &end);
        uint8_t check[4];
        PutBig(check, stream->adler);
        end.bytes.insert(end.bytes.end(), check, check + 4);
    } catch (const std::bad_alloc&) {
        made = false;
    }
    deflateEnd(&z);
    if (!made) return false;
    end.adler = 1;
    end.length = 0;
    return PngPut(stream, end) && WriteChunk(stream, "IEND", nullptr, 0, nullptr, 0);
}

// Bitmaps and drawing surfaces. Pixels are stored like a device-independent bitmap: rows from the
// bottom line of the picture up, each row padded to a multiple of four bytes, pixels in
// blue-green-red order. The storage is a tagged block, so that it shows among a call's
// outstanding blocks and an injected allocation fault reaches it.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_set>

#include "ostrand_ext.h"

struct OstSurface {
    OstBitmap* bitmap;
};

namespace {

constexpr const HostWChar* kModule = u"ostrand/bitmap";

constexpr int32_t kOutOfMemory = -1;
constexpr int32_t kInvalidSize = -9;

// A bitmap's storage is one block, whose size is an int32 like every block's: stride × height
// must stay at or below 2^31 − 1 bytes.
constexpr int64_t kMaxStorage = INT32_MAX;

// The record must hold the fields this library keeps, up to and including the pixel pointer.
constexpr int32_t kMinRecordSize = (int32_t)(offsetof(OstBitmap, bits) + sizeof(uint8_t*));

// Only the depths the painter writes are stored.
bool SupportedDepth(int32_t bitsPerPixel)
{
    return bitsPerPixel == 24 || bitsPerPixel == 32;
}

// Bytes per row in 64 bits, or -1 when width or depth is invalid.
int64_t Stride(int32_t width, int32_t bitsPerPixel)
{
    if (width < 0 || bitsPerPixel <= 0) {
        return -1;
    }
    return ((int64_t)bitsPerPixel * width + 31) / 32 * 4;
}

struct SurfaceSet {
    std::mutex mutex;
    std::unordered_set<OstSurface*> live;
};

SurfaceSet& TheSurfaces()
{
    static SurfaceSet* surfaces = new SurfaceSet;
    return *surfaces;
}

void FillRow(uint8_t* row, int32_t width, int32_t bytesPerPixel, uint32_t colour)
{
    const uint8_t red = colour & 0xFF, green = (colour >> 8) & 0xFF, blue = (colour >> 16) & 0xFF;
    for (int32_t x = 0; x < width; x++, row += bytesPerPixel) {
        row[0] = blue;
        row[1] = green;
        row[2] = red;
        if (bytesPerPixel == 4) {
            row[3] = 0;
        }
    }
}

}  // namespace

// Clears the record and sets its size, dimensions, depth and bytes per line. A width or depth
// that gives no valid stride, or a stride beyond the int32 range, leaves bytes per line 0;
// ostBitmapAllocate rejects such a record.
void HOSTCALL ostBitmapInit(OstBitmap* bitmap, int32_t recordSize, int32_t width, int32_t height, int32_t bitsPerPixel)
{
    if (!bitmap) {
        return;
    }
    std::memset(bitmap, 0, (size_t)std::clamp<int32_t>(recordSize, kMinRecordSize, (int32_t)sizeof(OstBitmap)));
    bitmap->recordSize = recordSize;
    bitmap->width = width;
    bitmap->height = height;
    bitmap->bitsPerPixel = bitsPerPixel;
    int64_t stride = Stride(width, bitsPerPixel);
    bitmap->bytesPerLine = stride >= 0 && stride <= INT32_MAX ? (int32_t)stride : 0;
}

// Gives the record its pixel storage (not cleared): 1, kInvalidSize for a negative width or
// height, an unsupported depth or a short record, kOutOfMemory when the storage would exceed
// kMaxStorage or cannot be allocated. Storage it held before is released first. A bitmap with
// no pixels gets an empty block, so that a surface can still be made on it. The mode is not used.
int32_t HOSTCALL ostBitmapAllocate(OstBitmap* bitmap, int32_t mode)
{
    (void)mode;
    if (!bitmap) {
        return kInvalidSize;
    }
    ostBitmapFree(bitmap);
    if (bitmap->recordSize < kMinRecordSize || bitmap->width < 0 || bitmap->height < 0 ||
        !SupportedDepth(bitmap->bitsPerPixel)) {
        return kInvalidSize;
    }
    int64_t stride = Stride(bitmap->width, bitmap->bitsPerPixel);
    if (stride > kMaxStorage || stride * bitmap->height > kMaxStorage) {
        return kOutOfMemory;
    }
    bitmap->bytesPerLine = (int32_t)stride;
    bitmap->bits = (uint8_t*)ostAlloc(1, (int32_t)(stride * bitmap->height), __LINE__, kModule);
    return bitmap->bits ? 1 : kOutOfMemory;
}

// Releases the storage; a bitmap without storage is left alone.
void HOSTCALL ostBitmapFree(OstBitmap* bitmap)
{
    if (bitmap && bitmap->bits) {
        ostFree(bitmap->bits, __LINE__, kModule);
        bitmap->bits = nullptr;
    }
}

// Colour 0x00BBGGRR (red in the lowest byte) in every pixel; row padding becomes 0.
void HOSTCALL ostBitmapFill(OstBitmap* bitmap, uint32_t colour)
{
    if (!bitmap || !bitmap->bits) {
        return;
    }
    const int32_t bytesPerPixel = bitmap->bitsPerPixel / 8;
    for (int32_t y = 0; y < bitmap->height; y++) {
        uint8_t* row = bitmap->bits + (int64_t)y * bitmap->bytesPerLine;
        std::memset(row, 0, (size_t)bitmap->bytesPerLine);
        FillRow(row, bitmap->width, bytesPerPixel, colour);
    }
}

// A surface is made only on a bitmap with storage; 0 otherwise.
OstDc HOSTCALL ostDcCreate(OstBitmap* bitmap)
{
    if (!bitmap || !bitmap->bits) {
        return nullptr;
    }
    OstSurface* surface = new (std::nothrow) OstSurface{bitmap};
    if (!surface) {
        return nullptr;
    }
    SurfaceSet& surfaces = TheSurfaces();
    std::lock_guard<std::mutex> lock(surfaces.mutex);
    try {
        surfaces.live.insert(surface);
    } catch (const std::bad_alloc&) {
        delete surface;
        return nullptr;
    }
    return surface;
}

// Deleting a surface that is not live stops the program, like releasing a foreign block.
void HOSTCALL ostDcDelete(OstDc surface)
{
    if (!surface) {
        return;
    }
    {
        SurfaceSet& surfaces = TheSurfaces();
        std::lock_guard<std::mutex> lock(surfaces.mutex);
        if (surfaces.live.erase(surface) == 0) {
            std::fprintf(stderr, "ostrand: ostDcDelete of %p: not a live surface; deleted twice or never created\n",
                         (void*)surface);
            std::abort();
        }
    }
    delete surface;
}

void HOSTCALL ostBitmapAccess(OstBitmap* bitmap)
{
    if (bitmap) {
        bitmap->accessCount++;
    }
}

void HOSTCALL ostBitmapRelease(OstBitmap* bitmap)
{
    if (bitmap && bitmap->accessCount > 0) {
        bitmap->accessCount--;
    }
}

// Copies up to byteCount bytes of stored row `row` (0 = bottom line); a row outside the bitmap,
// or a bitmap without storage, leaves the buffer untouched.
void HOSTCALL ostBitmapGetRow(OstBitmap* bitmap, void* buffer, int32_t row, int32_t byteCount)
{
    if (!bitmap || !bitmap->bits || !buffer || row < 0 || row >= bitmap->height) {
        return;
    }
    int32_t count = std::min(byteCount, bitmap->bytesPerLine);
    if (count > 0) {
        std::memcpy(buffer, bitmap->bits + (int64_t)row * bitmap->bytesPerLine, (size_t)count);
    }
}

// Null for a surface that is not live.
OstBitmap* ostxSurfaceBitmap(OstDc surface)
{
    SurfaceSet& surfaces = TheSurfaces();
    std::lock_guard<std::mutex> lock(surfaces.mutex);
    return surfaces.live.count(surface) ? surface->bitmap : nullptr;
}

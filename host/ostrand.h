// Kernel library of the host: tagged memory, files, bitmaps and drawing surfaces.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hostcall.h"

#pragma pack(push, 4)

// The 208-byte bitmap record. The filter reads height and bytes per line, copies field 52 and
// writes the resolution fields of the host's bitmap; everything else belongs to the library.
struct OstBitmap {
    int32_t recordSize;      // 0
    int32_t bitsPerPixel;    // 4
    int32_t width;           // 8
    int32_t reserved12;      // 12
    int32_t height;          // 16
    int32_t reserved20;      // 20
    int32_t bytesPerLine;    // 24
    int32_t reserved28[6];   // 28
    int32_t hostField52;     // 52
    int32_t accessCount;     // 56
    int32_t reserved60[3];   // 60
    int32_t hResolution;     // 72
    int32_t vResolution;     // 76
    uint8_t* bits;           // 80: rows bottom-up, blue-green-red
    uint8_t reserved84[124]; // 84
};

#pragma pack(pop)

#if HOST_32BIT
static_assert(sizeof(OstBitmap) == 208);
static_assert(offsetof(OstBitmap, height) == 16);
static_assert(offsetof(OstBitmap, bytesPerLine) == 24);
static_assert(offsetof(OstBitmap, hostField52) == 52);
static_assert(offsetof(OstBitmap, hResolution) == 72);
static_assert(offsetof(OstBitmap, vResolution) == 76);
#endif

// Size the filter passes for a bitmap record: 208 on the 32-bit target.
constexpr int32_t kOstBitmapRecordSize = (int32_t)sizeof(OstBitmap);

// A drawing surface on a bitmap; opaque to the filter.
typedef struct OstSurface* OstDc;

// Low-level open flags and permissions of the C runtime, as the filter passes them.
constexpr int32_t kOstOpenRead = 0x4000;         // text, read only
constexpr int32_t kOstOpenWrite = 0x4302;        // text, create, truncate, read and write
constexpr int32_t kOstPermRead = 0x100;
constexpr int32_t kOstPermWrite = 0x80;
constexpr int32_t kOstSeekStart = 0;
constexpr int32_t kOstSeekEnd = 2;

// Where the host's contract is silent, the filter chooses as follows; the argument bytes in
// host/ostrand.def follow these declarations.
// - ostFree and ostRealloc are only ever handed blocks that ostAlloc or ostRealloc gave, never
//   null: a part that was never allocated is not released, and a first block is allocated.
// - ostFileRead may give fewer bytes than asked before the end of the file (a text-mode read
//   that turns CR LF into LF does); only 0 means the end. The reader uses the count it is given.
// - Colours (ostBitmapFill) are passed by value as 0x00BBGGRR; records by pointer.
// - Text mode (0x4000 in the flags) turns CR LF into LF on reads, and only there: writes are
//   never translated, because the writer puts its own CR LF between statements, and the size
//   found by a seek to the end is the file's own. A control-Z is read like any other byte.
// - ostFileClose reports a write that was buffered and then lost, so that a save can fail.
extern "C" {

// Memory: every block carries its source tag (line, module). Blocks are not cleared.
HOST_EXPORT void* HOSTCALL ostAlloc(int32_t countA, int32_t countB, int32_t line, const HostWChar* module);
HOST_EXPORT void* HOSTCALL ostRealloc(void* block, int32_t newSize, int32_t line, const HostWChar* module);
HOST_EXPORT void HOSTCALL ostFree(void* block, int32_t line, const HostWChar* module);
HOST_EXPORT void HOSTCALL ostMemSet(void* block, int32_t value, int32_t count);
HOST_EXPORT void HOSTCALL ostMemCopy(void* destination, const void* source, int32_t count);

// Files: handles are small integers; -1 is failure. Writes may be buffered until the close.
HOST_EXPORT int32_t HOSTCALL ostFileOpen(const char* name, int32_t flags, int32_t permission);
HOST_EXPORT int32_t HOSTCALL ostFileRead(int32_t handle, void* buffer, int32_t count);
HOST_EXPORT int32_t HOSTCALL ostFileSeek(int32_t handle, int32_t offset, int32_t origin);
HOST_EXPORT int32_t HOSTCALL ostFileWrite(int32_t handle, const void* buffer, int32_t count);
HOST_EXPORT int32_t HOSTCALL ostFileClose(int32_t handle);  // 0, or -1 when written bytes were lost

// Bitmaps and drawing surfaces.
HOST_EXPORT void HOSTCALL ostBitmapInit(OstBitmap* bitmap, int32_t recordSize, int32_t width, int32_t height, int32_t bitsPerPixel);
HOST_EXPORT int32_t HOSTCALL ostBitmapAllocate(OstBitmap* bitmap, int32_t mode);
HOST_EXPORT void HOSTCALL ostBitmapFree(OstBitmap* bitmap);
HOST_EXPORT void HOSTCALL ostBitmapFill(OstBitmap* bitmap, uint32_t colour);
HOST_EXPORT OstDc HOSTCALL ostDcCreate(OstBitmap* bitmap);
HOST_EXPORT void HOSTCALL ostDcDelete(OstDc surface);
HOST_EXPORT void HOSTCALL ostBitmapAccess(OstBitmap* bitmap);
HOST_EXPORT void HOSTCALL ostBitmapGetRow(OstBitmap* bitmap, void* buffer, int32_t row, int32_t byteCount);
HOST_EXPORT void HOSTCALL ostBitmapRelease(OstBitmap* bitmap);

}  // extern "C"

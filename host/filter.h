// The filter's three exports and the host records they take.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hostcall.h"
#include "ostrand.h"
#include "pellumin.h"

#pragma pack(push, 4)

struct Resolution {
    int32_t reserved0;       // 0
    int32_t horizontal;      // 4
    int32_t vertical;        // 8
};

struct FileInfo {
    int32_t reserved0;             // 0
    int32_t formatNumber;          // 4: 169
    uint8_t reserved8[1024];       // 8
    int32_t width;                 // 1032
    int32_t height;                // 1036
    int32_t bitsPerPixel;          // 1040
    int32_t reserved1044;          // 1044
    uint32_t imageSize;            // 1048
    HostWChar compression[20];     // 1052
    int32_t countField1;           // 1092
    int32_t countField2;           // 1096
    int32_t reserved1100[2];       // 1100
    int32_t hResolution;           // 1108
    int32_t vResolution;           // 1112
};

struct InfoRequest {
    int32_t reserved0[2];          // 0
    int32_t fileHandle;            // 8
    FileInfo* fileInfo;            // 12
    int32_t reserved16[5];         // 16
    Resolution* resolution;        // 36
    int32_t reserved40[3];         // 40
    int32_t width;                 // 52
    int32_t height;                // 56
    int32_t sizeQuerySwitch;       // 60
};

// Row callback of a bitmap load: callee-cleans, seven 32-bit arguments.
typedef int32_t(HOSTCALL* FltRowCallback)(int32_t callbackValue, OstBitmap* bitmap, uint8_t* row,
                                          int32_t flags, int32_t rowNumber, int32_t rowCount, void* userData);

struct LoadRequest {
    const char* fileName;          // 0
    OstBitmap* hostBitmap;         // 4
    int32_t reserved8;             // 8
    FltRowCallback rowCallback;    // 12
    void* userData;                // 16
    int32_t reserved20[7];         // 20
    int32_t width;                 // 48
    int32_t height;                // 52
    int32_t callbackValue;         // 56
    int32_t reserved60[7];         // 60
    int32_t paintOption;           // 88
    PelDrawing* drawing;           // 92
    uint8_t reserved96[1936];      // 96
    int32_t loadMode;              // 2032: 0 bitmap, 1 vector
    int32_t reserved2036[3];       // 2036
    Resolution* resolution;        // 2048
};

struct SaveRequest {
    const char* fileName;          // 0
    int32_t reserved4[15];         // 4
    int32_t formatField;           // 64: must be 1
    int32_t reserved68[2];         // 68
    PelDrawing* drawing;           // 76
};

#pragma pack(pop)

#if HOST_32BIT
static_assert(offsetof(Resolution, horizontal) == 4 && offsetof(Resolution, vertical) == 8);
static_assert(offsetof(FileInfo, formatNumber) == 4);
static_assert(offsetof(FileInfo, width) == 1032 && offsetof(FileInfo, height) == 1036);
static_assert(offsetof(FileInfo, bitsPerPixel) == 1040 && offsetof(FileInfo, imageSize) == 1048);
static_assert(offsetof(FileInfo, compression) == 1052 && offsetof(FileInfo, countField1) == 1092);
static_assert(offsetof(FileInfo, countField2) == 1096 && offsetof(FileInfo, hResolution) == 1108);
static_assert(offsetof(FileInfo, vResolution) == 1112);
static_assert(offsetof(InfoRequest, fileHandle) == 8 && offsetof(InfoRequest, fileInfo) == 12);
static_assert(offsetof(InfoRequest, resolution) == 36 && offsetof(InfoRequest, width) == 52);
static_assert(offsetof(InfoRequest, height) == 56 && offsetof(InfoRequest, sizeQuerySwitch) == 60);
static_assert(offsetof(LoadRequest, hostBitmap) == 4 && offsetof(LoadRequest, rowCallback) == 12);
static_assert(offsetof(LoadRequest, userData) == 16 && offsetof(LoadRequest, width) == 48);
static_assert(offsetof(LoadRequest, height) == 52 && offsetof(LoadRequest, callbackValue) == 56);
static_assert(offsetof(LoadRequest, paintOption) == 88 && offsetof(LoadRequest, drawing) == 92);
static_assert(offsetof(LoadRequest, loadMode) == 2032 && offsetof(LoadRequest, resolution) == 2048);
static_assert(offsetof(SaveRequest, formatField) == 64 && offsetof(SaveRequest, drawing) == 76);
#endif

extern "C" {

HOST_EXPORT int32_t HOSTCALL fltInfo(InfoRequest* request);
HOST_EXPORT int32_t HOSTCALL fltLoad(LoadRequest* request);
HOST_EXPORT int32_t HOSTCALL fltSave(SaveRequest* request);

}  // extern "C"

// The filter's exports and raster delivery.
#include "entry.h"
#include "reader.h"
#include "tool.h"
#include "writer.h"

static const HostWChar kModule[] = u"Common/gbr";

constexpr int32_t kFormatNumber = 169;
constexpr int32_t kBitsPerPixel = 24;
constexpr int32_t kDefaultQuerySize = 400;

// Bytes of one row padded to four bytes, times the rows, in unsigned 32-bit arithmetic as the
// host computes it: a negative width or height wraps rather than failing.
static uint32_t ImageSize(int32_t width, int32_t height)
{
    uint32_t stride = (((uint32_t)kBitsPerPixel * (uint32_t)width + 31u) / 8u) & ~3u;
    return stride * (uint32_t)height;
}

void FillFileInfo(FileInfo* info, const InfoRequest* request)
{
    static const HostWChar kCompression[] = u"None";
    info->formatNumber = kFormatNumber;
    info->countField1 = 1;
    info->countField2 = 1;
    info->width = request->width;
    info->height = request->height;
    info->hResolution = request->resolution->horizontal;
    info->vResolution = request->resolution->vertical;
    info->bitsPerPixel = kBitsPerPixel;
    info->imageSize = ImageSize(request->width, request->height);
    ostMemSet(info->compression, 0, (int32_t)sizeof info->compression);
    for (int32_t i = 0; kCompression[i] != 0; i++) info->compression[i] = kCompression[i];
}

// Probes the file the host has opened: parses it without making objects and fills the file
// information. Returns 1, the parse's result when it is not 1, or the size query's result.
static int32_t Probe(InfoRequest* request, const ReaderOptions* options, ReaderReport* report)
{
    // The records the probe writes to or copies from must be there; the host always gives them.
    if (request == nullptr || request->fileInfo == nullptr || request->resolution == nullptr) return -9;
    ostFileSeek(request->fileHandle, 0, kOstSeekStart);
    ReaderContext context;
    ostMemSet(&context, 0, (int32_t)sizeof context);
    context.ownsDrawing = 1;
    context.emitFlag = 0;
    context.options = options;
    context.report = report;
    int32_t result = ParseFile(&context, request->fileHandle);
    if (result != 1) {
        ReaderTeardown(&context);
        return result;
    }
    int32_t width = request->width < 1 ? kDefaultQuerySize : request->width;
    int32_t height = request->height < 1 ? kDefaultQuerySize : request->height;
    if (request->sizeQuerySwitch != 1) result = pelQuerySize(context.drawing, request->sizeQuerySwitch, &width, &height);
    ReaderTeardown(&context);
    FillFileInfo(request->fileInfo, request);
    return result;
}

// Loads a file by name into the host's vector drawing (load mode 1) or into the host's bitmap
// through the row callback (load mode 0).
static int32_t Load(LoadRequest* request, const ReaderOptions* options, ReaderReport* report)
{
    // No request at all is the plainest wrong request.
    if (request == nullptr) return -9;
    ReaderContext context;
    ostMemSet(&context, 0, (int32_t)sizeof context);
    context.options = options;
    context.report = report;
    const bool vectorMode = request->loadMode == 1;
    int32_t savedOptionWord = 0;
    if (vectorMode) {
        if (request->drawing == nullptr) return -13;
        context.ownsDrawing = 0;
        context.drawing = request->drawing;
        savedOptionWord = request->drawing->optionWord;
        pelBeginLoad(request->drawing, 0);
    } else if (request->loadMode == 0) {
        // Delivery needs the host's bitmap, its callback and the resolution to copy.
        if (request->hostBitmap == nullptr || request->rowCallback == nullptr || request->resolution == nullptr)
            return -9;
        context.ownsDrawing = 1;
    } else {
        return -9;
    }
    context.emitFlag = 1;

    int32_t handle = ostFileOpen(request->fileName, kOstOpenRead, kOstPermRead);
    if (handle == -1) {
        if (vectorMode) request->drawing->optionWord = savedOptionWord;
        return -14;
    }
    int32_t result = ParseFile(&context, handle);
    ostFileClose(handle);

    if (result != 1) {
        if (vectorMode) {
            request->drawing->optionWord = savedOptionWord;
            context.drawing = nullptr;
        }
        ReaderTeardown(&context);
        return result;
    }
    if (vectorMode) {
        request->drawing->optionWord = savedOptionWord;
        pelFinishStep1(request->drawing, nullptr, 0);
        pelFinishStep2(request->drawing, 0);
        result = pelFinishStep3(request->drawing, 0);
        context.drawing = nullptr;
        ReaderTeardown(&context);
        return result;
    }
    return RenderAndDeliver(request, &context);
}

extern "C" HOST_EXPORT int32_t HOSTCALL fltInfo(InfoRequest* request) { return Probe(request, nullptr, nullptr); }

extern "C" HOST_EXPORT int32_t HOSTCALL fltLoad(LoadRequest* request) { return Load(request, nullptr, nullptr); }

int32_t ToolInfo(InfoRequest* request, const ReaderOptions* options, ReaderReport* report)
{
    return Probe(request, options, report);
}

int32_t ToolLoad(LoadRequest* request, const ReaderOptions* options, ReaderReport* report)
{
    return Load(request, options, report);
}

// Writes the host's vector drawing to a file by name.
extern "C" HOST_EXPORT int32_t HOSTCALL fltSave(SaveRequest* request)
{
    // No request at all is the plainest wrong request.
    if (request == nullptr) return -9;
    if (request->formatField != 1) return -9;
    if (request->drawing == nullptr) return -13;
    return SaveDrawing(request->drawing, request->fileName);
}

int32_t ToolSave(SaveRequest* request, const WriterOptions* options, WriterReport* report)
{
    if (report != nullptr) ostMemSet(report, 0, (int32_t)sizeof *report);
    if (request == nullptr || request->formatField != 1) return -9;
    if (request->drawing == nullptr) return -13;
    return SaveDrawingWith(request->drawing, request->fileName, options, report);
}

// ---- Raster delivery ----

static void TearDownContext(void* context) { ReaderTeardown((ReaderContext*)context); }

// Paints the context's drawing into a new 24-bit bitmap of the request's size, releases the
// context (and with it the drawing) and hands the rows to the host's callback. Returns the
// delivery's result, or the code of the step that failed; everything is released on every path.
int32_t RenderAndDeliver(LoadRequest* request, ReaderContext* context)
{
    return PaintAndDeliver(request, context->drawing, TearDownContext, context);
}

int32_t PaintAndDeliver(LoadRequest* request, PelDrawing* drawing, void (*release)(void* owner), void* owner)
{
    OstBitmap* bitmap = (OstBitmap*)ostAlloc(1, kOstBitmapRecordSize, GBR_TAG);
    if (bitmap == nullptr) {
        release(owner);
        return -1;
    }
    ostMemSet(bitmap, 0, kOstBitmapRecordSize);
    ostBitmapInit(bitmap, kOstBitmapRecordSize, request->width, request->height, kBitsPerPixel);
    bitmap->hostField52 = request->hostBitmap->hostField52;
    int32_t result = ostBitmapAllocate(bitmap, 1);
    if (result != 1) {
        release(owner);
        ReleaseBlock(bitmap, GBR_TAG);
        return result;
    }
    OstDc surface = ostDcCreate(bitmap);
    if (surface == nullptr) {
        release(owner);
        ostBitmapFree(bitmap);
        ReleaseBlock(bitmap, GBR_TAG);
        return -1;
    }
    ostBitmapFill(bitmap, 0);

    pelFinishStep1(drawing, nullptr, 0);
    pelFinishStep2(drawing, 0);
    pelFinishStep3(drawing, 0);
    // The painting rectangle is filled field by field rather than through the system's
    // rectangle setter, whose library the filter does not import.
    drawing->paintRect.left = 0;
    drawing->paintRect.top = 0;
    drawing->paintRect.right = request->width;
    drawing->paintRect.bottom = request->height;
    PelIntPoint origin = {0, 0};
    pelSetOrigin(drawing, &origin);
    if (request->paintOption == 1) drawing->paintOption = 1;
    pelPaint(surface, drawing, 1);
    ostDcDelete(surface);
    release(owner);

    OstBitmap* host = request->hostBitmap;
    host->hResolution = request->resolution->horizontal;
    host->vResolution = request->resolution->vertical;
    host->hostField52 = 1;
    result = DeliverRows(bitmap, request->callbackValue, host, request->rowCallback, request->userData);
    ostBitmapFree(bitmap);
    ReleaseBlock(bitmap, GBR_TAG);
    return result;
}

// Hands the bitmap to `callback` one row at a time, the bitmap's last row first, numbering the
// rows from 0. Returns 1 when every row was taken, the callback's first result other than 1, or
// -1 when the row buffer cannot be allocated.
int32_t DeliverRows(OstBitmap* bitmap, int32_t callbackValue, OstBitmap* hostBitmap, FltRowCallback callback,
                    void* userData)
{
    const int32_t rowBytes = bitmap->bytesPerLine;
    const int32_t height = bitmap->height;
    uint8_t* row = (uint8_t*)ostAlloc(1, rowBytes, GBR_TAG);
    if (row == nullptr) return -1;
    ostMemSet(row, 0, rowBytes);
    ostBitmapAccess(bitmap);
    int32_t result = 1;
    for (int32_t i = 0; i < height; i++) {
        ostBitmapGetRow(bitmap, row, height - 1 - i, rowBytes);
        int32_t flags = 3;
        if (i == 0) flags += 4;
        if (i == height - 1) flags += 8;
        result = callback(callbackValue, hostBitmap, row, flags, i, 1, userData);
        if (result != 1) break;
    }
    ostBitmapRelease(bitmap);
    ReleaseBlock(row, GBR_TAG);
    return result;
}

#include "cli/png_writer.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <new>

#include "cli/drawing.h"
#include "cli/streams.h"

namespace {

constexpr double kDefaultDpi = 96.0;

void PngError(png_structp png, png_const_charp message) {
    PngWriter* writer = (PngWriter*)png_get_error_ptr(png);
    // A failed write of the file comes here with its errno still set.
    if (writer->systemError == 0) writer->systemError = errno;
    std::snprintf(writer->error, sizeof writer->error, "%s", message);
    png_longjmp(png, 1);
}

void PngWarning(png_structp, png_const_charp) {}

void FillBackground(RowSink& sink) {
    for (int64_t i = 0; i < sink.size.width; ++i) {
        sink.line[3 * i] = sink.palette->background.r;
        sink.line[3 * i + 1] = sink.palette->background.g;
        sink.line[3 * i + 2] = sink.palette->background.b;
    }
}

// Rows arrive top line first, blue-green-red. The first one starts the file, so that a load
// that fails before any row leaves no half-written header behind to explain.
int32_t HOSTCALL TakeRow(int32_t, OstBitmap*, uint8_t* row, int32_t, int32_t rowNumber, int32_t, void* user) {
    RowSink& sink = *(RowSink*)user;
    if (!sink.started) {
        sink.started = true;
        // The line waits for the first row: by then the filter has made its bitmap of the same
        // width, so a picture too large for memory is refused by that allocation first.
        try {
            sink.line.resize((size_t)(3 * sink.size.width));
        } catch (const std::bad_alloc&) {
            sink.failed = true;
            sink.stopCode = -1;
            return -1;
        }
        if (!PngStart(sink.writer, (int32_t)sink.size.width, (int32_t)sink.size.height, sink.dpi) || !MarginRows(sink)) {
            sink.failed = true;
            sink.stopCode = -5;
            return 0;
        }
        FillBackground(sink);
    }
    uint8_t* to = sink.line.data() + 3 * (int64_t)sink.margin;
    for (int32_t i = 0; i < sink.pictureWidth; ++i, row += 3, to += 3) {
        Rgb shown = sink.palette->byIntensity[std::max({row[0], row[1], row[2]})];
        to[0] = shown.r;
        to[1] = shown.g;
        to[2] = shown.b;
    }
    if (!PngRow(sink.writer, sink.line.data())) {
        sink.failed = true;
        sink.stopCode = -5;
        return 0;
    }
    sink.progress->Set(sink.file, 500 + (int32_t)(500.0 * (rowNumber + 1) / sink.pictureHeight));
    return 1;
}

}  // namespace

bool PngStart(PngWriter* writer, int32_t width, int32_t height, double dpi) {
    if (setjmp(png_jmpbuf(writer->png))) return false;
    png_init_io(writer->png, writer->file);
    png_set_IHDR(writer->png, writer->info, (png_uint_32)width, (png_uint_32)height, 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (dpi > 0.0) {
        png_uint_32 perMetre = (png_uint_32)std::lround(dpi / 0.0254);
        png_set_pHYs(writer->png, writer->info, perMetre, perMetre, PNG_RESOLUTION_METER);
    }
    png_write_info(writer->png, writer->info);
    return true;
}

bool PngRow(PngWriter* writer, const uint8_t* row) {
    if (setjmp(png_jmpbuf(writer->png))) return false;
    png_write_row(writer->png, row);
    return true;
}

bool PngEnd(PngWriter* writer) {
    if (setjmp(png_jmpbuf(writer->png))) return false;
    png_write_end(writer->png, writer->info);
    return true;
}

bool MarginRows(RowSink& sink) {
    FillBackground(sink);
    for (int32_t i = 0; i < sink.margin; ++i) {
        if (!PngRow(sink.writer, sink.line.data())) return false;
    }
    return true;
}

int32_t DeliverPng(const std::string& input, const PictureSize& size, const PictureOptions& options,
                   const Palette& palette, PngWriter* writer, Progress& progress, size_t file, ReaderReport* report) {
    RowSink sink = {writer, &palette, size, (int32_t)options.margin, (int32_t)(size.width - 2 * options.margin),
                    (int32_t)(size.height - 2 * options.margin), options.dpi, {}, false, false, 0, &progress, file};
    int32_t dpi = (int32_t)std::lround(options.dpi > 0.0 ? options.dpi : kDefaultDpi);
    Resolution resolution = {0, dpi, dpi};
    OstBitmap hostBitmap;
    ostBitmapInit(&hostBitmap, kOstBitmapRecordSize, sink.pictureWidth, sink.pictureHeight, 24);
    LoadRequest request = {};
    request.fileName = input.c_str();
    request.hostBitmap = &hostBitmap;
    request.rowCallback = TakeRow;
    request.userData = &sink;
    request.width = sink.pictureWidth;
    request.height = sink.pictureHeight;
    request.loadMode = 0;
    request.resolution = &resolution;
    ReaderOptions bounded = {};
    bounded.maxObjects = MaxObjects();
    int32_t result = ToolLoad(&request, &bounded, report);
    if (sink.failed) return sink.stopCode;
    if (result == 1 && (!MarginRows(sink) || !PngEnd(writer))) return -5;
    return result;
}

bool OpenPng(const Job& job, const JobContext& context, PngWriter* writer) {
    std::string problem;
    if (!OpenOutput(job.output, &writer->output, &problem)) {
        context.progress.Report(writer->output.shown, problem);
        return false;
    }
    writer->file = writer->output.file;
    writer->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, writer, PngError, PngWarning);
    // libpng refuses pictures wider or higher than a million pixels unless told otherwise; the
    // format itself allows 2^31 - 1, and the filter's bitmap sets the real limit.
    if (writer->png) png_set_user_limits(writer->png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    writer->info = writer->png ? png_create_info_struct(writer->png) : nullptr;
    return true;
}

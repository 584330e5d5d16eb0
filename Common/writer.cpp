// The RS-274X writer.
//
// The output is always inches, 4 integer and 3 decimal digits, absolute, leading zeros omitted:
// a drawing coordinate times 1000 printed as an integer. Every statement after the header starts
// with its own line break, so line ends stand before statements rather than after them.
#include "writer.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "host/ostrand.h"

namespace {

constexpr double kOutputScale = 1000.0;
// The angle conversion uses pi rounded to single precision; saved arcs depend on it to the last
// printed digit, so it is not the double-precision value.
constexpr double kPi = 3.1415927410125732;
constexpr double kHalfTurnDegrees = 180.0;
// Apertures are told apart by their size in inches.
constexpr double kPointsPerInch = 72.0;

constexpr int32_t kPreparedOutlineBit = 0x20;

const char kHeader[] =
    "G04 Tolvane Technologies Products RS-274X Output*\r\n\r\n%%FSLAX43Y43*%%\r\n%%MOIN*%%\r\n"
    "%%ASAXBY*%%\r\n%%SFA%fB%f*%%\r\n%%IPPOS*%%\r\n";
// The end of file is the data block M02; inside percent signs it is an unknown parameter to
// standard readers, which then find no end of file at all.
const char kTrailer[] = "\r\nM02*\r\n";


// Output units per drawing unit: thousandths of an inch for the export, units of the tool's own
// format for its save.
double OutputScale(const WriterContext* context)
{
    return context->options == nullptr ? kOutputScale : context->outputScale;
}

// A drawing-unit value in output units.
double Scaled(const WriterContext* context, double value) { return OutputScale(context) * value; }

// Start and end of an arc, in drawing units (with the shape encoders).
void ArcEnds(const VectorPoint* centre, double radius, double startAngle, double sweepAngle, VectorPoint* start,
             VectorPoint* end);

// Regions the reader gave in pieces, in the tool's save (written after the shape encoders).
int32_t FlushHeldChords(WriterContext* context);
bool HoldChord(WriterContext* context, const PelChordRecord* chord, uint32_t colour);
int32_t WriteHeldRegion(WriterContext* context, const VectorPoint* points, int32_t count, bool* joined);

}  // namespace

int32_t WriteOvalStroke(WriterContext* context, int32_t kind, const PelAnyRecord* record, const PelLogPen* pen);
bool OvalStrokeFits(int32_t kind, const PelAnyRecord* record, const PelLogPen* pen, double limit);

// ---------------------------------------------------------------------------------------------
// File frame and output channel

namespace {

// Below 2^53 every double is an integer once rounded, and "%.0f" prints exactly that integer.
constexpr double kExactIntegers = 9007199254740992.0;

// False for not-a-number as well.
bool PrintsShort(double value) { return std::fabs(value) < kExactIntegers; }

// Rounds to an integer in the current rounding mode, which is the print's own rounding (ties to
// even by default). With SSE arithmetic, adding and taking away 2^52 does it in two instructions:
// the sum's spacing is 1, so the addition is the rounding. The x87 unit keeps more bits in its
// registers than a double has and would round nothing, and there the library call does it.
double RoundToInteger(double value)
{
#if defined(__SSE2_MATH__) || defined(_M_X64)
    constexpr double kUnitSpacing = 4503599627370496.0;
    if (!(std::fabs(value) < kUnitSpacing)) {
        return value;
    }
    double shift = std::copysign(kUnitSpacing, value);
    return (value + shift) - shift;
#else
    return std::nearbyint(value);
#endif
}

// The eight decimal digits of a value below 10^8, most significant in the lowest byte, as
// numbers 0 to 9. Each step splits every lane of the word in two at once: into halves of four
// digits, then pairs, then digits; the multiplications stand for exact divisions by 100 and 10
// in the ranges the lanes hold.
uint64_t EightDigits(uint32_t value)
{
    uint64_t x = (uint64_t)(value / 10000) | ((uint64_t)(value % 10000) << 32);
    uint64_t hundreds = ((x * 10486) >> 20) & 0x0000007F0000007Full;
    x = hundreds | ((x - hundreds * 100) << 16);
    uint64_t tens = ((x * 103) >> 10) & 0x000F000F000F000Full;
    return tens | ((x - tens * 10) << 8);
}

// Digits of a value below 10^8 without leading zeros. Always stores eight bytes: the callers'
// buffers leave room for the longest number after every one.
char* PutShortDigits(char* out, uint32_t value)
{
    if (value < 10) {
        *out = (char)('0' + value);
        return out + 1;
    }
    uint64_t digits = EightDigits(value);
    int zeros = std::countr_zero(digits) / 8;
    uint64_t text = (digits + 0x3030303030303030ull) >> (8 * zeros);
    std::memcpy(out, &text, 8);
    return out + 8 - zeros;
}

// The digits of a value below 2^53.
char* PutDigits(char* out, uint64_t value)
{
    if constexpr (std::endian::native != std::endian::little) {
        return std::to_chars(out, out + 20, value).ptr;
    }
    constexpr uint64_t kEightDigits = 100000000;
    if (value < kEightDigits) {
        return PutShortDigits(out, (uint32_t)value);
    }
    out = PutShortDigits(out, (uint32_t)(value / kEightDigits));
    uint64_t text = EightDigits((uint32_t)(value % kEightDigits)) + 0x3030303030303030ull;
    std::memcpy(out, &text, 8);
    return out + 8;
}

// "%.0f" of a value that prints short; a negative value that rounds to zero keeps its sign.
char* PutInteger(char* out, double value)
{
    double rounded = RoundToInteger(value);
    if (std::signbit(value)) {
        *out++ = '-';
        rounded = -rounded;
    }
    // Below 2^53 the signed conversion is exact, and cheaper than the unsigned one.
    return PutDigits(out, (uint64_t)(int64_t)rounded);
}

// One conversion: %d, %f or %.0f, written as the C library writes them in the "C" locale
// (exact decimal expansion, ties to even, -0 kept, nan and inf in lower case). Null when the
// conversion at `spec` is another one.
const char* Convert(const char* spec, va_list* arguments, char* text, int32_t* count)
{
    // 309 integer digits, a sign, a point and six decimals at most.
    constexpr int32_t kNumberText = 330;
    std::to_chars_result written;
    if (spec[0] == 'd') {
        written = std::to_chars(text, text + kNumberText, va_arg(*arguments, int));
        spec += 1;
    } else if (spec[0] == 'f' || (spec[0] == '.' && spec[1] == '0' && spec[2] == 'f')) {
        int precision = spec[0] == 'f' ? 6 : 0;
        double value = va_arg(*arguments, double);
        if (precision == 0 && PrintsShort(value)) {
            written = {PutInteger(text, value), std::errc()};
        } else if (std::isnan(value)) {
            const char* nan = std::signbit(value) ? "-nan" : "nan";
            written = {std::strcpy(text, nan) + std::strlen(nan), std::errc()};
        } else {
            written = std::to_chars(text, text + kNumberText, value, std::chars_format::fixed, precision);
        }
        spec += precision == 6 ? 1 : 3;
    } else {
        return nullptr;
    }
    *count = (int32_t)(written.ptr - text);
    return spec;
}

// The pieces are short and mostly numbers, so the text goes out byte by byte in one pass;
// -1 when it and its terminating zero do not fit in `size` bytes.
int32_t FormatList(char* buffer, int32_t size, const char* format, va_list arguments)
{
    if (size <= 0) {
        return -1;
    }
    // Copies that can be handed on by address: a va_list parameter is not one on every target.
    va_list walk;
    va_copy(walk, arguments);
    char* out = buffer;
    char* last = buffer + size - 1;  // where the terminating zero goes at the latest
    char number[336];
    int32_t length = -1;
    for (const char* at = format;;) {
        char c = *at;
        if (c == '\0') {
            *out = '\0';
            length = (int32_t)(out - buffer);
            break;
        }
        if (c != '%' || at[1] == '%') {
            if (out == last) {
                break;
            }
            *out++ = c;
            at += c == '%' ? 2 : 1;
            continue;
        }
        int32_t count = 0;
        at = Convert(at + 1, &walk, number, &count);
        if (!at) {
            // Some other conversion: the C library's formatted print knows it (in the process
            // locale; the writer's own pieces never get here).
            va_list fallback;
            va_copy(fallback, arguments);
            int printed = vsnprintf(buffer, (size_t)size, format, fallback);
            va_end(fallback);
            length = printed < 0 || printed >= size ? -1 : printed;
            break;
        }
        if (count > last - out) {
            break;
        }
        if (count <= 16 && last - out >= 16) {
            // Numbers are short: a fixed-size copy, whose spare bytes the rest overwrites.
            std::memcpy(out, number, 16);
        } else {
            std::memcpy(out, number, (size_t)count);
        }
        out += count;
    }
    va_end(walk);
    return length;
}

}  // namespace

int32_t FormatText(char* buffer, int32_t size, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    int32_t length = FormatList(buffer, size, format, arguments);
    va_end(arguments);
    return length;
}

// Formats one piece of text and hands it to the file: 1, or -5 when the write failed. A piece
// that does not fit the buffer is not written at all and counts as a failed write: a truncated
// statement would leave a file that reads as something the drawing never said. Numbers are
// written with a point whatever locale the host set.
int32_t WriteText(WriterContext* context, const char* format, ...)
{
    char buffer[kWriterTextSize];
    int32_t length = 0;
    if (format != nullptr) {
        va_list arguments;
        va_start(arguments, format);
        length = FormatList(buffer, (int32_t)sizeof buffer, format, arguments);
        va_end(arguments);
        if (length < 0) {
            return kWriteFailed;
        }
    }
    int32_t written = ostFileWrite(context->outputHandle, buffer, length);
    return written < 0 ? kWriteFailed : 1;
}

namespace {

// Hands one finished piece to the file: 1, or -5 when the write failed.
int32_t WritePiece(WriterContext* context, const char* text, int32_t length)
{
    return ostFileWrite(context->outputHandle, text, length) < 0 ? kWriteFailed : 1;
}

// A piece without conversions, written as it stands (a percent sign is not doubled here).
template <size_t N>
int32_t WriteLiteral(WriterContext* context, const char (&text)[N])
{
    return WritePiece(context, text, (int32_t)N - 1);
}

// The coordinate piece of a format whose only conversions are "%.0f": each one becomes the next
// value, all of them printing short.
int32_t FormatCoordinates(char* text, const char* format, const double* values)
{
    char* out = text;
    for (const char* at = format; *at != '\0';) {
        if (*at == '%') {
            out = PutInteger(out, *values++);
            at += 4;
        } else {
            *out++ = *at++;
        }
    }
    return (int32_t)(out - text);
}

// Coordinate words make most of a file. They are put together here without the formatted
// write's general machinery; values that print long go to WriteText, which gives the same piece
// or the same failure.
template <size_t N, class... Values>
int32_t WriteCoordinates(WriterContext* context, const char (&format)[N], Values... values)
{
    // A short value is a sign and 16 digits at most.
    static_assert(N + 17 * sizeof...(Values) <= (size_t)kWriterTextSize);
    if (!(PrintsShort(values) && ...)) {
        return WriteText(context, format, values...);
    }
    const double numbers[] = {values...};
    char text[N + 17 * sizeof...(Values)];
    return WritePiece(context, text, FormatCoordinates(text, format, numbers));
}

}  // namespace

namespace {

template <size_t N>
bool NamedAs(const char* name, size_t length, const char (&expected)[N])
{
    return length == N - 1 && std::strncmp(name, expected, length) == 0;
}

// One attribute statement of its own line, "%" TEXT "*%", or its comment form TEXT "*"; the
// prefix and the text are written together. The frame takes 5 bytes at most; a text longer than
// a piece holds is not carried whole, and is counted instead.
int32_t WriteAttributeLine(WriterContext* context, bool commented, const char* prefix, size_t prefixLength,
                           const char* text, size_t length)
{
    if (prefixLength + length + 5 >= (size_t)kWriterTextSize) {
        if (context->report != nullptr) context->report->attributesLeftOut += 1;
        return 1;
    }
    char line[kWriterTextSize];
    size_t n = 0;
    if (!commented) line[n++] = '%';
    std::memcpy(line + n, prefix, prefixLength);
    n += prefixLength;
    std::memcpy(line + n, text, length);
    n += length;
    line[n++] = '*';
    if (!commented) line[n++] = '%';
    line[n++] = '\r';
    line[n++] = '\n';
    return WritePiece(context, line, (int32_t)n);
}

bool AllText(const char* text, size_t length)
{
    for (size_t i = 0; i < length; i++) {
        if (!IsTextByte((uint8_t)text[i])) return false;
    }
    return true;
}

// The file attributes carried on, each as a statement of its own line, in the form it was read
// in: "%" and the text up to its line feed and "*%", or the comment and "*". An empty line stands
// for nothing. Three attributes describe the file they came in rather than the drawing: its
// checksum, which would be false here, and its creation date, both left out (the same input
// gives the same output); and the software that made it, which is this save's own instead. An
// attribute with a byte the start of a file may not hold is left out too: a file read with it far
// from its start would otherwise save to one that does not load.
int32_t WriteFileAttributes(WriterContext* context, const char* list)
{
    static const char kComment[] = "G04 #@! ", kChecksum[] = "TF.MD5", kCreated[] = "TF.CreationDate",
                      kSoftware[] = "TF.GenerationSoftware";
    const char* software = context->options->generationSoftware;
    int32_t result = 1;
    for (const char* at = list; at != nullptr && *at != '\0' && result == 1;) {
        const char* end = std::strchr(at, '\n');
        size_t length = end != nullptr ? (size_t)(end - at) : std::strlen(at);
        bool commented = std::strncmp(at, kComment, sizeof kComment - 1) == 0;
        const char* name = commented ? at + sizeof kComment - 1 : at;
        size_t nameLength = std::strcspn(name, ",\n");
        if (NamedAs(name, nameLength, kSoftware)) {
            if (software != nullptr) {
                size_t prefix = (size_t)(name - at) + nameLength;
                char ours[sizeof kComment + sizeof kSoftware + 1];
                std::memcpy(ours, at, prefix);
                ours[prefix] = ',';
                result = WriteAttributeLine(context, commented, ours, prefix + 1, software, std::strlen(software));
            }
        } else if (length > 0 && !NamedAs(name, nameLength, kChecksum) && !NamedAs(name, nameLength, kCreated)) {
            if (AllText(at, length)) {
                result = WriteAttributeLine(context, commented, "", 0, at, length);
            } else if (context->report != nullptr) {
                context->report->attributesNotText += 1;
            }
        }
        at += length + (end != nullptr ? 1 : 0);
    }
    return result;
}

// The tool's header: the comment line, the attributes, the coordinate format and the units it
// was asked for, and the image polarity when it is negative (a positive image is the default, as
// are the axes and the scale that the export states).
int32_t WriteFaithfulHeader(WriterContext* context)
{
    const WriterOptions* options = context->options;
    int32_t result = WriteLiteral(context, "G04 Tolvane Technologies Products RS-274X Output*\r\n\r\n");
    if (result == 1) result = WriteFileAttributes(context, options->fileAttributes);
    if (result == 1) {
        result = WriteText(context, "%%FSLAX%d%dY%d%d*%%\r\n", options->integerDigits, options->decimalDigits,
                           options->integerDigits, options->decimalDigits);
    }
    if (result == 1) result = options->millimetres ? WriteLiteral(context, "%MOMM*%\r\n") : WriteLiteral(context, "%MOIN*%\r\n");
    if (result == 1 && options->negativeImage) result = WriteLiteral(context, "%IPNEG*%\r\n");
    return result;
}

}  // namespace

// Header, both walks and trailer into the open output; the first result other than 1 ends it.
static int32_t WriteFile(WriterContext* context)
{
    int32_t result = context->options == nullptr ? WriteText(context, kHeader, 1.0, 1.0) : WriteFaithfulHeader(context);
    if (result != 1) {
        return result;
    }
    // The definition walk leaves size table, aperture count, polarity and a pending polarity
    // change as they are: the drawing walk selects what the first walk defined.
    context->walk = kWalkDefine;
    result = pelEnumObjects(&context->drawing, VisitObject, context, 0);
    if (result == 1 && context->options != nullptr && context->apertureCount == 0) {
        // A drawing of regions alone needs no aperture, but readers that find no definition at
        // all take the file for RS-274D without one; an aperture that nothing uses keeps them
        // from guessing.
        result = WriteLiteral(context, "\r\n%ADD10C,0.000000*%");
    }
    if (result != 1) {
        return result;
    }
    context->walk = kWalkDraw;
    context->currentDCode = 0;
    result = pelEnumObjects(&context->drawing, VisitObject, context, 0);
    if (result == 1 && context->heldCount > 0) {
        result = FlushHeldChords(context);
    }
    if (result != 1) {
        return result;
    }
    return WriteText(context, kTrailer);
}

// Writes the caller's drawing to the named file. Returns 1; the copy's result when the drawing
// cannot be copied (no file is created then); -14 when the file cannot be opened; -5 when a write
// or the close failed; a host code when an object record could not be read or changed; 0 when
// the library gave no outline for an object written as a path. The file is closed on every path
// after it was opened and the copy released on every path.
int32_t SaveDrawing(PelDrawing* drawing, const char* fileName)
{
    return SaveDrawingWith(drawing, fileName, nullptr, nullptr);
}

namespace {

// Options the tool's save can write: a unit size that gives finite output values, and a
// coordinate format RS-274X has (at most 6 integer digits, 4 to 6 decimals).
bool UsableOptions(const WriterOptions* options)
{
    double units = options->unitsPerOutputUnit;
    return std::isfinite(units) && units > 0.0 && options->integerDigits >= 1 && options->integerDigits <= 6 &&
           options->decimalDigits >= 4 && options->decimalDigits <= 6;
}

}  // namespace

int32_t SaveDrawingWith(PelDrawing* drawing, const char* fileName, const WriterOptions* options, WriterReport* report)
{
    if (report != nullptr) ostMemSet(report, 0, (int32_t)sizeof *report);
    if (options != nullptr && options->faithful != 1) options = nullptr;
    if (options != nullptr && !UsableOptions(options)) return -9;
    WriterContext context;
    ostMemSet(&context, 0, (int32_t)sizeof context);
    context.report = report;
    if (options != nullptr) {
        context.options = options;
        context.outputScale = std::pow(10.0, options->decimalDigits) / options->unitsPerOutputUnit;
        // The largest number the format's digits hold, and what the export allows at most.
        double digits = std::pow(10.0, options->integerDigits + options->decimalDigits) - 1.0;
        context.finiteLimit = DBL_MAX / context.outputScale / 16.0;
        context.largestValue = std::fmin(digits / context.outputScale, context.finiteLimit);
    }
    pelInitDrawing(&context.drawing);
    int32_t result = pelCopyDrawing(&context.drawing, drawing, 0);
    if (result != 1) {
        // Whatever the initialisation or a half-done copy holds is given back as well; releasing
        // a drawing that holds nothing is harmless.
        pelFreeDrawing(&context.drawing);
        return result;
    }
    pelFinishStep1(&context.drawing, nullptr, 0);
    pelFinishStep2(&context.drawing, 0);

    context.outputHandle = ostFileOpen(fileName, kOstOpenWrite, kOstPermWrite);
    if (context.outputHandle == -1) {
        result = kOpenFailed;
    } else {
        result = WriteFile(&context);
        // The kernel library may hold the last pieces until the close: a close that loses them
        // (a full disk) fails the save like any other write.
        if (ostFileClose(context.outputHandle) < 0 && result == 1) {
            result = kWriteFailed;
        }
    }
    pelFreeDrawing(&context.drawing);
    return result;
}

// ---------------------------------------------------------------------------------------------
// Object walk and aperture assignment

namespace {

// Where the visitor finds the parts of an object of one kind, and how the library wants the
// record asked for and released.
struct ObjectLayout {
    int32_t requested;
    int32_t releasedAs;
    const PelPen* pen;
    const PelBrush* brush;
};

// False for kinds the writer passes over without reading them (text, images, groups, unknown).
bool LayoutOf(int32_t kind, const PelAnyRecord* record, ObjectLayout* layout)
{
    layout->requested = kind;
    layout->releasedAs = kind;
    layout->brush = nullptr;
    switch (kind) {
    case kPelPoint: layout->pen = &record->point.pen; return true;
    case kPelLine: layout->pen = &record->line.pen; return true;
    case kPelRectangle:
        layout->pen = &record->rectangle.pen;
        layout->brush = &record->rectangle.brush;
        return true;
    case kPelPolyline: layout->pen = &record->polyline.pen; return true;
    case kPelBezier: layout->pen = &record->bezier.pen; return true;
    case kPelPolygon:
        layout->pen = &record->polygon.pen;
        layout->brush = &record->polygon.brush;
        return true;
    case kPelEllipse:
        layout->pen = &record->ellipse.pen;
        layout->brush = &record->ellipse.brush;
        return true;
    case kPelCircle:
        layout->pen = &record->circle.pen;
        layout->brush = &record->circle.brush;
        return true;
    case kPelArc: layout->pen = &record->arc.pen; return true;
    case kPelPathByObject:
        layout->releasedAs = kPelBezier;
        layout->pen = &record->pathByObject.pen;
        return true;
    case kPelPie:
    case kPelChord:
        // Pies and chords share one record; its kind field tells them apart afterwards.
        layout->requested = kPelPie;
        layout->releasedAs = kPelPie;
        layout->pen = &record->chord.pen;
        layout->brush = &record->chord.brush;
        return true;
    case kPelPath: layout->pen = &record->path.pen; return true;
    case kPelPreparedPath:
        layout->releasedAs = kPelBezier;
        layout->pen = &record->preparedPath.pen;
        return true;
    case kPelPolylinePath:
    case kPelBezierPath: layout->pen = &record->pointsPath.pen; return true;
    default: return false;
    }
}

// Kinds whose record the library wants released even after a failed read.
bool ReleasedAfterFailedRead(int32_t kind)
{
    return kind == kPelBezier || kind == kPelPathByObject || kind == kPelPath || kind == kPelPreparedPath;
}

// Steps through the point kinds as a path walker would and tells whether every Bezier segment
// has its three points. bezierEnd is the other kind that starts a Bezier segment besides 4:
// 5 for library outlines, none (0) for path objects, where 5 is a closing line.
bool PathFits(const VectorPoint* points, int32_t count, const uint8_t* kinds, uint8_t bezierEnd)
{
    if (count <= 0) {
        return true;
    }
    if (points == nullptr || kinds == nullptr) {
        return false;
    }
    int32_t i = 0;
    while (i < count) {
        uint8_t kind = kinds[i];
        if (kind == kPtBezierTo || (bezierEnd != 0 && kind == bezierEnd)) {
            if (count - i < 3) {
                return false;
            }
            i += 3;
        } else {
            i++;
        }
    }
    return true;
}

// An object whose points cannot all be read writes nothing at all, not even its aperture, and
// the save goes on: a polyline or polygon without points, a curve without its points, a path
// whose last Bezier segment runs past the end of its points.
bool ObjectIsMalformed(int32_t kind, const PelAnyRecord* record)
{
    switch (kind) {
    case kPelPolyline: return record->polyline.count < 1 || record->polyline.points == nullptr;
    case kPelPolygon: return record->polygon.count < 1 || record->polygon.points == nullptr;
    case kPelBezier: return record->bezier.count < 4 || record->bezier.points == nullptr;
    case kPelPath:
        return !PathFits(record->path.points, record->path.count, record->path.pointKinds, 0);
    default: return false;
    }
}

// A value finite in drawing units can still overflow once scaled to output units, and so can the
// values the encoders make of several of them: an arc's ends and offsets, an obround's corners,
// the samples of a curve stay within eight times the largest value they start from. Values are
// kept to a sixteenth of the largest double in output units, so that every one of those is finite.
constexpr double kLargestPrintable = DBL_MAX / kOutputScale / 16.0;

bool Printable(double value, double limit) { return std::fabs(value) <= limit; }

bool PrintablePoint(const VectorPoint& point, double limit)
{
    return Printable(point.x, limit) && Printable(point.y, limit);
}

bool PrintablePoints(const VectorPoint* points, int32_t count, double limit)
{
    for (int32_t i = 0; i < count; i++) {
        if (!PrintablePoint(points[i], limit)) return false;
    }
    return true;
}

bool PrintableArc(const VectorPoint& centre, double radius, double start, double sweep, double limit)
{
    return PrintablePoint(centre, limit) && Printable(radius, limit) && std::isfinite(start) && std::isfinite(sweep);
}

// An object with a coordinate, size or angle that is not finite has no shape to write; written,
// it would print "inf" or "nan", which no reader takes, and a size that is not a number would
// never find its own aperture again. Such an object is left out like a malformed one. Every value
// is kept within `limit`, in drawing units.
WRITER_INLINE bool ObjectIsPrintable(int32_t kind, const PelAnyRecord* record, double limit)
{
    switch (kind) {
    case kPelPoint: return PrintablePoint(record->point.point, limit);
    case kPelLine: return PrintablePoint(record->line.start, limit) && PrintablePoint(record->line.end, limit);
    case kPelRectangle:
        return PrintablePoint(record->rectangle.corner1, limit) && PrintablePoint(record->rectangle.corner2, limit);
    case kPelPolyline: return PrintablePoints(record->polyline.points, record->polyline.count, limit);
    case kPelBezier: return PrintablePoints(record->bezier.points, record->bezier.count, limit);
    case kPelPolygon: return PrintablePoints(record->polygon.points, record->polygon.count, limit);
    case kPelEllipse:
        return PrintablePoint(record->ellipse.centre, limit) && Printable(record->ellipse.halfWidth, limit) &&
               Printable(record->ellipse.halfHeight, limit);
    case kPelCircle: return PrintablePoint(record->circle.centre, limit) && Printable(2.0 * record->circle.radius, limit);
    case kPelArc:
        return PrintableArc(record->arc.centre, record->arc.radius, record->arc.startAngle, record->arc.sweepAngle,
                            limit);
    case kPelPie:
    case kPelChord:
        return PrintableArc(record->chord.centre, record->chord.radius, record->chord.startAngle,
                            record->chord.sweepAngle, limit);
    case kPelPathByObject: return PrintablePoints(record->pathByObject.points, record->pathByObject.count, limit);
    case kPelPath: return PrintablePoints(record->path.points, record->path.count, limit);
    case kPelPreparedPath: return PrintablePoints(record->preparedPath.points, record->preparedPath.count, limit);
    case kPelPolylinePath:
    case kPelBezierPath: return PrintablePoints(record->pointsPath.points, record->pointsPath.count, limit);
    default: return true;
    }
}

// What a round shape reaches, its centre and its radius (or half axes) together.
bool ReachFits(const VectorPoint& centre, double rx, double ry, double limit)
{
    return std::fabs(centre.x) + std::fabs(rx) <= limit && std::fabs(centre.y) + std::fabs(ry) <= limit;
}

// True when every point prints at the first one: the object is a dot of its pen.
bool AllAtFirstPoint(const WriterContext* context, const VectorPoint* points, int32_t count)
{
    for (int32_t i = 1; i < count; i++) {
        if (Scaled(context, points[i].x) != Scaled(context, points[0].x) || Scaled(context, points[i].y) != Scaled(context, points[0].y)) return false;
    }
    return true;
}

void ClassifyObject(WriterContext* context, int32_t kind, const ObjectLayout* layout)
{
    if (kind == kPelCircle) {
        context->circleObject = 1;
        UpdatePolarity(context, layout->pen, layout->brush, 0);
        // Only a circle filled with a colour of its own is flashed as a solid disc; any other
        // circle is classified again as hollow and gets a ring.
        if (!(context->filled == 1 && context->fillIsBackground == 0)) {
            UpdatePolarity(context, layout->pen, layout->brush, 1);
        }
        return;
    }
    UpdatePolarity(context, layout->pen, layout->brush, kind == kPelPie ? 1 : 0);
}

// Outlines the library keeps for an object; the writer does not release them.
int32_t WriteLibraryPath(WriterContext* context, const PelObjectRef* object)
{
    const PathRecord* path = pelGetObjectPath(&context->drawing, object);
    if (path == nullptr) {
        return 0;
    }
    return WritePath(context, path);
}

WRITER_INLINE int32_t WriteObject(WriterContext* context, const PelObjectRef* object, int32_t kind, PelAnyRecord* record)
{
    switch (kind) {
    case kPelPoint: return WriteFlash(context, &record->point.point);
    case kPelLine: return WriteLine(context, &record->line.start, &record->line.end);
    case kPelRectangle: return WriteRectangle(context, &record->rectangle.corner1, &record->rectangle.corner2);
    // A polyline of one point, or a curve whose points coincide, would be a move alone and lose
    // its dot; like a line that ends where it starts, it is a flash of its pen.
    case kPelPolyline:
        if (AllAtFirstPoint(context, record->polyline.points, record->polyline.count)) {
            return WriteFlash(context, &record->polyline.points[0]);
        }
        return WritePolyline(context, record->polyline.points, record->polyline.count);
    case kPelBezier:
        if (AllAtFirstPoint(context, record->bezier.points, record->bezier.count)) {
            return WriteFlash(context, &record->bezier.points[0]);
        }
        return WriteBezier(context, record->bezier.points);
    case kPelPolygon: return WritePolygon(context, record->polygon.points, record->polygon.count);
    case kPelEllipse:
        return WriteEllipse(context, &record->ellipse.centre, record->ellipse.halfWidth, record->ellipse.halfHeight);
    case kPelCircle: return WriteFlash(context, &record->circle.centre);
    case kPelArc:
        return WriteArcObject(context, &record->arc.centre, record->header.kind, record->arc.radius, record->arc.startAngle,
                        record->arc.sweepAngle);
    case kPelPathByObject: return WriteLibraryPath(context, object);
    case kPelPie:
    case kPelChord: return WriteArcShape(context, &record->chord);
    case kPelPath:
        return WriteFigurePath(context, record->path.points, record->path.count, record->path.pointKinds);
    case kPelPreparedPath: {
        // The library makes the outline of a prepared path only once it is marked for the writer;
        // the mark goes on the copy, never on the caller's drawing.
        record->preparedPath.flags |= kPreparedOutlineBit;
        int32_t result = pelSetObjectRecord(&context->drawing, object, kPelPreparedPath, record);
        if (result != 1) {
            return result;
        }
        return WriteLibraryPath(context, object);
    }
    case kPelPolylinePath:
    case kPelBezierPath: return WriteConvertedPath(context, record);
    default: return 1;
    }
}

// Whether the statement of a polarity is LPC: for clear, and in the tool's negative image for
// dark, since there the dark field makes what is painted clear the file's dark.
bool StatedClear(const WriterContext* context, int32_t polarity)
{
    bool negative = context->options != nullptr && context->options->negativeImage == 1;
    return (polarity == kPolarityClear) != negative;
}

// Drawing walk: the polarity statement of a change noted since the last one, on a line of its own.
int32_t WritePendingPolarity(WriterContext* context)
{
    if (context->polarityChanged != 1) {
        return 1;
    }
    context->polarityChanged = 0;
    return StatedClear(context, context->polarity) ? WriteLiteral(context, "\r\n%LPC*%") : WriteLiteral(context, "\r\n%LPD*%");
}

// Counts an object in the tool's report, once: in the drawing walk.
void Count(WriterContext* context, int64_t WriterReport::*field)
{
    if (context->report != nullptr && context->walk == kWalkDraw) context->report->*field += 1;
}

int32_t Magnitude(int32_t value) { return value < 0 ? (value == INT32_MIN ? INT32_MAX : -value) : value; }

// A pen whose nib is higher or wider than it is across. A height of 0 is a pen as Windows keeps
// it, whose height is not used: a round one.
bool IsOval(const PelLogPen* pen) { return pen->height != 0 && Magnitude(pen->width) != Magnitude(pen->height); }

// Whether the object's brush fills it, as UpdatePolarity decides; its colour in `colour`.
bool FillsItself(int32_t kind, const ObjectLayout* layout, uint32_t* colour)
{
    *colour = 0;
    if (layout->brush == nullptr || kind == kPelPie) return false;
    PelLogBrush brush = {};
    pelGetBrushInfo(layout->brush, &brush);
    *colour = brush.colour;
    return brush.style != kBsHollow;
}

// Whether the arc's printed values lie within `limit`: its ends, its centre's offsets from its
// start (all an arc's statement gives of its centre, so that an arc of a radius far larger than
// the board fits wherever its ends do) and, for a pie, the centre its sides run through.
bool ArcFits(const VectorPoint& centre, int32_t kind, double radius, double startAngle, double sweepAngle, double limit)
{
    VectorPoint start;
    VectorPoint end;
    ArcEnds(&centre, radius, startAngle, sweepAngle, &start, &end);
    return PrintablePoint(start, limit) && PrintablePoint(end, limit) && Printable(centre.x - start.x, limit) &&
           Printable(centre.y - start.y, limit) && (kind != kPelPie || PrintablePoint(centre, limit));
}

// Whether every value the tool's save prints for the object fits the coordinate format, `limit`
// in drawing units: the points the encoders write, an arc's centre offsets and the corners of an
// oval nib's sweep. A filled circle is a flash at its centre; its diameter is an aperture's size,
// which the coordinate format does not bound.
bool FitsTheFormat(int32_t kind, const PelAnyRecord* record, const PelLogPen* pen, bool filled, double limit)
{
    switch (kind) {
    case kPelCircle:
        if (filled) return PrintablePoint(record->circle.centre, limit);
        return ArcFits(record->circle.centre, kPelArc, record->circle.radius, 0.0, 360.0, limit);
    case kPelArc:
        if (IsOval(pen)) return OvalStrokeFits(kind, record, pen, limit);
        return ArcFits(record->arc.centre, kind, record->arc.radius, record->arc.startAngle, record->arc.sweepAngle,
                       limit);
    case kPelPie:
    case kPelChord:
        return ArcFits(record->chord.centre, record->header.kind, record->chord.radius, record->chord.startAngle,
                       record->chord.sweepAngle, limit);
    case kPelEllipse:
        return ReachFits(record->ellipse.centre, record->ellipse.halfWidth, record->ellipse.halfHeight, limit);
    case kPelLine:
        if (IsOval(pen)) return OvalStrokeFits(kind, record, pen, limit);
        return ObjectIsPrintable(kind, record, limit);
    default: return ObjectIsPrintable(kind, record, limit);
    }
}

// The tool's save writes each object as it is painted, in the output's units. A pen that is
// marked as drawing nothing shows nowhere, whatever its colour: an object without a fill and with
// such a pen is not written at all, and a fill with one needs no aperture. A filled circle is a
// disc of its fill's colour, clear or dark; any other circle is its outline, the pen swept once
// round it. Apertures are the sizes themselves. A region whose arcs the reader gave as chords
// before its outline is written as the one contour it was, arcs in place.
int32_t VisitAsPainted(WriterContext* context, const PelObjectRef* object, int32_t kind, PelAnyRecord* record,
                       const ObjectLayout* layout)
{
    if (ObjectIsMalformed(kind, record) || !ObjectIsPrintable(kind, record, context->finiteLimit)) {
        Count(context, &WriterReport::leftOut);
        return 1;
    }
    PelLogPen penInfo = {};
    pelGetPenInfo(layout->pen, &penInfo);
    const PelLogPen* pen = &penInfo;
    bool penShows = pen->style != (uint32_t)kPsNull;
    uint32_t fill = 0;
    bool filled = FillsItself(kind, layout, &fill);
    if (!filled && !penShows) {
        return 1;
    }
    if (!FitsTheFormat(kind, record, pen, filled, context->largestValue)) {
        Count(context, &WriterReport::outsideFormat);
        return 1;
    }
    bool piece = filled && !penShows && (kind == kPelChord || kind == kPelPolygon);
    int32_t result = 1;
    if (context->heldCount > 0 && !(piece && fill == context->heldColour)) {
        result = FlushHeldChords(context);
        if (result != 1) return result;
    }
    context->circleObject = kind == kPelCircle && filled ? 1 : 0;
    UpdatePolarity(context, layout->pen, layout->brush, kind == kPelPie ? 1 : 0);
    if (!penShows) {
        context->penVisible = 0;
    }
    if (context->circleObject == 1) {
        double diameter = 2.0 * fabs(record->circle.radius);
        result = EmitApertureChange(context, FindApertureKey(context, diameter), 0, diameter);
    } else if (context->filled == 1 && context->penVisible == 0) {
        // A region is filled whatever aperture is selected.
        if (context->walk != kWalkDraw) return 1;
        if (piece && kind == kPelChord && HoldChord(context, &record->chord, fill)) return 1;
        if (piece && kind == kPelPolygon && context->heldCount > 0) {
            bool joined = false;
            result = WriteHeldRegion(context, record->polygon.points, record->polygon.count, &joined);
            if (result != 1 || joined) return result;
            result = FlushHeldChords(context);
        }
        if (result == 1) result = WritePendingPolarity(context);
    } else if (context->filled == 0 && IsOval(pen)) {
        if (kind == kPelLine || kind == kPelArc) {
            if (context->walk != kWalkDraw) return 1;
            result = WritePendingPolarity(context);
            return result == 1 ? WriteOvalStroke(context, kind, record, pen) : result;
        }
        Count(context, &WriterReport::ovalPens);
        int32_t width = Magnitude(pen->width);
        result = EmitApertureChange(context, FindApertureKey(context, (double)width), width, 0.0);
    } else {
        int32_t width = Magnitude(pen->width);
        result = EmitApertureChange(context, FindApertureKey(context, (double)width), width, 0.0);
    }
    if (result != 1 || context->walk != kWalkDraw) {
        return result;
    }
    if (kind == kPelCircle && context->filled == 0) {
        return WriteArc(context, &record->circle.centre, kPelArc, record->circle.radius, 0.0, 360.0);
    }
    return WriteObject(context, object, kind, record);
}

}  // namespace

// The enumeration callback of both walks: 1 to go on, anything else ends the walk with it.
int32_t HOSTCALL VisitObject(PelDrawing*, PelObjectRef* object, void* user)
{
    WriterContext* context = (WriterContext*)user;
    context->circleObject = 0;

    int32_t kind = object->kind;
    // Cleared so that a release after a failed read never meets stray pointers.
    PelAnyRecord record;
    ostMemSet(&record, 0, (int32_t)sizeof record);
    ObjectLayout layout;
    if (!LayoutOf(kind, &record, &layout)) {
        Count(context, &WriterReport::passedOver);
        return 1;
    }
    int32_t result = pelGetObjectRecord(&context->drawing, object, layout.requested, &record);
    if (result != 1) {
        if (ReleasedAfterFailedRead(kind)) {
            pelFreeObjectRecord(layout.releasedAs, &record);
        }
        return result;
    }
    if (kind == kPelPreparedPath) {
        record.preparedPath.tolerance = fabs(record.preparedPath.tolerance);
    }
    if (context->options != nullptr) {
        result = VisitAsPainted(context, object, kind, &record, &layout);
        pelFreeObjectRecord(layout.releasedAs, &record);
        return result;
    }
    if (ObjectIsMalformed(kind, &record) || !ObjectIsPrintable(kind, &record, kLargestPrintable)) {
        Count(context, &WriterReport::leftOut);
        pelFreeObjectRecord(layout.releasedAs, &record);
        return 1;
    }

    PelLogPen pen = {};
    pelGetPenInfo(layout.pen, &pen);
    ClassifyObject(context, kind, &layout);

    // No aperture is defined with a negative size: a negative pen width or radius is written as
    // the size the painter draws, its magnitude.
    double diameter = kind == kPelCircle ? 2.0 * fabs(record.circle.radius) : 0.0;
    int32_t penWidth = Magnitude(pen.width);
    double size = kind == kPelCircle ? diameter : (double)penWidth;
    double secondSize = kind == kPelCircle ? diameter : 0.0;
    int32_t dCode = FindApertureKey(context, size);
    result = EmitApertureChange(context, dCode, penWidth, secondSize);
    if (result == 1 && context->walk == kWalkDraw) {
        result = WriteObject(context, object, kind, &record);
    }
    pelFreeObjectRecord(layout.releasedAs, &record);
    return result;
}

// Decides whether the object is written filled and in which polarity: a filled object is dark
// unless its fill has the background colour; an unfilled one is dark when its pen shows. A change
// of polarity is only noted here; the drawing walk writes it before the object.
void UpdatePolarity(WriterContext* context, const PelPen* pen, const PelBrush* brush, int32_t forceHollow)
{
    PelLogPen penInfo = {};
    PelLogBrush brushInfo = {};
    if (pen != nullptr) {
        pelGetPenInfo(pen, &penInfo);
    }
    if (brush != nullptr) {
        pelGetBrushInfo(brush, &brushInfo);
    }
    uint32_t background = pelGetBackColor(&context->drawing);

    if (brush != nullptr) {
        if (brushInfo.style == kBsHollow || forceHollow == 1) {
            context->fillIsBackground = 1;
            context->filled = 0;
        } else {
            context->filled = 1;
            context->fillIsBackground = brushInfo.colour == background ? 1 : 0;
        }
    } else {
        context->filled = 0;
    }
    context->penVisible = pen != nullptr && penInfo.colour != background ? 1 : 0;

    int32_t clear = context->filled == 1 ? context->fillIsBackground : (context->penVisible == 0 ? 1 : 0);
    if (context->polarity != clear) {
        context->polarity = clear;
        context->polarityChanged = 1;
    }
}

namespace {

// The first position of the key index whose key is not below `key` (a number).
int32_t KeyPosition(const WriterContext* context, double key)
{
    int32_t low = 0, high = context->keyedCount;
    while (low < high) {
        int32_t middle = (low + high) / 2;
        if (context->sizeTable[context->byKey[middle]] < key) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return low;
}

// Enters the new last entry of the size table into the key index.
void IndexNewKey(WriterContext* context)
{
    int32_t entry = context->apertureCount - 1;
    double key = context->sizeTable[entry];
    if (key != key) return;
    int32_t at = KeyPosition(context, key);
    for (int32_t k = context->keyedCount; k > at; k--) context->byKey[k] = context->byKey[k - 1];
    context->byKey[at] = (int16_t)entry;
    context->keyedCount++;
}

bool MagnitudeBefore(const WriterContext* context, int32_t a, int32_t b)
{
    double ma = fabs(context->sizeTable[a]), mb = fabs(context->sizeTable[b]);
    return ma < mb || (ma == mb && a < b);
}

// Sorts the entries of finite magnitude by magnitude, then by entry; the table is full and
// stays as it is from here on.
void SortMagnitudes(WriterContext* context)
{
    int32_t count = 0;
    for (int32_t i = 0; i < context->apertureCount; i++) {
        double magnitude = fabs(context->sizeTable[i]);
        if (magnitude <= DBL_MAX) context->byMagnitude[count++] = (int16_t)i;
    }
    // Insertion sort: it runs once per save, on at most 990 entries.
    for (int32_t k = 1; k < count; k++) {
        int16_t entry = context->byMagnitude[k];
        int32_t at = k;
        for (; at > 0 && MagnitudeBefore(context, entry, context->byMagnitude[at - 1]); at--)
            context->byMagnitude[at] = context->byMagnitude[at - 1];
        context->byMagnitude[at] = entry;
    }
    context->magnitudeCount = count;
    context->magnitudesSorted = 1;
}

double KeyDistance(const WriterContext* context, int32_t entry, double key)
{
    return fabs(fabs(context->sizeTable[entry]) - fabs(key));
}

// The entry whose aperture is closest in size to the key: every aperture written is a circle
// whose outer diameter is the key's magnitude times 72, whatever its sign. The first of equally
// close entries wins, as in a scan of the table from its start that takes an entry only when it
// is strictly closer than the best so far: so an infinite or undefined key, or a first entry
// that is not a number, gives entry 0, and so does a table without a finite entry; otherwise the
// closest entries are finite ones. The distance only grows away from the key's place among the
// sorted magnitudes, so the closest entries are the run of equal distances on either side of it.
int32_t NearestKeyIndex(WriterContext* context, double key)
{
    if (!context->magnitudesSorted) SortMagnitudes(context);
    double first = context->sizeTable[0];
    if (!(fabs(key) <= DBL_MAX) || first != first || context->magnitudeCount == 0) return 0;
    const int16_t* sorted = context->byMagnitude;
    int32_t count = context->magnitudeCount;
    int32_t low = 0, high = count;
    while (low < high) {
        int32_t middle = (low + high) / 2;
        if (fabs(context->sizeTable[sorted[middle]]) < fabs(key)) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    double best = DBL_MAX;
    if (low < count) best = KeyDistance(context, sorted[low], key);
    if (low > 0 && KeyDistance(context, sorted[low - 1], key) < best) best = KeyDistance(context, sorted[low - 1], key);
    int32_t nearest = INT32_MAX;
    for (int32_t k = low; k < count && KeyDistance(context, sorted[k], key) == best; k++) {
        if (sorted[k] < nearest) nearest = sorted[k];
    }
    for (int32_t k = low - 1; k >= 0 && KeyDistance(context, sorted[k], key) == best; k--) {
        if (sorted[k] < nearest) nearest = sorted[k];
    }
    return nearest;
}

// The first entry equal to the key, or -1. Objects come in runs of one size, so the entry found
// last is tried first: it was the first of its value when it was found, and entries are only
// ever added behind it. A key is entered only when it is not found, so equal keys have one entry.
int32_t KnownKeyIndex(WriterContext* context, double key)
{
    int32_t last = context->lastKeyIndex;
    if (last < context->apertureCount && context->sizeTable[last] == key) {
        return last;
    }
    if (key != key) return -1;
    int32_t at = KeyPosition(context, key);
    if (at == context->keyedCount || context->sizeTable[context->byKey[at]] != key) return -1;
    context->lastKeyIndex = context->byKey[at];
    return context->lastKeyIndex;
}

}  // namespace

// The D code of the object's aperture. A key met for the first time gets the next entry of the
// size table; in the drawing walk a known key is selected when it is not the current one.
int32_t FindApertureKey(WriterContext* context, double size)
{
    double key = size / kPointsPerInch;
    if (context->filled == 1 && context->circleObject == 1) {
        // A filled circle's disc must not share a D code with a ring of the same diameter.
        key = -key;
    }
    int32_t index = KnownKeyIndex(context, key);
    if (index < 0 && context->apertureCount < kWriterApertureSlots) {
        context->sizeTable[context->apertureCount] = key;
        context->apertureCount++;
        IndexNewKey(context);
        context->apertureChanged = 1;
        return context->apertureCount + kWriterFirstDCode - 1;
    }
    if (index < 0) {
        // D999 is the last D code the table can hold. A drawing with more distinct sizes still
        // gets a complete file: the object uses the closest aperture already defined.
        index = NearestKeyIndex(context, key);
        Count(context, &WriterReport::nearestApertures);
    }
    int32_t dCode = index + kWriterFirstDCode;
    if (context->walk == kWalkDraw) {
        if (context->currentDCode == dCode) {
            context->apertureChanged = 0;
        } else {
            context->currentDCode = dCode;
            context->apertureChanged = 1;
        }
    }
    return dCode;
}

namespace {

// The aperture selection, "\r\nG54D%d*" of a D code.
int32_t WriteSelection(WriterContext* context, int32_t dCode)
{
    if (dCode < 0) {
        return WriteText(context, "\r\nG54D%d*", dCode);
    }
    char text[32] = "\r\nG54D";
    char* end = PutDigits(text + 6, (uint64_t)dCode);
    *end++ = '*';
    return WritePiece(context, text, (int32_t)(end - text));
}

}  // namespace

// Definition walk: defines a new aperture. Drawing walk: writes a pending polarity statement and
// then the selection of a changed aperture. 1, or the failed write's result.
int32_t EmitApertureChange(WriterContext* context, int32_t dCode, int32_t penWidth, double secondSize)
{
    if (context->walk == kWalkDefine) {
        if (context->apertureChanged != 1) {
            return 1;
        }
        int32_t result = WriteApertureDefinition(context, dCode, (double)penWidth, secondSize);
        context->apertureChanged = 0;
        return result;
    }
    int32_t result = WritePendingPolarity(context);
    if (context->apertureChanged == 1 && result == 1) {
        result = WriteSelection(context, dCode);
    }
    return result;
}

// A pen's aperture is a solid circle of the pen width; a filled circle's a solid disc of its
// diameter; any other circle's a ring of its diameter whose hole is smaller by the pen width.
int32_t WriteApertureDefinition(WriterContext* context, int32_t dCode, double sizeA, double sizeB)
{
    if (context->options != nullptr) {
        // The tool's apertures are the true sizes in the output's units, a pen's width or a
        // filled circle's diameter; a pen of no width stays one.
        double size = context->circleObject == 1 ? sizeB : sizeA;
        context->circleObject = 0;
        context->apertureChanged = 0;
        return WriteText(context, "\r\n%%ADD%dC,%f*%%", dCode, size / context->options->unitsPerOutputUnit);
    }
    if (sizeA == 0.0) {
        sizeA = 1.0;
    }
    int32_t result;
    if (context->circleObject == 1) {
        context->circleObject = 0;
        double hole = sizeB - sizeA;
        // A pen at least as wide as the circle leaves no hole; RS-274X allows no hole of zero or
        // negative size, and the disc is what such a circle looks like anyway.
        if (context->filled == 0 && hole > 0.0) {
            result = WriteText(context, "\r\n%%ADD%dC,%fX%f*%%", dCode, sizeB, hole);
        } else {
            result = WriteText(context, "\r\n%%ADD%dC,%f*%%", dCode, sizeB);
        }
    } else {
        result = WriteText(context, "\r\n%%ADD%dC,%f*%%", dCode, sizeA);
    }
    context->apertureChanged = 0;
    return result;
}

// ---------------------------------------------------------------------------------------------
// Shape encoders

namespace {

// A clear fill with a visible pen is written twice: the region in clear polarity, then its
// outline in dark polarity.
bool TwoPasses(const WriterContext* context)
{
    return context->filled == 1 && context->fillIsBackground == 1 && context->penVisible == 1;
}

int32_t BeginRegion(WriterContext* context)
{
    return context->filled == 1 ? WriteLiteral(context, "\r\nG36*") : 1;
}

int32_t EndRegion(WriterContext* context)
{
    return context->filled == 1 ? WriteLiteral(context, "\r\nG37*") : 1;
}

// The outline's second pass is stroked in dark polarity; the output is dark once the statement
// is written.
int32_t BackToDark(WriterContext* context)
{
    int32_t result = StatedClear(context, kPolarityDark) ? WriteLiteral(context, "\r\n%LPC*%") : WriteLiteral(context, "\r\n%LPD*%");
    if (result == 1) {
        context->polarity = kPolarityDark;
    }
    return result;
}

int32_t MoveTo(WriterContext* context, const VectorPoint* point)
{
    return WriteOperation(context, kOperationMove, Scaled(context, point->x), Scaled(context, point->y));
}

int32_t DrawTo(WriterContext* context, const VectorPoint* point)
{
    return WriteOperation(context, kOperationDraw, Scaled(context, point->x), Scaled(context, point->y));
}

// Through every point; with closed, back to the first one. The scale is the same for the whole
// run.
int32_t WritePointRun(WriterContext* context, const VectorPoint* points, int32_t count, bool closed)
{
    double scale = OutputScale(context);
    int32_t result = WriteOperation(context, kOperationMove, scale * points[0].x, scale * points[0].y);
    for (int32_t k = 1; k < count && result == 1; k++) {
        result = WriteOperation(context, kOperationDraw, scale * points[k].x, scale * points[k].y);
    }
    if (result == 1 && closed) {
        result = WriteOperation(context, kOperationDraw, scale * points[0].x, scale * points[0].y);
    }
    return result;
}

int32_t WriteRectangleOutline(WriterContext* context, double x1, double y1, double x2, double y2)
{
    int32_t result = WriteOperation(context, kOperationMove, x1, y1);
    if (result == 1) result = WriteOperation(context, kOperationDraw, x2, y1);
    if (result == 1) result = WriteOperation(context, kOperationDraw, x2, y2);
    if (result == 1) result = WriteOperation(context, kOperationDraw, x1, y2);
    if (result == 1) result = WriteOperation(context, kOperationDraw, x1, y1);
    return result;
}

}  // namespace

// Moves (mode 2) or draws (mode 1) to (x, y) in output units, writing only the coordinates that
// changed; nothing at all when the pen already stands there.
int32_t WriteOperation(WriterContext* context, int32_t mode, double x, double y)
{
    if (x == context->currentX && y == context->currentY) {
        return 1;
    }
    int32_t result = 1;
    if (mode == kOperationDraw && context->circularMode == 1) {
        result = WriteLiteral(context, "\r\nG01*");
        if (result == 1) context->circularMode = 0;
    }
    if (result == 1) result = WriteLiteral(context, "\r\n");
    if (result == 1 && x != context->currentX) {
        result = WriteCoordinates(context, "X%.0f", x);
        if (result == 1) context->currentX = x;
    }
    if (result == 1 && y != context->currentY) {
        result = WriteCoordinates(context, "Y%.0f", y);
        if (result == 1) context->currentY = y;
    }
    if (result == 1) {
        result = mode == kOperationDraw   ? WriteLiteral(context, "D01*")
                 : mode == kOperationMove ? WriteLiteral(context, "D02*")
                                          : WriteText(context, "D0%d*", mode);
    }
    return result;
}

// A flash always carries both coordinates.
int32_t WriteFlash(WriterContext* context, const VectorPoint* point)
{
    double scale = OutputScale(context);
    double x = scale * point->x;
    double y = scale * point->y;
    context->currentX = x;
    context->currentY = y;
    return WriteCoordinates(context, "\r\nX%.0fY%.0fD03*", x, y);
}

// A line object. A line that ends where it starts is a dot of its pen: the draw would end
// where the pen already stands and be left out, losing the dot, so it is flashed instead with
// the same aperture.
int32_t WriteLine(WriterContext* context, const VectorPoint* from, const VectorPoint* to)
{
    double scale = OutputScale(context);
    if (scale * from->x == scale * to->x && scale * from->y == scale * to->y) {
        return WriteFlash(context, from);
    }
    return WriteSegment(context, from, to);
}

int32_t WriteSegment(WriterContext* context, const VectorPoint* from, const VectorPoint* to)
{
    int32_t result = MoveTo(context, from);
    return result == 1 ? DrawTo(context, to) : result;
}

// An open line through the points; nothing for a line without points.
int32_t WritePolyline(WriterContext* context, const VectorPoint* points, int32_t count)
{
    if (count < 1 || points == nullptr) {
        return 1;
    }
    return WritePointRun(context, points, count, false);
}

// Every pass ends with a draw back to the first point, so that a region is a closed contour and
// an outline has its last side.
int32_t WritePolygon(WriterContext* context, const VectorPoint* points, int32_t count)
{
    if (count < 1 || points == nullptr) {
        return 1;
    }
    int32_t result = BeginRegion(context);
    if (result == 1) result = WritePointRun(context, points, count, true);
    if (result == 1) result = EndRegion(context);
    if (result == 1 && TwoPasses(context)) {
        result = BackToDark(context);
        if (result == 1) result = WritePointRun(context, points, count, true);
    }
    return result;
}

int32_t WriteRectangle(WriterContext* context, const VectorPoint* corner1, const VectorPoint* corner2)
{
    double scale = OutputScale(context);
    double x1 = scale * corner1->x;
    double y1 = scale * corner1->y;
    double x2 = scale * corner2->x;
    double y2 = scale * corner2->y;
    int32_t result = BeginRegion(context);
    if (result == 1) result = WriteRectangleOutline(context, x1, y1, x2, y2);
    if (result == 1) result = EndRegion(context);
    if (result == 1 && TwoPasses(context)) {
        result = BackToDark(context);
        if (result == 1) result = WriteRectangleOutline(context, x1, y1, x2, y2);
    }
    return result;
}

namespace {

// The integer "%.0f" prints: both round the exact value to nearest, ties to even.
bool PrintsAlike(double x1, double y1, double x2, double y2)
{
    return RoundToInteger(x1) == RoundToInteger(x2) && RoundToInteger(y1) == RoundToInteger(y2);
}

// Under G75 an arc whose ends are one point is a full circle. Ends that print alike belong either
// to a full circle, which keeps its arc, or to an arc too small for the output grid. More than a
// half turn counts as the full circle: those ends could only meet again after going round.
bool ArcTooSmallForTheGrid(double sx, double sy, double ex, double ey, double sweepAngle)
{
    return PrintsAlike(sx, sy, ex, ey) && std::fabs(sweepAngle) <= kHalfTurnDegrees;
}

// Start and end of an arc, in drawing units.
void ArcEnds(const VectorPoint* centre, double radius, double startAngle, double sweepAngle, VectorPoint* start,
             VectorPoint* end)
{
    double a0 = startAngle * kPi / kHalfTurnDegrees;
    double a1 = (startAngle + sweepAngle) * kPi / kHalfTurnDegrees;
    *start = {};
    start->x = centre->x + radius * cos(a0);
    start->y = centre->y + radius * sin(a0);
    *end = {};
    end->x = centre->x + radius * cos(a1);
    end->y = centre->y + radius * sin(a1);
}

}  // namespace

namespace {

// From the current point (sx, sy) to (ex, ey) about the centre at offsets (i, j) from it, all in
// output units: one arc in multi-quadrant mode, or the straight draw for one too small for the
// grid. Inlined: the export writes every arc through it.
WRITER_INLINE int32_t WriteArcTo(WriterContext* context, double ex, double ey, double i, double j, double sweepAngle)
{
    if (ArcTooSmallForTheGrid(context->currentX, context->currentY, ex, ey, sweepAngle)) {
        return WriteOperation(context, kOperationDraw, ex, ey);
    }
    context->currentX = ex;
    context->currentY = ey;
    int32_t result = WriteLiteral(context, "\r\nG75*");
    if (result == 1) result = sweepAngle < 0.0 ? WriteLiteral(context, "\r\nG02") : WriteLiteral(context, "\r\nG03");
    if (result == 1) result = WriteCoordinates(context, "X%.0fY%.0fI%.0fJ%.0fD01*", ex, ey, i, j);
    if (result == 1) context->circularMode = 1;
    return result;
}

// One arc in multi-quadrant mode between ends already worked out (see WriteArc); the sines and
// cosines of an arc are taken once, however many passes and tests use its ends.
WRITER_INLINE int32_t WriteArcBetween(WriterContext* context, const VectorPoint* centre, int32_t kind, const VectorPoint* start,
                        const VectorPoint* end, double sweepAngle)
{
    double scale = OutputScale(context);
    double sx = scale * start->x;
    double sy = scale * start->y;
    double ex = scale * end->x;
    double ey = scale * end->y;
    double i = scale * centre->x - sx;
    double j = scale * centre->y - sy;

    int32_t result = WriteOperation(context, kOperationMove, sx, sy);
    if (result == 1) result = WriteArcTo(context, ex, ey, i, j, sweepAngle);
    if (result != 1) {
        return result;
    }
    if (kind == kPelChord) {
        return WriteOperation(context, kOperationDraw, sx, sy);
    }
    if (kind == kPelPie) {
        result = WriteSegment(context, end, centre);
        return result == 1 ? WriteSegment(context, centre, start) : result;
    }
    return 1;
}

}  // namespace

// One arc in multi-quadrant mode, counter-clockwise unless the sweep is negative; a chord (kind
// 12) is closed by a line back to the start, a pie (kind 11) by two lines through the centre.
// An arc too small for the output grid is the straight draw between its ends instead.
int32_t WriteArc(WriterContext* context, const VectorPoint* centre, int32_t kind, double radius, double startAngle,
                 double sweepAngle)
{
    VectorPoint start;
    VectorPoint end;
    ArcEnds(centre, radius, startAngle, sweepAngle, &start, &end);
    return WriteArcBetween(context, centre, kind, &start, &end, sweepAngle);
}

// An arc object. One too small for the output grid is a dot of its pen, flashed as a line that
// ends where it starts is.
int32_t WriteArcObject(WriterContext* context, const VectorPoint* centre, int32_t kind, double radius,
                       double startAngle, double sweepAngle)
{
    VectorPoint start;
    VectorPoint end;
    ArcEnds(centre, radius, startAngle, sweepAngle, &start, &end);
    if (ArcTooSmallForTheGrid(Scaled(context, start.x), Scaled(context, start.y), Scaled(context, end.x), Scaled(context, end.y), sweepAngle)) {
        return WriteFlash(context, &start);
    }
    return WriteArcBetween(context, centre, kind, &start, &end, sweepAngle);
}

int32_t WriteArcShape(WriterContext* context, const PelChordRecord* record)
{
    int32_t kind = record->header.kind;
    VectorPoint start;
    VectorPoint end;
    ArcEnds(&record->centre, record->radius, record->startAngle, record->sweepAngle, &start, &end);
    int32_t result = BeginRegion(context);
    if (result == 1) result = WriteArcBetween(context, &record->centre, kind, &start, &end, record->sweepAngle);
    if (result == 1) result = EndRegion(context);
    if (result == 1 && TwoPasses(context)) {
        result = BackToDark(context);
        if (result == 1) result = WriteArcBetween(context, &record->centre, kind, &start, &end, record->sweepAngle);
    }
    return result;
}

namespace {

// The held chords, each as a region of its own, after the polarity statement they wait for.
int32_t FlushHeldChords(WriterContext* context)
{
    int32_t count = context->heldCount;
    context->heldCount = 0;
    int32_t result = WritePendingPolarity(context);
    for (int32_t k = 0; k < count && result == 1; k++) {
        const HeldChord& held = context->heldChords[k];
        PelChordRecord chord = {};
        chord.header.kind = kPelChord;
        chord.centre.x = held.cx;
        chord.centre.y = held.cy;
        chord.radius = held.radius;
        chord.startAngle = held.startAngle;
        chord.sweepAngle = held.sweepAngle;
        result = WriteArcShape(context, &chord);
    }
    return result;
}

// Keeps a chord until the next object shows whether it belongs to a region's outline; false when
// there is no room, or it is no chord the reader makes of a region's arc.
bool HoldChord(WriterContext* context, const PelChordRecord* chord, uint32_t colour)
{
    if (context->heldCount == kWriterHeldChords || !(chord->radius > 0.0)) return false;
    context->heldColour = colour;
    context->heldChords[context->heldCount++] = {chord->centre.x, chord->centre.y, chord->radius, chord->startAngle,
                                                 chord->sweepAngle};
    return true;
}

// How close the ends of a region's arc and of its outline's edge are taken to be one point: the
// reader measures an arc's radius to its end point, so its start may lie a little off the circle.
constexpr double kTouching = 0.01;

// An arc that stands in for the edge from point `edge` of an outline to the next, as the outline
// runs along it: about (cx, cy), `sweep` degrees from `start`.
struct EdgeArc {
    int32_t edge;
    double cx, cy, radius, start, sweep;
};

bool NearPoint(double x, double y, const VectorPoint& p, double tolerance)
{
    return std::fabs(x - p.x) <= tolerance && std::fabs(y - p.y) <= tolerance;
}

// Places a held chord on the edge from points[edge] to the next point, in whichever direction the
// outline runs along it; false when the chord's ends are not the edge's.
bool OnEdge(const HeldChord& chord, const VectorPoint* points, int32_t count, int32_t edge, EdgeArc* arc)
{
    double sweep = std::fmax(-360.0, std::fmin(360.0, chord.sweepAngle));
    double a0 = chord.startAngle * kPi / kHalfTurnDegrees, a1 = (chord.startAngle + sweep) * kPi / kHalfTurnDegrees;
    double x0 = chord.cx + chord.radius * cos(a0), y0 = chord.cy + chord.radius * sin(a0);
    double x1 = chord.cx + chord.radius * cos(a1), y1 = chord.cy + chord.radius * sin(a1);
    double tolerance = kTouching * chord.radius;
    const VectorPoint& from = points[edge];
    const VectorPoint& to = points[edge + 1 < count ? edge + 1 : 0];
    if (NearPoint(x0, y0, from, tolerance) && NearPoint(x1, y1, to, tolerance)) {
        *arc = {edge, chord.cx, chord.cy, chord.radius, chord.startAngle, sweep};
        return true;
    }
    if (NearPoint(x1, y1, from, tolerance) && NearPoint(x0, y0, to, tolerance)) {
        *arc = {edge, chord.cx, chord.cy, chord.radius, chord.startAngle + sweep, -sweep};
        return true;
    }
    return false;
}

// Whether every arc bulges out of the outline: it runs the same way round as the whole contour,
// whose area counts each arc's segment (no area counts as counter-clockwise).
bool ArcsBulgeOut(const VectorPoint* points, int32_t count, const EdgeArc* arcs, int32_t arcCount)
{
    double area = 0.0;
    for (int32_t i = 0; i < count; i++) {
        const VectorPoint& p = points[i];
        const VectorPoint& q = points[i + 1 < count ? i + 1 : 0];
        area += (p.x * q.y - q.x * p.y) / 2.0;
    }
    for (int32_t k = 0; k < arcCount; k++) {
        double a = std::fabs(arcs[k].sweep) * kPi / kHalfTurnDegrees;
        double segment = arcs[k].radius * arcs[k].radius * (a - sin(a)) / 2.0;
        area += arcs[k].sweep > 0.0 ? segment : -segment;
    }
    bool ascending = !(area < 0.0);
    for (int32_t k = 0; k < arcCount; k++) {
        if ((arcs[k].sweep > 0.0) != ascending) return false;
    }
    return true;
}

// A region outline after held chords: when each chord stands on an edge of the outline, in the
// order of the edges, and bulges out of it, the region is written as the one contour the file
// drew, each of those edges an arc. Painted piece by piece, a long arc's chord that cuts across
// the rest of the outline would fill what the contour leaves open. `joined` tells whether it was
// written so; when it was not, nothing was written.
int32_t WriteHeldRegion(WriterContext* context, const VectorPoint* points, int32_t count, bool* joined)
{
    *joined = false;
    if (count < 2 || points == nullptr) return 1;
    EdgeArc arcs[kWriterHeldChords];
    int32_t edge = 0;
    for (int32_t k = 0; k < context->heldCount; k++) {
        while (edge < count && !OnEdge(context->heldChords[k], points, count, edge, &arcs[k])) edge++;
        if (edge == count) return 1;
        edge++;
    }
    int32_t arcCount = context->heldCount;
    if (!ArcsBulgeOut(points, count, arcs, arcCount)) return 1;
    // Each arc starts at the outline's point, which may lie a little off the chord's own start:
    // its centre offsets from there must fit the format as the chord's own did.
    for (int32_t k = 0; k < arcCount; k++) {
        const VectorPoint& from = points[arcs[k].edge];
        if (!Printable(arcs[k].cx - from.x, context->largestValue) || !Printable(arcs[k].cy - from.y, context->largestValue)) {
            return 1;
        }
    }
    *joined = true;
    context->heldCount = 0;
    int32_t result = WritePendingPolarity(context);
    if (result == 1) result = BeginRegion(context);
    if (result == 1) result = MoveTo(context, &points[0]);
    for (int32_t i = 0, k = 0; i < count && result == 1; i++) {
        const VectorPoint& to = points[i + 1 < count ? i + 1 : 0];
        if (k < arcCount && arcs[k].edge == i) {
            double i0 = Scaled(context, arcs[k].cx) - context->currentX, j0 = Scaled(context, arcs[k].cy) - context->currentY;
            result = WriteArcTo(context, Scaled(context, to.x), Scaled(context, to.y), i0, j0, arcs[k].sweep);
            k++;
        } else {
            result = DrawTo(context, &to);
        }
    }
    if (result == 1) result = EndRegion(context);
    return result;
}

}  // namespace

namespace {

// An oval pen's nib as a polygon: its points on the ellipse of the pen's width and height.
constexpr int32_t kNibPoints = 64;
// The steps in which an arc stroked with an oval pen is followed, at most.
constexpr double kOvalArcStep = 2.0;
constexpr int32_t kOvalArcSteps = 720;

struct Corner {
    double x, y;
};

double Turn(Corner o, Corner a, Corner b) { return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x); }

// The outline of the area an oval nib sweeps from `from` to `to`: the convex hull of the nib at
// both ends (monotone chain), into `hull`; its number of points.
int32_t SweptNib(double halfWidth, double halfHeight, Corner from, Corner to, Corner* hull)
{
    Corner points[2 * kNibPoints];
    for (int32_t k = 0; k < kNibPoints; k++) {
        double a = 2.0 * kPi * k / kNibPoints;
        Corner nib = {halfWidth * cos(a), halfHeight * sin(a)};
        points[k] = {from.x + nib.x, from.y + nib.y};
        points[kNibPoints + k] = {to.x + nib.x, to.y + nib.y};
    }
    std::sort(points, points + 2 * kNibPoints, [](Corner a, Corner b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
    int32_t n = 0;
    for (int32_t pass = 0; pass < 2; pass++) {
        int32_t start = n;
        for (int32_t k = 0; k < 2 * kNibPoints; k++) {
            Corner p = pass == 0 ? points[k] : points[2 * kNibPoints - 1 - k];
            while (n >= start + 2 && Turn(hull[n - 2], hull[n - 1], p) <= 0.0) n--;
            hull[n++] = p;
        }
        n--;  // the last point of each chain is the first of the other
    }
    return n;
}

// One region of the swept nib.
int32_t WriteSweptNib(WriterContext* context, double halfWidth, double halfHeight, Corner from, Corner to)
{
    Corner hull[4 * kNibPoints];
    int32_t count = SweptNib(halfWidth, halfHeight, from, to, hull);
    int32_t result = WriteLiteral(context, "\r\nG36*");
    if (result == 1) result = WriteOperation(context, kOperationMove, Scaled(context, hull[0].x), Scaled(context, hull[0].y));
    for (int32_t k = 1; k <= count && result == 1; k++) {
        const Corner& p = hull[k < count ? k : 0];
        result = WriteOperation(context, kOperationDraw, Scaled(context, p.x), Scaled(context, p.y));
    }
    if (result == 1) result = WriteLiteral(context, "\r\nG37*");
    return result;
}

// The straight pieces an arc stroked with an oval pen is followed in (steps of at most two
// degrees), and the point that ends the first k of them.
int32_t OvalArcSteps(const PelArcRecord& arc)
{
    double sweep = std::fmax(-360.0, std::fmin(360.0, arc.sweepAngle));
    int32_t steps = (int32_t)std::ceil(std::fabs(sweep) / kOvalArcStep);
    return std::max(1, std::min(steps, kOvalArcSteps));
}

Corner OvalArcPoint(const PelArcRecord& arc, int32_t k, int32_t steps)
{
    double sweep = std::fmax(-360.0, std::fmin(360.0, arc.sweepAngle));
    double a = (arc.startAngle + sweep * k / steps) * kPi / kHalfTurnDegrees;
    return Corner{arc.centre.x + arc.radius * cos(a), arc.centre.y + arc.radius * sin(a)};
}

double HalfWidth(const PelLogPen* pen) { return std::fabs((double)pen->width) / 2.0; }
double HalfHeight(const PelLogPen* pen) { return std::fabs((double)pen->height) / 2.0; }

}  // namespace

// A line or an arc stroked with a pen higher or wider than it is across: RS-274X strokes with
// round apertures only, so the area the oval nib sweeps is written as regions, one for each
// straight piece.
int32_t WriteOvalStroke(WriterContext* context, int32_t kind, const PelAnyRecord* record, const PelLogPen* pen)
{
    double halfWidth = HalfWidth(pen), halfHeight = HalfHeight(pen);
    if (kind == kPelLine) {
        return WriteSweptNib(context, halfWidth, halfHeight, {record->line.start.x, record->line.start.y},
                             {record->line.end.x, record->line.end.y});
    }
    const PelArcRecord& arc = record->arc;
    int32_t steps = OvalArcSteps(arc);
    int32_t result = 1;
    for (int32_t k = 0; k < steps && result == 1; k++) {
        result = WriteSweptNib(context, halfWidth, halfHeight, OvalArcPoint(arc, k, steps), OvalArcPoint(arc, k + 1, steps));
    }
    return result;
}

// Whether the regions WriteOvalStroke writes lie within `limit`: every point of them is a piece's
// end moved by no more than the nib's half width and half height.
bool OvalStrokeFits(int32_t kind, const PelAnyRecord* record, const PelLogPen* pen, double limit)
{
    double halfWidth = HalfWidth(pen), halfHeight = HalfHeight(pen);
    if (kind == kPelLine) {
        return ReachFits(record->line.start, halfWidth, halfHeight, limit) &&
               ReachFits(record->line.end, halfWidth, halfHeight, limit);
    }
    int32_t steps = OvalArcSteps(record->arc);
    for (int32_t k = 0; k <= steps; k++) {
        Corner at = OvalArcPoint(record->arc, k, steps);
        if (!(std::fabs(at.x) + halfWidth <= limit && std::fabs(at.y) + halfHeight <= limit)) return false;
    }
    return true;
}

// RS-274X has no ellipse: it is written as the obround of its width and height, with half
// circles at the ends of its longer axis (at bottom and top when it is as wide as high).
int32_t WriteEllipse(WriterContext* context, const VectorPoint* centre, double halfWidth, double halfHeight)
{
    VectorPoint a = {};
    VectorPoint b = {};
    VectorPoint left = {};
    VectorPoint right = {};
    int32_t lying = halfHeight < halfWidth ? 1 : 0;
    if (lying) {
        double side = halfWidth - halfHeight;
        a.x = centre->x - side;
        a.y = centre->y - halfHeight;
        b.x = centre->x + side;
        b.y = centre->y + halfHeight;
        left.x = centre->x - side;
        left.y = centre->y;
        right.x = centre->x + side;
        right.y = centre->y;
    } else {
        double side = halfHeight - halfWidth;
        a.x = centre->x - halfWidth;
        a.y = centre->y - side;
        b.x = centre->x + halfWidth;
        b.y = centre->y + side;
        left.x = centre->x;
        left.y = centre->y - side;
        right.x = centre->x;
        right.y = centre->y + side;
    }
    return WriteObround(context, &a, &b, &left, &right, lying);
}

namespace {

struct Obround {
    double ax, ay, bx, by, lx, ly, rx, ry;
    int32_t lying;
};

template <size_t N>
int32_t WriteHalfCircle(WriterContext* context, const char (&format)[N], double x, double y, double i, double j)
{
    int32_t result = WriteCoordinates(context, format, x, y, i, j);
    if (result == 1) context->circularMode = 1;
    return result;
}

// The two half circles and the two sides, starting and ending at corner A.
int32_t WriteObroundOutline(WriterContext* context, const Obround* o)
{
    int32_t result;
    if (o->lying) {
        const auto& halfCircle = "\r\nG75*\r\nG02X%.0fY%.0fI%.0fJ%.0fD01*";
        context->currentX = o->ax;
        context->currentY = o->by;
        result = WriteHalfCircle(context, halfCircle, o->ax, o->by, o->lx - o->ax, o->ly - o->ay);
        if (result == 1) result = WriteOperation(context, kOperationDraw, o->bx, o->by);
        if (result == 1) {
            context->currentX = o->bx;
            context->currentY = o->ay;
            result = WriteHalfCircle(context, halfCircle, o->bx, o->ay, o->rx - o->bx, o->ry - o->by);
        }
    } else {
        const auto& halfCircle = "\r\nG75*\r\nG03X%.0fY%.0fI%.0fJ%.0fD01*";
        context->currentX = o->bx;
        context->currentY = o->ay;
        result = WriteHalfCircle(context, halfCircle, o->bx, o->ay, o->lx - o->ax, o->ly - o->ay);
        if (result == 1) result = WriteOperation(context, kOperationDraw, o->bx, o->by);
        if (result == 1) {
            context->currentX = o->ax;
            context->currentY = o->by;
            result = WriteHalfCircle(context, halfCircle, o->ax, o->by, o->rx - o->bx, o->ry - o->by);
        }
    }
    if (result == 1) result = WriteOperation(context, kOperationDraw, o->ax, o->ay);
    return result;
}

}  // namespace

int32_t WriteObround(WriterContext* context, const VectorPoint* a, const VectorPoint* b, const VectorPoint* left,
                     const VectorPoint* right, int32_t lying)
{
    double scale = OutputScale(context);
    Obround o = {scale * a->x,    scale * a->y,     scale * b->x,     scale * b->y, scale * left->x,
                 scale * left->y, scale * right->x, scale * right->y, lying};
    int32_t result = WriteOperation(context, kOperationMove, o.ax, o.ay);
    if (result == 1) result = BeginRegion(context);
    if (result == 1) result = WriteObroundOutline(context, &o);
    if (result == 1) result = EndRegion(context);
    if (result == 1 && TwoPasses(context)) {
        // The dark statement follows the region's end on the same line.
        result = StatedClear(context, kPolarityDark) ? WriteLiteral(context, "%LPC*%") : WriteLiteral(context, "%LPD*%");
        if (result == 1) {
            context->polarity = kPolarityDark;
            result = WriteObroundOutline(context, &o);
        }
    }
    return result;
}

// ---------------------------------------------------------------------------------------------
// Curves and paths

namespace {

// One axis of a cubic Bezier curve in powers of u = 2t - 1, which runs from -1 to 1.
struct CubicAxis {
    double c3, c2, c1, c0;
};

CubicAxis CubicOf(double v0, double v1, double v2, double v3)
{
    CubicAxis axis;
    axis.c3 = (3.0 * (v1 - v2) + v3 - v0) * 0.125;
    axis.c2 = 3.0 * (v3 - v2 - v1 + v0) * 0.125;
    axis.c1 = (v3 - v0) * 0.5 - axis.c3;
    axis.c0 = (v3 + v0) * 0.5 - axis.c2;
    return axis;
}

double CubicAt(const CubicAxis* axis, double u)
{
    return axis->c3 * u * u * u + axis->c2 * u * u + axis->c1 * u + axis->c0;
}

// A Bezier segment from the last point met to the three points at p. A segment without a point
// before it is taken as a move to its end: nothing is drawn from a point that does not exist.
int32_t WriteSegmentCurve(WriterContext* context, const VectorPoint* previous, const VectorPoint* p)
{
    if (previous == nullptr) {
        return 1;
    }
    // The last point met is normally p[-1]; a copy keeps the four control points together when a
    // point of unknown kind was passed over in between.
    VectorPoint controls[4] = {*previous, p[0], p[1], p[2]};
    return WriteBezier(context, controls);
}

// The point at which a figure that closes at point i began: the last move at or before i, or the
// first point of the path when there is none.
int32_t FigureStart(const uint8_t* kinds, int32_t i)
{
    for (int32_t j = i; j >= 0; j--) {
        if (kinds[j] == kPtMoveTo) {
            return j;
        }
    }
    return 0;
}

}  // namespace

// Ten chords through eleven samples of the curve; t advances by repeated addition of 0.1, so the
// last sample lies at 0.9999999999999999, not exactly at 1.
int32_t WriteBezier(WriterContext* context, const VectorPoint* points)
{
    const VectorPoint* p = points;
    CubicAxis xAxis = CubicOf(p[0].x, p[1].x, p[2].x, p[3].x);
    CubicAxis yAxis = CubicOf(p[0].y, p[1].y, p[2].y, p[3].y);
    VectorPoint previous = {};
    pelCopyPoint(&previous, &p[0]);
    double scale = OutputScale(context);
    for (double t = 0.0; t <= 1.0; t += 0.1) {
        double u = 2.0 * t - 1.0;
        VectorPoint sample = {};
        sample.x = CubicAt(&xAxis, u);
        sample.y = CubicAt(&yAxis, u);
        sample.z = p[0].z;
        int32_t result = WriteOperation(context, kOperationMove, scale * previous.x, scale * previous.y);
        if (result == 1) result = WriteOperation(context, kOperationDraw, scale * sample.x, scale * sample.y);
        if (result != 1) {
            return result;
        }
        pelCopyPoint(&previous, &sample);
    }
    return 1;
}

namespace {

// The walk both kinds of path share: moves, lines and Bezier segments in order. Kinds outside 2
// to 7 are passed over, and a path whose last Bezier segment runs past its points writes nothing.
// `closeFigures` chooses a path object's reading of the close flag over a library outline's.
int32_t WritePathPoints(WriterContext* context, const VectorPoint* p, int32_t count, const uint8_t* kinds,
                        bool closeFigures)
{
    if (count <= 0 || !PathFits(p, count, kinds, closeFigures ? 0 : kPtBezierTo | kPtCloseFigure)) {
        return 1;
    }
    const VectorPoint* previous = nullptr;
    int32_t result = 1;
    int32_t i = 0;
    while (i < count && result == 1) {
        uint8_t kind = kinds[i];
        bool closes = closeFigures && (kind == (kPtLineTo | kPtCloseFigure) || kind == (kPtBezierTo | kPtCloseFigure));
        switch (closes ? kPtLineTo : kind) {
        case kPtMoveTo:
        case kPtMoveTo | kPtCloseFigure:
            previous = &p[i];
            i += 1;
            break;
        case kPtLineTo:
        case kPtLineTo | kPtCloseFigure:
            if (previous != nullptr) {
                result = WriteSegment(context, previous, &p[i]);
                if (result == 1 && closes) result = WriteSegment(context, &p[i], &p[FigureStart(kinds, i)]);
            }
            previous = &p[i];
            i += 1;
            break;
        case kPtBezierTo:
        case kPtBezierTo | kPtCloseFigure:
            result = WriteSegmentCurve(context, previous, &p[i]);
            previous = &p[i + 2];
            i += 3;
            break;
        default: i += 1; break;
        }
    }
    return result;
}

}  // namespace

// An outline the library made of another object. The close flag draws nothing here.
int32_t WritePath(WriterContext* context, const PathRecord* path)
{
    return WritePathPoints(context, path->points, path->count, path->pointKinds, false);
}

// A path object with its own point kinds. Unlike library outlines, a closed figure gets its
// closing line back to the figure's move point, and a kind 5 point on its own is a closing line.
int32_t WriteFigurePath(WriterContext* context, const VectorPoint* points, int32_t count, const uint8_t* pointKinds)
{
    return WritePathPoints(context, points, count, pointKinds, true);
}

// Kinds 18 and 19: the library turns the record into an outline, which is released again on
// every path once it was made.
int32_t WriteConvertedPath(WriterContext* context, const void* record)
{
    PathRecord path = {};
    int32_t result = pelRecordToPath(record, &path);
    if (result != 1) {
        return result;
    }
    result = WritePath(context, &path);
    pelFreePath(&path);
    return result;
}

// The RS-274X writer.
//
// The output is always inches, 4 integer and 3 decimal digits, absolute, leading zeros omitted:
// a drawing coordinate times 1000 printed as an integer. Every statement after the header starts
// with its own line break, so line ends stand before statements rather than after them.
#include "writer.h"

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

double Scaled(double value) { return kOutputScale * value; }

}  // namespace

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

// Header, both walks and trailer into the open output; the first result other than 1 ends it.
static int32_t WriteFile(WriterContext* context)
{
    int32_t result = WriteText(context, kHeader, 1.0, 1.0);
    if (result != 1) {
        return result;
    }
    // The definition walk leaves size table, aperture count, polarity and a pending polarity
    // change as they are: the drawing walk selects what the first walk defined.
    context->walk = kWalkDefine;
    result = pelEnumObjects(&context->drawing, VisitObject, context, 0);
    if (result != 1) {
        return result;
    }
    context->walk = kWalkDraw;
    context->currentDCode = 0;
    result = pelEnumObjects(&context->drawing, VisitObject, context, 0);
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
    WriterContext context;
    ostMemSet(&context, 0, (int32_t)sizeof context);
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

bool Printable(double value) { return std::fabs(value) <= kLargestPrintable; }

bool PrintablePoint(const VectorPoint& point) { return Printable(point.x) && Printable(point.y); }

bool PrintablePoints(const VectorPoint* points, int32_t count)
{
    for (int32_t i = 0; i < count; i++) {
        if (!PrintablePoint(points[i])) return false;
    }
    return true;
}

bool PrintableArc(const VectorPoint& centre, double radius, double start, double sweep)
{
    return PrintablePoint(centre) && Printable(radius) && std::isfinite(start) && std::isfinite(sweep);
}

// An object with a coordinate, size or angle that is not finite has no shape to write; written,
// it would print "inf" or "nan", which no reader takes, and a size that is not a number would
// never find its own aperture again. Such an object is left out like a malformed one.
bool ObjectIsPrintable(int32_t kind, const PelAnyRecord* record)
{
    switch (kind) {
    case kPelPoint: return PrintablePoint(record->point.point);
    case kPelLine: return PrintablePoint(record->line.start) && PrintablePoint(record->line.end);
    case kPelRectangle: return PrintablePoint(record->rectangle.corner1) && PrintablePoint(record->rectangle.corner2);
    case kPelPolyline: return PrintablePoints(record->polyline.points, record->polyline.count);
    case kPelBezier: return PrintablePoints(record->bezier.points, record->bezier.count);
    case kPelPolygon: return PrintablePoints(record->polygon.points, record->polygon.count);
    case kPelEllipse:
        return PrintablePoint(record->ellipse.centre) && Printable(record->ellipse.halfWidth) &&
               Printable(record->ellipse.halfHeight);
    case kPelCircle: return PrintablePoint(record->circle.centre) && Printable(2.0 * record->circle.radius);
    case kPelArc:
        return PrintableArc(record->arc.centre, record->arc.radius, record->arc.startAngle, record->arc.sweepAngle);
    case kPelPie:
    case kPelChord:
        return PrintableArc(record->chord.centre, record->chord.radius, record->chord.startAngle,
                            record->chord.sweepAngle);
    case kPelPathByObject: return PrintablePoints(record->pathByObject.points, record->pathByObject.count);
    case kPelPath: return PrintablePoints(record->path.points, record->path.count);
    case kPelPreparedPath: return PrintablePoints(record->preparedPath.points, record->preparedPath.count);
    case kPelPolylinePath:
    case kPelBezierPath: return PrintablePoints(record->pointsPath.points, record->pointsPath.count);
    default: return true;
    }
}

// True when every point prints at the first one: the object is a dot of its pen.
bool AllAtFirstPoint(const VectorPoint* points, int32_t count)
{
    for (int32_t i = 1; i < count; i++) {
        if (Scaled(points[i].x) != Scaled(points[0].x) || Scaled(points[i].y) != Scaled(points[0].y)) return false;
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

int32_t WriteObject(WriterContext* context, const PelObjectRef* object, int32_t kind, PelAnyRecord* record)
{
    switch (kind) {
    case kPelPoint: return WriteFlash(context, &record->point.point);
    case kPelLine: return WriteLine(context, &record->line.start, &record->line.end);
    case kPelRectangle: return WriteRectangle(context, &record->rectangle.corner1, &record->rectangle.corner2);
    // A polyline of one point, or a curve whose points coincide, would be a move alone and lose
    // its dot; like a line that ends where it starts, it is a flash of its pen.
    case kPelPolyline:
        if (AllAtFirstPoint(record->polyline.points, record->polyline.count)) {
            return WriteFlash(context, &record->polyline.points[0]);
        }
        return WritePolyline(context, record->polyline.points, record->polyline.count);
    case kPelBezier:
        if (AllAtFirstPoint(record->bezier.points, record->bezier.count)) {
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
    if (ObjectIsMalformed(kind, &record) || !ObjectIsPrintable(kind, &record)) {
        pelFreeObjectRecord(layout.releasedAs, &record);
        return 1;
    }

    PelLogPen pen = {};
    pelGetPenInfo(layout.pen, &pen);
    ClassifyObject(context, kind, &layout);

    // No aperture is defined with a negative size: a negative pen width or radius is written as
    // the size the painter draws, its magnitude.
    double diameter = kind == kPelCircle ? 2.0 * fabs(record.circle.radius) : 0.0;
    int32_t penWidth = pen.width < 0 ? (pen.width == INT32_MIN ? INT32_MAX : -pen.width) : pen.width;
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
    int32_t result = 1;
    if (context->polarityChanged == 1) {
        result = context->polarity == kPolarityClear ? WriteLiteral(context, "\r\n%LPC*%") : WriteLiteral(context, "\r\n%LPD*%");
        context->polarityChanged = 0;
    }
    if (context->apertureChanged == 1 && result == 1) {
        result = WriteSelection(context, dCode);
    }
    return result;
}

// A pen's aperture is a solid circle of the pen width; a filled circle's a solid disc of its
// diameter; any other circle's a ring of its diameter whose hole is smaller by the pen width.
int32_t WriteApertureDefinition(WriterContext* context, int32_t dCode, double sizeA, double sizeB)
{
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
    int32_t result = WriteLiteral(context, "\r\n%LPD*%");
    if (result == 1) {
        context->polarity = kPolarityDark;
    }
    return result;
}

int32_t MoveTo(WriterContext* context, const VectorPoint* point)
{
    return WriteOperation(context, kOperationMove, Scaled(point->x), Scaled(point->y));
}

int32_t DrawTo(WriterContext* context, const VectorPoint* point)
{
    return WriteOperation(context, kOperationDraw, Scaled(point->x), Scaled(point->y));
}

// Through every point; with closed, back to the first one.
int32_t WritePointRun(WriterContext* context, const VectorPoint* points, int32_t count, bool closed)
{
    int32_t result = MoveTo(context, &points[0]);
    for (int32_t k = 1; k < count && result == 1; k++) {
        result = DrawTo(context, &points[k]);
    }
    if (result == 1 && closed) {
        result = DrawTo(context, &points[0]);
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
    double x = Scaled(point->x);
    double y = Scaled(point->y);
    context->currentX = x;
    context->currentY = y;
    return WriteCoordinates(context, "\r\nX%.0fY%.0fD03*", x, y);
}

// A line object. A line that ends where it starts is a dot of its pen: the draw would end
// where the pen already stands and be left out, losing the dot, so it is flashed instead with
// the same aperture.
int32_t WriteLine(WriterContext* context, const VectorPoint* from, const VectorPoint* to)
{
    if (Scaled(from->x) == Scaled(to->x) && Scaled(from->y) == Scaled(to->y)) {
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
    double x1 = Scaled(corner1->x);
    double y1 = Scaled(corner1->y);
    double x2 = Scaled(corner2->x);
    double y2 = Scaled(corner2->y);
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

// One arc in multi-quadrant mode between ends already worked out (see WriteArc); the sines and
// cosines of an arc are taken once, however many passes and tests use its ends.
int32_t WriteArcBetween(WriterContext* context, const VectorPoint* centre, int32_t kind, const VectorPoint* start,
                        const VectorPoint* end, double sweepAngle)
{
    double sx = Scaled(start->x);
    double sy = Scaled(start->y);
    double ex = Scaled(end->x);
    double ey = Scaled(end->y);
    double i = Scaled(centre->x) - sx;
    double j = Scaled(centre->y) - sy;

    int32_t result = WriteOperation(context, kOperationMove, sx, sy);
    if (result != 1) {
        return result;
    }
    if (ArcTooSmallForTheGrid(sx, sy, ex, ey, sweepAngle)) {
        result = WriteOperation(context, kOperationDraw, ex, ey);
    } else {
        context->currentX = ex;
        context->currentY = ey;
        result = WriteLiteral(context, "\r\nG75*");
        if (result == 1) result = sweepAngle < 0.0 ? WriteLiteral(context, "\r\nG02") : WriteLiteral(context, "\r\nG03");
        if (result == 1) result = WriteCoordinates(context, "X%.0fY%.0fI%.0fJ%.0fD01*", ex, ey, i, j);
        if (result == 1) context->circularMode = 1;
    }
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
    if (ArcTooSmallForTheGrid(Scaled(start.x), Scaled(start.y), Scaled(end.x), Scaled(end.y), sweepAngle)) {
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
    Obround o = {Scaled(a->x),    Scaled(a->y),     Scaled(b->x),     Scaled(b->y), Scaled(left->x),
                 Scaled(left->y), Scaled(right->x), Scaled(right->y), lying};
    int32_t result = WriteOperation(context, kOperationMove, o.ax, o.ay);
    if (result == 1) result = BeginRegion(context);
    if (result == 1) result = WriteObroundOutline(context, &o);
    if (result == 1) result = EndRegion(context);
    if (result == 1 && TwoPasses(context)) {
        // The dark statement follows the region's end on the same line.
        result = WriteLiteral(context, "%LPD*%");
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
    for (double t = 0.0; t <= 1.0; t += 0.1) {
        double u = 2.0 * t - 1.0;
        VectorPoint sample = {};
        sample.x = CubicAt(&xAxis, u);
        sample.y = CubicAt(&yAxis, u);
        sample.z = p[0].z;
        int32_t result = WriteOperation(context, kOperationMove, Scaled(previous.x), Scaled(previous.y));
        if (result == 1) result = WriteOperation(context, kOperationDraw, Scaled(sample.x), Scaled(sample.y));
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

// The number reader, the standard aperture handlers and the walk over macro primitives.
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "apertures.h"
#include "drawing.h"
#include "reader.h"

static const HostWChar kModule[] = u"Common/primitives";

static bool IsNumberChar(uint8_t c) { return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.'; }

// Which way a number that does not fit a double went: the position of its first significant
// digit against the decimal point, moved by the exponent. Past the range it is infinite, below
// it zero, as the C library gives them.
static double OutOfRange(const char* text, bool negative) {
    int64_t magnitude = 0;
    bool significant = false;
    bool point = false;
    const char* c = text;
    for (; (*c >= '0' && *c <= '9') || *c == '.'; c++) {
        if (*c == '.') {
            point = true;
        } else if (!significant && *c == '0') {
            magnitude -= point ? 1 : 0;
        } else {
            significant = true;
            magnitude += point ? 0 : 1;
        }
    }
    if (*c == 'e' || *c == 'E') {
        bool down = c[1] == '-';
        int64_t exponent = 0;
        for (c += (c[1] == '-' || c[1] == '+') ? 2 : 1; *c >= '0' && *c <= '9'; c++) {
            if (exponent < 100000) exponent = exponent * 10 + (*c - '0');
        }
        magnitude += down ? -exponent : exponent;
    }
    double value = magnitude > 0 ? HUGE_VAL : 0.0;
    return negative ? -value : value;
}

double DecimalValue(const char* text) {
    bool negative = text[0] == '-';
    const char* digits = text + (text[0] == '-' || text[0] == '+');
    // One sign only: a second one makes the text no number at all.
    if (*digits == '-' || *digits == '+') return 0.0;
    // Most numbers are whole, and a whole number of up to 15 digits is exact as a double.
    int64_t whole = 0;
    const char* at = digits;
    while (at - digits < 16 && *at >= '0' && *at <= '9') whole = whole * 10 + (*at++ - '0');
    if (*at == '\0' && at != digits && at - digits <= 15) {
        double exact = (double)whole;
        return negative ? -exact : exact;
    }
    double value = 0.0;
    std::from_chars_result read = std::from_chars(digits, digits + std::strlen(digits), value);
    if (read.ec == std::errc::result_out_of_range) return OutOfRange(digits, negative);
    if (read.ec != std::errc()) return 0.0;
    return negative ? -value : value;
}

double WordValue(const char* text, int32_t length) {
    int32_t sign = text[0] == '-' || text[0] == '+';
    int32_t count = length - sign;
    // Up to 15 digits a whole number is exact as a double. The text was just written byte by
    // byte, so it is read back byte by byte: a wider load would wait for those stores.
    if (count < 1 || count > 15) return DecimalValue(text);
    const uint8_t* digits = (const uint8_t*)text + sign;
    uint64_t whole = 0;
    for (int32_t i = 0; i < count; i++) {
        uint32_t digit = (uint32_t)digits[i] - '0';
        if (digit > 9) return DecimalValue(text);
        whole = whole * 10 + digit;
    }
    double exact = (double)whole;
    return text[0] == '-' ? -exact : exact;
}

// Reads a coordinate or parameter number of at most 20 characters. With trailing zeros omitted
// (pad flag) an X or Y number is padded to its format's digit count. Returns the value, -9.0 when
// there is no number, -1.0 when memory ran out; a real -9 or -1 is moved off its marker.
double ReadNumber(ReaderContext* context, int32_t axis) {
    const int32_t kTextSize = 20;
    InputBuffer* input = &context->input;
    GraphicsState* state = &context->state;
    char* text = (char*)ostAlloc(1, kTextSize + 1, GBR_TAG);
    if (text == nullptr) return kNumberOutOfMemory;
    ostMemSet(text, 0, kTextSize + 1);
    int32_t count = ReadWordText(input, text, kTextSize, IsNumberChar);
    // Whether a number was written is decided before padding: padding a word that has no digits
    // would turn a missing number into 0.
    int32_t written = count;
    if (state->padFlag == 1 && (axis == 0 || axis == 1)) {
        int32_t digits = axis == 0 ? state->xIntegerDigits + state->xDecimalDigits
                                   : state->yIntegerDigits + state->yDecimalDigits;
        int32_t signs = 0;
        for (int32_t i = 0; i < count; i++) signs += text[i] == '+' || text[i] == '-';
        // Padding stops at the text's 20 characters: a word of several signs would otherwise
        // run past the end of its block.
        while (count < kTextSize && count - signs < digits) text[count++] = '0';
    }
    text[count] = 0;
    // A failed step back ends the parse; the text is given back all the same.
    if (StepBack(input) < 0) {
        ReleaseBlock(text, GBR_TAG);
        return kNumberOutOfMemory;
    }
    if (written == 0 || input->charactersLeft < 0) {
        ReleaseBlock(text, GBR_TAG);
        return kNoNumber;
    }
    double value = WordValue(text, count);
    ReleaseBlock(text, GBR_TAG);
    if (value == kNoNumber || value == kNumberOutOfMemory) return value - kNumberMarkerShift;
    return value;
}

// ---- Standard aperture handlers ----

// A parameter the definition did not give reads as 0.0, also for an aperture defined without
// any parameters (which holds no array at all).
static double HandlerParameter(const Aperture* aperture, int32_t index) {
    if (aperture->parameters == nullptr || index >= aperture->parameterCount) return 0.0;
    return aperture->parameters[index];
}

static int32_t HandlerPen(double size, const GraphicsState* state) { return PenOf(state, size); }

// Circle, obround and polygon draws stroke with a pen of the aperture's size. Inside a G02/G03
// block they only leave that pen behind: the arc is drawn with it once the block has run.
static int32_t HandlerStroke(PelDrawing* vector, GraphicsState* state, int32_t width, int32_t height) {
    state->strokePenWidth = width;
    state->strokePenHeight = height;
    if (state->arcPending) return 1;
    return StrokeLine(vector, state, width, height);
}

// The body first, then its hole in the opposite colour on top; a failed body has no hole.
static int32_t HandlerCircleHole(PelDrawing* vector, GraphicsState* state, int32_t body, double diameter) {
    if (body != 1) return body;
    return FlashCircle(vector, state, 1, diameter);
}

static int32_t HandlerRectangleHole(PelDrawing* vector, GraphicsState* state, int32_t body, double width, double height) {
    if (body != 1) return body;
    return FlashRectangle(vector, state, 1, width, height);
}

static int32_t HandleCircle(PelDrawing* vector, GraphicsState* state, const Aperture* a, int32_t mode) {
    double p0 = HandlerParameter(a, 0), p1 = HandlerParameter(a, 1), p2 = HandlerParameter(a, 2);
    if (mode == kModeDraw) {
        int32_t pen = HandlerPen(p0, state);
        return HandlerStroke(vector, state, pen, pen);
    }
    switch (a->parameterCount) {
    case 1: return FlashCircle(vector, state, 0, p0);
    case 2: return HandlerCircleHole(vector, state, FlashCircle(vector, state, 0, p0), p1);
    case 3: return HandlerRectangleHole(vector, state, FlashCircle(vector, state, 0, p0), p1, p2);
    default: return 1;
    }
}

// The rectangle handler takes a block for four corners on every call, draw or flash, so that
// a shortage of memory fails both alike.
static int32_t HandleRectangle(PelDrawing* vector, GraphicsState* state, const Aperture* a, int32_t mode) {
    VectorPoint* corners = (VectorPoint*)ostAlloc(4, (int32_t)sizeof(VectorPoint), GBR_TAG);
    if (corners == nullptr) return -1;
    ostMemSet(corners, 0, 4 * (int32_t)sizeof(VectorPoint));
    double p0 = HandlerParameter(a, 0), p1 = HandlerParameter(a, 1);
    double p2 = HandlerParameter(a, 2), p3 = HandlerParameter(a, 3);
    int32_t result = 1;
    if (mode == kModeDraw) {
        result = RectangleSweep(vector, state, a);
    } else if (a->parameterCount == 2) {
        result = FlashRectangle(vector, state, 0, p0, p1);
    } else if (a->parameterCount == 3) {
        result = HandlerCircleHole(vector, state, FlashRectangle(vector, state, 0, p0, p1), p2);
    } else if (a->parameterCount == 4) {
        result = HandlerRectangleHole(vector, state, FlashRectangle(vector, state, 0, p0, p1), p2, p3);
    }
    ReleaseBlock(corners, GBR_TAG);
    return result;
}

static int32_t HandleObround(PelDrawing* vector, GraphicsState* state, const Aperture* a, int32_t mode) {
    double p0 = HandlerParameter(a, 0), p1 = HandlerParameter(a, 1);
    double p2 = HandlerParameter(a, 2), p3 = HandlerParameter(a, 3);
    if (mode == kModeDraw) {
        // A load rotation of a quarter turn stands the obround's pen on its other side.
        ShapeTransform turn;
        TurnTransform(state->loadRotation, &turn);
        bool across = turn.quarterTurns == 1 || turn.quarterTurns == 3;
        return HandlerStroke(vector, state, HandlerPen(across ? p1 : p0, state), HandlerPen(across ? p0 : p1, state));
    }
    switch (a->parameterCount) {
    case 2: return FlashObround(vector, state, p0, p1);
    case 3: return HandlerCircleHole(vector, state, FlashObround(vector, state, p0, p1), p2);
    case 4: return HandlerRectangleHole(vector, state, FlashObround(vector, state, p0, p1), p2, p3);
    default: return 1;
    }
}

static int32_t HandlePolygon(PelDrawing* vector, GraphicsState* state, const Aperture* a, int32_t mode) {
    double p0 = HandlerParameter(a, 0), p1 = HandlerParameter(a, 1), p2 = HandlerParameter(a, 2);
    double p3 = HandlerParameter(a, 3), p4 = HandlerParameter(a, 4);
    if (mode == kModeDraw) {
        int32_t pen = HandlerPen(p0, state);
        return HandlerStroke(vector, state, pen, pen);
    }
    switch (a->parameterCount) {
    case 2: return FlashPolygonAperture(vector, state, p0, p1, 0.0);
    case 3: return FlashPolygonAperture(vector, state, p0, p1, p2);
    case 4: return HandlerCircleHole(vector, state, FlashPolygonAperture(vector, state, p0, p1, p2), p3);
    case 5: return HandlerRectangleHole(vector, state, FlashPolygonAperture(vector, state, p0, p1, p2), p3, p4);
    default: return 1;
    }
}

// Draws (D01) and flashes (D03) with a standard aperture, chosen by its type letter in either
// case. A parameter count that fits no form of the type draws nothing and succeeds.
int32_t RunApertureHandler(PelDrawing* vector, GraphicsState* state, Aperture* aperture, int32_t mode) {
    if (aperture == nullptr || (mode != kModeDraw && mode != kModeFlash)) return 1;
    switch (aperture->typeLetter) {
    case 'C': case 'c': return HandleCircle(vector, state, aperture, mode);
    case 'R': case 'r': return HandleRectangle(vector, state, aperture, mode);
    case 'O': case 'o': return HandleObround(vector, state, aperture, mode);
    case 'P': case 'p': return HandlePolygon(vector, state, aperture, mode);
    default: return 1;
    }
}

// ---- Macro primitives ----

typedef int32_t (*MacroPrimitiveShape)(PelDrawing* vector, GraphicsState* state, const double* p, int32_t n);

struct MacroPrimitiveKind {
    int32_t code;
    int32_t hasExposure;
    int32_t valueCount;  // 0 for the outline, whose count follows from its vertex count
    MacroPrimitiveShape flash;
    int32_t penWidthIndex, penHeightIndex;  // parameters that size the draw pen; -1: 1 by 1 point
};

// The circle collects its optional rotation too, so that a rotated circle lands where the
// rotation puts its centre.
static const MacroPrimitiveKind kMacroPrimitives[] = {
    {1, 1, 4, PrimitiveCircle, 0, 0},
    {2, 1, 6, PrimitiveVectorLine, 0, 0},
    {20, 1, 6, PrimitiveVectorLine, 0, 0},
    {21, 1, 5, PrimitiveCenterLine, 0, 1},
    {22, 1, 5, PrimitiveLowerLeftLine, 0, 1},
    {4, 1, 0, PrimitiveOutline, -1, -1},
    {5, 1, 5, PrimitivePolygon, 3, 3},
    {6, 0, 9, PrimitiveMoire, 2, 2},
    {7, 0, 6, PrimitiveThermal, 2, 2},
};

static const MacroPrimitiveKind* FindMacroPrimitive(int32_t code) {
    for (const MacroPrimitiveKind& kind : kMacroPrimitives) {
        if (kind.code == code) return &kind;
    }
    return nullptr;
}

// Positions at or past the value count read as 0.0.
static double ValueAt(const Aperture* aperture, int64_t i) {
    return i < aperture->valueCount ? aperture->values[i] : 0.0;
}

// Whether position i holds a value of the current primitive: inside the values, not its end mark.
static bool InPrimitive(const Aperture* aperture, int32_t i) {
    return i < aperture->valueCount && aperture->values[i] != kEndOfPrimitive;
}

// An exposure of exactly 2 toggles the operation code between on and off.
static void SetExposure(GraphicsState* state, double exposure) {
    if (exposure == 2.0) {
        state->operationCode = state->operationCode == 0 ? 1 : 0;
    } else {
        state->operationCode = TruncToInt32(exposure);
    }
}

// Number of values an outline collects, from its vertex count n: 2n + 4. A count above what the
// evaluated values could hold is capped by the value count, so a broken file cannot ask for an
// absurd block. -1 when 2n + 4 is negative (n below -2): no array can have that length, so such
// an outline is skipped. An n of -1 or -2 still gives a (short) array, which holds no vertex.
static int32_t OutlineValueCount(const Aperture* aperture, int32_t i) {
    int64_t vertexCount = InPrimitive(aperture, i) ? TruncToInt32(aperture->values[i]) : 0;
    int64_t count = 2 * vertexCount + 4;
    if (count < 0) return -1;
    int64_t cap = aperture->valueCount > 4 ? aperture->valueCount : 4;
    return (int32_t)(count < cap ? count : cap);
}

static int32_t DrawPen(const GraphicsState* state, const double* p, int32_t index) {
    return index < 0 ? 1 : PenOf(state, p[index]);
}

// Runs one primitive whose code is at *i and leaves *i past its end-of-primitive mark. Returns
// the shape's result, 2 for a skipped outline, -1 when the parameter array cannot be had.
static int32_t RunOnePrimitive(PelDrawing* vector, GraphicsState* state, const Aperture* aperture,
                               const MacroPrimitiveKind* kind, int32_t mode, int32_t* i) {
    int32_t position = *i + 1;
    int32_t exposurePosition = position;
    // A primitive cut short before its exposure must not step over its end mark: the values
    // after it belong to the next primitive, which would be lost.
    if (kind->hasExposure) position += InPrimitive(aperture, position) ? 1 : 0;
    int32_t n = kind->valueCount != 0 ? kind->valueCount : OutlineValueCount(aperture, position);

    int32_t result = 2;
    if (n >= 0) {
        double* p = (double*)ostAlloc(n, (int32_t)sizeof(double), GBR_TAG);
        if (p == nullptr) return -1;
        ostMemSet(p, 0, n * (int32_t)sizeof(double));
        // The exposure is whatever stands after the code, even the end mark of a primitive
        // written without one (any value but 1 and 3 exposes in the opposite colour).
        if (kind->hasExposure) SetExposure(state, ValueAt(aperture, exposurePosition));
        for (int32_t k = 0; k < n; k++) {
            if (InPrimitive(aperture, position)) p[k] = aperture->values[position++];
        }
        if (mode == kModeFlash) {
            result = kind->flash(vector, state, p, n);
        } else {
            int32_t width = DrawPen(state, p, kind->penWidthIndex);
            int32_t height = DrawPen(state, p, kind->penHeightIndex);
            result = MacroStroke(vector, state, width, height);
        }
        ReleaseBlock(p, GBR_TAG);
    }
    // Values written beyond what the code collects (optional ones included) belong to this
    // primitive: the walk resumes after its end mark, whatever lies before it.
    while (InPrimitive(aperture, position)) position++;
    *i = position + 1;
    return result;
}

// Flashes or draws every primitive of a macro aperture's evaluated values. Returns the result of
// the last primitive run, or 1 when the first code is no primitive. The exposures of the run
// pass through the operation code, which is given back afterwards: a later block without a
// D-code of its own repeats the operation that ran the macro, not the last exposure.
int32_t RunMacroPrimitives(PelDrawing* vector, GraphicsState* state, Aperture* aperture, int32_t mode) {
    int32_t savedOperation = state->operationCode;
    int32_t result = 1;
    int32_t i = 0;
    for (;;) {
        const MacroPrimitiveKind* kind = FindMacroPrimitive(TruncToInt32(ValueAt(aperture, i)));
        if (kind == nullptr) {
            result = 1;
            break;
        }
        result = RunOnePrimitive(vector, state, aperture, kind, mode, &i);
        if (i >= aperture->valueCount || result < 1) break;
    }
    state->operationCode = savedOperation;
    return result;
}

// Keeps the pen for an arc that is pending (the arc is stroked with it afterwards); otherwise
// strokes the draw's line with it.
int32_t MacroStroke(PelDrawing* vector, GraphicsState* state, int32_t penWidth, int32_t penHeight) {
    state->strokePenWidth = penWidth;
    state->strokePenHeight = penHeight;
    if (state->arcPending == 1) return 1;
    return StrokeLine(vector, state, penWidth, penHeight);
}

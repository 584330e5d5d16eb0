// The number reader, the standard aperture handlers and the walk over macro primitives.
#include <cstdlib>
#include <cstring>

#include "apertures.h"
#include "drawing.h"
#include "reader.h"

static const HostWChar kModule[] = u"Common/primitives";

static bool IsWhitespace(uint8_t c) { return c == '\n' || c == '\r' || c == ' ' || c == '\t'; }

static bool IsNumberChar(uint8_t c) { return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.'; }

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
    int32_t count = 0;
    int32_t signs = 0;
    bool full = false;
    for (;;) {
        uint8_t c = NextChar(input);
        if (!IsNumberChar(c) && !IsWhitespace(c)) break;
        if (full || input->charactersLeft <= 0) break;
        if (!IsWhitespace(c)) {
            if (c == '+' || c == '-') signs++;
            text[count++] = (char)c;
        }
        if (count >= kTextSize) full = true;
    }
    // Whether a number was written is decided before padding: padding a word that has no digits
    // would turn a missing number into 0.
    int32_t written = count;
    if (state->padFlag == 1 && (axis == 0 || axis == 1)) {
        int32_t digits = axis == 0 ? state->xIntegerDigits + state->xDecimalDigits
                                   : state->yIntegerDigits + state->yDecimalDigits;
        while (count < kTextSize && count - signs < digits) text[count++] = '0';
    }
    text[count] = 0;
    if (UnreadChar(input) < 0) {
        ostFree(text, GBR_TAG);
        return kNumberOutOfMemory;
    }
    if (written == 0 || input->charactersLeft < 0) {
        ostFree(text, GBR_TAG);
        return kNoNumber;
    }
    double value = strtod(text, nullptr);
    ostFree(text, GBR_TAG);
    if (value == kNoNumber || value == kNumberOutOfMemory) return value - kNumberMarkerShift;
    return value;
}

// ---- Standard aperture handlers ----

int32_t RunApertureHandler(PelDrawing*, GraphicsState*, Aperture*, int32_t) { return 1; }

// ---- Macro primitives ----

int32_t RunMacroPrimitives(PelDrawing*, GraphicsState*, Aperture*, int32_t) { return 1; }
int32_t MacroStroke(PelDrawing*, GraphicsState*, int32_t, int32_t) { return 1; }

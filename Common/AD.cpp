// Aperture definitions, the aperture table and the integer reader.
#include <cstring>

#include "apertures.h"
#include "reader.h"

static const HostWChar kModule[] = u"Common/AD";

static bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

static bool IsWhitespace(uint8_t c) { return c == '\n' || c == '\r' || c == ' ' || c == '\t'; }

// Reads up to maxDigits decimal digits, stepping over whitespace between them. Returns the
// value, -9 when no digit was read or the input ended, -1 when memory ran out. The character
// that ended the number is the next one NextChar returns.
int32_t ReadInteger(ReaderContext* context, int32_t maxDigits) {
    InputBuffer* input = &context->input;
    char* text = (char*)ostAlloc(1, maxDigits + 1, GBR_TAG);
    if (text == nullptr) return -1;
    ostMemSet(text, 0, maxDigits + 1);
    int32_t count = 0;
    bool full = false;
    for (;;) {
        uint8_t c = NextChar(input);
        if (!IsDigit(c) && !IsWhitespace(c)) break;
        if (full || input->charactersLeft <= 0) break;
        if (!IsWhitespace(c)) text[count++] = (char)c;
        if (count == maxDigits) full = true;
    }
    text[count] = 0;
    // A failed step back leaves no window to read from: report it as exhaustion rather than
    // letting the statement loop read on.
    if (UnreadChar(input) < 0) {
        ostFree(text, GBR_TAG);
        return -1;
    }
    if (count == 0 || input->charactersLeft < 0) {
        ostFree(text, GBR_TAG);
        return -9;
    }
    // Ten digits can exceed the int32 range; such numbers saturate, so that they can never be
    // mistaken for the -9 and -1 markers.
    int64_t value = 0;
    for (int32_t i = 0; i < count; i++) {
        value = value * 10 + (text[i] - '0');
        if (value > INT32_MAX) value = INT32_MAX;
    }
    ostFree(text, GBR_TAG);
    return (int32_t)value;
}

int32_t DefineAperture(ReaderContext*) { return 0; }
Aperture* FindAperture(ReaderContext*, int32_t) { return nullptr; }
int32_t SelectAperture(ReaderContext*, int32_t) { return 1; }
int32_t ReadApertureType(ReaderContext*, Aperture*) { return 0; }
int32_t ReadApertureParameters(ReaderContext*, Aperture*) { return 0; }
double ReadApertureParameter(ReaderContext*) { return kNotAValue; }
void RaiseScaleForDistinctSizes(ReaderContext*, Aperture*) {}

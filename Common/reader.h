// The RS-274X reader: input window and character readers, context set-up and teardown, the
// statement loop, parameter blocks, G-codes, coordinate blocks and D-codes.
#pragma once

#include "records.h"

// Input window and character readers (file unit; ReadInteger lives with the aperture
// definitions, ReadNumber with the primitives, as their allocations are tagged).
int32_t OpenInput(ReaderContext* context, int32_t fileHandle);
// Advances one character and returns it (file unit: StepChar refills the window and reads past
// the end of the file).
uint8_t StepChar(InputBuffer* buffer);
inline uint8_t NextChar(InputBuffer* buffer) {
    int32_t next = buffer->position + 1;
    if (buffer->data == nullptr || next >= buffer->chunkLength + buffer->extraLength) return StepChar(buffer);
    buffer->position = next;
    buffer->charactersLeft -= 1;
    if (next != 0) buffer->previousChar = buffer->data[next - 1];
    return buffer->data[next];
}
int32_t UnreadChar(InputBuffer* buffer);

inline bool IsWordSpace(uint8_t c) { return c == '\n' || c == '\r' || c == ' ' || c == '\t'; }

// Reads the characters of one number word: NextChar until a character that is neither taken by
// `takes` nor whitespace, or until the input has no characters left, or until one more after
// `limit` characters are stored. The taken characters go to text (whitespace between them is
// stepped over) and their count is returned; the character that ended the word has been read,
// for the caller to step back from. Inside the window the position and count are kept in
// locals: the stores into text could otherwise alias them and make every step reload them.
template <class Takes>
int32_t ReadWordText(InputBuffer* buffer, char* text, int32_t limit, Takes takes) {
    int32_t count = 0;
    for (;;) {
        uint8_t* data = buffer->data;
        int32_t position = buffer->position;
        int32_t left = buffer->charactersLeft;
        int32_t end = buffer->chunkLength + buffer->extraLength;
        int32_t start = position;
        bool stop = false;
        while (data != nullptr && position + 1 < end) {
            position += 1;
            left -= 1;
            uint8_t c = data[position];
            bool digit = (uint8_t)(c - '0') < 10;
            if (!digit && !IsWordSpace(c) && !takes(c)) {
                stop = true;
                break;
            }
            if (count >= limit || left <= 0) {
                stop = true;
                break;
            }
            if (digit || !IsWordSpace(c)) text[count++] = (char)c;
        }
        buffer->position = position;
        buffer->charactersLeft = left;
        if (position != start && position != 0) buffer->previousChar = data[position - 1];
        if (stop) return count;
        // The step that leaves the window, or one without a window.
        uint8_t c = StepChar(buffer);
        if ((!takes(c) && !IsWordSpace(c)) || count >= limit || buffer->charactersLeft <= 0) return count;
        if (!IsWordSpace(c)) text[count++] = (char)c;
    }
}

// UnreadChar, with the common step back inside the window taken here.
inline int32_t StepBack(InputBuffer* buffer) {
    if (buffer->position > 0) {
        buffer->position -= 1;
        buffer->charactersLeft += 1;
        return 1;
    }
    return UnreadChar(buffer);
}
// A window lost to a failed step back reads as the end of the input.
inline uint8_t CurrentChar(const InputBuffer* buffer) {
    return buffer->data != nullptr && buffer->position >= 0 ? buffer->data[buffer->position] : 0;
}
int32_t IsNotWhitespace(ReaderContext* context);
int32_t SkipWhitespace(ReaderContext* context);
int32_t ReadInteger(ReaderContext* context, int32_t maxDigits);
double ReadNumber(ReaderContext* context, int32_t axis);
// The value of decimal number text as the C library's decimal conversion gives it in the "C"
// locale (the longest number at the start, correctly rounded; 0 when there is none), whatever
// the process locale.
double DecimalValue(const char* text);
// DecimalValue of a text of `length` characters: whole numbers are read without a scan for
// their end.
double WordValue(const char* text, int32_t length);
int32_t SkipToStatementEnd(ReaderContext* context);
int32_t SkipComment(ReaderContext* context);

constexpr int32_t kAxisX = 0;
constexpr int32_t kAxisY = 1;
constexpr int32_t kAxisNone = 2;

// Context, statement loop and coordinate blocks (parser unit).
int32_t ParseFile(ReaderContext* context, int32_t fileHandle);
int32_t ReaderSetUp(ReaderContext* context);
void ResetGraphicsState(GraphicsState* state, int32_t emitFlag);
void ReaderTeardown(ReaderContext* context);
int32_t CheckText(ReaderContext* context);
int32_t RunStatements(ReaderContext* context);
int32_t ReadDCode(ReaderContext* context);
int32_t ReadDataBlock(ReaderContext* context, PointBuffer* regionPoints);
void ApplyAxisModes(GraphicsState* state, int32_t xSeen, int32_t ySeen);
void SetArcCentre(GraphicsState* state, char word, double value);
int32_t ExecuteOperation(ReaderContext* context);

// Parameter blocks and G-codes (G unit).
int32_t ExecuteGCode(ReaderContext* context, int32_t code);
int32_t RunArcBlock(ReaderContext* context);
int32_t ReadAxisSelect(ReaderContext* context);
int32_t ReadFormat(ReaderContext* context);
int32_t ReadMirror(ReaderContext* context);
int32_t ReadMode(ReaderContext* context);
int32_t ReadOffset(ReaderContext* context);
int32_t ReadScaleFactor(ReaderContext* context);
int32_t ReadImageOffset(ReaderContext* context);
int32_t ReadImagePolarity(ReaderContext* context);
int32_t ReadImageRotation(ReaderContext* context);
int32_t ReadLayerPolarity(ReaderContext* context);
int32_t ReadStepRepeat(ReaderContext* context);
int32_t ReadApertureBlock(ReaderContext* context);
int32_t ReadLoadMirror(ReaderContext* context);
int32_t ReadLoadRotation(ReaderContext* context);
int32_t ReadLoadScale(ReaderContext* context);

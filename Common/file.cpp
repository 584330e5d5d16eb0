// The input window and the character readers. The file is seen through one 1024-byte window;
// the count of characters left, taken from the file size, is the only end-of-input test.
#include "reader.h"

static const HostWChar kModule[] = u"Common/file";

static bool IsWhitespace(uint8_t c) { return c == '\n' || c == '\r' || c == ' ' || c == '\t'; }

// The current character, or 0 where there is none: before the first advance, and once a failed
// step back has cost the window.
static uint8_t Current(const InputBuffer* input)
{
    if (input->data == nullptr || input->position < 0) return 0;
    return input->data[input->position];
}

// Reads a chunk into the zeroed window and gives the read's count. A read may stop short of a
// full window before the file ends (a host that translates line ends does): the chunk is then
// only as long as the read says, so that no zeroed hole sits in the middle of the input. The last
// chunk of the file keeps the full window, whose zeroed tail the end of the input is read from.
static int32_t ReadChunk(InputBuffer* input)
{
    int32_t got = ostFileRead(input->fileHandle, input->data, kWindowSize);
    if (got > 0 && got < kWindowSize && got < input->charactersLeft) input->chunkLength = got;
    return got;
}

// Reads the next chunk into the window, which starts over at position -1 without any bytes
// inserted by stepping back.
static void Refill(InputBuffer* input)
{
    ostMemSet(input->data, 0, kWindowSize);
    input->chunkLength = kWindowSize;
    input->position = -1;
    input->extraLength = 0;
    // A failed read (-1) ends the input like a read of nothing, rather than walking zeroed
    // windows until the count of characters left runs out.
    if (ReadChunk(input) <= 0) input->charactersLeft = -1;
}

// Creates the window on the file and reads its first chunk. Returns 1, or -1 when the window
// cannot be allocated. The window belongs to the context; the teardown releases it.
int32_t OpenInput(ReaderContext* context, int32_t fileHandle)
{
    InputBuffer* input = &context->input;
    input->fileHandle = fileHandle;
    input->chunkLength = kWindowSize;
    input->extraLength = 0;
    input->data = (uint8_t*)ostAlloc(1, kWindowSize, GBR_TAG);
    if (input->data == nullptr) return -1;
    input->charactersLeft = ostFileSeek(fileHandle, 0, kOstSeekEnd);
    ostFileSeek(fileHandle, 0, kOstSeekStart);
    ostMemSet(input->data, 0, kWindowSize);
    input->position = -1;
    ReadChunk(input);
    return 1;
}

// Advances one character and returns it; past the end of the file it returns 0 while the count
// of characters left keeps falling. NextChar (reader.h) takes the step itself while it stays
// inside the window and comes here for the rest.
uint8_t StepChar(InputBuffer* input)
{
    // Without a window (lost in a failed step back) there is nothing more to read.
    if (input->data == nullptr) {
        input->charactersLeft = -1;
        return 0;
    }
    input->position += 1;
    if (input->position >= input->chunkLength + input->extraLength) {
        if (input->position != 0) input->previousChar = input->data[input->position - 1];
        Refill(input);
        input->position += 1;
    }
    input->charactersLeft -= 1;
    if (input->position != 0) input->previousChar = input->data[input->position - 1];
    return input->data[input->position];
}

// Steps back one character. Returns 1, 2 when there is nothing to step back to, or -1 when memory
// ran out; in that case the window may be gone (data null), which ends the parse.
int32_t UnreadChar(InputBuffer* input)
{
    if (input->position > 0) {
        input->position -= 1;
        input->charactersLeft += 1;
        return 1;
    }
    if (input->position < 0) {
        input->charactersLeft += 1;
        return 1;
    }
    if (input->data == nullptr) return -1;
    if (input->previousChar == 0) return 2;

    // The current character is the first of a later window: the last byte of the previous one
    // is put back in front of it.
    int32_t length = input->chunkLength + input->extraLength;
    uint8_t* saved = (uint8_t*)ostAlloc(1, length, GBR_TAG);
    if (saved == nullptr) return -1;
    ostMemCopy(saved, input->data, length);
    // A short chunk still sits in a full window, which the next refill fills again.
    int32_t windowLength = (input->chunkLength < kWindowSize ? kWindowSize : input->chunkLength) + input->extraLength;
    uint8_t* grown = (uint8_t*)ostRealloc(input->data, windowLength + 1, GBR_TAG);
    if (grown == nullptr) {
        ReleaseBlock(input->data, GBR_TAG);
        ReleaseBlock(saved, GBR_TAG);
        input->data = nullptr;
        return -1;
    }
    input->data = grown;
    input->data[0] = input->previousChar;
    ostMemCopy(input->data + 1, saved, length);
    input->extraLength += 1;
    ReleaseBlock(saved, GBR_TAG);
    input->charactersLeft += 1;
    return 1;
}

int32_t IsNotWhitespace(ReaderContext* context) { return IsWhitespace(Current(&context->input)) ? 0 : 1; }

// Returns 1 when the current character is, or has become, not whitespace; 0 when the input ran
// out first.
int32_t SkipWhitespace(ReaderContext* context)
{
    if (IsNotWhitespace(context) == 1) return 1;
    for (;;) {
        if (context->input.charactersLeft <= 0) return 0;
        NextChar(&context->input);
        if (IsNotWhitespace(context) == 1) return 1;
    }
}

// Advances to the next `*` or `%` (1), or to the end of the input (0).
int32_t SkipToStatementEnd(ReaderContext* context)
{
    for (;;) {
        uint8_t c = NextChar(&context->input);
        if (c == '*' || c == '%') return 1;
        if (context->input.charactersLeft <= 0) return 0;
    }
}

// Advances to the end of a comment: a `*`, `%` or line end (1), or the end of the input (0).
int32_t SkipComment(ReaderContext* context)
{
    for (;;) {
        uint8_t c = NextChar(&context->input);
        if (c == '*' || c == '%' || c == '\n' || c == '\r') return 1;
        if (context->input.charactersLeft < 0) return 0;
    }
}

// The drill file read line by line through one window. Excellon statements end at the line's
// end, so a line is the unit that everything after this reads.
#include "excellon/reader.h"

static const HostWChar kModule[] = u"excellon/input";

static bool IsLineEnd(uint8_t c) { return c == '\n' || c == '\r'; }

// Bytes a text file may hold besides the printable ones: tab, form feed, vertical tab and the
// control-Z that old systems put at a file's end. Bytes from 0x80 up are taken as text, so that
// a comment in UTF-8 or in a code page reads like any other.
static bool IsTextByte(uint8_t c) { return c >= 0x20 || c == '\t' || c == '\f' || c == '\v' || c == 0x1A; }

static void Refill(DrillInput* input)
{
    input->position = 0;
    input->length = 0;
    if (input->ended) return;
    int32_t got = ostFileRead(input->handle, input->window, kDrillWindowSize);
    // A failed read (-1) ends the input like a read of nothing.
    if (got <= 0) {
        input->ended = 1;
        return;
    }
    input->length = got;
}

int32_t OpenDrillInput(DrillInput* input, int32_t handle)
{
    ostMemSet(input, 0, (int32_t)sizeof *input);
    input->handle = handle;
    input->window = (uint8_t*)ostAlloc(1, kDrillWindowSize, GBR_TAG);
    if (input->window == nullptr) return -1;
    input->line = (char*)ostAlloc(1, kDrillLineSize, GBR_TAG);
    if (input->line == nullptr) return -1;
    ostMemSet(input->window, 0, kDrillWindowSize);
    ostMemSet(input->line, 0, kDrillLineSize);
    RewindDrillInput(input);
    return 1;
}

void RewindDrillInput(DrillInput* input)
{
    ostFileSeek(input->handle, 0, kOstSeekStart);
    input->ended = 0;
    input->afterCR = 0;
    input->lineNumber = 0;
    input->lineLength = 0;
    input->line[0] = 0;
    Refill(input);
    // Editors on some systems open a UTF-8 file with a byte-order mark, which is no statement.
    const uint8_t* w = input->window;
    if (input->length >= 3 && w[0] == 0xEF && w[1] == 0xBB && w[2] == 0xBF) input->position = 3;
}

void CloseDrillInput(DrillInput* input)
{
    ReleaseBlock(input->window, GBR_TAG);
    input->window = nullptr;
    ReleaseBlock(input->line, GBR_TAG);
    input->line = nullptr;
}

// An empty file, a NUL byte or more than one control character in twenty among the first bytes
// make the file no text at all; binary data further on is found line by line.
int32_t CheckDrillText(DrillInput* input)
{
    const int32_t kChecked = 512;
    int32_t count = input->length < kChecked ? input->length : kChecked;
    if (count == 0) return -9;
    int32_t control = 0;
    for (int32_t i = 0; i < count; i++) {
        uint8_t c = input->window[i];
        if (c == 0) return -9;
        if (!IsTextByte(c) && !IsLineEnd(c)) control++;
    }
    return control * 20 > count ? -9 : 1;
}

// A CR, an LF and a CR LF pair each end one line, whatever system wrote the file.
int32_t ReadDrillLine(DrillInput* input)
{
    input->lineLength = 0;
    input->overlong = 0;
    input->binary = 0;
    bool any = false;
    for (;;) {
        if (input->position >= input->length) {
            Refill(input);
            if (input->length == 0) break;
        }
        uint8_t c = input->window[input->position++];
        if (c == '\n' && input->afterCR) {
            input->afterCR = 0;
            continue;
        }
        input->afterCR = 0;
        if (IsLineEnd(c)) {
            input->afterCR = c == '\r';
            any = true;
            break;
        }
        any = true;
        if (!IsTextByte(c)) input->binary = 1;
        if (input->lineLength < kDrillLineSize - 1) {
            input->line[input->lineLength++] = (char)c;
        } else {
            input->overlong = 1;
        }
    }
    input->line[input->lineLength] = 0;
    if (!any) return 0;
    input->lineNumber++;
    return 1;
}

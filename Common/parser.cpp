// Reader context, statement loop and coordinate blocks.
#include <cmath>
#include <cstddef>
#include <cstring>

#include "apertures.h"
#include "drawing.h"
#include "reader.h"
#include "tool.h"

static const HostWChar kModule[] = u"Common/parser";

// The current character, or 0 when there is none (before the first advance, or once the window
// has been lost).
static uint8_t Current(const InputBuffer* input)
{
    if (input->data == nullptr || input->position < 0) return 0;
    return input->data[input->position];
}

static uint8_t Upper(uint8_t c) { return (c >= 'a' && c <= 'z') ? (uint8_t)(c - 'a' + 'A') : c; }

// ---- Context ----

// Set-up proper; `initFailed` tells the parse whether a non-1 result came from the drawing's
// initialisation (which ends the parse) or from its preparation (which does not).
static int32_t SetUpReader(ReaderContext* context, bool* initFailed)
{
    int32_t result = 1;
    *initFailed = false;
    // The caller fills only the three fields that say how to parse; the window does not exist yet,
    // and the teardown must find it absent on every early path.
    ostMemSet(&context->input, 0, (int32_t)sizeof context->input);
    // A context that neither owns a drawing nor is given one has nothing to parse into; it is
    // refused like a load without a drawing, instead of writing the option word through null.
    if (context->ownsDrawing != 1 && context->drawing == nullptr) {
        result = -13;
        *initFailed = true;
        goto done;
    }
    if (context->ownsDrawing == 1) {
        context->drawing = (PelDrawing*)ostAlloc(1, kPelDrawingRecordSize, GBR_TAG);
        if (context->drawing == nullptr) {
            result = -1;
            *initFailed = true;
            goto done;
        }
        ostMemSet(context->drawing, 0, kPelDrawingRecordSize);
    }
    context->drawing->optionWord = kReaderOptionWord;
    if (context->ownsDrawing == 1) {
        result = pelInitDrawing(context->drawing);
        if (result != 1) {
            *initFailed = true;
            goto done;
        }
    }
    result = pelPrepareDrawing(context->drawing);
done:
    context->currentAperture = nullptr;
    ostMemSet(&context->regionPoints, 0, (int32_t)sizeof context->regionPoints);
    context->firstMacro = nullptr;
    context->lastMacro = nullptr;
    context->firstAperture = nullptr;
    context->lastAperture = nullptr;
    ostMemSet(&context->indexes, 0, (int32_t)sizeof context->indexes);
    ostMemSet(&context->placement, 0, (int32_t)sizeof context->placement);
    context->refused = 0;
    ostMemSet(&context->budget, 0, (int32_t)sizeof context->budget);
    context->macroListMark = 1;
    context->apertureListMark = 2;
    return result;
}

// Gives the context its drawing (a new one when it owns it) and empty lists. Returns -1 when the
// drawing record cannot be allocated, the code of the drawing's initialisation when that fails,
// else the result of its preparation.
int32_t ReaderSetUp(ReaderContext* context)
{
    bool initFailed;
    return SetUpReader(context, &initFailed);
}

void ResetGraphicsState(GraphicsState* state, int32_t emitFlag)
{
    ostMemSet(state, 0, (int32_t)sizeof *state);
    state->operationCode = 2;
    state->zeroOmission = 'L';
    state->notation = 'A';
    state->xStep = 0.001;
    state->yStep = 0.001;
    state->xIntegerDigits = 3;
    state->yIntegerDigits = 3;
    state->xDecimalDigits = 3;
    state->yDecimalDigits = 3;
    state->mirrorA = 1;
    state->mirrorB = 1;
    state->unitsFactor = 72.0;
    state->scaleA = 1.0;
    state->scaleB = 1.0;
    state->drawingScale = 1.0;
    state->strokePenWidth = 1;
    state->strokePenHeight = 1;
    state->emitSwitch = emitFlag;
    state->loadScale = 1.0;
}

// Whole drawing units are 1/100000 of a file unit: finer than 1 µm in an inch file (25400 units
// per inch would do) and in a millimetre file alike, with room for boards of thousands of inches
// before an int32 pen saturates. The scale is a power of ten like the steps by which the
// aperture table raises it.
constexpr double kExactDrawingScale = 100000.0;

static void UseExactPens(GraphicsState* state, const ReaderOptions* options)
{
    state->exactPens = 1;
    state->drawingScale = options->drawingScale > 0.0 ? options->drawingScale : kExactDrawingScale;
}

// Parses the file on `fileHandle` into the context's drawing. The caller has set owns drawing,
// emit flag and (when it does not own it) the drawing, and calls ReaderTeardown afterwards on
// every path. Returns the drawn flag (1 or 0) when the file was read to its end, else the code
// that ended the parse.
static int32_t ParseFileProper(ReaderContext* context, int32_t fileHandle)
{
    bool initFailed;
    int32_t result = SetUpReader(context, &initFailed);
    if (initFailed) return result;
    ResetGraphicsState(&context->state, context->emitFlag);
    context->state.placement = &context->placement;
    // The probe (emit flag 0) makes no objects and keeps no block shapes, so only the layers its
    // polarity statements open are charged: a file whose objects are past the limit probes as 1
    // and fails only when loaded. Counting what a load would make would build half of it.
    context->budget.limit = kDefaultWorkBudget;
    if (context->options != nullptr && context->options->maxObjects > 0) context->budget.limit = context->options->maxObjects;
    context->state.budget = &context->budget;
    if (context->options != nullptr && context->options->exactPens == 1) UseExactPens(&context->state, context->options);
    if (context->options != nullptr && context->options->composedPolarity == 1) context->state.composedPolarity = 1;
    if (OpenInput(context, fileHandle) == -1) return -1;
    context->currentAperture = nullptr;
    result = CheckText(context);
    if (result != 1) return result;
    return RunStatements(context);
}

int32_t ParseFile(ReaderContext* context, int32_t fileHandle)
{
    if (context->report != nullptr) ostMemSet(context->report, 0, (int32_t)sizeof *context->report);
    int32_t result = ParseFileProper(context, fileHandle);
    if (context->report != nullptr) FillReaderReport(context, result, context->report);
    return result;
}

void FillReaderReport(const ReaderContext* context, int32_t result, ReaderReport* report)
{
    const GraphicsState* state = &context->state;
    report->result = result;
    report->millimetres = state->unitsFactor < 72.0 ? 1 : 0;
    report->drawingScale = state->drawingScale;
    report->xIntegerDigits = state->xIntegerDigits;
    report->xDecimalDigits = state->xDecimalDigits;
    report->yIntegerDigits = state->yIntegerDigits;
    report->yDecimalDigits = state->yDecimalDigits;
    report->imagePolarity = state->imagePolarity;
    report->charactersLeft = context->input.charactersLeft;
    report->apertureCount = 0;
    report->macroCount = 0;
    for (const Aperture* a = context->firstAperture; a != nullptr; a = a->next) report->apertureCount++;
    for (const ApertureMacro* m = context->firstMacro; m != nullptr; m = m->next) report->macroCount++;
    report->workLimit = context->budget.limit;
    report->workExceeded = context->budget.exceeded;
    report->workSpent = (context->budget.spent + kWorkPerObject - 1) / kWorkPerObject;
}

void NoteMacroFault(ReaderContext* context, const ApertureMacro* macro)
{
    ReaderReport* report = context->report;
    if (report == nullptr) return;
    report->macroFaults += 1;
    if (report->macroFaults != 1) return;
    report->firstMacroFaultLeft = macro->definitionLeft;
    report->firstMacroFaultChar = macro->readPosition < macro->bodyLength ? macro->body[macro->readPosition] : 0;
    int32_t length = macro->nameLength < (int32_t)sizeof report->firstMacroFaultName - 1
                         ? macro->nameLength : (int32_t)sizeof report->firstMacroFaultName - 1;
    for (int32_t i = 0; i < length && macro->name != nullptr; i++) report->firstMacroFaultName[i] = macro->name[i];
}

void NoteReaderNotice(ReaderContext* context, ReaderNoticeKind kind, int32_t number)
{
    ReaderReport* report = context->report;
    if (report == nullptr) return;
    ReaderNotice* notice = &report->notices[kind];
    if (notice->count == 0) {
        notice->firstLeft = context->input.charactersLeft;
        notice->number = number;
    }
    if (notice->count < INT32_MAX) notice->count += 1;
}

int32_t NoteReaderRefusal(ReaderContext* context, ReaderRefusalKind kind, double value, double limit)
{
    ReaderReport* report = context->report;
    context->refused = 1;
    if (report != nullptr) {
        report->refusal = kind;
        report->refusalValue = value;
        report->refusalLimit = limit;
    }
    return 0;
}

// The attributes the tools show, and where the report keeps each.
struct KeptAttribute {
    const char* name;
    size_t field;
};

static const KeptAttribute kKeptAttributes[] = {
    {".FileFunction", offsetof(ReaderReport, fileFunction)},
    {".FilePolarity", offsetof(ReaderReport, filePolarity)},
    {".GenerationSoftware", offsetof(ReaderReport, generationSoftware)},
    {".Part", offsetof(ReaderReport, part)},
};

// Longest attribute text kept for the report; the rest of a longer one is skipped unseen.
constexpr int32_t kAttributeTextLimit = 160;

// Adds the attribute statement to the report's list as the file wrote it, in a parameter or in
// a comment, or counts it when it does not fit or may have been cut at the reader's limit: a save
// must not carry on half an attribute. Line breaks inside a statement mean nothing and are left
// out.
static void ListFileAttribute(ReaderReport* report, const char* text, int32_t length, bool commented)
{
    static const char kStatement[] = "TF", kComment[] = "G04 #@! TF";
    const char* prefix = commented ? kComment : kStatement;
    int32_t prefixLength = (int32_t)strlen(prefix);
    char* list = report->fileAttributes;
    int32_t used = (int32_t)strnlen(list, kAttributeListSize);
    if (length >= kAttributeTextLimit || used + prefixLength + length + 2 > kAttributeListSize) {
        if (report->fileAttributesLeftOut < INT32_MAX) report->fileAttributesLeftOut += 1;
        return;
    }
    std::memcpy(list + used, prefix, (size_t)prefixLength);
    used += prefixLength;
    for (int32_t i = 0; i < length; i++) {
        if (text[i] != '\n' && text[i] != '\r') list[used++] = text[i];
    }
    list[used] = '\n';
    list[used + 1] = 0;
}

static void KeepFileAttribute(ReaderContext* context, const char* text, int32_t length, bool commented)
{
    if (context->report == nullptr) return;
    ListFileAttribute(context->report, text, length, commented);
    int32_t comma = 0;
    while (comma < length && text[comma] != ',') comma++;
    for (const KeptAttribute& kept : kKeptAttributes) {
        int32_t nameLength = (int32_t)strlen(kept.name);
        if (nameLength != comma || strncmp(text, kept.name, (size_t)nameLength) != 0) continue;
        char* field = (char*)context->report + kept.field;
        int32_t from = comma < length ? comma + 1 : length;
        int32_t count = length - from < kAttributeTextSize - 1 ? length - from : kAttributeTextSize - 1;
        for (int32_t i = 0; i < count; i++) field[i] = text[from + i];
        field[count] = 0;
        return;
    }
}

void NoteFileAttribute(ReaderContext* context, const char* text, int32_t length)
{
    KeepFileAttribute(context, text, length, false);
}

void NoteCommentedFileAttribute(ReaderContext* context, const char* text, int32_t length)
{
    KeepFileAttribute(context, text, length, true);
}

// Releases everything the context owns; every field may be none or partly filled.
void ReaderTeardown(ReaderContext* context)
{
    while (context->firstMacro != nullptr) {
        ApertureMacro* macro = context->firstMacro;
        context->firstMacro = macro->next;
        ReleaseBlock(macro->name, GBR_TAG);
        ReleaseBlock(macro->body, GBR_TAG);
        ReleaseBlock(macro, GBR_TAG);
    }
    context->lastMacro = nullptr;
    while (context->firstAperture != nullptr) {
        Aperture* aperture = context->firstAperture;
        context->firstAperture = aperture->next;
        ReleaseApertureRecord(aperture);
    }
    context->lastAperture = nullptr;
    // Blocks still open at an early end were never closed, and their copies are not placed.
    ReleasePlacement(&context->placement);
    context->state.placement = nullptr;
    ReleaseListIndexes(context);
    context->currentAperture = nullptr;
    if (context->input.data != nullptr) {
        ReleaseBlock(context->input.data, GBR_TAG);
        context->input.data = nullptr;
    }
    // An outline still being collected is dropped, not drawn.
    PointBufferRelease(&context->regionPoints);
    ostMemSet(&context->regionPoints, 0, (int32_t)sizeof context->regionPoints);
    if (context->drawing != nullptr) {
        pelFreeDrawing(context->drawing);
        if (context->ownsDrawing == 1) ReleaseBlock(context->drawing, GBR_TAG);
        context->drawing = nullptr;
    }
}

// ---- Text check and statement loop ----

bool IsTextByte(uint8_t c) { return (c >= 32 && c <= 127) || c == 8 || c == 9 || c == 10 || c == 13 || c == 30; }

// 1 when the first bytes of the first window are text, else -9. Files of up to 6 bytes are never
// text; the last 6 bytes of a short file and everything past byte 524 of a long one are not
// looked at.
int32_t CheckText(ReaderContext* context)
{
    const InputBuffer* input = &context->input;
    int32_t size = input->charactersLeft;
    int32_t checked;
    if (size < kWindowSize) {
        if (size <= 6) return -9;
        checked = size - 6;
    } else {
        checked = kWindowSize - 500;
    }
    for (int32_t i = 0; i < checked; i++) {
        if (!IsTextByte(input->data[i])) return -9;
    }
    return 1;
}

// Second letters of the two-letter statements, and the reader each one calls.
typedef int32_t (*StatementReader)(ReaderContext* context);

struct SecondLetter {
    char first;
    char second;
    StatementReader reader;
};

static const SecondLetter kStatements[] = {
    {'A', 'S', ReadAxisSelect},     {'A', 'D', DefineAperture},     {'A', 'M', DefineApertureMacro},
    {'A', 'B', ReadApertureBlock},  {'F', 'S', ReadFormat},         {'M', 'I', ReadMirror},
    {'M', 'O', ReadMode},           {'O', 'F', ReadOffset},         {'S', 'F', ReadScaleFactor},
    {'S', 'R', ReadStepRepeat},     {'I', 'J', SkipToStatementEnd}, {'I', 'N', SkipToStatementEnd},
    {'I', 'O', ReadImageOffset},    {'I', 'P', ReadImagePolarity},  {'I', 'R', ReadImageRotation},
    {'P', 'F', SkipToStatementEnd}, {'L', 'N', SkipToStatementEnd}, {'L', 'P', ReadLayerPolarity},
    {'L', 'M', ReadLoadMirror},     {'L', 'R', ReadLoadRotation},   {'L', 'S', ReadLoadScale},
};

// Statements that are skipped to their end although they would change the picture; the tools
// warn about each. A statement that comes to be drawn leaves this table.
struct SkippedStatement {
    char first;
    char second;
    ReaderNoticeKind notice;
};

static const SkippedStatement kSkippedStatements[] = {
    {'K', 'O', kNoticeKnockout},
};

static bool StartsStatement(uint8_t c)
{
    switch (c) {
    case 'A': case 'F': case 'M': case 'O': case 'S': case 'I': case 'P': case 'L': case 'K': case 'R':
        return true;
    default:
        return false;
    }
}

// A first letter has been read: moves to the second and calls its reader. Returns 1 to go on,
// else the result that ends the walk.
static int32_t RunTwoLetterStatement(ReaderContext* context, uint8_t first)
{
    NextChar(&context->input);
    if (SkipWhitespace(context) == 0) return 0;
    uint8_t second = Upper(Current(&context->input));
    for (const SecondLetter& entry : kStatements) {
        if (entry.first == (char)first && entry.second == (char)second) return entry.reader(context);
    }
    for (const SkippedStatement& entry : kSkippedStatements) {
        if (entry.first != (char)first || entry.second != (char)second) continue;
        NoteReaderNotice(context, entry.notice, 0);
        return SkipToStatementEnd(context);
    }
    return 1;
}

// An attribute statement (%TF, %TA, %TO, %TD), with its second letter current: metadata that
// never changes the drawing, skipped whole up to its closing `%` so that none of its letters
// reaches the statement table (an X in a net name would move the current point). A file
// attribute is kept for the tools. 1, or 0 when the input ends first, as for any statement
// cut off by the end of the file.
static int32_t SkipAttribute(ReaderContext* context)
{
    InputBuffer* input = &context->input;
    bool keep = Upper(Current(input)) == 'F' && context->report != nullptr;
    char text[kAttributeTextLimit];
    int32_t length = 0;
    bool ended = false;  // the attribute's `*` has been passed
    for (;;) {
        // On the file's last byte the attribute is cut off; the input stays on that byte, so
        // that the failure names the statement (`%TF` at the very end included).
        if (input->charactersLeft <= 0) return 0;
        uint8_t c = NextChar(input);
        if (c == '%') break;
        if (c == '*') ended = true;
        if (keep && !ended && length < kAttributeTextLimit) text[length++] = (char)c;
    }
    if (keep) NoteFileAttribute(context, text, length);
    return 1;
}

// With the T after a `%` current: whether the next character makes it an attribute. When it
// does, it is current; otherwise the input is as it was, and the T goes on as any other
// character (a failed step back has cost the window, which the loop then finds gone).
static bool StartsAttribute(InputBuffer* input)
{
    uint8_t second = Upper(NextChar(input));
    if (second == 'F' || second == 'A' || second == 'O' || second == 'D') return true;
    StepBack(input);
    return false;
}

// Walks the input to its end, dispatching on each character. Returns the drawn flag, or the
// result of the reader that ended the walk early.
int32_t RunStatements(ReaderContext* context)
{
    InputBuffer* input = &context->input;
    int32_t skipped = 0;
    bool endPending = false, sawEnd = false;
    // An attribute opens a parameter block: its `%` is one the loop itself stepped over, maybe
    // with line breaks after it. A `%` that ended a comment (G04 fill 100%Top*) opens nothing,
    // and the text after it is read as it always was.
    bool afterPercent = false;
    while (input->charactersLeft >= 0) {
        // A failed step back costs the window; the readers then saw only the end of the input.
        if (input->data == nullptr) return -1;
        uint8_t c = Upper(NextChar(input));
        int32_t result = 1;
        // M02 is the only statement of the loop that is read over two of its turns: the M and
        // the 0 as a two-letter statement that matches nothing, then the 2.
        if (endPending && c == '2') sawEnd = true;
        endPending = false;
        bool opensBlock = afterPercent;
        afterPercent = false;
        if (c == 'T' && opensBlock && StartsAttribute(input)) {
            result = SkipAttribute(context);
        } else if (StartsStatement(c)) {
            context->statementInBlock = opensBlock ? 1 : 0;
            result = RunTwoLetterStatement(context, c);
            endPending = c == 'M' && Current(input) == '0';
        } else if (c == 'G') {
            int32_t code = ReadInteger(context, 2);
            // Running out of memory ends the parse like in every other reader; a missing or
            // unknown code is ignored.
            if (code == -1) return -1;
            if (code >= 1 && code <= 91) {
                // Only a failure (negative) of the G-code matters here; a G54 without D is not one.
                result = ExecuteGCode(context, code);
                if (result >= 0) result = 1;
            }
        } else if (c == 'X' || c == 'Y') {
            // While circular interpolation holds, every coordinate block runs as an arc block.
            if (context->state.circularMode == 1)
                result = RunArcBlock(context);
            else
                result = ReadDataBlock(context, &context->regionPoints);
            if (result >= 0) result = 1;
        } else if (c == 'D') {
            result = ReadDCode(context);
            if (result >= 0) result = 1;
        } else {
            if (c == 0 && skipped == 0) return -9;
            skipped += 1;
            afterPercent = c == '%' || (opensBlock && IsWordSpace(c));
            continue;
        }
        if (context->refused) return 0;
        if (context->budget.exceeded) return -1;
        if (result <= 0) return result;
    }
    if (input->data == nullptr) return -1;
    if (!sawEnd) NoteReaderNotice(context, kNoticeNoEnd, 0);
    // A step and repeat still open ends with the file, and so does an aperture block.
    int32_t closed = CloseOpenBlocks(context);
    if (closed != 1) return closed;
    return context->state.drawnFlag;
}

// ---- D-codes and coordinate blocks ----

// A D-code outside a coordinate block: selects the aperture of that number and sets the
// operation code; D03 flashes at the current point. Returns 0, -1 when memory ran out, or the
// result of the flash.
int32_t ReadDCode(ReaderContext* context)
{
    int32_t number = ReadInteger(context, 10);
    if (number == -1) return -1;
    if (number < 0) return 0;
    Aperture* aperture = ApertureByNumber(context, number);
    if (aperture == nullptr && number >= 10) NoteReaderNotice(context, kNoticeUndefinedAperture, number);
    if (aperture != nullptr) {
        context->currentAperture = aperture;
        // A bare D-code binds a macro aperture as a G54 selection does; otherwise the aperture
        // would stay without values and draw nothing.
        if (aperture->typeLetter == 0 && aperture->values == nullptr && aperture->macroName != nullptr &&
            BindApertureMacro(context, aperture) == -1)
            return -1;
    }
    context->state.operationCode = number;
    if (number == 3) return ReadDataBlock(context, &context->regionPoints);
    // A D02 of its own inside a region ends the contour there, as a move with coordinates does:
    // the next draw starts a contour of its own from the current point. Left open, the next
    // contour would join this one into a single outline.
    if (number == 2 && context->state.regionMode == 1 && context->regionPoints.active != 0) {
        int32_t result = ExecuteOperation(context);
        return result < 0 ? result : 0;
    }
    return 0;
}

// X and Y words: file number to drawing units, both offsets included.
static double ConvertX(const GraphicsState* s, double v)
{
    return (v * s->xStep + s->offsetA + s->imageOffsetA) * (s->mirrorA * s->scaleA * s->drawingScale);
}

static double ConvertY(const GraphicsState* s, double v)
{
    return (v * s->yStep + s->offsetB + s->imageOffsetB) * (s->mirrorB * s->scaleB * s->drawingScale);
}

// I and J are distances from the start point, so neither offset applies to them; an offset would
// move every arc centre of the file by its amount.
static double ConvertI(const GraphicsState* s, double v) { return v * s->xStep * (s->mirrorA * s->scaleA * s->drawingScale); }

static double ConvertJ(const GraphicsState* s, double v) { return v * s->yStep * (s->mirrorB * s->scaleB * s->drawingScale); }

// Reads one coordinate number; 0 when it is a value, else the block's result (-1 memory, 2 none).
static int32_t ReadWord(ReaderContext* context, int32_t axis, double* value)
{
    *value = ReadNumber(context, axis);
    if (*value == kNumberOutOfMemory) return -1;
    if (*value == kNoNumber) return 2;
    return 0;
}

// The words of one coordinate block that its execution needs besides the current point: where
// the block started and the arc distances it gave.
struct BlockWords {
    double startX, startY;
    double i, j;
    bool xSeen, ySeen, iSeen, jSeen;
    bool operationSeen;  // the block gave its own D01, D02 or D03
};

// Reads the block's words from its current character up to its `*`: X and Y move the current
// point, I and J are kept, D sets the operation code. Returns 0 when the block is to be executed,
// else its result: 2 when a word has no number, 1 after an aperture selection, -1 when memory ran
// out.
static int32_t ReadBlockWords(ReaderContext* context, BlockWords* words)
{
    InputBuffer* input = &context->input;
    GraphicsState* state = &context->state;
    if (Current(input) == '*') return 0;
    for (;;) {
        if (input->charactersLeft < 0) return 0;
        double v;
        int32_t r;
        switch (Upper(Current(input))) {
        case 'X':
            if ((r = ReadWord(context, kAxisX, &v)) != 0) return r;
            state->previousX = state->currentX;
            state->currentX = ConvertX(state, v);
            words->xSeen = true;
            break;
        case 'Y':
            if ((r = ReadWord(context, kAxisY, &v)) != 0) return r;
            state->previousY = state->currentY;
            state->currentY = ConvertY(state, v);
            words->ySeen = true;
            break;
        // I and J are coordinate data: under trailing-zero omission they are padded at the back
        // to the digits of their axis, as X and Y are.
        case 'I':
            if ((r = ReadWord(context, kAxisX, &v)) != 0) return r;
            words->i = ConvertI(state, v);
            words->iSeen = true;
            break;
        case 'J':
            if ((r = ReadWord(context, kAxisY, &v)) != 0) return r;
            words->j = ConvertJ(state, v);
            words->jSeen = true;
            break;
        case 'D': {
            int32_t n = ReadInteger(context, 10);
            if (n == -1) return -1;
            if (n < 0) return 2;
            if (n >= 10) return SelectAperture(context, n) == -1 ? -1 : 1;
            state->operationCode = n;
            words->operationSeen = true;
            break;
        }
        default:
            break;
        }
        if (NextChar(input) == '*') return 0;
    }
}

// An arc starts at the point its block started from, and I and J are distances from there. The
// centre is placed once all of the block's words are known, so that neither the order of the
// words nor a missing X or Y ties it to a point of an earlier block; a missing I or J is 0.
static void PlaceArcCentre(GraphicsState* state, const BlockWords* words)
{
    state->previousX = words->startX;
    state->previousY = words->startY;
    SetArcCentre(state, 'I', words->i);
    SetArcCentre(state, 'J', words->j);
}

// Sweep in degrees, in the arc's direction, from (x0, y0) to (x1, y1) about (cx, cy): above 0 and
// at most 360.
static double DirectedSweep(const GraphicsState* state, double x0, double y0, double x1, double y1, double cx,
                            double cy)
{
    constexpr double kDegreesPerRadian = 57.29577951308232;
    double from = std::atan2(y0 - cy, x0 - cx) * kDegreesPerRadian;
    double to = std::atan2(y1 - cy, x1 - cx) * kDegreesPerRadian;
    double sweep = state->clockwise == 1 ? from - to : to - from;
    while (sweep <= 0.0) sweep += 360.0;
    while (sweep > 360.0) sweep -= 360.0;
    return sweep;
}

// Whether a centre candidate gives a single-quadrant arc: a sweep of at most a quarter turn in
// the block's direction. End points rounded to the coordinate grid can take a quarter arc a
// little past 90°; the other candidates of such an arc are far past it.
static bool SweepsAQuarterAtMost(double sweep) { return sweep <= 91.0; }

// In single-quadrant mode I and J are distances without sign: the centre is one of the four
// points start ± |I|, start ± |J|. It is the one whose arc, in the block's direction, sweeps at
// most 90° and whose radii to the start and the end agree best. The centre placed from the
// direction of travel is kept whenever it is among the best, so that arcs it already centred
// right keep their objects exactly; when no candidate sweeps a quarter at most (an arc from a
// point to itself), it stays as well.
static void ChooseQuarterCentre(GraphicsState* state, const BlockWords* words)
{
    double x0 = state->previousX, y0 = state->previousY, x1 = state->currentX, y1 = state->currentY;
    double i = std::fabs(words->i), j = std::fabs(words->j);
    auto mismatch = [&](double cx, double cy) {
        return std::fabs(std::hypot(x0 - cx, y0 - cy) - std::hypot(x1 - cx, y1 - cy));
    };
    double bestX = state->arcCentreX, bestY = state->arcCentreY;
    bool found = SweepsAQuarterAtMost(DirectedSweep(state, x0, y0, x1, y1, bestX, bestY));
    double best = found ? mismatch(bestX, bestY) : 0.0;
    // Radii that differ by no more than this agree: rounding, not a worse centre.
    double tolerance = 1e-9 * (std::hypot(x1 - x0, y1 - y0) + i + j);
    const double candidates[4][2] = {{x0 + i, y0 + j}, {x0 - i, y0 + j}, {x0 + i, y0 - j}, {x0 - i, y0 - j}};
    for (const auto& c : candidates) {
        if (!SweepsAQuarterAtMost(DirectedSweep(state, x0, y0, x1, y1, c[0], c[1]))) continue;
        double m = mismatch(c[0], c[1]);
        if (found && m >= best - tolerance) continue;
        bestX = c[0], bestY = c[1], best = m, found = true;
    }
    state->arcCentreX = bestX;
    state->arcCentreY = bestY;
}

// A coordinate block from its current character up to its `*`: moves the current point, sets
// the arc centre and the operation code, then executes the operation. Returns the operation's
// result, 2 when a word has no number, 1 after an aperture selection, -1 when memory ran out.
//
// In an arc block (arc pending) that holds no coordinate word at all, the G02 or G03 only
// chooses circular interpolation for the blocks that follow, and the arc is no longer pending.
// No draw is executed there; a D02 or D03 that the block writes itself still runs at the
// current point, as in any other coordinate block (a flash, or the end of a region outline).
int32_t ReadDataBlock(ReaderContext* context, PointBuffer* regionPoints)
{
    (void)regionPoints;  // the operation works on the context's region points
    GraphicsState* state = &context->state;
    BlockWords words = {};
    words.startX = state->currentX;
    words.startY = state->currentY;
    int32_t result = ReadBlockWords(context, &words);
    if (result == -1) return -1;
    bool arc = state->arcPending == 1;
    if (arc && !words.xSeen && !words.ySeen && !words.iSeen && !words.jSeen) {
        state->circularMode = 1;
        state->arcPending = 0;
        if (result == 0 && words.operationSeen && state->operationCode != 1) return ExecuteOperation(context);
        return 1;
    }
    if (result == 0) {
        // A block that names only one axis keeps the other coordinate.
        if (words.xSeen && !words.ySeen) state->previousY = state->currentY;
        if (words.ySeen && !words.xSeen) state->previousX = state->currentX;
    }
    if (arc) PlaceArcCentre(state, &words);
    if (result != 0) return result;
    ApplyAxisModes(state, words.xSeen, words.ySeen);
    // Under axis swap the centre stays where the direction of travel put it, as it always was:
    // AS is deprecated, no CAD file at hand writes it beside single-quadrant arcs, and the
    // candidates would have to be taken from I and J in the swapped axes, on a guess that no
    // file can check.
    if (arc && state->singleQuadrant == 1 && state->axisSwap == 0) ChooseQuarterCentre(state, &words);
    return ExecuteOperation(context);
}

// Where X0Y0 of the file lies in drawing units: the offsets, mirror, scale and axis swap move
// it off the drawing's origin, as they move every coordinate.
void FileOriginInDrawing(const GraphicsState* state, double* x, double* y)
{
    double a = ConvertX(state, 0.0), b = ConvertY(state, 0.0);
    *x = state->axisSwap == 1 ? b : a;
    *y = state->axisSwap == 1 ? a : b;
}

void ApplyAxisModes(GraphicsState* state, int32_t xSeen, int32_t ySeen)
{
    if (state->axisSwap == 1) {
        double x = state->currentX;
        state->currentX = state->currentY;
        state->currentY = x;
    }
    if (state->notation == 'I') {
        if (xSeen) state->currentX += state->previousX;
        if (ySeen) state->currentY += state->previousY;
    }
}

// The centre from an I or J distance and the previous point (the arc's start). In
// single-quadrant mode the sign comes from the direction of travel; with axis swap only the
// magnitude counts.
void SetArcCentre(GraphicsState* state, char word, double value)
{
    if (state->axisSwap == 1) {
        if (word == 'J') {
            state->arcCentreX = state->previousY < state->currentY ? state->previousY + std::fabs(value)
                                                                   : state->previousY - std::fabs(value);
        } else {
            state->arcCentreY = state->previousX < state->currentX ? state->previousX + std::fabs(value)
                                                                   : state->previousX - std::fabs(value);
        }
        return;
    }
    if (word == 'I') {
        if (state->previousX < state->currentX || state->singleQuadrant == 0)
            state->arcCentreX = state->previousX + value;
        else
            state->arcCentreX = state->previousX - value;
        state->arcCentreY = state->previousY;
    } else {
        if (state->previousY < state->currentY || state->singleQuadrant == 0)
            state->arcCentreY = state->previousY + value;
        else
            state->arcCentreY = state->previousY - value;
    }
}

static int32_t RunApertureShape(ReaderContext* context, Aperture* aperture, int32_t mode)
{
    if (aperture->typeLetter != 0) return RunApertureHandler(context->drawing, &context->state, aperture, mode);
    if (aperture->values == nullptr) return 1;
    return RunMacroPrimitives(context->drawing, &context->state, aperture, mode);
}

// Runs the current aperture's shape in `mode`; a macro aperture without values draws nothing.
// Load mirroring, rotation and scaling change a flash's shapes about the flash point; a draw
// takes them into its pen (the handlers see them). A block aperture is only ever flashed: a draw
// with one draws nothing.
static int32_t UseAperture(ReaderContext* context, Aperture* aperture, int32_t mode)
{
    if (aperture->block != nullptr) return mode == kModeFlash ? FlashApertureBlock(context, aperture) : 1;
    if (mode != kModeFlash || !LoadTransformed(&context->state)) return RunApertureShape(context, aperture, mode);
    BeginApertureTransform(context);
    int32_t result = RunApertureShape(context, aperture, mode);
    EndApertureTransform(context);
    return result;
}

// Executes the modal operation at the current point. Returns 1 when nothing had to be drawn,
// else the shape operation's result.
int32_t ExecuteOperation(ReaderContext* context)
{
    GraphicsState* state = &context->state;
    PointBuffer* region = &context->regionPoints;
    Aperture* aperture = context->currentAperture;
    switch (state->operationCode) {
    case 1:
        if (state->regionMode == 1) {
            if (region->active == 0) return BeginRegionBuffer(region, state);
            return AddRegionPointOrFlush(region, state, context->drawing);
        }
        if (aperture == nullptr) {
            if (state->arcPending == 1) return 1;
            return StrokeLine(context->drawing, state, 1, 1);
        }
        return UseAperture(context, aperture, kModeDraw);
    case 2:
        if (state->regionMode == 1 && region->active != 0) {
            region->active = 0;
            return AddRegionPointOrFlush(region, state, context->drawing);
        }
        return 1;
    case 3:
        if (aperture == nullptr) return FlashCircle(context->drawing, state, 0, 0.01);
        return UseAperture(context, aperture, kModeFlash);
    default:
        return 1;
    }
}

// Parameter blocks and G-codes.
#include <cmath>

#include "apertures.h"
#include "drawing.h"
#include "reader.h"
#include "tool.h"

static const HostWChar kModule[] = u"Common/G";

constexpr double kPointsPerInch = 72.0;
constexpr double kPointsPerMillimetre = 72.0 / 25.4;

static uint8_t Current(const InputBuffer* input)
{
    if (input->data == nullptr || input->position < 0) return 0;
    return input->data[input->position];
}

static uint8_t Upper(uint8_t c) { return (c >= 'a' && c <= 'z') ? (uint8_t)(c - 'a' + 'A') : c; }

static uint8_t CurrentUpper(ReaderContext* context) { return Upper(Current(&context->input)); }

// ---- G-codes ----

// An arc block, after G02 or G03 or under circular interpolation: the rest of the block is read
// while the arc is pending, so that a D01 with an aperture only sets the pen; the arc itself is
// drawn from the block's end points and centre. A block that turns out to hold no coordinate
// word has left the arc no longer pending, and draws nothing.
int32_t RunArcBlock(ReaderContext* context)
{
    GraphicsState* state = &context->state;
    state->arcPending = 1;
    int32_t result = ReadDataBlock(context, &context->regionPoints);
    if (result >= 0) {
        result = 1;
        if (state->arcPending == 1 && state->operationCode == 1) {
            // In a region the arc stays with the outline, which decides at its close how to fill it.
            int32_t drawn;
            if (context->regionPoints.active == 1)
                drawn = AddRegionArc(&context->regionPoints, state, state->previousX, state->previousY,
                                     state->currentX, state->currentY, state->arcCentreX, state->arcCentreY);
            else
                drawn = DrawArc(context->drawing, state, state->strokePenWidth, state->strokePenHeight, 0,
                                state->previousX, state->previousY, state->currentX, state->currentY,
                                state->arcCentreX, state->arcCentreY, 0.0);
            if (drawn < 0) result = drawn;
        }
    }
    state->arcPending = 0;
    return result;
}

// Longest comment text looked at for an attribute; the rest of a longer comment is skipped unseen.
constexpr int32_t kCommentTextLimit = 160;

// SkipComment, for the tools: a comment that carries a file attribute (`G04 #@! TF.Part,Single*`,
// as CAD tools write attributes for readers that do not know them) is kept in the report. The
// input ends where SkipComment leaves it.
static int32_t SkipCommentKeepingAttribute(ReaderContext* context)
{
    InputBuffer* input = &context->input;
    char text[kCommentTextLimit];
    int32_t length = 0;
    int32_t result = 0;
    for (;;) {
        uint8_t c = NextChar(input);
        if (c == '*' || c == '%' || c == '\n' || c == '\r') {
            result = 1;
            break;
        }
        if (input->charactersLeft < 0) break;
        if (length < kCommentTextLimit) text[length++] = (char)c;
    }
    static const char kMark[] = "#@!";
    int32_t at = 0;
    while (at < length && text[at] == ' ') at++;
    if (length - at < 3 || text[at] != kMark[0] || text[at + 1] != kMark[1] || text[at + 2] != kMark[2]) return result;
    at += 3;
    while (at < length && text[at] == ' ') at++;
    if (length - at >= 2 && (text[at] == 'T' || text[at] == 't') && (text[at + 1] == 'F' || text[at + 1] == 'f'))
        NoteCommentedFileAttribute(context, text + at + 2, length - at - 2);
    return result;
}

// G54: the D-code of the selection follows, possibly after whitespace and `*`.
static int32_t SelectByG54(ReaderContext* context)
{
    InputBuffer* input = &context->input;
    for (;;) {
        if (input->charactersLeft < 0) return 0;
        uint8_t c = Upper(NextChar(input));
        if (c == 'D') break;
        if (c != '*' && c != ' ' && c != '\t' && c != '\n' && c != '\r') return 0;
    }
    int32_t number = ReadInteger(context, 10);
    if (number == -1) return -1;
    if (number > 0 && SelectAperture(context, number) == -1) return -1;
    return 1;
}

// Executes G-code `code` (1 to 91). Returns 1; 0 when a G54 finds no D-code. Memory running out
// in a reader, or a drawing failure, is passed back as its negative code so that the parse ends
// on it as on any other.
int32_t ExecuteGCode(ReaderContext* context, int32_t code)
{
    GraphicsState* state = &context->state;
    switch (code) {
    case 1:
    case 10:
    case 11:
    case 12:
        // Straight lines are the only other interpolation; the scaled forms are not applied.
        state->circularMode = 0;
        return 1;
    case 2:
        state->clockwise = 1;
        return RunArcBlock(context);
    case 3:
        state->clockwise = 0;
        return RunArcBlock(context);
    case 4:
        if (context->report != nullptr)
            SkipCommentKeepingAttribute(context);
        else
            SkipComment(context);
        return 1;
    case 36:
        state->regionMode = 1;
        return 1;
    case 37: {
        int32_t result = CloseRegion(&context->regionPoints, state, context->drawing);
        return result < 0 ? result : 1;
    }
    case 54:
        return SelectByG54(context);
    case 70:
        state->unitsFactor = kPointsPerInch;
        return 1;
    case 71:
        state->unitsFactor = kPointsPerMillimetre;
        return 1;
    case 74:
        state->singleQuadrant = 1;
        return 1;
    case 75:
        state->singleQuadrant = 0;
        return 1;
    case 90:
        state->notation = 'A';
        return 1;
    case 91:
        state->notation = 'I';
        return 1;
    default:
        return 1;
    }
}

// ---- Parameter blocks ----

// Result of a field handler: go on with the next field, or end the statement with a result.
constexpr int32_t kNextField = 100;

typedef int32_t (*FieldHandler)(ReaderContext* context, uint8_t letter);

// The frame shared by the parameter readers: walks the fields letter by letter until `*` or `%`
// (result `endResult`), an unknown letter (2, stepped back so that the loop reads it), a field
// that ends the statement, or the end of the input during whitespace (0).
static int32_t ReadFields(ReaderContext* context, int32_t endResult, FieldHandler handle)
{
    for (;;) {
        uint8_t c = NextChar(&context->input);
        if (c == '*' || c == '%') return endResult;
        if (SkipWhitespace(context) == 0) return 0;
        int32_t result = handle(context, CurrentUpper(context));
        if (result == kNextField) continue;
        return result;
    }
}

// A field letter that the reader does not know ends it; the letter is read again by the loop.
static int32_t UnknownField(ReaderContext* context)
{
    if (UnreadChar(&context->input) < 0) return -1;
    return 2;
}

// Moves to the letter after a field letter; 0 when the input runs out first.
static int32_t NextLetter(ReaderContext* context, uint8_t* letter)
{
    NextChar(&context->input);
    if (SkipWhitespace(context) == 0) return 0;
    *letter = CurrentUpper(context);
    return 1;
}

// Reads a number field into `field`; a missing number ends the statement and keeps the field.
static int32_t ReadNumberField(ReaderContext* context, double* field)
{
    double value = ReadNumber(context, kAxisNone);
    if (value == kNumberOutOfMemory) return -1;
    if (value == kNoNumber) return 2;
    *field = value;
    return kNextField;
}

static int32_t AxisSelectField(ReaderContext* context, uint8_t letter)
{
    if (letter != 'A' && letter != 'B') return UnknownField(context);
    uint8_t axis;
    if (NextLetter(context, &axis) == 0) return 0;
    if (axis != 'X' && axis != 'Y') return UnknownField(context);
    // Axis A on Y, or axis B on X, swaps the two.
    context->state.axisSwap = (letter == 'A') == (axis == 'Y') ? 1 : 0;
    return kNextField;
}

int32_t ReadAxisSelect(ReaderContext* context) { return ReadFields(context, 2, AxisSelectField); }

// The digit counts of one axis; the pad flag follows the zero omission known at this point.
static int32_t ReadAxisFormat(ReaderContext* context, int32_t* integerDigits, int32_t* decimalDigits, double* step)
{
    int32_t integers = ReadInteger(context, 1);
    if (integers == -1) return -1;
    if (integers < 0) return 2;
    *integerDigits = integers;
    int32_t decimals = ReadInteger(context, 1);
    if (decimals == -1) return -1;
    if (decimals < 0) return 2;
    *decimalDigits = decimals;
    *step = std::pow(10.0, -decimals);
    context->state.padFlag = context->state.zeroOmission != 'L' ? 1 : 0;
    return kNextField;
}

static int32_t FormatField(ReaderContext* context, uint8_t letter)
{
    GraphicsState* s = &context->state;
    switch (letter) {
    case 'L':
    case 'T':
        s->zeroOmission = (char)letter;
        return kNextField;
    case 'A':
    case 'I':
        s->notation = (char)letter;
        return kNextField;
    case 'X':
        return ReadAxisFormat(context, &s->xIntegerDigits, &s->xDecimalDigits, &s->xStep);
    case 'Y':
        return ReadAxisFormat(context, &s->yIntegerDigits, &s->yDecimalDigits, &s->yStep);
    case 'N': {
        // The sequence number field of older CAM output: its digits say nothing about the
        // coordinates, and the X and Y formats after it must still be read.
        int32_t digits = ReadInteger(context, 10);
        return digits == -1 ? -1 : kNextField;
    }
    default:
        return UnknownField(context);
    }
}

int32_t ReadFormat(ReaderContext* context) { return ReadFields(context, 1, FormatField); }

static int32_t MirrorField(ReaderContext* context, uint8_t letter)
{
    if (letter != 'A' && letter != 'B') return UnknownField(context);
    uint8_t digit;
    if (NextLetter(context, &digit) == 0) return 0;
    if (digit != '0' && digit != '1') return UnknownField(context);
    int32_t mirror = digit == '1' ? -1 : 1;
    if (letter == 'A')
        context->state.mirrorA = mirror;
    else
        context->state.mirrorB = mirror;
    return kNextField;
}

int32_t ReadMirror(ReaderContext* context) { return ReadFields(context, 1, MirrorField); }

// Units letter by letter: IN and MM both work, and so would any mix of them.
static int32_t ModeField(ReaderContext* context, uint8_t letter)
{
    switch (letter) {
    case 'I':
        context->state.unitsFactor = kPointsPerInch;
        return kNextField;
    case 'M':
        context->state.unitsFactor = kPointsPerMillimetre;
        return kNextField;
    case 'N':
        return kNextField;
    default:
        return UnknownField(context);
    }
}

int32_t ReadMode(ReaderContext* context) { return ReadFields(context, 2, ModeField); }

static int32_t OffsetField(ReaderContext* context, uint8_t letter)
{
    if (letter == 'A') return ReadNumberField(context, &context->state.offsetA);
    if (letter == 'B') return ReadNumberField(context, &context->state.offsetB);
    return UnknownField(context);
}

int32_t ReadOffset(ReaderContext* context) { return ReadFields(context, 1, OffsetField); }

static int32_t ScaleFactorField(ReaderContext* context, uint8_t letter)
{
    if (letter == 'A') return ReadNumberField(context, &context->state.scaleA);
    if (letter == 'B') return ReadNumberField(context, &context->state.scaleB);
    return UnknownField(context);
}

int32_t ReadScaleFactor(ReaderContext* context) { return ReadFields(context, 1, ScaleFactorField); }

static int32_t ImageOffsetField(ReaderContext* context, uint8_t letter)
{
    if (letter == 'A') return ReadNumberField(context, &context->state.imageOffsetA);
    if (letter == 'B') return ReadNumberField(context, &context->state.imageOffsetB);
    return UnknownField(context);
}

int32_t ReadImageOffset(ReaderContext* context) { return ReadFields(context, 2, ImageOffsetField); }

// The letters after the first one of POS or NEG must follow in order, whitespace between them
// allowed; a mismatch ends the statement at that letter.
static int32_t ExpectLetters(ReaderContext* context, const char* rest)
{
    for (; *rest != 0; rest++) {
        uint8_t letter;
        if (NextLetter(context, &letter) == 0) return 0;
        if (letter != (uint8_t)*rest) return UnknownField(context);
    }
    return kNextField;
}

static int32_t ImagePolarityField(ReaderContext* context, uint8_t letter)
{
    // The polarity is taken from the first letter, before the rest of the word is checked.
    if (letter == 'P') {
        context->state.imagePolarity = 0;
        return ExpectLetters(context, "OS");
    }
    if (letter == 'N') {
        context->state.imagePolarity = 1;
        return ExpectLetters(context, "EG");
    }
    return UnknownField(context);
}

int32_t ReadImagePolarity(ReaderContext* context) { return ReadFields(context, 1, ImagePolarityField); }

// The rotation has no field letter: when its number starts at the current character, the reader
// steps back once and lets the number reader take it from there (the number reader begins by
// advancing, and would otherwise drop the first digit). Any other character is passed over, as
// the number reader does, and never handed back to the loop as a statement of its own.
static bool StartsNumber(uint8_t c) { return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.'; }

static int32_t BareNumberField(ReaderContext* context, uint8_t letter, double* field)
{
    if (StartsNumber(letter) && UnreadChar(&context->input) < 0) return -1;
    return ReadNumberField(context, field);
}

static int32_t ImageRotationField(ReaderContext* context, uint8_t letter)
{
    return BareNumberField(context, letter, &context->state.imageRotation);
}

// The image turns by whole quarter turns about the origin, counter-clockwise, after everything
// else; any other angle is not applied (the image is drawn unturned) and noted.
//
// The rotation belongs in the header, before anything is drawn, and there it turns the whole
// image. One that comes later turns what follows it: the shapes before it are in the drawing
// already and are not taken back (a single pass cannot turn them), so a file that turns its
// image half way through is drawn part by part, each part as the rotation then in force says.
int32_t ReadImageRotation(ReaderContext* context)
{
    int32_t result = ReadFields(context, 2, ImageRotationField);
    double rotation = context->state.imageRotation;
    int32_t quarters = 0;
    if (rotation == 90.0) quarters = 1;
    if (rotation == 180.0) quarters = 2;
    if (rotation == 270.0) quarters = 3;
    if (quarters == 0 && rotation != 0.0) NoteReaderNotice(context, kNoticeImageRotation, 0);
    context->placement.imageQuarterTurns = quarters;
    UpdatePlacement(&context->placement);
    return result;
}

// Every polarity statement closes an open region and starts a new layer, also when the polarity
// does not change. Inside an aperture block it starts none: the block's shapes go to no layer
// until the block is flashed, and then to the layer of the flash.
static int32_t LayerPolarityField(ReaderContext* context, uint8_t letter)
{
    if (letter != 'D' && letter != 'C') return UnknownField(context);
    int32_t result = ExecuteGCode(context, 37);
    if (result < 0) return result;
    context->state.layerPolarity = letter == 'C' ? 1 : 0;
    if (ApertureBlockOpen(context)) return kNextField;
    result = AddDefaultLayer(context->drawing, &context->state);
    if (result < 0) return result;
    context->placement.layerEpoch += 1;
    return kNextField;
}

int32_t ReadLayerPolarity(ReaderContext* context) { return ReadFields(context, 1, LayerPolarityField); }

// ---- Repeats and transforms ----

// A step and repeat or an aperture block that cannot be carried out is refused, and the load
// ends (NoteReaderRefusal), when it stands in a parameter block. The same two letters in loose
// text outside one (a read-me or a licence given as a Gerber file, a comment's words after a
// stray `*`) are no statement: they are passed over as any other text, so that the load goes
// on and the tool does not blame a statement the file never meant. Returns 1 for text passed
// over, else the refusal's 0.
static int32_t RefuseStatement(ReaderContext* context, ReaderRefusalKind kind, double value, double limit)
{
    if (context->statementInBlock) return NoteReaderRefusal(context, kind, value, limit);
    return 1;
}

// The fields of a step and repeat: X and Y repeats, I and J steps (decimals in file units). A
// statement without fields closes the step and repeat that is open. Counts left out are 1 and
// steps left out 0, as older files write them.
struct StepRepeatFields {
    double values[4];  // X, Y, I, J
    bool any;
};

static int32_t StepRepeatFieldIndex(uint8_t letter)
{
    switch (letter) {
    case 'X': return 0;
    case 'Y': return 1;
    case 'I': return 2;
    case 'J': return 3;
    default: return -1;
    }
}

// Reads the fields up to the statement's `*` or `%`. 1; 2 for a field that cannot be read; 0
// when the input ends first; -1 when memory runs out.
static int32_t ReadStepRepeatFields(ReaderContext* context, StepRepeatFields* fields)
{
    for (;;) {
        uint8_t c = NextChar(&context->input);
        if (c == '*' || c == '%') return 1;
        if (SkipWhitespace(context) == 0) return 0;
        // White space before the statement's end ends it, as it does every other statement.
        c = CurrentUpper(context);
        if (c == '*' || c == '%') return 1;
        int32_t index = StepRepeatFieldIndex(c);
        if (index < 0) {
            // In loose text the letter that ended the two is read again as text.
            if (!context->statementInBlock && UnreadChar(&context->input) < 0) return -1;
            return 2;
        }
        double value = ReadNumber(context, kAxisNone);
        if (value == kNumberOutOfMemory) return -1;
        if (value == kNoNumber) return 2;
        fields->values[index] = value;
        fields->any = true;
    }
}

static bool IsRepeatCount(double count) { return count >= 1.0 && count == std::floor(count); }

// Every step and repeat statement closes the one that is open; one with fields opens the next.
// Counts that are not whole numbers of 1 or more, and grids of more copies than
// kMaxStepRepeatCopies, are refused before anything is placed. A grid of one copy repeats
// nothing and only closes.
int32_t ReadStepRepeat(ReaderContext* context)
{
    StepRepeatFields fields = {{1.0, 1.0, 0.0, 0.0}, false};
    int32_t result = ReadStepRepeatFields(context, &fields);
    if (result == 2) return RefuseStatement(context, kRefusalRepeatUnreadable, 0.0, 0.0);
    if (result != 1) return result;
    double xCount = fields.values[0], yCount = fields.values[1];
    if (fields.any) {
        if (!IsRepeatCount(xCount)) return RefuseStatement(context, kRefusalRepeatCount, xCount, 1.0);
        if (!IsRepeatCount(yCount)) return RefuseStatement(context, kRefusalRepeatCount, yCount, 1.0);
        if (xCount * yCount > kMaxStepRepeatCopies)
            return RefuseStatement(context, kRefusalRepeatGrid, xCount * yCount, kMaxStepRepeatCopies);
    }
    result = CloseStepRepeat(context);
    if (result != 1) return result;
    if (!fields.any || xCount * yCount == 1.0) return 1;
    return OpenStepRepeat(context, (int32_t)xCount, (int32_t)yCount, fields.values[2], fields.values[3]);
}

// %ABD12*% opens the definition of block aperture D12; %AB*% closes the innermost one open,
// also with white space before its `*` or `%`, as every other statement may have it. Block
// apertures take the numbers of other apertures, from D10 up.
int32_t ReadApertureBlock(ReaderContext* context)
{
    NextChar(&context->input);
    if (SkipWhitespace(context) == 0) return 0;
    // Nothing but white space before the end closes the innermost block (`%AB *%`).
    uint8_t c = CurrentUpper(context);
    if (c == '*' || c == '%') return CloseApertureBlock(context);
    if (c != 'D') return RefuseStatement(context, kRefusalBlockNumber, 0.0, 10.0);
    int32_t number = ReadInteger(context, 10);
    if (number == -1) return -1;
    if (number < 10) return RefuseStatement(context, kRefusalBlockNumber, number < 0 ? 0 : number, 10.0);
    return OpenApertureBlock(context, number);
}

// N, X, Y or XY: the mirroring is set as the statement gives it, not added to the one before.
static int32_t LoadMirrorField(ReaderContext* context, uint8_t letter)
{
    switch (letter) {
    case 'N':
        context->state.loadMirror = 0;
        return kNextField;
    case 'X':
        context->state.loadMirror |= kLoadMirrorX;
        return kNextField;
    case 'Y':
        context->state.loadMirror |= kLoadMirrorY;
        return kNextField;
    default:
        return UnknownField(context);
    }
}

int32_t ReadLoadMirror(ReaderContext* context)
{
    context->state.loadMirror = 0;
    return ReadFields(context, 1, LoadMirrorField);
}

static int32_t LoadRotationField(ReaderContext* context, uint8_t letter)
{
    return BareNumberField(context, letter, &context->state.loadRotation);
}

int32_t ReadLoadRotation(ReaderContext* context) { return ReadFields(context, 1, LoadRotationField); }

static int32_t LoadScaleField(ReaderContext* context, uint8_t letter)
{
    return BareNumberField(context, letter, &context->state.loadScale);
}

// A scale must be above 0; any other is not applied (apertures keep their own size) and noted.
int32_t ReadLoadScale(ReaderContext* context)
{
    int32_t result = ReadFields(context, 1, LoadScaleField);
    double scale = context->state.loadScale;
    if (!(scale > 0.0) || !std::isfinite(scale)) {
        NoteReaderNotice(context, kNoticeLoadScale, 0);
        context->state.loadScale = 1.0;
    }
    return result;
}

// Aperture definitions, the aperture table and the integer reader.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "apertures.h"
#include "drawing.h"
#include "reader.h"
#include "tool.h"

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
    int32_t count = ReadWordText(input, text, maxDigits, IsDigit);
    text[count] = 0;
    // A failed step back leaves no window to read from: report it as exhaustion rather than
    // letting the statement loop read on.
    if (StepBack(input) < 0) {
        ReleaseBlock(text, GBR_TAG);
        return -1;
    }
    if (count == 0 || input->charactersLeft < 0) {
        ReleaseBlock(text, GBR_TAG);
        return -9;
    }
    // Ten digits can exceed the int32 range; such numbers saturate, so that they can never be
    // mistaken for the -9 and -1 markers.
    int64_t value = 0;
    for (int32_t i = 0; i < count; i++) {
        value = value * 10 + (text[i] - '0');
        if (value > INT32_MAX) value = INT32_MAX;
    }
    ReleaseBlock(text, GBR_TAG);
    return (int32_t)value;
}

// ---- Aperture table ----

static bool IsApertureLetter(char c) {
    return c == 'C' || c == 'O' || c == 'P' || c == 'R' || c == 'c' || c == 'o' || c == 'p' || c == 'r';
}

// A block still being defined is not the aperture's to release: the open blocks hold it, and
// give it back when its definition closes.
static void ReleaseApertureParts(Aperture* aperture) {
    ReleaseBlock(aperture->macroName, GBR_TAG);
    ReleaseBlock(aperture->parameters, GBR_TAG);
    ReleaseBlock(aperture->values, GBR_TAG);
    if (aperture->block != nullptr && aperture->block->open == 0) ReleaseShapeBlock(aperture->block);
    aperture->macroName = nullptr;
    aperture->parameters = nullptr;
    aperture->values = nullptr;
    aperture->block = nullptr;
}

void ReleaseApertureRecord(Aperture* aperture) {
    ReleaseApertureParts(aperture);
    ReleaseBlock(aperture, GBR_TAG);
}

// Empties a record for a new definition in its old place.
static void EmptyAperture(Aperture* aperture) {
    ReleaseApertureParts(aperture);
    aperture->nameLength = 0;
    aperture->typeLetter = 0;
    aperture->parameterCount = 0;
    aperture->valueCount = 0;
    aperture->primitiveCount = 0;
}

// Appends a zeroed record to the list (creating the list with it when there is none) and makes
// it the record being defined. -1 when it cannot be allocated.
static int32_t MakeRoomForAperture(ReaderContext* context) {
    Aperture* fresh = (Aperture*)ostAlloc(1, (int32_t)sizeof(Aperture), GBR_TAG);
    if (fresh == nullptr) return -1;
    ostMemSet(fresh, 0, (int32_t)sizeof(Aperture));
    if (context->firstAperture == nullptr) {
        // The mark only records that the list was created; emptiness is the first field.
        context->apertureListMark = 1;
        context->firstAperture = fresh;
    } else {
        fresh->previous = context->lastAperture;
        context->lastAperture->next = fresh;
    }
    context->lastAperture = fresh;
    if (context->indexes.firstUnnumbered == nullptr) context->indexes.firstUnnumbered = fresh;
    return 1;
}

// ---- Index by number ----

static int32_t MakeSlotFor(ListIndexes* indexes, int32_t number);

// The slot of the sparse table that holds this number's record, or else the free slot where it
// belongs.
static int32_t SparseSlot(const ListIndexes* indexes, int32_t number) {
    uint64_t mixed = ((uint64_t)(uint32_t)number ^ indexes->sparseSeed) * 0x9E3779B97F4A7C15ull;
    mixed ^= mixed >> 29;
    mixed *= 0xBF58476D1CE4E5B9ull;
    mixed ^= mixed >> 32;
    uint32_t mask = (uint32_t)indexes->sparseSlotCount - 1;
    uint32_t slot = (uint32_t)mixed & mask;
    for (;;) {
        const Aperture* aperture = indexes->sparseSlots[slot];
        if (aperture == nullptr || aperture->number == number) return (int32_t)slot;
        slot = (slot + 1) & mask;
    }
}

Aperture* ApertureByNumber(const ReaderContext* context, int32_t number) {
    const ListIndexes* indexes = &context->indexes;
    if (number == 0) return indexes->firstUnnumbered;
    if (number < 0) return nullptr;
    if (number > kHighestDenseNumber) {
        if (indexes->sparseSlots == nullptr) return nullptr;
        return indexes->sparseSlots[SparseSlot(indexes, number)];
    }
    if (number >= indexes->apertureSlotCount) return nullptr;
    return indexes->apertureSlots[number];
}

// Makes room in the sparse table for one more number: doubles the slots (64 to begin with) and
// enters the indexed records again. The first table draws its seed from the addresses of its
// blocks, as the macro index does. 1, or -1 when the block cannot be had (the table then stays
// as it was).
static int32_t MakeSparseRoom(ListIndexes* indexes) {
    if ((int64_t)indexes->sparseCount * 2 + 2 <= indexes->sparseSlotCount) return 1;
    int32_t count = indexes->sparseSlotCount > 0 ? indexes->sparseSlotCount * 2 : 64;
    Aperture** slots = (Aperture**)ostAlloc(count, (int32_t)sizeof(Aperture*), GBR_TAG);
    if (slots == nullptr) return -1;
    ostMemSet(slots, 0, count * (int32_t)sizeof(Aperture*));
    Aperture** old = indexes->sparseSlots;
    int32_t oldCount = indexes->sparseSlotCount;
    if (old == nullptr) indexes->sparseSeed = (uint64_t)(uintptr_t)slots * 0xC2B2AE3D27D4EB4Full ^ (uint64_t)(uintptr_t)indexes;
    indexes->sparseSlots = slots;
    indexes->sparseSlotCount = count;
    for (int32_t i = 0; i < oldCount; i++) {
        if (old[i] != nullptr) slots[SparseSlot(indexes, old[i]->number)] = old[i];
    }
    ReleaseBlock(old, GBR_TAG);
    return 1;
}

// Makes the index able to take a record of `number`. 1, or -1 when a block cannot be had.
static int32_t MakeIndexRoomFor(ListIndexes* indexes, int32_t number) {
    return number > kHighestDenseNumber ? MakeSparseRoom(indexes) : MakeSlotFor(indexes, number);
}

// Enters the first record of its number, for which the index has room.
static void IndexAperture(ListIndexes* indexes, Aperture* aperture) {
    if (aperture->number <= kHighestDenseNumber) {
        indexes->apertureSlots[aperture->number] = aperture;
        return;
    }
    indexes->sparseSlots[SparseSlot(indexes, aperture->number)] = aperture;
    indexes->sparseCount += 1;
}

// Makes the slots reach `number` (at most kHighestDenseNumber), doubling their count as often as
// needed but never past kHighestDenseNumber + 1. 1, or -1 when the block cannot grow; the slots then stay
// as they were.
static int32_t MakeSlotFor(ListIndexes* indexes, int32_t number) {
    if (number < indexes->apertureSlotCount) return 1;
    int32_t count = indexes->apertureSlotCount > 0 ? indexes->apertureSlotCount : 64;
    while (count <= number) count *= 2;
    if (count > kHighestDenseNumber + 1) count = kHighestDenseNumber + 1;
    int32_t size = count * (int32_t)sizeof(Aperture*);
    // The first slot block is allocated: the host's reallocation is not asked for a null block.
    Aperture** grown = indexes->apertureSlots == nullptr ? (Aperture**)ostAlloc(1, size, GBR_TAG)
                                                          : (Aperture**)ostRealloc(indexes->apertureSlots, size, GBR_TAG);
    if (grown == nullptr) return -1;
    int32_t kept = indexes->apertureSlotCount * (int32_t)sizeof(Aperture*);
    ostMemSet((char*)grown + kept, 0, size - kept);
    indexes->apertureSlots = grown;
    indexes->apertureSlotCount = count;
    return 1;
}

void ReleaseListIndexes(ReaderContext* context) {
    ReleaseBlock(context->indexes.apertureSlots, GBR_TAG);
    ReleaseBlock(context->indexes.sparseSlots, GBR_TAG);
    ReleaseMacroIndex(context);
    ostMemSet(&context->indexes, 0, (int32_t)sizeof context->indexes);
}

// Steps over whitespace and `*` to the D of the D-code. 1 on the D; 0 on anything else.
static int32_t FindDefinitionD(ReaderContext* context) {
    InputBuffer* input = &context->input;
    for (;;) {
        uint8_t c = NextChar(input);
        if (c == 'D' || c == 'd') return 1;
        // At the end of the input the number that follows cannot be read either.
        if (input->charactersLeft < 0) return 1;
        if (!IsWhitespace(c) && c != '*') return 0;
    }
}

// Drops the fresh record a redefinition does not need, and empties the earlier record of the
// same number so that it takes the new definition in its old place.
static Aperture* ReuseEarlierAperture(ReaderContext* context, Aperture* fresh, Aperture* earlier) {
    Aperture* predecessor = fresh->previous;
    predecessor->next = nullptr;
    context->lastAperture = predecessor;
    ReleaseBlock(fresh, GBR_TAG);
    EmptyAperture(earlier);
    return earlier;
}

// Reads the rest of a definition once `%AD` has been seen. 1 on success, 0 when the text is no
// definition, -1 when memory runs out. On success after parameters the `*` that ended them is
// the current character; after a bare type its `*` has been consumed.
int32_t DefineAperture(ReaderContext* context) {
    if (MakeRoomForAperture(context) != 1) return -1;
    if (FindDefinitionD(context) != 1) return 0;
    // D-code numbers run up to 2,147,483,647, so ten digits are read; ten that pass it are held
    // at the highest. An eleventh digit is not part of the number: it starts the type name, which
    // then names a macro (`D99999999999C` is D2147483647 of macro `9C`).
    int32_t number = ReadInteger(context, 10);
    if (number == -1) return -1;
    if (number <= 0) return 0;
    // The slot is made before the record takes its number: a record that the index could not
    // take stays unnumbered, which is how the index sees it.
    ListIndexes* indexes = &context->indexes;
    if (MakeIndexRoomFor(indexes, number) != 1) return -1;
    Aperture* aperture = context->lastAperture;
    aperture->number = number;
    if (indexes->firstUnnumbered == aperture) indexes->firstUnnumbered = nullptr;
    Aperture* earlier = FindAperture(context, number);
    if (earlier != nullptr) {
        aperture = ReuseEarlierAperture(context, aperture, earlier);
    } else {
        IndexAperture(indexes, aperture);
    }
    int32_t result = ReadApertureType(context, aperture);
    if (result <= 0) return result;
    if (context->input.previousChar == '*') {
        ReleaseBlock(aperture->parameters, GBR_TAG);
        aperture->parameters = nullptr;
        aperture->parameterCount = 0;
        return 1;
    }
    result = ReadApertureParameters(context, aperture);
    if (result <= 0) return result;
    RaiseScaleForDistinctSizes(context, aperture);
    return 1;
}

int32_t StartBlockAperture(ReaderContext* context, int32_t number, Aperture** started) {
    Aperture* earlier = ApertureByNumber(context, number);
    if (earlier != nullptr) {
        EmptyAperture(earlier);
        *started = earlier;
        return 1;
    }
    if (MakeRoomForAperture(context) != 1) return -1;
    ListIndexes* indexes = &context->indexes;
    if (MakeIndexRoomFor(indexes, number) != 1) return -1;
    Aperture* aperture = context->lastAperture;
    aperture->number = number;
    if (indexes->firstUnnumbered == aperture) indexes->firstUnnumbered = nullptr;
    IndexAperture(indexes, aperture);
    *started = aperture;
    return 1;
}

void GiveApertureBlock(Aperture* aperture, ShapeBlock* block) {
    if (aperture->block != block) EmptyAperture(aperture);
    aperture->block = block;
}

// The first record of this number, leaving out the last one (the record being defined): when the
// first record of the number is the last record, no earlier one has it.
Aperture* FindAperture(ReaderContext* context, int32_t number) {
    Aperture* first = ApertureByNumber(context, number);
    return first != context->lastAperture ? first : nullptr;
}

// Makes the first record of this number current; a macro aperture is bound to its macro the
// first time. An unknown number changes nothing and is no error. Returns 1, 0 for a macro
// aperture without a name, or -1 when binding ran out of memory: an aperture left without its
// values would silently draw nothing, so exhaustion ends the parse like everywhere else.
int32_t SelectAperture(ReaderContext* context, int32_t number) {
    if (number <= 0) return 1;
    Aperture* found = ApertureByNumber(context, number);
    if (found == nullptr) {
        NoteReaderNotice(context, kNoticeUndefinedAperture, number);
        return 1;
    }
    if (found->typeLetter != 0 || found->values != nullptr || found->block != nullptr) {
        context->currentAperture = found;
        return 1;
    }
    if (found->macroName == nullptr) return 0;
    int32_t bound = BindApertureMacro(context, found);
    context->currentAperture = found;
    return bound == -1 ? -1 : 1;
}

// Collects the type name up to `,`, `*` or `%` (which is consumed) and keeps it as a type
// letter when it is one of the four standard letters, else as the macro name. 1, 0 when the
// input ends inside the type, -1 when memory runs out.
int32_t ReadApertureType(ReaderContext* context, Aperture* aperture) {
    InputBuffer* input = &context->input;
    ReleaseBlock(aperture->macroName, GBR_TAG);
    aperture->macroName = (char*)ostAlloc(1, kArrayStep, GBR_TAG);
    aperture->nameLength = 0;
    if (aperture->macroName == nullptr) return -1;
    ostMemSet(aperture->macroName, 0, kArrayStep);
    for (;;) {
        uint8_t c = NextChar(input);
        if (input->charactersLeft < 0) return 0;
        if (c == ',' || c == '*' || c == '%' || input->charactersLeft == 0) break;
        if (IsWhitespace(c)) continue;
        char* name = aperture->macroName;
        name[aperture->nameLength++] = (char)c;
        char* grown = (char*)GrowFullArray(name, aperture->nameLength, 1, GBR_TAG);
        if (grown == nullptr) {
            ReleaseBlock(name, GBR_TAG);
            aperture->macroName = nullptr;
            return -1;
        }
        aperture->macroName = grown;
    }
    NextChar(input);
    if (aperture->nameLength == 1 && IsApertureLetter(aperture->macroName[0])) {
        aperture->typeLetter = aperture->macroName[0];
        ReleaseBlock(aperture->macroName, GBR_TAG);
        aperture->macroName = nullptr;
    }
    return 1;
}

static int32_t ParameterGrowthFailed(Aperture* aperture) {
    ReleaseBlock(aperture->parameters, GBR_TAG);
    aperture->parameters = nullptr;
    aperture->parameterCount = 0;
    return -1;
}

static double SizeParameter(const Aperture* aperture, int32_t index) {
    return index < aperture->parameterCount ? aperture->parameters[index] : 0.0;
}

// Widens the range of first (index 0) or second sizes stored so far. The range starts as 0.0
// alone, which stands for every size a record lacks; a size that is not a number is left out, as
// it never compares true.
static void NoteSize(ListIndexes* indexes, int32_t index, double size) {
    if (size < indexes->smallestSize[index]) indexes->smallestSize[index] = size;
    if (size > indexes->largestSize[index]) indexes->largestSize[index] = size;
}

// Reads parameters until the list ends. 1; 0 at a parameter that is not a number (those read
// before it stay); -1 when memory runs out.
int32_t ReadApertureParameters(ReaderContext* context, Aperture* aperture) {
    ReleaseBlock(aperture->parameters, GBR_TAG);
    aperture->parameterCount = 0;
    aperture->parameters = (double*)ostAlloc(kArrayStep, (int32_t)sizeof(double), GBR_TAG);
    if (aperture->parameters == nullptr) return -1;
    ostMemSet(aperture->parameters, 0, kArrayStep * (int32_t)sizeof(double));
    for (;;) {
        double value = ReadApertureParameter(context);
        if (value == kNotAValue) return 0;
        if (value == kEndOfList) break;
        if (aperture->parameterCount < 2) NoteSize(&context->indexes, aperture->parameterCount, value);
        aperture->parameters[aperture->parameterCount++] = value;
        double* grown =
            (double*)GrowFullArray(aperture->parameters, aperture->parameterCount, (int32_t)sizeof(double), GBR_TAG);
        if (grown == nullptr) return ParameterGrowthFailed(aperture);
        aperture->parameters = grown;
    }
    if (aperture->parameterCount == 0) {
        ReleaseBlock(aperture->parameters, GBR_TAG);
        aperture->parameters = nullptr;
    }
    return 1;
}

static bool EndsParameterValue(const InputBuffer* input, uint8_t c) {
    return IsWhitespace(c) || c == 'X' || c == 'x' || c == ',' || c == '*' || c == '%' || input->charactersLeft <= 0;
}

static uint8_t SkipParameterWhitespace(InputBuffer* input, uint8_t c) {
    while (IsWhitespace(c) && input->charactersLeft >= 0) c = NextChar(input);
    return c;
}

// Longest number text the reader accepts. A longer run of number characters is rejected as a
// whole rather than cut: a cut number would be read silently as a different value.
constexpr int32_t kParameterTextSize = 29;

// One term of a parameter sum: an optional `-` (negating the term), an optional `+`, then the
// number text. Sets *ok to false when there is no number text or it is too long.
static double ReadParameterTerm(InputBuffer* input, bool* ok) {
    uint8_t c = CurrentChar(input);
    bool negative = false;
    if (c == '-') {
        negative = true;
        c = SkipParameterWhitespace(input, NextChar(input));
    }
    if (c == '+') c = SkipParameterWhitespace(input, NextChar(input));
    char text[kParameterTextSize + 1];
    int32_t length = 0;
    bool tooLong = false;
    bool digits = false;
    auto take = [&](uint8_t taken) {
        if (length < kParameterTextSize) text[length++] = (char)taken;
        else tooLong = true;
        c = NextChar(input);
    };
    if (c == '-' && input->charactersLeft >= 0) take(c);
    for (;;) {
        if (input->charactersLeft < 0) break;
        bool exponentSign = c == '-' && length > 0 && text[length - 1] == 'e';
        if (!IsDigit(c) && c != '.' && c != 'e' && !exponentSign) break;
        digits = true;
        take(c);
    }
    text[length] = 0;
    *ok = digits && !tooLong;
    if (!*ok) return 0.0;
    double value = DecimalValue(text);
    return negative ? -value : value;
}

// One parameter, or kEndOfList when the list is complete, kNotAValue when the text is not a
// parameter. A value is a sum of terms (0.05+0.01, 0.05-0.01); a value equal to a marker is
// moved off it. The separator or terminator after the value stays current.
double ReadApertureParameter(ReaderContext* context) {
    InputBuffer* input = &context->input;
    if (input->previousChar == '*') return kEndOfList;
    uint8_t c = CurrentChar(input);
    for (;;) {
        if (c == '*' || c == '%' || input->charactersLeft <= 0) {
            return input->charactersLeft < 0 ? kNotAValue : kEndOfList;
        }
        if (!IsWhitespace(c) && c != 'X' && c != 'x' && c != ',') break;
        c = NextChar(input);
    }
    double sum = 0.0;
    do {
        bool ok = false;
        sum += ReadParameterTerm(input, &ok);
        if (!ok) return kNotAValue;
    } while (!EndsParameterValue(input, CurrentChar(input)));
    if (sum == kEndOfList || sum == kNotAValue) sum += kValueMarkerShift;
    return sum;
}

static bool SizesFarApart(double earlierSize, double newSize) { return earlierSize - newSize > 0.1; }

static bool ScaledSizesClose(double earlierSize, double newSize, double scale) {
    return earlierSize * scale / 72 - newSize * scale / 72 < 0.1;
}

// New sizes up to this magnitude cannot raise a scale of 100 or more (see WalkCanRaiseScale).
constexpr double kLargestPlainSize = 1e13;

// Whether a walk at the current scale can raise it: a walk that cannot changes nothing, so
// skipping it leaves the same scale. For each of the two sizes, no earlier size can pass when
// - the largest size stored fails "far apart", or the smallest fails "close when scaled". Both
//   tests are built of rounded operations that are monotonic in the earlier size, so "far apart"
//   holds for every size from some point upwards and "close when scaled" for every size up to
//   some point: when an end of the stored range fails, so does every stored size.
// - the scale is 100 or more and the new size is at most kLargestPlainSize in magnitude. Sizes
//   d > 0.1 apart are d × S / 72 > 0.138 apart once scaled. Rounding moves each scaled size by at
//   most 2.3e-16 of its magnitude, and the earlier one is at most d plus the new one's magnitude,
//   so the difference moves by at most (S / 72) × (2.3e-16 × d + 0.0046) and stays above 0.1; an
//   overflow gives an infinite or undefined difference, which fails too. Sizes of 15 digits and
//   more can round to one scaled value, and so can still raise a scale of 100 or more.
// A size that is not a number fails both tests. The scale only grows, so what cannot pass at the
// start of a walk cannot pass during it.
static bool WalkCanRaiseScale(const ReaderContext* context, const Aperture* defined) {
    const ListIndexes* indexes = &context->indexes;
    double scale = context->state.drawingScale;
    for (int32_t k = 0; k < 2; k++) {
        double newSize = SizeParameter(defined, k);
        if (scale >= 100 && std::fabs(newSize) <= kLargestPlainSize) continue;
        if (!SizesFarApart(indexes->largestSize[k], newSize)) continue;
        if (!ScaledSizesClose(indexes->smallestSize[k], newSize, scale)) continue;
        return true;
    }
    return false;
}

// When an earlier aperture is larger than the new one by more than 0.1 file units but the two
// would differ by less than 0.1 in drawing units, the drawing scale is raised tenfold, and the
// walk is repeated while it raised the scale, up to five walks. Only the first two parameters
// are compared; a missing second one reads as 0.0.
void RaiseScaleForDistinctSizes(ReaderContext* context, Aperture* defined) {
    const int32_t kMaxWalks = 5;
    if (defined == context->firstAperture || defined->parameters == nullptr) return;
    double* scale = &context->state.drawingScale;
    bool changed = true;
    for (int32_t walk = 0; walk < kMaxWalks && changed; walk++) {
        if (!WalkCanRaiseScale(context, defined)) break;
        changed = false;
        for (Aperture* q = defined->previous; q != nullptr; q = q->previous) {
            if (q->parameters == nullptr) continue;
            for (int32_t k = 0; k < 2; k++) {
                double earlierSize = SizeParameter(q, k);
                double newSize = SizeParameter(defined, k);
                if (ScaledSizesClose(earlierSize, newSize, *scale) && SizesFarApart(earlierSize, newSize)) {
                    *scale *= 10;
                    changed = true;
                }
            }
        }
    }
}

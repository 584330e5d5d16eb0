// Aperture macro definitions and their binding to apertures. A macro is kept as the text of its
// body, whitespace removed, and evaluated only when an aperture that names it is first selected.
#include <cstring>

#include "apertures.h"
#include "reader.h"

static const HostWChar kModule[] = u"Common/AM";

static bool IsWhitespace(uint8_t c) { return c == '\n' || c == '\r' || c == ' ' || c == '\t'; }

// Appends c to a NUL-terminated text of `length` characters whose buffer holds a multiple of
// kArrayStep characters. The buffer grows as soon as it is full, so a NUL always follows the
// text. Returns 1, or 0 when growing failed; the text is then released and *text is null.
static int32_t AppendChar(char** text, int32_t* length, char c) {
    (*text)[*length] = c;
    *length += 1;
    if (*length % kArrayStep != 0) return 1;
    char* grown = (char*)ostRealloc(*text, *length + kArrayStep, GBR_TAG);
    if (grown == nullptr) {
        ostFree(*text, GBR_TAG);
        *text = nullptr;
        *length = 0;
        return 0;
    }
    ostMemSet(grown + *length, 0, kArrayStep);
    *text = grown;
    return 1;
}

static char* NewText() {
    char* text = (char*)ostAlloc(1, kArrayStep, GBR_TAG);
    if (text != nullptr) ostMemSet(text, 0, kArrayStep);
    return text;
}

// Appends a zeroed record to the macro list and makes it the last one. Returns 1 or -1.
static int32_t MakeRoomForMacro(ReaderContext* context) {
    ApertureMacro* macro = (ApertureMacro*)ostAlloc(1, (int32_t)sizeof(ApertureMacro), GBR_TAG);
    if (macro == nullptr) return -1;
    ostMemSet(macro, 0, (int32_t)sizeof(ApertureMacro));
    if (context->firstMacro == nullptr) {
        context->macroListMark = 1;
        context->firstMacro = macro;
    } else {
        context->lastMacro->next = macro;
        macro->previous = context->lastMacro;
    }
    context->lastMacro = macro;
    return 1;
}

// The link is a plain reference: it is followed only to a record that is still in the list.
static bool ApertureInList(const ReaderContext* context, const Aperture* aperture) {
    for (const Aperture* a = context->firstAperture; a != nullptr; a = a->next) {
        if (a == aperture) return true;
    }
    return false;
}

// Makes `found` the macro being defined again: its old body goes, and the aperture last bound
// to it loses its values so that its next selection evaluates the new body.
static void ResetForRedefinition(ReaderContext* context, ApertureMacro* found) {
    ostFree(found->body, GBR_TAG);
    found->body = nullptr;
    found->bodyLength = 0;
    Aperture* linked = found->linkedAperture;
    if (linked != nullptr && ApertureInList(context, linked)) {
        ostFree(linked->values, GBR_TAG);
        linked->values = nullptr;
        linked->valueCount = 0;
        linked->primitiveCount = 0;
    }
    found->readPosition = 0;
}

// Reads a %AM statement; the current character is the M of AM. Returns 1 with the closing `%`
// current, 0 when the text is no macro definition, -1 when a block cannot be allocated (the
// name's too: reporting exhaustion as a malformed statement would hide it from the host).
int32_t DefineApertureMacro(ReaderContext* context) {
    if (MakeRoomForMacro(context) < 0) return -1;
    ApertureMacro* fresh = context->lastMacro;
    int32_t named = ReadMacroName(context, fresh);
    if (named != 1) return named;

    ApertureMacro* found = FindApertureMacro(context->firstMacro, fresh->name, fresh);
    if (found == nullptr) return ReadMacroBody(context, fresh);

    ApertureMacro* realLast = fresh->previous;
    realLast->next = nullptr;
    context->lastMacro = realLast;
    ostFree(fresh->name, GBR_TAG);
    ostFree(fresh, GBR_TAG);
    ResetForRedefinition(context, found);
    return ReadMacroBody(context, found);
}

// First macro from `first` on whose name equals `name` byte for byte, skipping `leaveOut`.
ApertureMacro* FindApertureMacro(ApertureMacro* first, const char* name, const ApertureMacro* leaveOut) {
    if (name == nullptr) return nullptr;
    for (ApertureMacro* macro = first; macro != nullptr; macro = macro->next) {
        if (macro == leaveOut || macro->name == nullptr) continue;
        if (strcmp(macro->name, name) == 0) return macro;
    }
    return nullptr;
}

// Binds a macro aperture to the macro it names and evaluates the macro for it. Returns 1 when
// no macro has that name, else the result of the evaluation.
int32_t BindApertureMacro(ReaderContext* context, Aperture* aperture) {
    ApertureMacro* macro = FindApertureMacro(context->firstMacro, aperture->macroName, nullptr);
    if (macro == nullptr) return 1;
    macro->linkedAperture = aperture;
    return EvaluateMacroValues(macro, aperture);
}

// Stores one value at the end of the aperture's values, growing the array by kArrayStep when it
// becomes full. Returns 1, or -1 when growing failed (the values are then released).
static int32_t AppendValue(Aperture* aperture, double value) {
    aperture->values[aperture->valueCount] = value;
    aperture->valueCount += 1;
    if (aperture->valueCount % kArrayStep != 0) return 1;
    int64_t bytes = ((int64_t)aperture->valueCount + kArrayStep) * (int64_t)sizeof(double);
    double* grown = nullptr;
    if (bytes <= INT32_MAX) grown = (double*)ostRealloc(aperture->values, (int32_t)bytes, GBR_TAG);
    if (grown == nullptr) {
        ostFree(aperture->values, GBR_TAG);
        aperture->values = nullptr;
        aperture->valueCount = 0;
        return -1;
    }
    ostMemSet(grown + aperture->valueCount, 0, kArrayStep * (int32_t)sizeof(double));
    aperture->values = grown;
    return 1;
}

// Evaluates the whole body of `macro` with the aperture's parameters into the aperture's values:
// each primitive's numbers followed by the end-of-primitive mark. Returns 1 at the end of the
// body, 0 at an invalid value (the values before it stay), -1 when memory runs out.
int32_t EvaluateMacroValues(ApertureMacro* macro, Aperture* aperture) {
    macro->readPosition = 0;
    ostFree(aperture->values, GBR_TAG);
    aperture->valueCount = 0;
    aperture->values = (double*)ostAlloc(kArrayStep, (int32_t)sizeof(double), GBR_TAG);
    if (aperture->values == nullptr) return -1;
    ostMemSet(aperture->values, 0, kArrayStep * (int32_t)sizeof(double));
    for (;;) {
        double value = EvaluateNextMacroValue(macro, aperture);
        if (value == kNotAValue) return 0;
        if (value == kEndOfList) return 1;
        if (AppendValue(aperture, value) < 0) return -1;
    }
}

// Reads the macro name up to the `*` that ends it, leaving the `*` current. Returns 1, 0 when
// the name holds `%` or `,` or the input ends past its last byte, -1 when the buffer cannot be had.
int32_t ReadMacroName(ReaderContext* context, ApertureMacro* macro) {
    InputBuffer* input = &context->input;
    ostFree(macro->name, GBR_TAG);
    macro->nameLength = 0;
    macro->name = NewText();
    if (macro->name == nullptr) return -1;
    for (;;) {
        uint8_t c = NextChar(input);
        if (c == '*' || input->charactersLeft <= 0) return input->charactersLeft >= 0 ? 1 : 0;
        if (c == '%' || c == ',') return 0;
        if (IsWhitespace(c)) continue;
        if (AppendChar(&macro->name, &macro->nameLength, (char)c) == 0) return -1;
    }
}

// Reads the macro body up to the closing `%`, leaving it current; whitespace is dropped and
// every other character kept. Returns 1, 0 when the input ends past its last byte, -1 when
// memory runs out.
int32_t ReadMacroBody(ReaderContext* context, ApertureMacro* macro) {
    InputBuffer* input = &context->input;
    ostFree(macro->body, GBR_TAG);
    macro->bodyLength = 0;
    macro->body = NewText();
    if (macro->body == nullptr) return -1;
    for (;;) {
        uint8_t c = NextChar(input);
        if (c == '%' || input->charactersLeft <= 0) return input->charactersLeft >= 0 ? 1 : 0;
        if (IsWhitespace(c)) continue;
        if (AppendChar(&macro->body, &macro->bodyLength, (char)c) == 0) return -1;
    }
}

// What the project's own tools ask of the reader beyond the three exports, and what they learn
// from a parse. The exports never pass options and never ask for a report, so the host sees
// exactly the behaviour of fltInfo and fltLoad.
#pragma once

#include <cstdint>

#include "host/filter.h"

// Zero in every field reads as the exports read.
struct ReaderOptions {
    // 1: every stroke's pen is its aperture's true width in drawing units, without the step to
    // whole points, and the drawing scale starts high enough for whole units to be fine; filled
    // shapes carry no outline pen. Everything else is read as the exports read it.
    int32_t exactPens;
};

// What the reader read past without drawing it, though it would change the picture, in the
// order the tool lists its warnings.
enum ReaderNoticeKind {
    kNoticeUndefinedAperture,  // a selection of a D-code that no definition gave
    kNoticeKnockout,           // KO
    kNoticeLoadScale,          // LS of 0 or less, drawn at scale 1
    kNoticeImageRotation,      // IR other than 0, 90, 180 and 270, drawn as 0
    kNoticeNoEnd,              // the file has no M02
    kNoticeCount
};

// How often one kind of notice came up, and where first: as charactersLeft, at a character of
// the statement that caused it; `number` is that statement's D-code for an undefined aperture.
struct ReaderNotice {
    int32_t count;
    int32_t firstLeft;
    int32_t number;
};

// Why the reader refused a file: a statement it can read but will not carry out, which ends the
// parse with 0.
enum ReaderRefusalKind {
    kRefusalNone,
    kRefusalRepeatUnreadable,   // a step and repeat (SR) whose fields cannot be read
    kRefusalRepeatCount,        // an SR count (X or Y) that is not a whole number of 1 or more
    kRefusalRepeatGrid,         // an SR of more copies than the limit
    kRefusalBlockNumber,        // an aperture block (AB) without a D-code of 10 or more
    kRefusalBlockInsideItself,  // an AB flashed while its own definition is still open
    kRefusalNesting,            // more blocks (SR and AB) open at once than the limit
};

// Text of one file attribute (TF), cut to the field's size, NUL-terminated; empty when the file
// has none. The value is what follows the attribute's name and its comma, up to its `*`.
constexpr int32_t kAttributeTextSize = 96;

struct ReaderReport {
    int32_t result;             // the parse's result
    int32_t millimetres;        // 1 when the file's units are millimetres, 0 for inches
    double drawingScale;        // drawing units per file unit at the end of the parse
    int32_t xIntegerDigits, xDecimalDigits;
    int32_t yIntegerDigits, yDecimalDigits;
    int32_t apertureCount;      // aperture definitions stored
    int32_t macroCount;         // macro definitions stored
    int32_t imagePolarity;      // as the reader's state holds it
    // Where the parse ended: the count of characters left in the input (the character at which
    // the reader stopped is at byte size - charactersLeft - 1; 0 or less: the whole file was read).
    int32_t charactersLeft;
    // Macro apertures whose values stopped at text that is no value, so that the primitives from
    // there on draw nothing; for the first of them, where its macro's definition begins (as
    // charactersLeft), the character at which its values stopped, and the macro's name (cut).
    int32_t macroFaults;
    int32_t firstMacroFaultLeft;
    char firstMacroFaultChar;
    char firstMacroFaultName[31];
    ReaderNotice notices[kNoticeCount];
    // A refusal (kRefusalNone when there was none); the parse ended at the statement refused. The
    // value is what broke the rule (the count, the copies asked for or the D-code), the limit the
    // rule's bound where it has one.
    int32_t refusal;
    double refusalValue;
    double refusalLimit;
    // File attributes, from %TF statements or from the G04 #@! comments that carry them.
    char fileFunction[kAttributeTextSize];
    char filePolarity[kAttributeTextSize];
    char generationSoftware[kAttributeTextSize];
    char part[kAttributeTextSize];
};

// fltLoad with the tools' options; `options` and `report` may each be null. The report is
// filled whenever the parse ran, whatever its result.
int32_t ToolLoad(LoadRequest* request, const ReaderOptions* options, ReaderReport* report);

// fltInfo with the tools' options and report, as ToolLoad.
int32_t ToolInfo(InfoRequest* request, const ReaderOptions* options, ReaderReport* report);

// Fills `report` from a context whose parse has just ended with `result` (parser unit); the
// warnings noted during the parse stay.
struct ReaderContext;
struct ApertureMacro;
void FillReaderReport(const ReaderContext* context, int32_t result, ReaderReport* report);

// Notes in the context's report, when there is one, that the values of `macro` stopped at its
// read position (parser unit).
void NoteMacroFault(ReaderContext* context, const ApertureMacro* macro);

// Notes in the context's report, when there is one, a notice of `kind` at the current character;
// `number` is kept with the first one (parser unit).
void NoteReaderNotice(ReaderContext* context, ReaderNoticeKind kind, int32_t number);

// Notes in the context's report, when there is one, that the reader refused the statement it is
// reading (parser unit). Returns 0, the result that ends the parse.
int32_t NoteReaderRefusal(ReaderContext* context, ReaderRefusalKind kind, double value, double limit);

// Keeps a file attribute in the context's report, when there is one: `text` is the attribute
// without its `%` or `G04 #@!` frame and without its `*` (".FileFunction,Copper,L1,Top"), of
// `length` characters (parser unit).
void NoteFileAttribute(ReaderContext* context, const char* text, int32_t length);

// What the project's own tools ask of the reader and the writer beyond the three exports, and
// what they learn from a parse or a save. The exports never pass options and never ask for a
// report, so the host sees exactly the behaviour of fltInfo, fltLoad and fltSave.
#pragma once

#include <cstdint>

#include "host/filter.h"

// Zero in every field reads as the exports read.
struct ReaderOptions {
    // 1: every stroke's pen is its aperture's true width in drawing units, without the step to
    // whole points, and the drawing scale starts high enough for whole units to be fine; filled
    // shapes carry no outline pen. Everything else is read as the exports read it.
    int32_t exactPens;
    // With exact pens: the drawing scale the parse starts at; 0 or less for the pictures' own
    // (whole units of 1/100000 of a file unit). A save that must keep sizes to its last digit
    // reads at a scale whose whole units are as fine as that digit.
    double drawingScale;
    // 1: a clear layer in a negative image draws dark, as RS-274X composes the two polarities (each
    // inverts on its own), so that a save keeps the file's dark and clear; the exports paint it
    // clear as they paint every layer of a negative image.
    int32_t composedPolarity;
    // The most objects the load may make (WorkBudget); 0 or less: the exports' limit.
    int64_t maxObjects;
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
// Room for the text of every file attribute, as a save carries them on.
constexpr int32_t kAttributeListSize = 2048;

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
    // The load's limit of objects, and 1 when the drawing would have needed more: the parse then
    // ended with -1 at the statement that went past it.
    int64_t workLimit;
    int32_t workExceeded;
    // The work the load did, in the limit's units.
    int64_t workSpent;
    // File attributes, from %TF statements or from the G04 #@! comments that carry them.
    char fileFunction[kAttributeTextSize];
    char filePolarity[kAttributeTextSize];
    char generationSoftware[kAttributeTextSize];
    char part[kAttributeTextSize];
    // Every file attribute in the order the file gives them, each statement whole as the file
    // wrote it, without its `*` and `%` ("TF.Part,Single", or "G04 #@! TF.Part,Single" for one
    // given in a comment), and ended by a line feed; those that did not fit, or were longer than
    // the reader keeps, are only counted.
    char fileAttributes[kAttributeListSize];
    int32_t fileAttributesLeftOut;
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
// The same for an attribute that the file gave in a comment (`G04 #@! TF...`).
void NoteCommentedFileAttribute(ReaderContext* context, const char* text, int32_t length);

// What a save of the tool writes instead of the export's fixed frame; zero in every field (or no
// options at all) writes exactly what fltSave writes.
struct WriterOptions {
    // 1: the fields below hold; the drawing is written at its true size and polarity.
    int32_t faithful;
    int32_t millimetres;          // output units: 1 millimetres, 0 inches
    double unitsPerOutputUnit;    // drawing units per millimetre or inch of the output
    int32_t integerDigits;        // coordinate format: 1 to 6 integer digits
    int32_t decimalDigits;        // and 4 to 6 decimal digits
    // 1: the image is negative (IPNEG): what the drawing paints clear is written dark, and the
    // other way round, as the file read had them.
    int32_t negativeImage;
    // File attributes to carry on, as ReaderReport.fileAttributes lists them: each written in
    // the form it was read in, a parameter or a comment; null for none.
    const char* fileAttributes;
    // What the save writes as the generation software ("vendor,application,version") where the
    // list names the original's, which made another file; null leaves that attribute out.
    const char* generationSoftware;
};

// What a save left out or wrote other than the drawing has it, each counted once per object.
struct WriterReport {
    int64_t passedOver;        // objects of a kind RS-274X has no statement for (text, pictures, groups)
    int64_t leftOut;           // objects without points, or with values that are not finite
    // Objects with a coordinate or an arc's centre offset that the coordinate format's digits
    // cannot hold; the board needs a wider format.
    int64_t outsideFormat;
    int64_t ovalPens;          // strokes whose pen is not as high as it is wide, written with a round one
    int64_t nearestApertures;  // objects past the 990 apertures the table holds, given the nearest
    int64_t attributesLeftOut;  // file attributes longer than one statement of the writer holds
    // File attributes holding a byte that a file's first bytes may not hold (IsTextByte): they
    // are written first, where such a byte would make the output a file that no load reads.
    int64_t attributesNotText;
};

// Whether a byte may stand in the first bytes of a file that loads (parser unit).
bool IsTextByte(uint8_t c);

// fltSave with the tool's options; `options` and `report` may each be null. The report is
// cleared and then filled whatever the save's result. -9 for options that do not describe a
// format RS-274X has.
int32_t ToolSave(SaveRequest* request, const WriterOptions* options, WriterReport* report);

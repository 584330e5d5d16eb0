// Inside the drill reader: the input read line by line, the words of a line, the survey of the
// whole file that decides its number format, and the state of the read that draws it.
#pragma once

#include <cstdint>

#include "Common/records.h"
#include "excellon/drill.h"

// ---- Input ----

constexpr int32_t kDrillWindowSize = 4096;
// Lines are kept up to this many characters; the rest of a longer line is read and dropped.
constexpr int32_t kDrillLineSize = 1024;

struct DrillInput {
    int32_t handle;
    uint8_t* window;
    int32_t length;    // bytes in the window
    int32_t position;  // the next byte to read
    int32_t ended;     // 1 once a read gave nothing more
    int32_t afterCR;   // the last line ended at a CR, so an LF right after it ends nothing
    char* line;        // the current line without its end, NUL-terminated
    int32_t lineLength;
    int32_t lineNumber;
    int32_t overlong;  // the current line was cut to kDrillLineSize - 1 characters
    int32_t binary;    // the current line holds bytes that are no text
};

// Allocates the window and the line (1, or -1) and reads from the file's start.
int32_t OpenDrillInput(DrillInput* input, int32_t handle);
// Starts over at the file's start.
void RewindDrillInput(DrillInput* input);
// Reads the next line: 1, or 0 at the end of the file.
int32_t ReadDrillLine(DrillInput* input);
void CloseDrillInput(DrillInput* input);
// 1 when the file's first bytes are text, else -9.
int32_t CheckDrillText(DrillInput* input);

// ---- Words ----

// The longest number kept: more digits than any drill coordinate needs, few enough that a whole
// number of them is exact as a double.
constexpr int32_t kMaxNumberDigits = 15;
constexpr int32_t kMaxWords = 16;

// A number as written: sign, digits and where the decimal point stood.
struct DrillNumber {
    int32_t present;     // digits or a point followed the letter
    int32_t negative;
    int32_t point;       // written with a decimal point
    int32_t whole;       // digits before the point
    int32_t digitCount;  // digits in all
    int32_t tooLong;     // more than kMaxNumberDigits digits
    char digits[kMaxNumberDigits + 1];
};

struct DrillWord {
    char letter;  // upper case
    DrillNumber number;
};

struct DrillWords {
    int32_t count;
    DrillWord words[kMaxWords];
};

// Splits a line of letter-and-number words ("G00X1.5Y-2", "T01C0.8F200"); 1, or 0 when the line
// is something else.
int32_t ScanWords(const char* text, DrillWords* words);
// The value of a number with a decimal point, or of a tool or code number.
double PlainValue(const DrillNumber* number);
// A tool or code number as an integer, or -1 when it is not a whole number below 100000.
int32_t WholeValue(const DrillNumber* number);
// Whether `text` starts with `word` (upper case) followed by the end or one of `after`.
bool StartsWithWord(const char* text, const char* word, const char* after);
// Case-insensitive search for `needle` in `text`.
const char* FindText(const char* text, const char* needle);

// ---- Statements: what kind of line it is ----

enum DrillLineKind : int32_t {
    kLineBlank = 0,
    kLineComment,      // ; or ( ... )
    kLineHeaderStart,  // M48
    kLineHeaderEnd,    // % or M95
    kLineUnits,        // INCH, METRIC, M71, M72 with their fields
    kLineFormatVersion,  // FMAT
    kLineIncremental,  // ICI
    kLineIgnored,      // machine settings and messages that change nothing drawn
    kLineWords,        // letters and numbers: codes, tools, coordinates
    kLineUnknown,
};

struct DrillStatement {
    int32_t kind;       // DrillLineKind
    const char* text;   // a comment's text after its mark; else the whole line, trimmed
    // Units lines: 1 millimetres, 0 inches; the zero rule and digit counts, -1 where not given.
    int32_t millimetres;
    int32_t zeros;
    int32_t integerDigits, decimalDigits;
    int32_t on;         // ICI: 1 on, 0 off
    DrillWords words;
};

// Reads what kind of line `line` is; the line is trimmed in place.
void ReadStatement(char* line, DrillStatement* statement);
// Whether a line holds only letters that drill statements use.
bool KnownWords(const DrillWords* words);

// ---- Survey: the first pass, which decides how the numbers are read ----

struct DrillSurvey {
    // Is it a drill file at all.
    int32_t understood;  // lines that read as drill statements
    int32_t unknown;     // lines that do not
    int32_t evidence;    // a header, a units line, a tool definition, or a tool and a coordinate
    int32_t toolSelected;
    int32_t gerber;      // a line that only RS-274X writes
    int32_t ended;       // M30 or M00 seen
    // What the file states, each -1 where it says nothing: units 0 inch, 1 millimetres; zeros a
    // DrillZeros; digits the integer and decimal counts.
    int32_t headerUnits, headerZeros, headerInteger, headerDecimal;
    int32_t fileFormatInteger, fileFormatDecimal;
    int32_t commentUnits, commentZeros, commentInteger, commentDecimal;
    int32_t toolCommentUnits;
    int32_t fileFunctionPlating;
    int32_t contentsPlating;
    int32_t looksAllegro;  // the ;LEADER, ;HEADER, ;CODE comments of that CAD tool
    // The coordinates written without a decimal point (of them, how many are all zeros), with
    // one, and of those without one how many of each length, and how many of those begin with a
    // zero (all-zero numbers are left out: they read alike either way).
    int32_t coded, zeroCoded, decimal;
    int32_t lengthCount[kMaxNumberDigits + 1];
    int32_t leadingZeroCount[kMaxNumberDigits + 1];
};

// Reads the whole file once and fills the survey; -9 as soon as it is plainly not a drill file.
int32_t SurveyFile(DrillInput* input, DrillSurvey* survey);
// 1 when the survey found a drill file, else -9.
int32_t JudgeSurvey(const DrillSurvey* survey);
// Decides units, digits and zero rule into the report (and warns where it had to guess), from
// the survey and, for a file by name whose format is not in it, the CAD tool's parameter files
// beside it. -1 when memory runs out.
int32_t DecideFormat(const DrillSurvey* survey, const char* fileName, DrillReport* report);

// ---- The read that draws ----

enum DrillMotion : int32_t {
    kMotionDrill = 0,  // a coordinate drills a hole
    kMotionMove,       // G00: rout mode, the tool travels up
    kMotionLine,       // G01
    kMotionClockwise,  // G02
    kMotionCounterClockwise,  // G03
};

struct DrillContext {
    int32_t ownsDrawing;
    int32_t emitFlag;
    PelDrawing* drawing;
    const char* fileName;  // null for a probe
    DrillInput input;
    DrillSurvey survey;
    DrillReport* report;
    // What the Gerber emitter reads: a drawing scale of one, the units factor and exact pens.
    GraphicsState emit;
    WorkBudget budget;
    int32_t layerMade;
    // The state of the machine.
    int32_t inHeader;
    int32_t millimetres;  // units of the coordinates and sizes from here on
    int32_t incremental;
    int32_t motion;       // DrillMotion
    int32_t toolDown;     // M15 until M16 or M17
    int32_t routeCut;     // the plunged tool has cut since M15
    double x, y;          // the current point in the file's units
    double zeroX, zeroY;  // G93
    int32_t tool;         // index into the report's tools, -1 for none
    int32_t typePlating;  // the ;TYPE section that tools are defined in
    int32_t ended;
    int64_t repeatedHoles;
    int32_t warned;       // bits of the warnings given once per file
    // Per tool: whether its missing diameter has been warned of, and where its plating came from.
    uint8_t toolWarned[kDrillMaxTools];
    uint8_t platingRule[kDrillMaxTools];
};

// Reads every line of the body and header once more, drawing as it goes. Returns 1 when the file
// was read to its end (or M30), 0 when it stopped at an error, or a failing host code.
int32_t RunDrill(DrillContext* context);
// Adds a warning, or counts it once the report is full.
void DrillWarn(DrillReport* report, int32_t line, const char* format, ...);

// Objects (holes unit): a hole, a straight cut and an arc cut, in the file's units.
int32_t DrillHole(DrillContext* context, double x, double y, double diameter);
int32_t DrillCut(DrillContext* context, double x0, double y0, double x1, double y1, double diameter);
int32_t DrillArcCut(DrillContext* context, double cx, double cy, double radius, double start, double sweep,
                    double diameter);

// A file's plating by its name: PTH, NPTH, plated, unplated and their kin; kPlatingUnknown else.
int32_t PlatingOfName(const char* fileName);

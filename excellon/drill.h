// The Excellon drill reader: a unit of its own beside the Gerber filter, never part of its three
// exports. Its entry takes the host's request records and gives host result codes, as a filter's
// does, so that a filter of its own can wrap it; every block goes through the kernel library
// with this unit's source tags, and every object through the vector library as the Gerber
// emitter adds it. Holes are circles, slots and routed paths strokes of the tool's diameter, all
// on one layer named for the file.
#pragma once

#include <cstdint>

#include "host/filter.h"

// Drawing units per file unit (inch or millimetre): whole units are finer than a micrometre in
// either, and pens hold every real tool as a whole number of units.
constexpr double kDrillDrawingScale = 100000.0;

constexpr int32_t kDrillMaxTools = 256;
constexpr int32_t kDrillMaxWarnings = 64;
constexpr int32_t kDrillTextSize = 120;

enum DrillPlating : int32_t {
    kPlatingUnknown = 0,
    kPlated = 1,
    kNonPlated = 2,
    kPlatingMixed = 3,  // the file as a whole: some tools of each kind
};

// How coordinates without a decimal point are written.
enum DrillZeros : int32_t {
    kZerosUnknown = 0,
    kLeadingKept = 1,    // LZ: trailing zeros omitted, numbers read from the left
    kTrailingKept = 2,   // TZ: leading zeros omitted, numbers read from the right
    kAllDigitsKept = 3,  // every number at its full length: either reading gives the same
};

// Where the units, the digits and the zero rule were taken from.
enum DrillRule : int32_t {
    kRuleNone = 0,           // not needed: every coordinate has a decimal point
    kRuleHeader,             // an INCH or METRIC line (or M71, M72) and its fields
    kRuleFileFormat,         // a ;FILE_FORMAT=I:D comment
    kRuleFormatComment,      // a comment that states the format, as the CAD tool wrote it
    kRuleToolComments,       // the units of tool sizes given in comments
    kRuleSidecarParameters,  // nc_param.txt beside the file
    kRuleSidecarLog,         // ncdrill.log beside the file
    kRuleDigits,             // the digits of the coordinates themselves
    kRuleDefault,            // the most common default for the units
    kRuleTypeComments,       // ;TYPE=PLATED and ;TYPE=NON_PLATED
    kRuleFileFunction,       // the TF.FileFunction attribute in a comment
    kRuleContentsComment,    // a comment that names the file's contents
    kRuleFileName,           // the file's name (PTH, NPTH, plated, unplated)
};

struct DrillToolReport {
    int32_t number;       // the T number
    int32_t plating;      // DrillPlating
    int32_t definedLine;  // line of the definition; 0 when the file never gives a diameter
    int32_t fromComment;  // 1 when the diameter comes from a comment
    double diameter;      // in the file's units; 0 when unknown
    int64_t holes;        // holes drilled, repeats included
    int64_t slots;        // G85 slots and routed paths
};

struct DrillWarning {
    int32_t line;  // 1-based; 0 for the file as a whole
    char text[kDrillTextSize];
};

// What a read found. Filled whenever the read ran, whatever its result.
struct DrillReport {
    int32_t result;
    int32_t millimetres;  // the file's units: 1 millimetres, 0 inches
    int32_t unitsRule;    // DrillRule
    int32_t integerDigits, decimalDigits;
    int32_t formatRule;   // DrillRule of the digits
    int32_t zeros;        // DrillZeros
    int32_t zerosRule;    // DrillRule of the zero rule
    int32_t decimalCoordinates;  // coordinates written with a decimal point
    int32_t codedCoordinates;    // coordinates written without one
    int32_t plating;      // DrillPlating of the whole file
    int32_t platingRule;  // DrillRule
    double drawingScale;  // drawing units per file unit
    int64_t holes, slots;
    int32_t lines;        // lines read
    int32_t toolCount;    // tools defined or selected, in order of appearance
    DrillToolReport tools[kDrillMaxTools];
    int32_t warningCount;  // every warning; the first kDrillMaxWarnings are kept
    DrillWarning warnings[kDrillMaxWarnings];
    // The error that ended the read early (result 0), or line 0 and an empty text.
    int32_t stopLine;
    char stopText[kDrillTextSize];
    // The load's limit of objects, and 1 when the drawing would have needed more: the read then
    // ended with -1 at line stopLine.
    int64_t workLimit;
    int32_t workExceeded;
};

// As fltInfo: probes the file the host has opened (seeking it to its start), reads it through
// without making objects, runs the size query and fills the file information. Returns 1, 0 when
// nothing would be drawn or the read stopped at an error, -9 when the file is not Excellon text,
// -1 when memory runs out, or a vector library code. `report` may be null.
//
// `fileName` is the name of the file on the handle, when the caller knows it, else null. With it
// the probe decides as a load of that name does: the CAD tool's parameter files beside the file
// and the plating its name tells. A filter's info call has the handle alone; its report then
// says in a warning when a load by name could take the format from a parameter file instead.
int32_t DrillProbe(InfoRequest* request, const char* fileName, DrillReport* report);

// As fltLoad: reads the file by name into the host's vector drawing (load mode 1) or paints it
// into the host's bitmap through the row callback (load mode 0). Returns as DrillProbe, -13 for
// a vector load without a drawing and -14 when the file cannot be opened. Objects added before a
// failure stay in the host's drawing. `report` may be null. The load makes at most `maxObjects`
// objects, or as many as the Gerber filter's loads when it is 0 or less, and ends with -1 past
// them: one rule for every file a host opens.
int32_t DrillLoad(LoadRequest* request, DrillReport* report, int64_t maxObjects = 0);

// A few words for a rule, as a report names it: "the header", "a ;FILE_FORMAT comment", ...
const char* DrillRuleText(int32_t rule);

// The first pass over a drill file: whether it is one, and what it says about its own number
// format, in its header, in its comments and in the digits of its coordinates. Real files leave
// much of it out; DecideFormat takes each item from the best source there is and says in a
// warning when that source is a guess.
#include <cstdio>

#include "excellon/comments.h"
#include "excellon/reader.h"

static const HostWChar kModule[] = u"excellon/survey";

// Lines that do not read as drill statements, before any sign of one, after which the file is
// taken for something else.
constexpr int32_t kUnknownBeforeEvidence = 64;

static void SurveyComment(const char* text, DrillSurvey* survey)
{
    CommentHints hints;
    ReadCommentHints(text, &hints);
    if (hints.fileFormatInteger >= 0 && survey->fileFormatInteger < 0) {
        survey->fileFormatInteger = hints.fileFormatInteger;
        survey->fileFormatDecimal = hints.fileFormatDecimal;
    }
    if (hints.formatInteger >= 0 && survey->commentInteger < 0) {
        survey->commentInteger = hints.formatInteger;
        survey->commentDecimal = hints.formatDecimal;
    }
    if (hints.units >= 0 && survey->commentUnits < 0) survey->commentUnits = hints.units;
    if (hints.zeros != kZerosUnknown && survey->commentZeros == kZerosUnknown) survey->commentZeros = hints.zeros;
    if (hints.toolUnits >= 0 && survey->toolCommentUnits < 0) survey->toolCommentUnits = hints.toolUnits;
    if (hints.fileFunctionPlating != kPlatingUnknown) survey->fileFunctionPlating = hints.fileFunctionPlating;
    if (hints.contentsPlating != kPlatingUnknown) survey->contentsPlating = hints.contentsPlating;
    if (hints.allegro) survey->looksAllegro = 1;
}

// Counts a coordinate written without a decimal point by its length and first digit.
static void CountCoordinate(const DrillNumber* number, DrillSurvey* survey)
{
    if (!number->present || number->tooLong) return;
    if (number->point) {
        survey->decimal++;
        return;
    }
    survey->coded++;
    bool allZero = true;
    for (int32_t i = 0; i < number->digitCount; i++) allZero = allZero && number->digits[i] == '0';
    if (allZero) {
        survey->zeroCoded++;
        return;
    }
    survey->lengthCount[number->digitCount]++;
    if (number->digits[0] == '0') survey->leadingZeroCount[number->digitCount]++;
}

static void SurveyWords(const DrillWords* words, DrillSurvey* survey)
{
    bool tool = false, size = false, coordinate = false;
    for (int32_t i = 0; i < words->count; i++) {
        const DrillWord* word = &words->words[i];
        switch (word->letter) {
        case 'T':
            tool = i == 0;
            break;
        case 'C':
            size = tool;
            break;
        case 'X':
        case 'Y':
        case 'I':
        case 'J':
            coordinate = true;
            CountCoordinate(&word->number, survey);
            break;
        case 'M': {
            int32_t code = WholeValue(&word->number);
            if (code == 30 || code == 0) survey->ended = 1;
            break;
        }
        default:
            break;
        }
    }
    if (tool && size) survey->evidence = 1;
    if (tool && !size) survey->toolSelected = 1;
    if (coordinate && survey->toolSelected) survey->evidence = 1;
}

// RS-274X ends every statement with '*'; no drill statement holds one.
static bool LooksGerber(const char* text) {
    for (const char* c = text; *c != 0; c++) {
        if (*c == '*') return true;
    }
    return false;
}

int32_t SurveyFile(DrillInput* input, DrillSurvey* survey)
{
    ostMemSet(survey, 0, (int32_t)sizeof *survey);
    survey->headerUnits = survey->headerInteger = survey->headerDecimal = -1;
    survey->headerZeros = kZerosUnknown;
    survey->fileFormatInteger = survey->fileFormatDecimal = -1;
    survey->commentUnits = survey->commentInteger = survey->commentDecimal = -1;
    survey->commentZeros = kZerosUnknown;
    survey->toolCommentUnits = -1;
    DrillStatement statement;
    while (!survey->ended && ReadDrillLine(input) == 1) {
        // Binary data ends the file here; the drawing pass stops at the same line.
        if (input->binary) break;
        ReadStatement(input->line, &statement);
        if (statement.kind == kLineBlank) continue;
        if (statement.kind == kLineComment) {
            SurveyComment(statement.text, survey);
            continue;
        }
        // Only a line that reads as no drill statement can be one of RS-274X: an operator
        // message (M47,** load T1 **) holds any text.
        if (statement.kind == kLineUnknown && LooksGerber(statement.text)) {
            survey->gerber = 1;
            return -9;
        }
        if (statement.kind == kLineUnknown || input->overlong) {
            survey->unknown++;
            if (!survey->evidence && survey->unknown >= kUnknownBeforeEvidence) return -9;
            continue;
        }
        survey->understood++;
        switch (statement.kind) {
        case kLineHeaderStart:
        case kLineFormatVersion:
            survey->evidence = 1;
            break;
        case kLineUnits:
            survey->evidence = 1;
            // The first units statement before any coordinate sets the file's units; later ones
            // switch units as the machine goes.
            if (survey->headerUnits < 0 && survey->coded + survey->decimal == 0) {
                survey->headerUnits = statement.millimetres;
                survey->headerZeros = statement.zeros;
                survey->headerInteger = statement.integerDigits;
                survey->headerDecimal = statement.decimalDigits;
            } else if (survey->headerUnits == statement.millimetres) {
                if (survey->headerZeros == kZerosUnknown) survey->headerZeros = statement.zeros;
                if (survey->headerInteger < 0) {
                    survey->headerInteger = statement.integerDigits;
                    survey->headerDecimal = statement.decimalDigits;
                }
            }
            break;
        case kLineWords:
            SurveyWords(&statement.words, survey);
            break;
        default:
            break;
        }
    }
    return JudgeSurvey(survey);
}

int32_t JudgeSurvey(const DrillSurvey* survey)
{
    if (survey->gerber || !survey->evidence) return -9;
    return survey->unknown > survey->understood ? -9 : 1;
}

// ---- The format ----

static const char* UnitsName(int32_t millimetres) { return millimetres ? "millimetre" : "inch"; }
static const char* UnitsPlural(int32_t millimetres) { return millimetres ? "millimetres" : "inches"; }

static int32_t DefaultInteger(int32_t millimetres) { return millimetres ? 3 : 2; }
static int32_t DefaultDecimal(int32_t millimetres) { return millimetres ? 3 : 4; }

// What the CAD tool's parameter files beside the drill file say, -1 where they say nothing.
struct SidecarFormat {
    int32_t rule;
    int32_t units, zeros, integerDigits, decimalDigits;
    int32_t suppressLeading, suppressTrailing;
};

static int32_t ValueAfterKey(const char* line, const char* key)
{
    if (!StartsWithWord(line, key, " \t")) return -1;
    const char* at = line;
    while (*at != 0 && *at != ' ' && *at != '\t') at++;
    while (*at == ' ' || *at == '\t') at++;
    if (FindText(at, "YES") == at) return 1;
    if (FindText(at, "NO") == at) return 0;
    if (FindText(at, "ENGLISH") == at || FindText(at, "INCH") == at) return 0;
    if (FindText(at, "METRIC") == at) return 1;
    if (*at < '0' || *at > '9') return -1;
    int32_t value = 0;
    while (*at >= '0' && *at <= '9' && value < 100) value = value * 10 + (*at++ - '0');
    // FORMAT 2.4 gives both counts at once: integer digits, and decimal digits after the point.
    if (*at == '.' && at[1] >= '0' && at[1] <= '9') return value * 100 + (at[1] - '0');
    return value;
}

static void ReadSidecarLine(const char* line, SidecarFormat* found)
{
    while (*line == ' ' || *line == '\t') line++;
    int32_t value;
    if ((value = ValueAfterKey(line, "INTEGER-PLACES")) >= 0) found->integerDigits = value;
    if ((value = ValueAfterKey(line, "DECIMAL-PLACES")) >= 0) found->decimalDigits = value;
    if ((value = ValueAfterKey(line, "FORMAT")) >= 100) {
        found->integerDigits = value / 100;
        found->decimalDigits = value % 100;
    }
    if ((value = ValueAfterKey(line, "OUTPUT-UNITS")) >= 0) found->units = value;
    if ((value = ValueAfterKey(line, "SUPPRESS-LEAD-ZEROES")) >= 0) found->suppressLeading = value;
    if ((value = ValueAfterKey(line, "SUPPRESS-TRAIL-ZEROES")) >= 0) found->suppressTrailing = value;
}

// Reads the parameter file `name` in the folder of `fileName`: 1 when it was there, 0 when not,
// -1 when memory ran out. Only these fixed names are opened, beside the file the caller named.
static int32_t ReadSidecar(const char* fileName, const char* name, SidecarFormat* found)
{
    int32_t folder = 0;
    for (int32_t i = 0; fileName[i] != 0; i++) {
        if (fileName[i] == '/' || fileName[i] == '\\') folder = i + 1;
    }
    int32_t nameLength = 0;
    while (name[nameLength] != 0) nameLength++;
    int32_t result = 0;
    DrillInput input;
    ostMemSet(&input, 0, (int32_t)sizeof input);
    int32_t handle = -1;
    char* path = (char*)ostAlloc(1, folder + nameLength + 1, GBR_TAG);
    if (path == nullptr) return -1;
    ostMemCopy(path, fileName, folder);
    ostMemCopy(path + folder, name, nameLength + 1);
    handle = ostFileOpen(path, kOstOpenRead, kOstPermRead);
    if (handle == -1) goto done;
    result = OpenDrillInput(&input, handle);
    if (result != 1) goto done;
    // The settings sit near the top; a long log is not read to its end.
    for (int32_t lines = 0; lines < 200 && ReadDrillLine(&input) == 1; lines++) ReadSidecarLine(input.line, found);
    result = 1;
done:
    CloseDrillInput(&input);
    if (handle != -1) ostFileClose(handle);
    ReleaseBlock(path, GBR_TAG);
    return result;
}

static int32_t FindSidecar(const char* fileName, SidecarFormat* found)
{
    static const char* const kNames[] = {"nc_param.txt", "ncdrill.log"};
    static const int32_t kRules[] = {kRuleSidecarParameters, kRuleSidecarLog};
    for (int32_t i = 0; i < 2; i++) {
        ostMemSet(found, 0xFF, (int32_t)sizeof *found);
        int32_t result = ReadSidecar(fileName, kNames[i], found);
        if (result < 0) return result;
        if (result == 1) {
            found->rule = kRules[i];
            if (found->suppressLeading == 1) found->zeros = kTrailingKept;
            else if (found->suppressTrailing == 1) found->zeros = kLeadingKept;
            else if (found->suppressLeading == 0 && found->suppressTrailing == 0) found->zeros = kAllDigitsKept;
            else found->zeros = kZerosUnknown;
            return 1;
        }
    }
    found->rule = kRuleNone;
    found->zeros = kZerosUnknown;
    return 0;
}

// The zero rule from the coordinates: numbers all of one length keep every digit; otherwise the
// shorter ones begin with a zero when the leading zeros are kept, and never when they are not.
static int32_t ZerosOfDigits(const DrillSurvey* survey, int32_t* length)
{
    int32_t shortest = 0, longest = 0;
    for (int32_t n = 1; n <= kMaxNumberDigits; n++) {
        if (survey->lengthCount[n] == 0) continue;
        if (shortest == 0) shortest = n;
        longest = n;
    }
    *length = longest;
    if (longest == 0) return kZerosUnknown;
    if (shortest == longest) return kAllDigitsKept;
    int32_t zeroFirst = 0, otherFirst = 0;
    for (int32_t n = shortest; n < longest; n++) {
        zeroFirst += survey->leadingZeroCount[n];
        otherFirst += survey->lengthCount[n] - survey->leadingZeroCount[n];
    }
    return zeroFirst > otherFirst ? kLeadingKept : kTrailingKept;
}

static const char* ZerosName(int32_t zeros)
{
    switch (zeros) {
    case kLeadingKept: return "leading zeros kept";
    case kTrailingKept: return "leading zeros omitted";
    default: return "every digit written";
    }
}

static void DecideUnits(const DrillSurvey* survey, const SidecarFormat* sidecar, DrillReport* report)
{
    if (survey->headerUnits >= 0) {
        report->millimetres = survey->headerUnits;
        report->unitsRule = kRuleHeader;
    } else if (survey->commentUnits >= 0) {
        report->millimetres = survey->commentUnits;
        report->unitsRule = kRuleFormatComment;
    } else if (survey->toolCommentUnits >= 0) {
        report->millimetres = survey->toolCommentUnits;
        report->unitsRule = kRuleToolComments;
    } else if (sidecar->units >= 0) {
        report->millimetres = sidecar->units;
        report->unitsRule = sidecar->rule;
    } else {
        report->millimetres = 0;
        report->unitsRule = kRuleDefault;
        DrillWarn(report, 0, "no units in the file: read as inches, the most common default");
    }
}

static void DecideZeros(const DrillSurvey* survey, const SidecarFormat* sidecar, DrillReport* report,
                        int32_t* length)
{
    int32_t fromDigits = ZerosOfDigits(survey, length);
    if (survey->headerZeros != kZerosUnknown) {
        report->zeros = survey->headerZeros;
        report->zerosRule = kRuleHeader;
    } else if (survey->commentZeros != kZerosUnknown) {
        report->zeros = survey->commentZeros;
        report->zerosRule = kRuleFormatComment;
    } else if (sidecar->zeros != kZerosUnknown) {
        report->zeros = sidecar->zeros;
        report->zerosRule = sidecar->rule;
    } else if (fromDigits == kAllDigitsKept) {
        report->zeros = kAllDigitsKept;
        report->zerosRule = kRuleDigits;
    } else if (fromDigits != kZerosUnknown && *length > 1) {
        report->zeros = fromDigits;
        report->zerosRule = kRuleDigits;
        DrillWarn(report, 0, "no zero rule in the file: read with %s, as the shorter coordinates %s", ZerosName(fromDigits),
                  fromDigits == kLeadingKept ? "begin with 0" : "never begin with 0");
    } else {
        report->zeros = kTrailingKept;
        report->zerosRule = kRuleDefault;
        DrillWarn(report, 0, "no zero rule in the file: read with leading zeros omitted, the most common default");
    }
}

static void DecideDigits(const DrillSurvey* survey, const SidecarFormat* sidecar, DrillReport* report,
                         int32_t length)
{
    int32_t mm = report->millimetres;
    report->integerDigits = DefaultInteger(mm);
    report->decimalDigits = DefaultDecimal(mm);
    if (survey->headerInteger >= 0) {
        report->integerDigits = survey->headerInteger;
        report->decimalDigits = survey->headerDecimal;
        report->formatRule = kRuleHeader;
    } else if (survey->fileFormatInteger >= 0) {
        report->integerDigits = survey->fileFormatInteger;
        report->decimalDigits = survey->fileFormatDecimal;
        report->formatRule = kRuleFileFormat;
    } else if (survey->commentInteger >= 0) {
        report->integerDigits = survey->commentInteger;
        report->decimalDigits = survey->commentDecimal;
        report->formatRule = kRuleFormatComment;
    } else if (sidecar->integerDigits >= 0 && sidecar->decimalDigits >= 0) {
        report->integerDigits = sidecar->integerDigits;
        report->decimalDigits = sidecar->decimalDigits;
        report->formatRule = sidecar->rule;
        DrillWarn(report, 0, "number format %d.%d in %s, %s, from %s", report->integerDigits, report->decimalDigits,
                  UnitsPlural(mm), ZerosName(report->zeros), DrillRuleText(sidecar->rule));
    } else if (report->zeros == kAllDigitsKept && length >= report->integerDigits) {
        // Numbers of one length fix the sum of the two counts; the integer digits stay those
        // of the units' default.
        report->decimalDigits = length - report->integerDigits;
        report->formatRule = kRuleDigits;
        DrillWarn(report, 0, "no number format in the file: read as %d.%d, as every coordinate has %d digits",
                  report->integerDigits, report->decimalDigits, length);
    } else {
        report->formatRule = kRuleDefault;
        DrillWarn(report, 0, "no number format in the file: read as %d.%d, the most common for %s files",
                  report->integerDigits, report->decimalDigits, UnitsName(mm));
    }
}

int32_t DecideFormat(const DrillSurvey* survey, const char* fileName, DrillReport* report)
{
    SidecarFormat sidecar;
    ostMemSet(&sidecar, 0xFF, (int32_t)sizeof sidecar);
    sidecar.rule = kRuleNone;
    sidecar.zeros = kZerosUnknown;
    report->decimalCoordinates = survey->decimal;
    report->codedCoordinates = survey->coded;
    // A zero reads as zero in every format: only the other numbers without a point need one.
    bool coded = survey->coded > survey->zeroCoded;
    bool stated = survey->headerUnits >= 0 && (survey->headerZeros != kZerosUnknown || survey->commentZeros != kZerosUnknown) &&
                  (survey->headerInteger >= 0 || survey->fileFormatInteger >= 0 || survey->commentInteger >= 0);
    // The parameter files are the CAD tool's own, beside a file it wrote without a format. A
    // read by handle alone (a filter's probe) cannot find them, and says that a load may differ.
    if (coded && !stated && survey->looksAllegro) {
        if (fileName == nullptr) {
            DrillWarn(report, 0, "the format may be in nc_param.txt or ncdrill.log beside the file, which a read "
                                 "without the file's name cannot open");
        } else {
            int32_t result = FindSidecar(fileName, &sidecar);
            if (result < 0) return result;
        }
    }
    DecideUnits(survey, &sidecar, report);
    if (!coded) {
        // Every coordinate carries its decimal point: digits and zeros do not matter.
        report->integerDigits = DefaultInteger(report->millimetres);
        report->decimalDigits = DefaultDecimal(report->millimetres);
        report->zeros = kZerosUnknown;
        report->formatRule = kRuleNone;
        report->zerosRule = kRuleNone;
        return 1;
    }
    int32_t length = 0;
    DecideZeros(survey, &sidecar, report, &length);
    DecideDigits(survey, &sidecar, report, length);
    // No coordinate keeps more digits than a number holds: a file that states more is read with
    // that many.
    if (report->integerDigits > kMaxNumberDigits) report->integerDigits = kMaxNumberDigits;
    if (report->decimalDigits > kMaxNumberDigits) report->decimalDigits = kMaxNumberDigits;
    return 1;
}

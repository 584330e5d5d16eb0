// The drill reader's entry: a probe and a load shaped as the filter's are, on the host's own
// request records, with the drawing set up, loaded and finished as the filter does it.
#include "Common/entry.h"
#include "excellon/reader.h"

static const HostWChar kModule[] = u"excellon/entry";

constexpr int32_t kDefaultQuerySize = 400;

// ---- Plating ----

static bool NameHas(const char* name, const char* word)
{
    return FindText(name, word) != nullptr;
}

int32_t PlatingOfName(const char* fileName)
{
    const char* base = fileName;
    for (const char* c = fileName; *c != 0; c++) {
        if (*c == '/' || *c == '\\') base = c + 1;
    }
    if (NameHas(base, "NPTH") || NameHas(base, "unplated") || NameHas(base, "nonplated") ||
        NameHas(base, "non-plated") || NameHas(base, "non_plated"))
        return kNonPlated;
    if (NameHas(base, "PTH") || NameHas(base, "plated")) return kPlated;
    return kPlatingUnknown;
}

// Tools that the file gave no plating of their own take the file's, from its attribute, its
// contents comment or, last, its name. The file's plating is that of the tools it uses, and its
// rule that of the first of them.
static void DecidePlating(DrillContext* context, DrillReport* report)
{
    int32_t filePlating = kPlatingUnknown, fileRule = kRuleNone;
    const DrillSurvey* survey = &context->survey;
    if (survey->fileFunctionPlating == kPlated || survey->fileFunctionPlating == kNonPlated) {
        filePlating = survey->fileFunctionPlating, fileRule = kRuleFileFunction;
    } else if (survey->contentsPlating == kPlated || survey->contentsPlating == kNonPlated) {
        filePlating = survey->contentsPlating, fileRule = kRuleContentsComment;
    } else if (context->fileName != nullptr && PlatingOfName(context->fileName) != kPlatingUnknown) {
        filePlating = PlatingOfName(context->fileName), fileRule = kRuleFileName;
    }
    bool plated = false, nonPlated = false;
    report->platingRule = kRuleNone;
    for (int32_t i = 0; i < report->toolCount; i++) {
        DrillToolReport* tool = &report->tools[i];
        if (tool->plating == kPlatingUnknown && filePlating != kPlatingUnknown) {
            tool->plating = filePlating;
            context->platingRule[i] = (uint8_t)fileRule;
        }
        if (tool->holes + tool->slots == 0 || tool->plating == kPlatingUnknown) continue;
        plated = plated || tool->plating == kPlated;
        nonPlated = nonPlated || tool->plating == kNonPlated;
        if (report->platingRule == kRuleNone) report->platingRule = context->platingRule[i];
    }
    report->plating = plated && nonPlated ? kPlatingMixed : plated ? kPlated : nonPlated ? kNonPlated : kPlatingUnknown;
}

const char* DrillRuleText(int32_t rule)
{
    switch (rule) {
    case kRuleHeader: return "the header";
    case kRuleFileFormat: return "a ;FILE_FORMAT comment";
    case kRuleFormatComment: return "a format comment";
    case kRuleToolComments: return "the tool comments";
    case kRuleSidecarParameters: return "nc_param.txt beside the file";
    case kRuleSidecarLog: return "ncdrill.log beside the file";
    case kRuleDigits: return "the digits of the coordinates";
    case kRuleDefault: return "the most common default";
    case kRuleTypeComments: return "the ;TYPE comments";
    case kRuleFileFunction: return "the file function attribute";
    case kRuleContentsComment: return "the contents comment";
    case kRuleFileName: return "the file's name";
    default: return "not needed";
    }
}

// ---- Set-up, read and teardown ----

// Gives the context its drawing (a new one when it owns it); the reader's option word goes into
// the drawing as the filter's reader writes it. Returns 1, or the code that ends the read.
static int32_t SetUpDrill(DrillContext* context)
{
    if (context->ownsDrawing) {
        context->drawing = (PelDrawing*)ostAlloc(1, kPelDrawingRecordSize, GBR_TAG);
        if (context->drawing == nullptr) return -1;
        ostMemSet(context->drawing, 0, kPelDrawingRecordSize);
    }
    context->drawing->optionWord = kReaderOptionWord;
    if (context->ownsDrawing) {
        int32_t result = pelInitDrawing(context->drawing);
        if (result != 1) return result;
    }
    // As in the filter's set-up, a failed preparation does not end the read.
    pelPrepareDrawing(context->drawing);
    return 1;
}

static void TearDownDrill(DrillContext* context)
{
    CloseDrillInput(&context->input);
    if (context->ownsDrawing && context->drawing != nullptr) {
        pelFreeDrawing(context->drawing);
        ReleaseBlock(context->drawing, GBR_TAG);
    }
    context->drawing = nullptr;
}

static void TearDownOwner(void* context) { TearDownDrill((DrillContext*)context); }

static void StartContext(DrillContext* context, DrillReport* report)
{
    ostMemSet(context, 0, (int32_t)sizeof *context);
    ostMemSet(report, 0, (int32_t)sizeof *report);
    report->drawingScale = kDrillDrawingScale;
    context->report = report;
    context->tool = -1;
}

// Both passes over the file on `handle`: the survey, the format, and the read that draws.
// Returns 1 when something was drilled, 0 when nothing was or the read stopped at an error, or
// the code that ended it.
static int32_t ReadDrill(DrillContext* context, int32_t handle)
{
    int32_t result = SetUpDrill(context);
    if (result != 1) return result;
    if (OpenDrillInput(&context->input, handle) != 1) return -1;
    result = CheckDrillText(&context->input);
    if (result != 1) return result;
    result = SurveyFile(&context->input, &context->survey);
    if (result != 1) return result;
    DrillReport* report = context->report;
    result = DecideFormat(&context->survey, context->fileName, report);
    if (result != 1) return result;
    // The emitter's scale stays at one: the reader hands it values in drawing units already,
    // snapped where decimal fractions are not exact.
    //
    // Pens are always exact, so a filter that wraps this entry hands the host other pen records
    // than the Gerber filter's: a slot's or a route's pen is the tool's diameter in whole drawing
    // units, and the 1 by 1 outline pen of a hole has the null style (5 at offset 4), where the
    // Gerber filter writes style 0 and pens in whole points, floor and ceil of points times the
    // scale over the units factor. A hole's size is what a drill file is about, and whole points
    // are 0.35 mm steps: a 0.8 mm slot would be cut 0.71 mm wide, and the one-point pen round
    // each hole would paint it 0.35 mm larger. Hosts take both records alike: the null style is
    // the standard one of the host's pen layout, the painter fills a hole by its brush, and the
    // writer sizes apertures by a pen's width in drawing units and a circle's radius.
    GraphicsState* emit = &context->emit;
    ostMemSet(emit, 0, (int32_t)sizeof *emit);
    emit->drawingScale = 1.0;
    emit->unitsFactor = report->millimetres ? 72.0 / 25.4 : 72.0;
    emit->exactPens = 1;
    emit->emitSwitch = context->emitFlag;
    emit->budget = &context->budget;
    result = RunDrill(context);
    report->workLimit = context->budget.limit;
    report->workExceeded = context->budget.exceeded;
    if (context->budget.exceeded && report->stopLine == 0) report->stopLine = context->input.lineNumber;
    DecidePlating(context, report);
    if (result != 1) return result;
    return report->holes + report->slots > 0 ? 1 : 0;
}

static int32_t Finish(DrillContext* context, int32_t result)
{
    context->report->result = result;
    return result;
}

// The null checks of both entries are deliberate, beyond what the filter's entry checks: a
// request without the records it is to fill, or a bitmap load without a bitmap, a row callback or
// a resolution to hand on, is a wrong request (-9) rather than a write through null.
int32_t DrillProbe(InfoRequest* request, const char* fileName, DrillReport* given)
{
    DrillReport local;
    DrillReport* report = given != nullptr ? given : &local;
    DrillContext context;
    StartContext(&context, report);
    if (request == nullptr || request->fileInfo == nullptr || request->resolution == nullptr) return Finish(&context, -9);
    context.ownsDrawing = 1;
    context.emitFlag = 0;
    context.fileName = fileName;
    ostFileSeek(request->fileHandle, 0, kOstSeekStart);
    int32_t result = ReadDrill(&context, request->fileHandle);
    if (result != 1) {
        TearDownDrill(&context);
        return Finish(&context, result);
    }
    int32_t width = request->width < 1 ? kDefaultQuerySize : request->width;
    int32_t height = request->height < 1 ? kDefaultQuerySize : request->height;
    if (request->sizeQuerySwitch != 1) result = pelQuerySize(context.drawing, request->sizeQuerySwitch, &width, &height);
    TearDownDrill(&context);
    FillFileInfo(request->fileInfo, request);
    return Finish(&context, result);
}

int32_t DrillLoad(LoadRequest* request, DrillReport* given, int64_t maxObjects)
{
    DrillReport local;
    DrillReport* report = given != nullptr ? given : &local;
    DrillContext context;
    StartContext(&context, report);
    context.budget.limit = maxObjects > 0 ? maxObjects : kDefaultWorkBudget;
    if (request == nullptr) return Finish(&context, -9);
    const bool vectorMode = request->loadMode == 1;
    int32_t savedOptionWord = 0;
    if (vectorMode) {
        if (request->drawing == nullptr) return Finish(&context, -13);
        context.drawing = request->drawing;
        savedOptionWord = request->drawing->optionWord;
        pelBeginLoad(request->drawing, 0);
    } else if (request->loadMode == 0) {
        if (request->hostBitmap == nullptr || request->rowCallback == nullptr || request->resolution == nullptr)
            return Finish(&context, -9);
        context.ownsDrawing = 1;
    } else {
        return Finish(&context, -9);
    }
    context.emitFlag = 1;
    context.fileName = request->fileName;

    int32_t handle = request->fileName != nullptr ? ostFileOpen(request->fileName, kOstOpenRead, kOstPermRead) : -1;
    if (handle == -1) {
        if (vectorMode) request->drawing->optionWord = savedOptionWord;
        return Finish(&context, -14);
    }
    int32_t result = ReadDrill(&context, handle);
    ostFileClose(handle);
    if (result != 1) {
        if (vectorMode) {
            request->drawing->optionWord = savedOptionWord;
            context.drawing = nullptr;
        }
        TearDownDrill(&context);
        return Finish(&context, result);
    }
    if (vectorMode) {
        request->drawing->optionWord = savedOptionWord;
        pelFinishStep1(request->drawing, nullptr, 0);
        pelFinishStep2(request->drawing, 0);
        result = pelFinishStep3(request->drawing, 0);
        context.drawing = nullptr;
        TearDownDrill(&context);
        return Finish(&context, result);
    }
    // The input is released before the painting, which releases the drawing with the rest.
    CloseDrillInput(&context.input);
    return Finish(&context, PaintAndDeliver(request, context.drawing, TearDownOwner, &context));
}

// Aperture macros: how bodies are stored and evaluated, and the objects their primitives give.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "Common/apertures.h"
#include "Common/drawing.h"
#include "ostrand/ostrand_ext.h"
#include "tests/reader_helpers.h"
#include "tests/support/fixtures.h"

namespace {

// The evaluator closes a finished primitive with this mark, and valueCount includes it:
// "1,1,$1,0,0*" gives five numbers and M.
constexpr double M = kEndOfPrimitive;
constexpr uint32_t kDark = 200;
constexpr uint32_t kClear = 0;

// ---- Evaluation of bodies ----

struct Evaluated {
    int32_t result = 0;
    std::vector<double> values;
    int32_t primitives = 0;
};

// EvaluateMacroValues on a macro record whose body is `body`, for an aperture with `parameters`.
Evaluated Evaluate(std::string body, std::vector<double> parameters) {
    ApertureMacro macro{};
    // The record borrows the text of the by-value argument, which stays in place until this
    // function returns.
    macro.body = body.data();
    macro.bodyLength = (int32_t)body.size();
    Aperture aperture{};
    // data() of an empty vector need not be null, so an aperture without parameters gets its null
    // pointer explicitly.
    aperture.parameters = parameters.empty() ? nullptr : parameters.data();
    aperture.parameterCount = (int32_t)parameters.size();
    Evaluated out;
    out.result = EvaluateMacroValues(&macro, &aperture);
    // The values are copied before their block is freed, also after a failed evaluation, because
    // what was read before the invalid value is part of the expected outcome.
    out.values.assign(aperture.values, aperture.values + aperture.valueCount);
    out.primitives = aperture.primitiveCount;
    ostFree(aperture.values, __LINE__, u"tests/macros");
    return out;
}

// On a failure, values holds what was evaluated before the bad value and primitives counts the
// finished ones: "1,$10*" with two parameters gives {1} and 0, as its end was not reached.
struct EvaluationCase {
    const char* name;
    std::string body;
    std::vector<double> parameters;
    int32_t result;
    std::vector<double> values;
    int32_t primitives;
};

class MacroEvaluation : public reader::ReaderTest {};

TEST_F(MacroEvaluation, BodiesGiveTheirFlatValueSequence) {
    // The longest number text the evaluator takes.
    const std::string digits29 = "9" + std::string(28, '0');
    const EvaluationCase cases[] = {
        {"donut", "1,1,$1,0,0*1,0,$2,0,0*", {0.1, 0.05}, 1, {1, 1, 0.1, 0, 0, M, 1, 0, 0.05, 0, 0, M}, 2},
        {"precedence", "2+3x4,10-2x3,8/2/2,2x3x4*", {}, 1, {14, 4, 2, 24, M}, 1},
        {"variables", "$1x0.5,$1-$2,-$1,$1x-2*", {0.3, 0.1}, 1, {0.15, 0.2, -0.3, -0.6, M}, 1},
        {"exponents", "1e-3,1e3-1*", {}, 1, {0.001, 999, M}, 1},
        {"empty values", "1,,2*", {}, 1, {1, 2, M}, 1},
        {"markers moved off", "100000,50000x2+2,100001*", {}, 1, {100000.0001, 100002.0001, 100001.0001, M}, 1},
        {"longest number text", "1," + digits29 + "*", {}, 1, {1, 9e28, M}, 1},
        {"empty body", "", {}, 1, {}, 0},
        // Comment primitives yield nothing and are not counted, wherever they stand.
        {"comment first", "0Roundedrectangle*1,1,$1,0,0*", {0.1}, 1, {1, 1, 0.1, 0, 0, M}, 1},
        {"comment between", "1,1,1,0,0*0a,b=x/$9X*21,0,1,1,0,0,0*", {}, 1,
         {1, 1, 1, 0, 0, M, 21, 0, 1, 1, 0, 0, 0, M}, 2},
        {"comment last, unterminated", "1,1,1,0,0*0trailing", {}, 1, {1, 1, 1, 0, 0, M}, 1},
        {"exposure 0 is no comment", "1,0,0.5,0,0*", {}, 1, {1, 0, 0.5, 0, 0, M}, 1},
        // Invalid values end the evaluation; what came before stays.
        {"index above count", "1,$10*", {1, 2}, 0, {1}, 0},
        {"index 0", "1,$0*", {1}, 0, {1}, 0},
        {"index of six digits", "1,$123456*", {1}, 0, {1}, 0},
        {"leading x", "1,x2*", {}, 0, {1}, 0},
        {"leading slash", "/2*", {}, 0, {}, 0},
        // Upper-case X multiplies as x does; parentheses group with the usual precedence.
        {"upper-case X", "2X3,$1X2+1,2+3X4*", {0.5}, 1, {6, 2, 14, M}, 1},
        {"parentheses", "(2+3)x4,2x(3+4),(1+2)x(3+4),10-(2+3),8/(2x2),((1+1))x3*", {}, 1, {20, 14, 21, 5, 2, 6, M}, 1},
        {"parentheses with variables", "($1+$2)x2,-($1+$2),$1x-($2),2x($1-$2)/2*", {0.3, 0.1}, 1,
         {0.8, -0.4, -0.03, 0.2, M}, 1},
        {"precedence inside a group", "(2+3x4)x2,(10-2x3)/2*", {}, 1, {28, 2, M}, 1},
        {"unclosed group", "1,(2+3*", {}, 0, {1}, 0},
        {"group closed twice", "1,(2+3))*", {}, 0, {1}, 0},
        {"closing without opening", "1,2)*", {}, 0, {1}, 0},
        {"empty group", "1,()*", {}, 0, {1}, 0},
        {"groups nested too deep", "1," + std::string(40, '(') + "1" + std::string(40, ')') + "*", {}, 0, {1}, 0},
        // An assignment is a primitive of its own that sets a parameter and yields nothing.
        {"assignment", "$1=2*", {1}, 1, {}, 0},
        {"assignment used after it", "$2=$1x2+1*1,1,$2,0,0*", {0.5}, 1, {1, 1, 2, 0, 0, M}, 1},
        {"assignment grows the count with zeros", "$3=1*1,$2,$3*", {0.5}, 1, {1, 0, 1, M}, 1},
        {"assignment after a comment", "0 pad*$1=$1+1*1,$1*", {1}, 1, {1, 2, M}, 1},
        {"assignment inside a primitive", "1,$1=2*", {1}, 0, {1}, 0},
        {"assignment to an unknown use", "$2=$3*", {1}, 0, {}, 0},
        {"assignment with upper-case X", "$3=$1X2*1,$3*", {1}, 1, {1, 2, M}, 1},
        {"assignment with parentheses", "$2=($1+1)x2*1,$2*", {1}, 1, {1, 4, M}, 1},
        {"assignment ended by a comma", "$2=1,2*", {1}, 0, {}, 0},
        {"operator without operand", "1+*", {}, 0, {}, 0},
        {"last value without star", "5,1", {}, 0, {5}, 0},
        {"number text too long", "1," + digits29 + "0*", {}, 0, {1}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Evaluated got = Evaluate(c.body, c.parameters);
        EXPECT_EQ(got.result, c.result);
        EXPECT_EQ(got.primitives, c.primitives);
        ASSERT_EQ(got.values.size(), c.values.size());
        for (size_t i = 0; i < c.values.size(); i++) EXPECT_NEAR(got.values[i], c.values[i], 1e-12) << "value " << i;
    }
}

// Assignments hold for one evaluation: the aperture keeps the parameters it was defined with.
TEST_F(MacroEvaluation, AssignmentsLeaveTheDefinedParameters) {
    // From a defined $1 of 1.5 the body sets $1 to 3, and setting $4 to 7 grows the count from 1
    // to 4, so both an overwrite and a growth are tried.
    std::string body = "$1=$1x2*$4=7*1,$1,$4*";
    ApertureMacro macro{};
    macro.body = body.data();
    macro.bodyLength = (int32_t)body.size();
    std::vector<double> parameters = {1.5};
    Aperture aperture{};
    aperture.parameters = parameters.data();
    aperture.parameterCount = 1;
    // The same aperture is evaluated twice: had the first pass kept its assignment, the second
    // would start from 3 and give 6.
    for (int pass = 0; pass < 2; pass++) {
        SCOPED_TRACE(pass);
        ASSERT_EQ(EvaluateMacroValues(&macro, &aperture), 1);
        EXPECT_EQ(std::vector<double>(aperture.values, aperture.values + aperture.valueCount),
                  (std::vector<double>{1, 3, 7, M}));
        // The pointer itself must be the same, because the array belongs to the vector; growth to
        // $4 has to happen in another array.
        EXPECT_EQ(aperture.parameters, parameters.data());
        EXPECT_EQ(aperture.parameterCount, 1);
        EXPECT_EQ(parameters[0], 1.5);
    }
    // With its first allocation failing the evaluation gives -1, not the 0 of an invalid body, and
    // must still leave the defined parameters and their count in place.
    ostxFailAllocation(1, false);
    EXPECT_EQ(EvaluateMacroValues(&macro, &aperture), -1);
    ostxClearFaults();
    EXPECT_EQ(aperture.parameters, parameters.data());
    EXPECT_EQ(aperture.parameterCount, 1);
    ostFree(aperture.values, __LINE__, u"tests/macros");
}

// A zero divisor is not an invalid value: the body evaluates with result 1, and the infinities and
// the NaN stay in the sequence. NaN compares unequal even to itself, so it cannot be checked by
// the table's comparison.
TEST_F(MacroEvaluation, DivisionByZeroGivesTheFloatingPointResult) {
    Evaluated got = Evaluate("1/0,0/0,-1/0*", {});
    EXPECT_EQ(got.result, 1);
    ASSERT_EQ(got.values.size(), 4u);
    EXPECT_TRUE(std::isinf(got.values[0]) && got.values[0] > 0);
    EXPECT_TRUE(std::isnan(got.values[1]));
    EXPECT_TRUE(std::isinf(got.values[2]) && got.values[2] < 0);
}

TEST_F(MacroEvaluation, ValuesGrowPastTheirFirstBlock) {
    std::string body;
    // The body ends in "45,*", and the empty value after the last comma yields nothing, so 45
    // numbers and one mark make 46 values.
    for (int i = 1; i <= 45; i++) body += std::to_string(i) + ",";
    body += "*";
    Evaluated got = Evaluate(body, {});
    EXPECT_EQ(got.result, 1);
    ASSERT_EQ(got.values.size(), 46u);
    EXPECT_EQ(got.values[44], 45);
    EXPECT_EQ(got.values[45], M);

    // Fails the first, second and third allocation in turn. The fault must be reached for -1 to
    // come back, so a body this long needs at least three.
    for (int64_t n = 1; n <= 3; n++) {
        ApertureMacro macro{};
        macro.body = body.data();
        macro.bodyLength = (int32_t)body.size();
        Aperture aperture{};
        ostxFailAllocation(n, false);
        EXPECT_EQ(EvaluateMacroValues(&macro, &aperture), -1) << "allocation " << n;
        ostxClearFaults();
        // A failed allocation also drops the values gathered so far and leaves the pointer null,
        // so there is nothing to free here, unlike after an invalid value.
        EXPECT_EQ(aperture.values, nullptr);
    }
}

// ---- Definitions ----

class MacroDefinition : public reader::ReaderTest {};

// Whitespace goes from the name too, so "DON UT" is stored as DONUT. The stored body is two
// primitives of 11 characters, and its length of 22 leaves out the terminating NUL.
TEST_F(MacroDefinition, BodiesAreStoredWithoutWhitespace) {
    reader::Parse parse("%AMDON UT*\r\n1, 1, $1, 0, 0*\n 1,0,\t$2,0,0*\n%\nM02*\n");
    const ApertureMacro* macro = parse.context.firstMacro;
    ASSERT_NE(macro, nullptr);
    EXPECT_STREQ(macro->name, "DONUT");
    EXPECT_STREQ(macro->body, "1,1,$1,0,0*1,0,$2,0,0*");
    EXPECT_EQ(macro->bodyLength, 22);
    EXPECT_EQ(macro->next, nullptr);
}

// A is defined, then B, then A again. The list must keep two records in their first order, with
// the new body in the old record and the tail still at B.
TEST_F(MacroDefinition, RedefinitionReplacesTheBodyInPlace) {
    reader::Parse parse("%AMA*1,1,1,0,0*%%AMB*1,1,2,0,0*%%AMA*21,1,1,1,0,0,0*%M02*");
    const ApertureMacro* first = parse.context.firstMacro;
    ASSERT_NE(first, nullptr);
    ASSERT_NE(first->next, nullptr);
    EXPECT_STREQ(first->name, "A");
    EXPECT_STREQ(first->body, "21,1,1,1,0,0,0*");
    EXPECT_STREQ(first->next->name, "B");
    EXPECT_EQ(first->next->next, nullptr);
    EXPECT_EQ(parse.context.lastMacro, first->next);
}

TEST_F(MacroDefinition, MalformedStatementsEndTheParse) {
    // The first text is well formed and shows that the rest of the statement is acceptable; in the
    // other two the name is ended by a comma or a percent sign instead of the star, which gives 0.
    const std::pair<const char*, int32_t> cases[] = {
        {"%AMA*1,1,1,0,0*%D03*", 1},
        {"%AMA,B*1,1,1,0,0*%D03*", 0},
        {"%AMA%1,1,1,0,0*%D03*", 0},
    };
    for (const auto& [text, result] : cases) {
        SCOPED_TRACE(text);
        reader::Parse parse(text);
        EXPECT_EQ(parse.result, result);
    }
}

TEST_F(MacroDefinition, LongBodiesGrowTheirBuffer) {
    std::string body;
    for (int i = 0; i < 12; i++) body += "1,1,0.01,0,0*";
    reader::Parse parse("%AMLONGNAMEOFMORETHANTWENTYCHARS*" + body + "%M02*");
    const ApertureMacro* macro = parse.context.firstMacro;
    ASSERT_NE(macro, nullptr);
    EXPECT_STREQ(macro->name, "LONGNAMEOFMORETHANTWENTYCHARS");
    EXPECT_EQ(std::string(macro->body), body);
}

// ---- Objects ----

std::string Number(double v) {
    char text[32];
    // Five significant digits hide rounding, and a magnitude below 5e-12 prints as 0: the cosine
    // of 90 degrees comes out near 6e-17 and would otherwise put noise or a minus sign into the
    // text.
    std::snprintf(text, sizeof text, "%.5g", std::fabs(v) < 5e-12 ? 0.0 : v);
    return text;
}

std::string Point(double x, double y) { return "(" + Number(x) + "," + Number(y) + ")"; }

std::string Colour(uint32_t colour) { return colour == kDark ? "dark" : colour == kClear ? "clear" : std::to_string(colour); }

// One line of text per object, for tables of expected drawings.
std::string Describe(const InspectedObject& o) {
    std::string text = std::string(KindName(o.kind)) + " " + Colour(o.hasBrush ? o.fill : o.colour);
    switch (o.kind) {
        case kPelCircle: return text + " " + Point(o.cx, o.cy) + " r" + Number(o.radius);
        case kPelLine: return text + " " + Point(o.x0, o.y0) + "-" + Point(o.x1, o.y1);
        case kPelRectangle:
            return text + " " + Point(o.x0, o.y0) + "-" + Point(o.x1, o.y1) + (o.rotation != 0 ? " rot" + Number(o.rotation) : "");
        case kPelPolygon:
            // Flattened outlines are checked by their geometry, not point by point.
            if (o.points.size() > 8) return text + " of " + std::to_string(o.points.size()) + " points";
            for (const auto& p : o.points) text += " " + Point(p.x, p.y);
            return text;
        case kPelArc: return text + " " + Point(o.cx, o.cy) + " r" + Number(o.radius) + " " + Number(o.start) + "+" + Number(o.sweep);
        default: return text;
    }
}

// The lines keep the order of the objects, which matters because a later clear object covers an
// earlier dark one.
std::vector<std::string> Describe(const InspectedDrawing& drawing) {
    std::vector<std::string> lines;
    for (const auto& o : drawing.objects) lines.push_back(Describe(o));
    return lines;
}

std::vector<std::string> Kinds(const InspectedDrawing& drawing) {
    std::vector<std::string> kinds;
    for (const auto& o : drawing.objects) kinds.push_back(KindName(o.kind));
    return kinds;
}

// An inch file with 2.4 coordinates defining macro M with `body` as aperture D10 (with
// `parameters`, e.g. ",0.1"), selecting it and running `blocks`.
std::string MacroFile(const std::string& body, const std::string& blocks, const std::string& parameters = "") {
    // In 2.4 format X10000 is 1 inch. The parameters are put right behind the macro name, so a
    // caller has to bring the leading comma; M02 is appended here and need not be in the blocks.
    return "%FSLAX24Y24*%%MOIN*%%AMM*" + body + "%%ADD10M" + parameters + "*%G54D10*" + blocks + "M02*";
}

struct DrawingCase {
    const char* name;
    std::string body;
    std::string blocks;
    std::vector<std::string> objects;
};

class MacroObjects : public reader::ReaderTest {};

// The bodies are loaded without aperture parameters, so a row cannot rely on a defined $1; such a
// body needs its own MacroFile call.
void ExpectDrawings(const std::vector<DrawingCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InspectedDrawing drawing = fixture::LoadText(MacroFile(c.body, c.blocks));
        EXPECT_EQ(Describe(drawing), c.objects);
    }
}

TEST_F(MacroObjects, PrimitivesLandAtTheFlashPoint) {
    const std::string quarter = "polygon dark of 28 points";
    ExpectDrawings({
        {"circle", "1,1,0.02,0.01,0*", "X10000Y10000D03*", {"circle dark (1.01,1) r0.01"}},
        {"vector line", "20,1,0.01,0,0,1,0.5,0*", "X10000Y10000D03*",
         {"polygon dark (0.99776,1.0045) (1.0022,0.99553) (2.0022,1.4955) (1.9978,1.5045)"}},
        {"center line", "21,1,0.5,0.25,1,0,0*", "X10000Y10000D03*", {"rectangle dark (1.75,0.875)-(2.25,1.125)"}},
        {"lower-left line", "22,1,0.5,0.25,0,0,0*", "X10000Y10000D03*", {"rectangle dark (1,1)-(1.5,1.25)"}},
        {"outline", "4,1,3,0,0,1,0,1,1,0,0,0*", "X10000Y10000D03*", {"polygon dark (1,1) (2,1) (2,2) (1,1)"}},
        {"polygon", "5,1,4,1,0,2,0*", "X10000Y10000D03*", {"polygon dark (3,1) (2,2) (1,1) (2,0)"}},
        {"thermal", "7,0,0,0.1,0.08,0.02,0*", "D03*", {quarter, quarter, quarter, quarter}},
    });
}

// Macros as Eagle and Mentor write them, multiplying with an upper-case X: the octagon pad and a
// parameter doubled by an assignment.
TEST_F(MacroObjects, UpperCaseXMultiplies) {
    InspectedDrawing octagon = fixture::LoadText(MacroFile("5,1,8,0,0,1.08239X$1,22.5*", "X10000Y10000D03*", ",0.1"));
    EXPECT_EQ(octagon.result, 1);
    ASSERT_EQ(octagon.objects.size(), 1u);
    EXPECT_EQ(octagon.objects[0].kind, kPelPolygon);
    EXPECT_EQ(octagon.objects[0].points.size(), 8u);
    InspectedDrawing doubled = fixture::LoadText(MacroFile("$2=$2X2*1,1,$2,0,0*", "X10000Y10000D03*", ",0.1X0.05"));
    EXPECT_EQ(doubled.result, 1);
    EXPECT_EQ(Describe(doubled), (std::vector<std::string>{"circle dark (1,1) r0.05"}));
}

// A primitive's rotation turns it about the flash point, not about its own centre.
// Pads whose macro starts with an assignment draw, and a file of them loads.
TEST_F(MacroObjects, AssignedParametersDraw) {
    InspectedDrawing drawing = fixture::LoadText(MacroFile("$2=$1x2*1,1,$2,0,0*", "X10000Y10000D03*", ",0.05"));
    EXPECT_EQ(drawing.result, 1);
    EXPECT_EQ(Describe(drawing), (std::vector<std::string>{"circle dark (1,1) r0.05"}));
}

TEST_F(MacroObjects, RotationTurnsAboutTheFlashPoint) {
    ExpectDrawings({
        {"circle, its rotation honoured", "1,1,0.02,1,0,90*", "X10000Y10000D03*", {"circle dark (1,2) r0.01"}},
        {"vector line", "20,1,0.01,0,0,1,0,90*", "X10000Y10000D03*",
         {"polygon dark (0.995,1) (1.005,1) (1.005,2) (0.995,2)"}},
        {"center line keeps its kind", "21,1,0.5,0.25,1,0,90*", "X10000Y10000D03*",
         {"rectangle dark (1.125,1.75)-(0.875,2.25) rot90"}},
        {"lower-left line", "22,1,0.5,0.25,0,0,-90*", "D03*", {"rectangle dark (0,0)-(0.25,-0.5) rot-90"}},
        // A rectangle record cannot lie askew: turned by 45 degrees it is a polygon of its corners.
        {"center line by 45 degrees", "21,1,0.5,0.25,0,0,45*", "D03*",
         {"polygon dark (-0.088388,-0.26517) (0.26517,0.088388) (0.088388,0.26517) (-0.26517,-0.088388)"}},
        {"outline", "4,1,3,0,0,1,0,1,1,0,0,90*", "X10000Y10000D03*", {"polygon dark (1,1) (1,2) (0,2) (1,1)"}},
        {"polygon vertices start on the turned axis", "5,1,4,1,0,2,90*", "X10000Y10000D03*",
         {"polygon dark (1,3) (0,2) (1,1) (2,2)"}},
        {"polygon by 45 degrees", "5,1,4,0,0,2,45*", "D03*",
         {"polygon dark (0.70711,0.70711) (-0.70711,0.70711) (-0.70711,-0.70711) (0.70711,-0.70711)"}},
        {"moire", "6,1,0,1,0.125,0.125,1,0.01,1,90*", "D03*",
         {"circle dark (0,1) r0.5", "circle clear (0,1) r0.375", "line dark (0,0.5)-(0,1.5)", "line dark (0.5,1)-(-0.5,1)"}},
    });
}

// A vector line is the rectangle between its end points, as wide as the line, with square ends.
TEST_F(MacroObjects, VectorLinesHaveSquareEnds) {
    ExpectDrawings({
        {"code 20", "20,1,0.1,0,0,1,0,0*", "D03*", {"polygon dark (0,0.05) (0,-0.05) (1,-0.05) (1,0.05)"}},
        {"code 2", "2,1,0.1,0,0,1,0,0*", "D03*", {"polygon dark (0,0.05) (0,-0.05) (1,-0.05) (1,0.05)"}},
        {"slanted", "20,1,0.1,0,0,0.6,0.8,0*", "D03*", {"polygon dark (-0.04,0.03) (0.04,-0.03) (0.64,0.77) (0.56,0.83)"}},
        {"30 degrees about the macro origin", "20,1,0.1,1,0,2,0,30*", "D03*",
         {"polygon dark (0.84103,0.5433) (0.89103,0.4567) (1.7571,0.9567) (1.7071,1.0433)"}},
        {"no length: nothing, and the run goes on", "20,1,0.1,1,1,1,1,0*1,1,0.5,0,0*", "D03*",
         {"circle dark (0,0) r0.25"}},
    });
}

// Area of the part of a disc of radius r that lies in x >= g, y >= g (g >= 0).
double QuarterArea(double r, double g) {
    if (2 * g * g >= r * r) return 0.0;
    double end = std::sqrt(r * r - g * g);
    auto integral = [&](double x) { return (x * std::sqrt(r * r - x * x) + r * r * std::asin(x / r)) / 2; };
    return integral(end) - integral(g) - g * (end - g);
}

// The most area that flattening may move across the arc of radius r between the gap edges: at
// most r / 1000 deep along the arc's length.
double FlatteningLoss(double r, double g) {
    if (2 * g * g >= r * r) return 0.0;
    double sweep = 3.14159265358979323846 / 2 - 2 * std::atan2(g, std::sqrt(r * r - g * g));
    return r * sweep * r / 1000;
}

double ShoelaceArea(const InspectedObject& o) {
    double area = 0;
    for (size_t i = 0; i < o.points.size(); i++) {
        const InspectedPoint& a = o.points[i];
        const InspectedPoint& b = o.points[(i + 1) % o.points.size()];
        area += (a.x * b.y - b.x * a.y) / 2;
    }
    return area;
}

// Each quarter of a thermal is the ring between two gaps, flattened so that no edge strays more
// than a thousandth of the radius inside its arc: every point lies in its quarter of the ring,
// and the area is the exact area less at most what that tolerance allows.
TEST_F(MacroObjects, ThermalQuartersAreTheRingBetweenTheGaps) {
    constexpr double kPi = 3.14159265358979323846;
    struct Case {
        const char* name;
        std::string body;
        double cx, cy, outer, inner, gap, turn;  // the centre after the turn about the macro origin
        size_t quarters;
    } cases[] = {
        {"0 degrees", "7,0,0,0.1,0.08,0.02,0*", 0, 0, 0.1, 0.08, 0.02, 0, 4},
        {"45 degrees", "7,0,0,0.1,0.08,0.02,45*", 0, 0, 0.1, 0.08, 0.02, 45, 4},
        {"off the origin, turned about it", "7,0.1,0,0.1,0.08,0.02,90*", 0, 0.1, 0.1, 0.08, 0.02, 90, 4},
        {"gaps as wide as the inner ring meet in a corner", "7,0,0,0.1,0.04,0.04,0*", 0, 0, 0.1, 0.04, 0.04, 0, 4},
        {"inner diameter 0: solid sectors", "7,0,0,0.1,0,0.02,0*", 0, 0, 0.1, 0, 0.02, 0, 4},
        {"gap as wide as the ring's width", "7,0,0,0.1,0.08,0.01,0*", 0, 0, 0.1, 0.08, 0.01, 0, 4},
        {"gaps that meet outside the ring leave nothing", "7,0,0,0.1,0.08,0.0708,0*", 0, 0, 0.1, 0.08, 0.0708, 0, 0},
        {"inner diameter above the outer", "7,0,0,0.1,0.12,0.02,0*", 0, 0, 0.1, 0.12, 0.02, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InspectedDrawing drawing = fixture::LoadText(MacroFile(c.body + "1,1,0.001,0,0*", "D03*"));
        ASSERT_EQ(drawing.objects.size(), c.quarters + 1);  // and the circle after it: the run went on
        double ro = c.outer / 2, ri = c.inner / 2, g = c.gap / 2;
        double exact = QuarterArea(ro, g) - QuarterArea(ri, g);
        for (size_t q = 0; q < c.quarters; q++) {
            SCOPED_TRACE("quarter " + std::to_string(q));
            const InspectedObject& o = drawing.objects[q];
            ASSERT_EQ(o.kind, kPelPolygon);
            // Chords cut into the outer arc and reach over the inner one.
            EXPECT_GE(ShoelaceArea(o), exact - FlatteningLoss(ro, g));
            EXPECT_LE(ShoelaceArea(o), exact + FlatteningLoss(ri, g));
            // Into the frame of the first quarter: about the centre, back by the turn and the
            // quarter turns before this one.
            double back = -(c.turn + 90.0 * q) * kPi / 180;
            for (const InspectedPoint& p : o.points) {
                double x = p.x - c.cx, y = p.y - c.cy;
                double u = x * std::cos(back) - y * std::sin(back), v = x * std::sin(back) + y * std::cos(back);
                double r = std::hypot(u, v);
                EXPECT_GE(u, g - 1e-9);
                EXPECT_GE(v, g - 1e-9);
                EXPECT_LE(r, ro + 1e-9);
                EXPECT_GE(r, ri - 1e-9);
            }
        }
    }
}

// Flashes of thermals of other sizes in between, or of one that leaves nothing of its ring, give
// each thermal exactly the points it has when it is the only one of its load.
TEST_F(MacroObjects, ThermalsOfDifferentSizesKeepTheirOwnOutlines) {
    const std::string head = "%FSLAX24Y24*%%MOIN*%%AMT*7,0,0,$1,$2,$3,$4*%%ADD10T,0.1X0.08X0.02X0*%"
                             "%ADD11T,0.2X0.12X0.03X0*%%ADD12T,0.1X0.08X0.0708X0*%%ADD13T,0.1X0.08X0.02X30*%";
    const char* flashes[] = {"G54D10*X0Y0D03*", "G54D11*X10000Y0D03*", "G54D12*X20000Y0D03*",
                             "G54D10*X30000Y0D03*", "G54D13*X40000Y0D03*", "G54D11*X50000Y0D03*"};
    std::string all;
    std::vector<InspectedObject> alone;
    for (const char* flash : flashes) {
        all += flash;
        InspectedDrawing one = fixture::LoadText(head + flash + "M02*");
        alone.insert(alone.end(), one.objects.begin(), one.objects.end());
    }
    InspectedDrawing together = fixture::LoadText(head + all + "M02*");
    ASSERT_EQ(together.objects.size(), alone.size());
    ASSERT_EQ(together.objects.size(), 20u);  // D12 draws nothing
    for (size_t i = 0; i < alone.size(); i++) {
        SCOPED_TRACE("object " + std::to_string(i));
        ASSERT_EQ(together.objects[i].points.size(), alone[i].points.size());
        for (size_t k = 0; k < alone[i].points.size(); k++) {
            EXPECT_EQ(together.objects[i].points[k].x, alone[i].points[k].x);
            EXPECT_EQ(together.objects[i].points[k].y, alone[i].points[k].y);
        }
    }
}

TEST_F(MacroObjects, MoireRingsHaveTheirThickness) {
    ExpectDrawings({
        {"rings from the outside in", "6,0,0,1,0.125,0.125,10,0.01,1,0*", "D03*",
         {"circle dark (0,0) r0.5", "circle clear (0,0) r0.375", "circle dark (0,0) r0.25", "circle clear (0,0) r0.125",
          "line dark (-0.5,0)-(0.5,0)", "line dark (0,-0.5)-(0,0.5)"}},
        {"ring count caps the rings", "6,0,0,1,0.125,0.125,1,0.01,1,0*", "D03*",
         {"circle dark (0,0) r0.5", "circle clear (0,0) r0.375", "line dark (-0.5,0)-(0.5,0)", "line dark (0,-0.5)-(0,0.5)"}},
        {"no rings, only the crosshair", "6,0,0,1,0.125,0.125,0,0.01,1,0*", "D03*",
         {"line dark (-0.5,0)-(0.5,0)", "line dark (0,-0.5)-(0,0.5)"}},
        {"thicker than wide draws nothing", "6,0,0,0.1,0.1,0.01,2,0.01,1,0*", "D03*", {}},
        // The second ring's outer edge would still be above 0, but its middle is not.
        {"a ring whose middle reaches the centre is not drawn", "6,0,0,1,0.3,0.1,10,0.01,1,0*", "D03*",
         {"circle dark (0,0) r0.5", "circle clear (0,0) r0.2", "line dark (-0.5,0)-(0.5,0)", "line dark (0,-0.5)-(0,0.5)"}},
        // Rings closer than 10 µm run into one another: one ring from the first one's outer edge
        // to the last one's inner edge.
        {"rings that do not move in are one ring", "6,0,0,1,0.125,-0.125,2,0.01,1,0*", "D03*",
         {"circle dark (0,0) r0.5", "circle clear (0,0) r0.375", "line dark (-0.5,0)-(0.5,0)",
          "line dark (0,-0.5)-(0,0.5)"}},
        {"rings without gaps are one ring", "6,0,0,1,0.1,0,3,0.01,1,0*", "D03*",
         {"circle dark (0,0) r0.5", "circle clear (0,0) r0.2", "line dark (-0.5,0)-(0.5,0)",
          "line dark (0,-0.5)-(0,0.5)"}},
        // Rings thinner than 10 µm are drawn 10 µm thick, inwards from their outer edges.
        {"rings 0.1 µm apart are one ring", "6,0,0,1,0.0000001,0.0000001,99999,0.01,1,0*", "D03*",
         {"circle dark (0,0) r0.5", "circle clear (0,0) r0.47961", "line dark (-0.5,0)-(0.5,0)",
          "line dark (0,-0.5)-(0,0.5)"}},
        {"thin rings keep their outer edges", "6,0,0,1,0.0001,0.1,2,0.01,1,0*", "D03*",
         {"circle dark (0,0) r0.5", "circle clear (0,0) r0.49961", "circle dark (0,0) r0.3999",
          "circle clear (0,0) r0.39951", "line dark (-0.5,0)-(0.5,0)", "line dark (0,-0.5)-(0,0.5)"}},
    });
    // A huge ring count that never reaches the centre is one ring too.
    InspectedDrawing endless = fixture::LoadText(MacroFile("6,0,0,1,0.125,-0.125,2000000000,0.01,1,0*", "D03*"));
    EXPECT_EQ(endless.result, 1);
    EXPECT_EQ(endless.objects.size(), 4u);
}

TEST_F(MacroObjects, ExposuresColourEachPrimitive) {
    ExpectDrawings({
        {"off and on", "1,0,1,0,0*1,1,0.5,0,0*", "D03*", {"circle clear (0,0) r0.5", "circle dark (0,0) r0.25"}},
        {"2 toggles from the flash", "1,2,1,0,0*1,2,0.5,0,0*", "D03*", {"circle clear (0,0) r0.5", "circle dark (0,0) r0.25"}},
        // A primitive cut off before its exposure takes its end mark as the exposure (not 0), and
        // the primitive after it is read from its own code.
        {"cut off before the exposure", "1*1,2,0.5,0,0*", "D03*", {"circle clear (0,0) r0", "circle clear (0,0) r0.25"}},
        {"thermal takes the last exposure", "1,0,1,0,0*7,0,0,0.1,0.08,0.02,0*", "D03*",
         {"circle clear (0,0) r0.5", "polygon clear of 28 points", "polygon clear of 28 points",
          "polygon clear of 28 points", "polygon clear of 28 points"}},
    });
    // Under clear layer polarity an exposed primitive clears and an unexposed one darkens.
    InspectedDrawing drawing = fixture::LoadText(
        "%FSLAX24Y24*%%MOIN*%%AMM*1,1,1,0,0*1,0,0.5,0,0*%%ADD10M*%%LPC*%G54D10*D03*M02*");
    EXPECT_EQ(Describe(drawing), (std::vector<std::string>{"circle clear (0,0) r0.5", "circle dark (0,0) r0.25"}));
}

// After a run the operation code is the one that ran the macro, so modal blocks repeat it.
TEST_F(MacroObjects, BlocksAfterAMacroRepeatItsOperation) {
    // The last block of each row has no D-code and must run the macro again with the operation
    // before it: a flash at (1,0) in the first row, a line from the last point in the second.
    ExpectDrawings({
        {"flash, then a block without a D-code", "1,0,1,0,0*", "D03*X10000Y0*",
         {"circle clear (0,0) r0.5", "circle clear (1,0) r0.5"}},
        {"draw, then a block without a D-code", "1,0,0.01,0,0*", "X0Y0D02*X10000Y0D01*X20000Y0*",
         {"line clear (0,0)-(1,0)", "line clear (1,0)-(2,0)"}},
    });
}

// Values written beyond what a code collects are skipped up to the primitive's end.
TEST_F(MacroObjects, ExtraAndMissingValuesStayInTheirPrimitive) {
    ExpectDrawings({
        {"extra values", "20,1,0.01,0,0,1,0,0,7,7*1,1,0.5,0,0*", "D03*",
         {"polygon dark (0,0.005) (0,-0.005) (1,-0.005) (1,0.005)", "circle dark (0,0) r0.25"}},
        {"missing values read 0", "21,1,1,1*1,1,0.5,0,0*", "D03*",
         {"rectangle dark (-0.5,-0.5)-(0.5,0.5)", "circle dark (0,0) r0.25"}},
        {"code not in the table ends the run", "3,1,1*1,1,0.5,0,0*", "D03*", {}},
    });
}

TEST_F(MacroObjects, BrokenVertexCountsDrawNothingAndTheRunGoesOn) {
    // The circle behind the broken primitive must be the sole object: it shows both that nothing
    // was drawn for the bad count and that the run went on.
    const std::vector<std::string> circleOnly = {"circle"};
    const std::pair<const char*, std::string> cases[] = {
        {"outline n negative", "4,1,-5,0,0,0*1,1,0.1,0,0*"},
        {"outline n 0", "4,1,0,0,0,0*1,1,0.1,0,0*"},
        {"polygon of 2 vertices", "5,1,2,0,0,1,0*1,1,0.1,0,0*"},
        {"polygon of 20000 vertices", "5,1,20000,0,0,1,0*1,1,0.1,0,0*"},
        {"polygon of 1e30 vertices", "5,1,1e30,0,0,1,0*1,1,0.1,0,0*"},
        {"polygon of -1e30 vertices", "5,1,-1e30,0,0,1,0*1,1,0.1,0,0*"},
    };
    for (const auto& [name, body] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Kinds(fixture::LoadText(MacroFile(body, "D03*"))), circleOnly);
    }
    // A vertex count far above the values present costs no more than the values themselves.
    for (const char* n : {"1000000000", "1e12"}) {
        // 1000000000 fits a signed 32-bit integer and 1e12 does not, so both sides of that limit
        // are tried.
        SCOPED_TRACE(n);
        InspectedDrawing drawing = fixture::LoadText(MacroFile(std::string("4,1,") + n + ",0,0,1,0,1,1,0*1,1,0.1,0,0*", "D03*"));
        EXPECT_EQ(Kinds(drawing), (std::vector<std::string>{"polygon", "circle"}));
        ASSERT_FALSE(drawing.objects.empty());
        // The body's outline holds ten values in all, so a limit of 20 points leaves room but
        // rules out a list sized by the stated count.
        EXPECT_LE(drawing.objects[0].points.size(), 20u);
    }
}

// An outline of vertex count -1 or -2 has no vertex to draw, but it is still a primitive: its
// exposure holds for the primitives after it, and a draw strokes its 1-point pen.
TEST_F(MacroObjects, OutlinesWithoutVerticesKeepTheirExposureAndPen) {
    ExpectDrawings({
        {"flash: the exposure reaches the thermal", "4,0,-1*7,0,0,0.1,0.08,0.02,0*", "D03*",
         {"polygon clear of 28 points", "polygon clear of 28 points", "polygon clear of 28 points",
          "polygon clear of 28 points"}},
        {"draw: one line with the outline's pen", "4,1,-2*", "X0Y0D02*X10000Y0D01*", {"line dark (0,0)-(1,0)"}},
    });
}

TEST_F(MacroObjects, BindingFollowsTheDefinitions) {
    const std::string head = "%FSLAX24Y24*%%MOIN*%";
    // A macro is bound to an aperture when the aperture is selected, so the two definitions may
    // come in either order. Redefining the macro undoes the binding of the aperture selected at
    // that moment and leaves an earlier one alone: with D11 selected, D10 keeps the circle, and
    // D11 gets the rectangle at its next selection. Until then a flash draws nothing.
    const std::pair<const char*, std::pair<std::string, std::vector<std::string>>> cases[] = {
        {"macro defined after the aperture", {"%ADD10M*%%AMM*1,1,1,0,0*%G54D10*D03*", {"circle"}}},
        {"selected before the macro exists, then again", {"%ADD10M*%G54D10*D03*%AMM*1,1,1,0,0*%G54D10*D03*", {"circle"}}},
        {"undefined macro", {"%ADD10NOPE*%G54D10*D03*", {}}},
        {"names are case-sensitive", {"%AMM*1,1,1,0,0*%%ADD10m*%G54D10*D03*", {}}},
        {"empty body", {"%AMM*%%ADD10M*%G54D10*D03*", {}}},
        {"comment-only body", {"%AMM*0 nothing here*%%ADD10M*%G54D10*D03*", {}}},
        {"redefined while bound: nothing until selected again",
         {"%AMM*1,1,1,0,0*%%ADD10M*%G54D10*D03*%AMM*21,1,1,1,0,0,0*%D03*G54D10*D03*", {"circle", "rectangle"}}},
        {"an earlier binding keeps the old body",
         {"%AMM*1,1,1,0,0*%%ADD10M*%%ADD11M*%G54D10*G54D11*%AMM*21,1,1,1,0,0,0*%G54D10*D03*G54D11*D03*", {"circle", "rectangle"}}},
        {"aperture redefined as a circle after binding",
         {"%AMM*1,1,1,0,0*%%ADD10M*%G54D10*%ADD10C,0.5*%%AMM*21,1,1,1,0,0,0*%G54D10*D03*", {"circle"}}},
        {"parameters reach the primitives", {"%AMM*1,1,$1,0,0*%%ADD10M,0.5*%G54D10*D03*", {"circle"}}},
    };
    for (const auto& [name, c] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Kinds(fixture::LoadText(head + c.first + "M02*")), c.second);
    }
}

TEST_F(MacroObjects, DrawsStrokeOneLinePerPrimitiveWithItsPen) {
    // Pen sizes are whole points of 1/72 inch with the fraction dropped: 0.1 inch is 7.2 and gives
    // 7, 0.02 gives 1, and 0.01, at 0.72, gives 0. The outline's 1 does not follow from its
    // coordinates of 5 inches.
    struct PenCase {
        const char* name;
        std::string body;
        int32_t width, height;
    } cases[] = {
        {"circle", "1,1,0.1,0,0*", 7, 7},
        {"center line", "21,1,0.02,0.01,0,0,0*", 1, 0},
        {"outline", "4,1,1,0,0,5,5,0*", 1, 1},
        {"moire", "6,0,0,0.5,0.01,0.01,1,0.01,0.5,0*", 36, 36},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reader::Parse parse(MacroFile(c.body, "X0Y0D02*X10000Y0D01*"), 1);
        EXPECT_EQ(parse.state().strokePenWidth, c.width);
        EXPECT_EQ(parse.state().strokePenHeight, c.height);
    }
    InspectedDrawing drawing = fixture::LoadText(MacroFile("1,1,0.1,0,0*21,1,0.02,0.01,0,0,0*", "X0Y0D02*X10000Y0D01*"));
    // Two primitives give two strokes along the same path; the lines look alike because Describe
    // prints no pen width.
    EXPECT_EQ(Describe(drawing), (std::vector<std::string>{"line dark (0,0)-(1,0)", "line dark (0,0)-(1,0)"}));
    // Inside an arc block only the pen is kept; the arc is stroked with the last primitive's.
    reader::Parse arc(MacroFile("1,1,0.1,0,0*", "G75*X10000Y0D02*G03X0Y10000I-10000J0D01*"), 1);
    EXPECT_EQ(arc.state().strokePenWidth, 7);
    // The centre is the start (1,0) moved by I -1, which is the origin, so the block runs a
    // quarter turn counterclockwise to (0,1) and is kept as one arc.
    EXPECT_EQ(Kinds(fixture::LoadText(MacroFile("1,1,0.1,0,0*", "G75*X10000Y0D02*G03X0Y10000I-10000J0D01*"))),
              (std::vector<std::string>{"arc"}));
}

TEST_F(MacroObjects, ProbingDrawsNothingButCountsAsDrawn) {
    reader::Parse parse(MacroFile("7,0,0,0.1,0.08,0.02,0*", "D03*"), 0);
    // A load that draws nothing can give 0, as an undefined macro does, so the 1 shows that the
    // flash was counted although no object was made.
    EXPECT_EQ(parse.result, 1);
}

// Every allocation of a load with macros may fail: the load reports it and leaves nothing behind.
TEST_F(MacroObjects, AllocationFailuresLeaveNothingBehind) {
    // One body uses the eight primitive codes drawn in these tests, a comment and a parameter, and
    // the blocks both flash and draw it, so the failures reach the allocations of those paths.
    const std::string text = MacroFile(
        "0 every primitive*1,1,$1,0,0*20,1,0.01,0,0,1,0,30*21,1,1,1,0,0,0*22,1,1,1,0,0,0*"
        "4,1,3,0,0,1,0,1,1,0,0,45*5,1,6,0,0,1,10*6,0,0,1,0.125,0.125,3,0.01,1,0*7,0,0,0.1,0.08,0.02,0*",
        "D03*X10000Y0D02*X20000Y0D01*", ",0.5");
    const std::string path = fixture::WriteTemp(text);
    // The first round fails a single allocation and lets later ones succeed, which tries carrying
    // on after a failure; the second fails them from the nth on, so the cleanup must manage
    // without new memory.
    for (bool fromThenOn : {false, true}) {
        // The loop has no upper bound of its own; it ends at the first n that lies beyond the
        // allocations a load makes.
        for (int64_t n = 1;; n++) {
            SCOPED_TRACE("allocation " + std::to_string(n) + (fromThenOn ? " and on" : ""));
            int64_t before = ostxOutstandingBlocks();
            PelDrawing drawing{};
            // Done before the fault is armed, so that the injected failure falls into the load and
            // not into this step.
            ASSERT_EQ(pelInitDrawing(&drawing), 1);
            ostxFailAllocation(n, fromThenOn);
            int32_t result = fixture::LoadInto(&drawing, path);
            // Read straight after the load, before the faults are cleared and the drawing is
            // freed, since it is compared with n.
            int64_t tried = ostxAllocationCalls();
            ostxClearFaults();
            // The drawing has to be freed even when the load failed, and the block count is
            // compared only after that.
            pelFreeDrawing(&drawing);
            EXPECT_EQ(ostxOutstandingBlocks(), before);
            EXPECT_TRUE(result == 1 || result == 0 || result == -1) << result;
            // Fewer calls than n mean that the fault was not reached, so this load ran undisturbed
            // and has to succeed.
            if (tried < n) {
                EXPECT_EQ(result, 1);
                break;
            }
        }
    }
}

// ---- Corpus ----

TEST(MacroCorpus, MacroFilesGiveTheirObjects) {
    const std::string dir = fixture::CorpusDir();
    if (dir.empty()) GTEST_SKIP() << "no corpus";
    typedef std::map<std::string, int> Counts;
    const Counts rectangle = {{"rectangle", 1}}, polygon = {{"polygon", 1}}, moire = {{"circle", 11}, {"line", 4}},
                 thermal = {{"polygon", 4}};
    const std::pair<const char*, Counts> cases[] = {
        {"macro-primitives/center-rect-primitive.gbr", rectangle},
        {"macro-primitives/rotated-center-rect-primitive.gbr", polygon},  // turned by 45 degrees
        {"macro-primitives/lower-left-rect-primitive.gbr", rectangle},
        {"macro-primitives/rotated-lower-left-rect-primitive.gbr", rectangle},
        {"macro-primitives/circle-primitive.gbr", {{"circle", 1}}},
        {"macro-primitives/outline-primitive.gbr", polygon},
        {"macro-primitives/rotated-outline-primitive.gbr", polygon},
        {"macro-primitives/polygon-primitive.gbr", polygon},
        {"macro-primitives/rotated-polygon-primitive.gbr", polygon},
        {"macro-primitives/moire-primitive.gbr", moire},
        {"macro-primitives/rotated-moire-primitive.gbr", moire},
        {"macro-primitives/thermal-primitive.gbr", thermal},
        {"macro-primitives/rotated-thermal-primitive.gbr", thermal},
        {"macro-primitives/vector-primitive.gbr", polygon},
        {"macro-primitives/rotated-vector-primitive.gbr", polygon},
        {"macros/clear-with-moire.gbr", {{"rectangle", 1}, {"circle", 4}, {"line", 2}}},
        {"macros/clear-with-multiple-exposures.gbr", {{"rectangle", 4}, {"circle", 4}}},
        {"macros/clear-with-thermal.gbr", {{"rectangle", 1}, {"polygon", 4}}},
        {"macros/multiple-exposures.gbr", {{"rectangle", 3}, {"circle", 4}}},
    };
    for (const auto& [file, expected] : cases) {
        SCOPED_TRACE(file);
        InspectedDrawing drawing = fixture::LoadPath(dir + "/tracespace/gerbers/" + file);
        EXPECT_EQ(drawing.result, 1);
        Counts counts;
        for (const auto& o : drawing.objects) counts[KindName(o.kind)]++;
        EXPECT_EQ(counts, expected);
    }
}

}  // namespace

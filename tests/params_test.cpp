// Parameter blocks.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "cli/inspect.h"
#include "tests/reader_helpers.h"

namespace {

using reader::Parse;

class ParamsTest : public reader::ReaderTest {};

// The units factor counts 1/72 inch, so a millimetre is about 2.83 where an inch is 72.0.
constexpr double kMillimetre = 72.0 / 25.4;
const std::string kFormat24 = "%FSLAX24Y24*%\n";

// Each text goes through a Parse of its own, and its check looks at the fields the statement
// should have set or left alone.
TEST_F(ParamsTest, FieldsSetByStatements) {
    struct Case {
        const char* text;
        std::function<void(const GraphicsState&)> check;
    } cases[] = {
        {"%FSLAX24Y24*%",
         [](const GraphicsState& s) {
             // The two digits after X or Y are the integer and decimal counts; four decimals make
             // the step 0.0001.
             EXPECT_EQ(s.xIntegerDigits, 2);
             EXPECT_EQ(s.xDecimalDigits, 4);
             EXPECT_EQ(s.yIntegerDigits, 2);
             EXPECT_EQ(s.yDecimalDigits, 4);
             EXPECT_DOUBLE_EQ(s.xStep, 0.0001);
             EXPECT_DOUBLE_EQ(s.yStep, 0.0001);
             EXPECT_EQ(s.padFlag, 0);
             EXPECT_EQ(s.notation, 'A');
             EXPECT_EQ(s.zeroOmission, 'L');
         }},
        {"%FSTIX35Y36*%",
         [](const GraphicsState& s) {
             EXPECT_EQ(s.xIntegerDigits, 3);
             EXPECT_EQ(s.xDecimalDigits, 5);
             EXPECT_DOUBLE_EQ(s.xStep, 0.00001);
             EXPECT_DOUBLE_EQ(s.yStep, 0.000001);
             // T stands before X here and sets the flag. In the next case it comes after Y, too
             // late to count, and the flag stays 0.
             EXPECT_EQ(s.padFlag, 1);
             EXPECT_EQ(s.notation, 'I');
             EXPECT_EQ(s.zeroOmission, 'T');
         }},
        // The pad flag is decided when X or Y is read.
        {"%FSX24Y24T*%", [](const GraphicsState& s) { EXPECT_EQ(s.padFlag, 0); }},
        {"%FSLAX2*%",
         [](const GraphicsState& s) {
             EXPECT_EQ(s.xIntegerDigits, 2);
             // With the second digit missing, three decimals and their step of 0.001 remain, the
             // values in force before the statement.
             EXPECT_EQ(s.xDecimalDigits, 3);
             EXPECT_DOUBLE_EQ(s.xStep, 0.001);
         }},
        // The sequence field is stepped over with its digits.
        {"%FSLAN2X34Y25*%",
         [](const GraphicsState& s) {
             // N2 is passed over, so X34 is read as the format of X. Had it been taken as a
             // coordinate, currentX would not be zero.
             EXPECT_EQ(s.xIntegerDigits, 3);
             EXPECT_DOUBLE_EQ(s.xStep, 0.0001);
             EXPECT_DOUBLE_EQ(s.yStep, 0.00001);
             EXPECT_DOUBLE_EQ(s.currentX, 0.0);
         }},
        {"%FSLAN*X24Y24*%", [](const GraphicsState& s) { EXPECT_DOUBLE_EQ(s.xStep, 0.001); }},
        {"%fs la x25 y25*%", [](const GraphicsState& s) { EXPECT_DOUBLE_EQ(s.yStep, 0.00001); }},
        {"%MOMM*%", [](const GraphicsState& s) { EXPECT_DOUBLE_EQ(s.unitsFactor, kMillimetre); }},
        {"%MOMM*%%MOIN*%", [](const GraphicsState& s) { EXPECT_DOUBLE_EQ(s.unitsFactor, 72.0); }},
        {"%MOMM*%%MOXX*%", [](const GraphicsState& s) { EXPECT_DOUBLE_EQ(s.unitsFactor, kMillimetre); }},
        {"G71*", [](const GraphicsState& s) { EXPECT_DOUBLE_EQ(s.unitsFactor, kMillimetre); }},
        {"G71*G70*", [](const GraphicsState& s) { EXPECT_DOUBLE_EQ(s.unitsFactor, 72.0); }},
        {"%MIA1B0*%",
         [](const GraphicsState& s) {
             // The digit 1 mirrors an axis, stored as -1, and 0 stores 1.
             EXPECT_EQ(s.mirrorA, -1);
             EXPECT_EQ(s.mirrorB, 1);
         }},
        {"%MIA1B1*%%MIA0*%",
         [](const GraphicsState& s) {
             // The second statement names A alone, so B keeps its mirroring from the first.
             EXPECT_EQ(s.mirrorA, 1);
             EXPECT_EQ(s.mirrorB, -1);
         }},
        {"%MIA2B1*%", [](const GraphicsState& s) { EXPECT_EQ(s.mirrorB, 1); }},
        {"%ASAYBX*%", [](const GraphicsState& s) { EXPECT_EQ(s.axisSwap, 1); }},
        {"%ASAYBX*%%ASAXBY*%", [](const GraphicsState& s) { EXPECT_EQ(s.axisSwap, 0); }},
        {"%ASBX*%", [](const GraphicsState& s) { EXPECT_EQ(s.axisSwap, 1); }},
        {"%IPNEG*%", [](const GraphicsState& s) { EXPECT_EQ(s.imagePolarity, 1); }},
        {"%IPNAG*%", [](const GraphicsState& s) { EXPECT_EQ(s.imagePolarity, 1); }},
        {"%IPNEG*%%IPPOS*%", [](const GraphicsState& s) { EXPECT_EQ(s.imagePolarity, 0); }},
        {"%OFA0.5B-1.0*%",
         [](const GraphicsState& s) {
             EXPECT_DOUBLE_EQ(s.offsetA, 0.5);
             EXPECT_DOUBLE_EQ(s.offsetB, -1.0 - 0.00001);
         }},
        // A missing number keeps its field and ends the statement.
        {"%OFA0.5*%%OFAB2*%",
         [](const GraphicsState& s) {
             EXPECT_DOUBLE_EQ(s.offsetA, 0.5);
             // The second statement stops at the missing number after A, so its B2 is not read.
             EXPECT_DOUBLE_EQ(s.offsetB, 0.0);
         }},
        {"%SFA2B0.5*%",
         [](const GraphicsState& s) {
             EXPECT_DOUBLE_EQ(s.scaleA, 2.0);
             EXPECT_DOUBLE_EQ(s.scaleB, 0.5);
         }},
        {"%IOA1.5B-2*%",
         [](const GraphicsState& s) {
             EXPECT_DOUBLE_EQ(s.imageOffsetA, 1.5);
             EXPECT_DOUBLE_EQ(s.imageOffsetB, -2.0);
         }},
        {"%IR90*%", [](const GraphicsState& s) { EXPECT_DOUBLE_EQ(s.imageRotation, 90.0); }},
        {"%IR 270*%", [](const GraphicsState& s) { EXPECT_DOUBLE_EQ(s.imageRotation, 270.0); }},
        {"%LPC*%", [](const GraphicsState& s) { EXPECT_EQ(s.layerPolarity, 1); }},
        {"%LPC*%%LPD*%", [](const GraphicsState& s) { EXPECT_EQ(s.layerPolarity, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Line ends keep the shortest of these files above the text check's minimum size.
        Parse parse(std::string(c.text) + "\n\n\n");
        // Parameters by themselves draw nothing, and the result is then 0.
        EXPECT_EQ(parse.result, 0);
        c.check(parse.state());
    }
}

// Where a parameter statement stops decides what the loop reads next.
TEST_F(ParamsTest, StatementsStopAtUnknownFields) {
    // No format is given here, so the step is 0.001. In the first text the offsets stop at Z and
    // the loop runs X5 as a coordinate: 0.005 plus the offset 1.0 already stored. X7 and X3 come
    // out as 0.007 and 0.003 in the same way.
    reader::ExpectEndPoints({
        {"unknown field in the offsets", "%OFA1Z*X5*%\n", 0.005 + 1.0, 0.0},
        {"mirror ends at a bad digit", "%MIA5X7*%\n", 0.007, 0.0},
        {"units end at an unknown letter", "%MOX3*%\n", 0.003, 0.0},
    });
}

// A format with a sequence field gives the coordinates the scale of their apertures.
TEST_F(ParamsTest, SequenceFieldKeepsTheFormat) {
    InspectedDrawing drawing =
        fixture::LoadText("%FSLAN2X34Y34*%\n%MOIN*%\n%ADD10C,0.01*%\nD10*\nX10000Y0D02*\nX20000Y5000D01*\nM02*\n");
    EXPECT_EQ(drawing.result, 1);
    ASSERT_EQ(drawing.objects.size(), 1u);
    const InspectedObject& line = drawing.objects[0];
    EXPECT_EQ(line.kind, kPelLine);
    // X34 gives four decimals, so 10000 is 1.0 and 5000 is 0.5. With a step of 0.001 the line
    // would start at 10.
    EXPECT_DOUBLE_EQ(line.x0, 1.0);
    EXPECT_DOUBLE_EQ(line.y0, 0.0);
    EXPECT_DOUBLE_EQ(line.x1, 2.0);
    EXPECT_DOUBLE_EQ(line.y1, 0.5);
}

// Only a number after IR is read from its first character; anything else stays inside the
// statement instead of being run by the loop (here as a flash).
TEST_F(ParamsTest, ImageRotationKeepsItsStatement) {
    // Run as a command, D03 would flash an object, so the empty drawing shows that the statement
    // swallowed it. The second text checks the same after a blank.
    for (const char* text : {"%IRD03*%", "%IR D03*%"}) {
        SCOPED_TRACE(text);
        InspectedDrawing drawing = fixture::LoadText(std::string("%FSLAX24Y24*%\n") + text + "\nM02*\n");
        EXPECT_EQ(drawing.result, 0);
        EXPECT_TRUE(drawing.objects.empty());
    }
}

TEST_F(ParamsTest, EndOfInputInsideAStatement) {
    // These texts break off in white space without their closing characters, so skipping blanks
    // has to stop at the end of input.
    for (const char* text : {"%FS  \n ", "%MIA \n", "%ASA  ", "%IPN \n ", "%LP  "}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Parse(kFormat24 + text).result, 0);
    }
}

// Every polarity statement closes an open region and adds a layer, also while probing.
TEST_F(ParamsTest, LayerPolarityClosesTheRegionAndAddsALayer) {
    // No G37 ends the region, so the first polarity statement has to close it, and the flash then
    // goes to layer 1. The second statement repeats the polarity in force and still adds a layer,
    // which stays without objects.
    const char* text =
        "%FSLAX24Y24*%\n"
        "G36*\nX0Y0D02*\nX10000Y0D01*\nX10000Y10000D01*\nX0Y0D01*\n"
        "%LPC*%\n"
        "X0Y0D03*\n"
        "%LPC*%\n";
    InspectedDrawing drawing = fixture::LoadText(text);
    EXPECT_EQ(drawing.result, 1);
    ASSERT_EQ(drawing.objects.size(), 2u);
    EXPECT_EQ(drawing.objects[0].kind, kPelPolygon);
    EXPECT_EQ(drawing.objects[1].kind, kPelCircle);
    // The region's layer, the first polarity's and the second one's.
    EXPECT_EQ(drawing.layers.size(), 3u);
    EXPECT_EQ(drawing.objects[1].layer, 1);

    Parse probe(text);
    EXPECT_EQ(probe.result, 1);
    // Region mode is off although the text has no G37, so the polarity statement closed the region
    // in this pass too.
    EXPECT_EQ(probe.state().regionMode, 0);
    EXPECT_EQ(probe.state().layerPolarity, 1);
}

}  // namespace

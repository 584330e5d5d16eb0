// Bounded work on large inputs: growing blocks that take few steps however large they get, the
// indexes over the aperture and macro lists, which must give the records the lists give, and the
// drawing-scale walks that are skipped where they cannot change the scale.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "Common/apertures.h"
#include "Common/drawing.h"
#include "ostrand/ostrand_ext.h"
#include "tests/reader_helpers.h"
#include "tests/support/fixtures.h"

namespace {

const std::string kHead = "%FSLAX24Y24*%\n%MOIN*%\n";

std::string Repeat(const std::string& piece, size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (size_t i = 0; i < times; i++) out += piece;
    return out;
}

class Bounds : public reader::ReaderTest {};

// ---- Growing blocks ----

// A block must count as full at exactly the sizes it grows to: anywhere else it would either be
// written past its end or grown in the middle of its sequence.
TEST(GrowingBlocks, FullAtExactlyTheSizesTheyTake) {
    for (int32_t step : {kArrayStep, kArrayStep * 8, kPointBufferStep}) {
        SCOPED_TRACE(step);
        std::vector<int64_t> sizes;
        for (int32_t size = step; size > 0; size = GrownBlockSize(size, step)) sizes.push_back(size);
        size_t fixedSteps = 0;
        while (sizes[fixedSteps] < kGrowthThreshold) {
            // Small blocks keep their documented sizes: one more step each time.
            ASSERT_EQ(sizes[fixedSteps], (int64_t)(fixedSteps + 1) * step);
            fixedSteps++;
        }
        // Half again each time, in whole steps, reaches the end of the int32 range in a few dozen
        // steps more; the last size is the largest whole number of steps it holds.
        for (size_t i = fixedSteps; i + 2 < sizes.size(); i++) {
            ASSERT_EQ(sizes[i + 1] % step, 0);
            ASSERT_GT(sizes[i + 1], sizes[i] + sizes[i] / 2 - step);
        }
        EXPECT_LT(sizes.size() - fixedSteps, 40u);
        EXPECT_EQ(sizes.back(), INT32_MAX / step * step);
        for (size_t i = 0; i < sizes.size(); i++) ASSERT_TRUE(FillsGrownBlock(sizes[i], step)) << sizes[i];
        for (size_t i = fixedSteps; i + 1 < sizes.size(); i++) {
            for (int64_t between : {sizes[i] + 1, sizes[i] + step, sizes[i + 1] - step, sizes[i + 1] - 1}) {
                if (between <= sizes[i] || between >= sizes[i + 1]) continue;
                EXPECT_FALSE(FillsGrownBlock(between, step)) << between;
            }
        }
        EXPECT_FALSE(FillsGrownBlock(0, step));
        EXPECT_FALSE(FillsGrownBlock((int64_t)INT32_MAX + step, step));
    }
}

TEST_F(Bounds, AMillionRegionPointsTakeFewReallocations) {
    constexpr int32_t kPointSize = (int32_t)sizeof(VectorPoint);
    constexpr int32_t kPoints = 1000000;
    PointBuffer buffer{};
    ASSERT_EQ(PointBufferStart(&buffer), 1);
    for (int32_t i = 0; i < kPoints; i++) {
        ASSERT_EQ(PointBufferAppend(&buffer, i, -i), 1);
        ASSERT_LT(buffer.count, buffer.capacity / kPointSize);  // room for the next point
        ASSERT_EQ(buffer.capacity % kPointBufferStep, 0);
    }
    // 118 steps of 20 points to pass 64 KiB, then a dozen growths by half.
    EXPECT_LT(ostxAllocationCalls(), kGrowthThreshold / kPointBufferStep + 20);
    for (int32_t i = 0; i < kPoints; i++) {
        double x = buffer.points[i].x, y = buffer.points[i].y;
        ASSERT_EQ(x, i);
        ASSERT_EQ(y, -i);
    }
    for (int32_t i = kPoints; i < buffer.capacity / kPointSize; i++) {
        double x = buffer.points[i].x, z = buffer.points[i].z;
        ASSERT_EQ(x, 0.0);
        ASSERT_EQ(z, 0.0);
    }
    PointBufferRelease(&buffer);
}

// Statements of some hundred thousand entries are read whole, into blocks that took few steps:
// with fixed steps each of these would take thousands of reallocations more.
TEST_F(Bounds, LongStatementsGrowTheirBlocksInFewSteps) {
    const std::string primitives = Repeat("1,1,0.1,0,0*", 25000);
    const std::string parameters = Repeat("X0.5", 60000);
    const std::string longName(100000, 'N');
    struct Case {
        const char* name;
        std::string text;
        int64_t fixedSteps;  // reallocations of the growing block before it passes 64 KiB
        void (*check)(const ReaderContext& context, const std::string& piece);
        std::string piece;
    } cases[] = {
        {"macro body", "%AMM*" + primitives + "%", kGrowthThreshold / kArrayStep,
         [](const ReaderContext& c, const std::string& body) {
             ASSERT_NE(c.firstMacro, nullptr);
             EXPECT_EQ(c.firstMacro->bodyLength, (int32_t)body.size());
             EXPECT_EQ(std::string(c.firstMacro->body), body);
         },
         primitives},
        {"macro name", "%AM" + longName + "*1,1,1,0,0*%", kGrowthThreshold / kArrayStep,
         [](const ReaderContext& c, const std::string& name) {
             ASSERT_NE(c.firstMacro, nullptr);
             EXPECT_EQ(std::string(c.firstMacro->name), name);
         },
         longName},
        {"aperture type name", "%ADD10" + longName + "*%", kGrowthThreshold / kArrayStep,
         [](const ReaderContext& c, const std::string& name) {
             ASSERT_NE(c.firstAperture, nullptr);
             EXPECT_EQ(c.firstAperture->nameLength, (int32_t)name.size());
             EXPECT_EQ(std::string(c.firstAperture->macroName), name);
         },
         longName},
        {"parameter list", "%ADD10P,1" + parameters + "*%", kGrowthThreshold / kArrayStep / 8,
         [](const ReaderContext& c, const std::string&) {
             ASSERT_NE(c.firstAperture, nullptr);
             ASSERT_EQ(c.firstAperture->parameterCount, 60001);
             EXPECT_EQ(c.firstAperture->parameters[0], 1.0);
             for (int32_t i = 1; i <= 60000; i++) ASSERT_EQ(c.firstAperture->parameters[i], 0.5) << i;
             EXPECT_EQ(c.firstAperture->parameters[60001], 0.0);
         },
         ""},
        // The selection evaluates the body: five values and an end mark per primitive. The body,
        // below 64 KiB, grows in fixed steps all the way.
        {"macro values", "%AMM*" + Repeat("1,1,0.1,0,0*", 5000) + "%%ADD10M*%G54D10*",
         60000 / kArrayStep + kGrowthThreshold / kArrayStep / 8,
         [](const ReaderContext& c, const std::string&) {
             const Aperture* a = c.firstAperture;
             ASSERT_NE(a, nullptr);
             ASSERT_EQ(a->valueCount, 30000);
             for (int32_t i = 0; i < a->valueCount; i += 6) ASSERT_EQ(a->values[i + 5], kEndOfPrimitive) << i;
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ostxClearFaults();
        reader::Parse parse(kHead + c.text + "\nM02*\n");
        int64_t calls = ostxAllocationCalls();
        EXPECT_GE(parse.result, 0);
        c.check(parse.context, c.piece);
        EXPECT_LT(calls, c.fixedSteps + 100);
    }
}

// ---- Index of apertures by number ----

// The first record of the list with this number, leaving out one record.
const Aperture* FirstInList(const ReaderContext& context, int32_t number, const Aperture* leaveOut) {
    for (const Aperture* a = context.firstAperture; a != nullptr; a = a->next) {
        if (a != leaveOut && a->number == number) return a;
    }
    return nullptr;
}

void ExpectNumberIndexMatchesList(ReaderContext& context, const std::vector<int32_t>& large = {}) {
    std::vector<int32_t> numbers = large;
    for (int32_t number = -2; number <= kHighestDenseNumber + 2; number++) numbers.push_back(number);
    for (int32_t number : {INT32_MAX - 1, INT32_MAX, 123456789}) numbers.push_back(number);
    for (int32_t number : numbers) {
        ASSERT_EQ(ApertureByNumber(&context, number), FirstInList(context, number, nullptr)) << number;
        ASSERT_EQ(FindAperture(&context, number), FirstInList(context, number, context.lastAperture)) << number;
    }
}

TEST_F(Bounds, NumberIndexGivesTheFirstRecordOfEachNumber) {
    std::mt19937 random(5);
    std::vector<int32_t> numbers = {1, 9999, 10000, 63, 64, 65, 127, 128, 4096, 5000, INT32_MAX};
    for (int32_t i = 0; i < 300; i++) numbers.push_back(10 + (int32_t)(random() % 9990));
    // Numbers past the dense table, enough of them to grow the sparse one twice.
    std::vector<int32_t> large;
    for (int32_t i = 0; i < 200; i++) large.push_back(10000 + (int32_t)(random() % 2000000000));
    numbers.insert(numbers.end(), large.begin(), large.end());
    std::shuffle(numbers.begin(), numbers.end(), random);
    std::string text = kHead;
    for (int32_t number : numbers) text += "%ADD" + std::to_string(number) + "C,0.01*%\n";
    // Redefinitions of every kind keep the first place. Of a number of eleven digits the first ten
    // are held at the highest number, and the eleventh starts the type name.
    for (int32_t i = 0; i < 100; i++) {
        int32_t number = numbers[random() % numbers.size()];
        text += "%ADD" + std::to_string(number) + (i % 3 == 0 ? "M" : i % 3 == 1 ? "R,0.02X0.03" : "C") + "*%\n";
    }
    text += "%ADD12345C,1*%\n%ADD0010C,0.5*%\n%ADD99999999999C,2*%\nG54D9999*\nD64*\n";
    reader::Parse parse(text);
    ASSERT_EQ(parse.result, 0);
    large.push_back(12345);
    ExpectNumberIndexMatchesList(parse.context, large);
    EXPECT_EQ(parse.context.currentAperture, FirstInList(parse.context, 64, nullptr));
    EXPECT_EQ(ApertureByNumber(&parse.context, 12345)->typeLetter, 'C');
    EXPECT_EQ(ApertureByNumber(&parse.context, 1234), nullptr);
    // The first definition of the highest number keeps its place; the eleven-digit one is read into it.
    const Aperture* highest = ApertureByNumber(&parse.context, INT32_MAX);
    EXPECT_EQ(highest->parameters[0], 2.0);
    EXPECT_EQ(std::string(highest->macroName, highest->nameLength), "9C");
}

// A definition that breaks off before its number leaves an unnumbered record, which a D0 finds
// like any other number.
TEST_F(Bounds, NumberIndexKeepsRecordsWithoutNumber) {
    reader::Window window("%ADD10C,1*%%ADX*%%ADD11C,2*%%ADD10C,3*%");
    ReaderContext& context = window.context;
    std::vector<int32_t> results;
    while (context.input.charactersLeft > 0) {
        uint8_t c = NextChar(&context.input);
        if (c == 'D' && context.input.previousChar == 'A') results.push_back(DefineAperture(&context));
    }
    EXPECT_EQ(results, (std::vector<int32_t>{1, 0, 1, 1}));
    const Aperture* unnumbered = context.firstAperture->next;
    ASSERT_NE(unnumbered, nullptr);
    EXPECT_EQ(unnumbered->number, 0);
    EXPECT_EQ(ApertureByNumber(&context, 0), unnumbered);
    EXPECT_EQ(context.firstAperture->parameters[0], 3.0);
    ExpectNumberIndexMatchesList(context);
}

// ---- Index of macros by name ----

TEST_F(Bounds, NameIndexGivesTheMacroTheListGives) {
    // Names that share prefixes, differ in case or only in length, and enough of them to make
    // the table grow several times. Each body is a circle whose diameter tells the macro.
    std::vector<std::string> names = {"", "A", "AA", "AAA", "a", "Aa", "DONUT", "DONUT2"};
    for (int32_t i = 0; i < 300; i++) names.push_back("M" + std::to_string(i * 7919 % 1000));
    // Comparisons stop at a NUL, so a name holding one is the name before it. The file must read
    // as text in its first bytes, hence the comment.
    std::string text = kHead + "G04 " + std::string(600, 'x') + "*\n";
    std::vector<std::string> distinct;
    for (size_t i = 0; i < names.size(); i++) {
        text += "%AM" + names[i] + "*1,1," + std::to_string(i + 1) + ",0,0*%\n";
        if (std::find(distinct.begin(), distinct.end(), names[i]) == distinct.end()) distinct.push_back(names[i]);
    }
    text += std::string("%AMDO NUT*1,1,1001,0,0*%\n%AMA") + '\0' + "Z*1,1,1002,0,0*%\n";
    text += "%ADD10DONUT*%\n%ADD11A*%\n%ADD12" + names[100] + "*%\n%ADD13NONE*%\n%ADD14AA*%\n";
    text += "G54D10*\nG54D11*\nG54D12*\nG54D13*\nD14*\n";
    reader::Parse parse(text);
    ASSERT_EQ(parse.result, 0);
    const ReaderContext& context = parse.context;

    int32_t records = 0;
    for (const ApertureMacro* m = context.firstMacro; m != nullptr; m = m->next) records++;
    EXPECT_EQ(records, (int32_t)distinct.size());
    std::vector<std::string> probes = distinct;
    for (const char* absent : {"B", "AAAA", "M1000", "donut", "M", "DONUT3"}) probes.push_back(absent);
    for (const std::string& name : probes) {
        SCOPED_TRACE(name);
        ASSERT_EQ(MacroNamed(&context, name.c_str(), nullptr), FindApertureMacro(context.firstMacro, name.c_str(), nullptr));
        ASSERT_EQ(MacroNamed(&context, name.c_str(), context.firstMacro),
                  FindApertureMacro(context.firstMacro, name.c_str(), context.firstMacro));
    }
    // The selections bound each aperture to the macro of its name, redefinitions included.
    const std::pair<int32_t, double> diameters[] = {{10, 1001}, {11, 1002}, {12, 101}, {14, 3}};
    for (const auto& [number, diameter] : diameters) {
        SCOPED_TRACE(number);
        const Aperture* a = ApertureByNumber(&context, number);
        ASSERT_NE(a, nullptr);
        ASSERT_GE(a->valueCount, 3);
        EXPECT_EQ(a->values[2], diameter);
    }
    EXPECT_EQ(ApertureByNumber(&context, 13)->values, nullptr);
}

// ---- Allocation failures ----

// Every allocation of a load that grows both indexes fails in turn: each run gives -1 or the
// load's own result, and leaves no block behind.
TEST_F(Bounds, EveryAllocationOfTheIndexesMayFail) {
    std::string text = kHead;
    for (int32_t i = 0; i < 40; i++) text += "%AMM" + std::to_string(i) + "*1,1,0.1,0,0*%\n";
    for (int32_t i = 0; i < 70; i++) text += "%ADD" + std::to_string(100 + i * 37) + "M" + std::to_string(i % 40) + "*%\n";
    text += "%ADD5000C,0.1*%\nG54D137*\nX0Y0D03*\nD5000*\nX1Y1D03*\n";
    std::string path = fixture::WriteTemp(text);
    auto load = [&] {
        PelDrawing drawing = {};
        pelInitDrawing(&drawing);
        int32_t result = fixture::LoadInto(&drawing, path);
        pelFreeDrawing(&drawing);
        return result;
    };
    int64_t before = ostxOutstandingBlocks();
    ostxClearFaults();
    ASSERT_EQ(load(), 1);
    int64_t calls = ostxAllocationCalls();
    for (bool fromThenOn : {false, true}) {
        for (int64_t n = 1; n <= calls; n++) {
            ostxClearFaults();
            ostxFailAllocation(n, fromThenOn);
            int32_t result = load();
            ostxClearFaults();
            ASSERT_TRUE(result == -1 || result == 1) << "allocation " << n << " gave " << result;
            ASSERT_EQ(ostxOutstandingBlocks(), before) << "allocation " << n;
        }
    }
}

// ---- Drawing-scale walks ----

TEST_F(Bounds, SkippedWalksGiveTheScaleOfFullWalks) {
    struct Case {
        const char* name;
        const char* text;
        double scale;
    } cases[] = {
        // Sizes of 15 digits can be more than 0.1 apart and still round to one scaled value: such
        // a pair raises even a scale of 100.
        {"huge sizes past 100",
         "%ADD10C,0.7*%%ADD11C,0.5*%%ADD12C,400000000000000.1875*%%ADD13C,400000000000000.0625*%", 1000},
        {"sizes spread past the window", "%ADD10C,10*%%ADD11C,0.05*%%ADD12C,0.05*%", 1},
        {"equal sizes", "%ADD10C,0.05*%%ADD11C,0.05*%%ADD12C,0.05*%", 1},
        // The range of stored sizes still holds 0.3, but no record does any more.
        {"a larger size redefined away", "%ADD10C,0.3*%%ADD10C,0.05*%%ADD11C,0.05*%", 1},
        // A redefinition is compared with the records before it only.
        {"redefinition of the first record", "%ADD10C,0.05*%%ADD11C,0.7*%%ADD10C,0.5*%", 1},
        {"redefinition after a larger record", "%ADD11C,0.7*%%ADD10C,0.7*%%ADD10C,0.5*%", 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reader::Parse parse(kHead + c.text + "\nM02*\n");
        EXPECT_EQ(parse.state().drawingScale, c.scale);
    }
}

// The scale as the walks over all earlier records give it, for a sequence of definitions: each
// one replaces the record of its number in place, or appends one.
struct Definition {
    int32_t number;
    std::vector<std::string> sizes;
};

double ScaleOfFullWalks(const std::vector<Definition>& definitions) {
    struct Record {
        int32_t number;
        bool sized;
        double size[2];
    };
    std::vector<Record> list;
    double scale = 1.0;
    for (const Definition& d : definitions) {
        size_t at = 0;
        while (at < list.size() && list[at].number != d.number) at++;
        if (at == list.size()) list.push_back({});
        Record& t = list[at];
        t = {d.number, !d.sizes.empty(), {0.0, 0.0}};
        for (size_t k = 0; k < 2 && k < d.sizes.size(); k++) t.size[k] = std::strtod(d.sizes[k].c_str(), nullptr);
        if (!t.sized || at == 0) continue;
        bool changed = true;
        for (int32_t walk = 0; walk < 5 && changed; walk++) {
            changed = false;
            for (size_t q = at; q-- > 0;) {
                if (!list[q].sized) continue;
                for (int32_t k = 0; k < 2; k++) {
                    double e = list[q].size[k], n = t.size[k];
                    if (e * scale / 72 - n * scale / 72 < 0.1 && e - n > 0.1) {
                        scale *= 10;
                        changed = true;
                    }
                }
            }
        }
    }
    return scale;
}

TEST_F(Bounds, SkippedWalksMatchFullWalksOnRandomDefinitions) {
    const char* sizes[] = {"0",
                           "0.001",
                           "0.05",
                           "0.1",
                           "0.15",
                           "0.3",
                           "0.45",
                           "0.5",
                           "0.7",
                           "2",
                           "7.3",
                           "10",
                           "99999999999999",
                           "400000000000000.0625",
                           "400000000000000.1875",
                           "700000000000000.125",
                           "700000000000000.3125",
                           "100000000000000000000",
                           "1e999"};
    std::mt19937 random(11);
    int32_t raised = 0;
    for (int32_t run = 0; run < 400; run++) {
        std::vector<Definition> definitions;
        std::string text = kHead;
        int32_t count = 2 + (int32_t)(random() % 30);
        for (int32_t i = 0; i < count; i++) {
            Definition d{10 + (int32_t)(random() % 12), {}};
            int32_t parameters = (int32_t)(random() % 4);
            for (int32_t k = 0; k < parameters; k++) {
                std::string size = sizes[random() % (sizeof sizes / sizeof *sizes)];
                d.sizes.push_back(random() % 8 == 0 ? "-" + size : size);
            }
            text += "%ADD" + std::to_string(d.number) + (parameters == 0 ? "C" : "R,");
            for (size_t k = 0; k < d.sizes.size(); k++) text += (k ? "X" : "") + d.sizes[k];
            text += "*%\n";
            definitions.push_back(d);
        }
        reader::Parse parse(text + "M02*\n");
        ASSERT_EQ(parse.result, 0) << text;
        double expected = ScaleOfFullWalks(definitions);
        ASSERT_EQ(parse.state().drawingScale, expected) << text;
        if (expected > 1) raised++;
    }
    // The sequences raise the scale often enough for the comparison to mean something.
    EXPECT_GT(raised, 100);
}

}  // namespace

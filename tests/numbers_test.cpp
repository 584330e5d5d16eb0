// Numbers in and out: the writer's formatter gives the C library's bytes, the reader's decimal
// conversion the C library's values, and neither follows the process locale.
#include <gtest/gtest.h>

#include <clocale>
#include <cfenv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "Common/reader.h"
#include "Common/writer.h"
#include "host/filter.h"
#include "tests/support/fixtures.h"

namespace {

// Doubles of every kind the writer meets and some it should never: integers and halves (ties of
// %.0f), values with a tie in the seventh decimal (ties of %f), random magnitudes and random bit
// patterns (denormals, huge values), signed zeros, infinities and not-a-numbers.
double RandomDouble(std::mt19937_64& random)
{
    std::uniform_int_distribution<int> pick(0, 7);
    std::uniform_int_distribution<int64_t> integer(-5000000, 5000000);
    switch (pick(random)) {
    case 0: return (double)integer(random);
    case 1: return (double)integer(random) + 0.5;
    case 2: return (double)integer(random) / 128.0;  // seven decimals ending in 5: exact ties
    case 3: return (double)integer(random) / 1000.0;
    case 4: return std::ldexp((double)integer(random), std::uniform_int_distribution<int>(-60, 60)(random));
    case 5: {
        uint64_t bits = random();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    case 6: {
        const double special[] = {0.0, -0.0, -0.4, -0.5, 0.5, 1.5, 2.5, -2.5, 0.0000005, 0.0000015,
                                  std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                                  std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
                                  std::numeric_limits<double>::max(), std::numeric_limits<double>::denorm_min()};
        return special[random() % (sizeof special / sizeof special[0])];
    }
    default: return std::uniform_real_distribution<double>(-1e7, 1e7)(random);
    }
}

TEST(Numbers, FormatterWritesTheCLibrarysBytes)
{
#if defined(_WIN32)
    GTEST_SKIP() << "the reference is the GNU C library: the Windows runtime writes the sign of a NaN and reads a "
                    "lone sign differently (the Windows suite compares saves with the Linux build's instead)";
#endif
    ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
    std::mt19937_64 random(16);
    std::uniform_int_distribution<int> integer(INT32_MIN, INT32_MAX);
    char ours[kWriterTextSize];
    char theirs[kWriterTextSize];
    for (int i = 0; i < 300000; i++) {
        double a = RandomDouble(random), b = RandomDouble(random), c = RandomDouble(random);
        int d = i % 3 == 0 ? integer(random) : (int)(random() % 1000);
        SCOPED_TRACE(testing::Message() << i << ": " << a << " " << b << " " << c << " " << d);
        int32_t length = FormatText(ours, sizeof ours, "\r\n%%ADD%dC,%fX%f*%%", d, a, b);
        int printed = std::snprintf(theirs, sizeof theirs, "\r\n%%ADD%dC,%fX%f*%%", d, a, b);
        if (printed >= (int)sizeof theirs) {
            EXPECT_EQ(length, -1);  // too long for a piece
        } else {
            ASSERT_EQ(std::string(ours, (size_t)std::max(length, 0)), theirs);
        }
        length = FormatText(ours, sizeof ours, "X%.0fY%.0fI%.0fJ%.0fD0%d*", a, b, c, -a, d);
        printed = std::snprintf(theirs, sizeof theirs, "X%.0fY%.0fI%.0fJ%.0fD0%d*", a, b, c, -a, d);
        if (printed >= (int)sizeof theirs) {
            EXPECT_EQ(length, -1);
        } else {
            ASSERT_EQ(std::string(ours, (size_t)std::max(length, 0)), theirs);
        }
    }
}

// Whole numbers round in the current rounding mode, as the C library's print does: near the
// limits where doubles stop having fractions (2^52, 2^53), around ties, and at every length of
// digits, where the digits are made in groups of eight.
TEST(Numbers, WholeNumbersFollowTheRoundingMode)
{
#if defined(_WIN32)
    GTEST_SKIP() << "the reference is the GNU C library";
#endif
    std::vector<double> values = {0.5, 1.5, 2.5, -0.5, -1.5, -0.3, 0.3, -0.0, 0.49999999999999994,
                                  4503599627370495.5, -4503599627370495.5, 4503599627370496.0, 9007199254740991.0,
                                  -9007199254740991.0, 9007199254740992.0, 123456.7, -123456.2};
    for (double power = 1.0; power < 1e16; power *= 10.0) {
        values.insert(values.end(), {power - 1.0, power, power + 1.0, -power, 7.0 * power + 0.5});
    }
    const int modes[] = {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO};
    char ours[kWriterTextSize];
    char theirs[kWriterTextSize];
    for (int mode : modes) {
        ASSERT_EQ(std::fesetround(mode), 0);
        for (double value : values) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << ": " << value);
            int32_t length = FormatText(ours, sizeof ours, "X%.0f", value);
            std::snprintf(theirs, sizeof theirs, "X%.0f", value);
            EXPECT_EQ(std::string(ours, (size_t)std::max(length, 0)), theirs);
        }
    }
    std::fesetround(FE_TONEAREST);
}

TEST(Numbers, FormatterLimits)
{
    char buffer[8];
    EXPECT_EQ(FormatText(buffer, sizeof buffer, "%d%%", 123456), 7);
    EXPECT_STREQ(buffer, "123456%");
    EXPECT_EQ(FormatText(buffer, sizeof buffer, "%d%%x", 123456), -1);  // no room for the zero
    EXPECT_EQ(FormatText(buffer, sizeof buffer, "%f", 1e300), -1);
    // An empty format, passed through a variable so that the compilers' format checks let it be.
    const char* empty = "";
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
    EXPECT_EQ(FormatText(buffer, sizeof buffer, empty), 0);
#pragma GCC diagnostic pop
    EXPECT_STREQ(buffer, "");
}

// Number text as the readers collect it: signs, digits, points and exponents in any order.
std::string RandomNumberText(std::mt19937_64& random)
{
    const char alphabet[] = "0123456789012345678901234567890123456789..e-+";
    std::string text;
    size_t length = 1 + random() % 24;
    for (size_t i = 0; i < length; i++) text += alphabet[random() % (sizeof alphabet - 1)];
    return text;
}

TEST(Numbers, DecimalValueIsTheCLibrarysValue)
{
#if defined(_WIN32)
    GTEST_SKIP() << "the reference is the GNU C library: the Windows runtime writes the sign of a NaN and reads a "
                    "lone sign differently (the Windows suite compares saves with the Linux build's instead)";
#endif
    ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
    std::mt19937_64 random(61);
    const char* fixed[] = {"", "-", "+", ".", "e5", "-e5", "1e", "1e-", "1.5.5", "--1", "+-1", "-+1", "+1.25",
                           "-0", "0.0000001", "1e308", "1e309", "-1e400", "1e-320", "1e-400", "0.000e999",
                           "123456789012345678901234567890", "00000.00001e-300", "9999e-3", "2.5e+3",
                           "999999999999999", "-999999999999999", "9999999999999999", "12345678901234567", "-000000000000000007"};
    for (const char* text : fixed) {
        double expected = std::strtod(text, nullptr);
        double value = DecimalValue(text);
        EXPECT_EQ(std::memcmp(&value, &expected, sizeof value), 0) << text << ": " << value << " " << expected;
    }
    for (int i = 0; i < 300000; i++) {
        std::string text = RandomNumberText(random);
        double expected = std::strtod(text.c_str(), nullptr);
        double value = DecimalValue(text.c_str());
        ASSERT_EQ(std::memcmp(&value, &expected, sizeof value), 0) << text << ": " << value << " " << expected;
    }
}

// The number reader's words: up to 20 characters in a cleared block of 21 bytes. Whole numbers of
// every length up to and past the 15 digits that are exact, with and without a sign, and mixed text.
TEST(Numbers, WordValueIsTheCLibrarysValue)
{
#if defined(_WIN32)
    GTEST_SKIP() << "the reference is the GNU C library, as for DecimalValue";
#endif
    ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
    std::mt19937_64 random(62);
    auto check = [](const std::string& text) {
        char block[21] = {};
        std::memcpy(block, text.data(), text.size());
        double expected = std::strtod(block, nullptr);
        double value = WordValue(block, (int32_t)text.size());
        return std::memcmp(&value, &expected, sizeof value) == 0;
    };
    for (const char* text : {"0", "-0", "+0", "7", "-", "+", "--1", "1-", "12345678", "123456789", "000000000000007",
                             "999999999999999", "-999999999999999", "9999999999999999", "+1234567890123456789",
                             "1234:678", "12345678/", "1.5", "-.5", "12345678901e3"}) {
        EXPECT_TRUE(check(text)) << text;
    }
    for (int i = 0; i < 200000; i++) {
        std::string text = i % 3 == 0 ? "" : i % 3 == 1 ? "-" : "+";
        size_t length = 1 + random() % 19;
        for (size_t k = 0; k < length && text.size() < 20; k++) text += (char)('0' + random() % 10);
        // Now and then one character just outside the digits, anywhere in the word.
        if (random() % 4 == 0) text[random() % text.size()] = "/:.e-+"[random() % 6];
        ASSERT_TRUE(check(text)) << text;
        std::string mixed = RandomNumberText(random);
        if (mixed.size() <= 20) {
            ASSERT_TRUE(check(mixed)) << mixed;
        }
    }
}

// A host that sets a locale with a decimal comma reads and writes the same as any other.
TEST(Numbers, ACommaLocaleChangesNothing)
{
    const std::string source =
        "%FSLAX24Y24*%%MOIN*%%AMPAD*1,1,0.25,0.1,0*%\n%ADD10C,0.5*%\n%ADD11R,0.0625X0.125*%\n%ADD12PAD*%\n"
        "%SFA1.5B0.5*%\nG54D10*X100Y200D03*G54D11*X300Y-400D03*G54D12*X1000Y1000D03*\nM02*\n";
    std::string path = fixture::WriteTemp(source);
    auto convert = [&]() {
        PelDrawing drawing = {};
        pelInitDrawing(&drawing);
        EXPECT_EQ(fixture::LoadInto(&drawing, path), 1);
        std::string out = fixture::TempPath();
        EXPECT_EQ(SaveDrawing(&drawing, out.c_str()), 1);
        pelFreeDrawing(&drawing);
        return fixture::ReadFile(out);
    };
    ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
    std::string plain = convert();
    ASSERT_NE(plain.find("%ADD10C,50.000000*%"), std::string::npos) << plain;

    const char* comma = nullptr;
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "nl_NL.UTF-8"}) {
        if (std::setlocale(LC_ALL, name) != nullptr && std::localeconv()->decimal_point[0] == ',') {
            comma = name;
            break;
        }
    }
    if (!comma) {
        std::setlocale(LC_ALL, "C");
        GTEST_SKIP() << "no locale with a decimal comma is installed (scripts/deps.sh makes one)";
    }
    std::string underComma = convert();
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(underComma, plain) << comma;
}

}  // namespace

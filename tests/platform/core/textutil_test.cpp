/*
 * Checks Trim, StrToInt and IntToStr, the first two against tables of inputs and results. A table
 * row becomes a test of its own, named by the row's first field, so within a table these names
 * have to differ and may hold only letters, digits and underscores. Texts that StrToInt must
 * refuse have to raise EConvertError with the exact Japanese message.
 */
#include "platform/core/exceptions.h"
#include "platform/core/textutil.h"

#include <gtest/gtest.h>

namespace {

struct TrimCase {
    const char* name;
    std::string input;
    std::string expected;
};

class TrimTest : public testing::TestWithParam<TrimCase> {};

TEST_P(TrimTest, RemovesBytesUpTo32AtBothEnds)
{
    EXPECT_EQ(Trim(GetParam().input), GetParam().expected);
}

// The inner blank of "a b" survives, as only the ends are cut. The 0x7f literal is split in two
// because "\x7fa" would be read as one hex escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrimTest,
    testing::Values(TrimCase{"Empty", "", ""}, TrimCase{"OnlyBlanks", "   ", ""},
                    TrimCase{"ControlBytesBothEnds", " \t\r\n a b \x01\x1f", "a b"},
                    TrimCase{"SpaceBothEnds", "\x20x\x20", "x"},
                    TrimCase{"ByteAfterSpaceStays", "\x21x", "\x21x"},
                    // U+3000, the double-byte blank, is no byte <= 32.
                    TrimCase{"IdeographicSpaceStays", "\u3000x\u3000", "\u3000x\u3000"},
                    TrimCase{"DeleteByteStays",
                             "\x7f"
                             "a",
                             "\x7f"
                             "a"}),
    [](const auto& info) { return std::string(info.param.name); });

struct IntCase {
    const char* name;
    std::string text;
    bool valid;
    // Compared only when valid is true; refused rows carry 0 as a filler.
    int32_t value;
};

class StrToIntTest : public testing::TestWithParam<IntCase> {};

TEST_P(StrToIntTest, TakesSignAndDecimalDigitsOnly)
{
    const IntCase& c = GetParam();
    if (c.valid) {
        EXPECT_EQ(StrToInt(c.text), c.value);
        return;
    }
    // FAIL leaves the test when nothing is thrown. An exception of another type passes this catch
    // and is reported by gtest as a failure.
    try {
        StrToInt(c.text);
        FAIL() << "accepted '" << c.text << "'";
    } catch (const EConvertError& error) {
        EXPECT_EQ(error.Message, "'" + c.text + "' は整数ではありません");
    }
}

// The range is checked at both edges: 2147483648 must be refused rather than wrap to a negative
// number, while -2147483648 is valid although its magnitude does not fit int32_t.
INSTANTIATE_TEST_SUITE_P(
    Cases, StrToIntTest,
    testing::Values(IntCase{"Zero", "0", true, 0}, IntCase{"LeadingZeros", "007", true, 7},
                    IntCase{"PlusSign", "+5", true, 5}, IntCase{"MinusSign", "-1", true, -1},
                    IntCase{"Largest", "2147483647", true, 2147483647},
                    IntCase{"Smallest", "-2147483648", true, INT32_MIN},
                    IntCase{"OneAboveLargest", "2147483648", false, 0},
                    IntCase{"OneBelowSmallest", "-2147483649", false, 0},
                    IntCase{"Empty", "", false, 0}, IntCase{"SignAlone", "+", false, 0},
                    IntCase{"MinusAlone", "-", false, 0}, IntCase{"TwoSigns", "+-5", false, 0},
                    IntCase{"InnerSpace", "1 2", false, 0},
                    IntCase{"LeadingSpace", " 12", false, 0},
                    IntCase{"HexPrefix", "0x10", false, 0}, IntCase{"DollarHex", "$10", false, 0},
                    IntCase{"Exponent", "1e3", false, 0}, IntCase{"Letters", "abc", false, 0},
                    IntCase{"FullWidthDigits", "１２", false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IntToStr, PlainDecimalDigits)
{
    EXPECT_EQ(IntToStr(0), "0");
    EXPECT_EQ(IntToStr(65535), "65535");
    EXPECT_EQ(IntToStr(-12), "-12");
}

} // namespace

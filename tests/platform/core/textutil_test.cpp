#include "platform/core/exceptions.h"
#include "platform/core/textutil.h"

#include <gtest/gtest.h>

namespace {

struct TrimCase {
    std::string input;
    std::string expected;
};

void PrintTo(const TrimCase& c, std::ostream* os)
{
    *os << '"' << c.input << '"';
}

class TrimTest : public testing::TestWithParam<TrimCase> {};

TEST_P(TrimTest, RemovesBytesUpTo32AtBothEnds)
{
    EXPECT_EQ(Trim(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, TrimTest,
                         testing::Values(TrimCase{"", ""}, TrimCase{"   ", ""},
                                         TrimCase{" \t\r\n a b \x01\x1f", "a b"},
                                         TrimCase{"\x20x\x20", "x"}, TrimCase{"\x21x", "\x21x"},
                                         // U+3000, the double-byte blank, is no byte <= 32.
                                         TrimCase{"\u3000x\u3000", "\u3000x\u3000"},
                                         TrimCase{"\x7f"
                                                  "a",
                                                  "\x7f"
                                                  "a"}));

struct IntCase {
    std::string text;
    bool valid;
    int32_t value;
};

void PrintTo(const IntCase& c, std::ostream* os)
{
    *os << '"' << c.text << '"';
}

class StrToIntTest : public testing::TestWithParam<IntCase> {};

TEST_P(StrToIntTest, TakesSignAndDecimalDigitsOnly)
{
    const IntCase& c = GetParam();
    if (c.valid) {
        EXPECT_EQ(StrToInt(c.text), c.value);
        return;
    }
    try {
        StrToInt(c.text);
        FAIL() << "accepted '" << c.text << "'";
    } catch (const EConvertError& error) {
        EXPECT_EQ(error.Message, "'" + c.text + "' は整数ではありません");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StrToIntTest,
    testing::Values(IntCase{"0", true, 0}, IntCase{"007", true, 7}, IntCase{"+5", true, 5},
                    IntCase{"-1", true, -1}, IntCase{"2147483647", true, 2147483647},
                    IntCase{"-2147483648", true, INT32_MIN}, IntCase{"2147483648", false, 0},
                    IntCase{"-2147483649", false, 0}, IntCase{"", false, 0}, IntCase{"+", false, 0},
                    IntCase{"-", false, 0}, IntCase{"+-5", false, 0}, IntCase{"1 2", false, 0},
                    IntCase{" 12", false, 0}, IntCase{"0x10", false, 0}, IntCase{"$10", false, 0},
                    IntCase{"1e3", false, 0}, IntCase{"abc", false, 0}, IntCase{"１２", false, 0}));

TEST(IntToStr, PlainDecimalDigits)
{
    EXPECT_EQ(IntToStr(0), "0");
    EXPECT_EQ(IntToStr(65535), "65535");
    EXPECT_EQ(IntToStr(-12), "-12");
}

} // namespace

/*
 * Checks how typed text becomes a stat value, in two separate steps. ParseStatValue trims the text
 * and converts it, raising EConvertError if it is not a whole 32-bit number; IsValidStatValue then
 * decides whether the number is in range. A number can therefore parse and still be invalid.
 */
#include "savedata/statvalue.h"

#include "platform/core/exceptions.h"

#include <gtest/gtest.h>

namespace {

struct Typed {
    const char* name;
    const char* text;
    int32_t value;
    bool valid;
};

class StatValueTyped : public testing::TestWithParam<Typed> {};

TEST_P(StatValueTyped, ParsesTrimmedWholeNumberAndChecksRange)
{
    const Typed& c = GetParam();
    const int32_t value = ParseStatValue(c.text);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(IsValidStatValue(value), c.valid);
}

// The accepted range runs from 0 to 999: 1000 and -1 parse to their own values and fail the second
// step.
INSTANTIATE_TEST_SUITE_P(
    Values, StatValueTyped,
    testing::Values(Typed{"Zero", "0", 0, true}, Typed{"Largest", "999", 999, true},
                    Typed{"LeadingSpace", " 12", 12, true}, Typed{"PlusSign", "+5", 5, true},
                    Typed{"LeadingZeros", "007", 7, true},
                    Typed{"TabAndNewline", "\t42\n", 42, true},
                    Typed{"OneAboveRange", "1000", 1000, false}, Typed{"Negative", "-1", -1, false},
                    Typed{"Past16Bits", "65536", 65536, false},
                    Typed{"Smallest32Bit", "-2147483648", INT32_MIN, false}),
    [](const auto& info) { return std::string(info.param.name); });

struct NotANumber {
    const char* name;
    const char* text;
    const char* message;
};

class StatValueRefused : public testing::TestWithParam<NotANumber> {};

TEST_P(StatValueRefused, RaisesTheConversionErrorNamingTheTrimmedText)
{
    try {
        ParseStatValue(GetParam().text);
        // Reached when nothing was thrown. An exception of another type passes the handler and
        // fails the test as well.
        FAIL() << "no error for '" << GetParam().text << "'";
    } catch (const EConvertError& error) {
        EXPECT_EQ(error.Message, GetParam().message);
    }
}

// The message quotes the trimmed text, so three blanks give ''. 2147483648 is one above the
// largest 32-bit value and is refused like a non-number.
INSTANTIATE_TEST_SUITE_P(
    Texts, StatValueRefused,
    testing::Values(NotANumber{"Empty", "", "'' は整数ではありません"},
                    NotANumber{"OnlyBlanks", "   ", "'' は整数ではありません"},
                    NotANumber{"LettersTrimmed", " abc ", "'abc' は整数ではありません"},
                    NotANumber{"InnerSpace", "1 2", "'1 2' は整数ではありません"},
                    NotANumber{"Decimal", "12.0", "'12.0' は整数ではありません"},
                    NotANumber{"Past32Bits", "2147483648", "'2147483648' は整数ではありません"},
                    NotANumber{"FullWidthDigits", "１２", "'１２' は整数ではありません"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

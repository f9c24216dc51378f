#include "savedata/statvalue.h"

#include "platform/core/exceptions.h"

#include <gtest/gtest.h>

namespace {

struct Typed {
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

INSTANTIATE_TEST_SUITE_P(Values, StatValueTyped,
                         testing::Values(Typed{"0", 0, true}, Typed{"999", 999, true},
                                         Typed{" 12", 12, true}, Typed{"+5", 5, true},
                                         Typed{"007", 7, true}, Typed{"\t42\n", 42, true},
                                         Typed{"1000", 1000, false}, Typed{"-1", -1, false},
                                         Typed{"65536", 65536, false},
                                         Typed{"-2147483648", INT32_MIN, false}));

struct NotANumber {
    const char* text;
    const char* message;
};

class StatValueRefused : public testing::TestWithParam<NotANumber> {};

TEST_P(StatValueRefused, RaisesTheConversionErrorNamingTheTrimmedText)
{
    try {
        ParseStatValue(GetParam().text);
        FAIL() << "no error for '" << GetParam().text << "'";
    } catch (const EConvertError& error) {
        EXPECT_EQ(error.Message, GetParam().message);
    }
}

INSTANTIATE_TEST_SUITE_P(Texts, StatValueRefused,
                         testing::Values(NotANumber{"", "'' は整数ではありません"},
                                         NotANumber{"   ", "'' は整数ではありません"},
                                         NotANumber{" abc ", "'abc' は整数ではありません"},
                                         NotANumber{"1 2", "'1 2' は整数ではありません"},
                                         NotANumber{"12.0", "'12.0' は整数ではありません"},
                                         NotANumber{"2147483648",
                                                    "'2147483648' は整数ではありません"},
                                         NotANumber{"１２", "'１２' は整数ではありません"}));

} // namespace

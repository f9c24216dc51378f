/*
 * Runs argument lists through WithoutQtOptions and QtOptionValue, then checks how QtArguments adds
 * a chosen platform to such a list. Table rows hold only what follows the program's name; Program
 * puts that name in front of both the input and the expected remainder, so it must survive the
 * removal. The last test also checks the argv form that the list is handed out in.
 */
#include "platform/gui/display.h"
#include "platform/gui/qtoptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Arguments = std::vector<std::string>;

struct OptionsCase {
    const char* name;
    Arguments arguments;  // after the program's name
    Arguments own;        // what is left for the program
    const char* platform; // -platform's value, or nullptr for none
    const char* display;  // -display's value, or nullptr for none
};

void PrintTo(const OptionsCase& c, std::ostream* os)
{
    *os << c.name;
}

class QtOptionsTest : public testing::TestWithParam<OptionsCase> {};

Arguments Program(const Arguments& rest)
{
    Arguments arguments{"velmo_e"};
    arguments.insert(arguments.end(), rest.begin(), rest.end());
    return arguments;
}

// Keeps an option that is absent apart from one given with an empty value: nullptr becomes an
// empty optional, while "" would become a present, empty string.
std::optional<std::string> Given(const char* value)
{
    return value ? std::optional<std::string>(value) : std::nullopt;
}

TEST_P(QtOptionsTest, AreTakenOutWithTheirValues)
{
    const OptionsCase& c = GetParam();
    // With "-platform offscreen -platform xcb" both pairs go, leaving the bare program name, yet
    // the value asked for is the later "xcb".
    EXPECT_EQ(WithoutQtOptions(Program(c.arguments)), Program(c.own));
    EXPECT_EQ(QtOptionValue(Program(c.arguments), "platform"), Given(c.platform));
    EXPECT_EQ(QtOptionValue(Program(c.arguments), "display"), Given(c.display));
}

INSTANTIATE_TEST_SUITE_P(
    Lines, QtOptionsTest,
    testing::Values(
        OptionsCase{"None", {"SLOT1.asd"}, {"SLOT1.asd"}, nullptr, nullptr},
        OptionsCase{
            "DisplayBeforeAFile", {"-display", ":7", "SLOT1.asd"}, {"SLOT1.asd"}, nullptr, ":7"},
        OptionsCase{"PlatformWithTwoDashes",
                    {"--platform", "xcb", "--version"},
                    {"--version"},
                    "xcb",
                    nullptr},
        OptionsCase{
            "StyleBesideHelp", {"-style", "Fusion", "--help"}, {"--help"}, nullptr, nullptr},
        OptionsCase{"StyleJoinedToItsValue",
                    {"-style=Fusion", "-stylesheet=a.qss", "x.asd"},
                    {"x.asd"},
                    nullptr,
                    nullptr},
        OptionsCase{"WindowGeometryTitleAndFlags",
                    {"-qwindowgeometry", "400x300+10+10", "-qwindowtitle", "T", "-reverse",
                     "-nograb", "x.asd"},
                    {"x.asd"},
                    nullptr,
                    nullptr},
        // A value is taken whatever it looks like, as Qt takes it.
        OptionsCase{"ValueThatLooksLikeAnOption",
                    {"-name", "--help", "x.asd"},
                    {"x.asd"},
                    nullptr,
                    nullptr},
        OptionsCase{
            "LastOneCounts", {"-platform", "offscreen", "-platform", "xcb"}, {}, "xcb", nullptr},
        OptionsCase{
            "OptionOfTheProgramStays", {"--version", "-x"}, {"--version", "-x"}, nullptr, nullptr},
        OptionsCase{
            "PlatformWithEqualsIsNotQts", {"-platform=xcb"}, {"-platform=xcb"}, nullptr, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(QtArgumentsTest, ThePlatformChosenGoesInAsQtsOption)
{
    QtArguments chosen(Program({"SLOT1.asd"}), "xcb");
    // The pair goes in right behind the program's name and ahead of the file, so "xcb" lands at
    // index 2.
    EXPECT_EQ(chosen.Remaining(), Program({"-platform", "xcb", "SLOT1.asd"}));
    ASSERT_EQ(chosen.count(), 4);
    // An argv array ends in a null pointer: the four arguments fill 0 to 3, so index 4 must be
    // null.
    EXPECT_EQ(chosen.values()[4], nullptr);
    EXPECT_EQ(std::string(chosen.values()[2]), "xcb");

    // An empty choice adds no option, so the pair already on the line stays as it was.
    QtArguments theUsers(Program({"-platform", "offscreen"}), "");
    EXPECT_EQ(theUsers.Remaining(), Program({"-platform", "offscreen"}));
}

} // namespace

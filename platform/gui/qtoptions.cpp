/*
 * Walks a command line to pick out Qt's own options: one function reads an option's value, the
 * other drops the options. Both strip the dashes with OptionName and use the same table of options
 * with values, so they agree on which arguments are values and step over them.
 */
#include "platform/gui/qtoptions.h"

#include <algorithm>
#include <array>

namespace {

// Those that QGuiApplication, QApplication and the X11 plugin know in Qt 6.
constexpr std::array<std::string_view, 16> WithValue = {
    "platform",
    "platformpluginpath",
    "platformtheme",
    "plugin",
    "qwindowgeometry",
    "geometry",
    "qwindowtitle",
    "title",
    "qwindowicon",
    "icon",
    "session",
    "style",
    "stylesheet",
    "display",
    "name",
    "visual",
};
constexpr std::array<std::string_view, 5> Flags = {"reverse", "testability", "widgetcount",
                                                   "nograb", "dograb"};
// Also given as -NAME=VALUE.
constexpr std::array<std::string_view, 2> WithJoinedValue = {"style", "stylesheet"};

// The option's name without its dashes, or nothing for an argument that is no option.
std::optional<std::string_view> OptionName(std::string_view argument)
{
    if (!argument.starts_with('-'))
        return std::nullopt;
    // "--style" and "-style" both give "style"; a bare "-" or "--" gives an empty name, which no
    // table holds.
    argument.remove_prefix(argument.starts_with("--") ? 2 : 1);
    return argument;
}

bool Among(auto names, std::string_view name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

bool JoinedQtOption(std::string_view name)
{
    // "style=fusion" splits at 5 into the listed "style"; "platform=xcb" matches nothing here and
    // stays with the program.
    const auto equals = name.find('=');
    return equals != std::string_view::npos && Among(WithJoinedValue, name.substr(0, equals));
}

} // namespace

std::optional<std::string> QtOptionValue(const std::vector<std::string>& arguments,
                                         std::string_view name)
{
    std::optional<std::string> value;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::optional<std::string_view> option = OptionName(arguments[i]);
        if (!option || !Among(WithValue, *option))
            continue;
        if (i + 1 < arguments.size() && *option == name)
            value = arguments[i + 1];
        // Steps over another option's value too: in "-title -platform x" the "-platform" is the
        // title, not an option.
        ++i;
    }
    return value;
}

std::vector<std::string> WithoutQtOptions(const std::vector<std::string>& arguments)
{
    std::vector<std::string> kept;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        // The program name at index 0 is kept even if it starts with a dash.
        const std::optional<std::string_view> option =
            i == 0 ? std::nullopt : OptionName(arguments[i]);
        if (option && Among(WithValue, *option))
            ++i; // its value goes with it
        else if (!option || !(Among(Flags, *option) || JoinedQtOption(*option)))
            kept.push_back(arguments[i]);
    }
    return kept;
}

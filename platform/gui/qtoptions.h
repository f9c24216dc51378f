#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Qt's own command-line options (-platform, -display, -style, -qwindowgeometry
// and the rest), each with one dash or two, as QApplication and its platform
// plugins take them out of the arguments.

// The value of Qt's option `name` ("platform", "display"), the last one
// given, or nothing.
std::optional<std::string> QtOptionValue(const std::vector<std::string>& arguments,
                                         std::string_view name);

// The arguments without Qt's options and their values: what the program's own
// command line is when no QApplication is made to take them.
std::vector<std::string> WithoutQtOptions(const std::vector<std::string>& arguments);

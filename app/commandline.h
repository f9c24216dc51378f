#pragma once

#include <optional>
#include <string>
#include <vector>

// What the editor's command line asks for, after Qt has taken its own options.
struct CommandLine {
    // Set when the program is to end at once with this status (help, version,
    // a wrong command line), after writing what follows.
    std::optional<int> exitStatus;
    // For standard output (help, the version) and standard error (a wrong
    // command line, named with the usage line). Texts rather than streams: the
    // window's start makes no stream, whose set-up costs half a megabyte.
    std::string output;
    std::string errors;
    // The save to open, made absolute against the folder the program was
    // started in, as the open-file dialog would give it.
    std::optional<std::string> file;
};

// Reads `velmo_e [FILE]`, `--help` and `--version` from the arguments' bytes
// (the program's name first), without Qt's own options. The file's name keeps
// its bytes, whatever their encoding.
CommandLine ParseCommandLine(const std::vector<std::string>& arguments);

#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

// What the editor's command line asks for, after Qt has taken its own options.
struct CommandLine {
    // Set when the program is to end at once with this status (help, version,
    // a wrong command line); what it had to say has been written by then.
    std::optional<int> exitStatus;
    // The save to open, made absolute against the folder the program was
    // started in, as the open-file dialog would give it.
    std::optional<std::string> file;
};

// Reads `velmo_e [FILE]`, `--help` and `--version` from the arguments' bytes
// (the program's name first), without Qt's own options. Help and version go
// to `out`; a wrong command line is named on `err` with the usage line. The
// file's name keeps its bytes, whatever their encoding.
CommandLine ParseCommandLine(const std::vector<std::string>& arguments, std::ostream& out,
                             std::ostream& err);

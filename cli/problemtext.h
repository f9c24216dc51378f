#pragma once

#include "platform/core/problem.h"

#include <string>

// A problem the core found, in the command line's language: one line naming
// its path, with the system's reason where a call failed. Empty for none.
std::string ProblemText(const Problem& problem);

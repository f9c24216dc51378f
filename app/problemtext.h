#pragma once

#include "platform/core/problem.h"

#include <string>

// A problem the core found, in the window's words: Japanese, naming its
// path; for what failed inside the history, with the system's reason.
// Empty for none.
std::string ProblemWindowText(const Problem& problem);

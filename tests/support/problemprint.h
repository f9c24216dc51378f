#pragma once

#include "platform/core/problem.h"

#include <cstring>
#include <ostream>

// How a test shows a problem the core found, in no front end's words: its
// kind's number, its path and the system's reason.
inline std::ostream& operator<<(std::ostream& os, const Problem& problem)
{
    os << "problem " << static_cast<int>(problem.kind);
    if (!problem.path.empty())
        os << " " << problem.path;
    if (problem.error != 0)
        os << ": " << std::strerror(problem.error);
    return os;
}

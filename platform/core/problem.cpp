#include "platform/core/problem.h"

#include <cerrno>
#include <utility>

Problem SystemProblem(ProblemKind kind, std::string path, int error)
{
    // A zero errno would make strerror() report success inside an error message.
    return {kind, std::move(path), error != 0 ? error : EIO};
}

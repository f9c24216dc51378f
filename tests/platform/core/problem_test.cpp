#include "platform/core/problem.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

// A failure always has a reason to give, even where the call left none.
TEST(SystemProblem, WithoutAnErrnoIsAnInputOutputError)
{
    // With an errno of 0, strerror would describe success, so EIO takes its place; a real value
    // such as ENOSPC has to pass through unchanged.
    EXPECT_EQ(SystemProblem(ProblemKind::CannotRead, "/h", 0).error, EIO);
    EXPECT_EQ(SystemProblem(ProblemKind::CannotRead, "/h", ENOSPC).error, ENOSPC);
}

} // namespace

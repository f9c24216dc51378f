/*
 * Echoes ASAN_OPTIONS from a shell run through UnderStrace and checks that a preset option
 * survives next to the added one.
 */
#include "tests/support/strace.h"
#include "tests/support/testfiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using namespace testing_support;

// The sanitizer options a run was given stay in force under strace.
TEST(UnderStrace, KeepsTheSanitizerOptionsAndTurnsOnlyLeakChecksOff)
{
    if (!StraceUsable())
        GTEST_SKIP() << "strace cannot trace here";
    TempDir dir;
    const std::string out = dir.file("options.txt");
    const char* given = std::getenv("ASAN_OPTIONS");
    // Copied now, since setenv may invalidate the pointer getenv returned.
    const std::string before = given ? given : "";
    ::setenv("ASAN_OPTIONS", "abort_on_error=1", 1);
    // Single quotes leave the variable for the traced shell to expand, not the outer one.
    const int status = RunShell(
        UnderStrace("-e trace=none", "sh -c 'echo \"$ASAN_OPTIONS\"' >" + ShellQuote(out)));
    if (given)
        ::setenv("ASAN_OPTIONS", before.c_str(), 1);
    else
        ::unsetenv("ASAN_OPTIONS");
    // Checked after the restore, because a failed ASSERT returns at once.
    ASSERT_EQ(status, 0);
    const Bytes text = ReadBytes(out);
    EXPECT_EQ(std::string(text.begin(), text.end()), "abort_on_error=1:detect_leaks=0\n");
}

} // namespace

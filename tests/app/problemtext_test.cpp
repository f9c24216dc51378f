/*
 * Checks the window text made for a problem, one table row per kind of problem. Each row pairs a
 * Problem (its kind, mostly a path, sometimes an errno value) with the full expected string, and
 * the single parameterised test compares the two. Only the CannotKeep and CannotRead rows expect
 * the system's reason at the end; other rows carry an errno value too, which shows that it stays
 * out of their text.
 */
#include "app/problemtext.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

struct TextCase {
    // Becomes the test's name suffix, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    Problem problem;
    std::string text; // what the window shows, to the byte
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in TextCase's namespace; a
// failure then prints the row's name.
void PrintTo(const TextCase& c, std::ostream* os)
{
    *os << c.name;
}

class WindowText : public testing::TestWithParam<TextCase> {};

TEST_P(WindowText, IsTheEditorsOwn)
{
    // Compares bytes, so a full-width katakana where a half-width one is expected fails.
    EXPECT_EQ(ProblemWindowText(GetParam().problem), GetParam().text);
}

// The system's reason, as the window gives it after a failure in the history.
std::string Reason()
{
    // Built from strerror because the wording varies with the C library and locale. It is fixed to
    // ENOSPC, so a row that appends it must hold ENOSPC as well.
    return std::string(" (") + std::strerror(ENOSPC) + ")";
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, WindowText,
    testing::Values(TextCase{"NoHome", {ProblemKind::NoHome, {}}, "ﾎｰﾑ ﾌｫﾙﾀﾞが見つかりません"},
                    TextCase{"CannotMakeFolderLeavesOutTheReason",
                             {ProblemKind::CannotMakeFolder, "/h/velmo_e", EACCES},
                             "ﾌｫﾙﾀﾞ /h/velmo_e を作成できません"},
                    TextCase{"FolderIsLink",
                             {ProblemKind::FolderIsLink, "/h/velmo_e"},
                             "ﾌｫﾙﾀﾞ /h/velmo_e はｼﾝﾎﾞﾘｯｸ ﾘﾝｸなので使えません"},
                    TextCase{"NotAFolder",
                             {ProblemKind::NotAFolder, "/h/velmo_e"},
                             "/h/velmo_e はﾌｫﾙﾀﾞではないので使えません"},
                    TextCase{"OthersFolder",
                             {ProblemKind::OthersFolder, "/h/velmo_e"},
                             "ﾌｫﾙﾀﾞ /h/velmo_e は他のﾕｰｻﾞｰのものなので使えません"},
                    TextCase{"CannotChangeAccess",
                             {ProblemKind::CannotChangeAccess, "/h/velmo_e", EPERM},
                             "ﾌｫﾙﾀﾞ /h/velmo_e のｱｸｾｽ権を変更できません"},
                    TextCase{"CannotLock",
                             {ProblemKind::CannotLock, "/s/a.asd", EISDIR},
                             "ﾌｧｲﾙ /s/a.asd をﾛｯｸできません"},
                    TextCase{"CannotMakeLock",
                             {ProblemKind::CannotMakeLock, "/r/velmo_e/AppMutex", EACCES},
                             "ﾛｯｸ ﾌｧｲﾙ /r/velmo_e/AppMutex を作成できません"},
                    TextCase{"CannotOpen",
                             {ProblemKind::CannotOpen, "/s/a.asd", ENOENT},
                             "ﾌｧｲﾙ /s/a.asd は開けません"},
                    TextCase{"CannotKeepGivesTheReason",
                             {ProblemKind::CannotKeep, "/h/history/index", ENOSPC},
                             "元のﾃﾞｰﾀを /h/history/index に保存できません" + Reason()},
                    TextCase{"CannotReadGivesTheReason",
                             {ProblemKind::CannotRead, "/h/history/index", ENOSPC},
                             "履歴 /h/history/index を読み込めません" + Reason()}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

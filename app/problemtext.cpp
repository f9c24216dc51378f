/*
 * Turns a problem found by the core into the one line a window shows for it. The kind picks a
 * Japanese pattern, the path is formatted into it, and two kinds also get the system's error text.
 * No state is kept between calls.
 */
#include "app/problemtext.h"

#include "platform/core/exceptions.h"

#include <cstring>

namespace {

const char* PatternOf(ProblemKind kind)
{
    // There is no default label, so a compiler can warn when a kind has no pattern here.
    switch (kind) {
    case ProblemKind::None: return "";
    case ProblemKind::NoHome: return "ﾎｰﾑ ﾌｫﾙﾀﾞが見つかりません";
    case ProblemKind::CannotMakeFolder: return "ﾌｫﾙﾀﾞ %s を作成できません";
    case ProblemKind::FolderIsLink: return "ﾌｫﾙﾀﾞ %s はｼﾝﾎﾞﾘｯｸ ﾘﾝｸなので使えません";
    case ProblemKind::NotAFolder: return "%s はﾌｫﾙﾀﾞではないので使えません";
    case ProblemKind::OthersFolder: return "ﾌｫﾙﾀﾞ %s は他のﾕｰｻﾞｰのものなので使えません";
    case ProblemKind::CannotChangeAccess: return "ﾌｫﾙﾀﾞ %s のｱｸｾｽ権を変更できません";
    case ProblemKind::CannotLock: return "ﾌｧｲﾙ %s をﾛｯｸできません";
    case ProblemKind::CannotMakeLock: return "ﾛｯｸ ﾌｧｲﾙ %s を作成できません";
    case ProblemKind::CannotOpen: return "ﾌｧｲﾙ %s は開けません";
    case ProblemKind::CannotKeep: return "元のﾃﾞｰﾀを %s に保存できません";
    case ProblemKind::CannotRead: return "履歴 %s を読み込めません";
    case ProblemKind::CannotReadFile: return "ﾌｧｲﾙ %s を読み込めません";
    case ProblemKind::NoBackUpName: return "ﾌｧｲﾙ %s のﾊﾞｯｸｱｯﾌﾟ名を作成できません";
    case ProblemKind::CannotBackUp: return "ﾊﾞｯｸｱｯﾌﾟ %s を作成できません";
    case ProblemKind::NotDurable:
        return "ﾌｧｲﾙ %s は書き込みましたが、停電などで電源が切れると失われることがあります";
    }
    // Reached only by a value that is none of the kinds above; it gives the same empty text as
    // None.
    return "";
}

} // namespace

std::string ProblemWindowText(const Problem& problem)
{
    std::string shown = FormatMessage(PatternOf(problem.kind), problem.path);
    // Only these two kinds use problem.error. The text strerror returns is copied into the string
    // at once, since a later call may overwrite it.
    if (problem.kind == ProblemKind::CannotKeep || problem.kind == ProblemKind::CannotRead)
        shown += std::string(" (") + std::strerror(problem.error) + ")";
    return shown;
}

#include "platform/core/problem.h"

#include "platform/core/exceptions.h"

#include <cerrno>
#include <cstring>
#include <utility>

namespace {

const char* PatternOf(ProblemKind kind)
{
    switch (kind) {
    case ProblemKind::None: return "";
    case ProblemKind::NoHome: return "ﾎｰﾑ ﾌｫﾙﾀﾞが見つかりません";
    case ProblemKind::CannotMakeFolder: return "ﾌｫﾙﾀﾞ %s を作成できません";
    case ProblemKind::FolderIsLink: return "ﾌｫﾙﾀﾞ %s はｼﾝﾎﾞﾘｯｸ ﾘﾝｸなので使えません";
    case ProblemKind::NotAFolder: return "%s はﾌｫﾙﾀﾞではないので使えません";
    case ProblemKind::OthersFolder: return "ﾌｫﾙﾀﾞ %s は他のﾕｰｻﾞｰのものなので使えません";
    case ProblemKind::CannotChangeAccess: return "ﾌｫﾙﾀﾞ %s のｱｸｾｽ権を変更できません";
    case ProblemKind::CannotLock: return "ﾌｧｲﾙ %s をﾛｯｸできません";
    case ProblemKind::CannotOpen: return "ﾌｧｲﾙ %s は開けません";
    case ProblemKind::CannotKeep: return "元のﾃﾞｰﾀを %s に保存できません";
    case ProblemKind::CannotRead: return "履歴 %s を読み込めません";
    case ProblemKind::CannotReadFile: return "ﾌｧｲﾙ %s を読み込めません";
    case ProblemKind::NoBackUpName: return "ﾌｧｲﾙ %s のﾊﾞｯｸｱｯﾌﾟ名を作成できません";
    case ProblemKind::CannotBackUp: return "ﾊﾞｯｸｱｯﾌﾟ %s を作成できません";
    }
    return "";
}

} // namespace

std::string Problem::text() const
{
    std::string shown = FormatMessage(PatternOf(kind), path);
    if (kind == ProblemKind::CannotKeep || kind == ProblemKind::CannotRead)
        shown += std::string(" (") + std::strerror(error) + ")";
    return shown;
}

Problem SystemProblem(ProblemKind kind, std::string path, int error)
{
    return {kind, std::move(path), error != 0 ? error : EIO};
}

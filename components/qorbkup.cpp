#include "components/qorbkup.h"

#include "platform/core/filecopy.h"
#include "platform/core/palette.h"
#include "platform/core/pathsplit.h"
#include "platform/core/textutil.h"

REGISTER_COMPONENT("QOR", TQorBackUpFile);

namespace {
const char* const kNoBackUpSource = "バックアップ対象のファイル名が指定されていません。";
const char* const kWildcard = "ファイル名にワイルドカードが含まれています。";
const char* const kBackUpFailed = "バックアップ処理でエラーが発生しました。";
const char* const kNoRestoreTarget = "復元先のファイル名が指定されていません。";
const char* const kNoRestoreSource = "復元もとのファイル名が指定されていません。";
const char* const kRestoreFailed = "復元処理でエラーが発生しました。";
const char* const kNoDeleteName = "削除するファイル名が指定されていません。";
} // namespace

TQorBackUpFile::TQorBackUpFile(TComponent* Owner) : TComponent(Owner) {}

TQorBackUpFile::~TQorBackUpFile() = default;

bool TQorBackUpFile::BackUp()
{
    const std::string org = Trim(OrgFileName);
    if (org.empty()) {
        ErrMsg = kNoBackUpSource;
        return false;
    }
    if (Trim(BackUpFileName).empty()) {
        // MakeBackUpName has set ErrMsg when it gives nothing.
        BackUpFileName = MakeBackUpName(org);
        if (Trim(BackUpFileName).empty())
            return false;
    }
    if (!CopyFileReplacing(org, Trim(BackUpFileName))) {
        ErrMsg = kBackUpFailed;
        return false;
    }
    return true;
}

bool TQorBackUpFile::Restore()
{
    const std::string org = Trim(OrgFileName);
    const std::string backup = Trim(BackUpFileName);
    if (org.empty()) {
        ErrMsg = kNoRestoreTarget;
        return false;
    }
    if (backup.empty()) {
        ErrMsg = kNoRestoreSource;
        return false;
    }
    if (!CopyFileReplacing(backup, org)) {
        ErrMsg = kRestoreFailed;
        return false;
    }
    return true;
}

bool TQorBackUpFile::DeleteBackUp()
{
    const std::string backup = Trim(BackUpFileName);
    if (backup.empty()) {
        ErrMsg = kNoDeleteName;
        return false;
    }
    DeleteFileQuietly(backup);
    return true;
}

std::string TQorBackUpFile::MakeBackUpName(const std::string& path)
{
    const PathParts parts = SplitPath(path, ActivePathRules());
    if (parts.wildcard) {
        ErrMsg = kWildcard;
        return {};
    }
    std::string joined = parts.drive + parts.directory + parts.name;
    if (joined.empty())
        joined = "~QORBKUP";
    return joined + ".BAK";
}

/*
 * Copies a file to a backup name, copies it back and deletes the backup, working on the public
 * name fields that the caller sets first. Each operation resolves its names through NameInUse,
 * refuses empty ones and leaves the file work to the copy functions. A name that BackUp makes
 * itself stays in BackUpFileName, so a later Restore or DeleteBackUp on the same object finds that
 * file.
 */
#include "components/qorbkup.h"

#include "platform/core/filecopy.h"
#include "platform/core/palette.h"
#include "platform/core/pathsplit.h"
#include "platform/core/textutil.h"

#include <filesystem>

REGISTER_COMPONENT("QOR", TQorBackUpFile);

namespace {
const char* const kNoBackUpSource = "バックアップ対象のファイル名が指定されていません。";
const char* const kWildcard = "ファイル名にワイルドカードが含まれています。";
const char* const kBackUpFailed = "バックアップ処理でエラーが発生しました。";
const char* const kNoRestoreTarget = "復元先のファイル名が指定されていません。";
const char* const kNoRestoreSource = "復元もとのファイル名が指定されていません。";
const char* const kRestoreFailed = "復元処理でエラーが発生しました。";
const char* const kNoDeleteName = "削除するファイル名が指定されていません。";
// Blanks around a name are part of it on this system, so a name that names a
// file as it stands is used as it stands; any other is used trimmed. A name
// of blanks only counts as empty.
std::string NameInUse(const std::string& name)
{
    std::string trimmed = Trim(name);
    if (trimmed.empty() || trimmed == name)
        return trimmed;
    // symlink_status looks at the link itself, so a link whose target is gone still counts as an
    // existing name.
    std::error_code ignored;
    if (std::filesystem::exists(std::filesystem::symlink_status(name, ignored)))
        return name;
    return trimmed;
}
} // namespace

TQorBackUpFile::TQorBackUpFile(TComponent* Owner) : TComponent(Owner) {}

TQorBackUpFile::~TQorBackUpFile() = default;

bool TQorBackUpFile::BackUp()
{
    const std::string org = NameInUse(OrgFileName);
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
    if (!CopyToOwnName(org, NameInUse(BackUpFileName))) {
        ErrMsg = kBackUpFailed;
        return false;
    }
    return true;
}

bool TQorBackUpFile::Restore()
{
    const std::string org = NameInUse(OrgFileName);
    const std::string backup = NameInUse(BackUpFileName);
    if (org.empty()) {
        ErrMsg = kNoRestoreTarget;
        return false;
    }
    if (backup.empty()) {
        ErrMsg = kNoRestoreSource;
        return false;
    }
    // The target here is the user's own file, so it goes through CopyOverSave, which first keeps
    // the old content in the history; BackUp replaces its target without that.
    if (CopyOverSave(backup, org).status != ReplaceStatus::Ok) {
        ErrMsg = kRestoreFailed;
        return false;
    }
    return true;
}

bool TQorBackUpFile::DeleteBackUp()
{
    const std::string backup = NameInUse(BackUpFileName);
    if (backup.empty()) {
        ErrMsg = kNoDeleteName;
        return false;
    }
    // True means only that a name was given: the outcome of the removal is not known here.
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
    // The extension is dropped, so "/games/save.dat" becomes "/games/save.BAK".
    std::string joined = parts.drive + parts.directory + parts.name;
    // Without drive, folder and name the result would be a bare ".BAK".
    if (joined.empty())
        joined = "~QORBKUP";
    return joined + ".BAK";
}

/*
 * Turns a problem reported by the core into one sentence in the user's language. The kind picks
 * the sentence; the path and, where a system call failed, the reason from Cause fill its
 * placeholders.
 */
#include "cli/problemtext.h"

#include "cli/messages.h"

#include <cerrno>

std::string ProblemText(const Problem& problem)
{
    const std::string& path = problem.path;
    // An error of 0 means that no call failed, and the cause then stays empty instead of wording a
    // success.
    const std::string cause = problem.error != 0 ? Cause(problem.error) : std::string();
    switch (problem.kind) {
    case ProblemKind::None: return {};
    case ProblemKind::NoHome: return Tr("no home folder can be found");
    case ProblemKind::CannotMakeFolder: return Tr("cannot make the folder %1: %2", {path, cause});
    case ProblemKind::FolderIsLink:
        return Tr("the folder %1 is a symbolic link, so it is not used", {path});
    case ProblemKind::NotAFolder: return Tr("%1 is not a folder, so it is not used", {path});
    case ProblemKind::OthersFolder:
        return Tr("the folder %1 belongs to another user, so it is not used", {path});
    case ProblemKind::CannotChangeAccess:
        return Tr("cannot change the access rights of the folder %1: %2", {path, cause});
    case ProblemKind::CannotLock: return Tr("cannot lock the file %1: %2", {path, cause});
    case ProblemKind::CannotMakeLock: return Tr("cannot make the lock file %1: %2", {path, cause});
    case ProblemKind::CannotOpen:
        // The system's words for EINVAL, an invalid argument, would tell the user nothing about
        // the file, so this one error gets its own.
        return Tr("cannot open %1: %2",
                  {path, problem.error == EINVAL ? Tr("not a regular file") : cause});
    case ProblemKind::CannotKeep: return Tr("cannot keep the old content in %1: %2", {path, cause});
    case ProblemKind::CannotRead: return Tr("cannot read the history at %1: %2", {path, cause});
    case ProblemKind::CannotReadFile: return Tr("cannot read %1: %2", {path, cause});
    case ProblemKind::NoBackUpName: return Tr("no backup can be named after %1", {path});
    case ProblemKind::CannotBackUp: return Tr("cannot make the backup %1: %2", {path, cause});
    // Unlike the sentences that begin with "cannot", this one tells of a write that was done; the
    // cause belongs to the sync of the folder.
    case ProblemKind::NotDurable:
        return Tr("%1 is written, but its folder could not be synced (%2), so it may not outlast "
                  "a power cut",
                  {path, cause});
    }
    // Reached only by a value that has no case above.
    return {};
}

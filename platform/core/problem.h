#pragma once

#include <string>

// Why the core could not do what it was asked, for each front end to word in
// its own language (app/problemtext.h, cli/problemtext.h): what happened, the
// path it concerns and, where a system call failed, its errno.
enum class ProblemKind {
    None,
    NoHome,             // no home folder to put the editor's folders in; no path
    CannotMakeFolder,   // the folder could not be made or looked at
    FolderIsLink,       // a symbolic link stands where the folder should be
    NotAFolder,         // something else stands there
    OthersFolder,       // the folder belongs to another user
    CannotChangeAccess, // the folder's rights could not be narrowed to the user's
    CannotLock,         // path: the save whose lock could not be had
    CannotMakeLock,     // path: the lock file that could not be made
    CannotOpen,         // path: the file as it was named
    CannotKeep,         // path: where in the history the old content could not go
    CannotRead,         // path: what of the history could not be read
    CannotReadFile,     // path: a file that was opened but could not be read
    NoBackUpName,       // path: the save whose name gives no backup's name
    CannotBackUp,       // path: the backup that could not be made
    NotDurable,         // path: a file put in place whose folder could not be synced,
                        // so it may not outlast a power cut
};

struct Problem {
    ProblemKind kind = ProblemKind::None;
    std::string path;
    int error = 0; // errno, where a system call failed

    explicit operator bool() const { return kind != ProblemKind::None; }
};

// A problem of a failed system call: `error` is its errno, EIO where the
// call left none.
Problem SystemProblem(ProblemKind kind, std::string path, int error);

#pragma once

#include <string>

// Why the core could not do what it was asked, for each front end to word in
// its own language: what happened, the path it concerns and, where a system
// call failed, its errno. The window shows text(); the command line words
// each kind itself.
enum class ProblemKind {
    None,
    NoHome,             // no home folder to put the editor's folders in; no path
    CannotMakeFolder,   // the folder could not be made or looked at
    FolderIsLink,       // a symbolic link stands where the folder should be
    NotAFolder,         // something else stands there
    OthersFolder,       // the folder belongs to another user
    CannotChangeAccess, // the folder's rights could not be narrowed to the user's
    CannotLock,         // path: the save whose lock could not be had
    CannotOpen,         // path: the file as it was named
    CannotKeep,         // path: where in the history the old content could not go
    CannotRead,         // path: what of the history could not be read
    CannotReadFile,     // path: a file that was opened but could not be read
    NoBackUpName,       // path: the save whose name gives no backup's name
    CannotBackUp,       // path: the backup that could not be made
};

struct Problem {
    ProblemKind kind = ProblemKind::None;
    std::string path;
    int error = 0; // errno, where a system call failed

    explicit operator bool() const { return kind != ProblemKind::None; }

    // The window's text: Japanese, naming the path; for what failed inside
    // the history, with the system's reason.
    std::string text() const;
};

// A problem of a failed system call: `error` is its errno, EIO where the
// call left none.
Problem SystemProblem(ProblemKind kind, std::string path, int error);

#pragma once

#include "platform/core/newfile.h"
#include "platform/core/problem.h"

#include <functional>
#include <optional>
#include <string>

// The editor's own folders in the user's home, one place for all who keep
// per-user files. Each is found from the environment (the XDG base directory
// variables), made with mode 0700 when missing and mended to 0700 when it is
// the user's own folder with wider rights. One that is a link, no folder, or
// someone else's is refused: nothing of ours is kept there.
enum class UserFolderKind {
    Config,  // $XDG_CONFIG_HOME/velmo_e or ~/.config/velmo_e: window placement
    State,   // $XDG_STATE_HOME/velmo_e or ~/.local/state/velmo_e: kept copies of saves
    Runtime, // $XDG_RUNTIME_DIR/velmo_e, or ~/.cache/velmo_e where there is no
             // runtime folder private to the user: locks and sockets
};

struct UserFolder {
    std::string path; // empty when the folder cannot be had
    Problem problem;  // then why, naming the folder

    explicit operator bool() const { return !path.empty(); }
};

// The folder of `kind`, made or mended as needed. A refusal is also handed,
// once per folder and process, to the front end's teller.
UserFolder FindUserFolder(UserFolderKind kind);

// Each front end words the refusals in its own language: `tell` is handed
// each refusal's problem (an empty one tells nobody). Set before any folder
// is looked for.
void SetFolderProblemTeller(std::function<void(const Problem& problem)> tell);

// A folder of ours inside the open folder `parent`, judged by the same rules:
// made with mode 0700 when missing and `make` holds, mended to 0700, refused
// when it is a link, no folder or someone else's. `shown` names it in the
// problem.
struct PrivateFolder {
    std::optional<OpenFolder> folder; // none when refused, missing or not opened
    bool made = false;                // it was made now
    Problem problem;                  // a refusal, naming the folder
    int error = 0;                    // errno when it could not be made or opened
};

PrivateFolder OpenPrivateFolder(int parent, const std::string& name, const std::string& shown,
                                bool make);

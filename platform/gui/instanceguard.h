#pragma once

#include <string>

// Takes the lock `name` in the user's private runtime folder, without waiting,
// and keeps it until this process ends (the kernel drops it then). Returns
// false when another process holds it. When no lock can be made at all (no
// private folder, nothing writable) the copy runs unguarded and true comes back.
bool ClaimSingleInstance(const std::string& name);

#pragma once

#include "platform/core/savefinder.h"

#include <iosfwd>

// velmo_e-stats find: the saves that `search` finds, newest first, each with
// its path, size, time and where it was found. Returns 0 when it found one,
// 1 when none.
int Find(const SaveSearch& search, bool json, std::ostream& out, std::ostream& err);

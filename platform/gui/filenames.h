#pragma once

#include <QString>

#include <optional>
#include <string>

class QUrl;

// File names are the system's bytes, in whatever encoding they were made;
// Qt holds text. These cross between the two without losing a byte.

// The name of the local file a URL stands for (as a drop gives it), byte for
// byte as its percent-encoding spells it, or nothing for a URL of another kind.
std::optional<std::string> LocalFileName(const QUrl& url);

// A name for people to read: as UTF-8 where it is that, else as Shift-JIS
// where it is that (names from the game's own systems), else UTF-8 with a
// replacement character for what is no text.
QString ReadableFileName(const std::string& name);

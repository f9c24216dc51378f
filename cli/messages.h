#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

// The command line's texts, in the user's language: English in the code,
// their counterparts in the message catalogue (po/), chosen by the locale's
// messages category as gettext chooses them. Placeholders are numbered,
// "%1" to "%9", because other languages put them in another order; "%%" is
// a percent sign.
//
//   UseMessageCatalogue();             once, first thing in main
//   err << Tr("cannot open %1: %2", {path, Cause(errno)}) << '\n';
//
// xgettext finds the texts by the names Tr and ForCatalogue (first
// argument) and TrN (first two).

// Takes the locale from the environment and the catalogue from
// share/locale beside the program's bin folder, where it is installed and
// where the build puts it.
void UseMessageCatalogue();

// Marks a text for the catalogue that is translated later, by Tr.
constexpr const char* ForCatalogue(const char* english)
{
    return english;
}

std::string Tr(const char* english, std::initializer_list<std::string> arguments = {});

// For a count: the singular or the plural form of the user's language, "%1"
// being the count.
std::string TrN(const char* singular, const char* plural, uint64_t count,
                std::initializer_list<std::string> more = {});

// What a failure of the system with `error` (an errno) means, in words of
// the user's language: "no such file".
std::string Cause(int error);

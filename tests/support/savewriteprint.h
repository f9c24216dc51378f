/*
 * Gives GoogleTest one PrintTo overload for each status enum. It finds them through the enum's
 * type, so an overload has to stay in the namespace that holds its enum. A named value returns
 * from its case at once, and any other value reaches the default, which writes the number. The
 * functions are inline because several sources of one test program may include this header.
 */
#pragma once

#include "savewrite/restore.h"
#include "savewrite/savewrite.h"

#include <ostream>

// How a failing test names a write's or a restore's status, instead of its
// bytes. A status added later shows as its number until it is named here.

inline void PrintTo(SaveWriteStatus status, std::ostream* os)
{
    switch (status) {
    case SaveWriteStatus::Written: *os << "Written"; return;
    case SaveWriteStatus::Busy: *os << "Busy"; return;
    case SaveWriteStatus::NoLock: *os << "NoLock"; return;
    case SaveWriteStatus::OwnBackUpName: *os << "OwnBackUpName"; return;
    case SaveWriteStatus::GameRunning: *os << "GameRunning"; return;
    case SaveWriteStatus::CannotOpen: *os << "CannotOpen"; return;
    case SaveWriteStatus::CannotRead: *os << "CannotRead"; return;
    case SaveWriteStatus::ChangedSinceLoad: *os << "ChangedSinceLoad"; return;
    case SaveWriteStatus::TooShort: *os << "TooShort"; return;
    case SaveWriteStatus::NoCopy: *os << "NoCopy"; return;
    case SaveWriteStatus::CannotReplace: *os << "CannotReplace"; return;
    case SaveWriteStatus::Moved: *os << "Moved"; return;
    case SaveWriteStatus::CannotWrite: *os << "CannotWrite"; return;
    case SaveWriteStatus::Torn: *os << "Torn"; return;
    case SaveWriteStatus::NotDurable: *os << "NotDurable"; return;
    // With a default here the compiler's -Wswitch stays silent about an enumerator that has no
    // case, so the gap shows only in test output: an unnamed status of value 40 prints
    // "SaveWriteStatus 40".
    default: *os << "SaveWriteStatus " << static_cast<int>(status); return;
    }
}

// The alias Status is local to the function, so the same short name can stand for another enum in
// the next overload.
inline void PrintTo(RestoreSource::Status status, std::ostream* os)
{
    using Status = RestoreSource::Status;
    switch (status) {
    case Status::Read: *os << "Read"; return;
    case Status::Missing: *os << "Missing"; return;
    case Status::NotPlain: *os << "NotPlain"; return;
    case Status::NotYours: *os << "NotYours"; return;
    case Status::CannotRead: *os << "CannotRead"; return;
    case Status::TooShort: *os << "TooShort"; return;
    case Status::TooLarge: *os << "TooLarge"; return;
    case Status::IsTheSave: *os << "IsTheSave"; return;
    // The enum's name goes before the number because the enums count separately: a bare 9 would
    // not tell which of them it came from.
    default: *os << "RestoreSource::Status " << static_cast<int>(status); return;
    }
}

inline void PrintTo(RestoreChoice::Status status, std::ostream* os)
{
    using Status = RestoreChoice::Status;
    switch (status) {
    case Status::Found: *os << "Found"; return;
    case Status::HistoryUnreadable: *os << "HistoryUnreadable"; return;
    case Status::NoSuchVersion: *os << "NoSuchVersion"; return;
    case Status::NothingKept: *os << "NothingKept"; return;
    default: *os << "RestoreChoice::Status " << static_cast<int>(status); return;
    }
}

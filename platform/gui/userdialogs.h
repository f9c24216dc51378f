#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

// Flags and answers of the message box, with the values of the Win32 API the
// window code is written against.
enum : unsigned {
    MB_OK = 0x00,
    MB_YESNO = 0x04,
    MB_ICONERROR = 0x10,
    MB_ICONQUESTION = 0x20,
    MB_ICONINFORMATION = 0x40,
    MB_DEFBUTTON2 = 0x100, // the second button (No) is the default
};
enum : int { IDOK = 1, IDYES = 6, IDNO = 7 };

enum class MessageKind { Plain, Box, Error };
enum class MessageIcon { None, Error, Question, Information };

MessageIcon IconOf(unsigned flags);

struct MessageRequest {
    MessageKind kind;
    std::string text;
    std::string caption;
    unsigned flags; // MB_* buttons and icon
};

// A folder the open dialog offers in its side bar, under a name of its own;
// its full path is its tooltip.
struct SidebarPlace {
    std::string name;
    std::string folder;

    bool operator==(const SidebarPlace&) const = default;
};

struct OpenFileRequest {
    std::string filter;   // "description|pattern", patterns matched without regard to case
    std::string fileName; // the name the dialog starts with
    // Added to the side bar for this opening only, after the user's own
    // entries; the dialog does not start in any of them.
    std::vector<SidebarPlace> places;
    // Found off the GUI thread while the dialog is open, and added to the
    // side bar like `places` when found (the dialog's property "placesFound"
    // then turns true): the dialog never waits for it.
    std::function<std::vector<SidebarPlace>()> findPlaces;
};

// The one way the program asks the user anything: plain messages, message
// boxes, the standard error display and the open-file dialog all pass here.
// The default shows Qt's dialogs; tests put a scripted responder in its place.
class UserDialogs {
public:
    virtual ~UserDialogs() = default;

    // Shows the message modally, every window of the program disabled, and
    // returns IDOK, IDYES or IDNO.
    virtual int message(const MessageRequest& request) = 0;

    // Returns the chosen path, or nothing when the user cancelled.
    virtual std::optional<std::string> openFile(const OpenFileRequest& request) = 0;
};

UserDialogs& Dialogs();

// Puts `dialogs` in place of the default (nullptr restores it). The caller
// keeps ownership.
void SetDialogs(UserDialogs* dialogs);

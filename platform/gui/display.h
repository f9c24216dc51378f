#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

class QApplication;

// Where the windows are to open, decided before the QApplication exists (Qt
// aborts when it finds no display). Where the user has not chosen a platform
// (QT_QPA_PLATFORM or Qt's -platform option) and an X server answers, X11 is
// used, also under Wayland (XWayland), because only there can windows be put
// back where they were. The X server is the one Qt's -display option names,
// else DISPLAY's.
struct DisplayChoice {
    // Set when no display can be reached: the one line to tell the user,
    // headed by the program's name.
    std::optional<std::string> unreachable;
    // The platform to ask Qt for, or empty where the user's choice stands.
    std::string platform;
};
DisplayChoice ChooseDisplay(const std::vector<std::string>& arguments);

// The program's arguments as QApplication is to be made with them: the
// platform chosen here goes in as Qt's -platform option, never into the
// environment, which the programs the editor starts inherit. QApplication
// takes its own options out of them; what is left is the program's own.
class QtArguments {
public:
    QtArguments(const std::vector<std::string>& arguments, const std::string& platform);
    QtArguments(const QtArguments&) = delete;
    QtArguments& operator=(const QtArguments&) = delete;

    // What QApplication is made with; it keeps both for its whole life.
    int& count() { return count_; }
    char** values() { return values_.data(); }

    // The arguments QApplication has left.
    std::vector<std::string> Remaining() const;

private:
    std::vector<std::string> arguments_;
    std::vector<char*> values_; // into arguments_, ending with a null pointer
    int count_;
};

// Makes the QApplication. Where Qt can load no platform plugin for the
// display, tells the user so in one line headed by the program's name and
// ends the program with status 1, where Qt would abort.
std::unique_ptr<QApplication> OpenApplication(QtArguments& arguments);

// Whether the platform lets a program put its windows at a place of its
// choosing and tells where they are: X11 and the offscreen platform do,
// Wayland does not.
bool PlatformPlacesWindows();

// Lets a test stand in for a platform that places windows or one that does
// not; std::nullopt goes back to asking the platform.
void OverridePlatformPlacesWindows(std::optional<bool> places);

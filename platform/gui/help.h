#pragma once

#include <functional>
#include <string>

class QUrl;
class QWidget;

// Stands in for the help viewer: a bare file name is looked up beside the
// executable, then in the current folder, and the file found is handed to the
// desktop's handler for it. A missing file is reported in a message box.
void OpenHelp(const std::string& helpFile, int context, QWidget* owner);

// Replaces what hands a found file to the desktop, so that tests can see the
// address without starting a viewer. An empty function restores the default.
void SetHelpOpener(std::function<void(const QUrl&)> opener);

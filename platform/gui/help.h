#pragma once

#include <functional>
#include <string>

class QUrl;
class QWidget;

// Stands in for the help viewer. A bare file name is looked up beside the
// executable, then in the current folder, and the file found is handed to the
// desktop's handler for it. Otherwise the document of the same base name that
// is installed with the program (in its data folder, found from the folder the
// executable runs from) opens in the editor's help window at the topic for
// `context`. When neither exists, a message box says that the file is missing.
void OpenHelp(const std::string& helpFile, int context, QWidget* owner);

// Replaces what hands a found file to the desktop, so that tests can see the
// address without starting a viewer. An empty function restores the default.
void SetHelpOpener(std::function<void(const QUrl&)> opener);

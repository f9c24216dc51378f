/*
 * Plays the user for a test by installing itself as the dialog handler for its lifetime. Each
 * request is recorded first; then yes/no messages and open-file requests take the oldest entry of
 * their own queue, while other messages get OK without using one up. The destructor uninstalls it
 * and reports leftover entries.
 */
#include "tests/support/scripteddialogs.h"

#include <gtest/gtest.h>

namespace testing_support {

void PrintTo(const Shown& shown, std::ostream* os)
{
    static const char* const kinds[] = {"Plain", "Box", "Error"};
    *os << kinds[static_cast<int>(shown.kind)] << " \"" << shown.text << "\" caption \""
        << shown.caption << "\" flags 0x" << std::hex << shown.flags << std::dec << " icon "
        << static_cast<int>(shown.icon);
}

ScriptedDialogs::ScriptedDialogs()
{
    SetDialogs(this);
}

ScriptedDialogs::~ScriptedDialogs()
{
    SetDialogs(nullptr);
    EXPECT_TRUE(answers_.empty()) << answers_.size() << " scripted answers were never asked for";
    EXPECT_TRUE(files_.empty()) << files_.size() << " scripted file choices were never asked for";
}

int ScriptedDialogs::message(const MessageRequest& request)
{
    shown.push_back(
        {request.kind, request.text, request.caption, request.flags, IconOf(request.flags)});
    // The record is added first, so the callback finds this message as shown.back().
    if (whileShown)
        whileShown();
    // The low four bits hold the button set, so icon bits do not disturb the comparison.
    if ((request.flags & 0x0F) != MB_YESNO)
        return IDOK;
    if (answers_.empty()) {
        ADD_FAILURE() << "unscripted question: " << request.text;
        return IDNO;
    }
    const int answer = answers_.front();
    answers_.pop_front();
    return answer;
}

std::optional<std::string> ScriptedDialogs::openFile(const OpenFileRequest& request)
{
    opened.push_back(request);
    if (files_.empty()) {
        ADD_FAILURE() << "unscripted open-file dialog";
        return std::nullopt;
    }
    std::optional<std::string> path = files_.front();
    files_.pop_front();
    return path;
}

} // namespace testing_support

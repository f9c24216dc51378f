#pragma once

#include "platform/gui/userdialogs.h"

#include <deque>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace testing_support {

// One message as the user saw it.
struct Shown {
    MessageKind kind;
    std::string text;
    std::string caption;
    unsigned flags;
    MessageIcon icon;

    bool operator==(const Shown&) const = default;
};
void PrintTo(const Shown& shown, std::ostream* os);

// Stands in for the user at every dialog while it lives: records each message
// and answers from a one-shot script. A question or an open dialog without a
// scripted answer, or an answer left over at the end, fails the test.
class ScriptedDialogs : public UserDialogs {
public:
    ScriptedDialogs();
    ~ScriptedDialogs() override;

    void Answer(int id) { answers_.push_back(id); }
    void ChooseFile(std::optional<std::string> path) { files_.push_back(std::move(path)); }

    int message(const MessageRequest& request) override;
    std::optional<std::string> openFile(const OpenFileRequest& request) override;

    std::vector<Shown> shown;
    std::vector<OpenFileRequest> opened;
    // Called at every message while it is up, to look at the world then.
    std::function<void()> whileShown;

private:
    std::deque<int> answers_;
    std::deque<std::optional<std::string>> files_;
};

} // namespace testing_support

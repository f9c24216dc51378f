#include "platform/core/pathlinks.h"

#include "platform/core/filedescriptor.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <optional>
#include <unistd.h>
#include <vector>

namespace {

// As many links as the kernel follows in one path before it gives ELOOP.
constexpr int kMostLinks = 40;

// One step of the walk: a name to go to, or the point where a link's text
// has been walked and what it led to is known.
struct Step {
    std::string name;
    bool linkEnds = false;
    uid_t linkOwner = 0;
    std::string link; // as met, for the refusal
};

// The names of `text` as steps, the first on top.
void PushNames(const std::string& text, std::vector<Step>& steps)
{
    std::vector<std::string> names;
    std::string::size_type from = 0;
    while (from <= text.size()) {
        const std::string::size_type slash = std::min(text.find('/', from), text.size());
        if (slash > from)
            names.push_back(text.substr(from, slash - from));
        from = slash + 1;
    }
    for (std::size_t i = names.size(); i-- > 0;)
        if (names[i] != ".")
            steps.push_back({names[i], false, 0, {}});
}

// Whether a name of the path is still to come.
bool NamesLeft(const std::vector<Step>& steps)
{
    for (const Step& step : steps)
        if (!step.linkEnds)
            return true;
    return false;
}

int OpenRoot(bool absolute)
{
    return ::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
}

std::string Joined(const std::string& folder, const std::string& name)
{
    std::string joined = folder;
    if (!joined.empty() && joined.back() != '/')
        joined += '/';
    joined += name;
    return joined;
}

} // namespace

PathLinks CheckLinksOf(const std::string& path, LastLink last)
{
    PathLinks result;
    if (path.empty()) {
        result.error = ENOENT;
        return result;
    }
    const uid_t writer = ::geteuid();
    std::vector<Step> steps;
    PushNames(path, steps);
    std::optional<FileDescriptor> at;
    at.emplace(OpenRoot(path.front() == '/'));
    std::string walked = path.front() == '/' ? "/" : "";
    int links = 0;
    while (at->get() >= 0 && !steps.empty()) {
        const Step step = std::move(steps.back());
        steps.pop_back();
        if (step.linkEnds) {
            struct stat led {};
            if (::fstat(at->get(), &led) != 0)
                break;
            if (led.st_uid != step.linkOwner) {
                result.refused = step.link;
                return result;
            }
            continue;
        }
        FileDescriptor next(
            ::openat(at->get(), step.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (next.get() < 0 || ::fstat(next.get(), &st) != 0) {
            result.error = errno;
            return result;
        }
        const std::string here = Joined(walked, step.name);
        if (!S_ISLNK(st.st_mode)) {
            at.emplace(::fcntl(next.get(), F_DUPFD_CLOEXEC, 0));
            walked = here;
            continue;
        }
        if (last == LastLink::Refuse && !NamesLeft(steps)) {
            result.refused = here;
            result.refusedIsTheName = true;
            return result;
        }
        if (++links > kMostLinks) {
            result.error = ELOOP;
            return result;
        }
        std::string text(PATH_MAX, '\0');
        const ssize_t length = ::readlinkat(next.get(), "", text.data(), text.size());
        if (length <= 0 || static_cast<std::size_t>(length) >= text.size()) {
            result.error = length < 0 ? errno : ENAMETOOLONG;
            return result;
        }
        text.resize(static_cast<std::size_t>(length));
        // The writer's own links need no look at where they lead.
        if (st.st_uid != writer)
            steps.push_back({{}, true, st.st_uid, here});
        PushNames(text, steps);
        if (text.front() == '/') {
            at.emplace(OpenRoot(true));
            walked.assign(1, '/');
        }
    }
    struct stat reached {};
    if (at->get() < 0 || ::fstat(at->get(), &reached) != 0) {
        result.error = errno;
        return result;
    }
    result.reached = reached;
    return result;
}

#pragma once

#include "platform/core/problem.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>

// An exclusive lock on one save, held by its writers from before they read
// it until after they have replaced it, so that no writer builds on content
// that another is about to replace. It lives in the user's private runtime
// folder, keyed by the identity of the file the name leads to (links
// followed), so every name of one save shares it and nobody else can take or
// stall it.
class SaveLock {
public:
    enum class State {
        Held,
        Busy,        // another writer still held it when the wait ran out
        Unavailable, // no lock can be had at all (see problem())
        Released,    // held, and let go by Release()
    };

    // Waits for the lock for at most `limit` (no limit when empty). When it
    // has not been had after `noticeAfter`, `onWait` is called once.
    SaveLock(const std::string& path, std::optional<std::chrono::milliseconds> limit,
             const std::function<void()>& onWait = {},
             std::chrono::milliseconds noticeAfter = std::chrono::seconds(1));
    ~SaveLock();
    SaveLock(const SaveLock&) = delete;
    SaveLock& operator=(const SaveLock&) = delete;

    State state() const { return state_; }
    bool held() const { return state_ == State::Held; }
    // For Unavailable: why, naming the folder or the save.
    const Problem& problem() const { return problem_; }

    // Lets the lock go before the end of the scope.
    void Release();

private:
    State state_ = State::Unavailable;
    Problem problem_;
    int fd_ = -1;
    std::string lockPath_;
};

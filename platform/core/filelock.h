#pragma once

#include <string>

// An exclusive lock on a save, held by the writers of that save from before
// they read it until after they have replaced it, so that no writer builds on
// content that another is about to replace. It is taken on the file itself
// (following links), so writers of every user meet on it. A file that cannot
// be opened is not locked; its load or save reports that.
class SaveLock {
public:
    // Waits until the lock is had.
    explicit SaveLock(const std::string& path);
    ~SaveLock();
    SaveLock(const SaveLock&) = delete;
    SaveLock& operator=(const SaveLock&) = delete;

    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

#pragma once

#include <string>

// Making a new file in a folder, every step named relative to the folder's
// descriptor, so that any path the system can open can be written.

// The folder part of `path` ("." for a bare name) and its last component.
std::string FolderOf(const std::string& path);
std::string BaseNameOf(const std::string& path);

// The path the kernel knows an open file by, links followed; empty for a file
// that has lost its name.
std::string RealPathOf(int fd);

// A folder held open for the whole of one write.
class OpenFolder {
public:
    explicit OpenFolder(const std::string& path);
    // A folder inside `parent`, never reached through a link.
    OpenFolder(int parent, const std::string& name);
    ~OpenFolder();
    OpenFolder(OpenFolder&& other) noexcept;
    OpenFolder& operator=(OpenFolder&&) = delete;
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;

    int fd() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

    // Makes a rename or a new name durable. False, with errno, when the
    // system could not; the change is made all the same then, and the
    // caller decides whether it may go on without.
    bool Sync() const;

private:
    int fd_;
};

// A file being made in a folder for the name `base`: unnamed where the file
// system allows, so that it vanishes by itself when anything fails or the
// process dies, else under a short hidden name of ours (see
// RemoveOurLeftovers). Created as open(2) with O_CREAT and mode 0666 would.
class NewFile {
public:
    NewFile(int folder, const std::string& base);
    ~NewFile();
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    int fd() const { return fd_; }
    // errno of a failed creation.
    int error() const { return error_; }

    // Makes the content written so far durable; before giving a name.
    bool Flush() const;

    // Closes the file and puts it in the place of whatever stands under
    // `base` in one rename. False, with errno, when that fails; the name then
    // holds what it held.
    bool ReplaceName(const std::string& base);

    // Closes the file and swaps it with whatever stands under `base` in one
    // exchange, so that nothing can come between a last look and the swap:
    // the file that stood there is then under the hidden name, to be looked
    // at and removed with this object, or swapped back by a second call.
    // False, with errno, when that fails (EINVAL where the file system cannot
    // exchange names); the names then hold what they held.
    bool ExchangeName(const std::string& base);

    // The hidden name the file has or, after ExchangeName, the file swapped out.
    const std::string& HiddenName() const { return hiddenName_; }

    // Closes the file and gives it `name`, which must be free (EEXIST
    // otherwise).
    bool TakeFreeName(const std::string& name);

private:
    bool NameAndClose();
    bool Close();
    bool Link(const std::string& name);

    int folder_;
    int fd_ = -1;
    int error_ = 0;
    std::string hiddenName_; // while the file has one
    std::string base_;
};

// A kill between naming a new file and renaming it leaves its hidden name
// behind. Removes those of `base` in the folder that are regular files of
// the effective user: ours and of no other name. Writers of one file hold
// its lock, so none of these is still on its way.
void RemoveOurLeftovers(int folder, const std::string& base);

#pragma once

#include <exception>
#include <string>

// The run time's error class. Components catch this and its descendants only.
class Exception : public std::exception {
public:
    explicit Exception(std::string message) : Message(std::move(message)) {}
    const char* what() const noexcept override { return Message.c_str(); }

    std::string Message;
};

class EStreamError : public Exception {
    using Exception::Exception;
};

class EFOpenError : public EStreamError {
public:
    explicit EFOpenError(const std::string& fileName);
};

class EFCreateError : public EStreamError {
public:
    explicit EFCreateError(const std::string& fileName);
};

class EReadError : public EStreamError {
public:
    EReadError();
};

class EWriteError : public EStreamError {
public:
    EWriteError();
    // The platform's text followed by a line of its own, such as where the
    // old content of a half-written file was kept.
    explicit EWriteError(const std::string& note);
};

// A memory stream that could not grow.
class EOutOfMemory : public EStreamError {
public:
    EOutOfMemory();
};

class EConvertError : public Exception {
    using Exception::Exception;
};

// Puts `argument` in place of the first "%s" of `pattern`.
std::string FormatMessage(const std::string& pattern, const std::string& argument);

#pragma once

#include "platform/core/problem.h"

#include <QObject>

#include <string>

struct InstanceClaim {
    enum class Result {
        Claimed,       // this copy runs
        HeldElsewhere, // another copy runs
        Unavailable,   // no lock can be had: no copy may run unguarded
    };
    Result result;
    Problem problem; // for Unavailable: why
};

// Takes the lock `name` in the user's private runtime folder, without waiting,
// and keeps it until this process ends (the kernel drops it then).
InstanceClaim ClaimSingleInstance(const std::string& name);

// Where the running copy holding the lock `name` takes files from later
// copies: a socket beside the lock, so in the same private folder. Make it
// only after ClaimSingleInstance(name) has returned true; a socket left by a
// copy that crashed is replaced. Without a private folder nothing listens.
class InstanceMailbox : public QObject {
    Q_OBJECT

public:
    explicit InstanceMailbox(const std::string& name, QObject* parent = nullptr);
    ~InstanceMailbox() override;

    bool isListening() const;

signals:
    // A path that a later copy was started with.
    void fileArrived(const std::string& path);

private:
    int listener_ = -1;
};

// Hands `path` to the copy that holds the lock `name` and returns whether it
// took it. Waits a few seconds for a copy that is still starting up.
bool HandOverToRunningInstance(const std::string& name, const std::string& path);

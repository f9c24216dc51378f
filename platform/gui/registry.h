#pragma once

#include "platform/core/exceptions.h"

#include <QJsonObject>
#include <QString>
#include <cstdint>
#include <optional>
#include <string>

// The only root the editor names. The store behind it belongs to the user: a
// machine-wide store would refuse every ordinary user, and no window would
// ever be remembered.
enum HKEY : uint32_t { HKEY_LOCAL_MACHINE = 0x80000002 };

class ERegistryException : public Exception {
    using Exception::Exception;
};

// A typed store of keys and values kept as one JSON document per user:
// { "SOFTWARE\\QOR\\VELMO_E\\UNIT1": { "Top": 10, ... } }. A 32-bit integer
// value is a JSON integer, a text a JSON string. A document that does not
// parse holds no keys and is replaced whole by the next store.
class TRegistry {
public:
    HKEY RootKey = HKEY_LOCAL_MACHINE;

    // Opens `key` (its full path), creating it when `canCreate` allows.
    // Returns whether the key is open.
    bool OpenKey(const std::string& key, bool canCreate);

    // Raises ERegistryException when no key is open or the value is missing
    // or is not a 32-bit integer.
    int32_t ReadInteger(const std::string& name) const;

    // Stores the value at once; raises ERegistryException when no key is open
    // or the document cannot be written. A failed write changes nothing.
    void WriteInteger(const std::string& name, int32_t value);

    void CloseKey();

private:
    QJsonObject document_;
    std::optional<QString> key_;
};

// The file that holds the store; empty when the user's configuration folder
// for the editor cannot be had.
QString RegistryStorePath();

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
//
// What is written to a key is stored when the key is closed, all of it in one
// replacement of the document: a window's record is never left half-written,
// and a close of the window costs the disk one write.
class TRegistry {
public:
    HKEY RootKey = HKEY_LOCAL_MACHINE;

    TRegistry() = default;
    TRegistry(const TRegistry&) = delete;
    TRegistry& operator=(const TRegistry&) = delete;
    // Closes an open key; what cannot be stored then is lost silently, as
    // there is nobody left to tell.
    ~TRegistry();

    // Opens `key` (its full path), creating it when `canCreate` allows and
    // the store can be written. Returns whether the key is open. A key open
    // before is closed first.
    bool OpenKey(const std::string& key, bool canCreate);

    // Raises ERegistryException when no key is open or the value is missing
    // or is not a 32-bit integer.
    int32_t ReadInteger(const std::string& name) const;

    // Sets the value in the open key, to be stored when the key is closed;
    // raises ERegistryException when no key is open.
    void WriteInteger(const std::string& name, int32_t value);

    // Stores what was written or created since the key was opened, and closes
    // it. Raises ERegistryException when the document cannot be written; the
    // store is as it was then.
    void CloseKey();

private:
    QJsonObject document_;
    std::optional<QString> key_;
    bool changed_ = false;
};

// The file that holds the store; empty when the user's configuration folder
// for the editor cannot be had.
QString RegistryStorePath();

// A JSON document of the user's own, `fileName` in the same folder as the
// store, read and written the same way: anything but a readable object reads
// as an empty one, and a write replaces the file whole. Returns whether it
// was written.
QJsonObject LoadUserDocument(const QString& fileName);
bool SaveUserDocument(const QString& fileName, const QJsonObject& document);

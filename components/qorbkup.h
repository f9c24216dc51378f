#pragma once

#include "platform/core/component.h"

#include <string>

// Keeps one backup copy of a file: makes it, restores from it, deletes it.
// A name is used as it stands when a file of that name exists, else trimmed
// (blanks around a name are part of it here). Failures come back as false
// with the text in `ErrMsg`, and a success leaves `ErrMsg` as it was.
class TQorBackUpFile : public TComponent {
public:
    explicit TQorBackUpFile(TComponent* Owner);
    ~TQorBackUpFile() override;

    std::string OrgFileName;
    std::string BackUpFileName;
    std::string ErrMsg;

    bool BackUp();
    bool Restore();
    bool DeleteBackUp();
    std::string MakeBackUpName(const std::string& path);
};

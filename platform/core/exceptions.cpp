/*
 * Builds the message texts of the stream errors as they are constructed, with the file name put in
 * where the text has a place for it.
 */
#include "platform/core/exceptions.h"

std::string FormatMessage(const std::string& pattern, const std::string& argument)
{
    std::string text = pattern;
    // The argument is not searched again, so a file name holding "%s" goes in unchanged.
    if (const auto at = text.find("%s"); at != std::string::npos)
        text.replace(at, 2, argument);
    return text;
}

EFOpenError::EFOpenError(const std::string& fileName)
    : EStreamError(FormatMessage("ﾌｧｲﾙ %s は開けません", fileName))
{
}

EFCreateError::EFCreateError(const std::string& fileName)
    : EStreamError(FormatMessage("ﾌｧｲﾙ %s を作成できません", fileName))
{
}

EReadError::EReadError() : EStreamError("ｽﾄﾘｰﾑからの読み込みｴﾗｰ") {}

EWriteError::EWriteError() : EStreamError("ｽﾄﾘｰﾑへの書き込みｴﾗｰ") {}

EWriteError::EWriteError(const std::string& note) : EWriteError()
{
    Message += "\n" + note;
}

EOutOfMemory::EOutOfMemory() : EStreamError("ﾒﾓﾘｽﾄﾘｰﾑの拡大中にﾒﾓﾘが足りなくなりました") {}

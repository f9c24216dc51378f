/*
 * Extracts a local URL's file name as raw bytes and, separately, decodes such bytes into display
 * text.
 */
#include "platform/gui/filenames.h"

#include <QStringDecoder>
#include <QUrl>

std::optional<std::string> LocalFileName(const QUrl& url)
{
    if (!url.isLocalFile())
        return std::nullopt;
    // The fully encoded path is plain ASCII, so toLatin1() loses nothing; %83%5C becomes the bytes
    // 83 5C.
    std::string name =
        QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()).toStdString();
    // A host names a share, as toLocalFile() gives it.
    if (!url.host().isEmpty())
        name = "//" + url.host().toStdString() + name;
    return name;
}

QString ReadableFileName(const std::string& name)
{
    const QByteArray bytes = QByteArray::fromStdString(name);
    // UTF-8 goes first: its strict form seldom fits Shift-JIS bytes, while Shift-JIS can accept
    // UTF-8 ones.
    for (const char* encoding : {"UTF-8", "Shift_JIS"}) {
        QStringDecoder decoder(encoding, QStringConverter::Flag::Stateless);
        if (!decoder.isValid())
            continue;
        QString text = decoder.decode(bytes);
        if (!decoder.hasError())
            return text;
    }
    return QString::fromStdString(name);
}

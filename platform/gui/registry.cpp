/*
 * Keeps integer values under named keys in one JSON document per user. OpenKey loads the whole
 * document into memory, ReadInteger and WriteInteger work on that copy, and CloseKey writes it
 * back if anything changed. The load and save functions take a file name, so other documents can
 * share the folder and the same handling.
 */
#include "platform/gui/registry.h"

#include "platform/core/filebytes.h"
#include "platform/core/replace.h"
#include "platform/core/userfolders.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <cmath>
#include <limits>
#include <unistd.h>
#include <utility>

namespace {

const QString kFileName = QStringLiteral("registry.json");

ERegistryException GetDataFailed(const std::string& name)
{
    return ERegistryException(FormatMessage("'%s' のﾃﾞｰﾀ取得に失敗しました", name));
}

ERegistryException SetDataFailed(const std::string& name)
{
    return ERegistryException(FormatMessage("'%s' のﾃﾞｰﾀ設定に失敗しました", name));
}

ERegistryException InvalidType(const std::string& name)
{
    return ERegistryException(FormatMessage("'%s' のﾃﾞｰﾀ型が不正です", name));
}

QString UserDocumentPath(const QString& fileName)
{
    // Only in a folder private to the user, where nobody else can plant a
    // file or a link.
    const UserFolder folder = FindUserFolder(UserFolderKind::Config);
    return folder ? QFile::decodeName(QByteArray::fromStdString(folder.path)) + '/' + fileName
                  : QString();
}

} // namespace

QJsonObject LoadUserDocument(const QString& fileName)
{
    // Only a regular file: opening a FIFO left in its place would block, and
    // a link would read whatever it points to.
    const QString path = UserDocumentPath(fileName);
    const QFileInfo info(path);
    // The link test is needed beside isFile(), which follows links and accepts one that leads to a
    // regular file.
    if (path.isEmpty() || info.isSymLink() || !info.isFile())
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Text that does not parse, or whose top level is an array, gives an empty object here.
    return QJsonDocument::fromJson(file.readAll()).object();
}

bool SaveUserDocument(const QString& fileName, const QJsonObject& document)
{
    const QString path = UserDocumentPath(fileName);
    if (path.isEmpty())
        return false;
    const QByteArray bytes = QJsonDocument(document).toJson();
    // Replaces whatever stands under the store's name, a planted link too,
    // without writing through it.
    return ReplaceOwnName(QFile::encodeName(path).toStdString(),
                          [&](int fd) {
                              return WriteAll(fd, bytes.constData(),
                                              static_cast<std::size_t>(bytes.size()));
                          },
                          {0600, ::geteuid(), ::getegid()}) == OwnNameResult::Replaced;
}

QString RegistryStorePath()
{
    return UserDocumentPath(kFileName);
}

TRegistry::~TRegistry()
{
    try {
        CloseKey();
    } catch (const ERegistryException&) {
        // See the declaration.
    }
}

bool TRegistry::OpenKey(const std::string& key, bool canCreate)
{
    // Must come before the load, which would otherwise discard the previous key's unsaved values.
    // If that save throws, no new key is opened.
    CloseKey();
    document_ = LoadUserDocument(kFileName);
    const QString path = QString::fromStdString(key);
    // The whole path is one member name, not a walk through nested objects. A member that is not
    // an object counts as missing and is overwritten when creation is allowed.
    if (!document_.value(path).isObject()) {
        if (!canCreate || RegistryStorePath().isEmpty())
            return false;
        document_.insert(path, QJsonObject());
        // Set so that a new key is stored even if no value is ever written to it.
        changed_ = true;
    }
    key_ = path;
    return true;
}

int32_t TRegistry::ReadInteger(const std::string& name) const
{
    if (!key_)
        throw GetDataFailed(name);
    const QJsonValue value = document_.value(*key_).toObject().value(QString::fromStdString(name));
    if (value.isUndefined())
        throw GetDataFailed(name);
    // JSON knows only numbers: any whole one within 32 bits is an integer value.
    const double number = value.toDouble(std::nan(""));
    // NaN stands for anything that is not a number and fails every comparison, hence the negated
    // test. 10.0 passes, 10.5 fails against its truncation, and 2147483648 is one above the
    // maximum.
    if (!(number >= std::numeric_limits<int32_t>::min() &&
          number <= std::numeric_limits<int32_t>::max() && number == std::trunc(number)))
        throw InvalidType(name);
    return static_cast<int32_t>(number);
}

void TRegistry::WriteInteger(const std::string& name, int32_t value)
{
    if (!key_)
        throw SetDataFailed(name);
    // toObject() gives a copy, so the edited values have to be inserted again to reach document_.
    QJsonObject values = document_.value(*key_).toObject();
    values.insert(QString::fromStdString(name), value);
    document_.insert(*key_, values);
    changed_ = true;
}

void TRegistry::CloseKey()
{
    // Key and flag are reset before the save, so after a failure the key is closed and the
    // destructor does not try again.
    const std::optional<QString> key = std::exchange(key_, std::nullopt);
    if (std::exchange(changed_, false) && !SaveUserDocument(kFileName, document_))
        throw SetDataFailed(key->toStdString());
}

/*
 * Translates the program's texts through gettext and fills in their numbered placeholders.
 * UseMessageCatalogue sets the locale and binds the catalogue, which the lookups depend on, so it
 * has to run before them. Tr and TrN then fetch a pattern and pass it to Filled, and Cause words
 * an errno through Tr. Where no translation exists, gettext hands back the English text, so the
 * output is complete either way.
 */
#include "cli/messages.h"

#include <cerrno>
#include <clocale>
#include <cstring>
#include <filesystem>
#include <libintl.h>
#include <system_error>
#include <vector>

namespace {

constexpr const char* Domain = "velmo_e-stats";

// Scans the pattern once and never the arguments, so a percent sign in a path stays as it is. "%2:
// %1" with a and b gives "b: a".
std::string Filled(const char* pattern, const std::vector<std::string>& arguments)
{
    std::string text;
    for (const char* p = pattern; *p != '\0'; ++p) {
        // A percent sign at the very end is kept as text. Treating it as a placeholder would step
        // onto the terminator, and the loop would then run past it.
        if (*p != '%' || p[1] == '\0') {
            text += *p;
            continue;
        }
        ++p;
        if (*p == '%') {
            text += '%';
        } else if (*p >= '1' && *p <= '9' &&
                   static_cast<std::size_t>(*p - '1') < arguments.size()) {
            text += arguments[static_cast<std::size_t>(*p - '1')];
        } else {
            // A number without an argument stays visible: "%3" with two arguments comes out as
            // "%3" instead of reading beyond the vector.
            text += '%';
            text += *p;
        }
    }
    return text;
}

} // namespace

void UseMessageCatalogue()
{
    // Only messages and the character set: numbers and dates keep the
    // forms that scripts read.
    std::setlocale(LC_MESSAGES, "");
    std::setlocale(LC_CTYPE, "");
    std::error_code unknown;
    // Resolves the real program file, so a symbolic link to it still finds the catalogue:
    // /opt/x/bin/prog leads to /opt/x/share/locale. If the link cannot be read, gettext keeps its
    // default folder.
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", unknown);
    if (!unknown)
        ::bindtextdomain(Domain, (program.parent_path().parent_path() / "share/locale").c_str());
    ::bind_textdomain_codeset(Domain, "UTF-8");
}

std::string Tr(const char* english, std::initializer_list<std::string> arguments)
{
    return Filled(::dgettext(Domain, english), arguments);
}

std::string TrN(const char* singular, const char* plural, uint64_t count,
                std::initializer_list<std::string> more)
{
    // The count goes in front to become %1, so the caller's own arguments start at %2.
    std::vector<std::string> arguments{std::to_string(count)};
    arguments.insert(arguments.end(), more);
    return Filled(::dngettext(Domain, singular, plural, static_cast<unsigned long>(count)),
                  arguments);
}

std::string Cause(int error)
{
    switch (error) {
    case ENOENT: return Tr("no such file");
    case ENOTDIR: return Tr("a part of the path is no folder");
    case EISDIR: return Tr("it is a folder");
    case EINVAL: return Tr("invalid argument");
    case EACCES: return Tr("permission denied");
    case EPERM: return Tr("not permitted");
    case EROFS: return Tr("the file system is read-only");
    case ENOSPC: return Tr("no space left on the device");
    case EDQUOT: return Tr("the disk quota is used up");
    case EIO: return Tr("input/output error of the device");
    case ELOOP: return Tr("too many symbolic links");
    case ENAMETOOLONG: return Tr("the name is too long");
    case EEXIST: return Tr("the file already exists");
    case EBUSY: return Tr("the device or file is busy");
    case ETXTBSY: return Tr("the file is busy");
    case EMFILE:
    case ENFILE: return Tr("too many open files");
    case ENOMEM: return Tr("out of memory");
    case EFBIG: return Tr("the file is too large");
    case EXDEV: return Tr("the files lie on different file systems");
    case EAGAIN: return Tr("the resource is busy; try again");
    default: break;
    }
    // The system's own words, in the language of the messages category
    // too, where the C library has them.
    return std::strerror(error);
}

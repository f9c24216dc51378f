#include "app/commandline.h"

#include <QCommandLineParser>

#include <filesystem>

namespace {

constexpr int UsageStatus = 2;

const char* const Usage = "Usage: velmo_e [options] [FILE]";

} // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& arguments, std::ostream& out,
                             std::ostream& err)
{
    // Qt's parser reads text; each byte becomes one Latin-1 character and back,
    // so a name in any encoding comes through whole, and so does an unknown
    // option in what the parser says of it.
    QStringList texts;
    for (const std::string& argument : arguments)
        texts.push_back(QString::fromLatin1(argument.data(), qsizetype(argument.size())));
    const auto Bytes = [](const QString& text) { return text.toLatin1().toStdString(); };

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Shows and edits the character stats in a Velmora save file."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    const QCommandLineOption version(QStringLiteral("version"),
                                     QStringLiteral("Show the program's version and exit."));
    parser.addOption(help);
    parser.addOption(version);
    parser.addPositionalArgument(QStringLiteral("FILE"),
                                 QStringLiteral("Save file (*.asd) to open at start."),
                                 QStringLiteral("[FILE]"));

    if (!parser.parse(texts) || parser.positionalArguments().size() > 1) {
        const QString problem = parser.positionalArguments().size() > 1
                                    ? QStringLiteral("Only one file can be opened.")
                                    : parser.errorText();
        err << "velmo_e: " << Bytes(problem) << '\n' << Usage << '\n';
        return {UsageStatus, std::nullopt};
    }
    if (parser.isSet(help)) {
        // Qt's own help text begins with its own usage line, naming the
        // program by the path it was started as.
        out << Usage << "\n\n" << parser.applicationDescription().toStdString() << "\n\n";
        const QString text = parser.helpText();
        out << text.mid(text.indexOf(QStringLiteral("\n\n")) + 2).toStdString();
        out << "\nQt's own options, such as -platform and -style, are accepted too.\n";
        return {0, std::nullopt};
    }
    if (parser.isSet(version)) {
        out << "velmo_e " << VELMO_VERSION << '\n';
        return {0, std::nullopt};
    }
    if (parser.positionalArguments().isEmpty())
        return {};
    const std::string file = Bytes(parser.positionalArguments().front());
    // An empty name stays empty: it fails to load just as a cancelled dialog
    // does. Others are made absolute as given, dots and all.
    std::error_code noFolder;
    const std::filesystem::path absolute = std::filesystem::absolute(file, noFolder);
    return {std::nullopt, file.empty() || noFolder ? file : absolute.string()};
}

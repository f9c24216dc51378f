#include "app/commandline.h"

#include <QCommandLineParser>

#include <filesystem>

namespace {

constexpr int UsageStatus = 2;

const char* const Usage = "Usage: velmo_e [options] [FILE]";

} // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& arguments)
{
    // Qt's parser reads text; each byte becomes one Latin-1 character and back,
    // so a name in any encoding comes through whole, and so does an unknown
    // option in what the parser says of it.
    QStringList texts;
    for (const std::string& argument : arguments)
        texts.push_back(QString::fromLatin1(argument.data(), qsizetype(argument.size())));
    const auto Bytes = [](const QString& text) { return text.toLatin1().toStdString(); };

    CommandLine line;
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
        line.exitStatus = UsageStatus;
        line.errors = "velmo_e: " + Bytes(problem) + '\n' + Usage + '\n';
        return line;
    }
    if (parser.isSet(help)) {
        // Qt's own help text begins with its own usage line, naming the
        // program by the path it was started as.
        const QString text = parser.helpText();
        line.exitStatus = 0;
        line.output = std::string(Usage) + "\n\n" + parser.applicationDescription().toStdString() +
                      "\n\n" + text.mid(text.indexOf(QStringLiteral("\n\n")) + 2).toStdString() +
                      "\nQt's own options, such as -platform and -style, are accepted too.\n";
        return line;
    }
    if (parser.isSet(version)) {
        line.exitStatus = 0;
        line.output = std::string("velmo_e ") + VELMO_VERSION + '\n';
        return line;
    }
    if (parser.positionalArguments().isEmpty())
        return line;
    const std::string file = Bytes(parser.positionalArguments().front());
    // An empty name stays empty: it fails to load just as a cancelled dialog
    // does. Others are made absolute as given, dots and all.
    std::error_code noFolder;
    const std::filesystem::path absolute = std::filesystem::absolute(file, noFolder);
    line.file = file.empty() || noFolder ? file : absolute.string();
    return line;
}

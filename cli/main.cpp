/*
 * Turns the command line into the call of one command, and the outcome into the process's exit
 * status. main describes the options to CLI11, bound to local variables that several commands
 * share, then parses and runs the command that was named. The catalogue has to be chosen before
 * that, because the descriptions are translated as they are added. A wrong command line ends with
 * status 2 before a save is touched. Once a command has run, standard output is flushed and
 * checked, since a result that got lost must not pass for success.
 */
#include "cli/commands.h"
#include "cli/find.h"
#include "cli/messages.h"
#include "savedata/savedata.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <regex>

namespace {

// Also what an exception in diff ends with, where 2 means trouble.
constexpr int UsageStatus = 2;

// The longest wait for another writer: a year and a day.
constexpr double LongestWait = 366.0 * 24 * 3600;

// CLI11 words its own errors in English: the common ones are worded again
// from the catalogue, the names they carry kept as they are.
std::string UsageErrorText(const CLI::Error& error)
{
    // The patterns below have to fit the whole text, as regex_match does not search within it.
    // "FILE is required" fits the first one; "A command (show, set, ...) is required", thrown by
    // main, does not, as \S+ takes no spaces, and comes back unchanged. So does any wording of
    // CLI11's that no pattern knows: a changed message shows in English but is not lost.
    std::string text = error.what();
    static const std::regex required(R"((\S+) is required)");
    static const std::regex extra(R"(The following argument was not expected: (\S+))");
    static const std::regex extras(R"(The following arguments were not expected: (.+))");
    static const std::regex noValue(R"((\S+): \d+ required .* missing)");
    static const std::regex needs(R"((\S+) requires (\S+))");
    static const std::regex excludes(R"((\S+) excludes (\S+))");
    // A check of ours names its option itself, and CLI11 names it again.
    static const std::regex named(R"((\S+): (\1 .*))");
    // Holds iterators into `text`, which is why the message is copied to a named string that
    // outlives the matches.
    std::smatch match;
    if (std::regex_match(text, match, required))
        return Tr("%1 is required", {match[1]});
    if (std::regex_match(text, match, extra))
        return Tr("The following argument was not expected: %1", {match[1]});
    if (std::regex_match(text, match, extras))
        return Tr("The following arguments were not expected: %1", {match[1]});
    // "--to: 1 required TEXT missing" becomes "--to needs a value": the count and the type name
    // are left out.
    if (std::regex_match(text, match, noValue))
        return Tr("%1 needs a value", {match[1]});
    if (std::regex_match(text, match, needs))
        return Tr("%1 requires %2", {match[1], match[2]});
    if (std::regex_match(text, match, excludes))
        return Tr("%1 cannot be given with %2", {match[1], match[2]});
    // The \1 asks for the same name twice: of "--wait: --wait takes a number ..." the second group
    // keeps everything from the second "--wait" on. A validator's text that does not start with
    // its option's name misses this pattern and keeps CLI11's prefix.
    if (std::regex_match(text, match, named))
        return match[2];
    return text;
}

} // namespace

// Only describing the options could throw outside the handlers below (no
// memory), and then the run time's own report is all there is to say.
int main(int argc, char** argv) // NOLINT(bugprone-exception-escape)
{
    UseMessageCatalogue();
    CLI::App app{Tr("Shows, checks and edits the character stats in Velmora save files."),
                 "velmo_e-stats"};
    // Set before the commands are added, which take them over.
    app.set_help_flag("-h,--help", Tr("Print this help message and exit"));
    // app.exit prints errors through this, so the ones that main throws or builds itself get the
    // same wording step and the same hint as CLI11's own.
    app.failure_message([](const CLI::App*, const CLI::Error& error) {
        return UsageErrorText(error) + "\n" + Tr("Run with --help for more information.") + "\n";
    });
    // The formatter looks a label up by its English word, so the loop needs both the word and its
    // translation. ForCatalogue is there because xgettext cannot see a literal in Tr(label).
    for (const char* label :
         {ForCatalogue("Usage"), ForCatalogue("Positionals"), ForCatalogue("REQUIRED"),
          ForCatalogue("Needs"), ForCatalogue("Excludes")})
        app.get_formatter()->label(label, Tr(label));
    app.set_version_flag("--version", "velmo_e-stats " VELMO_VERSION,
                         Tr("Display program version information and exit"));
    // None is allowed here so that main can word that case itself after the parse; more than one
    // is not, as the chain at the end runs a single command.
    app.require_subcommand(0, 1);
    app.footer(Tr("Exit status: 0 done, 1 failed or found something, 2 wrong command line; "
                  "diff as diff(1): 0 the same, 1 different, 2 trouble."));

    // CLI11 keeps references to these and fills them during the parse, so they have to live as
    // long as `app`. `file`, `json`, `force` and `waitSeconds` are each bound to more than one
    // command, which works because only one command is parsed in a run.
    std::string file;
    std::vector<std::string> files;
    std::vector<std::string> assignments;
    bool json = false;
    bool dryRun = false;
    bool force = false;
    bool statsOnly = false;
    bool verify = false;
    std::string fileA;
    std::string fileB;
    // Stays empty when --version is not given, which Restore takes as its own case: the .BAK, or
    // the newest version when there is none.
    std::optional<int> version;
    std::optional<double> waitSeconds;

    CLI::App* show = app.add_subcommand("show", Tr("Show the ten stats of a save file"));
    show->add_option("FILE", file, Tr("Save file"))->required();
    show->add_flag("--json", json, Tr("Write the stats as JSON"));

    CLI::App* set = app.add_subcommand(
        "set", Tr("Store stats into both copies, after backing the file up to its .BAK"));
    set->add_option("FILE", file, Tr("Save file"))->required();
    // A vector, so it takes the words left after FILE. They are kept as plain text here;
    // ParseAssignments checks them once the parse is over.
    set->add_option("STAT=VALUE", assignments, Tr("Stat and a whole number from 0 to 999"))
        ->required();
    set->add_flag("--dry-run", dryRun, Tr("Show what would change and write nothing"));
    set->add_flag("--force", force, Tr("Write even while the game that owns FILE runs"));
    const auto addWait = [&](CLI::App* command) {
        command
            ->add_option("--wait", waitSeconds,
                         Tr("Wait at most SECONDS for another writer of FILE (0: do not wait); "
                            "without it, wait as long as it takes"))
            ->option_text("SECONDS")
            ->check(CLI::Validator(
                [](const std::string& text) {
                    // strtod leaves `end` at the first character it could not use: for "5s" that
                    // is the 's', for "abc" the 'a', and both are refused. An empty text would
                    // pass that test, hence the one of its own. "nan" fails both comparisons and
                    // "inf" the upper one. CLI11 takes an empty string returned from here as
                    // consent.
                    char* end = nullptr;
                    const double seconds = std::strtod(text.c_str(), &end);
                    return !text.empty() && *end == '\0' && seconds >= 0 && seconds <= LongestWait
                               ? std::string()
                               : Tr("--wait takes a number of seconds from 0 to %1, not '%2'",
                                    {std::to_string(static_cast<long>(LongestWait)), text});
                },
                "SECONDS", "WAIT"));
    };
    addWait(set);
    set->footer(Tr("Stats:") + "\n" + StatNameList());

    CLI::App* check = app.add_subcommand(
        "check", Tr("Report files too short for both blocks and stats whose copies differ"));
    check->add_option("FILE", files, Tr("Save files"))->required();

    CLI::App* history = app.add_subcommand(
        "history", Tr("List the versions of FILE kept before each write, newest first"));
    // Not required, unlike the other commands' FILE, because --all goes without it; main tests for
    // it after the parse.
    CLI::Option* historyFile = history->add_option("FILE", file, Tr("Save file"));
    history->add_flag("--json", json, Tr("Write the list as JSON"));
    CLI::Option* verifyFlag =
        history->add_flag("--verify", verify,
                          Tr("Check every version against the SHA-256 recorded when it was kept, "
                             "naming the damaged ones; status 1 when there is one"));
    bool allSaves = false;
    history
        ->add_flag("--all", allSaves,
                   Tr("List every save with versions kept instead, whether it is still there or "
                      "gone"))
        ->excludes(historyFile)
        ->excludes(verifyFlag);
    history->footer(Tr("A save that is gone, or whose folder is gone, keeps its versions: "
                       "history and restore --version take its old name."));

    CLI::App* restore = app.add_subcommand(
        "restore", Tr("Copy the backup made by the last write (or a kept version) back over FILE"));
    restore->add_option("FILE", file, Tr("Save file"))->required();
    restore
        ->add_option("--version", version,
                     Tr("Restore version N of the history (1 is the newest) instead of the .BAK"))
        ->option_text("N")
        ->check(CLI::Validator(
            [](const std::string& text) {
                // At most nine digits, so the largest number is 999999999, which an int holds:
                // std::stoi, run only when this is true, cannot throw. Signs and spaces are no
                // digits, so "+3" and "-1" are refused here, and "0" by the comparison below.
                const bool whole = !text.empty() && text.size() < 10 &&
                                   text.find_first_not_of("0123456789") == std::string::npos;
                return whole && std::stoi(text) >= 1
                           ? std::string()
                           : Tr("--version takes a whole number from 1 (1 is the newest "
                                "version), not '%1'",
                                {text});
            },
            "N", "VERSION"));
    // The option of restore, which takes a number, not the flag of the same name on `app`, which
    // prints the program's version. --stats-only and --to both need it, so neither can be combined
    // with the .BAK.
    CLI::Option* versionOption = restore->get_option("--version");
    restore->add_flag("--force", force,
                      Tr("Write even while the game that owns FILE runs, and from a source too "
                         "short or too large to be a save"));
    restore
        ->add_flag("--stats-only", statsOnly,
                   Tr("Put back only the ten stats (both copies) of the version; every other "
                      "byte of FILE stays"))
        ->needs(versionOption);
    // Stays empty without --to, and Restore then writes over FILE.
    std::optional<std::string> to;
    restore
        ->add_option("--to", to,
                     Tr("Write the version to PATH instead: a new file, or a save there, whose "
                        "content is kept in its history first"))
        ->option_text("PATH")
        ->needs(versionOption);
    addWait(restore);
    restore->footer(Tr("A version whose bytes differ from the SHA-256 recorded when it was kept "
                       "(see history --verify) is restored only with --force."));

    CLI::App* diff = app.add_subcommand(
        "diff", Tr("Show the stats and other bytes in which two saves differ (status 1 when "
                   "they differ, 2 on trouble)"));
    diff->add_option("A", fileA, Tr("The old file, or @N: version N of B (1 is the newest)"))
        ->required();
    diff->add_option("B", fileB, Tr("The new file, or @N: version N of A"))->required();
    diff->add_flag("--json", json, Tr("Write the differences as JSON"));
    diff->footer(Tr("A version @N is always the old side: 'diff SAVE @1' shows what the last "
                    "write changed. A file whose name starts with @ is written ./@NAME."));

    CLI::App* find = app.add_subcommand(
        "find", Tr("List the saves in Steam's, Lutris', Heroic's, Bottles' and Wine's folders, "
                   "newest first"));
    find->add_flag("--json", json, Tr("Write the list as JSON"));

    // CLI11 names its groups itself.
    std::vector<CLI::App*> commands = app.get_subcommands({});
    // The empty filter above gives every command described so far, parsed or not. This and the
    // loop below therefore have to follow the last add_subcommand and add_option; anything added
    // later would keep its English heading.
    for (CLI::App* command : commands)
        command->group(Tr("Subcommands"));
    // Joins between the two loops: `app` is no subcommand to be grouped, but its own options need
    // the translated heading too.
    commands.push_back(&app);
    for (CLI::App* command : commands)
        for (CLI::Option* option : command->get_options())
            if (option->get_group() == "Options")
                option->group(Tr("Options"));

    try {
        // Throws for --help and --version as well as for errors, which is why the last handler
        // looks at the exit code. ExtrasError derives from ParseError, so its handler has to stand
        // first.
        app.parse(argc, argv);
        // Checked here rather than by CLI11 so that an unknown command is
        // named as such, not reported as a missing one.
        if (app.get_subcommands().empty())
            throw CLI::RequiredError(
                Tr("A command (show, set, check, history, restore, diff or find) is required"),
                CLI::ExitCodes::RequiredError);
        // An App is true when it was named on the command line. An empty FILE, as in history "",
        // counts as none given. The error lands in the ParseError handler below, like CLI11's own.
        if (*history && !allSaves && file.empty())
            throw CLI::RequiredError(Tr("history needs FILE or --all"),
                                     CLI::ExitCodes::RequiredError);
    } catch (const CLI::ExtrasError& error) {
        // Without a command, a word left over is a command misspelt ("sho").
        const std::vector<std::string> extras = app.remaining();
        // The first leftover that is not an option: of "--json sho a.sav" it is "sho".
        const auto word = std::find_if(extras.begin(), extras.end(), [](const std::string& arg) {
            return !arg.empty() && arg.front() != '-';
        });
        // After a real command, a leftover is one argument too many, and with only options left
        // there is no word to name; CLI11's own message fits both.
        if (!app.get_subcommands().empty() || word == extras.end()) {
            app.exit(error);
            return UsageStatus;
        }
        app.exit(CLI::ParseError(Tr("'%1' is no command; the commands are show, set, check, "
                                    "history, restore, diff and find",
                                    {*word}),
                                 CLI::ExitCodes::ExtrasError));
        return UsageStatus;
    } catch (const CLI::ParseError& error) {
        // Help and version are successes; everything else is a usage error.
        app.exit(error);
        // CLI11 has a different code for each kind of error; they are folded into one status, so
        // that scripts see only what the footer promises.
        return error.get_exit_code() == 0 ? 0 : UsageStatus;
    }

    std::optional<std::chrono::milliseconds> wait;
    // LongestWait keeps this in range: 31622400 seconds are 31622400000 milliseconds, too many for
    // 32 bits but not for int64_t. Fractions of a millisecond are cut off, so 0.0005 becomes 0.
    // Without --wait the optional stays empty, which means no limit.
    if (waitSeconds)
        wait = std::chrono::milliseconds(static_cast<int64_t>(*waitSeconds * 1000));
    WordFolderProblems(std::cerr);
    int status = 1;
    try {
        // The last branch runs restore for whatever the others did not take, so a new command
        // needs its own branch before it, or it would end up restoring. For set, ParseAssignments
        // runs before Set is entered: a bad assignment throws UsageError while the save is still
        // untouched.
        if (*show)
            status = Show(file, json, std::cout, std::cerr);
        else if (*set)
            status =
                Set(file, ParseAssignments(assignments), dryRun, force, wait, std::cout, std::cerr);
        else if (*check)
            status = Check(files, std::cout, std::cerr);
        else if (*history)
            status = allSaves ? HistoryOfAll(json, std::cout, std::cerr)
                     : verify ? VerifyHistory(file, json, std::cout, std::cerr)
                              : History(file, json, std::cout, std::cerr);
        else if (*diff)
            status = Diff(fileA, fileB, json, std::cout, std::cerr);
        else if (*find)
            status = Find(SaveSearch::OfThisProcess(static_cast<std::uint64_t>(SizeForAllStats())),
                          json, std::cout, std::cerr);
        else
            status = Restore(file, version, to, statsOnly, force, wait, std::cerr);
    } catch (const UsageError& error) {
        // Caught ahead of std::exception, from which UsageError also derives; in the other order
        // it would end with 1, as a failure.
        std::cerr << error.what() << '\n';
        return UsageStatus;
    } catch (const std::exception& error) {
        // The components report their own failures; this is for the rest
        // (memory), which must still end in a failure status.
        std::cerr << error.what() << '\n';
        // For diff, 1 would say that the files differ.
        return *diff ? UsageStatus : 1;
    }
    // A result that never reached its reader (a full disk, a closed pipe) is
    // no success; but a save once written stays written, and a script that
    // retried on that status would write it twice.
    if (!std::cout.flush()) {
        // Also reached when an earlier write failed, as the stream keeps its error state until it
        // is cleared.
        std::cerr << Tr("cannot write the output") << '\n';
        if (*diff)
            return 2; // trouble, as diff(1) has it: 1 would say the files differ
        // A set that wrote, and restore, keep the status they returned: 0 stays 0 although the
        // output was lost. The others, a dry run of set among them, changed no save by request and
        // can be run again, so they end with 1.
        return (*set && !dryRun) || *restore ? status : 1;
    }
    return status;
}

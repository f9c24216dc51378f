#include "cli/commands.h"
#include "cli/find.h"
#include "savedata/savedata.h"

#include <CLI/CLI.hpp>

#include <chrono>
#include <iostream>
#include <optional>

namespace {

constexpr int UsageStatus = 2;

} // namespace

// Only describing the options could throw outside the handlers below (no
// memory), and then the run time's own report is all there is to say.
int main(int argc, char** argv) // NOLINT(bugprone-exception-escape)
{
    CLI::App app{"Shows, checks and edits the character stats in Velmora save files.",
                 "velmo_e-stats"};
    app.set_version_flag("--version", "velmo_e-stats " VELMO_VERSION);
    app.require_subcommand(0, 1);
    app.footer("Exit status: 0 done, 1 failed or found something, 2 wrong command line.");

    std::string file;
    std::vector<std::string> files;
    std::vector<std::string> assignments;
    bool json = false;
    bool dryRun = false;
    bool force = false;
    std::optional<int> version;
    std::optional<double> waitSeconds;

    CLI::App* show = app.add_subcommand("show", "Show the ten stats of a save file");
    show->add_option("FILE", file, "Save file")->required();
    show->add_flag("--json", json, "Write the stats as JSON");

    CLI::App* set = app.add_subcommand(
        "set", "Store stats into both copies, after backing the file up to its .BAK");
    set->add_option("FILE", file, "Save file")->required();
    set->add_option("STAT=VALUE", assignments, "Stat and a whole number from 0 to 999")->required();
    set->add_flag("--dry-run", dryRun, "Show what would change and write nothing");
    set->add_flag("--force", force, "Write even while the game that owns FILE runs");
    const auto addWait = [&](CLI::App* command) {
        command
            ->add_option("--wait", waitSeconds,
                         "Wait at most SECONDS for another writer of FILE (0: do not wait); "
                         "without it, wait as long as it takes")
            ->option_text("SECONDS")
            ->check(CLI::Range(0.0, 366.0 * 24 * 3600));
    };
    addWait(set);
    set->footer("Stats:\n" + StatNameList());

    CLI::App* check = app.add_subcommand(
        "check", "Report files too short for both blocks and stats whose copies differ");
    check->add_option("FILE", files, "Save files")->required();

    CLI::App* history = app.add_subcommand(
        "history", "List the versions of FILE kept before each write, newest first");
    history->add_option("FILE", file, "Save file")->required();
    history->add_flag("--json", json, "Write the list as JSON");

    CLI::App* restore = app.add_subcommand(
        "restore", "Copy the backup made by the last write (or a kept version) back over FILE");
    restore->add_option("FILE", file, "Save file")->required();
    restore
        ->add_option("--version", version,
                     "Restore version N of the history (1 is the newest) instead of the .BAK")
        ->option_text("N")
        ->check(CLI::Validator(
            [](const std::string& text) {
                const bool whole = !text.empty() && text.size() < 10 &&
                                   text.find_first_not_of("0123456789") == std::string::npos;
                return whole && std::stoi(text) >= 1
                           ? std::string()
                           : "--version takes a whole number from 1 (1 is the newest version), "
                             "not '" +
                                 text + "'";
            },
            "N", "VERSION"));
    restore->add_flag("--force", force,
                      "Write even while the game that owns FILE runs, and from a source too "
                      "short or too large to be a save");
    addWait(restore);

    CLI::App* find = app.add_subcommand(
        "find", "List the saves in Steam's, Lutris', Heroic's, Bottles' and Wine's folders, "
                "newest first");
    find->add_flag("--json", json, "Write the list as JSON");

    try {
        app.parse(argc, argv);
        // Checked here rather than by CLI11 so that an unknown command is
        // named as such, not reported as a missing one.
        if (app.get_subcommands().empty())
            throw CLI::RequiredError("A command (show, set, check, history, restore or find)");
    } catch (const CLI::ParseError& error) {
        // Help and version are successes; everything else is a usage error.
        app.exit(error);
        return error.get_exit_code() == 0 ? 0 : UsageStatus;
    }

    std::optional<std::chrono::milliseconds> wait;
    if (waitSeconds)
        wait = std::chrono::milliseconds(static_cast<int64_t>(*waitSeconds * 1000));
    int status = 1;
    try {
        if (*show)
            status = Show(file, json, std::cout, std::cerr);
        else if (*set)
            status =
                Set(file, ParseAssignments(assignments), dryRun, force, wait, std::cout, std::cerr);
        else if (*check)
            status = Check(files, std::cout, std::cerr);
        else if (*history)
            status = History(file, json, std::cout, std::cerr);
        else if (*find)
            status = Find(SaveSearch::OfThisProcess(static_cast<std::uint64_t>(SizeForAllStats())),
                          json, std::cout, std::cerr);
        else
            status = Restore(file, version, force, wait, std::cerr);
    } catch (const UsageError& error) {
        std::cerr << error.what() << '\n';
        return UsageStatus;
    } catch (const std::exception& error) {
        // The components report their own failures; this is for the rest
        // (memory), which must still end in a failure status.
        std::cerr << error.what() << '\n';
        return 1;
    }
    // A result that never reached its reader (a full disk, a closed pipe) is
    // no success; but a save once written stays written, and a script that
    // retried on that status would write it twice.
    if (!std::cout.flush()) {
        std::cerr << "cannot write the output\n";
        return (*set && !dryRun) || *restore ? status : 1;
    }
    return status;
}

// Runs every command of velmo_e-stats under an English and a Japanese
// locale: each line is in one language, and the Japanese lines carry the
// editor's own texts to the byte. The problems the core finds with the
// editor's own folders, its history and its locks are worded so too.
#include "savedata/savedata.h"
#include "tests/support/statpositions.h"
#include "tests/support/testfiles.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace testing_support;

// Decides two things at once: which locale variables Stats puts before the command, and which of
// the fixture's two folders RunIn works in.
enum class Language { English, Japanese };

// Where the build made the Japanese locale, for systems that lack one.
const std::string JapaneseLocales = VELMO_TEST_LOCPATH;

// Looks for the compiled LC_CTYPE file itself, not just the folder, so a locale that was never
// built counts as missing. The tests use the answer to skip their Japanese half instead of failing
// it.
bool HasJapaneseLocale()
{
    return std::filesystem::exists(JapaneseLocales + "/ja_JP.UTF-8/LC_CTYPE");
}

// A save whose Torvane fatigue copies differ, and one too short for them.
void MakeSaves(const TempDir& dir)
{
    Bytes save = PatternBytes(SaveSizeForAllStats);
    // Both stored copies of a stat get the same 10, so a later report of an old value can be
    // predicted, as in the "10 -> 5" expected further down.
    for (const StatPosition& stat : StatPositions) {
        PutWord(save, stat.first, 10);
        PutWord(save, stat.second, 10);
    }
    // Only the second copy moves to 11 while the first stays 10; this is the one pair that
    // disagrees.
    PutWord(save, StatPositions[9].second, 11);
    WriteBytes(dir.file("save.asd"), save);
    WriteBytes(dir.file("short.asd"), PatternBytes(SaveSizeForAllStats - 100));
    // The folder's own runtime folder: private, as the lock wants it.
    std::filesystem::create_directory(dir.file("run"));
    // Replaces the whole mode, so group and others lose whatever the umask had left them when the
    // folder was made.
    std::filesystem::permissions(dir.file("run"), std::filesystem::perms::owner_all);
}

// Runs the program through a shell with its environment set on the command line, so this process's
// own locale and folders stay as they are. The working folder is `dir`, and the outcome holds the
// exit status and both output streams.
CommandOutcome Stats(const TempDir& dir, Language language, const std::vector<std::string>& args)
{
    // LC_ALL outranks LANG and the single LC_ variables, but gettext prefers LANGUAGE to it when
    // choosing translations, so a value inherited from the developer's shell has to go. LOCPATH
    // makes glibc look for the Japanese locale in the build's folder.
    std::string command =
        language == Language::English
            ? "env -u LANGUAGE LC_ALL=C.UTF-8 "
            : "env -u LANGUAGE LOCPATH=" + ShellQuote(JapaneseLocales) + " LC_ALL=ja_JP.UTF-8 ";
    // The history and the locks of this folder's saves are its own.
    command += "XDG_STATE_HOME=" + ShellQuote(dir.file("state")) +
               " XDG_RUNTIME_DIR=" + ShellQuote(dir.file("run")) + " ";
    command += ShellQuote(VELMO_STATS);
    // Quoted one by one, so an argument with spaces or shell characters still arrives as a single
    // argument.
    for (const std::string& arg : args)
        command += " " + ShellQuote(arg);
    return RunCapturing(command, dir.path());
}

// Kana, kanji and full-width forms, from a line's UTF-8.
bool HasJapanese(const std::string& line)
{
    // Tries every byte offset without stepping over whole characters: a continuation byte has the
    // form 10xxxxxx and fails the lead test below. Writing the bound as i + 2 < size keeps both
    // following bytes in range and cannot wrap round on an empty line.
    for (std::size_t i = 0; i + 2 < line.size(); ++i) {
        const auto lead = static_cast<unsigned char>(line[i]);
        if ((lead & 0xF0) != 0xE0)
            continue;
        // Joins the 4, 6 and 6 payload bits of a three-byte sequence. For あ, the bytes E3 81 82
        // give 0x3000 | 0x40 | 0x02 = 0x3042, which falls in the first range.
        const unsigned code = ((lead & 0x0Fu) << 12) |
                              ((static_cast<unsigned char>(line[i + 1]) & 0x3Fu) << 6) |
                              (static_cast<unsigned char>(line[i + 2]) & 0x3Fu);
        // The first range also takes in Japanese punctuation such as 「 and 。, and the last one
        // half-width katakana such as ﾌｧｲﾙ, which the open failure uses.
        if ((code >= 0x3000 && code <= 0x30FF) || (code >= 0x4E00 && code <= 0x9FFF) ||
            (code >= 0xFF00 && code <= 0xFFEF))
            return true;
    }
    return false;
}

// The English words left in a line once the names that stay as they are
// (paths, options, placeholders, stats, characters, programs, launchers)
// are taken out.
std::vector<std::string> EnglishWords(std::string line)
{
    // Listed names count as whole words only: "show" is taken out, while "shown" would stay and be
    // reported. From "ayrith.stamina=1000" the dotted alternative takes "ayrith.stamina" and
    // leaves "=1000", which has no letters. A new name that the Japanese texts keep in Latin
    // letters must be added here, or the lines holding it fail.
    static const std::regex names(
        R"(/[A-Za-z0-9._/@-]*|\.BAK\b|--?[a-z][a-z-]*|\.?/?@[A-Z]+|\S*[a-z]\.[a-zA-Z]+|[a-z_]+\(1\)|velmo_e-stats|)"
        R"(\b(Ayrith|Torvane|Velmora|Steam|Lutris|Heroic|Bottles|Wine|JSON|FILE|STAT|VALUE|)"
        R"(SECONDS|PATH|N|A|B|TEXT|FLOAT|OPTIONS|SUBCOMMAND|SAVE|NAME|VERSION|)"
        R"(show|set|check|history|restore|diff|find)\b)");
    // A space goes in, not nothing, so that the text on either side of a name cannot fuse into a
    // new word.
    line = std::regex_replace(line, names, " ");
    // Single letters do not count as words.
    static const std::regex word("[A-Za-z]{2,}");
    std::vector<std::string> words;
    for (auto it = std::sregex_iterator(line.begin(), line.end(), word);
         it != std::sregex_iterator(); ++it)
        words.push_back(it->str());
    return words;
}

// What is wrong with the editor's own files when the command runs.
enum class Trouble {
    None,
    StateFolderIsALink,
    StateFolderCannotBeMade, // a file where the state folder's parent would be
    StateFolderIsSomeoneElses,
    HistoryIndexIsAFolder,
    SumsAreAFolder,
    RuntimeFolderIsAFile,
    LockIsAFolder,
};

// Filled by position in the list of cases below. `name` becomes part of the test's name, so it
// must be unique and hold only letters, digits and underscores.
struct Case {
    const char* name;
    std::vector<std::string> args; // SAVE, SHORT and MISSING stand for files of the folder
    Trouble trouble = Trouble::None;
    // Left empty it matches any output, so a case without a trouble checks the language alone.
    std::string tells = {}; // a pattern the English output holds: the core's problem, worded
};

// Sixteen digits padded with zeros, plus the terminator, fill the 17 characters: 0x2a becomes
// 000000000000002a.
std::string HexOf(uint64_t value)
{
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

// The history's one save folder.
std::string SaveFolderIn(const std::string& history)
{
    // Takes the first folder it meets, in no fixed order, so it relies on the history holding a
    // single save. The index beside it is a plain file and is passed over.
    for (const auto& entry : std::filesystem::directory_iterator(history))
        if (entry.is_directory())
            return entry.path().string();
    return {};
}

// Makes `trouble` of the folder's state and runtime folders; false where it
// cannot be made here.
bool Arrange(Trouble trouble, const TempDir& dir)
{
    // These paths exist only once a command has written to the save, so the first write has to
    // come before this call.
    const std::string state = dir.file("state") + "/velmo_e";
    const std::string history = state + "/history";
    switch (trouble) {
    case Trouble::None: return true;
    case Trouble::StateFolderIsALink:
        // The real folder moves away and the link leads to it, so its content can still be
        // reached: a refusal is then due to the link itself, not to a missing folder.
        std::filesystem::rename(state, dir.file("elsewhere"));
        std::filesystem::create_directory_symlink(dir.file("elsewhere"), state);
        return true;
    case Trouble::StateFolderCannotBeMade:
        // The first write made this folder; it must go before a plain file can take its name and
        // block the path to velmo_e.
        std::filesystem::remove_all(dir.file("state"));
        WriteBytes(dir.file("state"), Bytes{1});
        return true;
    case Trouble::StateFolderIsSomeoneElses:
        // Only root may give a folder to another user, so for anyone else the chown is not tried
        // and the false result leads to a skipped test.
        return ::geteuid() == 0 && ::chown(state.c_str(), 65534, 65534) == 0;
    case Trouble::HistoryIndexIsAFolder:
        // The index file has to go first, since a folder cannot be made over an existing file.
        std::filesystem::remove(history + "/index");
        return std::filesystem::create_directory(history + "/index");
    case Trouble::SumsAreAFolder: {
        const std::string sums = SaveFolderIn(history) + "/sums";
        std::filesystem::remove(sums);
        return std::filesystem::create_directory(sums);
    }
    case Trouble::RuntimeFolderIsAFile:
        std::filesystem::remove_all(dir.file("run/velmo_e"));
        WriteBytes(dir.file("run/velmo_e"), Bytes{1});
        return true;
    case Trouble::LockIsAFolder: {
        // Named as the lock names the save's file.
        struct stat st {};
        // Asked after the first write, because a write may replace the save by renaming a new file
        // over it, which changes the inode. Device 0x2a and inode 0x10 give
        // save-000000000000002a-0000000000000010.lock.
        if (::stat(dir.file("save.asd").c_str(), &st) != 0)
            return false;
        return std::filesystem::create_directory(dir.file("run/velmo_e/save-") + HexOf(st.st_dev) +
                                                 "-" + HexOf(st.st_ino) + ".lock");
    }
    }
    return false;
}

// GoogleTest finds this by argument lookup and prints the case's name in its messages instead of
// the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

// Each language has a folder of its own, so the Japanese run starts from fresh saves and not from
// what the English run changed. GoogleTest builds a new fixture for each case, so cases share
// nothing either.
class EveryCommand : public testing::TestWithParam<Case> {
protected:
    // Prepares the language's folder, makes one write in English whatever the language, arranges
    // the trouble and only then runs the case's command in `language`. The outcome returned is
    // that of the last command alone.
    CommandOutcome RunIn(Language language)
    {
        const TempDir& dir = language == Language::English ? english : japanese;
        MakeSaves(dir);
        // A write first, so that there is a backup and a version.
        const CommandOutcome first =
            Stats(dir, Language::English, {"set", dir.file("save.asd"), "ayrith.stamina=7"});
        // An EXPECT, because the ASSERT macros return without a value and cannot stand in a
        // function that returns one.
        EXPECT_EQ(first.status, 0) << first.err;
        arranged = Arrange(GetParam().trouble, dir);
        std::vector<std::string> args;
        // Only an argument that equals a placeholder is replaced; "@1" or "--version" passes
        // through as written.
        for (const std::string& arg : GetParam().args)
            args.push_back(arg == "SAVE"      ? dir.file("save.asd")
                           : arg == "SHORT"   ? dir.file("short.asd")
                           : arg == "MISSING" ? dir.file("missing.asd")
                                              : arg);
        return Stats(dir, language, args);
    }

    TempDir english;
    TempDir japanese;
    // Set by RunIn and meaningful only after it; the test reads it before it judges any output.
    bool arranged = false;
};

TEST_P(EveryCommand, SpeaksOneLanguageALine)
{
    const CommandOutcome inEnglish = RunIn(Language::English);
    if (!arranged)
        GTEST_SKIP() << "the trouble cannot be made here (a folder of another user needs root)";
    EXPECT_FALSE(inEnglish.out.empty() && inEnglish.err.empty());
    // Searches both streams, since a case does not say which one carries the problem. The \S* in
    // the patterns stands for the temporary folder, whose path differs from run to run.
    EXPECT_TRUE(std::regex_search(inEnglish.out + inEnglish.err, std::regex(GetParam().tells)))
        << GetParam().tells << "\n"
        << inEnglish.out << inEnglish.err;
    std::istringstream english(inEnglish.out + inEnglish.err);
    for (std::string line; std::getline(english, line);)
        EXPECT_FALSE(HasJapanese(line)) << line;

    // Comes after the English checks, so those still count on a machine without the locale,
    // although the test is then reported as skipped.
    if (!HasJapaneseLocale())
        GTEST_SKIP() << "no Japanese locale could be made in " << JapaneseLocales;
    const CommandOutcome inJapanese = RunIn(Language::Japanese);
    // The language may change the words but not the exit status.
    EXPECT_EQ(inJapanese.status, inEnglish.status) << inJapanese.err;
    bool anyJapanese = false;
    std::istringstream japaneseLines(inJapanese.out + inJapanese.err);
    for (std::string line; std::getline(japaneseLines, line);) {
        // The word check is about mixing within a line, so a line without Japanese, such as one of
        // bare names and numbers, is passed over. The check after the loop catches a run that
        // never spoke Japanese.
        if (!HasJapanese(line))
            continue;
        anyJapanese = true;
        // Compared with an empty list instead of testing for emptiness, so that a failure prints
        // the words that were left.
        EXPECT_EQ(EnglishWords(line), std::vector<std::string>{}) << line;
    }
    EXPECT_TRUE(anyJapanese) << inJapanese.out << inJapanese.err;
}

// The write in RunIn is why "@1" and "--version 1" name something that exists while "--version 9"
// does not. A trouble is arranged for both languages, but its pattern is in English and is held
// against the English output only.
INSTANTIATE_TEST_SUITE_P(
    Commands, EveryCommand,
    testing::Values(
        Case{"ProgramHelp", {"--help"}}, Case{"ShowHelp", {"show", "--help"}},
        Case{"SetHelp", {"set", "--help"}}, Case{"CheckHelp", {"check", "--help"}},
        Case{"HistoryHelp", {"history", "--help"}}, Case{"RestoreHelp", {"restore", "--help"}},
        Case{"DiffHelp", {"diff", "--help"}}, Case{"FindHelp", {"find", "--help"}},
        Case{"Show", {"show", "SAVE"}}, Case{"ShowAFileThatIsNot", {"show", "MISSING"}},
        Case{"SetWrites", {"set", "SAVE", "torvane.fatigue=3"}},
        Case{"SetDryRun", {"set", "SAVE", "torvane.fatigue=3", "--dry-run"}},
        Case{"SetOutOfRange", {"set", "SAVE", "ayrith.stamina=1000"}},
        Case{"SetUnknownStat", {"set", "SAVE", "ayrith.luck=1"}},
        Case{"SetNamedTwice", {"set", "SAVE", "ayrith.stamina=1", "ayrith.stamina=2"}},
        Case{"CheckFindsProblems", {"check", "SAVE", "SHORT", "MISSING"}},
        Case{"History", {"history", "SAVE"}}, Case{"HistoryOfAGoneFile", {"history", "MISSING"}},
        Case{"HistoryOfAll", {"history", "--all"}}, Case{"RestoreTheBackUp", {"restore", "SAVE"}},
        Case{"HistoryVerify", {"history", "SAVE", "--verify"}},
        Case{"RestoreToAFolderThatIsGone",
             {"restore", "SAVE", "--version", "1", "--to", "/gone/x.asd"}},
        Case{"RestoreAVersion", {"restore", "SAVE", "--version", "1"}},
        Case{"RestoreAVersionThatIsNot", {"restore", "SAVE", "--version", "9"}},
        Case{"RestoreAShortFile", {"restore", "SHORT", "--version", "1"}},
        Case{"DiffTheLastWrite", {"diff", "SAVE", "@1"}},
        Case{"DiffTheSameFile", {"diff", "SAVE", "SAVE"}},
        Case{"DiffTwoFiles", {"diff", "SHORT", "SAVE"}}, Case{"FindNothing", {"find"}},
        Case{"NoCommand", {}}, Case{"AWrongVersionNumber", {"restore", "SAVE", "--version", "x"}},
        // The command line's own errors, which CLI11 words.
        Case{"AFileMissing", {"show"}}, Case{"AnArgumentLeftOver", {"show", "SAVE", "SAVE"}},
        Case{"ArgumentsLeftOver", {"find", "SAVE", "SAVE"}},
        Case{"AnUnknownOption", {"show", "--yaml", "SAVE"}},
        Case{"AnOptionWithoutItsValue", {"restore", "SAVE", "--version"}},
        Case{"AnOptionWithoutTheOneItNeeds", {"restore", "SAVE", "--stats-only"}},
        Case{"OptionsThatExcludeEachOther", {"history", "--all", "SAVE"}},
        Case{"AWaitThatIsNoNumber", {"set", "--wait", "1s", "SAVE", "ayrith.stamina=1"}},
        Case{"SetWithTheStateFolderALink",
             {"set", "SAVE", "ayrith.stamina=3"},
             Trouble::StateFolderIsALink,
             R"(the folder \S*/state/velmo_e is a symbolic link, so it is not used)"},
        Case{"HistoryWithTheStateFolderALink",
             {"history", "SAVE"},
             Trouble::StateFolderIsALink,
             R"(the folder \S*/state/velmo_e is a symbolic link, so it is not used)"},
        Case{"SetWhereTheStateFolderCannotBeMade",
             {"set", "SAVE", "ayrith.stamina=3"},
             Trouble::StateFolderCannotBeMade,
             R"(cannot make the folder \S*/state/velmo_e: a part of the path is no folder)"},
        Case{"SetWithTheStateFolderSomeoneElses",
             {"set", "SAVE", "ayrith.stamina=3"},
             Trouble::StateFolderIsSomeoneElses,
             R"(the folder \S*/state/velmo_e belongs to another user, so it is not used)"},
        Case{"SetWhereTheHistoryCannotKeep",
             {"set", "SAVE", "ayrith.stamina=3"},
             Trouble::HistoryIndexIsAFolder,
             R"(cannot keep the old content in \S*/history/index: it is a folder)"},
        Case{"HistoryThatCannotBeRead",
             {"history", "SAVE"},
             Trouble::HistoryIndexIsAFolder,
             R"(cannot read the history at \S*/history/index: it is a folder)"},
        Case{"HistoryOfAllThatCannotBeRead",
             {"history", "--all"},
             Trouble::HistoryIndexIsAFolder,
             R"(cannot read the history at \S*/history/index: it is a folder)"},
        Case{"RestoreFromAHistoryThatCannotBeRead",
             {"restore", "SAVE", "--version", "1"},
             Trouble::HistoryIndexIsAFolder,
             R"(cannot read the history at \S*/history/index: it is a folder)"},
        Case{"HistoryVerifyWithoutItsSums",
             {"history", "SAVE", "--verify"},
             Trouble::SumsAreAFolder,
             R"(cannot read the history at \S*/history/[0-9a-f]+/sums: it is a folder)"},
        Case{"SetWithTheRuntimeFolderAFile",
             {"set", "SAVE", "ayrith.stamina=3"},
             Trouble::RuntimeFolderIsAFile,
             R"(\S*/run/velmo_e is not a folder, so it is not used)"},
        Case{"SetWhereTheLockCannotBeTaken",
             {"set", "SAVE", "ayrith.stamina=3"},
             Trouble::LockIsAFolder,
             R"(cannot lock the file \S*/save.asd: it is a folder)"}),
    [](const auto& info) { return std::string(info.param.name); });

// Under a Japanese locale the texts the editor's window shows come to the
// byte: the stats' labels, the range message, the open failure and the
// written message.
TEST(JapaneseTexts, AreTheWindowsOwn)
{
    if (!HasJapaneseLocale())
        GTEST_SKIP() << "no Japanese locale could be made in " << JapaneseLocales;
    const TempDir dir;
    MakeSaves(dir);
    const std::string save = dir.file("save.asd");

    const CommandOutcome show = Stats(dir, Language::Japanese, {"show", save});
    ASSERT_EQ(show.status, 0) << show.err;
    // The newline and indent before the label and the space after it tie the match to a whole
    // label at the start of a line, so a label that begins a longer one is not found by mistake.
    for (const StatBlock* block : StatBlocks)
        for (const StatEntry& entry : block->entries)
            EXPECT_NE(show.out.find(std::string("\n  ") + StatLabel(entry.kind) + " "),
                      std::string::npos)
                << StatLabel(entry.kind) << "\n"
                << show.out;

    // 1000 is the first value above the range of 0 to 999 that the message names. The text is
    // compared whole, with its closing newline.
    const CommandOutcome range =
        Stats(dir, Language::Japanese, {"set", save, "ayrith.stamina=1000"});
    EXPECT_EQ(range.err, "ayrith.stamina=1000：値が無効です。有効値は（0～999）です。\n");

    const std::string missing = dir.file("missing.asd");
    const CommandOutcome open = Stats(dir, Language::Japanese, {"show", missing});
    EXPECT_EQ(open.err, "ﾌｧｲﾙ " + missing + " は開けません（ファイルがありません）\n");

    // Names the stat by its Japanese label, so this also checks that the command line accepts that
    // form. The old value 10 is the one MakeSaves stored. The change goes to standard output, the
    // written message to standard error.
    const CommandOutcome written = Stats(dir, Language::Japanese, {"set", save, "Ayrith.体力=5"});
    EXPECT_EQ(written.out, "Ayrith.体力: 10 -> 5\n");
    EXPECT_EQ(written.err,
              save + "：データを書き換えました。（バックアップ：" + dir.file("save.BAK") + "）\n");
}

// A word where the command goes is named as no command, beside the commands
// there are, in the user's language; nothing is read or written.
TEST(UnknownCommand, IsNamedWithTheCommandsInTheUsersLanguage)
{
    struct Row {
        Language language;
        std::string err;
    };
    // English stands first on purpose to the loop below: the skip leaves the whole test, so a
    // Japanese row placed earlier would keep the English one from running on a machine without the
    // locale.
    const std::vector<Row> rows = {
        {Language::English,
         "'sho' is no command; the commands are show, set, check, history, restore, diff and "
         "find\nRun with --help for more information.\n"},
        {Language::Japanese,
         "「sho」というコマンドはありません。コマンドは show、set、check、history、restore、"
         "diff、find です\n詳しくは --help を付けて実行してください。\n"},
    };
    for (const Row& row : rows) {
        if (row.language == Language::Japanese && !HasJapaneseLocale())
            GTEST_SKIP() << "no Japanese locale could be made in " << JapaneseLocales;
        const TempDir dir;
        MakeSaves(dir);
        // Taken before the run, to show afterwards that the refused word left the save as it was.
        const Bytes before = ReadBytes(dir.file("save.asd"));
        const CommandOutcome run = Stats(dir, row.language, {"sho", dir.file("save.asd")});
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, row.err);
        EXPECT_EQ(ReadBytes(dir.file("save.asd")), before);
        // A write leaves its backup under this name, so its absence shows that no write was begun.
        EXPECT_FALSE(std::filesystem::exists(dir.file("save.BAK")));
    }
}

} // namespace

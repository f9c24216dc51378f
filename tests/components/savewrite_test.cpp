// What a save keeps through a write besides its bytes (ACL, attributes,
// inode flags, mode, owner), and the paths and names a write must handle.
#include "components/qorfileio.h"
#include "tests/support/loadedsave.h"
#include "tests/support/strace.h"
#include "tests/support/testfiles.h"

#include <gtest/gtest.h>

#include <climits>
#include <ostream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace testing_support;

const std::string kCreateFailure = "ﾌｧｲﾙ %s を作成できません";

std::string WithName(std::string pattern, const std::string& name)
{
    return pattern.replace(pattern.find("%s"), 2, name);
}

// The standard output of a shell command line.
std::string Output(const std::string& command, const TempDir& scratch)
{
    const std::string out = scratch.file("output.txt");
    // Grouped, so that the whole command line's output is taken, not only
    // that of its last command.
    if (RunShell("{ " + command + "; } >" + ShellQuote(out) + " 2>/dev/null") != 0)
        return "(failed: " + command + ")";
    const Bytes bytes = ReadBytes(out);
    return {bytes.begin(), bytes.end()};
}

ino_t InodeOf(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_ino;
}

// One kind of metadata set on the save (or its folder) before the write, and
// the command that shows it, whose output must not change.
struct MetadataCase {
    const char* name;
    const char* set;  // {file} and {folder} are filled in
    const char* show; // of {file}
};

void PrintTo(const MetadataCase& c, std::ostream* os)
{
    *os << c.name;
}

std::string Fill(std::string text, const std::string& file, const std::string& folder)
{
    for (const auto& [key, value] : {std::pair{"{file}", file}, std::pair{"{folder}", folder}})
        for (auto at = text.find(key); at != std::string::npos; at = text.find(key))
            text.replace(at, std::string(key).size(), ShellQuote(value));
    return text;
}

class KeptMetadata : public testing::TestWithParam<MetadataCase> {};

// A save replaced by renaming a new file over it looks as if written in place.
TEST_P(KeptMetadata, SurvivesTheRenameRoad)
{
    TempDir dir;
    TempDir scratch;
    LoadedSave loaded(dir, PatternBytes(64));
    const std::string& file = loaded.image.FileName;
    if (RunShell(Fill(GetParam().set, file, dir.path()) + " 2>/dev/null") != 0)
        GTEST_SKIP() << "this file system does not take: " << GetParam().set;
    const std::string show = Fill(GetParam().show, file, dir.path());
    const std::string before = Output(show, scratch);
    ASSERT_NE(before.find_first_not_of(" \n0123456789"), std::string::npos)
        << "the metadata does not show: " << before;
    const ino_t inode = InodeOf(file);

    loaded.image.WriteByte(0xAA, 0);
    ASSERT_TRUE(loaded.image.SaveFile()) << loaded.image.ErrMsg;

    EXPECT_NE(InodeOf(file), inode) << "not the rename road";
    EXPECT_EQ(ReadBytes(file)[0], 0xAA);
    EXPECT_EQ(Output(show, scratch), before);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, KeptMetadata,
    testing::Values(
        MetadataCase{"NamedAclEntry", "chmod 0640 {file} && setfacl -m u:nobody:rw {file}",
                     "getfacl -cp {file}; stat -c %a {file}"},
        MetadataCase{"FolderDefaultAclNotTaken", "setfacl -d -m u:nobody:rwx {folder}",
                     "getfacl -cp {file}; stat -c %a {file}"},
        MetadataCase{"UserAttribute", "setfattr -n user.velmora -v slot1 {file}",
                     "getfattr -d -m '^user[.]' {file}"},
        MetadataCase{"NoDumpFlag", "chattr +d {file}", "lsattr {file} | cut -d' ' -f1"}),
    [](const auto& info) { return std::string(info.param.name); });

// A fault in giving the new file its mode or owner fails the write; the old
// save stays as it was, mode and all.
struct OwnershipFault {
    const char* name;
    const char* inject;
    bool saveIsNobodys; // so that root must give the new file away
};

void PrintTo(const OwnershipFault& c, std::ostream* os)
{
    *os << c.name;
}

class OwnershipFaults : public testing::TestWithParam<OwnershipFault> {};

TEST_P(OwnershipFaults, FailTheWriteAndKeepTheOldSave)
{
    if (!StraceUsable())
        GTEST_SKIP() << "strace cannot trace here";
    if (GetParam().saveIsNobodys && ::geteuid() != 0)
        GTEST_SKIP() << "only root gives a file to another user";
    TempDir dir;
    TempDir scratch;
    const std::string file = dir.file("save.asd");
    WriteBytes(file, PatternBytes(64));
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    if (GetParam().saveIsNobodys) {
        ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
    }

    const std::string output =
        Output("{ " +
                   UnderStrace(GetParam().inject,
                               std::string(SAVE_TOOL) + " " + ShellQuote(file) + " 0 65535") +
                   "; echo \" $?\"; }",
               scratch);

    EXPECT_EQ(output, WithName(kCreateFailure, file) + " 1\n");
    EXPECT_EQ(ReadBytes(file), PatternBytes(64));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, OwnershipFaults,
    testing::Values(OwnershipFault{"ModeChangeFails", "-e inject=fchmod:error=EIO", false},
                    OwnershipFault{"OwnerChangeFails", "-e inject=fchown:error=EIO", true}),
    [](const auto& info) { return std::string(info.param.name); });

// A folder chain whose file's absolute path is `length` bytes long.
std::string PathOfLength(const TempDir& dir, std::size_t length)
{
    std::string path = dir.path();
    while (path.size() + 1 + 200 + 1 + 10 < length) {
        path += "/" + std::string(200, 'd');
        EXPECT_EQ(::mkdir(path.c_str(), 0700), 0);
    }
    return path + "/" + std::string(length - path.size() - 1 - 4, 's') + ".asd";
}

struct LongPathCase {
    const char* name;
    std::size_t length;
    bool hardLinked; // written in place
};

void PrintTo(const LongPathCase& c, std::ostream* os)
{
    *os << c.name;
}

class LongPaths : public testing::TestWithParam<LongPathCase> {};

// Any path the system can open can be written, and backed up beside it.
TEST_P(LongPaths, AreWrittenOnEveryRoad)
{
    TempDir dir;
    const std::string file = PathOfLength(dir, GetParam().length);
    ASSERT_EQ(file.size(), GetParam().length);
    WriteBytes(file, PatternBytes(64));
    if (GetParam().hardLinked) {
        ASSERT_EQ(::link(file.c_str(), dir.file("other.asd").c_str()), 0);
    }
    TQorFileDump image(nullptr);
    image.FileName = file;
    ASSERT_TRUE(image.LoadFile());
    image.WriteByte(0xAA, 0);
    ASSERT_TRUE(image.SaveFile()) << image.ErrMsg;
    EXPECT_EQ(ReadBytes(file)[0], 0xAA);
    if (GetParam().hardLinked) {
        EXPECT_EQ(ReadBytes(dir.file("other.asd"))[0], 0xAA);
    }
}

INSTANTIATE_TEST_SUITE_P(Lengths, LongPaths,
                         testing::Values(LongPathCase{"Longest", PATH_MAX - 1, false},
                                         LongPathCase{"LongestHardLinked", PATH_MAX - 1, true},
                                         LongPathCase{"SixShorter", PATH_MAX - 7, false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

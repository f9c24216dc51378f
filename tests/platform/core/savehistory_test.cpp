#include "platform/core/newfile.h"
#include "platform/core/savehistory.h"
#include "tests/support/testfiles.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <ostream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace testing_support;

// --- what the total cap trims ------------------------------------------------

struct TrimCase {
    const char* name;
    std::vector<std::vector<int64_t>> times; // of each save's versions, oldest first; 10 bytes each
    HistoryLimits limits;
    std::vector<std::string> trimmed; // "save/index"
};

void PrintTo(const TrimCase& c, std::ostream* os)
{
    *os << c.name;
}

class Trimming : public testing::TestWithParam<TrimCase> {};

TEST_P(Trimming, TakesTheOldestFromTheMiddleOnlyOverTheCap)
{
    std::vector<std::vector<SaveVersion>> saves;
    for (std::size_t s = 0; s < GetParam().times.size(); ++s) {
        saves.emplace_back();
        for (std::size_t v = 0; v < GetParam().times[s].size(); ++v)
            saves.back().push_back(
                {std::to_string(s) + "/" + std::to_string(v), GetParam().times[s][v], 10});
    }
    EXPECT_EQ(VersionsToTrim(saves, GetParam().limits), GetParam().trimmed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Trimming,
    testing::Values(
        TrimCase{"UnderTheCapNothingGoes", {{1, 2, 3, 4, 5}}, {2, 1000}, {}},
        TrimCase{"OverTheCapTheOldestOfTheMiddleGoFirst",
                 {{1, 2, 3, 4, 5, 6}},
                 {2, 35},
                 {"0/1", "0/2", "0/3"}},
        TrimCase{"NeverTheOldestNorTheNewest", {{1, 2, 3}}, {2, 0}, {}},
        TrimCase{"AcrossSavesByTime", {{1, 5, 9, 10}, {2, 3, 11, 12}}, {1, 60}, {"1/1", "0/1"}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- keeping versions ----------------------------------------------------------

class KeptVersions : public testing::Test {
protected:
    KeptVersions() { environment.Set("XDG_STATE_HOME", state.path()); }

    // Writes `bytes` into the save and keeps its content.
    KeptVersion Keep(const Bytes& bytes, const HistoryLimits& limits = {})
    {
        WriteBytes(save, bytes);
        const int fd = ::open(save.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        EXPECT_EQ(::fstat(fd, &st), 0);
        KeptVersion kept = KeepVersion(fd, st, RealPathOf(fd), limits);
        ::close(fd);
        return kept;
    }

    std::vector<Bytes> History(const std::string& name) const
    {
        std::vector<Bytes> contents;
        for (const SaveVersion& version : VersionsOf(name).newestFirst)
            contents.push_back(ReadBytes(version.path));
        return contents;
    }

    TempDir state;
    ScopedEnvironment environment;
    TempDir dir;
    const std::string save = dir.file("save.asd");
};

TEST_F(KeptVersions, IdenticalConsecutiveContentIsKeptOnce)
{
    const KeptVersion first = Keep(PatternBytes(100, 1));
    ASSERT_FALSE(first.path.empty()) << first.problem;
    EXPECT_EQ(Keep(PatternBytes(100, 1)).path, first.path);
    Keep(PatternBytes(100, 2));
    Keep(PatternBytes(100, 1));
    EXPECT_EQ(History(save), (std::vector<Bytes>{PatternBytes(100, 1), PatternBytes(100, 2),
                                                 PatternBytes(100, 1)}));
}

TEST_F(KeptVersions, AreFoundFromEveryNameOfTheSave)
{
    Keep(PatternBytes(100, 1));
    const std::string link = dir.file("link.asd");
    const std::string hard = dir.file("hard.asd");
    ASSERT_EQ(::symlink(save.c_str(), link.c_str()), 0);
    ASSERT_EQ(::link(save.c_str(), hard.c_str()), 0);
    EXPECT_EQ(History(link), std::vector<Bytes>{PatternBytes(100, 1)});
    EXPECT_EQ(History(hard), std::vector<Bytes>{PatternBytes(100, 1)});
    EXPECT_TRUE(History(dir.file("link-less.asd")).empty());
}

// Over the cap, the save as it first was and the newest stay.
TEST_F(KeptVersions, TheCapKeepsTheOldestAndTheNewest)
{
    const HistoryLimits small{2, 250};
    for (uint8_t seed = 1; seed <= 6; ++seed)
        ASSERT_FALSE(Keep(PatternBytes(100, seed), small).path.empty());
    EXPECT_EQ(History(save), (std::vector<Bytes>{PatternBytes(100, 6), PatternBytes(100, 5),
                                                 PatternBytes(100, 1)}));
}

TEST_F(KeptVersions, AnUnusableStateFolderIsNamed)
{
    const std::string notAFolder = dir.file("state-file");
    WriteBytes(notAFolder, Bytes{1});
    environment.Set("XDG_STATE_HOME", notAFolder);
    const KeptVersion kept = Keep(PatternBytes(100));
    EXPECT_TRUE(kept.path.empty());
    EXPECT_NE(kept.problem.find(notAFolder), std::string::npos) << kept.problem;
}

} // namespace

#include "platform/gui/help.h"
#include "tests/support/scripteddialogs.h"
#include "tests/support/testfiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <unistd.h>
#include <vector>

namespace {

using testing_support::ScriptedDialogs;
using testing_support::Shown;
using testing_support::TempDir;
using testing_support::WriteBytes;

enum Place { None = 0, BesideExecutable = 1, CurrentFolder = 2 };

struct HelpCase {
    const char* name;
    int places;
    Place opened; // None: the message box reports the file missing
};

void PrintTo(const HelpCase& c, std::ostream* os)
{
    *os << c.name;
}

class HelpTest : public testing::TestWithParam<HelpCase> {
protected:
    HelpTest()
    {
        SetHelpOpener([this](const QUrl& url) { opened_.push_back(url); });
        oldFolder_ = QDir::currentPath();
        QDir::setCurrent(QString::fromStdString(current_.path()));
    }
    ~HelpTest() override
    {
        QDir::setCurrent(oldFolder_);
        SetHelpOpener({});
        if (!besideExecutable_.empty())
            unlink(besideExecutable_.c_str());
    }

    // Cases run side by side in one build folder, so each uses a name of its own.
    const std::string helpFile_ = "VELMO_E-" + std::to_string(getpid()) + ".hlp";
    TempDir current_;
    std::string besideExecutable_;
    ScriptedDialogs user_;
    std::vector<QUrl> opened_;
    QString oldFolder_;
};

TEST_P(HelpTest, LooksBesideTheExecutableThenInTheCurrentFolder)
{
    const HelpCase& c = GetParam();
    const std::string exeCopy =
        QCoreApplication::applicationDirPath().toStdString() + "/" + helpFile_;
    const std::string currentCopy = current_.file(helpFile_);
    if (c.places & BesideExecutable) {
        besideExecutable_ = exeCopy;
        WriteBytes(exeCopy, {'?'});
    }
    if (c.places & CurrentFolder)
        WriteBytes(currentCopy, {'?'});

    OpenHelp(helpFile_, 1, nullptr);

    if (c.opened == None) {
        EXPECT_TRUE(opened_.empty());
        EXPECT_EQ(user_.shown,
                  (std::vector<Shown>{
                      {MessageKind::Box, "ヘルプファイル " + helpFile_ + " が見つかりません。",
                       "ヘルプ", MB_OK | MB_ICONINFORMATION, MessageIcon::Information}}));
    } else {
        ASSERT_EQ(opened_.size(), 1u);
        EXPECT_EQ(opened_[0], QUrl::fromLocalFile(QString::fromStdString(
                                  c.opened == BesideExecutable ? exeCopy : currentCopy)));
        EXPECT_TRUE(user_.shown.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Places, HelpTest,
    testing::Values(HelpCase{"BesideExecutable", BesideExecutable, BesideExecutable},
                    HelpCase{"CurrentFolder", CurrentFolder, CurrentFolder},
                    HelpCase{"BothPreferExecutable", BesideExecutable | CurrentFolder,
                             BesideExecutable},
                    HelpCase{"Nowhere", None, None}),
    [](const testing::TestParamInfo<HelpCase>& info) { return info.param.name; });

} // namespace

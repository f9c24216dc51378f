#include "platform/gui/help.h"
#include "platform/gui/userdialogs.h"
#include "tests/support/testfiles.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <vector>
#include <unistd.h>

namespace {

using testing_support::Exists;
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

// Records every message and answers OK.
class RecordingDialogs : public UserDialogs {
public:
    int message(const MessageRequest& request) override
    {
        messages.push_back(request);
        return IDOK;
    }
    std::optional<std::string> openFile(const OpenFileRequest&) override { return std::nullopt; }

    std::vector<MessageRequest> messages;
};

class HelpTest : public testing::TestWithParam<HelpCase> {
protected:
    HelpTest()
    {
        SetDialogs(&dialogs_);
        SetHelpOpener([this](const QUrl& url) { opened_.push_back(url); });
        oldFolder_ = QDir::currentPath();
        QDir::setCurrent(QString::fromStdString(current_.path()));
    }
    ~HelpTest() override
    {
        QDir::setCurrent(oldFolder_);
        SetHelpOpener({});
        SetDialogs(nullptr);
        if (!besideExecutable_.empty())
            unlink(besideExecutable_.c_str());
    }

    // Cases run side by side in one build folder, so each uses a name of its own.
    const std::string helpFile_ = "VELMO_E-" + std::to_string(getpid()) + ".hlp";
    TempDir current_;
    std::string besideExecutable_;
    RecordingDialogs dialogs_;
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
        ASSERT_EQ(dialogs_.messages.size(), 1u);
        const MessageRequest& shown = dialogs_.messages[0];
        EXPECT_EQ(shown.kind, MessageKind::Box);
        EXPECT_EQ(shown.text, "ヘルプファイル " + helpFile_ + " が見つかりません。");
        EXPECT_EQ(shown.caption, "ヘルプ");
        EXPECT_EQ(shown.flags, MB_OK | MB_ICONINFORMATION);
    } else {
        ASSERT_EQ(opened_.size(), 1u);
        EXPECT_EQ(opened_[0], QUrl::fromLocalFile(QString::fromStdString(
                                  c.opened == BesideExecutable ? exeCopy : currentCopy)));
        EXPECT_TRUE(dialogs_.messages.empty());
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

int main(int argc, char** argv)
{
    // Test discovery runs the program outside CTest's environment too.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

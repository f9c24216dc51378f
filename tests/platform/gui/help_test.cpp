/*
 * Tests the help lookup at three levels. HelpTest calls OpenHelp in this process with a replaced
 * opener and scripted dialogs, and checks which copy of the help file is chosen or that its
 * absence is reported. InstalledHelpTest installs the build into a scratch prefix, runs a probe
 * program from there and reads its "key=value" report and the picture it saved. The last test
 * reads the help document itself and checks that its inner links have targets.
 */
#include "platform/gui/help.h"
#include "tests/support/scripteddialogs.h"
#include "tests/support/testfiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QUrl>

#include <gtest/gtest.h>

#include <map>
#include <unistd.h>
#include <vector>

namespace {

using testing_support::ScriptedDialogs;
using testing_support::Shown;
using testing_support::TempDir;
using testing_support::WriteBytes;

// The values are bits, so a case can combine places: BesideExecutable | CurrentFolder is 3, which
// is why the places field is an int.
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
        // The opener keeps a pointer to this fixture, so the destructor has to replace it before
        // the object is gone.
        SetHelpOpener([this](const QUrl& url) { opened_.push_back(url); });
        oldFolder_ = QDir::currentPath();
        QDir::setCurrent(QString::fromStdString(current_.path()));
    }
    ~HelpTest() override
    {
        // Leaves the temporary folder before the members are destroyed, current_ among them, so
        // the process is not left in a folder that is being removed.
        QDir::setCurrent(oldFolder_);
        SetHelpOpener({});
        // Set only when the case wrote a file beside the executable. That folder is no temporary
        // one, so the copy has to be deleted by hand.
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
    // The executable is this test program, so the copy goes into its own folder.
    const std::string exeCopy =
        QCoreApplication::applicationDirPath().toStdString() + "/" + helpFile_;
    const std::string currentCopy = current_.file(helpFile_);
    if (c.places & BesideExecutable) {
        // Noted before the write, so the destructor also removes the file if writing stops
        // halfway.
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
        // With copies in both places the one beside the executable has to win.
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

// The help as it opens from an installed tree: the build is installed into a
// scratch prefix with cmake --install, and a probe program placed in that
// tree's bin folder asks for the help file at a context, twice, with the
// window scrolled away in between.

struct InstalledCase {
    const char* name;
    int context;
    bool helpFileInCurrentFolder;
    const char* topic;   // the fragment opened at, empty for the document's start
    const char* topText; // the first text shown at the top of the help window
};

void PrintTo(const InstalledCase& c, std::ostream* os)
{
    *os << c.name;
}

// Pixels darker than mid-grey in rows [from, to) of a picture: drawn text.
int InkInRows(const QImage& picture, int from, int to)
{
    int ink = 0;
    // The rows are clamped to the picture, so a block that starts above the visible area may be
    // passed with a negative from. An empty range, such as from 0 to 0, gives 0.
    for (int y = std::max(from, 0); y < std::min(to, picture.height()); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if (qGray(picture.pixel(x, y)) < 128)
                ++ink;
    return ink;
}

class InstalledHelpTest : public testing::TestWithParam<InstalledCase> {
protected:
    void SetUp() override
    {
        // Every case installs into a prefix of its own. The probe is then copied into its bin
        // folder, so that a lookup starting from the executable's folder finds the installed tree
        // and not the build.
        const int installed =
            testing_support::RunShell(testing_support::ShellQuote(CMAKE_COMMAND) + " --install " +
                                      testing_support::ShellQuote(BUILD_DIR) + " --prefix " +
                                      testing_support::ShellQuote(prefix_.path()) + " >/dev/null");
        ASSERT_EQ(installed, 0) << "cmake --install failed";
        ASSERT_TRUE(QFile::copy(HELP_PROBE, probe()));
    }

    QString probe() const { return QString::fromStdString(prefix_.file("bin/help_probe")); }

    // Runs the probe in `folder` and returns its report, key by key.
    std::map<std::string, std::string> Run(int context, const std::string& folder)
    {
        QProcess process;
        process.setWorkingDirectory(QString::fromStdString(folder));
        process.start(probe(),
                      {"VELMO_E.hlp", QString::number(context), QString::fromStdString(picture_)});
        EXPECT_TRUE(process.waitForFinished(60000));
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        std::map<std::string, std::string> report;
        // Splits at the first '=', so a value may contain more of them. Lines without one, or
        // starting with one, are left out; a key that comes twice keeps its last value.
        for (const QByteArray& line : process.readAllStandardOutput().split('\n'))
            if (const qsizetype at = line.indexOf('='); at > 0)
                report[line.left(at).toStdString()] = line.mid(at + 1).toStdString();
        return report;
    }

    TempDir prefix_;
    TempDir current_;
    // Initialised from current_ and therefore declared after it, as members are initialised in the
    // order of declaration.
    const std::string picture_ = current_.file("drawn.png");
};

TEST_P(InstalledHelpTest, OpensTheTopicOfTheContext)
{
    const InstalledCase& c = GetParam();
    const std::string document = prefix_.file("share/velmo_e/help/VELMO_E.html");
    ASSERT_TRUE(testing_support::Exists(document)) << "the help document is not installed";
    if (c.helpFileInCurrentFolder)
        WriteBytes(current_.file("VELMO_E.hlp"), {'?'});

    std::map<std::string, std::string> report = Run(c.context, current_.path());

    // A help file in the current folder comes before the installed document and goes to the
    // desktop's opener. The probe then has no help window and ends early, so there are no further
    // keys to check.
    if (c.helpFileInCurrentFolder) {
        EXPECT_EQ(report["handedToDesktop"],
                  QUrl::fromLocalFile(QString::fromStdString(current_.file("VELMO_E.hlp")))
                      .toString()
                      .toStdString());
        EXPECT_EQ(report.count("title"), 0u) << "the help window opened as well";
        return;
    }
    EXPECT_EQ(report.count("message"), 0u) << report["message"];
    // Asked with count, because reading a key through operator[] would add it to the map.
    EXPECT_EQ(report.count("handedToDesktop"), 0u);
    QUrl expected = QUrl::fromLocalFile(QString::fromStdString(document));
    if (*c.topic)
        expected.setFragment(c.topic);
    // The probe asks twice, so a single window shows that the second request used the first one
    // again. The probe had scrolled to the end in between, so the checks below also show that the
    // second request went back to the topic.
    EXPECT_EQ(report["windows"], "1") << "a second request opened another window";
    EXPECT_EQ(report["source"], expected.toString().toStdString());
    EXPECT_EQ(report["title"], "Velmora セーブエディタ ヘルプ");
    EXPECT_EQ(report["top"], c.topText);

    // The topic's heading is what the window drew first: ink in its rows and
    // none above them.
    int top = 0, bottom = 0;
    // The rows are relative to the visible area, as the probe subtracts the scroll position; they
    // match the rows of the saved picture.
    ASSERT_EQ(std::sscanf(report["topRows"].c_str(), "%d %d", &top, &bottom), 2);
    const QImage drawn(QString::fromStdString(picture_));
    ASSERT_FALSE(drawn.isNull());
    EXPECT_GT(InkInRows(drawn, top, bottom), 100);
    // When top is 0 or less, the range is empty and the count is 0.
    EXPECT_EQ(InkInRows(drawn, 0, top), 0);
}

// A link inside the help that leads nowhere leaves the reader where they were.
TEST(HelpDocument, EveryLinkInsideItHasItsTarget)
{
    QFile file(HELP_DOCUMENT);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    // The patterns need the "re" delimiter because they contain )" themselves, which would end a
    // plain raw string.
    QStringList targets;
    for (const QRegularExpressionMatch& match :
         QRegularExpression(R"re(<a name="([^"]+)")re").globalMatch(text))
        targets << match.captured(1);
    int links = 0;
    for (const QRegularExpressionMatch& match :
         QRegularExpression(R"re(<a href="#([^"]+)")re").globalMatch(text)) {
        ++links;
        EXPECT_TRUE(targets.contains(match.captured(1))) << match.captured(1).toStdString();
    }
    // Guards against a pattern that matches nothing, with which the loop above would pass without
    // checking a link.
    EXPECT_GT(links, 0);
    // The fragment that context 1 is expected to open, so it has to exist even if no link points
    // to it.
    EXPECT_TRUE(targets.contains("main-window"));
}

// Context 7 has no topic, so the document opens at its start without a fragment. The last row
// leaves topic and text empty because its test returns before they are read.
INSTANTIATE_TEST_SUITE_P(
    Contexts, InstalledHelpTest,
    testing::Values(InstalledCase{"MainWindowTopic", 1, false, "main-window", "メインウィンドウ"},
                    InstalledCase{"UnknownContextAtTheStart", 7, false, "",
                                  "Velmora セーブエディタ ヘルプ"},
                    InstalledCase{"HelpFileInTheCurrentFolderGoesToTheDesktop", 1, true, "", ""}),
    [](const testing::TestParamInfo<InstalledCase>& info) { return info.param.name; });

} // namespace

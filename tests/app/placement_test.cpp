#include "app/Aboutman.h"
#include "app/Unit1.h"
#include "platform/gui/application.h"
#include "platform/gui/display.h"
#include "platform/gui/registry.h"
#include "tests/support/scripteddialogs.h"
#include "tests/support/testfiles.h"

#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <sys/stat.h>

namespace {

using testing_support::Bytes;
using testing_support::ReadBytes;
using testing_support::TempDir;
using testing_support::WriteBytes;

// The string holds single backslashes. The raw JSON literals below write two, which the JSON
// parser reads as one, so both name the same key.
const QString kUnit1 = QStringLiteral("SOFTWARE\\QOR\\VELMO_E\\UNIT1");

// TFORM1's designed size inside the border.
constexpr QSize kDesignedClientSize(439, 517);

// The frame by the form's own accessors, which the tests compare with the record and, once the
// window is shown, with Qt's frameGeometry().
QRect Outer(const TForm& form)
{
    return {form.Left(), form.Top(), form.Width(), form.Height()};
}

QSize DesignedOuterSize(const TForm& form)
{
    // The difference between frame and client size is the border. It is known once the platform
    // has framed the window, so the tests call this after Show.
    return kDesignedClientSize + (form.frameGeometry().size() - form.size());
}

QRect CentredOnItsScreen(const TForm& form, QSize size)
{
    // This centres in the whole screen, not its available area. The division drops a half pixel: a
    // frame 439 wide on a screen 800 wide starts (800 - 439) / 2 = 180 from the left. A frame
    // larger than the screen would give a negative offset, which max turns into the screen's own
    // edge.
    const QRect screen = form.screen()->geometry();
    return {screen.left() + std::max(0, (screen.width() - size.width()) / 2),
            screen.top() + std::max(0, (screen.height() - size.height()) / 2), size.width(),
            size.height()};
}

QJsonObject ParseObject(const Bytes& bytes)
{
    // Empty or damaged text gives a null document, whose object is empty, so a missing store and
    // an unreadable one look the same to the callers.
    return QJsonDocument::fromJson(
               QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())))
        .object();
}

// Each test has a home of its own, so its store starts as the test puts it.
class PlacementTest : public testing::Test {
protected:
    // HOME has to point at the temporary folder before the store's path is asked for. The
    // assertions then stop the test before its body runs if the path lies anywhere else, so that a
    // test does not write over the user's real store.
    void SetUp() override
    {
        qputenv("HOME", QByteArray::fromStdString(home_.path()));
        ASSERT_TRUE(QStandardPaths::isTestModeEnabled());
        // Finding the folder at position 0 means that the path starts with it.
        ASSERT_EQ(StorePath().rfind(home_.path() + "/", 0), 0u);
        Application->Initialize();
    }
    // The form belongs to a unique_ptr in the test body and is gone by now; clearing the global
    // keeps a stale pointer from reaching the next test.
    void TearDown() override { Form1 = nullptr; }

    static std::string StorePath() { return RegistryStorePath().toStdString(); }
    static std::string ConfigFolder()
    {
        return qEnvironmentVariable("HOME").toStdString() + "/.config";
    }

    static void WriteStore(const std::string& text)
    {
        // The store is read only from a folder private to the user.
        const auto folder = std::filesystem::path(StorePath()).parent_path();
        std::filesystem::create_directories(folder);
        // Replacing sets the mode to exactly 0700, whatever the umask gave the new folder. Its
        // parents keep their modes.
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace);
        WriteBytes(StorePath(), {text.begin(), text.end()});
    }

    // The caller owns the form. It has read its record on return but is not yet visible, which
    // lets the tests look at the restored frame before the platform touches it.
    static std::unique_ptr<TForm1> CreateForm1()
    {
        return std::unique_ptr<TForm1>(MakeForm<TForm1>(nullptr, &Form1));
    }

    static void Show(TForm1& form)
    {
        form.show();
        // A failed assertion returns from this helper alone; the calling test goes on.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    }

    // The window closes the way the user closes it, and is gone afterwards.
    static void CloseAsTheUser(TForm1& form)
    {
        // Closing is what writes the record; the tests read the store after this call.
        ASSERT_TRUE(form.close());
        EXPECT_FALSE(form.isVisible());
    }

    // Declared first, the folder is destroyed last, after the dialogs and the application that may
    // still use it.
    TempDir home_;
    testing_support::ScriptedDialogs dialogs_; // any message fails the test
    TApplication application_;
};

// The values are read in the order Top and Left, then Width, then Height, and the first that
// cannot be read ends the restoring. What was read before it stays, so a case may expect a place
// without a width, but never a height.
struct RestoreCase {
    const char* name;
    const char* store;                   // the store's document, or none at all
    std::optional<QPoint> restoredPlace; // the Left and Top it restored, if any
    std::optional<int> restoredWidth;
};

class FallbackTest : public PlacementTest, public testing::WithParamInterface<RestoreCase> {};

TEST_P(FallbackTest, OpensCentredAtTheSizeRestoredSoFarAndStoresAllFourOnClose)
{
    const RestoreCase& c = GetParam();
    // This form is made before the store is written, so it shows the place used when nothing is
    // restored. It is destroyed at the end of the statement, without being shown or closed.
    const QPoint designedPlace = Outer(*CreateForm1()).topLeft();
    if (c.store)
        WriteStore(c.store);
    const QJsonObject before = ParseObject(c.store ? ReadBytes(StorePath()) : Bytes{});

    auto form = CreateForm1();
    // The restored place is already in Left and Top, yet the form is still set to be centred, so
    // showing it will override that place.
    EXPECT_EQ(form->Position(), TForm::poScreenCenter);
    EXPECT_EQ(Outer(*form).topLeft(), c.restoredPlace.value_or(designedPlace));
    Show(*form);
    // The height is the designed one in each case: it is read last, and these records all fail at
    // or before it.
    const QSize size(c.restoredWidth.value_or(DesignedOuterSize(*form).width()),
                     DesignedOuterSize(*form).height());
    EXPECT_EQ(Outer(*form), CentredOnItsScreen(*form, size));
    EXPECT_EQ(form->Position(), TForm::poDesigned);

    const QRect closedAt = Outer(*form);
    CloseAsTheUser(*form);
    const QJsonObject after = ParseObject(ReadBytes(StorePath()));
    // Comparing whole objects also fails on a surplus field, and on a number kept as text from the
    // old record.
    EXPECT_EQ(after.value(kUnit1).toObject(), QJsonObject({{"Top", closedAt.top()},
                                                           {"Left", closedAt.left()},
                                                           {"Width", closedAt.width()},
                                                           {"Height", closedAt.height()}}));
    // Other windows' records are left as they were.
    for (const QString& key : before.keys()) {
        // For a damaged document the earlier object is empty, so this loop has nothing to compare.
        if (key != kUnit1) {
            EXPECT_EQ(after.value(key), before.value(key)) << key.toStdString();
        }
    }
    EXPECT_TRUE(dialogs_.shown.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Stores, FallbackTest,
    testing::Values(
        RestoreCase{"NoStore", nullptr, std::nullopt, std::nullopt},
        RestoreCase{"OnlyAnotherWindowsKey",
                    R"({"SOFTWARE\\QOR\\VELMO_E\\Aboutman":
                        {"Top": 1, "Left": 2, "Width": 300, "Height": 200}})",
                    std::nullopt, std::nullopt},
        RestoreCase{"TopAndLeftWithoutWidth",
                    R"({"SOFTWARE\\QOR\\VELMO_E\\UNIT1": {"Top": 5, "Left": 7}})", QPoint(7, 5),
                    std::nullopt},
        RestoreCase{"TopAsText",
                    R"({"SOFTWARE\\QOR\\VELMO_E\\UNIT1":
                        {"Top": "5", "Left": 7, "Width": 460, "Height": 540}})",
                    std::nullopt, std::nullopt},
        RestoreCase{"WidthOutside32Bits",
                    R"({"SOFTWARE\\QOR\\VELMO_E\\UNIT1":
                        {"Top": 5, "Left": 7, "Width": 4294967296, "Height": 200}})",
                    QPoint(7, 5), std::nullopt},
        RestoreCase{"HeightMissing",
                    R"({"SOFTWARE\\QOR\\VELMO_E\\UNIT1": {"Top": 5, "Left": 7, "Width": 460}})",
                    QPoint(7, 5), 460},
        RestoreCase{"DamagedDocument", R"({"SOFTWARE\\QOR\\VELMO_E\\UNIT1": {"Top": 5, "Le)",
                    std::nullopt, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlacementTest, StoreThatCannotBeWrittenStillOpensCentredAndCloses)
{
    // A regular file where the configuration folder belongs stops root too.
    std::filesystem::remove_all(ConfigFolder());
    WriteBytes(ConfigFolder(), {'x'});

    auto form = CreateForm1();
    Show(*form);
    EXPECT_EQ(Outer(*form), CentredOnItsScreen(*form, DesignedOuterSize(*form)));
    CloseAsTheUser(*form);
    // The failed write must leave the file that stands in the way untouched, and the next check
    // demands that no message appeared.
    EXPECT_EQ(ReadBytes(ConfigFolder()), Bytes{'x'});
    EXPECT_TRUE(dialogs_.shown.empty());
}

// Backup tools and `mkdir -p` leave folders open to others; the user's own
// store folder is closed again, and the window is remembered as ever.
TEST_F(PlacementTest, StoreInAFolderOthersCanEnterIsClosedAgainAndUsed)
{
    WriteStore(R"({"SOFTWARE\\QOR\\VELMO_E\\UNIT1":
                   {"Top": 5, "Left": 7, "Width": 460, "Height": 540}})");
    const std::string folder = std::filesystem::path(StorePath()).parent_path().string();
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);

    auto form = CreateForm1();
    EXPECT_EQ(Outer(*form), QRect(7, 5, 460, 540));
    Show(*form);
    form->SetLeft(30);
    CloseAsTheUser(*form);
    EXPECT_EQ(ParseObject(ReadBytes(StorePath())).value(kUnit1).toObject().value("Left"), 30);
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(dialogs_.shown.empty());
}

TEST_F(PlacementTest, OuterFrameIsPlacedBeforeTheWindowIsShownAndStaysWhenShown)
{
    const QRect placement(30, 40, 460, 540);
    WriteStore(R"({"SOFTWARE\\QOR\\VELMO_E\\UNIT1": {"Top": 40, "Left": 30, "Width": 460,
                   "Height": 540}})");
    auto form = CreateForm1();
    EXPECT_EQ(Outer(*form), placement);
    Show(*form);
    EXPECT_EQ(Outer(*form), placement);
    // The platform draws a frame, so the client area lies inside the record.
    EXPECT_EQ(form->frameGeometry(), placement);
    EXPECT_NE(form->geometry(), placement);
}

// A stored frame is put within the available area of the screen before it is
// shown: made smaller where it is larger (a record made on a larger screen or
// at a smaller scale), then moved inside, so that the title bar and every
// edge can be reached.
struct ReachCase {
    // Functions instead of fixed rectangles, because the screen's area is known only when the test
    // runs. The second one gets the stored frame as well, since the expected frame often keeps
    // part of it.
    const char* name;
    QRect (*stored)(const QRect& screen);
    QRect (*opened)(const QRect& screen, const QRect& stored);
};

QRect AsStored(const QRect&, const QRect& stored)
{
    return stored;
}

QRect AtTheCorner(const QRect& screen, const QRect& stored)
{
    return {screen.topLeft(), stored.size()};
}

// The expected frame when the stored one exceeds the screen in both directions. The case of 1800 x
// 1000 therefore needs an available area no larger than that.
QRect TheWholeArea(const QRect& screen, const QRect&)
{
    return screen;
}

// GoogleTest finds this by the argument's type and prints the case's name in place of its raw
// bytes.
void PrintTo(const ReachCase& c, std::ostream* out)
{
    *out << c.name;
}

// The key is passed with single backslashes; writing the JSON escapes them.
std::string RecordOf(const QString& key, const QRect& frame)
{
    return QJsonDocument(QJsonObject{{key, QJsonObject{{"Top", frame.top()},
                                                       {"Left", frame.left()},
                                                       {"Width", frame.width()},
                                                       {"Height", frame.height()}}}})
        .toJson()
        .toStdString();
}

class ReachTest : public PlacementTest, public testing::WithParamInterface<ReachCase> {};

TEST_P(ReachTest, FrameIsPutWithinTheScreenBeforeItIsShown)
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect stored = GetParam().stored(screen);
    WriteStore(RecordOf(kUnit1, stored));
    const QRect opened = GetParam().opened(screen, stored);

    auto form = CreateForm1();
    EXPECT_EQ(Outer(*form), opened);
    // A complete record was read, so the form is not centred on showing, unlike in the fallback
    // cases.
    EXPECT_EQ(form->Position(), TForm::poDesigned);
    Show(*form);
    EXPECT_EQ(Outer(*form), opened);
    EXPECT_TRUE(screen.contains(form->frameGeometry()));
}

INSTANTIATE_TEST_SUITE_P(
    Frames, ReachTest,
    testing::Values(
        ReachCase{
            "OnTheScreen",
            [](const QRect& s) { return QRect(s.topLeft() + QPoint(30, 40), QSize(460, 540)); },
            AsStored},
        ReachCase{"HalfOffTheRightEdge",
                  [](const QRect& s) { return QRect(s.right() + 1 - 160, s.top() + 40, 460, 540); },
                  [](const QRect& s, const QRect& r) {
                      return QRect(s.right() + 1 - r.width(), r.top(), r.width(), r.height());
                  }},
        ReachCase{"MostlyOffTheRightAndBottom",
                  [](const QRect& s) {
                      return QRect(s.right() + 1 - 100, s.bottom() + 1 - 50, 460, 540);
                  },
                  [](const QRect& s, const QRect& r) {
                      return QRect(s.right() + 1 - r.width(), s.bottom() + 1 - r.height(),
                                   r.width(), r.height());
                  }},
        ReachCase{"TitleBarAboveTheScreen",
                  [](const QRect& s) { return QRect(s.left() + 30, s.top() - 100, 460, 540); },
                  [](const QRect& s, const QRect& r) {
                      return QRect(r.left(), s.top(), r.width(), r.height());
                  }},
        ReachCase{
            "AboveAndLeftOfTheScreen",
            [](const QRect& s) { return QRect(s.topLeft() - QPoint(1000, 1000), QSize(460, 540)); },
            AtTheCorner},
        ReachCase{
            "LargerThanTheScreen",
            [](const QRect& s) { return QRect(s.topLeft() + QPoint(10, 10), QSize(1800, 1000)); },
            TheWholeArea},
        ReachCase{"LargerThanTheScreenAndOff",
                  [](const QRect& s) { return QRect(s.center(), s.size() + QSize(100, 100)); },
                  TheWholeArea}),
    [](const auto& info) { return std::string(info.param.name); });

// The About dialog keeps its size; a record above or beside the screen opens
// with the whole dialog on it.
TEST_F(PlacementTest, AboutRecordOffTheScreenOpensOnIt)
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    WriteStore(RecordOf(QStringLiteral("SOFTWARE\\QOR\\VELMO_E\\Aboutman"),
                        QRect(screen.left() + 30, screen.top() - 100, 354, 331)));
    auto owner = CreateForm1();
    Show(*owner);
    // Declared after its owner, the dialog is destroyed before it.
    const std::unique_ptr<TfrmAboutMan> about(MakeForm<TfrmAboutMan>(owner.get(), &frmAboutMan));
    about->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(about.get()));
    EXPECT_TRUE(screen.contains(about->frameGeometry()))
        << about->frameGeometry().x() << "," << about->frameGeometry().y();
    // The stored top lay 100 above the screen, so the dialog must move just far enough to touch
    // the upper edge.
    EXPECT_EQ(about->frameGeometry().top(), screen.top());
    // The fixture's TearDown clears Form1 but not this global.
    frmAboutMan = nullptr;
}

// The About dialog the start makes beside the main window may never be shown:
// it has no native window until it is, and then opens where its record says,
// at its own size, as one made for its showing does.
TEST_F(PlacementTest, FormMadeAfterTheMainOneGetsItsWindowWhenShown)
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect record(screen.left() + 40, screen.top() + 30, 354, 331);
    WriteStore(RecordOf(QStringLiteral("SOFTWARE\\QOR\\VELMO_E\\Aboutman"), record));
    Application->CreateForm(Form1);
    const std::unique_ptr<TForm1> main(Form1);
    EXPECT_NE(main->windowHandle(), nullptr) << "the main form's frame is asked for at once";
    Application->CreateForm(frmAboutMan);
    const std::unique_ptr<TfrmAboutMan> about(frmAboutMan);
    EXPECT_EQ(about->windowHandle(), nullptr);
    EXPECT_EQ(Outer(*about), record);
    about->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(about.get()));
    EXPECT_EQ(about->frameGeometry().topLeft(), record.topLeft());
    EXPECT_EQ(about->size(), QSize(344, 302)); // the dialog keeps its size
    frmAboutMan = nullptr;
}

// Under a platform that cannot place windows (Wayland) only the size is
// restored and stored; whatever place is stored stays as it was.
struct SizeOnlyCase {
    // Width and Height are restored together or not at all here: in WidthAsText the good height of
    // 200 is not used either. A Top kept as text does no harm, unlike in the fallback cases,
    // because the place is not read.
    const char* name;
    const char* store; // the UNIT1 record before, or none at all
    std::optional<QSize> restoredSize;
};

void PrintTo(const SizeOnlyCase& c, std::ostream* out)
{
    *out << c.name;
}

class SizeOnlyTest : public PlacementTest, public testing::WithParamInterface<SizeOnlyCase> {
protected:
    void SetUp() override
    {
        PlacementTest::SetUp();
        // This has to be in force before the test body makes its form.
        OverridePlatformPlacesWindows(false);
    }
    void TearDown() override
    {
        // The override is not part of the fixture, so without this reset later tests would also
        // run as if windows could not be placed.
        OverridePlatformPlacesWindows(std::nullopt);
        PlacementTest::TearDown();
    }
};

TEST_P(SizeOnlyTest, RestoresAndStoresTheSizeAndKeepsTheStoredPlace)
{
    const SizeOnlyCase& c = GetParam();
    // The case holds the bare record, which is wrapped here into a document under the window's
    // key.
    if (c.store)
        WriteStore(std::string(R"({"SOFTWARE\\QOR\\VELMO_E\\UNIT1": )") + c.store + "}");
    const QJsonObject before =
        ParseObject(c.store ? ReadBytes(StorePath()) : Bytes{}).value(kUnit1).toObject();

    auto form = CreateForm1();
    Show(*form);
    EXPECT_EQ(QSize(form->Width(), form->Height()),
              c.restoredSize.value_or(DesignedOuterSize(*form)));
    // Where the compositor put it, which the program cannot know there.
    form->move(form->pos() + QPoint(13, 17));
    const QSize closedSize(form->Width(), form->Height());
    CloseAsTheUser(*form);

    // The old record with its two sizes replaced is the whole expectation. A Top stored as the
    // text "5" must come back as text, and with no store the new record has no Top or Left at all.
    QJsonObject expected = before;
    expected.insert("Width", closedSize.width());
    expected.insert("Height", closedSize.height());
    EXPECT_EQ(ParseObject(ReadBytes(StorePath())).value(kUnit1).toObject(), expected);
    EXPECT_TRUE(dialogs_.shown.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Wayland, SizeOnlyTest,
    testing::Values(
        SizeOnlyCase{"NoStore", nullptr, std::nullopt},
        SizeOnlyCase{"FullRecord", R"({"Top": 5, "Left": 7, "Width": 460, "Height": 540})",
                     QSize(460, 540)},
        SizeOnlyCase{"PlaceOnly", R"({"Top": 5, "Left": 7})", std::nullopt},
        SizeOnlyCase{"TopAsTextIsNotRead",
                     R"({"Top": "5", "Left": 7, "Width": 460, "Height": 540})", QSize(460, 540)},
        SizeOnlyCase{"WidthAsText", R"({"Top": 5, "Left": 7, "Width": "300", "Height": 200})",
                     std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// On Wayland Qt draws the decoration itself, once the window is shown: the
// stored size is the outer one all the same, as under X11, so that a record
// does not change between session types.
TEST_F(PlacementTest, OnWaylandTheStoredSizeIsTheOuterOneWithQtsDecoration)
{
    if (QGuiApplication::platformName() != QLatin1String("wayland"))
        GTEST_SKIP() << "needs a Wayland compositor; wayland_placement_test.sh runs it in one";
    const QJsonObject record{{"Top", 5}, {"Left", 7}, {"Width", 500}, {"Height", 600}};
    WriteStore(QJsonDocument(QJsonObject{{kUnit1, record}}).toJson().toStdString());

    auto form = CreateForm1();
    Show(*form);
    const QMargins decoration = form->windowHandle()->frameMargins();
    ASSERT_FALSE(decoration.isNull()) << "Qt drew no decoration";
    // The client area is what remains of the stored size: margins of 4 at the sides and bottom and
    // 30 at the top, for example, would leave 492 x 566.
    EXPECT_EQ(form->size(), QSize(500, 600).shrunkBy(decoration));
    EXPECT_EQ(QSize(form->Width(), form->Height()), QSize(500, 600));
    CloseAsTheUser(*form);
    EXPECT_EQ(ParseObject(ReadBytes(StorePath())).value(kUnit1).toObject(), record);

    // A first start, with nothing stored: the designed client size inside it.
    std::filesystem::remove(StorePath());
    // The new form is made before the assignment destroys the old one, which is already closed, so
    // the store removed above does not come back in between.
    form = CreateForm1();
    Show(*form);
    EXPECT_EQ(form->size(), kDesignedClientSize);
    CloseAsTheUser(*form);
    // The outer size is stored, without a place. The margins measured on the first window are
    // taken to hold for this one.
    EXPECT_EQ(
        ParseObject(ReadBytes(StorePath())).value(kUnit1).toObject(),
        QJsonObject(
            {{"Width", kDesignedClientSize.width() + decoration.left() + decoration.right()},
             {"Height", kDesignedClientSize.height() + decoration.top() + decoration.bottom()}}));
}

class ReopenTest : public PlacementTest, public testing::WithParamInterface<QRect> {};

// A window is never made smaller than its layout: asked for less, it keeps
// the designed size, and so does a record of less.
TEST_P(ReopenTest, NewWindowOpensWhereTheLastOneClosed)
{
    const QRect asked = GetParam();
    QRect placement;
    {
        auto first = CreateForm1();
        placement = QRect(asked.topLeft(), asked.size().expandedTo(DesignedOuterSize(*first)));
        Show(*first);
        first->SetLeft(asked.left());
        first->SetTop(asked.top());
        first->SetWidth(asked.width());
        first->SetHeight(asked.height());
        ASSERT_EQ(Outer(*first), placement);
        CloseAsTheUser(*first);
    }
    auto second = CreateForm1();
    EXPECT_EQ(second->Position(), TForm::poDesigned);
    Show(*second);
    EXPECT_EQ(Outer(*second), placement);

    WriteStore(RecordOf(kUnit1, asked));
    auto third = CreateForm1();
    Show(*third);
    EXPECT_EQ(Outer(*third), placement);
}

// Smaller and larger than designed. (The offscreen platform nudges a window
// whose corner lies off the screen, so the places stay on it.)
INSTANTIATE_TEST_SUITE_P(Placements, ReopenTest,
                         testing::Values(QRect(30, 40, 320, 240), QRect(250, 5, 540, 590)),
                         [](const testing::TestParamInfo<QRect>& info) {
                             // Names must differ within a suite, so this suits one placement on
                             // either side of the designed width of 439: 320 gives the first name,
                             // 540 the second.
                             return std::string(info.param.width() < kDesignedClientSize.width()
                                                    ? "SmallerThanDesigned"
                                                    : "LargerThanDesigned");
                         });

} // namespace

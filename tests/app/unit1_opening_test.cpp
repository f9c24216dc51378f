// A save reaching the window other than by its load button: named on the
// command line, handed over by a later start, or dropped on the window.
#include "tests/app/form1_fixture.h"

#include "app/Aboutman.h"
#include "app/commandline.h"
#include "components/qorbkup.h"

#include <QDialog>
#include <QDir>
#include <QDropEvent>
#include <QFrame>
#include <QMimeData>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

#include <filesystem>
#include <functional>
#include <sstream>

namespace form1_testing {
namespace {

// Runs `steps` inside an event loop, as the running program's handlers run:
// a nested loop (a modal dialog) is then one level deeper, as it is there.
void InEventLoop(const std::function<void()>& steps)
{
    QEventLoop loop;
    QTimer::singleShot(0, &loop, [&] {
        steps();
        loop.quit();
    });
    loop.exec();
}

QUrl Local(const std::string& path)
{
    return QUrl::fromLocalFile(QString::fromStdString(path));
}

// Sends the drag and, when the window takes it, the drop, as Qt delivers them.
// Returns whether the window accepted the drag.
bool DropOn(QWidget* target, QMimeData* data)
{
    const QPoint where = target->rect().center();
    QDragEnterEvent enter(where, Qt::CopyAction | Qt::LinkAction, data, Qt::LeftButton,
                          Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    if (!enter.isAccepted())
        return false;
    QDragMoveEvent move(where, Qt::CopyAction | Qt::LinkAction, data, Qt::LeftButton,
                        Qt::NoModifier);
    QApplication::sendEvent(target, &move);
    QDropEvent drop(QPointF(where), Qt::CopyAction | Qt::LinkAction, data, Qt::LeftButton,
                    Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    return move.isAccepted() && drop.isAccepted();
}

// What start-up does with `velmo_e NAME`, started in the file's own folder so
// that the name is relative to it.
void StartWith(TForm1* form, const std::string& path)
{
    const std::filesystem::path oldFolder = std::filesystem::current_path();
    const std::filesystem::path file(path);
    std::filesystem::current_path(file.parent_path());
    const CommandLine line = ParseCommandLine({"velmo_e", file.filename().string()});
    std::filesystem::current_path(oldFolder);
    ASSERT_FALSE(line.exitStatus) << line.errors;
    ASSERT_TRUE(line.file);
    form->QueueLoad(*line.file);
}

void HandOver(TForm1* form, const std::string& path)
{
    form->OpenHandedOver(path);
}

// A drop as file managers make it: the name's bytes percent-encoded in a URI list.
void Drop(TForm1* form, const std::string& path)
{
    QMimeData data;
    data.setData("text/uri-list",
                 "file://" + QByteArray::fromStdString(path).toPercentEncoding("/") + "\r\n");
    EXPECT_TRUE(DropOn(form, &data)) << "the drop was refused";
}

struct WayIn {
    const char* name;
    void (*open)(TForm1* form, const std::string& path);
};

void PrintTo(const WayIn& c, std::ostream* os)
{
    *os << c.name;
}

constexpr WayIn Ways[] = {{"CommandLine", StartWith}, {"HandedOver", HandOver}, {"Dropped", Drop}};

// A save's file name, and how the status bar shows it.
struct SaveName {
    const char* name;
    const char* bytes;
    const char* shown;
};

void PrintTo(const SaveName& c, std::ostream* os)
{
    *os << c.name;
}

constexpr SaveName Names[] = {
    {"PlainName", "SLOT1.asd", "SLOT1.asd"},
    {"BlanksAndSignsUrlsEscape", "SLOT 1#%.asd", "SLOT 1#%.asd"},
    // Shift-JIS, its second byte a backslash: the name a Japanese system gave it.
    {"ShiftJisName", "SJIS_\x83\x5c.asd", "SJIS_ソ.asd"},
    {"BytesOfNoEncoding", "\xff\xfe.asd", "\xef\xbf\xbd\xef\xbf\xbd.asd"},
};

class WayInTest : public Form1Test, public testing::WithParamInterface<WayIn> {
protected:
    void Open(const std::string& path) { GetParam().open(form, path); }
};

class WayInWithNameTest : public Form1Test,
                          public testing::WithParamInterface<std::tuple<WayIn, SaveName>> {
protected:
    void Open(const std::string& path) { std::get<WayIn>(GetParam()).open(form, path); }

    // The window as after the load button had opened `path`: its name in the
    // status bar, the file's first copies in all ten boxes, and a write that
    // backs up and saves that file.
    void ExpectLoadedAsTheButtonWould(const std::string& path, const Bytes& original)
    {
        EXPECT_EQ(Panel(), dir.path() + "/" + std::get<SaveName>(GetParam()).shown);
        EXPECT_TRUE(form->TabControl1->isVisible());
        EXPECT_TRUE(form->TabControl2->isVisible());
        EXPECT_TRUE(form->Button2->isEnabled());
        EXPECT_TRUE(dialogs.shown.empty());
        for (const BoxPlace& place : Boxes)
            EXPECT_EQ(Box(place.box)->text().toStdString(),
                      std::to_string(GetWord(original, place.at.first)))
                << place.box;

        TypeInto("Edit3", "42");
        QTest::mouseClick(form->Button2, Qt::LeftButton);
        EXPECT_EQ(dialogs.shown, std::vector<Shown>{Plain("データを書き換えました。")});
        TQorBackUpFile naming(nullptr);
        EXPECT_EQ(ReadBytes(naming.MakeBackUpName(path)), original);
        EXPECT_EQ(GetWord(ReadBytes(path), AyrithStrength.first), 42);
        EXPECT_EQ(GetWord(ReadBytes(path), AyrithStrength.second), 42);
    }
};

TEST_P(WayInWithNameTest, LoadsAsTheLoadButtonWould)
{
    const std::string path = dir.file(std::get<SaveName>(GetParam()).bytes);
    const Bytes original = MakeSave(path);
    Open(path);
    // Not at once: the window is up first, and a dropping program is not kept waiting.
    EXPECT_EQ(Panel(), "");

    ASSERT_TRUE(Eventually([&] { return form->TabControl1->isVisible(); }));
    EXPECT_TRUE(dialogs.opened.empty()) << "only the load button opens the dialog";
    ExpectLoadedAsTheButtonWould(path, original);
}

INSTANTIATE_TEST_SUITE_P(Ways, WayInWithNameTest,
                         testing::Combine(testing::ValuesIn(Ways), testing::ValuesIn(Names)),
                         [](const auto& info) {
                             return std::string(std::get<WayIn>(info.param).name) +
                                    std::get<SaveName>(info.param).name;
                         });

TEST_P(WayInTest, MissingFileShowsTheLoadErrorAndKeepsTheValues)
{
    MakeSave(save);
    Load(save);
    const std::vector<std::string> shownValues = BoxTexts();
    const std::string missing = dir.file("NOPE.asd");

    Open(missing);
    ASSERT_TRUE(Eventually([&] { return dialogs.shown.size() == 1; }));
    EXPECT_EQ(dialogs.shown, std::vector<Shown>{Plain("ﾌｧｲﾙ " + missing + " は開けません")});
    EXPECT_EQ(Panel(), missing);
    EXPECT_EQ(BoxTexts(), shownValues);
    EXPECT_TRUE(form->Button2->isEnabled());
    EXPECT_EQ(dialogs.opened.size(), 1u) << "only the load button opens the dialog";

    // As after the load button: the write goes to the new name.
    const Bytes before = ReadBytes(save);
    QTest::mouseClick(form->Button2, Qt::LeftButton);
    EXPECT_EQ(dialogs.shown.back(), Plain("データを書き換えました。"));
    EXPECT_TRUE(Exists(missing));
    EXPECT_EQ(ReadBytes(save), before);
}

INSTANTIATE_TEST_SUITE_P(Ways, WayInTest, testing::ValuesIn(Ways),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Form1Test, HandedOverFileWaitsWhileTheAboutDialogIsOpen)
{
    const Bytes original = MakeSave(save);
    InEventLoop([&] {
        bool sawDialog = false;
        QTimer::singleShot(0, form, [&] {
            sawDialog = frmAboutMan && frmAboutMan->isVisible();
            form->OpenHandedOver(save);
        });
        // Well past the first chance to load, look and close the dialog.
        QTimer::singleShot(500, form, [&] {
            EXPECT_EQ(Panel(), "");
            EXPECT_FALSE(form->TabControl1->isVisible());
            if (frmAboutMan)
                frmAboutMan->Close();
        });
        QTest::mouseClick(form->Button4, Qt::LeftButton); // returns when it has closed
        EXPECT_TRUE(sawDialog);
        EXPECT_TRUE(Eventually([&] { return form->TabControl1->isVisible(); }));
    });
    EXPECT_EQ(Panel(), save);
    EXPECT_EQ(form->Edit1->text().toStdString(),
              std::to_string(GetWord(original, PositionOf("ayrith.stamina").first)));
    EXPECT_TRUE(dialogs.shown.empty());
}

// The player's open dialog, while which a later start hands a file over.
class ChoosingWhileHandedOver : public UserDialogs {
public:
    ChoosingWhileHandedOver(ScriptedDialogs& player, TForm1* form, std::string handedOver)
        : player_(player), form_(form), handedOver_(std::move(handedOver))
    {
        SetDialogs(this);
    }
    ~ChoosingWhileHandedOver() override { SetDialogs(&player_); }
    ChoosingWhileHandedOver(const ChoosingWhileHandedOver&) = delete;
    ChoosingWhileHandedOver& operator=(const ChoosingWhileHandedOver&) = delete;

    int message(const MessageRequest& request) override { return player_.message(request); }
    bool loadedBeforeTheChoice = false;

    std::optional<std::string> openFile(const OpenFileRequest& request) override
    {
        form_->OpenHandedOver(handedOver_);
        // A modal dialog of its own runs while the player chooses, as the real one does.
        QDialog chooser(form_);
        QTimer::singleShot(300, &chooser, [&] {
            chooser.accept();
            // What is already due as the dialog closes runs before its exec
            // returns; on a busy machine the queue's next turn is among it.
            QTest::qWait(200);
        });
        chooser.exec();
        loadedBeforeTheChoice = !form_->StatusBar1->Panel(0)->text().isEmpty();
        return player_.openFile(request);
    }

private:
    ScriptedDialogs& player_;
    TForm1* form_;
    std::string handedOver_;
};

struct ChoiceCase {
    const char* name;
    bool picks; // or cancels
};

void PrintTo(const ChoiceCase& c, std::ostream* os)
{
    *os << c.name;
}

class HandedOverWhileChoosing : public Form1Test, public testing::WithParamInterface<ChoiceCase> {};

TEST_P(HandedOverWhileChoosing, WaitsForTheDialogAndGivesWayToAPick)
{
    const Bytes picked = MakeSave(save);
    const std::string other = dir.file("OTHER.asd");
    Bytes handed = MakeSave(other, 1500);
    PutWord(handed, PositionOf("ayrith.stamina").first, 777);
    WriteBytes(other, handed);
    {
        ChoosingWhileHandedOver choosing(dialogs, form, other);
        // Clicked from the event loop, as the program's clicks are: the dialog's
        // loop is then a nested one, and after it has closed the hand-over
        // still waits for the click's handler to finish its load.
        InEventLoop(
            [&] { Load(GetParam().picks ? std::optional<std::string>(save) : std::nullopt); });
        EXPECT_FALSE(choosing.loadedBeforeTheChoice);
        if (GetParam().picks)
            QTest::qWait(300); // well past the hand-over's turn
    }
    const std::string expected = GetParam().picks ? save : other;
    EXPECT_TRUE(Eventually([&] { return Panel() == expected; })) << Panel();
    EXPECT_EQ(form->Edit1->text().toStdString(),
              std::to_string(
                  GetWord(GetParam().picks ? picked : handed, PositionOf("ayrith.stamina").first)));
    if (GetParam().picks) {
        EXPECT_TRUE(dialogs.shown.empty());
    } else {
        // The cancelled dialog's load fails on the empty name, as it does
        // without a hand-over; the handed-over file then loads.
        EXPECT_EQ(dialogs.shown.size(), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Choices, HandedOverWhileChoosing,
                         testing::Values(ChoiceCase{"PlayerPicksAFile", true},
                                         ChoiceCase{"PlayerCancels", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Form1Test, FilesHandedOverTogetherLoadInTurn)
{
    MakeSave(save);
    const std::string missing = dir.file("NOPE.asd");
    form->OpenHandedOver(missing);
    form->OpenHandedOver(save);
    EXPECT_TRUE(Eventually([&] { return Panel() == save; })) << Panel();
    EXPECT_EQ(dialogs.shown, std::vector<Shown>{Plain("ﾌｧｲﾙ " + missing + " は開けません")});
    EXPECT_TRUE(form->TabControl1->isVisible());
}

// The boxes take no drop of their own, so a drop over one reaches the window.
TEST_F(Form1Test, OnlyTheWindowTakesDrops)
{
    EXPECT_TRUE(form->acceptDrops());
    for (QWidget* child : form->findChildren<QWidget*>())
        EXPECT_FALSE(child->acceptDrops()) << child->objectName().toStdString();
}

struct RefusedDrop {
    const char* name;
    void (*fill)(QMimeData& data, const std::string& save, const std::string& folder);
};

void PrintTo(const RefusedDrop& c, std::ostream* os)
{
    *os << c.name;
}

class RefusedDropTest : public Form1Test, public testing::WithParamInterface<RefusedDrop> {};

TEST_P(RefusedDropTest, RefusedWithoutAMessage)
{
    MakeSave(save);
    const std::string folder = dir.file("FOLDER");
    ASSERT_TRUE(QDir().mkdir(QString::fromStdString(folder)));
    QMimeData data;
    GetParam().fill(data, save, folder);
    EXPECT_FALSE(DropOn(form, &data));

    // Even a drop that arrives without its drag is refused.
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form, &drop);
    EXPECT_FALSE(drop.isAccepted());
    QTest::qWait(250);
    EXPECT_EQ(Panel(), "");
    EXPECT_FALSE(form->TabControl1->isVisible());
    EXPECT_TRUE(dialogs.shown.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Drops, RefusedDropTest,
    testing::Values(RefusedDrop{"TwoFiles",
                                [](QMimeData& d, const std::string& save, const std::string&) {
                                    d.setUrls({Local(save), Local(save)});
                                }},
                    RefusedDrop{"Folder",
                                [](QMimeData& d, const std::string&, const std::string& folder) {
                                    d.setUrls({Local(folder)});
                                }},
                    RefusedDrop{"RemoteFile",
                                [](QMimeData& d, const std::string&, const std::string&) {
                                    d.setUrls({QUrl("https://example.invalid/SLOT1.asd")});
                                }},
                    RefusedDrop{"PathAsPlainText",
                                [](QMimeData& d, const std::string& save, const std::string&) {
                                    d.setText(QString::fromStdString(save));
                                }},
                    RefusedDrop{"NoUrls", [](QMimeData& d, const std::string&,
                                             const std::string&) { d.setUrls({}); }}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace form1_testing

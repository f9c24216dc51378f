// A save reaching the window other than by its load button: named on the
// command line, handed over by a later start, or dropped on the window.
#include "tests/app/form1_fixture.h"

#include "app/Aboutman.h"
#include "app/commandline.h"

#include <QDir>
#include <QDropEvent>
#include <QFileInfo>
#include <QFrame>
#include <QMimeData>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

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
    const QString oldFolder = QDir::currentPath();
    const QFileInfo file(QString::fromStdString(path));
    QDir::setCurrent(file.path());
    std::ostringstream out;
    std::ostringstream err;
    const CommandLine line = ParseCommandLine({"velmo_e", file.fileName()}, out, err);
    QDir::setCurrent(oldFolder);
    ASSERT_FALSE(line.exitStatus) << err.str();
    ASSERT_TRUE(line.file);
    form->QueueLoad(*line.file);
}

void HandOver(TForm1* form, const std::string& path)
{
    form->OpenHandedOver(path);
}

void Drop(TForm1* form, const std::string& path)
{
    QMimeData data;
    data.setUrls({Local(path)});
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

class WayInTest : public Form1Test, public testing::WithParamInterface<WayIn> {
protected:
    void Open(const std::string& path) { GetParam().open(form, path); }

    // The window as after the load button had opened `path`: its name in the
    // status bar, the file's first copies in all ten boxes, and a write that
    // backs up and saves that file.
    void ExpectLoadedAsTheButtonWould(const std::string& path, const Bytes& original)
    {
        EXPECT_EQ(Panel(), path);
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
        EXPECT_EQ(ReadBytes(backup), original);
        EXPECT_EQ(GetWord(ReadBytes(path), AyrithStrength.first), 42);
        EXPECT_EQ(GetWord(ReadBytes(path), AyrithStrength.second), 42);
    }
};

TEST_P(WayInTest, LoadsAsTheLoadButtonWould)
{
    const Bytes original = MakeSave(save);
    Open(save);
    // Not at once: the window is up first, and a dropping program is not kept waiting.
    EXPECT_EQ(Panel(), "");

    QTRY_VERIFY(form->TabControl1->isVisible());
    EXPECT_TRUE(dialogs.opened.empty()) << "only the load button opens the dialog";
    ExpectLoadedAsTheButtonWould(save, original);
}

TEST_P(WayInTest, MissingFileShowsTheLoadErrorAndKeepsTheValues)
{
    MakeSave(save);
    Load(save);
    const std::vector<std::string> shownValues = BoxTexts();
    const std::string missing = dir.file("NOPE.asd");

    Open(missing);
    QTRY_COMPARE(dialogs.shown.size(), 1u);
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

INSTANTIATE_TEST_SUITE_P(Ways, WayInTest,
                         testing::Values(WayIn{"CommandLine", StartWith},
                                         WayIn{"HandedOver", HandOver}, WayIn{"Dropped", Drop}),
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
        QTRY_VERIFY(form->TabControl1->isVisible());
    });
    EXPECT_EQ(Panel(), save);
    EXPECT_EQ(form->Edit1->text().toStdString(),
              std::to_string(GetWord(original, PositionOf("ayrith.stamina").first)));
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(Form1Test, FilesHandedOverTogetherLoadInTurn)
{
    MakeSave(save);
    const std::string missing = dir.file("NOPE.asd");
    form->OpenHandedOver(missing);
    form->OpenHandedOver(save);
    QTRY_COMPARE(Panel(), save);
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

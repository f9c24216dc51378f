// Loading with the load button, and each box checking its number as it is left.
#include "tests/app/form1_fixture.h"

#include "platform/core/filedescriptor.h"
#include "platform/core/writejournal.h"

#include <QDir>
#include <QFrame>
#include <QPushButton>

#include <fcntl.h>

namespace form1_testing {
namespace {

// Drives the window from load button to write button and checks the boxes, the message list and
// the bytes on disk after each step. A load fills the boxes from the first copy of each value,
// leaving a box checks what it holds, and a write puts each box's number into both copies once the
// backup is made. Other cases start from a save whose earlier write was cut short, or from a load
// that fails. The expected messages are compared as whole lists, so an extra or missing one fails
// the test too.
TEST_F(Form1Test, WholeRoadLoadEditWrite)
{
    const Bytes original = MakeSave(save);
    Load(save);
    EXPECT_EQ(Panel(), save);
    EXPECT_TRUE(form->TabControl1->isVisible());
    EXPECT_TRUE(form->Button2->isEnabled());
    ASSERT_EQ(dialogs.opened.size(), 1u);
    EXPECT_EQ(dialogs.opened[0].filter, "セーブデータ（*.ASD）|*.asd");
    EXPECT_EQ(dialogs.opened[0].fileName, "");
    for (const BoxPlace& place : Boxes)
        EXPECT_EQ(Box(place.box)->text().toStdString(),
                  std::to_string(GetWord(original, place.at.first)))
            << place.box;

    TypeInto("Edit4", "123");
    TypeInto("Edit12", " 7");
    QTest::mouseClick(form->Button2, Qt::LeftButton);
    EXPECT_EQ(dialogs.shown, std::vector<Shown>{Plain("データを書き換えました。")});

    EXPECT_EQ(ReadBytes(backup), original);
    const Bytes written = ReadBytes(save);
    ASSERT_EQ(written.size(), original.size());
    Bytes expected = original;
    // The expected file starts as the original and gets each box's number at both of its places,
    // so the comparison of the whole file also catches a stray change anywhere else. std::stoi
    // skips the leading blank: " 7" gives 7.
    for (const BoxPlace& place : Boxes) {
        const auto value = static_cast<uint16_t>(std::stoi(Box(place.box)->text().toStdString()));
        PutWord(expected, place.at.first, value);
        PutWord(expected, place.at.second, value);
    }
    // These two literals do not depend on the boxes, unlike `expected`, which would follow a box
    // that had lost what was typed.
    EXPECT_EQ(GetWord(written, AyrithAgility.first), 123);
    EXPECT_EQ(GetWord(written, TorvaneFatigue.second), 7);
    EXPECT_EQ(written, expected);
    EXPECT_EQ(Box("Edit12")->text(), " 7"); // a write changes no box
}

// A write in place of `save` from `old` that a kill cut short after its
// first byte: its record names `version`, which holds `kept`, and the save
// holds the torn mix, which is returned.
Bytes CutShortAWriteOf(const std::string& save, const Bytes& old, const std::string& version,
                       const Bytes& kept)
{
    // `fresh` differs from `old` in bytes 0 and 1, `torn` in byte 0 alone, so the torn content
    // equals neither the old nor the new one. `old` must hold at least two bytes.
    Bytes fresh = old;
    fresh[0] ^= 1;
    fresh[1] ^= 1;
    Bytes torn = old;
    torn[0] ^= 1;
    WriteBytes(version, kept);
    {
        // The record is made while the save still holds `old`, and it and the descriptor are gone
        // before the torn bytes are written below.
        const FileDescriptor file(::open(save.c_str(), O_RDWR | O_CLOEXEC));
        // Never finished, as a kill leaves it.
        const InPlaceRecord record(file.get(), version, old, fresh);
        EXPECT_TRUE(record) << record.error();
    }
    WriteBytes(save, torn);
    return torn;
}

// A write in place of the save was cut short, and the version its record
// names was damaged since: the load puts nothing back over the save and says
// which version and why.
TEST_F(Form1Test, LoadOfATornSaveWhoseVersionIsDamagedPutsNothingBackAndSaysWhy)
{
    const Bytes old = MakeSave(save);
    const std::string version = dir.file("kept.asd");
    Bytes damaged = old;
    // One flipped bit keeps the size, so only the content gives the damage away: the record was
    // made with `old`, not with these bytes.
    damaged[500] ^= 1;
    const Bytes torn = CutShortAWriteOf(save, old, version, damaged);

    Load(save);
    EXPECT_EQ(dialogs.shown,
              std::vector<Shown>{Plain("ファイル " + save +
                                       " への前回の書き込みは途中で中断されています。元のデータを"
                                       "保存した次のファイルが壊れている（SHA-256 が記録と一致しな"
                                       "い）ため、元に戻しませんでした。\n" +
                                       version)});
    EXPECT_EQ(ReadBytes(save), torn);
    // The refusal to restore does not fail the load: the torn save can still be edited and
    // written.
    EXPECT_TRUE(form->Button2->isEnabled());
}

// A write cut short after the save was loaded (another program's, killed)
// is undone by the next write, which says so as a load would, and builds on
// the old content it put back.
TEST_F(Form1Test, WriteThatUndoesAnEarlierWriteCutShortSaysSo)
{
    const Bytes old = MakeSave(save);
    Load(save);
    // Here the version holds `old` unharmed, so it can be put back. The window still has the
    // content loaded before the tear.
    CutShortAWriteOf(save, old, dir.file("kept.asd"), old);

    TypeInto("Edit1", "321");
    QTest::mouseClick(form->Button2, Qt::LeftButton);
    EXPECT_EQ(dialogs.shown,
              (std::vector<Shown>{Plain("ファイル " + save +
                                        " への前回の書き込みは途中で中断されていたため、元のデータ"
                                        "に戻しました。"),
                                  Plain("データを書き換えました。")}));
    const Bytes written = ReadBytes(save);
    ASSERT_EQ(written.size(), old.size());
    // Byte 0 is the one that the torn content has flipped, so it tells which content the write
    // started from.
    EXPECT_EQ(written[0], old[0]) << "built on the torn content";
    EXPECT_EQ(GetWord(written, PositionOf("ayrith.stamina").second), 321);
}

struct ExitCase {
    const char* name;
    const char* typed;
    // A function, so that the messages are built when the test runs and not when the cases are
    // registered.
    std::vector<Shown> (*shown)();
    const char* after;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ExitCase.
void PrintTo(const ExitCase& c, std::ostream* os)
{
    *os << c.name;
}

class Edit1ExitTest : public Form1Test, public testing::WithParamInterface<ExitCase> {};

TEST_P(Edit1ExitTest, LeavingABoxChecksItsNumber)
{
    MakeSave(save);
    Load(save);
    TypeInto("Edit5", QString::fromUtf8(GetParam().typed));
    Press(Qt::Key_Tab);
    // Focus moves on whether or not the number was accepted; a bad entry does not hold the user in
    // the box.
    EXPECT_EQ(QApplication::focusWidget(), form->Edit6);
    EXPECT_EQ(dialogs.shown, GetParam().shown());
    EXPECT_EQ(form->Edit5->text().toStdString(), GetParam().after);
}

std::vector<Shown> Nothing()
{
    return {};
}
std::vector<Shown> Range()
{
    return {RangeMessage()};
}

// The range is 0 to 999, both ends included. A number outside it, such as 1000 or -1, brings the
// range message and turns the box to 0. Text that does not convert brings the convert error and
// stays as typed; 99999999999 belongs here, being too big for 32 bits, and so does 0x10, which is
// not read as 16. The error quotes the text without its outer blanks: " a " is reported as "a".
INSTANTIATE_TEST_SUITE_P(
    Typed, Edit1ExitTest,
    testing::Values(
        ExitCase{"LeadingBlank", " 12", Nothing, " 12"}, ExitCase{"PlusSign", "+5", Nothing, "+5"},
        ExitCase{"LeadingZeros", "007", Nothing, "007"}, ExitCase{"Highest", "999", Nothing, "999"},
        ExitCase{"Lowest", "0", Nothing, "0"}, ExitCase{"AboveRange", "1000", Range, "0"},
        ExitCase{"Negative", "-1", Range, "0"},
        ExitCase{"Empty", "", [] { return std::vector{ConvertError("")}; }, ""},
        ExitCase{"Letters", "abc", [] { return std::vector{ConvertError("abc")}; }, "abc"},
        ExitCase{"Beyond32Bits", "99999999999",
                 [] { return std::vector{ConvertError("99999999999")}; }, "99999999999"},
        ExitCase{"HexPrefix", "0x10", [] { return std::vector{ConvertError("0x10")}; }, "0x10"},
        ExitCase{"FullWidthDigits", "１２", [] { return std::vector{ConvertError("１２")}; },
                 "１２"},
        ExitCase{"BlanksAroundLetters", " a ", [] { return std::vector{ConvertError("a")}; },
                 " a "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Form1Test, LoadedValueAbove999BecomesZeroWhenTabbedThrough)
{
    Bytes original = MakeSave(save);
    PutWord(original, AyrithStrength.first, 1234);  // Edit3, entered and left
    PutWord(original, TorvaneFatigue.first, 65535); // Edit12, never entered
    WriteBytes(save, original);
    Load(save);
    EXPECT_EQ(form->Edit3->text(), "1234");
    EXPECT_EQ(form->Edit12->text(), "65535");

    // Tab goes from Edit1 to Edit3, so starting here enters Edit3 by keyboard and leaves Edit12
    // out of the path.
    form->Edit1->setFocus(Qt::MouseFocusReason);
    Press(Qt::Key_Tab); // into Edit3
    Press(Qt::Key_Tab); // out again, without typing
    EXPECT_EQ(dialogs.shown, std::vector<Shown>{RangeMessage()});
    EXPECT_EQ(form->Edit3->text(), "0");

    QTest::mouseClick(form->Button2, Qt::LeftButton);
    const Bytes written = ReadBytes(save);
    EXPECT_EQ(GetWord(written, AyrithStrength.first), 0);
    EXPECT_EQ(GetWord(written, AyrithStrength.second), 0);
    // The write applies no range check of its own: 65535, the highest 16-bit value, goes from the
    // untouched box into both copies, though only the first was set above.
    EXPECT_EQ(GetWord(written, TorvaneFatigue.first), 65535);
    EXPECT_EQ(GetWord(written, TorvaneFatigue.second), 65535);
}

TEST_F(Form1Test, CancelledDialogAfterALoadFailsTheLoadAndThenTheWrite)
{
    const Bytes original = MakeSave(save);
    Load(save);
    const std::vector<std::string> shownValues = BoxTexts();

    // No choice counts as an empty file name, which is why the message has two blanks where the
    // name would stand.
    Load(std::nullopt);
    EXPECT_EQ(Panel(), "");
    EXPECT_EQ(dialogs.shown, std::vector<Shown>{Plain("ﾌｧｲﾙ  は開けません")});
    EXPECT_EQ(BoxTexts(), shownValues);
    EXPECT_TRUE(form->TabControl1->isVisible());
    EXPECT_TRUE(form->Button2->isEnabled());

    // The empty name has replaced the loaded one, so this write has no file to go to and must not
    // fall back on the earlier save.
    QTest::mouseClick(form->Button2, Qt::LeftButton);
    EXPECT_EQ(dialogs.shown.back(), Plain("ﾌｧｲﾙ  を作成できません"));
    EXPECT_EQ(ReadBytes(save), original);
    EXPECT_FALSE(Exists(backup));
}

TEST_F(Form1Test, TypedNameOfAMissingFileFailsAndKeepsTheValues)
{
    MakeSave(save);
    Load(save);
    const std::vector<std::string> shownValues = BoxTexts();
    const std::string missing = dir.file("NOPE.asd");

    Load(missing);
    // The name is taken over even though the load failed, while the boxes keep the values of the
    // earlier save.
    EXPECT_EQ(Panel(), missing);
    EXPECT_EQ(dialogs.shown, std::vector<Shown>{Plain("ﾌｧｲﾙ " + missing + " は開けません")});
    EXPECT_EQ(BoxTexts(), shownValues);
    EXPECT_TRUE(form->Button2->isEnabled());
}

TEST_F(Form1Test, UnreadableFileShowsTheImagesErrorAndChangesNothing)
{
    const std::string folder = dir.file("FOLDER.asd");
    ASSERT_TRUE(QDir().mkdir(QString::fromStdString(folder)));
    // The expected text comes from loading the same folder directly, so the test need not spell
    // out the error's wording.
    TQorFileDump oracle(nullptr);
    oracle.FileName = folder;
    ASSERT_FALSE(oracle.LoadFile());

    Load(folder);
    EXPECT_EQ(dialogs.shown, std::vector<Shown>{Plain(oracle.ErrMsg)});
    EXPECT_EQ(Panel(), folder);
    // Nothing was loaded before, so the failure leaves the window in its starting state; after an
    // earlier good load, the button stays enabled.
    EXPECT_FALSE(form->TabControl1->isVisible());
    EXPECT_FALSE(form->Button2->isEnabled());
    EXPECT_EQ(BoxTexts(), std::vector<std::string>(10, "0"));
}

} // namespace
} // namespace form1_testing

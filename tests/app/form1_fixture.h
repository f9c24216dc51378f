#pragma once

// The main window made as the program makes it, with a scripted user for its
// dialogs and a save built to order in a fresh folder: what every test of the
// window starts from.
#include "app/Unit1.h"
#include "components/qorfileio.h"
#include "platform/gui/application.h"
#include "platform/gui/statusbar.h"
#include "tests/support/keys.h"
#include "tests/support/scripteddialogs.h"
#include "tests/support/statpositions.h"
#include "tests/support/testfiles.h"

#include <QApplication>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace form1_testing {

using testing_support::Bytes;
using testing_support::Exists;
using testing_support::GetWord;
using testing_support::PatternBytes;
using testing_support::PositionOf;
using testing_support::Press;
using testing_support::PutWord;
using testing_support::ReadBytes;
using testing_support::ScriptedDialogs;
using testing_support::Shown;
using testing_support::StatPosition;
using testing_support::TempDir;
using testing_support::WriteBytes;

// Each box with the file positions of its stat's two copies.
struct BoxPlace {
    const char* box;
    StatPosition at;
};

inline constexpr BoxPlace Boxes[] = {
    {"Edit1", PositionOf("ayrith.stamina")},   {"Edit3", PositionOf("ayrith.strength")},
    {"Edit4", PositionOf("ayrith.agility")},   {"Edit5", PositionOf("ayrith.concentration")},
    {"Edit6", PositionOf("ayrith.spirit")},    {"Edit7", PositionOf("ayrith.fatigue")},
    {"Edit8", PositionOf("torvane.stamina")},  {"Edit10", PositionOf("torvane.strength")},
    {"Edit11", PositionOf("torvane.agility")}, {"Edit12", PositionOf("torvane.fatigue")},
};

inline constexpr StatPosition AyrithStrength = PositionOf("ayrith.strength");
inline constexpr StatPosition AyrithAgility = PositionOf("ayrith.agility");
inline constexpr StatPosition TorvaneFatigue = PositionOf("torvane.fatigue");

inline const std::string RangeText = "値が無効です。有効値は（0～999）です。";

inline Shown Plain(const std::string& text)
{
    return {MessageKind::Plain, text, Application->Title, MB_OK, MessageIcon::None};
}

inline Shown RangeMessage()
{
    return {MessageKind::Box, RangeText, "入力確認", MB_OK | MB_ICONINFORMATION,
            MessageIcon::Information};
}

inline Shown ConvertError(const std::string& trimmed)
{
    return {MessageKind::Error, "'" + trimmed + "' は整数ではありません.", Application->Title,
            MB_OK | MB_ICONERROR, MessageIcon::Error};
}

// Lets events run until `done` holds, for at most five seconds, and says
// whether it came to hold. (QtTest's QTRY macros report to QtTest, which
// GoogleTest does not hear: a QTRY that fails passes here.)
inline bool Eventually(const std::function<bool()>& done)
{
    return QTest::qWaitFor(done, 5000);
}

class Form1Test : public testing::Test {
protected:
    void SetUp() override
    {
        app = std::make_unique<TApplication>();
        Application->Initialize();
        Application->CreateForm(Form1);
        form = Form1;
        form->show();
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form));
    }
    void TearDown() override
    {
        app.reset();
        Form1 = nullptr;
    }

    // A save whose first and second copies differ, every value below 1000.
    Bytes MakeSave(const std::string& path, std::size_t size = 1400)
    {
        Bytes bytes = PatternBytes(size, 7);
        uint16_t value = 11;
        for (const BoxPlace& place : Boxes) {
            PutWord(bytes, place.at.first, value);
            PutWord(bytes, place.at.second, static_cast<uint16_t>(value + 500));
            value = static_cast<uint16_t>(value + 37);
        }
        WriteBytes(path, bytes);
        return bytes;
    }

    void Load(std::optional<std::string> path)
    {
        dialogs.ChooseFile(std::move(path));
        QTest::mouseClick(form->Button1, Qt::LeftButton);
    }

    QLineEdit* Box(const char* name) const { return form->findChild<QLineEdit*>(name); }

    std::vector<std::string> BoxTexts() const
    {
        std::vector<std::string> texts;
        for (const BoxPlace& place : Boxes)
            texts.push_back(Box(place.box)->text().toStdString());
        return texts;
    }

    // Clicks into the box and types over its text, as a user would.
    void TypeInto(const char* name, const QString& text)
    {
        QTest::mouseClick(Box(name), Qt::LeftButton);
        Press(Qt::Key_A, Qt::ControlModifier);
        Press(Qt::Key_Delete);
        if (text.toLatin1() == text.toUtf8()) {
            QTest::keyClicks(QApplication::focusWidget(), text);
        } else {
            // Full-width text comes from the input method.
            QInputMethodEvent commit;
            commit.setCommitString(text);
            QApplication::sendEvent(QApplication::focusWidget(), &commit);
        }
    }

    std::string Panel() const { return form->StatusBar1->Panel(0)->text().toStdString(); }

    ScriptedDialogs dialogs;
    std::unique_ptr<TApplication> app;
    TForm1* form = nullptr;
    TempDir dir;
    const std::string save = dir.file("SLOT1.asd");
    const std::string backup = dir.file("SLOT1.BAK");
};

} // namespace form1_testing

#include "app/Unit1.h"

#include "app/Aboutman.h"
#include "app/placement.h"
#include "app/problemtext.h"
#include "components/qorbkup.h"
#include "components/qorfileio.h"
#include "platform/core/exceptions.h"
#include "platform/core/textutil.h"
#include "platform/gui/application.h"
#include "platform/gui/filenames.h"
#include "platform/gui/opendialog.h"
#include "platform/gui/statusbar.h"
#include "savedata/messages.h"
#include "savedata/savedata.h"
#include "savedata/statvalue.h"
#include "savewrite/savewrite.h"

#include <QApplication>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

TForm1* Form1 = nullptr;

namespace {

using enum StatKind;

const char* const PlacementKey = "SOFTWARE\\QOR\\VELMO_E\\UNIT1";

// How long a write waits for another writer of the save.
constexpr std::chrono::seconds LockWait{2};
const char* const WriterBusyMessage =
    "他のプログラムがこのファイルに書き込み中です。しばらくしてからもう一度書き込んでください。";
const char* const NoBackUpMessage = "バックアップも履歴も作成できないため、書き込みませんでした。";
const char* const NoLockMessage = "書き込み用のロックを取得できないため、書き込みませんでした。";
const char* const ChangedSaveQuestion =
    "ファイル %s は読み込んだ後に他のプログラムで変更されています。上書きしますか？";
const char* const GameRunningQuestion = "ゲームが実行中です。ゲームを終了するときにこの変更が上書き"
                                        "されることがあります。書き込みますか？";
const char* const ChangedDuringWriteMessage =
    "ファイル %s は読み込んだ後に他のプログラムで変更されています。";
const char* const OwnBackUpNameMessage =
    "ファイル %s はバックアップファイルと同じ名前のため、書き込みませんでした。";
const char* const ForeignLinkMessage =
    "ファイル %s へのパスには、あなたのものでもリンク先の持ち主のものでもないシンボリックリンクが"
    "あるため、書き込みませんでした。";
const char* const TooShortMessage = "ファイル %s は短すぎるため、書き込みませんでした。";
const char* const NothingWrittenMessage = "ﾌｧｲﾙ %s には何も書き込んでいません";
const char* const RollbackNote = "元のﾃﾞｰﾀを %s に保存しました";
const char* const NoVersionNote = "履歴に元のデータを保存できませんでした。";
const char* const NotDurableMessage =
    "データを書き換えましたが、ファイル %s の書き込みを確定できませんでした。"
    "停電などで電源が切れると、この変更が失われることがあります。";
const char* const UndoneMessage =
    "ファイル %s への前回の書き込みは途中で中断されていたため、元のデータに戻しました。";
const char* const TornMessage = "ファイル %s への前回の書き込みは途中で中断されています。"
                                "元のデータは次のファイルにあります。";
const char* const DamagedVersionMessage =
    "ファイル %s への前回の書き込みは途中で中断されています。元のデータを保存した次のファイルが"
    "壊れている（SHA-256 が記録と一致しない）ため、元に戻しませんでした。";
const char* const UnreadableRecordMessage =
    "ファイル %s への前回の書き込みの記録を読み込めません。ファイルが壊れている可能性があります。";
const char* const SetAsideMessage = "ファイル %s への前回の書き込みの記録は別のファイルのものだった"
                                    "ため、元に戻さずに次の場所へ移しました。";

// What the window says of an earlier write cut short; empty when nothing.
std::string RecoveryText(const std::string& name, const JournalRecovery& recovery)
{
    using Result = JournalRecovery::Result;
    switch (recovery.result) {
    case Result::NoRecord:
    case Result::Finished:
    // Only a restore, which the window does not make, mends a torn save.
    case Result::Superseded: return {};
    case Result::Undone: return FormatMessage(UndoneMessage, name);
    case Result::Failed: return FormatMessage(TornMessage, name) + "\n" + recovery.version;
    case Result::Damaged:
        return FormatMessage(DamagedVersionMessage, name) + "\n" + recovery.version;
    case Result::Unreadable:
        return FormatMessage(UnreadableRecordMessage, name) + "\n" + recovery.record + " (" +
               std::strerror(recovery.error) + ")";
    case Result::SetAside: return FormatMessage(SetAsideMessage, name) + "\n" + recovery.record;
    }
    return {};
}

// What the window says after a write, in one message.
std::string WriteOutcomeText(const std::string& name, const SaveWriteOutcome& outcome)
{
    switch (outcome.status) {
    case SaveWriteStatus::Written:
        // Without a version the .BAK is the only copy of what was there.
        if (outcome.problem)
            return std::string(StatsWrittenMessage) + "\n" + NoVersionNote + "\n" +
                   ProblemWindowText(outcome.problem);
        return StatsWrittenMessage;
    case SaveWriteStatus::Busy: return WriterBusyMessage;
    case SaveWriteStatus::GameRunning: return GameRunningQuestion; // answered before
    case SaveWriteStatus::NoLock:
        return std::string(NoLockMessage) + "\n" + ProblemWindowText(outcome.problem);
    case SaveWriteStatus::OwnBackUpName: return FormatMessage(OwnBackUpNameMessage, name);
    case SaveWriteStatus::ForeignLink:
        return FormatMessage(ForeignLinkMessage, name) + "\n" + outcome.link;
    case SaveWriteStatus::NameIsALink:
    case SaveWriteStatus::CannotOpen:
    case SaveWriteStatus::CannotReplace: return EFCreateError(name).Message;
    case SaveWriteStatus::CannotRead: return EReadError().Message;
    case SaveWriteStatus::ChangedSinceLoad:
    case SaveWriteStatus::Moved: return FormatMessage(ChangedDuringWriteMessage, name);
    case SaveWriteStatus::TooShort:
        return FormatMessage(TooShortMessage, name) + "\n（" + std::to_string(outcome.size) +
               " / " + std::to_string(SizeForAllStats()) + " バイト）";
    case SaveWriteStatus::NoCopy:
        // With a .BAK, the write in place still needed the version.
        return (outcome.backup.empty() ? std::string(NoBackUpMessage)
                                       : FormatMessage(NothingWrittenMessage, name)) +
               "\n" + ProblemWindowText(outcome.problem);
    case SaveWriteStatus::Torn: return RecoveryText(name, outcome.recovery);
    case SaveWriteStatus::NotDurable:
        if (outcome.problem)
            return FormatMessage(NotDurableMessage, name) + "\n" + NoVersionNote + "\n" +
                   ProblemWindowText(outcome.problem);
        return FormatMessage(NotDurableMessage, name);
    case SaveWriteStatus::CannotWrite:
        return outcome.onlyInVersion
                   ? EWriteError(FormatMessage(RollbackNote, outcome.version)).Message
                   : EWriteError().Message;
    }
    return EWriteError().Message;
}

// Which stat each box shows; loading, storing and the boxes' order all go by
// this table.
struct StatBox {
    // A pointer to member holds no form, so the table can be constant and exist before a window
    // does; BoxOf applies it to the form it is given.
    QLineEdit* TForm1::*box;
    const StatBlock* block;
    StatKind kind;
};

// A block and kind may appear together only once, since BoxOf stops at the first match. Torvane
// has no row for Concentration or Spirit.
const StatBox StatBoxes[] = {
    {&TForm1::Edit1, &AyrithBlock, Stamina},   {&TForm1::Edit3, &AyrithBlock, Strength},
    {&TForm1::Edit4, &AyrithBlock, Agility},   {&TForm1::Edit5, &AyrithBlock, Concentration},
    {&TForm1::Edit6, &AyrithBlock, Spirit},    {&TForm1::Edit7, &AyrithBlock, Fatigue},
    {&TForm1::Edit8, &TorvaneBlock, Stamina},  {&TForm1::Edit10, &TorvaneBlock, Strength},
    {&TForm1::Edit11, &TorvaneBlock, Agility}, {&TForm1::Edit12, &TorvaneBlock, Fatigue},
};

// Blocks are compared by address, so the caller must pass AyrithBlock or TorvaneBlock itself, not
// a copy. For example, TorvaneBlock with Fatigue matches the last row and gives Edit12. The load
// and write callbacks use the result unchecked, so each pair that LoadStats or StoreStats passes
// needs a row in StatBoxes.
QLineEdit* BoxOf(TForm1& form, const StatBlock& block, StatKind kind)
{
    for (const StatBox& entry : StatBoxes)
        if (entry.block == &block && entry.kind == kind)
            return form.*entry.box;
    return nullptr;
}

std::string TextOf(const QLineEdit* box)
{
    return box->text().toStdString();
}

} // namespace

TForm1::TForm1(TComponent* Owner)
    : TForm(Owner), OpenDialog1(new TOpenDialog(this)), QorBackUpFile1(new TQorBackUpFile(this)),
      QorFileDump1(new TQorFileDump(this)), queueTimer_(new QTimer(this))
{
    OpenDialog1->Filter = "セーブデータ（*.ASD）|*.asd";
    // Without this Qt sends the window no drag or drop events, and dropEvent would not run.
    setAcceptDrops(true);
    // Only the interval is set here. QueueLoad starts the timer, which then tries the queue again
    // every 100 ms while a dialog holds a load back, and LoadNextQueued stops it once the queue is
    // empty.
    queueTimer_->setInterval(100);
    connect(queueTimer_, &QTimer::timeout, this, &TForm1::LoadNextQueued);
}

void TForm1::FormCreate(QObject*)
{
    RestorePlacement(this, PlacementKey);
    TabControl1->setVisible(false);
    TabControl2->setVisible(false);
    Button2->setEnabled(false);
}

void TForm1::FormClose(QObject*)
{
    StorePlacement(this, PlacementKey);
}

void TForm1::Button1Click(QObject*)
{
    OpenDialog1->FileName = "";
    // Files handed over while the dialog is open join the back of the queue, so cutting it to this
    // length drops just those: with 1 waiting before and 2 arriving, 3 become 1 again. NothingOpen
    // keeps LoadNextQueued from taking entries meanwhile, so the queue is not shorter than this
    // afterwards. A cancel keeps all of them.
    const std::size_t waiting = queuedLoads_.size();
    OpenDialog1->Execute(); // a cancel leaves the name empty, and the load fails on it
    // The file the player picked is what they want now, not those handed
    // over while they chose.
    if (!OpenDialog1->FileName.empty())
        queuedLoads_.resize(waiting);
    LoadFromPath(OpenDialog1->FileName);
}

void TForm1::LoadFromPath(const std::string& path)
{
    // A later write backs up and saves the file named here.
    OpenDialog1->FileName = path;
    StatusBar1->Panel(0)->setText(ReadableFileName(path));
    if (const std::string told = RecoveryText(path, RecoverSave(path)); !told.empty())
        ShowMessage(told);
    QorFileDump1->FileName = path;
    if (!QorFileDump1->LoadFile()) {
        ShowMessage(QorFileDump1->ErrMsg);
        return;
    }
    loaded_ = {path, QorFileDump1->ImageBytes()};
    LoadStats(*QorFileDump1, [this](const StatBlock& block, StatKind kind, uint16_t value) {
        BoxOf(*this, block, kind)->setText(QString::fromStdString(IntToStr(value)));
    });
    TabControl1->setVisible(true);
    TabControl2->setVisible(true);
    Button2->setEnabled(true);
}

void TForm1::Button2Click(QObject*)
{
    const std::string name = OpenDialog1->FileName;
    SaveWriteOptions options;
    options.wait = LockWait;
    options.makeIfMissing = true;
    if (loaded_.name == name)
        options.loaded = loaded_.bytes;
    // Every box is read before anything is copied or written: a box that is
    // no number ends the write with the older backup and the history as
    // they were.
    std::vector<std::pair<QLineEdit*, int32_t>> values;
    for (const StatBox& entry : StatBoxes)
        values.emplace_back(this->*entry.box, ParseStatValue(TextOf(this->*entry.box)));
    const SaveEdit storeBoxes = [this, &values](TQorFileDump& image) {
        StoreStats(image, [this, &values](const StatBlock& block, StatKind kind) {
            const QLineEdit* box = BoxOf(*this, block, kind);
            return std::ranges::find(values, box, &std::pair<QLineEdit*, int32_t>::first)->second;
        });
    };
    // The write has let its lock go before it asks: nobody waits while the
    // user thinks. No touches nothing, not even the backup.
    const auto yes = [](const std::string& question) {
        return Application->MessageBox(question, Application->Title,
                                       MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
    };
    // An earlier write cut short that this one settled is told at once, as
    // a load tells it, before any question; a torn save is the outcome itself.
    const auto write = [&] {
        SaveWriteOutcome written = WriteSave(name, storeBoxes, options);
        if (written.status != SaveWriteStatus::Torn)
            if (const std::string told = RecoveryText(name, written.recovery); !told.empty())
                ShowMessage(told);
        return written;
    };
    SaveWriteOutcome outcome = write();
    if (outcome.status == SaveWriteStatus::GameRunning) {
        if (!yes(GameRunningQuestion))
            return;
        options.whileGameRuns = true;
        outcome = write();
    }
    if (outcome.status == SaveWriteStatus::ChangedSinceLoad) {
        if (!yes(FormatMessage(ChangedSaveQuestion, name)))
            return;
        options.overwriteChanged = true;
        outcome = write();
    }
    QorBackUpFile1->OrgFileName = name;
    QorBackUpFile1->BackUpFileName = outcome.backup;
    // A write whose folder could not be synced is in the file all the same.
    if (outcome.status == SaveWriteStatus::Written ||
        outcome.status == SaveWriteStatus::NotDurable) {
        loaded_ = {name, outcome.written};
        QorFileDump1->SetImageBytes(outcome.written);
    }
    ShowMessage(WriteOutcomeText(name, outcome));
}

void TForm1::Button3Click(QObject*)
{
    Application->HelpFile = "VELMO_E.hlp";
    Application->HelpContext(1);
}

void TForm1::Button4Click(QObject*)
{
    // A fresh dialog for every showing, so the credits always start at the top.
    std::unique_ptr<TfrmAboutMan> dialog(MakeForm<TfrmAboutMan>(this, &frmAboutMan));
    dialog->ShowModal();
    // The dialog is destroyed before the global is cleared, so frmAboutMan does not keep pointing
    // at a deleted form. Code that uses it after a showing must expect null.
    dialog.reset();
    frmAboutMan = nullptr;
}

void TForm1::Button5Click(QObject*)
{
    // Only this button asks; FormClose just stores the placement. With no default button named,
    // Yes is the default here, unlike in the write questions.
    if (Application->MessageBox("作業を終了しますか？", "終了", MB_YESNO | MB_ICONQUESTION) ==
        IDYES)
        Close();
}

void TForm1::Edit1Exit(QObject* Sender)
{
    // The cast is unchecked, so this slot may only be connected to a QLineEdit. It works on
    // whichever box sent the event, and a value out of range becomes 0 rather than the number last
    // loaded.
    auto* box = static_cast<QLineEdit*>(Sender);
    if (!IsValidStatValue(ParseStatValue(TextOf(box)))) {
        Application->MessageBox(StatRangeMessage, "入力確認", MB_OK | MB_ICONINFORMATION);
        box->setText("0");
    }
}

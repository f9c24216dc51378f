#include "app/Unit1.h"

#include "app/Aboutman.h"
#include "app/placement.h"
#include "components/qorbkup.h"
#include "components/qorfileio.h"
#include "platform/core/exceptions.h"
#include "platform/core/filebytes.h"
#include "platform/core/filelock.h"
#include "platform/core/replace.h"
#include "platform/core/savehistory.h"
#include "platform/core/textutil.h"
#include "platform/gui/application.h"
#include "platform/gui/filenames.h"
#include "platform/gui/opendialog.h"
#include "platform/gui/statusbar.h"
#include "savedata/messages.h"
#include "savedata/savedata.h"
#include "savedata/statvalue.h"

#include <QApplication>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <memory>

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

// Which stat each box shows; loading, storing and the boxes' order all go by
// this table.
struct StatBox {
    QLineEdit* TForm1::*box;
    const StatBlock* block;
    StatKind kind;
};

const StatBox StatBoxes[] = {
    {&TForm1::Edit1, &AyrithBlock, Stamina},   {&TForm1::Edit3, &AyrithBlock, Strength},
    {&TForm1::Edit4, &AyrithBlock, Agility},   {&TForm1::Edit5, &AyrithBlock, Concentration},
    {&TForm1::Edit6, &AyrithBlock, Spirit},    {&TForm1::Edit7, &AyrithBlock, Fatigue},
    {&TForm1::Edit8, &TorvaneBlock, Stamina},  {&TForm1::Edit10, &TorvaneBlock, Strength},
    {&TForm1::Edit11, &TorvaneBlock, Agility}, {&TForm1::Edit12, &TorvaneBlock, Fatigue},
};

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

bool NamesAFile(const std::string& name)
{
    std::error_code ignored;
    return !name.empty() && std::filesystem::exists(name, ignored);
}

} // namespace

TForm1::TForm1(TComponent* Owner)
    : TForm(Owner), OpenDialog1(new TOpenDialog(this)), QorBackUpFile1(new TQorBackUpFile(this)),
      QorFileDump1(new TQorFileDump(this)), queueTimer_(new QTimer(this))
{
    OpenDialog1->Filter = "セーブデータ（*.ASD）|*.asd";
    setAcceptDrops(true);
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
    // Other writers of this save wait until the backup and the save are
    // done; the lock is let go before anything is shown. An empty name names
    // no file to lock, and the save reports it.
    std::optional<SaveLock> lock;
    if (!name.empty() && !LockForWrite(name, lock))
        return;
    // Blanks around a name are part of it here: the backup is made of the
    // file exactly as the save names it, and of no other when that one does
    // not exist yet.
    QorBackUpFile1->OrgFileName = name;
    QorBackUpFile1->BackUpFileName = "";
    // A write that will be refused leaves the older backup alone.
    if (NamesAFile(name) && SaveIsWritable(name) && !QorBackUpFile1->BackUp()) {
        // The write goes on without a .BAK, but not without any copy of what
        // it replaces.
        const KeptVersion kept = KeepVersionOf(name);
        if (kept.path.empty()) {
            lock.reset();
            ShowMessage(std::string(NoBackUpMessage) + "\n" + kept.problem);
            return;
        }
    }
    StoreStats(*QorFileDump1, [this](const StatBlock& block, StatKind kind) {
        return ParseStatValue(TextOf(BoxOf(*this, block, kind)));
    });
    const bool saved = QorFileDump1->SaveFile();
    if (saved)
        loaded_ = {name, QorFileDump1->ImageBytes()};
    if (lock)
        lock->Release();
    ShowMessage(saved ? std::string(StatsWrittenMessage) : QorFileDump1->ErrMsg);
}

bool TForm1::LockForWrite(const std::string& name, std::optional<SaveLock>& lock)
{
    if (!TakeSaveLock(name, lock))
        return false;
    if (loaded_.name != name || !FileDiffersFrom(name, loaded_.bytes))
        return true;
    // Nobody waits on the lock while the user thinks.
    lock.reset();
    if (Application->MessageBox(FormatMessage(ChangedSaveQuestion, name), Application->Title,
                                MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES)
        return false;
    return TakeSaveLock(name, lock);
}

bool TForm1::TakeSaveLock(const std::string& name, std::optional<SaveLock>& lock)
{
    lock.emplace(name, LockWait);
    if (lock->held())
        return true;
    const std::string text = lock->state() == SaveLock::State::Busy
                                 ? std::string(WriterBusyMessage)
                                 : std::string(NoLockMessage) + "\n" + lock->problem();
    lock.reset();
    ShowMessage(text);
    return false;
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
    dialog.reset();
    frmAboutMan = nullptr;
}

void TForm1::Button5Click(QObject*)
{
    if (Application->MessageBox("作業を終了しますか？", "終了", MB_YESNO | MB_ICONQUESTION) ==
        IDYES)
        Close();
}

void TForm1::Edit1Exit(QObject* Sender)
{
    auto* box = static_cast<QLineEdit*>(Sender);
    if (!IsValidStatValue(ParseStatValue(TextOf(box)))) {
        Application->MessageBox(StatRangeMessage, "入力確認", MB_OK | MB_ICONINFORMATION);
        box->setText("0");
    }
}

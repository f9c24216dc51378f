#pragma once

#include "platform/gui/form.h"
#include "ui_TFORM1.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QTimer;
class TOpenDialog;
class TQorBackUpFile;
class TQorFileDump;

// The editor's main window: loads a save file, shows the two characters'
// stats in ten boxes, checks each box as the user leaves it and writes the
// boxes back after a backup copy. Its controls come from its layout.
class TForm1 : public TForm, public Ui::TForm1 {
    Q_OBJECT

public:
    explicit TForm1(TComponent* Owner);

    TOpenDialog* OpenDialog1;
    TQorBackUpFile* QorBackUpFile1;
    TQorFileDump* QorFileDump1;

public slots:
    void Button1Click(QObject* Sender);
    void Button2Click(QObject* Sender);
    void Button3Click(QObject* Sender);
    void Button4Click(QObject* Sender);
    void Button5Click(QObject* Sender);
    void FormClose(QObject* Sender);
    void FormCreate(QObject* Sender);
    void Edit1Exit(QObject* Sender);

public:
    // Opening a save from outside the window: a file named on the command
    // line, handed over by a later start of the program, or dropped here.

    // The load button's work once its dialog has given `path`.
    void LoadFromPath(const std::string& path);
    // Loads `path` as soon as no dialog or message is open, one file at a time.
    void QueueLoad(const std::string& path);
    // A later start's file: brings the window to the front, then as QueueLoad.
    void OpenHandedOver(const std::string& path);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void LoadNextQueued();

    // What the last load or write left in the file, to notice another
    // program's write before this one replaces it.
    struct KnownContent {
        std::string name;
        std::vector<uint8_t> bytes;
    } loaded_;

    std::deque<std::string> queuedLoads_;
    QTimer* queueTimer_;
};

extern TForm1* Form1;

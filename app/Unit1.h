#pragma once

#include "platform/gui/form.h"

#include <deque>
#include <string>

class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TOpenDialog;
class TQorBackUpFile;
class TQorFileDump;
class QTimer;
class TStatusBar;

// The editor's main window: loads a save file, shows the two characters'
// stats in ten boxes, checks each box as the user leaves it and writes the
// boxes back after a backup copy.
class TForm1 : public TForm {
    Q_OBJECT

public:
    explicit TForm1(TComponent* Owner);

    QGroupBox* GroupBox1 = nullptr;
    QFrame* TabControl1 = nullptr;
    QLineEdit* Edit1 = nullptr;
    QLineEdit* Edit3 = nullptr;
    QLineEdit* Edit4 = nullptr;
    QLineEdit* Edit5 = nullptr;
    QLineEdit* Edit6 = nullptr;
    QLineEdit* Edit7 = nullptr;
    QGroupBox* GroupBox2 = nullptr;
    TStatusBar* StatusBar1 = nullptr;
    QFrame* TabControl2 = nullptr;
    QLineEdit* Edit8 = nullptr;
    QLineEdit* Edit10 = nullptr;
    QLineEdit* Edit11 = nullptr;
    QLineEdit* Edit12 = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;
    QPushButton* Button3 = nullptr;
    QPushButton* Button4 = nullptr;
    QPushButton* Button5 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* Label6 = nullptr;
    QLabel* Label7 = nullptr;
    QLabel* Label8 = nullptr;
    QLabel* Label10 = nullptr;
    QLabel* Label11 = nullptr;
    QLabel* Label12 = nullptr;
    TOpenDialog* OpenDialog1;
    TQorBackUpFile* QorBackUpFile1;
    TQorFileDump* QorFileDump1;
    QFrame* Bevel1 = nullptr;
    QFrame* Bevel2 = nullptr;

public slots:
    void Button1Click(QObject* Sender);
    void Button2Click(QObject* Sender);
    void Button3Click(QObject* Sender);
    void Button4Click(QObject* Sender);
    void Button5Click(QObject* Sender);
    void FormClose(QObject* Sender);
    void FormCreate(QObject* Sender);
    void Edit1Exit(QObject* Sender);

protected:
    std::vector<ControlBinding> Controls() override;

    // Opening a save from outside the window: a file named on the command
    // line, handed over by a later start of the program, or dropped here.
public:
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

    std::deque<std::string> queuedLoads_;
    QTimer* queueTimer_;
};

extern TForm1* Form1;

#pragma once

#include "platform/gui/form.h"
#include "ui_TFORM1.h"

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
};

extern TForm1* Form1;

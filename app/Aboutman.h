#pragma once

#include "platform/gui/form.h"

#include <QStringList>

class QFont;
class QFrame;
class QLabel;
class QPaintDevice;
class QPixmap;
class QPlainTextEdit;
class QPushButton;
class QTimer;

// The About dialog: a heading, the emblem and the credits, which scroll
// upward over the background picture, one pixel per tick of Timer1.
class TfrmAboutMan : public TForm {
    Q_OBJECT

public:
    explicit TfrmAboutMan(TComponent* Owner);

    QFrame* Panel1 = nullptr;
    QPushButton* Button1 = nullptr;
    QLabel* imgBack = nullptr;
    QLabel* Image2 = nullptr;
    QLabel* Label1 = nullptr;
    QTimer* Timer1 = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    QLabel* pbxView = nullptr;

public slots:
    void FormCreate(QObject* Sender);
    void Timer1Timer(QObject* Sender);
    void Button1Click(QObject* Sender);
    void FormClose(QObject* Sender);

protected:
    std::vector<ControlBinding> Controls() override;

private:
    int ScrollOffset = 0;
};

extern TfrmAboutMan* frmAboutMan;

// Distance between the tops of two credit lines: the font's character height
// in pixels and 4 pixels of spacing.
int CreditsPitch(const QFont& font);

// Composes one whole frame of the credits on `surface`: the background copied
// 1:1, then every line, its gray shadow 3 pixels right and below first and the
// black text over it. The top of line i's character cell lies at
// i * CreditsPitch(font) + offset; what falls outside the surface is clipped.
void DrawCredits(QPaintDevice& surface, const QPixmap& background, const QStringList& lines,
                 const QFont& font, int offset);

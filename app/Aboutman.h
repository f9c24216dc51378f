#pragma once

#include "platform/gui/form.h"
#include "ui_TFRMABOUTMAN.h"

#include <QStringList>

class QFont;
class QPaintDevice;
class QPixmap;
class QTimer;

// The About dialog: a heading, the emblem and the credits, which scroll
// upward over the background picture, one pixel per tick of Timer1. Its
// controls come from its layout; the surface pbxView composes a frame only
// where it can be seen.
class TfrmAboutMan : public TForm, public Ui::TfrmAboutMan {
    Q_OBJECT

public:
    explicit TfrmAboutMan(TComponent* Owner);

    QTimer* Timer1 = nullptr;

public slots:
    void FormCreate(QObject* Sender);
    void Timer1Timer(QObject* Sender);
    void Button1Click(QObject* Sender);
    void FormClose(QObject* Sender);

private:
    int ScrollOffset = 0;
};

extern TfrmAboutMan* frmAboutMan;

// Distance between the tops of two credit lines: the font's character height
// in pixels and 4 pixels of spacing.
int CreditsPitch(const QFont& font);

// Composes one whole frame of the credits on `surface`: the background copied
// 1:1 in logical pixels (so scaled by the surface's device pixel ratio), then
// every line drawn at the surface's scale, its gray shadow 3 pixels right and
// below first and the black text over it. The top of line i's character cell
// lies at i * CreditsPitch(font) + offset; what falls outside is clipped.
void DrawCredits(QPaintDevice& surface, const QPixmap& background, const QStringList& lines,
                 const QFont& font, int offset);

#include "app/Aboutman.h"

#include "app/placement.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <cstdlib>

TfrmAboutMan* frmAboutMan = nullptr;

namespace {

const std::string PlacementKey = "SOFTWARE\\QOR\\VELMO_E\\Aboutman";

// A font's size in whole points, also when the layout gave its height in pixels.
int PointSize(const QFont& font, int pixelsPerInch)
{
    return font.pointSize() > 0 ? font.pointSize()
                                : qRound(font.pixelSize() * 72.0 / pixelsPerInch);
}

} // namespace

TfrmAboutMan::TfrmAboutMan(TComponent* Owner) : TForm(Owner, Qt::Dialog), Timer1(new QTimer(this))
{
    // A timer is no control a layout can hold: it is made here, disabled until
    // FormCreate starts it.
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(Timer1); });
}

std::vector<TForm::ControlBinding> TfrmAboutMan::Controls()
{
    return {{"Panel1", Panel1}, {"Button1", Button1}, {"imgBack", imgBack}, {"Image2", Image2},
            {"Label1", Label1}, {"Memo1", Memo1},     {"pbxView", pbxView}};
}

void TfrmAboutMan::FormCreate(QObject*)
{
    RestorePlacement(this, PlacementKey);

    ScrollOffset = 0;
    // pbxView's bitmap, the size of the control, on which every frame is composed.
    QPixmap surface(pbxView->size());
    surface.fill(Qt::white);
    pbxView->setPixmap(surface);

    // The drawing font: Memo1's face and point size, made italic. Like the
    // system's own text drawing with these faces it is not smoothed, so the
    // shadow stays one gray.
    const int pixelsPerInch = pbxView->logicalDpiY();
    QFont font = pbxView->font();
    font.setFamily(Memo1->font().family());
    font.setPixelSize(qRound(PointSize(Memo1->font(), pixelsPerInch) * pixelsPerInch / 72.0));
    font.setItalic(true);
    font.setStyleStrategy(QFont::NoAntialias);
    pbxView->setFont(font);

    Timer1->setInterval(100);
    Timer1->start();
}

void TfrmAboutMan::Timer1Timer(QObject*)
{
    // Painting detaches the frame from the one pbxView shows, so only the
    // finished frame reaches the screen.
    QPixmap surface = pbxView->pixmap();
    DrawCredits(surface, imgBack->pixmap(), Memo1->toPlainText().split(u'\n'), pbxView->font(),
                ScrollOffset);
    pbxView->setPixmap(surface);

    --ScrollOffset;
    if (ScrollOffset < -(Memo1->blockCount() * CreditsPitch(pbxView->font())))
        ScrollOffset = 0;
}

void TfrmAboutMan::Button1Click(QObject*)
{
    Close();
}

void TfrmAboutMan::FormClose(QObject*)
{
    StorePlacement(this, PlacementKey);
}

int CreditsPitch(const QFont& font)
{
    return std::abs(QFontInfo(font).pixelSize()) + 4;
}

void DrawCredits(QPaintDevice& surface, const QPixmap& background, const QStringList& lines,
                 const QFont& font, int offset)
{
    QPainter painter(&surface);
    painter.drawPixmap(0, 0, background, 0, 0, surface.width(), surface.height());
    painter.setFont(font);
    const int pitch = CreditsPitch(font);
    // The line's top is the top of its character cell; drawText wants the baseline.
    const int ascent = painter.fontMetrics().ascent();
    for (int i = 0; i < lines.size(); ++i) {
        const int top = i * pitch + offset;
        painter.setPen(QColor(128, 128, 128));
        painter.drawText(23, top + 3 + ascent, lines[i]);
        painter.setPen(Qt::black);
        painter.drawText(20, top + ascent, lines[i]);
    }
}

#include "app/Aboutman.h"

#include "app/placement.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QPainter>
#include <QPixmap>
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

void TfrmAboutMan::FormCreate(QObject*)
{
    RestorePlacement(this, PlacementKey);

    ScrollOffset = 0;
    // pbxView's bitmap, the size of the control, on which every frame is composed.
    pbxView->Compose([](QPixmap& surface) { surface.fill(Qt::white); });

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

    // The credits are drawn, never written out: a screen reader reads them
    // here, a line each.
    QStringList credits;
    for (const QString& line : Memo1->toPlainText().split(u'\n'))
        if (!line.trimmed().isEmpty())
            credits.push_back(line.trimmed());
    pbxView->setAccessibleDescription(credits.join(u'\n'));

    Timer1->setInterval(100);
    Timer1->start();
}

void TfrmAboutMan::Timer1Timer(QObject*)
{
    // Composed where it can be seen: at once while the dialog is shown, not at
    // all while it stays hidden.
    pbxView->Compose([this, offset = ScrollOffset](QPixmap& surface) {
        DrawCredits(surface, imgBack->pixmap(), Memo1->toPlainText().split(u'\n'), pbxView->font(),
                    offset);
    });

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
    // A height asked for in pixels is the font's Height as it stands; reading
    // it needs no font loaded, which a hidden dialog would otherwise do.
    const int pixels = font.pixelSize() > 0 ? font.pixelSize() : QFontInfo(font).pixelSize();
    return std::abs(pixels) + 4;
}

void DrawCredits(QPaintDevice& surface, const QPixmap& background, const QStringList& lines,
                 const QFont& font, int offset)
{
    // The painter works in logical pixels at the surface's scale: the bitmap
    // keeps its logical size, and the text is drawn at the device scale over it.
    QPainter painter(&surface);
    painter.drawPixmap(QRectF(QPointF(0, 0), background.deviceIndependentSize()), background,
                       QRectF(background.rect()));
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

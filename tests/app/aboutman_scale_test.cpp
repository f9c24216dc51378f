// The About dialog's credits at the screen scale this program was started
// with (QT_SCALE_FACTOR; CTest runs it at 1.5 and at 2): the frame is made in
// device pixels, the background is the bitmap enlarged wherever no text lies,
// and the text is drawn at the device scale, so it holds more detail than a
// frame made at 1x and enlarged.
#include "app/Aboutman.h"
#include "platform/gui/application.h"
#include "tests/support/testfiles.h"

#include <QImage>
#include <QPixmap>
#include <QSet>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

using testing_support::TempDir;

namespace {

constexpr QRgb Black = 0xff000000;
constexpr QRgb Gray = 0xff808080;
// Ticks until offset -150, where lines 11 to 18 lie on the surface.
constexpr int CreditsInView = 151;

QImage Opaque(const QPixmap& pixmap)
{
    return pixmap.toImage().convertToFormat(QImage::Format_RGB32);
}

// The bitmap enlarged to `size` by repeating its pixels, as the painter draws
// a picture without smoothing.
QImage Enlarged(const QImage& image, QSize size)
{
    return image.scaled(size, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

bool IsText(QRgb pixel)
{
    return pixel == Black || pixel == Gray;
}

// The text's pixels alone, one bit each.
QImage TextMask(const QImage& frame)
{
    QImage mask(frame.size(), QImage::Format_Mono);
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x)
            mask.setPixel(x, y, IsText(frame.pixel(x, y)) ? 1 : 0);
    return mask;
}

// How many different rows, and different columns, the text's pixels make. A
// 1x frame enlarged only repeats the rows and columns it had.
int DistinctRows(const QImage& mask)
{
    QSet<QByteArray> rows;
    for (int y = 0; y < mask.height(); ++y) {
        QByteArray row(mask.width(), '\0');
        for (int x = 0; x < mask.width(); ++x)
            row[x] = char(mask.pixelIndex(x, y));
        rows.insert(row);
    }
    return int(rows.size());
}

int DistinctColumns(const QImage& mask)
{
    return DistinctRows(mask.transformed(QTransform().rotate(90)));
}

// Where pixels of `colour` lie: the smallest rectangle holding them all.
QRect Extent(const QImage& frame, QRgb colour)
{
    QRect extent;
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x)
            if (frame.pixel(x, y) == colour)
                extent |= QRect(x, y, 1, 1);
    return extent;
}

class ScaledCredits : public testing::Test {
protected:
    void SetUp() override
    {
        scale_ = qEnvironmentVariable("QT_SCALE_FACTOR").toDouble();
        if (scale_ <= 1)
            GTEST_SKIP() << "started without a QT_SCALE_FACTOR above 1";
        qputenv("HOME", QByteArray::fromStdString(home_.path()));
        application_.Initialize();
        dialog_.reset(MakeForm<TfrmAboutMan>(Application, &frmAboutMan));
        dialog_->Timer1->stop();
        ASSERT_DOUBLE_EQ(dialog_->pbxView->devicePixelRatioF(), scale_);
    }

    void Tick(int ticks)
    {
        for (int i = 0; i < ticks; ++i)
            dialog_->Timer1Timer(dialog_->Timer1);
    }

    QImage Frame() const { return Opaque(dialog_->pbxView->pixmap()); }

    QSize DeviceSize() const { return QSize(300, 200) * scale_; }

    QImage Background() const { return Opaque(dialog_->imgBack->pixmap()); }

    // The frame of `offset` as it is made at 1x, enlarged to the device size.
    QImage OneTimesFrameEnlarged(int offset) const
    {
        QPixmap surface(300, 200);
        DrawCredits(surface, dialog_->imgBack->pixmap(), dialog_->Memo1->toPlainText().split(u'\n'),
                    dialog_->pbxView->font(), offset);
        return Enlarged(Opaque(surface), DeviceSize());
    }

    double scale_ = 1;
    TempDir home_;
    TApplication application_;
    std::unique_ptr<TfrmAboutMan> dialog_;
};

TEST_F(ScaledCredits, WhereNoTextLiesTheFrameIsTheBitmapEnlarged)
{
    dialog_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog_.get()));
    const QImage background = Enlarged(Background(), DeviceSize());
    ASSERT_EQ(Background().size(), QSize(300, 200));

    Tick(1); // offset 0: the credits start below the view
    EXPECT_EQ(dialog_->pbxView->pixmap().devicePixelRatio(), scale_);
    EXPECT_EQ(Frame(), background);

    Tick(CreditsInView - 1);
    const QImage frame = Frame();
    ASSERT_EQ(frame.size(), DeviceSize());
    int text = 0;
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x) {
            if (IsText(frame.pixel(x, y)))
                ++text;
            else
                ASSERT_EQ(frame.pixel(x, y), background.pixel(x, y)) << x << "," << y;
        }
    EXPECT_GT(text, 400);
    // The screen shows the frame pixel for pixel, not enlarged again.
    EXPECT_EQ(Opaque(dialog_->pbxView->grab()), frame);
}

TEST_F(ScaledCredits, TextHoldsMoreDetailThanAOneTimesFrameEnlarged)
{
    Tick(CreditsInView);
    const QImage frame = Frame();
    const QImage enlarged = OneTimesFrameEnlarged(-150);
    ASSERT_EQ(frame.size(), enlarged.size());

    const QImage sharp = TextMask(frame);
    const QImage blocky = TextMask(enlarged);
    // Drawn at the device scale, the glyphs have about `scale` times the rows
    // and columns; at least half of that gain is asked for.
    const double gain = 1 + (scale_ - 1) / 2;
    EXPECT_GT(DistinctRows(sharp), DistinctRows(blocky) * gain);
    EXPECT_GT(DistinctColumns(sharp), DistinctColumns(blocky) * gain);

    // At the same logical places: text and shadow each cover what they cover
    // at 1x, to within the glyphs' own rounding at the larger size.
    const int slack = qCeil(3 * scale_);
    for (const QRgb colour : {Black, Gray}) {
        SCOPED_TRACE(colour == Black ? "text" : "shadow");
        const QRect at = Extent(frame, colour);
        const QRect was = Extent(enlarged, colour);
        ASSERT_FALSE(was.isEmpty());
        EXPECT_LE(std::abs(at.left() - was.left()), slack);
        EXPECT_LE(std::abs(at.top() - was.top()), slack);
        EXPECT_LE(std::abs(at.right() - was.right()), slack);
        EXPECT_LE(std::abs(at.bottom() - was.bottom()), slack);
    }
}

} // namespace

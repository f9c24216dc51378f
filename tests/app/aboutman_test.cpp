/*
 * Drives the About dialog's credits by calling its timer handler directly, so that the number of
 * ticks and not elapsed time decides which frame is compared. Frames and pictures are read back as
 * RGB32 images, and text is found in them by exact colour. Tick n of a new dialog draws offset 1 -
 * n, so tick 151 draws offset -150, which many tests use as their frame with text in view. Tests
 * that run an event loop stop the timer first where the tick count matters. The rest covers
 * layout, the stored placement, and how the dialog is owned, shown and closed.
 */
#include "app/Aboutman.h"
#include "app/Unit1.h"
#include "platform/gui/application.h"
#include "platform/gui/registry.h"
#include "tests/support/testfiles.h"

#include <QAccessible>
#include <QCloseEvent>
#include <QFile>
#include <QFontInfo>
#include <QFontMetrics>
#include <QFrame>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <QtEndian>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

using testing_support::TempDir;

namespace {

// The key that holds Top, Left, Width and Height after a shown dialog has closed. Its absence is
// the proof that nothing was stored.
const std::string PlacementKey = "SOFTWARE\\QOR\\VELMO_E\\Aboutman";
// Full alpha is part of both values because QImage::pixel returns RGB32 pixels with alpha 0xff.
// Exact comparison works only while text is drawn without smoothing, since blended edge pixels
// would match neither colour.
constexpr QRgb Black = 0xff000000;
constexpr QRgb Gray = 0xff808080;

// One common format is needed because QImage's comparison treats images of different formats as
// different even when they look alike. A null pixmap gives a null image.
QImage Opaque(const QPixmap& pixmap)
{
    return pixmap.toImage().convertToFormat(QImage::Format_RGB32);
}

// Reading through pbxView's own type makes the picture on demand, so this also works for a dialog
// that was not shown.
QImage Frame(const TfrmAboutMan& dialog)
{
    return Opaque(dialog.pbxView->pixmap());
}

QImage Background(const TfrmAboutMan& dialog)
{
    return Opaque(dialog.imgBack->pixmap());
}

// Calls the handler in a row without an event loop, so the running timer adds no ticks of its own
// in between. The first call on a new dialog draws offset 0 and does not skip it.
void Tick(TfrmAboutMan& dialog, int ticks = 1)
{
    for (int i = 0; i < ticks; ++i)
        dialog.Timer1Timer(dialog.Timer1);
}

bool RowHas(const QImage& frame, int y, QRgb colour)
{
    for (int x = 0; x < frame.width(); ++x)
        if (frame.pixel(x, y) == colour)
            return true;
    return false;
}

// Looks for black alone, so a frame that shows just the shadow would not count. A null frame has
// no rows and gives false.
bool HasText(const QImage& frame)
{
    for (int y = 0; y < frame.height(); ++y)
        if (RowHas(frame, y, Black))
            return true;
    return false;
}

// Rows from the top of a line's character cell down to its first inked row.
int InkTop(const TfrmAboutMan& dialog, const QString& line)
{
    // tightBoundingRect measures from the baseline, so its top is negative for ink above it.
    // Adding the ascent moves the origin to the top of the cell: an ascent of 14 and a top of -11
    // give 3 rows.
    const QFontMetrics metrics(dialog.pbxView->font());
    return metrics.ascent() + metrics.tightBoundingRect(line).top();
}

// Every test gets its own empty store and the platform's font mapping.
class AboutDialog : public testing::Test {
protected:
    void SetUp() override
    {
        // HOME has to point at the temporary folder before Initialize and before a dialog looks
        // for a stored placement.
        qputenv("HOME", QByteArray::fromStdString(home_.path()));
        application_.Initialize();
    }

    // The dialog is made but not shown, and the caller's pointer destroys it. A test that needs it
    // gone earlier resets the pointer or ends a scope.
    static std::unique_ptr<TfrmAboutMan> MakeDialog()
    {
        return std::unique_ptr<TfrmAboutMan>(MakeForm<TfrmAboutMan>(Application, &frmAboutMan));
    }

protected:
    // Declared before application_ and so destroyed after it: the folder is still there while the
    // application shuts down.
    TempDir home_;
    TApplication application_;
};

TEST_F(AboutDialog, LayoutCarriesTheCreditsAndTheDialogsSettings)
{
    const auto dialog = MakeDialog();
    QStringList expected(21, QString());
    expected[11] = QString(14, u' ') + QStringLiteral("Velmora");
    expected[13] = QString(10, u' ') + QStringLiteral("改造プログラム");
    expected[15] = QString(11, u' ') + QStringLiteral("Version 1.00");
    const QStringList lines = dialog->Memo1->toPlainText().split(u'\n');
    // Stops the test here on a wrong count, because the loop below indexes 21 lines.
    ASSERT_EQ(lines.size(), 21);
    for (int i = 0; i < 21; ++i) {
        if (i == 17 || i == 18)
            EXPECT_FALSE(lines[i].trimmed().isEmpty()) << "the maker's notice, line " << i;
        else
            EXPECT_EQ(lines[i], expected[i]) << "line " << i;
    }

    EXPECT_EQ(dialog->windowTitle(), "About...");
    EXPECT_EQ(dialog->size(), QSize(344, 302));
    EXPECT_EQ(dialog->Position(), TForm::poScreenCenter);
    // isVisibleTo tells whether a control would appear if the dialog were shown. isVisible would
    // be false for all of them here, as the dialog is still hidden.
    EXPECT_FALSE(dialog->Memo1->isVisibleTo(dialog.get()));
    EXPECT_FALSE(dialog->imgBack->isVisibleTo(dialog.get()));
    EXPECT_TRUE(dialog->pbxView->isVisibleTo(dialog.get()));
    // The view covers the hidden picture's place exactly and has the bitmap's 300 by 200 size, so
    // the background needs no stretching.
    EXPECT_EQ(dialog->pbxView->geometry(), dialog->imgBack->geometry());
    EXPECT_EQ(dialog->pbxView->geometry(), QRect(8, 52, 300, 200));
    EXPECT_EQ(dialog->Image2->pixmap().size(), QSize(32, 32));
    EXPECT_EQ(dialog->Label1->text(), "Ａｂｏｕｔ 情報");
    EXPECT_TRUE(dialog->Label1->font().bold() && dialog->Label1->font().italic());
    EXPECT_EQ(dialog->Button1->text(), "OK");
    EXPECT_FALSE(dialog->Button1->isDefault() || dialog->Button1->autoDefault());
}

TEST_F(AboutDialog, CreateStartsTheTimerAndSetsUpTheDrawingFont)
{
    const auto dialog = MakeDialog();
    EXPECT_TRUE(dialog->Timer1->isActive());
    EXPECT_EQ(dialog->Timer1->interval(), 100);

    const QFont font = dialog->pbxView->font();
    // The expected pixel size follows the view's resolution: at 96 dpi 11 * 96 / 72 = 14.67 rounds
    // to 15, at 120 dpi 18.33 rounds to 18.
    const int dpi = dialog->pbxView->logicalDpiY();
    // QFontInfo gives the family that font matching really found. The requested names could differ
    // and still lead to the same font, or the reverse.
    EXPECT_EQ(QFontInfo(font).family(), QFontInfo(dialog->Memo1->font()).family());
    EXPECT_TRUE(font.italic());
    EXPECT_FALSE(font.bold());
    // Memo1's Height of -15 pixels is 11 points at 96 dpi.
    EXPECT_EQ(font.pixelSize(), qRound(11 * dpi / 72.0));
    // The pitch comes from the font's metrics at its pixel size, so a fixed number can be held
    // against it at this one resolution.
    if (dpi == 96) {
        EXPECT_EQ(CreditsPitch(font), 19);
    }
}

TEST_F(AboutDialog, PicturesAreUncompressedBitmapsOfTheirSizeAndDepth)
{
    struct Row {
        const char* resource;
        int width, height, bits, colours;
    };
    for (const Row& row : {Row{":/images/background.bmp", 300, 200, 8, 256},
                           Row{":/images/emblem.bmp", 32, 32, 4, 16}}) {
        SCOPED_TRACE(row.resource);
        QFile file(row.resource);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        // The file header of 14 bytes and the info header of 40 make 54, which keeps the reads
        // below, the last ending at byte 50, inside the data.
        ASSERT_GE(bytes.size(), 54);
        // Offsets count from the start of the file. The fields are little-endian and need not be
        // aligned, so they are read through qFromLittleEndian and not by a cast.
        const auto word = [&](int at) {
            return qFromLittleEndian<quint16>(bytes.constData() + at);
        };
        const auto dword = [&](int at) {
            return qFromLittleEndian<qint32>(bytes.constData() + at);
        };
        EXPECT_EQ(bytes.left(2), "BM");
        EXPECT_EQ(dword(14), 40) << "BITMAPINFOHEADER";
        EXPECT_EQ(dword(18), row.width);
        // The height must be positive, which in this format means that rows are stored from the
        // bottom up.
        EXPECT_EQ(dword(22), row.height);
        EXPECT_EQ(word(28), row.bits);
        EXPECT_EQ(dword(30), 0) << "BI_RGB";
        EXPECT_EQ(dword(46), row.colours);
        const QImage image(row.resource);
        EXPECT_EQ(image.size(), QSize(row.width, row.height));
        EXPECT_EQ(image.colorCount(), row.colours);
    }
}

TEST_F(AboutDialog, FirstFrameIsTheBackgroundPixelForPixel)
{
    const auto dialog = MakeDialog();
    Tick(*dialog);
    const QImage background = Background(*dialog);
    ASSERT_EQ(background.size(), QSize(300, 200));
    EXPECT_EQ(Frame(*dialog), background);
    // The colours of the text must be told apart from the picture's.
    for (int y = 0; y < background.height(); ++y)
        for (int x = 0; x < background.width(); ++x)
            ASSERT_TRUE(background.pixel(x, y) != Black && background.pixel(x, y) != Gray);
}

TEST_F(AboutDialog, LineElevenReachesTheBottomRowWhenItsTopIsThere)
{
    const auto dialog = MakeDialog();
    const QString line = dialog->Memo1->toPlainText().split(u'\n').at(11);
    const int pitch = CreditsPitch(dialog->pbxView->font());
    // The top of line 11's cell stands on row 199 at offset 199 - 11 * pitch
    // (-10 at 96 dpi); its ink starts InkTop rows further down.
    const int topOnLastRow = 199 - 11 * pitch;
    // Scrolling up lowers the offset, so ink that lies deeper in the cell needs a smaller one:
    // with 3 empty rows above the ink, -10 becomes -13.
    const int firstInk = topOnLastRow - InkTop(*dialog, line);
    // Holds as long as the ink does not rise above its cell. Otherwise text would show before the
    // offset worked out above.
    ASSERT_LE(firstInk, topOnLastRow);
    if (pitch == 19) {
        EXPECT_EQ(topOnLastRow, -10);
    }

    const QImage background = Background(*dialog);
    // Ticks through the offsets before the first ink. For a firstInk of -13 that is 13 ticks,
    // offsets 0 to -12, and the tick after the loop draws -13.
    for (int offset = 0; offset > firstInk; --offset) {
        Tick(*dialog);
        ASSERT_EQ(Frame(*dialog), background) << "offset " << offset;
    }
    Tick(*dialog);
    const QImage frame = Frame(*dialog);
    EXPECT_TRUE(RowHas(frame, 199, Black)) << "offset " << firstInk;
    EXPECT_FALSE(RowHas(frame, 199, Gray)) << "the shadow lies 3 rows lower";
    // The rest of the frame must still be background, which shows that no ink appeared above the
    // last row.
    for (int y = 0; y < 199; ++y)
        ASSERT_EQ(frame.copy(0, y, 300, 1), background.copy(0, y, 300, 1)) << "row " << y;
}

TEST_F(AboutDialog, ShadowIsGrayThreePixelsRightAndBelowTheBlackText)
{
    const auto dialog = MakeDialog();
    Tick(*dialog, 151); // offset -150: lines 11 to 18 lie on the surface
    const QImage frame = Frame(*dialog);
    const QImage background = Background(*dialog);
    int black = 0, gray = 0, covered = 0;
    for (int y = 0; y < frame.height(); ++y) {
        for (int x = 0; x < frame.width(); ++x) {
            const QRgb pixel = frame.pixel(x, y);
            // A pixel equal to the background holds no text or shadow. This is reliable because
            // the picture itself has no black or gray pixel, as the first frame's test checks.
            if (pixel == background.pixel(x, y))
                continue;
            ASSERT_TRUE(pixel == Black || pixel == Gray) << x << "," << y;
            if (pixel == Gray) {
                ++gray;
                // The text pixel that casts this shadow lies 3 left and 3 up. For x or y below 3
                // it would be off the surface and cannot be checked.
                if (x >= 3 && y >= 3) {
                    ASSERT_EQ(frame.pixel(x - 3, y - 3), Black) << x << "," << y;
                }
            } else {
                ++black;
                // Near the right and bottom edges the shadow falls outside the frame.
                if (frame.valid(x + 3, y + 3)) {
                    const QRgb shadow = frame.pixel(x + 3, y + 3);
                    // Black at the shadow's place means that another part of the text was drawn
                    // over it. Those pixels are counted to prove that an overlap really occurred.
                    ASSERT_TRUE(shadow == Gray || shadow == Black) << x << "," << y;
                    covered += shadow == Black;
                }
            }
        }
    }
    EXPECT_GT(black, 100);
    EXPECT_GT(gray, 100);
    // Where text and shadow overlap the text wins: the shadow went first.
    EXPECT_GT(covered, 0);
}

TEST_F(AboutDialog, OneCycleRunsFromZeroToMinusLinesTimesPitch)
{
    const auto dialog = MakeDialog();
    // Offsets 0 down to -(lines * pitch), both ends drawn.
    const int cycle = 21 * CreditsPitch(dialog->pbxView->font()) + 1;
    // 21 * 19 + 1 = 400 frames, for offsets 0 to -399. Without the 1 the last offset would be left
    // out.
    if (dialog->pbxView->logicalDpiY() == 96) {
        EXPECT_EQ(cycle, 400);
    }

    // Frame 1 is drawn at offset 0, frame 151 at -150 with the credits in view;
    // one cycle later each comes again, and one tick either side does not.
    std::map<int, QImage> frames{{1, {}},           {151, {}},         {cycle + 1, {}},
                                 {cycle + 150, {}}, {cycle + 151, {}}, {cycle + 152, {}}};
    // Ticks count from 1, as the map's keys do. Just the six frames named there are kept out of
    // 552.
    for (int tick = 1; tick <= cycle + 152; ++tick) {
        Tick(*dialog);
        if (frames.contains(tick))
            frames[tick] = Frame(*dialog);
    }
    EXPECT_EQ(frames[cycle + 1], frames[1]);
    EXPECT_EQ(frames[cycle + 151], frames[151]);
    // With a cycle of 400, tick 550 draws offset -149 and tick 552 draws -151. A cycle that was
    // one tick too long or short would make one of these equal to frame 151.
    EXPECT_NE(frames[cycle + 150], frames[151]);
    EXPECT_NE(frames[cycle + 152], frames[151]);
}

TEST_F(AboutDialog, EachDialogAnimatesOnItsOwn)
{
    const auto first = MakeDialog();
    Tick(*first, 151);
    const auto second = MakeDialog();
    // If the two dialogs shared one offset, the second would now stand at tick 302 and show a
    // different frame.
    Tick(*second, 151);
    EXPECT_EQ(Frame(*second), Frame(*first));
    Tick(*first);
    EXPECT_NE(Frame(*second), Frame(*first));
}

TEST_F(AboutDialog, PicturesAndFramesAreMadeOnlyWhereTheyCanBeSeen)
{
    const auto shown = MakeDialog();
    // Waiting for the window runs an event loop, in which the timer would add ticks. Both timers
    // are stopped so that the two dialogs stay at the same count.
    shown->Timer1->stop();
    shown->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(shown.get()));
    const auto hidden = MakeDialog();
    hidden->Timer1->stop();
    // What a control holds, read past the making on demand.
    const auto picture = [](const QLabel* control) { return control->pixmap(); };
    const auto held = [&](const TfrmAboutMan& dialog) { return picture(dialog.pbxView); };

    Tick(*shown, 151);
    Tick(*hidden, 151);
    EXPECT_TRUE(HasText(Opaque(held(*shown)))) << "a shown dialog composes every tick";
    // The ticks still move the hidden dialog's offset, although no picture is made for them. The
    // comparison after it is shown depends on that.
    EXPECT_TRUE(held(*hidden).isNull()) << "a hidden dialog composed a frame";
    EXPECT_TRUE(picture(hidden->imgBack).isNull()) << "a hidden dialog loaded the background";
    EXPECT_TRUE(picture(hidden->Image2).isNull()) << "a hidden dialog loaded the emblem";

    // Shown at last, it shows the frame of its offset, as the other does.
    hidden->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(hidden.get()));
    const QImage expected = Opaque(held(*shown));
    EXPECT_EQ(Opaque(held(*hidden)), expected);
    // grab renders the control, so this checks what is painted and not merely what the label
    // holds.
    EXPECT_EQ(Opaque(hidden->pbxView->grab()), expected);
    EXPECT_EQ(Opaque(hidden->Image2->grab()), Opaque(QPixmap(":/images/emblem.bmp")));
    // One more tick each: the dialog shown late must now compose on a tick and keep step with the
    // other.
    Tick(*shown);
    Tick(*hidden);
    EXPECT_EQ(Opaque(held(*hidden)), Opaque(held(*shown)));
    EXPECT_NE(Opaque(held(*hidden)), expected);
}

// How a shown dialog is closed: its OK button, or the window's close box.
struct CloseWay {
    // Becomes the suffix of the test's name, so it may hold just letters, digits and underscores.
    const char* name;
    // A plain function pointer is enough because the lambdas given for it capture nothing.
    void (*close)(TfrmAboutMan&);
};
// GoogleTest finds this by argument-dependent lookup and prints the name in place of the struct's
// raw bytes.
void PrintTo(const CloseWay& way, std::ostream* os)
{
    *os << way.name;
}

// The base fixture already derives from testing::Test, so the parameter is added through
// WithParamInterface; TestWithParam would bring in a second Test base.
class AboutDialogClose : public AboutDialog, public testing::WithParamInterface<CloseWay> {};

// Counts the closes the dialog accepted.
class CloseCounter : public QObject {
public:
    int closes = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        closes += event->type() == QEvent::Close;
        // Returning false passes the event on, so counting does not keep the dialog from closing.
        return false;
    }
};

TEST_P(AboutDialogClose, StoresThePlacementOnce)
{
    auto dialog = MakeDialog();
    CloseCounter counter;
    dialog->installEventFilter(&counter);
    QRect placement;
    // The shot fires once ShowModal below runs its loop, when the dialog is on screen. It has to
    // be set first, as ShowModal returns only after the close.
    QTimer::singleShot(0, dialog.get(), [&] {
        dialog->SetLeft(123);
        dialog->SetTop(77);
        // Read back from the dialog, so the expected values are the ones it reports itself.
        placement = QRect(dialog->Left(), dialog->Top(), dialog->Width(), dialog->Height());
        GetParam().close(*dialog);
    });
    dialog->ShowModal();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(counter.closes, 1);

    TRegistry registry;
    ASSERT_TRUE(registry.OpenKey(PlacementKey, false));
    EXPECT_EQ(registry.ReadInteger("Top"), placement.top());
    EXPECT_EQ(registry.ReadInteger("Left"), placement.left());
    EXPECT_EQ(registry.ReadInteger("Width"), placement.width());
    EXPECT_EQ(registry.ReadInteger("Height"), placement.height());

    // Nothing after the close stores again, not even the dialog's end.
    registry.WriteInteger("Top", -5);
    // The -5 just written is a marker. Any later store would replace it with the dialog's real
    // top.
    registry.CloseKey();
    // Longer than two timer intervals of 100 ms, so ticks and pending events after the close get
    // their chance to store.
    QTest::qWait(250);
    dialog.reset();
    ASSERT_TRUE(registry.OpenKey(PlacementKey, false));
    EXPECT_EQ(registry.ReadInteger("Top"), -5);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, AboutDialogClose,
    testing::Values(CloseWay{"OkButton",
                             [](TfrmAboutMan& d) { QTest::mouseClick(d.Button1, Qt::LeftButton); }},
                    CloseWay{"CloseBox", [](TfrmAboutMan& d) { d.windowHandle()->close(); }}),
    [](const testing::TestParamInfo<CloseWay>& info) { return std::string(info.param.name); });

TEST_F(AboutDialog, OpensWhereTheLastOneClosedAndAnimatesAlike)
{
    QImage unplaced;
    {
        // The scope destroys the first dialog before the second is made, so what passes between
        // them is the stored placement.
        const auto dialog = MakeDialog();
        Tick(*dialog, 151);
        // Taken before ShowModal, whose loop lets the timer move the credits on.
        unplaced = Frame(*dialog);
        QTimer::singleShot(0, dialog.get(), [&] {
            dialog->SetLeft(140);
            dialog->SetTop(90);
            dialog->Close();
        });
        dialog->ShowModal();
    }
    const auto dialog = MakeDialog();
    // A stored placement replaces the centring that a dialog without one starts with.
    EXPECT_EQ(dialog->Position(), TForm::poDesigned);
    dialog->show();
    EXPECT_EQ(QPoint(dialog->Left(), dialog->Top()), QPoint(140, 90));
    Tick(*dialog, 151);
    EXPECT_EQ(Frame(*dialog), unplaced);
}

TEST_F(AboutDialog, StartUpInstanceAnimatesUnseenAndNeverStores)
{
    // Form1 comes first because the first form created becomes the main form, which is checked
    // below.
    Application->CreateForm(Form1);
    Application->CreateForm(frmAboutMan);
    TfrmAboutMan* hidden = frmAboutMan;
    EXPECT_EQ(hidden->Owner(), Application);
    EXPECT_EQ(Application->MainForm(), Form1);
    Form1->show();
    // Its own timer's ticks, about 1.3 s until line 11 comes into view.
    EXPECT_TRUE(QTest::qWaitFor([&] { return HasText(Frame(*hidden)); }, 10000));
    EXPECT_FALSE(hidden->isVisible());
    delete hidden; // as the application does at the end
    TRegistry registry;
    // The key is missing even after the destructor ran: being destroyed without having been shown
    // and closed stores nothing.
    EXPECT_FALSE(registry.OpenKey(PlacementKey, false));
}

TEST_F(AboutDialog, EachAboutClickShowsAFreshModalDialogOwnedByTheMainWindow)
{
    Application->CreateForm(Form1);
    Form1->show();
    const std::size_t owned = Form1->ComponentCount();
    // A QPointer turns null when its object is destroyed. The list thus counts the dialogs shown
    // and also proves that they were deleted.
    std::vector<QPointer<TfrmAboutMan>> shown;
    for (int click = 1; click <= 2; ++click) {
        SCOPED_TRACE(click);
        // Looks at the dialog once its modal showing has begun, then closes it.
        QTimer watcher;
        // Interval 0 fires whenever the loop is idle, including the loop that the modal dialog
        // runs inside the click on Button4.
        watcher.setInterval(0);
        QObject::connect(&watcher, &QTimer::timeout, [&] {
            TfrmAboutMan* dialog = frmAboutMan;
            // The timer may fire before the dialog exists or is visible; it then simply waits for
            // the next round.
            if (!dialog || !dialog->isVisible())
                return;
            watcher.stop();
            shown.emplace_back(dialog);
            EXPECT_EQ(dialog->Owner(), Form1);
            EXPECT_EQ(dialog->parentWidget(), Form1);
            EXPECT_TRUE(dialog->isModal());
            EXPECT_EQ(Form1->ComponentCount(), owned + 1);
            // Fresh: no frame yet, or one of the first (the credits start below
            // the view), although the dialog before was left mid-credits.
            dialog->Timer1->stop();
            const QImage start = Frame(*dialog);
            EXPECT_TRUE(!HasText(start) &&
                        (start == Background(*dialog) || start.pixel(0, 0) == qRgb(255, 255, 255)));
            // Enough for any start: the few ticks the timer may have made before it was stopped
            // still leave text in view.
            Tick(*dialog, 151);
            EXPECT_TRUE(HasText(Frame(*dialog)));
            QTest::mouseClick(dialog->Button1, Qt::LeftButton);
        });
        watcher.start();
        // Returns only once the modal dialog has closed, so the watcher must already be running or
        // nobody would close it.
        QTest::mouseClick(Form1->Button4, Qt::LeftButton);
        ASSERT_EQ(shown.size(), std::size_t(click)) << "no About dialog was shown";
        EXPECT_TRUE(shown.back().isNull()) << "the dialog outlived its showing";
        EXPECT_EQ(frmAboutMan, nullptr);
        EXPECT_EQ(Form1->ComponentCount(), owned);
    }
}

// The window manager learns from the window's type and hints: a dialog,
// transient for the window that owns it, with no minimise or maximise button.
TEST_F(AboutDialog, IsADialogTransientForTheWindowThatOwnsIt)
{
    Application->CreateForm(Form1);
    Application->CreateForm(frmAboutMan);
    TfrmAboutMan* hidden = frmAboutMan;
    EXPECT_EQ(hidden->windowType(), Qt::Dialog);
    // Forces the native window to be made. Without it windowHandle would be null for a dialog that
    // was not shown.
    hidden->winId();
    EXPECT_EQ(hidden->windowHandle()->transientParent(), nullptr); // owned by no window
    Form1->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form1));

    // The expectations inside the watcher are silently skipped if it finds no dialog, so this flag
    // makes that case fail.
    bool seen = false;
    QTimer watcher;
    watcher.setInterval(0);
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        TfrmAboutMan* dialog = frmAboutMan;
        // frmAboutMan still points to the start-up instance until the click makes a new dialog, so
        // that instance is passed over.
        if (!dialog || dialog == hidden || !dialog->isVisible())
            return;
        watcher.stop();
        seen = true;
        EXPECT_EQ(dialog->windowType(), Qt::Dialog);
        EXPECT_EQ(dialog->windowHandle()->transientParent(), Form1->windowHandle());
        EXPECT_EQ(dialog->windowModality(), Qt::ApplicationModal);
        EXPECT_FALSE(dialog->windowFlags() &
                     (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
        EXPECT_EQ(dialog->size(), QSize(344, 302));
        dialog->Close();
    });
    watcher.start();
    QTest::mouseClick(Form1->Button4, Qt::LeftButton);
    EXPECT_TRUE(seen) << "no About dialog was shown";
    // Deleted through the pointer kept at the start, since frmAboutMan was set to another dialog
    // by the click.
    delete hidden;
}

} // namespace

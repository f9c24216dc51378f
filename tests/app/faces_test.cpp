// Both windows under each Japanese Gothic face a Debian system may draw the
// layouts' faces with: every label and button shows its whole text, and with
// IPA's faces, which the layouts were measured in, nothing moves.
#include "app/Aboutman.h"
#include "app/Unit1.h"
#include "platform/gui/application.h"
#include "tests/support/testfiles.h"

#include <QAbstractButton>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QStyle>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

using testing_support::TempDir;

namespace {

const QString Proportional = QStringLiteral("ＭＳ Ｐゴシック");
const QString Fixed = QStringLiteral("ＭＳ ゴシック");

struct Face {
    const char* name;
    const char* proportional; // drawn for ＭＳ Ｐゴシック
    const char* fixed;        // drawn for ＭＳ ゴシック
    bool asMeasured;          // the faces the layouts' positions were measured in
};

const Face kFaces[] = {
    {"IPA", "IPAPGothic", "IPAGothic", true},
    // Full-width letters a whole em wide, as Noto's and VL's are: installed
    // wherever IPA is.
    {"IPAFixedForProportional", "IPAGothic", "IPAGothic", false},
    {"NotoSansCJK", "Noto Sans CJK JP", "Noto Sans Mono CJK JP", false},
    {"VLGothic", "VL PGothic", "VL Gothic", false},
    {"Takao", "TakaoPGothic", "TakaoGothic", false},
};

void PrintTo(const Face& face, std::ostream* out)
{
    *out << face.name;
}

// The rightmost column of a label's picture that holds ink, or -1.
int LastInkColumn(QLabel& label)
{
    const QImage image = label.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRgb background = label.palette().color(label.backgroundRole()).rgb();
    for (int x = image.width() - 1; x >= 0; --x)
        for (int y = 0; y < image.height(); ++y)
            if (image.pixel(x, y) != background)
                return x;
    return -1;
}

class Faces : public testing::TestWithParam<Face> {
protected:
    void SetUp() override
    {
        const Face& face = GetParam();
        if (!QFontDatabase::hasFamily(face.proportional) || !QFontDatabase::hasFamily(face.fixed))
            GTEST_SKIP() << face.proportional << " is not installed";
        qputenv("HOME", QByteArray::fromStdString(home_.path()));
        application_.Initialize();
        QFont::removeSubstitutions(Proportional);
        QFont::removeSubstitutions(Fixed);
        QFont::insertSubstitution(Proportional, face.proportional);
        QFont::insertSubstitution(Fixed, face.fixed);
    }
    void TearDown() override
    {
        for (const auto& [face, substitutes] : JapaneseFaceSubstitutes()) {
            QFont::removeSubstitutions(face);
            QFont::insertSubstitutions(face, substitutes);
        }
        frmAboutMan = nullptr;
        Form1 = nullptr;
    }

    // Every label and button of `window` against the same control as the
    // layout alone (`layout`, set up on a bare widget) places it.
    static void CheckControls(QWidget& window, QWidget& layout, bool asMeasured)
    {
        for (QWidget* control : window.findChildren<QWidget*>()) {
            auto* label = qobject_cast<QLabel*>(control);
            auto* button = qobject_cast<QAbstractButton*>(control);
            const QString text = label ? label->text() : button ? button->text() : QString();
            if (text.isEmpty())
                continue;
            SCOPED_TRACE(control->objectName().toStdString() + " " + text.toStdString());
            auto* designed = layout.findChild<QWidget*>(control->objectName());
            ASSERT_NE(designed, nullptr);
            if (asMeasured) {
                EXPECT_EQ(control->geometry(), designed->geometry());
            }
            const QFontMetrics metrics(control->font());
            if (label) {
                EXPECT_LE(metrics.horizontalAdvance(text), label->contentsRect().width());
                // A glyph cut at the edge leaves ink in the last column.
                EXPECT_LT(LastInkColumn(*label), label->width() - 1);
            } else {
                const int margin = button->style()->pixelMetric(QStyle::PM_ButtonMargin);
                EXPECT_LE(metrics.horizontalAdvance(text) + 2 * margin, button->width());
            }
        }
    }

    TempDir home_;
    TApplication application_;
};

TEST_P(Faces, EveryLabelAndButtonShowsItsWholeText)
{
    const std::unique_ptr<TfrmAboutMan> about(MakeForm<TfrmAboutMan>(Application, &frmAboutMan));
    QWidget aboutLayout;
    Ui::TfrmAboutMan aboutUi;
    aboutUi.setupUi(&aboutLayout);
    CheckControls(*about, aboutLayout, GetParam().asMeasured);

    const std::unique_ptr<TForm1> main(MakeForm<TForm1>(Application, &Form1));
    QWidget mainLayout;
    Ui::TForm1 mainUi;
    mainUi.setupUi(&mainLayout);
    CheckControls(*main, mainLayout, GetParam().asMeasured);
}

INSTANTIATE_TEST_SUITE_P(Japanese, Faces, testing::ValuesIn(kFaces),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

// The main window as laid out and as its buttons and readers see it.
#include "platform/gui/help.h"
#include "tests/app/form1_fixture.h"

#include <QAccessible>
#include <QDir>
#include <QFrame>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QUrl>

#include <algorithm>
#include <set>

namespace form1_testing {
namespace {

// Counts the pixels of `area` that differ from the colour at its top-left.
int Marks(const QImage& image, const QRect& area)
{
    // The top-left pixel stands for the background, so the corner of `area` must be a spot where
    // nothing is drawn. `area` has to lie within the image.
    const QRgb ground = image.pixel(area.topLeft());
    int marks = 0;
    // QRect's bottom() and right() are the last row and column inside the rectangle, hence `<=`:
    // an area 20 high from y = 0 ends at 19.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            marks += image.pixel(x, y) != ground;
    return marks;
}

TEST_F(Form1Test, AfterCreationFramesAreHiddenAndOnlyTheCaptionsAreDrawn)
{
    EXPECT_FALSE(form->TabControl1->isVisible());
    EXPECT_FALSE(form->TabControl2->isVisible());
    EXPECT_FALSE(form->Button2->isEnabled());
    EXPECT_EQ(BoxTexts(), std::vector<std::string>(10, "0"));
    EXPECT_EQ(Panel(), "");
    EXPECT_TRUE(dialogs.shown.empty());

    // grab() paints the window into an image with the form's corner at (0, 0). Widget coordinates
    // serve as pixel coordinates here, which holds at a device pixel ratio of 1.
    const QImage before = form->grab().toImage();
    auto frameArea = [&](QFrame* frame) {
        // A frame's own position is relative to the group box around it, so its corner is mapped
        // to the form before it is used on the grabbed image.
        return QRect(frame->mapTo(form, QPoint(0, 0)), frame->size());
    };
    EXPECT_EQ(Marks(before, frameArea(form->TabControl1)), 0);
    EXPECT_EQ(Marks(before, frameArea(form->TabControl2)), 0);
    // The group captions are drawn above the frames.
    for (QGroupBox* group : {form->GroupBox1, form->GroupBox2}) {
        // A strip 20 pixels high along the top of the group, 8 pixels in from either side: a group
        // 160 wide gives a strip 144 wide. This keeps the left and right edges out of the count.
        const QRect caption(group->mapTo(form, QPoint(8, 0)), QSize(group->width() - 16, 20));
        EXPECT_GT(Marks(before, caption), 20) << group->objectName().toStdString();
    }

    // Once a file is loaded the same areas show the boxes.
    MakeSave(save);
    Load(save);
    const QImage after = form->grab().toImage();
    // A lower bound and not an exact count, so small differences in how text is rendered do not
    // matter.
    EXPECT_GT(Marks(after, frameArea(form->TabControl1)), 1000);
    EXPECT_GT(Marks(after, frameArea(form->TabControl2)), 1000);
}

TEST_F(Form1Test, WindowAsLaidOut)
{
    EXPECT_EQ(form->windowTitle(), "Velmora");
    EXPECT_EQ(form->size(), QSize(439, 517));
    // The geometry below is relative to the parent, so the numbers mean something only together
    // with this check.
    EXPECT_EQ(form->Edit12->parentWidget(), form->TabControl2);
    EXPECT_EQ(form->Edit12->geometry(), QRect(16, 312, 121, 27));
    EXPECT_EQ(form->Button5->geometry(), QRect(288, 464, 129, 25));
    // The bar ends flush with the window: 498 + 19 = 517, the form's height.
    EXPECT_EQ(form->StatusBar1->geometry(), QRect(0, 498, 439, 19));
    EXPECT_EQ(form->StatusBar1->Panel(0)->width(), 500);
    EXPECT_EQ(form->Bevel2->geometry(), QRect(16, 272, 121, 1));

    struct FontCase {
        QWidget* widget;
        int pixels;
        bool bold;
    };
    for (const FontCase& c :
         {FontCase{form, 12, false}, FontCase{form->GroupBox1, 15, true},
          FontCase{form->Label12, 15, true}, FontCase{form->Edit1, 19, true},
          FontCase{form->Button1, 13, true}, FontCase{form->StatusBar1, 12, false}}) {
        // font() gives the family that was asked for, not the one found on the system, so this
        // holds even where the font is not installed.
        EXPECT_EQ(c.widget->font().family(), "ＭＳ Ｐゴシック")
            << c.widget->objectName().toStdString();
        // pixelSize() is -1 for a font sized in points, so this also fails if a size was set in
        // the wrong unit.
        EXPECT_EQ(c.widget->font().pixelSize(), c.pixels) << c.widget->objectName().toStdString();
        EXPECT_EQ(c.widget->font().bold(), c.bold) << c.widget->objectName().toStdString();
    }

    // Centred on the screen at first show.
    const QRect screen = form->screen()->geometry();
    // On a screen 800 wide, a Width() of 439 gives (800 - 439) / 2 = 180. A window larger than the
    // screen would give a negative offset; max() puts it at the screen's edge instead.
    EXPECT_EQ(form->Left(), screen.left() + std::max(0, (screen.width() - form->Width()) / 2));
    EXPECT_EQ(form->Top(), screen.top() + std::max(0, (screen.height() - form->Height()) / 2));
}

TEST_F(Form1Test, EveryHandlerTheLayoutNamesIsASlotOfTheWindow)
{
    // What the compiled layout put on the window and its controls.
    QList<QWidget*> widgets = form->findChildren<QWidget*>();
    // findChildren() returns descendants only, so the form is added for its own events.
    widgets.push_back(form);
    // A multiset, because the same event name occurs on many widgets and the repeats are counted
    // below.
    std::multiset<std::string> events;
    for (const QWidget* widget : widgets) {
        for (const QByteArray& name : widget->dynamicPropertyNames()) {
            if (!name.startsWith("On"))
                continue;
            const QByteArray handler = widget->property(name).toByteArray();
            events.insert(name.toStdString());
            // indexOfMethod() wants the full signature and returns -1 when there is no such
            // method, so a misspelt handler name or one with other parameters fails here.
            EXPECT_GE(form->metaObject()->indexOfMethod(handler + "(QObject*)"), 0)
                << handler.toStdString();
        }
    }
    // The counts also keep the loop from passing on nothing, as it would if no widget carried an
    // "On" property.
    EXPECT_EQ(events.count("OnExit"), 10u);
    EXPECT_EQ(events.count("OnClick"), 5u);
    EXPECT_EQ(events.count("OnCreate"), 1u);
    EXPECT_EQ(events.count("OnClose"), 1u);
}

TEST_F(Form1Test, TabVisitsTheBoxesThenTheButtons)
{
    // Tab skips hidden and disabled widgets. Before a load the frames are hidden and Button2 is
    // disabled, so the full round exists only afterwards.
    MakeSave(save);
    Load(save);
    form->Edit1->setFocus(Qt::MouseFocusReason);
    std::vector<std::string> visited;
    for (int i = 0; i < 15; ++i) {
        // The name is noted before the key is pressed: 15 rounds record the starting box and the
        // 14 stops after it. Where the last Tab leads is not checked.
        visited.push_back(QApplication::focusWidget()->objectName().toStdString());
        Press(Qt::Key_Tab);
    }
    EXPECT_EQ(visited,
              (std::vector<std::string>{"Edit1", "Edit3", "Edit4", "Edit5", "Edit6", "Edit7",
                                        "Edit8", "Edit10", "Edit11", "Edit12", "Button1", "Button2",
                                        "Button3", "Button4", "Button5"}));
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(Form1Test, QuitAsksFirstAndNoChangesNothing)
{
    const Shown question{MessageKind::Box, "作業を終了しますか？", "終了",
                         MB_YESNO | MB_ICONQUESTION, MessageIcon::Question};
    // The answer is set before the click, because the question is asked and answered while
    // mouseClick() is still running.
    dialogs.Answer(IDNO);
    QTest::mouseClick(form->Button5, Qt::LeftButton);
    EXPECT_EQ(dialogs.shown, std::vector<Shown>{question});
    EXPECT_TRUE(form->isVisible());

    dialogs.Answer(IDYES);
    QTest::mouseClick(form->Button5, Qt::LeftButton);
    // `shown` keeps growing over both clicks, so the first question is still in it.
    EXPECT_EQ(dialogs.shown, (std::vector<Shown>{question, question}));
    EXPECT_FALSE(form->isVisible());
}

TEST_F(Form1Test, HelpButtonOpensTheHelpFileEveryTime)
{
    const QString oldFolder = QDir::currentPath();
    // The help file is named without a folder, so it is looked for in the current one. That is a
    // setting of the whole process and is put back below.
    QDir::setCurrent(QString::fromStdString(dir.path()));
    WriteBytes(dir.file("VELMO_E.hlp"), Bytes{1, 2, 3});
    std::vector<QUrl> opened;
    SetHelpOpener([&](const QUrl& url) { opened.push_back(url); });

    // A different name is set before both clicks, which shows that the button sets its own file
    // again and does not rely on an earlier click.
    Application->HelpFile = "OTHER.hlp";
    QTest::mouseClick(form->Button3, Qt::LeftButton);
    EXPECT_EQ(Application->HelpFile, "VELMO_E.hlp");
    Application->HelpFile = "OTHER.hlp";
    QTest::mouseClick(form->Button3, Qt::LeftButton);
    EXPECT_EQ(Application->HelpFile, "VELMO_E.hlp");

    // The opener refers to the local `opened`, so it must be replaced before this function
    // returns. The checks above are EXPECT and not ASSERT, so a failure still reaches this line
    // and the next.
    SetHelpOpener({});
    QDir::setCurrent(oldFolder);
    const QUrl file = QUrl::fromLocalFile(QString::fromStdString(dir.file("VELMO_E.hlp")));
    EXPECT_EQ(opened, (std::vector<QUrl>{file, file}));
    EXPECT_TRUE(dialogs.shown.empty());
}

// What a screen reader is told.

TEST_F(Form1Test, WindowIsAnnouncedAsAWindowWithItsCaption)
{
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(form);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->role(), QAccessible::Window);
    EXPECT_EQ(window->text(QAccessible::Name), "Velmora");
}

TEST_F(Form1Test, EachBoxIsNamedAfterItsCharacterAndLabel)
{
    const std::vector<std::pair<const char*, const char*>> expected = {
        {"Edit1", "Ayrith 体力"},   {"Edit3", "Ayrith 強さ"},   {"Edit4", "Ayrith 素早さ"},
        {"Edit5", "Ayrith 集中力"}, {"Edit6", "Ayrith 精神力"}, {"Edit7", "Ayrith 疲労"},
        {"Edit8", "Torvane 体力"},  {"Edit10", "Torvane 強さ"}, {"Edit11", "Torvane 素早さ"},
        {"Edit12", "Torvane 疲労"},
    };
    MakeSave(save);
    Load(save); // the frames are shown
    std::set<QLineEdit*> labelled;
    for (QLabel* label : form->findChildren<QLabel*>()) {
        if (!label->objectName().startsWith(u"Label"))
            continue; // the status bar's panel
        // The result is null both for a label without a buddy and for a buddy that is not a line
        // edit.
        auto* box = qobject_cast<QLineEdit*>(label->buddy());
        ASSERT_NE(box, nullptr) << label->objectName().toStdString() << " labels nothing";
        EXPECT_EQ(box->parentWidget(), label->parentWidget());
        // Two labels pointing at the same box leave one entry in the set, so the count of 10 below
        // fails if a box is labelled twice and another not at all.
        labelled.insert(box);
        // The name a reader hears is the frame's caption and the label's text.
        const auto* group = qobject_cast<QGroupBox*>(box->parentWidget()->parentWidget());
        ASSERT_NE(group, nullptr);
        EXPECT_EQ(box->accessibleName(), group->title() + u' ' + label->text());

        QAccessibleInterface* labelFace = QAccessible::queryAccessibleInterface(label);
        QAccessibleInterface* boxFace = QAccessible::queryAccessibleInterface(box);
        ASSERT_TRUE(labelFace && boxFace);
        // Qt keeps one accessible interface per object, so the label's interface can be found
        // among the relations by comparing pointers.
        const auto labels = boxFace->relations(QAccessible::Label);
        EXPECT_TRUE(std::any_of(labels.begin(), labels.end(),
                                [&](const auto& relation) { return relation.first == labelFace; }))
            << box->objectName().toStdString() << " is not labelled by its label";
    }
    EXPECT_EQ(labelled.size(), 10u);
    // The loop above compares the names with the window's own texts. These fixed strings also
    // catch a caption or label that is itself wrong.
    for (const auto& [name, spoken] : expected) {
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(Box(name));
        ASSERT_NE(face, nullptr) << name;
        EXPECT_EQ(face->role(), QAccessible::EditableText) << name;
        EXPECT_EQ(face->text(QAccessible::Name), QString::fromUtf8(spoken)) << name;
    }
}

} // namespace
} // namespace form1_testing

#include "platform/gui/application.h"

#include "platform/gui/accessibility.h"
#include "platform/gui/help.h"

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QIcon>
#include <QLibraryInfo>
#include <QPointer>
#include <QTranslator>

#include <cctype>

TApplication* Application = nullptr;

TApplication::TApplication()
    : TComponent(nullptr),
      Title(DefaultTitle(QCoreApplication::applicationFilePath().toStdString()))
{
    Application = this;
}

TApplication::~TApplication()
{
    if (Application == this)
        Application = nullptr;
}

void TApplication::Initialize()
{
    for (const auto& [face, substitutes] : JapaneseFaceSubstitutes())
        QFont::insertSubstitutions(face, substitutes);
    InstallFormAccessibility();
}

void TApplication::Run()
{
    // A close handled before the loop runs (in a loop that start-up work spun
    // of its own) has ended the program already: Qt's quit() does nothing
    // while its main loop is not running.
    if (!mainForm_ || mainFormClosed_)
        return;
    mainForm_->show();
    // On X11 the window is mapped when show() returns. The main window shows
    // none of Qt's texts and needs no icon to be drawn: both come now, so the
    // start does not wait for them.
    UseJapaneseQtTexts();
    UseProgramIcon();
    QApplication::exec();
}

void TApplication::FormClosed(TForm* form)
{
    if (form == mainForm_) {
        mainFormClosed_ = true;
        QCoreApplication::quit();
    }
}

int TApplication::MessageBox(const std::string& text, const std::string& caption, unsigned flags)
{
    return Dialogs().message({MessageKind::Box, text, caption, flags});
}

void TApplication::ShowException(const Exception& error)
{
    Dialogs().message({MessageKind::Error, error.Message + ".", Title, MB_OK | MB_ICONERROR});
}

void TApplication::HelpContext(int context)
{
    OpenHelp(HelpFile, context, mainForm_);
}

void UseJapaneseQtTexts()
{
    // Made with the application as parent, it goes with it; a later
    // application gets one of its own.
    static QPointer<QTranslator> translator;
    if (translator || !QCoreApplication::instance())
        return;
    translator = new QTranslator(QCoreApplication::instance());
    if (translator->load(QStringLiteral("qtbase_ja"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);
}

void UseProgramIcon()
{
    if (!QApplication::windowIcon().isNull())
        return;
    // Qt's image reader loads every image plugin it has before it reads a
    // picture, PNG too: one more reason this waits for the main window's map.
    QIcon icon;
    // No name filter: QDir matches one with a regular expression, and PCRE's
    // set-up would cost more than the icons.
    const QDir folder(QStringLiteral(":/MAINICON"));
    for (const QString& file : folder.entryList(QDir::Files))
        icon.addFile(folder.filePath(file));
    if (!icon.isNull())
        QApplication::setWindowIcon(icon);
}

void ShowMessage(const std::string& text)
{
    const std::string title =
        Application ? Application->Title
                    : DefaultTitle(QCoreApplication::applicationFilePath().toStdString());
    Dialogs().message({MessageKind::Plain, text, title, MB_OK});
}

std::vector<std::pair<QString, QStringList>> JapaneseFaceSubstitutes()
{
    // Qt takes the first of these that is installed: IPA's, which the package
    // depends on, then the Japanese Gothic faces other packages provide.
    return {
        {QStringLiteral("ＭＳ Ｐゴシック"),
         {QStringLiteral("IPAPGothic"), QStringLiteral("Noto Sans CJK JP"),
          QStringLiteral("VL PGothic"), QStringLiteral("TakaoPGothic")}},
        {QStringLiteral("ＭＳ ゴシック"),
         {QStringLiteral("IPAGothic"), QStringLiteral("Noto Sans Mono CJK JP"),
          QStringLiteral("VL Gothic"), QStringLiteral("TakaoGothic")}},
    };
}

std::string DefaultTitle(const std::string& executablePath)
{
    std::string title = executablePath.substr(executablePath.find_last_of('/') + 1);
    title = title.substr(0, title.find('.'));
    for (std::size_t i = 0; i < title.size(); ++i) {
        const auto c = static_cast<unsigned char>(title[i]);
        title[i] = static_cast<char>(i == 0 ? std::toupper(c) : std::tolower(c));
    }
    return title;
}

#include "platform/gui/application.h"

#include "platform/gui/accessibility.h"
#include "platform/gui/help.h"

#include <QApplication>
#include <QFile>
#include <QFont>
#include <QIcon>
#include <QLibraryInfo>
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
    if (translator_)
        QCoreApplication::removeTranslator(translator_.get());
    if (Application == this)
        Application = nullptr;
}

void TApplication::Initialize()
{
    // The interface is Japanese whatever the locale, Qt's buttons included.
    if (!translator_) {
        translator_ = std::make_unique<QTranslator>();
        if (translator_->load(QStringLiteral("qtbase_ja"),
                              QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
            QCoreApplication::installTranslator(translator_.get());
    }
    for (const auto& [face, substitutes] : JapaneseFaceSubstitutes())
        QFont::insertSubstitutions(face, substitutes);
    // The program's icon resource, as the Windows platform loads "MAINICON".
    if (QFile::exists(QStringLiteral(":/MAINICON.ico")))
        QApplication::setWindowIcon(QIcon(QStringLiteral(":/MAINICON.ico")));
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

#pragma once

#include <QWidget>

class QTextBrowser;
class QUrl;

// The editor's own help viewer: one window that shows a help document,
// offline, and follows the links inside it.
class HelpWindow : public QWidget {
    Q_OBJECT
public:
    // Shows `document` (a local file, its fragment naming the topic) in the
    // program's help window, made on first use and raised on every later one.
    // The window belongs to `owner` and closes with it.
    static HelpWindow* ShowTopic(const QUrl& document, QWidget* owner);

    QTextBrowser* browser() const { return browser_; }

private:
    explicit HelpWindow(QWidget* owner);

    QTextBrowser* browser_;
};

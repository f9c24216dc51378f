#pragma once

#include <QString>
#include <QWidget>

// A memo: lines of text in a font. The windows keep text in one they never
// show or let the user edit, so it holds the text and lays nothing out.
class TMemo : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString plainText READ toPlainText WRITE setPlainText)

public:
    using QWidget::QWidget;

    QString toPlainText() const { return text_; }
    void setPlainText(const QString& text) { text_ = text; }

    // The number of lines; a text that ends in a line break ends in an empty
    // line.
    int blockCount() const { return static_cast<int>(text_.count(u'\n')) + 1; }

private:
    QString text_;
};

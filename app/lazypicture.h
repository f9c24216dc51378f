#pragma once

#include <QLabel>
#include <QPixmap>

#include <functional>

// A picture control that makes its picture only where it can be seen: at once
// while it is visible, else when it is shown or its picture is read, so a
// window that nobody sees neither loads nor composes anything. Every
// composition paints the whole picture, which is why one still waiting when
// the next comes is dropped.
class LazyPicture : public QLabel {
    Q_OBJECT
    // The picture a layout gives the control, by its file (a resource).
    Q_PROPERTY(QString pictureFile READ pictureFile WRITE setPictureFile)

public:
    using QLabel::QLabel;

    QString pictureFile() const { return file_; }
    void setPictureFile(const QString& file);

    // `compose` paints the next picture over the last one; the first is painted
    // over a bitmap of the control's size. The bitmap has the control's device
    // pixel ratio, taken anew when it changes.
    void Compose(std::function<void(QPixmap&)> compose);

    // The picture as it stands, made first if it is waiting. QLabel's own
    // pixmap() would give a stale one.
    QPixmap pixmap() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void MakeWaiting();

    QString file_;
    bool loaded_ = true;
    std::function<void(QPixmap&)> waiting_;
};

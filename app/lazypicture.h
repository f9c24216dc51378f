#pragma once

#include <QLabel>
#include <QPixmap>

#include <functional>

// A picture control that composes its picture only where it can be seen: at
// once while it is visible, else when it is shown or its picture is read, so a
// window that nobody sees composes nothing. Every composition paints the whole
// picture, which is why one still waiting when the next comes is dropped.
class LazyPicture : public QLabel {
    Q_OBJECT

public:
    using QLabel::QLabel;

    // `compose` paints the next picture over the last one; the first is painted
    // over a bitmap of the control's size.
    void Compose(std::function<void(QPixmap&)> compose);

    // The picture as it stands, composed first if one is waiting. QLabel's own
    // pixmap() would give the stale one.
    QPixmap pixmap() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void ComposeWaiting();

    std::function<void(QPixmap&)> waiting_;
};

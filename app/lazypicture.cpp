#include "app/lazypicture.h"

void LazyPicture::Compose(std::function<void(QPixmap&)> compose)
{
    waiting_ = std::move(compose);
    if (isVisible())
        ComposeWaiting();
}

QPixmap LazyPicture::pixmap() const
{
    // Composing what is due changes nothing a reader can tell: the picture is
    // the one the control would hold had it been composed at once.
    const_cast<LazyPicture*>(this)->ComposeWaiting();
    return QLabel::pixmap();
}

void LazyPicture::showEvent(QShowEvent* event)
{
    ComposeWaiting();
    QLabel::showEvent(event);
}

void LazyPicture::ComposeWaiting()
{
    if (!waiting_)
        return;
    // Painting detaches the picture from the one on show, so only a finished
    // picture reaches the screen.
    QPixmap picture = QLabel::pixmap();
    if (picture.isNull())
        picture = QPixmap(size());
    const auto compose = std::move(waiting_);
    waiting_ = nullptr;
    compose(picture);
    setPixmap(picture);
}

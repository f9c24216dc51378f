#include "app/lazypicture.h"

void LazyPicture::setPictureFile(const QString& file)
{
    file_ = file;
    loaded_ = false;
    if (isVisible())
        MakeWaiting();
}

void LazyPicture::Compose(std::function<void(QPixmap&)> compose)
{
    waiting_ = std::move(compose);
    if (isVisible())
        MakeWaiting();
}

QPixmap LazyPicture::pixmap() const
{
    // Making what is due changes nothing a reader can tell: the picture is the
    // one the control would hold had it been made at once.
    const_cast<LazyPicture*>(this)->MakeWaiting();
    return QLabel::pixmap();
}

void LazyPicture::showEvent(QShowEvent* event)
{
    MakeWaiting();
    QLabel::showEvent(event);
}

void LazyPicture::MakeWaiting()
{
    if (!loaded_) {
        loaded_ = true;
        setPixmap(QPixmap(file_));
    }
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

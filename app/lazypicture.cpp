#include "app/lazypicture.h"

#include <QPainter>

namespace {

// A bitmap of the control's size in device pixels, so what is painted on it is
// drawn at the screen's own scale rather than made at 1x and enlarged. It
// starts as the last picture, if there was one.
QPixmap SurfaceOf(const QLabel& control, const QPixmap& last, qreal scale)
{
    QPixmap surface(control.size() * scale);
    surface.setDevicePixelRatio(scale);
    if (!last.isNull()) {
        surface.fill(Qt::transparent);
        QPainter(&surface).drawPixmap(QRectF(QPointF(0, 0), control.size()), last,
                                      QRectF(last.rect()));
    }
    return surface;
}

} // namespace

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
    const qreal scale = devicePixelRatioF();
    if (picture.isNull() || picture.devicePixelRatio() != scale)
        picture = SurfaceOf(*this, picture, scale);
    const auto compose = std::move(waiting_);
    waiting_ = nullptr;
    compose(picture);
    setPixmap(picture);
}

#pragma once

#include <QMargins>

class QWidget;

// The frame the window manager draws around a top-level window: border and
// title bar, left, top, right and bottom. Asked before the window is first
// shown, so that it can be sized and placed by its outer edges before anyone
// sees it. On X11 the window manager is asked for the frame it will draw
// (_NET_REQUEST_FRAME_EXTENTS); without a window manager, or one that does not
// answer in time, the frame is none. Other platforms give the frame Qt knows.
QMargins FrameMarginsBeforeShow(QWidget* window);

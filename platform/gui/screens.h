#pragma once

class QRect;
class QScreen;

// The screen a rectangle (in logical pixels) lies most on; where it lies on
// none, the one whose centre is nearest. Null only without any screen.
QScreen* ScreenUnder(const QRect& rect);

#pragma once

// Lets assistive technology announce every form as a window, named by its
// caption. Qt takes a plain QWidget for a client area, even a top-level one.
void InstallFormAccessibility();

#pragma once

// What assistive technology is told beyond Qt's defaults:
// - every form is a window, named by its caption, a dialog form a dialog,
//   modal while it is shown modally (Qt takes a plain top-level QWidget for
//   a client area);
// - the help viewer is a window, named by its title;
// - a window nobody can see is not in the application's tree: the About
//   dialog made at start-up and never shown stays out of it;
// - a frame drawn as a line (a bevel) is a separator;
// - the help text is a document whose text reads as plain text, without the
//   private characters Qt's text cursor puts where table cells are.
void InstallFormAccessibility();

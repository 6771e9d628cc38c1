#pragma once
// Screen readers (and the end-to-end tests, which read the windows the same
// way) find a control by its accessible name. A button has its caption, but an
// edit field, a memo or a picture-only tool button has none of its own; each
// gets its hint, the text a sighted user sees when pointing at it.
class QWidget;

// Names every control below `window` that has no accessible name yet.
void NameControlsForAssistiveTools(QWidget* window);

// For windows that show no hints: each hint becomes the control's accessible
// name and no longer pops up.
void KeepHintsForAssistiveToolsOnly(QWidget* window);

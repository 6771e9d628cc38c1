/*
 * Copies tooltips into accessible names and, for windows without hints, then clears the tooltips.
 */
#include "ui/accessible_names.h"

#include <QAbstractButton>
#include <QWidget>

void NameControlsForAssistiveTools(QWidget* window) {
  for (QWidget* control : window->findChildren<QWidget*>()) {
    if (!control->accessibleName().isEmpty() || control->toolTip().isEmpty()) continue;
    auto* button = qobject_cast<QAbstractButton*>(control);
    if (button && !button->text().isEmpty()) continue;  // its caption serves
    control->setAccessibleName(control->toolTip());
  }
}

void KeepHintsForAssistiveToolsOnly(QWidget* window) {
  NameControlsForAssistiveTools(window);
  // Naming has to come first, since it reads the tooltips emptied here. Controls it skipped lose
  // theirs too.
  for (QWidget* control : window->findChildren<QWidget*>()) control->setToolTip(QString());
}

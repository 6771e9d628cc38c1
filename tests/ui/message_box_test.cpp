// Message boxes as a person (and a screen reader) sees them: texts carry file
// names, which must show as written even when they look like markup.
#include "ui/message_box.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QLabel>
#include <QMessageBox>
#include <functional>

#include "tests/ui/when_modal.h"

namespace {

TEST(MessageBoxes, TextsShowAsWritten) {
  const QString name = QStringLiteral("/home/u/a<b>x.html");
  const struct {
    const char* kind;
    std::function<void()> show;
    QString shown;
  } cases[] = {
      {.kind = "application", .show = [&] { MessageBoxes::Show(name, "Fehler"); }, .shown = name},
      {.kind = "system modal", .show = [&] { MessageBoxes::ShowSystemModal(name, "Fehler"); }, .shown = name},
      {.kind = "exception",
       .show = [&] { MessageBoxes::ShowException("Fehler beim Ermitteln der Dateigröße von " + name); },
       .shown = "Fehler beim Ermitteln der Dateigröße von " + name + "."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    QString seen;
    WhenModal<QMessageBox>([&](QMessageBox& box) {
      auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
      ASSERT_NE(label, nullptr);
      seen = QAccessible::queryAccessibleInterface(label)->text(QAccessible::Name);
      box.accept();
    });
    c.show();
    EXPECT_EQ(seen, c.shown);
  }
}

}  // namespace

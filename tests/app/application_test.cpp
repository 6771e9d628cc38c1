/*
 * Runs on the real application object and checks what the user sees when an exception escapes an
 * event handler, from the wording of the text to the recorded box.
 */
#include "ui/application.h"

#include <gtest/gtest.h>

#include <QTimer>
#include <vector>

#include "platform/exception.h"
#include "ui/message_box.h"

namespace {

TEST(ExceptionBox, AppendsAFullStopUnlessTheTextEndsInOneOrLower) {
  const std::pair<QString, QString> cases[] = {
      {"Fehler beim Ermitteln der Dateigröße von /a/b.html", "Fehler beim Ermitteln der Dateigröße von /a/b.html."},
      {"Already ends.", "Already ends."},
      {"ends in a comma,", "ends in a comma,"},  // ',' is below '.'
      {"ends in a blank ", "ends in a blank "},
      {"ends in a slash/", "ends in a slash/."},  // '/' is above '.'
      {"", "."},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(MessageBoxes::ExceptionText(in), out) << in.toStdString();
}

// An exception thrown by an event handler is shown in the exception box and
// the event loop keeps running.
TEST(Application, ExceptionFromAnEventHandlerIsShownAndTheLoopGoesOn) {
  // The recorder holds a reference to this vector, so it is taken out again before the test ends
  // and the vector goes.
  std::vector<ShownMessage> shown;
  MessageBoxes::SetRecorder([&](const ShownMessage& m) { shown.push_back(m); });
  Application->SetTitle("FTP-Selvaron");

  bool later_event_ran = false;
  // The timers fire in the order 0, 10, 50 ms: the throw comes first, so the flag set at 10 ms
  // proves that the loop outlived it, and the last one ends exec().
  QTimer::singleShot(0, [] { throw Exception("Datei fehlt"); });
  QTimer::singleShot(10, [&] { later_event_ran = true; });
  QTimer::singleShot(50, [] { QCoreApplication::exit(0); });
  QCoreApplication::exec();

  MessageBoxes::SetRecorder(nullptr);
  EXPECT_TRUE(later_event_ran);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].kind, MessageBoxKind::Exception);
  EXPECT_EQ(shown[0].caption, "FTP-Selvaron");
  EXPECT_EQ(shown[0].text, "Datei fehlt.");
}

}  // namespace

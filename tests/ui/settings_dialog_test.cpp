// The settings dialog edits the main window's record: every showing starts
// from the record, OK copies the texts unchanged, cancel writes nothing.
#include "ui/settings_dialog.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>
#include <cstring>

#include "model/text_field.h"
#include "tests/ui/interactive_fixture.h"
#include "tests/ui/when_modal.h"
#include "ui/modal_result.h"

namespace {

// The record is filled in memory after the windows open, so these tests read the dialog's effect
// straight from the main window's settings and need no config file of their own.
class SettingsDialogTest : public InteractiveWindows {
 protected:
  void SetUp() override {
    InteractiveWindows::SetUp();
    Open();
    // Points into the main window instead of copying: what OK writes there shows up in the tests'
    // checks without a reload.
    record_ = &main_->Settings;
    SetFieldText(record_->server, "ftp.example.org");
    SetFieldText(record_->user, "anna");
    SetFieldText(record_->password, "geheim");
  }

  // Shows the dialog, records what it showed, types, and ends it.
  int ShowAndAnswer(const QString& server, const QString& user, const QString& password,
                    std::function<void(TSelvaronEinstellungenDlg&)> end) {
    // Queued before exec(), which blocks until the dialog ends; an `end` that left the dialog open
    // would keep this call from returning.
    WhenModal<TSelvaronEinstellungenDlg>([=, this](TSelvaronEinstellungenDlg& d) {
      // Read before anything is typed, so shown_ holds what the showing started from.
      // displayText() gives the mask, not the password: "geheim", six letters, reads as "******".
      shown_ = {d.Edit3->text(), d.Edit1->text(), d.Edit2->displayText()};
      memo_focused_ = d.focusWidget() == d.Memo1;
      d.Edit3->setText(server);
      d.Edit1->setText(user);
      d.Edit2->setText(password);
      end(d);
    });
    return settings_->exec();
  }

  CONFIG_HEADER* record_ = nullptr;
  QStringList shown_;
  bool memo_focused_ = false;
};

const auto kOk = [](TSelvaronEinstellungenDlg& d) { d.Button1->click(); };

TEST_F(SettingsDialogTest, ShowsTheRecordAndOkCopiesTheTextsUnchanged) {
  EXPECT_EQ(ShowAndAnswer("ftp.new.example ", "bob", "pw", kOk), mrOk);
  EXPECT_EQ(shown_, (QStringList{"ftp.example.org", "anna", "******"})) << "one * per password character";
  EXPECT_TRUE(memo_focused_);
  EXPECT_EQ(FieldText(record_->server), "ftp.new.example ") << "a trailing blank stays";
  EXPECT_EQ(FieldText(record_->user), "bob");
  EXPECT_EQ(FieldText(record_->password), "pw");
  EXPECT_EQ(record_->password_saved, 1);

  EXPECT_EQ(ShowAndAnswer("", "", "", kOk), mrOk);
  EXPECT_EQ(FieldText(record_->server), "");
  EXPECT_EQ(FieldText(record_->password), "");
  EXPECT_EQ(record_->password_saved, 0) << "an empty password is asked for at each upload";
}

TEST_F(SettingsDialogTest, CancelAndCloseBoxWriteNothingAndTheNextShowingStartsFromTheRecord) {
  const std::function<void(TSelvaronEinstellungenDlg&)> ways[] = {
      [](TSelvaronEinstellungenDlg& d) { d.Button2->click(); },
      [](TSelvaronEinstellungenDlg& d) { d.close(); },
  };
  for (const auto& way : ways) {
    // Taken afresh for both ways, and compared as raw bytes below, so a change to password_saved
    // or to bytes behind a text's end would show as well.
    const CONFIG_HEADER before = *record_;
    EXPECT_EQ(ShowAndAnswer("typed", "typed", "typed", way), mrCancel);
    EXPECT_EQ(std::memcmp(record_, &before, sizeof before), 0);
  }
  // The loop's showings ended with "typed" in the boxes. shown_ is recorded before "x" goes in, so
  // it tells whether that discarded text came back.
  ShowAndAnswer("x", "x", "x", [](TSelvaronEinstellungenDlg& d) { d.Button2->click(); });
  EXPECT_EQ(shown_, (QStringList{"ftp.example.org", "anna", "******"}));
}

// A port that is empty or no number keeps the dialog open with a message
// naming the port; once corrected, OK takes the settings.
TEST_F(SettingsDialogTest, AnInvalidPortIsRefusedUntilCorrected) {
  // Nothing after the colon, no digits, and 0, just below the range. The last one also has a
  // scheme, which the message must repeat as typed.
  for (const char* server : {"ftp.new.example:", "ftp.new.example:abc", "ftpes://ftp.new.example:0"}) {
    SCOPED_TRACE(server);
    messages_.clear();
    bool stayed_open = false;
    const int result = ShowAndAnswer(server, "bob", "pw", [&](TSelvaronEinstellungenDlg& d) {
      // The first click meets the bad port that ShowAndAnswer typed; the second, after the
      // correction, is what lets exec() return. One message in total shows that the corrected name
      // raised none.
      d.Button1->click();
      stayed_open = d.isVisible();
      d.Edit3->setText("ftp.new.example:2121");
      d.Button1->click();
    });
    EXPECT_TRUE(stayed_open);
    EXPECT_EQ(result, mrOk);
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].text.toStdString(), std::string("Ungültiger Port im Servernamen \"") + server +
                                                   "\": erlaubt ist eine Zahl von 1 bis 65535");
    EXPECT_EQ(messages_[0].caption, "Fehler");
    EXPECT_EQ(FieldText(record_->server), "ftp.new.example:2121");
  }
}

TEST_F(SettingsDialogTest, OverlongTextsStayWithinTheirFieldsOnWholeCharacters) {
  // In UTF-8 these are 600, 300 and 900 bytes for at most 255. Whole characters fit as 127 ä (254
  // bytes, a 128th would end at 256), 255 x, or 85 € (exactly 255).
  ShowAndAnswer(QString(300, u'ä'), QString(300, u'x'), QString(300, u'€'), kOk);
  for (const char* field : {record_->server, record_->user, record_->password}) {
    // Listing the arrays in the loop turned them into plain pointers; the cast gives FieldText its
    // array type back and relies on 256 bytes for all three fields.
    const std::string text = FieldText(*reinterpret_cast<const char(*)[256]>(field));
    EXPECT_LE(text.size(), 255u);
    // Decoding replaces a character cut in half by a substitute, so such a text would not survive
    // the round trip.
    EXPECT_TRUE(QString::fromStdString(text).toStdString() == text) << "no half character";
  }
  EXPECT_EQ(FieldText(record_->user), std::string(255, 'x'));
}

TEST_F(SettingsDialogTest, ThePasswordNoteReadsAsWritten) {
  EXPECT_EQ(settings_->Memo1->toPlainText(),
            "Ein hier festgelegtes Passwort wird gespeichert und jeder \n"
            "Verbindungsaufbau erfolgt dann ohne weitere Abfrage.\n"
            "Bei leerem Feld wird während des Verbindungsaufbaus eine \n"
            "Eingabe des Passwortes verlangt, das dann nicht gespeichert wird.\n"
            " ");
}

// The desktop's own store, on a session bus that does not exist: a password
// set here cannot be kept, and OK says so once. The setting itself is taken
// as always. (The bus is chosen before this process first uses D-Bus.)
TEST_F(SettingsDialogTest, WithoutAKeyringOkSaysOnceThatThePasswordIsNotKept) {
  qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/selvaron-bus");
  SetCredentialStore(nullptr);
  EXPECT_EQ(ShowAndAnswer("ftp.example.org", "anna", "", kOk), mrOk);
  EXPECT_TRUE(messages_.empty()) << "no password, nothing to keep";

  // Two showings of the same dialog yield one message, so the notice has to be remembered beyond a
  // single exec().
  for (int showing = 0; showing < 2; ++showing) EXPECT_EQ(ShowAndAnswer("ftp.example.org", "anna", "pw", kOk), mrOk);
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].caption, "Meldung");
  EXPECT_EQ(messages_[0].text,
            "Kein Schlüsselbund erreichbar: das Passwort wird nicht gespeichert und beim Upload erfragt.");
  EXPECT_EQ(FieldText(record_->password), "pw");
  // The flag follows the password being non-empty, not whether a keyring could take it.
  EXPECT_EQ(record_->password_saved, 1);
}

}  // namespace

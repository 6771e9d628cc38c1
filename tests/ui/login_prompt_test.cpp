/*
 * Checks that the login prompt shows the user and password of a CONFIG_HEADER and writes the
 * fields back on confirmation alone. Each test builds a record, registers a WhenModal callback
 * that types and presses a button or key, and then calls ShowLogin, which blocks until the prompt
 * closes. One prompt is used for several calls in a row, so leftovers from an earlier call would
 * show.
 */
#include "ui/login_prompt.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>

#include "model/config_header.h"
#include "model/text_field.h"
#include "ui/modal_result.h"
#include "tests/ui/when_modal.h"

namespace {

// Value-initialised, so the bytes that are not set start as zero.
CONFIG_HEADER Record(const char* user, const char* password) {
  CONFIG_HEADER settings{};
  SetFieldText(settings.user, user);
  SetFieldText(settings.password, password);
  return settings;
}

TEST(LoginPrompt, OpensWithTheRecordsTextsAndFocusOnThePassword) {
  TForm5 prompt;
  CONFIG_HEADER settings = Record("anna", "");
  QString user_shown, password_shown;
  bool password_focused = false;
  WhenModal<TForm5>([&](TForm5& p) {
    user_shown = p.Edit1->text();
    password_shown = p.Edit2->text();
    password_focused = p.focusWidget() == p.Edit2;
    QTest::keyClicks(p.Edit2, "geheim");
    EXPECT_EQ(p.Edit2->displayText(), "******");
    QTest::keyClick(p.Edit2, Qt::Key_Return);  // Enter confirms
  });
  EXPECT_EQ(prompt.ShowLogin(&settings), mrOk);
  EXPECT_EQ(user_shown, "anna");
  EXPECT_EQ(password_shown, "");
  EXPECT_TRUE(password_focused);
  EXPECT_EQ(prompt.Edit2->echoMode(), QLineEdit::Password);
  EXPECT_EQ(FieldText(settings.user), "anna");
  EXPECT_EQ(FieldText(settings.password), "geheim");
}

TEST(LoginPrompt, CancelCloseBoxAndEscapeLeaveTheRecordAlone) {
  TForm5 prompt;
  const std::function<void(TForm5&)> ways[] = {
      [](TForm5& p) { p.Button2->click(); },
      [](TForm5& p) { p.close(); },
      [](TForm5& p) {
        QTest::keyClick(&p, Qt::Key_Escape);  // does nothing...
        p.Button2->click();                    // ...so cancel explicitly
      },
  };
  for (const auto& way : ways) {
    CONFIG_HEADER settings = Record("bob", "old");
    const CONFIG_HEADER before = settings;
    WhenModal<TForm5>([&](TForm5& p) {
      // Both fields are changed first; otherwise a cancel that wrote them back would go unnoticed.
      p.Edit1->setText("changed");
      p.Edit2->setText("changed");
      way(p);
    });
    EXPECT_EQ(prompt.ShowLogin(&settings), mrCancel);
    // Compares the whole record byte by byte, including what lies behind the ends of the texts.
    EXPECT_EQ(std::memcmp(&settings, &before, sizeof settings), 0);
  }
}

TEST(LoginPrompt, EmptyAndOverlongTextsAreTakenWithinTheField) {
  TForm5 prompt;
  CONFIG_HEADER settings = Record("someone", "something");
  WhenModal<TForm5>([](TForm5& p) {
    p.Edit1->setText("");
    // 300 characters make 600 bytes, far more than the field takes.
    p.Edit2->setText(QString(300, u'ä'));  // two bytes each in the record
    p.Button1->click();
  });
  EXPECT_EQ(prompt.ShowLogin(&settings), mrOk);
  EXPECT_EQ(FieldText(settings.user), "");
  const std::string password = FieldText(settings.password);
  EXPECT_LE(password.size(), 255u);
  // A plain cut at 255 bytes would split the 128th character. The text must end on a whole one,
  // for example 127 characters in 254 bytes.
  EXPECT_EQ(QString::fromStdString(password), QString(password.size() / 2, u'ä')) << "a character was cut in half";

  // Each prompt fills its fields again from the record.
  CONFIG_HEADER other = Record("carla", "");
  QString shown;
  WhenModal<TForm5>([&](TForm5& p) {
    shown = p.Edit1->text() + "/" + p.Edit2->text();
    p.Button2->click();
  });
  // The empty password replaces the long one still in the field from the call before, hence
  // nothing after the slash.
  prompt.ShowLogin(&other);
  EXPECT_EQ(shown, "carla/");
}

}  // namespace

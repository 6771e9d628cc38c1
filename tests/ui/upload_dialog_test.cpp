// The upload dialog's logic against a real FTP server, offscreen: when the
// login prompt comes, what happens to a typed password, and how progress is
// shown.
#include "ui/upload_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <fstream>
#include <functional>
#include <iterator>
#include <vector>

#include "model/config_header.h"
#include "model/text_field.h"
#include "tests/support/fake_ftp_server.h"
#include "tests/support/real_ftp_server.h"
#include "tests/support/run_until.h"
#include "tests/support/temp_dir.h"
#include "ui/login_prompt.h"
#include "ui/message_box.h"
#include "ui/modal_result.h"

namespace {

std::string TempDirRead(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class UploadDialogTest : public testing::Test {
 protected:
  void SetUp() override {
    MessageBoxes::SetRecorder([this](const ShownMessage& m) { messages_.push_back(m); });
    prompt_ = std::make_unique<TForm5>();
    dialog_ = std::make_unique<TForm4>();
    dialog_->Settings = &settings_;
    dialog_->List = &list_;
  }
  void TearDown() override { MessageBoxes::SetRecorder(nullptr); }

  void UseServer(const std::string& host_and_port, const std::string& user, const std::string& password) {
    SetFieldText(settings_.server, host_and_port);
    SetFieldText(settings_.user, user);
    SetFieldText(settings_.password, password);
  }

  void AddEntry(const std::string& server_dir, const std::string& name, const std::string& bytes) {
    local_.Write(name, bytes);
    CONFIG_DATA entry{};
    SetFieldText(entry.server_dir, server_dir);
    SetFieldText(entry.local_file, local_.File(name));
    entry.marked = 1;
    list_.Append(entry);
  }

  // Answers the login prompt once it shows, the way a person would.
  void AnswerPrompt(std::function<void(TForm5&)> answer) {
    QTimer::singleShot(0, [this, answer] {
      ASSERT_EQ(QApplication::activeModalWidget(), prompt_.get()) << "the login prompt is not showing";
      prompted_ = true;
      answer(*prompt_);
    });
  }

  CONFIG_HEADER settings_{};
  CONFIG_LIST list_;
  TempDir local_;
  std::unique_ptr<TForm5> prompt_;
  std::unique_ptr<TForm4> dialog_;
  std::vector<ShownMessage> messages_;
  bool prompted_ = false;
};

TEST_F(UploadDialogTest, CompleteSettingsUploadWithoutAPrompt) {
  RealFtpServer server(FtpServerKind::Pyftpdlib);
  UseServer("127.0.0.1:" + std::to_string(server.port()), server.user(), server.password());
  AddEntry("/", "page.html", std::string(5000, 'p'));
  // Should a prompt come, it is noted and cancelled, which fails the run.
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [this] {
    if (!prompt_->isVisible()) return;
    prompted_ = true;
    prompt_->Button2->click();
  });
  watch.start(10);

  EXPECT_EQ(dialog_->ShowModal(), mrOk);
  EXPECT_FALSE(prompted_);
  EXPECT_TRUE(messages_.empty());
  EXPECT_EQ(TempDirRead(server.root() + "/page.html").size(), 5000u);
  EXPECT_EQ(dialog_->Label2->text(), "100%");
  EXPECT_EQ(FieldText(settings_.password), server.password()) << "a stored password stays";
}

TEST_F(UploadDialogTest, TypedPasswordServesOneRunWhileATypedUserNameStays) {
  RealFtpServer server(FtpServerKind::Pyftpdlib);
  UseServer("127.0.0.1:" + std::to_string(server.port()), "", "");
  AddEntry("/", "a.txt", "hello");
  AnswerPrompt([&](TForm5& p) {
    p.Edit1->setText(QString::fromStdString(server.user()));
    p.Edit2->setText(QString::fromStdString(server.password()));
    p.Button1->click();
  });

  EXPECT_EQ(dialog_->ShowModal(), mrOk);
  EXPECT_TRUE(prompted_);
  EXPECT_EQ(TempDirRead(server.root() + "/a.txt"), "hello");
  EXPECT_EQ(FieldText(settings_.user), server.user());
  EXPECT_EQ(FieldText(settings_.password), "");
}

TEST_F(UploadDialogTest, CancelledPromptEndsTheRunWithoutConnecting) {
  FakeFtpServer server;
  UseServer("127.0.0.1:" + std::to_string(server.port()), "anna", "");
  AddEntry("/", "a.txt", "x");
  AnswerPrompt([](TForm5& p) { p.Button2->click(); });

  EXPECT_EQ(dialog_->ShowModal(), mrCancel);
  EXPECT_TRUE(prompted_);
  RunFor(100);
  EXPECT_EQ(server.ControlConnections(), 0);
  EXPECT_TRUE(messages_.empty());
  EXPECT_EQ(FieldText(settings_.user), "anna");
}

TEST_F(UploadDialogTest, UnreachableServerShowsOneMessage) {
  UseServer("127.0.0.1:1", "u", "p");
  AddEntry("/", "a.txt", "x");
  EXPECT_EQ(dialog_->ShowModal(), mrCancel);
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].text, "Konnte keine Verbindung herstellen!");
  EXPECT_EQ(messages_[0].caption, "Fehler");
  EXPECT_FALSE(dialog_->isVisible()) << "the window never opens";
}

TEST_F(UploadDialogTest, ProgressSkipsRepeatedCountsAndKeepsTheBarInRange) {
  bool abort = false;
  auto progress = [&](int64_t count) {
    dialog_->FtpClient1Progress(nullptr, count, abort);
    dialog_->FlushProgress();
  };
  LastProgressCount = 0;
  dialog_->StartProgress(100);
  progress(0);  // equals the last count: ignored
  EXPECT_EQ(dialog_->Label2->text(), "");
  progress(37);
  EXPECT_EQ(dialog_->Label2->text(), "37%");
  EXPECT_EQ(dialog_->ProgressBar1->value(), 37);
  dialog_->Label2->setText("untouched");
  dialog_->FtpClient1Progress(nullptr, 37, abort);
  RunFor(2 * ProgressDisplay::kIntervalMs);
  EXPECT_EQ(dialog_->Label2->text(), "untouched") << "a repeated count changed the display";
  progress(150);  // beyond the maximum: the bar stays
  EXPECT_EQ(dialog_->ProgressBar1->value(), 37);
  EXPECT_EQ(dialog_->Label2->text(), "150%");
  EXPECT_FALSE(abort);

  const int64_t large = int64_t{3} << 31;  // 6 GiB
  dialog_->StartProgress(large);
  progress(large / 4);
  EXPECT_EQ(dialog_->Label2->text(), "25%");
  EXPECT_EQ(dialog_->ProgressBar1->value(), dialog_->ProgressBar1->maximum() / 4);
  progress(large);
  EXPECT_EQ(dialog_->Label2->text(), "100%");
  EXPECT_EQ(dialog_->ProgressBar1->value(), dialog_->ProgressBar1->maximum());
}

// Updates faster than a person can read are gathered: the widgets follow
// within one display interval, showing the latest state.
TEST_F(UploadDialogTest, ProgressReachesTheWidgetsWithinOneInterval) {
  bool abort = false;
  LastProgressCount = 0;
  dialog_->StartProgress(1000);
  dialog_->FlushProgress();
  for (int64_t count = 1; count <= 1000; ++count) dialog_->FtpClient1Progress(nullptr, count, abort);
  RunFor(2 * ProgressDisplay::kIntervalMs);
  EXPECT_EQ(dialog_->Label2->text(), "100%");
  EXPECT_EQ(dialog_->ProgressBar1->value(), 1000);
}

}  // namespace

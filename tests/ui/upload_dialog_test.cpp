// The upload dialog's logic against real and scripted FTP servers, offscreen:
// when the login prompt comes, what happens to a typed password, how progress
// is shown, and which failures are reported how.
#include "ui/upload_dialog.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <vector>

#include "model/config_header.h"
#include "model/text_field.h"
#include "platform/exception.h"
#include "tests/support/fake_ftp_server.h"
#include "tests/support/real_ftp_server.h"
#include "tests/support/run_until.h"
#include "tests/support/stalled_fifo.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_clock.h"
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
    AddEntryFor(server_dir, name);
  }

  // An entry for whatever `name` is in the local folder, if anything.
  void AddEntryFor(const std::string& server_dir, const std::string& name) {
    CONFIG_DATA entry{};
    SetFieldText(entry.server_dir, server_dir);
    SetFieldText(entry.local_file, local_.File(name));
    entry.marked = 1;
    list_.Append(entry);
  }

  std::vector<std::string> MessageTexts() const {
    std::vector<std::string> texts;
    for (const ShownMessage& m : messages_) texts.push_back(m.text.toStdString());
    return texts;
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

// A connect that fails says why in a second line, at whatever step it
// failed; the window never opens.
TEST_F(UploadDialogTest, AFailedConnectShowsOneMessageWithItsReason) {
  RealFtpServer server(FtpServerKind::Pyftpdlib);
  const std::string real = "127.0.0.1:" + std::to_string(server.port());
  FakeFtpServer busy({.banner = {.bytes = "421 Too many connections\r\n"}});
  FakeFtpServer no_tls;
  no_tls.OnLine("AUTH TLS", {"502 Command not implemented.\r\n"});
  const struct {
    const char* name;
    std::string server;
    std::string password;
    std::string reason;
  } cases[] = {
      {.name = "nobody listens", .server = "127.0.0.1:1", .password = "p", .reason = "Verbindung abgelehnt"},
      {.name = "no such name", .server = "no-such-host.invalid", .password = "p",
       .reason = "Servername nicht gefunden"},
      {.name = "an empty port", .server = "127.0.0.1:", .password = "p",
       .reason = "Ungültiger Port im Servernamen \"127.0.0.1:\": erlaubt ist eine Zahl von 1 bis 65535"},
      {.name = "a welcome that refuses", .server = "127.0.0.1:" + std::to_string(busy.port()), .password = "p",
       .reason = "Vom Server abgewiesen: 421 Too many connections"},
      {.name = "TLS refused", .server = "ftpes://127.0.0.1:" + std::to_string(no_tls.port()), .password = "p",
       .reason = "TLS abgelehnt: 500 The server refused TLS (AUTH TLS: \"502 Command not implemented.\")"},
      {.name = "a wrong password", .server = real, .password = "wrong",
       .reason = "Anmeldung abgelehnt: 530 Authentication failed."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    messages_.clear();
    UseServer(c.server, server.user(), c.password);
    list_.Clear();
    AddEntry("/", "a.txt", "x");
    EXPECT_EQ(dialog_->ShowModal(), mrCancel);
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].text.toStdString(), "Konnte keine Verbindung herstellen!\n" + c.reason);
    EXPECT_EQ(messages_[0].caption, "Fehler");
    EXPECT_FALSE(dialog_->isVisible()) << "the window never opens";
  }
}

// From the connect until the first store runs, the dialog tells where the
// connect stands, under a busy cursor; giving up meanwhile ends the run at
// once and quietly.
TEST_F(UploadDialogTest, TheConnectTellsItsStepsAndCanBeGivenUp) {
  RealFtpServer server(FtpServerKind::Pyftpdlib);
  FakeFtpServer silent({.banner = {.bytes = "220 slow\r\n", .splits = {1}, .delay_ms = 60000}});
  AddEntry("/", "page.html", "p");
  std::vector<std::string> seen;
  std::function<void(const std::string&)> at_step;
  std::function<void()> at_end;
  QObject::connect(dialog_.get(), &TForm4::ConnectStarted, [&](const QString& s) {
    seen.push_back("server " + s.toStdString());
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::BusyCursor);
  });
  QObject::connect(dialog_.get(), &TForm4::ConnectStepChanged, [&](const QString& s) {
    seen.push_back(s.toStdString());
    at_step(s.toStdString());
  });
  QObject::connect(dialog_.get(), &TForm4::ConnectEnded, [&] {
    seen.push_back("end");
    EXPECT_FALSE(dialog_->isVisible()) << "the connect ends before the window shows";
    at_end();
  });

  const std::string real = "127.0.0.1:" + std::to_string(server.port());
  UseServer(real, server.user(), server.password());
  at_step = [](const std::string&) {};
  at_end = [this] { QTimer::singleShot(0, [this] { dialog_->Button2Click(); }); };  // once the window shows
  EXPECT_EQ(dialog_->ShowModal(), mrCancel);
  EXPECT_EQ(seen, (std::vector<std::string>{"server " + real, "Servername wird aufgelöst …",
                                            "Verbindung wird aufgebaut …", "Anmeldung …",
                                            "Upload wird vorbereitet …", "end"}));
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);

  // Given up while the server has not yet answered.
  seen.clear();
  UseServer("127.0.0.1:" + std::to_string(silent.port()), "u", "p");
  at_step = [this](const std::string& step) {
    if (step == "Verbindung wird aufgebaut …") QTimer::singleShot(50, [this] { dialog_->Button2Click(); });
  };
  at_end = [] {};
  EXPECT_EQ(dialog_->ShowModal(), mrCancel);
  EXPECT_EQ(seen.back(), "end");
  EXPECT_TRUE(messages_.empty());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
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
// (within one display interval on an idle machine), showing the latest state.
TEST_F(UploadDialogTest, ABurstOfProgressReachesTheWidgetsWithItsLatestState) {
  bool abort = false;
  LastProgressCount = 0;
  dialog_->StartProgress(1000);
  dialog_->FlushProgress();
  for (int64_t count = 1; count <= 1000; ++count) dialog_->FtpClient1Progress(nullptr, count, abort);
  EXPECT_TRUE(RunUntil([&] { return dialog_->Label2->text() == "100%"; }));
  EXPECT_EQ(dialog_->Label2->text(), "100%");
  EXPECT_EQ(dialog_->ProgressBar1->value(), 1000);
}

// Stores that failed on the way are named when the run ends, also when a
// later failure ends it, after that failure's own message.
TEST_F(UploadDialogTest, FailedStoresAreNamedWhateverFailureEndsTheRun) {
  enum class Second { Sent, Missing, Directory, CutOff };
  struct Case {
    const char* name;
    Second second;
    std::vector<std::string> messages;  // "{a}" and "{b}" stand for the first two files
    int result;
  };
  // One line for each file, with the server's reply or the connection's
  // failure.
  const std::string named = "Diese Dateien konnten nicht hochgeladen werden:\n{a}: 553 Could not create file.";
  const Case cases[] = {
      {.name = "the run completes", .second = Second::Sent, .messages = {named}, .result = mrOk},
      {.name = "a missing file ends it",
       .second = Second::Missing,
       .messages = {"Fehler beim Ermitteln der Dateigröße von {b}.", named},
       .result = mrCancel},
      {.name = "a directory ends it",
       .second = Second::Directory,
       .messages = {"Fehler beim Ermitteln der Dateigröße von {b}.", named},
       .result = mrCancel},
      // The store the lost connection cut off lies truncated on the server.
      {.name = "a lost connection ends it",
       .second = Second::CutOff,
       .messages = {"Fehler beim Wechseln des FTP-Verzeichnisses", named + "\n{b}: 10054 Connection reset by peer"},
       .result = mrCancel},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFtpServer server;
    server.OnLine("STOR a.txt", {"553 Could not create file.\r\n"});
    if (c.second == Second::CutOff)
      server.OnLine("STOR b.txt", {.bytes = "150 Ok to send data\r\n",
                                   .after = FakeFtpServer::After::Reset,
                                   .transfer = FakeFtpServer::Transfer{.final_reply = "", .reset_data_after = 1000}});
    UseServer("127.0.0.1:" + std::to_string(server.port()), "u", "p");
    list_.Clear();
    messages_.clear();
    std::filesystem::remove_all(local_.File("b.txt"));
    AddEntry("/", "a.txt", "refused");
    if (c.second == Second::Directory) std::filesystem::create_directory(local_.File("b.txt"));
    if (c.second == Second::Sent || c.second == Second::CutOff) local_.Write("b.txt", std::string(300000, 'b'));
    AddEntryFor("/", "b.txt");
    AddEntry("/", "c.txt", "never sent");

    EXPECT_EQ(dialog_->ShowModal(), c.result);
    std::vector<std::string> expected;
    for (std::string text : c.messages) {
      for (const auto& [mark, name] : {std::pair{"{a}", "a.txt"}, std::pair{"{b}", "b.txt"}})
        if (const size_t at = text.find(mark); at != std::string::npos) text.replace(at, 3, local_.File(name));
      expected.push_back(text);
    }
    EXPECT_EQ(MessageTexts(), expected);
    ASSERT_FALSE(messages_.empty());
    EXPECT_EQ(messages_.back().caption, "Fehler");
  }
}

// A directory the server does not have ends the run with the message as it
// always was; its details name the directory, the server's refusal and the
// marked files from there on, none of which was sent.
TEST_F(UploadDialogTest, AMissingDirectoryIsNamedWithTheReplyAndTheFilesNotSent) {
  RealFtpServer server(FtpServerKind::Pyftpdlib);
  UseServer("127.0.0.1:" + std::to_string(server.port()), server.user(), server.password());
  AddEntry("/", "a.txt", "sent");
  AddEntry("/no/such/dir", "b.txt", "not sent");
  AddEntry("/", "c.txt", "not sent");
  CONFIG_DATA unmarked{};
  SetFieldText(unmarked.server_dir, "/");
  SetFieldText(unmarked.local_file, local_.File("d.txt"));
  list_.Append(unmarked);

  EXPECT_EQ(dialog_->ShowModal(), mrCancel);
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].caption, "Fehler");
  EXPECT_EQ(messages_[0].text, "Fehler beim Wechseln des FTP-Verzeichnisses");
  const QStringList details = messages_[0].details.split(u'\n');
  ASSERT_EQ(details.size(), 5) << messages_[0].details.toStdString();
  EXPECT_EQ(details[0], "Server-Verzeichnis: /no/such/dir");
  EXPECT_TRUE(details[1].startsWith("Antwort des Servers: 550 ")) << details[1].toStdString();
  EXPECT_EQ(details[2], "Nicht hochgeladen:");
  EXPECT_EQ(details[3].toStdString(), local_.File("b.txt"));
  EXPECT_EQ(details[4].toStdString(), local_.File("c.txt"));
  EXPECT_EQ(TempDirRead(server.root() + "/a.txt"), "sent");
}

// A server that says it is closing (421) and hangs up, at the second
// directory change: the run ends on that close at once and says so. (A
// hang here would last the 180 s reply limit; the guard ends it sooner.)
TEST_F(UploadDialogTest, AServerClosingAtTheSecondDirectoryChangeEndsTheRunAtOnce) {
  FakeFtpServer server;
  server.OnLine("CWD /two", {.bytes = "421 Service not available, closing control connection\r\n",
                             .after = FakeFtpServer::After::Close});
  UseServer("127.0.0.1:" + std::to_string(server.port()), "u", "p");
  AddEntry("/one", "a.txt", std::string(3000, 'a'));
  AddEntry("/two", "b.txt", "never sent");
  bool hung = false;
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [&] {
    hung = true;
    dialog_->Button2->click();
  });
  guard.start(30000);

  EXPECT_EQ(dialog_->ShowModal(), mrCancel);
  EXPECT_FALSE(hung) << "the run waited for a reply after the server had closed";
  EXPECT_EQ(MessageTexts(), (std::vector<std::string>{"Fehler beim Wechseln des FTP-Verzeichnisses"}));
  EXPECT_FALSE(server.Saw("STOR b.txt"));
}

// The server never connects back for the first store, and once the wait
// for it has passed, it refuses passive mode too: that refusal comes after
// whatever the store still owed, so nothing is owed any more. The file fails
// with why, and the next one goes through at once instead of taking the
// answer to its directory change for the lost store's.
TEST_F(UploadDialogTest, PassiveRefusedAfterTheActiveWaitFailsThatFileAlone) {
  FakeFtpServer server;
  server.OnLine("STOR a.txt", {.bytes = "150 Opening BINARY mode data connection\r\n",
                               .transfer = FakeFtpServer::Transfer{.connect = FakeFtpServer::DataConnect::Never}});
  server.On("PASV", "502 Command not implemented\r\n");
  UseServer("127.0.0.1:" + std::to_string(server.port()), "u", "p");
  AddEntry("/one", "a.txt", "never connected");
  AddEntry("/two", "b.txt", std::string(3000, 'b'));
  TestClock clock;
  clock.AdvanceWhile([&] { return server.Saw("STOR a.txt") && !server.Saw("PASV"); }, 10000);
  bool hung = false;
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [&] {
    hung = true;
    dialog_->Button2->click();
  });
  guard.start(30000);

  EXPECT_EQ(dialog_->ShowModal(), mrOk);
  EXPECT_FALSE(hung) << "the run waited for a reply the server had given";
  EXPECT_EQ(MessageTexts(), (std::vector<std::string>{"Diese Dateien konnten nicht hochgeladen werden:\n" +
                                                      local_.File("a.txt") +
                                                      ": 426 Active mode failed: no data connection within 10 s"}));
  EXPECT_TRUE(server.ReceivedData() == std::string(3000, 'b')) << server.ReceivedData().size() << " bytes arrived";
}

// A run the user ends asks for no report, whatever failed before.
TEST_F(UploadDialogTest, ARunTheUserEndsNamesNoFailedStore) {
  const struct {
    const char* name;
    std::function<void(TForm4&)> end;
  } cases[] = {
      {.name = "Abbrechen", .end = [](TForm4& d) { d.Button2->click(); }},
      {.name = "close box", .end = [](TForm4& d) { d.close(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFtpServer server;
    server.OnLine("STOR a.txt", {"553 Could not create file.\r\n"});
    // The second store waits for its go-ahead for a minute.
    server.OnLine("STOR b.txt", {.bytes = "150 Ok to send data\r\n", .splits = {1}, .delay_ms = 60000});
    UseServer("127.0.0.1:" + std::to_string(server.port()), "u", "p");
    list_.Clear();
    messages_.clear();
    AddEntry("/", "a.txt", "refused");
    AddEntry("/", "b.txt", "waits");
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
      const auto& sent = server.Transcript();
      if (std::find(sent.begin(), sent.end(), "STOR b.txt") == sent.end() || !dialog_->isVisible()) return;
      watch.stop();
      c.end(*dialog_);
    });
    watch.start(10);

    EXPECT_EQ(dialog_->ShowModal(), mrCancel);
    RunFor(100);
    EXPECT_TRUE(messages_.empty()) << messages_.front().text.toStdString();
  }
}

// A directory, FIFO or device has no bytes to send; a FIFO would even hold
// the upload's open until a writer came.
TEST_F(UploadDialogTest, OnlyRegularFilesHaveAnUploadSize) {
  local_.Write("page.html", "<html>");
  local_.Write("empty.txt", "");
  std::filesystem::create_directory(local_.File("folder"));
  StalledFifo fifo(local_.File("pipe"));
  const struct {
    std::string name;
    std::optional<int64_t> size;  // none: refused
  } cases[] = {
      {.name = local_.File("page.html"), .size = 6},
      {.name = local_.File("empty.txt"), .size = 0},
      {.name = local_.File("gone.txt"), .size = std::nullopt},
      {.name = local_.File("folder"), .size = std::nullopt},
      {.name = fifo.path(), .size = std::nullopt},
      {.name = "/dev/null", .size = std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.size) {
      EXPECT_EQ(TForm4::GetUploadFileSize(c.name), *c.size);
      continue;
    }
    try {
      TForm4::GetUploadFileSize(c.name);
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.what()), "Fehler beim Ermitteln der Dateigröße von " + c.name);
    }
  }
  EXPECT_FALSE(fifo.Rescued());
}

// What the dialog's labels show a person (and a screen reader): the file name
// as written, never read as markup.
TEST_F(UploadDialogTest, TheFileNameShowsAsWritten) {
  FakeFtpServer server;
  UseServer("127.0.0.1:" + std::to_string(server.port()), "u", "p");
  AddEntry("/", "a<b>x.html", "page");
  EXPECT_EQ(dialog_->ShowModal(), mrOk);
  QAccessibleInterface* label = QAccessible::queryAccessibleInterface(dialog_->Label1);
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->text(QAccessible::Name), "a<b>x.html");
}

}  // namespace

// The main window's commands on its rows, offscreen: what each command does
// to the rows, to the list rebuilt from them and to trelmo.cfg.
#include "tests/support/config_entry.h"
#include "ui/main_window.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <filesystem>
#include <map>
#include <optional>

#include "model/text_field.h"
#include "tests/support/fake_ftp_server.h"
#include "tests/support/stalled_fifo.h"
#include "tests/support/run_until.h"
#include "tests/ui/interactive_fixture.h"
#include "tests/ui/when_modal.h"
#include "ui/connect_panel.h"
#include "ui/modal_result.h"

namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;

class MainWindowTest : public InteractiveWindows {
 protected:
  // trelmo.cfg with these entries, then the windows.
  void OpenWith(std::vector<CONFIG_DATA> entries, const std::string& server = "ftp.example.org") {
    CONFIG_HEADER settings{};
    SetFieldText(settings.server, server);
    CONFIG_LIST list;
    for (const CONFIG_DATA& e : entries) list.Append(e);
    settings.count = static_cast<uint32_t>(list.Count());
    ASSERT_TRUE(WriteConfigFile(InteractiveConfigPath(), settings, list));
    Open();
  }

  void Select(int row) { rows().setCurrentItem(rows().topLevelItem(row)); }

  // The editor, once it shows, gets these texts and is confirmed (or not).
  void AnswerEditor(const QString& file, const QString& dir, bool confirm = true) {
    WhenModal<TForm3>([=](TForm3& e) {
      e.Edit2->setText(file);
      e.Edit1->setText(dir);
      (confirm ? e.Button1 : e.Button2)->click();
    });
  }

  std::string ExistingFile(const std::string& name) {
    dir_.Write(name, "x");
    return dir_.File(name);
  }
};

TEST_F(MainWindowTest, ShowsTheFilesRowsInOrderAndTheServerInTheCaption) {
  OpenWith({Entry("/www", "/home/u/index.html", 1), Entry("/img", "/home/u/logo.png", 0)});
  EXPECT_EQ(main_->windowTitle(), "Ftp-Selvaron ftp.example.org");
  EXPECT_THAT(RowTexts(), ElementsAre("/home/u/index.html|/www|x", "/home/u/logo.png|/img|-"));
}

TEST_F(MainWindowTest, FirstStartShowsTheDefaultServerAndNoRows) {
  Open();
  EXPECT_EQ(main_->windowTitle(), "Ftp-Selvaron localhost");
  EXPECT_EQ(rows().topLevelItemCount(), 0);
}

TEST_F(MainWindowTest, RebuildListTakesRowsInOrderWithTheirTicksAndCutsOnAWholeCharacter) {
  OpenWith({Entry("/a", "/f/one", 1), Entry("/b", "/f/two", 0), Entry("/a", "/f/one", 1)});
  // A space on the current row ticks or clears it, as a person does.
  Select(1);
  QTest::keyClick(&rows(), Qt::Key_Space);
  rows().topLevelItem(2)->setText(0, QString(600, u'ä'));  // 1200 bytes in UTF-8

  EXPECT_EQ(main_->RebuildList(), 3);
  ASSERT_EQ(main_->List.Count(), 3u);
  EXPECT_EQ(main_->Settings.count, 3u);
  EXPECT_EQ(FieldText(main_->List[1].local_file), "/f/two");
  EXPECT_EQ(main_->List[1].marked, 1);
  const std::string cut = FieldText(main_->List[2].local_file);
  EXPECT_EQ(cut.size(), 1022u) << "511 whole characters of two bytes";
  EXPECT_EQ(QString::fromStdString(cut), QString(511, u'ä'));

  rows().clear();
  EXPECT_EQ(main_->RebuildList(), 0);
  EXPECT_TRUE(main_->List.Empty());
  EXPECT_EQ(main_->Settings.count, 0u);
}

TEST_F(MainWindowTest, NewEntryGoesToTheEndTickedAndKeepsTheLastDirectory) {
  OpenWith({Entry("/a", "/f/one", 0)});
  const QString file = QString::fromStdString(ExistingFile("page.html"));
  Select(0);
  AnswerEditor(file, "/news");
  main_->ActionEintragNeuExecute();
  EXPECT_THAT(RowTexts(), ElementsAre("/f/one|/a|-", (file + "|/news|x").toStdString()));
  EXPECT_EQ(main_->SelectedRow(), rows().topLevelItem(1));

  // The next new entry opens with an empty file and the directory last used.
  QString file_shown = "unset", dir_shown;
  WhenModal<TForm3>([&](TForm3& e) {
    file_shown = e.Edit2->text();
    dir_shown = e.Edit1->text();
    e.Button2->click();
  });
  main_->ActionEintragNeuExecute();
  EXPECT_EQ(file_shown, "");
  EXPECT_EQ(dir_shown, "/news");
  EXPECT_EQ(rows().topLevelItemCount(), 2) << "a cancelled new entry leaves no row";
}

TEST_F(MainWindowTest, EditChangesTheSelectedRowsTextsButNotItsTick) {
  const std::string file = ExistingFile("b.html");
  OpenWith({Entry("/a", "/f/one", 1), Entry("/b", file, 0)});
  main_->ActionEintragBearbeitenExecute();  // nothing selected: no editor
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

  Select(1);
  QString file_shown, dir_shown;
  WhenModal<TForm3>([&](TForm3& e) {
    file_shown = e.Edit2->text();
    dir_shown = e.Edit1->text();
    e.Edit1->setText("/c");
    e.Button1->click();
  });
  main_->ActionEintragBearbeitenExecute();
  EXPECT_EQ(file_shown.toStdString(), file);
  EXPECT_EQ(dir_shown, "/b");
  EXPECT_THAT(RowTexts(), ElementsAre("/f/one|/a|x", file + "|/c|-"));

  AnswerEditor("/elsewhere", "/d", false);
  main_->ActionEintragBearbeitenExecute();
  EXPECT_THAT(RowTexts(), ElementsAre("/f/one|/a|x", file + "|/c|-")) << "cancel writes nothing";
}

TEST_F(MainWindowTest, RemoveDeletesTheSelectedRowAtOnceAndTheButtonsFollowTheSelection) {
  OpenWith({Entry("/a", "/f/one", 1), Entry("/b", "/f/two", 1), Entry("/c", "/f/three", 0)});
  EXPECT_TRUE(main_->ToolButton3->isEnabled()) << "enabled before the first selection";
  EXPECT_TRUE(main_->ToolButton4->isEnabled());

  main_->ActionEintragEntfernenExecute();  // nothing selected
  EXPECT_EQ(rows().topLevelItemCount(), 3);

  Select(1);
  EXPECT_TRUE(main_->ToolButton3->isEnabled());
  main_->ActionEintragEntfernenExecute();
  EXPECT_THAT(RowTexts(), ElementsAre("/f/one|/a|x", "/f/three|/c|-"));
  EXPECT_TRUE(messages_.empty()) << "no question asked";
  EXPECT_EQ(main_->SelectedRow(), nullptr);
  EXPECT_FALSE(main_->ToolButton3->isEnabled());
  EXPECT_FALSE(main_->ToolButton4->isEnabled());
  EXPECT_TRUE(main_->ActionEintragEntfernen->isEnabled()) << "the commands stay enabled";

  Select(0);
  EXPECT_TRUE(main_->ToolButton4->isEnabled());
}

// Insert, Enter and Delete on the list run "Neu", "Bearbeiten" and
// "Entfernen", as the menu beside those entries says.
TEST_F(MainWindowTest, InsertEnterAndDeleteRunTheirCommandsAndTheMenuNamesThem) {
  const QString file = QString::fromStdString(ExistingFile("page.html"));
  const std::string first = ExistingFile("index.html");
  OpenWith({Entry("/a", first, 1)});
  // Keys of the window reach only the active window; the offscreen platform
  // does not give the activation back when a dialog closes.
  const auto activate = [this] {
    main_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(main_.get()));
    rows().setFocus();
  };

  activate();
  AnswerEditor(file, "/news");
  QTest::keyClick(&rows(), Qt::Key_Insert);
  EXPECT_THAT(RowTexts(), ElementsAre(first + "|/a|x", (file + "|/news|x").toStdString()));

  for (Qt::Key enter : {Qt::Key_Return, Qt::Key_Enter}) {
    Select(0);
    activate();
    AnswerEditor(QString::fromStdString(first), enter == Qt::Key_Return ? "/b" : "/c");
    QTest::keyClick(&rows(), enter);
    EXPECT_EQ(rows().topLevelItem(0)->text(1), enter == Qt::Key_Return ? "/b" : "/c");
  }

  Select(1);
  activate();
  QTest::keyClick(&rows(), Qt::Key_Delete);
  EXPECT_THAT(RowTexts(), ElementsAre(first + "|/c|x"));

  std::map<QString, QKeySequence> shown;
  for (QAction* item : main_->MainMenu1->actions()[1]->menu()->actions()) shown[item->text()] = item->shortcut();
  EXPECT_EQ(shown["Neu"], QKeySequence(Qt::Key_Insert));
  EXPECT_EQ(shown["Bearbeiten"], QKeySequence(Qt::Key_Return));
  EXPECT_EQ(shown["Entfernen"], QKeySequence(Qt::Key_Delete));
}

TEST_F(MainWindowTest, UploadWithNothingTickedSaysSoAndShowsNoDialog) {
  OpenWith({Entry("/a", "/f/one", 0)});
  main_->ActionUploaden->trigger();
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].caption, "Meldung");
  EXPECT_EQ(messages_[0].text, "Keine Datei zum Uploaden ausgewählt");
  EXPECT_EQ(upload_->List, &main_->List);
  EXPECT_EQ(upload_->Settings, &main_->Settings);
  EXPECT_FALSE(upload_->isVisible());
}

TEST_F(MainWindowTest, CaptionFollowsTheSettingsAfterOkAndAfterCancel) {
  Open();
  WhenModal<TSelvaronEinstellungenDlg>([](TSelvaronEinstellungenDlg& d) {
    d.Edit3->setText("ftp.new.example");
    d.Button1->click();
  });
  main_->ActionEinstellungenExecute();
  EXPECT_EQ(main_->windowTitle(), "Ftp-Selvaron ftp.new.example");

  // A cancelled dialog leaves the record, and the caption is renewed anyway.
  SetFieldText(main_->Settings.server, "changed.elsewhere");
  WhenModal<TSelvaronEinstellungenDlg>([](TSelvaronEinstellungenDlg& d) {
    d.Edit3->setText("typed.but.cancelled");
    d.Button2->click();
  });
  main_->ActionEinstellungenExecute();
  EXPECT_EQ(main_->windowTitle(), "Ftp-Selvaron changed.elsewhere");
}

TEST_F(MainWindowTest, ClosingWritesTheRowsAsTheyStand) {
  OpenWith({Entry("/a", "/f/one", 1), Entry("/b", "/f/two", 0)});
  rows().topLevelItem(0)->setCheckState(0, Qt::Unchecked);
  delete rows().topLevelItem(1);
  main_->close();
  EXPECT_TRUE(messages_.empty());

  CONFIG_HEADER settings{};
  CONFIG_LIST list;
  ASSERT_TRUE(ReadConfigFile(InteractiveConfigPath(), settings, list));
  EXPECT_EQ(settings.count, 1u);
  ASSERT_EQ(list.Count(), 1u);
  EXPECT_EQ(FieldText(list[0].local_file), "/f/one");
  EXPECT_EQ(list[0].marked, 0);
}

TEST_F(MainWindowTest, AFailedWriteIsReportedAndTheWindowStillCloses) {
  Open();
  StartDirectory = dir_.File("no-such-folder");
  main_->close();
  EXPECT_FALSE(main_->isVisible());
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].caption, "Fehler");
  EXPECT_EQ(messages_[0].text, "Fehler beim Schreiben der Config-Datei");
}

// A trelmo.cfg that is there but unreadable starts the window from the
// defaults, with the complete entries it had; the close keeps its bytes as
// trelmo.cfg.bak before writing the rows. A first start makes no copy.
TEST_F(MainWindowTest, AnUnreadableFileIsKeptAsBakBeforeTheCloseWritesTheRows) {
  CONFIG_HEADER settings{};
  SetFieldText(settings.server, "ftp.example.org");
  CONFIG_LIST list;
  list.Append(Entry("/a", "/f/one", 1));
  list.Append(Entry("/b", "/f/two", 0));
  settings.count = 2;
  ASSERT_TRUE(WriteConfigFile(dir_.File("valid.cfg"), settings, list));
  const std::string valid = dir_.Read("valid.cfg");
  const struct {
    const char* name;
    std::optional<std::string> bytes;  // nullopt: no file
    std::vector<std::string> rows;
  } cases[] = {
      {.name = "first start", .bytes = std::nullopt, .rows = {}},
      {.name = "last record cut short", .bytes = valid.substr(0, valid.size() - 1), .rows = {"/f/one|/a|x"}},
      {.name = "wrong marker", .bytes = "\x02" + valid.substr(1), .rows = {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(InteractiveConfigPath());
    std::filesystem::remove(InteractiveConfigPath() + ".bak");
    if (c.bytes) dir_.Write("trelmo.cfg", *c.bytes);
    Open();
    EXPECT_EQ(main_->windowTitle(), "Ftp-Selvaron localhost");
    EXPECT_THAT(RowTexts(), ElementsAreArray(c.rows));
    main_->close();
    EXPECT_TRUE(messages_.empty());

    EXPECT_EQ(std::filesystem::exists(InteractiveConfigPath() + ".bak"), c.bytes.has_value());
    if (c.bytes) {
      EXPECT_TRUE(dir_.Read("trelmo.cfg.bak") == *c.bytes) << "the unread bytes were not kept";
    }
    CONFIG_HEADER written{};
    CONFIG_LIST rows;
    ASSERT_TRUE(ReadConfigFile(InteractiveConfigPath(), written, rows));
    EXPECT_EQ(rows.Count(), c.rows.size());
  }
}

// A trelmo.cfg that is no regular file neither holds the start nor gets
// replaced at the close, which says the write failed.
TEST_F(MainWindowTest, AConfigNameThatIsNoFileIsLeftAndTheCloseSaysSo) {
  StalledFifo fifo(InteractiveConfigPath());
  Open();
  EXPECT_FALSE(fifo.Rescued()) << "the start waited for a writer";
  EXPECT_EQ(main_->windowTitle(), "Ftp-Selvaron localhost");
  main_->close();
  EXPECT_FALSE(fifo.Rescued());
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].text, "Fehler beim Schreiben der Config-Datei");
  EXPECT_TRUE(std::filesystem::is_fifo(InteractiveConfigPath()));
}

// While the upload connects, before its window shows, the main window takes
// no command, and closing it ends the upload first.
TEST_F(MainWindowTest, WhileAnUploadConnectsTheListTakesNoInputAndCloseEndsTheUpload) {
  FakeFtpServer server({.banner = {.bytes = "220 slow\r\n", .splits = {1}, .delay_ms = 60000}});
  const std::string file = ExistingFile("a.html");
  OpenWith({Entry("/", file, 1)}, "127.0.0.1:" + std::to_string(server.port()));
  SetFieldText(main_->Settings.user, "u");
  SetFieldText(main_->Settings.password, "p");

  bool checked = false;
  // The connect is under way: the banner that would end it is a minute off.
  const ConnectPanel& panel = *main_->ConnectPanel1;
  WhenTrue(main_.get(), [&] { return panel.StepLabel->text() == "Verbindung wird aufgebaut …"; }, [&] {
    EXPECT_TRUE(main_->Uploading());
    for (QWidget* part : {static_cast<QWidget*>(main_->ListView1), static_cast<QWidget*>(main_->ToolBar1),
                          static_cast<QWidget*>(main_->MainMenu1)})
      EXPECT_FALSE(part->isEnabled()) << part->metaObject()->className();
    for (QAction* action : main_->ActionList1) EXPECT_FALSE(action->isEnabled()) << action->text().toStdString();
    main_->ActionUploadenExecute();  // a second upload is refused
    main_->close();
    checked = true;
  });
  main_->ActionUploaden->trigger();
  EXPECT_TRUE(checked);
  EXPECT_FALSE(main_->Uploading());
  EXPECT_FALSE(main_->isVisible()) << "the close asked for during the upload went through";
  CONFIG_HEADER written{};
  CONFIG_LIST list;
  EXPECT_TRUE(ReadConfigFile(InteractiveConfigPath(), written, list));
  EXPECT_EQ(list.Count(), 1u);
}

// While the upload connects, the window says to which server and at which
// step, under a busy cursor; Escape or "Abbrechen" gives the connect up and
// the window back, with nothing further shown.
TEST_F(MainWindowTest, TheConnectShowsItsServerAndStepAndEscapeOrAbbrechenGivesItUp) {
  FakeFtpServer server({.banner = {.bytes = "220 slow\r\n", .splits = {1}, .delay_ms = 60000}});
  const std::string address = "127.0.0.1:" + std::to_string(server.port());
  OpenWith({Entry("/", ExistingFile("a.html"), 1)}, address);
  SetFieldText(main_->Settings.user, "u");
  SetFieldText(main_->Settings.password, "p");
  QApplication::setActiveWindow(main_.get());
  ConnectPanel& panel = *main_->ConnectPanel1;
  EXPECT_FALSE(panel.isVisible());

  const std::function<void()> give_up[] = {
      [&] { QTest::keyClick(main_.get(), Qt::Key_Escape); },
      [&] { panel.CancelButton->click(); },
  };
  for (const auto& way : give_up) {
    bool seen = false;
    WhenTrue(main_.get(), [&] { return panel.isVisible() && panel.StepLabel->text() == "Verbindung wird aufgebaut …"; }, [&] {
      seen = true;
      EXPECT_TRUE(panel.isVisible());
      EXPECT_EQ(panel.ServerLabel->text().toStdString(), "Verbindung mit " + address);
      EXPECT_EQ(panel.StepLabel->text(), "Verbindung wird aufgebaut …");
      EXPECT_TRUE(panel.CancelButton->hasFocus());
      ASSERT_NE(QApplication::overrideCursor(), nullptr);
      EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::BusyCursor);
      way();
    });
    main_->ActionUploaden->trigger();
    EXPECT_TRUE(seen);
    EXPECT_FALSE(main_->Uploading());
    EXPECT_FALSE(panel.isVisible());
    EXPECT_TRUE(main_->ListView1->isEnabled());
    EXPECT_TRUE(main_->ListView1->hasFocus());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(main_->isVisible());
    EXPECT_TRUE(messages_.empty());
  }
}

// A command that reaches the window while one of its dialogs is open (as an
// assistive tool can send it) does nothing: no second dialog, no new row.
TEST_F(MainWindowTest, CommandsDoNothingWhileADialogIsOpen) {
  OpenWith({Entry("/www", "/srv/a.html", 1)});
  Select(0);
  std::vector<std::string> stacked;
  bool tried = false;
  WhenModal<TSelvaronEinstellungenDlg>([&](TSelvaronEinstellungenDlg& settings) {
    for (QAction* command : main_->ActionList1) {
      // Should a second dialog open, it is noted and closed again.
      bool looked = false;
      QTimer::singleShot(0, [&, command] {
        looked = true;
        QWidget* top = QApplication::activeModalWidget();
        if (top == &settings) return;
        stacked.push_back(command->text().toStdString());
        if (top) top->close();
      });
      command->trigger();
      EXPECT_TRUE(RunUntil([&] { return looked; }));
    }
    tried = true;
    settings.Button2->click();
  });
  main_->ActionEinstellungen->trigger();
  EXPECT_TRUE(tried);
  EXPECT_TRUE(stacked.empty()) << stacked.front();
  EXPECT_THAT(RowTexts(), ElementsAre("/srv/a.html|/www|x"));
  EXPECT_TRUE(main_->isVisible());
  EXPECT_TRUE(messages_.empty());
}

// Both columns fit the window's width, also with enough rows for a vertical
// scroll bar and at a larger font: no horizontal scroll bar is needed.
TEST_F(MainWindowTest, BothColumnsFitTheWindowWithoutAHorizontalScrollBar) {
  std::vector<CONFIG_DATA> entries(40, Entry("/www/some/where", "/home/user/site/pages/a-rather-long-page-name.html", 1));
  const QFont saved = QApplication::font();
  for (const double larger : {0.0, 5.0}) {
    SCOPED_TRACE(larger);
    QFont font = saved;
    font.setPointSizeF(saved.pointSizeF() + larger);
    QApplication::setFont(font);
    OpenWith(entries);
    // The scroll bar shows, and the columns make room for it, once the
    // layout has run; a slow machine gets there later.
    const QHeaderView& header = *rows().header();
    const auto columns_fit = [&] {
      return header.sectionViewportPosition(1) + header.sectionSize(1) <= rows().viewport()->width();
    };
    EXPECT_TRUE(RunUntil([&] {
      return rows().verticalScrollBar()->isVisible() && columns_fit() && !rows().horizontalScrollBar()->isVisible();
    }));
    EXPECT_TRUE(rows().verticalScrollBar()->isVisible());
    EXPECT_LE(header.sectionViewportPosition(1) + header.sectionSize(1), rows().viewport()->width());
    EXPECT_GE(header.sectionSize(1), 250);
    EXPECT_FALSE(rows().horizontalScrollBar()->isVisible());
  }
  QApplication::setFont(saved);
}

// Right-clicking the tool bar or the menu bar opens no menu: its only entry
// would be the tool bar's internal name.
TEST_F(MainWindowTest, TheBarsHaveNoContextMenu) {
  Open();
  for (QWidget* bar : {static_cast<QWidget*>(main_->ToolBar1), static_cast<QWidget*>(main_->MainMenu1)}) {
    const QPoint inside = bar->rect().center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, inside, bar->mapToGlobal(inside));
    QApplication::sendEvent(bar, &event);
    RunFor(50);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << bar->metaObject()->className();
    if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
  }
}

}  // namespace

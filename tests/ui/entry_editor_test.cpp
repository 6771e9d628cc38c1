// The entry editor's checks and corrections, and its file browser.
#include "ui/entry_editor.h"

#include <gtest/gtest.h>

#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "platform/file_stream.h"
#include "tests/support/run_until.h"
#include "tests/support/stalled_fifo.h"
#include "tests/ui/interactive_fixture.h"
#include "tests/ui/when_modal.h"
#include "ui/modal_result.h"

namespace {

// Adds to the windows of InteractiveWindows an existing file to upload and a selected row for the
// editor to write into. The tests call the button handlers directly or run the editor modally,
// then compare its fields, the recorded messages and row 0.
class EntryEditorTest : public InteractiveWindows {
 protected:
  void SetUp() override {
    // Must come first: it sets the start directory, the credential store and the message recorder
    // before Open creates the windows.
    InteractiveWindows::SetUp();
    dir_.Write("page.html", "<html>");
    // rows() goes through main_, which is null until this call.
    Open();
    // The row the editor writes into, as the main window prepares it.
    auto* row = new QTreeWidgetItem(&rows(), QStringList{"old file", "/old"});
    // The editor writes into the current row, so the new one has to be selected and not just
    // added.
    rows().setCurrentItem(row);
  }

  QString Page() { return QString::fromStdString(dir_.File("page.html")); }
};

TEST_F(EntryEditorTest, ConfirmTrimsPrefixesAndWritesTheRow) {
  struct Case {
    QString file, dir;
    QString dir_after;
  };
  const QString page = Page();
  const Case cases[] = {
      {.file = "  " + page + " \t", .dir = "", .dir_after = "/"},
      {.file = page, .dir = "htdocs/news", .dir_after = "/htdocs/news"},
      {.file = page, .dir = "/htdocs/", .dir_after = "/htdocs/"},     // no trailing change
      {.file = page, .dir = "\n /a b \r", .dir_after = "/a b"},       // inner blank kept
      {.file = page, .dir = QString(u'\u00a0') + "x", .dir_after = "/\u00a0x"},  // only codes up to 32 go
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir.toStdString());
    // The same editor serves each case; without the reset, mrOk from the case before would hide a
    // refusal.
    editor_->setResult(mrNone);
    editor_->Edit2->setText(c.file);
    editor_->Edit1->setText(c.dir);
    // The handler is called directly, without a modal loop, so the result is set but no dialog has
    // to be closed.
    editor_->Button1Click();
    EXPECT_EQ(editor_->result(), mrOk);
    EXPECT_TRUE(messages_.empty());
    EXPECT_EQ(editor_->Edit2->text(), page);
    // Codes up to 32 are cut at both ends, then a slash is put in front if none is there. "\n /a b
    // \r" becomes "/a b", and an empty directory becomes "/". The no-break space is code 160, so
    // it stays and gets the slash before it.
    EXPECT_EQ(editor_->Edit1->text(), c.dir_after);
    // The row receives the corrected texts, not the ones typed.
    EXPECT_EQ(rows().topLevelItem(0)->text(0), page);
    EXPECT_EQ(rows().topLevelItem(0)->text(1), c.dir_after);
  }
}

TEST_F(EntryEditorTest, RefusedFilesKeepTheDialogOpenAndTheRowUnchanged) {
  dir_.Write("held.html", "x");
  // Another opener holds the file exclusively, as the upload itself would.
  const auto holder = FileStream::Open(dir_.File("held.html"), FileAccess::Read, kShareExclusive);
  // If the file could not be held, the "held by another opener" case would prove nothing.
  ASSERT_NE(holder, nullptr);
  // Opening a FIFO for reading normally blocks until a writer comes, which would freeze the
  // dialog. Rescued, checked after the loop, tells whether that happened.
  StalledFifo fifo(dir_.File("pipe.html"));
  struct Case {
    const char* name;
    QString file;
    const char* message;
    const char* dir_after;  // a refused blank file leaves the directory unprefixed
  };
  // The expected directories reveal the order of the steps. Both fields are trimmed first, so "
  // news " becomes "news". A blank file is refused next, before the slash is added. The other
  // files are refused after it, which leaves "/news". /dev/null exists and can be opened, yet is
  // refused like the FIFO.
  const Case cases[] = {
      {.name = "blanks only", .file = " \t ", .message = "Datei nicht vorhanden!", .dir_after = "news"},
      {.name = "missing file", .file = QString::fromStdString(dir_.File("gone.html")),
       .message = "Ungültiger Dateiname", .dir_after = "/news"},
      {.name = "a directory", .file = QString::fromStdString(dir_.path()), .message = "Ungültiger Dateiname",
       .dir_after = "/news"},
      {.name = "held by another opener", .file = QString::fromStdString(dir_.File("held.html")),
       .message = "Ungültiger Dateiname", .dir_after = "/news"},
      {.name = "a FIFO", .file = QString::fromStdString(fifo.path()), .message = "Ungültiger Dateiname",
       .dir_after = "/news"},
      {.name = "a device", .file = "/dev/null", .message = "Ungültiger Dateiname", .dir_after = "/news"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case so that the count of one below means one message from this click.
    messages_.clear();
    editor_->setResult(mrNone);
    editor_->Edit2->setText(c.file);
    editor_->Edit1->setText(" news ");
    editor_->Button1Click();
    EXPECT_EQ(editor_->result(), mrNone) << "the dialog stays open";
    // ASSERT because the next lines index the first message.
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].caption, "Fehler");
    EXPECT_EQ(messages_[0].text, c.message);
    EXPECT_EQ(editor_->Edit1->text(), c.dir_after);
    EXPECT_EQ(rows().topLevelItem(0)->text(0), "old file");
    EXPECT_EQ(rows().topLevelItem(0)->text(1), "/old");
  }
  EXPECT_FALSE(fifo.Rescued()) << "the check waited for a writer to the FIFO";
}

TEST_F(EntryEditorTest, OpensOnTheBrowseButtonIgnoresEscapeAndAnyCloseIsACancel) {
  bool browse_focused = false, escape_ignored = false;
  // Registered before exec, which blocks until the callback closes the editor.
  WhenModal<TForm3>([&](TForm3& e) {
    browse_focused = e.focusWidget() == e.Button3;
    // Escape must leave the editor open; the close that follows is what ends exec, with mrCancel.
    QTest::keyClick(&e, Qt::Key_Escape);
    escape_ignored = e.isVisible();
    e.close();  // the window manager's close, though there is no close box
  });
  EXPECT_EQ(editor_->exec(), mrCancel);
  EXPECT_TRUE(browse_focused);
  EXPECT_TRUE(escape_ignored);
  EXPECT_FALSE(editor_->windowFlags() & Qt::WindowCloseButtonHint);
  EXPECT_EQ(rows().topLevelItem(0)->text(0), "old file");
}

TEST_F(EntryEditorTest, BrowserStartsAtTheFieldsFileAndOnlyAChoiceReplacesIt) {
  dir_.Write("other.htm", "x");
  editor_->Edit2->setText(Page());
  QStringList filters;
  QString selected_filter, start_dir;
  WhenModal<QFileDialog>([&](QFileDialog& d) {
    // Copied out because the browser is gone once Button3Click returns.
    filters = d.nameFilters();
    selected_filter = d.selectedNameFilter();
    start_dir = d.directory().absolutePath();
    EXPECT_EQ(d.windowTitle(), "Datei auswählen");
    EXPECT_EQ(d.fileMode(), QFileDialog::ExistingFile);
    d.reject();
  });
  editor_->Button3Click();
  EXPECT_EQ(filters, (QStringList{"Html-Dateien (*.html)", "Htm-Dateien(*.htm)", "Alle Dateien (*)"}));
  EXPECT_EQ(selected_filter, filters.first());
  EXPECT_EQ(start_dir.toStdString(), dir_.path());
  EXPECT_EQ(editor_->Edit2->text(), Page()) << "a cancelled browser leaves the field";

  const QString other = QString::fromStdString(dir_.File("other.htm"));
  WhenModal<QFileDialog>([&](QFileDialog& d) {
    // The second filter, *.htm, is the one that fits other.htm; the preselected one lists *.html.
    d.selectNameFilter(d.nameFilters()[1]);
    // A person types once the folder shows; the browser reads it in the
    // background and selects the preset file when it has.
    auto* files = d.findChild<QFileSystemModel*>();
    auto* name_field = d.findChild<QLineEdit*>("fileNameEdit");
    if (!files || !name_field) {
      ADD_FAILURE() << "the browser's parts are not where expected";
      // The browser must be closed before leaving, or Button3Click would never return.
      d.reject();
      return;
    }
    EXPECT_TRUE(RunUntil([&] { return files->rowCount(files->index(QString::fromStdString(dir_.path()))) >= 1; }));
    // Gives the late selection of the preset file time to happen; coming after the next line it
    // would overwrite the typed name.
    RunFor(50);
    name_field->setText(other);         // typed, as a person does
    // accept is protected in QFileDialog but public in QDialog. The call is virtual, so the file
    // dialog's own version still runs.
    static_cast<QDialog&>(d).accept();  // the "Open" button
  });
  editor_->Button3Click();
  EXPECT_EQ(editor_->Edit2->text(), other);
}

}  // namespace

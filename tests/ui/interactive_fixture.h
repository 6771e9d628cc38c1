#pragma once
// The interactive mode's windows, created in the program's order in a fresh
// start directory, with message boxes recorded and an in-memory credential
// store in place of the desktop's.
#include <gtest/gtest.h>

#include <QTreeWidget>
#include <memory>
#include <string>
#include <vector>

#include "model/config_file.h"
#include "platform/credential_store.h"
#include "tests/support/temp_dir.h"
#include "ui/entry_editor.h"
#include "ui/info_dialog.h"
#include "ui/login_prompt.h"
#include "ui/main_window.h"
#include "ui/message_box.h"
#include "ui/settings_dialog.h"
#include "ui/upload_dialog.h"

class InteractiveWindows : public testing::Test {
 protected:
  void SetUp() override {
    StartDirectory = dir_.path();
    SetCredentialStore(std::make_unique<MemoryCredentialStore>());
    MessageBoxes::SetRecorder([this](const ShownMessage& m) { messages_.push_back(m); });
  }
  void TearDown() override {
    MessageBoxes::SetRecorder(nullptr);
    SetCredentialStore(nullptr);
  }

  // Creates the windows; a configuration written before is read now.
  void Open() {
    main_ = std::make_unique<TForm2>();
    editor_ = std::make_unique<TForm3>();
    upload_ = std::make_unique<TForm4>();
    prompt_ = std::make_unique<TForm5>();
    settings_ = std::make_unique<TSelvaronEinstellungenDlg>();
    info_ = std::make_unique<TSelvaronInfoDlg>();
    main_->show();
  }

  QTreeWidget& rows() { return *main_->ListView1; }
  // Each row as "file|directory|x" (ticked) or "file|directory|-".
  std::vector<std::string> RowTexts() {
    std::vector<std::string> texts;
    for (int i = 0; i < rows().topLevelItemCount(); ++i) {
      const QTreeWidgetItem* row = rows().topLevelItem(i);
      texts.push_back((row->text(0) + u'|' + row->text(1) + u'|' +
                       (row->checkState(0) == Qt::Checked ? u'x' : u'-'))
                          .toStdString());
    }
    return texts;
  }

  TempDir dir_;
  std::vector<ShownMessage> messages_;
  std::unique_ptr<TForm2> main_;
  std::unique_ptr<TForm3> editor_;
  std::unique_ptr<TForm4> upload_;
  std::unique_ptr<TForm5> prompt_;
  std::unique_ptr<TSelvaronEinstellungenDlg> settings_;
  std::unique_ptr<TSelvaronInfoDlg> info_;
};

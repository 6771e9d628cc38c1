/*
 * Runs the program from its arguments to its exit code. RunProgram notes the start directory, lets
 * ChooseStart pick the mode and answers batch, help, version and usage errors at once. For the two
 * windowed modes it checks for a display, builds the application object, and has RunInteractive or
 * RunUploadOnly create the forms and enter the event loop. The forms are reached through global
 * pointers, which DestroyForms deletes after the loop.
 */
#include "app/program_entry.h"

#include <cstdio>

#include "app/batch_options.h"
#include "app/batch_run.h"
#include "app/command_line.h"
#include "app/terminal_text.h"

#include "model/config_data.h"
#include "model/config_file.h"
#include "platform/file_system.h"
#include "ui/application.h"
#include "ui/entry_editor.h"
#include "ui/info_dialog.h"
#include "ui/login_prompt.h"
#include "ui/main_window.h"
#include "ui/message_box.h"
#include "ui/settings_dialog.h"
#include "ui/upload_dialog.h"

namespace {

const QString kTitle = QStringLiteral("FTP-Selvaron");
const QString kErrorCaption = QStringLiteral("Fehler");

void RunInteractive(TApplication& app) {
  app.Initialize();
  app.SetTitle(kTitle);
  app.CreateForm<TForm2>();
  app.CreateForm<TForm3>();
  app.CreateForm<TForm4>();
  app.CreateForm<TForm5>();
  app.CreateForm<TSelvaronEinstellungenDlg>();
  app.CreateForm<TSelvaronInfoDlg>();
  app.Run();
}

void RunUploadOnly(TApplication& app, const std::string& file_name, CONFIG_HEADER& settings, CONFIG_LIST& list) {
  // A relative name is taken from the directory noted at the start of RunProgram, so
  // StartDirectory must be set before this call.
  if (!ReadConfigFile(ResolveAgainst(StartDirectory, file_name), settings, list)) {
    MessageBoxes::ShowSystemModal(QStringLiteral("Config-Datei nicht gefunden!"), kErrorCaption);
    return;
  }
  // Both checks return before any form is created, so an unusable list ends the run after its
  // message box.
  if (CountMarked(list) == 0) {
    MessageBoxes::ShowSystemModal(QStringLiteral("Keine Dateien zum Upload markiert!"), kErrorCaption);
    return;
  }
  app.Initialize();
  app.SetTitle(kTitle);
  auto* upload = app.CreateForm<TForm4>();
  app.CreateForm<TForm5>();
  app.CreateForm<TSelvaronEinstellungenDlg>();
  app.CreateForm<TSelvaronInfoDlg>();
  // The dialog's constructor clears both references, so they are set after it.
  upload->Settings = &settings;
  // The dialog gets pointers to RunProgram's own locals, not copies; they are declared before the
  // application object there and so outlive it and the forms.
  upload->List = &list;
  app.Run();
}

void DestroyForms() {
  // Deleting a null pointer does nothing, which matters for Form2 and Form3: the upload-only mode
  // does not create them.
  delete Form2;
  delete Form3;
  delete Form4;
  delete Form5;
  delete SelvaronEinstellungenDlg;
  delete SelvaronInfoDlg;
}

}  // namespace

int RunProgram(int argc, char** argv) {
  CONFIG_HEADER settings{};
  CONFIG_LIST list;
  StartDirectory = GetCurrentDir();
  // Everything but the two windowed modes is answered without a display:
  // the widget application is built only for those.
  const StartChoice start = ChooseStart(argc, argv);
  switch (start.mode) {
    case StartMode::kBatch:
      return RunBatchProgram(argc, argv);
    case StartMode::kHelp:
      std::fputs(ProgramHelp().c_str(), stdout);
      return 0;
    case StartMode::kVersion:
      std::fputs(VersionLine().c_str(), stdout);
      return 0;
    case StartMode::kUsageError:
      PrintNote(stderr, start.text);
      std::fputs(ProgramUsage().c_str(), stderr);
      return kBatchExitCouldNotRun;
    case StartMode::kInteractive:
    case StartMode::kUploadOnly:
      break;
  }
  if (!DisplayReachable()) {
    std::fputs(NoDisplayLine().c_str(), stderr);
    return kBatchExitCouldNotRun;
  }

  // Qt reads options such as -style from its own argument list; handing it
  // only the program name keeps every word of a file name ours.
  int qt_argc = 1;
  // Declared before app, like qt_argc, because Qt keeps using both for as long as the application
  // object lives.
  char* qt_argv[] = {argv[0], nullptr};
  TApplication app(qt_argc, qt_argv);
  try {
    if (start.mode == StartMode::kInteractive)
      RunInteractive(app);
    else
      RunUploadOnly(app, start.text, settings, list);
  } catch (const std::exception& e) {
    app.ShowException(e);
  }
  // Runs after a caught exception too, and while app still exists, since app is destroyed only on
  // return.
  DestroyForms();
  // The windowed modes end with 0 even after an error shown in a message box or a reported
  // exception.
  return 0;
}

// The batch mode from the command line: options, the application object
// (Qt Core only), the configuration file, the password, then the run.
#include <unistd.h>

#include <QCoreApplication>
#include <iostream>
#include <memory>
#include <vector>

#include "app/batch_run.h"
#include "model/config_file.h"
#include "model/text_field.h"
#include "platform/credential_store.h"

namespace {

bool ReadPasswordLine(std::string& password) {
  if (!std::getline(std::cin, password) && password.empty()) return false;
  if (!password.empty() && password.back() == '\r') password.pop_back();
  return true;
}

}  // namespace

int RunBatchProgram(int argc, char** argv) {
  std::vector<std::string> args(argv + 2, argv + argc);
  BatchOptions options;
  std::string error;
  if (!ParseBatchOptions(args, options, error)) {
    std::fprintf(stderr, "selvaron: %s\n\n%s", error.c_str(), BatchUsage().c_str());
    return kBatchExitCouldNotRun;
  }
  if (options.help) {
    std::fputs(BatchUsage().c_str(), stdout);
    return kBatchExitOk;
  }
  // No window and no display: the client and the model need only Qt Core.
  int qt_argc = 1;
  char* qt_argv[] = {argv[0], nullptr};
  QCoreApplication app(qt_argc, qt_argv);

  std::string password;
  if (options.password_stdin) {
    if (!ReadPasswordLine(password)) {
      std::fputs("selvaron: --password-stdin: no password on standard input\n", stderr);
      return kBatchExitCouldNotRun;
    }
    // The keyring is not asked: the password given is the one to use.
    SetCredentialStore(std::make_unique<MemoryCredentialStore>());
  }

  CONFIG_HEADER settings{};
  CONFIG_LIST list;
  const std::string path = options.config_file[0] == '/' ? options.config_file
                                                         : StartDirectory + "/" + options.config_file;
  if (!ReadConfigFile(path, settings, list)) {
    std::fprintf(stderr, "selvaron: %s: Config-Datei nicht gefunden!\n", options.config_file.c_str());
    return kBatchExitCouldNotRun;
  }
  if (CountMarked(list) == 0) {
    std::fprintf(stderr, "selvaron: %s: Keine Dateien zum Upload markiert!\n", options.config_file.c_str());
    return kBatchExitCouldNotRun;
  }
  if (options.password_stdin) {
    if (password.size() >= sizeof settings.password) {
      std::fputs("selvaron: the password is too long\n", stderr);
      return kBatchExitCouldNotRun;
    }
    SetFieldText(settings.password, password);
  }
  if (FieldEmpty(settings.user)) {
    std::fprintf(stderr, "selvaron: %s names no user\n", options.config_file.c_str());
    return kBatchExitCouldNotRun;
  }
  if (FieldEmpty(settings.password)) {
    std::fprintf(stderr,
                 "selvaron: no password for %s: the keyring holds none; give it with --password-stdin\n",
                 options.config_file.c_str());
    return kBatchExitCouldNotRun;
  }
  BatchStreams streams;
  streams.progress = ::isatty(STDERR_FILENO) == 1;
  return RunBatchUpload(options, settings, list, streams);
}

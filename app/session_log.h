#pragma once
// The transcript of a batch run kept in a file (--log): every line the
// clients display (commands, replies, what they noticed; passwords come
// masked) with the number of its connection, and the run's own lines. It is
// appended to, and each line is written through at once, so a run that dies
// still leaves what happened up to then for the next morning.
#include <cstdio>
#include <memory>
#include <string>

class SessionLog {
 public:
  // Opens `path` for appending (created readable by the owner only, since
  // the transcript names the user and the files); false with `error` set.
  bool Open(const std::string& path, std::string& error);
  bool IsOpen() const { return file_ != nullptr; }

  // "TIME #N LINE": a line of connection `number`.
  void Connection(int number, const std::string& line);
  // "TIME LINE": a line of the run itself.
  void Run(const std::string& line);

 private:
  void Write(const std::string& marker, const std::string& line);
  std::unique_ptr<FILE, int (*)(FILE*)> file_{nullptr, &std::fclose};
};

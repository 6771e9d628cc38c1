// Any bytes as a known_hosts file, which others may have written: the
// reader must stay inside the bytes, and a key line it reads for a plain
// name must make that key known (or revoked) for the name.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "sftp/host_keys.h"
#include "sftp/known_host_line.h"

namespace {

// The input as a file, written once per input and only when a line needs it.
class InputFile {
 public:
  InputFile(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  const std::string& path() {
    static const std::string path = "/tmp/selvaron-known-hosts-fuzz-" + std::to_string(::getpid());
    if (!written_) {
      if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data_, 1, size_, f);
        std::fclose(f);
      }
      written_ = true;
    }
    return path;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  bool written_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  InputFile file(data, size);
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::optional<KnownHostLine> line = ParseKnownHostLine(std::string_view(text).substr(start, end - start));
    start = end + 1;
    if (!line) continue;
    (void)HostFieldNames(line->hosts, "[h.example]:2222");
    const bool plain = line->hosts.find_first_of("*?!,|") == std::string::npos;
    if (line->marker != KnownHostMarker::kNone || !plain || !HostFieldNames(line->hosts, line->hosts)) continue;
    const HostKeyVerdict verdict = CheckHostKey({file.path()}, line->hosts, line->key_blob);
    if (verdict != HostKeyVerdict::kKnown && verdict != HostKeyVerdict::kRevoked) __builtin_trap();
    if (KnownHostKeyTypes({file.path()}, line->hosts).empty()) __builtin_trap();
  }
  return 0;
}

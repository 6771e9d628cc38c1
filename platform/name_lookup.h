#pragma once
// Background name lookup for TWSocket (IPv4 and IPv6 addresses): glibc's getaddrinfo_a does the
// work on its own helper thread; the completion wakes this thread's Qt event
// loop through an eventfd watched by a QSocketNotifier, and the callback runs
// on the thread that started the lookup. No threads of our own.
#include <functional>
#include <memory>
#include <string>
#include <vector>

class NameLookup {
 public:
  // error: 0 or a Winsock number (11001 host not found, ...); addresses: on
  // success the numeric addresses of either family, at least one, in the
  // order the system's address selection prefers.
  using Done = std::function<void(int error, const std::vector<std::string>& addresses)>;

  NameLookup();
  ~NameLookup();  // abandons a running lookup without calling back
  NameLookup(const NameLookup&) = delete;
  NameLookup& operator=(const NameLookup&) = delete;

  // Starts a lookup; a running one is abandoned first. Returns 0, or the
  // Winsock number when the lookup cannot be started (no callback then).
  // The callback never runs inside Start.
  int Start(const std::string& host, Done done);
  // Abandons the running lookup: its result, when it comes, is dropped.
  void Abandon();
  bool Running() const;

  struct Request;  // shared with the completion path
  // Completion path only: the request has finished and is about to be freed.
  void Forget(Request* r) {
    if (current_ == r) current_ = nullptr;
  }

 private:
  Request* current_ = nullptr;
};

// Resolves synchronously to the first IPv4 address (a SOCKS server, a SOCKS 4
// target). Returns 0 or a Winsock number.
int ResolveHostBlocking(const std::string& host, std::string& dotted);
// Resolves synchronously to every address of either family (a target given by
// name at Connect time); a numeric address stands for itself. Returns 0 or a
// Winsock number.
int ResolveAllBlocking(const std::string& host, std::vector<std::string>& addresses);

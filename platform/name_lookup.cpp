#include "platform/name_lookup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <atomic>
#include <cstring>
#include <algorithm>
#include <list>

#include "platform/address_list.h"
#include "platform/wsocket_errors.h"

struct NameLookup::Request {
  std::string host;
  addrinfo hints{};
  gaicb cb{};
  std::atomic<bool> done{false};
  int wake_fd = -1;      // the thread's eventfd, read only by the glibc helper
  NameLookup* owner;     // null once abandoned; touched on the owning thread only
  NameLookup::Done callback;
};

namespace {

std::vector<std::string> AllAddresses(const addrinfo* list) {
  std::vector<std::string> addresses;
  for (const addrinfo* a = list; a; a = a->ai_next) {
    if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
    sockaddr_storage storage{};
    std::memcpy(&storage, a->ai_addr, std::min<size_t>(a->ai_addrlen, sizeof storage));
    addresses.push_back(AddressText(storage));
  }
  return addresses;
}

// getaddrinfo for one family (or AF_UNSPEC), the addresses in the system's
// order. Returns 0 or a Winsock number.
int LookUpBlocking(const std::string& host, int family, std::vector<std::string>& addresses) {
  addrinfo hints{};
  hints.ai_family = family;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &result);
  if (rc != 0) return wsock::WinsockErrorFromGai(rc);
  addresses = AllAddresses(result);
  freeaddrinfo(result);
  return addresses.empty() ? wsock::kWSANO_DATA : 0;
}

// One per thread that starts lookups; lives until the process ends (the glibc
// helper thread may still write to its eventfd after every socket is gone).
class LookupHub {
 public:
  LookupHub() {
    fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd_ >= 0) {
      notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read);
      QObject::connect(notifier_, &QSocketNotifier::activated, [this] { Collect(); });
    }
  }
  int fd() const { return fd_; }
  void Add(NameLookup::Request* r) { pending_.push_back(r); }
  void Remove(NameLookup::Request* r) { pending_.remove(r); }

 private:
  void Collect() {
    uint64_t count;
    while (read(fd_, &count, sizeof count) > 0) {
    }
    // Take the finished requests out first: a callback may start new lookups.
    std::list<NameLookup::Request*> finished;
    for (auto it = pending_.begin(); it != pending_.end();) {
      if ((*it)->done.load(std::memory_order_acquire)) {
        finished.push_back(*it);
        it = pending_.erase(it);
      } else {
        ++it;
      }
    }
    // Callbacks may abandon later requests of the same batch (owner reset to
    // null), so look at the owner just before each call.
    for (NameLookup::Request* r : finished) {
      int gai = gai_error(&r->cb);
      int error = wsock::WinsockErrorFromGai(gai);
      std::vector<std::string> addresses;
      if (gai == 0) {
        addresses = AllAddresses(r->cb.ar_result);
        if (addresses.empty()) error = wsock::kWSANO_DATA;
      }
      if (r->cb.ar_result) freeaddrinfo(r->cb.ar_result);
      NameLookup* owner = r->owner;
      NameLookup::Done callback = std::move(r->callback);
      if (owner) owner->Forget(r);
      delete r;
      if (owner && callback) callback(error, addresses);
    }
  }

  int fd_ = -1;
  QSocketNotifier* notifier_ = nullptr;
  std::list<NameLookup::Request*> pending_;
};

thread_local LookupHub* t_hub = nullptr;

LookupHub* Hub() {
  if (!t_hub) t_hub = new LookupHub();  // intentionally never freed
  return t_hub;
}

void Notify(sigval value) {
  // Runs on glibc's helper thread: read the fd before publishing `done`; the
  // request may be freed by the owning thread right after the store.
  auto* r = static_cast<NameLookup::Request*>(value.sival_ptr);
  int fd = r->wake_fd;
  r->done.store(true, std::memory_order_release);
  uint64_t one = 1;
  ssize_t ignored = write(fd, &one, sizeof one);
  (void)ignored;
}

}  // namespace

NameLookup::NameLookup() = default;

NameLookup::~NameLookup() { Abandon(); }

bool NameLookup::Running() const { return current_ != nullptr; }

void NameLookup::Abandon() {
  if (!current_) return;
  Request* r = current_;
  current_ = nullptr;
  if (gai_cancel(&r->cb) == EAI_CANCELED) {
    // Taken off glibc's queue before it started: no notification will come.
    Hub()->Remove(r);
    delete r;
    return;
  }
  // glibc is working on it (or has finished); the hub frees it once the
  // completion notice has arrived.
  r->owner = nullptr;
  r->callback = nullptr;
}

int NameLookup::Start(const std::string& host, Done done) {
  Abandon();
  LookupHub* hub = Hub();
  if (hub->fd() < 0) return wsock::kWSAENOBUFS;
  auto* r = new Request();
  r->host = host;
  r->hints.ai_family = AF_UNSPEC;
  r->hints.ai_socktype = SOCK_STREAM;
  r->cb.ar_name = r->host.c_str();
  r->cb.ar_request = &r->hints;
  r->wake_fd = hub->fd();
  r->owner = this;
  r->callback = std::move(done);
  sigevent ev{};
  ev.sigev_notify = SIGEV_THREAD;
  ev.sigev_value.sival_ptr = r;
  ev.sigev_notify_function = Notify;
  gaicb* list[1] = {&r->cb};
  int rc = getaddrinfo_a(GAI_NOWAIT, list, 1, &ev);
  if (rc != 0) {
    delete r;
    return wsock::WinsockErrorFromGai(rc);
  }
  hub->Add(r);
  current_ = r;
  return 0;
}

int ResolveHostBlocking(const std::string& host, std::string& dotted) {
  in_addr a{};
  if (inet_pton(AF_INET, host.c_str(), &a) == 1) {
    dotted = host;
    return 0;
  }
  std::vector<std::string> addresses;
  const int rc = LookUpBlocking(host, AF_INET, addresses);
  if (rc == 0) dotted = addresses.front();
  return rc;
}

int ResolveAllBlocking(const std::string& host, std::vector<std::string>& addresses) {
  if (IsNumericAddress(host)) {
    addresses = {host};
    return 0;
  }
  return LookUpBlocking(host, AF_UNSPEC, addresses);
}

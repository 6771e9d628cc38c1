#include "platform/keep_alive.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>

namespace {

int SetIntOption(int fd, int level, int option, int value) {
  return setsockopt(fd, level, option, &value, sizeof value) == 0 ? 0 : errno;
}

}  // namespace

int ApplyKeepAlive(int fd, const KeepAliveSetting& setting) {
  if (!setting.Enabled()) return SetIntOption(fd, SOL_SOCKET, SO_KEEPALIVE, 0);
  // The timings go first: once keep-alive is on, the kernel's default of two
  // hours of silence would otherwise apply until they are set.
  if (int e = SetIntOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, setting.idle_seconds)) return e;
  if (setting.interval_seconds > 0)
    if (int e = SetIntOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, setting.interval_seconds)) return e;
  if (setting.probes > 0)
    if (int e = SetIntOption(fd, IPPROTO_TCP, TCP_KEEPCNT, setting.probes)) return e;
  return SetIntOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
}

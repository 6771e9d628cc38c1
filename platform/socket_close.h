#pragma once
// How a connection's descriptor is closed. Every close of TWSocket comes
// through one of these, so the linger rules live in one place:
//  - "linger on, 0 s" is the abortive close (RST): unsent bytes are dropped;
//  - any other setting closes gracefully and never blocks the thread, even
//    "linger on with a timeout", which the kernel would otherwise honour by
//    blocking close().
#include <cstddef>
#include <functional>
#include <string>

namespace socket_close {

// The most handed to send() at once, by the socket and by the background
// close alike, so one large queue cannot hold the thread.
constexpr size_t kMaxWriteChunk = 1 << 20;

// What the owner of a descriptor asks for.
enum class Manner {
  kAbortive,   // drop everything, reset the connection
  kImmediate,  // close() as it stands: a socket that never carried data
  kGraceful,   // queued bytes still go out, then FIN
};

// True when the descriptor's linger setting asks for the abortive close.
bool LingerIsAbortive(int fd);

// Takes what the peer still sends after our side has finished.
using Reader = std::function<void(const char* data, size_t length)>;

// Closes `fd` in the given manner. For kGraceful, `queued` from `offset` on
// are the bytes the owner had not yet handed to the kernel: they are sent in
// the background before the sending side is shut down, unless the linger
// setting asks for the abortive close, which drops them; queued or not, the
// descriptor is closed only once the peer has acknowledged what the kernel
// holds. With a `reader`, the connection then stays open for what the peer
// still sends, until it closes: a TLS peer answers our close_notify and may
// send session tickets first. The peer gets a few seconds for that once it
// has acknowledged everything; the close is reset only when nothing moved
// for `idle_limit_ms` (0 or less: two minutes).
void Close(int fd, Manner manner, std::string queued = {}, size_t offset = 0, Reader reader = {},
           int idle_limit_ms = 0);

// How many closes still run in the background. They stay known to the
// program, not leaked: a test (or an owner about to end) can wait for them.
size_t ClosesInBackground();

// Reads and drops what the peer sent and nobody will read, so that close()
// sends FIN rather than RST (a RST could destroy our own bytes in flight).
void DrainReceived(int fd);

}  // namespace socket_close

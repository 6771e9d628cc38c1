#pragma once
// A TCP relay on 127.0.0.1 that forwards every connection it accepts to one
// target and keeps every byte that crosses it, so a test can show what a
// client sent in clear on its control connection (no USER, no PASS, no
// password before the TLS handshake). It runs in a thread of its own, so it
// needs no event loop and works beside a blocking client; the destructor
// stops it and closes every connection, whatever state they are in.
//
// An FTP server's passive replies name its own port, so data connections
// go around the relay; only the control connection passes through it.
//
//   RecordingRelay relay("127.0.0.1", server.port());
//   ... connect the client to 127.0.0.1:relay.port() ...
//   EXPECT_FALSE(relay.ClientSent(server.password()));
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class RecordingRelay {
 public:
  // What crossed one relayed connection, in arrival order per direction.
  struct Traffic {
    std::string from_client;
    std::string from_server;
    bool closed = false;  // both sides have gone
  };

  // Throws std::runtime_error when it cannot listen. The target (an IPv4 or
  // IPv6 literal) is connected to for each accepted connection; a refused
  // target closes the accepted connection.
  RecordingRelay(const std::string& target_host, uint16_t target_port);
  ~RecordingRelay();
  RecordingRelay(const RecordingRelay&) = delete;
  RecordingRelay& operator=(const RecordingRelay&) = delete;

  uint16_t port() const { return port_; }
  // A copy of each connection's traffic so far, in the order accepted.
  std::vector<Traffic> Connections() const;
  // Whether the client side of any connection has sent these bytes.
  bool ClientSent(const std::string& bytes) const;

 private:
  struct State;
  uint16_t port_ = 0;
  std::unique_ptr<State> state_;
};

#pragma once
// A relay between an FTP client and a server that behaves as the home or
// office router a user sits behind. It runs on a thread of its own, so a
// client blocked in its own event loop cannot stall it.
//
// What it does to the control connections it relays:
//  - Idle limit: a connection that carried no packet either way (keep-alive
//    probes count, as they do for a router) for longer than the limit is
//    forgotten. From then on nothing passes in either direction and neither
//    end is told, exactly as a router that dropped the entry from its table.
//  - Blocked active mode: the server's connections back to the client are
//    refused. Every PORT and EPRT the client sends is rewritten to name a
//    port on the loopback address where nothing listens, so the server's
//    connect fails as one blocked by the router would.
// Data connections do not pass through it: in passive mode the client
// connects to the control connection's address, which on loopback is the
// server's own.
//
//   NatRelay relay({.server_host = "127.0.0.1", .server_port = server.port(), .idle_limit_ms = 2000});
//   client.SetHostName(relay.host()); client.SetPort(std::to_string(relay.port()));
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

struct NatRelayOptions {
  std::string server_host = "127.0.0.1";  // numeric; the relay listens on the loopback of its family
  uint16_t server_port = 0;
  std::optional<int> idle_limit_ms{};  // none: connections are never forgotten
  bool block_active = false;
};

class NatRelay {
 public:
  // Throws std::runtime_error when it cannot listen.
  explicit NatRelay(NatRelayOptions options);
  ~NatRelay();
  NatRelay(const NatRelay&) = delete;
  NatRelay& operator=(const NatRelay&) = delete;

  std::string host() const;
  uint16_t port() const { return port_; }
  // Connections forgotten for being idle, and PORT or EPRT commands
  // rewritten, so far.
  int forgotten() const { return forgotten_; }
  int rewritten() const { return rewritten_; }

 private:
  class Loop;
  NatRelayOptions options_;
  uint16_t port_ = 0;
  std::atomic<int> forgotten_{0};
  std::atomic<int> rewritten_{0};
  std::atomic<bool> stop_{false};
  std::unique_ptr<Loop> loop_;
  std::thread thread_;
};

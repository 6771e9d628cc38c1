#pragma once
// TCP keep-alive for a connection that may stay silent for a long time. A
// router that translates addresses forgets a connection it has not seen a
// packet of for a while (often a few minutes); a probe every so often keeps
// it in the router's table, and tells a dead peer from a quiet one.
struct KeepAliveSetting {
  int idle_seconds = 0;      // silence before the first probe; 0 or less: keep-alive off
  int interval_seconds = 0;  // between unanswered probes
  int probes = 0;            // unanswered probes before the connection counts as dead

  bool Enabled() const { return idle_seconds > 0; }
  // Probes every `seconds` of silence, in step with the first probe.
  static KeepAliveSetting Every(int seconds, int probes) { return {seconds, seconds, probes}; }
};

// Applies `setting` to the descriptor (switching keep-alive off when it is
// not enabled). Returns 0 or the errno of the option that failed.
int ApplyKeepAlive(int fd, const KeepAliveSetting& setting);

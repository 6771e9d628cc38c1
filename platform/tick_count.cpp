/*
 * Supplies the millisecond tick from g_source when one is set, otherwise from the steady clock,
 * which clock changes do not move.
 */
#include "platform/tick_count.h"

#include <chrono>

namespace {

TickSource g_source = nullptr;

}  // namespace

uint32_t SystemTickCount() {
  const auto since_boot = std::chrono::steady_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_boot).count();
  // 4294967296 ms becomes 0.
  return static_cast<uint32_t>(ms);  // truncation is the intended wrap
}

uint32_t GetTickCount() { return g_source ? g_source() : SystemTickCount(); }

void SetTickSource(TickSource source) { g_source = source; }

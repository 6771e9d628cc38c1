#pragma once
// The settings record: byte for byte the 776-byte head of the configuration
// file. All numbers in the file are little-endian; the record is read and
// written as one block, which the assertions below make safe.
#include <bit>
#include <cstddef>
#include <cstdint>

struct CONFIG_HEADER {
  uint8_t marker;          // format marker, always 1 in a valid file
  char user[256];          // FTP user name
  char password[256];      // zero in every file written; the store holds it
  char server[256];        // FTP host name, or host:port
  uint8_t password_saved;  // settings last confirmed with a non-empty password;
                           // with an empty password field: one is stored but
                           // could not be looked up this run
  uint8_t reserved[2];     // kept as read
  uint32_t count;          // number of entry records that follow
};
static_assert(std::endian::native == std::endian::little,
              "the record is the file's little-endian head; a big-endian build needs byte swapping");
static_assert(sizeof(CONFIG_HEADER) == 776);
static_assert(offsetof(CONFIG_HEADER, user) == 1);
static_assert(offsetof(CONFIG_HEADER, password) == 257);
static_assert(offsetof(CONFIG_HEADER, server) == 513);
static_assert(offsetof(CONFIG_HEADER, password_saved) == 769);
static_assert(offsetof(CONFIG_HEADER, reserved) == 770);
static_assert(offsetof(CONFIG_HEADER, count) == 772);

constexpr uint8_t kConfigMarker = 1;

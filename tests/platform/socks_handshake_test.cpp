// The SOCKS state machine on its own: the exact bytes of each request and the
// mapping of server replies to error numbers.
#include "platform/socks_handshake.h"

#include <gtest/gtest.h>

#include "platform/wsocket_errors.h"

using S = SocksHandshake::Status;

namespace {
// Appending one value at a time keeps zero bytes, which would end a C string, and the cast admits
// values such as 0xff.
std::string Bytes(std::initializer_list<int> v) {
  std::string s;
  for (int c : v) s.push_back(static_cast<char>(c));
  return s;
}
}  // namespace

// The eight-byte reply arrives in two halves. The grant code 90 is already in the first, yet the
// handshake must go on until Wanted() has counted down from 8 through 4 to nothing.
TEST(SocksHandshake, Socks4RequestAndGrant) {
  SocksHandshake h("4", true, "bob", "", "10.1.2.3", 21);
  auto r = h.Begin();
  ASSERT_EQ(r.status, S::kContinue);
  // Version 4, command 1 (connect), port 21 high byte first, the four address bytes, then the user
  // name ended by a zero.
  EXPECT_EQ(r.send, Bytes({4, 1, 0, 21, 10, 1, 2, 3, 'b', 'o', 'b', 0}));
  EXPECT_EQ(h.Wanted(), 8u);
  r = h.Feed(Bytes({0, 90, 0, 0}).data(), 4);
  EXPECT_EQ(r.status, S::kContinue);
  EXPECT_EQ(h.Wanted(), 4u);
  r = h.Feed(Bytes({0, 0, 0, 0}).data(), 4);
  EXPECT_EQ(r.status, S::kDone);
}

TEST(SocksHandshake, Socks4RefusesNameAnd4ASendsIt) {
  SocksHandshake h4("4", false, "", "", "ftp.example.org", 21);
  EXPECT_EQ(h4.Begin().status, S::kFailed);
  SocksHandshake h("4A", false, "", "", "ftp.example.org", 21);
  auto r = h.Begin();
  EXPECT_EQ(r.send, Bytes({4, 1, 0, 21, 0, 0, 0, 1, 0}) + "ftp.example.org" + std::string(1, '\0'));
  r = h.Feed(Bytes({0, 91, 0, 0, 0, 0, 0, 0}).data(), 8);
  EXPECT_EQ(r.status, S::kFailed);
  EXPECT_EQ(r.error, wsock::kSocksRejectedOrFailed);
}

TEST(SocksHandshake, Socks5WithPasswordAndDomainReply) {
  SocksHandshake h("5", true, "u", "pw", "127.0.0.1", 2121);
  auto r = h.Begin();
  // Two methods are offered: 0 for no authentication and 2 for user name and password.
  EXPECT_EQ(r.send, Bytes({5, 2, 0, 2}));
  r = h.Feed(Bytes({5, 2}).data(), 2);
  EXPECT_EQ(r.send, Bytes({1, 1, 'u', 2, 'p', 'w'}));
  r = h.Feed(Bytes({1, 0}).data(), 2);
  // The port goes out high byte first: 2121 is 8 * 256 + 73.
  EXPECT_EQ(r.send, Bytes({5, 1, 0, 1, 127, 0, 0, 1, 2121 >> 8, 2121 & 255}));
  // Address type 3 is a name, so its length byte must be read before the rest can be sized: length
  // 3 then asks for 3 + 2 port bytes, 5 in all.
  r = h.Feed(Bytes({5, 0, 0, 3}).data(), 4);
  EXPECT_EQ(h.Wanted(), 1u);
  r = h.Feed(Bytes({3}).data(), 1);
  EXPECT_EQ(h.Wanted(), 5u);
  r = h.Feed("abc\x01\x02", 5);
  EXPECT_EQ(r.status, S::kDone);
}

TEST(SocksHandshake, Socks5Failures) {
  {
    SocksHandshake h("5", false, "", "", "127.0.0.1", 21);
    h.Begin();
    // Method 0xff is the server's answer that it accepts none of those offered.
    auto r = h.Feed(Bytes({5, 0xff}).data(), 2);
    EXPECT_EQ(r.error, wsock::kSocksAuthMethodError);
  }
  {
    SocksHandshake h("5", true, "u", "bad", "127.0.0.1", 21);
    h.Begin();
    h.Feed(Bytes({5, 2}).data(), 2);
    auto r = h.Feed(Bytes({1, 1}).data(), 2);
    EXPECT_EQ(r.error, wsock::kSocksAuthenticationFailed);
  }
  {
    SocksHandshake h("5", false, "", "", "127.0.0.1", 21);
    h.Begin();
    h.Feed(Bytes({5, 0}).data(), 2);
    // Reply code 5 means connection refused, and the error is expected from these four bytes,
    // before any bound address arrives.
    auto r = h.Feed(Bytes({5, 5, 0, 1}).data(), 4);
    EXPECT_EQ(r.error, wsock::kWSAECONNREFUSED);
  }
}

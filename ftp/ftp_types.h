#pragma once
// The FTP client's enumerations, sets and event types. The ordinals are part
// of the interface: callers store and compare them (the upload dialog relies on
// ftpPutAsync being 17), so every enumeration is a plain enum over 8 bits with
// its members written out in order.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>

#include "platform/tls_certificate.h"

class Exception;
class TCustomFtpCli;

// A set over the members of a plain enumeration, one bit per ordinal, held in
// `Storage` and restricted to the first `Count` ordinals.
template <typename Enum, typename Storage, int Count>
class TEnumSet {
 public:
  constexpr TEnumSet() = default;
  constexpr TEnumSet(std::initializer_list<Enum> members) {
    for (Enum m : members) Include(m);
  }
  static constexpr TEnumSet FromBits(Storage bits) {
    TEnumSet s;
    s.bits_ = static_cast<Storage>(bits & kMask);
    return s;
  }

  constexpr bool Contains(Enum m) const { return InRange(m) && (bits_ & Bit(m)) != 0; }
  constexpr void Include(Enum m) {
    if (InRange(m)) bits_ = static_cast<Storage>(bits_ | Bit(m));
  }
  constexpr void Exclude(Enum m) {
    if (InRange(m)) bits_ = static_cast<Storage>(bits_ & ~Bit(m));
  }
  constexpr bool Empty() const { return bits_ == 0; }
  constexpr Storage Bits() const { return bits_; }
  constexpr bool operator==(const TEnumSet&) const = default;

 private:
  static constexpr Storage kMask = static_cast<Storage>((uint64_t{1} << Count) - 1);
  static constexpr bool InRange(Enum m) { return static_cast<int>(m) >= 0 && static_cast<int>(m) < Count; }
  static constexpr Storage Bit(Enum m) { return static_cast<Storage>(Storage{1} << static_cast<int>(m)); }
  Storage bits_ = 0;
};

enum TFtpOption : uint8_t {
  ftpAcceptLF = 0,        // a lone line feed ends a reply line
  ftpNoAutoResumeAt = 1,  // REST does not take its offset from the local file
};
using TFtpOptions = TEnumSet<TFtpOption, uint8_t, 2>;

enum TFtpState : uint8_t {
  ftpNotConnected = 0,
  ftpReady = 1,
  ftpInternalReady = 2,
  ftpDnsLookup = 3,
  ftpConnected = 4,
  ftpAbort = 5,
  ftpInternalAbort = 6,
  ftpWaitingBanner = 7,
  ftpWaitingResponse = 8,
};

enum TFtpRequest : uint8_t {
  ftpNone = 0,
  ftpOpenAsync = 1,
  ftpUserAsync = 2,
  ftpPassAsync = 3,
  ftpCwdAsync = 4,
  ftpConnectAsync = 5,
  ftpReceiveAsync = 6,
  ftpDirAsync = 7,
  ftpLsAsync = 8,
  ftpPortAsync = 9,
  ftpGetAsync = 10,
  ftpDirectoryAsync = 11,
  ftpListAsync = 12,
  ftpSystemAsync = 13,
  ftpSystAsync = 14,
  ftpQuitAsync = 15,
  ftpSizeAsync = 16,
  ftpPutAsync = 17,
  ftpAppendAsync = 18,
  ftpFileSizeAsync = 19,
  ftpRqAbort = 20,
  ftpMkdAsync = 21,
  ftpRmdAsync = 22,
  ftpRenameAsync = 23,
  ftpDeleAsync = 24,
  ftpRenAsync = 25,
  ftpRenToAsync = 26,
  ftpRenFromAsync = 27,
  ftpDeleteAsync = 28,
  ftpMkdirAsync = 29,
  ftpRmdirAsync = 30,
  ftpPwdAsync = 31,
  ftpQuoteAsync = 32,
  ftpCDupAsync = 33,
  ftpDoQuoteAsync = 34,
  ftpTransmitAsync = 35,
  ftpTypeSetAsync = 36,
  ftpRestAsync = 37,
  ftpRestGetAsync = 38,
  ftpRestartGetAsync = 39,
  ftpRestPutAsync = 40,
  ftpRestartPutAsync = 41,
  ftpMdtmAsync = 42,
  ftpMfmtAsync = 43,
  ftpMdtmSetAsync = 44,
  ftpCommandsAsync = 45,
};

// Steps of a request sequence; also tells the reply handling which value a
// successful reply carries.
enum TFtpFct : uint8_t {
  ftpFctNone = 0,
  ftpFctOpen = 1,
  ftpFctUser = 2,
  ftpFctPass = 3,
  ftpFctCwd = 4,
  ftpFctSize = 5,
  ftpFctMkd = 6,
  ftpFctRmd = 7,
  ftpFctRenFrom = 8,
  ftpFctRenTo = 9,
  ftpFctGet = 10,
  ftpFctDir = 11,
  ftpFctQuit = 12,
  ftpFctSyst = 13,
  ftpFctDele = 14,
  ftpFctPwd = 15,
  ftpFctQuote = 16,
  ftpFctPut = 17,
  ftpFctTypeSet = 18,
  ftpFctRest = 19,
  ftpFctCDup = 20,
  ftpFctLs = 21,
  ftpFctAppend = 22,
  ftpFctPort = 23,
  ftpFctMdtm = 24,
  ftpFctMfmt = 25,
};
// Passed by value; bit n stands for ordinal n, 26 bits in all.
using TFtpFctSet = TEnumSet<TFtpFct, uint32_t, 26>;

enum TFtpShareMode : uint8_t {
  ftpShareCompat = 0,
  ftpShareExclusive = 1,
  ftpShareDenyWrite = 2,
  ftpShareDenyRead = 3,
  ftpShareDenyNone = 4,
};

enum TFtpDisplayFileMode : uint8_t {
  ftpLineByLine = 0,
  ftpBinary = 1,
};

enum TFtpConnectionType : uint8_t {
  ftpDirect = 0,
  ftpProxy = 1,
  ftpSocks4 = 2,
  ftpSocks4A = 3,
  ftpSocks5 = 4,
};

// The security of the connection to the server.
enum TFtpTlsMode : uint8_t {
  ftpTlsNone = 0,      // plain FTP
  ftpTlsExplicit = 1,  // AUTH TLS after the welcome, before the log-in
  ftpTlsImplicit = 2,  // TLS from the first byte (port 990)
};

// Member names for traces and test messages; "?" for a value outside the
// enumeration.
const char* FtpStateName(TFtpState state);
const char* FtpRequestName(TFtpRequest request);
const char* FtpFctName(TFtpFct step);

// Event types. Every handler gets the client first; parameters passed by
// reference may be changed by the handler.
using TNotifyEvent = std::function<void(TCustomFtpCli* Sender)>;
using TFtpDisplay = std::function<void(TCustomFtpCli* Sender, std::string& Msg)>;
using TFtpCommand = std::function<void(TCustomFtpCli* Sender, std::string& Cmd)>;
using TSessionConnected = std::function<void(TCustomFtpCli* Sender, uint16_t Error)>;
using TSessionClosed = std::function<void(TCustomFtpCli* Sender, uint16_t Error)>;
using TFtpRequestDone = std::function<void(TCustomFtpCli* Sender, TFtpRequest RqType, uint16_t Error)>;
// Count is 64-bit so that files of 2 GiB and more report true progress.
using TFtpProgress = std::function<void(TCustomFtpCli* Sender, int64_t Count, bool& Abort)>;
using TFtpReadyToTransmit = std::function<void(TCustomFtpCli* Sender, bool& bCancel)>;
// Asked for a server certificate the system's checks did not accept; Trust
// starts as kCancel, and stays so when nobody handles the event.
using TFtpCertificateCheck = std::function<void(TCustomFtpCli* Sender, const TlsCertificate& Certificate, TlsTrust& Trust)>;
using TBgExceptionEvent = std::function<void(TCustomFtpCli* Sender, Exception& E, bool& CanClose)>;

// A step or reply handler of the client: a parameterless member function,
// called through the virtual table so a derived class can replace it.
// nullptr is the empty handler.
using TFtpNextProc = void (TCustomFtpCli::*)();

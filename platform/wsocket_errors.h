#pragma once
// Winsock error numbering for the asynchronous socket (TWSocket): the mapping
// from POSIX errno and getaddrinfo() codes, the SOCKS failure codes, and the
// short English texts of WSocketErrorDesc (declared in wsocket.h).
#include <string>

namespace wsock {

// Winsock numbers used by the socket component.
constexpr int kWSAEINTR = 10004;
constexpr int kWSAEBADF = 10009;
constexpr int kWSAEACCES = 10013;
constexpr int kWSAEFAULT = 10014;
constexpr int kWSAEINVAL = 10022;
constexpr int kWSAEMFILE = 10024;
constexpr int kWSAEWOULDBLOCK = 10035;
constexpr int kWSAEINPROGRESS = 10036;
constexpr int kWSAEALREADY = 10037;
constexpr int kWSAENOTSOCK = 10038;
constexpr int kWSAEDESTADDRREQ = 10039;
constexpr int kWSAEMSGSIZE = 10040;
constexpr int kWSAEPROTOTYPE = 10041;
constexpr int kWSAENOPROTOOPT = 10042;
constexpr int kWSAEPROTONOSUPPORT = 10043;
constexpr int kWSAESOCKTNOSUPPORT = 10044;
constexpr int kWSAEOPNOTSUPP = 10045;
constexpr int kWSAEPFNOSUPPORT = 10046;
constexpr int kWSAEAFNOSUPPORT = 10047;
constexpr int kWSAEADDRINUSE = 10048;
constexpr int kWSAEADDRNOTAVAIL = 10049;
constexpr int kWSAENETDOWN = 10050;
constexpr int kWSAENETUNREACH = 10051;
constexpr int kWSAENETRESET = 10052;
constexpr int kWSAECONNABORTED = 10053;
constexpr int kWSAECONNRESET = 10054;
constexpr int kWSAENOBUFS = 10055;
constexpr int kWSAEISCONN = 10056;
constexpr int kWSAENOTCONN = 10057;
constexpr int kWSAESHUTDOWN = 10058;
constexpr int kWSAETIMEDOUT = 10060;
constexpr int kWSAECONNREFUSED = 10061;
constexpr int kWSAENAMETOOLONG = 10063;
constexpr int kWSAEHOSTDOWN = 10064;
constexpr int kWSAEHOSTUNREACH = 10065;
constexpr int kWSAHOST_NOT_FOUND = 11001;
constexpr int kWSATRY_AGAIN = 11002;
constexpr int kWSANO_RECOVERY = 11003;
constexpr int kWSANO_DATA = 11004;

// SOCKS failures that have no Winsock equivalent, in a range of their own
// above every Winsock number. SOCKS replies that do have one use it: network
// unreachable 10051, host unreachable 10065, connection refused 10061,
// TTL expired 10060.
constexpr int kSocksProtocolError = 20000;        // malformed or unexpected reply
constexpr int kSocksVersionError = 20001;         // server speaks another version
constexpr int kSocksAuthMethodError = 20002;      // no acceptable auth method
constexpr int kSocksGeneralFailure = 20003;       // SOCKS5 reply 1
constexpr int kSocksConnectionNotAllowed = 20004; // SOCKS5 reply 2
constexpr int kSocksUnknownCommand = 20009;       // SOCKS5 reply 7
constexpr int kSocksUnknownAddressType = 20010;   // SOCKS5 reply 8
constexpr int kSocksRejectedOrFailed = 20011;     // SOCKS4 reply 91
constexpr int kSocksNoIdentdRunning = 20012;      // SOCKS4 reply 92
constexpr int kSocksIdentdUserMismatch = 20013;   // SOCKS4 reply 93
constexpr int kSocksAuthenticationFailed = 20014; // RFC 1929 status not 0

// TLS failures, above the SOCKS range. A certificate the client refused is
// the client's verdict, so it has a number of its own.
constexpr int kTlsHandshakeFailed = 20100;    // no TLS session came about
constexpr int kTlsTruncated = 20101;          // the peer ended TCP without close_notify
constexpr int kTlsFailed = 20102;             // a bad record after the handshake
constexpr int kTlsCertificateRejected = 20103; // the certificate was not trusted

// errno -> Winsock number (0 stays 0; EPIPE gives 10054 as Winsock reports a
// send on a reset connection; an errno without equivalent gives 10022).
int WinsockErrorFromErrno(int err);
// getaddrinfo() result -> Winsock number (EAI_NONAME -> 11001, ...).
int WinsockErrorFromGai(int gai_error);

// "<text> (Winsock error #N)", the form every socket failure is shown in;
// without `text`, the error's own short text (WSocketErrorDesc).
std::string NumberedErrorText(int error, const std::string& text = std::string());

}  // namespace wsock

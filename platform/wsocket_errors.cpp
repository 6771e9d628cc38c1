/*
 * Translates failures of system calls and name lookups into the Winsock numbers TWSocket reports,
 * and turns those numbers into English text. An errno value or a getaddrinfo result goes through
 * its own translator first; the number that comes out is what events and exceptions carry, and the
 * text is looked up from it only when a message is built. Numbers for SOCKS and TLS failures enter
 * at that last step, since neither translator yields them. The functions share no state, so they
 * can be called in any order.
 */
#include "platform/wsocket_errors.h"

#include <netdb.h>

#include <cerrno>

#include "platform/wsocket.h"

namespace wsock {

// Takes errno by value, so the caller must read it right after the failing call, before another
// call can overwrite it. Zero stays zero and every other input gives a nonzero number, so a test
// such as `error != 0` in ConnectDone cannot mistake an unlisted failure for success.
int WinsockErrorFromErrno(int err) {
  switch (err) {
    case 0: return 0;
    case EINTR: return kWSAEINTR;
    case EBADF: return kWSAEBADF;
    case EACCES: case EPERM: return kWSAEACCES;
    case EFAULT: return kWSAEFAULT;
    case EINVAL: return kWSAEINVAL;
    case EMFILE: case ENFILE: return kWSAEMFILE;
#if EAGAIN != EWOULDBLOCK
    // On Linux both names have the same value, and a second case label with that value would not
    // compile.
    case EAGAIN:
#endif
    case EWOULDBLOCK: return kWSAEWOULDBLOCK;
    case EINPROGRESS: return kWSAEINPROGRESS;
    case EALREADY: return kWSAEALREADY;
    case ENOTSOCK: return kWSAENOTSOCK;
    case EDESTADDRREQ: return kWSAEDESTADDRREQ;
    case EMSGSIZE: return kWSAEMSGSIZE;
    case EPROTOTYPE: return kWSAEPROTOTYPE;
    case ENOPROTOOPT: return kWSAENOPROTOOPT;
    case EPROTONOSUPPORT: return kWSAEPROTONOSUPPORT;
    case ESOCKTNOSUPPORT: return kWSAESOCKTNOSUPPORT;
    case EOPNOTSUPP: return kWSAEOPNOTSUPP;
    case EPFNOSUPPORT: return kWSAEPFNOSUPPORT;
    case EAFNOSUPPORT: return kWSAEAFNOSUPPORT;
    case EADDRINUSE: return kWSAEADDRINUSE;
    case EADDRNOTAVAIL: return kWSAEADDRNOTAVAIL;
    case ENETDOWN: return kWSAENETDOWN;
    case ENETUNREACH: return kWSAENETUNREACH;
    case ENETRESET: return kWSAENETRESET;
    case ECONNABORTED: return kWSAECONNABORTED;
    // A write to a connection the peer has reset shows up as EPIPE on POSIX;
    // Winsock reports the reset.
    case ECONNRESET: case EPIPE: return kWSAECONNRESET;
    case ENOBUFS: case ENOMEM: return kWSAENOBUFS;
    case EISCONN: return kWSAEISCONN;
    case ENOTCONN: return kWSAENOTCONN;
    case ESHUTDOWN: return kWSAESHUTDOWN;
    case ETIMEDOUT: return kWSAETIMEDOUT;
    case ECONNREFUSED: return kWSAECONNREFUSED;
    case ENAMETOOLONG: return kWSAENAMETOOLONG;
    case EHOSTDOWN: return kWSAEHOSTDOWN;
    case EHOSTUNREACH: return kWSAEHOSTUNREACH;
    // EIO, for example, ends here and reads "Invalid argument", so this number alone does not
    // prove that an argument was bad.
    default: return kWSAEINVAL;  // no closer Winsock equivalent
  }
}

// Takes the return value of getaddrinfo, not errno: the EAI_ codes are a numbering of their own.
// Unlisted codes, EAI_SYSTEM among them, become kWSANO_RECOVERY without a look at errno.
int WinsockErrorFromGai(int gai_error) {
  switch (gai_error) {
    case 0: return 0;
    case EAI_NONAME: return kWSAHOST_NOT_FOUND;
#ifdef EAI_NODATA
    // Not every platform defines this code, hence the guard; the same goes for the other guarded
    // cases.
    case EAI_NODATA: return kWSANO_DATA;
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY: return kWSANO_DATA;
#endif
    case EAI_AGAIN: return kWSATRY_AGAIN;
    case EAI_FAIL: return kWSANO_RECOVERY;
#ifdef EAI_CANCELED
    // Gives a cancelled lookup 10004, the number CancelDnsLookup reports as well.
    case EAI_CANCELED: return kWSAEINTR;
#endif
    case EAI_MEMORY: return kWSAENOBUFS;
    default: return kWSANO_RECOVERY;
  }
}

// The caller's text wins; an empty one falls back to the standard description. So 10061 with no
// text gives "Connection refused (Winsock error #10061)".
std::string NumberedErrorText(int error, const std::string& text) {
  return (text.empty() ? WSocketErrorDesc(error) : text) + " (Winsock error #" + std::to_string(error) + ")";
}

}  // namespace wsock

// Expects an already translated number: a raw Linux errno such as 111 would give "Unknown Error".
// The result is never empty, which NumberedErrorText relies on for its fallback. A newly added
// error number needs a case here to get its own text.
std::string WSocketErrorDesc(int error) {
  using namespace wsock;
  switch (error) {
    case 0: return "Not an error";
    case kWSAEINTR: return "Interrupted system call";
    case kWSAEBADF: return "Bad file number";
    case kWSAEACCES: return "Permission denied";
    case kWSAEFAULT: return "Bad address";
    case kWSAEINVAL: return "Invalid argument";
    case kWSAEMFILE: return "Too many open files";
    case kWSAEWOULDBLOCK: return "Operation would block";
    case kWSAEINPROGRESS: return "Operation now in progress";
    case kWSAEALREADY: return "Operation already in progress";
    case kWSAENOTSOCK: return "Socket operation on non-socket";
    case kWSAEDESTADDRREQ: return "Destination address required";
    case kWSAEMSGSIZE: return "Message too long";
    case kWSAEPROTOTYPE: return "Protocol wrong type for socket";
    case kWSAENOPROTOOPT: return "Protocol not available";
    case kWSAEPROTONOSUPPORT: return "Protocol not supported";
    case kWSAESOCKTNOSUPPORT: return "Socket type not supported";
    case kWSAEOPNOTSUPP: return "Operation not supported on socket";
    case kWSAEPFNOSUPPORT: return "Protocol family not supported";
    case kWSAEAFNOSUPPORT: return "Address family not supported by protocol family";
    case kWSAEADDRINUSE: return "Address already in use";
    case kWSAEADDRNOTAVAIL: return "Address not available";
    case kWSAENETDOWN: return "Network is down";
    case kWSAENETUNREACH: return "Network is unreachable";
    case kWSAENETRESET: return "Network dropped connection on reset";
    case kWSAECONNABORTED: return "Connection aborted";
    case kWSAECONNRESET: return "Connection reset by peer";
    case kWSAENOBUFS: return "No buffer space available";
    case kWSAEISCONN: return "Socket is already connected";
    case kWSAENOTCONN: return "Socket is not connected";
    case kWSAESHUTDOWN: return "Can't send after socket shutdown";
    case kWSAETIMEDOUT: return "Connection timed out";
    case kWSAECONNREFUSED: return "Connection refused";
    case kWSAENAMETOOLONG: return "File name too long";
    case kWSAEHOSTDOWN: return "Host is down";
    case kWSAEHOSTUNREACH: return "No route to host";
    case kWSAHOST_NOT_FOUND: return "Host not found";
    case kWSATRY_AGAIN: return "Host not found, try again";
    case kWSANO_RECOVERY: return "Non-recoverable error";
    case kWSANO_DATA: return "No Data Record of requested type";
    // SocksReadable reports this one when the SOCKS server hangs up during the handshake.
    case kSocksProtocolError: return "SOCKS: protocol error";
    case kSocksVersionError: return "SOCKS: server version error";
    case kSocksAuthMethodError: return "SOCKS: authentication method not accepted";
    case kSocksGeneralFailure: return "SOCKS: general failure";
    case kSocksConnectionNotAllowed: return "SOCKS: connection not allowed by ruleset";
    case kSocksUnknownCommand: return "SOCKS: command not supported";
    case kSocksUnknownAddressType: return "SOCKS: address type not supported";
    case kSocksRejectedOrFailed: return "SOCKS: request rejected or failed";
    case kSocksNoIdentdRunning: return "SOCKS: request rejected, identd not reachable";
    case kSocksIdentdUserMismatch: return "SOCKS: request rejected, identd user mismatch";
    case kSocksAuthenticationFailed: return "SOCKS: authentication failed";
    case kTlsHandshakeFailed: return "TLS handshake failed";
    case kTlsTruncated: return "TLS connection closed without close_notify";
    case kTlsFailed: return "TLS connection failed";
    case kTlsCertificateRejected: return "TLS certificate not trusted";
    default: return "Unknown Error";
  }
}

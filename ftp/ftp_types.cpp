/*
 * Turns states, requests and steps into their member names for display. Each enumeration has a
 * table indexed by ordinal, and the three public functions pass their value to one shared lookup
 * that checks the range. The tables must therefore keep the order of the enumerations in the
 * header.
 */
#include "ftp/ftp_types.h"

#include <array>

namespace {

// N comes from the table itself, so the bound follows its size: with 9 state names, ordinal 8
// gives "ftpWaitingResponse" and 9 gives "?".
template <size_t N>
const char* NameAt(const std::array<const char*, N>& names, int ordinal) {
  return ordinal >= 0 && ordinal < static_cast<int>(N) ? names[ordinal] : "?";
}

constexpr std::array<const char*, 9> kStateNames = {
    "ftpNotConnected", "ftpReady",        "ftpInternalReady", "ftpDnsLookup",      "ftpConnected",
    "ftpAbort",        "ftpInternalAbort", "ftpWaitingBanner", "ftpWaitingResponse",
};

// A new member needs its name at the same position and a larger size here. Too many names fail to
// compile, but too few leave null pointers at the end, which the lookup would return instead of
// "?".
constexpr std::array<const char*, 46> kRequestNames = {
    "ftpNone",           "ftpOpenAsync",      "ftpUserAsync",      "ftpPassAsync",       "ftpCwdAsync",
    "ftpConnectAsync",   "ftpReceiveAsync",   "ftpDirAsync",       "ftpLsAsync",         "ftpPortAsync",
    "ftpGetAsync",       "ftpDirectoryAsync", "ftpListAsync",      "ftpSystemAsync",     "ftpSystAsync",
    "ftpQuitAsync",      "ftpSizeAsync",      "ftpPutAsync",       "ftpAppendAsync",     "ftpFileSizeAsync",
    "ftpRqAbort",        "ftpMkdAsync",       "ftpRmdAsync",       "ftpRenameAsync",     "ftpDeleAsync",
    "ftpRenAsync",       "ftpRenToAsync",     "ftpRenFromAsync",   "ftpDeleteAsync",     "ftpMkdirAsync",
    "ftpRmdirAsync",     "ftpPwdAsync",       "ftpQuoteAsync",     "ftpCDupAsync",       "ftpDoQuoteAsync",
    "ftpTransmitAsync",  "ftpTypeSetAsync",   "ftpRestAsync",      "ftpRestGetAsync",    "ftpRestartGetAsync",
    "ftpRestPutAsync",   "ftpRestartPutAsync", "ftpMdtmAsync",      "ftpMfmtAsync",
    "ftpMdtmSetAsync",   "ftpCommandsAsync",
};

constexpr std::array<const char*, 26> kFctNames = {
    "ftpFctNone",    "ftpFctOpen", "ftpFctUser", "ftpFctPass",  "ftpFctCwd",    "ftpFctSize",
    "ftpFctMkd",     "ftpFctRmd",  "ftpFctRenFrom", "ftpFctRenTo", "ftpFctGet", "ftpFctDir",
    "ftpFctQuit",    "ftpFctSyst", "ftpFctDele", "ftpFctPwd",   "ftpFctQuote",  "ftpFctPut",
    "ftpFctTypeSet", "ftpFctRest", "ftpFctCDup", "ftpFctLs",    "ftpFctAppend", "ftpFctPort",
    "ftpFctMdtm",    "ftpFctMfmt",
};

}  // namespace

// The plain enum converts to int by itself; the result points to a string literal, so callers must
// not free it.
const char* FtpStateName(TFtpState state) { return NameAt(kStateNames, state); }
const char* FtpRequestName(TFtpRequest request) { return NameAt(kRequestNames, request); }
const char* FtpFctName(TFtpFct step) { return NameAt(kFctNames, step); }

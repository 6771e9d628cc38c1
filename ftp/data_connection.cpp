// How a transfer's data connection comes about: PortAsync prepares it before
// the transfer command (listen and PORT in active mode, PASV in passive mode);
// the transfer step then completes it, by the passive connect or the active
// accept below, which stores and retrieves share. On an IPv6 control
// connection the extended commands EPRT and EPSV take the place of PORT and
// PASV.
#include <arpa/inet.h>

#include "ftp/custom_ftp_cli.h"
#include "ftp/reply_codes.h"
#include "ftp/extended_passive.h"
#include "platform/address_list.h"
#include "platform/exception.h"
#include "platform/wsocket_errors.h"

namespace {

bool IsVanishedCaller(int error) {
  return error == wsock::kWSAECONNABORTED || error == wsock::kWSAECONNRESET || error == wsock::kWSAEWOULDBLOCK;
}

std::string PortCommand(const uint8_t (&address)[4], uint16_t port) {
  std::string cmd = "PORT ";
  for (uint8_t byte : address) cmd += std::to_string(byte) + ",";
  return cmd + std::to_string(port / 256) + "," + std::to_string(port % 256);
}

// The four bytes of an address as they stand on the wire, first dotted
// number first.
void AddressBytes(const sockaddr_in& address, uint8_t (&bytes)[4]) {
  const uint32_t host_order = ntohl(address.sin_addr.s_addr);
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(host_order >> (24 - 8 * i));
}

}  // namespace

// ---- Port step ------------------------------------------------------------

namespace {

// Listens on every interface, at a port the system picks, and returns the
// PORT command that announces it. The address announced is the one the
// control connection runs over, since the server can reach us there.
std::string ListenForDataConnection(TWSocket& data, TWSocket& control) {
  sockaddr_storage control_local{};
  control.GetSockName(control_local);
  if (control_local.ss_family == AF_INET6) {
    const std::string local = AddressText(control_local);
    data.SetAddr(local);
    data.Listen();
    sockaddr_storage listening{};
    data.GetSockName(listening);
    return ExtendedPortCommand(local, AddressPort(listening));
  }
  data.Listen();
  sockaddr_in listening{};
  int length = sizeof listening;
  data.GetSockName(listening, length);

  sockaddr_in local{};
  sockaddr_in remote{};
  length = sizeof local;
  control.GetSockName(local, length);
  length = sizeof remote;
  control.GetPeerName(remote, length);
  uint8_t address[4];
  AddressBytes(remote.sin_addr.s_addr == htonl(INADDR_LOOPBACK) ? remote : local, address);
  return PortCommand(address, ntohs(listening.sin_port));
}

}  // namespace

void TCustomFtpCli::PortAsync() {
  // The checks come before the data socket is touched: a refused request
  // must leave a running transfer's socket and handlers alone, and must not
  // leave a listener behind.
  if (!StartStep(ftpFctPort)) return;
  if (!FConnection.connected) {
    HandleError("FTP component not connected");
    return;
  }
  FDataSocket->SetProto("tcp");
  FDataSocket->SetAddr("0.0.0.0");
  FDataSocket->SetPort("0");
  FDataSocket->OnSessionClosed = nullptr;
  FDataSocket->OnDataAvailable = nullptr;
  FDataSocket->OnSessionAvailable =
      PassiveInUse() ? nullptr : DataSocketEvent(&TCustomFtpCli::DataSocketPortSessionAvailable);
  // The byte count of the last transfer goes with it.
  ResetTransferState();
  if (PassiveInUse() && AdoptPassiveAhead()) return;
  const std::string cmd = PassiveInUse() ? PassiveCommand() : ListenForDataConnection(*FDataSocket, *FControlSocket);
  ExecAsync(ftpPortAsync, cmd, {kCodeCommandOk, kCodePassive, kCodeExtendedPassive},
            PassiveInUse() ? &TCustomFtpCli::PassiveStepDone : &TCustomFtpCli::PortStepDone);
}

// ---- Shared by both transfer directions -----------------------------------

void TCustomFtpCli::ResetTransferState() {
  FTransfer = TransferState();
  FPipelining.transfer = PipeliningState::OnTransfer();
}

TWSocket::TSocketEvent TCustomFtpCli::DataSocketEvent(TDataSocketHandler handler) {
  if (handler == nullptr) return nullptr;
  return [this, handler](TWSocket* sender, uint16_t error) {
    try {
      (this->*handler)(sender, error);
    } catch (Exception& e) {
      HandleBackGroundException(e);
    }
  };
}

bool TCustomFtpCli::StartPassiveConnect(TDataSocketHandler Connected, uint16_t ExceptionCode) {
  const std::optional<uint16_t> port = DataPortOfPassiveReply(FPassiveReply);
  if (!port) {
    EndRequest(kCodeNoDataConnection, "550 No data port in the passive reply \"" + FPassiveReply + "\"");
    return false;
  }
  FDataSocket->SetPort(std::to_string(*port));
  // Servers behind address translation name an address we cannot reach; the
  // control connection's address always works.
  FDataSocket->SetAddr(FControlSocket->Addr());
  FDataSocket->OnSessionConnected = DataSocketEvent(Connected);
  FDataSocket->LingerOnOff = wsLingerOff;
  FDataSocket->LingerTimeout = 0;
  try {
    FDataSocket->Connect();
  } catch (Exception& e) {
    EndRequest(ExceptionCode, std::to_string(ExceptionCode) + " " + e.ClassName() + ": " + e.what());
    return false;
  }
  return true;
}

bool TCustomFtpCli::AcceptDataConnection(TFtpNextProc InstallHandlers) {
  if (FDataSocket->State() == wsConnected) {
    // Taken early, while the transfer command was not yet sent.
    (this->*InstallHandlers)();
    return true;
  }
  const TSocket handle = FDataSocket->Accept();
  if (handle == INVALID_SOCKET) {
    const int accept_error = FDataSocket->LastError();
    // A caller that gave up before we took it is no failure: the server's
    // own connection may still come.
    if (IsVanishedCaller(accept_error)) return false;
    // Nothing listens to the listener's close: the port step removed the
    // session-closed handler and no transfer installs one before this point.
    FDataSocket->Close();
    (this->*InstallHandlers)();
    FailDataConnection(static_cast<uint16_t>(accept_error));
    return false;
  }
  if (!ComesFromTheServer(handle)) {
    // Anyone may knock at a listening port; only the server's connection
    // carries our file. The stranger gets nothing, the listener stays.
    TWSocket::Release(handle);
    TriggerDisplay("! Data connection from another address refused");
    return false;
  }
  FDataSocket->Close();
  (this->*InstallHandlers)();
  FDataSocket->Dup(handle);
  return true;
}

bool TCustomFtpCli::ComesFromTheServer(TSocket Handle) {
  sockaddr_storage caller{};
  sockaddr_storage server{};
  if (!TWSocket::PeerOf(Handle, caller) || FControlSocket->GetPeerName(server) != 0) return false;
  return AddressText(caller) == AddressText(server);
}

void TCustomFtpCli::DataSocketPortSessionAvailable(TWSocket* /*Sender*/, uint16_t /*Error*/) {
  // Left unaccepted, the connection would be dropped by the socket layer,
  // and the transfer would wait for it forever.
  AcceptDataConnection(&TCustomFtpCli::RemoveDataHandlers);
}

void TCustomFtpCli::RemoveDataHandlers() {
  FDataSocket->OnSessionClosed = nullptr;
  FDataSocket->OnDataAvailable = nullptr;
  FDataSocket->OnDataSent = nullptr;
}

void TCustomFtpCli::TakeEarlyDataConnection(TDataSocketHandler SessionAvailable) {
  if (PassiveInUse() || FDataSocket->State() != wsConnected) return;
  DataSocketEvent(SessionAvailable)(FDataSocket.get(), 0);
}

void TCustomFtpCli::FailDataConnection(uint16_t Error) {
  EndRequest(kCodeNoDataConnection, "Unable to establish data connection, error #" + std::to_string(Error));
}

// The last reply is then the server's "226 Transfer complete", which as the
// message of a failed request would tell the user the opposite of the truth.
void TCustomFtpCli::NoteDataFailure(int SocketError) {
  RecordOutcome({.message = SocketError == 0
                                ? "426 The server ended the data connection before the whole file was sent"
                                : "426 Data connection failed: " + wsock::NumberedErrorText(SocketError)});
}


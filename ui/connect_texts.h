#pragma once
// What the windows say, in German, about a connect in progress, one that
// failed, and a server setting that cannot be connected to.
#include <QString>
#include <string>

#include "model/connect_progress.h"

// The step a connect is at, as a short line ("Anmeldung …").
QString ConnectStepText(ConnectStep step);

// Why a connect failed, one line: the reason, and for a refusal the text it
// came with (the server's reply, the TLS failure).
QString ConnectFailureText(ConnectFailure failure, const std::string& reply);

// For a server setting whose port is empty or not a port number.
QString InvalidPortText(const std::string& server);

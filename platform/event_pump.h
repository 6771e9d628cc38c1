#pragma once
// The thread's message pump and the application's terminate flag, as the FTP
// client's blocking calls need them. Qt-free on purpose: the protocol engine
// includes this header and must not see any widget or Qt type.

// Dispatches every event already waiting for this thread (socket notifications,
// posted messages, user input) and returns once the queue is empty.
void ProcessMessages();

// Blocks until at least one event arrives or `max_wait_ms` milliseconds pass,
// dispatches what is waiting and returns. A negative wait blocks until an event.
void WaitForMessages(int max_wait_ms);

// Set once the application has been asked to end (its main window closed or a
// quit was requested); blocking calls give up when they see it.
bool ApplicationTerminated();
void SetApplicationTerminated(bool terminated);

#pragma once
// The peer session described as plain text: settings, masks, statistics and tolerance, every
// queued datagram with a hex dump, then each member asked for. Every line ends with CR LF; the
// text always ends NUL-terminated inside the caller's buffer, and a line that does not fit is
// never begun.
#include <cstddef>
#include <cstdint>

#include "net/peer_session_private.h"

// Under the session lock: the session part, then the member part of every slot in `memberMask`.
void NT_SessionWriteLog(NT_SessionPrivate* session, uint32_t memberMask, char* buffer, size_t size);
void NT_SessionWriteExtraLog(NT_SessionPrivate* session, char* buffer, size_t size);  // always empty

// What stands for a password in the log, so that the log never shows it.
extern const char* const kNT_LogPasswordPlaceholder;

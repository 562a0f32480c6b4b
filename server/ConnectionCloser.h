// Drops the TCP connection a request arrived on, from inside its handler, for
// the fault that closes a connection halfway through a request. The HTTP
// library does not hand its socket to handlers, so the socket is found among
// the process's descriptors by its two addresses and shut down in both
// directions; the library then sees a dead connection and closes it as usual.
#pragma once

#include <string>

namespace kvserver {

// Returns false when no such connection was found.
bool DropConnection(const std::string& remoteAddr, int remotePort, int localPort);

}  // namespace kvserver

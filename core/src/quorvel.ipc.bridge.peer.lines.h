// The lines a peer's connections and frames make the bridge write. A peer
// that connects and leaves in a loop, breaks its frames or floods messages
// makes some of them once per connection or per message, so each kind goes
// through the bridge's PeerMessageLog: a few a second one by one, the rest
// counted ("N connections from QuorvelTovrinRavlix not logged one by one").
#pragma once

#include "quorvel.ipc.peer.log.h"

#include <cstddef>
#include <memory>
#include <string>

namespace QELTQuorvel::ipc {

enum PeerLine : size_t {
    kConnections,          // INFO: "Client connected", "Connected to server at …"
    kReplacedConnections,  // WARN: a new client took the place of the last
    kRefusedConnections,   // WARN: a process of another user, or one not asked
    kDisconnections,       // WARN: the peer went, between frames or within one
    kRefusedFrames,        // ERROR: a length out of bounds, no memory for a body
    kUndecodedMessages,    // ERROR: no memory to decode a message
    kMalformedWarnings,    // WARN: a connection's first malformed message, its total
    kCallbackFailures,     // ERROR: the message callback threw
    kBrokenWrites,         // ERROR: a write to a peer that has gone
    kReceiveLoops,         // DEBUG: a connection's receive loop starts or ends
    kReceivedMessages,     // DEBUG: one line per message received
    kSentMessages,         // DEBUG: one line per message sent
};

// Any thread. The bridge's log of these lines (module "ipc"); `peer` names
// the other program in the summaries.
std::unique_ptr<PeerMessageLog> makePeerLineLog(const std::string& peer);

}  // namespace QELTQuorvel::ipc

#pragma once

#include "remoting/src/remoting_impl/proto/remoting_proto.pb.h"

namespace remoting {

// Receives every control message that arrives on the data channel. Called on
// the signaling thread; must not block it. The message lives only for the
// duration of the call.
class DataChannelProxyObserver {
 public:
  virtual ~DataChannelProxyObserver() = default;
  virtual void OnMessage(const remoting_proto::ControlMessage& message) = 0;
  // The channel is open: what is sent from here on arrives.
  virtual void OnChannelOpen() {}
  // The channel is closing or closed: no message follows. Called once;
  // DataChannelProxy::ClosedInOrder then tells an orderly close from a lost
  // connection.
  virtual void OnChannelClosed() {}
};

}  // namespace remoting

// The one place where the session core gets its parts. The factory hands
// the core a RemotingParts; tests hand it one with fakes. A part that this
// build does not provide comes back null, and the core then skips whatever
// would use it.
#pragma once

#include <memory>

#include "process_launcher/osx/args_reader_osx.h"
#include "remoting/src/remoting_impl/signaling_channel/signaling_channel_interface.h"

namespace remoting {

// Called on the main thread while the core is being constructed; each call
// returns a new object that the core owns.
class RemotingParts {
 public:
  virtual ~RemotingParts() = default;

  // Both roles. The channel is created without an observer.
  virtual std::unique_ptr<SignalingChannelInterface> CreateSignalingChannel(bool is_host) {
    return nullptr;
  }
  // Both roles: the reader of the session arguments.
  virtual std::unique_ptr<ArgsReaderBase> CreateArgsReader() { return nullptr; }
};

}  // namespace remoting

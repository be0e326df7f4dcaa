#pragma once

#include <string>

namespace remoting {

// Callbacks of a signaling channel. Implemented by the session core.
// All callbacks run on the transport's own threads (for MQTT, the client's
// threads); implementations post whatever needs another thread.
class SignalingChannelObserverInterface {
 public:
  virtual ~SignalingChannelObserverInterface() = default;

  // The channel is connected and subscribed; payloads can flow both ways.
  virtual void OnSignalingConnect() = 0;

  // The connection attempt (or the subscription) failed.
  virtual void OnSignalingConnectFailed() = 0;

  // One received payload, already decoded and inflated (a byte string; it
  // is empty when the received data could not be decoded).
  virtual void OnSignalingMessage(const std::string& payload) = 0;
};

// Transport for signaling payloads (each one serialized SignalingMessage).
// The channel treats payloads as opaque bytes.
//
// Connect and SetObserver run on the thread that starts the session; Send
// and Disconnect may be called from the session core's threads. The
// observer is not owned and must outlive the channel (or be reset first).
class SignalingChannelInterface {
 public:
  virtual ~SignalingChannelInterface() = default;

  // Starts connecting; the outcome arrives through the observer. Throws
  // std::runtime_error("Invalid token") for a token that is not three
  // dot-separated parts, and passes transport errors through as exceptions.
  virtual void Connect(const std::string& session_id,
                       const std::string& token,
                       bool is_host,
                       const std::string& broker_address) = 0;

  // Leaves the broker if connected; otherwise does nothing.
  virtual void Disconnect() = 0;

  // Same as Send(payload, false).
  virtual void Send(const std::string& payload) = 0;

  // Publishes one payload; failures are logged, nothing is returned.
  virtual void Send(const std::string& payload, bool retained) = 0;

  // Stores the observer pointer (may be null: then nothing is reported and
  // received payloads are dropped).
  virtual void SetObserver(SignalingChannelObserverInterface* observer) = 0;
};

}  // namespace remoting

// Test servers: an httplib server on 127.0.0.1, on a free port, answering
// from a thread of its own.
#pragma once

#include <httplib.h>

#include <chrono>
#include <thread>

namespace velmora::test {

// Binds and starts serving; answers the port once the server runs, or -1
// when no port could be bound (`thread` is then left unstarted).
inline int ServeOnLoopback(httplib::Server& server, std::thread& thread) {
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) return -1;
  thread = std::thread([&server] { server.listen_after_bind(); });
  for (int i = 0; i < 5000 && !server.is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return port;
}

// Stops a server that ServeOnLoopback started and waits for its thread.
inline void StopServing(httplib::Server& server, std::thread& thread) {
  if (!thread.joinable()) return;
  server.stop();
  thread.join();
}

}  // namespace velmora::test

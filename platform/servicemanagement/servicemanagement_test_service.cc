// Test service: serves "com.example.smtest.xpc" in the runtime folder until
// SIGTERM, answering every request with an empty dictionary.
#include <signal.h>
#include <unistd.h>

#include "platform/xpc/xpc.h"

int main() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  auto queue = velmora::xpc::DispatchQueue::CreateConcurrent("smtest");
  std::string error;
  auto listener = velmora::xpc::Listener::CreateMachService("com.example.smtest.xpc", queue, &error);
  if (!listener) return 1;
  listener->SetRequestHandler([](const velmora::xpc::Dictionary&, velmora::xpc::Listener::Reply reply) {
    reply(velmora::xpc::Dictionary());
  });
  listener->Resume();
  int sig = 0;
  sigwait(&set, &sig);
  return 0;
}

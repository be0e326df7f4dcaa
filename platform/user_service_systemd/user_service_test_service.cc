// Test service: serves "com.example.smtest.xpc" in the runtime folder until
// SIGTERM, answering every request with an empty dictionary.
#include <signal.h>
#include <unistd.h>

#include "platform/local_ipc/local_ipc.h"

int main() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  auto queue = velmora::local_ipc::DispatchQueue::CreateConcurrent("smtest");
  std::string error;
  auto listener = velmora::local_ipc::Listener::CreateMachService("com.example.smtest.xpc", queue, &error);
  if (!listener) return 1;
  listener->SetRequestHandler([](const velmora::local_ipc::Dictionary&, velmora::local_ipc::Listener::Reply reply) {
    reply(velmora::local_ipc::Dictionary());
  });
  listener->Resume();
  int sig = 0;
  sigwait(&set, &sig);
  return 0;
}

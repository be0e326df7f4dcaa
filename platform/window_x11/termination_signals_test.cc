#include "platform/window_x11/termination_signals.h"

#include <signal.h>

#include <thread>

#include <gtest/gtest.h>

namespace window_x11 {
namespace {

using Handler = void (*)(int);

Handler Disposition(int signal) {
  struct sigaction action {};
  sigaction(signal, nullptr, &action);
  return action.sa_handler;
}

// One test: the handlers are the process's, installed once.
TEST(TerminationSignalsTest, EachSignalRunsTheHandlerOnTheLoopThreadOnceThenEndsTheProgram) {
  // A signal the program was started with ignored stays ignored.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction old_hangup {};
  sigaction(SIGHUP, &ignore, &old_hangup);

  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    MainLoop loop;
    int seen = 0;
    bool on_loop_thread = false;
    const auto loop_thread = std::this_thread::get_id();
    ASSERT_TRUE(HandleTerminationSignals(&loop, [&](int s) {
      seen = s;
      on_loop_thread = std::this_thread::get_id() == loop_thread;
      loop.Terminate();
    }));
    ASSERT_NE(Disposition(signal), SIG_DFL);
    // From another thread, as a signal comes at any point of the program.
    std::thread([signal] { kill(getpid(), signal); }).join();
    loop.Run();  // returns once the handler ran
    EXPECT_EQ(seen, signal);
    EXPECT_TRUE(on_loop_thread);
    // A second one would end the program at once.
    EXPECT_EQ(Disposition(signal), SIG_DFL);
  }
  EXPECT_EQ(Disposition(SIGHUP), SIG_IGN);
  sigaction(SIGHUP, &old_hangup, nullptr);
}

}  // namespace
}  // namespace window_x11

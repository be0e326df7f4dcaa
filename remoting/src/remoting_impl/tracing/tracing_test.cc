/*
 * Lets eight threads race for the first use of the tracer and checks that they all get the same
 * object and only empty span handles.
 */
#include "remoting/src/remoting_impl/tracing/tracing.h"

#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace remoting {
namespace {

TEST(TracingTest, OneInstanceUnderConcurrentFirstUseAndEmptySpans) {
  std::vector<Tracing*> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    // The index is captured by value because the loop goes on changing it; each thread writes only
    // its own slot, so no lock is needed.
    threads.emplace_back([&, i] {
      seen[i] = &Tracing::GetInstance();
      EXPECT_EQ(seen[i]->StartTrace("Render", static_cast<uint32_t>(i)), nullptr);
      EXPECT_EQ(seen[i]->StartTrace("Encode", 1, 2), nullptr);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::set<Tracing*>(seen.begin(), seen.end()).size(), 1u);
}

}  // namespace
}  // namespace remoting

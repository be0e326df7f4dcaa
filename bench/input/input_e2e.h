// End-to-end input latency with two real session processes.
#pragma once

namespace bench_input {

// Prints input_e2e_ms_p50 and input_e2e_ms_p99; returns 0 when every key
// arrived.
int RunInputE2e();

}  // namespace bench_input

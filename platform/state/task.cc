/*
 * Turns a stored exception into text by rethrowing it, because an exception_ptr gives no direct
 * access to its object; null yields an empty string.
 */
#include "platform/state/task.h"

namespace velmora::state {

std::string describeError(const std::exception_ptr& error) {
  if (!error) return {};
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace velmora::state

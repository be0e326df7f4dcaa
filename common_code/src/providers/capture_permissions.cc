/*
 * Asks the native side for the capture permissions and turns its answer map into a
 * MacosCapturePermssions, reading each field leniently but failing when there is no map at all.
 */
#include "common_code/src/providers/capture_permissions.h"

#include <stdexcept>

namespace velmora::providers {

using state::Ref;
using state::Task;
using toolkit::EncodableMap;
using toolkit::EncodableValue;

const state::AsyncNotifierProvider<MacosCapturePermissionsNotifier>
    macosCapturePermissionsProvider("macosCapturePermissionsProvider");

namespace {

// A missing key gives false, so a permission the answer does not mention counts as not granted.
bool isTrue(const EncodableMap& answer, const char* key) {
  auto it = answer.find(EncodableValue(key));
  return it != answer.end() && it->second == EncodableValue(true);
}

std::string text(const EncodableMap& answer, const char* key) {
  auto it = answer.find(EncodableValue(key));
  if (it == answer.end()) return {};
  // GetIf gives null for another type, which ends as the same empty text as a missing key.
  const auto* value = it->second.GetIf<std::string>();
  return value ? *value : std::string();
}

}  // namespace

Task<MacosCapturePermssions> MacosCapturePermissionsNotifier::build(Ref ref) {
  Task<EncodableValue> call = channel_.invoke(ref, "checkCapturePermissions");
  const EncodableValue answer = co_await call;
  // Points into answer, which must therefore live until the result is built.
  const auto* fields = answer.GetIf<EncodableMap>();
  if (!fields) {
    throw std::runtime_error("Unexpected capture permissions answer: " +
                             toolkit::ToDebugString(answer));
  }
  co_return MacosCapturePermssions{.screenCapture = isTrue(*fields, "screenCapture"),
                                   .accessibility = isTrue(*fields, "accessibility"),
                                   .backing = text(*fields, "backing"),
                                   .desktopAsks = isTrue(*fields, "desktopAsks")};
}

}  // namespace velmora::providers

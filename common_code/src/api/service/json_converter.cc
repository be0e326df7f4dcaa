/*
 * Turns JSON replies into typed values and request bodies into text. The reading of a reply type
 * is put into GeneratedMapping, and DecodeObject looks it up by type and runs it on the parsed
 * body, so registration has to come before the decode. Failures come back as ApiError values of
 * kind kDecode or kEncode. The registry and the decoder are process-wide singletons, and the
 * registry guards its map with a mutex.
 */
#include "common_code/src/api/service/json_converter.h"

#include <cxxabi.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace velmora::api {

// For velmora::api::HostResponse this gives "HostResponse". __cxa_demangle allocates with malloc,
// hence std::free as the deleter; if it fails, the mangled name is used.
std::string TypeName(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  std::string name = status == 0 && demangled ? demangled.get() : type.name();
  const auto colon = name.rfind("::");
  return colon == std::string::npos ? name : name.substr(colon + 2);
}

GeneratedMapping& GeneratedMapping::instance() {
  static GeneratedMapping* mapping = new GeneratedMapping();  // never destroyed
  return *mapping;
}

bool GeneratedMapping::Register(std::type_index type, Reader reader) {
  std::lock_guard lock(mutex_);
  return readers_.emplace(type, std::move(reader)).second;
}

// Returns a copy, so the caller runs the reading after the lock is released.
std::optional<GeneratedMapping::Reader> GeneratedMapping::Find(std::type_index type) const {
  std::lock_guard lock(mutex_);
  auto it = readers_.find(type);
  if (it == readers_.end()) return std::nullopt;
  return it->second;
}

bool GeneratedMapping::Contains(std::type_index type) const {
  std::lock_guard lock(mutex_);
  return readers_.count(type) != 0;
}

size_t GeneratedMapping::size() const {
  std::lock_guard lock(mutex_);
  return readers_.size();
}

CustomJsonDecoder& CustomJsonDecoder::instance() {
  static CustomJsonDecoder* decoder = new CustomJsonDecoder();
  return *decoder;
}

void CustomJsonDecoder::WarnNotJson() {
  // The body itself is not logged: replies may carry tokens.
  spdlog::warn("Reply body is not JSON");
}

void CustomJsonDecoder::DropNullElements(Json& value) {
  // An explicit stack: a reply may nest arrays deeper than a recursive walk
  // could follow.
  std::vector<Json*> pending{&value};
  while (!pending.empty()) {
    Json* array = pending.back();
    pending.pop_back();
    if (!array->is_array()) continue;
    auto& elements = array->get_ref<Json::array_t&>();
    std::erase_if(elements, [](const Json& e) { return e.is_null(); });
    // Pointers are taken only after the erase, which shifts elements; this array is not changed
    // again, so they stay valid. [1,null,[null,2]] ends as [1,[2]].
    for (auto& element : elements) {
      if (element.is_array()) pending.push_back(&element);
    }
  }
}

ApiResult<std::any> CustomJsonDecoder::DecodeObject(const Json& parsed,
                                                    const std::type_info& type) const {
  const std::string name = TypeName(type);
  // Comes before the object check so that unparsable text gets its own message and not a type
  // mismatch.
  if (parsed.is_discarded()) {
    WarnNotJson();
    return ApiError{ApiError::Kind::kDecode, "Reply body is not JSON; expected " + name};
  }
  if (!parsed.is_object()) {
    return ApiError{ApiError::Kind::kDecode,
                    std::string("Expected a JSON object for ") + name + ", got " +
                        parsed.type_name()};
  }
  auto reader = GeneratedMapping::instance().Find(type);
  if (!reader) {
    return ApiError{ApiError::Kind::kDecode,
                    "Could not find factory for type " + name + ". Make sure " + name +
                        ".fromJson is registered with the JSON decoder."};
  }
  auto read = (*reader)(parsed);
  if (!read) return ApiError{ApiError::Kind::kDecode, read.error()};
  return std::move(read).value();
}

// Turns the library's exception into a value, so that Encode reports its failures in one way.
ApiResult<std::string> JsonSerializableConverter::Dump(const Json& json) {
  try {
    return json.dump();
  } catch (const nlohmann::json::exception& e) {
    // Invalid UTF-8 in a text field.
    return ApiError{ApiError::Kind::kEncode, std::string("Request body cannot be written: ") + e.what()};
  }
}

}  // namespace velmora::api

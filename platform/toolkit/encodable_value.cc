/*
 * Prints channel values as readable text and reads typed entries out of argument maps. Printing
 * walks nested lists and maps recursively into one shared stream, while the readers do a single
 * lookup and fall back to a default rather than fail.
 */
#include "platform/toolkit/encodable_value.h"

#include <sstream>

namespace toolkit {
namespace {

void Append(std::ostringstream& out, const EncodableValue& value) {
  const auto& v = value.variant();
  if (std::holds_alternative<std::monostate>(v)) {
    out << "null";
  } else if (auto* b = std::get_if<bool>(&v)) {
    out << (*b ? "true" : "false");
  } else if (auto* i = std::get_if<int64_t>(&v)) {
    out << *i;
  } else if (auto* d = std::get_if<double>(&v)) {
    // Default stream precision keeps six significant digits, so 0.1234567 prints as 0.123457.
    out << *d;
  } else if (auto* s = std::get_if<std::string>(&v)) {
    out << '"' << *s << '"';
  } else if (auto* l = std::get_if<EncodableList>(&v)) {
    out << '[';
    for (size_t n = 0; n < l->size(); ++n) {
      if (n) out << ", ";
      Append(out, (*l)[n]);
    }
    out << ']';
  } else if (auto* m = std::get_if<EncodableMap>(&v)) {
    out << '{';
    bool first = true;
    // Entries come out in the map's key order, kind before value, not insertion order: {"b": 1, 2:
    // true} prints as {2: true, "b": 1}.
    for (const auto& [key, item] : *m) {
      if (!first) out << ", ";
      first = false;
      Append(out, key);
      out << ": ";
      Append(out, item);
    }
    out << '}';
  }
}

}  // namespace

std::string ToDebugString(const EncodableValue& value) {
  std::ostringstream out;
  Append(out, value);
  return out.str();
}

bool IsStringKeyedMap(const EncodableValue& value) {
  const auto* map = value.GetIf<EncodableMap>();
  if (!map) return false;
  // An empty map passes, having no key to object to.
  for (const auto& entry : *map) {
    if (!entry.first.Is<std::string>()) return false;
  }
  return true;
}

std::string ReadString(const EncodableMap& map, const std::string& key) {
  // The key is wrapped so that it compares by kind as well; "1" does not find an entry keyed by
  // the integer 1.
  auto it = map.find(EncodableValue(key));
  if (it == map.end()) return {};
  const auto* s = it->second.GetIf<std::string>();
  return s ? *s : std::string();
}

bool ReadBool(const EncodableMap& map, const std::string& key) {
  auto it = map.find(EncodableValue(key));
  if (it == map.end()) return false;
  // No conversion takes place: an integer 1 stored under the key reads as false.
  const auto* b = it->second.GetIf<bool>();
  return b ? *b : false;
}

}  // namespace toolkit

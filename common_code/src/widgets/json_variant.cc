/*
 * Turns a JSON tree into nested QVariants by recursion, one C++ type per JSON type.
 */
#include "common_code/src/widgets/json_variant.h"

#include <QVariantList>
#include <QVariantMap>

namespace velmora::widgets {

QVariant JsonToVariant(const nlohmann::ordered_json& json) {
  switch (json.type()) {
    case nlohmann::ordered_json::value_t::object: {
      QVariantMap map;
      // QVariantMap sorts by key, so the document's own order is lost: {"b":1,"a":2} is walked as
      // a, b.
      for (const auto& [key, value] : json.items()) map.insert(QString::fromStdString(key), JsonToVariant(value));
      return map;
    }
    case nlohmann::ordered_json::value_t::array: {
      QVariantList list;
      for (const auto& value : json) list.append(JsonToVariant(value));
      return list;
    }
    case nlohmann::ordered_json::value_t::string:
      return QString::fromStdString(json.get<std::string>());
    case nlohmann::ordered_json::value_t::boolean:
      return json.get<bool>();
    case nlohmann::ordered_json::value_t::number_integer:
      return static_cast<qlonglong>(json.get<std::int64_t>());
    // Kept apart from signed integers so that values above the signed 64-bit maximum survive.
    case nlohmann::ordered_json::value_t::number_unsigned:
      return static_cast<qulonglong>(json.get<std::uint64_t>());
    case nlohmann::ordered_json::value_t::number_float:
      return json.get<double>();
    // Null and the remaining types become an invalid QVariant, which QML reads as undefined.
    default:
      return {};
  }
}

}  // namespace velmora::widgets

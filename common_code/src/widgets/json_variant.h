// Backend records for views: a JSON value as the QVariant a Qt Quick view
// reads (objects as QVariantMap, arrays as QVariantList).
#pragma once

#include <QVariant>

#include <nlohmann/json.hpp>

namespace velmora::widgets {

QVariant JsonToVariant(const nlohmann::ordered_json& json);

}  // namespace velmora::widgets

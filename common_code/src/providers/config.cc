#include "common_code/src/providers/config.h"

#include <cmath>

namespace velmora::providers {

bool Config::isMobile(double logicalWidth) {
  return !std::isnan(logicalWidth) && logicalWidth < kNarrowLayoutWidth;
}

std::string Config::hostTagsKey(const std::string& workspaceId) { return "host_tags_" + workspaceId; }

std::string Config::appsTagsKey(const std::string& workspaceId) { return "app_tags_" + workspaceId; }

std::string Config::getUtm(const std::string& campaign) {
  return "utm_source=macos-app&utm_medium=app&utm_campaign=" + campaign;
}

}  // namespace velmora::providers

/*
 * Builds the preference keys, web links and campaign query from their arguments, and reads the web
 * site's address from the environment at each call.
 */
#include "common_code/src/providers/config.h"

#include <cstdlib>

#include <cmath>

namespace velmora::providers {

bool Config::isMobile(double logicalWidth) {
  return !std::isnan(logicalWidth) && logicalWidth < kNarrowLayoutWidth;
}

std::string Config::hostTagsKey(const std::string& workspaceId) { return "host_tags_" + workspaceId; }

std::string Config::appsTagsKey(const std::string& workspaceId) { return "app_tags_" + workspaceId; }

std::string Config::webSiteUrl() {
  const char* value = std::getenv("VELMORA_WEB_SITE_URL");
  // A variable set to nothing counts as unset.
  std::string site = value && *value ? value : "https://velmora.com";
  while (!site.empty() && site.back() == '/') site.pop_back();
  return site;
}

std::string Config::webLink(const std::string& link) {
  // "/docs" is joined to the site and so is "/", but "//host/x" names another host and stays as it
  // is.
  if (link.size() >= 1 && link[0] == '/' && (link.size() == 1 || link[1] != '/')) return webSiteUrl() + link;
  return link;
}

std::string Config::getUtm(const std::string& campaign) {
  return "utm_source=macos-app&utm_medium=app&utm_campaign=" + campaign;
}

}  // namespace velmora::providers

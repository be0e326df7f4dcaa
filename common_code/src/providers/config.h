// The interface's configuration helpers: the narrow-layout test, the
// preference keys of the tag filters, the campaign query of outgoing web
// links, and the operating system the backend is told this client runs.
#pragma once

#include <string>

#include "common_code/src/api/models/enums.h"

namespace velmora::providers {

class Config {
 public:
  // Below this logical width the interface uses its narrow layout.
  static constexpr double kNarrowLayoutWidth = 600;

  // True when the window's logical width is below 600; 600 or more, or a
  // width that is not a number, gives false.
  static bool isMobile(double logicalWidth);

  static std::string hostTagsKey(const std::string& workspaceId);
  static std::string appsTagsKey(const std::string& workspaceId);

  // "utm_source=macos-app&utm_medium=app&utm_campaign=<campaign>".
  static std::string getUtm(const std::string& campaign);

  // The product's web site: VELMORA_WEB_SITE_URL, else the built-in
  // address; without a trailing "/".
  static std::string webSiteUrl();
  // A link of the interface as the browser is given it: a path of the web
  // site ("/docs/...") joined to the site's address, anything else as it is.
  static std::string webLink(const std::string& link);

  // The client system sent with sessions and feedback: this build runs on
  // Linux.
  static constexpr api::OperatingSystem kClientOs = api::OperatingSystem::linux;
};

}  // namespace velmora::providers

// The pages the browser shows when it comes back to the app.
#pragma once

#include <string>

namespace velmora::login {

inline constexpr char kWebSiteUrl[] = "https://velmora.com";

std::string SuccessPage();
std::string LogoutPage();

}  // namespace velmora::login

/*
 * Builds the two HTML pages shown in the browser after sign-in and sign-out from one template with
 * its styles inline, so the listener has no stylesheet to serve.
 */
#include "common_code/src/login/auth_pages.h"

namespace velmora::login {
namespace {

// Title and text go into the markup unescaped, so pass fixed wording and never a value taken from
// the browser's request.
std::string Page(const std::string& title, const std::string& text) {
  return std::string(R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Velmora</title>
<style>
body{margin:0;min-height:100vh;display:flex;flex-direction:column;align-items:center;justify-content:center;background:#121212;color:#f2f2f2;font-family:system-ui,sans-serif}
a.brand{color:#f2f2f2;font-size:28px;font-weight:700;text-decoration:none;margin-bottom:24px}
.card{background:#1e1e1e;border-radius:16px;padding:32px 40px;text-align:center;max-width:420px}
.check{font-size:48px;color:#4caf50}
h1{font-size:22px;margin:12px 0}
p{color:#bdbdbd;margin:0}
</style>
</head>
<body>
<a class="brand" href=")") + kWebSiteUrl + R"(">Velmora</a>
<div class="card">
<div class="check">&#10004;</div>
<h1>)" + title + R"(</h1>
<p>)" + text + R"(</p>
</div>
</body>
</html>)";
}

}  // namespace

// AuthServiceDesktop builds both pages once in its constructor and hands them to the listener with
// each wait.
std::string SuccessPage() {
  return Page("Login successful", "You can close this window and continue using the app.");
}

std::string LogoutPage() { return Page("Logout successful", "You have successfully logged out."); }

}  // namespace velmora::login

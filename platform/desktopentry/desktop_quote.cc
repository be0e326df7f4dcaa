/*
 * Turns a program argument into the quoted text of an Exec key in one pass over its characters, so
 * no escape it adds is escaped again.
 */
#include "platform/desktopentry/desktop_quote.h"

namespace velmora::platform {

std::string DesktopQuote(const std::string& argument) {
  std::string out = "\"";
  for (char c : argument) {
    switch (c) {
      case '\\': out += "\\\\\\\\"; break;
      case '"':
      case '`':
      case '$': out += "\\\\"; out += c; break;
      case '%': out += "%%"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c; break;
    }
  }
  return out + "\"";
}

}  // namespace velmora::platform

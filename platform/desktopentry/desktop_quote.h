// Quoting for the Exec key of a desktop entry.
#pragma once

#include <string>

namespace velmora::platform {

// `argument` as one double-quoted argument of an Exec key. Inside quotes
// '"', '`', '$' and '\' take a backslash, and the value's own string rule
// then escapes every backslash again ("\\$", a backslash as four); '%' is
// written "%%" so that no field code is seen, and line breaks and tabs are
// written as the string rule's escapes so the entry stays one line.
std::string DesktopQuote(const std::string& argument);

}  // namespace velmora::platform

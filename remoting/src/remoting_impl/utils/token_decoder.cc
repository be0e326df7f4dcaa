/*
 * Takes a token apart at its dots, requires a JSON object in each of the first two parts and
 * Base64url in the third, and only then copies the two claims into members. Decode wraps this so
 * that an exception counts as an ordinary failure, and each failure logs one fixed line that
 * leaves the token out.
 */
#include "remoting/src/remoting_impl/utils/token_decoder.h"

#include <exception>
#include <optional>
#include <string_view>
#include <vector>

#include <picojson.h>
#include <spdlog/spdlog.h>

#include "remoting/src/remoting_impl/utils/base64url.h"

namespace remoting {
namespace {

// A JWT part that decodes to a JSON object.
std::optional<picojson::object> DecodeJsonPart(std::string_view part) {
  std::optional<std::string> json = DecodeBase64Url(part);
  if (!json) return std::nullopt;
  picojson::value value;
  std::string err;
  // The parser stops after the first complete value and does not treat further text as an error,
  // hence the check of the remainder below.
  auto end = picojson::parse(value, json->begin(), json->end(), &err);
  if (!err.empty() || !value.is<picojson::object>()) return std::nullopt;
  // Nothing but white space may follow the object.
  for (; end != json->end(); ++end) {
    if (*end != ' ' && *end != '\t' && *end != '\r' && *end != '\n') return std::nullopt;
  }
  return value.get<picojson::object>();
}

}  // namespace

bool TokenDecoder::Decode(const std::string& token) {
  bool ok = false;
  try {
    ok = DecodeClaims(token);
  } catch (const std::exception& e) {
    ok = false;
  }
  if (!ok) spdlog::error("Token decoding failed");
  return ok;
}

bool TokenDecoder::DecodeClaims(const std::string& token) {
  // The parts are views into token, which outlives them, so nothing is copied before decoding.
  std::vector<std::string_view> parts;
  std::string_view rest(token);
  for (;;) {
    size_t dot = rest.find('.');
    // Without a dot, find gives npos and substr takes all that remains. Storing the part before
    // the exit test keeps an empty part after a final dot.
    parts.push_back(rest.substr(0, dot));
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  if (parts.size() != 3) return false;
  // The header only has to be a JSON object; its content is dropped.
  if (!DecodeJsonPart(parts[0])) return false;
  std::optional<picojson::object> payload = DecodeJsonPart(parts[1]);
  if (!payload) return false;
  // Only the form is checked here. An empty part decodes to an empty string, which is still a
  // value, so it passes.
  if (!DecodeBase64Url(parts[2])) return false;

  // picojson::object is an ordered map: claims come in ascending name order.
  for (const auto& [name, value] : *payload) {
    if (name == "attended") {
      // Any JSON type is accepted: null, false, 0 and the empty string count as false, everything
      // else as true, even the string "0".
      attended_ = value.evaluate_as_boolean();
    } else if (name == "member_name") {
      // By this point "attended" may already be stored, and it stays so after this failure.
      if (!value.is<std::string>()) return false;
      member_name_ = value.get<std::string>();
    }
  }
  return true;
}

}  // namespace remoting

// Reply bodies from the workspace backend, read the way the client reads
// them: parsed without exceptions, discarded text skipped, then the reply
// type's reading. The first byte picks the reply type.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "common_code/src/api/models/envelopes.h"
#include "tests/fuzz/fuzz_check.h"

namespace api = velmora::api;

namespace {

// Some writings can fail (a role list holding a role that has no wire name);
// those records are not written back.
template <class J>
const api::Json* Written(const J& json) {
  if constexpr (std::is_same_v<J, api::Json>) {
    return &json;
  } else {
    return json.ok() ? &json.value() : nullptr;
  }
}

template <class T>
void Read(const api::Json& json) {
  auto read = T::fromJson(json);
  if (!read.ok()) {
    FUZZ_CHECK(!read.error().empty());
    return;
  }
  // What was read writes back as text that reads as an equal record with
  // the same hash.
  const auto json_out = read.value().toJson();
  const api::Json* out = Written(json_out);
  if (!out) return;
  const api::Json reparsed = api::Json::parse(out->dump(), nullptr, false);
  FUZZ_CHECK(!reparsed.is_discarded());
  auto again = T::fromJson(reparsed);
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(again.value() == read.value());
  FUZZ_CHECK(again.value().hashCode() == read.value().hashCode());
}

using Reader = void (*)(const api::Json&);
constexpr Reader kReaders[] = {
    Read<api::HostListWithPermissionsResponse>,
    Read<api::MemberListWithPermissionsResponse>,
    Read<api::AppListWithPermissionsResponse>,
    Read<api::SessionListResponse>,
    Read<api::WorkspaceListResponse>,
    Read<api::HostListResponse>,
    Read<api::AppListResponse>,
    Read<api::MemberListResponse>,
    Read<api::InvitationListResponse>,
    Read<api::WorkspaceResponse>,
    Read<api::HostResponse>,
    Read<api::AppResponse>,
    Read<api::MemberResponse>,
    Read<api::InvitationResponse>,
    Read<api::SessionResponse>,
    Read<api::StatusResponse>,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  const api::Json json = api::Json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded()) return 0;
  kReaders[data[0] % std::size(kReaders)](json);
  return 0;
}

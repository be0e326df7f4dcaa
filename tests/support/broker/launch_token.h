// The launch token a test hands velmora_session: unsigned ("alg" none, as
// the session program accepts under test), for the member "Test Member".
#pragma once

#include <string>

#include "remoting/src/remoting_impl/utils/base64url.h"

namespace velmora::test {

inline std::string TestMemberToken(bool attended) {
  return remoting::EncodeBase64Url(R"({"alg":"none"})") + "." +
         remoting::EncodeBase64Url(attended ? R"({"attended":true,"member_name":"Test Member"})"
                                            : R"({"attended":false,"member_name":"Test Member"})") +
         "." + remoting::EncodeBase64Url("sig");
}

}  // namespace velmora::test

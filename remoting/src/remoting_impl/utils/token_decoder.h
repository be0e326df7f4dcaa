// Reads the two claims of the session token that the session program uses.
// The token is a compact JSON Web Token; its signature is not verified here
// (the broker's authorizer checks the token).
#pragma once

#include <string>

namespace remoting {

class TokenDecoder {
 public:
  // Returns true when the token was read. On failure logs "Token decoding
  // failed" and keeps whatever claims were set before the failure; claims
  // are visited in ascending name order. Does not reset earlier values.
  bool Decode(const std::string& token);

  // The "attended" claim's truth value; false until read.
  bool IsAttended() const { return attended_; }

  // The "member_name" claim; empty until read.
  std::string GetMemberName() const { return member_name_; }

 private:
  bool DecodeClaims(const std::string& token);

  bool attended_ = false;
  std::string member_name_;
};

}  // namespace remoting

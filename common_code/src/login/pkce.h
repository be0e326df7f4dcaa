// The random and hashing pieces of the browser sign-in (PKCE, RFC 7636):
// code verifier, S256 challenge, the state value and its comparison.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora::login {

inline constexpr char kVerifierAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";
inline constexpr std::size_t kVerifierLength = 128;

// 128 characters, each drawn uniformly from the 66 of kVerifierAlphabet by
// OpenSSL's generator (rejection sampling: no modulo bias).
std::string CreateCodeVerifier();

// base64url without padding of SHA-256(verifier).
std::string CodeChallengeS256(std::string_view verifier);

// A random version 4 UUID in its canonical lower-case text form.
std::string NewUuidV4();

// Equality that takes the same time wherever the texts differ.
bool ConstantTimeEquals(std::string_view a, std::string_view b);

std::string Base64UrlEncode(std::string_view bytes);
// Accepts unpadded or padded base64url; none on any other character.
std::optional<std::string> Base64UrlDecode(std::string_view text);

}  // namespace velmora::login

// Encoding of signaling payloads on the broker: Base64(raw-deflate(bytes)).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace remoting {

// Scratch output size of one deflate/inflate call.
inline constexpr size_t kCodecBufferSize = 32 * 1024;
// Largest payload accepted from the broker once inflated. A signaling message
// is a few KiB (an offer with every codec about 10); the cap stops a tiny
// deflate bomb, or anyone who may publish on the topic, from making the
// session hold much.
inline constexpr size_t kMaxInflatedSize = 64 * 1024;

// RFC 4648 Base64, standard alphabet, "=" padding.
std::string Base64Encode(std::string_view data);

// Strict Base64 reader. Returns nullptr and fills *out on success, otherwise
// the reason ("Invalid base64 encoded data - ...") and leaves *out empty.
const char* Base64Decode(std::string_view text, std::string* out);

// Raw deflate (level 9, window -15, memory level 8, default strategy) using
// buffer (kCodecBufferSize bytes) as scratch output. Empty on failure
// (logged).
std::string Compress(std::string_view data, std::vector<unsigned char>& buffer);

// Raw inflate using buffer as scratch output. Empty on failure (logged),
// including output that would exceed max_size bytes.
std::string Decompress(std::string_view data, std::vector<unsigned char>& buffer,
                       size_t max_size = kMaxInflatedSize);

}  // namespace remoting

// The system clipboard as the clipboard synchronisation uses it: a change
// count, the kinds of content on offer (text, PNG image), reading them, and
// replacing the content with text or an image.
//
// The change count moves by one whenever another program puts something on
// the clipboard, when ClearContents is called, and after every successful
// write. A reader that remembers the count after its own write therefore
// sees no change until somebody else copies.
//
// All operations may be called from any thread; reads may block for a
// bounded time while another program is asked for its content.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace window_x11 {

enum class PasteboardType {
  kString,  // UTF-8 text
  kPNG,     // the bytes of a PNG image
};

// An image made from encoded bytes; only PNG images are understood.
class PasteboardImage {
 public:
  // Null when the bytes are not a well-formed PNG file (signature, chunk
  // lengths and checksums, a header first and an end chunk last).
  static std::optional<PasteboardImage> FromPNGData(std::string bytes);
  const std::string& png_data() const { return png_; }

 private:
  explicit PasteboardImage(std::string png) : png_(std::move(png)) {}
  std::string png_;
};

class Pasteboard {
 public:
  virtual ~Pasteboard() = default;

  // The desktop's clipboard (on X11 the CLIPBOARD selection of $DISPLAY),
  // shared by everyone in the process who asks while it is in use. Without
  // a display it stays empty and refuses writes.
  // SetGeneral's clipboard replaces it while installed.
  static std::shared_ptr<Pasteboard> General();
  // Makes `pasteboard` what General() answers from now on (a Wayland
  // session's clipboard, chosen at start-up); null goes back to X11's.
  static void SetGeneral(std::shared_ptr<Pasteboard> pasteboard);

  virtual int64_t ChangeCount() = 0;
  // The kinds of content currently offered.
  virtual std::vector<PasteboardType> Types() = 0;
  // The text on offer, or null.
  virtual std::optional<std::string> StringForType(PasteboardType type) = 0;
  // The bytes on offer for `type`, or null.
  virtual std::optional<std::string> DataForType(PasteboardType type) = 0;
  // Empties the clipboard and returns the new change count.
  virtual int64_t ClearContents() = 0;
  // Replace the content; true on success (the change count then moves by
  // one).
  virtual bool SetString(const std::string& utf8) = 0;
  virtual bool WriteImage(const PasteboardImage& image) = 0;
};

}  // namespace window_x11

/*
 * Holds one text and one PNG slot in memory, with every method taking the same mutex. Outside
 * copies, clears and writes each raise the change count by one, while only SetString and
 * WriteImage raise the write count. A test can thus tell the tested code's writes from other
 * changes.
 */
#include "platform/window_x11/fake_pasteboard.h"

namespace window_x11 {

void FakePasteboard::CopyFromOtherProgram(std::optional<std::string> text,
                                          std::optional<std::string> png) {
  std::lock_guard<std::mutex> guard(lock_);
  // Both slots are replaced, so an absent argument erases what that slot held.
  contents_ = {std::move(text), std::move(png)};
  ++change_count_;
}

FakePasteboard::Contents FakePasteboard::contents() const {
  std::lock_guard<std::mutex> guard(lock_);
  return contents_;
}

int FakePasteboard::writes() const {
  std::lock_guard<std::mutex> guard(lock_);
  return writes_;
}

int64_t FakePasteboard::ChangeCount() {
  std::lock_guard<std::mutex> guard(lock_);
  return change_count_;
}

std::vector<PasteboardType> FakePasteboard::Types() {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<PasteboardType> types;
  if (contents_.text) types.push_back(PasteboardType::kString);
  if (contents_.png) types.push_back(PasteboardType::kPNG);
  return types;
}

std::optional<std::string> FakePasteboard::StringForType(PasteboardType type) {
  std::lock_guard<std::mutex> guard(lock_);
  return type == PasteboardType::kString ? contents_.text : std::nullopt;
}

std::optional<std::string> FakePasteboard::DataForType(PasteboardType type) {
  std::lock_guard<std::mutex> guard(lock_);
  // Any type other than kString gets the PNG slot.
  return type == PasteboardType::kString ? contents_.text : contents_.png;
}

int64_t FakePasteboard::ClearContents() {
  std::lock_guard<std::mutex> guard(lock_);
  contents_ = {};
  return ++change_count_;
}

bool FakePasteboard::SetString(const std::string& utf8) {
  std::lock_guard<std::mutex> guard(lock_);
  // Only the text slot changes; a PNG stays unless ClearContents ran first. Clearing and then
  // setting text takes a count of 3 to 5 and adds one write.
  contents_.text = utf8;
  ++change_count_;
  ++writes_;
  return true;
}

bool FakePasteboard::WriteImage(const PasteboardImage& image) {
  std::lock_guard<std::mutex> guard(lock_);
  contents_.png = image.png_data();
  ++change_count_;
  ++writes_;
  return true;
}

}  // namespace window_x11

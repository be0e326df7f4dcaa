// A client of an X display that records the input it receives: a window
// covering the screen holds the input focus and keeps every key, button and
// motion event. Turns the display's key repeat off. Test code only.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// Kept opaque here so that including this header brings in no X11 macros.
struct _XDisplay;

namespace velmora::test {

class XInputRecorder {
 public:
  // What one received event says, in plain values.
  struct Input {
    enum Kind { kKeyPress, kKeyRelease, kButtonPress, kButtonRelease, kMotion } kind;
    unsigned long keysym = 0;  // keys: unshifted keysym
    std::string text;          // key presses: the text they type
    unsigned int button = 0;   // buttons
    int x_root = 0, y_root = 0;
  };

  explicit XInputRecorder(const std::string& display);
  ~XInputRecorder();
  XInputRecorder(const XInputRecorder&) = delete;
  XInputRecorder& operator=(const XInputRecorder&) = delete;

  bool ok() const { return display_ != nullptr; }

  // Collects until `done` holds for everything received so far (or the time
  // passes); returns it.
  const std::vector<Input>& WaitFor(const std::function<bool(const std::vector<Input>&)>& done,
                                    std::chrono::milliseconds timeout = std::chrono::seconds(3));
  // Collects for `period`.
  const std::vector<Input>& CollectFor(std::chrono::milliseconds period);
  std::vector<Input> Take();
  std::vector<Input> Of(Input::Kind kind) const;
  // Text typed by the key presses so far.
  std::string Typed() const;

  bool CapsLocked() const;
  std::pair<int, int> Pointer() const;
  // Gives the recorder's window the focus and raises it again.
  void Focus();

 private:
  void Drain(std::chrono::milliseconds wait);

  _XDisplay* display_ = nullptr;
  unsigned long window_ = 0;
  std::vector<Input> inputs_;
};

}  // namespace velmora::test

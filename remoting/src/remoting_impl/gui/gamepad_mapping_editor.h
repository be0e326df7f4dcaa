// A table in which the user maps each face button of a gamepad (A, B, X, Y)
// to a keyboard key (picked with the on-screen keyboard's prompt mode) or a
// mouse button. The mapping lives in memory for the overlay's life and
// starts from its defaults in every session; nothing applies it yet.
//
// Main thread only, inside the overlay's frame.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace remoting {

class VirtualKeyboard;

class GamepadMappingEditor {
 public:
  using GamepadButton = uint8_t;  // 0 A, 1 B, 2 X, 3 Y
  using Mapping = std::string;    // a key's label, or "LMB", "MMB", "RMB"

  // `keyboard` is not owned and outlives the editor.
  explicit GamepadMappingEditor(VirtualKeyboard* keyboard);

  void SetLocalStoragePath(const std::filesystem::path& storage_folder,
                           const std::string& app_id);
  static std::string ButtonToString(GamepadButton button);

  // The table and its popup "Buttons"; called inside the overlay's window.
  void Draw();

  const std::map<GamepadButton, Mapping>& mappings() const { return mappings_; }

 private:
  std::filesystem::path storage_folder_;
  std::string app_id_;
  VirtualKeyboard* const keyboard_;
  std::map<GamepadButton, Mapping> mappings_;
  Mapping* selected_ = nullptr;
};

}  // namespace remoting

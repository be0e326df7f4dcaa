/*
 * Draws a two-column table of gamepad buttons and their mappings, redone in each frame. Pressing a
 * row's mapping remembers it in selected_ and opens one shared popup, whose choices write through
 * that pointer in later frames. A keyboard choice spans frames too: the popup puts the keyboard
 * into prompt mode and polls it for a picked key.
 */
#include "remoting/src/remoting_impl/gui/gamepad_mapping_editor.h"

#include "imgui.h"
#include "remoting/src/remoting_impl/gui/virtual_keyboard.h"

namespace remoting {

GamepadMappingEditor::GamepadMappingEditor(VirtualKeyboard* keyboard)
    : keyboard_(keyboard), mappings_{{0, "A"}, {1, "B"}, {2, "X"}, {3, "Y"}} {}

void GamepadMappingEditor::SetLocalStoragePath(const std::filesystem::path& storage_folder,
                                               const std::string& app_id) {
  storage_folder_ = storage_folder;
  app_id_ = app_id;
}

std::string GamepadMappingEditor::ButtonToString(GamepadButton button) {
  switch (button) {
    case 0:
      return "A";
    case 1:
      return "B";
    case 2:
      return "X";
    case 3:
      return "Y";
    default:
      return "";
  }
}

void GamepadMappingEditor::Draw() {
  // EndTable belongs only to a BeginTable that returned true, so leaving here is balanced.
  if (!ImGui::BeginTable("gamepad_mapping", 2)) return;
  bool open_popup = false;
  for (GamepadButton button = 0; button < 4; ++button) {
    // Sets the rows apart: their mapping buttons share the id "###mapping".
    ImGui::PushID(button);
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ImGui::TextUnformatted(ButtonToString(button).c_str());
    ImGui::TableNextColumn();
    Mapping& mapping = mappings_[button];
    // The id is the row's, whatever the mapping reads.
    if (ImGui::Button((mapping + "###mapping").c_str())) {
      // Stays valid between frames, since map nodes do not move and nothing erases them.
      selected_ = &mapping;
      // Opened after the loop because the row's PushID would change the popup's id, and BeginPopup
      // below would not find it.
      open_popup = true;
    }
    ImGui::PopID();
  }
  // One popup for the table, whichever row opened it.
  if (open_popup) ImGui::OpenPopup("Buttons");
  if (ImGui::BeginPopup("Buttons")) {
    if (ImGui::BeginMenu("Set gamepad button")) {
      // Listed, but a face button cannot be mapped to another one yet.
      ImGui::MenuItem("A");
      ImGui::MenuItem("B");
      ImGui::MenuItem("X");
      ImGui::MenuItem("Y");
      ImGui::EndMenu();
    }
    if (ImGui::MenuItem("Set keyboard button")) keyboard_->OpenPromptMode("Set keyboard button");
    // The picked key is taken only while the popup is open.
    if (selected_ && keyboard_->IsPromptMode() && keyboard_->GetPromptScanCode() != 0) {
      *selected_ = keyboard_->GetPromptLabel();
      keyboard_->SetVisible(false);
    }
    if (ImGui::BeginMenu("Mouse buttons")) {
      if (ImGui::MenuItem("Set left mouse button") && selected_) *selected_ = "LMB";
      if (ImGui::MenuItem("Set middle mouse button") && selected_) *selected_ = "MMB";
      if (ImGui::MenuItem("Set right mouse button") && selected_) *selected_ = "RMB";
      ImGui::EndMenu();
    }
    ImGui::EndPopup();
  }
  ImGui::EndTable();
}

}  // namespace remoting

// The viewer's overlay: everything drawn over the remote picture, as one
// immediate-mode GUI drawn inside the video renderer's pass. It shows the
// connecting screen, toasts, the menu with its settings popups and a virtual
// cursor, owns the viewer's live settings and their file, and decides which
// input events it uses before the input handler sees them.
//
// Threads: drawing, input routing, the menu and the settings run on the
// main thread. SetConnectingState, SetDataChannel, SetVirtualInputOutput and
// ShowMainMenu may come from any thread: the values are handed to the main
// thread under the overlay's lock (or as atomics) and take effect at the
// next frame.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "remoting/src/remoting_impl/data_channel/data_channel_proxy.h"
#include "remoting/src/remoting_impl/gui/gamepad_mapping_editor.h"
#include "remoting/src/remoting_impl/gui/touch_controls.h"
#include "remoting/src/remoting_impl/gui/virtual_keyboard.h"
#include "remoting/src/remoting_impl/input_handlers/input_dispatcher_observer.h"
#include "remoting/src/remoting_impl/proto/remoting_proto.pb.h"
#include "remoting/src/remoting_impl/user_config.h"
#include "remoting/src/remoting_impl/video_renderers/gui_render_pass.h"
#include "remoting/src/remoting_impl/window_message.h"

struct ImFont;
struct ImGuiContext;
struct ImGuiWindow;
struct ImVec2;
struct ImVec4;

namespace remoting {

class CursorCaptureBase;

// Overlay sizes are given in dp; one process-wide factor turns them into the
// library's pixels (points of the view).
class DpiHelper {
 public:
  static float DpToPx(float dp) { return dp * dp_scale_; }
  static float PxToDp(float px) { return px / dp_scale_; }
  static void SetScale(float scale) { dp_scale_ = scale; }

 private:
  static inline float dp_scale_ = 1.0f;
};

class ImGuiRendererBase : public GuiRenderPass {
 public:
  // The user's requests. Called on the main thread.
  class GuiObserver {
   public:
    virtual ~GuiObserver() = default;
    // The menu's "Disconnect" or the connecting screen's button.
    virtual void OnGuiDisconnect() = 0;
    // Returns the window's new full-screen state.
    virtual bool OnGuiToggleFullscreen() = 0;
  };

  // The settings file in the storage folder.
  static constexpr char kSettingsFileName[] = "client_settings.bin";

  // `storage_folder` holds the settings file; `touch_device_mode` decides
  // which menu entries exist (off in this viewer).
  explicit ImGuiRendererBase(std::filesystem::path storage_folder = {},
                             bool touch_device_mode = false);
  ~ImGuiRendererBase() override;
  ImGuiRendererBase(const ImGuiRendererBase&) = delete;
  ImGuiRendererBase& operator=(const ImGuiRendererBase&) = delete;

  // GuiRenderPass: one overlay frame, main thread.
  void DrawGui(const RenderPassContext* context) override;

  // Main thread, before anything else. Not owned.
  virtual void SetGuiObserver(GuiObserver* observer) { gui_observer_ = observer; }
  // Main thread: the library context, the platform backends, fonts and
  // style. Neither `config_observer` nor `cursor_capture` is owned.
  virtual void Init(void* view, void* device, UserConfigObserverInterface* config_observer,
                    CursorCaptureBase* cursor_capture);
  // Main thread: the settings file, once, right after Init.
  virtual void LoadSettings();
  // Main thread: writes the settings file (atomically).
  void SaveSettings();
  // Main thread: ends the library context; a second call does nothing.
  virtual void Shutdown();
  bool initialized() const { return initialized_; }

  // Main thread: the app id names the per-app files.
  virtual void SetAppId(const std::string& app_id);
  // Any thread (signaling, time-out, broker client, main): replaces the
  // connecting screen's texts and flags; an empty button text shows no
  // button. Logs "Connecting screen: ..." with the values.
  virtual void SetConnectingState(const std::string& status, const std::string& button,
                                  bool in_progress, bool visible);
  // Signaling thread: the channel for the overlay's own sends.
  virtual void SetDataChannel(std::weak_ptr<DataChannelProxy> data_channel);
  // Any thread: the receiver of the touch controls' input and the core's
  // four gamepad states.
  virtual void SetVirtualInputOutput(InputDispatcherObserver* input, GamepadState* gamepads);

  // Main thread: input offered to the overlay before the input handler;
  // true when the overlay used it.
  virtual bool OnInputEvent(const InputDispatcherObserver::InputEventType& type,
                            const InputDispatcherObserver::InputEvent& event);
  // Main thread: one window event for the library's platform backend.
  virtual bool HandleWindowMessage(const WindowMessage& message) = 0;

  // Any thread (the input handler's hold timer): shows the menu.
  virtual void ShowMainMenu();
  // Main thread.
  virtual void HideMainMenu();
  bool IsMainMenuVisible() const { return menu_visible_; }

  // Main thread: toasts.
  virtual void PostCursorCaptureNotification();
  virtual void PostMenuNotification(bool gamepad);
  virtual void PostGamepadNotification(const std::string& device_name, bool connected);
  // Main thread: the relative-mode pointer, in view points.
  virtual void SetVirtualCursorPos(float x, float y, bool visible);
  // The GUI scale (1.0 on a standard display).
  virtual float GetScale() const { return scale_; }
  // Main thread: the topmost overlay window under the point, or null
  // (always null before Init).
  ImGuiWindow* GetWindowOnPos(float x, float y) const;

  // Main thread: the live settings.
  const UserConfig& user_config() const { return user_config_; }
  std::filesystem::path settings_path() const;
  bool touch_device_mode() const { return touch_device_mode_; }

  // Main thread: the touch-device parts, and the editors' open flags (no
  // menu entry opens the gamepad-mapping editor).
  static const ImVec4 kTouchEditorBackgroundColor;
  static const ImVec4 kTouchEditorHeaderColor;
  VirtualKeyboard& virtual_keyboard() { return keyboard_; }
  TouchControls& touch_controls() { return touch_controls_; }
  GamepadMappingEditor& gamepad_mapping_editor() { return gamepad_editor_; }
  bool touch_editor_open() const { return touch_editor_open_; }
  bool gamepad_editor_open() const { return gamepad_editor_open_; }
  void SetGamepadEditorOpen(bool open) { gamepad_editor_open_ = open; }

  // A button with a transparent face and a thin outline (the connecting
  // screen's button and the popups' "OK"); returns its click.
  static bool GhostButton(const char* label, const ImVec2& size, float rounding_dp,
                          float thickness, const ImVec4& color);

 protected:
  // Platform operations. The base's own do nothing, so that stand-ins of
  // the overlay (tests of other parts) need not provide them.
  virtual void ImplInit(void* view, void* device) {}
  virtual void ImplNewFrame(const RenderPassContext* context) {}
  virtual void ImplRenderDrawData(const RenderPassContext* context) {}
  virtual void ImplShutdown() {}
  virtual void ImplShowSoftKeyboard() {}
  // False while the platform cannot draw yet (the view has no window);
  // the frame is then skipped.
  virtual bool ImplReady() { return true; }
  // After each frame: whether the keys belong to the remote desktop (no
  // menu, popup, keyboard, editor or connecting screen is up), so that a
  // window in full screen may take the whole keyboard.
  virtual void ImplKeysForRemote(bool remote) {}

  // The touch-device parts (on-screen keyboard, touch controls and their
  // editor, gamepad-mapping editor), in imgui_renderer_touch_editor.cc.
  virtual bool KeyboardOnInputEvent(const InputDispatcherObserver::InputEventType& type,
                                    const InputDispatcherObserver::InputEvent& event);
  virtual bool TouchControlsOnInputEvent(const InputDispatcherObserver::InputEventType& type,
                                         const InputDispatcherObserver::InputEvent& event);
  virtual void DrawTouchEditorBackground();
  virtual void DrawTouchControls(ImFont* icon_font);
  virtual void DrawTouchEditor();
  virtual void DrawGamepadEditor();
  virtual void DrawKeyboard(const ImVec2& size);
  virtual bool IsKeyboardVisible() const;
  virtual void ToggleKeyboard();
  virtual void OpenTouchEditor();

  // The touch-control editor: its dimmed background, its window, a tile.
  void DrawTouchControlsEditorBackground();
  void DrawTouchControlsEditor();
  bool IconButton(uint32_t icon, const char* label, bool plus = false);
  // Hands the storage folder, app id, channel and input targets to the
  // touch parts (main thread).
  void SyncTouchParts();

  // What the touch parts read.
  std::weak_ptr<DataChannelProxy> data_channel() const;
  InputDispatcherObserver* virtual_input() const;
  GamepadState* virtual_gamepads() const;
  const std::string& app_id() const { return app_id_; }
  UserConfigObserverInterface* config_observer() const { return config_observer_; }
  void NotifyUserConfig();

  ImGuiContext* context() const { return context_; }
  ImFont* text_font() const { return text_font_; }
  ImFont* title_font() const { return title_font_; }
  ImFont* heading_font() const { return heading_font_; }
  ImFont* icon_font() const { return icon_font_; }

  bool touch_editor_open_ = false;
  bool gamepad_editor_open_ = false;

  // The touch-device parts; the mapping editor picks keys on the keyboard.
  VirtualKeyboard keyboard_;
  TouchControls touch_controls_;
  GamepadMappingEditor gamepad_editor_{&keyboard_};

 private:
  struct ConnectingState {
    std::string status = "Connecting...";
    std::string button = "Abort";
    bool in_progress = true;
    bool visible = true;
  };

  void LoadFonts();
  void ApplyStyle();
  // Takes the values other threads handed over since the last frame.
  void TakeConnectingState();
  void DrawConnecting();
  void DrawNotifications();
  void DrawVirtualCursor();
  // Menu and settings.
  void DrawMainWindow();
  void DrawFloatingButton();
  void DrawBitrateSettings();
  void DrawTouchSensitivitySettings();
  bool MenuButton(uint32_t icon, const char* label);
  // Input routing: the pointer's position for an event without one (false
  // when it is not known), and whether a key event stays in the overlay.
  bool PointerPosition(float* x, float* y) const;
  bool RouteKey(const InputDispatcherObserver::InputEventKey& key);
  // Enter and Escape on the screen that ends a session press its button.
  bool EndScreenKey(const InputDispatcherObserver::InputEventKey& key);

  const std::filesystem::path storage_folder_;
  const bool touch_device_mode_;
  const float scale_ = 1.0f;
  bool initialized_ = false;
  ImGuiContext* context_ = nullptr;
  GuiObserver* gui_observer_ = nullptr;
  UserConfigObserverInterface* config_observer_ = nullptr;
  CursorCaptureBase* cursor_capture_ = nullptr;
  UserConfig user_config_;
  remoting_proto::StoredSettings settings_buffer_;
  std::string app_id_;

  ImFont* text_font_ = nullptr;
  ImFont* title_font_ = nullptr;
  ImFont* heading_font_ = nullptr;
  ImFont* icon_font_ = nullptr;
  float text_size_ = 15.f;
  float title_size_ = 48.f;
  float icon_size_ = 45.f;
  float keyboard_width_ = 600.f;
  float keyboard_height_ = 240.f;
  // Glyph ranges live as long as the fonts.
  std::vector<uint16_t> text_ranges_;
  std::vector<uint16_t> toast_icon_ranges_;
  std::vector<uint16_t> icon_ranges_;

  // Handed over from other threads.
  mutable std::mutex lock_;
  ConnectingState pending_connecting_;        // guarded by lock_
  bool connecting_changed_ = true;            // guarded by lock_
  std::weak_ptr<DataChannelProxy> data_channel_;  // guarded by lock_
  InputDispatcherObserver* virtual_input_ = nullptr;  // guarded by lock_
  GamepadState* virtual_gamepads_ = nullptr;          // guarded by lock_
  std::atomic<bool> menu_visible_{false};
  std::atomic<bool> menu_restart_dim_{false};

  // Main thread: what the frame draws.
  ConnectingState connecting_;
  float pulse_speed_ = 0.4f;
  float pulse_opacity_ = 1.0f;
  float connecting_window_w_ = 0.f;
  float connecting_window_h_ = 0.f;
  float menu_dim_opacity_ = 0.f;
  // The size of the menu's tiles and text against their own (1: as made).
  float menu_scale_ = 1.f;
  bool menu_drawn_last_frame_ = false;
  // Whether the last frame showed something that takes keys (the menu, a
  // popup, the keyboard or an editor).
  bool key_taker_shown_ = false;
  bool release_focus_ = false;
  // Buttons (bit = button) and contacts (bit 8 + index) whose press the
  // overlay kept.
  uint32_t overlay_presses_ = 0;
  // The pointer's position from the last move (button events carry none).
  float pointer_x_ = 0.f;
  float pointer_y_ = 0.f;
  bool pointer_known_ = false;
  // Keys (virtual code << 32 | scan code) held down whose press went on to
  // the host, and those whose press the overlay kept.
  std::set<uint64_t> host_keys_;
  std::set<uint64_t> overlay_keys_;
  // The end screen's key held down (its scan code; 0 for none).
  uint32_t end_screen_key_ = 0;
  bool fullscreen_ = false;
  bool floating_button_pressed_ = false;
  // Where the floating button was last placed, on which display size;
  // nothing before its first frame.
  bool floating_placed_ = false;
  float floating_x_ = 0.f, floating_y_ = 0.f;
  float floating_display_w_ = 0.f, floating_display_h_ = 0.f;
  bool cursor_visible_ = false;
  float cursor_x_ = 0.f;
  float cursor_y_ = 0.f;
};

}  // namespace remoting

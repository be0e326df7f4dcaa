// The overlay's logic on a library context without a display: the settings
// file, input routing in front of the real input handler, keyboard capture,
// the connecting screen's button, and the toasts' timing and texts. Mouse and
// keys are fed to the library as its platform backend would.
#include <gtest/gtest.h>

#include <SDL_scancode.h>

#include <array>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>

#include "imgui.h"
#include "imgui_internal.h"
#include "remoting/src/remoting_impl/gui/imgui_notify.h"
#include "platform/window_x11/event.h"
#include "remoting/src/remoting_impl/gui/imgui_renderer_base.h"
#include "remoting/src/remoting_impl/input_handlers/input_dispatcher_osx.h"
#include "remoting/src/remoting_impl/input_handlers/input_handler.h"
#include "remoting/src/remoting_impl/input_handlers/testing/recording_channel.h"
#include "tests/support/common/log_capture.h"
#include "tests/support/common/test_common.h"

namespace remoting {
namespace {

using Observer = InputDispatcherObserver;
// Our key indices for the library's named keys.
constexpr int kKeyBase = 100;
constexpr int kEscapeKey = kKeyBase + ImGuiKey_Escape;
constexpr float kWidth = 1280;
constexpr float kHeight = 720;

// The overlay with a platform that only feeds the library.
class HeadlessOverlay : public ImGuiRendererBase {
 public:
  using ImGuiRendererBase::ImGuiRendererBase;
  bool HandleWindowMessage(const WindowMessage&) override { return false; }

  ImVec2 mouse{-FLT_MAX, -FLT_MAX};
  ImVec2 display{kWidth, kHeight};
  bool mouse_down = false;
  bool escape_down = false;

 protected:
  void ImplInit(void*, void*) override {
    ImGuiIO& io = ImGui::GetIO();
    for (int k = 0; k < ImGuiKey_COUNT; ++k) io.KeyMap[k] = kKeyBase + k;
  }
  void ImplNewFrame(const RenderPassContext*) override {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = display;
    io.DeltaTime = 1.f / 60.f;
    if (!io.Fonts->IsBuilt()) {
      unsigned char* pixels = nullptr;
      int w = 0, h = 0;
      io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
      io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(1));
    }
    io.MousePos = mouse;
    io.MouseDown[0] = mouse_down;
    io.KeysDown[kEscapeKey] = escape_down;
  }
};

struct ConfigRecorder : UserConfigObserverInterface {
  std::vector<UserConfig> configs;
  void OnUserConfigChanged(const UserConfig& config) override { configs.push_back(config); }
};

struct GuiRecorder : ImGuiRendererBase::GuiObserver {
  int disconnects = 0;
  int toggles = 0;
  void OnGuiDisconnect() override { ++disconnects; }
  bool OnGuiToggleFullscreen() override { return ++toggles % 2 == 1; }
};

std::string StoredBytes(bool h265_444, bool letter_box, bool absolute,
                        std::optional<float> sensitivity) {
  remoting_proto::StoredSettings s;
  s.set_h265_444_enabled(h265_444);
  s.set_letter_box_enabled(letter_box);
  s.set_mouse_mode_absolute(absolute);
  if (sensitivity) s.set_sensitivity(*sensitivity);
  return s.SerializeAsString();
}

void ExpectDefaults(const UserConfig& c) {
  EXPECT_FALSE(c.h265_444_enabled);
  EXPECT_TRUE(c.letter_box_enabled);
  EXPECT_TRUE(c.mouse_mode_absolute);
  EXPECT_FLOAT_EQ(c.sensitivity, 1.0f);
  EXPECT_EQ(c.max_bitrate, 20);
}

class OverlayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearNotifications();
    Make();
  }
  void TearDown() override { SetNotifyClockForTesting(nullptr); }

  void Make() {
    overlay_ = std::make_unique<HeadlessOverlay>(dir_.path());
    overlay_->SetGuiObserver(&gui_);
    overlay_->Init(nullptr, nullptr, &configs_, nullptr);
  }

  void Frame(int n = 1) {
    for (int i = 0; i < n; ++i) overlay_->DrawGui(nullptr);
  }

  std::optional<ImRect> WindowRect(const char* name) {
    ImGuiWindow* w = ImGui::FindWindowByName(name);
    if (!w || !w->Active) return std::nullopt;
    return w->Rect();
  }

  // The core's routing behind the real dispatcher: the overlay first, then
  // the input handler. Events are made from window events as the
  // dispatcher makes them (button events carry no position).
  struct Router : InputDispatcherObserver {
    explicit Router(OverlayTest* t) : test(t) {}
    OverlayTest* const test;
    bool kept = false;
    bool OnInputEvent(const InputEventType& type, const InputEvent& event) override {
      kept = test->Offer(type, event);
      return kept;
    }
    void OnGamepadConnectionChanged(uint8_t, bool) override {}
    void OnGamepadStateChanged(uint8_t, GamepadState*) override {}
  };
  // True when the overlay kept the event.
  bool Dispatch(window_x11::EventType type, float x = 0, float y = 0, uint16_t key_code = 0) {
    window_x11::Event e;
    e.type = type;
    e.x = x;
    e.y = y;
    e.key_code = key_code;
    WindowMessage message;
    message.event = &e;
    router_.kept = false;
    dispatcher_.HandleInputMessage(message);
    return router_.kept;
  }
  bool MoveTo(float x, float y) { return Dispatch(window_x11::EventType::kMouseMoved, x, y); }
  bool Press() { return Dispatch(window_x11::EventType::kLeftMouseDown); }
  bool Release() { return Dispatch(window_x11::EventType::kLeftMouseUp); }
  bool KeyDown(uint16_t sdl_scancode) {
    return Dispatch(window_x11::EventType::kKeyDown, 0, 0, sdl_scancode);
  }
  bool KeyUp(uint16_t sdl_scancode) { return Dispatch(window_x11::EventType::kKeyUp, 0, 0, sdl_scancode); }

  bool Offer(Observer::InputEventType type, const Observer::InputEvent& event) {
    if (overlay_->OnInputEvent(type, event)) return true;
    if (handler_) handler_->OnInputEvent(type, event);
    return false;
  }
  // A click as the view delivers it: the pointer moves there, then the
  // button goes down and up; the library sees the button through its
  // backend, the routing decides whether the host sees it too.
  void Click(float x, float y) {
    overlay_->mouse = ImVec2(x, y);
    MoveTo(x, y);
    Frame();
    Press();
    overlay_->mouse_down = true;
    Frame();
    overlay_->mouse_down = false;
    Release();
    Frame(2);
  }
  bool OfferKey(uint32_t scan_code, bool up) {
    Observer::InputEventKey k;
    k.scan_code = scan_code;
    k.key_up = up;
    return Offer(Observer::kInputEventKey, Observer::InputEvent(k));
  }
  void PressEscape() {
    overlay_->escape_down = true;
    Frame();
    overlay_->escape_down = false;
    Frame();
  }
  void StartHandler() {
    handler_ = std::make_unique<InputHandler>(channel_.proxy(), overlay_.get(), nullptr);
    handler_->OnVideoViewportChanged(0, 0, static_cast<int32_t>(kWidth),
                                     static_cast<int32_t>(kHeight), 1920, 1080);
  }
  void Connected() {
    overlay_->SetConnectingState("", "", false, false);
    Frame(2);
  }
  // The centre of the menu's n-th tile (0-based, one row).
  ImVec2 Tile(int n) {
    auto menu = WindowRect("MainMenu");
    EXPECT_TRUE(menu);
    const ImGuiStyle& style = ImGui::GetStyle();
    return ImVec2(menu->Min.x + style.WindowPadding.x + n * (100 + style.ItemSpacing.x) + 50,
                  menu->Max.y - style.WindowPadding.y - 50);
  }
  std::vector<remoting_proto::ControlMessage> Sent() { return channel_.Take(); }

  velmora::test::TempDir dir_{"velmora-overlay"};
  ConfigRecorder configs_;
  GuiRecorder gui_;
  std::unique_ptr<HeadlessOverlay> overlay_;
  testing::RecordingChannel channel_;
  std::unique_ptr<InputHandler> handler_;
  Router router_{this};
  std::array<GamepadState, 4> gamepads_{};
  InputDispatcherOSX dispatcher_{&router_, nullptr, gamepads_.data(), nullptr};
};

// Settings file.

TEST_F(OverlayTest, StoredSettingsRoundTripThroughTheFile) {
  struct Case {
    bool h265_444, letter_box, absolute;
    std::optional<float> stored;
    float loaded;
  };
  const Case cases[] = {
      {false, false, false, 0.25f, 0.25f},
      {true, true, true, 4.0f, 4.0f},
      {true, false, true, std::nullopt, 1.0f},  // absent sensitivity
      {false, true, false, 2.5f, 2.5f},
      {false, true, true, std::numeric_limits<float>::quiet_NaN(), 1.0f},
  };
  const std::string path = dir_.File("client_settings.bin");
  for (const Case& c : cases) {
    velmora::test::WriteFile(path, StoredBytes(c.h265_444, c.letter_box, c.absolute, c.stored));
    configs_.configs.clear();
    Make();
    velmora::test::LogCapture log;
    overlay_->LoadSettings();
    const UserConfig& u = overlay_->user_config();
    EXPECT_EQ(u.h265_444_enabled, c.h265_444);
    EXPECT_EQ(u.letter_box_enabled, c.letter_box);
    EXPECT_EQ(u.mouse_mode_absolute, c.absolute);
    EXPECT_FLOAT_EQ(u.sensitivity, c.loaded);
    EXPECT_EQ(u.max_bitrate, 20) << "the cap is never stored";
    EXPECT_TRUE(log.Has("Loaded client settings from: " + path));
    ASSERT_EQ(configs_.configs.size(), 1u);
    EXPECT_EQ(configs_.configs[0].letter_box_enabled, c.letter_box);

    // Saved back: the same values, the sensitivity always present.
    overlay_->SaveSettings();
    remoting_proto::StoredSettings back;
    ASSERT_TRUE(back.ParseFromString(velmora::test::ReadFile(path)));
    EXPECT_EQ(back.h265_444_enabled(), c.h265_444);
    EXPECT_EQ(back.letter_box_enabled(), c.letter_box);
    EXPECT_EQ(back.mouse_mode_absolute(), c.absolute);
    ASSERT_TRUE(back.has_sensitivity());
    EXPECT_FLOAT_EQ(back.sensitivity(), c.loaded);
  }
}

TEST_F(OverlayTest, MissingOrDamagedFileGivesTheDefaults) {
  const std::string path = dir_.File("client_settings.bin");
  {
    velmora::test::LogCapture log;
    overlay_->LoadSettings();  // no file: silently the defaults
    ExpectDefaults(overlay_->user_config());
    EXPECT_FALSE(log.Contains("client settings"));
    EXPECT_TRUE(configs_.configs.empty());
  }
  const std::string good = StoredBytes(true, false, false, 2.0f);
  const std::string damaged[] = {
      "",                                    // cut to nothing
      good.substr(0, good.size() - 2),       // cut inside the float
      std::string("\xff\xff\xff\xff\xff", 5),  // garbage
      "not a settings file at all",
  };
  for (const std::string& bytes : damaged) {
    velmora::test::WriteFile(path, bytes);
    Make();
    velmora::test::LogCapture log;
    overlay_->LoadSettings();
    ExpectDefaults(overlay_->user_config());
    EXPECT_TRUE(log.Contains("are damaged; using the defaults")) << bytes.size() << " bytes";
    EXPECT_TRUE(configs_.configs.empty());
  }
}

TEST_F(OverlayTest, SavingReplacesTheFileWholeAndLeavesNothingBehind) {
  const std::string path = dir_.File("client_settings.bin");
  velmora::test::WriteFile(path, StoredBytes(false, true, true, 3.0f));
  overlay_->LoadSettings();
  overlay_->SaveSettings();
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"client_settings.bin"});

  // A target that cannot be replaced (a folder in its place): a warning,
  // no temporary file left, nothing else touched.
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);
  velmora::test::LogCapture log;
  overlay_->SaveSettings();
  EXPECT_TRUE(log.Contains("Saving client settings to: " + path));
  EXPECT_TRUE(log.Contains("Client settings not saved"));
  int entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 1);
}

// Menu and routing.

TEST_F(OverlayTest, ClickOnATileStaysInTheOverlayAndAClickElsewhereReachesTheHost) {
  Connected();
  StartHandler();
  overlay_->ShowMainMenu();
  Frame(2);
  ASSERT_TRUE(WindowRect("MainMenu"));

  // "Stretch video" (second tile): consumed, written to the file at once.
  const ImVec2 stretch = Tile(1);
  Click(stretch.x, stretch.y);
  EXPECT_TRUE(Sent().empty()) << "the click reached the host";
  EXPECT_FALSE(overlay_->user_config().letter_box_enabled);
  ASSERT_FALSE(configs_.configs.empty());
  EXPECT_FALSE(configs_.configs.back().letter_box_enabled);
  remoting_proto::StoredSettings stored;
  ASSERT_TRUE(stored.ParseFromString(velmora::test::ReadFile(dir_.File("client_settings.bin"))));
  EXPECT_FALSE(stored.letter_box_enabled());
  EXPECT_TRUE(overlay_->IsMainMenuVisible()) << "the aspect tile keeps the menu";

  // "Fullscreen" asks the observer and shows its answer.
  const ImVec2 fullscreen = Tile(2);
  Click(fullscreen.x, fullscreen.y);
  EXPECT_EQ(gui_.toggles, 1);
  EXPECT_TRUE(Sent().empty());

  // A click on the dim layer closes the menu; it is the overlay's too.
  Click(20, kHeight - 20);
  EXPECT_FALSE(overlay_->IsMainMenuVisible());
  EXPECT_TRUE(Sent().empty());

  // With the menu closed, a click in the picture reaches the host.
  Click(kWidth / 2, kHeight / 2);
  bool down = false;
  for (const auto& m : Sent()) {
    down = down || (m.has_mouse_message() &&
                    m.mouse_message().event_type() == remoting_proto::kMouseLeftDown);
  }
  EXPECT_TRUE(down);

  // The floating button's own area stays the overlay's; a release there
  // whose press went to the host goes to the host too.
  auto button = WindowRect("##MenuButton");
  ASSERT_TRUE(button);
  const ImVec2 c = button->GetCenter();
  EXPECT_TRUE(MoveTo(c.x, c.y));
  EXPECT_TRUE(Press());
  EXPECT_TRUE(Release());
  EXPECT_FALSE(Release());
}

// Only mouse messages, without the moves.
std::vector<remoting_proto::MouseEvent> Buttons(const std::vector<remoting_proto::ControlMessage>& ms) {
  std::vector<remoting_proto::MouseEvent> out;
  for (const auto& m : ms) {
    if (m.has_mouse_message() && m.mouse_message().event_type() != remoting_proto::kMouseMove) {
      out.push_back(m.mouse_message().event_type());
    }
  }
  return out;
}

TEST_F(OverlayTest, ClicksOnTheFloatingButtonAndThePopupSliderNeverReachTheHost) {
  Connected();
  StartHandler();
  // The pointer starts over the picture: a click there is the host's.
  Click(kWidth / 2, kHeight / 2);
  EXPECT_EQ(Buttons(Sent()), (std::vector<remoting_proto::MouseEvent>{
                                 remoting_proto::kMouseLeftDown, remoting_proto::kMouseLeftUp}));

  auto button = WindowRect("##MenuButton");
  ASSERT_TRUE(button);
  Click(button->GetCenter().x, button->GetCenter().y);
  EXPECT_TRUE(overlay_->IsMainMenuVisible());
  EXPECT_TRUE(Sent().empty()) << "the floating button's click reached the host";
  Frame(3);

  const ImVec2 video = Tile(0);
  Click(video.x, video.y);
  auto& stack = ImGui::GetCurrentContext()->OpenPopupStack;
  ASSERT_FALSE(stack.empty());
  ImGuiWindow* popup = stack[0].Window;
  ASSERT_NE(popup, nullptr);
  EXPECT_TRUE(Sent().empty());
  configs_.configs.clear();
  const ImGuiStyle& style = ImGui::GetStyle();
  Click(popup->Pos.x + style.WindowPadding.x + 200,
        popup->Pos.y + style.WindowPadding.y + 21 + style.ItemSpacing.y + 10);
  EXPECT_FALSE(configs_.configs.empty()) << "the click missed the slider";
  EXPECT_TRUE(Sent().empty()) << "the slider's click reached the host";

  // Beside the popup: the library closes it and keeps that click; the next
  // click on the picture is the host's again.
  Click(5, kHeight - 5);
  ASSERT_TRUE(ImGui::GetCurrentContext()->OpenPopupStack.empty());
  Sent();
  Click(kWidth / 3, kHeight / 3);
  EXPECT_EQ(Buttons(Sent()), (std::vector<remoting_proto::MouseEvent>{
                                 remoting_proto::kMouseLeftDown, remoting_proto::kMouseLeftUp}));
}

// A drag that starts on the popup's slider stays the overlay's all the way,
// even past the popup's edge: the host gets none of its moves, nor its
// release; a wheel turned over the menu is not the host's either.
TEST_F(OverlayTest, ADragFromTheOverlayAndTheWheelOverTheMenuStayInTheOverlay) {
  Connected();
  StartHandler();
  overlay_->ShowMainMenu();
  Frame(3);
  const ImVec2 video = Tile(0);
  MoveTo(video.x, video.y);
  Sent();
  window_x11::Event wheel;
  wheel.type = window_x11::EventType::kScrollWheel;
  wheel.delta_y = -1;
  WindowMessage message;
  message.event = &wheel;
  router_.kept = false;
  dispatcher_.HandleInputMessage(message);
  EXPECT_TRUE(router_.kept) << "the wheel over the menu reached the host";

  Click(video.x, video.y);
  auto& stack = ImGui::GetCurrentContext()->OpenPopupStack;
  ASSERT_FALSE(stack.empty());
  ImGuiWindow* popup = stack[0].Window;
  ASSERT_NE(popup, nullptr);
  const ImGuiStyle& style = ImGui::GetStyle();
  const ImVec2 slider(popup->Pos.x + style.WindowPadding.x + 100,
                      popup->Pos.y + style.WindowPadding.y + 21 + style.ItemSpacing.y + 10);
  overlay_->mouse = slider;
  MoveTo(slider.x, slider.y);
  Frame();
  EXPECT_TRUE(Press());
  overlay_->mouse_down = true;
  Frame();
  Sent();
  // Dragged out over the picture, then released there.
  for (float x = slider.x; x < kWidth - 5; x += 40) {
    overlay_->mouse = ImVec2(x, slider.y);
    EXPECT_TRUE(MoveTo(x, slider.y)) << "a move of the drag went to the host at x " << x;
    Frame();
  }
  overlay_->mouse_down = false;
  EXPECT_TRUE(Release());
  Frame(2);
  EXPECT_TRUE(Sent().empty());
  // The next move over the picture is the host's again.
  EXPECT_FALSE(MoveTo(5, kHeight - 5));
}

// Esc held until the menu opens: its press and its release both reach the
// host, once each, and the next long Esc opens the menu again; a key held
// across the menu's opening is released on the host too.
TEST_F(OverlayTest, LongEscOpensTheMenuAndLeavesNoKeyHeldOnTheHost) {
  Connected();
  StartHandler();
  auto keys = [](const std::vector<remoting_proto::ControlMessage>& ms) {
    std::vector<std::pair<uint32_t, bool>> out;
    for (const auto& m : ms) {
      if (m.has_keyboard_message()) {
        out.emplace_back(m.keyboard_message().scan_code(),
                         m.keyboard_message().event_type() == remoting_proto::kKeyUp);
      }
    }
    return out;
  };
  using Keys = std::vector<std::pair<uint32_t, bool>>;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_FALSE(overlay_->IsMainMenuVisible());
    if (round == 0) {
      EXPECT_FALSE(KeyDown(SDL_SCANCODE_A));
    }
    overlay_->escape_down = true;
    EXPECT_FALSE(KeyDown(SDL_SCANCODE_ESCAPE));
    ASSERT_TRUE(velmora::test::WaitUntil([&] {
      Frame();
      return overlay_->IsMainMenuVisible();
    }, std::chrono::seconds(10)));
    Frame(2);
    // The menu has the keyboard now: a repeat stays in the overlay, the
    // releases go to the host.
    EXPECT_TRUE(KeyDown(SDL_SCANCODE_ESCAPE));
    EXPECT_TRUE(OfferKey(0x1F, false)) << "the menu has the keyboard";
    EXPECT_TRUE(OfferKey(0x1F, true));
    overlay_->escape_down = false;
    EXPECT_FALSE(KeyUp(SDL_SCANCODE_ESCAPE));
    if (round == 0) {
      EXPECT_FALSE(KeyUp(SDL_SCANCODE_A));
    }
    Frame(2);
    EXPECT_TRUE(overlay_->IsMainMenuVisible());
    EXPECT_EQ(keys(Sent()), round == 0 ? (Keys{{0x1E, false}, {0x01, false}, {0x01, true}, {0x1E, true}})
                                       : (Keys{{0x01, false}, {0x01, true}}));

    // A short Esc closes the menu; press and release stay the overlay's.
    EXPECT_TRUE(KeyDown(SDL_SCANCODE_ESCAPE));
    PressEscape();
    EXPECT_FALSE(overlay_->IsMainMenuVisible());
    Frame(2);
    EXPECT_TRUE(KeyUp(SDL_SCANCODE_ESCAPE));
    EXPECT_TRUE(Sent().empty());
  }
}

TEST_F(OverlayTest, KeysReachTheHostAgainOnceTheMenuCloses) {
  Connected();
  StartHandler();
  EXPECT_FALSE(OfferKey(0x1E, false)) << "no overlay window has the keyboard";
  EXPECT_FALSE(OfferKey(0x1E, true));

  // Opened by a long Esc that is still held: the frame that shows the menu
  // does not close it.
  overlay_->escape_down = true;
  overlay_->ShowMainMenu();
  Frame();
  overlay_->escape_down = false;
  Frame(2);
  EXPECT_TRUE(overlay_->IsMainMenuVisible());
  Sent();
  EXPECT_TRUE(OfferKey(0x1E, false)) << "the menu has the keyboard";
  EXPECT_TRUE(Sent().empty());

  PressEscape();
  EXPECT_FALSE(overlay_->IsMainMenuVisible());
  Frame(2);
  // The release of a press the menu kept is the overlay's too: the host
  // gets no release without its press.
  EXPECT_TRUE(OfferKey(0x1E, true));
  EXPECT_FALSE(OfferKey(0x1F, false));
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].keyboard_message().scan_code(), 0x1Fu);

  // Through the video-settings popup: keys are the overlay's while it is
  // open and the host's after it closed.
  overlay_->ShowMainMenu();
  Frame(3);
  const ImVec2 video = Tile(0);
  Click(video.x, video.y);
  EXPECT_FALSE(overlay_->IsMainMenuVisible());
  EXPECT_FALSE(ImGui::GetCurrentContext()->OpenPopupStack.empty());
  EXPECT_TRUE(OfferKey(0x1E, false));
  Click(5, 5);  // outside the popup: the library closes it
  EXPECT_TRUE(ImGui::GetCurrentContext()->OpenPopupStack.empty());
  Sent();
  EXPECT_TRUE(OfferKey(0x1E, true)) << "pressed while the popup was open";
  EXPECT_FALSE(OfferKey(0x1F, false));
  EXPECT_FALSE(OfferKey(0x1F, true));
  EXPECT_EQ(Sent().size(), 2u);
}

TEST_F(OverlayTest, ConnectingScreenButtonDisconnectsAndHidesTheRestOfTheOverlay) {
  Frame(3);
  auto window = WindowRect("##Connecting");
  ASSERT_TRUE(window);
  EXPECT_NEAR(window->GetCenter().x, kWidth / 2, 1);
  EXPECT_FALSE(WindowRect("##MenuButton")) << "nothing else while connecting";
  // A press where the floating button would be is no overlay's: no menu.
  const float bx = kWidth - 35, by = 35;
  MoveTo(bx, by);
  EXPECT_FALSE(Press());
  EXPECT_FALSE(Release());
  Click(bx, by);
  EXPECT_FALSE(overlay_->IsMainMenuVisible());

  // "Abort" sits centred under the status text.
  const ImGuiStyle& style = ImGui::GetStyle();
  Click(window->Min.x + style.WindowPadding.x + 10, window->Max.y - style.WindowPadding.y - 10);
  EXPECT_EQ(gui_.disconnects, 0) << "the button is centred, not at the left";
  Click(window->GetCenter().x, window->Max.y - style.WindowPadding.y - 10);
  EXPECT_EQ(gui_.disconnects, 1);

  // No button text: no button, nothing to press.
  overlay_->SetConnectingState("Disconnecting...", "", true, true);
  Frame(3);
  window = WindowRect("##Connecting");
  ASSERT_TRUE(window);
  Click(window->GetCenter().x, window->Max.y - style.WindowPadding.y - 10);
  EXPECT_EQ(gui_.disconnects, 1);
}

// The screen that ends a session answers Enter and Escape as its button:
// once per press, and neither key reaches the host or arms the long Esc of
// the menu (whose hint would say to hold it). While connecting, Escape is
// the host's as before.
TEST_F(OverlayTest, EndScreenClosesOnEnterAndEscapeAndItsButtonIsCentredAndLarge) {
  Connected();
  StartHandler();
  overlay_->SetConnectingState("Disconnected by host", "Close", false, true);
  Frame(3);
  auto window = WindowRect("##Connecting");
  ASSERT_TRUE(window);
  EXPECT_NEAR(window->GetCenter().x, kWidth / 2, 1);
  // The button spans at least 120 around the centre line.
  const ImGuiStyle& style = ImGui::GetStyle();
  const float y = window->Max.y - style.WindowPadding.y - 10;
  Click(window->GetCenter().x + 55, y);
  EXPECT_EQ(gui_.disconnects, 1);
  Click(window->GetCenter().x - 55, y);
  EXPECT_EQ(gui_.disconnects, 2);
  ClearNotifications();
  Sent();

  const uint32_t keys[] = {0x01, 0x1C, 0xE01C};  // Escape, Enter, keypad Enter
  for (uint32_t key : keys) {
    SCOPED_TRACE(key);
    const int before = gui_.disconnects;
    EXPECT_TRUE(OfferKey(key, false));
    EXPECT_TRUE(OfferKey(key, false)) << "a repeat";
    EXPECT_TRUE(OfferKey(key, true));
    EXPECT_EQ(gui_.disconnects, before + 1);
  }
  EXPECT_TRUE(Sent().empty()) << "the keys reached the host";
  for (const auto& toast : Notifications()) {
    EXPECT_STRNE(toast.content(), "Hold the ESC key to open the menu");
  }

  // A release whose press the host had goes to the host.
  overlay_->SetConnectingState("Connecting...", "Abort", true, true);
  Frame(2);
  EXPECT_FALSE(OfferKey(0x1C, false));
  overlay_->SetConnectingState("Connection failed", "Close", false, true);
  Frame(2);
  EXPECT_FALSE(OfferKey(0x1C, true));
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(sent[1].keyboard_message().event_type() == remoting_proto::kKeyUp);

  // While connecting, Escape is no answer to the screen.
  overlay_->SetConnectingState("Connecting...", "Abort", true, true);
  Frame(2);
  const int before = gui_.disconnects;
  EXPECT_FALSE(OfferKey(0x01, false));
  EXPECT_FALSE(OfferKey(0x01, true));
  EXPECT_EQ(gui_.disconnects, before);
}

// Full screen and back: the menu button keeps its distance from the
// top-right corner (it stayed mid-screen after full screen from a small
// window); one the user dragged to the left keeps its place on that side.
TEST_F(OverlayTest, FloatingButtonFollowsTheDisplaysCornerWhenTheDisplayChanges) {
  overlay_->display = ImVec2(800, 600);
  Connected();
  auto button = WindowRect("##MenuButton");
  ASSERT_TRUE(button);
  EXPECT_FLOAT_EQ(button->Max.x, 800 - 10);
  EXPECT_FLOAT_EQ(button->Min.y, 10);
  struct Step {
    ImVec2 display;
    float right, top;
  };
  const Step steps[] = {
      {{1920, 1080}, 1920 - 10, 10}, {{800, 600}, 800 - 10, 10}, {{1280, 720}, 1280 - 10, 10}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.display.x);
    overlay_->display = step.display;
    Frame(3);
    button = WindowRect("##MenuButton");
    ASSERT_TRUE(button);
    EXPECT_FLOAT_EQ(button->Max.x, step.right);
    EXPECT_FLOAT_EQ(button->Min.y, step.top);
  }

  ImGui::SetWindowPos("##MenuButton", ImVec2(100, 600));
  Frame(2);
  overlay_->display = ImVec2(1920, 1080);
  Frame(3);
  button = WindowRect("##MenuButton");
  ASSERT_TRUE(button);
  EXPECT_FLOAT_EQ(button->Min.x, 100) << "nearer the left edge: stays there";
  EXPECT_FLOAT_EQ(button->Min.y, 600 + 360) << "nearer the bottom: follows it";
}

TEST_F(OverlayTest, BitrateSliderNotifiesEveryValueAndNeverWritesTheFile) {
  Connected();
  overlay_->ShowMainMenu();
  Frame(3);
  const ImVec2 video = Tile(0);
  Click(video.x, video.y);
  auto& stack = ImGui::GetCurrentContext()->OpenPopupStack;
  ASSERT_FALSE(stack.empty());
  ImGuiWindow* popup = stack[0].Window;
  ASSERT_NE(popup, nullptr);
  // Drag the slider's grab across its frame: from 3 at its left to 48.
  configs_.configs.clear();
  const ImGuiStyle& style = ImGui::GetStyle();
  const float y = popup->Pos.y + style.WindowPadding.y + 21 + style.ItemSpacing.y + 10;
  const float x0 = popup->Pos.x + style.WindowPadding.x + 2;
  overlay_->mouse = ImVec2(x0, y);
  Frame();
  overlay_->mouse_down = true;
  for (float dx = 0; dx <= 200; dx += 20) {
    overlay_->mouse = ImVec2(x0 + dx, y);
    Frame();
  }
  overlay_->mouse_down = false;
  Frame(2);
  ASSERT_GE(configs_.configs.size(), 3u) << "one notification per value";
  for (size_t i = 1; i < configs_.configs.size(); ++i) {
    EXPECT_GT(configs_.configs[i].max_bitrate, configs_.configs[i - 1].max_bitrate);
  }
  EXPECT_GE(configs_.configs.front().max_bitrate, 3);
  EXPECT_LE(configs_.configs.back().max_bitrate, 48);
  EXPECT_FALSE(std::filesystem::exists(dir_.File("client_settings.bin")));
}

// Toasts.

TEST_F(OverlayTest, ToastsFadeInShowAndExpireOnTheirClock) {
  int64_t now = 1000000;
  SetNotifyClockForTesting([&now] { return now; });
  Connected();
  overlay_->PostCursorCaptureNotification();
  overlay_->PostMenuNotification(false);
  overlay_->PostMenuNotification(true);
  auto list = Notifications();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_STREQ(list[0].title(), "Cursor captured");
  EXPECT_STREQ(list[0].content(), "Hold Esc to release");
  EXPECT_STREQ(list[1].title(), "Velmora Menu");
  EXPECT_STREQ(list[1].content(), "Hold the ESC key to open the menu");
  EXPECT_STREQ(list[2].content(), "Hold the START button to open the menu");

  const int64_t t = now;
  struct Step {
    int64_t at;
    float opacity;
    bool drawn;
  };
  for (const Step& s : {Step{75, 0.4f, true}, Step{150, 0.8f, true}, Step{3150, 0.8f, true},
                        Step{3225, 0.4f, true}, Step{3301, 0.f, false}}) {
    now = t + s.at;
    if (!Notifications().empty()) {
      EXPECT_NEAR(Notifications()[0].Opacity(now), s.opacity, 0.01f);
    }
    Frame();
    EXPECT_EQ(WindowRect("##TOAST0").has_value(), s.drawn) << "at +" << s.at << " ms";
  }
  EXPECT_TRUE(Notifications().empty());

  // Eight at once: six drawn; the later two take their places as the
  // first ones expire.
  now = t + 10000;
  for (int i = 0; i < 6; ++i) overlay_->PostCursorCaptureNotification();
  now += 1000;
  overlay_->PostGamepadNotification("Pad A", true);
  overlay_->PostGamepadNotification("Pad B", false);
  Frame();
  EXPECT_TRUE(WindowRect("##TOAST5"));
  EXPECT_FALSE(WindowRect("##TOAST6"));
  now += 2400;  // the first six are past their 3300 ms
  Frame();
  list = Notifications();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_STREQ(list[0].title(), "Gamepad connected");
  EXPECT_STREQ(list[1].title(), "Gamepad disconnected");
  EXPECT_TRUE(WindowRect("##TOAST1"));
  EXPECT_FALSE(WindowRect("##TOAST2"));
  // Stacked upwards from the bottom-right corner.
  EXPECT_FLOAT_EQ(WindowRect("##TOAST0")->Max.x, kWidth - 20);
  EXPECT_FLOAT_EQ(WindowRect("##TOAST0")->Max.y, kHeight - 20);
  EXPECT_LT(WindowRect("##TOAST1")->Max.y, WindowRect("##TOAST0")->Min.y);
}

TEST_F(OverlayTest, ToastTextsShowAsTypedAndAreCut) {
  overlay_->PostGamepadNotification("%s%n {} 100%", true);
  ImGuiToast toast(ImGuiToastType::kSuccess);
  toast.setTitle(nullptr);
  toast.setContent("%s", std::string(5000, 'x').c_str());
  InsertNotification(toast);
  const auto list = Notifications();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_STREQ(list[0].content(), "%s%n {} 100%");
  EXPECT_STREQ(list[1].title(), "");
  EXPECT_STREQ(list[1].DefaultTitle(), "Success");
  EXPECT_EQ(std::strlen(list[1].content()), 4095u);
  Frame();  // draws both without reading the texts as formats
}

TEST_F(OverlayTest, NothingBeforeInitOrAfterShutdown) {
  HeadlessOverlay fresh(dir_.path());
  EXPECT_EQ(fresh.GetWindowOnPos(10, 10), nullptr);
  Observer::InputEventMotion press;
  press.kind = Observer::kMotionButtonDown;
  press.button = Observer::kButtonLeft;
  EXPECT_FALSE(fresh.OnInputEvent(Observer::kInputEventMotion, Observer::InputEvent(press)));
  fresh.DrawGui(nullptr);  // no context: nothing
  Frame(2);
  overlay_->Shutdown();
  overlay_->Shutdown();
  EXPECT_FALSE(overlay_->initialized());
  overlay_->DrawGui(nullptr);
  EXPECT_EQ(overlay_->GetWindowOnPos(kWidth / 2, kHeight / 2), nullptr);
}

}  // namespace
}  // namespace remoting

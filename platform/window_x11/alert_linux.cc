// Alerts as a small always-on-top SDL2 window drawn with ImGui (OpenGL 3.3)
// on the X display or the Wayland compositor, driven by the shared main
// loop as its event source while shown, and timers as a sleeping thread that
// posts its ticks to the main loop.
#include <SDL.h>
#include <SDL_opengl.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "backends/imgui_impl_opengl3.h"
#include "backends/imgui_impl_sdl.h"
#include "imgui.h"
#include "platform/window_x11/alert.h"
#include "platform/window_x11/alert_layout.h"
#include "platform/window_x11/main_loop.h"

namespace window_x11 {
namespace {

constexpr char kFontPath[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// One alert, for one showing. BeginModal opens the window and makes this object the main loop's
// event source; WaitAndDispatch then feeds events and redraws until a button, a key, a closed
// window or AbortModal reaches Finish. Since finished_ is never reset, a second showing could not
// be answered.
class SdlAlert : public Alert, public EventSource {
 public:
  ~SdlAlert() override { Close(); }

  void SetMessageText(const std::string& text) override { message_ = text; }
  // Only stored: Draw reads it for each frame, so a change appears with the next pass of
  // WaitAndDispatch.
  void SetInformativeText(const std::string& text) override { informative_ = text; }
  void AddButton(const std::string& title) override { buttons_.push_back(title); }
  void SetKeyEquivalentButton(int index) override { key_equivalent_ = index; }

  void BeginModal(std::function<void(ModalResponse)> completion) override {
    completion_ = std::move(completion);
    // Open can stop halfway. Finish then releases whatever was made, and the completion still
    // comes as a posted task rather than from inside this call.
    if (!Open()) {
      Finish(kModalResponseAbort);
      return;
    }
    MainLoop::Shared().SetEventSource(this);
    Draw();
  }

  void AbortModal() override { Finish(kModalResponseAbort); }

  // EventSource, main thread.
  void WaitAndDispatch(std::chrono::milliseconds timeout) override {
    if (!window_) return;
    SDL_Event event;
    bool got = SDL_WaitEventTimeout(&event, static_cast<int>(timeout.count())) != 0;
    // Handle may close the window through Finish, so window_ is tested before each further event.
    while (got && window_) {
      Handle(event);
      got = SDL_PollEvent(&event) != 0;
    }
    if (window_) Draw();
  }
  void Wake() override {
    // The event carries nothing; its arrival ends SDL_WaitEventTimeout early. SDL allows pushing
    // events from other threads.
    SDL_Event event{};
    event.type = SDL_USEREVENT;
    SDL_PushEvent(&event);
  }

 private:
  bool Open() {
    if (!InitVideo()) return false;
    // Set only after success, so that Close gives back exactly the one reference SDL counted for
    // the video subsystem.
    video_ = true;
    // SDL applies these attributes when it creates the window and context, so they must come
    // first. Version 3.3 matches the shader version passed to ImGui below.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    window_ = SDL_CreateWindow(message_.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                               kAlertWidth, kAlertHeight,
                               SDL_WINDOW_OPENGL | SDL_WINDOW_ALWAYS_ON_TOP | SDL_WINDOW_SHOWN);
    if (!window_) return false;
    gl_ = SDL_GL_CreateContext(window_);
    if (!gl_) return false;
    SDL_GL_MakeCurrent(window_, gl_);
    imgui_ = ImGui::CreateContext();
    ImGui::SetCurrentContext(imgui_);
    ImGuiIO& io = ImGui::GetIO();
    // Null names keep ImGui from writing its settings and log files.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    if (std::filesystem::exists(kFontPath)) {
      // Pairs of first and last code points, ended by 0. ImGui keeps the pointer until it builds
      // the font atlas, after this function has returned, hence static.
      static const ImWchar kRanges[] = {0x0020, 0x024F, 0x0370, 0x052F, 0x1E00, 0x1FFF,
                                        0x2000, 0x206F, 0};
      io.Fonts->AddFontFromFileTTF(kFontPath, 15.0f, nullptr, kRanges);
      title_font_ = io.Fonts->AddFontFromFileTTF(kFontPath, 18.0f, nullptr, kRanges);
    }
    ImGui::StyleColorsDark();
    ImGui_ImplSDL2_InitForOpenGL(window_, gl_);
    ImGui_ImplOpenGL3_Init("#version 330");
    SDL_RaiseWindow(window_);
    return true;
  }

  // On a Wayland desktop the dialog is a window of the compositor's own;
  // SDL's usual choice (Xwayland, where the desktop runs it) stands in when
  // the compositor cannot be reached. SDL_VIDEODRIVER, when set, wins over
  // both.
  static bool InitVideo() {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (wayland && *wayland) {
      SDL_SetHint(SDL_HINT_VIDEODRIVER, "wayland");
      const bool opened = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
      // Reset before the fallback, which would otherwise be tied to the driver that just failed.
      SDL_ResetHint(SDL_HINT_VIDEODRIVER);
      if (opened) return true;
    }
    return SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
  }

  // Undoes Open in reverse: the ImGui backends go while their context and window still exist. Each
  // field is cleared, so a partly opened alert works, and so does a second call from the
  // destructor after Finish.
  void Close() {
    if (imgui_) {
      ImGui::SetCurrentContext(imgui_);
      ImGui_ImplOpenGL3_Shutdown();
      ImGui_ImplSDL2_Shutdown();
      ImGui::DestroyContext(imgui_);
      imgui_ = nullptr;
    }
    if (gl_) SDL_GL_DeleteContext(gl_);
    gl_ = nullptr;
    if (window_) SDL_DestroyWindow(window_);
    window_ = nullptr;
    if (video_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    video_ = false;
  }

  // Closes the window and answers once, from a fresh main-loop task, so the
  // receiver may delete the alert.
  void Finish(ModalResponse response) {
    // The first answer wins: an AbortModal after a button was chosen does nothing.
    if (finished_) return;
    finished_ = true;
    if (window_) MainLoop::Shared().SetEventSource(nullptr);
    Close();
    // The task captures the completion and the response but not this object, so it can run after
    // the alert is gone.
    if (completion_) MainLoop::Shared().PostTask([done = std::move(completion_), response] { done(response); });
  }

  // Index 0 gives 1000, index 2 gives 1002; a fourth button would give 1003, which has no named
  // constant.
  void Choose(int index) {
    Finish(static_cast<ModalResponse>(kAlertFirstButtonReturn + index));
  }

  void Handle(const SDL_Event& event) {
    if (event.type == SDL_KEYDOWN) {
      const auto key = event.key.keysym.sym;
      // These keys stop here even when no valid button is set, so ImGui does not see them.
      if (key == SDLK_RETURN || key == SDLK_KP_ENTER || key == SDLK_ESCAPE) {
        if (key_equivalent_ >= 0 && key_equivalent_ < static_cast<int>(buttons_.size())) {
          Choose(key_equivalent_);
        }
        return;
      }
    }
    if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE) {
      Finish(kModalResponseAbort);
      return;
    }
    if (event.type == SDL_QUIT) {
      Finish(kModalResponseAbort);
      return;
    }
    ImGui::SetCurrentContext(imgui_);
    ImGui_ImplSDL2_ProcessEvent(&event);
  }

  void Draw() {
    ImGui::SetCurrentContext(imgui_);
    SDL_GL_MakeCurrent(window_, gl_);
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(kAlertWidth, kAlertHeight));
    ImGui::Begin("##alert", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoNav);
    if (title_font_) ImGui::PushFont(title_font_);
    ImGui::TextUnformatted(message_.c_str());
    if (title_font_) ImGui::PopFont();
    ImGui::Spacing();
    ImGui::PushTextWrapPos(kAlertWidth - kAlertMargin);
    ImGui::TextUnformatted(informative_.c_str());
    ImGui::PopTextWrapPos();
    int chosen = -1;
    for (size_t i = 0; i < buttons_.size(); ++i) {
      const AlertButtonRect rect = AlertButton(static_cast<int>(i));
      // From AlertButton, the first button's left edge is at 460 - 16 - 100 = 344 and the second's
      // at 232; both have their top at 204.
      ImGui::SetCursorPos(ImVec2(static_cast<float>(rect.x), static_cast<float>(rect.y)));
      // ImGui derives a button's identity from its title; the index keeps two buttons with the
      // same title apart.
      ImGui::PushID(static_cast<int>(i));
      if (ImGui::Button(buttons_[i].c_str(),
                        ImVec2(static_cast<float>(rect.width), static_cast<float>(rect.height)))) {
        chosen = static_cast<int>(i);
      }
      ImGui::PopID();
    }
    ImGui::End();
    ImGui::Render();
    int width = 0, height = 0;
    SDL_GL_GetDrawableSize(window_, &width, &height);
    glViewport(0, 0, width, height);
    glClearColor(0.1f, 0.1f, 0.1f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    SDL_GL_SwapWindow(window_);
    // Kept until the frame is finished, because Choose destroys the window and the ImGui context
    // used above.
    if (chosen >= 0) Choose(chosen);
  }

  std::string message_;
  std::string informative_;
  std::vector<std::string> buttons_;
  // -1 means no button, which the range check in Handle rejects.
  int key_equivalent_ = -1;
  std::function<void(ModalResponse)> completion_;
  bool finished_ = false;
  bool video_ = false;
  SDL_Window* window_ = nullptr;
  SDL_GLContext gl_ = nullptr;
  ImGuiContext* imgui_ = nullptr;
  ImFont* title_font_ = nullptr;
};

// The thread only keeps time; ticks run as main-loop tasks. Thread and tasks share State by
// shared_ptr, so a task still queued when the timer is destroyed finds it alive and sees that it
// stopped.
class ThreadTimer : public Timer {
 public:
  ThreadTimer(std::chrono::milliseconds interval, std::function<void()> tick)
      : state_(std::make_shared<State>()) {
    state_->tick = std::move(tick);
    thread_ = std::thread([state = state_, interval] {
      std::unique_lock<std::mutex> lock(state->mutex);
      auto next = std::chrono::steady_clock::now() + interval;
      while (!state->stopped) {
        // Waiting releases the mutex, so Invalidate can get in. The result is true only when
        // stopped; a spurious wake-up goes back to waiting.
        if (state->wake.wait_until(lock, next, [&] { return state->stopped.load(); })) break;
        // Counted from the previous due time, not from now, so delays do not add up: at 100 ms,
        // ticks fall due at 100, 200 and 300 even if one wakes 5 ms late.
        next += interval;
        MainLoop::Shared().PostTask([state] {
          // Checked again on the main thread, since Invalidate may have run after this task was
          // queued.
          if (!state->stopped) state->tick();
        });
      }
    });
  }
  ~ThreadTimer() override { Invalidate(); }

  void Invalidate() override {
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      // Set under the mutex, so the change cannot slip in between the thread's check and its wait,
      // where the notification would be lost.
      state_->stopped = true;
    }
    state_->wake.notify_all();
    // Not joinable the second time, as when the destructor follows an explicit Invalidate. A tick
    // may call this, as it runs on the main thread and not on the one joined.
    if (thread_.joinable()) thread_.join();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable wake;
    // Atomic because the posted task reads it without the mutex.
    std::atomic<bool> stopped{false};
    std::function<void()> tick;
  };
  std::shared_ptr<State> state_;
  std::thread thread_;
};

class LinuxAlertSystem : public AlertSystem {
 public:
  std::unique_ptr<Alert> CreateAlert() override {
    // A desktop to show the dialog on: an X display or a Wayland compositor.
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((!display || !*display) && (!wayland || !*wayland)) return nullptr;
    return std::make_unique<SdlAlert>();
  }
  std::unique_ptr<Timer> ScheduleRepeatingTimer(std::chrono::milliseconds interval,
                                                std::function<void()> tick) override {
    return std::make_unique<ThreadTimer>(interval, std::move(tick));
  }
  void PostToMain(std::function<void()> task) override {
    MainLoop::Shared().PostTask(std::move(task));
  }
};

}  // namespace

std::shared_ptr<AlertSystem> AlertSystem::Default() {
  // Never deleted, so no destructor pulls the system away from threads still using it while the
  // process exits.
  static auto* system = new std::shared_ptr<AlertSystem>(std::make_shared<LinuxAlertSystem>());
  return *system;
}

}  // namespace window_x11

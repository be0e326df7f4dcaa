// The clipboard on X11: the CLIPBOARD selection, watched through XFixes
// selection-owner notifications and served from a hidden window of our own.
//
// One thread (the "pasteboard" thread) makes every Xlib call on a private
// connection. Callers post work to it and wait; conversions (asking the
// selection's owner for its content) end after a time-out when the owner
// never answers. Large transfers use the INCR protocol in both directions.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/window_x11/pasteboard.h"
#include "platform/xlib/error_trap.h"

namespace window_x11 {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long the owner may take to answer a request, or to hand over the next
// piece of an incremental transfer.
constexpr auto kConversionTimeout = 1000ms;
// An incremental transfer to a reader that stops reading is given up.
constexpr auto kOutgoingTimeout = 5000ms;
// Content read from another program beyond this is refused, not buffered.
constexpr size_t kMaxReadBytes = 64u * 1024 * 1024;
// Content above this is served incrementally, in pieces of this size.
constexpr size_t kIncrementalPiece = 256 * 1024;

// Errors on our own connection (typically a reader's window that went away
// during a transfer) are logged and ignored.
bool OnXError(const XErrorEvent& error) {
  spdlog::debug("Pasteboard: X error {} on request {}", static_cast<int>(error.error_code),
                static_cast<int>(error.request_code));
  return true;
}

// Latin-1 codes equal the first 256 Unicode code points, so a byte from 0x80 up becomes two UTF-8
// bytes. 0xE9 gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
std::string Latin1ToUtf8(const std::string& latin1) {
  std::string out;
  out.reserve(latin1.size());
  for (unsigned char c : latin1) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// ASCII bytes are the same in Latin-1 and UTF-8. OnSelectionRequest therefore offers STRING for
// such text and sends the stored bytes without converting them.
bool IsAscii(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Public methods run on the caller's thread and reach X by posting tasks to the thread in Run. A
// read first looks at served_ and otherwise goes through Convert, which waits until
// FinishConversion sets an outcome. A write goes through Own to TakeOwnership, after which
// OnSelectionRequest answers readers from served_. State used by both sides is guarded by lock_;
// pending_ and outgoing_ need no lock because one thread uses them.
class X11Pasteboard : public Pasteboard {
 public:
  X11Pasteboard();
  ~X11Pasteboard() override;

  int64_t ChangeCount() override;
  std::vector<PasteboardType> Types() override;
  std::optional<std::string> StringForType(PasteboardType type) override;
  std::optional<std::string> DataForType(PasteboardType type) override;
  int64_t ClearContents() override;
  bool SetString(const std::string& utf8) override;
  bool WriteImage(const PasteboardImage& image) override;

 private:
  // What we offer while we own the selection.
  struct Served {
    PasteboardType type;
    // Shared, so an incremental transfer under way keeps its bytes alive when served_ is replaced
    // or cleared.
    std::shared_ptr<const std::string> bytes;
  };
  // kRefused means the owner answered that it cannot supply the target, which StringForType takes
  // as a cue to try another one. kTimedOut and kFailed get no second attempt.
  enum class Outcome { kPending, kOk, kRefused, kTimedOut, kFailed };
  // One request to the selection's owner.
  struct Conversion {
    Atom target = None;
    Outcome outcome = Outcome::kPending;  // under lock_
    Atom type = None;
    int format = 8;
    std::string data;  // format 32 items are stored as longs
    bool incremental = false;
    // Renewed when a piece arrives, so it limits the wait for the next piece and not the length of
    // the whole transfer.
    Clock::time_point deadline;
  };
  // One incremental transfer to a reader.
  struct Outgoing {
    Window requestor;
    Atom property;
    Atom type;
    std::shared_ptr<const std::string> bytes;
    size_t offset = 0;
    Clock::time_point deadline;
  };

  // Posts `task` to the pasteboard thread; false when it is not running.
  bool Post(std::function<void()> task);
  template <typename T>
  T Call(std::function<T()> task, T fallback);

  // Asks the owner for `target`; the result when it answered in time.
  std::shared_ptr<Conversion> Convert(Atom target);
  std::optional<Served> ServedContent();
  bool Own(Served content);

  // Pasteboard thread.
  void Run();
  void HandleEvent(XEvent& event);
  void StartConversion(const std::shared_ptr<Conversion>& conversion);
  void OnSelectionNotify(const XSelectionEvent& event);
  void ReadIncrementalPiece();
  void FinishConversion(Outcome outcome);
  void OnSelectionRequest(const XSelectionRequestEvent& request);
  void SendData(Window requestor, Atom property, Atom type, std::shared_ptr<const std::string> bytes);
  void OnRequestorPropertyDeleted(Window window, Atom property);
  void CheckDeadlines();
  bool TakeOwnership(Served content);
  // Reads and deletes our property; false when it cannot be read.
  bool ReadProperty(Atom property, Atom* type, int* format, std::string* data, size_t limit);

  Display* display_ = nullptr;
  std::unique_ptr<xlib::ErrorRoute> error_route_;  // the connection's errors
  Window window_ = 0;
  int fixes_event_base_ = 0;
  bool have_fixes_ = false;
  size_t piece_size_ = kIncrementalPiece;
  Atom clipboard_, targets_, timestamp_, incr_, utf8_string_, text_plain_utf8_, png_, property_,
      time_property_;

  int wake_pipe_[2] = {-1, -1};
  std::thread thread_;
  std::atomic<bool> stop_{false};

  // Held by Convert for the whole wait, because there is a single pending_ slot and a single
  // property_ for answers. It is taken before lock_, and the pasteboard thread does not take it.
  std::mutex read_lock_;  // one conversion at a time
  std::mutex lock_;
  std::condition_variable cv_;
  // Under lock_.
  std::deque<std::function<void()>> tasks_;
  int64_t change_count_ = 0;
  // Says whether the selection is ours, not whether there is content: after ClearContents it can
  // stay true while served_ is empty.
  bool owner_ = false;
  std::optional<Served> served_;

  // Pasteboard thread only.
  std::shared_ptr<Conversion> pending_;
  Time owner_time_ = CurrentTime;
  std::list<Outgoing> outgoing_;
};

X11Pasteboard::X11Pasteboard() {
  display_ = XOpenDisplay(nullptr);
  if (!display_) {
    spdlog::error("Pasteboard: cannot open the X display; the clipboard is not watched");
    return;
  }
  error_route_ = std::make_unique<xlib::ErrorRoute>(display_, OnXError);
  clipboard_ = XInternAtom(display_, "CLIPBOARD", False);
  targets_ = XInternAtom(display_, "TARGETS", False);
  timestamp_ = XInternAtom(display_, "TIMESTAMP", False);
  incr_ = XInternAtom(display_, "INCR", False);
  utf8_string_ = XInternAtom(display_, "UTF8_STRING", False);
  text_plain_utf8_ = XInternAtom(display_, "text/plain;charset=utf-8", False);
  png_ = XInternAtom(display_, "image/png", False);
  property_ = XInternAtom(display_, "VELMORA_CLIPBOARD", False);
  time_property_ = XInternAtom(display_, "VELMORA_CLIPBOARD_TIME", False);

  // Hidden: never mapped. PropertyChangeMask delivers incremental pieces
  // and the server time used to take the selection.
  XSetWindowAttributes attributes{};
  attributes.event_mask = PropertyChangeMask;
  window_ = XCreateWindow(display_, DefaultRootWindow(display_), -10, -10, 1, 1, 0, 0, InputOnly,
                          CopyFromParent, CWEventMask, &attributes);

  int error_base = 0;
  have_fixes_ = XFixesQueryExtension(display_, &fixes_event_base_, &error_base);
  if (have_fixes_) {
    XFixesSelectSelectionInput(display_, window_, clipboard_,
                               XFixesSetSelectionOwnerNotifyMask |
                                   XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
  } else {
    spdlog::error("Pasteboard: the X server has no XFixes; copies by other programs are not seen");
  }
  // Both limits count units of 4 bytes, and the extended one is 0 when the server lacks big
  // requests, hence the maximum. The 1024 bytes taken off leave room for the request header: 65535
  // units give 261116 bytes, just under the usual 262144.
  const long max_request = std::max(XExtendedMaxRequestSize(display_), XMaxRequestSize(display_));
  piece_size_ = std::min<size_t>(kIncrementalPiece, static_cast<size_t>(max_request) * 4 - 1024);
  XFlush(display_);

  // Non-blocking at both ends: the draining loop in Run ends when the pipe is empty, and a writer
  // is not held up by a full one.
  if (pipe2(wake_pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
    spdlog::error("Pasteboard: cannot create a wake-up pipe");
    return;
  }
  // Started last, when the atoms, the window and the pipe are set up. From here until the join in
  // the destructor, Xlib calls on display_ belong to this thread.
  thread_ = std::thread([this] { Run(); });
}

X11Pasteboard::~X11Pasteboard() {
  if (thread_.joinable()) {
    // The flag is set before the byte is written, so the woken thread sees it. Pipe, window and
    // connection are released after the join because Run uses them until it returns.
    stop_ = true;
    const char byte = 1;
    [[maybe_unused]] ssize_t n = write(wake_pipe_[1], &byte, 1);
    thread_.join();
  }
  for (int fd : wake_pipe_) {
    if (fd >= 0) close(fd);
  }
  if (display_) {
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
    // Its errors are ours until it is closed.
    error_route_.reset();
  }
}

// The task is queued before the byte is written, so a thread woken by the byte finds it. A failed
// write to a full pipe does no harm, since the bytes already there wake the thread. Without a
// thread, as when no display could be opened, nothing is queued.
bool X11Pasteboard::Post(std::function<void()> task) {
  if (!thread_.joinable() || stop_) return false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    tasks_.push_back(std::move(task));
  }
  const char byte = 1;
  [[maybe_unused]] ssize_t n = write(wake_pipe_[1], &byte, 1);
  return true;
}

template <typename T>
T X11Pasteboard::Call(std::function<T()> task, T fallback) {
  // Shared because std::function needs a copyable callable and a promise can only be moved. The
  // caller blocks in get(), so calling this from the pasteboard thread would make that thread wait
  // for itself.
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  if (!Post([promise, task = std::move(task)] { promise->set_value(task()); })) return fallback;
  return future.get();
}

int64_t X11Pasteboard::ChangeCount() {
  std::lock_guard<std::mutex> guard(lock_);
  return change_count_;
}

std::optional<X11Pasteboard::Served> X11Pasteboard::ServedContent() {
  std::lock_guard<std::mutex> guard(lock_);
  return owner_ ? served_ : std::nullopt;
}

std::shared_ptr<X11Pasteboard::Conversion> X11Pasteboard::Convert(Atom target) {
  std::lock_guard<std::mutex> one_at_a_time(read_lock_);
  auto conversion = std::make_shared<Conversion>();
  conversion->target = target;
  if (!Post([this, conversion] { StartConversion(conversion); })) return nullptr;
  std::unique_lock<std::mutex> lock(lock_);
  // The pasteboard thread ends every conversion by its deadlines; stop_
  // covers a destruction that races a caller.
  cv_.wait(lock, [&] { return conversion->outcome != Outcome::kPending || stop_; });
  return conversion;
}

std::vector<PasteboardType> X11Pasteboard::Types() {
  if (!display_) return {};
  // Our own content is answered from memory, without a round trip through the server. If we own
  // the selection but it was cleared, the request below comes back to our own window and is
  // refused, which gives an empty list.
  if (auto served = ServedContent()) return {served->type};
  auto conversion = Convert(targets_);
  if (!conversion || conversion->outcome != Outcome::kOk || conversion->format != 32) return {};
  bool text = false;
  bool png = false;
  // Xlib hands out format 32 items as longs, whatever their size on the machine. With 8-byte
  // longs, two atoms fill 16 bytes and 16 / 8 gives 2.
  const size_t count = conversion->data.size() / sizeof(long);
  const auto* atoms = reinterpret_cast<const long*>(conversion->data.data());
  for (size_t i = 0; i < count; ++i) {
    const Atom atom = static_cast<Atom>(atoms[i]);
    if (atom == utf8_string_ || atom == XA_STRING) text = true;
    if (atom == png_) png = true;
  }
  std::vector<PasteboardType> types;
  if (text) types.push_back(PasteboardType::kString);
  if (png) types.push_back(PasteboardType::kPNG);
  return types;
}

std::optional<std::string> X11Pasteboard::StringForType(PasteboardType type) {
  if (type != PasteboardType::kString || !display_) return std::nullopt;
  if (auto served = ServedContent()) {
    if (served->type != PasteboardType::kString) return std::nullopt;
    return *served->bytes;
  }
  auto conversion = Convert(utf8_string_);
  if (!conversion) return std::nullopt;
  // Programs that offer only Latin-1 text; an owner that did not answer at
  // all is not asked again. Some owners answer any target with what they
  // have, so the type of the answer decides.
  if (conversion->outcome == Outcome::kRefused) conversion = Convert(XA_STRING);
  if (!conversion || conversion->outcome != Outcome::kOk || conversion->format != 8) {
    return std::nullopt;
  }
  // Both types carry UTF-8 already, so the bytes are handed on unchanged, while STRING below has
  // to be converted.
  if (conversion->type == utf8_string_ || conversion->type == text_plain_utf8_) {
    return std::move(conversion->data);
  }
  if (conversion->type == XA_STRING) return Latin1ToUtf8(conversion->data);
  return std::nullopt;
}

std::optional<std::string> X11Pasteboard::DataForType(PasteboardType type) {
  if (type == PasteboardType::kString) return StringForType(type);
  if (!display_) return std::nullopt;
  if (auto served = ServedContent()) {
    if (served->type != type) return std::nullopt;
    return *served->bytes;
  }
  auto conversion = Convert(png_);
  // The type is compared as well as the outcome, because an owner may answer an image request with
  // content of another type.
  if (!conversion || conversion->outcome != Outcome::kOk || conversion->format != 8 ||
      conversion->type != png_) {
    return std::nullopt;
  }
  return std::move(conversion->data);
}

int64_t X11Pasteboard::ClearContents() {
  std::lock_guard<std::mutex> guard(lock_);
  served_.reset();
  return ++change_count_;
}

bool X11Pasteboard::SetString(const std::string& utf8) {
  return Own({PasteboardType::kString, std::make_shared<const std::string>(utf8)});
}

bool X11Pasteboard::WriteImage(const PasteboardImage& image) {
  return Own({PasteboardType::kPNG, std::make_shared<const std::string>(image.png_data())});
}

bool X11Pasteboard::Own(Served content) {
  if (!display_) return false;
  const bool owned =
      Call<bool>([this, content = std::move(content)] { return TakeOwnership(content); }, false);
  // A write is counted here and not in HandleEvent, which skips notifications that name our window
  // as owner. Counting in both places would move the number by two for one write, and a reader
  // remembering its own write would see a foreign change.
  if (owned) {
    std::lock_guard<std::mutex> guard(lock_);
    ++change_count_;
  }
  return owned;
}

// --- pasteboard thread ---

void X11Pasteboard::Run() {
  pthread_setname_np(pthread_self(), "pasteboard");
  const int x_fd = ConnectionNumber(display_);
  while (!stop_) {
    std::deque<std::function<void()>> tasks;
    {
      std::lock_guard<std::mutex> guard(lock_);
      // The tasks are moved out and run without lock_, because TakeOwnership and FinishConversion
      // lock it themselves and std::mutex cannot be locked twice by one thread. It also keeps
      // callers from waiting for lock_ while a task talks to the server.
      tasks.swap(tasks_);
    }
    for (auto& task : tasks) task();
    // Round trips made by the tasks can move events from the socket into Xlib's own queue, where
    // poll does not see them. The queue is therefore emptied before the thread sleeps.
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      HandleEvent(event);
    }
    CheckDeadlines();
    XFlush(display_);

    int timeout_ms = 1000;
    // Deadlines are looked at once per turn of the loop. While a transfer runs, the short sleep
    // lets one expire about 50 ms late at worst instead of a whole second.
    if (pending_ || !outgoing_.empty()) timeout_ms = 50;
    pollfd fds[2] = {{x_fd, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
    {
      std::lock_guard<std::mutex> guard(lock_);
      // Catches a task queued since the swap whose wake-up byte may not have been written yet.
      if (!tasks_.empty()) timeout_ms = 0;
    }
    if (poll(fds, 2, timeout_ms) > 0 && (fds[1].revents & POLLIN)) {
      char buffer[64];
      // Several posts may have left several bytes. One wake-up is enough for them, since the next
      // turn takes the whole queue.
      while (read(wake_pipe_[0], buffer, sizeof(buffer)) > 0) {
      }
    }
  }
  // Gives a caller still waiting in Convert an outcome. The lock before the last notify matters
  // because stop_ is set without it: a caller that has just tested stop_ is then either asleep and
  // woken, or tests again and sees it set.
  if (pending_) FinishConversion(Outcome::kFailed);
  std::lock_guard<std::mutex> guard(lock_);
  cv_.notify_all();
}

void X11Pasteboard::HandleEvent(XEvent& event) {
  // Extension events get their number from the server at run time, so this one cannot be a case
  // label below.
  if (have_fixes_ && event.type == fixes_event_base_ + XFixesSelectionNotify) {
    const auto& notify = reinterpret_cast<XFixesSelectionNotifyEvent&>(event);
    // Our own taking of the selection is counted by the write itself.
    if (notify.selection == clipboard_ && notify.owner != window_) {
      std::lock_guard<std::mutex> guard(lock_);
      ++change_count_;
    }
    return;
  }
  switch (event.type) {
    case SelectionClear:
      // Another client now holds the selection. Dropping served_ sends later reads to that client
      // instead of to our old content.
      if (event.xselectionclear.selection == clipboard_) {
        std::lock_guard<std::mutex> guard(lock_);
        owner_ = false;
        served_.reset();
      }
      break;
    case SelectionRequest:
      OnSelectionRequest(event.xselectionrequest);
      break;
    case SelectionNotify:
      OnSelectionNotify(event.xselection);
      break;
    case PropertyNotify:
      // On our own window a new value is the next piece for us; on a reader's window a deletion
      // means it wants the next piece from us. The first answer to a request also sets property_,
      // but incremental is still false then and OnSelectionNotify reads it.
      if (event.xproperty.window == window_) {
        if (event.xproperty.atom == property_ && event.xproperty.state == PropertyNewValue &&
            pending_ && pending_->incremental) {
          ReadIncrementalPiece();
        }
      } else if (event.xproperty.state == PropertyDelete) {
        OnRequestorPropertyDeleted(event.xproperty.window, event.xproperty.atom);
      }
      break;
    default:
      break;
  }
}

void X11Pasteboard::StartConversion(const std::shared_ptr<Conversion>& conversion) {
  // A conversion left in the slot is ended first, since overwriting pending_ would leave its
  // caller without an outcome.
  if (pending_) FinishConversion(Outcome::kFailed);
  pending_ = conversion;
  conversion->deadline = Clock::now() + kConversionTimeout;
  // Removes what an abandoned transfer may have left, so that old content is not taken for the new
  // answer.
  XDeleteProperty(display_, window_, property_);
  XConvertSelection(display_, clipboard_, conversion->target, property_, window_, CurrentTime);
}

void X11Pasteboard::OnSelectionNotify(const XSelectionEvent& event) {
  // Once a transfer is incremental, its data comes through PropertyNotify and further
  // SelectionNotify events are ignored. With nothing pending, for instance when the owner answers
  // after the time-out, the event is dropped.
  if (!pending_ || pending_->incremental || event.requestor != window_ ||
      event.selection != clipboard_) {
    return;
  }
  if (event.property == None) {
    FinishConversion(Outcome::kRefused);
    return;
  }
  Atom type = None;
  int format = 0;
  std::string data;
  if (!ReadProperty(event.property, &type, &format, &data, kMaxReadBytes)) {
    FinishConversion(Outcome::kFailed);
    return;
  }
  if (type == incr_) {
    // Deleting the INCR property (done by the read) asks for the pieces.
    pending_->incremental = true;
    pending_->deadline = Clock::now() + kConversionTimeout;
    return;
  }
  pending_->type = type;
  pending_->format = format;
  pending_->data = std::move(data);
  FinishConversion(Outcome::kOk);
}

// Reading a piece also deletes property_, which tells the owner to send the next one. An empty
// piece is the end mark and not an error, and the data collected so far becomes the result.
void X11Pasteboard::ReadIncrementalPiece() {
  Atom type = None;
  int format = 0;
  std::string piece;
  // The limit covers the whole transfer, not a single piece: with 60 MiB collected, the next may
  // have at most 4 MiB. The min keeps the subtraction from wrapping below zero.
  const size_t room = kMaxReadBytes - std::min(kMaxReadBytes, pending_->data.size());
  if (!ReadProperty(property_, &type, &format, &piece, room)) {
    spdlog::error("Pasteboard: content offered by another program is too large or unreadable");
    FinishConversion(Outcome::kFailed);
    return;
  }
  if (piece.empty()) {
    FinishConversion(Outcome::kOk);
    return;
  }
  pending_->type = type;
  pending_->format = format;
  pending_->data += piece;
  pending_->deadline = Clock::now() + kConversionTimeout;
}

// Ends the pending conversion whatever its result: it records the outcome, wakes the caller and
// frees the slot. Without a pending conversion it does nothing.
void X11Pasteboard::FinishConversion(Outcome outcome) {
  if (!pending_) return;
  if (outcome == Outcome::kTimedOut) {
    spdlog::warn("Pasteboard: the clipboard's owner did not answer in time");
  }
  {
    std::lock_guard<std::mutex> guard(lock_);
    pending_->outcome = outcome;
    // Pieces of a transfer that broke off are thrown away, so partial content does not reach a
    // caller.
    if (outcome != Outcome::kOk) pending_->data.clear();
  }
  cv_.notify_all();
  pending_.reset();
}

// The first call asks for zero length, which transfers no data but reports the full size in
// bytes_after. The limit can thus be checked before anything is fetched. The second call fetches
// the value and deletes the property, the step an incremental sender waits for.
bool X11Pasteboard::ReadProperty(Atom property, Atom* type, int* format, std::string* data,
                                 size_t limit) {
  unsigned long items = 0;
  unsigned long bytes_after = 0;
  unsigned char* value = nullptr;
  // First the size, then the whole value.
  if (XGetWindowProperty(display_, window_, property, 0, 0, False, AnyPropertyType, type, format,
                         &items, &bytes_after, &value) != Success) {
    return false;
  }
  if (value) XFree(value);
  // The server reports type None when the property does not exist, which differs from one that
  // exists and is empty.
  if (*type == None) return false;
  if (bytes_after > limit) {
    XDeleteProperty(display_, window_, property);
    return false;
  }
  // The length is given in units of 4 bytes and rounded up: 10 bytes need (10 + 3) / 4 = 3 units.
  // Asking for less would leave a remainder, and the server deletes the property only when nothing
  // remains.
  const long length = static_cast<long>((bytes_after + 3) / 4);
  if (XGetWindowProperty(display_, window_, property, 0, length, True, AnyPropertyType, type, format,
                         &items, &bytes_after, &value) != Success) {
    return false;
  }
  // Items are stored in memory as char, short or long. For format 32 on a machine with 8-byte
  // longs, data is therefore twice as long as the bytes the server counted.
  size_t item_size = 1;
  if (*format == 16) item_size = sizeof(short);
  if (*format == 32) item_size = sizeof(long);
  data->assign(reinterpret_cast<const char*>(value), value ? items * item_size : 0);
  if (value) XFree(value);
  return true;
}

void X11Pasteboard::OnSelectionRequest(const XSelectionRequestEvent& request) {
  XSelectionEvent reply{};
  reply.type = SelectionNotify;
  reply.display = display_;
  reply.requestor = request.requestor;
  reply.selection = request.selection;
  reply.target = request.target;
  reply.time = request.time;
  // Obsolete readers name no property: the target's name is used then.
  const Atom property = request.property == None ? request.target : request.property;
  // None in the reply is a refusal. It stays so for another selection, for a target we do not
  // offer and when there is no content; the branches that store something replace it.
  reply.property = None;

  // Copied under lock_, so that the X calls below run without it. The bytes themselves are shared,
  // not copied.
  std::optional<Served> served;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (owner_) served = served_;
  }
  if (request.selection == clipboard_ && served) {
    const bool text = served->type == PasteboardType::kString;
    const bool offers_string = text && IsAscii(*served->bytes);
    if (request.target == targets_) {
      // Format 32 data is passed to Xlib as an array of longs, so the atoms are kept in that type
      // and not in 32-bit integers.
      std::vector<long> atoms = {static_cast<long>(targets_), static_cast<long>(timestamp_)};
      if (text) {
        atoms.push_back(static_cast<long>(utf8_string_));
        atoms.push_back(static_cast<long>(text_plain_utf8_));
        if (offers_string) atoms.push_back(static_cast<long>(XA_STRING));
      } else {
        atoms.push_back(static_cast<long>(png_));
      }
      XChangeProperty(display_, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(atoms.data()),
                      static_cast<int>(atoms.size()));
      reply.property = property;
    } else if (request.target == timestamp_) {
      const long time = static_cast<long>(owner_time_);
      XChangeProperty(display_, request.requestor, property, XA_INTEGER, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&time), 1);
      reply.property = property;
    } else if ((text && (request.target == utf8_string_ || request.target == text_plain_utf8_ ||
                         (offers_string && request.target == XA_STRING))) ||
               (!text && request.target == png_)) {
      SendData(request.requestor, property, request.target, served->bytes);
      reply.property = property;
    }
  }
  // Sent after the property is written, because the reader fetches it as soon as this event
  // arrives. A refusal is sent too; without it the reader would have to wait for its own time-out.
  XSendEvent(display_, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
}

void X11Pasteboard::SendData(Window requestor, Atom property, Atom type,
                             std::shared_ptr<const std::string> bytes) {
  if (bytes->size() <= piece_size_) {
    XChangeProperty(display_, requestor, property, type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(bytes->data()),
                    static_cast<int>(bytes->size()));
    return;
  }
  // Incremental: announce the size; each deletion of the property by the
  // reader asks for the next piece, an empty piece ends the transfer.
  XSelectInput(display_, requestor, PropertyChangeMask);
  const long size = static_cast<long>(bytes->size());
  XChangeProperty(display_, requestor, property, incr_, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&size), 1);
  outgoing_.push_back({requestor, property, type, std::move(bytes), 0,
                       Clock::now() + kOutgoingTimeout});
}

void X11Pasteboard::OnRequestorPropertyDeleted(Window window, Atom property) {
  // Window and property together identify a transfer, so one reader window can run several at once
  // on different properties.
  auto it = std::find_if(outgoing_.begin(), outgoing_.end(), [&](const Outgoing& o) {
    return o.requestor == window && o.property == property;
  });
  if (it == outgoing_.end()) return;
  // With pieces of 262144 bytes, 600000 bytes go out as 262144, 262144 and 75712. The deletion
  // after that finds offset equal to the size, which gives the empty piece that ends the transfer.
  const size_t piece = std::min(piece_size_, it->bytes->size() - it->offset);
  XChangeProperty(display_, window, property, it->type, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(it->bytes->data() + it->offset),
                  static_cast<int>(piece));
  if (piece == 0) {
    outgoing_.erase(it);
    // The event mask belongs to the window and not to the transfer, so it is cleared only when no
    // other transfer to that window still needs its deletions.
    const bool more = std::any_of(outgoing_.begin(), outgoing_.end(),
                                  [&](const Outgoing& o) { return o.requestor == window; });
    if (!more) XSelectInput(display_, window, NoEventMask);
    return;
  }
  it->offset += piece;
  it->deadline = Clock::now() + kOutgoingTimeout;
}

void X11Pasteboard::CheckDeadlines() {
  const auto now = Clock::now();
  if (pending_ && now >= pending_->deadline) FinishConversion(Outcome::kTimedOut);
  // erase returns the following element, so the iterator is advanced by hand only when nothing was
  // removed.
  for (auto it = outgoing_.begin(); it != outgoing_.end();) {
    if (now >= it->deadline) {
      spdlog::warn("Pasteboard: a program stopped reading the clipboard; transfer dropped");
      it = outgoing_.erase(it);
    } else {
      ++it;
    }
  }
}

bool X11Pasteboard::TakeOwnership(Served content) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    served_ = content;
  }
  // The selection is taken with a real server time (from an empty property
  // append), which readers and the TIMESTAMP target rely on.
  XChangeProperty(display_, window_, time_property_, XA_INTEGER, 8, PropModeAppend, nullptr, 0);
  XEvent event;
  // Waits for the notification of the append above, which comes because window_ selects
  // PropertyChangeMask. XIfEvent takes out just the matching event and leaves the others queued
  // for Run. The lambda becomes a plain function pointer and cannot capture, so this travels
  // through arg.
  XIfEvent(
      display_, &event,
      [](Display*, XEvent* e, XPointer arg) -> Bool {
        auto* self = reinterpret_cast<X11Pasteboard*>(arg);
        return e->type == PropertyNotify && e->xproperty.window == self->window_ &&
               e->xproperty.atom == self->time_property_;
      },
      reinterpret_cast<XPointer>(this));
  const Time time = event.xproperty.time;
  XSetSelectionOwner(display_, clipboard_, window_, time);
  // XSetSelectionOwner returns no verdict, and the server ignores a request older than the
  // selection's last change. Asking for the owner afterwards shows whether it took effect.
  const bool owned = XGetSelectionOwner(display_, clipboard_) == window_;
  std::lock_guard<std::mutex> guard(lock_);
  owner_ = owned;
  if (owned) {
    owner_time_ = time;
  } else {
    served_.reset();
    spdlog::error("Pasteboard: could not take the clipboard");
  }
  return owned;
}

}  // namespace

namespace {

// Guards Installed() and the weak pointer in General. As a local static it is built on first use,
// so callers running during static initialisation find it ready.
std::mutex& GeneralLock() {
  static std::mutex lock;
  return lock;
}

// The clipboard SetGeneral installed, if any.
std::shared_ptr<Pasteboard>& Installed() {
  // The pointer is allocated and not deleted, so it can still be used while other static objects
  // are being destroyed at exit.
  static auto* installed = new std::shared_ptr<Pasteboard>();
  return *installed;
}

}  // namespace

void Pasteboard::SetGeneral(std::shared_ptr<Pasteboard> pasteboard) {
  std::lock_guard<std::mutex> guard(GeneralLock());
  Installed() = std::move(pasteboard);
}

std::shared_ptr<Pasteboard> Pasteboard::General() {
  // A weak pointer does not keep the clipboard open: when the last user lets go, its thread and
  // connection end, and the next call builds a new one whose count starts again at 0. Counts
  // should be compared only while the same pointer is held.
  static std::weak_ptr<Pasteboard> general;
  std::lock_guard<std::mutex> guard(GeneralLock());
  if (Installed()) return Installed();
  auto pasteboard = general.lock();
  if (!pasteboard) {
    // Built while the lock is held, so two threads asking at once get the same object instead of
    // two connections with separate counts.
    pasteboard = std::make_shared<X11Pasteboard>();
    general = pasteboard;
  }
  return pasteboard;
}

}  // namespace window_x11

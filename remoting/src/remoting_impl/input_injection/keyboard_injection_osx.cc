/*
 * Turns keyboard messages into key events of the desktop. A message's scan code is looked up in a
 * map built at construction, the event is posted, and the key code is remembered for as long as
 * the key is down. Caps Lock takes another path and flips the lock state through the HID service.
 * Channel close, session end and destruction share one release routine, which works from the
 * remembered keys. That set has no lock, so calls that touch it must not overlap.
 */
#include "remoting/src/remoting_impl/input_injection/keyboard_injection_osx.h"

#include <spdlog/spdlog.h>

#include <utility>

namespace remoting {
namespace {

// The table below has a row for this code too, but InjectKey() handles it before the lookup, so
// the row shows up only in scan_code_map().
constexpr uint32_t kCapsLockScanCode = 0x3A;

// The key-code table shared with the viewer, read from scan code to key
// code.
constexpr std::pair<uint16_t, uint32_t> kKeyCodes[] = {
    {53, 0x01},    {122, 0x3B},   {120, 0x3C},   {99, 0x3D},    {118, 0x3E},   {96, 0x3F},
    {97, 0x40},    {98, 0x41},    {100, 0x42},   {101, 0x43},   {109, 0x44},   {103, 0x57},
    {111, 0x58},   {105, 0xE037}, {113, 0x45},   {50, 0x29},    {18, 0x02},    {19, 0x03},
    {20, 0x04},    {21, 0x05},    {23, 0x06},    {22, 0x07},    {26, 0x08},    {28, 0x09},
    {25, 0x0A},    {29, 0x0B},    {27, 0x0C},    {24, 0x0D},    {51, 0x0E},    {48, 0x0F},
    {12, 0x10},    {13, 0x11},    {14, 0x12},    {15, 0x13},    {17, 0x14},    {16, 0x15},
    {32, 0x16},    {34, 0x17},    {31, 0x18},    {35, 0x19},    {33, 0x1A},    {30, 0x1B},
    {42, 0x2B},    {57, 0x3A},    {0, 0x1E},     {1, 0x1F},     {2, 0x20},     {3, 0x21},
    {5, 0x22},     {4, 0x23},     {38, 0x24},    {40, 0x25},    {37, 0x26},    {41, 0x27},
    {39, 0x28},    {36, 0x1C},    {56, 0x2A},    {60, 0x36},    {6, 0x2C},     {7, 0x2D},
    {8, 0x2E},     {9, 0x2F},     {11, 0x30},    {45, 0x31},    {46, 0x32},    {43, 0x33},
    {47, 0x34},    {44, 0x35},    {59, 0x1D},    {62, 0xE01D},  {58, 0x38},    {61, 0xE038},
    {55, 0xE05B},  {54, 0xE05C},  {49, 0x39},    {79, 0xE05D},  {114, 0xE052}, {117, 0xE053},
    {115, 0xE047}, {119, 0xE04F}, {116, 0xE049}, {121, 0xE051}, {126, 0xE048}, {125, 0xE050},
    {123, 0xE04B}, {124, 0xE04D}, {71, 0xE045},  {82, 0x52},    {83, 0x4F},    {84, 0x50},
    {85, 0x51},    {86, 0x4B},    {87, 0x4C},    {88, 0x4D},    {89, 0x47},    {91, 0x48},
    {92, 0x49},    {69, 0x4E},    {78, 0x4A},    {67, 0x37},    {75, 0xE035},  {65, 0x53},
    {76, 0xE01C},  {81, 0x59},
    // ISO section (the key between left Shift and Z), JIS Ro and Yen, and
    // the JIS Kana and Eisu keys in the Henkan and Muhenkan places.
    {10, 0x56},    {94, 0x73},    {93, 0x7D},    {104, 0x79},   {102, 0x7B},
};

}  // namespace

KeyboardInjectionOSX::KeyboardInjectionOSX(std::shared_ptr<input_x11::EventSystem> events,
                                           std::shared_ptr<keyboard_xkb::ServiceRegistry> services)
    : events_(events ? std::move(events) : input_x11::EventSystem::Default()),
      services_(services ? std::move(services) : keyboard_xkb::ServiceRegistry::Default()) {
  // Rows are {key code, scan code} and are turned round here: {0, 0x1E} becomes scan_codes_[0x1E]
  // = 0. Scan codes must stay unique in the table, as a later row would replace an earlier one.
  for (const auto& [key_code, scan_code] : kKeyCodes) scan_codes_[scan_code] = key_code;
}

KeyboardInjectionOSX::~KeyboardInjectionOSX() { ReleaseHeld(); }

void KeyboardInjectionOSX::ReleaseHeld() {
  if (held_keys_.empty()) return;
  spdlog::info("Releasing {} held keys", held_keys_.size());
  for (uint16_t key_code : held_keys_) {
    auto event = input_x11::EventCreateKeyboardEvent(*events_, nullptr, key_code, false);
    if (event) events_->Post(input_x11::EventTapLocation::kHIDEventTap, *event);
  }
  // Emptying the set makes a second call return at the top, so a channel close followed by
  // destruction releases each key once.
  held_keys_.clear();
}

void KeyboardInjectionOSX::OnMessage(const remoting_proto::ControlMessage& message) {
  if (message.has_keyboard_message()) InjectKey(message.keyboard_message());
}

void KeyboardInjectionOSX::InjectKey(const remoting_proto::KeyboardMessage& message) {
  if (!message.has_scan_code()) return;
  const uint32_t scan_code = message.scan_code();
  // Any type other than kKeyUp counts as a press.
  const bool key_down = message.event_type() != remoting_proto::kKeyUp;
  if (scan_code == kCapsLockScanCode) {
    if (key_down) ToggleCapsLock();
    return;
  }
  auto it = scan_codes_.find(scan_code);
  if (it == scan_codes_.end()) {
    spdlog::info("Unsupported input key: {}", scan_code);
    return;
  }
  auto event = input_x11::EventCreateKeyboardEvent(*events_, nullptr, it->second, key_down);
  // A failure leaves held_keys_ as it was, so a key whose release could not be created is tried
  // again by ReleaseHeld().
  if (!event) {
    spdlog::info("Creating keyboard event failed");
    return;
  }
  events_->Post(input_x11::EventTapLocation::kHIDEventTap, *event);
  // Repeated presses of a key held by the viewer are posted each time but stored once, so a single
  // release clears it. A release without a press is posted and erases nothing.
  if (key_down) {
    held_keys_.insert(it->second);
  } else {
    held_keys_.erase(it->second);
  }
}

// Flips the lock from the state the system reports, not from a remembered one, so a change made at
// the host itself is respected. If the state cannot be read nothing is written, because the
// initial false would be a guess.
void KeyboardInjectionOSX::ToggleCapsLock() {
  auto service = services_->GetMatchingService("IOHIDSystem");
  if (!service) return;
  auto connection = service->Open(keyboard_xkb::kIOHIDParamConnectType);
  service.reset();
  if (!connection) return;
  bool locked = false;
  if (connection->GetModifierLockState(keyboard_xkb::kIOHIDCapsLockState, &locked)) {
    connection->SetModifierLockState(keyboard_xkb::kIOHIDCapsLockState, !locked);
  }
}

}  // namespace remoting

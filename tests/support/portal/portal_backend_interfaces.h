// The D-Bus interfaces the test portal backend serves: the desktop portal's
// backend side of remote desktop and screen cast (what
// xdg-desktop-portal calls), its Session and Request objects, and the
// control interface the test drives it through. Test code only.
#pragma once

namespace velmora::test::portal {

// The fixture uses this name three times: as DBusName in the .portal file it writes, as the name
// that must have an owner before the frontend starts, and as the destination of its control calls.
// The frontend finds the backend through that file, so the name claimed on the bus and the one
// written there have to be the same.
inline constexpr char kBackendBusName[] = "org.freedesktop.impl.portal.desktop.velmoratest";
// xdg-desktop-portal calls its backends at this fixed path, so it is not ours to choose. The
// frontend serves its own objects at the same path under another bus name.
inline constexpr char kBackendPath[] = "/org/freedesktop/portal/desktop";
// This name and kScreenCast also go into the Interfaces line of the .portal file, and the frontend
// uses a backend only for interfaces listed there. kPortalXml spells both names out again, because
// a raw string cannot take in a constant: a change here needs the same change there.
inline constexpr char kRemoteDesktop[] = "org.freedesktop.impl.portal.RemoteDesktop";
inline constexpr char kScreenCast[] = "org.freedesktop.impl.portal.ScreenCast";
// A session object sits at the session_handle path that the frontend passes to CreateSession, one
// for each session. That is why its interface has an XML of its own instead of a place in
// kPortalXml.
inline constexpr char kSession[] = "org.freedesktop.impl.portal.Session";
// A request object belongs to the `handle` path of one call and matters only while that call waits
// for its answer.
inline constexpr char kRequest[] = "org.freedesktop.impl.portal.Request";
// The control object has its own path but shares the backend's bus name, so the fixture reaches it
// over the one connection it holds to the portal's bus.
inline constexpr char kControlPath[] = "/org/velmora/test/PortalBackend";
// The signatures in kControlXml have to agree with the reply types PortalFixture asks for, since
// GDBus turns a reply of another type into an error. A reply is a tuple around its out arguments:
// Sessions returns "a(obu)" here and is read as "(a(obu))" there.
inline constexpr char kControl[] = "org.velmora.test.PortalBackend";

// The order and types of the arguments are the contract with the frontend; their names are only
// descriptive, and the Notify methods leave the session handle and options unnamed. CreateSession
// takes "oosa{sv}" and returns "ua{sv}", Start has one more string for the parent window, and
// NotifyPointerMotion takes "oa{sv}dd" and returns nothing. CreateSession and Start exist in both
// interfaces with the same signatures, so a handler needs the interface name as well as the method
// name to tell them apart.
inline constexpr char kPortalXml[] = R"xml(<node>
  <interface name="org.freedesktop.impl.portal.RemoteDesktop">
    <method name="CreateSession">
      <arg type="o" name="handle" direction="in"/><arg type="o" name="session_handle" direction="in"/>
      <arg type="s" name="app_id" direction="in"/><arg type="a{sv}" name="options" direction="in"/>
      <arg type="u" name="response" direction="out"/><arg type="a{sv}" name="results" direction="out"/>
    </method>
    <method name="SelectDevices">
      <arg type="o" name="handle" direction="in"/><arg type="o" name="session_handle" direction="in"/>
      <arg type="s" name="app_id" direction="in"/><arg type="a{sv}" name="options" direction="in"/>
      <arg type="u" name="response" direction="out"/><arg type="a{sv}" name="results" direction="out"/>
    </method>
    <method name="Start">
      <arg type="o" name="handle" direction="in"/><arg type="o" name="session_handle" direction="in"/>
      <arg type="s" name="app_id" direction="in"/><arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="u" name="response" direction="out"/><arg type="a{sv}" name="results" direction="out"/>
    </method>
    <method name="NotifyPointerMotion">
      <arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="d" name="dx" direction="in"/><arg type="d" name="dy" direction="in"/>
    </method>
    <method name="NotifyPointerMotionAbsolute">
      <arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="u" name="stream" direction="in"/>
      <arg type="d" name="x" direction="in"/><arg type="d" name="y" direction="in"/>
    </method>
    <method name="NotifyPointerButton">
      <arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="i" name="button" direction="in"/><arg type="u" name="state" direction="in"/>
    </method>
    <method name="NotifyPointerAxis">
      <arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="d" name="dx" direction="in"/><arg type="d" name="dy" direction="in"/>
    </method>
    <method name="NotifyPointerAxisDiscrete">
      <arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="u" name="axis" direction="in"/><arg type="i" name="steps" direction="in"/>
    </method>
    <method name="NotifyKeyboardKeycode">
      <arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="i" name="keycode" direction="in"/><arg type="u" name="state" direction="in"/>
    </method>
    <method name="NotifyKeyboardKeysym">
      <arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="i" name="keysym" direction="in"/><arg type="u" name="state" direction="in"/>
    </method>
    <method name="NotifyTouchDown">
      <arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="u" name="stream" direction="in"/>
      <arg type="u" name="slot" direction="in"/><arg type="d" name="x" direction="in"/><arg type="d" name="y" direction="in"/>
    </method>
    <method name="NotifyTouchMotion">
      <arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="u" name="stream" direction="in"/>
      <arg type="u" name="slot" direction="in"/><arg type="d" name="x" direction="in"/><arg type="d" name="y" direction="in"/>
    </method>
    <method name="NotifyTouchUp">
      <arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="u" name="slot" direction="in"/>
    </method>
    <property name="AvailableDeviceTypes" type="u" access="read"/>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.impl.portal.ScreenCast">
    <method name="CreateSession">
      <arg type="o" name="handle" direction="in"/><arg type="o" name="session_handle" direction="in"/>
      <arg type="s" name="app_id" direction="in"/><arg type="a{sv}" name="options" direction="in"/>
      <arg type="u" name="response" direction="out"/><arg type="a{sv}" name="results" direction="out"/>
    </method>
    <method name="SelectSources">
      <arg type="o" name="handle" direction="in"/><arg type="o" name="session_handle" direction="in"/>
      <arg type="s" name="app_id" direction="in"/><arg type="a{sv}" name="options" direction="in"/>
      <arg type="u" name="response" direction="out"/><arg type="a{sv}" name="results" direction="out"/>
    </method>
    <method name="Start">
      <arg type="o" name="handle" direction="in"/><arg type="o" name="session_handle" direction="in"/>
      <arg type="s" name="app_id" direction="in"/><arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="u" name="response" direction="out"/><arg type="a{sv}" name="results" direction="out"/>
    </method>
    <property name="AvailableSourceTypes" type="u" access="read"/>
    <property name="AvailableCursorModes" type="u" access="read"/>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)xml";

// The two directions differ: the frontend calls Close to end a session, while the backend emits
// Closed when the session ends on its side. The signal has no arguments, so the object path that
// emits it is what tells which session ended.
inline constexpr char kSessionXml[] = R"xml(<node>
  <interface name="org.freedesktop.impl.portal.Session">
    <method name="Close"/>
    <signal name="Closed"/>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)xml";

// Close lets the frontend withdraw a call that is still waiting, such as one under the "hold"
// answer. There is no signal here, because the outcome travels in the reply of the waiting method
// itself.
inline constexpr char kRequestXml[] = R"xml(<node>
  <interface name="org.freedesktop.impl.portal.Request">
    <method name="Close"/>
  </interface>
</node>)xml";

// Answers: "grant", "refuse" (response 1), "close" (response 2, the dialog
// closed), "hold" (no answer until Answer).
inline constexpr char kControlXml[] = R"xml(<node>
  <interface name="org.velmora.test.PortalBackend">
    <method name="SetConsent"><arg type="s" name="answer" direction="in"/></method>
    <method name="Answer">
      <arg type="s" name="answer" direction="in"/><arg type="b" name="answered" direction="out"/>
    </method>
    <method name="Held"><arg type="u" name="count" direction="out"/></method>
    <method name="Calls">
      <arg type="a(sssa{sv}av)" name="calls" direction="out"/>
    </method>
    <method name="ClearCalls"/>
    <method name="Sessions"><arg type="a(obu)" name="sessions" direction="out"/></method>
    <method name="CloseSession">
      <arg type="o" name="session_handle" direction="in"/><arg type="b" name="closed" direction="out"/>
    </method>
    <method name="ForgetRestoreData"/>
  </interface>
</node>)xml";

}  // namespace velmora::test::portal

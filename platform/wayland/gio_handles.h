// Owning handles for the GLib / GIO objects of the layer.
#pragma once

#include <gio/gio.h>

#include <memory>
#include <string>

namespace wayland {

// Gives up one reference, so a handle must be built from a reference its holder owns, not from a
// borrowed pointer.
struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};
// Releases a full reference. A floating variant, as g_variant_new returns it, has to be sunk
// before a handle holds it, or a callee that sinks it takes over the handle's only reference.
struct GVariantUnref {
  void operator()(GVariant* variant) const {
    if (variant) g_variant_unref(variant);
  }
};
struct GErrorFree {
  void operator()(GError* error) const {
    if (error) g_error_free(error);
  }
};
struct GMainContextUnref {
  void operator()(GMainContext* context) const {
    if (context) g_main_context_unref(context);
  }
};
struct GMainLoopUnref {
  void operator()(GMainLoop* loop) const {
    if (loop) g_main_loop_unref(loop);
  }
};
struct GDBusNodeInfoUnref {
  void operator()(GDBusNodeInfo* info) const {
    if (info) g_dbus_node_info_unref(info);
  }
};
// g_free accepts null, hence no check here.
struct GFree {
  void operator()(gpointer p) const { g_free(p); }
};

using ConnectionPtr = std::unique_ptr<GDBusConnection, GObjectUnref>;
using UnixFdListPtr = std::unique_ptr<GUnixFDList, GObjectUnref>;
using VariantPtr = std::unique_ptr<GVariant, GVariantUnref>;
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;
using MainContextPtr = std::unique_ptr<GMainContext, GMainContextUnref>;
using MainLoopPtr = std::unique_ptr<GMainLoop, GMainLoopUnref>;
using NodeInfoPtr = std::unique_ptr<GDBusNodeInfo, GDBusNodeInfoUnref>;
using GCharPtr = std::unique_ptr<gchar, GFree>;

// A GError's message (empty for none).
inline std::string ErrorText(const GError* error) {
  // A null message also becomes an empty string, because std::string cannot be built from a null
  // pointer.
  return error && error->message ? error->message : "";
}

}  // namespace wayland

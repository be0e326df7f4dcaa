// Owners of Xlib's handles, each freed by its own function, for every layer
// that opens a connection of its own.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>
#include <sys/shm.h>

#include <memory>

namespace xlib {

struct DisplayClose {
  void operator()(::Display* display) const { XCloseDisplay(display); }
};
// A connection of our own.
using DisplayPtr = std::unique_ptr<::Display, DisplayClose>;

struct XFreeDeleter {
  void operator()(void* data) const { XFree(data); }
};
// What Xlib and its extensions hand out to be freed with XFree (a cursor
// image, a property's value).
template <typename T>
using XFreePtr = std::unique_ptr<T, XFreeDeleter>;

struct MonitorsFree {
  void operator()(XRRMonitorInfo* monitors) const { XRRFreeMonitors(monitors); }
};
// XRRGetMonitors' list.
using MonitorsPtr = std::unique_ptr<XRRMonitorInfo[], MonitorsFree>;

struct ShmImageDestroy {
  void operator()(XImage* image) const {
    image->data = nullptr;
    XDestroyImage(image);
  }
};
// An image record made by XShmCreateImage: its pixels are the shared-memory
// segment's, so only the record is freed.
using ShmImagePtr = std::unique_ptr<XImage, ShmImageDestroy>;

struct ShmUnmap {
  void operator()(char* address) const { shmdt(address); }
};
// This process's mapping of a shared-memory segment.
using ShmMappingPtr = std::unique_ptr<char, ShmUnmap>;

// The server's attachment of a segment (the record stays its owner's),
// detached and waited for on the connection it was made on. A dead
// connection cannot detach: its attachment is released, not reset.
struct ShmDetach {
  ::Display* display = nullptr;
  void operator()(XShmSegmentInfo* info) const {
    XShmDetach(display, info);
    XSync(display, False);
  }
};
using ShmAttachmentPtr = std::unique_ptr<XShmSegmentInfo, ShmDetach>;

}  // namespace xlib

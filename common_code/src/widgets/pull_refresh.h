// Pull to refresh: the flag that a list's pull indicator shows while the
// reload that the pull started runs. Interface thread only.
#pragma once

#include <QObject>
#include <QPointer>

#include <exception>
#include <string>

#include "platform/state/task.h"

namespace velmora::widgets {

class PullRefresh : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool refreshing READ refreshing NOTIFY changed)
 public:
  explicit PullRefresh(QObject* parent = nullptr) : QObject(parent) {}

  bool refreshing() const { return refreshing_; }

  // Starts `reload` (answering the task of the new value) unless a reload
  // of this flag still runs; `refreshing` holds until that task has ended,
  // whether with a value or a failure (which the list itself shows).
  template <class F>
  void run(F&& reload) {
    if (refreshing_) return;
    try {
      auto task = reload();
      set(true);
      QPointer<PullRefresh> self(this);
      task.then([self](const auto&) {
        if (self) self->set(false);
      });
    } catch (const std::exception& e) {
      failed(e.what());
    }
  }

 signals:
  void changed();

 private:
  void set(bool on);
  static void failed(const std::string& what);

  bool refreshing_ = false;
};

}  // namespace velmora::widgets

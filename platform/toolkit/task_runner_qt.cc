#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include "platform/toolkit/task_runner.h"

namespace toolkit {
namespace {

// Tasks are queued calls on a context object living on the interface thread:
// Qt runs them in order from its event loop and drops them with the context.
class QtTaskRunner : public TaskRunner {
 public:
  QtTaskRunner() : context_(new QObject()) {}
  ~QtTaskRunner() override {
    // The last owner may be a worker thread: the context dies on its own.
    if (QThread::currentThread() == context_->thread()) {
      delete context_;
    } else {
      context_->deleteLater();
    }
  }

  void PostTask(std::function<void()> task) override {
    QMetaObject::invokeMethod(context_, std::move(task), Qt::QueuedConnection);
  }

 private:
  QObject* context_;
};

}  // namespace

std::shared_ptr<TaskRunner> CreateUiTaskRunner() {
  return std::make_shared<QtTaskRunner>();
}

}  // namespace toolkit

/*
 * Tests values, one-shot results, channels and the engine. The channel tests use a
 * ManualTaskRunner, so nothing is delivered until they call RunUntilIdle, and they can check the
 * state between sending and delivery. The engine test runs on a real Qt event loop instead and
 * turns it with processEvents.
 */
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>

#include <thread>

#include <gtest/gtest.h>

#include "platform/toolkit/encodable_value.h"
#include "platform/toolkit/engine.h"
#include "platform/toolkit/event_channel.h"
#include "platform/toolkit/fake_task_runner.h"
#include "platform/toolkit/messenger.h"
#include "platform/toolkit/method_channel.h"

namespace toolkit {
namespace {

TEST(EncodableValueTest, KindsKeysAndReading) {
  // A literal is a string, never a bool.
  EXPECT_TRUE(EncodableValue("x").Is<std::string>());
  // An int literal is widened: integers are held as int64_t.
  EXPECT_TRUE(EncodableValue(3).Is<int64_t>());

  EncodableMap map{{"s", "text"}, {"b", true}, {"n", 5}, {1, "int key"}};
  EXPECT_EQ(map.size(), 4u);
  EXPECT_EQ(ReadString(map, "s"), "text");
  EXPECT_EQ(ReadString(map, "b"), "");  // wrong kind
  EXPECT_EQ(ReadString(map, "missing"), "");
  EXPECT_TRUE(ReadBool(map, "b"));
  EXPECT_FALSE(ReadBool(map, "s"));
  EXPECT_FALSE(IsStringKeyedMap(EncodableValue(map)));
  // The int key was the only one that was not a string, so removing it flips the answer.
  map.erase(EncodableValue(1));
  EXPECT_TRUE(IsStringKeyedMap(EncodableValue(map)));
  EXPECT_FALSE(IsStringKeyedMap(EncodableValue(EncodableList{})));
  EXPECT_FALSE(IsStringKeyedMap(EncodableValue()));
  EXPECT_EQ(ToDebugString(EncodableValue(EncodableList{1, nullptr, "a"})), "[1, null, \"a\"]");
}

// Each result lives in its own scope, so its destructor has run before the replies are counted: it
// must add nothing after an answer and exactly one error without one.
TEST(MethodResultTest, OnlyTheFirstAnswerCounts) {
  std::vector<MethodReply> replies;
  {
    MethodResult result([&](MethodReply r) { replies.push_back(std::move(r)); });
    EXPECT_TRUE(result.Success(1));
    EXPECT_FALSE(result.Error("X"));
    EXPECT_FALSE(result.NotImplemented());
  }
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].kind, MethodReply::Kind::kSuccess);

  replies.clear();
  { MethodResult dropped([&](MethodReply r) { replies.push_back(std::move(r)); }); }
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].kind, MethodReply::Kind::kError);
  EXPECT_EQ(replies[0].error_code, kNoReplyErrorCode);
}

// The messenger shares the runner, and the test thread plays the interface thread by running the
// queue.
class ChannelTest : public ::testing::Test {
 protected:
  std::shared_ptr<ManualTaskRunner> runner_ = std::make_shared<ManualTaskRunner>();
  Messenger messenger_{runner_};
};

TEST_F(ChannelTest, CallsAndRepliesGoThroughTheQueue) {
  MethodChannel channel(&messenger_, "c");
  std::vector<MethodReply> replies;
  auto record = [&](const MethodReply& r) { replies.push_back(r); };

  // The reply is recorded only on the next run, since even a missing handler is answered through
  // the queue.
  channel.InvokeMethod("m", {}, record);  // no handler yet
  runner_->RunUntilIdle();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].kind, MethodReply::Kind::kNotImplemented);

  std::thread::id ui = std::this_thread::get_id();
  std::thread worker;
  // Moving the result into the worker lets the handler return with the call still open.
  channel.SetMethodCallHandler([&](const MethodCall& call, std::unique_ptr<MethodResult> result) {
    EXPECT_EQ(std::this_thread::get_id(), ui);
    EXPECT_EQ(call.arguments, EncodableValue(7));
    // Answered from another thread, twice: one reply, on the queue's thread.
    worker = std::thread([r = std::move(result)] {
      r->Success("done");
      r->Success("again");
    });
  });
  channel.InvokeMethod("m", 7, [&](const MethodReply& r) {
    EXPECT_EQ(std::this_thread::get_id(), ui);
    replies.push_back(r);
  });
  EXPECT_EQ(replies.size(), 1u);  // nothing runs inside the sender's call
  runner_->RunUntilIdle();
  // The first run may end before the worker has answered. Joining makes sure the reply is queued,
  // and the second run then delivers it.
  worker.join();
  runner_->RunUntilIdle();
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[1].value, EncodableValue("done"));
}

// Records the handler's side of a stream and keeps the last sink.
class RecordingStream : public StreamHandler {
 public:
  std::optional<StreamHandlerError> OnListen(const EncodableValue& arguments,
                                             std::unique_ptr<EventSink> events) override {
    log.push_back("listen");
    // Returning here destroys the sink, so a refused listen adds none to `sinks`.
    if (refuse) return StreamHandlerError{"NOPE", "refused", {}};
    sinks.push_back(std::move(events));
    return std::nullopt;
  }
  std::optional<StreamHandlerError> OnCancel(const EncodableValue&) override {
    log.push_back("cancel");
    return std::nullopt;
  }
  std::vector<std::string> log;
  std::vector<std::unique_ptr<EventSink>> sinks;
  bool refuse = false;
};

// Sends the numbers 1 to 5 at different points of two listenings; only 1 and 5 may arrive.
TEST_F(ChannelTest, StreamListenCancelAndStaleSinks) {
  EventChannel channel(&messenger_, "events");
  auto handler = std::make_shared<RecordingStream>();
  channel.SetStreamHandler(handler);
  std::vector<EncodableValue> received;
  auto on_event = [&](const StreamEvent& e) { received.push_back(e.value); };

  auto first = channel.Listen({}, on_event);
  runner_->RunUntilIdle();
  ASSERT_EQ(handler->sinks.size(), 1u);
  handler->sinks[0]->Success(1);
  runner_->RunUntilIdle();
  EXPECT_EQ(received, std::vector<EncodableValue>{1});

  // An event queued before the cancel is dropped too.
  handler->sinks[0]->Success(2);
  // Removes the receiver at once but only queues the "cancel" call. The native stream is still
  // active when 3 is sent, so 3 is queued like 2, and both are dropped at delivery for want of a
  // receiver.
  first->Cancel();
  handler->sinks[0]->Success(3);
  runner_->RunUntilIdle();
  EXPECT_EQ(received.size(), 1u);
  EXPECT_EQ(handler->log, (std::vector<std::string>{"listen", "cancel"}));

  // Listening again: only the new sink reaches the interface.
  auto second = channel.Listen({}, on_event);
  runner_->RunUntilIdle();
  ASSERT_EQ(handler->sinks.size(), 2u);
  // Dropped by the sink itself: it was made at generation 1, and the cancel and second listen have
  // moved the state to 3. Only the sink made at 3 passes the check.
  handler->sinks[0]->Success(4);
  handler->sinks[1]->Success(5);
  runner_->RunUntilIdle();
  EXPECT_EQ(received, (std::vector<EncodableValue>{1, 5}));

  // Dropping the subscription cancels it.
  second.reset();
  runner_->RunUntilIdle();
  EXPECT_EQ(handler->log.back(), "cancel");
}

// Covers both ways a listen can fail, with no handler and with a handler that refuses; each
// arrives as an event although no sink sent it.
TEST_F(ChannelTest, ListenErrorsReachTheListener) {
  EventChannel channel(&messenger_, "events");
  std::vector<StreamEvent> received;
  auto on_event = [&](const StreamEvent& e) { received.push_back(e); };

  // The messenger answers "not implemented", which Listen turns into a kError event.
  auto none = channel.Listen({}, on_event);  // no handler
  runner_->RunUntilIdle();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].kind, StreamEvent::Kind::kError);

  auto handler = std::make_shared<RecordingStream>();
  handler->refuse = true;
  channel.SetStreamHandler(handler);
  // Takes over the receiver slot from `none`, whose later cancel therefore finds a newer token and
  // sends nothing.
  auto refused = channel.Listen({}, on_event);
  runner_->RunUntilIdle();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[1].error_code, "NOPE");
  EXPECT_EQ(received[1].error_message, "refused");
}

// The engine on the real Qt event loop.
class EngineTest : public ::testing::Test {
 protected:
  // The variables must be set before the application object is made, as Qt reads them while
  // starting up. argc and argv are static because QGuiApplication keeps referring to them after
  // the constructor returns.
  static void SetUpTestSuite() {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    static int argc = 1;
    static char name[] = "toolkit_test";
    static char* argv[] = {name, nullptr};
    app_ = new QGuiApplication(argc, argv);
  }
  static QGuiApplication* app_;
};
QGuiApplication* EngineTest::app_ = nullptr;

TEST_F(EngineTest, EntrypointRunsFromTheLoopAndItsViewFillsTheWindow) {
  // Declared before the controller, so it is destroyed after it and outlives the engine's use of
  // it.
  QQuickWindow window;
  window.resize(300, 200);
  std::vector<std::string> order;
  ViewController controller([&](Engine& engine) {
    order.push_back("entry");
    QQmlComponent component(engine.qml_engine());
    component.setData("import QtQuick\nItem {}", QUrl());
    // The engine owns the item from here on and deletes it when it is replaced or the engine is
    // destroyed. The component can go out of scope; the created item does not depend on it.
    engine.SetRootItem(qobject_cast<QQuickItem*>(component.create()));
  });
  // No root item exists yet, so nothing can be placed; SetRootItem does that later, from the
  // entrypoint.
  controller.AttachToWindow(&window);
  controller.RegistrarForPlugin("A");
  order.push_back("registered");
  // The constructor only posts the entrypoint, which leaves the caller time to attach a window and
  // register plug-ins first.
  EXPECT_FALSE(controller.engine()->entrypoint_ran());
  QCoreApplication::processEvents();
  EXPECT_EQ(order, (std::vector<std::string>{"registered", "entry"}));

  QQuickItem* root = controller.engine()->root_item();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->parentItem(), window.contentItem());
  EXPECT_EQ(root->size(), QSizeF(300, 200));
  // The new size reaches the item through the window's width and height signals that Place
  // connected.
  window.resize(640, 480);
  QCoreApplication::processEvents();
  EXPECT_EQ(root->size(), QSizeF(640, 480));

  // Detaching unparents the item without deleting it, so `root` can still be read below.
  controller.DetachFromWindow();
  EXPECT_EQ(root->parentItem(), nullptr);
  EXPECT_EQ(controller.engine()->window(), nullptr);
}

}  // namespace
}  // namespace toolkit

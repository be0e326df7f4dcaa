// Task<T>: the result of an asynchronous operation on the UI loop, written as
// a C++20 coroutine. A Task starts at once (like a future) and may be awaited
// by any number of coroutines or callbacks; dropping it does not cancel the
// work. Failures travel as exceptions inside coroutines and surface at
// co_await; nothing is thrown out of a callback.
//
// Single-threaded: create, complete and await on the UI loop. A Completer is
// the bridge for callback-style work: complete it from a task posted to the
// executor.
#pragma once

#include <concepts>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace velmora::state {

// Raised into the waiters of a Completer that went away uncompleted.
class BrokenPromise : public std::runtime_error {
 public:
  BrokenPromise() : std::runtime_error("operation abandoned before completing") {}
};

// The message of a stored failure, for logs and error views.
std::string describeError(const std::exception_ptr& error);

namespace detail {

template <class T>
struct TaskStorage {
  std::optional<T> value;
};
template <>
struct TaskStorage<void> {};

template <class T>
class TaskState : public TaskStorage<T> {
 public:
  bool done() const { return done_; }
  const std::exception_ptr& error() const { return error_; }

  template <class... V>
  void SetValue(V&&... v) {
    if (done_) return;
    if constexpr (!std::is_void_v<T>) this->value.emplace(std::forward<V>(v)...);
    Finish();
  }
  void SetError(std::exception_ptr e) {
    if (done_) return;
    error_ = std::move(e);
    Finish();
  }
  void OnDone(std::function<void()> continuation) {
    if (done_) {
      continuation();
    } else {
      continuations_.push_back(std::move(continuation));
    }
  }

 private:
  void Finish() {
    done_ = true;
    auto continuations = std::move(continuations_);
    continuations_.clear();
    for (auto& c : continuations) c();
  }

  bool done_ = false;
  std::exception_ptr error_;
  std::vector<std::function<void()>> continuations_;
};

template <class T>
class PromiseBase;

}  // namespace detail

template <class T = void>
class [[nodiscard]] Task {
 public:
  using value_type = T;
  class promise_type;

  Task() : state_(std::make_shared<detail::TaskState<T>>()) {}

  template <class V = T>
    requires(!std::is_void_v<V>)
  static Task FromValue(V value) {
    Task t;
    t.state_->SetValue(std::move(value));
    return t;
  }
  static Task FromVoid()
    requires std::is_void_v<T>
  {
    Task t;
    t.state_->SetValue();
    return t;
  }
  static Task FromError(std::exception_ptr error) {
    Task t;
    t.state_->SetError(std::move(error));
    return t;
  }

  bool done() const { return state_->done(); }
  bool failed() const { return state_->done() && state_->error() != nullptr; }
  std::exception_ptr error() const { return state_->error(); }

  // The value of a finished task; rethrows its failure. Only when done().
  decltype(auto) get() const {
    if (state_->error()) std::rethrow_exception(state_->error());
    if constexpr (!std::is_void_v<T>) return static_cast<const T&>(*state_->value);
  }

  // Calls `f` (with this task) once it has finished; at once when it has.
  void then(std::function<void(const Task&)> f) const {
    Task self = *this;
    state_->OnDone([self, f = std::move(f)] { f(self); });
  }

  // co_await: the value (a copy) or the failure rethrown.
  class Awaiter {
   public:
    explicit Awaiter(std::shared_ptr<detail::TaskState<T>> state) : state_(std::move(state)) {}
    bool await_ready() const { return state_->done(); }
    template <class P>
    void await_suspend(std::coroutine_handle<P> h) {
      state_->OnDone([h] {
        // A coroutine bound to a provider container that has gone away is
        // dropped instead of resumed: the objects it uses are gone too.
        if constexpr (requires { h.promise().abandoned(); }) {
          if (h.promise().abandoned()) {
            h.destroy();
            return;
          }
        }
        h.resume();
      });
    }
    T await_resume() const {
      if (state_->error()) std::rethrow_exception(state_->error());
      if constexpr (!std::is_void_v<T>) return *state_->value;
    }

   private:
    std::shared_ptr<detail::TaskState<T>> state_;
  };
  Awaiter operator co_await() const { return Awaiter(state_); }

 private:
  template <class>
  friend class Completer;
  friend class detail::PromiseBase<T>;
  explicit Task(std::shared_ptr<detail::TaskState<T>> s) : state_(std::move(s)) {}

  std::shared_ptr<detail::TaskState<T>> state_;
};

namespace detail {

// A coroutine argument that carries a lifetime token (a state Ref) binds the
// coroutine to that lifetime.
template <class A>
concept CarriesLifetime = requires(const A& a) {
  { a.lifetimeToken() } -> std::convertible_to<std::weak_ptr<const void>>;
};

template <class T>
class PromiseBase {
 public:
  PromiseBase() = default;
  template <class... A>
  explicit PromiseBase(const A&... args) {
    (bind(args), ...);
  }

  // A frame dropped before finishing (see Awaiter) breaks its own waiters.
  ~PromiseBase() {
    if (!state_->done()) state_->SetError(std::make_exception_ptr(BrokenPromise()));
  }
  PromiseBase(const PromiseBase&) = delete;
  PromiseBase& operator=(const PromiseBase&) = delete;

  bool abandoned() const { return bound_ && lifetime_.expired(); }

  Task<T> get_return_object() { return Task<T>(state_); }
  std::suspend_never initial_suspend() noexcept { return {}; }
  // The frame frees itself at the end; the result lives in the shared state.
  std::suspend_never final_suspend() noexcept { return {}; }
  void unhandled_exception() { state_->SetError(std::current_exception()); }

 protected:
  std::shared_ptr<TaskState<T>> state_ = std::make_shared<TaskState<T>>();

 private:
  template <class A>
  void bind(const A& a) {
    if constexpr (CarriesLifetime<A>) {
      if (!bound_) {
        lifetime_ = a.lifetimeToken();
        bound_ = true;
      }
    }
  }

  std::weak_ptr<const void> lifetime_;
  bool bound_ = false;
};

}  // namespace detail

template <class T>
class Task<T>::promise_type : public detail::PromiseBase<T> {
 public:
  using detail::PromiseBase<T>::PromiseBase;
  template <class V>
  void return_value(V&& v) {
    this->state_->SetValue(std::forward<V>(v));
  }
};

template <>
class Task<void>::promise_type : public detail::PromiseBase<void> {
 public:
  using detail::PromiseBase<void>::PromiseBase;
  void return_void() { state_->SetValue(); }
};

// The writing end of a Task for callback-style work. Copies share one task;
// when the last copy goes without completing, waiters get BrokenPromise.
template <class T = void>
class Completer {
 public:
  Completer() : guard_(std::make_shared<Guard>()) {}

  Task<T> task() const { return Task<T>(guard_->state); }
  bool done() const { return guard_->state->done(); }

  template <class... V>
  void Complete(V&&... v) const {
    guard_->state->SetValue(std::forward<V>(v)...);
  }
  void Fail(std::exception_ptr error) const { guard_->state->SetError(std::move(error)); }
  template <class E>
  void Fail(E error) const {
    Fail(std::make_exception_ptr(std::move(error)));
  }

 private:
  struct Guard {
    std::shared_ptr<detail::TaskState<T>> state = std::make_shared<detail::TaskState<T>>();
    ~Guard() {
      if (!state->done()) state->SetError(std::make_exception_ptr(BrokenPromise()));
    }
  };
  std::shared_ptr<Guard> guard_;
};

}  // namespace velmora::state

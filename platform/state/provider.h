// Providers and notifiers of the interface's state.
//
//   Provider<T>                 a value computed from other providers
//   FutureProvider<T>           an asynchronous value (Task<T>)
//   NotifierProvider<N>         N : Notifier<T>, a value with operations
//   AsyncNotifierProvider<N>    N : AsyncNotifier<T>, an asynchronous value
//                               with operations
//   ...Family<..., Arg>         one member per argument: family(arg)
//
// Each is created at its first read or watch in a container and kept for
// the container's life. A build watches other providers through its Ref;
// when a watched value changes, the build runs again. Asynchronous values
// go through loading, data and error; a stale build's result is dropped.
#pragma once

#include <concepts>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/state/async_value.h"
#include "platform/state/container.h"
#include "platform/state/task.h"

namespace velmora::state {

template <class N>
class NotifierElement;
template <class N>
class AsyncNotifierElement;

// A synchronous value with operations. build() computes the value; the
// operations change it with setState().
template <class T>
class Notifier {
 public:
  using ValueType = T;
  virtual ~Notifier() = default;
  virtual T build(Ref ref) = 0;

  // The life of the container that holds this notifier. A member coroutine
  // of a notifier is bound to it: after the container has gone it is
  // dropped instead of resumed.
  std::weak_ptr<const void> lifetimeToken() const {
    return ref_ ? ref_->lifetimeToken() : std::weak_ptr<const void>();
  }

 protected:
  const T& state() const { return host_->current(); }
  // Listeners and dependents hear of it only when the value differs.
  void setState(T value) { host_->set(std::move(value)); }
  // For an operation that awaits before it sets the value: applies `value`
  // only while `operation` (taken by operationRef when the operation began)
  // is current; a stale result is dropped. Answers whether it applied.
  bool setState(const Ref& operation, T value) {
    if (!operation.isCurrent()) return false;
    host_->set(std::move(value));
    return true;
  }
  // For operations: reads and invalidations (watching is for builds).
  Ref& ref() { return *ref_; }
  // A Ref for one operation: isCurrent() turns false once this provider is
  // rebuilt or invalidated.
  Ref operationRef() { return host_->operationRef(); }

 private:
  template <class>
  friend class NotifierElement;
  struct Host {
    virtual const T& current() = 0;
    virtual void set(T value) = 0;
    virtual Ref operationRef() = 0;
  };
  Host* host_ = nullptr;
  std::optional<Ref> ref_;
};

// An asynchronous value with operations. build() is a coroutine; take the
// Ref by value, it stays valid across suspensions.
template <class T>
class AsyncNotifier {
 public:
  using ValueType = T;
  virtual ~AsyncNotifier() = default;
  virtual Task<T> build(Ref ref) = 0;

  // As Notifier::lifetimeToken: binds member coroutines to the container.
  std::weak_ptr<const void> lifetimeToken() const {
    return ref_ ? ref_->lifetimeToken() : std::weak_ptr<const void>();
  }

 protected:
  const AsyncValue<T>& state() const { return host_->current(); }
  // Setting data or an error ends a load under way: its result is dropped
  // and whoever waits for the value receives this one.
  void setState(AsyncValue<T> value) { host_->set(std::move(value)); }
  // As setState, only while `operation` is current (see Notifier).
  bool setState(const Ref& operation, AsyncValue<T> value) {
    if (!operation.isCurrent()) return false;
    host_->set(std::move(value));
    return true;
  }
  // The value, waiting for a load under way first.
  Task<T> future() { return host_->future(); }
  Ref& ref() { return *ref_; }
  Ref operationRef() { return host_->operationRef(); }

 private:
  template <class>
  friend class AsyncNotifierElement;
  struct Host {
    virtual const AsyncValue<T>& current() = 0;
    virtual void set(AsyncValue<T> value) = 0;
    virtual Task<T> future() = 0;
    virtual Ref operationRef() = 0;
  };
  Host* host_ = nullptr;
  std::optional<Ref> ref_;
};

namespace detail {

void logListenerFailure(const std::string& provider, const std::exception_ptr& error);

template <class T>
bool sameValue(const T& a, const T& b) {
  if constexpr (std::equality_comparable<T>) {
    return a == b;
  } else {
    return false;
  }
}

// Listeners of one element, keyed by subscription id.
template <class V>
class Listeners {
 public:
  int add(std::function<void(const V&)> f) {
    listeners_.emplace(next_, std::move(f));
    return next_++;
  }
  void remove(int id) { listeners_.erase(id); }
  // Each listener is isolated: one that throws is logged and the others
  // still hear of the change.
  void fire(const V& value, const std::string& provider) const {
    // Copy: a listener may cancel itself or others.
    auto current = listeners_;
    for (auto& [id, f] : current) {
      if (listeners_.count(id)) call(f, value, provider);
    }
  }
  void fireOne(int id, const V& value, const std::string& provider) const {
    auto it = listeners_.find(id);
    if (it == listeners_.end()) return;
    auto f = it->second;
    call(f, value, provider);
  }

 private:
  static void call(const std::function<void(const V&)>& f, const V& value,
                   const std::string& provider) {
    try {
      f(value);
    } catch (...) {
      logListenerFailure(provider, std::current_exception());
    }
  }

  std::map<int, std::function<void(const V&)>> listeners_;
  int next_ = 0;
};

}  // namespace detail

template <class N>
class NotifierElement : public ElementBase, private Notifier<typename N::ValueType>::Host {
 public:
  using T = typename N::ValueType;

  NotifierElement(ProviderContainer& container, std::string name, std::unique_ptr<N> notifier)
      : ElementBase(container, std::move(name)), notifier_(std::move(notifier)) {
    notifier_->host_ = this;
    notifier_->ref_.emplace(makeRef(false));
  }

  // The value; rethrows what the last build threw.
  const T& value() {
    if (error_) std::rethrow_exception(error_);
    return *value_;
  }
  N& notifier() { return *notifier_; }

  template <class F>
  int addListener(F&& f) {
    ++listeners_;
    return listeners_list_.add(std::forward<F>(f));
  }
  void removeListener(int id) {
    --listeners_;
    listeners_list_.remove(id);
  }
  void fireListener(int id) {
    if (value_) listeners_list_.fireOne(id, *value_, name());
  }

 private:
  void performBuild() override {
    try {
      T next = notifier_->build(makeRef(true));
      error_ = nullptr;
      store(std::move(next));
    } catch (...) {
      value_.reset();
      error_ = std::current_exception();
      notifyDependents(kWatchValue);
    }
  }

  const T& current() override { return value(); }
  void set(T next) override {
    error_ = nullptr;
    store(std::move(next));
  }
  Ref operationRef() override { return Ref(container_, this, Ref::Kind::kOperation, epoch()); }

  void store(T next) {
    if (value_ && detail::sameValue(*value_, next)) return;
    value_.emplace(std::move(next));
    announce();
    notifyDependents(kWatchValue);
  }

  // Listeners hear of a change made during a build once the build is over.
  void announce() {
    if (deferWhileBuilding()) {
      announcePending_ = true;
      return;
    }
    listeners_list_.fire(*value_, name());
  }
  void settle() override {
    if (!announcePending_) return;
    announcePending_ = false;
    if (value_) listeners_list_.fire(*value_, name());
  }

  std::unique_ptr<N> notifier_;
  std::optional<T> value_;
  std::exception_ptr error_;
  detail::Listeners<T> listeners_list_;
  bool announcePending_ = false;
};

template <class N>
class AsyncNotifierElement : public ElementBase, private AsyncNotifier<typename N::ValueType>::Host {
 public:
  using T = typename N::ValueType;

  AsyncNotifierElement(ProviderContainer& container, std::string name, std::unique_ptr<N> notifier)
      : ElementBase(container, std::move(name)), notifier_(std::move(notifier)) {
    notifier_->host_ = this;
    notifier_->ref_.emplace(makeRef(false));
  }

  const AsyncValue<T>& value() const { return state_; }
  // The value, waiting for a load under way.
  Task<T> future() override {
    if (pending_) return pending_->task();
    if (state_.hasError()) return Task<T>::FromError(state_.errorOrNull());
    return Task<T>::FromValue(*state_.valueOrNull());
  }
  N& notifier() { return *notifier_; }

  template <class F>
  int addListener(F&& f) {
    ++listeners_;
    return listeners_list_.add(std::forward<F>(f));
  }
  void removeListener(int id) {
    --listeners_;
    listeners_list_.remove(id);
  }
  void fireListener(int id) { listeners_list_.fireOne(id, state_, name()); }

 private:
  void performBuild() override {
    startLoading(state_.isLoading() ? state_ : state_.toLoading(reloading()));
    const auto generation = this->generation();
    Task<T> task;
    try {
      task = notifier_->build(makeRef(true));
    } catch (...) {
      task = Task<T>::FromError(std::current_exception());
    }
    std::weak_ptr<const void> alive = container_.lifetimeToken();
    task.then([this, alive, generation](const Task<T>& done) {
      if (alive.expired() || generation != this->generation()) return;  // stale
      finish(done.failed() ? AsyncValue<T>::error(done.error())
                           : AsyncValue<T>::data(done.get()));
    });
  }

  const AsyncValue<T>& current() override { return state_; }
  Ref operationRef() override { return Ref(container_, this, Ref::Kind::kOperation, epoch()); }

  void set(AsyncValue<T> next) override {
    if (next.isLoading()) {
      startLoading(std::move(next));
      return;
    }
    if (pending_) {
      dropBuildUnderWay();
      finish(std::move(next));
      return;
    }
    store(std::move(next));
    notifyDependents(kWatchFuture);
  }

  void startLoading(AsyncValue<T> loading) {
    const bool newLoad = !pending_;
    if (newLoad) pending_.emplace();
    store(std::move(loading));
    if (newLoad) notifyDependents(kWatchFuture);
  }

  void finish(AsyncValue<T> result) {
    if (!pending_) {
      store(std::move(result));
      return;
    }
    Completer<T> waiting = std::move(*pending_);
    pending_.reset();
    store(result);
    // Waiters resumed during a build could not read this provider: they
    // wait, like the listeners, until the build is over.
    if (deferWhileBuilding()) {
      held_.emplace_back(std::move(waiting), std::move(result));
      return;
    }
    release(waiting, result);
  }

  static void release(const Completer<T>& waiting, const AsyncValue<T>& result) {
    if (result.hasError()) {
      waiting.Fail(result.errorOrNull());
    } else {
      waiting.Complete(*result.valueOrNull());
    }
  }

  void store(AsyncValue<T> next) {
    if (state_ == next) return;
    state_ = std::move(next);
    announce();
    notifyDependents(kWatchValue);
  }

  void announce() {
    if (deferWhileBuilding()) {
      announcePending_ = true;
      return;
    }
    listeners_list_.fire(state_, name());
  }

  void settle() override {
    if (announcePending_) {
      announcePending_ = false;
      listeners_list_.fire(state_, name());
    }
    auto held = std::move(held_);
    held_.clear();
    for (auto& [waiting, result] : held) release(waiting, result);
  }

  std::unique_ptr<N> notifier_;
  AsyncValue<T> state_ = AsyncValue<T>::loading();
  std::optional<Completer<T>> pending_;
  detail::Listeners<AsyncValue<T>> listeners_list_;
  bool announcePending_ = false;
  std::vector<std::pair<Completer<T>, AsyncValue<T>>> held_;
};

namespace detail {

template <class N>
concept IsAsyncNotifier = std::derived_from<N, AsyncNotifier<typename N::ValueType>>;

template <class N>
using ElementFor =
    std::conditional_t<IsAsyncNotifier<N>, AsyncNotifierElement<N>, NotifierElement<N>>;

template <class T>
class FunctionNotifier : public Notifier<T> {
 public:
  explicit FunctionNotifier(std::function<T(Ref)> f) : f_(std::move(f)) {}
  T build(Ref ref) override { return f_(std::move(ref)); }

 private:
  std::function<T(Ref)> f_;
};

template <class T>
class FunctionAsyncNotifier : public AsyncNotifier<T> {
 public:
  explicit FunctionAsyncNotifier(std::function<Task<T>(Ref)> f) : f_(std::move(f)) {}
  Task<T> build(Ref ref) override { return f_(std::move(ref)); }

 private:
  std::function<Task<T>(Ref)> f_;
};

}  // namespace detail

// A provider whose element holds one N. Define providers once, for the
// program's life (for example as namespace-scope constants): the address
// is the identity.
template <class N>
class NotifierProvider {
 public:
  using NotifierType = N;
  using ElementType = detail::ElementFor<N>;

  explicit NotifierProvider(std::string name, std::function<std::unique_ptr<N>()> create =
                                                  [] { return std::make_unique<N>(); })
      : name_(std::move(name)), create_(std::move(create)) {}
  NotifierProvider(const NotifierProvider&) = delete;
  NotifierProvider& operator=(const NotifierProvider&) = delete;

  const std::string& name() const { return name_; }

  ElementType& elementIn(ProviderContainer& c) const {
    return c.element<ElementType>(this, [&] {
      return std::make_unique<ElementType>(c, name_, create_());
    });
  }
  void invalidateIn(ProviderContainer& c) const {
    if (auto* e = c.findElement(this)) e->invalidate();
  }

 private:
  std::string name_;
  std::function<std::unique_ptr<N>()> create_;
};

template <class N>
using AsyncNotifierProvider = NotifierProvider<N>;

template <class N, class Arg>
class NotifierProviderFamily {
 public:
  using NotifierType = N;
  using ElementType = detail::ElementFor<N>;

  // One member of the family: a provider of its own.
  class Member {
   public:
    using ElementType = NotifierProviderFamily::ElementType;
    Member(const NotifierProviderFamily* family, Arg arg) : family_(family), arg_(std::move(arg)) {}
    const Arg& arg() const { return arg_; }
    ElementType& elementIn(ProviderContainer& c) const {
      return c.familyElement<ElementType>(family_, arg_, [&] {
        return std::make_unique<ElementType>(c, family_->name_, family_->create_(arg_));
      });
    }
    void invalidateIn(ProviderContainer& c) const {
      if (auto* e = c.findFamilyElement(family_, arg_)) e->invalidate();
    }

   private:
    const NotifierProviderFamily* family_;
    Arg arg_;
  };

  explicit NotifierProviderFamily(std::string name,
                                  std::function<std::unique_ptr<N>(const Arg&)> create =
                                      [](const Arg& a) { return std::make_unique<N>(a); })
      : name_(std::move(name)), create_(std::move(create)) {}
  NotifierProviderFamily(const NotifierProviderFamily&) = delete;
  NotifierProviderFamily& operator=(const NotifierProviderFamily&) = delete;

  Member operator()(Arg arg) const { return Member(this, std::move(arg)); }
  const std::string& name() const { return name_; }
  // Invalidating the family invalidates every member built so far.
  void invalidateIn(ProviderContainer& c) const { c.invalidateFamily(this); }

 private:
  std::string name_;
  std::function<std::unique_ptr<N>(const Arg&)> create_;
};

template <class N, class Arg>
using AsyncNotifierProviderFamily = NotifierProviderFamily<N, Arg>;

template <class T>
class Provider : public NotifierProvider<detail::FunctionNotifier<T>> {
 public:
  Provider(std::string name, std::function<T(Ref)> build)
      : NotifierProvider<detail::FunctionNotifier<T>>(std::move(name), [build] {
          return std::make_unique<detail::FunctionNotifier<T>>(build);
        }) {}
};

template <class T>
class FutureProvider : public NotifierProvider<detail::FunctionAsyncNotifier<T>> {
 public:
  FutureProvider(std::string name, std::function<Task<T>(Ref)> build)
      : NotifierProvider<detail::FunctionAsyncNotifier<T>>(std::move(name), [build] {
          return std::make_unique<detail::FunctionAsyncNotifier<T>>(build);
        }) {}
};

template <class T, class Arg>
class ProviderFamily : public NotifierProviderFamily<detail::FunctionNotifier<T>, Arg> {
 public:
  ProviderFamily(std::string name, std::function<T(Ref, const Arg&)> build)
      : NotifierProviderFamily<detail::FunctionNotifier<T>, Arg>(
            std::move(name), [build](const Arg& arg) {
              return std::make_unique<detail::FunctionNotifier<T>>(
                  [build, arg](Ref ref) { return build(std::move(ref), arg); });
            }) {}
};

template <class T, class Arg>
class FutureProviderFamily : public NotifierProviderFamily<detail::FunctionAsyncNotifier<T>, Arg> {
 public:
  FutureProviderFamily(std::string name, std::function<Task<T>(Ref, Arg)> build)
      : NotifierProviderFamily<detail::FunctionAsyncNotifier<T>, Arg>(
            std::move(name), [build](const Arg& arg) {
              return std::make_unique<detail::FunctionAsyncNotifier<T>>(
                  [build, arg](Ref ref) { return build(std::move(ref), arg); });
            }) {}
};

}  // namespace velmora::state

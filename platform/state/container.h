// The provider container: creates each provider's element at its first use,
// keeps it for the container's life, tracks who watches whom, and rebuilds
// what changed on the UI loop.
//
// Everything here runs on the executor's loop (one thread).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "platform/state/executor.h"

namespace velmora::state {

class ProviderContainer;
class Ref;

// How a dependent watches an element.
enum WatchKind : unsigned {
  kWatchValue = 1,   // every change of the value (or async state)
  kWatchFuture = 2,  // a new load, or a value set from outside a build
};

// Raised when a provider is used after its container has gone away, or
// watches itself through a cycle.
class StateError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// One provider (or one member of a family) inside a container.
class ElementBase {
 public:
  ElementBase(ProviderContainer& container, std::string name);
  virtual ~ElementBase();
  ElementBase(const ElementBase&) = delete;
  ElementBase& operator=(const ElementBase&) = delete;

  const std::string& name() const { return name_; }
  // Increases with every build; a result of an older build is stale.
  std::uint64_t generation() const { return generation_; }
  // Increases with every build and every invalidation: an operation's result
  // is stale once this has moved on since the operation began.
  std::uint64_t epoch() const { return epoch_; }

  // Builds when never built, or when invalidated or a watched value changed.
  void ensureFresh();
  // Makes the element rebuild at its next use (at once when it is watched or
  // listened to); the new load keeps the earlier data or error.
  void invalidate();
  // Rebuilds now.
  void rebuild();

 protected:
  virtual void performBuild() = 0;
  // Runs, after the outermost build under way has ended, what the element
  // held back during it (listeners, waiters). Each step isolated.
  virtual void settle() {}
  // Holds `settle` back until no build runs; false when none runs and the
  // caller may go on at once.
  bool deferWhileBuilding();

  // Marks the dependents that watch with any of `kinds` for a rebuild.
  void notifyDependents(unsigned kinds);
  // Makes results of the build under way stale.
  void dropBuildUnderWay() { ++generation_; }
  // Whether the build under way was caused by a watched change.
  bool reloading() const { return reloading_; }
  Ref makeRef(bool canWatch);

  ProviderContainer& container_;
  int listeners_ = 0;

 private:
  friend class ProviderContainer;
  friend class Ref;

  bool observed() const { return listeners_ > 0 || !dependents_.empty(); }
  void markDirty(bool becauseDependency);
  void addDependency(ElementBase* dependency, unsigned kind);
  void clearDependencies();

  std::string name_;
  std::map<ElementBase*, unsigned> dependents_;
  std::set<ElementBase*> dependencies_;
  std::uint64_t generation_ = 0;
  std::uint64_t epoch_ = 0;
  bool built_ = false;
  bool settlePending_ = false;
  bool dirty_ = false;
  bool building_ = false;
  bool reloading_ = false;
};

// Removes a listener when it goes away. Movable.
class Subscription {
 public:
  Subscription() = default;
  Subscription(std::weak_ptr<const void> alive, std::function<void()> cancel)
      : alive_(std::move(alive)), cancel_(std::move(cancel)) {}
  Subscription(Subscription&& o) noexcept { *this = std::move(o); }
  Subscription& operator=(Subscription&& o) noexcept {
    if (this != &o) {
      close();
      alive_ = std::move(o.alive_);
      cancel_ = std::move(o.cancel_);
      o.cancel_ = nullptr;
    }
    return *this;
  }
  ~Subscription() { close(); }

  void close() {
    if (cancel_ && !alive_.expired()) cancel_();
    cancel_ = nullptr;
  }

 private:
  std::weak_ptr<const void> alive_;
  std::function<void()> cancel_;
};

class ProviderContainer {
 public:
  explicit ProviderContainer(Executor& executor);
  // Elements go away with the container; coroutines still waiting inside
  // their builds are dropped, never resumed.
  ~ProviderContainer();
  ProviderContainer(const ProviderContainer&) = delete;
  ProviderContainer& operator=(const ProviderContainer&) = delete;

  Executor& executor() { return executor_; }

  // Posts to the executor from any thread for as long as this container
  // lives; afterwards the task is dropped. Give this, not the executor, to
  // clients whose replies may come after the container has gone.
  std::function<void(std::function<void()>)> poster() const;

  // The provider's current value (an AsyncValue for asynchronous ones),
  // building it first when needed.
  template <class P>
  auto read(const P& provider) {
    auto& e = provider.elementIn(*this);
    e.ensureFresh();
    return e.value();
  }

  // An asynchronous provider's value, waiting for a load under way.
  template <class P>
  auto readFuture(const P& provider) {
    auto& e = provider.elementIn(*this);
    e.ensureFresh();
    return e.future();
  }

  template <class P>
  auto& readNotifier(const P& provider) {
    auto& e = provider.elementIn(*this);
    e.ensureFresh();
    return e.notifier();
  }

  // A provider, a family member, or a whole family.
  template <class P>
  void invalidate(const P& provider) {
    provider.invalidateIn(*this);
  }

  // Invalidates and rebuilds at once; answers the new value (a Task for
  // asynchronous providers).
  template <class P>
  auto refresh(const P& provider) {
    auto& e = provider.elementIn(*this);
    e.rebuild();
    if constexpr (requires { e.future(); }) {
      return e.future();
    } else {
      return e.value();
    }
  }

  // Calls `onChange(next)` whenever the value changes to a different one.
  // Listening keeps the provider rebuilt eagerly.
  template <class P, class F>
  Subscription listen(const P& provider, F&& onChange, bool fireImmediately = false) {
    auto& e = provider.elementIn(*this);
    e.ensureFresh();
    auto id = e.addListener(std::forward<F>(onChange));
    if (fireImmediately) e.fireListener(id);
    auto* element = &e;
    return Subscription(lifetimeToken(), [element, id] { element->removeListener(id); });
  }

  // Runs the rebuilds that changes have scheduled. Normally posted to the
  // executor; tests may call it directly.
  void flush();

  std::weak_ptr<const void> lifetimeToken() const { return alive_; }

  // Element lookup, for provider descriptors.
  template <class E, class Make>
  E& element(const void* key, Make&& make) {
    auto it = elements_.find(key);
    if (it == elements_.end()) it = elements_.emplace(key, make()).first;
    return static_cast<E&>(*it->second);
  }
  ElementBase* findElement(const void* key) const;

  template <class E, class Arg, class Make>
  E& familyElement(const void* family, const Arg& arg, Make&& make) {
    auto& store = families_[family];
    if (!store) store = std::make_unique<FamilyStore<Arg>>();
    auto& members = static_cast<FamilyStore<Arg>&>(*store).members;
    auto it = members.find(arg);
    if (it == members.end()) it = members.emplace(arg, make()).first;
    return static_cast<E&>(*it->second);
  }
  template <class Arg>
  ElementBase* findFamilyElement(const void* family, const Arg& arg) const {
    auto store = families_.find(family);
    if (store == families_.end()) return nullptr;
    auto& members = static_cast<const FamilyStore<Arg>&>(*store->second).members;
    auto it = members.find(arg);
    return it == members.end() ? nullptr : it->second.get();
  }
  // Invalidates every member of a family built so far.
  void invalidateFamily(const void* family);

 private:
  friend class ElementBase;

  struct FamilyStoreBase {
    virtual ~FamilyStoreBase() = default;
    virtual void forEach(const std::function<void(ElementBase&)>& f) = 0;
  };
  template <class Arg>
  struct FamilyStore : FamilyStoreBase {
    std::map<Arg, std::unique_ptr<ElementBase>> members;
    void forEach(const std::function<void(ElementBase&)>& f) override {
      for (auto& [arg, e] : members) f(*e);
    }
  };

  void schedule(ElementBase* element);
  void postFlush();
  void beginBuild() { ++buildDepth_; }
  void endBuild();
  void deferSettle(ElementBase* element);
  void drainSettled();

  // Shared with posters on other threads; closed when the container goes.
  struct PostGate {
    explicit PostGate(Executor* e) : executor(e) {}
    std::mutex mutex;
    Executor* executor;
  };

  Executor& executor_;
  std::shared_ptr<PostGate> gate_;
  int buildDepth_ = 0;
  bool draining_ = false;
  std::deque<ElementBase*> settled_;
  std::shared_ptr<const int> alive_;
  std::unordered_map<const void*, std::unique_ptr<ElementBase>> elements_;
  std::unordered_map<const void*, std::unique_ptr<FamilyStoreBase>> families_;
  std::deque<ElementBase*> dirty_;
  bool flushPosted_ = false;
};

// What a build or a notifier uses to reach other providers. A build's Ref
// records what it watches; a notifier's own Ref (for its operations) only
// reads; an operation's Ref (Notifier::operationRef) only reads and knows
// whether its owner has been rebuilt or invalidated since it was taken.
// Copy it freely, also into coroutines: once its container has gone, a
// coroutine that took it is dropped instead of resumed.
class Ref {
 public:
  enum class Kind {
    kBuild,      // watches; current while no newer build has started
    kRead,       // reads only; current while the container lives
    kOperation,  // reads only; current while the owner is neither rebuilt nor invalidated
  };

  Ref(ProviderContainer& container, ElementBase* owner, std::uint64_t generation, bool canWatch)
      : Ref(container, owner, canWatch ? Kind::kBuild : Kind::kRead, generation) {}
  Ref(ProviderContainer& container, ElementBase* owner, Kind kind, std::uint64_t mark)
      : container_(&container),
        owner_(owner),
        mark_(mark),
        kind_(kind),
        alive_(container.lifetimeToken()) {}

  // Reads the value and rebuilds the owner whenever it changes.
  template <class P>
  auto watch(const P& provider) {
    auto& e = provider.elementIn(checked());
    e.ensureFresh();
    subscribe(e, kWatchValue);
    return e.value();
  }

  // Waits for an asynchronous provider's value; the owner rebuilds when the
  // provider starts a new load or is set from outside.
  template <class P>
  auto watchFuture(const P& provider) {
    auto& e = provider.elementIn(checked());
    e.ensureFresh();
    subscribe(e, kWatchFuture);
    return e.future();
  }

  template <class P>
  auto read(const P& provider) {
    return checked().read(provider);
  }
  template <class P>
  auto readFuture(const P& provider) {
    return checked().readFuture(provider);
  }
  template <class P>
  auto& readNotifier(const P& provider) {
    return checked().readNotifier(provider);
  }
  template <class P>
  void invalidate(const P& provider) {
    checked().invalidate(provider);
  }
  // Invalidates and rebuilds at once; answers the new value (a Task for
  // asynchronous providers).
  template <class P>
  auto refresh(const P& provider) {
    return checked().refresh(provider);
  }
  void invalidateSelf() {
    checked();
    owner_->invalidate();
  }

  // Whether the container lives and, for a build's Ref, no newer build of
  // the owner has started; for an operation's Ref, the owner has been
  // neither rebuilt nor invalidated since the Ref was taken.
  bool isCurrent() const {
    if (alive_.expired()) return false;
    switch (kind_) {
      case Kind::kBuild:
        return owner_->generation() == mark_;
      case Kind::kOperation:
        return owner_->epoch() == mark_;
      case Kind::kRead:
        break;
    }
    return true;
  }
  ProviderContainer& container() const { return checked(); }
  std::weak_ptr<const void> lifetimeToken() const { return alive_; }

 private:
  ProviderContainer& checked() const {
    if (alive_.expired()) throw StateError("provider container is gone");
    return *container_;
  }
  void subscribe(ElementBase& e, unsigned kind) {
    if (kind_ == Kind::kBuild && isCurrent()) owner_->addDependency(&e, kind);
  }

  ProviderContainer* container_;
  ElementBase* owner_;
  std::uint64_t mark_;
  Kind kind_;
  std::weak_ptr<const void> alive_;
};

}  // namespace velmora::state

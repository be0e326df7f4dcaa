#include "platform/state/container.h"

#include <spdlog/spdlog.h>

#include <exception>
#include <vector>

#include "platform/state/provider.h"
#include "platform/state/task.h"

namespace velmora::state {

namespace detail {

void logListenerFailure(const std::string& provider, const std::exception_ptr& error) {
  spdlog::error("Listener of provider '{}' failed: {}", provider, describeError(error));
}

}  // namespace detail

ElementBase::ElementBase(ProviderContainer& container, std::string name)
    : container_(container), name_(std::move(name)) {}

ElementBase::~ElementBase() = default;

Ref ElementBase::makeRef(bool canWatch) { return Ref(container_, this, generation_, canWatch); }

void ElementBase::ensureFresh() {
  if (building_) throw StateError("provider '" + name_ + "' depends on itself");
  if (!built_ || dirty_) rebuild();
}

void ElementBase::invalidate() { markDirty(false); }

void ElementBase::rebuild() {
  if (building_) throw StateError("provider '" + name_ + "' depends on itself");
  // Dependencies are collected afresh by every build.
  clearDependencies();
  dirty_ = false;
  ++generation_;
  ++epoch_;
  building_ = true;
  container_.beginBuild();
  struct Reset {
    ElementBase* e;
    ~Reset() {
      e->building_ = false;
      e->built_ = true;
      e->reloading_ = false;
      // Listeners and waiters run once the outermost build has ended, so
      // that they may read, watch or take this provider's notifier.
      e->container_.endBuild();
    }
  } reset{this};
  performBuild();
}

bool ElementBase::deferWhileBuilding() {
  if (container_.buildDepth_ == 0) return false;
  container_.deferSettle(this);
  return true;
}

void ElementBase::markDirty(bool becauseDependency) {
  // Operations that began before this change are stale from now on.
  ++epoch_;
  if (dirty_) {
    // An invalidation outranks a reload: the new load keeps earlier errors.
    if (!becauseDependency) reloading_ = false;
    return;
  }
  dirty_ = true;
  reloading_ = becauseDependency && built_;
  container_.schedule(this);
}

void ElementBase::notifyDependents(unsigned kinds) {
  std::vector<ElementBase*> marked;
  for (auto& [dependent, kind] : dependents_) {
    if (kind & kinds) marked.push_back(dependent);
  }
  for (auto* d : marked) d->markDirty(true);
}

void ElementBase::addDependency(ElementBase* dependency, unsigned kind) {
  dependency->dependents_[this] |= kind;
  dependencies_.insert(dependency);
}

void ElementBase::clearDependencies() {
  for (auto* d : dependencies_) d->dependents_.erase(this);
  dependencies_.clear();
}

ProviderContainer::ProviderContainer(Executor& executor)
    : executor_(executor),
      gate_(std::make_shared<PostGate>(&executor)),
      alive_(std::make_shared<const int>(0)) {}

ProviderContainer::~ProviderContainer() {
  // First make every Ref, subscription, poster and pending continuation see
  // that the container is gone, then free the elements.
  {
    std::lock_guard lock(gate_->mutex);
    gate_->executor = nullptr;
  }
  alive_.reset();
  settled_.clear();
  families_.clear();
  elements_.clear();
}

std::function<void(std::function<void()>)> ProviderContainer::poster() const {
  std::weak_ptr<PostGate> gate = gate_;
  return [gate](std::function<void()> task) {
    auto open = gate.lock();
    if (!open) return;
    std::lock_guard lock(open->mutex);
    if (open->executor) open->executor->post(std::move(task));
  };
}

ElementBase* ProviderContainer::findElement(const void* key) const {
  auto it = elements_.find(key);
  return it == elements_.end() ? nullptr : it->second.get();
}

void ProviderContainer::invalidateFamily(const void* family) {
  auto it = families_.find(family);
  if (it == families_.end()) return;
  it->second->forEach([](ElementBase& e) { e.invalidate(); });
}

void ProviderContainer::schedule(ElementBase* element) {
  dirty_.push_back(element);
  postFlush();
}

void ProviderContainer::postFlush() {
  if (flushPosted_) return;
  flushPosted_ = true;
  std::weak_ptr<const void> alive = alive_;
  executor_.post([this, alive] {
    if (alive.expired()) return;
    flush();
  });
}

void ProviderContainer::flush() {
  flushPosted_ = false;
  // One batch per call; what the batch marks dirty runs in a following one,
  // so a diamond of dependents rebuilds once.
  std::deque<ElementBase*> batch;
  batch.swap(dirty_);
  for (auto* e : batch) {
    // Elements nobody watches stay dirty and rebuild at their next use.
    if (!e->dirty_ || !e->observed()) continue;
    // One failing element does not keep the others of the batch stale.
    try {
      e->rebuild();
    } catch (const std::exception& error) {
      spdlog::error("Rebuilding provider '{}' failed: {}", e->name(), error.what());
    }
  }
  if (!dirty_.empty()) postFlush();
}

void ProviderContainer::endBuild() {
  if (--buildDepth_ == 0) drainSettled();
}

void ProviderContainer::deferSettle(ElementBase* element) {
  if (element->settlePending_) return;
  element->settlePending_ = true;
  settled_.push_back(element);
}

void ProviderContainer::drainSettled() {
  // A listener may start builds of its own; what they hold back joins this
  // drain instead of starting another.
  if (draining_) return;
  draining_ = true;
  std::weak_ptr<const void> alive = alive_;
  while (!alive.expired() && !settled_.empty()) {
    ElementBase* e = settled_.front();
    settled_.pop_front();
    e->settlePending_ = false;
    try {
      e->settle();
    } catch (const std::exception& error) {
      spdlog::error("Settling provider '{}' failed: {}", e->name(), error.what());
    } catch (...) {
      spdlog::error("Settling provider '{}' failed", e->name());
    }
  }
  if (!alive.expired()) draining_ = false;
}

}  // namespace velmora::state

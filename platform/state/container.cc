#include "platform/state/container.h"

#include <vector>

namespace velmora::state {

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
  building_ = true;
  struct Reset {
    ElementBase* e;
    ~Reset() {
      e->building_ = false;
      e->built_ = true;
      e->reloading_ = false;
    }
  } reset{this};
  performBuild();
}

void ElementBase::markDirty(bool becauseDependency) {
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
    : executor_(executor), alive_(std::make_shared<const int>(0)) {}

ProviderContainer::~ProviderContainer() {
  // First make every Ref, subscription and pending continuation see that
  // the container is gone, then free the elements.
  alive_.reset();
  families_.clear();
  elements_.clear();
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
    if (e->dirty_ && e->observed()) e->rebuild();
  }
  if (!dirty_.empty() && !flushPosted_) {
    flushPosted_ = true;
    std::weak_ptr<const void> alive = alive_;
    executor_.post([this, alive] {
      if (alive.expired()) return;
      flush();
    });
  }
}

}  // namespace velmora::state

// The decode runs outside the lock, so readers of other entries are never held
// up by it; readers of the same entry wait on its shared result instead.
#include "tools/mount/decode_cache.h"

#include <new>

namespace quarvel::mount {
namespace {

bool want_of_room(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const NoRoom&) {
    return true;
  } catch (const std::bad_alloc&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

DecodeCache::DecodeCache(std::uint64_t budget, std::function<DecodedPtr(std::uint32_t)> decode)
    : budget_(budget), decode_(std::move(decode)) {}

DecodedPtr DecodeCache::get(std::uint32_t key) {
  std::vector<DecodedPtr> dropped;  // freed last, after the lock
  std::unique_lock lock(mutex_);
  Slot& slot = slots_[key];
  if (slot.failure) std::rethrow_exception(slot.failure);
  if (DecodedPtr decoded = slot.live.lock()) {
    if (std::exception_ptr failure = decoded->failure()) failed(slot, failure, dropped);
    if (slot.kept) recent_.splice(recent_.begin(), recent_, slot.recent);
    return decoded;
  }
  if (slot.pending.valid()) {
    const std::shared_future<DecodedPtr> pending = slot.pending;
    lock.unlock();
    return pending.get();
  }
  std::promise<DecodedPtr> promise;
  slot.pending = promise.get_future().share();
  lock.unlock();

  DecodedPtr decoded;
  try {
    decoded = decode_(key);
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    lock.lock();
    if (!want_of_room(failure)) slot.failure = failure;
    slot.pending = {};
    lock.unlock();
    promise.set_exception(failure);
    throw;
  }
  lock.lock();
  ++decodes_;
  slot.live = decoded;
  slot.pending = {};
  keep(key, slot, decoded, dropped);
  lock.unlock();
  promise.set_value(decoded);
  return decoded;
}

DecodeCache::Statistics DecodeCache::statistics() {
  const std::lock_guard lock(mutex_);
  return {decodes_, used_};
}

void DecodeCache::failed(Slot& slot, std::exception_ptr failure, std::vector<DecodedPtr>& dropped) {
  if (!want_of_room(failure)) slot.failure = failure;
  slot.live.reset();
  if (slot.kept) {
    used_ -= slot.recent->second->size();
    dropped.push_back(std::move(slot.recent->second));
    recent_.erase(slot.recent);
    slot.kept = false;
  }
  std::rethrow_exception(failure);
}

void DecodeCache::keep(std::uint32_t key, Slot& slot, const DecodedPtr& decoded, std::vector<DecodedPtr>& dropped) {
  recent_.emplace_front(key, decoded);
  slot.recent = recent_.begin();
  slot.kept = true;
  used_ += decoded->size();
  while (used_ > budget_ && recent_.size() > 1) {
    auto& [oldest_key, oldest] = recent_.back();
    used_ -= oldest->size();
    slots_[oldest_key].kept = false;
    dropped.push_back(std::move(oldest));
    recent_.pop_back();
  }
}

}  // namespace quarvel::mount

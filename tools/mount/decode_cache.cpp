// The decode runs outside the lock, so readers of other entries are never held
// up by it; readers of the same entry wait on its shared result instead.
#include "tools/mount/decode_cache.h"

#include <new>

namespace quarvel::mount {
namespace {

// NoRoom and bad_alloc count as want of room, which callers do not keep, so a later reader tries
// again; anything else is the entry's own failure.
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

DecodedPtr DecodeCache::get(std::uint32_t key, std::uint64_t offset) {
  // Declared before the lock, so even when get() throws, the lock is released first and what was
  // dropped is destroyed outside it.
  std::vector<DecodedPtr> dropped;  // freed last, after the lock
  std::unique_lock lock(mutex_);
  Slot& slot = slots_[key];
  if (slot.failure) std::rethrow_exception(slot.failure);
  DecodedPtr nearest;
  for (auto at = slot.live.begin(); at != slot.live.end();) {
    DecodedPtr decoded = at->lock();
    if (!decoded) {
      at = slot.live.erase(at);
      continue;
    }
    if (std::exception_ptr failure = decoded->failure()) failed(slot, decoded, failure, dropped);
    const std::uint64_t first = decoded->first_held();
    // The nearest is the one whose first_held is largest without passing offset: with decodes
    // holding from 0 and from 5 MiB, offset 6 MiB takes the second and offset 3 MiB the first.
    if (first <= offset && (!nearest || first > nearest->first_held())) nearest = std::move(decoded);
    ++at;
  }
  if (nearest) {
    if (const auto kept = kept_.find(nearest.get()); kept != kept_.end()) {
      recent_.splice(recent_.begin(), recent_, kept->second);
    }
    return nearest;
  }
  if (slot.pending.valid()) {
    // A new decode holds every byte from the start on.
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
  // Held weakly, so the decode is still found while any reader holds it, even after the budget has
  // let it go.
  slot.live.push_back(decoded);
  slot.pending = {};
  keep(key, decoded, dropped);
  lock.unlock();
  promise.set_value(decoded);
  return decoded;
}

DecodeCache::Statistics DecodeCache::statistics() {
  const std::lock_guard lock(mutex_);
  return {decodes_, used_};
}

void DecodeCache::failed(Slot& slot, const DecodedPtr& decoded, std::exception_ptr failure,
                         std::vector<DecodedPtr>& dropped) {
  if (!want_of_room(failure)) slot.failure = failure;
  std::erase_if(slot.live, [&](const std::weak_ptr<const Decoded>& live) {
    return !live.owner_before(decoded) && !decoded.owner_before(live);
  });
  let_go(decoded.get(), dropped);
  std::rethrow_exception(failure);
}

void DecodeCache::keep(std::uint32_t key, const DecodedPtr& decoded, std::vector<DecodedPtr>& dropped) {
  recent_.emplace_front(key, decoded);
  kept_[decoded.get()] = recent_.begin();
  used_ += decoded->cost();
  while (used_ > budget_ && recent_.size() > 1) let_go(recent_.back().second.get(), dropped);
}

void DecodeCache::let_go(const Decoded* decoded, std::vector<DecodedPtr>& dropped) {
  const auto kept = kept_.find(decoded);
  if (kept == kept_.end()) return;
  used_ -= decoded->cost();
  // Moved out before the erase, so that if this was the decode's last owner it is released only
  // after get() lets go of the lock.
  dropped.push_back(std::move(kept->second->second));
  recent_.erase(kept->second);
  kept_.erase(kept);
}

}  // namespace quarvel::mount

/*
 * Get looks in the slot under the short kept lock, and only on a miss takes the rendering lock,
 * looks again and renders. The locks are taken in that order, rendering before kept, and kept is
 * free during a render, so requests that still match the kept answer are served meanwhile.
 */
#include "web/utils/answer_cache.h"

namespace cm::web {

VersionedAnswerCache::VersionedAnswerCache(std::size_t slots, std::chrono::milliseconds max_age)
    : max_age_(max_age) {
  for (std::size_t i = 0; i < slots; ++i) slots_.push_back(std::make_unique<Slot>());
}

VersionedAnswerCache::Body VersionedAnswerCache::Fresh(Slot& slot, std::int64_t current,
                                                       bool accept_newer) const {
  std::lock_guard lock(slot.kept);
  if (!slot.body) return nullptr;
  if (std::chrono::steady_clock::now() - slot.rendered_at >= max_age_) return nullptr;
  const bool same = slot.version == current;
  // With 8 kept, a request that read 7 is refused at the first look but served at the second,
  // under the rendering lock.
  return same || (accept_newer && slot.version > current) ? slot.body : nullptr;
}

VersionedAnswerCache::Body VersionedAnswerCache::Get(std::size_t slot_index,
                                                     std::optional<std::int64_t> current,
                                                     const std::function<Rendered()>& render) {
  if (!current || slot_index >= slots_.size())
    return std::make_shared<const std::string>(render().body);
  Slot& slot = *slots_[slot_index];
  if (Body body = Fresh(slot, *current, false)) return body;

  std::lock_guard rendering(slot.rendering);
  // Whoever held the render lock before us may have rendered this version or a later one; a
  // later one is as current as the version this request read.
  if (Body body = Fresh(slot, *current, true)) return body;
  Rendered rendered = render();
  auto body = std::make_shared<const std::string>(std::move(rendered.body));
  // The version stored is the one render reports, which may differ from current if the data
  // changed in between.
  if (rendered.version) {
    std::lock_guard lock(slot.kept);
    slot.body = body;
    slot.version = *rendered.version;
    slot.rendered_at = std::chrono::steady_clock::now();
  }
  return body;
}

}  // namespace cm::web

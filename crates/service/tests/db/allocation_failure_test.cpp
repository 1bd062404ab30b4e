// A save that runs out of memory must leave the store as it was: every
// record saved before stays loadable and unchanged, whichever allocation of
// the save fails (the record's buffer, or the growth of the table).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "service/service.hpp"

namespace {

// Allocations still allowed before the next one fails; negative: no limit.
thread_local std::int64_t allocations_left = -1;  // NOLINT(*-avoid-non-const-global-variables)

void* allocate(std::size_t size) {
  if (allocations_left == 0) {
    throw std::bad_alloc();
  }
  if (allocations_left > 0) {
    --allocations_left;
  }
  if (void* block = std::malloc(size == 0 ? 1 : size)) {  // NOLINT(*-no-malloc,*-owning-memory)
    return block;
  }
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) {
  return allocate(size);
}
void* operator new[](std::size_t size) {
  return allocate(size);
}
void operator delete(void* block) noexcept {
  std::free(block);  // NOLINT(*-no-malloc,*-owning-memory)
}
void operator delete[](void* block) noexcept {
  std::free(block);  // NOLINT(*-no-malloc,*-owning-memory)
}
void operator delete(void* block, std::size_t /*size*/) noexcept {
  std::free(block);  // NOLINT(*-no-malloc,*-owning-memory)
}
void operator delete[](void* block, std::size_t /*size*/) noexcept {
  std::free(block);  // NOLINT(*-no-malloc,*-owning-memory)
}

namespace service {
namespace {

MergedRecipient record_of(std::size_t index) {
  const std::string login = "recipient-with-a-long-login-" + std::to_string(index);
  return MergedRecipient{
      .github_login = login,
      .github_id = "github-id-" + login,
      .discord_username = "discord-" + login,
      .missing_fields = {"shopify_customer_id"},
      .version = 0,
  };
}

TEST(StoreOutOfMemory, FailedSaveOfANewKeyKeepsEveryEarlierRecord) {
  RecipientRepository store;
  std::size_t stored = 0;
  // Saves of new keys cross several growths of the table; each save first
  // fails at its first, second, ... allocation until one goes through.
  for (std::size_t index = 0; index < 100; ++index) {
    for (std::int64_t failing_at = 0;; ++failing_at) {
      MergedRecipient record = record_of(index);
      allocations_left = failing_at;
      bool saved = false;
      try {
        saved = store.save_recipient(std::move(record), 0).has_value();
      } catch (const std::bad_alloc&) {
        saved = false;
      }
      allocations_left = -1;
      ASSERT_EQ(store.load_recipient(record_of(index).github_login).has_value(), saved)
          << "record " << index << ", allocation " << failing_at;
      if (saved) {
        break;
      }
    }
    ++stored;
    // Every earlier record is still there, whole.
    for (std::size_t earlier = 0; earlier < stored; ++earlier) {
      std::optional<StoredRecipient> loaded = store.load_recipient(record_of(earlier).github_login);
      ASSERT_TRUE(loaded.has_value()) << "record " << earlier << " lost";
      MergedRecipient expected = record_of(earlier);
      expected.version = 1;
      ASSERT_EQ(loaded->record, expected) << "record " << earlier << " changed";
    }
  }
}

}  // namespace
}  // namespace service

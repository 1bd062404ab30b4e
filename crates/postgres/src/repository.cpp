#include "service/postgres/repository.hpp"

#include <utility>

namespace service {

struct PostgresRepository::Rep {
  PostgresOptions options;
};

namespace {
ServiceError not_ready() {
  return ServiceError{ServiceError::Kind::Unavailable, "PostgreSQL store: not built yet"};
}
}  // namespace

std::expected<PostgresRepository, ServiceError> PostgresRepository::open(PostgresOptions options) {
  (void)options;
  return std::unexpected(not_ready());
}

PostgresRepository::PostgresRepository(std::unique_ptr<Rep> rep) noexcept : rep_(std::move(rep)) {}
PostgresRepository::PostgresRepository(PostgresRepository&& other) noexcept = default;
PostgresRepository& PostgresRepository::operator=(PostgresRepository&& other) noexcept = default;
PostgresRepository::~PostgresRepository() = default;

std::expected<std::int64_t, SaveError> PostgresRepository::save_recipient(MergedRecipient,
                                                                          std::int64_t) {
  return std::unexpected(SaveError{not_ready()});
}
std::expected<std::vector<RecipientSaveResult>, ServiceError> PostgresRepository::save_recipients(
    std::vector<RecipientSave>) {
  return std::unexpected(not_ready());
}
std::expected<void, ServiceError> PostgresRepository::store_conflict_notes(
    std::string_view, std::vector<ConflictNote>) {
  return std::unexpected(not_ready());
}
std::expected<std::optional<StoredRecipient>, ServiceError> PostgresRepository::load_recipient(
    std::string_view) {
  return std::unexpected(not_ready());
}
std::expected<void, ServiceError> PostgresRepository::put_link(RecipientLink) {
  return std::unexpected(not_ready());
}
std::expected<void, ServiceError> PostgresRepository::put_item(LinkedItem) {
  return std::unexpected(not_ready());
}
std::expected<bool, ServiceError> PostgresRepository::remove_link(std::string_view) {
  return std::unexpected(not_ready());
}
std::expected<bool, ServiceError> PostgresRepository::remove_item(std::string_view) {
  return std::unexpected(not_ready());
}
std::expected<std::vector<ConflictNote>, ServiceError> PostgresRepository::load_conflict_notes(
    std::string_view) {
  return std::unexpected(not_ready());
}
std::expected<void, ServiceError> PostgresRepository::ping() {
  return std::unexpected(not_ready());
}

std::expected<RecipientSnapshot, ServiceError> get_recipient_snapshot(
    PostgresRepository& repository, std::string_view recipient_key) {
  auto loaded = repository.load_recipient(recipient_key);
  if (!loaded) {
    return std::unexpected(std::move(loaded.error()));
  }
  if (!loaded->has_value()) {
    return std::unexpected(recipient_not_found(recipient_key));
  }
  return build_recipient_snapshot(std::move(**loaded));
}

}  // namespace service

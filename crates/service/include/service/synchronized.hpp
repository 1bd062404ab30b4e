#pragma once

#include <concepts>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <type_traits>
#include <utility>

namespace service {

/// A value shared between threads behind a readers-writer lock.
///
/// `read` runs a function on the value under a shared lock: any number of
/// readers run at once. `write` runs a function on the value under an
/// exclusive lock: a writer runs alone, with no reader and no other writer.
/// The lock is held exactly while the function runs and is released however
/// it ends, also when it throws (the exception reaches the caller).
///
/// The value is reached only through these functions. What a function returns
/// is handed back by value; it must not refer into the value (a pointer or
/// view into it would outlive the lock). A function must not call `read` or
/// `write` of the same object: the lock is not recursive.
///
/// For a `RecipientRepository` this is the lock the store leaves to its
/// owner: `read` for `load_recipient` and the snapshot, `write` for the
/// writers. A check-then-save that must not lose an update either runs whole
/// inside one `write`, or quotes the version it loaded and lets the store's
/// expected-version check refuse a save that raced with another.
/// `MemoryRecipientStore` is a repository already shared this way, behind
/// the `RecipientStore` face, under a phase-fair lock made for its short
/// calls; this wrapper keeps a blocking `std::shared_mutex`, fit for
/// functions of any length.
template <typename T>
class Synchronized {
 public:
  Synchronized()
    requires std::default_initializable<T>
  = default;
  /// Holds `value`.
  explicit Synchronized(T value) : value_(std::move(value)) {}

  Synchronized(const Synchronized&) = delete;
  Synchronized& operator=(const Synchronized&) = delete;
  Synchronized(Synchronized&&) = delete;
  Synchronized& operator=(Synchronized&&) = delete;
  ~Synchronized() = default;

  /// Calls `function(value)` with a const view of the value under a shared
  /// lock and returns its result.
  template <std::invocable<const T&> Function>
  std::invoke_result_t<Function, const T&> read(Function&& function) const {
    static_assert(!std::is_reference_v<std::invoke_result_t<Function, const T&>>,
                  "a reference into the value would outlive the lock");
    const std::shared_lock lock(mutex_);
    return std::invoke(std::forward<Function>(function), value_);
  }

  /// Calls `function(value)` with the value under an exclusive lock and
  /// returns its result.
  template <std::invocable<T&> Function>
  std::invoke_result_t<Function, T&> write(Function&& function) {
    static_assert(!std::is_reference_v<std::invoke_result_t<Function, T&>>,
                  "a reference into the value would outlive the lock");
    const std::scoped_lock lock(mutex_);
    return std::invoke(std::forward<Function>(function), value_);
  }

 private:
  mutable std::shared_mutex mutex_;
  T value_{};
};

}  // namespace service

// One reader thread's loads per second from a shared in-memory store, with
// no writer and with one writer that saves as fast as it can: the library's
// Synchronized<RecipientRepository> (a std::shared_mutex) beside the shared
// MemoryRecipientStore that recipientd serves (a phase-fair lock held only
// for the store call). The ratio
// with/without a writer is what a reader keeps while a writer is busy.
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <service/service.hpp>

namespace {

constexpr int kRecipients = 1000;

service::MergedRecipient sample(std::string login) {
  return service::MergedRecipient{.github_login = std::move(login),
                                  .github_id = "gh-1",
                                  .discord_username = "octo",
                                  .profile_text_1 = "1",
                                  .missing_fields = {"shopify_customer_id"}};
}

std::vector<std::string> logins() {
  std::vector<std::string> all;
  all.reserve(kRecipients);
  for (int index = 0; index < kRecipients; ++index) {
    all.push_back("user-" + std::to_string(index));
  }
  return all;
}

// The library's lock around the library's store.
struct SharedMutexStore {
  service::Synchronized<service::RecipientRepository> store;
  void save(service::MergedRecipient record, std::int64_t version) {
    (void)store.write([&](service::RecipientRepository& repository) {
      return repository.save_recipient(std::move(record), version).has_value();
    });
  }
  bool load(const std::string& login) {
    return store.read([&](const service::RecipientRepository& repository) {
      return repository.load_recipient(login).has_value();
    });
  }
};

// The store recipientd serves.
struct PhaseFairStore {
  service::MemoryRecipientStore store;
  void save(service::MergedRecipient record, std::int64_t version) {
    (void)store.save_recipient(std::move(record), version, std::nullopt);
  }
  bool load(const std::string& login) {
    auto loaded = store.load_recipient(login);
    return loaded.has_value() && loaded->has_value();
  }
};

// Arg 0: no writer; arg 1: one writer saving one recipient over and over.
template <typename Store>
void reader_loads(benchmark::State& state) {
  Store store;
  const std::vector<std::string> all = logins();
  for (const std::string& login : all) {
    store.save(sample(login), 0);
  }
  std::atomic<bool> stop{false};
  std::atomic<std::int64_t> saves{0};
  std::jthread writer;
  if (state.range(0) == 1) {
    writer = std::jthread([&] {
      std::int64_t version = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        store.save(sample("writer"), version++);
        saves.fetch_add(1, std::memory_order_relaxed);
      }
    });
  }
  std::size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(store.load(all[next]));
    next = next + 1 == all.size() ? 0 : next + 1;
  }
  stop = true;
  if (writer.joinable()) {
    writer.join();
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["writer_saves"] = static_cast<double>(saves.load());
}

BENCHMARK(reader_loads<SharedMutexStore>)
    ->Name("loads/shared_mutex")
    ->Arg(0)
    ->Arg(1)
    ->UseRealTime();
BENCHMARK(reader_loads<PhaseFairStore>)->Name("loads/phase_fair")->Arg(0)->Arg(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

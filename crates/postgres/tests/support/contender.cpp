// One of the processes of the multi-process tests.
//
//   postgres_contender CONNINFO WRITER SAVES KEY...
//     loops load, change, save quoting the loaded version, and on a conflict
//     loads again, over a few keys. Prints one line per accepted save:
//     "<key> <version> <change>".
//   postgres_contender --merge CONNINFO WRITER MERGES LOGIN
//     calls merge_and_save MERGES times on LOGIN, each time with the Discord
//     user name "<WRITER>-<n>". Prints one line per accepted merge:
//     "<version> <discord user name>".
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "service/postgres/store.hpp"
#include "service/store/store_error.hpp"
#include "service/store/store_operations.hpp"
#include "support/merge_inputs.hpp"

namespace {

int parse(std::string_view text) {
  int value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

// The --merge mode: `arguments` holds CONNINFO WRITER MERGES LOGIN.
int merge(std::span<char*> arguments) {
  if (arguments.size() != 4) {
    std::cerr << "usage: postgres_contender --merge CONNINFO WRITER MERGES LOGIN\n";
    return 2;
  }
  const std::string writer{arguments[1]};
  const int merges = parse(arguments[2]);
  const std::string login{arguments[3]};
  auto store = service::PostgresStore::open({.conninfo = arguments[0]}, 1);
  if (!store) {
    std::cerr << store.error() << '\n';
    return 1;
  }
  // Long enough that a merge never gives up while the others race it.
  const service::MergeRetryPolicy policy{.give_up_after = std::chrono::seconds{60}};
  for (int done = 0; done < merges; ++done) {
    std::string discord = writer;
    discord.append("-").append(std::to_string(done));
    auto saved =
        service::merge_and_save(**store, service::pg_test::merge_input(login, discord), policy);
    if (!saved) {
      std::cerr << saved.error() << '\n';
      return 1;
    }
    std::cout << saved->version << ' ' << discord << '\n';
  }
  std::cout.flush();
  return std::cout ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::span arguments{argv, static_cast<std::size_t>(argc)};
  if (arguments.size() > 1 && std::string_view{arguments[1]} == "--merge") {
    return merge(arguments.subspan(2));
  }
  if (arguments.size() < 5) {
    std::cerr << "usage: postgres_contender CONNINFO WRITER SAVES KEY...\n";
    return 2;
  }
  const std::string writer{arguments[2]};
  const int saves = parse(arguments[3]);
  const std::vector<std::string> keys{arguments.begin() + 4, arguments.end()};
  auto store = service::PostgresStore::open({.conninfo = arguments[1]}, 1);
  if (!store) {
    std::cerr << store.error() << '\n';
    return 1;
  }
  constexpr int kAttempts = 1000;  // per save: bounded, never a livelock
  for (int done = 0; done < saves; ++done) {
    const std::string& key = keys[static_cast<std::size_t>(done) % keys.size()];
    std::string change = writer;
    change.append(":").append(std::to_string(done));
    bool accepted = false;
    for (int attempt = 0; attempt < kAttempts && !accepted; ++attempt) {
      auto loaded = (*store)->load_recipient(key);
      if (!loaded) {
        std::cerr << loaded.error() << '\n';
        return 1;
      }
      service::MergedRecipient record =
          loaded->has_value() ? (*loaded)->record : service::MergedRecipient{.github_login = key};
      const std::int64_t version = record.version;
      record.profile_text_1 = change;
      auto saved = (*store)->save_recipient(std::move(record), version, std::nullopt);
      if (saved) {
        std::cout << key << ' ' << *saved << ' ' << change << '\n';
        accepted = true;
      } else if (saved.error().code() != service::StoreError::Code::VersionConflict) {
        std::cerr << saved.error() << '\n';
        return 1;
      }
    }
    if (!accepted) {
      std::cerr << "no save accepted in " << kAttempts << " attempts\n";
      return 1;
    }
  }
  std::cout.flush();
  return std::cout ? 0 : 1;
}

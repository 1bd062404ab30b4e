#include "support/pipeline_runner.hpp"

#include <algorithm>
#include <cstddef>
#include <iostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace service::testing_support {

namespace {

constexpr int kFailureStatus = 101;

class PipelineCase : public ::testing::Test {
 public:
  explicit PipelineCase(void (*body)()) : body_(body) {}
  void TestBody() override { body_(); }

 private:
  void (*body_)();
};

// GoogleTest's help flags. This GoogleTest parses only the long one itself,
// so the others reach it as that.
bool is_help_option(std::string_view argument) {
  return argument == "--help" || argument == "-h" || argument == "-?";
}

bool is_googletest_option(std::string_view argument) {
  return is_help_option(argument) || argument.starts_with("--gtest_") ||
         argument.starts_with("-gtest_");
}

// The arguments after the program's name.
std::span<char*> arguments_of(int argc, char** argv) {
  const std::span<char*> all(argv, argc > 0 ? static_cast<std::size_t>(argc) : 0);
  return all.empty() ? all : all.subspan(1);
}

int refuse(std::string_view program, std::string_view argument, std::string_view why) {
  std::cerr << program << ": " << why << " '" << argument
            << "' (options: GoogleTest's --gtest_*, --help, -h and -?; other arguments filter test "
               "names)\n";
  return kFailureStatus;
}

}  // namespace

int run_pipeline_tests(int argc, char** argv, std::span<const PipelineTest> tests) {
  const std::span<char*> given(argv, argc > 0 ? static_cast<std::size_t>(argc) : 0);
  const std::string_view program = given.empty() ? "merge_pipeline_tests" : given.front();
  for (const std::string_view argument : arguments_of(argc, argv)) {
    if (argument.starts_with('-') && !is_googletest_option(argument)) {
      return refuse(program, argument, "unknown option");
    }
  }

  // The command line as GoogleTest is to read it: every help flag spelt
  // long, and the null pointer that ends argv.
  std::string long_help = "--help";
  std::vector<char*> arguments(given.begin(), given.end());
  for (char*& argument : arguments) {
    if (is_help_option(argument)) {
      argument = long_help.data();
    }
  }
  arguments.push_back(nullptr);
  int count = static_cast<int>(given.size());
  ::testing::InitGoogleTest(&count, arguments.data());

  // GoogleTest removes the options it knows; what remains are name filters,
  // --help (already answered), and GoogleTest options it did not recognise.
  std::vector<std::string_view> filters;
  for (const std::string_view argument : arguments_of(count, arguments.data())) {
    if (is_help_option(argument)) {
      continue;
    }
    if (argument.starts_with('-')) {
      return refuse(program, argument, "unknown GoogleTest option");
    }
    filters.push_back(argument);
  }

  for (const PipelineTest& test : tests) {
    const std::string_view name = test.name;
    const bool selected =
        filters.empty() || std::ranges::any_of(filters, [name](std::string_view filter) {
          return name.find(filter) != std::string_view::npos;
        });
    if (!selected) {
      continue;
    }
    // GoogleTest takes ownership of the fixture the factory returns.
    ::testing::RegisterTest(
        "merge_pipeline_tests", test.name, nullptr, nullptr, test.file, test.line,
        [body = test.body]() -> ::testing::Test* {
          return new PipelineCase(body);  // NOLINT(cppcoreguidelines-owning-memory)
        });
  }

  return RUN_ALL_TESTS() == 0 ? 0 : kFailureStatus;
}

}  // namespace service::testing_support

// A pipeline program with a failing case between two passing ones, for the runner's CLI tests.
// clang-format off: the registrations and the CLI tests name fixed lines of this file.
#include <gtest/gtest.h>

#include "support/pipeline_runner.hpp"

namespace {

void passes_first() { ASSERT_EQ(1, 1); }

void fails_on_purpose() {
  ASSERT_EQ(2 + 2, 5) << "this case fails on purpose";
  ADD_FAILURE() << "unreachable: the failed check ended the case";
}

void passes_last() { ASSERT_EQ(2, 2); }

constexpr service::testing_support::PipelineTest kTests[] = {  // NOLINT(*-avoid-c-arrays)
    {"fails_on_purpose", __FILE__, 11, &fails_on_purpose},
    {"passes_first", __FILE__, 9, &passes_first},
    {"passes_last", __FILE__, 16, &passes_last},
};

}  // namespace

int main(int argc, char** argv) {
  return service::testing_support::run_pipeline_tests(argc, argv, kTests);
}

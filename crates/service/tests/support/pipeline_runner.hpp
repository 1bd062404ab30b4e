#pragma once

#include <span>

namespace service::testing_support {

// One test case of a pipeline test program.
struct PipelineTest {
  const char* name;  // the test case's name, as the filters match it
  const char* file;  // source file of the body
  int line;          // line of the body's name in `file`
  void (*body)();    // the body; a failed fatal check returns from it
};

// Runs the test cases of `tests` under GoogleTest and returns the process's
// exit status.
//
// Positional arguments are name filters: a test case runs when its name
// contains one of them (all run without any). GoogleTest's own --gtest_*
// options and --help work as usual. Any other option is refused with a
// one-line error on standard error and status 101. Returns 0 when every
// selected test case passed (or only help or the list was asked for), 101
// otherwise.
int run_pipeline_tests(int argc, char** argv, std::span<const PipelineTest> tests);

}  // namespace service::testing_support

// Fuzzes explain_merge against merge_recipient with inputs decoded from the
// fuzzer's bytes, as the merge fuzzer decodes them.
//
// The same bytes decode twice into equal inputs: explain_merge reads one,
// the merge consumes the other. Every source explain_merge names must hold
// exactly the value the merge produced, and its Discord steps must predict
// the notes the merge raised.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "service/records.hpp"
#include "service/sync/merge.hpp"
#include "service/sync/provenance.hpp"
#include "support/decode_merge_input.hpp"
#include "support/provenance_check.hpp"
#include "support/require.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const service::MergeInput input = service::fuzzing::decode_merge_input(bytes);
  const service::MergeProvenance provenance = service::explain_merge(input);
  const service::MergeResult result =
      service::merge_recipient(service::fuzzing::decode_merge_input(bytes));
  const std::optional<std::string> violation =
      service::support::provenance_violation(input, provenance, result);
  service::fuzzing::require(!violation, violation.value_or(""));
  return 0;
}

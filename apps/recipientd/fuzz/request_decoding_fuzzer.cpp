// Fuzzes the decoding of request bodies: the first byte chooses the body
// (merge, manual override, link, item), the rest is the body. Any bytes give
// a decoded value or a message; a decoded value encodes to JSON that decodes
// to the same value again, and a message is valid UTF-8 and not empty.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include <boost/json.hpp>

#include "json/record_json.hpp"
#include "json/utf8.hpp"
#include "routing/request_decoding.hpp"

namespace {

using namespace recipientd;

void require(bool holds, const char* what) {
  if (!holds) {
    std::fprintf(stderr, "check failed: %s\n", what);
    std::abort();
  }
}

// The body that gives `record`: its JSON form, less the stored record of a
// merge input, which no request carries.
template <typename Record>
std::string body_of(const Record& record) {
  boost::json::value value = json::to_json(record);
  if constexpr (std::is_same_v<Record, service::MergeInput>) {
    require(value.as_object().at("existing").is_null(), "a request holds no stored record");
    value.as_object().erase("existing");
  }
  return boost::json::serialize(value);
}

template <typename Record>
void check(const std::expected<Record, Refusal>& decoded,
           std::expected<Record, Refusal> (*decode)(std::string_view)) {
  if (!decoded) {
    require(decoded.error().kind == Refusal::Kind::BadRequest,
            "a body is refused as a bad request");
    require(!decoded.error().message.empty(), "a refusal has a message");
    require(!first_invalid_utf8(decoded.error().message), "a message is valid UTF-8");
    return;
  }
  const std::string encoded = body_of(*decoded);
  const auto again = decode(encoded);
  require(again.has_value(), "an encoded value decodes again");
  require(body_of(*again) == encoded, "an encoded value decodes to itself");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  if (bytes.empty()) {
    return 0;
  }
  const std::span<const std::uint8_t> rest = bytes.subspan(1);
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): bytes as text
  const std::string_view body(reinterpret_cast<const char*>(rest.data()), rest.size());
  switch (bytes.front() % 4) {
    case 0: check(decode_merge_body(body), &decode_merge_body); break;
    case 1: check(decode_override_body(body), &decode_override_body); break;
    case 2: check(decode_link_body(body), &decode_link_body); break;
    default: check(decode_item_body(body), &decode_item_body); break;
  }
  return 0;
}

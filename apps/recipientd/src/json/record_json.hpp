#pragma once

// The JSON form of the library's records. Every record is mapped by walking
// its one field description (`service::RecordFields`), in both directions:
// a JSON member name is the field's name as it stands in the record.
//
//   text           string (written with U+FFFD for bytes that are not UTF-8)
//   optional text  string or null; left out on input: absent
//   list           array
//   bool           true or false
//   int64/uint64   integer
//   record         object; a member left out on input keeps the field's default
//
// Decoding refuses a member the record does not have and a value of the wrong
// type, naming the member by its path (`github.discord_username`,
// `missing_fields[2]`).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/json.hpp>
#include <service/records/fields.hpp>

#include "http/refusal.hpp"
#include "json/utf8.hpp"

namespace recipientd::json {

namespace detail {

template <typename T>
inline constexpr bool is_optional = false;
template <typename T>
inline constexpr bool is_optional<std::optional<T>> = true;
template <typename T>
inline constexpr bool is_vector = false;
template <typename T>
inline constexpr bool is_vector<std::vector<T>> = true;

/// What a JSON value is, as a decoding error names it.
[[nodiscard]] std::string_view kind_of(const boost::json::value& value) noexcept;

/// The `BadRequest` refusal "<path>: expected <wanted>, got <what value is>".
[[nodiscard]] Refusal wrong_type(std::string_view path, std::string_view wanted,
                                 const boost::json::value& value);

/// What a field of type T takes, as a decoding error names it.
template <typename T>
std::string wanted() {
  if constexpr (std::is_same_v<T, bool>) {
    return "true or false";
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return "an integer from -9223372036854775808 to 9223372036854775807";
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    return "an integer from 0 to 18446744073709551615";
  } else if constexpr (std::is_same_v<T, std::string>) {
    return "a string";
  } else if constexpr (is_optional<T>) {
    return wanted<typename T::value_type>() + " or null";
  } else if constexpr (is_vector<T>) {
    return "an array";
  } else {
    return "an object";
  }
}

// A JSON string of `text` (braces would make an array of it).
inline boost::json::value text_value(std::string_view text) {
  boost::json::value out(boost::json::string(text.data(), text.size()));
  return out;
}

inline std::string member_path(std::string_view path, std::string_view name) {
  std::string out(path);
  if (!out.empty()) {
    out += '.';
  }
  out += name;
  return out;
}

}  // namespace detail

/// The JSON value of `value`: a record, a list, an optional, a text, a bool or
/// an integer.
template <typename T>
[[nodiscard]] boost::json::value to_json(const T& value) {
  if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::int64_t> ||
                std::is_same_v<T, std::uint64_t>) {
    return boost::json::value(value);
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (first_invalid_utf8(value)) {
      return detail::text_value(replace_invalid_utf8(value));
    }
    return detail::text_value(value);
  } else if constexpr (detail::is_optional<T>) {
    return value ? to_json(*value) : boost::json::value(nullptr);
  } else if constexpr (detail::is_vector<T>) {
    boost::json::array array;
    array.reserve(value.size());
    for (const auto& element : value) {
      array.push_back(to_json(element));
    }
    boost::json::value out(std::move(array));
    return out;
  } else {
    static_assert(service::DescribedRecord<T>, "no JSON form for this type");
    boost::json::object object;
    object.reserve(service::field_count<T>);
    service::for_each_field(value, [&](std::string_view name, const auto& member) {
      object.emplace(name, to_json(member));
    });
    boost::json::value out(std::move(object));
    return out;
  }
}

/// Decodes `in` into `out`; `path` names `in` in an error ("" for the whole
/// document). Refuses (`BadRequest`, a complete message that names the
/// member, e.g. "github.github_login: expected a string, got a number") a
/// member the record does not have and a value of the wrong type; `out` then
/// holds what was decoded before it.
template <typename T>
[[nodiscard]] std::expected<void, Refusal> from_json(const boost::json::value& in, T& out,
                                                     std::string_view path) {
  const std::string_view shown = path.empty() ? std::string_view("body") : path;
  if constexpr (std::is_same_v<T, bool>) {
    if (!in.is_bool()) {
      return std::unexpected(detail::wrong_type(shown, detail::wanted<T>(), in));
    }
    out = in.get_bool();
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    if (!in.is_int64()) {
      return std::unexpected(detail::wrong_type(shown, detail::wanted<T>(), in));
    }
    out = in.get_int64();
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    if (in.is_uint64()) {
      out = in.get_uint64();
    } else if (in.is_int64() && in.get_int64() >= 0) {
      out = static_cast<std::uint64_t>(in.get_int64());
    } else {
      return std::unexpected(detail::wrong_type(shown, detail::wanted<T>(), in));
    }
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!in.is_string()) {
      return std::unexpected(detail::wrong_type(shown, detail::wanted<T>(), in));
    }
    out.assign(in.get_string().data(), in.get_string().size());
  } else if constexpr (detail::is_optional<T>) {
    if (in.is_null()) {
      out.reset();
      return {};
    }
    typename T::value_type value{};
    if constexpr (std::is_same_v<typename T::value_type, std::string>) {
      if (!in.is_string()) {
        return std::unexpected(detail::wrong_type(shown, detail::wanted<T>(), in));
      }
    }
    auto decoded = from_json(in, value, path);
    if (!decoded) {
      return decoded;
    }
    out = std::move(value);
  } else if constexpr (detail::is_vector<T>) {
    if (!in.is_array()) {
      return std::unexpected(detail::wrong_type(shown, detail::wanted<T>(), in));
    }
    out.clear();
    out.reserve(in.get_array().size());
    for (const boost::json::value& element : in.get_array()) {
      const std::string element_path = std::string(shown) + '[' + std::to_string(out.size()) + ']';
      auto decoded = from_json(element, out.emplace_back(), element_path);
      if (!decoded) {
        return decoded;
      }
    }
  } else {
    static_assert(service::DescribedRecord<T>, "no JSON form for this type");
    if (!in.is_object()) {
      return std::unexpected(detail::wrong_type(shown, detail::wanted<T>(), in));
    }
    for (const boost::json::key_value_pair& member : in.get_object()) {
      const std::string_view key(member.key().data(), member.key().size());
      const std::string nested = detail::member_path(path, key);
      bool known = false;
      std::expected<void, Refusal> decoded{};
      service::for_each_field(out, [&](std::string_view name, auto& field) {
        if (!known && name == key) {
          known = true;
          decoded = from_json(member.value(), field, nested);
        }
      });
      if (!known) {
        std::string names;
        service::for_each_field(out, [&](std::string_view name, const auto&) {
          names += names.empty() ? "" : ", ";
          names += name;
        });
        return std::unexpected(bad_request_refusal(replace_invalid_utf8(nested) +
                                                   ": unknown field (known: " + names + ")"));
      }
      if (!decoded) {
        return decoded;
      }
    }
  }
  return {};
}

}  // namespace recipientd::json

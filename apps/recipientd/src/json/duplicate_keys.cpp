/*
 * Finds the first member name that an object repeats by running Boost.JSON's event parser over the
 * text, without building a value. The parser calls KeyTracker, which pushes a level at each
 * opening brace or bracket and pops it at the closing one. A repeated name stores its path and
 * ends the parse, and first_duplicate_key then moves that path out of the handler.
 */
#include "json/duplicate_keys.hpp"

#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

#include <boost/json/basic_parser_impl.hpp>

namespace recipientd::json {

namespace {

// Follows the document's objects and the member names each has seen; stops
// the parse at the first name an object holds twice.
struct KeyTracker {
  // NOLINTBEGIN(readability-identifier-naming): the names Boost.JSON asks for
  static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);
  // NOLINTEND(readability-identifier-naming)

  struct Level {
    bool object = false;
    std::set<std::string, std::less<>> keys{};
    std::string current{};  // the member whose value is being read
  };
  std::vector<Level> levels;
  std::string key;
  std::optional<std::string> duplicate;

  bool on_document_begin(boost::system::error_code&) { return true; }
  bool on_document_end(boost::system::error_code&) { return true; }
  bool on_object_begin(boost::system::error_code&) {
    levels.push_back(Level{.object = true});
    return true;
  }
  bool on_object_end(std::size_t, boost::system::error_code&) {
    levels.pop_back();
    return true;
  }
  bool on_array_begin(boost::system::error_code&) {
    // Arrays get a level too, so that each end event pops exactly what its begin event pushed.
    levels.push_back(Level{.object = false});
    return true;
  }
  bool on_array_end(std::size_t, boost::system::error_code&) {
    levels.pop_back();
    return true;
  }
  bool on_key_part(std::string_view part, std::size_t, boost::system::error_code&) {
    // A name can arrive in pieces; they gather in `key` until on_key brings the last one.
    key += part;
    return true;
  }
  bool on_key(std::string_view part, std::size_t, boost::system::error_code& error) {
    key += part;
    Level& level = levels.back();
    if (!level.keys.insert(key).second) {
      // The innermost level is skipped because its `current` is still an earlier sibling, and
      // arrays add nothing to the path: {"a":[{"b":1,"b":2}]} gives "a.b".
      std::string path;
      for (const Level& outer : levels) {
        if (&outer != &level && outer.object) {
          path += outer.current;
          path += '.';
        }
      }
      duplicate = path + key;
      // Returning false must come with an error set. Which code it is does not matter here, as
      // first_duplicate_key looks at `duplicate` alone.
      error = boost::json::error::extra_data;
      return false;
    }
    level.current = std::move(key);
    // A moved-from string has an unspecified value; without this the next name could begin with
    // leftovers.
    key.clear();
    return true;
  }
  bool on_string_part(std::string_view, std::size_t, boost::system::error_code&) { return true; }
  bool on_string(std::string_view, std::size_t, boost::system::error_code&) { return true; }
  bool on_number_part(std::string_view, boost::system::error_code&) { return true; }
  bool on_int64(std::int64_t, std::string_view, boost::system::error_code&) { return true; }
  bool on_uint64(std::uint64_t, std::string_view, boost::system::error_code&) { return true; }
  bool on_double(double, std::string_view, boost::system::error_code&) { return true; }
  bool on_bool(bool, boost::system::error_code&) { return true; }
  bool on_null(boost::system::error_code&) { return true; }
  bool on_comment_part(std::string_view, boost::system::error_code&) { return true; }
  bool on_comment(std::string_view, boost::system::error_code&) { return true; }
};

}  // namespace

std::optional<std::string> first_duplicate_key(std::string_view text) {
  boost::json::basic_parser<KeyTracker> parser(boost::json::parse_options{});
  boost::system::error_code error;
  // `false` tells the parser that no more input follows `text`.
  parser.write_some(false, text.data(), text.size(), error);
  return std::move(parser.handler().duplicate);
}

}  // namespace recipientd::json

// The pieces of key checking on their own: SHA-256 against published
// vectors, the keys file's grammar, the Bearer header, the roles each route
// needs, loopback addresses and the command line's key options.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "access/authorization.hpp"
#include "access/bearer.hpp"
#include "access/key_file.hpp"
#include "access/key_ring.hpp"
#include "access/listen_address.hpp"
#include "access/new_key.hpp"
#include "access/role.hpp"
#include "access/sha256.hpp"
#include "cli/command_line.hpp"

namespace recipientd {
namespace {

// These tests feed small inputs to the access and command line functions and check what comes
// back, including the refusals. The key tests share one path: sha256 and to_hex make a digest,
// parse_keys reads it from a line of text, and a KeyRing built from the result is asked about a
// plain key. No test leaves state for another, so they can run in any order. This constant, the
// lower-case digest of "abc", serves both the hash tests and the key file tests.
constexpr std::string_view kAbcDigest =
    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

TEST(RecipientdSha256, KnownVectors) {
  EXPECT_EQ(to_hex(sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(to_hex(sha256("abc")), kAbcDigest);
  // These 56 bytes leave no room in a 64-byte block for SHA-256's padding byte and 8-byte length
  // (56 + 9 = 65), so the padding spills into a second block.
  EXPECT_EQ(to_hex(sha256("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // A million bytes is exactly 15,625 blocks of 64, so this runs the block loop at length and then
  // needs a block that is padding alone.
  EXPECT_EQ(to_hex(sha256(std::string(1'000'000, 'a'))),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(RecipientdSha256, HexDigestsOfEitherCaseAndNothingElse) {
  std::string upper(kAbcDigest);
  for (char& c : upper) {
    // Only the letters a to f move, as in 'b' to 'B', and digits stay as they are. The arithmetic
    // is done in int, hence the cast back to char.
    c = static_cast<char>(c >= 'a' && c <= 'f' ? c - 'a' + 'A' : c);
  }
  const auto from_upper = parse_hex_digest(upper);
  const auto from_lower = parse_hex_digest(kAbcDigest);
  // Stops the test if either parse failed, so the value_or fallback below never stands in for a
  // real digest.
  ASSERT_TRUE(from_upper.has_value() && from_lower.has_value());
  EXPECT_EQ(from_upper, sha256("abc"));
  EXPECT_EQ(from_lower, sha256("abc"));
  EXPECT_TRUE(same_digest(from_lower.value_or(Digest{}), sha256("abc")));
  EXPECT_FALSE(same_digest(sha256("abd"), sha256("abc")));
  // Wrong lengths: nothing at all, 63 digits, and a single character that is not a hex digit
  // either.
  for (const std::string_view bad :
       {std::string_view(""), kAbcDigest.substr(1), std::string_view("g").substr(0, 1)}) {
    EXPECT_FALSE(parse_hex_digest(bad)) << bad;
  }
  // The length stays at 64 here, so only the character at index 10 can cause the refusal. The next
  // check has good digits but 65 of them.
  std::string with_g(kAbcDigest);
  with_g[10] = 'g';
  EXPECT_FALSE(parse_hex_digest(with_g));
  EXPECT_FALSE(parse_hex_digest(std::string(kAbcDigest) + "0"));
}

TEST(RecipientdKeyFile, ParsesNamesRolesAndDigests) {
  // Comments, indented or not, and blank lines yield no entry. Fields may be split by spaces or
  // tabs, a line may end in CRLF, and the last may have no ending, so seven lines give three keys,
  // kept in file order.
  const std::string text =
      "# keys of the sync jobs\n"
      "\n"
      "   \t\n"
      "sync-job writer " +
      std::string(kAbcDigest) +
      "\n"
      "  # indented comment\n"
      "ops@example\tadmin\t" +
      to_hex(sha256("x")) + "\r\n" + "console reader " +
      to_hex(sha256("y"));  // no final line break
  const auto keys = parse_keys(text);
  ASSERT_TRUE(keys) << keys.error().message;
  ASSERT_EQ(keys->size(), 3U);
  EXPECT_EQ((*keys)[0].name, "sync-job");
  EXPECT_EQ((*keys)[0].role, Role::Writer);
  EXPECT_EQ((*keys)[0].digest, sha256("abc"));
  EXPECT_EQ((*keys)[1].name, "ops@example");
  EXPECT_EQ((*keys)[1].role, Role::Admin);
  EXPECT_EQ((*keys)[2].role, Role::Reader);
  // Empty text is a success that holds no keys, not an error.
  EXPECT_TRUE(parse_keys("")->empty());
}

TEST(RecipientdKeyFile, RefusesABadLineByNumberWithoutQuotingIt) {
  const std::string digest(kAbcDigest);
  const std::string secret = "s3cr3t-pasted-key";
  struct Case {
    std::string line;
    // A part of the expected message, not the whole, so the wording around it can change without
    // breaking the test.
    std::string_view reason;
  };
  // Each line breaks one rule: the field count, the exact lower-case role, the digest's length or
  // digits, the name's characters or length, or a digest already used. A key pasted into any field
  // must not be echoed by the error.
  const std::vector<Case> cases{
      {.line = secret, .reason = "expected 3 fields"},
      {.line = "name writer", .reason = "expected 3 fields"},
      {.line = "name writer " + digest + " " + secret, .reason = "expected 3 fields"},
      {.line = "name Writer " + digest, .reason = "role"},
      {.line = "name " + secret + " " + digest, .reason = "role"},
      {.line = "name writer " + secret, .reason = "SHA-256"},
      {.line = "name writer " + digest.substr(2), .reason = "SHA-256"},
      {.line = "n\x01me writer " + digest, .reason = "name"},
      {.line = "n\xC3\xA9 writer " + digest, .reason = "name"},
      {.line = std::string(129, 'n') + " writer " + digest, .reason = "name"},
      {.line = "again reader " + to_hex(sha256("ok")), .reason = "the same key as line 2"},
  };
  for (const Case& test : cases) {
    const std::string text = "# first\nok reader " + to_hex(sha256("ok")) + "\n" + test.line + "\n";
    const auto keys = parse_keys(text);
    ASSERT_FALSE(keys) << test.line;
    EXPECT_EQ(keys.error().line, 3U) << test.line;
    EXPECT_TRUE(keys.error().message.starts_with("line 3: ")) << keys.error().message;
    EXPECT_NE(keys.error().message.find(test.reason), std::string::npos) << keys.error().message;
    EXPECT_EQ(keys.error().message.find(secret), std::string::npos) << keys.error().message;
    // Searching for the digest without its first 8 digits also catches a message that quotes only
    // the tail, or the case cut short by two.
    EXPECT_EQ(keys.error().message.find(digest.substr(8)), std::string::npos)
        << keys.error().message;
  }
  // A file that can't be read has no line to blame, so the error carries 0; real lines count from
  // 1.
  EXPECT_EQ(read_keys("/nonexistent/keys").error().line, 0U);
}

TEST(RecipientdKeyRing, IdentifiesByDigestAndReplacesWhole) {
  KeyRing ring(*parse_keys("a reader " + to_hex(sha256("key-a")) + "\nb admin " +
                           to_hex(sha256("key-b")) + "\n"));
  // The ring was given digests only, so a match means the presented key was hashed first. Asking
  // for b before a shows that the answer doesn't hang on file order.
  const auto b = ring.identify("key-b");
  const auto a = ring.identify("key-a");
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_EQ(b.value_or(Identity{}).name, "b");
  EXPECT_EQ(b.value_or(Identity{}).role, Role::Admin);
  EXPECT_EQ(a.value_or(Identity{}).name, "a");
  EXPECT_EQ(a.value_or(Identity{}).role, Role::Reader);
  EXPECT_FALSE(ring.identify("key-c"));
  EXPECT_FALSE(ring.identify(""));
  // The digest itself is not the key.
  EXPECT_FALSE(ring.identify(to_hex(sha256("key-a"))));
  // The new set takes the place of the old one and is not merged with it: size falls from 2 to 1
  // and key-a stops working at once.
  ring.replace(*parse_keys("c writer " + to_hex(sha256("key-c"))));
  EXPECT_EQ(ring.size(), 1U);
  EXPECT_FALSE(ring.identify("key-a"));
  const auto c = ring.identify("key-c");
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c.value_or(Identity{}).role, Role::Writer);
}

// A digest that differs from the key's in any one byte, the first half or
// the second, admits no one.
TEST(RecipientdKeyRing, EveryByteOfTheDigestCounts) {
  const Digest digest = sha256("key-a");
  EXPECT_TRUE(same_digest(digest, sha256("key-a")));
  // Samples both ends of each 16-byte half: 0, 1 and 15 in the first, 16, 17, 30 and 31 in the
  // second.
  for (const std::size_t position : {0U, 1U, 15U, 16U, 17U, 30U, 31U}) {
    Digest changed = digest;
    // Flipping the lowest bit leaves the two digests one bit apart, the smallest difference there
    // can be.
    changed.at(position) ^= 0x01U;
    EXPECT_FALSE(same_digest(digest, changed)) << position;
    EXPECT_FALSE(same_digest(changed, digest)) << position;
    const KeyRing ring(*parse_keys("a reader " + to_hex(changed) + "\n"));
    EXPECT_FALSE(ring.identify("key-a")) << position;
  }
}

TEST(RecipientdBearer, TakesTheTokenOfTheBearerSchemeOnly) {
  struct Case {
    std::string_view header;
    std::optional<std::string_view> token;
  };
  // The scheme matches in any case and needs at least one space after it, not a tab. Spaces around
  // the token are dropped, but one inside refuses the header. An equals sign may only end the
  // token, so "g==" passes and "ab=c" does not.
  const std::vector<Case> cases{
      {.header = "Bearer abc123", .token = "abc123"},
      {.header = "bearer abc123", .token = "abc123"},
      {.header = "BEARER   a-b.c_d~e+f/g==", .token = "a-b.c_d~e+f/g=="},
      {.header = " Bearer abc ", .token = "abc"},
      {.header = "Bearer", .token = std::nullopt},
      {.header = "Bearer ", .token = std::nullopt},
      {.header = "Bearer\tabc", .token = std::nullopt},
      {.header = "Bearerabc", .token = std::nullopt},
      {.header = "Basic YWxhZGRpbjpvcGVuc2VzYW1l", .token = std::nullopt},
      {.header = "Bearer abc def", .token = std::nullopt},
      {.header = "Bearer ab=c", .token = std::nullopt},
      {.header = "Bearer =abc", .token = std::nullopt},
      {.header = "Bearer abc\xC3\xA9", .token = std::nullopt},
      {.header = "", .token = std::nullopt},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(bearer_token(test.header), test.token) << test.header;
  }
}

TEST(RecipientdRoles, EachRoleDoesWhatTheOneBeforeDoes) {
  struct Case {
    Access access;
    bool metrics_auth;
    // Empty means that the route asks for no key at all.
    std::optional<Role> needed;
  };
  // The metrics flag decides the answer for OpenOrAdmin, which goes from no role to Admin; Open
  // stays open under either value.
  const std::vector<Case> cases{
      {.access = Access::Open, .metrics_auth = false, .needed = std::nullopt},
      {.access = Access::Open, .metrics_auth = true, .needed = std::nullopt},
      {.access = Access::OpenOrAdmin, .metrics_auth = false, .needed = std::nullopt},
      {.access = Access::OpenOrAdmin, .metrics_auth = true, .needed = Role::Admin},
      {.access = Access::NeedsReader, .metrics_auth = false, .needed = Role::Reader},
      {.access = Access::NeedsWriter, .metrics_auth = false, .needed = Role::Writer},
      {.access = Access::NeedsAdmin, .metrics_auth = true, .needed = Role::Admin},
      // Never open by mistake.
      {.access = Access::Unset, .metrics_auth = false, .needed = Role::Admin},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(needed_role(test.access, test.metrics_auth), test.needed) << access_name(test.access);
  }
  // The order of the enumerators carries meaning: a higher role compares greater, so reordering
  // them would change who outranks whom.
  EXPECT_LT(Role::Reader, Role::Writer);
  EXPECT_LT(Role::Writer, Role::Admin);
  for (const Role role : {Role::Reader, Role::Writer, Role::Admin}) {
    EXPECT_EQ(parse_role(role_name(role)), role);
  }
  EXPECT_FALSE(parse_role("Admin"));
  EXPECT_FALSE(parse_role(""));
}

TEST(RecipientdListenAddress, LoopbackOnly) {
  for (const std::string_view host : {"127.0.0.1", "127.1.2.3", "::1", "::ffff:127.0.0.1"}) {
    EXPECT_TRUE(is_loopback_address(host)) << host;
  }
  // Wildcard, private and link-local addresses are not loopback. The text must be an address and
  // nothing more, so the name "localhost" and a trailing space are refused.
  for (const std::string_view host : {"0.0.0.0", "::", "10.0.0.1", "192.168.1.1", "::ffff:10.0.0.1",
                                      "fe80::1", "localhost", "", "127.0.0.1 "}) {
    EXPECT_FALSE(is_loopback_address(host)) << host;
  }
}

TEST(RecipientdNewKey, TwoHundredFiftySixBitsAndTheirLine) {
  const auto first = make_new_key("sync-job", Role::Writer);
  const auto second = make_new_key("sync-job", Role::Writer);
  ASSERT_TRUE(first && second);
  // At four bits a character, 64 characters carry 256 bits.
  EXPECT_EQ(first->key.size(), 64U);
  EXPECT_NE(first->key, second->key);
  // The generated line must read back through the same parser as the keys file. It holds the key's
  // digest and not the key, so the key can't be recovered from it.
  const auto keys = parse_keys(first->line);
  ASSERT_TRUE(keys) << keys.error().message;
  ASSERT_EQ(keys->size(), 1U);
  EXPECT_EQ(keys->front().name, "sync-job");
  EXPECT_EQ(keys->front().role, Role::Writer);
  EXPECT_EQ(keys->front().digest, sha256(first->key));
  EXPECT_EQ(first->line.find(first->key), std::string::npos);
  // These names would spoil the line: an empty one leaves two fields, a leading # turns it into a
  // comment, and a space or tab adds a fourth field.
  for (const std::string_view name : {"", "#comment", "two words", "tab\there"}) {
    EXPECT_FALSE(make_new_key(name, Role::Reader)) << name;
  }
}

TEST(RecipientdCommandLine, KeyOptions) {
  // The lists hold only the options, with no program name in front.
  const auto parse = [](std::vector<const char*> arguments) {
    return parse_command_line(arguments, 4);
  };
  const auto keys = parse({"--keys", "/etc/recipientd/keys", "--metrics-auth"});
  ASSERT_TRUE(keys) << keys.error();
  EXPECT_EQ(keys->options.keys_file, "/etc/recipientd/keys");
  EXPECT_TRUE(keys->options.metrics_auth);
  EXPECT_FALSE(keys->options.allow_anonymous);

  const auto anonymous = parse({"--allow-anonymous"});
  ASSERT_TRUE(anonymous);
  EXPECT_TRUE(anonymous->options.allow_anonymous);

  // The option takes two values, name then role, and is accepted without --keys or
  // --allow-anonymous.
  const auto new_key = parse({"--new-key", "ops", "admin"});
  ASSERT_TRUE(new_key);
  EXPECT_EQ(new_key->action, Action::NewKey);
  EXPECT_EQ(new_key->new_key.name, "ops");
  EXPECT_EQ(new_key->new_key.role, Role::Admin);

  // Refused are a missing or empty value, --metrics-auth without a keys file, keys together with
  // anonymous access, a value given to a plain flag, and an unknown role. Keep each list
  // non-empty, since the failure message reads its front.
  for (const std::vector<const char*>& bad : std::vector<std::vector<const char*>>{
           {"--keys"},
           {"--keys", ""},
           {"--metrics-auth"},
           {"--keys", "k", "--allow-anonymous"},
           {"--allow-anonymous=yes"},
           {"--new-key", "ops"},
           {"--new-key", "ops", "root"},
       }) {
    EXPECT_FALSE(parse(bad)) << bad.front();
  }
}

}  // namespace
}  // namespace recipientd

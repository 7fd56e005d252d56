// The host parser's pieces: IPv4 and IPv6 addresses, Punycode, NFC and domain to ASCII.

#include <gtest/gtest.h>

#include "host.h"
#include "idna.h"
#include "idna_validity.h"
#include "ipv4.h"
#include "ipv6.h"
#include "nfc.h"
#include "punycode.h"
#include "unicode_tables.h"
#include "utf8.h"

namespace vellumcrest::url {
namespace {

std::u32string u32(std::string_view utf8) { return decode_utf8(utf8).value(); }

// The serialised host, or "failure".
std::string host_of(std::string_view input, bool opaque = false) {
  return parse_host(u32(input), opaque).value_or("failure");
}

TEST(Ipv4, NumberFormsAndLimits) {
  const std::pair<const char*, const char*> cases[] = {
      {"127.0.0.1", "127.0.0.1"},   {"127.1", "127.0.0.1"},         {"127.0.1", "127.0.0.1"},
      {"2130706433", "127.0.0.1"},  {"0x7F.0.0.1", "127.0.0.1"},    {"0177.0.0.01", "127.0.0.1"},
      {"0x7f000001", "127.0.0.1"},  {"0X7F.1", "127.0.0.1"},        {"0x.0x.0x.0x", "0.0.0.0"},
      {"0.0.0.0.", "0.0.0.0"},      {"4294967295", "255.255.255.255"}, {"1.16777215", "1.255.255.255"},
      {"00000000000000000000000001", "0.0.0.1"},
      {"4294967296", "failure"},    {"1.16777216", "failure"},      {"256.0.0.1", "failure"},
      {"1.2.3.4.5", "failure"},     {"1..2", "failure"},            {"08", "failure"},
      {"foo.1", "failure"},
      {"foo.0x", "failure"},        {"foo.09", "failure"},          {"1.2.3.0x100", "failure"},
      // Not ending in a number: a domain.
      {"foo.0xg", "foo.0xg"},       {"1.2.3.4x", "1.2.3.4x"},       {"0x1.foo", "0x1.foo"},
      {"0x1g", "0x1g"},             {"1.2.3.4..", "1.2.3.4.."},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(host_of(input), expected) << input;
}

TEST(Ipv6, ParseAndSerialise) {
  const std::pair<const char*, const char*> cases[] = {
      {"[::1]", "[::1]"},
      {"[0:0:0:0:0:0:0:1]", "[::1]"},
      {"[::]", "[::]"},
      {"[1::]", "[1::]"},
      {"[1:0:0:2:0:0:0:3]", "[1:0:0:2::3]"},        // the longest run of zeros
      {"[1:0:0:2:0:0:3:4]", "[1::2:0:0:3:4]"},      // the first of two equal runs
      {"[1:0:2:3:4:5:6:7]", "[1:0:2:3:4:5:6:7]"},   // a single zero is not compressed
      {"[ABCD:0001::00ff]", "[abcd:1::ff]"},
      {"[::127.0.0.1]", "[::7f00:1]"},
      {"[::ffff:192.168.0.1]", "[::ffff:c0a8:1]"},
      {"[1:2:3:4:5:6:1.2.3.4]", "[1:2:3:4:5:6:102:304]"},
      {"[]", "failure"},            {"[:]", "failure"},          {"[:1]", "failure"},
      {"[1:]", "failure"},          {"[:::]", "failure"},        {"[1::2::3]", "failure"},
      {"[12345::]", "failure"},     {"[1:2:3:4:5:6:7:8:9]", "failure"},
      {"[1:2:3:4:5:6:7]", "failure"},
      {"[::1.2.3]", "failure"},     {"[::1.2.3.4.5]", "failure"}, {"[::1.2.3.256]", "failure"},
      {"[::01.2.3.4]", "failure"},  {"[1:2:3:4:5:6:7:1.2.3.4]", "failure"},
      {"[::1", "failure"},          {"[g::]", "failure"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(host_of(input), expected) << input;
}

TEST(OpaqueHost, PercentEncodesAndRefusesForbidden) {
  EXPECT_EQ(host_of("Ex%41mple", true), "Ex%41mple");
  EXPECT_EQ(host_of("ü\x7F", true), "%C3%BC%7F");
  EXPECT_EQ(host_of("[::1]", true), "[::1]");
  EXPECT_EQ(host_of("a b", true), "failure");
  EXPECT_EQ(host_of("a^b", true), "failure");
  EXPECT_EQ(host_of("a%b", true), "a%b");  // "%" is only forbidden in domains
}

// RFC 3492, section 7.1 samples (their upper-case letters lowered, as the encoder writes).
TEST(Punycode, RfcSamples) {
  const std::pair<const char*, const char*> cases[] = {
      {"ليهمابتكلموشعربي؟", "egbpdaj6bu4bxfgehfvwxn"},
      {"他们为什么不说中文", "ihqwcrb4cv8a8dqg056pqjye"},
      {"Pročprostěnemluvíčesky", "Proprostnemluvesky-uyb24dma41a"},
      {"למההםפשוטלאמדבריםעברית", "4dbcagdahymbxekheh6e0a7fei0b"},
      {"почемужеонинеговорятпорусски", "b1abfaaepdrnnbgefbadotcwatmq2g4l"},
      {"3年B組金八先生", "3B-ww4c5e180e575a65lsy2b"},
      {"-> $1.00 <-", "-> $1.00 <--"},
      {"bücher", "bcher-kva"},
  };
  for (const auto& [decoded, encoded] : cases) {
    SCOPED_TRACE(decoded);
    const std::optional<std::u32string> out = punycode_encode(u32(decoded));
    ASSERT_TRUE(out);
    EXPECT_EQ(encode_utf8(*out), encoded);
    EXPECT_EQ(punycode_decode(u32(encoded)), u32(decoded));
  }
  EXPECT_EQ(punycode_decode(U""), U"");
  EXPECT_EQ(punycode_decode(U"a"), std::u32string(1, 0x80));
  for (const char32_t* bad : {U"-a", U"ab-!", U"99999999999", U"zzzzzzzzzzzzzzzzzz", U"\u00fc-"}) {
    EXPECT_FALSE(punycode_decode(bad)) << encode_utf8(bad);
  }
}

TEST(Nfc, ComposesReordersAndExcludes) {
  const std::pair<std::u32string, std::u32string> cases[] = {
      {U"e\u0301", U"\u00e9"},
      {U"a\u0323\u0302", U"\u1ead"},              // ordered by combining class, then composed
      {U"a\u0302\u0323", U"\u1ead"},
      {U"\u1100\u1161\u11a8", U"\uac01"},          // Hangul L V T
      {U"\uac00\u11a8", U"\uac01"},                // Hangul LV T
      {U"\u0958", U"\u0915\u093c"},                // composition exclusion stays decomposed
      {U"\u2126", U"\u03a9"},                      // singleton
      {U"\u0344", U"\u0308\u0301"},                // non-starter decomposition
      {U"\u0301e", U"\u0301e"},                    // a leading mark composes with nothing
      {U"e\u0328\u0301", U"\u0119\u0301"},         // blocked by nothing, composes in order
      {U"\U0001D15E", U"\U0001D157\U0001D165"},    // excluded supplementary composite
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(to_nfc(input), expected) << encode_utf8(input);
  }
}

TEST(UnicodeTables, Version) { EXPECT_EQ(unicode::unicode_version(), "15.0.0"); }

TEST(DomainToAscii, MappingNormalisationAndPunycode) {
  const std::pair<const char*, const char*> cases[] = {
      {"EXAMPLE.com", "example.com"},
      {"xn--a.com", "xn--a.com"},                  // an ASCII domain is only lower-cased
      {"a_b.com", "a_b.com"},
      {"bücher.de", "xn--bcher-kva.de"},
      {"BÜCHER.de", "xn--bcher-kva.de"},
      {"faß.de", "xn--fa-hia.de"},                 // a deviation is kept (nontransitional)
      {"ｅｘａｍｐｌｅ。ｃｏｍ", "example.com"},
      {"ex\u00ADample.com", "example.com"},        // ignored
      {"①.com", "1.com"},
      {"xn--bcher-kva.ü", "xn--bcher-kva.xn--tda"},
      {"-ü-.com", "xn-----xka.com"},                // CheckHyphens is off
      {"ü..com", "xn--tda..com"},                  // empty labels are allowed
      {"مثال.إختبار", "xn--mgbh0fb.xn--kgbechtv"},
      {"\u0915\u094d\u200d.ü", "xn--11b6iy14e.xn--tda"},  // ZWJ after a virama
      {"\u0628\u200c\u0628.ü", "xn--ngba799q.xn--tda"},  // ZWNJ between dual-joining letters
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(host_of(input), expected) << input;
  }
  const char* const failures[] = {
      "xn--a.ü",            // decodes to U+0080, disallowed
      "xn--.ü",             // decodes to nothing
      "xn--abc-.ü",         // decodes to ASCII only
      "xn--xn--bcher-kva.ü",
      "xn--ü.com",          // an ACE label must be ASCII
      "\u0301a.ü",          // a leading combining mark
      "a\u200db.ü",         // ZWJ without a virama
      "a\u200cb.ü",         // ZWNJ between non-joining letters
      "1.\u05d0",           // bidi domain: a label must start with L, R or AL
      "\u05d0a.com",        // right-to-left label with a left-to-right letter
      "\u0627\u0661\u06f1.com",  // Arabic-Indic and extended digits together
      "ü\uFFFD",            // disallowed
      "\u2488com",          // DIGIT ONE FULL STOP is disallowed
      "ü\uFF03.com",        // a full-width "#" maps to a forbidden domain code point
      "ｅｘ％ample.ü",       // so is "%"
  };
  for (const char* input : failures) EXPECT_EQ(host_of(input), "failure") << input;
}

TEST(IdnaValidity, ContextJAndBidiRules) {
  EXPECT_TRUE(satisfies_context_j(U"\u0628\u064b\u200c\u064b\u0628"));   // transparent marks
  EXPECT_FALSE(satisfies_context_j(U"\u0628\u200c\u0627\u200c\u0628"));  // U+0627 joins right only
  EXPECT_FALSE(satisfies_context_j(U"\u200c\u0628"));
  EXPECT_FALSE(satisfies_context_j(U"\u0628\u200c"));
  EXPECT_TRUE(satisfies_bidi_rule(U"\u05d0\u05d1"));
  EXPECT_TRUE(satisfies_bidi_rule(U"\u05d0\u0031"));                     // RTL may end in EN
  EXPECT_FALSE(satisfies_bidi_rule(U"\u05d0-"));                         // must not end in ES
  EXPECT_TRUE(satisfies_bidi_rule(U"a\u0031"));
  EXPECT_FALSE(satisfies_bidi_rule(U"a\u05d0"));
  EXPECT_FALSE(satisfies_bidi_rule(U"\u0031a"));
}

}  // namespace
}  // namespace vellumcrest::url

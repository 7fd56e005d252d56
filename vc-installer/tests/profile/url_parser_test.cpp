#include <gtest/gtest.h>

#include "vc-installer/url.h"

namespace vellumcrest::url {
namespace {

struct Expected {
  const char* input;
  const char* scheme;
  const char* username;
  const char* password;
  const char* host;  // nullptr: no host
  int port;          // -1: none
  bool query;
  bool fragment;
};

TEST(ParseUrl, Records) {
  const Expected cases[] = {
      {"https://vc.example.com/agents", "https", "", "", "vc.example.com", -1, false, false},
      {"HTTPS://VC.Example.COM:443/", "https", "", "", "vc.example.com", -1, false, false},
      {"https://vc.example.com:8443", "https", "", "", "vc.example.com", 8443, false, false},
      {"http://h:0080/", "http", "", "", "h", -1, false, false},
      {"https://h:/x", "https", "", "", "h", -1, false, false},
      {"wss://h:443", "wss", "", "", "h", -1, false, false},
      {"https://u:p@h", "https", "u", "p", "h", -1, false, false},
      {"https://u@v@h", "https", "u%40v", "", "h", -1, false, false},
      {"https://a b:c:d@h", "https", "a%20b", "c%3Ad", "h", -1, false, false},
      {"https://ü@h", "https", "%C3%BC", "", "h", -1, false, false},
      {"https://h?", "https", "", "", "h", -1, true, false},
      {"https://h#", "https", "", "", "h", -1, false, true},
      {"https://h#a?b", "https", "", "", "h", -1, false, true},
      {"https://h/?#", "https", "", "", "h", -1, true, true},
      {"  https://h/\t\n  ", "https", "", "", "h", -1, false, false},
      {"ht\ntps://h", "https", "", "", "h", -1, false, false},
      {"https:h", "https", "", "", "h", -1, false, false},
      {"https:\\\\h\\x", "https", "", "", "h", -1, false, false},
      {"https:////h", "https", "", "", "h", -1, false, false},
      {"https://%68%C3%BC.example", "https", "", "", "xn--h-eha.example", -1, false, false},
      {"https://EXAMPLE.com.", "https", "", "", "example.com.", -1, false, false},
      {"https://0x7f.1", "https", "", "", "127.0.0.1", -1, false, false},
      {"https://[2001:DB8:0:0:1:0:0:1]", "https", "", "", "[2001:db8::1:0:0:1]", -1, false, false},
      {"https://[::ffff:1.2.3.4]:1/", "https", "", "", "[::ffff:102:304]", 1, false, false},
      {"file:///C:/x", "file", "", "", "", -1, false, false},
      {"file://LOCALHOST/x", "file", "", "", "", -1, false, false},
      {"file://C|/x", "file", "", "", "", -1, false, false},
      {"file://Host/x?y", "file", "", "", "host", -1, true, false},
      {"file:x#", "file", "", "", "", -1, false, true},
      {"foo://H%41st:99/x", "foo", "", "", "H%41st", 99, false, false},
      {"foo://ü/", "foo", "", "", "%C3%BC", -1, false, false},
      {"foo://", "foo", "", "", "", -1, false, false},
      {"foo:/x?", "foo", "", "", nullptr, -1, true, false},
      {"mailto:a@b?subject=x", "mailto", "", "", nullptr, -1, true, false},
      {"a+b-c.d:", "a+b-c.d", "", "", nullptr, -1, false, false},
  };
  for (const Expected& c : cases) {
    SCOPED_TRACE(c.input);
    const std::optional<UrlRecord> url = parse_url(c.input);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->scheme, c.scheme);
    EXPECT_EQ(url->username, c.username);
    EXPECT_EQ(url->password, c.password);
    EXPECT_EQ(url->host.has_value(), c.host != nullptr);
    if (url->host && c.host) {
      EXPECT_EQ(*url->host, c.host);
    }
    EXPECT_EQ(url->port.has_value() ? *url->port : -1, c.port);
    EXPECT_EQ(url->has_query, c.query);
    EXPECT_EQ(url->has_fragment, c.fragment);
  }
}

TEST(ParseUrl, WrittenPortAndPath) {
  struct Case {
    const char* input;
    int written_port;  // -1: none written
    bool path;
  };
  const Case cases[] = {
      {"http://h:80", 80, false},      {"http://h:0080/", 80, false}, {"http://h", -1, false},
      {"http://h:/", -1, false},       {"http://h:8080\\", 8080, false}, {"http://h:1/x", 1, true},
      {"http://h:1//", 1, true},       {"http://h:1/?q", 1, false},   {"http://h/.", -1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const std::optional<UrlRecord> url = parse_url(c.input);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->written_port.has_value() ? *url->written_port : -1, c.written_port);
    EXPECT_EQ(url->has_path, c.path);
  }
}

TEST(ParseUrl, Failures) {
  const char* const inputs[] = {
      "",                        // no scheme
      "vc.example.com",          // no scheme
      "1https://h",              // a scheme starts with a letter
      "ht tps://h",              // a space inside the scheme
      "https:",                  // a special URL needs a host
      "https://",                //
      "https://?x",              //
      "https://u@",              // credentials but no host
      "https://u@:1",            //
      "https://:1",              // a port but no host
      "https://h:65536",         // port out of range
      "https://h:1x",            // port not a number
      "https://h:99999999999999999999",
      "https://a b",             // forbidden host code points
      "https://a<b", "https://a^b", "https://a|b", "https://a%b", "https://a%00b",
      "https://a%2Fb",           // percent-decoding reveals a "/"
      "https://%",               //
      "https://%C3",             // percent-decoded bytes that are not UTF-8
      "https://[1::2",           // unclosed IPv6
      "https://[::1]x",          //
      "https://[1:2:3:4:5:6:7:8:9]", "https://[1::2::3]", "https://[::1.2.3]", "https://[::01.2.3.4]",
      "https://1.2.3.4.5",       // ends in a number, but no IPv4 address
      "https://1.2.3.256", "https://0x100000000", "https://4294967296", "https://a.09",
      "https://a.0x", "https://.0x1g.1",
      "https://\xE2\x80\x8B",    // only ignored code points: an empty domain
      "https://a\xEF\xBF\xBD",   // U+FFFD is disallowed
      "file://[1::",             // a file host is parsed too
      "file://%C3/",             //
      "foo://a b/",              // an opaque host refuses forbidden host code points
      "foo://[::1/",             //
      "foo://u@/",               // credentials but no host, non-special too
  };
  for (const char* input : inputs) {
    EXPECT_FALSE(parse_url(input).has_value()) << input;
  }
}

}  // namespace
}  // namespace vellumcrest::url

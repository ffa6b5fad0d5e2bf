#include "core/common/http/url_parser.h"

#include "gtest/gtest.h"

namespace im {
namespace common {
namespace {

TEST(UrlParserTest, SplitsTheParts) {
  struct Case {
    const char* url;
    const char* scheme;
    const char* user;
    const char* password;
    const char* host;
    const char* path;
    const char* query;
    const char* fragment;
  };
  const Case cases[] = {
      {"http://example.com/a/b?x=1&y=2#top", "http", "", "", "example.com",
       "/a/b", "x=1&y=2", "top"},
      {"HTTPS://Example.com", "https", "", "", "Example.com", "/", "", ""},
      {"http://host:8080", "http", "", "", "host", "/", "", ""},
      {"http://host/", "http", "", "", "host", "/", "", ""},
      {"http://bob:secret@host:8080/p", "http", "bob", "secret", "host", "/p",
       "", ""},
      // User information without ':' gives neither part.
      {"http://bob@host/p", "http", "", "", "host", "/p", "", ""},
      {"http://host/p#frag?notquery", "http", "", "", "host", "/p", "",
       "frag?notquery"},
      {"http://host/p?q#a#b", "http", "", "", "host", "/p", "q#a", "b"},
      {"http://host/d?dn=a.example", "http", "", "", "host", "/d",
       "dn=a.example", ""},
      // The authority runs to the first '/': a '?' before it stays in the
      // host.
      {"http://host?q=1", "http", "", "", "host?q=1", "/", "", ""},
      // Any scheme is parsed; the second '/' is not examined.
      {"ftp:/xhost/file", "ftp", "", "", "host", "/file", "", ""},
      {"file:///etc/passwd", "file", "", "", "", "/etc/passwd", "", ""},
      {"http://[::1]:8080/v6", "http", "", "", "[::1]", "/v6", "", ""},
      {"http://user:pw@[fe80::1]/", "http", "user", "pw", "[fe80::1]", "/", "",
       ""},
      {"http:/", "http", "", "", "", "/", "", ""},
  };
  for (const Case& c : cases) {
    UrlParser parser(c.url);
    SCOPED_TRACE(c.url);
    EXPECT_TRUE(parser.Valid());
    EXPECT_EQ(parser.Url(), c.url);
    EXPECT_EQ(parser.Scheme(), c.scheme);
    EXPECT_EQ(parser.User(), c.user);
    EXPECT_EQ(parser.Password(), c.password);
    EXPECT_EQ(parser.Host(), c.host);
    EXPECT_EQ(parser.Path(), c.path);
    EXPECT_EQ(parser.Query(), c.query);
    EXPECT_EQ(parser.Fragment(), c.fragment);
  }
}

TEST(UrlParserTest, RefusesWhatHasNoSchemeAndSlash) {
  const char* const cases[] = {
      "",           "example.com/path", "http:",        "http:x",
      "mailto:a@b", "http:\\\\host",    "javascript:1", ":",
  };
  for (const char* url : cases) {
    UrlParser parser(url);
    EXPECT_FALSE(parser.Valid()) << url;
    EXPECT_EQ(parser.Host(), "") << url;
  }
}

}  // namespace
}  // namespace common
}  // namespace im

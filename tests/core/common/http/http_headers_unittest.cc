/*
 * Checks HttpHeaders as a map of names to values: which pairs it accepts, what the convenience
 * setters store, and how it is ordered and copied. The rule behind most of the results is that the
 * first value set for a name stays until Clear.
 */
#include "core/common/http/http_headers.h"

#include <string>

#include "gtest/gtest.h"

namespace im {
namespace common {
namespace {

TEST(HttpHeadersTest, FirstValueWinsAndEmptyPartsAreRefused) {
  HttpHeaders headers;
  EXPECT_TRUE(headers.SetHeader("X-Id", "first"));
  // A repeated name reports success although the new value is dropped, so the result does not tell
  // whether the value was stored.
  EXPECT_TRUE(headers.SetHeader("X-Id", "second"));
  EXPECT_EQ(headers.GetStringHeader("X-Id"), "first");
  EXPECT_FALSE(headers.SetHeader("", "value"));
  EXPECT_FALSE(headers.SetHeader("X-Empty", ""));
  EXPECT_EQ(headers.GetData().size(), 1u);
  // An absent header reads as an empty string. As empty values are refused, the two cannot be
  // confused.
  EXPECT_EQ(headers.GetStringHeader("X-Empty"), "");
  // Names are case-sensitive keys.
  EXPECT_EQ(headers.GetStringHeader("x-id"), "");
}

TEST(HttpHeadersTest, RefusesWhatCouldForgeAnotherHeader) {
  struct Case {
    const char* name;
    const char* value;
  };
  // Line breaks are refused in names and values alike; a colon or a space is refused in a name but
  // allowed in a value.
  const Case cases[] = {
      {"X-Key", "a\r\nX-Injected: 1"},
      {"X-Key", "a\nb"},
      {"X-Key", "a\rb"},
      {"X-Key\r\nX-Injected", "1"},
      {"X-Key: 1\r\nX", "1"},
      {"X Key", "1"},
      {"X-Key:", "1"},
  };
  for (const Case& c : cases) {
    HttpHeaders headers;
    EXPECT_FALSE(headers.SetHeader(c.name, c.value)) << c.name << c.value;
    EXPECT_TRUE(headers.GetData().empty());
  }
  HttpHeaders headers;
  // Kept out of the table because a plain C string would end at the zero byte; the length of 3
  // carries it through.
  EXPECT_FALSE(headers.SetHeader("X-Key", std::string("a\0b", 3)));
  // Characters that are fine in a value.
  EXPECT_TRUE(headers.SetHeader("X-Key", "a: b\tc;d=e"));
}

TEST(HttpHeadersTest, ShortcutsKeepAValueAlreadySet) {
  HttpHeaders headers;
  headers.SetHost("storage.example");
  // Larger than 32 bits can hold, so a narrowed length would show.
  headers.SetContentLength(1234567890123ull);
  headers.SetConnection(true);
  EXPECT_EQ(headers.GetStringHeader("Host"), "storage.example");
  EXPECT_EQ(headers.GetStringHeader("Content-Length"), "1234567890123");
  EXPECT_EQ(headers.GetStringHeader("Connection"), "keep-alive");

  headers.SetHost("other");
  headers.SetContentLength(0);
  headers.SetConnection(false);
  EXPECT_EQ(headers.GetStringHeader("Host"), "storage.example");
  EXPECT_EQ(headers.GetStringHeader("Content-Length"), "1234567890123");
  EXPECT_EQ(headers.GetStringHeader("Connection"), "keep-alive");

  // Needs a fresh object, since the first values stick. A length of 0 is stored as "0", not
  // treated as unset.
  HttpHeaders closing;
  closing.SetConnection(false);
  closing.SetContentLength(0);
  EXPECT_EQ(closing.GetStringHeader("Connection"), "close");
  EXPECT_EQ(closing.GetStringHeader("Content-Length"), "0");
}

TEST(HttpHeadersTest, OrderedByNameAndCopiedWhole) {
  HttpHeaders headers;
  headers.SetHeader("b", "2");
  headers.SetHeader("B", "3");
  headers.SetHeader("a", "1");
  std::string order;
  for (const auto& [name, value] : headers.GetData())
    order += name;
  // Byte order puts upper case before lower case, and "B" and "b" are separate names.
  EXPECT_EQ(order, "Bab");

  HttpHeaders copy(headers);
  HttpHeaders assigned;
  assigned.SetHeader("z", "9");
  assigned = headers;
  // Clearing the source shows that both copies own their data. Assignment also replaces the old
  // content, so "z" is gone.
  headers.Clear();
  EXPECT_TRUE(headers.GetData().empty());
  EXPECT_EQ(copy.GetData().size(), 3u);
  EXPECT_EQ(assigned.GetData().size(), 3u);
  EXPECT_EQ(assigned.GetStringHeader("z"), "");
}

}  // namespace
}  // namespace common
}  // namespace im

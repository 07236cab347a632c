/* URIs: parsing into parts, printing back, and the protocol/location helpers. */
#include <gtest/gtest.h>
#include <tvx/tvx.h>
#include <tvx/tvx-uri.h>
#include <tvx/tvx-glue.hh>

// Texts are read into a TvxUri, compared part by part with a table row, printed and read again, so
// parser and printer check each other. Separate tests cover query lookups, building from unescaped
// parts, and helpers that work on plain text without a TvxUri. Ownership differs between getters:
// path, query string and printed text come back as new strings and go into tvx::CharPtr, while
// scheme, user info, host, fragment and query values are not freed here.
TVX_DEFINE_REF_OPS (TvxUri, tvx_uri_ref, tvx_uri_unref);

namespace {

struct UriCase {
  const char *text;
  const char *scheme, *userinfo, *host;
  guint port;
  const char *path, *query, *fragment;
  const char *printed;  // nullptr: rejected
};

class UriParse : public testing::TestWithParam<UriCase> {};

} // namespace

TEST_P (UriParse, PartsAndText)
{
  const auto &c = GetParam ();
  tvx::RefPtr<TvxUri> uri (tvx_uri_from_string (c.text));
  // A rejected text gives no URI at all, so the other fields of such a row are not looked at.
  if (!c.printed) {
    EXPECT_EQ (uri, nullptr) << c.text;
    return;
  }
  ASSERT_NE (uri, nullptr) << c.text;
  EXPECT_STREQ (tvx_uri_get_scheme (uri.get ()), c.scheme);
  EXPECT_STREQ (tvx_uri_get_userinfo (uri.get ()), c.userinfo);
  EXPECT_STREQ (tvx_uri_get_host (uri.get ()), c.host);
  EXPECT_EQ (tvx_uri_get_port (uri.get ()), c.port);
  // The path comes back unescaped, with "%20" as a space, but the query string keeps its escapes.
  // An escaped "&" inside a value would otherwise look like a separator.
  tvx::CharPtr path = tvx::take_str (tvx_uri_get_path (uri.get ()));
  EXPECT_STREQ (path.get (), c.path);
  tvx::CharPtr query = tvx::take_str (tvx_uri_get_query_string (uri.get ()));
  EXPECT_STREQ (query.get (), c.query);
  EXPECT_STREQ (tvx_uri_get_fragment (uri.get ()), c.fragment);
  tvx::CharPtr printed = tvx::take_str (tvx_uri_to_string (uri.get ()));
  EXPECT_STREQ (printed.get (), c.printed);
  /* the printed text reads back to the same URI */
  tvx::RefPtr<TvxUri> again (tvx_uri_from_string (printed.get ()));
  ASSERT_NE (again, nullptr);
  EXPECT_TRUE (tvx_uri_equal (uri.get (), again.get ()));
}

INSTANTIATE_TEST_SUITE_P (
    Table, UriParse,
    testing::Values (
        UriCase{ "tcp://localhost:5000", "tcp", nullptr, "localhost", 5000, "", nullptr, nullptr, "tcp://localhost:5000" },
        UriCase{ "tcp://127.0.0.1:0", "tcp", nullptr, "127.0.0.1", 0, "", nullptr, nullptr, "tcp://127.0.0.1" },
        UriCase{ "file:///tmp/a%20b.tvxm", "file", nullptr, "", 0, "/tmp/a b.tvxm", nullptr, nullptr,
                 "file:///tmp/a%20b.tvxm" },
        UriCase{ "http://user:pw@example.com:8080/p/q?x=1&y=a%20b#frag", "http", "user:pw", "example.com", 8080,
                 "/p/q", "x=1&y=a%20b", "frag", "http://user:pw@example.com:8080/p/q?x=1&y=a%20b#frag" },
        UriCase{ "rtsp://[::1]:554/stream", "rtsp", nullptr, "::1", 554, "/stream", nullptr, nullptr,
                 "rtsp://[::1]:554/stream" },
        UriCase{ "appsrc://", "appsrc", nullptr, "", 0, "", nullptr, nullptr, "appsrc://" },
        UriCase{ "mailto:someone@example.com", "mailto", nullptr, nullptr, 0, "someone@example.com", nullptr,
                 nullptr, "mailto:someone@example.com" },
        UriCase{ "relative/path", nullptr, nullptr, nullptr, 0, "relative/path", nullptr, nullptr, "relative/path" },
        /* texts that must not read back as a scheme or an authority */
        UriCase{ "a%3Ab/c:d", nullptr, nullptr, nullptr, 0, "a:b/c:d", nullptr, nullptr, "a%3Ab/c:d" },
        UriCase{ "x:/%2F%2Fa", "x", nullptr, nullptr, 0, "///a", nullptr, nullptr, "x:/%2F/a" },
        UriCase{ "tcp://host:99999", nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr },
        UriCase{ "tcp://host:12ab", nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr },
        UriCase{ "rtsp://[::1/x", nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr },
        UriCase{ "file:///a%00b", nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr },
        UriCase{ "file:///a\nb", nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr }));

TEST (Uri, QueryValues)
{
  tvx::RefPtr<TvxUri> uri (tvx_uri_from_string ("x://h/?a=1&flag&b=two%20words&a=3"));
  ASSERT_NE (uri, nullptr);
  // The key occurs twice, with 1 and 3, and the first value wins.
  EXPECT_STREQ (tvx_uri_get_query_value (uri.get (), "a"), "1");
  EXPECT_STREQ (tvx_uri_get_query_value (uri.get (), "b"), "two words");
  EXPECT_TRUE (tvx_uri_query_has_key (uri.get (), "flag"));
  // A key without "=" exists but has a null value, so only tvx_uri_query_has_key can tell it from
  // a missing key.
  EXPECT_EQ (tvx_uri_get_query_value (uri.get (), "flag"), nullptr);
  EXPECT_FALSE (tvx_uri_query_has_key (uri.get (), "zz"));
  GList *keys = tvx_uri_get_query_keys (uri.get ());
  // Keys are listed in text order with repeats kept: a, flag, b, a. That puts "b" at index 2.
  ASSERT_EQ (g_list_length (keys), 4u);
  EXPECT_STREQ ((const char *) g_list_nth_data (keys, 2), "b");
  // Only the list nodes are freed here, not the key strings.
  g_list_free (keys);
}

TEST (Uri, NewEscapesParts)
{
  // The parts go in unescaped. The "ü" is two bytes in UTF-8 and prints as %C3%BC, and "#" must be
  // escaped or it would start a fragment. The empty host yields the "//" before the path.
  tvx::RefPtr<TvxUri> uri (tvx_uri_new ("file", nullptr, "", TVX_URI_NO_PORT, "/a dir/ü#.txt", nullptr, nullptr));
  tvx::CharPtr s = tvx::take_str (tvx_uri_to_string (uri.get ()));
  EXPECT_STREQ (s.get (), "file:///a%20dir/%C3%BC%23.txt");
}

TEST (Uri, TextHelpers)
{
  struct {
    const char *uri;
    gboolean valid;
    const char *protocol, *location;
  } rows[] = {
    { "file:///tmp/x%20y", TRUE, "file", "/tmp/x y" },
    { "TCP://host:1", TRUE, "tcp", "host:1" },
    { "a+b-c.d://x", TRUE, "a+b-c.d", "x" },
    { "1abc://x", FALSE, nullptr, nullptr },
    { "file:/tmp/x", FALSE, nullptr, nullptr },
    { "/tmp/file", FALSE, nullptr, nullptr },
    { "", FALSE, nullptr, nullptr },
  };
  for (auto &r : rows) {
    EXPECT_EQ (tvx_uri_is_valid (r.uri), r.valid) << r.uri;
    tvx::CharPtr protocol = tvx::take_str (tvx_uri_get_protocol (r.uri));
    EXPECT_STREQ (protocol.get (), r.protocol) << r.uri;
    tvx::CharPtr location = tvx::take_str (tvx_uri_get_location (r.uri));
    EXPECT_STREQ (location.get (), r.location) << r.uri;
  }
  // The comparison ignores case but takes the whole protocol, so "files" does not pass for "file".
  EXPECT_TRUE (tvx_uri_has_protocol ("FiLe:///x", "file"));
  EXPECT_FALSE (tvx_uri_has_protocol ("files:///x", "file"));
  EXPECT_TRUE (tvx_uri_protocol_is_valid ("rtsp"));
  EXPECT_FALSE (tvx_uri_protocol_is_valid ("rt sp"));
  tvx::CharPtr built = tvx::take_str (tvx_uri_construct ("File", "/tmp/a b"));
  EXPECT_STREQ (built.get (), "file:///tmp/a%20b");
}

TEST (Uri, FilenameToUri)
{
  // "dir/.." cancels out before the path is escaped.
  tvx::CharPtr abs = tvx::take_str (tvx_filename_to_uri ("/tmp/dir/../a b.tvxm", nullptr));
  EXPECT_STREQ (abs.get (), "file:///tmp/a%20b.tvxm");
  tvx::CharPtr cwd = tvx::take_str (g_get_current_dir ());
  tvx::CharPtr rel = tvx::take_str (tvx_filename_to_uri ("./x.tvxm", nullptr));
  // The expected value is built from the current directory with GLib's own escaping, so the test
  // holds wherever it is started.
  tvx::CharPtr expected_path = tvx::take_str (g_build_filename (cwd.get (), "x.tvxm", nullptr));
  tvx::CharPtr expected = tvx::take_str (g_filename_to_uri (expected_path.get (), nullptr, nullptr));
  EXPECT_STREQ (rel.get (), expected.get ());
  // Taking the location of the result gives back the plain path, with the space restored.
  tvx::CharPtr location = tvx::take_str (tvx_uri_get_location (abs.get ()));
  EXPECT_STREQ (location.get (), "/tmp/a b.tvxm");
}

/* URIs: an RFC 3986 parser into unescaped parts, printing with the escapes
 * each part needs, and the text helpers for protocols and locations. */
#include "tvx-uri.h"
#include "tvx-glue.hh"

#include <atomic>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Splits URI text into optional parts, holds them in a reference-counted object and writes them
// back as text. Parts are stored unescaped, except the query, which stays escaped so that its
// pairs can be split before they are decoded. An unset part is not the same as an empty one, and
// tvx_uri_equal tells them apart. Once a TvxUri is built, the code here changes nothing in it but
// the count. The helpers for protocols and locations take plain strings and share the scheme
// check, the parser and the escaping.
struct _TvxUri {
  std::atomic<int> refcount{ 1 };
  std::optional<std::string> scheme, userinfo, host, path, query, fragment;
  guint port = TVX_URI_NO_PORT;
};

namespace {

const char sub_delims[] = "!$&'()*+,;=";

bool
is_unreserved (char c) noexcept
{
  return g_ascii_isalnum (c) || c == '-' || c == '.' || c == '_' || c == '~';
}

/* Escapes every byte that is neither unreserved, a sub-delimiter nor in extra. */
void
append_escaped (std::string &out, std::string_view text, const char *extra) noexcept
{
  static const char hex[] = "0123456789ABCDEF";
  for (char c : text) {
    // strchr also matches the terminating NUL of its string, so c is tested first; a NUL byte is
    // therefore escaped.
    if (is_unreserved (c) || (c && strchr (sub_delims, c)) || (c && strchr (extra, c))) {
      out += c;
    } else {
      // Through unsigned char, as a negative char would index outside hex. Byte 0xC3 gives hex[12]
      // and hex[3], so "%C3".
      auto u = static_cast<unsigned char> (c);
      out += '%';
      out += hex[u >> 4];
      out += hex[u & 0xf];
    }
  }
}

/* Percent-decoding; an escape that is not two hex digits stays as written.
 * An escaped NUL is refused: it would cut the text short. */
bool
decode (std::string_view text, std::string &out) noexcept
{
  out.clear ();
  for (size_t i = 0; i < text.size (); i++) {
    // The bound makes sure both digits exist: "%4" at the end of the text is copied as it stands.
    if (text[i] == '%' && i + 2 < text.size () && g_ascii_isxdigit (text[i + 1]) &&
        g_ascii_isxdigit (text[i + 2])) {
      // "%41" gives 4 * 16 + 1 = 65, the letter A.
      int v = g_ascii_xdigit_value (text[i + 1]) * 16 + g_ascii_xdigit_value (text[i + 2]);
      if (v == 0)
        return false;
      out += static_cast<char> (v);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return true;
}

// Lets a caller decode several parts and test once at the end: ok is only ever cleared here, so it
// must start out true.
std::optional<std::string>
decoded (std::string_view text, bool &ok) noexcept
{
  std::string out;
  if (!decode (text, out))
    ok = false;
  return out;
}

/* The length of a valid scheme at the start of text (0 if none). */
size_t
scheme_length (std::string_view text) noexcept
{
  // A scheme starts with a letter. The caller still has to check what follows the returned length,
  // as "a/b" also gives 1.
  if (text.empty () || !g_ascii_isalpha (text[0]))
    return 0;
  size_t i = 1;
  while (i < text.size () && (g_ascii_isalnum (text[i]) || text[i] == '+' || text[i] == '-' || text[i] == '.'))
    i++;
  return i;
}

// Splits "userinfo@host:port" into uri, with a host in brackets allowed to hold colons. On FALSE
// some parts may already be set, so the caller has to throw the object away.
bool
parse_authority (std::string_view auth, TvxUri *uri) noexcept
{
  bool ok = true;
  // The last '@' separates, so an unescaped '@' earlier on belongs to the userinfo.
  size_t at = auth.rfind ('@');
  if (at != std::string_view::npos) {
    uri->userinfo = decoded (auth.substr (0, at), ok);
    auth.remove_prefix (at + 1);
  }
  std::string_view host, port;
  if (!auth.empty () && auth[0] == '[') {
    size_t close = auth.find (']');
    if (close == std::string_view::npos)
      return false;
    // The brackets are not stored: "[a:b]:80" gives the host "a:b" and the port 80.
    // tvx_uri_to_string puts them back when it sees a ':' in the host.
    host = auth.substr (1, close - 1);
    std::string_view rest = auth.substr (close + 1);
    if (!rest.empty ()) {
      if (rest[0] != ':')
        return false;
      port = rest.substr (1);
    }
  } else {
    // Without a colon, npos makes substr take the whole text as the host.
    size_t colon = auth.rfind (':');
    host = auth.substr (0, colon);
    if (colon != std::string_view::npos)
      port = auth.substr (colon + 1);
  }
  uri->host = decoded (host, ok);
  // "host:" with nothing after the colon is accepted and leaves the port at TVX_URI_NO_PORT.
  if (!port.empty ()) {
    guint64 v = 0;
    for (char c : port) {
      if (!g_ascii_isdigit (c))
        return false;
      v = v * 10 + (c - '0');
      // Tested after each digit, so v cannot overflow however long the port is; 65536 is refused
      // at its last digit.
      if (v > 65535)
        return false;
    }
    uri->port = static_cast<guint> (v);
  }
  return ok;
}

// Cuts the text from both ends: scheme, fragment, query, authority, and what is left is the path.
// Text without a scheme is accepted as a relative reference. On FALSE uri may be partly filled.
bool
parse (std::string_view text, TvxUri *uri) noexcept
{
  // Control characters are refused anywhere in the text; bytes from 0x80 up pass.
  for (char c : text)
    if (static_cast<unsigned char> (c) < 0x20 || c == 0x7f)
      return false;
  size_t slen = scheme_length (text);
  if (slen && slen < text.size () && text[slen] == ':') {
    uri->scheme = std::string (text.substr (0, slen));
    text.remove_prefix (slen + 1);
  }
  bool ok = true;
  // The fragment goes before the query is looked for, since a '?' after the '#' belongs to the
  // fragment.
  size_t hash = text.find ('#');
  if (hash != std::string_view::npos) {
    uri->fragment = decoded (text.substr (hash + 1), ok);
    text = text.substr (0, hash);
  }
  size_t question = text.find ('?');
  if (question != std::string_view::npos) {
    // Kept escaped: decoding "a=1%262" here would turn %26 into a '&' that splits the pair.
    uri->query = std::string (text.substr (question + 1));
    text = text.substr (0, question);
  }
  if (text.substr (0, 2) == "//") {
    text.remove_prefix (2);
    size_t slash = text.find ('/');
    if (!parse_authority (text.substr (0, slash), uri))
      return false;
    text = slash == std::string_view::npos ? std::string_view () : text.substr (slash);
  }
  // With an authority the path is set even when empty; without one, empty text leaves it unset.
  if (!text.empty () || uri->host)
    uri->path = decoded (text, ok);
  return ok;
}

/* The query's pairs, unescaped, in order; a key without '=' has no value. */
std::vector<std::pair<std::string, std::optional<std::string>>>
query_pairs (const std::string &query) noexcept
{
  std::vector<std::pair<std::string, std::optional<std::string>>> pairs;
  size_t start = 0;
  // "a=1%262&&b" gives the key "a" with "1&2" and the key "b" without a value; the empty item is
  // skipped. After a trailing '&' start equals the size, which substr still accepts.
  while (start <= query.size ()) {
    size_t amp = query.find ('&', start);
    std::string_view item = std::string_view (query).substr (start, amp == std::string::npos ? std::string::npos : amp - start);
    if (!item.empty ()) {
      size_t eq = item.find ('=');
      std::string key, value;
      decode (item.substr (0, eq), key);
      std::optional<std::string> v;
      if (eq != std::string_view::npos) {
        decode (item.substr (eq + 1), value);
        v = value;
      }
      pairs.emplace_back (std::move (key), std::move (v));
    }
    if (amp == std::string::npos)
      break;
    start = amp + 1;
  }
  return pairs;
}

// Returns the value of the first pair with this key. has tells a key without '=' (true, null
// result) from a missing key (false). The result points to a buffer of this thread that the next
// successful lookup overwrites, so callers must copy it at once.
const std::string *
query_value (const TvxUri *uri, const char *key, bool &has) noexcept
{
  has = false;
  if (!uri->query)
    return nullptr;
  /* the pairs are rebuilt per call; URIs carry few keys */
  static thread_local std::string value;
  for (auto &p : query_pairs (*uri->query)) {
    if (p.first == key) {
      has = true;
      if (!p.second)
        return nullptr;
      value = *p.second;
      return &value;
    }
  }
  return nullptr;
}

} // namespace

extern "C" {

GQuark
tvx_uri_error_quark (void) noexcept
{
  return g_quark_from_static_string ("tvx-uri-error-quark");
}

// Copying the boxed value takes a reference, so copies share one object.
G_DEFINE_BOXED_TYPE (TvxUri, tvx_uri, tvx_uri_ref, tvx_uri_unref)

/**
 * tvx_uri_new:
 * @scheme: (nullable)
 */
TvxUri *
tvx_uri_new (const gchar *scheme, const gchar *userinfo, const gchar *host, guint port, const gchar *path,
             const gchar *query, const gchar *fragment) noexcept
{
  g_return_val_if_fail (scheme == nullptr || tvx_uri_protocol_is_valid (scheme), nullptr);
  g_return_val_if_fail (port <= 65535, nullptr);
  auto *uri = new TvxUri ();
  // NULL leaves a part unset, while "" sets it to empty text.
  auto set = [] (std::optional<std::string> &part, const char *text) {
    if (text)
      part = text;
  };
  set (uri->scheme, scheme);
  set (uri->userinfo, userinfo);
  set (uri->host, host);
  set (uri->path, path);
  set (uri->fragment, fragment);
  if (query) {
    std::string q;
    // The query comes in already put together, so '&', '=' and '%' pass through and existing
    // escapes are not escaped twice. The other parts are taken as unescaped text.
    append_escaped (q, query, ":@/?%");
    uri->query = q;
  }
  uri->port = port;
  return uri;
}

/**
 * tvx_uri_from_string:
 * Returns: (transfer full) (nullable)
 */
TvxUri *
tvx_uri_from_string (const gchar *text) noexcept
{
  g_return_val_if_fail (text != nullptr, nullptr);
  auto *uri = new TvxUri ();
  if (!parse (text, uri)) {
    delete uri;
    return nullptr;
  }
  return uri;
}

/**
 * tvx_uri_ref:
 * Returns: (transfer full)
 */
TvxUri *
tvx_uri_ref (TvxUri *uri) noexcept
{
  g_return_val_if_fail (uri != nullptr, nullptr);
  uri->refcount.fetch_add (1, std::memory_order_relaxed);
  return uri;
}

void
tvx_uri_unref (TvxUri *uri) noexcept
{
  g_return_if_fail (uri != nullptr);
  // Release order hands over this thread's work on the object, and acquire order lets the thread
  // that drops the last reference see it before deleting.
  if (uri->refcount.fetch_sub (1, std::memory_order_acq_rel) == 1)
    delete uri;
}

gchar *
tvx_uri_to_string (const TvxUri *uri) noexcept
{
  g_return_val_if_fail (uri != nullptr, nullptr);
  std::string s;
  if (uri->scheme) {
    s += *uri->scheme;
    s += ':';
  }
  // A userinfo or a port alone is enough to print the "//" that has to precede it.
  if (uri->host || uri->userinfo || uri->port != TVX_URI_NO_PORT) {
    s += "//";
    if (uri->userinfo) {
      append_escaped (s, *uri->userinfo, ":");
      s += '@';
    }
    if (uri->host) {
      bool ipv6 = uri->host->find (':') != std::string::npos;
      if (ipv6)
        s += '[';
      // With brackets around it the host may keep its colons; in any other host a ':' cannot occur
      // here.
      append_escaped (s, *uri->host, ipv6 ? ":" : "");
      if (ipv6)
        s += ']';
    }
    if (uri->port != TVX_URI_NO_PORT) {
      s += ':';
      s += std::to_string (uri->port);
    }
    // A relative path would run into the host: "h" and "a" would print as "//ha" instead of
    // "//h/a".
    if (uri->path && !uri->path->empty () && (*uri->path)[0] != '/')
      s += '/';
  }
  bool authority = uri->host || uri->userinfo || uri->port != TVX_URI_NO_PORT;
  if (uri->path) {
    std::string_view path = *uri->path;
    if (!authority && path.substr (0, 2) == "//") {
      /* would read back as an authority */
      s += "/%2F";
      path.remove_prefix (2);
    } else if (!uri->scheme && !authority) {
      /* a ':' in the first segment would read back as a scheme */
      size_t slash = path.find ('/');
      // With '@' as the only extra, a ':' in the first segment is escaped: "a:b/c:d" prints as
      // "a%3Ab/c:d". Later segments may keep theirs, because a scheme cannot contain '/'.
      append_escaped (s, path.substr (0, slash), "@");
      path = slash == std::string_view::npos ? std::string_view () : path.substr (slash);
    }
    append_escaped (s, path, ":@/");
  }
  if (uri->query) {
    s += '?';
    // Already escaped, so it is copied as stored.
    s += *uri->query;
  }
  if (uri->fragment) {
    s += '#';
    append_escaped (s, *uri->fragment, ":@/?");
  }
  return g_strdup (s.c_str ());
}

gboolean
tvx_uri_equal (const TvxUri *first, const TvxUri *second) noexcept
{
  g_return_val_if_fail (first != nullptr && second != nullptr, FALSE);
  // Scheme and host compare without regard to ASCII case, the other parts byte for byte. An unset
  // part passes through unset and so differs from an empty one.
  auto lower = [] (const std::optional<std::string> &s) {
    return s ? std::optional<std::string> (tvx::CharPtr (g_ascii_strdown (s->c_str (), -1)).get ()) : s;
  };
  return lower (first->scheme) == lower (second->scheme) && first->userinfo == second->userinfo &&
         lower (first->host) == lower (second->host) && first->port == second->port &&
         first->path == second->path && first->query == second->query && first->fragment == second->fragment;
}

const gchar *
tvx_uri_get_scheme (const TvxUri *uri) noexcept
{
  g_return_val_if_fail (uri != nullptr, nullptr);
  // Points into the object, so it is valid only while the caller holds a reference. The userinfo,
  // host and fragment getters work the same way.
  return uri->scheme ? uri->scheme->c_str () : nullptr;
}

const gchar *
tvx_uri_get_userinfo (const TvxUri *uri) noexcept
{
  g_return_val_if_fail (uri != nullptr, nullptr);
  return uri->userinfo ? uri->userinfo->c_str () : nullptr;
}

const gchar *
tvx_uri_get_host (const TvxUri *uri) noexcept
{
  g_return_val_if_fail (uri != nullptr, nullptr);
  return uri->host ? uri->host->c_str () : nullptr;
}

guint
tvx_uri_get_port (const TvxUri *uri) noexcept
{
  g_return_val_if_fail (uri != nullptr, TVX_URI_NO_PORT);
  return uri->port;
}

gchar *
tvx_uri_get_path (const TvxUri *uri) noexcept
{
  g_return_val_if_fail (uri != nullptr, nullptr);
  // A copy the caller frees, unlike the getters that return const text.
  return uri->path ? g_strdup (uri->path->c_str ()) : nullptr;
}

gchar *
tvx_uri_get_query_string (const TvxUri *uri) noexcept
{
  g_return_val_if_fail (uri != nullptr, nullptr);
  // Returned in its escaped form; tvx_uri_get_query_value gives unescaped values.
  return uri->query ? g_strdup (uri->query->c_str ()) : nullptr;
}

const gchar *
tvx_uri_get_query_value (const TvxUri *uri, const gchar *query_key) noexcept
{
  g_return_val_if_fail (uri != nullptr, nullptr);
  g_return_val_if_fail (query_key != nullptr, nullptr);
  bool has = false;
  const std::string *v = query_value (uri, query_key, has);
  /* interned: the result stays valid as long as the caller wants */
  return v ? g_intern_string (v->c_str ()) : nullptr;
}

gboolean
tvx_uri_query_has_key (const TvxUri *uri, const gchar *query_key) noexcept
{
  g_return_val_if_fail (uri != nullptr, FALSE);
  g_return_val_if_fail (query_key != nullptr, FALSE);
  bool has = false;
  // The value is ignored: a key without '=' gives a null value but still sets has.
  query_value (uri, query_key, has);
  return has;
}

/**
 * tvx_uri_get_query_keys:
 * Returns: (transfer container) (element-type utf8)
 */
GList *
tvx_uri_get_query_keys (const TvxUri *uri) noexcept
{
  g_return_val_if_fail (uri != nullptr, nullptr);
  GList *keys = nullptr;
  if (uri->query)
    for (auto &p : query_pairs (*uri->query))
      keys = g_list_prepend (keys, const_cast<gchar *> (g_intern_string (p.first.c_str ())));
  return g_list_reverse (keys);
}

const gchar *
tvx_uri_get_fragment (const TvxUri *uri) noexcept
{
  g_return_val_if_fail (uri != nullptr, nullptr);
  return uri->fragment ? uri->fragment->c_str () : nullptr;
}

gboolean
tvx_uri_protocol_is_valid (const gchar *protocol) noexcept
{
  g_return_val_if_fail (protocol != nullptr, FALSE);
  size_t n = scheme_length (protocol);
  // The scheme has to span the whole text: "a+b" is valid, "1a", "a:" and "" are not.
  return n > 0 && protocol[n] == '\0';
}

gboolean
tvx_uri_is_valid (const gchar *uri) noexcept
{
  g_return_val_if_fail (uri != nullptr, FALSE);
  size_t n = scheme_length (uri);
  // Stricter than tvx_uri_from_string, which also takes relative references and schemes without
  // "//".
  if (n == 0 || strncmp (uri + n, "://", 3) != 0)
    return FALSE;
  TvxUri parsed;
  return parse (uri, &parsed);
}

gchar *
tvx_uri_get_protocol (const gchar *uri) noexcept
{
  g_return_val_if_fail (uri != nullptr, nullptr);
  if (!tvx_uri_is_valid (uri))
    return nullptr;
  // Copies only the scheme's bytes, in lower case.
  return g_ascii_strdown (uri, static_cast<gssize> (scheme_length (uri)));
}

gboolean
tvx_uri_has_protocol (const gchar *uri, const gchar *protocol) noexcept
{
  g_return_val_if_fail (uri != nullptr, FALSE);
  g_return_val_if_fail (protocol != nullptr, FALSE);
  if (!tvx_uri_is_valid (uri))
    return FALSE;
  size_t n = scheme_length (uri);
  // The length is compared too, so that "http" does not match a longer scheme such as "https".
  return strlen (protocol) == n && g_ascii_strncasecmp (uri, protocol, n) == 0;
}

gchar *
tvx_uri_get_location (const gchar *uri) noexcept
{
  g_return_val_if_fail (uri != nullptr, nullptr);
  if (!tvx_uri_is_valid (uri))
    return nullptr;
  std::string out;
  // Skips the scheme and "://", which tvx_uri_is_valid has just confirmed. All the rest is decoded
  // as one text, including any query or fragment; an escaped NUL gives NULL.
  if (!decode (uri + scheme_length (uri) + 3, out))
    return nullptr;
  return g_strdup (out.c_str ());
}

gchar *
tvx_uri_construct (const gchar *protocol, const gchar *location) noexcept
{
  g_return_val_if_fail (protocol != nullptr && tvx_uri_protocol_is_valid (protocol), nullptr);
  g_return_val_if_fail (location != nullptr, nullptr);
  tvx::CharPtr lower = tvx::take_str (g_ascii_strdown (protocol, -1));
  std::string s = lower.get ();
  s += "://";
  append_escaped (s, location, ":@/");
  return g_strdup (s.c_str ());
}

gchar *
tvx_filename_to_uri (const gchar *filename, GError **error) noexcept
{
  g_return_val_if_fail (filename != nullptr, nullptr);
  /* g_canonicalize_filename makes relative paths absolute from the current
   * directory and removes "." and ".." segments */
  tvx::CharPtr abs = tvx::take_str (g_canonicalize_filename (filename, nullptr));
  // g_filename_to_uri accepts absolute paths only, hence the step above. On failure it returns
  // NULL and sets error.
  return g_filename_to_uri (abs.get (), nullptr, error);
}

} // extern "C"

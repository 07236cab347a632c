/* URIs: TvxUri (scheme, userinfo, host, port, path, query, fragment) parsed
 * from and printed to text, and the text helpers elements use to pick a source
 * by scheme (tvx_uri_is_valid, _get_protocol, _get_location, tvx_filename_to_uri). */
#pragma once

#include <tvx/tvx-types.h>

G_BEGIN_DECLS

#define TVX_TYPE_URI (tvx_uri_get_type ())
/* The port of a URI that names none. */
#define TVX_URI_NO_PORT 0

typedef struct _TvxUri TvxUri;

#define TVX_URI_ERROR (tvx_uri_error_quark ())
typedef enum {
  TVX_URI_ERROR_UNSUPPORTED_PROTOCOL,
  TVX_URI_ERROR_BAD_URI,
  TVX_URI_ERROR_BAD_STATE,
  TVX_URI_ERROR_BAD_REFERENCE
} TvxURIError;

TVX_API GQuark tvx_uri_error_quark (void) TVX_NOEXCEPT;
TVX_API GType tvx_uri_get_type (void);

/* Every part is nullable; texts are given unescaped. */
TVX_API TvxUri *tvx_uri_new (const gchar *scheme, const gchar *userinfo, const gchar *host, guint port,
                             const gchar *path, const gchar *query, const gchar *fragment) TVX_NOEXCEPT;
/* "scheme://userinfo@host:port/path?query#fragment" (RFC 3986; the scheme may be
 * missing for a relative reference). NULL for a text that is not a URI: a bad
 * scheme or port, control characters, an escaped NUL. */
TVX_API TvxUri *tvx_uri_from_string (const gchar *uri) TVX_NOEXCEPT;
TVX_API TvxUri *tvx_uri_ref (TvxUri *uri) TVX_NOEXCEPT;
TVX_API void tvx_uri_unref (TvxUri *uri) TVX_NOEXCEPT;
/* (transfer full) the URI with its parts escaped again */
TVX_API gchar *tvx_uri_to_string (const TvxUri *uri) TVX_NOEXCEPT;
TVX_API gboolean tvx_uri_equal (const TvxUri *first, const TvxUri *second) TVX_NOEXCEPT;

/* (transfer none) (nullable) unescaped parts */
TVX_API const gchar *tvx_uri_get_scheme (const TvxUri *uri) TVX_NOEXCEPT;
TVX_API const gchar *tvx_uri_get_userinfo (const TvxUri *uri) TVX_NOEXCEPT;
TVX_API const gchar *tvx_uri_get_host (const TvxUri *uri) TVX_NOEXCEPT;
TVX_API guint tvx_uri_get_port (const TvxUri *uri) TVX_NOEXCEPT;
/* (transfer full) (nullable) */
TVX_API gchar *tvx_uri_get_path (const TvxUri *uri) TVX_NOEXCEPT;
/* (transfer full) (nullable): the query as written ("a=1&b=x%20y") */
TVX_API gchar *tvx_uri_get_query_string (const TvxUri *uri) TVX_NOEXCEPT;
/* (transfer none) (nullable): the unescaped value of a query key; NULL also for a key without value */
TVX_API const gchar *tvx_uri_get_query_value (const TvxUri *uri, const gchar *query_key) TVX_NOEXCEPT;
TVX_API gboolean tvx_uri_query_has_key (const TvxUri *uri, const gchar *query_key) TVX_NOEXCEPT;
/* (transfer container) (element-type utf8): the query keys in order */
TVX_API GList *tvx_uri_get_query_keys (const TvxUri *uri) TVX_NOEXCEPT;
TVX_API const gchar *tvx_uri_get_fragment (const TvxUri *uri) TVX_NOEXCEPT;

/* Text helpers. A valid URI is "protocol://..." with a protocol of a letter
 * followed by letters, digits, '+', '-' or '.'. */
TVX_API gboolean tvx_uri_is_valid (const gchar *uri) TVX_NOEXCEPT;
TVX_API gboolean tvx_uri_protocol_is_valid (const gchar *protocol) TVX_NOEXCEPT;
/* (transfer full) (nullable): the protocol in lower case */
TVX_API gchar *tvx_uri_get_protocol (const gchar *uri) TVX_NOEXCEPT;
/* The protocol compared without regard to case. */
TVX_API gboolean tvx_uri_has_protocol (const gchar *uri, const gchar *protocol) TVX_NOEXCEPT;
/* (transfer full) (nullable): what follows "://", unescaped */
TVX_API gchar *tvx_uri_get_location (const gchar *uri) TVX_NOEXCEPT;
/* (transfer full) (nullable): "protocol://location" with location escaped */
TVX_API gchar *tvx_uri_construct (const gchar *protocol, const gchar *location) TVX_NOEXCEPT;
/* (transfer full) (nullable): a file:// URI of the absolute, canonical path
 * (relative paths start from the current directory) */
TVX_API gchar *tvx_filename_to_uri (const gchar *filename, GError **error) TVX_NOEXCEPT;

G_DEFINE_AUTOPTR_CLEANUP_FUNC (TvxUri, tvx_uri_unref)

G_END_DECLS

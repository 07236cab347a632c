/* Pipeline descriptions: build a pipeline (or a bin) of elements from a text
 * such as "src num-buffers=3 ! video/x-raw,width=320 ! sink". */
#pragma once

#include <tvx/tvx-element.h>
#include <tvx/tvx-bin.h>

G_BEGIN_DECLS

#define TVX_PARSE_ERROR (tvx_parse_error_quark ())

typedef enum {
  TVX_PARSE_ERROR_SYNTAX,                 /* the text does not follow the grammar */
  TVX_PARSE_ERROR_NO_SUCH_ELEMENT,        /* no factory of that name, no URI handler */
  TVX_PARSE_ERROR_NO_SUCH_PROPERTY,       /* the element has no such property */
  TVX_PARSE_ERROR_LINK,                   /* two elements or pads could not be linked */
  TVX_PARSE_ERROR_COULD_NOT_SET_PROPERTY, /* the value does not fit the property */
  TVX_PARSE_ERROR_EMPTY_BIN,              /* "( )" or "bin.( )" with no element */
  TVX_PARSE_ERROR_EMPTY,                  /* nothing at all to build */
  TVX_PARSE_ERROR_DELAYED_LINK            /* a pad appeared later and could not be linked */
} TvxParseError;

typedef enum {
  TVX_PARSE_FLAG_NONE = 0,
  /* every error is fatal already; accepted for callers that ask for it */
  TVX_PARSE_FLAG_FATAL_ERRORS = (1 << 0),
  /* a description of a single element still gives a pipeline around it; this
   * flag is accepted and changes nothing */
  TVX_PARSE_FLAG_NO_SINGLE_ELEMENT_BINS = (1 << 1),
  /* put the elements into a plain bin instead of a pipeline */
  TVX_PARSE_FLAG_PLACE_IN_BIN = (1 << 2)
} TvxParseFlags;

#define TVX_TYPE_PARSE_CONTEXT (tvx_parse_context_get_type ())
#define TVX_TYPE_PARSE_ERROR (tvx_parse_error_get_type ())
#define TVX_TYPE_PARSE_FLAGS (tvx_parse_flags_get_type ())

/* Collects what a parse could not find (the missing element names). */
typedef struct _TvxParseContext TvxParseContext;

TVX_API GQuark tvx_parse_error_quark (void) TVX_NOEXCEPT;
TVX_API GType tvx_parse_error_get_type (void);
TVX_API GType tvx_parse_flags_get_type (void);
TVX_API GType tvx_parse_context_get_type (void);

/* (transfer full) */
TVX_API TvxParseContext *tvx_parse_context_new (void) TVX_NOEXCEPT;
TVX_API TvxParseContext *tvx_parse_context_copy (const TvxParseContext *context) TVX_NOEXCEPT;
TVX_API void tvx_parse_context_free (TvxParseContext *context) TVX_NOEXCEPT;
/* (transfer full) (nullable) the factory names or URIs that were missing,
 * NULL-terminated; NULL when none was */
TVX_API gchar **tvx_parse_context_get_missing_elements (TvxParseContext *context) TVX_NOEXCEPT;

/* (transfer floating) (nullable) a new pipeline built from `pipeline_description`;
 * NULL with `error` set when it can not be built. */
TVX_API TvxElement *tvx_parse_launch (const gchar *pipeline_description, GError **error) TVX_NOEXCEPT;
/* The same from words (as a command line gives them; each is one token, so a
 * value with spaces needs no quotes). */
TVX_API TvxElement *tvx_parse_launchv (const gchar **argv, GError **error) TVX_NOEXCEPT;
/* context (nullable): collects the missing elements */
TVX_API TvxElement *tvx_parse_launch_full (const gchar *pipeline_description, TvxParseContext *context,
                                           TvxParseFlags flags, GError **error) TVX_NOEXCEPT;
TVX_API TvxElement *tvx_parse_launchv_full (const gchar **argv, TvxParseContext *context,
                                            TvxParseFlags flags, GError **error) TVX_NOEXCEPT;
/* (transfer floating) (nullable) a bin of the description's elements; with
 * `ghost_unlinked_pads`, the first unlinked source and sink pads are ghosted
 * on the bin as "src" and "sink". */
TVX_API TvxElement *tvx_parse_bin_from_description (const gchar *bin_description,
                                                    gboolean ghost_unlinked_pads, GError **error) TVX_NOEXCEPT;
TVX_API TvxElement *tvx_parse_bin_from_description_full (const gchar *bin_description,
                                                         gboolean ghost_unlinked_pads, TvxParseContext *context,
                                                         TvxParseFlags flags, GError **error) TVX_NOEXCEPT;

G_DEFINE_AUTOPTR_CLEANUP_FUNC (TvxParseContext, tvx_parse_context_free)

G_END_DECLS

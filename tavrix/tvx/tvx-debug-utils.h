/* Graph dumps: a bin and everything in it (elements, pads, links and the caps
 * on them) as a graphviz "dot" text, written to $TVX_DEBUG_DUMP_DOT_DIR. */
#pragma once

#include <tvx/tvx-bin.h>

G_BEGIN_DECLS

/* What a dump shows besides elements, pads and links. */
typedef enum {
  TVX_DEBUG_GRAPH_SHOW_MEDIA_TYPE = (1 << 0),         /* the media type on each link */
  TVX_DEBUG_GRAPH_SHOW_CAPS_DETAILS = (1 << 1),       /* the whole caps on each link */
  TVX_DEBUG_GRAPH_SHOW_NON_DEFAULT_PARAMS = (1 << 2), /* properties not at their default */
  TVX_DEBUG_GRAPH_SHOW_STATES = (1 << 3),             /* element states, pad modes and flags */
  TVX_DEBUG_GRAPH_SHOW_ALL = ((1 << 4) - 1),
  TVX_DEBUG_GRAPH_SHOW_FULL_PARAMS = (1 << 4),        /* long property values untruncated */
  TVX_DEBUG_GRAPH_SHOW_VERBOSE = (gint) (0xffffffff)
} TvxDebugGraphDetails;

#define TVX_TYPE_DEBUG_GRAPH_DETAILS (tvx_debug_graph_details_get_type ())
TVX_API GType tvx_debug_graph_details_get_type (void);

/* (transfer full) the dot text of `bin` */
TVX_API gchar *tvx_debug_bin_to_dot_data (TvxBin *bin, TvxDebugGraphDetails details) TVX_NOEXCEPT;
/* Writes $TVX_DEBUG_DUMP_DOT_DIR/<file_name>.dot; does nothing when the
 * variable is unset or empty. */
TVX_API void tvx_debug_bin_to_dot_file (TvxBin *bin, TvxDebugGraphDetails details,
                                        const gchar *file_name) TVX_NOEXCEPT;
/* The same with the time since the library was loaded in front of the name:
 * "H.MM.SS.nnnnnnnnn-<file_name>.dot". */
TVX_API void tvx_debug_bin_to_dot_file_with_ts (TvxBin *bin, TvxDebugGraphDetails details,
                                                const gchar *file_name) TVX_NOEXCEPT;

#define TVX_DEBUG_BIN_TO_DOT_FILE(bin, details, file_name)                                  \
  tvx_debug_bin_to_dot_file ((bin), (details), (file_name))
#define TVX_DEBUG_BIN_TO_DOT_FILE_WITH_TS(bin, details, file_name)                          \
  tvx_debug_bin_to_dot_file_with_ts ((bin), (details), (file_name))

G_END_DECLS

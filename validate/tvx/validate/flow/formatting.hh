/* The text of flow logs: one line per buffer or event that passed a pad,
 * built from the data and the field filters of a flow override. The lines
 * are compared byte for byte with stored expectation files, so every
 * character here is part of a file format (docs/flow-format.md). */
#pragma once

#include <tvx/tvx-buffer.h>
#include <tvx/tvx-caps.h>
#include <tvx/tvx-event.h>
#include <tvx/tvx-segment.h>
#include <tvx/tvx-structure.h>

#include <string>
#include <string_view>
#include <vector>

G_BEGIN_DECLS

/* How buffer contents are written; 0 to 3 are GLib's checksum types. */
typedef enum {
  VALIDATE_FLOW_CHECKSUM_TYPE_RAW_HEX = -3,
  VALIDATE_FLOW_CHECKSUM_TYPE_NONE = -2,
  VALIDATE_FLOW_CHECKSUM_TYPE_AS_ID = -1,
  VALIDATE_FLOW_CHECKSUM_TYPE_MD5 = G_CHECKSUM_MD5,
  VALIDATE_FLOW_CHECKSUM_TYPE_SHA1 = G_CHECKSUM_SHA1,
  VALIDATE_FLOW_CHECKSUM_TYPE_SHA256 = G_CHECKSUM_SHA256,
  VALIDATE_FLOW_CHECKSUM_TYPE_SHA512 = G_CHECKSUM_SHA512,
} ValidateFlowChecksumType;

/* "ValidateFlowChecksumType": names NONE, AS-ID, raw-hex, MD5, SHA-1,
 * SHA-256, SHA-512; nicks none, as-id, raw-hex, md5, sha1, sha256, sha512. */
TVX_API GType validate_flow_checksum_type_get_type (void);

/* The text after "buffer: "; never NULL. logged_fields, ignored_fields
 * (nullable): the override's "logged" and "ignored" structures. */
TVX_API gchar *validate_flow_format_buffer (TvxBuffer *buffer, gint checksum_type, TvxStructure *logged_fields,
                                            TvxStructure *ignored_fields) TVX_NOEXCEPT;
/* The text after "event ", or NULL when the event is not recorded. Every
 * list is nullable (absent). */
TVX_API gchar *validate_flow_format_event (TvxEvent *event, const gchar *const *caps_properties,
                                           TvxStructure *logged_fields, TvxStructure *ignored_fields,
                                           const gchar *const *ignored_event_types,
                                           const gchar *const *logged_event_types,
                                           const gchar *const *logged_upstream_event_types) TVX_NOEXCEPT;

/* The pieces, each (transfer full). Lists are nullable (absent). */
TVX_API gchar *validate_flow_format_segment (const TvxSegment *segment, const gchar *const *logged,
                                             const gchar *const *ignored) TVX_NOEXCEPT;
TVX_API gchar *validate_flow_format_caps (const TvxCaps *caps, const gchar *const *wanted_fields,
                                          const gchar *const *ignored_fields) TVX_NOEXCEPT;
/* A copy with the kept fields sorted by name, case-insensitively. */
TVX_API TvxStructure *validate_flow_structure_cleanup (const TvxStructure *structure,
                                                       const gchar *const *wanted_fields,
                                                       const gchar *const *ignored_fields) TVX_NOEXCEPT;
/* (nullable) the nicks of the values a flags word holds, joined by spaces */
TVX_API gchar *validate_flow_get_flags_nicknames (GType type, guint flags) TVX_NOEXCEPT;
/* (transfer none) (nullable) */
TVX_API const gchar *validate_flow_get_enum_nickname (GType type, gint value) TVX_NOEXCEPT;
/* The three lines of a checkpoint, "\nCHECKPOINT: text\n\n" (text nullable). */
TVX_API gchar *validate_flow_format_checkpoint (const gchar *text) TVX_NOEXCEPT;

G_END_DECLS

namespace tvx::validate::flow {

/* The field names one filter lists for one kind of line; absent differs
 * from empty. */
struct FieldList {
  bool present = false;
  std::vector<std::string> names;

  bool contains (std::string_view name) const noexcept;
  static FieldList from_strv (const gchar *const *strv);
};

/* The logged and ignored lists of one kind of line ("buffer" or an event
 * type name). A field is used when it is logged; with no logged list, when
 * it is not ignored; with neither, always. */
struct FieldFilter {
  FieldList logged, ignored;

  bool uses (std::string_view field) const noexcept;
};

/* The lists under kind in the two structures (both nullable). A field of
 * another type than a string or a list of strings ends the process. */
FieldFilter field_filter (TvxStructure *logged_fields, TvxStructure *ignored_fields, const char *kind) noexcept;

/* Appends the buffer text to out. Without a checksum the only allocation is
 * out growing, so a reused out costs nothing per buffer. */
TVX_API void append_buffer (std::string &out, TvxBuffer *buffer, gint checksum_type,
                            const FieldFilter &filter) noexcept;

/* The time and number notations of the logs. */
void format_time (std::string &out, TvxClockTime time) noexcept;
void format_number (std::string &out, guint64 number) noexcept;

} // namespace tvx::validate::flow

/* Debug log: categories with per-category thresholds, logging macros whose
 * disabled levels cost one integer compare, log functions, terminal colours
 * and stack traces. Messages are formatted with the printf dialect of
 * tvx-info.h (%p\aA objects and records, %p\aT clock times, %p\aB segments). */
#pragma once

#include <tvx/tvx-types.h>
#include <tvx/tvx-object.h>
#include <stdarg.h>

G_BEGIN_DECLS

typedef enum {
  TVX_LEVEL_NONE = 0,
  TVX_LEVEL_ERROR = 1,
  TVX_LEVEL_WARNING = 2,
  TVX_LEVEL_FIXME = 3,
  TVX_LEVEL_INFO = 4,
  TVX_LEVEL_DEBUG = 5,
  TVX_LEVEL_LOG = 6,
  TVX_LEVEL_TRACE = 7,
  TVX_LEVEL_COUNT
} TvxDebugLevel;

/* The threshold of categories no TVX_DEBUG entry names. */
#define TVX_LEVEL_DEFAULT TVX_LEVEL_NONE

/* Colour bits of a category (tvx_debug_construct_term_color): one foreground,
 * one background, any of the format bits. */
typedef enum {
  TVX_DEBUG_FG_BLACK = 0x0000,
  TVX_DEBUG_FG_RED = 0x0001,
  TVX_DEBUG_FG_GREEN = 0x0002,
  TVX_DEBUG_FG_YELLOW = 0x0003,
  TVX_DEBUG_FG_BLUE = 0x0004,
  TVX_DEBUG_FG_MAGENTA = 0x0005,
  TVX_DEBUG_FG_CYAN = 0x0006,
  TVX_DEBUG_FG_WHITE = 0x0007,
  TVX_DEBUG_BG_BLACK = 0x0000,
  TVX_DEBUG_BG_RED = 0x0010,
  TVX_DEBUG_BG_GREEN = 0x0020,
  TVX_DEBUG_BG_YELLOW = 0x0030,
  TVX_DEBUG_BG_BLUE = 0x0040,
  TVX_DEBUG_BG_MAGENTA = 0x0050,
  TVX_DEBUG_BG_CYAN = 0x0060,
  TVX_DEBUG_BG_WHITE = 0x0070,
  TVX_DEBUG_BOLD = 0x0100,
  TVX_DEBUG_UNDERLINE = 0x0200
} TvxDebugColorFlags;

#define TVX_DEBUG_FG_MASK (0x000F)
#define TVX_DEBUG_BG_MASK (0x00F0)
#define TVX_DEBUG_FORMAT_MASK (0xFF00)

typedef enum {
  TVX_STACK_TRACE_SHOW_NONE = 0,
  /* also the addresses and offsets of each frame */
  TVX_STACK_TRACE_SHOW_FULL = (1 << 0)
} TvxStackTraceFlags;

/* A category. Fields are read by the logging macros; change them through the
 * functions below. Categories live until the process ends. */
typedef struct _TvxDebugCategory {
  gint threshold;
  guint color;
  const gchar *name;
  const gchar *description;
} TvxDebugCategory;

/* A message handed to log functions; its text is formatted on first use. */
typedef struct _TvxDebugMessage TvxDebugMessage;

/* object (nullable): the GObject the message is about */
typedef void (*TvxLogFunction) (TvxDebugCategory *category, TvxDebugLevel level, const gchar *file,
                                const gchar *function, gint line, GObject *object,
                                TvxDebugMessage *message, gpointer user_data);

/* The category used by the plain TVX_ERROR () ... macros: "default" unless a
 * file says `#define TVX_CAT_DEFAULT my_category` after including this header. */
TVX_API extern TvxDebugCategory *TVX_CAT_DEFAULT;

/* The highest threshold of any category (TVX_LEVEL_NONE while logging is off):
 * a level above it is disabled everywhere. Read by the macros only. */
TVX_API extern gint _tvx_debug_max_threshold;

/* Declaring and creating categories. */
#define TVX_DEBUG_CATEGORY(cat) TvxDebugCategory *cat = NULL
#define TVX_DEBUG_CATEGORY_EXTERN(cat) extern TvxDebugCategory *cat
#define TVX_DEBUG_CATEGORY_STATIC(cat) static TvxDebugCategory *cat = NULL
/* Creating a category whose name exists gives the existing one. */
#define TVX_DEBUG_CATEGORY_INIT(cat, name, color, description)                              \
  G_STMT_START {                                                                          \
    if ((cat) == NULL)                                                                    \
      (cat) = _tvx_debug_category_new ((name), (color), (description));                   \
  } G_STMT_END
/* Looks up a category another module created (NULL while it does not exist). */
#define TVX_DEBUG_CATEGORY_GET(cat, name)                                                   \
  G_STMT_START { (cat) = _tvx_debug_get_category (name); } G_STMT_END

/* The bare function name (not the C++ signature) for log lines. */
#define TVX_FUNCTION ((const char *) (__func__))

#define _TVX_DEBUG_LEVEL_ON(cat, level)                                                     \
  ((cat) != NULL && (gint) (level) <= __atomic_load_n (&(cat)->threshold, __ATOMIC_RELAXED))

/* The one compare of a disabled level is against _tvx_debug_max_threshold; the
 * category's own threshold is checked next, still before any call. */
#define TVX_CAT_LEVEL_LOG(cat, level, object, ...)                                          \
  G_STMT_START {                                                                          \
    if (G_UNLIKELY ((gint) (level) <= __atomic_load_n (&_tvx_debug_max_threshold, __ATOMIC_RELAXED))) { \
      TvxDebugCategory *_tvx_cat = (cat);                                                 \
      if (_TVX_DEBUG_LEVEL_ON (_tvx_cat, level))                                          \
        tvx_debug_log (_tvx_cat, (level), __FILE__, TVX_FUNCTION, __LINE__,                 \
                       (GObject *) (object), __VA_ARGS__);                                \
    }                                                                                     \
  } G_STMT_END

#define TVX_CAT_ERROR_OBJECT(cat, obj, ...) TVX_CAT_LEVEL_LOG (cat, TVX_LEVEL_ERROR, obj, __VA_ARGS__)
#define TVX_CAT_WARNING_OBJECT(cat, obj, ...) TVX_CAT_LEVEL_LOG (cat, TVX_LEVEL_WARNING, obj, __VA_ARGS__)
#define TVX_CAT_FIXME_OBJECT(cat, obj, ...) TVX_CAT_LEVEL_LOG (cat, TVX_LEVEL_FIXME, obj, __VA_ARGS__)
#define TVX_CAT_INFO_OBJECT(cat, obj, ...) TVX_CAT_LEVEL_LOG (cat, TVX_LEVEL_INFO, obj, __VA_ARGS__)
#define TVX_CAT_DEBUG_OBJECT(cat, obj, ...) TVX_CAT_LEVEL_LOG (cat, TVX_LEVEL_DEBUG, obj, __VA_ARGS__)
#define TVX_CAT_LOG_OBJECT(cat, obj, ...) TVX_CAT_LEVEL_LOG (cat, TVX_LEVEL_LOG, obj, __VA_ARGS__)
#define TVX_CAT_TRACE_OBJECT(cat, obj, ...) TVX_CAT_LEVEL_LOG (cat, TVX_LEVEL_TRACE, obj, __VA_ARGS__)

#define TVX_CAT_ERROR(cat, ...) TVX_CAT_LEVEL_LOG (cat, TVX_LEVEL_ERROR, NULL, __VA_ARGS__)
#define TVX_CAT_WARNING(cat, ...) TVX_CAT_LEVEL_LOG (cat, TVX_LEVEL_WARNING, NULL, __VA_ARGS__)
#define TVX_CAT_FIXME(cat, ...) TVX_CAT_LEVEL_LOG (cat, TVX_LEVEL_FIXME, NULL, __VA_ARGS__)
#define TVX_CAT_INFO(cat, ...) TVX_CAT_LEVEL_LOG (cat, TVX_LEVEL_INFO, NULL, __VA_ARGS__)
#define TVX_CAT_DEBUG(cat, ...) TVX_CAT_LEVEL_LOG (cat, TVX_LEVEL_DEBUG, NULL, __VA_ARGS__)
#define TVX_CAT_LOG(cat, ...) TVX_CAT_LEVEL_LOG (cat, TVX_LEVEL_LOG, NULL, __VA_ARGS__)
#define TVX_CAT_TRACE(cat, ...) TVX_CAT_LEVEL_LOG (cat, TVX_LEVEL_TRACE, NULL, __VA_ARGS__)

#define TVX_ERROR_OBJECT(obj, ...) TVX_CAT_ERROR_OBJECT (TVX_CAT_DEFAULT, obj, __VA_ARGS__)
#define TVX_WARNING_OBJECT(obj, ...) TVX_CAT_WARNING_OBJECT (TVX_CAT_DEFAULT, obj, __VA_ARGS__)
#define TVX_FIXME_OBJECT(obj, ...) TVX_CAT_FIXME_OBJECT (TVX_CAT_DEFAULT, obj, __VA_ARGS__)
#define TVX_INFO_OBJECT(obj, ...) TVX_CAT_INFO_OBJECT (TVX_CAT_DEFAULT, obj, __VA_ARGS__)
#define TVX_DEBUG_OBJECT(obj, ...) TVX_CAT_DEBUG_OBJECT (TVX_CAT_DEFAULT, obj, __VA_ARGS__)
#define TVX_LOG_OBJECT(obj, ...) TVX_CAT_LOG_OBJECT (TVX_CAT_DEFAULT, obj, __VA_ARGS__)
#define TVX_TRACE_OBJECT(obj, ...) TVX_CAT_TRACE_OBJECT (TVX_CAT_DEFAULT, obj, __VA_ARGS__)

#define TVX_ERROR(...) TVX_CAT_ERROR (TVX_CAT_DEFAULT, __VA_ARGS__)
#define TVX_WARNING(...) TVX_CAT_WARNING (TVX_CAT_DEFAULT, __VA_ARGS__)
#define TVX_FIXME(...) TVX_CAT_FIXME (TVX_CAT_DEFAULT, __VA_ARGS__)
#define TVX_INFO(...) TVX_CAT_INFO (TVX_CAT_DEFAULT, __VA_ARGS__)
#define TVX_DEBUG(...) TVX_CAT_DEBUG (TVX_CAT_DEFAULT, __VA_ARGS__)
#define TVX_LOG(...) TVX_CAT_LOG (TVX_CAT_DEFAULT, __VA_ARGS__)
#define TVX_TRACE(...) TVX_CAT_TRACE (TVX_CAT_DEFAULT, __VA_ARGS__)

/* Whether a message of this level would be logged on the category. */
#define TVX_DEBUG_CATEGORY_LEVEL_ENABLED(cat, level) _TVX_DEBUG_LEVEL_ON (cat, level)

/* "%s:%s" arguments naming a pad (any TvxObject) and its parent ('' for none).
 * Reads the names without the object locks, as a log line may. */
#define TVX_DEBUG_PAD_NAME(pad)                                                             \
  (TVX_OBJECT_PARENT (pad) != NULL && TVX_OBJECT_NAME (TVX_OBJECT_PARENT (pad)) != NULL    \
       ? TVX_OBJECT_NAME (TVX_OBJECT_PARENT (pad))                                         \
       : "''"),                                                                            \
      (TVX_OBJECT_NAME (pad) != NULL ? TVX_OBJECT_NAME (pad) : "''")

/* Function pointers with names for log lines and graph dumps:
 * tvx_pad_set_chain_function (pad, TVX_DEBUG_FUNCPTR (my_chain)) remembers
 * "my_chain"; TVX_DEBUG_FUNCPTR_NAME (ptr) gives it back (else the symbol name
 * from the dynamic linker, else the address). */
typedef void (*TvxDebugFuncPtr) (void);
#define TVX_DEBUG_FUNCPTR(ptr) (_tvx_debug_register_funcptr ((TvxDebugFuncPtr) (ptr), #ptr), (ptr))
#define TVX_DEBUG_FUNCPTR_NAME(ptr) _tvx_debug_nameof_funcptr ((TvxDebugFuncPtr) (ptr))
TVX_API void _tvx_debug_register_funcptr (TvxDebugFuncPtr func, const gchar *ptrname) TVX_NOEXCEPT;
/* (transfer none): valid for the life of the process */
TVX_API const gchar *_tvx_debug_nameof_funcptr (TvxDebugFuncPtr func) TVX_NOEXCEPT;

/* Categories. (transfer none) results; categories are never freed. */
TVX_API TvxDebugCategory *_tvx_debug_category_new (const gchar *name, guint color,
                                                   const gchar *description) TVX_NOEXCEPT;
TVX_API TvxDebugCategory *_tvx_debug_get_category (const gchar *name) TVX_NOEXCEPT;
TVX_API const gchar *tvx_debug_category_get_name (TvxDebugCategory *category) TVX_NOEXCEPT;
TVX_API guint tvx_debug_category_get_color (TvxDebugCategory *category) TVX_NOEXCEPT;
TVX_API const gchar *tvx_debug_category_get_description (TvxDebugCategory *category) TVX_NOEXCEPT;
TVX_API TvxDebugLevel tvx_debug_category_get_threshold (TvxDebugCategory *category) TVX_NOEXCEPT;
/* Sets this category alone until the next threshold change re-applies the patterns. */
TVX_API void tvx_debug_category_set_threshold (TvxDebugCategory *category, TvxDebugLevel level) TVX_NOEXCEPT;
/* Back to what the default threshold and the patterns give. */
TVX_API void tvx_debug_category_reset_threshold (TvxDebugCategory *category) TVX_NOEXCEPT;
/* (transfer container) (element-type TvxDebugCategory): every category, by name */
TVX_API GSList *tvx_debug_get_all_categories (void) TVX_NOEXCEPT;

/* Thresholds. */
/* "ERROR", "WARN", "FIXME", "INFO", "DEBUG", "LOG", "TRACE"; "NONE" for 0, "UNKNOWN" else */
TVX_API const gchar *tvx_debug_level_get_name (TvxDebugLevel level) TVX_NOEXCEPT;
TVX_API void tvx_debug_set_default_threshold (TvxDebugLevel level) TVX_NOEXCEPT;
TVX_API TvxDebugLevel tvx_debug_get_default_threshold (void) TVX_NOEXCEPT;
/* name: a glob pattern (* and ?) on category names; later settings win. */
TVX_API void tvx_debug_set_threshold_for_name (const gchar *name, TvxDebugLevel level) TVX_NOEXCEPT;
TVX_API void tvx_debug_unset_threshold_for_name (const gchar *name) TVX_NOEXCEPT;
/* "*:3,validate*:DEBUG,5": comma-separated "pattern:level" entries, or a bare level
 * for the default threshold; levels by name (any case) or number. reset: forget
 * every earlier pattern and the default threshold first. Bad entries are skipped. */
TVX_API void tvx_debug_set_threshold_from_string (const gchar *list, gboolean reset) TVX_NOEXCEPT;

/* Logging on or off as a whole (on by default). */
TVX_API void tvx_debug_set_active (gboolean active) TVX_NOEXCEPT;
TVX_API gboolean tvx_debug_is_active (void) TVX_NOEXCEPT;

/* Logging itself; callers normally use the macros. object (nullable): a GObject. */
TVX_API void tvx_debug_log (TvxDebugCategory *category, TvxDebugLevel level, const gchar *file,
                            const gchar *function, gint line, GObject *object, const gchar *format,
                            ...) TVX_NOEXCEPT G_GNUC_PRINTF (7, 8);
TVX_API void tvx_debug_log_valist (TvxDebugCategory *category, TvxDebugLevel level, const gchar *file,
                                   const gchar *function, gint line, GObject *object,
                                   const gchar *format, va_list args) TVX_NOEXCEPT G_GNUC_PRINTF (7, 0);
/* The message already formatted. */
TVX_API void tvx_debug_log_literal (TvxDebugCategory *category, TvxDebugLevel level, const gchar *file,
                                    const gchar *function, gint line, GObject *object,
                                    const gchar *message_string) TVX_NOEXCEPT;
/* (transfer none): the formatted text, valid while the log function runs */
TVX_API const gchar *tvx_debug_message_get (TvxDebugMessage *message) TVX_NOEXCEPT;

/* Log functions. The default one (tvx_debug_log_default) is installed first and
 * writes to stderr, or to the file named by TVX_DEBUG_FILE ("-" for stdout).
 * Log functions are called without any lock of the debug log held, and must be
 * thread-safe. */
TVX_API void tvx_debug_add_log_function (TvxLogFunction func, gpointer user_data,
                                         GDestroyNotify notify) TVX_NOEXCEPT;
/* Removes every entry of func (NULL: the default one); returns how many. */
TVX_API guint tvx_debug_remove_log_function (TvxLogFunction func) TVX_NOEXCEPT;
TVX_API guint tvx_debug_remove_log_function_by_data (gpointer data) TVX_NOEXCEPT;
/* user_data (nullable): a FILE * to write to instead of the configured output */
TVX_API void tvx_debug_log_default (TvxDebugCategory *category, TvxDebugLevel level, const gchar *file,
                                    const gchar *function, gint line, GObject *object,
                                    TvxDebugMessage *message, gpointer user_data) TVX_NOEXCEPT;
/* Forwards to GLib: g_log on domain "Tavrix" (ERROR and WARNING as warnings,
 * FIXME and INFO as info, the rest as debug). Not installed by default. */
TVX_API void tvx_debug_log_to_glib (TvxDebugCategory *category, TvxDebugLevel level, const gchar *file,
                                    const gchar *function, gint line, GObject *object,
                                    TvxDebugMessage *message, gpointer user_data) TVX_NOEXCEPT;
/* The line tvx_debug_log_default writes, without colours and without the final newline. */
TVX_API gchar *tvx_debug_log_get_line (TvxDebugCategory *category, TvxDebugLevel level, const gchar *file,
                                       const gchar *function, gint line, GObject *object,
                                       TvxDebugMessage *message) TVX_NOEXCEPT;

/* Colours of the default log function: on unless TVX_DEBUG_NO_COLOR is set or the
 * output is not a terminal. */
TVX_API void tvx_debug_set_colored (gboolean colored) TVX_NOEXCEPT;
TVX_API gboolean tvx_debug_is_colored (void) TVX_NOEXCEPT;
/* (transfer full): the terminal escape for TvxDebugColorFlags, "\033[00m" for none */
TVX_API gchar *tvx_debug_construct_term_color (guint colorinfo) TVX_NOEXCEPT;

/* (transfer full) (nullable): the current thread's stack, one frame a line; NULL
 * when no trace can be obtained. */
TVX_API gchar *tvx_debug_get_stack_trace (TvxStackTraceFlags flags) TVX_NOEXCEPT;
/* Prints tvx_debug_get_stack_trace (TVX_STACK_TRACE_SHOW_FULL) to stderr. */
TVX_API void tvx_debug_print_stack_trace (void) TVX_NOEXCEPT;

G_END_DECLS

/* Debug log: the category table, thresholds from TVX_DEBUG and the threshold
 * functions, dispatch to log functions, the default log function (stderr or
 * TVX_DEBUG_FILE, with colours), GLib forwarding and stack traces.
 * Lock order: the state lock, then nothing; log functions run with no lock held
 * on a snapshot of the function list; the output lock only guards the FILE. */
#include "tvx-debug.h"
#include "tvx-info-private.hh"
#include "tvx-object.h"
#include "tvx-private.hh"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace {

// Decides which log calls get through and delivers them. tvx_debug_log and its variants check the
// category's level, wrap the arguments in a TvxDebugMessage and pass it to the functions in a
// snapshot of the list; the text is formatted only when one of them asks for it. Categories,
// patterns and the default level live in one DebugState, and changing them recomputes the category
// thresholds and the global _tvx_debug_max_threshold. debug_init takes the output file, colours
// and levels from the environment, and debug_deinit puts the output back to stderr.
TvxDebugCategory default_category = { TVX_LEVEL_DEFAULT, 0, "default", "default category for logging" };

/* Glob match on bytes: '*' any run, '?' any one byte. Our own rather than
 * GPatternSpec, which aborts on text that is not UTF-8 (TVX_DEBUG comes from
 * the environment). */
bool
glob_match (const char *pattern, const char *name) noexcept
{
  // Only the last star needs remembering: star is its place in the pattern and resume is where the
  // text after it was last tried.
  const char *star = nullptr, *resume = nullptr;
  while (*name) {
    if (*pattern == '*') {
      star = pattern++;
      resume = name;
    } else if (*pattern == '?' || *pattern == *name) {
      pattern++;
      name++;
    } else if (star) {
      // A mismatch after a star lets the star swallow one more byte and tries again. With "*ab" on
      // "aab", 'b' fails against the second 'a', so name goes back to index 1 and "ab" then
      // matches.
      pattern = star + 1;
      name = ++resume;
    } else {
      return false;
    }
  }
  // The name is used up, so what is left of the pattern may only be stars, which match an empty
  // run. "tvx*" therefore matches "tvx", while "tvx?" does not.
  while (*pattern == '*')
    pattern++;
  return *pattern == '\0';
}

struct Pattern {
  std::string text;
  int level;
};

/* A log function; the notify runs once no snapshot holds the entry any more, so
 * a function being removed never sees its data freed while it runs. */
struct LogEntry {
  TvxLogFunction func;
  gpointer data;
  GDestroyNotify notify;
  LogEntry (TvxLogFunction f, gpointer d, GDestroyNotify n) noexcept : func (f), data (d), notify (n) {}
  // A copy would run the notify a second time on the same data, so entries are shared through
  // shared_ptr instead.
  LogEntry (const LogEntry &) = delete;
  LogEntry &operator= (const LogEntry &) = delete;
  ~LogEntry ()
  {
    if (notify)
      notify (data);
  }
};
using LogList = std::vector<std::shared_ptr<LogEntry>>;

// Two separate locks, so writing a line to the output never blocks threshold changes. The
// threshold inside each category is written under lock but read without it, which is why those
// accesses are atomic.
struct DebugState {
  std::mutex lock;
  std::vector<TvxDebugCategory *> categories;  // under lock
  std::vector<Pattern> patterns;               // under lock, in the order they were set
  int default_threshold = TVX_LEVEL_DEFAULT;   // under lock
  bool active = true;                          // under lock
  std::shared_ptr<const LogList> log_functions;  // under lock; replaced, never changed

  std::mutex output_lock;
  FILE *output = stderr;  // under output_lock
  bool output_owned = false;  // under output_lock

  std::atomic<int> colored{ -1 };  // -1: decide from the output
  // The zero point of the times in log lines: the moment state() was first called.
  gint64 start_time = g_get_monotonic_time ();
};

DebugState &
state () noexcept
{
  /* never destroyed: categories and log calls may come from static destructors */
  static DebugState *s = [] () noexcept {
    auto *st = new DebugState ();
    // The built-in category is listed from the start, so patterns and the default level reach it
    // like one made at run time.
    st->categories.push_back (&default_category);
    auto list = std::make_shared<LogList> ();
    // Null data makes tvx_debug_log_default write to the current output rather than to a fixed
    // FILE.
    list->push_back (std::make_shared<LogEntry> (tvx_debug_log_default, nullptr, nullptr));
    st->log_functions = std::move (list);
    return st;
  }();
  return *s;
}

// The last matching pattern wins and the default level applies when none matches. With "*" at 2
// followed by "tvx-bin" at 6, "tvx-bin" gets 6; set in the opposite order it gets 2. The caller
// holds st.lock.
int
level_for_name_locked (DebugState &st, const char *name) noexcept
{
  int level = st.default_threshold;
  for (const auto &p : st.patterns)
    if (glob_match (p.text.c_str (), name))
      level = p.level;
  return level;
}

void
update_max_threshold_locked (DebugState &st) noexcept
{
  // While logging is inactive the bound is NONE but the category thresholds keep their values, so
  // switching it on again needs only this recomputation.
  int max = TVX_LEVEL_NONE;
  if (st.active) {
    for (auto *cat : st.categories)
      max = std::max (max, __atomic_load_n (&cat->threshold, __ATOMIC_RELAXED));
    /* categories made on first use inside a log statement do not exist yet when their
     * pattern is set: the patterns and the default must lift the bound too */
    for (auto &p : st.patterns)
      max = std::max (max, (int) p.level);
    max = std::max (max, st.default_threshold);
  }
  __atomic_store_n (&_tvx_debug_max_threshold, max, __ATOMIC_RELAXED);
}

/* only: when set, just the categories this pattern matches */
void
apply_thresholds_locked (DebugState &st, const char *only) noexcept
{
  // Each category touched here is computed afresh from patterns and default, which overwrites a
  // level set directly with tvx_debug_category_set_threshold.
  for (auto *cat : st.categories)
    if (!only || glob_match (only, cat->name))
      __atomic_store_n (&cat->threshold, level_for_name_locked (st, cat->name), __ATOMIC_RELAXED);
  update_max_threshold_locked (st);
}

// Compares the pattern text itself and does no glob matching: removing "a*" leaves a pattern "ab"
// in place.
void
remove_pattern_locked (DebugState &st, const char *text) noexcept
{
  auto it = std::remove_if (st.patterns.begin (), st.patterns.end (),
                            [text] (const Pattern &p) { return p.text == text; });
  // remove_if keeps the remaining patterns in their order, which level_for_name_locked relies on
  // to pick the winner.
  st.patterns.erase (it, st.patterns.end ());
}

void
add_pattern_locked (DebugState &st, const char *text, int level) noexcept
{
  /* setting a pattern again moves it last, so that it wins */
  remove_pattern_locked (st, text);
  st.patterns.push_back (Pattern{ text, level });
}

/* A level by name (any case) or number; -1 when it is neither. */
int
parse_level (const char *text) noexcept
{
  // The index in this table is the returned level, so the order must follow the TvxDebugLevel
  // values.
  static const char *const names[] = { "none", "error", "warning", "fixme", "info", "debug", "log", "trace" };
  if (!*text)
    return -1;
  if (g_ascii_isdigit (*text)) {
    guint64 v = 0;
    // The whole text must be a number: "5x" fails, and so does one above G_MAXINT.
    if (!g_ascii_string_to_unsigned (text, 10, 0, G_MAXINT, &v, nullptr))
      return -1;
    // Numbers past the highest level are lowered to it, so "99" means TRACE.
    return static_cast<int> (MIN (v, static_cast<guint64> (TVX_LEVEL_TRACE)));
  }
  for (int i = 0; i < static_cast<int> (G_N_ELEMENTS (names)); i++)
    if (g_ascii_strcasecmp (text, names[i]) == 0)
      return i;
  if (g_ascii_strcasecmp (text, "warn") == 0)
    return TVX_LEVEL_WARNING;
  return -1;
}

// Copies the pointer under the lock and lets the caller walk the list without it. The copy keeps
// the list and its entries alive even if they are replaced meanwhile.
std::shared_ptr<const LogList>
log_functions_snapshot () noexcept
{
  auto &st = state ();
  std::scoped_lock guard (st.lock);
  return st.log_functions;
}

bool
output_is_colored (FILE *out) noexcept
{
  int c = state ().colored.load (std::memory_order_relaxed);
  if (c >= 0)
    return c != 0;
  // With no explicit choice the terminal check is made anew for the given stream, so a FILE passed
  // as user data is judged by itself.
  return isatty (fileno (out));
}

guint
level_color (TvxDebugLevel level) noexcept
{
  switch (level) {
  case TVX_LEVEL_ERROR:
    return TVX_DEBUG_FG_RED | TVX_DEBUG_BOLD;
  case TVX_LEVEL_WARNING:
    return TVX_DEBUG_FG_YELLOW | TVX_DEBUG_BOLD;
  case TVX_LEVEL_FIXME:
    return TVX_DEBUG_FG_MAGENTA | TVX_DEBUG_BOLD;
  case TVX_LEVEL_INFO:
    return TVX_DEBUG_FG_GREEN | TVX_DEBUG_BOLD;
  case TVX_LEVEL_DEBUG:
    return TVX_DEBUG_FG_CYAN | TVX_DEBUG_BOLD;
  case TVX_LEVEL_LOG:
    return TVX_DEBUG_FG_WHITE;
  case TVX_LEVEL_TRACE:
    return TVX_DEBUG_FG_BLUE;
  // NONE and values outside the enum get 0, for which tvx_debug_construct_term_color gives a plain
  // reset.
  default:
    return 0;
  }
}

/* The pieces of a log line, shared by the plain and the coloured layout. */
struct LineParts {
  char time[48];
  char pid[16];
  char thread[24];
  std::string location;  // file:line:function:object
};

LineParts
line_parts (const char *file, const char *function, gint line, GObject *object) noexcept
{
  LineParts parts;
  // The monotonic clock counts microseconds and TvxClockTime nanoseconds, so 1500 elapsed
  // microseconds become 1500000.
  TvxClockTime elapsed = static_cast<TvxClockTime> (g_get_monotonic_time () - state ().start_time) * 1000;
  snprintf (parts.time, sizeof parts.time, "%" TVX_TIME_FORMAT, TVX_TIME_ARGS (elapsed));
  snprintf (parts.pid, sizeof parts.pid, "%5d", static_cast<int> (getpid ()));
  snprintf (parts.thread, sizeof parts.thread, "%14p", static_cast<void *> (g_thread_self ()));
  /* the base name keeps lines short; file names are unique in the tree */
  const char *base = file ? strrchr (file, '/') : nullptr;
  // "src/tvx-bin.cpp" is cut to "tvx-bin.cpp"; a name without a slash, or a null one, goes through
  // str_or_null.
  parts.location = base ? base + 1 : tvx::str_or_null (file);
  parts.location += ':';
  parts.location += std::to_string (line);
  parts.location += ':';
  parts.location += tvx::str_or_null (function);
  parts.location += ':';
  // Without an object the location simply ends in its colon, so the number of fields stays the
  // same.
  if (object)
    tvx::info_append_object (parts.location, object);
  return parts;
}

// Lays out the same fields in the same order as colored_line, so a change to one layout belongs in
// the other as well.
std::string
plain_line (TvxDebugCategory *category, TvxDebugLevel level, const LineParts &parts, const char *text) noexcept
{
  char head[64];
  // The widths keep columns aligned: the level is padded on the right and the category on the
  // left. Output is limited to 63 characters, so a very long category name is cut, while location
  // and text are appended without a limit.
  snprintf (head, sizeof head, " %-5s %20s ", tvx_debug_level_get_name (level), category->name);
  std::string s = parts.time;
  s += ' ';
  s += parts.pid;
  s += ' ';
  s += parts.thread;
  s += head;
  s += parts.location;
  s += ' ';
  s += text;
  return s;
}

std::string
color_code (guint info) noexcept
{
  tvx::CharPtr c = tvx::take_str (tvx_debug_construct_term_color (info));
  return c.get ();
}

std::string
colored_line (TvxDebugCategory *category, TvxDebugLevel level, const LineParts &parts, const char *text) noexcept
{
  static const char reset[] = "\033[00m";
  char buf[64];
  std::string s = parts.time;
  s += ' ';
  s += color_code (TVX_DEBUG_FG_MAGENTA);
  s += parts.pid;
  s += reset;
  s += ' ';
  s += parts.thread;
  s += ' ';
  s += color_code (level_color (level));
  // The level is padded on its own and not together with the colour codes, whose characters would
  // otherwise count towards the width.
  snprintf (buf, sizeof buf, "%-5s", tvx_debug_level_get_name (level));
  s += buf;
  s += reset;
  s += ' ';
  s += color_code (category->color);
  snprintf (buf, sizeof buf, "%20s", category->name);
  s += buf;
  s += reset;
  s += ' ';
  s += parts.location;
  s += ' ';
  s += text;
  return s;
}

// Passes one message object to the functions in turn, so the text is formatted at most once
// however many ask for it. As no lock is held, a log function may itself add or remove log
// functions; such a change takes effect from the next dispatch.
void
dispatch (TvxDebugCategory *category, TvxDebugLevel level, const char *file, const char *function,
          gint line, GObject *object, TvxDebugMessage *message) noexcept
{
  auto functions = log_functions_snapshot ();
  for (const auto &entry : *functions)
    entry->func (category, level, file, function, line, object, message, entry->data);
}

/* Names of function pointers; entries are never removed, so the returned
 * (interned) texts stay valid. */
struct FuncNames {
  std::mutex lock;
  std::unordered_map<TvxDebugFuncPtr, const char *> names;  // under lock
};

// The table is never destroyed, so names can still be looked up from static destructors.
FuncNames &
func_names () noexcept
{
  static FuncNames *f = new FuncNames ();
  return *f;
}

} // namespace

// Either literal is set, or format and args are. args points to a va_list on the stack of
// tvx_debug_log_valist, so the message is valid only during the dispatch and a log function must
// copy the text it wants to keep.
struct _TvxDebugMessage {
  const char *format;
  va_list *args;
  const char *literal;
  bool formatted;
  std::string text;
};

extern "C" {

TvxDebugCategory *TVX_CAT_DEFAULT = &default_category;
// An upper bound over category thresholds, patterns and the default level, rewritten by
// update_max_threshold_locked whenever one of them changes.
gint _tvx_debug_max_threshold = TVX_LEVEL_NONE;

TvxDebugCategory *
_tvx_debug_category_new (const gchar *name, guint color, const gchar *description) noexcept
{
  g_return_val_if_fail (name != nullptr, nullptr);
  auto &st = state ();
  std::scoped_lock guard (st.lock);
  // A known name returns the existing category, whose first colour and description stay. Search
  // and insertion share one lock, so two threads creating the same name get the same pointer.
  for (auto *cat : st.categories)
    if (strcmp (cat->name, name) == 0)
      return cat;
  auto *cat = g_new0 (TvxDebugCategory, 1);
  // Name and description are copied, so the caller's strings need not outlive the call.
  cat->name = g_strdup (name);
  cat->color = color;
  cat->description = g_strdup (description ? description : "no description");
  // Picks up a pattern that was set before the category existed, for example from TVX_DEBUG.
  cat->threshold = level_for_name_locked (st, name);
  st.categories.push_back (cat);
  update_max_threshold_locked (st);
  return cat;
}

// Only looks up and never creates; an unknown name gives null.
TvxDebugCategory *
_tvx_debug_get_category (const gchar *name) noexcept
{
  g_return_val_if_fail (name != nullptr, nullptr);
  auto &st = state ();
  std::scoped_lock guard (st.lock);
  for (auto *cat : st.categories)
    if (strcmp (cat->name, name) == 0)
      return cat;
  return nullptr;
}

const gchar *
tvx_debug_category_get_name (TvxDebugCategory *category) noexcept
{
  g_return_val_if_fail (category != nullptr, nullptr);
  return category->name;
}

guint
tvx_debug_category_get_color (TvxDebugCategory *category) noexcept
{
  g_return_val_if_fail (category != nullptr, 0);
  return category->color;
}

const gchar *
tvx_debug_category_get_description (TvxDebugCategory *category) noexcept
{
  g_return_val_if_fail (category != nullptr, nullptr);
  return category->description;
}

TvxDebugLevel
tvx_debug_category_get_threshold (TvxDebugCategory *category) noexcept
{
  g_return_val_if_fail (category != nullptr, TVX_LEVEL_NONE);
  return static_cast<TvxDebugLevel> (__atomic_load_n (&category->threshold, __ATOMIC_RELAXED));
}

// The level lasts until a later change recomputes this category, such as a matching pattern or a
// new default. tvx_debug_category_reset_threshold goes back to the computed level at once.
void
tvx_debug_category_set_threshold (TvxDebugCategory *category, TvxDebugLevel level) noexcept
{
  g_return_if_fail (category != nullptr);
  g_return_if_fail (level >= TVX_LEVEL_NONE && level < TVX_LEVEL_COUNT);
  auto &st = state ();
  std::scoped_lock guard (st.lock);
  __atomic_store_n (&category->threshold, static_cast<int> (level), __ATOMIC_RELAXED);
  // Lowering one category need not lower the bound, since other categories, patterns or the
  // default may still hold it up.
  update_max_threshold_locked (st);
}

void
tvx_debug_category_reset_threshold (TvxDebugCategory *category) noexcept
{
  g_return_if_fail (category != nullptr);
  auto &st = state ();
  std::scoped_lock guard (st.lock);
  __atomic_store_n (&category->threshold, level_for_name_locked (st, category->name), __ATOMIC_RELAXED);
  update_max_threshold_locked (st);
}

/**
 * tvx_debug_get_all_categories:
 * Returns: (transfer container) (element-type TvxDebugCategory)
 */
GSList *
tvx_debug_get_all_categories (void) noexcept
{
  auto &st = state ();
  std::vector<TvxDebugCategory *> cats;
  {
    std::scoped_lock guard (st.lock);
    // Only the pointers are copied under the lock; sorting can run outside it because names do not
    // change after creation.
    cats = st.categories;
  }
  std::sort (cats.begin (), cats.end (),
             [] (TvxDebugCategory *a, TvxDebugCategory *b) { return strcmp (a->name, b->name) < 0; });
  GSList *list = nullptr;
  // Walking backwards while prepending gives ascending order without searching for the end of the
  // list on each step.
  for (auto it = cats.rbegin (); it != cats.rend (); ++it)
    list = g_slist_prepend (list, *it);
  return list;
}

// The fixed texts are at most five characters for real levels, which fits the level column of a
// log line.
const gchar *
tvx_debug_level_get_name (TvxDebugLevel level) noexcept
{
  switch (level) {
  case TVX_LEVEL_NONE:
    return "NONE";
  case TVX_LEVEL_ERROR:
    return "ERROR";
  case TVX_LEVEL_WARNING:
    return "WARN";
  case TVX_LEVEL_FIXME:
    return "FIXME";
  case TVX_LEVEL_INFO:
    return "INFO";
  case TVX_LEVEL_DEBUG:
    return "DEBUG";
  case TVX_LEVEL_LOG:
    return "LOG";
  case TVX_LEVEL_TRACE:
    return "TRACE";
  default:
    return "UNKNOWN";
  }
}

void
tvx_debug_set_default_threshold (TvxDebugLevel level) noexcept
{
  g_return_if_fail (level >= TVX_LEVEL_NONE && level < TVX_LEVEL_COUNT);
  auto &st = state ();
  std::scoped_lock guard (st.lock);
  st.default_threshold = level;
  // Goes over the whole category list, but a category matched by a pattern still gets the
  // pattern's level.
  apply_thresholds_locked (st, nullptr);
}

TvxDebugLevel
tvx_debug_get_default_threshold (void) noexcept
{
  auto &st = state ();
  std::scoped_lock guard (st.lock);
  return static_cast<TvxDebugLevel> (st.default_threshold);
}

void
tvx_debug_set_threshold_for_name (const gchar *name, TvxDebugLevel level) noexcept
{
  g_return_if_fail (name != nullptr);
  g_return_if_fail (level >= TVX_LEVEL_NONE && level < TVX_LEVEL_COUNT);
  auto &st = state ();
  std::scoped_lock guard (st.lock);
  add_pattern_locked (st, name, level);
  // Only categories the new pattern matches can have changed, so the rest keep levels that were
  // set directly.
  apply_thresholds_locked (st, name);
}

void
tvx_debug_unset_threshold_for_name (const gchar *name) noexcept
{
  g_return_if_fail (name != nullptr);
  auto &st = state ();
  std::scoped_lock guard (st.lock);
  remove_pattern_locked (st, name);
  // The categories that the removed pattern matched fall back to another matching pattern, or else
  // to the default level.
  apply_thresholds_locked (st, name);
}

// Takes entries separated by commas: "3,tvx-*:5" sets the default to 3 and a pattern "tvx-*" to 5.
// Entries are handled left to right, so a later one wins, and those with an unreadable level or an
// empty pattern are skipped. Without reset they are added to what was set before.
void
tvx_debug_set_threshold_from_string (const gchar *list, gboolean reset) noexcept
{
  g_return_if_fail (list != nullptr);
  auto &st = state ();
  tvx::StrvPtr entries (g_strsplit (list, ",", -1));
  std::scoped_lock guard (st.lock);
  if (reset) {
    st.patterns.clear ();
    st.default_threshold = TVX_LEVEL_DEFAULT;
  }
  for (char **e = entries.get (); *e; e++) {
    char *entry = g_strstrip (*e);
    if (!*entry)
      continue;
    // Splits at the last colon, so a pattern may contain colons itself: "a:b:4" is the pattern
    // "a:b" at level 4.
    char *colon = strrchr (entry, ':');
    if (!colon) {
      int level = parse_level (entry);
      if (level >= 0)
        st.default_threshold = level;
      continue;
    }
    *colon = '\0';
    // The string now ends where the colon was, so stripping the pattern does not move the level
    // text behind it.
    char *pattern = g_strstrip (entry);
    int level = parse_level (g_strstrip (colon + 1));
    if (level >= 0 && *pattern)
      add_pattern_locked (st, pattern, level);
  }
  // Categories are recomputed once after the whole list is read, still under the same lock, so no
  // other caller can change patterns halfway through.
  apply_thresholds_locked (st, nullptr);
}

void
tvx_debug_set_active (gboolean active) noexcept
{
  auto &st = state ();
  std::scoped_lock guard (st.lock);
  st.active = active != FALSE;
  update_max_threshold_locked (st);
}

gboolean
tvx_debug_is_active (void) noexcept
{
  auto &st = state ();
  std::scoped_lock guard (st.lock);
  return st.active;
}

void
tvx_debug_log (TvxDebugCategory *category, TvxDebugLevel level, const gchar *file, const gchar *function,
               gint line, GObject *object, const gchar *format, ...) noexcept
{
  va_list args;
  va_start (args, format);
  tvx_debug_log_valist (category, level, file, function, line, object, format, args);
  va_end (args);
}

void
tvx_debug_log_valist (TvxDebugCategory *category, TvxDebugLevel level, const gchar *file,
                      const gchar *function, gint line, GObject *object, const gchar *format,
                      va_list args) noexcept
{
  g_return_if_fail (category != nullptr);
  g_return_if_fail (format != nullptr);
  if (!TVX_DEBUG_CATEGORY_LEVEL_ENABLED (category, level))
    return;
  va_list copy;
  // The message needs the address of a real va_list. Where va_list is an array type, the args
  // parameter is only a pointer, so its address would have the wrong type; the copy also leaves
  // the caller's args untouched.
  va_copy (copy, args);
  TvxDebugMessage message{ format, &copy, nullptr, false, {} };
  dispatch (category, level, file, function, line, object, &message);
  va_end (copy);
}

void
tvx_debug_log_literal (TvxDebugCategory *category, TvxDebugLevel level, const gchar *file,
                       const gchar *function, gint line, GObject *object, const gchar *message_string) noexcept
{
  g_return_if_fail (category != nullptr);
  g_return_if_fail (message_string != nullptr);
  if (!TVX_DEBUG_CATEGORY_LEVEL_ENABLED (category, level))
    return;
  // Marked as formatted with the text given as it is, so percent signs in it are not interpreted.
  TvxDebugMessage message{ nullptr, nullptr, message_string, true, {} };
  dispatch (category, level, file, function, line, object, &message);
}

// Formats on the first request and returns the stored text afterwards. The pointer belongs to the
// message, or to the caller's literal, and must not be freed.
const gchar *
tvx_debug_message_get (TvxDebugMessage *message) noexcept
{
  g_return_val_if_fail (message != nullptr, nullptr);
  if (message->literal)
    return message->literal;
  if (!message->formatted) {
    // Set before formatting because the arguments can be walked only once; a failed attempt is not
    // repeated either.
    message->formatted = true;
    if (!tvx::info_format (message->text, message->format, *message->args))
      message->text = message->format;  // a bad format is shown as it was written
  }
  return message->text.c_str ();
}

void
tvx_debug_add_log_function (TvxLogFunction func, gpointer user_data, GDestroyNotify notify) noexcept
{
  g_return_if_fail (func != nullptr);
  auto &st = state ();
  auto entry = std::make_shared<LogEntry> (func, user_data, notify);
  std::scoped_lock guard (st.lock);
  // Changes go into a fresh list, since a dispatch may be walking the old one without a lock. The
  // old entries are all in the new list too, so dropping the old list here runs no notify under
  // the lock.
  auto list = std::make_shared<LogList> (*st.log_functions);
  list->push_back (std::move (entry));
  st.log_functions = std::move (list);
}

namespace {

guint
remove_log_functions (bool (*match) (const LogEntry &, const void *), const void *key) noexcept
{
  auto &st = state ();
  std::shared_ptr<const LogList> old;  // released after the lock: it may run notifies
  guint removed = 0;
  // Declared after old, so it is released first. A notify that logs or changes the log functions
  // would otherwise wait on a mutex its own thread holds.
  std::scoped_lock guard (st.lock);
  auto list = std::make_shared<LogList> ();
  for (const auto &e : *st.log_functions) {
    if (match (*e, key))
      removed++;
    else
      list->push_back (e);
  }
  old = std::move (st.log_functions);
  st.log_functions = std::move (list);
  return removed;
}

} // namespace

/**
 * tvx_debug_remove_log_function: (skip)
 * Finds the log function by its C pointer, which a binding cannot give; use
 * tvx_debug_remove_log_function_by_data.
 */
guint
tvx_debug_remove_log_function (TvxLogFunction func) noexcept
{
  // Null stands for the built-in function, so passing null turns off the default output.
  TvxLogFunction f = func ? func : tvx_debug_log_default;
  return remove_log_functions (
      [] (const LogEntry &e, const void *key) { return e.func == *static_cast<const TvxLogFunction *> (key); },
      &f);
}

// Removes every entry registered with this data and returns how many there were. Null therefore
// also matches the built-in function while it is still registered as it was at the start.
guint
tvx_debug_remove_log_function_by_data (gpointer data) noexcept
{
  return remove_log_functions ([] (const LogEntry &e, const void *key) { return e.data == key; }, data);
}

gchar *
tvx_debug_log_get_line (TvxDebugCategory *category, TvxDebugLevel level, const gchar *file,
                        const gchar *function, gint line, GObject *object, TvxDebugMessage *message) noexcept
{
  g_return_val_if_fail (category != nullptr, nullptr);
  g_return_val_if_fail (message != nullptr, nullptr);
  LineParts parts = line_parts (file, function, line, object);
  // The caller frees the line, which has neither colours nor a newline whatever the colour setting
  // is.
  return g_strdup (plain_line (category, level, parts, tvx_debug_message_get (message)).c_str ());
}

void
tvx_debug_log_default (TvxDebugCategory *category, TvxDebugLevel level, const gchar *file,
                       const gchar *function, gint line, GObject *object, TvxDebugMessage *message,
                       gpointer user_data) noexcept
{
  g_return_if_fail (category != nullptr);
  g_return_if_fail (message != nullptr);
  // The location and the text are built before output_lock is taken, so formatting that itself
  // logs does not wait on a lock its own thread holds.
  LineParts parts = line_parts (file, function, line, object);
  const char *text = tvx_debug_message_get (message);
  auto &st = state ();
  std::scoped_lock guard (st.output_lock);
  // A function registered with a FILE as its data writes there; null follows the output chosen by
  // debug_init.
  FILE *out = user_data ? static_cast<FILE *> (user_data) : st.output;
  std::string s = output_is_colored (out) ? colored_line (category, level, parts, text)
                                          : plain_line (category, level, parts, text);
  // The newline joins the line before a single write under the lock, so lines of different threads
  // do not mix. The flush gets the line out even if the process dies right after.
  s += '\n';
  fwrite (s.data (), 1, s.size (), out);
  fflush (out);
}

void
tvx_debug_log_to_glib (TvxDebugCategory *category, TvxDebugLevel level, const gchar *file,
                       const gchar *function, gint line, GObject *object, TvxDebugMessage *message,
                       gpointer user_data) noexcept
{
  (void) user_data;
  g_return_if_fail (category != nullptr);
  g_return_if_fail (message != nullptr);
  GLogLevelFlags glevel;
  switch (level) {
  case TVX_LEVEL_ERROR:
  case TVX_LEVEL_WARNING:
    // G_LOG_LEVEL_ERROR would make GLib abort the process, so an ERROR goes out as a warning and
    // the real level name stands in the text.
    glevel = G_LOG_LEVEL_WARNING;
    break;
  case TVX_LEVEL_FIXME:
  case TVX_LEVEL_INFO:
    glevel = G_LOG_LEVEL_INFO;
    break;
  default:
    glevel = G_LOG_LEVEL_DEBUG;
    break;
  }
  LineParts parts = line_parts (file, function, line, object);
  g_log ("Tavrix", glevel, "%s %s %s %s", tvx_debug_level_get_name (level), category->name,
         parts.location.c_str (), tvx_debug_message_get (message));
}

void
tvx_debug_set_colored (gboolean colored) noexcept
{
  // Overrides the terminal check for all streams from here on; nothing sets the value back to -1.
  state ().colored.store (colored ? 1 : 0, std::memory_order_relaxed);
}

gboolean
tvx_debug_is_colored (void) noexcept
{
  auto &st = state ();
  std::scoped_lock guard (st.output_lock);
  return output_is_colored (st.output);
}

gchar *
tvx_debug_construct_term_color (guint colorinfo) noexcept
{
  // Starts with a reset, so attributes of an earlier code do not carry over. Each part then adds
  // to the same sequence: a foreground value of 3 adds ";33". A field of zero adds nothing and
  // keeps the terminal's own colour.
  GString *s = g_string_new ("\033[00");
  if (colorinfo & TVX_DEBUG_BOLD)
    g_string_append (s, ";01");
  if (colorinfo & TVX_DEBUG_UNDERLINE)
    g_string_append (s, ";04");
  if (colorinfo & TVX_DEBUG_FG_MASK)
    g_string_append_printf (s, ";3%1u", colorinfo & TVX_DEBUG_FG_MASK);
  if (colorinfo & TVX_DEBUG_BG_MASK)
    g_string_append_printf (s, ";4%1u", (colorinfo & TVX_DEBUG_BG_MASK) >> 4);
  g_string_append_c (s, 'm');
  return g_string_free (s, FALSE);
}

// Returns text the caller frees, one line for each frame, or null when there is no caller frame or
// no symbols. Traces end at 128 frames.
gchar *
tvx_debug_get_stack_trace (TvxStackTraceFlags flags) noexcept
{
  void *frames[128];
  int n = backtrace (frames, G_N_ELEMENTS (frames));
  if (n <= 1)
    return nullptr;
  char **symbols = backtrace_symbols (frames, n);
  if (!symbols)
    return nullptr;
  GString *s = g_string_new (nullptr);
  /* frame 0 is this function */
  for (int i = 1; i < n; i++) {
    /* "module(symbol+0x12) [0xaddr]" */
    const char *sym = symbols[i];
    const char *open = strchr (sym, '(');
    const char *plus = open ? strpbrk (open, "+)") : nullptr;
    std::string module = open ? std::string (sym, open - sym) : std::string (sym);
    std::string name = (open && plus && plus > open + 1) ? std::string (open + 1, plus - open - 1) : "";
    if (!name.empty ()) {
      int status = 0;
      char *demangled = abi::__cxa_demangle (name.c_str (), nullptr, nullptr, &status);
      // Plain C names do not demangle and keep their raw form.
      if (demangled && status == 0)
        name = demangled;
      free (demangled);
    }
    const char *base = strrchr (module.c_str (), '/');
    const char *module_name = base ? base + 1 : module.c_str ();
    // The full form numbers frames from 0 at the caller, hence i - 1, and adds the raw symbol line
    // and address.
    if (flags & TVX_STACK_TRACE_SHOW_FULL)
      g_string_append_printf (s, "#%d %s (%s) [%p]\n", i - 1, name.empty () ? "??" : name.c_str (),
                              sym, frames[i]);
    else
      g_string_append_printf (s, "%s (%s)\n", name.empty () ? "??" : name.c_str (), module_name);
  }
  // backtrace_symbols puts the array and its strings in one block, so a single free covers both.
  free (symbols);
  return g_string_free (s, FALSE);
}

void
_tvx_debug_register_funcptr (TvxDebugFuncPtr func, const gchar *ptrname) noexcept
{
  g_return_if_fail (ptrname != nullptr);
  if (!func)
    return;
  auto &f = func_names ();
  std::scoped_lock guard (f.lock);
  // The first name known for a pointer stays, including one that _tvx_debug_nameof_funcptr found
  // by itself. Interning makes a lasting copy, so ptrname may be temporary.
  f.names.try_emplace (func, g_intern_string (ptrname));
}

const gchar *
_tvx_debug_nameof_funcptr (TvxDebugFuncPtr func) noexcept
{
  if (!func)
    return "(NULL)";
  auto &f = func_names ();
  std::scoped_lock guard (f.lock);
  auto it = f.names.find (func);
  if (it != f.names.end ())
    return it->second;
  Dl_info info;
  char buf[32];
  const char *name;
  // An unregistered function gets its dynamic symbol name; one without a symbol gets its address
  // as text. Either result is stored, so the lookup runs once for each pointer.
  if (dladdr (reinterpret_cast<void *> (func), &info) && info.dli_sname) {
    name = g_intern_string (info.dli_sname);
  } else {
    snprintf (buf, sizeof buf, "%p", reinterpret_cast<void *> (func));
    name = g_intern_string (buf);
  }
  f.names.emplace (func, name);
  return name;
}

void
tvx_debug_print_stack_trace (void) noexcept
{
  tvx::CharPtr trace = tvx::take_str (tvx_debug_get_stack_trace (TVX_STACK_TRACE_SHOW_FULL));
  if (trace)
    g_printerr ("%s", trace.get ());
}

} // extern "C"

namespace tvx {

void
debug_init () noexcept
{
  auto &st = state ();
  {
    // output_lock is released at the end of this block, before the thresholds take the state lock,
    // so the two are not held together.
    std::scoped_lock guard (st.output_lock);
    const char *file = g_getenv ("TVX_DEBUG_FILE");
    if (file && *file) {
      if (strcmp (file, "-") == 0) {
        st.output = stdout;
      } else if (FILE *f = fopen (file, "w")) {
        st.output = f;
        // Marks the FILE as ours to close; stdout and stderr are never marked. If the file cannot
        // be opened, the output stays as it was.
        st.output_owned = true;
      } else {
        g_printerr ("Could not open debug log file '%s': %s\n", file, g_strerror (errno));
      }
    }
  }
  // The variable's presence is enough, even when its value is empty.
  if (g_getenv ("TVX_DEBUG_NO_COLOR"))
    st.colored.store (0, std::memory_order_relaxed);
  // No reset here, so thresholds set by code before initialisation stay unless an entry replaces
  // them.
  if (const char *debug = g_getenv ("TVX_DEBUG"))
    tvx_debug_set_threshold_from_string (debug, FALSE);
}

void
debug_deinit () noexcept
{
  auto &st = state ();
  std::scoped_lock guard (st.output_lock);
  if (st.output_owned)
    fclose (st.output);
  // Calls that log after this point still work and go to stderr. Clearing the flag as well keeps a
  // second call from closing anything.
  st.output = stderr;
  st.output_owned = false;
}

} // namespace tvx

/* The printf dialect: a format parser that hands each ordinary conversion to the
 * C library (so flags, widths, precisions and length modifiers behave exactly as
 * in printf) and prints the %p\a<letter> extensions itself: objects and records
 * through a table of printers, clock times, and segments. */
#include "tvx-info-private.hh"
#include "tvx-object.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <unordered_map>

namespace {

/* Printers by type. Records (types whose instances start with their GType) are
 * found by an exact match on that first word, which is safe to read for any
 * record; objects by walking their class ancestry. */
struct PrinterTable {
  // Held only while the maps are searched or changed. A printer is called after the lookup has
  // returned, so it may itself format with the dialect without deadlocking on this non-recursive
  // mutex.
  std::mutex lock;
  std::unordered_map<GType, TvxInfoPrinterFunc> records;  // under lock
  std::unordered_map<GType, TvxInfoPrinterFunc> objects;  // under lock
};

PrinterTable &
printers () noexcept
{
  // Built on the first call, which C++ makes thread-safe, so a registration that runs during
  // static initialisation still finds a constructed table.
  static PrinterTable table;
  return table;
}

void
register_printer (GType type, TvxInfoPrinterFunc func) noexcept
{
  auto &table = printers ();
  std::scoped_lock guard (table.lock);
  // Classed and interface types are looked up by ancestry, so they go to objects; anything else is
  // matched on its first word. Assigning through operator[] makes a second registration replace
  // the first.
  if (G_TYPE_IS_OBJECT (type) || G_TYPE_IS_INTERFACE (type))
    table.objects[type] = func;
  else
    table.records[type] = func;
}

std::once_flag builtin_once;
/* The registration makes the record types, whose code may log with the dialect:
 * that thread must not wait for its own once. */
thread_local bool registering_builtins = false;

void
ensure_builtin_printers () noexcept
{
  // Reached when code run by the registration formats an object on the same thread. Entering
  // call_once again there would deadlock, so the text is made with the printers added so far.
  if (registering_builtins)
    return;
  // Other threads that arrive during the registration block here until it has finished, so they do
  // not look up a half-filled table.
  std::call_once (builtin_once, [] () noexcept {
    registering_builtins = true;
    tvx::info_register_builtin_printers ();
    registering_builtins = false;
  });
}

TvxInfoPrinterFunc
find_record_printer (GType first_word) noexcept
{
  auto &table = printers ();
  std::scoped_lock guard (table.lock);
  auto it = table.records.find (first_word);
  return it == table.records.end () ? nullptr : it->second;
}

TvxInfoPrinterFunc
find_object_printer (GType type) noexcept
{
  auto &table = printers ();
  std::scoped_lock guard (table.lock);
  // The walk starts at the type itself, so the nearest ancestor with a printer wins: a subtype's
  // own printer hides its parent's. g_type_parent gives 0 above the root, which ends the loop.
  for (GType t = type; t != 0; t = g_type_parent (t)) {
    auto it = table.objects.find (t);
    if (it != table.objects.end ())
      return it->second;
  }
  /* interfaces come after the whole class chain */
  guint n = 0;
  GType *ifaces = g_type_interfaces (type, &n);
  TvxInfoPrinterFunc found = nullptr;
  // The loop stops through found instead of returning, because the array from g_type_interfaces
  // belongs to this function and has to reach g_free.
  for (guint i = 0; i < n && !found; i++) {
    auto it = table.objects.find (ifaces[i]);
    if (it != table.objects.end ())
      found = it->second;
  }
  g_free (ifaces);
  return found;
}

// Takes ownership of a printer's text and frees it after copying. A printer that returns NULL
// yields "(NULL)", and g_free accepts NULL.
void
append_take (std::string &out, char *text) noexcept
{
  out += text ? text : "(NULL)";
  g_free (text);
}

void
append_address (std::string &out, gconstpointer ptr) noexcept
{
  char buf[32];
  snprintf (buf, sizeof buf, "%p", ptr);
  out += buf;
}

/* <parent:pad>, '' standing for a missing parent. Names are read under each
 * object's lock by tvx_object_get_name. */
void
append_pad (std::string &out, TvxObject *pad) noexcept
{
  // The parent is held in a RefPtr until the function ends, so it stays alive while its name is
  // read. A pad named sink prints as <bin0:sink> inside bin0 and as <'':sink> without a parent.
  tvx::RefPtr<TvxObject> parent = tvx::take_ref (tvx_object_get_parent (pad));
  tvx::CharPtr pad_name = tvx::take_str (tvx_object_get_name (pad));
  out += '<';
  if (parent) {
    tvx::CharPtr parent_name = tvx::take_str (tvx_object_get_name (parent.get ()));
    out += parent_name ? parent_name.get () : "(NULL)";
  } else {
    out += "''";
  }
  out += ':';
  out += pad_name ? pad_name.get () : "(NULL)";
  out += '>';
}

bool
is_pad_type (GType type) noexcept
{
  /* the pad type belongs to the runtime layer, above this module */
  static std::atomic<GType> pad_type{ 0 };
  // Relaxed order is enough: the value is a plain number, and threads that race here look up the
  // same name. A 0 result is not kept as an answer, so the lookup is repeated until the type has
  // been registered.
  GType t = pad_type.load (std::memory_order_relaxed);
  if (!t) {
    t = g_type_from_name ("TvxPad");
    pad_type.store (t, std::memory_order_relaxed);
  }
  return t && g_type_is_a (type, t);
}

// Tries, in order: NULL, a record printer, an object printer, the built-in <name> forms for
// TvxObject, and last <type@address>. Only the first step works without reading through ptr, so
// any other pointer must lead to a live record or GObject-style instance.
void
append_object (std::string &out, gconstpointer ptr) noexcept
{
  if (!ptr) {
    out += "(NULL)";
    return;
  }
  ensure_builtin_printers ();
  // For a record this word is its GType; for an object it is the class pointer, which matches no
  // registered record type. The record lookup therefore has to come before the value is treated as
  // a GTypeInstance.
  GType first_word = *static_cast<const GType *> (ptr);
  if (TvxInfoPrinterFunc func = find_record_printer (first_word)) {
    append_take (out, func (ptr));
    return;
  }
  auto *instance = static_cast<GTypeInstance *> (const_cast<gpointer> (ptr));
  GType type = G_TYPE_FROM_INSTANCE (instance);
  if (TvxInfoPrinterFunc func = find_object_printer (type)) {
    append_take (out, func (ptr));
    return;
  }
  // Reached only when no printer is registered for the type, its ancestors or its interfaces, so a
  // registered printer overrides the <name> form.
  if (g_type_is_a (type, TVX_TYPE_OBJECT)) {
    auto *object = TVX_OBJECT (instance);
    if (is_pad_type (type)) {
      append_pad (out, object);
    } else {
      tvx::CharPtr name = tvx::take_str (tvx_object_get_name (object));
      out += '<';
      out += name ? name.get () : "(NULL)";
      out += '>';
    }
    return;
  }
  out += '<';
  out += g_type_name (type);
  out += '@';
  append_address (out, ptr);
  out += '>';
}

/* One parsed conversion directive. */
struct Directive {
  std::string flags;
  // Kept apart from 0 because an explicit zero matters, above all for the precision: "%.0f" and
  // "%f" print differently.
  int width = -1;        // -1: none
  int precision = -1;    // -1: none
  std::string length;    // "", "hh", "h", "l", "ll", "L", "j", "z", "t", "q", "Z"
  char conv = 0;
};

/* A conversion directive text for snprintf, built without allocating. */
struct Fmt {
  // Holds a C string only after the first add, since nothing initialises it; directive_prefix
  // starts with '%' for that reason.
  char buf[80];
  size_t len = 0;
  void add (char c) noexcept
  {
    // One byte is kept back for the terminator, which is rewritten after each character so that
    // c_str can be used at any point.
    if (len + 1 < sizeof buf)
      buf[len++] = c;
    buf[len] = '\0';
  }
  void add (const char *t) noexcept
  {
    while (*t)
      add (*t++);
  }
  // Expects v >= 0, which directive_prefix checks first. Digits come out lowest first and are
  // added in reverse: 120 is stored as 0, 2, 1 and added as "120". The do loop makes 0 give "0".
  void add_number (int v) noexcept
  {
    char digits[16];
    int n = 0;
    do
      digits[n++] = static_cast<char> ('0' + v % 10);
    while ((v /= 10) > 0);
    while (n > 0)
      add (digits[--n]);
  }
  Fmt operator+ (const char *t) const noexcept
  {
    Fmt f = *this;
    f.add (t);
    return f;
  }
  Fmt operator+ (const std::string &t) const noexcept { return *this + t.c_str (); }
  Fmt operator+ (char c) const noexcept
  {
    Fmt f = *this;
    f.add (c);
    return f;
  }
  const char *c_str () const noexcept { return buf; }
};

// Rebuilds the directive up to, but without, its length and conversion letter, which the callers
// add to suit the argument type they pass. Flags "-", width 8 and precision 3 give "%-8.3".
Fmt
directive_prefix (const Directive &directive) noexcept
{
  Fmt f;
  f.add ('%');
  f.add (directive.flags.c_str ());
  if (directive.width >= 0)
    f.add_number (directive.width);
  if (directive.precision >= 0) {
    f.add ('.');
    f.add_number (directive.precision);
  }
  return f;
}

// T must be exactly the type that fmt names, as it goes through snprintf's varargs. Callers
// therefore choose the format text and the va_arg type together.
template <typename T>
void
append_printf (std::string &out, const Fmt &fmt, T value) noexcept
{
  char small[256];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  int n = snprintf (small, sizeof small, fmt.c_str (), value);
  if (n < 0)
    return;
  // snprintf returns the full length without the terminator, so 255 characters fit in small and
  // 256 do not. Appending by length also keeps a zero byte printed by %c.
  if (static_cast<size_t> (n) < sizeof small) {
    out.append (small, n);
    return;
  }
  size_t start = out.size ();
  // Grows by one byte more than the text, because snprintf writes a terminator too; the last
  // resize cuts it off again.
  out.resize (start + n + 1);
  snprintf (&out[start], n + 1, fmt.c_str (), value);
#pragma GCC diagnostic pop
  out.resize (start + n);
}

/* A text printed with the width, precision and '-' flag of the directive. */
void
append_padded (std::string &out, const Directive &directive, const std::string &text) noexcept
{
  // Without width or precision the text is appended as it is, with no limit or copy through a
  // format.
  if (directive.width < 0 && directive.precision < 0) {
    out += text;
    return;
  }
  Directive s = directive;
  // Only '-' is carried over, as flags such as '0' or '+' have no defined meaning for %s. "(NULL)"
  // with width 8 gets two leading spaces, or two trailing ones with '-'; precision 4 cuts it to
  // "(NUL".
  s.flags = directive.flags.find ('-') != std::string::npos ? "-" : "";
  append_printf (out, directive_prefix (s) + "s", text.c_str ());
}

bool
is_flag (char c) noexcept
{
  return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0' || c == '\'' || c == 'I';
}

/* Reads digits; false on overflow. */
bool
read_number (const char *&p, int &value) noexcept
{
  // Stops at the first non-digit and gives 0 when there are no digits, as printf wants for "%.f".
  // Values above G_MAXINT / 2 are refused.
  long v = 0;
  while (g_ascii_isdigit (*p)) {
    v = v * 10 + (*p - '0');
    if (v > G_MAXINT / 2)
      return false;
    p++;
  }
  value = static_cast<int> (v);
  return true;
}

// ap is passed by pointer so that the argument read here also advances the caller's list. hh and h
// read an int because varargs promote smaller types.
bool
format_signed (std::string &out, const Directive &directive, va_list *ap) noexcept
{
  Fmt fmt = directive_prefix (directive) + directive.length + directive.conv;
  const std::string &l = directive.length;
  if (l == "hh" || l == "h" || l.empty ())
    append_printf (out, fmt, va_arg (*ap, int));
  else if (l == "l")
    append_printf (out, fmt, va_arg (*ap, long));
  else if (l == "ll" || l == "q" || l == "L")
    append_printf (out, directive_prefix (directive) + "ll" + directive.conv, va_arg (*ap, long long));
  else if (l == "j")
    append_printf (out, fmt, va_arg (*ap, intmax_t));
  else if (l == "z" || l == "Z")
    append_printf (out, directive_prefix (directive) + "z" + directive.conv, va_arg (*ap, ssize_t));
  else if (l == "t")
    append_printf (out, fmt, va_arg (*ap, ptrdiff_t));
  else
    return false;
  return true;
}

// Mirrors format_signed with unsigned argument types; a length added to the parser has to be added
// to both.
bool
format_unsigned (std::string &out, const Directive &directive, va_list *ap) noexcept
{
  Fmt fmt = directive_prefix (directive) + directive.length + directive.conv;
  const std::string &l = directive.length;
  if (l == "hh" || l == "h" || l.empty ())
    append_printf (out, fmt, va_arg (*ap, unsigned int));
  else if (l == "l")
    append_printf (out, fmt, va_arg (*ap, unsigned long));
  else if (l == "ll" || l == "q" || l == "L")
    append_printf (out, directive_prefix (directive) + "ll" + directive.conv, va_arg (*ap, unsigned long long));
  else if (l == "j")
    append_printf (out, fmt, va_arg (*ap, uintmax_t));
  else if (l == "z" || l == "Z")
    append_printf (out, directive_prefix (directive) + "z" + directive.conv, va_arg (*ap, size_t));
  else if (l == "t")
    append_printf (out, fmt, va_arg (*ap, ptrdiff_t));
  else
    return false;
  return true;
}

/* The %p\a<letter> extensions. */
void
format_extension (std::string &out, const Directive &directive, char letter, gconstpointer ptr) noexcept
{
  // The extension is first built in its own string, because width and precision apply to the whole
  // text and not to its parts.
  std::string text;
  switch (letter) {
  case 'A':
    append_object (text, ptr);
    break;
  case 'T':
    if (ptr)
      tvx::info_append_time (text, *static_cast<const TvxClockTime *> (ptr));
    else
      text = "(NULL)";
    break;
  default:
    /* the segment's B and any later letter belong to tvx-info-printers.cpp */
    tvx::info_append_letter (text, letter, ptr);
    break;
  }
  append_padded (out, directive, text);
}

} // namespace

namespace tvx {

void
info_add_printer (GType type, TvxInfoPrinterFunc func) noexcept
{
  register_printer (type, func);
}

void
info_append_object (std::string &out, gconstpointer ptr) noexcept
{
  append_object (out, ptr);
}

void
info_append_time (std::string &out, TvxClockTime time) noexcept
{
  char buf[64];
  snprintf (buf, sizeof buf, "%" TVX_TIME_FORMAT, TVX_TIME_ARGS (time));
  out += buf;
}

// Copies literal text up to each '%', parses one directive into a Directive, then reads its
// argument and prints it. On an error out keeps what was appended so far, so the caller has to
// discard it.
bool
info_format (std::string &out, const char *format, va_list args) noexcept
{
  va_list ap;
  // The helpers need a va_list pointer, and where va_list is an array type a parameter has
  // decayed, so &args would have the wrong type. The copy also leaves the caller's list untouched.
  va_copy (ap, args);
  out.reserve (out.size () + strlen (format) + 64);
  bool ok = true;
  const char *p = format;
  while (*p) {
    const char *pct = strchr (p, '%');
    if (!pct) {
      out += p;
      break;
    }
    out.append (p, pct - p);
    p = pct + 1;
    if (*p == '%') {
      out += '%';
      p++;
      continue;
    }
    Directive directive;
    // A leading 0 is taken here as a flag, before the width is read: "%08d" gives flags "0" and
    // width 8.
    while (is_flag (*p))
      directive.flags += *p++;
    if (*p == '*') {
      p++;
      int w = va_arg (ap, int);
      if (w < 0) {
        directive.flags += '-';
        w = w == G_MININT ? G_MAXINT / 2 : -w;
      }
      directive.width = w;
    } else if (g_ascii_isdigit (*p)) {
      if (!read_number (p, directive.width)) {
        ok = false;
        break;
      }
      if (*p == '$') {
        /* positional arguments cannot be mixed with our sequential reading */
        ok = false;
        break;
      }
    }
    if (*p == '.') {
      p++;
      if (*p == '*') {
        p++;
        int prec = va_arg (ap, int);
        directive.precision = prec < 0 ? -1 : prec;  // a negative precision is taken as omitted
      } else {
        // A '.' without digits means precision 0, not an omitted one.
        directive.precision = 0;
        if (!read_number (p, directive.precision)) {
          ok = false;
          break;
        }
      }
    }
    // The two-letter lengths are tested first, or "hh" would be read as "h" followed by an unknown
    // conversion h.
    if (p[0] == 'h' && p[1] == 'h') {
      directive.length = "hh";
      p += 2;
    } else if (p[0] == 'l' && p[1] == 'l') {
      directive.length = "ll";
      p += 2;
    } else if (strchr ("hlLqjzZt", *p) && *p) {
      // strchr also matches the terminator of its own set, so the condition tests *p as well;
      // otherwise a format ending here would be read past its end.
      directive.length = *p++;
    }
    directive.conv = *p;
    if (!directive.conv) {
      ok = false;
      break;
    }
    p++;
    switch (directive.conv) {
    case 'd':
    case 'i':
      ok = format_signed (out, directive, &ap);
      break;
    case 'u':
    case 'o':
    case 'x':
    case 'X':
      ok = format_unsigned (out, directive, &ap);
      break;
    case 'c':
      if (directive.length == "l")
        append_printf (out, directive_prefix (directive) + "lc", static_cast<wint_t> (va_arg (ap, wint_t)));
      else
        append_printf (out, directive_prefix (directive) + "c", va_arg (ap, int));
      break;
    case 'C':
      append_printf (out, directive_prefix (directive) + "lc", static_cast<wint_t> (va_arg (ap, wint_t)));
      break;
    case 's':
      if (directive.length == "l") {
        const wchar_t *ws = va_arg (ap, const wchar_t *);
        if (ws)
          append_printf (out, directive_prefix (directive) + "ls", ws);
        else
          append_printf (out, directive_prefix (directive) + "s", "(null)");
      } else {
        // The pointer goes straight to snprintf without being measured, so with "%.*s" the text
        // need not be terminated within the given precision.
        const char *s = va_arg (ap, const char *);
        append_printf (out, directive_prefix (directive) + "s", s ? s : "(null)");
      }
      break;
    case 'S': {
      const wchar_t *ws = va_arg (ap, const wchar_t *);
      if (ws)
        append_printf (out, directive_prefix (directive) + "ls", ws);
      else
        append_printf (out, directive_prefix (directive) + "s", "(null)");
      break;
    }
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G':
    case 'a':
    case 'A':
      if (directive.length == "L")
        append_printf (out, directive_prefix (directive) + "L" + directive.conv, va_arg (ap, long double));
      else
        append_printf (out, directive_prefix (directive) + directive.conv, va_arg (ap, double));
      break;
    case 'p': {
      gconstpointer ptr = va_arg (ap, gconstpointer);
      // The compiler's format check sees a plain %p followed by literal text, which is what lets
      // the extensions pass it. A '\a' with no letter after it stays in the format and is copied
      // as text.
      if (p[0] == '\a' && g_ascii_isalpha (p[1])) {
        char letter = p[1];
        p += 2;
        format_extension (out, directive, letter, ptr);
      } else {
        append_printf (out, directive_prefix (directive) + "p", ptr);
      }
      break;
    }
    case 'm':
      append_printf (out, directive_prefix (directive) + "s", g_strerror (errno));
      break;
    case 'n':
      /* writing through a caller's pointer is refused: formats may come from
       * files and peers */
      ok = false;
      break;
    default:
      ok = false;
      break;
    }
    // The breaks above leave only the switch; this one leaves the parsing loop, and va_end is
    // still reached.
    if (!ok)
      break;
  }
  va_end (ap);
  return ok;
}

} // namespace tvx

extern "C" {

/**
 * tvx_info_register_printer: (skip)
 * Printers extend the C printf dialect and take C varargs.
 */
void
tvx_info_register_printer (GType type, TvxInfoPrinterFunc func) noexcept
{
  g_return_if_fail (type != 0);
  g_return_if_fail (func != nullptr);
  // Has to come before the registration: if the built-in printers were added later, they would
  // replace the caller's printer for the same type.
  ensure_builtin_printers ();
  register_printer (type, func);
}

gint
tvx_info_vasprintf (gchar **result, const gchar *format, va_list args) noexcept
{
  // The result pointer is checked and cleared before the format, so a caller that passes a NULL
  // format still finds NULL in it.
  g_return_val_if_fail (result != nullptr, -1);
  *result = nullptr;
  g_return_val_if_fail (format != nullptr, -1);
  // Formatting goes to a local string, so the partial text of a failed format is dropped here and
  // *result stays NULL.
  std::string out;
  if (!tvx::info_format (out, format, args))
    return -1;
  *result = static_cast<gchar *> (g_malloc (out.size () + 1));
  // Copies by size, terminator included, so zero bytes inside the text survive and are counted in
  // the return value. g_malloc ends the program when memory runs out, so its result is not tested.
  memcpy (*result, out.c_str (), out.size () + 1);
  return static_cast<gint> (MIN (out.size (), static_cast<size_t> (G_MAXINT)));
}

gchar *
tvx_info_strdup_vprintf (const gchar *format, va_list args) noexcept
{
  gchar *result = nullptr;
  // The text is allocated only on success, so there is nothing to free on this path.
  if (tvx_info_vasprintf (&result, format, args) < 0)
    return nullptr;
  return result;
}

gchar *
tvx_info_strdup_printf (const gchar *format, ...) noexcept
{
  va_list args;
  va_start (args, format);
  gchar *result = tvx_info_strdup_vprintf (format, args);
  va_end (args);
  return result;
}

gchar *
tvx_info_object_to_string (gconstpointer ptr) noexcept
{
  std::string out;
  // Calls the printer path directly, without a format to parse, so this cannot fail on a format
  // error and NULL gives "(NULL)".
  append_object (out, ptr);
  return g_strdup (out.c_str ());
}

} // extern "C"

/* The printf dialect: ordinary conversions exactly as C printf, the %p\a<letter>
 * extensions with their fixed texts, and registered printers. */
#include <gtest/gtest.h>
#include <tvx/tvx.h>
#include <tvx/tvx-buffer-list.h>
#include <tvx/tvx-buffer.h>
#include <tvx/tvx-caps.h>
#include <tvx/tvx-event.h>
#include <tvx/tvx-message.h>
#include <tvx/tvx-query.h>
#include <tvx/tvx-sample.h>
#include <tvx/tvx-taglist.h>
#include <tvx/tvx-info.h>
#include <tvx/tvx-segment.h>
#include <tvx/tvx-glue.hh>

#include <cstdio>
#include <functional>

namespace {

// Adds no fields to TvxObject. It gives the tests an object that has a name but is not a "TvxPad",
// so the dialect prints it as the bare name in angle brackets, for example <src>.
struct InfoObj {
  TvxObject parent;
};
struct InfoObjClass {
  TvxObjectClass parent_class;
};
// The macro declares info_obj_init and info_obj_class_init before their definitions here and
// generates info_obj_get_type, so both functions must keep these exact names and stay in this
// namespace.
G_DEFINE_TYPE (InfoObj, info_obj, TVX_TYPE_OBJECT)
void info_obj_class_init (InfoObjClass *) {}
void info_obj_init (InfoObj *) {}

/* A stand-in pad type while the runtime layer provides none: the dialect
 * recognises pads by the type name. */
GType
pad_type () noexcept
{
  // The lambda runs once, on the first call, and C++ makes that initialisation thread-safe. Later
  // calls return the stored GType and do not try to register the type again.
  static GType type = [] () {
    // GType names are unique in a process and registering one twice fails, so a "TvxPad" that
    // already exists is used as it is.
    GType t = g_type_from_name ("TvxPad");
    if (t)
      return t;
    // Zeroing leaves the init callbacks null. The two sizes may not be smaller than the parent's,
    // and they equal them here because the type adds no fields or class members.
    GTypeInfo info{};
    info.class_size = sizeof (TvxObjectClass);
    info.instance_size = sizeof (TvxObject);
    return g_type_register_static (TVX_TYPE_OBJECT, "TvxPad", &info, GTypeFlags (0));
  }();
  return type;
}

struct InfoPlainObj {
  GObject parent;
};
struct InfoPlainObjClass {
  GObjectClass parent_class;
};
G_DEFINE_TYPE (InfoPlainObj, info_plain_obj, G_TYPE_OBJECT)
void info_plain_obj_class_init (InfoPlainObjClass *) {}
void info_plain_obj_init (InfoPlainObj *) {}

// Callers here pass the result straight to tvx::sink_ref, so the RefPtr becomes the owner. The
// trailing nullptr ends the property list that g_object_new reads.
TvxObject *
new_obj (GType type, const char *name)
{
  return TVX_OBJECT (g_object_new (type, "name", name, nullptr));
}

// Formats through the library's va_list entry point and copies the result into a std::string. A
// refused format comes back as null and turns into "<format error>", so a row fails with readable
// text; building a std::string from null would be undefined.
std::string
fmt (const char *format, ...)
{
  va_list args;
  va_start (args, format);
  char *s = tvx_info_strdup_vprintf (format, args);
  va_end (args);
  std::string r = s ? s : "<format error>";
  g_free (s);
  return r;
}

/* What glibc's printf gives, for the rows that must match it exactly. */
std::string
libc (const char *format, ...)
{
  va_list args;
  va_start (args, format);
  // vsnprintf cuts the text at 511 characters plus the terminator, so a row added to the
  // comparison has to stay shorter than that to be compared whole.
  char buf[512];
  vsnprintf (buf, sizeof buf, format, args);
  va_end (args);
  return buf;
}

// The four objects cover the ways a pointer can print. The pad gets bin as its parent and prints
// as <bin0:sink>, while lone_pad has no parent and prints as <'':src>. The elem object shares the
// name "src" with lone_pad, so the difference between their texts comes from the type alone.
class InfoPrintf : public testing::Test {
protected:
  tvx::RefPtr<TvxObject> bin = tvx::sink_ref (new_obj (info_obj_get_type (), "bin0"));
  tvx::RefPtr<TvxObject> elem = tvx::sink_ref (new_obj (info_obj_get_type (), "src"));
  tvx::RefPtr<TvxObject> pad = tvx::sink_ref (new_obj (pad_type (), "sink"));
  tvx::RefPtr<TvxObject> lone_pad = tvx::sink_ref (new_obj (pad_type (), "src"));
  // A plain GObject starts with one full reference and not a floating one, so it is adopted with
  // take_ref. Its count is then 1 and the RefPtr drops that reference at the end.
  tvx::RefPtr<GObject> plain = tvx::take_ref (G_OBJECT (g_object_new (info_plain_obj_get_type (), nullptr)));

  void SetUp () override { ASSERT_TRUE (tvx_object_set_parent (pad.get (), bin.get ())); }
  // Runs before the fixture's members are destroyed, so the parent link is undone while both the
  // pad and the bin are still alive.
  void TearDown () override { tvx_object_unparent (pad.get ()); }
};

} // namespace

TEST_F (InfoPrintf, StandardConversionsMatchLibc)
{
  // Both columns receive the same arguments, so each row checks the text and also that every
  // argument is read with its right size; a wrong size would shift those after it. For instance
  // %hhd turns 300 into 44 (300 - 256), %hu turns 70000 into 4464 (70000 - 65536), and the width
  // -6 given to %-*d means left-aligned in six columns.
  struct Row {
    std::string ours, theirs;
  } rows[] = {
    { fmt ("%d|%5d|%-5d|%05d|%+d|% d", 42, 42, 42, 42, 42, 42), libc ("%d|%5d|%-5d|%05d|%+d|% d", 42, 42, 42, 42, 42, 42) },
    { fmt ("%*d|%-*d|%.*f|%*.*s", 6, 7, -6, 7, 2, 3.14159, 8, 3, "abcdef"),
      libc ("%*d|%-*d|%.*f|%*.*s", 6, 7, -6, 7, 2, 3.14159, 8, 3, "abcdef") },
    { fmt ("%lld|%llu|%hhd|%hu|%ld|%zu|%zd|%jd|%td", -9000000000LL, 18446744073709551615ULL, 300, 70000, -5L,
           (size_t) 12, (ssize_t) -12, (intmax_t) 99, (ptrdiff_t) -3),
      libc ("%lld|%llu|%hhd|%hu|%ld|%zu|%zd|%jd|%td", -9000000000LL, 18446744073709551615ULL, 300, 70000, -5L,
            (size_t) 12, (ssize_t) -12, (intmax_t) 99, (ptrdiff_t) -3) },
    { fmt ("%x|%#X|%#o|%08.3x|%c|%%|%5.1e|%g|%G|%a|%Lf", 255u, 255u, 8u, 0xabu, 'z', 12345.678, 0.0001, 1e20, 1.0,
           (long double) 2.5),
      libc ("%x|%#X|%#o|%08.3x|%c|%%|%5.1e|%g|%G|%a|%Lf", 255u, 255u, 8u, 0xabu, 'z', 12345.678, 0.0001, 1e20, 1.0,
            (long double) 2.5) },
    { fmt ("%p|%-20p|", (void *) 0x1234, (void *) 0x10), libc ("%p|%-20p|", (void *) 0x1234, (void *) 0x10) },
    { fmt ("%ls|%lc|%S", L"wide", (wint_t) L'w', L"x"), libc ("%ls|%lc|%S", L"wide", (wint_t) L'w', L"x") },
  };
  for (const auto &r : rows)
    EXPECT_EQ (r.ours, r.theirs);
}

TEST_F (InfoPrintf, ExtensionsGiveFixedTexts)
{
  // Adds up to 3 hours, 25 minutes, 7 seconds and 5 nanoseconds, which must print as
  // 3:25:07.000000005. The time pointer format takes the address of the value, not the value.
  TvxClockTime t = 3 * TVX_SECOND * 3600 + 25 * TVX_SECOND * 60 + 7 * TVX_SECOND + 5;
  TvxClockTime none = TVX_CLOCK_TIME_NONE;
  // The address differs from run to run, so the expected text for the plain object is built with
  // the C library's own %p.
  char addr[32];
  snprintf (addr, sizeof addr, "%p", (void *) plain.get ());
  std::string plain_text = std::string ("<InfoPlainObj@") + addr + ">";
  // Several rows put ordinary conversions around an extension to show that it consumes exactly one
  // pointer. Width applies to the finished text: <src> has 5 characters, so a width of 8 adds
  // three spaces, on the side the minus flag selects. A null object prints "(NULL)" while a null
  // %s prints "(null)", and %p\a with no letter after it keeps the \a as ordinary text.
  struct Row {
    std::string got;
    std::string expected;
  } rows[] = {
    { fmt ("%" TVX_PTR_FORMAT, nullptr), "(NULL)" },
    { fmt ("%" TVX_PTR_FORMAT, elem.get ()), "<src>" },
    { fmt ("%" TVX_PTR_FORMAT, pad.get ()), "<bin0:sink>" },
    { fmt ("%" TVX_PTR_FORMAT, lone_pad.get ()), "<'':src>" },
    { fmt ("%" TVX_PTR_FORMAT, plain.get ()), plain_text },
    { fmt ("obj %" TVX_PTR_FORMAT " named %s, %d%%", elem.get (), "x", 5), "obj <src> named x, 5%" },
    { fmt ("%s then %" TVX_PTR_FORMAT " then %s", (char *) nullptr, pad.get (), "tail"), "(null) then <bin0:sink> then tail" },
    { fmt ("%lld %" TVX_PTR_FORMAT " %*d|%.2s", 1LL << 40, elem.get (), 4, 7, "abc"), "1099511627776 <src>    7|ab" },
    { fmt ("[%-8" TVX_PTR_FORMAT "][%8" TVX_PTR_FORMAT "]", elem.get (), elem.get ()), "[<src>   ][   <src>]" },
    { fmt ("%" TVX_TIME_PTR_FORMAT, &t), "3:25:07.000000005" },
    { fmt ("%" TVX_TIME_PTR_FORMAT " and %u", &none, 9u), "99:99:99.999999999 and 9" },
    { fmt ("%" TVX_TIME_PTR_FORMAT, nullptr), "(NULL)" },
    { fmt ("%" TVX_TIME_FORMAT, TVX_TIME_ARGS (none)), "99:99:99.999999999" },
    { fmt ("%p\a", (void *) 0x10), "0x10\a" },
  };
  for (const auto &r : rows)
    EXPECT_EQ (r.got, r.expected);
}

TEST_F (InfoPrintf, BadFormatsAreRefused)
{
  /* a trailing %, positional arguments, %n (never writes through the
   * caller's pointer) and unknown conversions */
  const char *formats[] = { "%", "abc %", "%1$d", "%n", "%k", "%5" };
  // Passed along with every format, so %n would have a valid int to write to. The check after the
  // loop shows that it stayed 0.
  int dummy = 0;
  for (const char *f : formats) {
    // A bad format gives null for the whole call, so "abc %" does not return the "abc " that
    // precedes the error.
    gchar *out = tvx_info_strdup_printf (f, &dummy);
    EXPECT_EQ (out, nullptr) << f;
    g_free (out);
  }
  EXPECT_EQ (dummy, 0);
}

namespace {

// Returns newly allocated text. The comparison reduces the reference count to 0 or 1, so a live
// object prints plain(1) however many references it has.
gchar *
plain_printer (gconstpointer ptr)
{
  return g_strdup_printf ("plain(%d)", G_OBJECT (ptr)->ref_count > 0);
}

} // namespace

TEST_F (InfoPrintf, RegisteredPrinterCoversSubtypes)
{
  // Nothing here removes the printer again. ExtensionsGiveFixedTexts expects the default text for
  // this same type, and it is defined earlier, so it runs first in the default order.
  tvx_info_register_printer (info_plain_obj_get_type (), plain_printer);
  EXPECT_EQ (fmt ("%" TVX_PTR_FORMAT "!", plain.get ()), "plain(1)!");
  /* TvxObject printing is untouched */
  EXPECT_EQ (fmt ("%" TVX_PTR_FORMAT, elem.get ()), "<src>");
}

TEST_F (InfoPrintf, RecordTexts)
{
  // The structure's text ends with its own semicolon, which is why the expected row has "; 3"
  // although the format holds just a space before %d.
  g_autoptr (TvxStructure) st = tvx_structure_new_from_string ("props, a=(int)1, s=(string)\"x y\"");
  ASSERT_NE (st, nullptr);
  g_autoptr (TvxBuffer) buf = tvx_buffer_new_allocate (nullptr, 42, nullptr);
  // Only pts and duration are set, so dts prints as "none". The duration of 40 ms prints as
  // 0:00:00.040000000, and the untouched offset_end shows as the largest 64-bit value.
  buf->pts = TVX_SECOND;
  buf->duration = 40 * TVX_MSECOND;
  buf->offset = 7;
  TVX_MINI_OBJECT_FLAG_SET (buf, TVX_BUFFER_FLAG_DISCONT);
  char addr[32];
  snprintf (addr, sizeof addr, "%p", (void *) buf);
  char flags[16];
  // The expected flags are read back after DISCONT is set, so the row holds whatever other bits
  // the new buffer carries.
  snprintf (flags, sizeof flags, "0x%x", TVX_MINI_OBJECT_FLAGS (buf));

  // In a time segment the fields print as clock times, and the stop and duration left by the init
  // call print as 99:99:99.999999999.
  TvxSegment time_seg;
  tvx_segment_init (&time_seg, TVX_FORMAT_TIME);
  time_seg.start = 2 * TVX_SECOND;
  time_seg.flags = TVX_SEGMENT_FLAG_RESET;
  // In a bytes segment the same fields print as plain integers, and the unset duration shows as -1
  // because it is printed signed.
  TvxSegment bytes_seg;
  tvx_segment_init (&bytes_seg, TVX_FORMAT_BYTES);
  bytes_seg.rate = -2.0;
  bytes_seg.stop = 1000;

  struct Row {
    std::string got, expected;
  } rows[] = {
    { fmt ("st %" TVX_PTR_FORMAT " %d", st, 3), "st props, a=(int)1, s=(string)\"x y\"; 3" },
    { fmt ("%" TVX_PTR_FORMAT, buf),
      std::string ("buffer: ") + addr +
          ", pts 0:00:01.000000000, dts none, dur 0:00:00.040000000, size 42, offset 7, "
          "offset_end 18446744073709551615, flags " + flags },
    { fmt ("%" TVX_SEGMENT_FORMAT, &time_seg),
      "time segment start=0:00:02.000000000, offset=0:00:00.000000000, stop=99:99:99.999999999, "
      "rate=1.000000, applied_rate=1.000000, flags=0x01, time=0:00:00.000000000, base=0:00:00.000000000, "
      "position 0:00:00.000000000, duration 99:99:99.999999999" },
    { fmt ("<%" TVX_SEGMENT_FORMAT "> %s", &bytes_seg, "x"),
      "<bytes segment start=0, offset=0, stop=1000, rate=-2.000000, applied_rate=1.000000, flags=0x00, "
      "time=0, base=0, position 0, duration -1> x" },
    { fmt ("%" TVX_SEGMENT_FORMAT, nullptr), "(NULL)" },
  };
  for (const auto &r : rows)
    EXPECT_EQ (r.got, r.expected);
}

TEST_F (InfoPrintf, EventMessageCapsTagSampleTexts)
{
  g_autoptr (TvxCaps) caps = tvx_caps_from_string ("video/x-raw, width=(int)320");
  g_autoptr (TvxTagList) tags = tvx_tag_list_new_from_string ("taglist, title=(string)Foo;");
  ASSERT_NE (tags, nullptr);
  // An end-of-stream event carries no structure, so its text ends with "(NULL)", whereas the
  // custom event below ends with its structure and that structure's semicolon.
  g_autoptr (TvxEvent) eos = tvx_event_new_eos ();
  g_autoptr (TvxEvent) custom = tvx_event_new_custom (TVX_EVENT_CUSTOM_DOWNSTREAM,
                                                     tvx_structure_new_from_string ("hello, x=(int)1"));
  g_autoptr (TvxMessage) app = tvx_message_new_application (elem.get (), tvx_structure_new_from_string ("app"));
  g_autoptr (TvxMessage) orphan = tvx_message_new_eos (nullptr);
  g_autoptr (TvxBuffer) buf = tvx_buffer_new_allocate (nullptr, 4, nullptr);
  g_autoptr (TvxSample) sample = tvx_sample_new (buf, caps, nullptr, nullptr);
  g_autoptr (TvxSample) empty_sample = tvx_sample_new (nullptr, nullptr, nullptr, nullptr);
  char buf_addr[32];
  snprintf (buf_addr, sizeof buf_addr, "%p", (void *) buf);
  g_autoptr (TvxBufferList) list = tvx_buffer_list_new ();
  // The list gets an extra reference because buf is also released by its own g_autoptr at the end
  // of the test.
  tvx_buffer_list_add (list, tvx_buffer_ref (buf));
  char list_addr[32];
  snprintf (list_addr, sizeof list_addr, "%p", (void *) list);
  g_autoptr (TvxQuery) position = tvx_query_new_position (TVX_FORMAT_TIME);
  g_autoptr (TvxQuery) custom_query = tvx_query_new_custom (TVX_QUERY_CUSTOM, nullptr);
  // The structure is borrowed from the query and is not freed here. Its text is taken from the
  // library's serialiser, so the row checks the "position query: " prefix and that the structure
  // follows it unchanged.
  const TvxStructure *position_st = tvx_query_get_structure (position);
  ASSERT_NE (position_st, nullptr);
  tvx::CharPtr position_str = tvx::take_str (tvx_structure_to_string (position_st));
  std::string position_text = position_str.get ();

  // Sequence numbers and addresses are read from the objects because they vary between runs. The
  // sample row nests the complete buffer text inside its own, and the semicolon in the caps row
  // comes from the format, not from the caps.
  struct Row {
    std::string got, expected;
  } rows[] = {
    { fmt ("caps %" TVX_PTR_FORMAT ";", caps), "caps video/x-raw, width=(int)320;" },
    { fmt ("%" TVX_PTR_FORMAT, tags), "taglist, title=(string)Foo;" },
    { fmt ("%" TVX_PTR_FORMAT, eos), "eos event: seqnum " + std::to_string (tvx_event_get_seqnum (eos)) + ", (NULL)" },
    { fmt ("%" TVX_PTR_FORMAT, custom),
      "custom-downstream event: seqnum " + std::to_string (tvx_event_get_seqnum (custom)) + ", hello, x=(int)1;" },
    { fmt ("%" TVX_PTR_FORMAT, app),
      "application message from src (seqnum " + std::to_string (tvx_message_get_seqnum (app)) + "): app;" },
    { fmt ("%" TVX_PTR_FORMAT, orphan),
      "eos message from (NULL) (seqnum " + std::to_string (tvx_message_get_seqnum (orphan)) + "): (NULL)" },
    { fmt ("%" TVX_PTR_FORMAT, sample),
      std::string ("sample: buffer: ") + buf_addr +
          ", pts none, dts none, dur none, size 4, offset 18446744073709551615, offset_end 18446744073709551615, "
          "flags 0x0, caps video/x-raw, width=(int)320" },
    { fmt ("%" TVX_PTR_FORMAT, empty_sample), "sample: (NULL), caps (NULL)" },
    { fmt ("%" TVX_PTR_FORMAT, position), "position query: " + position_text },
    { fmt ("%" TVX_PTR_FORMAT, custom_query), "custom query: (NULL)" },
    { fmt ("%" TVX_PTR_FORMAT, list), std::string ("bufferlist: ") + list_addr + ", 1 buffers" },
  };
  for (const auto &r : rows)
    EXPECT_EQ (r.got, r.expected);
}

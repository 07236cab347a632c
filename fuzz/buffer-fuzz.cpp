/* Fuzz target for buffers. The first byte picks a mode:
 * - even: a sequence of operations (append, resize, fill, copies, region copies,
 *   write maps, merges) on a buffer checked against a plain byte string; every
 *   copy taken on the way must keep its bytes whatever happens to the original;
 * - odd: the rest is a value text read as a buffer and as a segment; what reads
 *   must print, read back equal, and print the same again. */
#include <tvx/tvx-init.h>
#include <tvx/tvx-buffer.h>
#include <tvx/tvx-segment.h>
#include <tvx/tvx-value.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

void
fail (const char *what, const std::string &expected, const std::string &got)
{
  fprintf (stderr, "%s\nexpected %zu bytes, got %zu\n", what, expected.size (), got.size ());
  abort ();
}

std::string
bytes_of (TvxBuffer *buf)
{
  std::string s (tvx_buffer_get_size (buf), '\0');
  if (tvx_buffer_extract (buf, 0, s.data (), s.size ()) != s.size ())
    fail ("short extract", s, "");
  return s;
}

void
check (TvxBuffer *buf, const std::string &model, const char *what)
{
  std::string got = bytes_of (buf);
  if (got != model)
    fail (what, model, got);
  TvxMapInfo info;
  if (!tvx_buffer_map (buf, &info, TVX_MAP_READ))
    fail ("map failed", model, "");
  std::string mapped (info.data ? (const char *) info.data : "", info.size);
  tvx_buffer_unmap (buf, &info);
  if (mapped != model)
    fail ("mapped bytes differ", model, mapped);
}

struct Reader {
  const uint8_t *p, *end;
  bool more () const { return p < end; }
  uint8_t next () { return p < end ? *p++ : 0; }
};

void
run_ops (Reader r)
{
  TvxBuffer *buf = tvx_buffer_new ();
  std::string model;
  std::vector<std::pair<TvxBuffer *, std::string>> kept;
  uint8_t fill_byte = 'a';
  while (r.more ()) {
    gsize size = model.size ();
    switch (r.next () % 9) {
    case 0: { /* append a block */
      gsize n = r.next () % 24;
      std::string part (n, (char) fill_byte++);
      buf = tvx_buffer_make_writable (buf);
      gpointer data = g_memdup2 (part.data (), n);
      tvx_buffer_append_memory (buf, tvx_memory_new_wrapped ((TvxMemoryFlags) 0, data, n, 0, n, data, g_free));
      model += part;
      break;
    }
    case 1: { /* resize */
      gsize offset = r.next () % (size + 1);
      gsize left = r.next () % (size - offset + 1);
      buf = tvx_buffer_make_writable (buf);
      tvx_buffer_resize (buf, offset, left);
      model = model.substr (offset, left);
      break;
    }
    case 2: { /* fill */
      gsize offset = r.next () % (size + 1);
      gsize n = r.next () % 16;
      std::string src (n, (char) fill_byte++);
      buf = tvx_buffer_make_writable (buf);
      gsize done = tvx_buffer_fill (buf, offset, src.data (), n);
      gsize expect = std::min (n, size - offset);
      if (done != expect)
        fail ("fill count", std::string (expect, 'x'), std::string (done, 'x'));
      model.replace (offset, done, src.substr (0, done));
      break;
    }
    case 3: /* keep a shallow copy */
      kept.emplace_back (tvx_buffer_copy (buf), model);
      break;
    case 4: /* keep a reference, so the next change copies */
      kept.emplace_back (tvx_buffer_ref (buf), model);
      break;
    case 5: { /* write map */
      buf = tvx_buffer_make_writable (buf);
      TvxMapInfo info;
      if (!tvx_buffer_map (buf, &info, TVX_MAP_WRITE))
        fail ("write map failed", model, "");
      if (info.size)
        info.data[0] = (guint8) fill_byte;
      tvx_buffer_unmap (buf, &info);
      if (size)
        model[0] = (char) fill_byte;
      fill_byte++;
      break;
    }
    case 6: { /* region copy replaces the buffer */
      gsize offset = r.next () % (size + 1);
      gsize n = r.next () % (size - offset + 1);
      guint flags = TVX_BUFFER_COPY_ALL | ((r.next () & 1) ? TVX_BUFFER_COPY_MERGE : 0) |
                    ((r.next () & 1) ? TVX_BUFFER_COPY_DEEP : 0);
      TvxBuffer *region = tvx_buffer_copy_region (buf, (TvxBufferCopyFlags) flags, offset, n);
      tvx_buffer_unref (buf);
      buf = region;
      model = model.substr (offset, n);
      break;
    }
    case 7: { /* compare a range */
      gsize offset = r.next () % (size + 1);
      gsize n = r.next () % (size - offset + 1);
      if (tvx_buffer_memcmp (buf, offset, model.data () + offset, n) != 0)
        fail ("memcmp", model, bytes_of (buf));
      break;
    }
    case 8: /* drop the oldest kept buffer, after checking it */
      if (!kept.empty ()) {
        check (kept.front ().first, kept.front ().second, "kept buffer changed");
        tvx_buffer_unref (kept.front ().first);
        kept.erase (kept.begin ());
      }
      break;
    }
    check (buf, model, "buffer differs from model");
  }
  for (auto &[b, m] : kept) {
    check (b, m, "kept buffer changed");
    tvx_buffer_unref (b);
  }
  tvx_buffer_unref (buf);
}

void
round_trip (GType type, const std::string &text)
{
  GValue v = G_VALUE_INIT;
  g_value_init (&v, type);
  if (tvx_value_deserialize (&v, text.c_str ())) {
    char *printed = tvx_value_serialize (&v);
    if (printed) {
      GValue back = G_VALUE_INIT;
      g_value_init (&back, type);
      if (!tvx_value_deserialize (&back, printed))
        fail ("printed text does not read back", text, printed);
      if (tvx_value_compare (&v, &back) != 0)
        fail ("read-back value differs", text, printed);
      char *again = tvx_value_serialize (&back);
      if (!again || strcmp (again, printed) != 0)
        fail ("second print differs", printed, again ? again : "(null)");
      g_free (again);
      g_value_unset (&back);
      g_free (printed);
    }
  }
  g_value_unset (&v);
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  static bool ready = [] {
    tvx_init (nullptr, nullptr);
    return true;
  }();
  (void) ready;
  if (size == 0)
    return 0;
  if ((data[0] & 1) == 0) {
    run_ops (Reader{ data + 1, data + size });
  } else {
    std::string text ((const char *) data + 1, size - 1);
    if (text.find ('\0') != std::string::npos)
      return 0;
    round_trip (TVX_TYPE_BUFFER, text);
    round_trip (TVX_TYPE_SEGMENT, text);
  }
  return 0;
}

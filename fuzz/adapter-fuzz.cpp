/* Fuzz target for TvxAdapter: the input is a sequence of operations (push a
 * chunk, map, copy, flush, take as bytes / buffer / fast buffer / list /
 * buffer list, peek buffers, masked scans) checked against a plain byte
 * string holding what the adapter should contain. */
#include <tvx/base/tvx-adapter.h>
#include <tvx/tvx-init.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The input bytes act as a small program: each round reads an operation number, then its
// arguments, and applies the same change to the adapter and to a model string. Operations that
// remove data must erase the same count from the front of the model, while maps, copies, peeks and
// scans leave it alone. After every operation the two sizes are compared, so a drift shows up at
// the step that caused it. A mismatch ends in abort, which the fuzzer records as a finding.
void
fail (const char *what)
{
  fprintf (stderr, "adapter: %s\n", what);
  abort ();
}

// Copies the contents out and leaves the reference with the caller, who still has to release the
// buffer.
std::string
bytes_of (TvxBuffer *buf)
{
  std::string s (tvx_buffer_get_size (buf), '\0');
  tvx_buffer_extract (buf, 0, s.data (), s.size ());
  return s;
}

// Past the end, byte gives 0 instead of failing, so an operation cut short still completes with
// zero arguments.
struct Reader {
  const uint8_t *data;
  size_t size, pos = 0;
  bool more () const { return pos < size; }
  uint8_t byte () { return pos < size ? data[pos++] : 0; }
  // The result is from 0 to limit inclusive, and never above 255 because one byte supplies it.
  // With limit 9, a byte of 23 gives 23 % 10 = 3. A limit of 0 consumes no input.
  size_t count (size_t limit) { return limit ? byte () % (limit + 1) : 0; }
};

/* The first offset in model[offset, offset + size) of a word w with
 * (w & mask) == pattern, or -1. */
long
scan_model (const std::string &model, uint32_t mask, uint32_t pattern, size_t offset, size_t size)
{
  // The whole word must lie inside the range: offset 2 and size 5 test only positions 2 and 3, and
  // a size below 4 gives -1.
  for (size_t i = offset; i + 4 <= offset + size; i++) {
    // The first byte is the most significant. The uint8_t casts stop bytes from 0x80 up being
    // sign-extended into the higher bits.
    uint32_t w = (uint32_t (uint8_t (model[i])) << 24) | (uint32_t (uint8_t (model[i + 1])) << 16) |
                 (uint32_t (uint8_t (model[i + 2])) << 8) | uint32_t (uint8_t (model[i + 3]));
    if ((w & mask) == pattern)
      return long (i);
  }
  return -1;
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
  Reader in{ data, size };
  TvxAdapter *adapter = tvx_adapter_new ();
  std::string model;
  // Runs on across pushes so that neighbouring bytes differ: 3, 10, 17 and so on. As 7 is odd, 256
  // bytes pass before the sequence repeats, which makes shifted or swapped data visible.
  uint8_t counter = 0;
  while (in.more ()) {
    uint8_t op = in.byte () % 10;
    switch (op) {
    case 0: { /* push a chunk of 0..63 bytes */
      size_t n = in.byte () % 64;
      std::string chunk (n, '\0');
      for (auto &c : chunk)
        c = char (counter++ * 7 + 3);
      model += chunk;
      tvx_adapter_push (adapter, tvx_buffer_new_memdup (chunk.data (), n));
      break;
    }
    case 1: { /* map */
      // The limit is one more than the adapter holds, so the refused map is tested too: with 10
      // bytes, n = 11 must give null.
      size_t n = in.count (model.size () + 1);
      if (n == 0)
        break;
      auto *p = static_cast<const char *> (tvx_adapter_map (adapter, n));
      if ((p != nullptr) != (n <= model.size ()))
        fail ("map availability");
      if (p && memcmp (p, model.data (), n) != 0)
        fail ("map bytes");
      tvx_adapter_unmap (adapter);
      break;
    }
    case 2: { /* copy a range */
      size_t off = in.count (model.size ());
      // Bounded by what is left after off, so the range stays inside the data: with 10 bytes and
      // off 4, n is at most 6.
      size_t n = in.count (model.size () - off);
      std::string out (n, '\0');
      tvx_adapter_copy (adapter, out.data (), off, n);
      if (out != model.substr (off, n))
        fail ("copy bytes");
      break;
    }
    case 3: { /* flush */
      // Zero is passed through here, unlike in the take operations, so an empty flush is also
      // exercised.
      size_t n = in.count (model.size ());
      tvx_adapter_flush (adapter, n);
      model.erase (0, n);
      break;
    }
    case 4: { /* take bytes */
      size_t n = in.count (model.size ());
      if (n == 0)
        break;
      auto *p = static_cast<char *> (tvx_adapter_take (adapter, n));
      if (!p || memcmp (p, model.data (), n) != 0)
        fail ("take bytes");
      // The taken block belongs to the caller, separate from the adapter, and is freed here.
      g_free (p);
      model.erase (0, n);
      break;
    }
    case 5:
    case 6: { /* take a buffer, copied or fast */
      size_t n = in.count (model.size ());
      if (n == 0)
        break;
      // Both variants must return the same bytes and remove the same amount, so they share one
      // check.
      TvxBuffer *b = op == 5 ? tvx_adapter_take_buffer (adapter, n) : tvx_adapter_take_buffer_fast (adapter, n);
      if (!b || bytes_of (b) != model.substr (0, n))
        fail ("take buffer");
      tvx_buffer_unref (b);
      model.erase (0, n);
      break;
    }
    case 7: { /* take a list or a buffer list */
      size_t n = in.count (model.size ());
      if (n == 0)
        break;
      std::string got;
      if (in.byte () & 1) {
        GList *list = tvx_adapter_take_list (adapter, n);
        for (GList *l = list; l; l = l->next) {
          got += bytes_of (static_cast<TvxBuffer *> (l->data));
          // Each buffer in the list is released on its own; g_list_free then frees only the links.
          // In the other branch the buffers are just read, and releasing the buffer list ends
          // their use.
          tvx_buffer_unref (static_cast<TvxBuffer *> (l->data));
        }
        g_list_free (list);
      } else {
        TvxBufferList *list = tvx_adapter_take_buffer_list (adapter, n);
        if (!list)
          fail ("no buffer list");
        for (guint i = 0; i < tvx_buffer_list_length (list); i++)
          got += bytes_of (tvx_buffer_list_get (list, i));
        tvx_buffer_list_unref (list);
      }
      if (got != model.substr (0, n))
        fail ("take list");
      model.erase (0, n);
      break;
    }
    case 8: { /* peek buffers */
      size_t n = in.count (model.size ());
      if (n == 0)
        break;
      // A peek leaves the adapter's contents in place, so only the returned reference is dropped
      // and the model is not erased.
      TvxBuffer *b = (in.byte () & 1) ? tvx_adapter_get_buffer (adapter, n) : tvx_adapter_get_buffer_fast (adapter, n);
      if (!b || bytes_of (b) != model.substr (0, n))
        fail ("get buffer");
      tvx_buffer_unref (b);
      break;
    }
    case 9: { /* masked scan */
      if (model.empty ())
        break;
      size_t off = in.count (model.size () - 1);
      // At least 1, and off + n never passes the end: with 10 bytes and off 4, n is from 1 to 6.
      // Subtracting 1 cannot wrap, since the model is not empty and off is at most its size minus
      // 1.
      size_t n = 1 + in.count (model.size () - off - 1);
      uint32_t mask = in.byte () % 2 ? 0xffffffffu : 0xff00ff00u;
      // The pattern is copied from somewhere in the model, so real matches are common. That place
      // may lie outside the scanned range or run past the end, where zeros fill in, so misses
      // occur as well.
      size_t at = in.count (model.size ());
      uint32_t pattern = 0;
      for (int k = 0; k < 4; k++)
        pattern = (pattern << 8) | (at + size_t (k) < model.size () ? uint8_t (model[at + k]) : 0);
      // Bits outside the mask would make a match impossible, because the scan compares w & mask
      // with the whole pattern.
      pattern &= mask;
      gssize got = tvx_adapter_masked_scan_uint32 (adapter, mask, pattern, off, n);
      if (got != gssize (scan_model (model, mask, pattern, off, n)))
        fail ("masked scan");
      break;
    }
    }
    if (tvx_adapter_available (adapter) != model.size ())
      fail ("available");
    // Only an upper bound is checked, as the bytes available without merging depend on how the
    // chunks are laid out.
    if (tvx_adapter_available_fast (adapter) > model.size ())
      fail ("available_fast");
  }
  g_object_unref (adapter);
  return 0;
}

/* tvx-demo: a short tour of the framework's core data model, on built-in
 * examples, for a newcomer who wants to see what the library does. */
#include <tvx/tvx.h>
#include <tvx/tvx-glue.hh>

#include <cstdio>
#include <cstring>

namespace {

// Prints four numbered demonstrations to standard output, covering a structure, caps, a seek with
// its segment, and a buffer. The entry point brackets them with library initialisation and
// shutdown and runs them in number order. They share no objects: each builds its own, turns them
// into text, prints that and then releases them. Only the first takes outside input, an optional
// command-line argument.
void
show_structure (const char *text)
{
  std::printf ("1. A structure, read from text and printed back with every type written out\n");
  std::printf ("   in:  %s\n", text);
  TvxStructure *s = tvx_structure_new_from_string (text);
  // Text that does not parse yields null, so this path has nothing to free and the tour goes on
  // with the next part.
  if (!s) {
    std::printf ("   out: (not a valid structure)\n\n");
    return;
  }
  tvx::CharPtr printed = tvx::take_str (tvx_structure_to_string (s));
  std::printf ("   out: %s\n\n", printed.get ());
  tvx_structure_free (s);
}

void
show_caps ()
{
  const char *a = "video/x-raw, format={ I420, RGBA }, width=[ 16, 4096 ], framerate=[ 0/1, 60/1 ]";
  const char *b = "video/x-raw, format=RGBA, width=320, framerate=30/1; audio/x-raw";
  std::printf ("2. Caps negotiation: what two pads both accept\n   a: %s\n   b: %s\n", a, b);
  // Worked through: RGBA is in a's format list, 320 lies within 16 to 4096 and 30/1 within 0/1 to
  // 60/1, so the video entries overlap. The audio/x-raw entry in b has no counterpart in a.
  TvxCaps *ca = tvx_caps_from_string (a);
  TvxCaps *cb = tvx_caps_from_string (b);
  TvxCaps *both = tvx_caps_intersect (ca, cb);
  tvx::CharPtr text = tvx::take_str (tvx_caps_to_string (both));
  std::printf ("   a and b: %s (fixed: %s)\n\n", text.get (), tvx_caps_is_fixed (both) ? "yes" : "no");
  tvx_caps_unref (both);
  tvx_caps_unref (cb);
  tvx_caps_unref (ca);
}

void
show_seek ()
{
  std::printf ("3. A flushing, accurate seek to 0:00:10 and the segment it gives\n");
  TvxEvent *seek = tvx_event_new_seek (1.0, TVX_FORMAT_TIME,
      TvxSeekFlags (TVX_SEEK_FLAG_FLUSH | TVX_SEEK_FLAG_ACCURATE), TVX_SEEK_TYPE_SET, 10 * TVX_SECOND,
      TVX_SEEK_TYPE_NONE, TVX_CLOCK_TIME_NONE);
  tvx::CharPtr text = tvx::take_str (tvx_info_strdup_printf ("%" TVX_PTR_FORMAT, seek));
  std::printf ("   %s\n", text.get ());

  TvxSegment segment;
  tvx_segment_init (&segment, TVX_FORMAT_TIME);
  segment.duration = 60 * TVX_SECOND;
  gboolean update = FALSE;
  // The event above is only printed, never applied to this segment. The same seek values are
  // passed again here, so a change to one call must be made in the other too.
  tvx_segment_do_seek (&segment, 1.0, TVX_FORMAT_TIME, TvxSeekFlags (TVX_SEEK_FLAG_FLUSH | TVX_SEEK_FLAG_ACCURATE),
                       TVX_SEEK_TYPE_SET, 10 * TVX_SECOND, TVX_SEEK_TYPE_NONE, TVX_CLOCK_TIME_NONE, &update);
  text = tvx::take_str (tvx_info_strdup_printf ("%" TVX_SEGMENT_FORMAT, &segment));
  std::printf ("   %s\n", text.get ());
  // 25 s is 15 s past the seek target and inside the 60 s duration set above.
  TvxClockTime pos = 25 * TVX_SECOND;
  TvxClockTime running = tvx_segment_to_running_time (&segment, TVX_FORMAT_TIME, pos);
  text = tvx::take_str (tvx_info_strdup_printf ("   a buffer at %" TVX_TIME_PTR_FORMAT
                                                " plays at running time %" TVX_TIME_PTR_FORMAT,
                                                &pos, &running));
  std::printf ("%s\n\n", text.get ());
  tvx_event_unref (seek);
}

void
show_buffer ()
{
  std::printf ("4. A buffer with timestamps and flags, as reports print it\n");
  TvxBuffer *buf = tvx_buffer_new_allocate (nullptr, 1024, nullptr);
  TVX_BUFFER_PTS (buf) = 2 * TVX_SECOND;
  TVX_BUFFER_DURATION (buf) = 40 * TVX_MSECOND;
  TVX_BUFFER_FLAG_SET (buf, TVX_BUFFER_FLAG_DISCONT);
  tvx::CharPtr text = tvx::take_str (tvx_info_strdup_printf ("%" TVX_PTR_FORMAT, buf));
  /* the address changes from run to run; everything after it is the interesting part */
  const char *rest = strstr (text.get (), ", pts");
  // The match begins at the comma, so adding 2 skips ", " and the output starts at "pts". Without
  // a match the whole text is printed, address included.
  std::printf ("   buffer: 0x..., %s\n", rest ? rest + 2 : text.get ());
  tvx_buffer_unref (buf);
}

} // namespace

int
main (int argc, char **argv)
{
  tvx_init (&argc, &argv);
  // Checked after initialisation, which receives pointers to argc and argv and may change both.
  // Help is recognised only as the first argument, and this early return needs its own shutdown
  // call.
  if (argc > 1 && (std::strcmp (argv[1], "--help") == 0 || std::strcmp (argv[1], "-h") == 0)) {
    std::printf ("Usage: %s [STRUCTURE]\n"
                 "A tour of the framework's core data model: a structure read from text (STRUCTURE,\n"
                 "or a built-in one) and printed back, caps negotiation, a seek and a buffer.\n",
                 argv[0]);
    tvx_deinit ();
    return 0;
  }
  tvx::CharPtr version = tvx::take_str (tvx_version_string ());
  std::printf ("%s: a tour of the core data model\n\n", version.get ());
  show_structure (argc > 1 ? argv[1]
                           : "video/x-raw, format=I420, width=[ 16, 4096 ], framerate=30/1, "
                             "title=\"My clip\", flags=(TvxSeekFlags)flush+accurate");
  show_caps ();
  show_seek ();
  show_buffer ();
  tvx_deinit ();
  return 0;
}

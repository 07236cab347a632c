/* A plug-in for the validation tools test: "seqzero" passes everything
 * through, but gives every SEGMENT it sends the seqnum 0, which no event may
 * carry. A faulty element that posts no error: only the checks on its pads
 * can tell. "noseek" passes everything through and refuses every seek, as a
 * stream that cannot seek does. */
#include <tvx/tvx.h>
#include <tvx/tvx-element.h>
#include <tvx/tvx-pad.h>
#include <tvx/tvx-plugin.h>

namespace {

// The parent structure has to stay the first member: the pad functions get the element as a plain
// TvxObject pointer and cast it straight back to this type.
struct SeqZero {
  TvxElement parent;
  TvxPad *sinkpad;
  TvxPad *srcpad;
};
struct SeqZeroClass {
  TvxElementClass parent_class;
};
// Defines seq_zero_get_type (), which plugin_init registers, and expects functions named
// seq_zero_init and seq_zero_class_init.
G_DEFINE_TYPE (SeqZero, seq_zero, TVX_TYPE_ELEMENT)

TvxStaticPadTemplate src_template =
    TVX_STATIC_PAD_TEMPLATE ("src", TVX_PAD_SRC, TVX_PAD_ALWAYS, TVX_STATIC_CAPS_ANY);
// Both templates serve both elements: each class adds them and each instance makes its two pads
// from them.
TvxStaticPadTemplate sink_template =
    TVX_STATIC_PAD_TEMPLATE ("sink", TVX_PAD_SINK, TVX_PAD_ALWAYS, TVX_STATIC_CAPS_ANY);

// Returns the result of the push as it is, so a flow error or end of stream from downstream
// reaches whoever pushed the buffer here.
TvxFlowReturn
seq_zero_chain (TvxPad *, TvxObject *parent, TvxBuffer *buffer) noexcept
{
  return tvx_pad_push (reinterpret_cast<SeqZero *> (parent)->srcpad, buffer);
}

gboolean
seq_zero_sink_event (TvxPad *pad, TvxObject *parent, TvxEvent *event) noexcept
{
  if (TVX_EVENT_TYPE (event) == TVX_EVENT_SEGMENT) {
    // The event may be shared, so it is made writable before the change. That can give back
    // another event, and the old pointer must not be used afterwards. A segment that comes in with
    // seqnum 7 leaves with 0; its other fields stay.
    event = tvx_event_make_writable (event);
    tvx_event_set_seqnum (event, 0);
  }
  return tvx_pad_event_default (pad, parent, event);
}

void
seq_zero_init (SeqZero *self)
{
  self->sinkpad = tvx_pad_new_from_static_template (&sink_template, "sink");
  tvx_pad_set_chain_function (self->sinkpad, seq_zero_chain);
  tvx_pad_set_event_function (self->sinkpad, seq_zero_sink_event);
  tvx_element_add_pad (TVX_ELEMENT (self), self->sinkpad);
  self->srcpad = tvx_pad_new_from_static_template (&src_template, "src");
  tvx_element_add_pad (TVX_ELEMENT (self), self->srcpad);
}

void
seq_zero_class_init (SeqZeroClass *klass)
{
  auto *ec = TVX_ELEMENT_CLASS (klass);
  tvx_element_class_add_static_pad_template (ec, &sink_template);
  tvx_element_class_add_static_pad_template (ec, &src_template);
  tvx_element_class_set_static_metadata (ec, "Zero seqnum filter", "Filter", "Sends segments with seqnum 0",
                                         "Tavrix developers");
}

/* ---- noseek ---- */

struct NoSeek {
  TvxElement parent;
  TvxPad *sinkpad;
  TvxPad *srcpad;
};
struct NoSeekClass {
  TvxElementClass parent_class;
};
G_DEFINE_TYPE (NoSeek, no_seek, TVX_TYPE_ELEMENT)

TvxFlowReturn
no_seek_chain (TvxPad *, TvxObject *parent, TvxBuffer *buffer) noexcept
{
  return tvx_pad_push (reinterpret_cast<NoSeek *> (parent)->srcpad, buffer);
}

// Sits on the source pad because seeks travel upstream, from the sink towards the source. The
// refusal is only the FALSE returned: no error is posted and nothing upstream sees the seek.
gboolean
no_seek_src_event (TvxPad *pad, TvxObject *parent, TvxEvent *event) noexcept
{
  if (TVX_EVENT_TYPE (event) == TVX_EVENT_SEEK) {
    // The handler owns the event; the default handler would have taken it over, so on this early
    // return it is released here.
    tvx_event_unref (event);
    return FALSE;
  }
  return tvx_pad_event_default (pad, parent, event);
}

void
no_seek_init (NoSeek *self)
{
  self->sinkpad = tvx_pad_new_from_static_template (&sink_template, "sink");
  tvx_pad_set_chain_function (self->sinkpad, no_seek_chain);
  TVX_PAD_SET_PROXY_CAPS (self->sinkpad);
  tvx_element_add_pad (TVX_ELEMENT (self), self->sinkpad);
  self->srcpad = tvx_pad_new_from_static_template (&src_template, "src");
  tvx_pad_set_event_function (self->srcpad, no_seek_src_event);
  TVX_PAD_SET_PROXY_CAPS (self->srcpad);
  tvx_element_add_pad (TVX_ELEMENT (self), self->srcpad);
}

void
no_seek_class_init (NoSeekClass *klass)
{
  auto *ec = TVX_ELEMENT_CLASS (klass);
  tvx_element_class_add_static_pad_template (ec, &sink_template);
  tvx_element_class_add_static_pad_template (ec, &src_template);
  tvx_element_class_set_static_metadata (ec, "Seek refuser", "Filter", "Refuses every seek", "Tavrix developers");
}

gboolean
plugin_init (TvxPlugin *plugin) noexcept
{
  // The second registration runs only if the first succeeded, and a failure of either makes the
  // whole plug-in fail to load.
  return tvx_element_register (plugin, "seqzero", TVX_RANK_NONE, seq_zero_get_type ())
         && tvx_element_register (plugin, "noseek", TVX_RANK_NONE, no_seek_get_type ());
}

} // namespace

// Stands outside the unnamed namespace, since the loader has to find the symbols it defines.
TVX_PLUGIN_DEFINE (TVX_PLUGIN_MAJOR_VERSION, TVX_PLUGIN_MINOR_VERSION, tvxvalidatefaulty,
                   "A faulty element for the validation tools test", plugin_init, "1.0", "LGPL", "tvx-tests",
                   "https://example.org/tvx-tests")

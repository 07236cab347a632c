/* Hand-driven elements for the pad monitor tests and a rig that links three
 * of them (source, element under test, sink) in a pipeline, monitors them
 * and collects the reports filed on their pads. Each element's behaviour is
 * a set of hooks the test replaces, so that one element can break exactly
 * one rule of data flow. */
#pragma once

#include <gtest/gtest.h>
#include <tvx/tvx-bin.h>
#include <tvx/tvx-element.h>
#include <tvx/tvx-event.h>
#include <tvx/tvx-glue.hh>
#include <tvx/tvx-init.h>
#include <tvx/tvx-pad.h>
#include <tvx/tvx-pipeline.h>
#include <tvx/tvx-segment.h>
#include <tvx/validate/tvx-validate-element-monitor.h>
#include <tvx/validate/tvx-validate-monitor-factory.h>
#include <tvx/validate/tvx-validate-pad-monitor.h>
#include <tvx/validate/tvx-validate-report.h>
#include <tvx/validate/tvx-validate-reporter.h>
#include <tvx/validate/tvx-validate-runner.h>

#include <functional>
#include <string>
#include <vector>

namespace pm {

/* What an element does with data; empty hooks take the defaults below. */
struct Hooks {
  /* sink pad chain; default: push on the first source pad, or answer `ret` */
  std::function<TvxFlowReturn (TvxPad *, TvxBuffer *)> chain;
  /* events arriving on a sink pad; default: forward to the source pads */
  std::function<gboolean (TvxPad *, TvxEvent *)> sink_event;
  /* events arriving on a source pad from downstream; default: forward upstream */
  std::function<gboolean (TvxPad *, TvxEvent *)> src_event;
  TvxFlowReturn ret = TVX_FLOW_OK;
};

struct PmElement {
  TvxElement parent;
  Hooks *hooks;
};
struct PmElementClass {
  TvxElementClass parent_class;
};

inline Hooks &
hooks_of (TvxElement *element)
{
  return *reinterpret_cast<PmElement *> (element)->hooks;
}

inline TvxPad *
first_src (TvxElement *element)
{
  return element->srcpads ? TVX_PAD (element->srcpads->data) : nullptr;
}

inline TvxFlowReturn
pm_chain (TvxPad *pad, TvxObject *parent, TvxBuffer *buffer) noexcept
{
  auto *element = TVX_ELEMENT (parent);
  Hooks &h = hooks_of (element);
  if (h.chain)
    return h.chain (pad, buffer);
  if (TvxPad *src = first_src (element))
    return tvx_pad_push (src, buffer);
  tvx_buffer_unref (buffer);
  return h.ret;
}

inline gboolean
pm_sink_event (TvxPad *pad, TvxObject *parent, TvxEvent *event) noexcept
{
  Hooks &h = hooks_of (TVX_ELEMENT (parent));
  return h.sink_event ? h.sink_event (pad, event) : tvx_pad_event_default (pad, parent, event);
}

inline gboolean
pm_src_event (TvxPad *pad, TvxObject *parent, TvxEvent *event) noexcept
{
  Hooks &h = hooks_of (TVX_ELEMENT (parent));
  return h.src_event ? h.src_event (pad, event) : tvx_pad_event_default (pad, parent, event);
}

inline void
pm_element_init (PmElement *self)
{
  self->hooks = new Hooks ();
}

/* One registered type per classification, as the element monitors read it
 * from the element's class. */
#define PM_DEFINE_ELEMENT(Name, name, klass_text)                                                  \
  typedef PmElement Name;                                                                          \
  typedef PmElementClass Name##Class;                                                              \
  G_DEFINE_TYPE (Name, name, TVX_TYPE_ELEMENT)                                                     \
  inline void name##_init (Name *self) { pm_element_init (self); }                                 \
  inline void name##_finalize (GObject *object) noexcept                                           \
  {                                                                                                \
    delete reinterpret_cast<PmElement *> (object)->hooks;                                          \
    G_OBJECT_CLASS (name##_parent_class)->finalize (object);                                       \
  }                                                                                                \
  inline void name##_class_init (Name##Class *klass)                                               \
  {                                                                                                \
    G_OBJECT_CLASS (klass)->finalize = name##_finalize;                                            \
    tvx_element_class_set_static_metadata (TVX_ELEMENT_CLASS (klass), #Name, klass_text,            \
                                           "Hand-driven test element", "Tests");                  \
  }

PM_DEFINE_ELEMENT (PmSource, pm_source, "Source")
PM_DEFINE_ELEMENT (PmFilter, pm_filter, "Filter/Effect")
PM_DEFINE_ELEMENT (PmDecoder, pm_decoder, "Codec/Decoder/Video")
PM_DEFINE_ELEMENT (PmDemuxer, pm_demuxer, "Codec/Demuxer")
PM_DEFINE_ELEMENT (PmSink, pm_sink, "Sink")

inline TvxPad *
add_pad (TvxElement *element, const char *name, TvxPadDirection direction)
{
  TvxPad *pad = tvx_pad_new (name, direction);
  if (direction == TVX_PAD_SINK) {
    tvx_pad_set_chain_function (pad, pm_chain);
    tvx_pad_set_event_function (pad, pm_sink_event);
  } else {
    tvx_pad_set_event_function (pad, pm_src_event);
  }
  tvx_element_add_pad (element, pad);
  return pad;
}

inline TvxPad *
pad_of (TvxElement *element, const char *name)
{
  TvxPad *pad = nullptr;
  for (GList *l = element->pads; l; l = l->next)
    if (g_strcmp0 (TVX_PAD_NAME (l->data), name) == 0)
      pad = TVX_PAD (l->data);
  return pad;
}

/* ---- events and buffers ---- */

inline TvxEvent *
segment_event (guint64 start = 0, guint32 seqnum = 0, TvxFormat format = TVX_FORMAT_TIME, gdouble rate = 1.0)
{
  TvxSegment segment;
  tvx_segment_init (&segment, format);
  segment.start = start;
  segment.time = start;
  segment.position = start;
  segment.rate = rate;
  TvxEvent *event = tvx_event_new_segment (&segment);
  if (seqnum)
    tvx_event_set_seqnum (event, seqnum);
  return event;
}

inline TvxEvent *
with_seqnum (TvxEvent *event, guint32 seqnum)
{
  tvx_event_set_seqnum (event, seqnum);
  return event;
}

inline TvxBuffer *
buffer (TvxClockTime pts = TVX_CLOCK_TIME_NONE, TvxClockTime duration = TVX_CLOCK_TIME_NONE, bool discont = false)
{
  TvxBuffer *buf = tvx_buffer_new ();
  TVX_BUFFER_PTS (buf) = pts;
  TVX_BUFFER_DURATION (buf) = duration;
  if (discont)
    TVX_BUFFER_FLAG_SET (buf, TVX_BUFFER_FLAG_DISCONT);
  return buf;
}

/* ---- reports ---- */

struct Seen {
  std::string pad;     /* the reporter's name, "element:pad" */
  std::string issue;
  std::string message;
  bool shadowed;       /* tied to a master report upstream */
};

inline std::ostream &
operator<< (std::ostream &os, const Seen &s)
{
  return os << s.pad << " " << s.issue << (s.shadowed ? " (shadow)" : "") << ": " << s.message;
}

/* ---- the rig ---- */

/* source -> element under test -> sink, in a pipeline, every pad monitored. */
class Rig {
public:
  explicit Rig (GType middle_type, int n_src = 1, const char *source_name = "source", const char *sink_base = "sink")
  {
    pipeline_ = tvx::sink_ref (tvx_pipeline_new ("pipe"));
    src = make (source_name, pm_source_get_type ());
    mid = make ("elem", middle_type);
    add_pad (src, "src", TVX_PAD_SRC);
    add_pad (mid, "sink", TVX_PAD_SINK);
    for (int i = 0; i < n_src; i++) {
      std::string name = n_src == 1 ? "src" : "src_" + std::to_string (i);
      add_pad (mid, name.c_str (), TVX_PAD_SRC);
      std::string sink_name = n_src == 1 ? std::string (sink_base) : sink_base + std::to_string (i);
      TvxElement *sink = make (sink_name.c_str (), pm_sink_get_type ());
      add_pad (sink, "sink", TVX_PAD_SINK);
      sinks.push_back (sink);
      EXPECT_EQ (tvx_pad_link (pad_of (mid, name.c_str ()), pad_of (sink, "sink")), TVX_PAD_LINK_OK);
    }
    EXPECT_EQ (tvx_pad_link (pad_of (src, "src"), pad_of (mid, "sink")), TVX_PAD_LINK_OK);
  }

  ~Rig ()
  {
    for (TvxElement *e : elements_)
      for (GList *l = e->pads; l; l = l->next)
        tvx_pad_set_active (TVX_PAD (l->data), FALSE);
    extra_.clear ();
    top_.reset ();
    pipeline_.reset ();
  }

  TvxElement *sink () const { return sinks.front (); }
  TvxPad *src_pad () const { return pad_of (src, "src"); }

  /* Monitors the pipeline through the factory; pads and elements that got
   * no monitor from it are monitored by hand, classified from their klass. */
  void monitor (TvxValidateRunner *runner)
  {
    top_ = tvx::take_ref (tvx_validate_monitor_factory_create (TVX_OBJECT (pipeline_.get ()), runner, nullptr));
    for (TvxElement *e : elements_) {
      auto *em = reinterpret_cast<TvxValidateElementMonitor *> (tvx_validate_get_monitor (G_OBJECT (e)));
      if (!em) {
        em = tvx_validate_element_monitor_new (e, runner, top_.get ());
        extra_.emplace_back (TVX_VALIDATE_MONITOR (em));
        const char *klass = tvx_element_class_get_metadata (TVX_ELEMENT_GET_CLASS (e), "klass");
        em->is_decoder = strstr (klass, "Decoder") != nullptr;
        em->is_demuxer = strstr (klass, "Demux") != nullptr;
        em->is_sink = strstr (klass, "Sink") != nullptr;
      }
      for (GList *l = e->pads; l; l = l->next)
        if (!tvx_validate_get_monitor (G_OBJECT (l->data)))
          extra_.emplace_back (TVX_VALIDATE_MONITOR (tvx_validate_pad_monitor_new (TVX_PAD (l->data), runner, em)));
    }
  }

  void activate ()
  {
    for (TvxElement *e : elements_)
      for (GList *l = e->pads; l; l = l->next)
        tvx_pad_set_active (TVX_PAD (l->data), TRUE);
  }

  /* stream-start and a TIME segment out of the source */
  void start (guint64 segment_start = 0)
  {
    ASSERT_TRUE (tvx_pad_push_event (src_pad (), tvx_event_new_stream_start ("s")));
    TvxEvent *segment = segment_event (segment_start);
    seqnum = tvx_event_get_seqnum (segment);
    ASSERT_TRUE (tvx_pad_push_event (src_pad (), segment));
  }

  /* an EOS event that belongs to the segment start () pushed */
  TvxEvent *eos () const { return with_seqnum (tvx_event_new_eos (), seqnum); }
  guint32 seqnum = 0;

  /* Every report filed on a pad of the rig. */
  std::vector<Seen> reports () const
  {
    std::vector<Seen> out;
    for (TvxElement *e : elements_)
      for (GList *l = e->pads; l; l = l->next) {
        TvxValidateMonitor *m = tvx_validate_get_monitor (G_OBJECT (l->data));
        if (!m)
          continue;
        GList *reports = tvx_validate_reporter_get_reports (TVX_VALIDATE_REPORTER (m));
        for (GList *r = reports; r; r = r->next) {
          auto *rep = static_cast<TvxValidateReport *> (r->data);
          out.push_back (Seen{ tvx::to_string (rep->reporter_name), g_quark_to_string (rep->issue->issue_id),
                               tvx::to_string (rep->message), rep->master_report != nullptr });
        }
        g_list_free_full (reports, reinterpret_cast<GDestroyNotify> (tvx_validate_report_unref));
      }
    return out;
  }

  /* The reports so far, forgotten by their monitors: a pad monitor keeps
   * one report per issue, so a later repeat shows only after this. */
  std::vector<Seen> take_reports () const
  {
    std::vector<Seen> out = reports ();
    for (TvxElement *e : elements_)
      for (GList *l = e->pads; l; l = l->next)
        if (TvxValidateMonitor *m = tvx_validate_get_monitor (G_OBJECT (l->data)))
          tvx_validate_reporter_purge_reports (TVX_VALIDATE_REPORTER (m));
    return out;
  }

  std::vector<Seen> reports_of (const std::string &issue) const
  {
    std::vector<Seen> out;
    for (auto &s : reports ())
      if (s.issue == issue)
        out.push_back (s);
    return out;
  }

  TvxElement *src = nullptr;
  TvxElement *mid = nullptr;
  std::vector<TvxElement *> sinks;
  TvxPipeline *pipeline () const { return TVX_PIPELINE (pipeline_.get ()); }

private:
  TvxElement *make (const char *name, GType type)
  {
    auto *e = TVX_ELEMENT (g_object_new (type, "name", name, nullptr));
    tvx_bin_add (TVX_BIN (pipeline_.get ()), e);
    elements_.push_back (e);
    return e;
  }

  tvx::RefPtr<TvxElement> pipeline_;
  tvx::RefPtr<TvxValidateMonitor> top_;
  std::vector<tvx::RefPtr<TvxValidateMonitor>> extra_;
  std::vector<TvxElement *> elements_;
};

} // namespace pm

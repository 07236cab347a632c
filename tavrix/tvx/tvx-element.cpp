/* TvxElement: class metadata and pad templates, the pad lists, the state
 * machine, clock and time bases, events, queries and messages.
 *
 * The state machine: set_state (under the state lock) records the target and
 * runs one transition at a time through change_state; each success commits the
 * step in continue_state, posts STATE_CHANGED and starts the next. An ASYNC
 * step upwards leaves the change pending; whoever completes it (a sink that
 * prerolled, a bin whose children are done) calls continue_state. Waiters in
 * get_state sleep on state_cond under the object lock.
 *
 * Lock order: state lock, then the element's object lock, then a pad's object
 * lock. No lock is held while a vfunc, signal handler or the bus runs, except
 * the state lock around change_state. */
#include "tvx-element.h"
#include "tvx-element-private.hh"
#include "tvx-bus.h"
#include "tvx-enum-types.h"
#include "tvx-registry.h"
#include "tvx-registry-private.hh"
#include "tvx-tracer-private.hh"
#include "tvx-debug.h"

#include <cstdarg>
#include <cstring>
#include <vector>


// Supplies the behaviour that element classes inherit. Calls for state, clock, bus, events,
// queries and messages check their arguments and then go through a class function pointer, so a
// subclass can replace the defaults installed by class init. Pads sit in one common list plus one
// list per direction, changed together under the object lock, and code that walks them to call out
// works on a referenced snapshot. A state change bounces between change_state and continue_state
// until the pending state is reached, and its steps are reported as messages that go through
// post_message to the bus.
struct TvxElementPrivate {
  tvx::RefPtr<TvxElementFactory> factory; /* under the object lock */
};

enum { SIGNAL_PAD_ADDED, SIGNAL_PAD_REMOVED, SIGNAL_NO_MORE_PADS, N_SIGNALS };
static guint signals[N_SIGNALS];
// Set in two stages: get_type stores what GObject returns when the private area is registered, and
// class init adjusts it into the real offset from the instance. priv_of gives a usable pointer
// only after both have run.
static gint private_offset;
// Kept for chaining up: constructed, dispose and finalize all call the parent's version through
// it, so class init has to fill it in before an instance exists.
static gpointer parent_class;

TVX_DEBUG_CATEGORY_STATIC (states_category);

namespace {

TvxElementPrivate *
priv_of (TvxElement *element) noexcept
{
  return static_cast<TvxElementPrivate *> (G_STRUCT_MEMBER_P (element, private_offset));
}

// Copy callback for g_list_copy_deep: the copied list holds its own reference on each template, so
// a subclass can drop an inherited template without touching the parent's list.
gpointer
ref_template (gconstpointer templ, gpointer) noexcept
{
  return g_object_ref (G_OBJECT (const_cast<gpointer> (templ)));
}

/* For the element factories: an element class's metadata by type. */
const char *
class_metadata_for_type (GType type, const char *key) noexcept
{
  // Factories can be registered for types that are not elements; for those the cast to the element
  // class below would be wrong, so they simply have no class metadata.
  if (!g_type_is_a (type, TVX_TYPE_ELEMENT))
    return nullptr;
  /* classes of static types stay once made; the text lives as long as they do */
  gpointer klass = g_type_class_ref (type);
  // The returned text belongs to the class's metadata structure, not to the caller, which is why
  // the class has to outlive the reference that is dropped on the next line.
  const char *value = tvx_element_class_get_metadata (TVX_ELEMENT_CLASS (klass), key);
  g_type_class_unref (klass);
  return value;
}

/* For the element factories: the caps of an element class's templates of one direction. */
void
class_template_caps_for_type (GType type, TvxPadDirection direction, GPtrArray *out) noexcept
{
  if (!g_type_is_a (type, TVX_TYPE_ELEMENT))
    return;
  gpointer klass = g_type_class_ref (type);
  for (GList *l = TVX_ELEMENT_CLASS (klass)->padtemplates; l; l = l->next) {
    auto *templ = static_cast<TvxPadTemplate *> (l->data);
    if (tvx::padops::template_direction (templ) == direction)
      g_ptr_array_add (out, tvx::padops::template_caps (templ));
  }
  g_type_class_unref (klass);
}

/* Installed when the library loads, before any factory can ask. */
[[maybe_unused]] const bool factory_funcs_installed =
    (tvx::set_element_class_metadata_func (&class_metadata_for_type),
     tvx::set_element_class_template_caps_func (&class_template_caps_for_type), true);

// GObject runs a base init for the class itself and again for each class derived from it, whereas
// class init runs for this class alone. That makes it the place to undo the sharing that comes
// from copying the parent's class structure byte for byte.
void
tvx_element_base_init (gpointer g_class) noexcept
{
  auto *klass = static_cast<TvxElementClass *> (g_class);
  /* the parent class's fields were copied in: give the subclass its own copies */
  klass->metadata = klass->metadata
                        ? tvx_structure_copy (static_cast<TvxStructure *> (klass->metadata))
                        : tvx_structure_new_empty ("metadata");
  // Without a deep copy, appending or replacing a template in a subclass would edit the parent's
  // list too. The template count is a plain number and was already copied correctly with the class
  // structure.
  klass->padtemplates = g_list_copy_deep (klass->padtemplates, ref_template, nullptr);
  // The factory pointer describes one particular type, so a subclass must not start out with the
  // one copied from its parent.
  klass->elementfactory = nullptr;
}

// Starts the element settled in NULL: target and current agree, next and pending are VOID_PENDING,
// and the last return is SUCCESS. That combination is what the state code reads as no change being
// under way.
void
tvx_element_init (GTypeInstance *instance, gpointer) noexcept
{
  TvxElement *element = TVX_ELEMENT_CAST (instance);
  // GObject hands out raw zeroed memory, so the C++ object in the private area is constructed in
  // place here and destroyed by hand in finalize.
  new (priv_of (element)) TvxElementPrivate ();
  // The state lock is recursive, so a thread that already holds it during a state change can set
  // the state of the same element again without blocking on itself.
  g_rec_mutex_init (&element->state_lock);
  g_cond_init (&element->state_cond);
  element->target_state = TVX_STATE_NULL;
  element->current_state = TVX_STATE_NULL;
  element->next_state = TVX_STATE_VOID_PENDING;
  element->pending_state = TVX_STATE_VOID_PENDING;
  element->last_return = TVX_STATE_CHANGE_SUCCESS;
  element->base_time = 0;
  element->start_time = 0;
}

void
tvx_element_constructed (GObject *object) noexcept
{
  G_OBJECT_CLASS (parent_class)->constructed (object);
  /* every element, whatever made it, is announced once it is complete */
  tvx::tracing::element_new (TVX_ELEMENT_CAST (object));
}

// Drops everything the element refers to while it is still a valid object: pads first, since
// removing them emits signals and posts traces, then the bus, clock and factory. Fields are
// cleared as they are released, so a second dispose finds nothing left to do.
void
tvx_element_dispose (GObject *object) noexcept
{
  TvxElement *element = TVX_ELEMENT_CAST (object);
  /* remove the pads one by one, newest first, each outside the lock */
  for (;;) {
    TvxPad *pad = nullptr;
    {
      tvx::ObjectLock guard (TVX_OBJECT (element));
      // The extra reference keeps the pad valid between leaving the lock and the end of
      // remove_pad, which gives up the element's own hold on it. The list is read afresh on each
      // round because handlers of the removal signal may change it.
      if (element->pads)
        pad = static_cast<TvxPad *> (g_object_ref (g_list_last (element->pads)->data));
    }
    if (!pad)
      break;
    tvx_element_remove_pad (element, pad);
    g_object_unref (pad);
  }
  TvxBus *bus;
  TvxClock *clock;
  {
    // The pointers are taken out under the lock but released after it, because dropping a last
    // reference can run another object's dispose code, which must not happen with this element
    // locked.
    tvx::ObjectLock guard (TVX_OBJECT (element));
    bus = element->bus;
    element->bus = nullptr;
    clock = element->clock;
    element->clock = nullptr;
  }
  if (bus)
    g_object_unref (bus);
  if (clock)
    g_object_unref (clock);
  priv_of (element)->factory.reset ();
  G_OBJECT_CLASS (parent_class)->dispose (object);
}

void
tvx_element_finalize (GObject *object) noexcept
{
  TvxElement *element = TVX_ELEMENT_CAST (object);
  // Matches the placement new in the instance init. GObject frees the memory itself, so only the
  // destructor is called and there is no delete.
  priv_of (element)->~TvxElementPrivate ();
  g_cond_clear (&element->state_cond);
  g_rec_mutex_clear (&element->state_lock);
  G_OBJECT_CLASS (parent_class)->finalize (object);
}

/* ---- default vfuncs ---- */

TvxStateChangeReturn
default_get_state (TvxElement *element, TvxState *state, TvxState *pending,
                   TvxClockTime timeout) noexcept
{
  // The lock is held for the whole call, apart from the time spent asleep on the condition, so the
  // result, the current state and the pending state written out at the end belong to the same
  // moment.
  tvx::ObjectLock guard (TVX_OBJECT (element));
  TvxStateChangeReturn ret = element->last_return;
  if (ret == TVX_STATE_CHANGE_ASYNC && element->pending_state != TVX_STATE_VOID_PENDING) {
    // A zero timeout is a poll: a pending change is reported as ASYNC at once, together with the
    // current and pending states.
    if (timeout == 0) {
      ret = TVX_STATE_CHANGE_ASYNC;
    } else {
      gint64 end_time = G_MAXINT64;
      // The timeout is in nanoseconds and the deadline in microseconds, hence the division:
      // 2000000000 becomes 2000000, two seconds from now. The cap keeps the sum from overflowing
      // for huge timeouts, and an invalid time leaves the deadline at the maximum, which amounts
      // to waiting without limit.
      if (TVX_CLOCK_TIME_IS_VALID (timeout))
        end_time = g_get_monotonic_time () + gint64 (MIN (timeout / 1000, G_MAXINT64 / 4));
      /* wait for the pending change to finish (or fail); a new target set
       * meanwhile is waited for as well */
      for (;;) {
        // Checked before each sleep, so a change that finished before this thread got to wait is
        // noticed. A failure leaves the pending state set, so the return value has to be looked at
        // as well.
        if (element->pending_state == TVX_STATE_VOID_PENDING ||
            element->last_return != TVX_STATE_CHANGE_ASYNC)
          break;
        // A wake-up alone proves nothing, since condition variables can wake spuriously. The loop
        // is left early only when the deadline has passed and the change is still running; if it
        // finished just as time ran out, the next round sees that and reports the real result.
        if (!g_cond_wait_until (&element->state_cond, TVX_OBJECT_GET_LOCK (element), end_time) &&
            element->pending_state != TVX_STATE_VOID_PENDING &&
            element->last_return == TVX_STATE_CHANGE_ASYNC)
          break;
      }
      ret = element->last_return;
      // With nothing pending any more, a leftover ASYNC would tell the caller to keep waiting for
      // a change that is over, so it is turned into SUCCESS.
      if (ret == TVX_STATE_CHANGE_ASYNC && element->pending_state == TVX_STATE_VOID_PENDING)
        ret = TVX_STATE_CHANGE_SUCCESS;
    }
  }
  if (state)
    *state = element->current_state;
  if (pending)
    *pending = element->pending_state;
  return ret;
}

// Records the new goal, works out the first step towards it and runs that step. The state lock is
// held throughout, so two threads cannot run steps started from here at the same time, while the
// object lock covers only the bookkeeping.
TvxStateChangeReturn
default_set_state (TvxElement *element, TvxState state) noexcept
{
  tvx::RecLock state_guard (&element->state_lock);
  TvxState current, next;
  {
    tvx::ObjectLock guard (TVX_OBJECT (element));
    TvxStateChangeReturn old_ret = element->last_return;
    // abort_state leaves the next and pending states as they were when the step failed. They are
    // cleared here, so that the busy check further down does not mistake the dead change for one
    // that will still complete.
    if (old_ret == TVX_STATE_CHANGE_FAILURE) {
      /* a failed change starts over from the current state */
      element->next_state = TVX_STATE_VOID_PENDING;
      element->pending_state = TVX_STATE_VOID_PENDING;
      element->last_return = TVX_STATE_CHANGE_SUCCESS;
    }
    current = element->current_state;
    next = element->next_state;
    TvxState old_pending = element->pending_state;
    // The cookie moves only when the target really differs, so it counts changes of goal and not
    // calls.
    if (state != element->target_state) {
      element->target_state = state;
      element->state_cookie++;
    }
    // Written before the busy check on purpose: a change already running reads the pending state
    // at its next continue_state, which is how it learns of the new goal without anyone starting a
    // second change.
    element->pending_state = state;

    if (old_pending != TVX_STATE_VOID_PENDING) {
      /* a change is under way: when it heads past or to the new state (or is
       * busy with the step to it), it carries on there by itself */
      if (old_pending <= state || next == state) {
        element->last_return = TVX_STATE_CHANGE_ASYNC;
        return TVX_STATE_CHANGE_ASYNC;
      }
      /* an asynchronous step upwards is given up: go down from where it headed */
      if (next > state && element->last_return == TVX_STATE_CHANGE_ASYNC)
        current = next;
    }
    next = TVX_STATE_GET_NEXT (current, state);
    element->next_state = next;
    /* busy until the change completes; setting the state it is in is no
     * change to announce */
    if (current != next)
      element->last_return = TVX_STATE_CHANGE_ASYNC;
  }
  // Runs after the object lock is released, because change_state calls class code that locks the
  // element itself. For an unchanged state the transition has equal ends; the class still sees it,
  // and continue_state then ends it at once.
  return tvx_element_change_state (element, TVX_STATE_TRANSITION (current, next));
}

TvxStateChangeReturn
default_change_state_vfunc (TvxElement *element, TvxStateChange transition) noexcept
{
  return tvx_element_default_change_state (element, transition);
}

// Swaps the pointer under the lock and releases the old bus after it. The new reference is taken
// before the old one is dropped, so setting the same bus again cannot free it on the way.
void
default_set_bus (TvxElement *element, TvxBus *bus) noexcept
{
  TvxBus *old;
  {
    tvx::ObjectLock guard (TVX_OBJECT (element));
    old = element->bus;
    element->bus = bus ? TVX_BUS (g_object_ref (bus)) : nullptr;
  }
  if (old)
    g_object_unref (old);
}

// Accepts whatever clock it is given; a subclass that has to refuse one overrides this and returns
// FALSE. The swap follows the same order as for the bus, new reference first and old one released
// outside the lock.
gboolean
default_set_clock (TvxElement *element, TvxClock *clock) noexcept
{
  TvxClock *old;
  {
    tvx::ObjectLock guard (TVX_OBJECT (element));
    old = element->clock;
    element->clock = clock ? TVX_CLOCK (g_object_ref (clock)) : nullptr;
  }
  if (old)
    g_object_unref (old);
  return TRUE;
}

/* (transfer full) (nullable) the first pad of `dir`, a linked one when
 * `linked`; with `peer` its peer instead */
TvxPad *
pick_pad (TvxElement *element, TvxPadDirection dir, bool linked, bool peer) noexcept
{
  // Asking a pad for its peer calls into the pad module, which may take the pad's lock or more, so
  // the pads are collected with references first and examined after the element's lock is gone.
  std::vector<tvx::RefPtr<GObject>> pads;
  {
    tvx::ObjectLock guard (TVX_OBJECT (element));
    for (GList *l = dir == TVX_PAD_SRC ? element->srcpads : element->sinkpads; l; l = l->next)
      pads.push_back (tvx::make_ref (G_OBJECT (l->data)));
  }
  for (auto &p : pads) {
    auto *pad = reinterpret_cast<TvxPad *> (p.get ());
    // The plain request needs no look at the links: the first pad in the list is the answer.
    // release hands the snapshot's reference to the caller, while the other references go when the
    // vector is destroyed.
    if (!linked && !peer)
      return reinterpret_cast<TvxPad *> (p.release ());
    // get_peer returns a full reference. It is either passed on as the result, when the peer was
    // asked for, or dropped as soon as it has shown that the pad is linked.
    TvxPad *other = tvx::padops::get_peer (pad);
    if (!other)
      continue;
    if (peer)
      return other;
    g_object_unref (other);
    return reinterpret_cast<TvxPad *> (p.release ());
  }
  return nullptr;
}

// Consumes the event on both paths: the pad takes it, or it is released here when the element has
// no linked pad in the fitting direction.
gboolean
default_send_event (TvxElement *element, TvxEvent *event) noexcept
{
  /* the element's own linked pad takes it as if it came through the link: a
   * downstream event at a sink pad, an upstream one (a seek) at a source pad */
  TvxPad *pad = pick_pad (element, TVX_EVENT_IS_DOWNSTREAM (event) ? TVX_PAD_SINK : TVX_PAD_SRC,
                          true, false);
  if (!pad) {
    tvx_event_unref (event);
    return FALSE;
  }
  gboolean res = tvx::padops::send_event (pad, event);
  g_object_unref (pad);
  return res;
}

gboolean
default_query (TvxElement *element, TvxQuery *query) noexcept
{
  /* a source pad answers for the element; without one, what is upstream */
  if (TvxPad *src = pick_pad (element, TVX_PAD_SRC, false, false)) {
    gboolean res = tvx::padops::query (src, query);
    g_object_unref (src);
    return res;
  }
  TvxPad *peer = pick_pad (element, TVX_PAD_SINK, true, true);
  if (!peer)
    return FALSE;
  gboolean res = tvx::padops::query (peer, query);
  g_object_unref (peer);
  return res;
}

gboolean
default_post_message (TvxElement *element, TvxMessage *message) noexcept
{
  // Works on its own reference to the bus, so another thread may replace or clear the element's
  // bus while the message is being posted.
  TvxBus *bus = tvx_element_get_bus (element);
  if (!bus) {
    tvx_message_unref (message);
    return FALSE;
  }
  gboolean res = tvx_bus_post (bus, message);
  g_object_unref (bus);
  return res;
}

void
tvx_element_class_init (gpointer g_class, gpointer) noexcept
{
  auto *klass = static_cast<TvxElementClass *> (g_class);
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  parent_class = g_type_class_peek_parent (klass);
  TVX_DEBUG_CATEGORY_INIT (states_category, "tvxstates", 0, "element state changes");
  // Turns the stored value into the offset priv_of uses. It must happen before the first instance
  // is made, since the instance init constructs the private data through it.
  g_type_class_adjust_private_offset (klass, &private_offset);

  gobject_class->constructed = tvx_element_constructed;
  gobject_class->dispose = tvx_element_dispose;
  gobject_class->finalize = tvx_element_finalize;

  klass->get_state = default_get_state;
  klass->set_state = default_set_state;
  klass->change_state = default_change_state_vfunc;
  klass->set_bus = default_set_bus;
  klass->set_clock = default_set_clock;
  klass->send_event = default_send_event;
  klass->query = default_query;
  klass->post_message = default_post_message;

  GType type = G_TYPE_FROM_CLASS (klass);
  // Run last means that the class handler, if a subclass sets one, comes after the handlers
  // connected normally. The pad type is asked of the pad helpers, so this code does not name it
  // directly.
  signals[SIGNAL_PAD_ADDED] = g_signal_new (
      "pad-added", type, G_SIGNAL_RUN_LAST, G_STRUCT_OFFSET (TvxElementClass, pad_added), nullptr,
      nullptr, nullptr, G_TYPE_NONE, 1, tvx::padops::pad_type ());
  signals[SIGNAL_PAD_REMOVED] = g_signal_new (
      "pad-removed", type, G_SIGNAL_RUN_LAST, G_STRUCT_OFFSET (TvxElementClass, pad_removed),
      nullptr, nullptr, nullptr, G_TYPE_NONE, 1, tvx::padops::pad_type ());
  signals[SIGNAL_NO_MORE_PADS] = g_signal_new (
      "no-more-pads", type, G_SIGNAL_RUN_LAST, G_STRUCT_OFFSET (TvxElementClass, no_more_pads),
      nullptr, nullptr, nullptr, G_TYPE_NONE, 0);
}

/* The text of a template name "%u", "%d" or "%s" matches `name`. */
bool
name_matches_template (const char *templ, const char *name) noexcept
{
  while (*templ && *name) {
    if (templ[0] == '%' && (templ[1] == 'u' || templ[1] == 'd')) {
      const char *p = name;
      // A signed placeholder allows one leading minus, so src_%d fits src_-3, but a digit must
      // still follow it.
      if (templ[1] == 'd' && *p == '-')
        p++;
      if (!g_ascii_isdigit (*p))
        return false;
      // Takes as many digits as there are, and whatever stands behind them in the template has to
      // match next. For sink_%u_%u the name sink_0_15 passes and sink_0 fails, since template text
      // is left over.
      while (g_ascii_isdigit (*p))
        p++;
      name = p;
      templ += 2;
    } else if (templ[0] == '%' && templ[1] == 's') {
      /* the rest of the name, up to what follows in the template */
      templ += 2;
      // The text behind %s is compared literally with the end of the name, so further placeholders
      // there are not expanded. For %s_src the name video_src has 9 characters and the suffix 4,
      // so comparison starts at position 5 and succeeds.
      size_t rest = strlen (templ);
      size_t len = strlen (name);
      if (len < rest || strcmp (name + len - rest, templ) != 0)
        return false;
      return true;
    } else if (*templ == *name) {
      templ++;
      name++;
    } else {
      return false;
    }
  }
  // Both must be used up: leftovers on either side, such as the extra letter in sinks against
  // sink, mean no match.
  return *templ == '\0' && *name == '\0';
}

} // namespace

namespace tvx {

void
element_set_factory (TvxElement *element, TvxElementFactory *factory) noexcept
{
  g_return_if_fail (TVX_IS_ELEMENT (element));
  tvx::ObjectLock guard (TVX_OBJECT (element));
  priv_of (element)->factory = tvx::make_ref (factory);
}

void
element_post_state_changed (TvxElement *element, TvxState oldstate, TvxState newstate,
                            TvxState pending) noexcept
{
  /* the message first: what the class does on reaching a state (a bin posting
   * its EOS once in PLAYING) must come after it on the bus */
  tvx_element_post_message (element, tvx_message_new_state_changed (TVX_OBJECT (element), oldstate,
                                                                    newstate, pending));
  TvxElementClass *klass = TVX_ELEMENT_GET_CLASS (element);
  if (klass->state_changed)
    klass->state_changed (element, oldstate, newstate, pending);
}

} // namespace tvx

extern "C" {

GType
tvx_element_get_type (void)
{
  // The type is registered once even when several threads ask first at the same moment. The
  // private offset is stored before the id is published, so no thread can get the type without it.
  static gsize id = 0;
  if (g_once_init_enter (&id)) {
    const GTypeInfo info = {
      sizeof (TvxElementClass), tvx_element_base_init, nullptr, tvx_element_class_init, nullptr,
      nullptr, sizeof (TvxElement), 0, tvx_element_init, nullptr,
    };
    // The type is abstract, so GObject refuses to create a plain element; instances come from
    // derived types.
    GType type = g_type_register_static (TVX_TYPE_OBJECT, g_intern_static_string ("TvxElement"),
                                         &info, G_TYPE_FLAG_ABSTRACT);
    private_offset = g_type_add_instance_private (type, sizeof (TvxElementPrivate));
    g_once_init_leave (&id, type);
  }
  return id;
}

/* ---- metadata ---- */

void
tvx_element_class_add_metadata (TvxElementClass *klass, const gchar *key, const gchar *value) noexcept
{
  // Meant to be called from a class init, since the metadata is shared by all instances of the
  // class and is changed here without a lock. Setting a key again replaces its text.
  g_return_if_fail (TVX_IS_ELEMENT_CLASS (klass));
  g_return_if_fail (key != nullptr);
  g_return_if_fail (value != nullptr);
  tvx_structure_set (static_cast<TvxStructure *> (klass->metadata), key, G_TYPE_STRING, value,
                     nullptr);
}

void
tvx_element_class_add_static_metadata (TvxElementClass *klass, const gchar *key,
                                       const gchar *value) noexcept
{
  tvx_element_class_add_metadata (klass, key, value);
}

void
tvx_element_class_set_metadata (TvxElementClass *klass, const gchar *longname,
                                const gchar *classification, const gchar *description,
                                const gchar *author) noexcept
{
  // The four texts must all be present and non-empty, and they are checked before anything is
  // written, so a bad call leaves the metadata as it was. Other keys, such as the icon name, are
  // not touched.
  g_return_if_fail (TVX_IS_ELEMENT_CLASS (klass));
  g_return_if_fail (longname != nullptr && *longname != '\0');
  g_return_if_fail (classification != nullptr && *classification != '\0');
  g_return_if_fail (description != nullptr && *description != '\0');
  g_return_if_fail (author != nullptr && *author != '\0');
  tvx_structure_set (static_cast<TvxStructure *> (klass->metadata), TVX_ELEMENT_METADATA_LONGNAME,
                     G_TYPE_STRING, longname, TVX_ELEMENT_METADATA_KLASS, G_TYPE_STRING,
                     classification, TVX_ELEMENT_METADATA_DESCRIPTION, G_TYPE_STRING, description,
                     TVX_ELEMENT_METADATA_AUTHOR, G_TYPE_STRING, author, nullptr);
}

void
tvx_element_class_set_static_metadata (TvxElementClass *klass, const gchar *longname,
                                       const gchar *classification, const gchar *description,
                                       const gchar *author) noexcept
{
  tvx_element_class_set_metadata (klass, longname, classification, description, author);
}

const gchar *
tvx_element_class_get_metadata (TvxElementClass *klass, const gchar *key) noexcept
{
  g_return_val_if_fail (TVX_IS_ELEMENT_CLASS (klass), nullptr);
  g_return_val_if_fail (key != nullptr, nullptr);
  // The text is borrowed from the class's metadata. An unset key gives NULL, unless the class
  // inherited a value, because base init starts from a copy of the parent's metadata.
  return tvx_structure_get_string (static_cast<TvxStructure *> (klass->metadata), key);
}

const gchar *
tvx_element_get_metadata (TvxElement *element, const gchar *key) noexcept
{
  g_return_val_if_fail (TVX_IS_ELEMENT (element), nullptr);
  return tvx_element_class_get_metadata (TVX_ELEMENT_GET_CLASS (element), key);
}

/* ---- pad templates ---- */

void
tvx_element_class_add_pad_template (TvxElementClass *klass, TvxPadTemplate *templ) noexcept
{
  g_return_if_fail (TVX_IS_ELEMENT_CLASS (klass));
  g_return_if_fail (G_TYPE_CHECK_INSTANCE_TYPE (templ, tvx::padops::pad_template_type ()));
  // Takes over a floating template or adds a reference to one that is already owned. The class
  // list keeps exactly one reference for each entry in either case.
  g_object_ref_sink (templ);
  const char *name = tvx::padops::template_name (templ);
  // Names are compared as templates, so sink_%u replaces sink_%u but has nothing to do with a
  // template called sink_0. A replacement keeps its place in the list and leaves the count alone;
  // only the cookie shows the change.
  for (GList *l = klass->padtemplates; l; l = l->next) {
    auto *old = static_cast<TvxPadTemplate *> (l->data);
    if (g_strcmp0 (tvx::padops::template_name (old), name) == 0) {
      /* a subclass overrides its parent's template of the same name */
      l->data = templ;
      g_object_unref (old);
      klass->pad_templ_cookie++;
      return;
    }
  }
  klass->padtemplates = g_list_append (klass->padtemplates, templ);
  klass->numpadtemplates++;
  klass->pad_templ_cookie++;
}

void
tvx_element_class_add_static_pad_template (TvxElementClass *klass,
                                           TvxStaticPadTemplate *static_templ) noexcept
{
  g_return_if_fail (TVX_IS_ELEMENT_CLASS (klass));
  g_return_if_fail (static_templ != nullptr);
  // The template made from the static description is still floating, and the class sinks it when
  // it is added, so there is nothing to release here.
  TvxPadTemplate *templ = tvx::padops::static_template_get (static_templ);
  g_return_if_fail (templ != nullptr);
  tvx_element_class_add_pad_template (klass, templ);
}

/**
 * tvx_element_class_get_pad_template:
 * Returns: (transfer none) (nullable)
 */
TvxPadTemplate *
tvx_element_class_get_pad_template (TvxElementClass *klass, const gchar *name) noexcept
{
  g_return_val_if_fail (TVX_IS_ELEMENT_CLASS (klass), nullptr);
  g_return_val_if_fail (name != nullptr, nullptr);
  // Looks for the literal template name: sink_%u is found under that text and not under sink_3.
  // Matching a concrete pad name against a template is the job of request_pad_simple.
  for (GList *l = klass->padtemplates; l; l = l->next) {
    auto *templ = static_cast<TvxPadTemplate *> (l->data);
    if (g_strcmp0 (tvx::padops::template_name (templ), name) == 0)
      return templ;
  }
  return nullptr;
}

/**
 * tvx_element_class_get_pad_template_list:
 * Returns: (transfer none) (element-type TvxPadTemplate)
 */
GList *
tvx_element_class_get_pad_template_list (TvxElementClass *klass) noexcept
{
  g_return_val_if_fail (TVX_IS_ELEMENT_CLASS (klass), nullptr);
  // Hands out the class's own list, so callers must neither change nor free it, nor release the
  // templates in it.
  return klass->padtemplates;
}

/**
 * tvx_element_get_pad_template:
 * Returns: (transfer none) (nullable)
 */
TvxPadTemplate *
tvx_element_get_pad_template (TvxElement *element, const gchar *name) noexcept
{
  g_return_val_if_fail (TVX_IS_ELEMENT (element), nullptr);
  return tvx_element_class_get_pad_template (TVX_ELEMENT_GET_CLASS (element), name);
}

/**
 * tvx_element_get_pad_template_list:
 * Returns: (transfer none) (element-type TvxPadTemplate)
 */
GList *
tvx_element_get_pad_template_list (TvxElement *element) noexcept
{
  g_return_val_if_fail (TVX_IS_ELEMENT (element), nullptr);
  return tvx_element_class_get_pad_template_list (TVX_ELEMENT_GET_CLASS (element));
}

/**
 * tvx_element_get_factory:
 * Returns: (transfer none) (nullable): the factory that made the element, or
 * one registered for its type in the default registry
 */
TvxElementFactory *
tvx_element_get_factory (TvxElement *element) noexcept
{
  g_return_val_if_fail (TVX_IS_ELEMENT (element), nullptr);
  {
    tvx::ObjectLock guard (TVX_OBJECT (element));
    // The pointer is borrowed from the element, so it stays usable only while the element lives
    // and its factory is not set again.
    if (priv_of (element)->factory)
      return priv_of (element)->factory.get ();
  }
  GType type = G_OBJECT_TYPE (element);
  GList *features = tvx_registry_get_feature_list (tvx_registry_get (), TVX_TYPE_ELEMENT_FACTORY);
  TvxElementFactory *found = nullptr;
  for (GList *l = features; l && !found; l = l->next) {
    auto *factory = TVX_ELEMENT_FACTORY (l->data);
    // The type must be the very same; a factory for a parent type would describe a different
    // element. The search stops at the first match in the order in which the registry lists the
    // features.
    if (tvx_element_factory_get_element_type (factory) == type)
      found = factory;
  }
  if (found) {
    /* the element keeps it, so the pointer stays valid as long as the element */
    tvx::ObjectLock guard (TVX_OBJECT (element));
    // Another thread may have stored a factory while the registry was searched without the lock.
    // The stored one wins, and the result is read back from the element, so both threads return a
    // pointer that the element keeps alive.
    if (!priv_of (element)->factory)
      priv_of (element)->factory = tvx::make_ref (found);
    found = priv_of (element)->factory.get ();
  }
  // Has to come after the element took its own reference, because the list's references may be
  // what kept the found factory alive until now.
  tvx_plugin_feature_list_free (features);
  return found;
}

/* ---- pads ---- */

gboolean
tvx_element_add_pad (TvxElement *element, TvxPad *pad) noexcept
{
  g_return_val_if_fail (TVX_IS_ELEMENT (element), FALSE);
  g_return_val_if_fail (G_TYPE_CHECK_INSTANCE_TYPE (pad, tvx::padops::pad_type ()), FALSE);
  TvxObject *pad_object = TVX_OBJECT (pad);

  /* parenting notifies "parent": done outside the element's lock */
  if (!tvx_object_set_parent (pad_object, TVX_OBJECT (element))) {
    /* a floating pad that cannot be added is released, as the caller handed it over */
    if (g_object_is_floating (pad))
      g_object_unref (g_object_ref_sink (pad));
    return FALSE;
  }
  TvxPadDirection dir = tvx::padops::direction (pad);

  bool activate;
  {
    tvx::ObjectLock guard (TVX_OBJECT (element));
    // Pads are active in PAUSED and above. The second test covers a pad added during the step to
    // PAUSED, where the current state is still READY and the activation pass may already have
    // taken its snapshot without this pad.
    activate = element->current_state > TVX_STATE_READY || element->next_state == TVX_STATE_PAUSED;
  }
  if (activate)
    tvx::padops::set_active (pad, TRUE);

  bool name_taken = false;
  {
    tvx::ObjectLock guard (TVX_OBJECT (element));
    // Reading a pad's name takes that pad's lock while the element's is held, which is the order
    // the file lays down. Check and insertion share one locked section, so two threads cannot both
    // add a pad of the same name.
    tvx::CharPtr name = tvx::take_str (tvx_object_get_name (pad_object));
    for (GList *l = element->pads; l; l = l->next) {
      tvx::CharPtr other = tvx::take_str (tvx_object_get_name (TVX_OBJECT (l->data)));
      if (g_strcmp0 (other.get (), name.get ()) == 0) {
        name_taken = true;
        break;
      }
    }
    if (!name_taken) {
      // A pad of unknown direction goes into the common list only, so the counts of source and
      // sink pads need not add up to the total.
      if (dir == TVX_PAD_SRC) {
        element->srcpads = g_list_append (element->srcpads, pad);
        element->numsrcpads++;
      } else if (dir == TVX_PAD_SINK) {
        element->sinkpads = g_list_append (element->sinkpads, pad);
        element->numsinkpads++;
      }
      element->pads = g_list_append (element->pads, pad);
      element->numpads++;
      // One cookie serves all three lists, so adding a sink pad also counts as a change for an
      // iterator that walks the source pads.
      element->pads_cookie++;
    }
  }
  if (name_taken) {
    if (activate)
      tvx::padops::set_active (pad, FALSE);
    // Undoes the parenting done above, which gives up the element's hold on the pad; a caller with
    // no reference of its own must not use the pad after this.
    tvx_object_unparent (pad_object);
    return FALSE;
  }
  g_signal_emit (element, signals[SIGNAL_PAD_ADDED], 0, pad);
  tvx::tracing::element_add_pad (element, pad);
  return TRUE;
}

gboolean
tvx_element_remove_pad (TvxElement *element, TvxPad *pad) noexcept
{
  g_return_val_if_fail (TVX_IS_ELEMENT (element), FALSE);
  g_return_val_if_fail (G_TYPE_CHECK_INSTANCE_TYPE (pad, tvx::padops::pad_type ()), FALSE);
  {
    tvx::ObjectLock guard (TVX_OBJECT (pad));
    // The pad's parent is the proof of membership, and it is read under the pad's own lock. A pad
    // of another element, or one already removed, is refused before anything about it changes.
    if (TVX_OBJECT_PARENT (pad) != TVX_OBJECT (element))
      return FALSE;
  }
  tvx::tracing::element_remove_pad (element, pad);
  /* keep the pad alive through the signal, after the element dropped it */
  auto keep = tvx::make_ref (G_OBJECT (pad));
  // The pad is unlinked and stopped while it is still listed and parented, so data flow has ended
  // by the time handlers of pad-removed run. Neither call is made under the element's lock, since
  // both go into pad code.
  tvx::padops::unlink (pad);
  tvx::padops::set_active (pad, FALSE);
  {
    tvx::ObjectLock guard (TVX_OBJECT (element));
    GList *l = g_list_find (element->pads, pad);
    // Two threads may both pass the parent check. The one that finds the pad already gone from the
    // list stops here, so the counts go down and the signal is sent only once.
    if (!l)
      return FALSE;
    element->pads = g_list_delete_link (element->pads, l);
    element->numpads--;
    if ((l = g_list_find (element->srcpads, pad))) {
      element->srcpads = g_list_delete_link (element->srcpads, l);
      element->numsrcpads--;
    } else if ((l = g_list_find (element->sinkpads, pad))) {
      element->sinkpads = g_list_delete_link (element->sinkpads, l);
      element->numsinkpads--;
    }
    element->pads_cookie++;
  }
  g_signal_emit (element, signals[SIGNAL_PAD_REMOVED], 0, pad);
  // Unparenting comes last, so handlers of the signal can still ask the pad for its parent.
  tvx_object_unparent (TVX_OBJECT (pad));
  return TRUE;
}

void
tvx_element_no_more_pads (TvxElement *element) noexcept
{
  g_return_if_fail (TVX_IS_ELEMENT (element));
  g_signal_emit (element, signals[SIGNAL_NO_MORE_PADS], 0);
}

/**
 * tvx_element_get_static_pad:
 * Returns: (transfer full) (nullable)
 */
TvxPad *
tvx_element_get_static_pad (TvxElement *element, const gchar *name) noexcept
{
  g_return_val_if_fail (TVX_IS_ELEMENT (element), nullptr);
  g_return_val_if_fail (name != nullptr, nullptr);
  tvx::ObjectLock guard (TVX_OBJECT (element));
  for (GList *l = element->pads; l; l = l->next) {
    tvx::CharPtr other = tvx::take_str (tvx_object_get_name (TVX_OBJECT (l->data)));
    if (g_strcmp0 (other.get (), name) == 0)
      return static_cast<TvxPad *> (g_object_ref (l->data));
  }
  return nullptr;
}

/**
 * tvx_element_request_pad:
 * Returns: (transfer full) (nullable): a request pad added to the element
 */
TvxPad *
tvx_element_request_pad (TvxElement *element, TvxPadTemplate *templ, const gchar *name,
                         const TvxCaps *caps) noexcept
{
  g_return_val_if_fail (TVX_IS_ELEMENT (element), nullptr);
  g_return_val_if_fail (templ != nullptr, nullptr);
  // Static pads and pads that appear by themselves cannot be asked for, so another kind of
  // template is treated as a programming error and not as an ordinary refusal.
  g_return_val_if_fail (tvx::padops::template_is_request (templ), nullptr);
  TvxElementClass *klass = TVX_ELEMENT_GET_CLASS (element);
  // A class without this function cannot make request pads, even if it lists request templates.
  if (!klass->request_new_pad)
    return nullptr;
  if (name) {
    /* a concrete name must fit the template and be free */
    if (!name_matches_template (tvx::padops::template_name (templ), name))
      return nullptr;
    // This check only gives an early answer and is not a reservation, because the lock is free
    // again before the class makes its pad. A clash that arises in between is caught by add_pad.
    TvxPad *existing = tvx_element_get_static_pad (element, name);
    if (existing) {
      g_object_unref (existing);
      return nullptr;
    }
  }
  TvxPad *pad = klass->request_new_pad (element, templ, name, caps);
  if (!pad)
    return nullptr;
  /* the element added it (or should have): the caller gets its own reference */
  g_object_ref_sink (pad);
  return pad;
}

/**
 * tvx_element_request_pad_simple:
 * Returns: (transfer full) (nullable)
 */
TvxPad *
tvx_element_request_pad_simple (TvxElement *element, const gchar *name) noexcept
{
  g_return_val_if_fail (TVX_IS_ELEMENT (element), nullptr);
  g_return_val_if_fail (name != nullptr, nullptr);
  TvxElementClass *klass = TVX_ELEMENT_GET_CLASS (element);
  // Two spellings are accepted. The name sink_%u finds the template itself and passes no pad name
  // on, while sink_3 finds no template of that text and is matched against the request templates,
  // which asks for a pad called sink_3.
  TvxPadTemplate *templ = tvx_element_class_get_pad_template (klass, name);
  const char *req_name = nullptr;
  if (templ && tvx::padops::template_is_request (templ)) {
    /* the template's own name: the element picks the pad's name */
  } else {
    templ = nullptr;
    // The first request template in the class list that fits decides, so the order in which a
    // class adds overlapping templates matters. Templates of other kinds are passed over even when
    // the text fits.
    for (GList *l = klass->padtemplates; l && !templ; l = l->next) {
      auto *t = static_cast<TvxPadTemplate *> (l->data);
      if (tvx::padops::template_is_request (t) &&
          name_matches_template (tvx::padops::template_name (t), name)) {
        templ = t;
        req_name = name;
      }
    }
  }
  if (!templ)
    return nullptr;
  return tvx_element_request_pad (element, templ, req_name, nullptr);
}

void
tvx_element_release_request_pad (TvxElement *element, TvxPad *pad) noexcept
{
  g_return_if_fail (TVX_IS_ELEMENT (element));
  g_return_if_fail (G_TYPE_CHECK_INSTANCE_TYPE (pad, tvx::padops::pad_type ()));
  TvxElementClass *klass = TVX_ELEMENT_GET_CLASS (element);
  // A class that keeps data for each request pad cleans it up in its own function, which then also
  // has to remove the pad; the plain removal here is only for classes that have none.
  if (klass->release_pad)
    klass->release_pad (element, pad);
  else
    tvx_element_remove_pad (element, pad);
}

/**
 * tvx_element_iterate_pads:
 * Returns: (transfer full)
 */
TvxIterator *
tvx_element_iterate_pads (TvxElement *element) noexcept
{
  g_return_val_if_fail (TVX_IS_ELEMENT (element), nullptr);
  // The iterator gets the addresses of the list and the cookie together with the lock that guards
  // them, because both can change between steps. Passing the element ties it to the object that
  // holds those fields.
  return tvx_iterator_new_list (tvx::padops::pad_type (), TVX_OBJECT_GET_LOCK (element),
                                &element->pads_cookie, &element->pads, G_OBJECT (element), nullptr);
}

/**
 * tvx_element_iterate_src_pads:
 * Returns: (transfer full)
 */
TvxIterator *
tvx_element_iterate_src_pads (TvxElement *element) noexcept
{
  g_return_val_if_fail (TVX_IS_ELEMENT (element), nullptr);
  return tvx_iterator_new_list (tvx::padops::pad_type (), TVX_OBJECT_GET_LOCK (element),
                                &element->pads_cookie, &element->srcpads, G_OBJECT (element),
                                nullptr);
}

/**
 * tvx_element_iterate_sink_pads:
 * Returns: (transfer full)
 */
TvxIterator *
tvx_element_iterate_sink_pads (TvxElement *element) noexcept
{
  g_return_val_if_fail (TVX_IS_ELEMENT (element), nullptr);
  return tvx_iterator_new_list (tvx::padops::pad_type (), TVX_OBJECT_GET_LOCK (element),
                                &element->pads_cookie, &element->sinkpads, G_OBJECT (element),
                                nullptr);
}

// Shared by the three public versions; the member pointer picks the list. The callback runs
// without the lock and on held references, so it may add or remove pads, but pads added meanwhile
// are not visited and removed ones still are. An empty list gives TRUE.
static gboolean
foreach_pad_in (TvxElement *element, GList *TvxElement::*list, TvxElementForeachPadFunc func,
                gpointer user_data) noexcept
{
  std::vector<tvx::RefPtr<GObject>> pads;
  {
    tvx::ObjectLock guard (TVX_OBJECT (element));
    for (GList *l = element->*list; l; l = l->next)
      pads.push_back (tvx::make_ref (G_OBJECT (l->data)));
  }
  for (auto &pad : pads)
    if (!func (element, reinterpret_cast<TvxPad *> (pad.get ()), user_data))
      return FALSE;
  return TRUE;
}

/**
 * tvx_element_foreach_pad:
 * @func: (scope call)
 */
gboolean
tvx_element_foreach_pad (TvxElement *element, TvxElementForeachPadFunc func, gpointer user_data) noexcept
{
  g_return_val_if_fail (TVX_IS_ELEMENT (element), FALSE);
  g_return_val_if_fail (func != nullptr, FALSE);
  return foreach_pad_in (element, &TvxElement::pads, func, user_data);
}

/**
 * tvx_element_foreach_src_pad:
 * @func: (scope call)
 */
gboolean
tvx_element_foreach_src_pad (TvxElement *element, TvxElementForeachPadFunc func, gpointer user_data) noexcept
{
  g_return_val_if_fail (TVX_IS_ELEMENT (element), FALSE);
  g_return_val_if_fail (func != nullptr, FALSE);
  return foreach_pad_in (element, &TvxElement::srcpads, func, user_data);
}

/**
 * tvx_element_foreach_sink_pad:
 * @func: (scope call)
 */
gboolean
tvx_element_foreach_sink_pad (TvxElement *element, TvxElementForeachPadFunc func, gpointer user_data) noexcept
{
  g_return_val_if_fail (TVX_IS_ELEMENT (element), FALSE);
  g_return_val_if_fail (func != nullptr, FALSE);
  return foreach_pad_in (element, &TvxElement::sinkpads, func, user_data);
}

gboolean
tvx_element_pads_activate (TvxElement *element, gboolean active) noexcept
{
  g_return_val_if_fail (TVX_IS_ELEMENT (element), FALSE);
  /* source pads first: a pulling sink pad finds its peer ready */
  for (bool src : { true, false }) {
    std::vector<tvx::RefPtr<GObject>> pads;
    {
      tvx::ObjectLock guard (TVX_OBJECT (element));
      for (GList *l = src ? element->srcpads : element->sinkpads; l; l = l->next)
        pads.push_back (tvx::make_ref (G_OBJECT (l->data)));
    }
    for (auto &pad : pads) {
      // Starting gives up at the first pad that fails and leaves those already started active; the
      // failed state change is then for the caller to handle. Stopping ignores failures, so the
      // remaining pads are stopped too.
      if (!tvx::padops::set_active (reinterpret_cast<TvxPad *> (pad.get ()), active) && active)
        return FALSE;
    }
  }
  return TRUE;
}

/* ---- states ---- */

TvxStateChangeReturn
tvx_element_set_state (TvxElement *element, TvxState state) noexcept
{
  g_return_val_if_fail (TVX_IS_ELEMENT (element), TVX_STATE_CHANGE_FAILURE);
  // VOID_PENDING marks the absence of a pending state and is no goal, so only the range from NULL
  // to PLAYING is let through to the class.
  g_return_val_if_fail (state >= TVX_STATE_NULL && state <= TVX_STATE_PLAYING,
                        TVX_STATE_CHANGE_FAILURE);
  TvxElementClass *klass = TVX_ELEMENT_GET_CLASS (element);
  if (!klass->set_state)
    return TVX_STATE_CHANGE_FAILURE;
  return klass->set_state (element, state);
}

/**
 * tvx_element_get_state:
 * @state: (out) (optional)
 * @pending: (out) (optional)
 */
TvxStateChangeReturn
tvx_element_get_state (TvxElement *element, TvxState *state, TvxState *pending,
                       TvxClockTime timeout) noexcept
{
  // The outputs get a defined value before any check can return, so a caller that ignores a
  // FAILURE does not read uninitialised variables.
  if (state)
    *state = TVX_STATE_VOID_PENDING;
  if (pending)
    *pending = TVX_STATE_VOID_PENDING;
  g_return_val_if_fail (TVX_IS_ELEMENT (element), TVX_STATE_CHANGE_FAILURE);
  TvxElementClass *klass = TVX_ELEMENT_GET_CLASS (element);
  if (!klass->get_state)
    return TVX_STATE_CHANGE_FAILURE;
  return klass->get_state (element, state, pending, timeout);
}

// Runs one step and hands the result to continue_state, which may call back here for the next one.
// From NULL to PLAYING the two nest three deep: to READY, to PAUSED, to PLAYING. The return value
// is that of the step at which the walk ended or began to wait.
TvxStateChangeReturn
tvx_element_change_state (TvxElement *element, TvxStateChange transition) noexcept
{
  g_return_val_if_fail (TVX_IS_ELEMENT (element), TVX_STATE_CHANGE_FAILURE);
  TvxElementClass *klass = TVX_ELEMENT_GET_CLASS (element);
  TvxState current = TVX_STATE_TRANSITION_CURRENT (transition);

  TVX_CAT_DEBUG_OBJECT (states_category, element, "changing state %s",
                        tvx_state_change_get_name (transition));
  tvx::tracing::element_change_state_pre (element, transition);
  // A subclass without this function counts as having nothing to do, so the step succeeds and the
  // walk goes on.
  TvxStateChangeReturn ret = klass->change_state ? klass->change_state (element, transition)
                                                 : TVX_STATE_CHANGE_SUCCESS;
  tvx::tracing::element_change_state_post (element, transition, ret);
  TVX_CAT_DEBUG_OBJECT (states_category, element, "%s: %s", tvx_state_change_get_name (transition),
                        tvx_element_state_change_return_get_name (ret));

  switch (ret) {
  case TVX_STATE_CHANGE_FAILURE:
    tvx_element_abort_state (element);
    break;
  case TVX_STATE_CHANGE_ASYNC: {
    TvxState future;
    {
      tvx::ObjectLock guard (TVX_OBJECT (element));
      // Read after the class function has run, and not remembered from before, because the goal
      // may have been changed while it was working.
      future = element->pending_state;
    }
    /* upwards the caller may wait for completion; downwards an ASYNC answer
     * makes no sense and the change carries on */
    if (current < future)
      return ret;
    // Example: PAUSED to READY on the way to NULL answers ASYNC. The pending state NULL is below
    // PAUSED, so there is nothing to wait for, and the step is committed as a SUCCESS before the
    // next one starts.
    ret = tvx_element_continue_state (element, TVX_STATE_CHANGE_SUCCESS);
    break;
  }
  case TVX_STATE_CHANGE_SUCCESS:
  case TVX_STATE_CHANGE_NO_PREROLL:
    ret = tvx_element_continue_state (element, ret);
    break;
  default:
    // A class returned a value outside the known set. It is treated as a failure, so that threads
    // waiting in get_state are woken and not left asleep.
    g_critical ("%s: unknown state change return %d", G_STRFUNC, int (ret));
    ret = TVX_STATE_CHANGE_FAILURE;
    tvx_element_abort_state (element);
    break;
  }
  return ret;
}

// Commits the step just finished and either ends the change or starts the next step. It is called
// by change_state for steps that end at once, and later by whoever completes an asynchronous one.
TvxStateChangeReturn
tvx_element_continue_state (TvxElement *element, TvxStateChangeReturn ret) noexcept
{
  g_return_val_if_fail (TVX_IS_ELEMENT (element), TVX_STATE_CHANGE_FAILURE);
  TvxState old_state, old_next, pending, current;
  TvxStateChangeReturn old_ret;
  TvxStateChange transition = TVX_STATE_CHANGE_NULL_TO_NULL;
  bool complete = false;
  {
    tvx::ObjectLock guard (TVX_OBJECT (element));
    old_ret = element->last_return;
    element->last_return = ret;
    pending = element->pending_state;
    // Nothing is under way, for instance when a completion arrives twice. The result is still
    // recorded, but no state moves and nothing is posted.
    if (pending == TVX_STATE_VOID_PENDING)
      return ret;
    old_state = element->current_state;
    old_next = element->next_state;
    current = element->current_state = old_next;
    // Example with current READY, next PAUSED and pending PLAYING: current becomes PAUSED, which
    // is not the goal, so next becomes PLAYING and the result goes back to ASYNC. One more round
    // makes them equal and clears both fields.
    if (pending == current) {
      element->pending_state = TVX_STATE_VOID_PENDING;
      element->next_state = TVX_STATE_VOID_PENDING;
      complete = true;
    } else {
      TvxState next = TVX_STATE_GET_NEXT (current, pending);
      transition = TVX_STATE_TRANSITION (current, next);
      element->next_state = next;
      element->last_return = TVX_STATE_CHANGE_ASYNC;
    }
  }
  if (complete) {
    TVX_CAT_INFO_OBJECT (states_category, element, "completed change to %s",
                         tvx_element_state_get_name (current));
    /* a repeated state is announced only when it ends an asynchronous change */
    if (old_state != old_next || old_ret == TVX_STATE_CHANGE_ASYNC)
      tvx::element_post_state_changed (element, old_state, old_next, TVX_STATE_VOID_PENDING);
    tvx::ObjectLock guard (TVX_OBJECT (element));
    // Broadcast and not signal, as several threads may be waiting in get_state. It follows the
    // posting of the message, and the fields the waiters test were already updated under this same
    // lock.
    g_cond_broadcast (&element->state_cond);
    return ret;
  }
  tvx::element_post_state_changed (element, old_state, old_next, pending);
  // The step result in ret is not passed on: a NO_PREROLL from an intermediate step is replaced by
  // what the following step returns.
  return tvx_element_change_state (element, transition);
}

// Marks the running change as failed and wakes the waiters. The current state stays at the last
// step that was committed, and the next and pending states remain until the next set_state clears
// them.
void
tvx_element_abort_state (TvxElement *element) noexcept
{
  g_return_if_fail (TVX_IS_ELEMENT (element));
  TvxState pending;
  {
    tvx::ObjectLock guard (TVX_OBJECT (element));
    pending = element->pending_state;
    // Without a change there is nothing to abort, and a change that has already failed had its
    // waiters woken at that time.
    if (pending == TVX_STATE_VOID_PENDING || element->last_return == TVX_STATE_CHANGE_FAILURE)
      return;
    element->last_return = TVX_STATE_CHANGE_FAILURE;
    g_cond_broadcast (&element->state_cond);
  }
  /* logged without the lock: the log line names the element */
  TVX_CAT_INFO_OBJECT (states_category, element, "state change to %s failed",
                       tvx_element_state_get_name (pending));
}

// For an element that has to preroll again, such as a sink after a flush. It makes the element
// look as if it were on its way to the state it falls back to, so an ordinary continue_state ends
// the episode.
void
tvx_element_lost_state (TvxElement *element) noexcept
{
  g_return_if_fail (TVX_IS_ELEMENT (element));
  TvxState old_state, new_state;
  {
    tvx::ObjectLock guard (TVX_OBJECT (element));
    if (element->last_return == TVX_STATE_CHANGE_FAILURE)
      return;
    /* in the middle of a change only the parent needs telling */
    if (element->pending_state != TVX_STATE_VOID_PENDING) {
      // The jump leaves the block and thereby releases the lock, so the message below is posted
      // unlocked. The running change keeps its own next and pending states.
      goto only_async_start;
    }
    old_state = element->current_state;
    /* from PLAYING it falls to PAUSED; the parent takes it back to PLAYING
     * once it prerolled again */
    new_state = old_state > TVX_STATE_PAUSED ? TVX_STATE_PAUSED : old_state;
    // Example from PLAYING: current, next and pending all become PAUSED with ASYNC as the return.
    // A later continue_state with SUCCESS then finds pending equal to current and completes
    // without running a transition. The target state keeps saying PLAYING.
    element->current_state = new_state;
    element->next_state = new_state;
    element->pending_state = new_state;
    element->last_return = TVX_STATE_CHANGE_ASYNC;
  }
  TVX_CAT_DEBUG_OBJECT (states_category, element, "lost state: %s, %s pending",
                        tvx_element_state_get_name (new_state), tvx_element_state_get_name (new_state));
  tvx::element_post_state_changed (element, new_state, new_state, new_state);
only_async_start:
  tvx_element_post_message (element, tvx_message_new_async_start (TVX_OBJECT (element)));
}

// For an element added to a parent that is already running or changing state. It returns FALSE
// without a parent, with a parent that is no element, or when the state change fails; an ASYNC
// change counts as success.
gboolean
tvx_element_sync_state_with_parent (TvxElement *element) noexcept
{
  g_return_val_if_fail (TVX_IS_ELEMENT (element), FALSE);
  TvxObject *parent = tvx_object_get_parent (TVX_OBJECT (element));
  if (!parent)
    return FALSE;
  if (!TVX_IS_ELEMENT (parent)) {
    g_object_unref (parent);
    return FALSE;
  }
  TvxState target;
  {
    tvx::ObjectLock guard (parent);
    TvxElement *p = TVX_ELEMENT_CAST (parent);
    target = p->pending_state != TVX_STATE_VOID_PENDING ? p->pending_state : p->current_state;
    /* a parent on its way up has its children at the next step only */
    if (p->next_state != TVX_STATE_VOID_PENDING && p->next_state < target)
      target = p->next_state;
  }
  // The parent's lock and reference are both gone before the child's state is set, since that runs
  // class code and posts messages that may reach the parent.
  g_object_unref (parent);
  return tvx_element_set_state (element, target) != TVX_STATE_CHANGE_FAILURE;
}

gboolean
tvx_element_is_locked_state (TvxElement *element) noexcept
{
  g_return_val_if_fail (TVX_IS_ELEMENT (element), FALSE);
  tvx::ObjectLock guard (TVX_OBJECT (element));
  return TVX_OBJECT_FLAG_IS_SET (element, TVX_ELEMENT_FLAG_LOCKED_STATE);
}

gboolean
tvx_element_set_locked_state (TvxElement *element, gboolean locked_state) noexcept
{
  g_return_val_if_fail (TVX_IS_ELEMENT (element), FALSE);
  tvx::ObjectLock guard (TVX_OBJECT (element));
  // The return value says whether the flag changed, so locking twice gives TRUE and then FALSE.
  // The comparison uses a real bool, because any non-zero gboolean means locked.
  bool old = TVX_OBJECT_FLAG_IS_SET (element, TVX_ELEMENT_FLAG_LOCKED_STATE);
  if (old == (locked_state != FALSE))
    return FALSE;
  if (locked_state)
    TVX_OBJECT_FLAG_SET (element, TVX_ELEMENT_FLAG_LOCKED_STATE);
  else
    TVX_OBJECT_FLAG_UNSET (element, TVX_ELEMENT_FLAG_LOCKED_STATE);
  return TRUE;
}

// The base work of a transition, which a subclass reaches by chaining up. It ties the pads to the
// states: they start on the way to PAUSED and stop on the way back to READY; steps such as PAUSED
// to PLAYING need nothing and succeed.
TvxStateChangeReturn
tvx_element_default_change_state (TvxElement *element, TvxStateChange transition) noexcept
{
  g_return_val_if_fail (TVX_IS_ELEMENT (element), TVX_STATE_CHANGE_FAILURE);
  switch (transition) {
  case TVX_STATE_CHANGE_READY_TO_PAUSED:
    if (!tvx_element_pads_activate (element, TRUE))
      return TVX_STATE_CHANGE_FAILURE;
    break;
  case TVX_STATE_CHANGE_PAUSED_TO_READY:
  // Stopping again on the way to NULL catches pads that are active although the step from PAUSED
  // did not cover them.
  case TVX_STATE_CHANGE_READY_TO_NULL:
  case TVX_STATE_CHANGE_NULL_TO_NULL:
    if (!tvx_element_pads_activate (element, FALSE))
      return TVX_STATE_CHANGE_FAILURE;
    break;
  default:
    break;
  }
  return TVX_STATE_CHANGE_SUCCESS;
}

namespace {

// Carries one call to its thread, which frees it. user_data belongs to the caller and is passed to
// notify, when there is one, after the function has returned.
struct AsyncCall {
  TvxElement *element; /* (owned) */
  TvxElementCallAsyncFunc func;
  gpointer user_data;
  GDestroyNotify notify;
};

gpointer
async_call_thread (gpointer data) noexcept
{
  auto *call = static_cast<AsyncCall *> (data);
  call->func (call->element, call->user_data);
  /* the element goes first: a caller waiting on the notify finds it released */
  g_object_unref (call->element);
  if (call->notify)
    call->notify (call->user_data);
  delete call;
  return nullptr;
}

} // namespace

void
tvx_element_call_async (TvxElement *element, TvxElementCallAsyncFunc func, gpointer user_data,
                        GDestroyNotify destroy_notify) noexcept
{
  g_return_if_fail (TVX_IS_ELEMENT (element));
  g_return_if_fail (func != nullptr);
  // The reference keeps the element alive until the function has run, even if the caller drops its
  // own directly afterwards.
  auto *call = new AsyncCall { TVX_ELEMENT (g_object_ref (element)), func, user_data, destroy_notify };
  // Each call gets a thread of its own, so a function that blocks, for example on a state change,
  // holds up no other call. The handle is dropped because nobody joins the thread; the notify is
  // the way to learn that it has ended.
  g_thread_unref (g_thread_new ("tvx-call-async", async_call_thread, call));
}

/* ---- clock and time ---- */

/**
 * tvx_element_set_clock:
 * @clock: (nullable)
 */
gboolean
tvx_element_set_clock (TvxElement *element, TvxClock *clock) noexcept
{
  g_return_val_if_fail (TVX_IS_ELEMENT (element), FALSE);
  g_return_val_if_fail (clock == nullptr || TVX_IS_CLOCK (clock), FALSE);
  TvxElementClass *klass = TVX_ELEMENT_GET_CLASS (element);
  // A class without this function has no use for a clock, which counts as accepted and not as a
  // refusal.
  return klass->set_clock ? klass->set_clock (element, clock) : TRUE;
}

/**
 * tvx_element_get_clock:
 * Returns: (transfer full) (nullable)
 */
TvxClock *
tvx_element_get_clock (TvxElement *element) noexcept
{
  g_return_val_if_fail (TVX_IS_ELEMENT (element), nullptr);
  tvx::ObjectLock guard (TVX_OBJECT (element));
  // The reference is taken under the lock, so the clock cannot be freed by a concurrent set_clock
  // between reading the pointer and using it.
  return element->clock ? TVX_CLOCK (g_object_ref (element->clock)) : nullptr;
}

/**
 * tvx_element_provide_clock:
 * Returns: (transfer full) (nullable)
 */
TvxClock *
tvx_element_provide_clock (TvxElement *element) noexcept
{
  g_return_val_if_fail (TVX_IS_ELEMENT (element), nullptr);
  TvxElementClass *klass = TVX_ELEMENT_GET_CLASS (element);
  // Only classes that have a clock to offer set this function; NULL tells the caller to look
  // elsewhere. This is separate from the clock the element currently uses.
  return klass->provide_clock ? klass->provide_clock (element) : nullptr;
}

void
tvx_element_set_base_time (TvxElement *element, TvxClockTime time) noexcept
{
  g_return_if_fail (TVX_IS_ELEMENT (element));
  tvx::ObjectLock guard (TVX_OBJECT (element));
  // The field is signed while the interface is unsigned; the getter converts back, so a value
  // comes out as it went in.
  element->base_time = TvxClockTimeDiff (time);
}

TvxClockTime
tvx_element_get_base_time (TvxElement *element) noexcept
{
  g_return_val_if_fail (TVX_IS_ELEMENT (element), TVX_CLOCK_TIME_NONE);
  tvx::ObjectLock guard (TVX_OBJECT (element));
  return TvxClockTime (element->base_time);
}

void
tvx_element_set_start_time (TvxElement *element, TvxClockTime time) noexcept
{
  g_return_if_fail (TVX_IS_ELEMENT (element));
  tvx::ObjectLock guard (TVX_OBJECT (element));
  element->start_time = time;
}

TvxClockTime
tvx_element_get_start_time (TvxElement *element) noexcept
{
  g_return_val_if_fail (TVX_IS_ELEMENT (element), TVX_CLOCK_TIME_NONE);
  tvx::ObjectLock guard (TVX_OBJECT (element));
  return element->start_time;
}

TvxClockTime
tvx_element_get_current_clock_time (TvxElement *element) noexcept
{
  g_return_val_if_fail (TVX_IS_ELEMENT (element), TVX_CLOCK_TIME_NONE);
  // The clock is read through a reference and outside the element's lock, as asking a clock for
  // its time runs the clock's own code.
  TvxClock *clock = tvx_element_get_clock (element);
  if (!clock)
    return TVX_CLOCK_TIME_NONE;
  TvxClockTime now = tvx_clock_get_time (clock);
  g_object_unref (clock);
  return now;
}

TvxClockTime
tvx_element_get_current_running_time (TvxElement *element) noexcept
{
  g_return_val_if_fail (TVX_IS_ELEMENT (element), TVX_CLOCK_TIME_NONE);
  TvxClockTime now = tvx_element_get_current_clock_time (element);
  if (!TVX_CLOCK_TIME_IS_VALID (now))
    return TVX_CLOCK_TIME_NONE;
  TvxClockTime base = tvx_element_get_base_time (element);
  // Running time is the clock time since the base time: with the clock at 12 s and a base of 7 s
  // it is 5 s. A clock still before the base gives 0, as the unsigned subtraction would otherwise
  // wrap to an enormous value.
  return now < base ? 0 : now - base;
}

/* ---- bus, events, queries, messages ---- */

/**
 * tvx_element_set_bus:
 * @bus: (nullable)
 */
void
tvx_element_set_bus (TvxElement *element, TvxBus *bus) noexcept
{
  g_return_if_fail (TVX_IS_ELEMENT (element));
  g_return_if_fail (bus == nullptr || TVX_IS_BUS (bus));
  TvxElementClass *klass = TVX_ELEMENT_GET_CLASS (element);
  if (klass->set_bus)
    klass->set_bus (element, bus);
}

/**
 * tvx_element_get_bus:
 * Returns: (transfer full) (nullable)
 */
TvxBus *
tvx_element_get_bus (TvxElement *element) noexcept
{
  g_return_val_if_fail (TVX_IS_ELEMENT (element), nullptr);
  tvx::ObjectLock guard (TVX_OBJECT (element));
  return element->bus ? TVX_BUS (g_object_ref (element->bus)) : nullptr;
}

/**
 * tvx_element_send_event:
 * @event: (transfer full)
 */
gboolean
tvx_element_send_event (TvxElement *element, TvxEvent *event) noexcept
{
  g_return_val_if_fail (TVX_IS_ELEMENT (element), FALSE);
  g_return_val_if_fail (event != nullptr, FALSE);
  TvxElementClass *klass = TVX_ELEMENT_GET_CLASS (element);
  // The event was handed over by the caller, so it has to be released here when no class function
  // takes it.
  if (!klass->send_event) {
    tvx_event_unref (event);
    return FALSE;
  }
  /* No state lock here: a seek sent to a sink travels upstream and makes the
   * streaming threads flush, and those threads take the state locks of the
   * sinks they add and start. An element that applies an event itself takes
   * what it needs (a source keeps state changes out of its seek). */
  return klass->send_event (element, event);
}

gboolean
tvx_element_seek (TvxElement *element, gdouble rate, TvxFormat format, TvxSeekFlags flags,
                  TvxSeekType start_type, gint64 start, TvxSeekType stop_type, gint64 stop) noexcept
{
  g_return_val_if_fail (TVX_IS_ELEMENT (element), FALSE);
  // The constructor may refuse the combination of values and return NULL, in which case nothing is
  // sent. Otherwise ownership of the event passes on to send_event.
  TvxEvent *event = tvx_event_new_seek (rate, format, flags, start_type, start, stop_type, stop);
  if (!event)
    return FALSE;
  return tvx_element_send_event (element, event);
}

gboolean
tvx_element_seek_simple (TvxElement *element, TvxFormat format, TvxSeekFlags seek_flags,
                         gint64 seek_pos) noexcept
{
  g_return_val_if_fail (TVX_IS_ELEMENT (element), FALSE);
  // A negative position is rejected here as a programming error, before an event is made from it.
  g_return_val_if_fail (seek_pos >= 0, FALSE);
  return tvx_element_seek (element, 1.0, format, seek_flags, TVX_SEEK_TYPE_SET, seek_pos,
                           TVX_SEEK_TYPE_SET, -1);
}

gboolean
tvx_element_query (TvxElement *element, TvxQuery *query) noexcept
{
  g_return_val_if_fail (TVX_IS_ELEMENT (element), FALSE);
  g_return_val_if_fail (query != nullptr, FALSE);
  TvxElementClass *klass = TVX_ELEMENT_GET_CLASS (element);
  // The two trace calls bracket the class function also when there is none, so a tracer sees a
  // matching end for each query it saw begin.
  tvx::tracing::element_query_pre (element, query);
  gboolean res = klass->query ? klass->query (element, query) : FALSE;
  tvx::tracing::element_query_post (element, query, res);
  return res;
}

/**
 * tvx_element_query_position:
 * @cur: (out) (optional)
 */
gboolean
tvx_element_query_position (TvxElement *element, TvxFormat format, gint64 *cur) noexcept
{
  // Set before the checks, so a caller that ignores FALSE reads -1 and not an old value. The query
  // is parsed only after success, since a failed one carries no answer.
  if (cur)
    *cur = -1;
  g_return_val_if_fail (TVX_IS_ELEMENT (element), FALSE);
  g_return_val_if_fail (format != TVX_FORMAT_UNDEFINED, FALSE);
  tvx::RefPtr<TvxQuery> query (tvx_query_new_position (format));
  gboolean res = tvx_element_query (element, query.get ());
  if (res && cur)
    tvx_query_parse_position (query.get (), nullptr, cur);
  return res;
}

/**
 * tvx_element_query_duration:
 * @duration: (out) (optional)
 */
gboolean
tvx_element_query_duration (TvxElement *element, TvxFormat format, gint64 *duration) noexcept
{
  if (duration)
    *duration = -1;
  g_return_val_if_fail (TVX_IS_ELEMENT (element), FALSE);
  g_return_val_if_fail (format != TVX_FORMAT_UNDEFINED, FALSE);
  tvx::RefPtr<TvxQuery> query (tvx_query_new_duration (format));
  gboolean res = tvx_element_query (element, query.get ());
  if (res && duration)
    tvx_query_parse_duration (query.get (), nullptr, duration);
  return res;
}

/**
 * tvx_element_query_convert:
 * @dest_val: (out) (optional)
 */
gboolean
tvx_element_query_convert (TvxElement *element, TvxFormat src_format, gint64 src_val,
                           TvxFormat dest_format, gint64 *dest_val) noexcept
{
  g_return_val_if_fail (TVX_IS_ELEMENT (element), FALSE);
  g_return_val_if_fail (dest_val != nullptr, FALSE);
  // No query is needed when the formats agree or the value is -1: 500 stays 500, and -1 stays -1
  // whatever the target format. This therefore works even on an element without pads.
  if (src_format == dest_format || src_val == -1) {
    *dest_val = src_val;
    return TRUE;
  }
  tvx::RefPtr<TvxQuery> query (tvx_query_new_convert (src_format, src_val, dest_format));
  gboolean res = tvx_element_query (element, query.get ());
  if (res)
    tvx_query_parse_convert (query.get (), nullptr, nullptr, nullptr, dest_val);
  return res;
}

/**
 * tvx_element_post_message:
 * @message: (transfer full)
 */
gboolean
tvx_element_post_message (TvxElement *element, TvxMessage *message) noexcept
{
  g_return_val_if_fail (TVX_IS_ELEMENT (element), FALSE);
  g_return_val_if_fail (message != nullptr, FALSE);
  TvxElementClass *klass = TVX_ELEMENT_GET_CLASS (element);
  // The message is traced before posting because the class function takes ownership of it.
  // Afterwards it may already be freed, so the second trace gets only the result.
  tvx::tracing::element_post_message_pre (element, message);
  gboolean res;
  if (klass->post_message) {
    res = klass->post_message (element, message);
  } else {
    tvx_message_unref (message);
    res = FALSE;
  }
  tvx::tracing::element_post_message_post (element, res);
  return res;
}

} // extern "C"

namespace {

// The options of one watch. It is owned by the signal connection, which frees it through
// notify_watch_free when the handler is disconnected or the element goes away.
struct NotifyWatch {
  bool include_value;
};

void
notify_watch_free (gpointer data, GClosure *) noexcept
{
  delete static_cast<NotifyWatch *> (data);
}

void
post_property_notify (TvxElement *element, TvxObject *orig, GParamSpec *pspec,
                      const NotifyWatch *watch) noexcept
{
  GValue value = G_VALUE_INIT;
  GValue *val = nullptr;
  // Write-only properties cannot be read, so for them the message carries just the name, the same
  // as when no value was asked for.
  if (watch->include_value && (pspec->flags & G_PARAM_READABLE)) {
    g_value_init (&value, pspec->value_type);
    // Read from the object that changed, which for a deep notify is a descendant and not the
    // element posting the message. The value is the one at this moment, which may already be newer
    // than the change that caused the notify.
    g_object_get_property (G_OBJECT (orig), pspec->name, &value);
    val = &value;
  }
  /* the message takes the value's content */
  tvx_element_post_message (element, tvx_message_new_property_notify (orig, pspec->name, val));
  // The value is still zeroed when none was read, and clearing such a value is an error in
  // GObject, hence the test.
  if (G_IS_VALUE (&value))
    g_value_unset (&value);
}

void
deep_notify_cb (TvxObject *object, TvxObject *orig, GParamSpec *pspec, gpointer data) noexcept
{
  post_property_notify (TVX_ELEMENT_CAST (object), orig, pspec, static_cast<NotifyWatch *> (data));
}

void
notify_cb (GObject *object, GParamSpec *pspec, gpointer data) noexcept
{
  // The element is both the object that changed and the one that posts; the deep variant differs
  // only in keeping the two apart.
  post_property_notify (TVX_ELEMENT_CAST (object), TVX_OBJECT (object), pspec,
                        static_cast<NotifyWatch *> (data));
}

gulong
add_watch (TvxElement *element, const char *signal, const gchar *property_name, GCallback cb,
           gboolean include_value) noexcept
{
  // With a property name the signal gets a detail, so volume gives notify::volume and the handler
  // runs for that property alone. Without one it runs for every property.
  tvx::CharPtr detailed = tvx::take_str (
      property_name ? g_strdup_printf ("%s::%s", signal, property_name) : g_strdup (signal));
  return g_signal_connect_data (element, detailed.get (), cb,
                                new NotifyWatch { include_value != FALSE }, notify_watch_free,
                                GConnectFlags (0));
}

} // namespace

extern "C" {

gulong
tvx_element_add_property_notify_watch (TvxElement *element, const gchar *property_name,
                                       gboolean include_value) noexcept
{
  g_return_val_if_fail (TVX_IS_ELEMENT (element), 0);
  return add_watch (element, "notify", property_name, G_CALLBACK (notify_cb), include_value);
}

gulong
tvx_element_add_property_deep_notify_watch (TvxElement *element, const gchar *property_name,
                                            gboolean include_value) noexcept
{
  g_return_val_if_fail (TVX_IS_ELEMENT (element), 0);
  return add_watch (element, "deep-notify", property_name, G_CALLBACK (deep_notify_cb), include_value);
}

void
tvx_element_remove_property_notify_watch (TvxElement *element, gulong watch_id) noexcept
{
  g_return_if_fail (TVX_IS_ELEMENT (element));
  // Takes the id returned when the watch was added. Disconnecting also frees the watch's options
  // through the closure's destroy function.
  g_signal_handler_disconnect (element, watch_id);
}

gchar *
_tvx_element_error_printf_ (const gchar *format, ...) noexcept
{
  // An absent or empty format yields NULL and not an empty string, and the message functions take
  // NULL as leave to use the default text or to add no details.
  if (format == nullptr || *format == '\0')
    return nullptr;
  va_list args;
  va_start (args, format);
  gchar *text = g_strdup_vprintf (format, args);
  va_end (args);
  return text;
}

/**
 * tvx_element_message_full_with_details:
 * @structure: (transfer full)
 * @text: (transfer full) (nullable)
 * @debug: (transfer full) (nullable)
 */
void
tvx_element_message_full_with_details (TvxElement *element, TvxMessageType type, GQuark domain,
                                       gint code, gchar *text, gchar *debug, const gchar *file,
                                       const gchar *function, gint line,
                                       TvxStructure *structure) noexcept
{
  // Ownership is taken before the checks, so both strings are freed however the function is left.
  // The structure has no such holder and is freed by hand on the early exit.
  tvx::CharPtr text_owner (text), debug_owner (debug);
  if (!TVX_IS_ELEMENT (element) ||
      (type != TVX_MESSAGE_ERROR && type != TVX_MESSAGE_WARNING && type != TVX_MESSAGE_INFO)) {
    if (structure)
      tvx_structure_free (structure);
    // The arguments are known to be bad at this point. These checks are repeated for the warning
    // they log, after the clean-up that a plain check at the top would have skipped.
    g_return_if_fail (TVX_IS_ELEMENT (element));
    g_return_if_fail (type == TVX_MESSAGE_ERROR || type == TVX_MESSAGE_WARNING ||
                      type == TVX_MESSAGE_INFO);
    return;
  }
  /* no text: the domain's text for the code */
  if (!text_owner || text_owner.get ()[0] == '\0')
    text_owner = tvx::take_str (tvx_error_get_message (domain, code));
  tvx::CharPtr path = tvx::take_str (tvx_object_get_path_string (TVX_OBJECT (element)));
  tvx::CharPtr base = tvx::take_str (g_path_get_basename (file ? file : ""));
  tvx::CharPtr full_debug;
  if (debug_owner && debug_owner.get ()[0] != '\0')
    full_debug = tvx::take_str (g_strdup_printf ("%s(%d): %s (): %s:\n%s", base.get (), line,
                                                 function ? function : "", path.get (),
                                                 debug_owner.get ()));
  else
    full_debug = tvx::take_str (g_strdup_printf ("%s(%d): %s (): %s", base.get (), line,
                                                 function ? function : "", path.get ()));
  // The error makes its own copy of the text and is freed after the message has been built. The
  // structure differs: it goes over to the message and is not touched again here.
  GError *error = g_error_new_literal (domain, code, text_owner ? text_owner.get () : "");
  TvxMessage *message;
  TvxObject *src = TVX_OBJECT (element);
  switch (type) {
  case TVX_MESSAGE_ERROR:
    message = tvx_message_new_error_with_details (src, error, full_debug.get (), structure);
    break;
  case TVX_MESSAGE_WARNING:
    message = tvx_message_new_warning_with_details (src, error, full_debug.get (), structure);
    break;
  default:
    message = tvx_message_new_info_with_details (src, error, full_debug.get (), structure);
    break;
  }
  g_error_free (error);
  tvx_element_post_message (element, message);
}

/**
 * tvx_element_message_full:
 * @text: (transfer full) (nullable)
 * @debug: (transfer full) (nullable)
 */
void
tvx_element_message_full (TvxElement *element, TvxMessageType type, GQuark domain, gint code,
                          gchar *text, gchar *debug, const gchar *file, const gchar *function,
                          gint line) noexcept
{
  tvx_element_message_full_with_details (element, type, domain, code, text, debug, file, function,
                                         line, nullptr);
}

} // extern "C"

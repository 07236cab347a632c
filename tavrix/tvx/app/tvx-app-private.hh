/* Shared by the application source and sink: holder lines for the records
 * they queue, a holder for callbacks with their user data, and their
 * settings: each private struct has a `std::mutex lock` guarding its "caps"
 * (`tvx::RefPtr<TvxCaps> caps`) and its plain settings, and a condition its
 * waiters look at again when a setting changes. */
#pragma once

#include "../tvx-buffer-private.hh"
#include "../tvx-caps-private.hh"
#include "../tvx-glue.hh"
#include "../tvx-sample.h"

#include <condition_variable>
#include <memory>
#include <mutex>

TVX_DEFINE_REF_OPS (TvxSample, tvx_sample_ref, tvx_sample_unref);

namespace tvx::app {

/* A callbacks record with its user data, released (notify) when the last
 * caller holding it is done: replacing the callbacks while one runs is safe. */
template <typename Callbacks> struct CallbacksHolder {
  Callbacks callbacks{};
  gpointer user_data = nullptr;
  GDestroyNotify notify = nullptr;
  CallbacksHolder () = default;
  CallbacksHolder (const CallbacksHolder &) = delete;
  CallbacksHolder &operator= (const CallbacksHolder &) = delete;
  ~CallbacksHolder ()
  {
    if (notify)
      notify (user_data);
  }
};

template <typename Callbacks> using CallbacksPtr = std::shared_ptr<CallbacksHolder<Callbacks>>;

/* Replaces the caps setting with a copy of `caps` (NULL clears it) and,
 * when they changed, calls `on_change` with the lock still held (the source
 * queues them in order with its buffers), then notifies `pspec`. */
template <typename Priv, typename OnChange>
void
set_caps_setting (GObject *object, Priv *priv, const TvxCaps *caps, GParamSpec *pspec, OnChange on_change) noexcept
{
  bool changed;
  {
    std::scoped_lock guard (priv->lock);
    changed = (priv->caps.get () == nullptr) != (caps == nullptr) ||
              (caps && !tvx_caps_is_equal (priv->caps.get (), caps));
    if (changed) {
      priv->caps.reset (caps ? tvx_caps_copy (caps) : nullptr);
      on_change ();
    }
  }
  if (changed)
    g_object_notify (object, g_param_spec_get_name (pspec));
}

/* (transfer full) (nullable) the caps setting */
template <typename Priv>
TvxCaps *
get_caps (Priv *priv) noexcept
{
  std::scoped_lock guard (priv->lock);
  return priv->caps ? tvx_caps_ref (priv->caps.get ()) : nullptr;
}

/* The answer to a caps query: the caps set, within `filter`; without caps
 * set, the filter or ANY. (transfer full) */
template <typename Priv>
TvxCaps *
caps_query_answer (Priv *priv, TvxCaps *filter) noexcept
{
  tvx::RefPtr<TvxCaps> caps;
  {
    std::scoped_lock guard (priv->lock);
    caps = tvx::make_ref (priv->caps.get ());
  }
  if (!caps)
    return filter ? tvx_caps_ref (filter) : tvx_caps_new_any ();
  if (filter)
    return tvx_caps_intersect_full (filter, caps.get (), TVX_CAPS_INTERSECT_FIRST);
  return caps.release ();
}

} // namespace tvx::app

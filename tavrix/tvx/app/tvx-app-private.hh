/* Shared by the application source and sink: holder lines for the records
 * they queue, and a holder for callbacks with their user data. */
#pragma once

#include "../tvx-buffer-private.hh"
#include "../tvx-caps-private.hh"
#include "../tvx-glue.hh"
#include "../tvx-sample.h"

#include <memory>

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

} // namespace tvx::app

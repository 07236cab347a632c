/* Shared pieces of the pipeline benchmarks: counting the process's heap
 * allocations, the floor (the least a hop between two pads can cost under
 * our locking rules), running a pipeline to EOS, and medians. Include it from
 * one source file per program: it defines malloc. */
#pragma once

#include <benchmark/benchmark.h>
#include <tvx/tvx-glue.hh>
#include <tvx/tvx-bus.h>
#include <tvx/tvx-element.h>
#include <tvx/tvx-init.h>
#include <tvx/tvx-message.h>
#include <tvx/tvx-parse.h>
#include <tvx/tvx-pipeline.h>
#include <tvx/tvx-utils.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

/* ---- allocation counting: every malloc of the process comes here ---- */

extern "C" void *__libc_malloc (size_t size);
extern "C" void *__libc_calloc (size_t n, size_t size);
extern "C" void *__libc_realloc (void *p, size_t size);

namespace bench {
inline std::atomic<bool> counting{ false };
inline std::atomic<unsigned long> allocations{ 0 };

inline void
count_allocation () noexcept
{
  if (counting.load (std::memory_order_relaxed))
    allocations.fetch_add (1, std::memory_order_relaxed);
}
} // namespace bench

extern "C" void *
malloc (size_t size)
{
  bench::count_allocation ();
  return __libc_malloc (size);
}

extern "C" void *
calloc (size_t n, size_t size)
{
  bench::count_allocation ();
  return __libc_calloc (n, size);
}

extern "C" void *
realloc (void *p, size_t size)
{
  bench::count_allocation ();
  return __libc_realloc (p, size);
}

namespace bench {

/* Allocations made while the scope lives. */
class AllocationCount {
public:
  AllocationCount () noexcept
  {
    allocations.store (0);
    counting.store (true);
  }
  ~AllocationCount () { counting.store (false); }
  unsigned long so_far () const noexcept { return allocations.load (); }
};

inline double
median (std::vector<double> v) noexcept
{
  if (v.empty ())
    return 0;
  std::sort (v.begin (), v.end ());
  size_t n = v.size ();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

/* Buffers per run: TVX_BENCH_BUFFERS, else `fallback`. */
inline int
buffers_per_run (int fallback) noexcept
{
  const char *text = g_getenv ("TVX_BENCH_BUFFERS");
  int n = text ? atoi (text) : 0;
  return n > 0 ? n : fallback;
}

/* ---- the floor ----
 *
 * What one hop between a source pad and its peer costs at the least under
 * our locking rules: a refcounted object handed down a chain of virtual
 * calls; per hop the pushing pad's object lock (its state and peer), the
 * receiving pad's stream lock and object lock (its state and function), and
 * one atomic reference pair (what keeps the peer alive through the call).
 * The locks are the framework's own kinds, so the figure moves with the
 * machine and with the rules, never with the framework's code. */

struct FloorObject {
  std::atomic<int> refcount{ 1 };
};

class FloorHop {
public:
  FloorHop () noexcept
  {
    g_mutex_init (&object_lock_);
    g_rec_mutex_init (&stream_lock_);
  }
  virtual ~FloorHop ()
  {
    g_mutex_clear (&object_lock_);
    g_rec_mutex_clear (&stream_lock_);
  }
  FloorHop (const FloorHop &) = delete;
  FloorHop &operator= (const FloorHop &) = delete;

  void link (FloorHop *peer) noexcept { peer_ = peer; }

  /* the pushing side: state and peer under its object lock */
  int push (FloorObject *object) noexcept
  {
    g_mutex_lock (&object_lock_);
    FloorHop *peer = flushing_ ? nullptr : peer_;
    if (peer)
      peer->users_.fetch_add (1, std::memory_order_acquire);
    g_mutex_unlock (&object_lock_);
    if (!peer)
      return 1;
    int ret = peer->receive (object);
    peer->users_.fetch_sub (1, std::memory_order_release);
    return ret;
  }

  virtual int chain (FloorObject *object) noexcept
  {
    return peer_ ? push (object) : 0;
  }

private:
  /* the receiving side: its stream lock, then its state under its object lock */
  int receive (FloorObject *object) noexcept
  {
    g_rec_mutex_lock (&stream_lock_);
    g_mutex_lock (&object_lock_);
    bool flushing = flushing_;
    g_mutex_unlock (&object_lock_);
    int ret = flushing ? 1 : chain (object);
    g_rec_mutex_unlock (&stream_lock_);
    return ret;
  }

  GMutex object_lock_;
  GRecMutex stream_lock_;
  FloorHop *peer_ = nullptr;
  bool flushing_ = false;
  std::atomic<int> users_{ 0 };
};

/* The last hop drops the object. */
class FloorEnd : public FloorHop {
public:
  int chain (FloorObject *object) noexcept override
  {
    object->refcount.fetch_sub (1, std::memory_order_acq_rel);
    return 0;
  }
};

/* Nanoseconds per hop, median of `runs` runs of `objects` objects through
 * `hops` hops. */
inline double
floor_ns_per_hop (int hops = 10, int objects = 1000000, int runs = 5) noexcept
{
  std::vector<std::unique_ptr<FloorHop>> chain;
  for (int i = 0; i < hops; i++)
    chain.emplace_back (std::make_unique<FloorHop> ());
  chain.emplace_back (std::make_unique<FloorEnd> ());
  for (int i = 0; i < hops; i++)
    chain[i]->link (chain[i + 1].get ());
  FloorObject object;
  std::vector<double> per_hop;
  for (int r = 0; r < runs; r++) {
    TvxClockTime start = tvx_util_get_timestamp ();
    for (int i = 0; i < objects; i++) {
      object.refcount.fetch_add (1, std::memory_order_relaxed);
      benchmark::DoNotOptimize (chain[0]->push (&object));
    }
    TvxClockTime end = tvx_util_get_timestamp ();
    per_hop.push_back (double (end - start) / objects / hops);
  }
  return median (per_hop);
}

/* ---- pipelines ---- */

struct RunResult {
  double ns_per_buffer = 0;
  double allocations_per_buffer = 0;
  bool ok = false;
};

/* Plays `description` to EOS: the time and the allocations between PLAYING
 * and EOS, per buffer. `prepare` runs on the pipeline before PAUSED (a
 * monitor is made there); what it hands back is dropped after NULL. */
inline RunResult
run_to_eos (const std::string &description, int buffers,
            const std::function<GObject *(TvxElement *)> &prepare = nullptr) noexcept
{
  RunResult result;
  GError *error = nullptr;
  tvx::RefPtr<TvxElement> pipeline (tvx::sink_ref (tvx_parse_launch (description.c_str (), &error)));
  if (!pipeline) {
    g_clear_error (&error);
    return result;
  }
  GObject *extra = prepare ? prepare (pipeline.get ()) : nullptr;
  tvx::RefPtr<TvxBus> bus (tvx_pipeline_get_bus (TVX_PIPELINE (pipeline.get ())));
  tvx_element_set_state (pipeline.get (), TVX_STATE_PAUSED);
  tvx_element_get_state (pipeline.get (), nullptr, nullptr, 10 * TVX_SECOND);

  TvxMessage *m;
  TvxClockTime start, end;
  unsigned long allocs;
  {
    AllocationCount count;
    start = tvx_util_get_timestamp ();
    tvx_element_set_state (pipeline.get (), TVX_STATE_PLAYING);
    m = tvx_bus_timed_pop_filtered (bus.get (), 120 * TVX_SECOND,
                                    TvxMessageType (TVX_MESSAGE_EOS | TVX_MESSAGE_ERROR));
    end = tvx_util_get_timestamp ();
    allocs = count.so_far ();
  }
  result.ok = m && TVX_MESSAGE_TYPE (m) == TVX_MESSAGE_EOS;
  if (m)
    tvx_message_unref (m);
  tvx_element_set_state (pipeline.get (), TVX_STATE_NULL);
  if (extra)
    g_object_unref (extra);
  result.ns_per_buffer = double (end - start) / buffers;
  result.allocations_per_buffer = double (allocs) / buffers;
  return result;
}

/* `fakesrc ! identity x n ! fakesink sync=false`, empty buffers unless `src` says otherwise. */
inline std::string
identity_chain (int buffers, int identities, const std::string &src_props = "") noexcept
{
  std::string d = "fakesrc num-buffers=" + std::to_string (buffers) + (src_props.empty () ? "" : " " + src_props);
  for (int i = 0; i < identities; i++)
    d += " ! identity";
  return d + " ! fakesink sync=false";
}

} // namespace bench

/* C++ helpers for GLib and GObject used across the project: reference holders,
 * owned strings and errors, lock guards. The one place for such helpers. */
#pragma once

#include <glib-object.h>
#include <tvx/tvx-object.h>
#include <tvx/tvx-mini-object.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace tvx {

/* Whether T is a class (or interface) whose instances are GObjects: only
 * those take the default reference operations below. A type is named here
 * (or, for a class of one file, next to its definition) with
 * TVX_GOBJECT_REF_OPS; a record instead specialises RefOps with
 * TVX_DEFINE_REF_OPS. A holder of a type that is neither does not compile,
 * so a record can never be released with g_object_unref. */
template <typename T> inline constexpr bool is_gobject = false;

/* Reference operations of a type; the default is GObject's. Also the deleter. */
template <typename T> struct RefOps {
  static_assert (is_gobject<T>, "not a GObject type: name it with TVX_GOBJECT_REF_OPS, or bring the record's "
                                "TVX_DEFINE_REF_OPS line into scope");
  static T *ref (T *p) noexcept { return static_cast<T *> (g_object_ref (p)); }
  void operator() (T *p) const noexcept { g_object_unref (p); }
};

} // namespace tvx

/* Names Type as a GObject type, at the global scope: a type already declared
 * (TVX_GOBJECT_REF_OPS), or a class whose instance struct is "struct _Type",
 * as the GObject type macros declare it, which need not be declared yet
 * (TVX_GOBJECT_STRUCT_REF_OPS). */
#define TVX_GOBJECT_REF_OPS(Type) template <> inline constexpr bool tvx::is_gobject<Type> = true
#define TVX_GOBJECT_STRUCT_REF_OPS(Type) template <> inline constexpr bool tvx::is_gobject<struct _##Type> = true

TVX_GOBJECT_STRUCT_REF_OPS (GObject);
/* the framework's classes */
TVX_GOBJECT_STRUCT_REF_OPS (TvxObject);
TVX_GOBJECT_STRUCT_REF_OPS (TvxElement);
TVX_GOBJECT_STRUCT_REF_OPS (TvxAdapter);
TVX_GOBJECT_STRUCT_REF_OPS (TvxAllocator);
TVX_GOBJECT_STRUCT_REF_OPS (TvxAppSink);
TVX_GOBJECT_STRUCT_REF_OPS (TvxAppSrc);
TVX_GOBJECT_STRUCT_REF_OPS (TvxBaseSink);
TVX_GOBJECT_STRUCT_REF_OPS (TvxBaseSrc);
TVX_GOBJECT_STRUCT_REF_OPS (TvxBaseTransform);
TVX_GOBJECT_STRUCT_REF_OPS (TvxBin);
TVX_GOBJECT_STRUCT_REF_OPS (TvxBufferPool);
TVX_GOBJECT_STRUCT_REF_OPS (TvxBus);
TVX_GOBJECT_STRUCT_REF_OPS (TvxClock);
TVX_GOBJECT_STRUCT_REF_OPS (TvxControlBinding);
TVX_GOBJECT_STRUCT_REF_OPS (TvxControlSource);
TVX_GOBJECT_STRUCT_REF_OPS (TvxDirectControlBinding);
TVX_GOBJECT_STRUCT_REF_OPS (TvxDiscoverer);
TVX_GOBJECT_STRUCT_REF_OPS (TvxDiscovererAudioInfo);
TVX_GOBJECT_STRUCT_REF_OPS (TvxDiscovererContainerInfo);
TVX_GOBJECT_STRUCT_REF_OPS (TvxDiscovererInfo);
TVX_GOBJECT_STRUCT_REF_OPS (TvxDiscovererStreamInfo);
TVX_GOBJECT_STRUCT_REF_OPS (TvxDiscovererSubtitleInfo);
TVX_GOBJECT_STRUCT_REF_OPS (TvxDiscovererVideoInfo);
TVX_GOBJECT_STRUCT_REF_OPS (TvxElementFactory);
TVX_GOBJECT_STRUCT_REF_OPS (TvxGhostPad);
TVX_GOBJECT_STRUCT_REF_OPS (TvxInterpolationControlSource);
TVX_GOBJECT_STRUCT_REF_OPS (TvxPad);
TVX_GOBJECT_STRUCT_REF_OPS (TvxPadTemplate);
TVX_GOBJECT_STRUCT_REF_OPS (TvxPipeline);
TVX_GOBJECT_STRUCT_REF_OPS (TvxPlugin);
TVX_GOBJECT_STRUCT_REF_OPS (TvxPluginFeature);
TVX_GOBJECT_STRUCT_REF_OPS (TvxProxyPad);
TVX_GOBJECT_STRUCT_REF_OPS (TvxPushSrc);
TVX_GOBJECT_STRUCT_REF_OPS (TvxRegistry);
TVX_GOBJECT_STRUCT_REF_OPS (TvxStream);
TVX_GOBJECT_STRUCT_REF_OPS (TvxStreamCollection);
TVX_GOBJECT_STRUCT_REF_OPS (TvxSystemClock);
TVX_GOBJECT_STRUCT_REF_OPS (TvxTask);
TVX_GOBJECT_STRUCT_REF_OPS (TvxTestClock);
TVX_GOBJECT_STRUCT_REF_OPS (TvxTimedValueControlSource);
TVX_GOBJECT_STRUCT_REF_OPS (TvxTracer);
TVX_GOBJECT_STRUCT_REF_OPS (TvxTracerFactory);
/* the validation library's classes */
TVX_GOBJECT_STRUCT_REF_OPS (TvxValidateBinMonitor);
TVX_GOBJECT_STRUCT_REF_OPS (TvxValidateElementMonitor);
TVX_GOBJECT_STRUCT_REF_OPS (TvxValidateMediaDescriptor);
TVX_GOBJECT_STRUCT_REF_OPS (TvxValidateMediaDescriptorParser);
TVX_GOBJECT_STRUCT_REF_OPS (TvxValidateMediaDescriptorWriter);
TVX_GOBJECT_STRUCT_REF_OPS (TvxValidateMonitor);
TVX_GOBJECT_STRUCT_REF_OPS (TvxValidateOverride);
TVX_GOBJECT_STRUCT_REF_OPS (TvxValidatePadMonitor);
TVX_GOBJECT_STRUCT_REF_OPS (TvxValidatePipelineMonitor);
TVX_GOBJECT_STRUCT_REF_OPS (TvxValidateReporter);
TVX_GOBJECT_STRUCT_REF_OPS (TvxValidateRunner);
TVX_GOBJECT_STRUCT_REF_OPS (TvxValidateScenario);
/* the classes of GIO and JSON-GLib the project holds */
TVX_GOBJECT_STRUCT_REF_OPS (GFile);
TVX_GOBJECT_STRUCT_REF_OPS (GFileInfo);
TVX_GOBJECT_STRUCT_REF_OPS (GFileInputStream);
TVX_GOBJECT_STRUCT_REF_OPS (GFileOutputStream);
TVX_GOBJECT_STRUCT_REF_OPS (GInputStream);
TVX_GOBJECT_STRUCT_REF_OPS (GOutputStream);
TVX_GOBJECT_STRUCT_REF_OPS (GInetAddress);
TVX_GOBJECT_STRUCT_REF_OPS (GSocket);
TVX_GOBJECT_STRUCT_REF_OPS (GSocketAddress);
TVX_GOBJECT_STRUCT_REF_OPS (GSocketClient);
TVX_GOBJECT_STRUCT_REF_OPS (GSocketConnection);
TVX_GOBJECT_STRUCT_REF_OPS (GSocketListener);
TVX_GOBJECT_STRUCT_REF_OPS (GSubprocess);
TVX_GOBJECT_STRUCT_REF_OPS (GSubprocessLauncher);
TVX_GOBJECT_STRUCT_REF_OPS (GCancellable);
TVX_GOBJECT_STRUCT_REF_OPS (JsonParser);
TVX_GOBJECT_STRUCT_REF_OPS (JsonGenerator);
TVX_GOBJECT_STRUCT_REF_OPS (JsonBuilder);

namespace tvx {

template <typename T> using RefPtr = std::unique_ptr<T, RefOps<T>>;

/* Adopts a reference the caller owns. */
template <typename T> RefPtr<T> take_ref (T *p) noexcept { return RefPtr<T> (p); }

/* Takes a new reference. */
template <typename T> RefPtr<T> make_ref (T *p) noexcept
{
  return RefPtr<T> (p ? RefOps<T>::ref (p) : nullptr);
}

/* Owns a possibly floating TvxObject (or GInitiallyUnowned): sinks it. */
template <typename T> RefPtr<T> sink_ref (T *p) noexcept
{
  return RefPtr<T> (p ? static_cast<T *> (g_object_ref_sink (p)) : nullptr);
}

#define TVX_DEFINE_REF_OPS(Type, ref_fn, unref_fn)                                         \
  template <> struct tvx::RefOps<Type> {                                                   \
    static Type *ref (Type *p) noexcept { return ref_fn (p); }                              \
    void operator() (Type *p) const noexcept { unref_fn (p); }                              \
  }

/* Memory released with g_free. */
struct GFreeDeleter {
  void operator() (void *p) const noexcept { g_free (p); }
};
using CharPtr = std::unique_ptr<char, GFreeDeleter>;
template <typename T> using GPtr = std::unique_ptr<T, GFreeDeleter>;

inline CharPtr take_str (char *s) noexcept { return CharPtr (s); }
inline CharPtr dup_str (const char *s) noexcept { return CharPtr (g_strdup (s)); }
/* "(null)" for a null text, as printf would. */
inline const char *str_or_null (const char *s) noexcept { return s ? s : "(null)"; }

struct StrvDeleter {
  void operator() (char **v) const noexcept { g_strfreev (v); }
};
using StrvPtr = std::unique_ptr<char *, StrvDeleter>;

struct ErrorDeleter {
  void operator() (GError *e) const noexcept { g_error_free (e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorDeleter>;

struct GStringDeleter {
  void operator() (GString *s) const noexcept { g_string_free (s, TRUE); }
};
using StringPtr = std::unique_ptr<GString, GStringDeleter>;

/* Takes the text out of a GString, freeing the GString. */
inline char *string_steal (StringPtr s) noexcept { return g_string_free (s.release (), FALSE); }

struct ValueDeleter {
  void operator() (GValue *v) const noexcept
  {
    g_value_unset (v);
    g_free (v);
  }
};

/* A GValue on the stack that unsets itself. */
class Value {
public:
  Value () noexcept = default;
  explicit Value (GType type) noexcept { g_value_init (&v_, type); }
  Value (const Value &) = delete;
  Value &operator= (const Value &) = delete;
  ~Value () { reset (); }
  void reset () noexcept
  {
    if (G_IS_VALUE (&v_))
      g_value_unset (&v_);
  }
  GValue *get () noexcept { return &v_; }
  const GValue *get () const noexcept { return &v_; }
  GValue *operator& () noexcept { return &v_; }

private:
  GValue v_ = G_VALUE_INIT;
};

/* Holds a TvxObject's lock for a scope. */
class ObjectLock {
public:
  explicit ObjectLock (TvxObject *obj) noexcept : mutex_ (&obj->lock) { g_mutex_lock (mutex_); }
  explicit ObjectLock (GMutex *mutex) noexcept : mutex_ (mutex) { g_mutex_lock (mutex_); }
  ObjectLock (const ObjectLock &) = delete;
  ObjectLock &operator= (const ObjectLock &) = delete;
  ~ObjectLock () { g_mutex_unlock (mutex_); }

private:
  GMutex *mutex_;
};

/* Holds a GRecMutex for a scope. */
class RecLock {
public:
  explicit RecLock (GRecMutex *mutex) noexcept : mutex_ (mutex) { g_rec_mutex_lock (mutex_); }
  RecLock (const RecLock &) = delete;
  RecLock &operator= (const RecLock &) = delete;
  ~RecLock () { g_rec_mutex_unlock (mutex_); }

private:
  GRecMutex *mutex_;
};

/* std::string from a C text that may be null. */
inline std::string to_string (const char *s) { return s ? std::string (s) : std::string (); }

/* A property's setting kept in an object's private struct `Priv`, guarded
 * by its `std::mutex lock`. Setting it stores the value (then runs `on_set`,
 * still under the lock: a waiter may look again) and, when the value
 * changed, notifies the property once with no lock held, by name: a
 * subclass that shadows the property gets its own notified. */
template <typename Priv, typename T, typename OnSet>
void
set_setting (GObject *object, Priv *priv, T Priv::*field, T value, GParamSpec *pspec, OnSet on_set) noexcept
{
  bool changed;
  {
    std::scoped_lock guard (priv->lock);
    changed = priv->*field != value;
    priv->*field = value;
    on_set (priv);
  }
  if (changed)
    g_object_notify (object, g_param_spec_get_name (pspec));
}

template <typename Priv, typename T>
void
set_setting (GObject *object, Priv *priv, T Priv::*field, T value, GParamSpec *pspec) noexcept
{
  set_setting (object, priv, field, value, pspec, [] (Priv *) {});
}

template <typename Priv, typename T>
T
get_setting (Priv *priv, T Priv::*field) noexcept
{
  std::scoped_lock guard (priv->lock);
  return priv->*field;
}

} // namespace tvx

/* The exported setter and getter of a setting (above): `setter (self, value)`
 * and `getter (self)` on `Self`, whose private struct `Priv` (from the file's
 * `priv_of`) holds `field`, notifying `pspec`; `neutral` answers a wrong
 * argument; an extra argument is the `on_set` of the setter. */
#define TVX_DEFINE_SETTING_ACCESSORS(setter, getter, Self, check, Priv, Type, field, pspec, neutral, ...)        \
  void setter (Self *self, Type value) noexcept                                                                   \
  {                                                                                                               \
    g_return_if_fail (check (self));                                                                              \
    tvx::set_setting (G_OBJECT (self), priv_of (self), &Priv::field, value, pspec __VA_OPT__ (, ) __VA_ARGS__);   \
  }                                                                                                               \
  Type getter (Self *self) noexcept                                                                               \
  {                                                                                                               \
    g_return_val_if_fail (check (self), neutral);                                                                 \
    return tvx::get_setting (priv_of (self), &Priv::field);                                                       \
  }

/* TvxMiniObject and TvxObject themselves. */
template <> struct tvx::RefOps<TvxMiniObject> {
  static TvxMiniObject *ref (TvxMiniObject *p) noexcept { return tvx_mini_object_ref (p); }
  void operator() (TvxMiniObject *p) const noexcept { tvx_mini_object_unref (p); }
};

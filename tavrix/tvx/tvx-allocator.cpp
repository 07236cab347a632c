/* Allocators: the system-memory allocator and the registry of named ones. */
#include "tvx-allocator.h"
#include "tvx-buffer-private.hh"

#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace {

/* The default alignment mask of system memory. */
constexpr gsize default_align = 7;

struct TvxSystemAllocator {
  TvxAllocator parent;
};
struct TvxSystemAllocatorClass {
  TvxAllocatorClass parent_class;
};

GType tvx_system_allocator_get_type (void);
G_DEFINE_TYPE (TvxSystemAllocator, tvx_system_allocator, TVX_TYPE_ALLOCATOR)

TvxMemory *
sysmem_alloc (TvxAllocator *allocator, gsize size, TvxAllocationParams *params) noexcept
{
  // The alignment is a mask, so OR-ing raises small requests to 8 bytes and leaves larger ones
  // alone: 3 becomes 7, 15 stays 15.
  gsize align = params->align | default_align;
  if (size > G_MAXSIZE - params->prefix - params->padding - align)
    return nullptr;
  gsize maxsize = params->prefix + size + params->padding;
  // The extra align bytes leave room to move the start up to a boundary. g_try_malloc returns null
  // on failure where g_malloc would abort.
  auto *raw = static_cast<guint8 *> (g_try_malloc (maxsize + align));
  if (!raw)
    return nullptr;
  // With mask 15 and raw at 0x1008, the low bits are 8, so shift is 15 + 1 - 8 = 8 and data starts
  // at 0x1010. It is the start of the prefix that is aligned, not the first usable byte.
  gsize shift = ((guintptr) raw & align) ? align + 1 - ((guintptr) raw & align) : 0;
  guint8 *data = raw + shift;
  if ((params->flags & TVX_MEMORY_FLAG_ZERO_PREFIXED) && params->prefix)
    memset (data, 0, params->prefix);
  // The padding follows the usable bytes: prefix 16, size 100 and padding 12 clear bytes 116 to
  // 127.
  if ((params->flags & TVX_MEMORY_FLAG_ZERO_PADDED) && params->padding)
    memset (data + params->prefix + size, 0, params->padding);
  // raw is handed over along with g_free because only the address malloc returned may be freed,
  // and data may lie past it.
  TvxMemory *mem = tvx_memory_new_wrapped (params->flags, data, maxsize, params->prefix, size, raw, g_free);
  // The block must hold its own reference on the allocator that made it, so any other one is
  // released and replaced.
  if (mem->allocator != allocator) {
    g_object_unref (mem->allocator);
    mem->allocator = TVX_ALLOCATOR (g_object_ref (allocator));
  }
  mem->align = align;
  return mem;
}

void
tvx_system_allocator_class_init (TvxSystemAllocatorClass *klass)
{
  TVX_ALLOCATOR_CLASS (klass)->alloc = sysmem_alloc;
}

void
tvx_system_allocator_init (TvxSystemAllocator *self)
{
  self->parent.mem_type = TVX_ALLOCATOR_SYSMEM;
  TVX_OBJECT_FLAG_SET (self, TVX_OBJECT_FLAG_MAY_BE_LEAKED);
}

struct Registry {
  std::mutex lock;
  std::map<std::string, TvxAllocator *> by_name; // under lock; each holds a reference
  TvxAllocator *default_allocator = nullptr;     // under lock; holds a reference
};

TvxAllocator *sysmem = nullptr; // set once, never released

Registry &
registry () noexcept
{
  // The static is initialised once even when threads race, and the registry is never deleted, so
  // it stays usable during exit. The map and the default each take their own reference, as each
  // can be replaced separately.
  static Registry *r = [] {
    auto *reg = new Registry ();
    reg->by_name[TVX_ALLOCATOR_SYSMEM] = TVX_ALLOCATOR (g_object_ref (tvx::sysmem_allocator ()));
    reg->default_allocator = TVX_ALLOCATOR (g_object_ref (tvx::sysmem_allocator ()));
    return reg;
  }();
  return *r;
}

// Turns a handed-over reference into an owned one. A floating reference is sunk, which leaves the
// count as it was; a normal one is kept as it is.
TvxAllocator *
own (TvxAllocator *allocator) noexcept
{
  if (g_object_is_floating (allocator))
    g_object_ref_sink (allocator);
  return allocator;
}

} // namespace

TvxAllocator *
tvx::sysmem_allocator () noexcept
{
  // One thread creates the allocator while others wait here. The reference is sunk before the
  // pointer is published, so no caller sees it floating.
  if (g_once_init_enter (&sysmem)) {
    auto *a = TVX_ALLOCATOR (g_object_new (tvx_system_allocator_get_type (), "name", "sysmemallocator", nullptr));
    g_once_init_leave (&sysmem, own (a));
  }
  return sysmem;
}

G_DEFINE_ABSTRACT_TYPE (TvxAllocator, tvx_allocator, TVX_TYPE_OBJECT)

static void
tvx_allocator_class_init (TvxAllocatorClass *)
{
}

static void
tvx_allocator_init (TvxAllocator *)
{
}

G_DEFINE_BOXED_TYPE (TvxAllocationParams, tvx_allocation_params, tvx_allocation_params_copy,
                     tvx_allocation_params_free)

extern "C" {

void
tvx_allocation_params_init (TvxAllocationParams *params) noexcept
{
  // Zeroed parameters mean no flags, no prefix, no padding and the default alignment.
  g_return_if_fail (params != nullptr);
  *params = TvxAllocationParams{};
}

/**
 * tvx_allocation_params_copy:
 * Returns: (transfer full) (nullable)
 */
TvxAllocationParams *
tvx_allocation_params_copy (const TvxAllocationParams *params) noexcept
{
  // A flat copy is enough, as the structure owns nothing through pointers.
  return params ? static_cast<TvxAllocationParams *> (g_memdup2 (params, sizeof *params)) : nullptr;
}

void
tvx_allocation_params_free (TvxAllocationParams *params) noexcept
{
  g_free (params);
}

/**
 * tvx_allocator_find:
 * Returns: (transfer full) (nullable): the allocator registered under name, the
 * default for NULL.
 */
TvxAllocator *
tvx_allocator_find (const gchar *name) noexcept
{
  Registry &r = registry ();
  std::scoped_lock guard (r.lock);
  // Only null follows tvx_allocator_set_default(). "SystemMemory" is looked up like any other name
  // and keeps its own entry when the default changes.
  if (!name)
    return TVX_ALLOCATOR (g_object_ref (r.default_allocator));
  auto it = r.by_name.find (name);
  // The reference is taken under the lock; otherwise a concurrent replacement could drop the last
  // one first.
  return it == r.by_name.end () ? nullptr : TVX_ALLOCATOR (g_object_ref (it->second));
}

/**
 * tvx_allocator_register:
 * @allocator: (transfer full)
 */
void
tvx_allocator_register (const gchar *name, TvxAllocator *allocator) noexcept
{
  g_return_if_fail (name != nullptr);
  g_return_if_fail (TVX_IS_ALLOCATOR (allocator));
  Registry &r = registry ();
  TvxAllocator *old = nullptr;
  {
    std::scoped_lock guard (r.lock);
    // Indexing creates a null slot for a new name, so old is null on first registration.
    TvxAllocator *&slot = r.by_name[name];
    old = slot;
    slot = own (allocator);
  }
  // Released after the lock is dropped: this may finalize the allocator, and code run then could
  // call back into the registry, whose mutex is not recursive.
  if (old)
    g_object_unref (old);
}

/**
 * tvx_allocator_set_default:
 * @allocator: (transfer full)
 */
void
tvx_allocator_set_default (TvxAllocator *allocator) noexcept
{
  g_return_if_fail (TVX_IS_ALLOCATOR (allocator));
  Registry &r = registry ();
  TvxAllocator *old = nullptr;
  {
    std::scoped_lock guard (r.lock);
    old = r.default_allocator;
    r.default_allocator = own (allocator);
  }
  // No null check is needed, as the registry starts with a default and each replacement is a
  // checked allocator.
  g_object_unref (old);
}

/**
 * tvx_allocator_alloc:
 * @params: (nullable)
 * Returns: (transfer full) (nullable): a block of size usable bytes after the
 * params' prefix; NULL when the memory cannot be had.
 */
TvxMemory *
tvx_allocator_alloc (TvxAllocator *allocator, gsize size, TvxAllocationParams *params) noexcept
{
  g_return_val_if_fail (allocator == nullptr || TVX_IS_ALLOCATOR (allocator), nullptr);
  TvxAllocationParams defaults;
  tvx_allocation_params_init (&defaults);
  if (!params)
    params = &defaults;
  // Accepts only masks of the form 2^n - 1: for 15, 16 & 15 is 0; for 12, 13 & 12 is 12 and the
  // call is refused. Zero passes and means the default.
  g_return_val_if_fail (((params->align + 1) & params->align) == 0, nullptr);
  // Keeps the looked-up default alive until alloc returns, even if another thread replaces it
  // meanwhile.
  tvx::RefPtr<TvxAllocator> found;
  if (!allocator) {
    found = tvx::take_ref (tvx_allocator_find (nullptr));
    allocator = found.get ();
  }
  auto *klass = TVX_ALLOCATOR_GET_CLASS (allocator);
  // The base class sets no alloc, so each concrete allocator class has to supply one.
  g_return_val_if_fail (klass->alloc != nullptr, nullptr);
  return klass->alloc (allocator, size, params);
}

} // extern "C"

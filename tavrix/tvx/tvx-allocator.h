/* TvxAllocator: makes TvxMemory blocks; the system-memory allocator is the default,
 * and others are registered and found by name. */
#pragma once

#include <tvx/tvx-object.h>
#include <tvx/tvx-memory.h>

G_BEGIN_DECLS

#define TVX_TYPE_ALLOCATOR (tvx_allocator_get_type ())
#define TVX_ALLOCATOR_SYSMEM "SystemMemory"

/* Extra room and alignment asked of an allocation. */
typedef struct {
  TvxMemoryFlags flags;
  gsize align; /* alignment mask (7 for 8 bytes); 0 for the default */
  gsize prefix;
  gsize padding;
  gpointer _tvx_reserved[4];
} TvxAllocationParams;

#define TVX_TYPE_ALLOCATION_PARAMS (tvx_allocation_params_get_type ())
TVX_API GType tvx_allocation_params_get_type (void);
TVX_API void tvx_allocation_params_init (TvxAllocationParams *params) TVX_NOEXCEPT;
TVX_API TvxAllocationParams *tvx_allocation_params_copy (const TvxAllocationParams *params) TVX_NOEXCEPT;
TVX_API void tvx_allocation_params_free (TvxAllocationParams *params) TVX_NOEXCEPT;

typedef struct _TvxAllocatorClass TvxAllocatorClass;
#define TVX_ALLOCATOR(obj) (G_TYPE_CHECK_INSTANCE_CAST ((obj), TVX_TYPE_ALLOCATOR, TvxAllocator))
#define TVX_ALLOCATOR_CLASS(klass) (G_TYPE_CHECK_CLASS_CAST ((klass), TVX_TYPE_ALLOCATOR, TvxAllocatorClass))
#define TVX_IS_ALLOCATOR(obj) (G_TYPE_CHECK_INSTANCE_TYPE ((obj), TVX_TYPE_ALLOCATOR))
#define TVX_ALLOCATOR_GET_CLASS(obj) (G_TYPE_INSTANCE_GET_CLASS ((obj), TVX_TYPE_ALLOCATOR, TvxAllocatorClass))
TVX_API GType tvx_allocator_get_type (void);

struct _TvxAllocator {
  TvxObject object;
  const gchar *mem_type; /* static text naming the kind of memory made */
  gpointer _tvx_reserved[4];
};

struct _TvxAllocatorClass {
  TvxObjectClass object_class;
  /* (transfer full) (nullable) size bytes usable after params->prefix. A subclass
   * builds its blocks with tvx_memory_new_wrapped and may then set memory->allocator
   * to a reference on itself. */
  TvxMemory *(*alloc) (TvxAllocator *allocator, gsize size, TvxAllocationParams *params);
  gpointer padding[8];
};

/* (transfer full) (nullable) the allocator registered under name; NULL or
 * "SystemMemory" gives the default. */
TVX_API TvxAllocator *tvx_allocator_find (const gchar *name) TVX_NOEXCEPT;
/* allocator (transfer full); replaces any allocator of that name */
TVX_API void tvx_allocator_register (const gchar *name, TvxAllocator *allocator) TVX_NOEXCEPT;
/* allocator (transfer full): the one tvx_allocator_find (NULL) gives from now on */
TVX_API void tvx_allocator_set_default (TvxAllocator *allocator) TVX_NOEXCEPT;
/* (transfer full) (nullable); allocator and params (nullable) default to system memory, no room. */
TVX_API TvxMemory *tvx_allocator_alloc (TvxAllocator *allocator, gsize size, TvxAllocationParams *params) TVX_NOEXCEPT;

G_DEFINE_AUTOPTR_CLEANUP_FUNC (TvxAllocationParams, tvx_allocation_params_free)
G_DEFINE_AUTOPTR_CLEANUP_FUNC (TvxAllocator, tvx_object_unref)

G_END_DECLS

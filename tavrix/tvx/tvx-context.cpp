/* Contexts: a type name, a persistence flag and a structure of data. */
#include "tvx-context.h"
#include "tvx-value-private.hh"
#include "tvx-glue.hh"

#include <string>

namespace {

// Pairs the public TvxContext with its private data and ties that data to the context's reference
// count. new_context is the one place that builds an impl: it sets up the mini object with the
// copy and free functions, then gives the structure the address of the context's refcount.
// context_copy goes back through new_context with a copied structure, and context_free undoes the
// tie before deleting. The C functions check the type and then read the impl, while ref, unref,
// copy and replace go to the mini object functions.
struct ContextImpl : TvxContext {
  std::string context_type;
  gboolean persistent = FALSE;
  TvxStructure *structure = nullptr;
};

ContextImpl *
impl_of (const TvxContext *context) noexcept
{
  // Holds only for contexts made by new_context, where the TvxContext is the base part of a
  // ContextImpl. The const_cast lets const getters share this helper, so they must not write
  // through the result.
  return static_cast<ContextImpl *> (const_cast<TvxContext *> (context));
}

void
context_free (TvxMiniObject *obj) noexcept
{
  auto *impl = impl_of (TVX_CONTEXT_CAST (obj));
  // The structure holds the address of a refcount inside impl, so that tie is cut before the
  // structure is freed and before impl goes away.
  tvx_structure_set_parent_refcount (impl->structure, nullptr);
  tvx_structure_free (impl->structure);
  delete impl;
}

// Declared ahead because the two depend on each other: new_context installs context_copy, and
// context_copy calls new_context.
TvxContext *new_context (const char *context_type, gboolean persistent, TvxStructure *structure) noexcept;

TvxMiniObject *
context_copy (const TvxMiniObject *obj) noexcept
{
  auto *src = impl_of (TVX_CONTEXT_CAST (obj));
  // The copy gets its own structure and its own refcount, so changing the copy's data leaves the
  // source as it was.
  return TVX_MINI_OBJECT_CAST (
      new_context (src->context_type.c_str (), src->persistent, tvx_structure_copy (src->structure)));
}

TvxContext *
new_context (const char *context_type, gboolean persistent, TvxStructure *structure) noexcept
{
  auto *impl = new ContextImpl ();
  tvx_mini_object_init (TVX_MINI_OBJECT_CAST (impl), 0, TVX_TYPE_CONTEXT, context_copy, nullptr, context_free);
  impl->context_type = context_type;
  impl->persistent = persistent;
  impl->structure = structure;
  // Takes over the structure passed in: context_free will free it, so a caller must hand in one
  // that nothing else frees.
  tvx_structure_set_parent_refcount (structure, &impl->mini_object.refcount);
  return impl;
}

/* A context field prints as its type and data. */
char *
context_value_serialize (const GValue *value) noexcept
{
  auto *context = static_cast<const TvxContext *> (g_value_get_boxed (value));
  if (!context)
    return g_strdup ("NULL");
  tvx::CharPtr data = tvx::take_str (tvx_structure_to_string (impl_of (context)->structure));
  // A persistent context of type "x" prints as "x (persistent): " followed by its structure's
  // text.
  return g_strdup_printf ("%s%s: %s", impl_of (context)->context_type.c_str (),
                          impl_of (context)->persistent ? " (persistent)" : "", data.get ());
}

} // namespace

extern "C" {

// The braces run once, when the type is first registered, and give only the serialize slot a
// function.
G_DEFINE_BOXED_TYPE_WITH_CODE (TvxContext, tvx_context, tvx_context_ref, tvx_context_unref, {
  tvx::value_register (tvx::ValueTable{ g_define_type_id, nullptr, context_value_serialize, nullptr });
})

/**
 * tvx_context_new:
 * Returns: (transfer full): a new context of context_type with an empty structure.
 */
TvxContext *
tvx_context_new (const gchar *context_type, gboolean persistent) noexcept
{
  g_return_val_if_fail (context_type != nullptr, nullptr);
  return new_context (context_type, persistent, tvx_structure_new_empty ("context"));
}

/**
 * tvx_context_ref:
 * Returns: (transfer full)
 */
TvxContext *
tvx_context_ref (TvxContext *context) noexcept
{
  return TVX_CONTEXT_CAST (tvx_mini_object_ref (TVX_MINI_OBJECT_CAST (context)));
}

void
tvx_context_unref (TvxContext *context) noexcept
{
  tvx_mini_object_unref (TVX_MINI_OBJECT_CAST (context));
}

/**
 * tvx_context_copy:
 * Returns: (transfer full)
 */
TvxContext *
tvx_context_copy (const TvxContext *context) noexcept
{
  g_return_val_if_fail (TVX_IS_CONTEXT (context), nullptr);
  return TVX_CONTEXT_CAST (tvx_mini_object_copy (TVX_MINI_OBJECT_CONST_CAST (context)));
}

/**
 * tvx_context_replace: (skip)
 * A pointer-slot helper for C; bindings hold their own references.
 */
gboolean
tvx_context_replace (TvxContext **old_context, TvxContext *new_context) noexcept
{
  // The cast of the slot works because mini_object is the first member of TvxContext, so both
  // pointers hold the same address.
  return tvx_mini_object_replace (reinterpret_cast<TvxMiniObject **> (old_context), TVX_MINI_OBJECT_CAST (new_context));
}

const gchar *
tvx_context_get_context_type (const TvxContext *context) noexcept
{
  g_return_val_if_fail (TVX_IS_CONTEXT (context), nullptr);
  // The text belongs to the context and stays valid only while the caller keeps a reference.
  return impl_of (context)->context_type.c_str ();
}

gboolean
tvx_context_has_context_type (const TvxContext *context, const gchar *context_type) noexcept
{
  g_return_val_if_fail (TVX_IS_CONTEXT (context), FALSE);
  g_return_val_if_fail (context_type != nullptr, FALSE);
  // Compares the characters, not the pointers, and needs an exact match including case.
  return impl_of (context)->context_type == context_type;
}

gboolean
tvx_context_is_persistent (const TvxContext *context) noexcept
{
  g_return_val_if_fail (TVX_IS_CONTEXT (context), FALSE);
  return impl_of (context)->persistent;
}

const TvxStructure *
tvx_context_get_structure (const TvxContext *context) noexcept
{
  g_return_val_if_fail (TVX_IS_CONTEXT (context), nullptr);
  return impl_of (context)->structure;
}

/**
 * tvx_context_writable_structure:
 * Returns: (transfer none)
 */
TvxStructure *
tvx_context_writable_structure (TvxContext *context) noexcept
{
  g_return_val_if_fail (TVX_IS_CONTEXT (context), nullptr);
  // A context that is not writable gives null, so a caller makes it writable first and uses the
  // context that returns.
  g_return_val_if_fail (tvx_context_is_writable (context), nullptr);
  return impl_of (context)->structure;
}

} // extern "C"

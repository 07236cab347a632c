/* TvxContext: a typed, shareable piece of pipeline-wide state (a display
 * connection, a device handle...) that elements ask for with need-context
 * messages and context queries, and hand around with have-context messages. */
#pragma once

#include <tvx/tvx-mini-object.h>
#include <tvx/tvx-structure.h>

G_BEGIN_DECLS

typedef struct _TvxContext TvxContext;

struct _TvxContext {
  TvxMiniObject mini_object;
};

#define TVX_TYPE_CONTEXT (tvx_context_get_type ())
#define TVX_CONTEXT(obj) ((TvxContext *) (obj))
#define TVX_CONTEXT_CAST(obj) ((TvxContext *) (obj))
#define TVX_IS_CONTEXT(obj) (TVX_IS_MINI_OBJECT_TYPE ((obj), TVX_TYPE_CONTEXT))

TVX_API GType tvx_context_get_type (void);

/* persistent: kept by an element across state changes to NULL */
TVX_API TvxContext *tvx_context_new (const gchar *context_type, gboolean persistent) TVX_NOEXCEPT;
TVX_API TvxContext *tvx_context_ref (TvxContext *context) TVX_NOEXCEPT;
TVX_API void tvx_context_unref (TvxContext *context) TVX_NOEXCEPT;
TVX_API TvxContext *tvx_context_copy (const TvxContext *context) TVX_NOEXCEPT;
TVX_API gboolean tvx_context_replace (TvxContext **old_context, TvxContext *new_context) TVX_NOEXCEPT;
#define tvx_context_is_writable(context) tvx_mini_object_is_writable (TVX_MINI_OBJECT_CAST (context))
#define tvx_context_make_writable(context) ((TvxContext *) tvx_mini_object_make_writable (TVX_MINI_OBJECT_CAST (context)))

TVX_API const gchar *tvx_context_get_context_type (const TvxContext *context) TVX_NOEXCEPT;
TVX_API gboolean tvx_context_has_context_type (const TvxContext *context, const gchar *context_type) TVX_NOEXCEPT;
TVX_API gboolean tvx_context_is_persistent (const TvxContext *context) TVX_NOEXCEPT;
/* (transfer none): the context's data, a structure named "context" */
TVX_API const TvxStructure *tvx_context_get_structure (const TvxContext *context) TVX_NOEXCEPT;
/* (transfer none): the context must be writable */
TVX_API TvxStructure *tvx_context_writable_structure (TvxContext *context) TVX_NOEXCEPT;

G_DEFINE_AUTOPTR_CLEANUP_FUNC (TvxContext, tvx_context_unref)

G_END_DECLS

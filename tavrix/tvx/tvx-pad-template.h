/* TvxPadTemplate: what pads an element class can have (a name template such
 * as "src_%u", a direction, a presence and caps), and the static form element
 * classes declare them in. */
#pragma once

#include <tvx/tvx-object.h>
#include <tvx/tvx-caps.h>

G_BEGIN_DECLS

typedef struct _TvxPad TvxPad;
typedef struct _TvxPadTemplate TvxPadTemplate;
typedef struct _TvxPadTemplateClass TvxPadTemplateClass;
typedef struct _TvxStaticPadTemplate TvxStaticPadTemplate;

#define TVX_TYPE_PAD_TEMPLATE (tvx_pad_template_get_type ())
#define TVX_TYPE_STATIC_PAD_TEMPLATE (tvx_static_pad_template_get_type ())
#define TVX_TYPE_PAD_PRESENCE (tvx_pad_presence_get_type ())
#define TVX_PAD_TEMPLATE(obj) (G_TYPE_CHECK_INSTANCE_CAST ((obj), TVX_TYPE_PAD_TEMPLATE, TvxPadTemplate))
#define TVX_PAD_TEMPLATE_CLASS(klass) (G_TYPE_CHECK_CLASS_CAST ((klass), TVX_TYPE_PAD_TEMPLATE, TvxPadTemplateClass))
#define TVX_IS_PAD_TEMPLATE(obj) (G_TYPE_CHECK_INSTANCE_TYPE ((obj), TVX_TYPE_PAD_TEMPLATE))
#define TVX_IS_PAD_TEMPLATE_CLASS(klass) (G_TYPE_CHECK_CLASS_TYPE ((klass), TVX_TYPE_PAD_TEMPLATE))
#define TVX_PAD_TEMPLATE_CAST(obj) ((TvxPadTemplate *) (obj))

/* When pads of a template exist: always, created by the element at some
 * point (sometimes), or on request. */
typedef enum {
  TVX_PAD_ALWAYS,
  TVX_PAD_SOMETIMES,
  TVX_PAD_REQUEST
} TvxPadPresence;

typedef enum {
  TVX_PAD_TEMPLATE_FLAG_LAST = (TVX_OBJECT_FLAG_LAST << 4)
} TvxPadTemplateFlags;

/* The public fields are constant after construction. */
struct _TvxPadTemplate {
  TvxObject object;

  gchar *name_template;
  TvxPadDirection direction;
  TvxPadPresence presence;
  TvxCaps *caps;
  GType gtype; /* the type of the pads made from it; TVX_TYPE_PAD by default */

  gpointer _tvx_reserved[4];
};

struct _TvxPadTemplateClass {
  TvxObjectClass parent_class;

  /* signal "pad-created": an element made a pad from the template */
  void (*pad_created) (TvxPadTemplate *templ, TvxPad *pad);

  gpointer padding[8];
};

#define TVX_PAD_TEMPLATE_NAME_TEMPLATE(templ) (TVX_PAD_TEMPLATE_CAST (templ)->name_template)
#define TVX_PAD_TEMPLATE_DIRECTION(templ) (TVX_PAD_TEMPLATE_CAST (templ)->direction)
#define TVX_PAD_TEMPLATE_PRESENCE(templ) (TVX_PAD_TEMPLATE_CAST (templ)->presence)
#define TVX_PAD_TEMPLATE_CAPS(templ) (TVX_PAD_TEMPLATE_CAST (templ)->caps)
#define TVX_PAD_TEMPLATE_GTYPE(templ) (TVX_PAD_TEMPLATE_CAST (templ)->gtype)

/* A template declared in static storage by an element class. */
struct _TvxStaticPadTemplate {
  const gchar *name_template;
  TvxPadDirection direction;
  TvxPadPresence presence;
  TvxStaticCaps static_caps;
};

/* TVX_STATIC_PAD_TEMPLATE ("src", TVX_PAD_SRC, TVX_PAD_ALWAYS, TVX_STATIC_CAPS ("video/x-raw")) */
#define TVX_STATIC_PAD_TEMPLATE(padname, dir, pres, caps) { (padname), (dir), (pres), caps }

TVX_API GType tvx_pad_template_get_type (void);
TVX_API GType tvx_static_pad_template_get_type (void);
TVX_API GType tvx_pad_presence_get_type (void);

/* (transfer floating) (nullable): a template; caps (transfer none). NULL when
 * the name template is not valid for the presence ("%u", "%d" and "%s" are
 * only allowed in SOMETIMES and REQUEST templates). */
TVX_API TvxPadTemplate *tvx_pad_template_new (const gchar *name_template, TvxPadDirection direction,
                                              TvxPadPresence presence, TvxCaps *caps) TVX_NOEXCEPT;
/* The same, making pads of `pad_type` (a TvxPad subtype). */
TVX_API TvxPadTemplate *tvx_pad_template_new_with_gtype (const gchar *name_template, TvxPadDirection direction,
                                                         TvxPadPresence presence, TvxCaps *caps,
                                                         GType pad_type) TVX_NOEXCEPT;
/* (transfer floating) a template made from the static one */
TVX_API TvxPadTemplate *tvx_pad_template_new_from_static_pad_template_with_gtype (
    TvxStaticPadTemplate *pad_template, GType pad_type) TVX_NOEXCEPT;
/* (transfer floating) */
TVX_API TvxPadTemplate *tvx_static_pad_template_get (TvxStaticPadTemplate *pad_template) TVX_NOEXCEPT;
/* (transfer full) */
TVX_API TvxCaps *tvx_static_pad_template_get_caps (TvxStaticPadTemplate *templ) TVX_NOEXCEPT;
/* (transfer full): the template's caps */
TVX_API TvxCaps *tvx_pad_template_get_caps (TvxPadTemplate *templ) TVX_NOEXCEPT;
/* Emits "pad-created". */
TVX_API void tvx_pad_template_pad_created (TvxPadTemplate *templ, TvxPad *pad) TVX_NOEXCEPT;

G_DEFINE_AUTOPTR_CLEANUP_FUNC (TvxPadTemplate, tvx_object_unref)

G_END_DECLS

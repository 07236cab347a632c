/* TvxElementFactory: the registered way to create elements by name, with the
 * element's metadata and rank; lists of factories by kind. */
#pragma once

#include <tvx/tvx-caps.h>
#include <tvx/tvx-plugin-feature.h>

G_BEGIN_DECLS

#define TVX_TYPE_ELEMENT_FACTORY (tvx_element_factory_get_type ())
TVX_API G_DECLARE_FINAL_TYPE (TvxElementFactory, tvx_element_factory, TVX, ELEMENT_FACTORY, TvxPluginFeature)

/* Declared by the element module as well; a repeated typedef is valid C11 and C++. */
typedef struct _TvxElement TvxElement;

/* Metadata keys. */
#define TVX_ELEMENT_METADATA_LONGNAME "long-name"
#define TVX_ELEMENT_METADATA_KLASS "klass"
#define TVX_ELEMENT_METADATA_DESCRIPTION "description"
#define TVX_ELEMENT_METADATA_AUTHOR "author"
#define TVX_ELEMENT_METADATA_DOC_URI "doc-uri"
#define TVX_ELEMENT_METADATA_ICON_NAME "icon-name"

/* Kinds of element, matched against the words of the "klass" metadata. */
typedef guint64 TvxElementFactoryListType;

#define TVX_ELEMENT_FACTORY_TYPE_DECODER ((TvxElementFactoryListType) 1 << 0)
#define TVX_ELEMENT_FACTORY_TYPE_ENCODER ((TvxElementFactoryListType) 1 << 1)
#define TVX_ELEMENT_FACTORY_TYPE_SINK ((TvxElementFactoryListType) 1 << 2)
#define TVX_ELEMENT_FACTORY_TYPE_SRC ((TvxElementFactoryListType) 1 << 3)
#define TVX_ELEMENT_FACTORY_TYPE_MUXER ((TvxElementFactoryListType) 1 << 4)
#define TVX_ELEMENT_FACTORY_TYPE_DEMUXER ((TvxElementFactoryListType) 1 << 5)
#define TVX_ELEMENT_FACTORY_TYPE_PARSER ((TvxElementFactoryListType) 1 << 6)
#define TVX_ELEMENT_FACTORY_TYPE_PAYLOADER ((TvxElementFactoryListType) 1 << 7)
#define TVX_ELEMENT_FACTORY_TYPE_DEPAYLOADER ((TvxElementFactoryListType) 1 << 8)
#define TVX_ELEMENT_FACTORY_TYPE_FORMATTER ((TvxElementFactoryListType) 1 << 9)
#define TVX_ELEMENT_FACTORY_TYPE_DECRYPTOR ((TvxElementFactoryListType) 1 << 10)
#define TVX_ELEMENT_FACTORY_TYPE_ENCRYPTOR ((TvxElementFactoryListType) 1 << 11)
#define TVX_ELEMENT_FACTORY_TYPE_HARDWARE ((TvxElementFactoryListType) 1 << 12)
#define TVX_ELEMENT_FACTORY_TYPE_TIMESTAMPER ((TvxElementFactoryListType) 1 << 13)

#define TVX_ELEMENT_FACTORY_TYPE_MAX_ELEMENTS ((TvxElementFactoryListType) 1 << 48)

#define TVX_ELEMENT_FACTORY_TYPE_MEDIA_VIDEO ((TvxElementFactoryListType) 1 << 49)
#define TVX_ELEMENT_FACTORY_TYPE_MEDIA_AUDIO ((TvxElementFactoryListType) 1 << 50)
#define TVX_ELEMENT_FACTORY_TYPE_MEDIA_IMAGE ((TvxElementFactoryListType) 1 << 51)
#define TVX_ELEMENT_FACTORY_TYPE_MEDIA_SUBTITLE ((TvxElementFactoryListType) 1 << 52)
#define TVX_ELEMENT_FACTORY_TYPE_MEDIA_METADATA ((TvxElementFactoryListType) 1 << 53)

/* Every kind of element: matches every factory when no media bit is given. */
#define TVX_ELEMENT_FACTORY_TYPE_ANY (TVX_ELEMENT_FACTORY_TYPE_MAX_ELEMENTS - 1)
#define TVX_ELEMENT_FACTORY_TYPE_MEDIA_ANY (~(TvxElementFactoryListType) 0 << 49)

#define TVX_ELEMENT_FACTORY_TYPE_VIDEO_ENCODER                                                 \
  (TVX_ELEMENT_FACTORY_TYPE_ENCODER | TVX_ELEMENT_FACTORY_TYPE_MEDIA_VIDEO |                   \
   TVX_ELEMENT_FACTORY_TYPE_MEDIA_IMAGE)
#define TVX_ELEMENT_FACTORY_TYPE_AUDIO_ENCODER                                                 \
  (TVX_ELEMENT_FACTORY_TYPE_ENCODER | TVX_ELEMENT_FACTORY_TYPE_MEDIA_AUDIO)
#define TVX_ELEMENT_FACTORY_TYPE_AUDIOVIDEO_SINKS                                              \
  (TVX_ELEMENT_FACTORY_TYPE_SINK | TVX_ELEMENT_FACTORY_TYPE_MEDIA_AUDIO |                      \
   TVX_ELEMENT_FACTORY_TYPE_MEDIA_VIDEO | TVX_ELEMENT_FACTORY_TYPE_MEDIA_IMAGE)
#define TVX_ELEMENT_FACTORY_TYPE_DECODABLE                                                     \
  (TVX_ELEMENT_FACTORY_TYPE_DECODER | TVX_ELEMENT_FACTORY_TYPE_DEMUXER |                       \
   TVX_ELEMENT_FACTORY_TYPE_DEPAYLOADER | TVX_ELEMENT_FACTORY_TYPE_PARSER |                    \
   TVX_ELEMENT_FACTORY_TYPE_DECRYPTOR)

/* Registers (or, for the same name and type, re-ranks) an element factory in
 * the registry of `plugin` (nullable: the default registry). `type` derives
 * from TvxObject. FALSE when the name belongs to another type. */
TVX_API gboolean tvx_element_register (TvxPlugin *plugin, const gchar *name, guint rank,
                                       GType type) TVX_NOEXCEPT;

/* (transfer full) (nullable) the factory called `name` in the default registry */
TVX_API TvxElementFactory *tvx_element_factory_find (const gchar *name) TVX_NOEXCEPT;
TVX_API GType tvx_element_factory_get_element_type (TvxElementFactory *factory) TVX_NOEXCEPT;
/* (transfer floating) (nullable) a new element named `name` (nullable: a default name) */
TVX_API TvxElement *tvx_element_factory_create (TvxElementFactory *factory, const gchar *name) TVX_NOEXCEPT;
/* (transfer floating) (nullable) NULL when no factory is called `factoryname` */
TVX_API TvxElement *tvx_element_factory_make (const gchar *factoryname, const gchar *name) TVX_NOEXCEPT;

/* (nullable) a metadata text; it lives as long as the factory */
TVX_API const gchar *tvx_element_factory_get_metadata (TvxElementFactory *factory, const gchar *key) TVX_NOEXCEPT;
/* (transfer full) the keys that have a value */
TVX_API gchar **tvx_element_factory_get_metadata_keys (TvxElementFactory *factory) TVX_NOEXCEPT;
/* Sets a metadata text on the factory (for types that carry none in their
 * class); it takes precedence over the element class's. */
TVX_API void tvx_element_factory_set_metadata (TvxElementFactory *factory, const gchar *key,
                                               const gchar *value) TVX_NOEXCEPT;

TVX_API gboolean tvx_element_factory_list_is_type (TvxElementFactory *factory,
                                                   TvxElementFactoryListType type) TVX_NOEXCEPT;
/* (transfer full) the factories of the default registry of that kind and at
 * least `minrank`, highest rank first */
TVX_API GList *tvx_element_factory_list_get_elements (TvxElementFactoryListType type,
                                                      guint minrank) TVX_NOEXCEPT;

/* Records the caps of one of the element's pad templates (`caps`, transfer
 * none) so that factories can be chosen by caps before an element exists. The
 * element class's own templates count as well once the element module provides them. */
TVX_API void tvx_element_factory_add_pad_template_caps (TvxElementFactory *factory, TvxPadDirection direction,
                                                        TvxCaps *caps) TVX_NOEXCEPT;
/* (transfer full) the caps of the factory's templates of `direction`, merged; EMPTY when none */
TVX_API TvxCaps *tvx_element_factory_get_pad_template_caps (TvxElementFactory *factory,
                                                            TvxPadDirection direction) TVX_NOEXCEPT;
/* Whether a template of that direction accepts every, or some, of `caps`. */
TVX_API gboolean tvx_element_factory_can_sink_all_caps (TvxElementFactory *factory, const TvxCaps *caps) TVX_NOEXCEPT;
TVX_API gboolean tvx_element_factory_can_sink_any_caps (TvxElementFactory *factory, const TvxCaps *caps) TVX_NOEXCEPT;
TVX_API gboolean tvx_element_factory_can_src_all_caps (TvxElementFactory *factory, const TvxCaps *caps) TVX_NOEXCEPT;
TVX_API gboolean tvx_element_factory_can_src_any_caps (TvxElementFactory *factory, const TvxCaps *caps) TVX_NOEXCEPT;
/* (transfer full) the factories of `list`, in order, that have a pad template of
 * `direction` whose caps contain `caps` (subset_only) or intersect them */
TVX_API GList *tvx_element_factory_list_filter (GList *list, const TvxCaps *caps, TvxPadDirection direction,
                                                gboolean subset_only) TVX_NOEXCEPT;

G_END_DECLS

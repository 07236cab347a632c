/* The process-wide registry of overrides, by element name pattern, type and
 * classification. */
#pragma once

#include <tvx/validate/tvx-validate-override.h>

G_BEGIN_DECLS

typedef struct _TvxValidateOverrideRegistry TvxValidateOverrideRegistry;

typedef struct {
  gchar *name;
  TvxValidateOverride *override;
} TvxValidateOverrideRegistryNameEntry;

typedef struct {
  GType gtype;
  TvxValidateOverride *override;
} TvxValidateOverrideRegistryGTypeEntry;

struct _TvxValidateOverrideRegistry {
  GMutex mutex;
  GQueue name_overrides;  /* TvxValidateOverrideRegistryNameEntry */
  GQueue gtype_overrides; /* TvxValidateOverrideRegistryGTypeEntry */
  GQueue klass_overrides; /* TvxValidateOverrideRegistryNameEntry */
};

/* (transfer none) the registry, made on first call */
TVX_API TvxValidateOverrideRegistry *tvx_validate_override_registry_get (void) TVX_NOEXCEPT;

TVX_API void tvx_validate_override_register_by_name (const gchar *name, TvxValidateOverride *override) TVX_NOEXCEPT;
TVX_API void tvx_validate_override_register_by_type (GType gtype, TvxValidateOverride *override) TVX_NOEXCEPT;
TVX_API void tvx_validate_override_register_by_klass (const gchar *klass, TvxValidateOverride *override) TVX_NOEXCEPT;

TVX_API void tvx_validate_override_registry_attach_overrides (TvxValidateMonitor *monitor) TVX_NOEXCEPT;
/* (transfer container) (element-type TvxValidateOverride) */
TVX_API GList *tvx_validate_override_registry_get_override_for_names (TvxValidateOverrideRegistry *registry,
                                                                     const gchar *name, ...) TVX_NOEXCEPT
    G_GNUC_NULL_TERMINATED;
/* (transfer container) (element-type TvxValidateOverride) */
TVX_API GList *tvx_validate_override_registry_get_override_list (TvxValidateOverrideRegistry *registry) TVX_NOEXCEPT;
TVX_API int tvx_validate_override_registry_preload (void) TVX_NOEXCEPT;

/* The entry point an override module exports. */
typedef int (*TvxValidateCreateOverrides) (void);

G_END_DECLS

/* Scenarios: action types and their registry, actions, and the scenario
 * object that runs a list of actions against one pipeline. */
#pragma once

#include <tvx/tvx-mini-object.h>
#include <tvx/tvx-object.h>
#include <tvx/tvx-structure.h>
#include <tvx/tvx-types.h>
#include <tvx/tvx-event.h>
#include <tvx/validate/tvx-validate-types.h>
#include <tvx/validate/tvx-validate-utils.h>

#include <json-glib/json-glib.h>

G_BEGIN_DECLS

typedef struct _TvxPlugin TvxPlugin;
typedef struct _TvxElement TvxElement;

typedef struct _TvxValidateActionPrivate TvxValidateActionPrivate;
typedef struct _TvxValidateActionTypePrivate TvxValidateActionTypePrivate;
typedef struct _TvxValidateScenarioPrivate TvxValidateScenarioPrivate;
typedef struct _TvxValidateActionParameter TvxValidateActionParameter;

/* Runs before execute; returns a TvxValidateActionReturn (DONE: nothing is
 * left to execute). */
typedef gint (*TvxValidatePrepareAction) (TvxValidateAction *action);
/* Performs the action; returns a TvxValidateActionReturn. */
typedef gint (*TvxValidateExecuteAction) (TvxValidateScenario *scenario, TvxValidateAction *action);

/* Documentation and validation of one field of an action type. An array of
 * them ends with a record whose name is NULL. */
struct _TvxValidateActionParameter {
  const gchar *name;
  const gchar *description;
  gboolean mandatory;
  const gchar *types;              /* "... (TvxClockTime)" fields are read as clock times */
  const gchar *possible_variables;
  const gchar *def;                /* the default, as text */
  GDestroyNotify free;             /* called with the record when the type goes */

  gpointer _tvx_reserved[4];
};

/* One step of a scenario. */
struct _TvxValidateAction {
  TvxMiniObject mini_object;

  const gchar *type;            /* the type name: the structure's name */
  const gchar *name;            /* the structure's "name", or "" */
  TvxStructure *structure;      /* the parameters, owned */
  guint action_number;          /* index in its scenario */
  gint repeat;                  /* current repeat or iteration; -1 when not repeated */
  TvxClockTime playback_time;   /* when it is due; NONE when not timed */
  gint lineno;
  gchar *filename;              /* display base name of its file */
  gchar *debug;                 /* source text with line gutters */
  gint n_repeats;               /* 0 when not repeated */
  gchar *rangename;             /* iterator field of a foreach; NULL: "repeat" */

  TvxValidateActionPrivate *priv;

  gpointer _tvx_reserved[4];
};

/* A registered kind of action. */
struct _TvxValidateActionType {
  TvxMiniObject mini_object;

  gchar *name;
  gchar *implementer_namespace;  /* "core", a plug-in's name, or "none" */
  TvxValidatePrepareAction prepare;
  TvxValidateExecuteAction execute;
  TvxValidateActionParameter *parameters; /* ends with a NULL name; NULL for a configuration type without any */
  gchar *description;
  TvxValidateActionTypeFlags flags;
  TvxRank rank;
  TvxValidateActionType *overriden_type; /* the namesake this one replaced (one reference) */

  TvxValidateActionTypePrivate *priv;

  gpointer _tvx_reserved[4];
};

/* A list of actions bound to one pipeline, run on the main context of the
 * thread that created it. */
struct _TvxValidateScenario {
  TvxObject parent;

  TvxStructure *description;    /* copy of the scenario's "meta", or NULL */
  TvxValidateScenarioPrivate *priv;
  GMutex eos_handling_lock;     /* held while end of stream is handled */

  gpointer _tvx_reserved[4];
};

typedef struct _TvxValidateScenarioClass {
  TvxObjectClass parent_class;
  gpointer padding[8];
} TvxValidateScenarioClass;

#define TVX_TYPE_VALIDATE_ACTION (tvx_validate_action_get_type ())
#define TVX_VALIDATE_ACTION(obj) ((TvxValidateAction *) (obj))
#define TVX_IS_VALIDATE_ACTION(obj) (TVX_IS_MINI_OBJECT_TYPE ((obj), TVX_TYPE_VALIDATE_ACTION))
#define TVX_TYPE_VALIDATE_ACTION_TYPE (tvx_validate_action_type_get_type ())
#define TVX_VALIDATE_ACTION_TYPE(obj) ((TvxValidateActionType *) (obj))
#define TVX_IS_VALIDATE_ACTION_TYPE(obj) (TVX_IS_MINI_OBJECT_TYPE ((obj), TVX_TYPE_VALIDATE_ACTION_TYPE))

#define TVX_TYPE_VALIDATE_SCENARIO (tvx_validate_scenario_get_type ())
#define TVX_VALIDATE_SCENARIO(obj) (G_TYPE_CHECK_INSTANCE_CAST ((obj), TVX_TYPE_VALIDATE_SCENARIO, TvxValidateScenario))
#define TVX_IS_VALIDATE_SCENARIO(obj) (G_TYPE_CHECK_INSTANCE_TYPE ((obj), TVX_TYPE_VALIDATE_SCENARIO))

/* A type is a configuration type with CONFIG, or with the old boolean form (flags == 1). */
#define TVX_VALIDATE_ACTION_TYPE_IS_CONFIG(type)                                                     \
  (((type)->flags & TVX_VALIDATE_ACTION_TYPE_CONFIG) || (type)->flags == 1)

TVX_API GType tvx_validate_action_get_type (void);
TVX_API GType tvx_validate_action_type_get_type (void);
TVX_API GType tvx_validate_scenario_get_type (void);

/* ---- action types ---- */

/* (transfer none) the type registered under type_name afterwards */
TVX_API TvxValidateActionType *tvx_validate_register_action_type_dynamic (TvxPlugin *plugin, const gchar *type_name,
                                                                          TvxRank rank,
                                                                          TvxValidateExecuteAction function,
                                                                          TvxValidateActionParameter *parameters,
                                                                          const gchar *description,
                                                                          TvxValidateActionTypeFlags flags) TVX_NOEXCEPT;
/* (transfer none) */
TVX_API TvxValidateActionType *tvx_validate_register_action_type (const gchar *type_name,
                                                                  const gchar *implementer_namespace,
                                                                  TvxValidateExecuteAction function,
                                                                  TvxValidateActionParameter *parameters,
                                                                  const gchar *description,
                                                                  TvxValidateActionTypeFlags flags) TVX_NOEXCEPT;
/* (transfer full) (nullable) */
TVX_API TvxValidateActionType *tvx_validate_get_action_type (const gchar *type_name) TVX_NOEXCEPT;
TVX_API TvxValidateActionType *tvx_validate_action_type_ref (TvxValidateActionType *type) TVX_NOEXCEPT;
TVX_API void tvx_validate_action_type_unref (TvxValidateActionType *type) TVX_NOEXCEPT;
TVX_API gboolean tvx_validate_print_action_types (const gchar **wanted_types, gint num_wanted_types) TVX_NOEXCEPT;
/* Empties the registry. */
TVX_API void tvx_validate_scenario_deinit (void) TVX_NOEXCEPT;

/* ---- actions ---- */

/* (transfer full) structure (transfer none, copied) (nullable) */
TVX_API TvxValidateAction *tvx_validate_action_new (TvxValidateScenario *scenario, TvxValidateActionType *action_type,
                                                    TvxStructure *structure, gboolean add_to_lists) TVX_NOEXCEPT;
TVX_API TvxValidateAction *tvx_validate_action_ref (TvxValidateAction *action) TVX_NOEXCEPT;
TVX_API void tvx_validate_action_unref (TvxValidateAction *action) TVX_NOEXCEPT;
/* (transfer full) (nullable) */
TVX_API TvxValidateScenario *tvx_validate_action_get_scenario (TvxValidateAction *action) TVX_NOEXCEPT;
TVX_API gint tvx_validate_action_get_level (TvxValidateAction *action) TVX_NOEXCEPT;
TVX_API gboolean tvx_validate_action_get_clocktime (TvxValidateScenario *scenario, TvxValidateAction *action,
                                                    const gchar *name, TvxClockTime *retval) TVX_NOEXCEPT;
TVX_API gint tvx_validate_action_default_prepare_func (TvxValidateAction *action) TVX_NOEXCEPT;
TVX_API gint tvx_validate_set_property_prepare_func (TvxValidateAction *action) TVX_NOEXCEPT;
TVX_API gint tvx_validate_foreach_prepare (TvxValidateAction *action) TVX_NOEXCEPT;
/* (transfer full) */
TVX_API TvxValidateAction *tvx_validate_create_subaction (TvxValidateScenario *scenario, TvxStructure *lvariables,
                                                          TvxValidateAction *action, TvxStructure *nstruct, gint it,
                                                          gint max) TVX_NOEXCEPT;
TVX_API TvxValidateActionReturn tvx_validate_execute_action (TvxValidateActionType *action_type,
                                                             TvxValidateAction *action) TVX_NOEXCEPT;
TVX_API const gchar *tvx_validate_action_return_get_name (TvxValidateActionReturn r) TVX_NOEXCEPT;
/* (transfer full) (nullable) the scenario of the sub-pipeline a run-on-sub-pipeline action names */
TVX_API TvxValidateScenario *tvx_validate_action_get_execution_scenario (TvxValidateAction *action) TVX_NOEXCEPT;
/* Declares an ASYNC or NON_BLOCKING action complete; any thread. */
TVX_API void tvx_validate_action_set_done (TvxValidateAction *action) TVX_NOEXCEPT;
/* (transfer full) */
TVX_API JsonNode *tvx_validate_action_serialize (TvxValidateAction *action) TVX_NOEXCEPT;

/* ---- scenarios ---- */

/* (transfer full) (nullable) */
TVX_API TvxValidateScenario *tvx_validate_scenario_factory_create (TvxValidateRunner *runner, TvxElement *pipeline,
                                                                   const gchar *scenario_name) TVX_NOEXCEPT;
/* structures (transfer full) (element-type TvxStructure); returns (transfer full) (nullable) */
TVX_API TvxValidateScenario *tvx_validate_scenario_from_structs (TvxValidateRunner *runner, TvxElement *pipeline,
                                                                 GList *structures,
                                                                 const gchar *origin_file) TVX_NOEXCEPT;
/* (transfer full) (nullable) */
TVX_API TvxElement *tvx_validate_scenario_get_pipeline (TvxValidateScenario *scenario) TVX_NOEXCEPT;
/* (transfer full) (element-type TvxValidateAction) */
TVX_API GList *tvx_validate_scenario_get_actions (TvxValidateScenario *scenario) TVX_NOEXCEPT;
TVX_API TvxState tvx_validate_scenario_get_target_state (TvxValidateScenario *scenario) TVX_NOEXCEPT;
/* (transfer full) (nullable) a sub-pipeline that a running action owns */
TVX_API TvxElement *tvx_validate_scenario_get_sub_pipeline (TvxValidateScenario *scenario,
                                                            const gchar *name) TVX_NOEXCEPT;
TVX_API gint tvx_validate_list_scenarios (gchar **scenarios, gint num_scenarios, gchar *output_file) TVX_NOEXCEPT;
TVX_API TvxValidateActionReturn tvx_validate_scenario_execute_seek (TvxValidateScenario *scenario,
                                                                    TvxValidateAction *action, gdouble rate,
                                                                    TvxFormat format, TvxSeekFlags flags,
                                                                    TvxSeekType start_type, TvxClockTime start,
                                                                    TvxSeekType stop_type,
                                                                    TvxClockTime stop) TVX_NOEXCEPT;

G_DEFINE_AUTOPTR_CLEANUP_FUNC (TvxValidateAction, tvx_validate_action_unref)
G_DEFINE_AUTOPTR_CLEANUP_FUNC (TvxValidateActionType, tvx_validate_action_type_unref)
G_DEFINE_AUTOPTR_CLEANUP_FUNC (TvxValidateScenario, g_object_unref)

G_END_DECLS

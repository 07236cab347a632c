/* Names shared by the validation library's headers: the record and object
 * types that refer to one another, and the reporting-details levels. */
#pragma once

#include <tvx/tvx-api.h>
#include <tvx/tvx-types.h>
#include <glib-object.h>

G_BEGIN_DECLS

typedef struct _TvxValidateIssue TvxValidateIssue;
typedef struct _TvxValidateReport TvxValidateReport;
typedef struct _TvxValidateReporter TvxValidateReporter;
typedef struct _TvxValidateRunner TvxValidateRunner;
typedef struct _TvxValidateAction TvxValidateAction;
typedef struct _TvxValidateActionType TvxValidateActionType;
/* The introspection scanner must see the framework's own declaration, not a
 * second one in this library. */
#ifdef __GI_SCANNER__
#include <tvx/tvx-pipeline.h>
#else
typedef struct _TvxPipeline TvxPipeline;
#endif
typedef struct _TvxValidateOverride TvxValidateOverride;
typedef struct _TvxValidateScenario TvxValidateScenario;
/* a GObject (a TvxObject) describing the expected media */
typedef struct _TvxValidateMediaDescriptor TvxValidateMediaDescriptor;

/* How much of a report the runner keeps and shows. */
typedef enum {
  TVX_VALIDATE_SHOW_UNKNOWN = 0,
  TVX_VALIDATE_SHOW_NONE = 1,
  TVX_VALIDATE_SHOW_SYNTHETIC = 2,
  TVX_VALIDATE_SHOW_SUBCHAIN = 3,
  TVX_VALIDATE_SHOW_MONITOR = 4,
  TVX_VALIDATE_SHOW_ALL = 5,
  TVX_VALIDATE_SHOW_SMART = 6,
  TVX_VALIDATE_SHOW_COUNT = 7
} TvxValidateReportingDetails;

/* What a monitor prints as the pipeline runs ("verbosity" of "core"). */
#ifndef TVX_VALIDATE_VERBOSITY_FLAGS_DEFINED
#define TVX_VALIDATE_VERBOSITY_FLAGS_DEFINED
typedef enum {
  TVX_VALIDATE_VERBOSITY_NONE = 0,
  TVX_VALIDATE_VERBOSITY_POSITION = 1 << 1,
  TVX_VALIDATE_VERBOSITY_MESSAGES = 1 << 2,
  TVX_VALIDATE_VERBOSITY_PROPS_CHANGES = 1 << 3,
  TVX_VALIDATE_VERBOSITY_NEW_ELEMENTS = 1 << 4,
  TVX_VALIDATE_VERBOSITY_ALL = (1 << 1) | (1 << 2) | (1 << 3) | (1 << 4)
} TvxValidateVerbosityFlags;
#endif

/* What an action type is and how it runs; NON_BLOCKING and INTERLACED are one bit. */
#ifndef TVX_VALIDATE_ACTION_TYPE_FLAGS_DEFINED
#define TVX_VALIDATE_ACTION_TYPE_FLAGS_DEFINED
typedef enum {
  TVX_VALIDATE_ACTION_TYPE_NONE = 0,
  TVX_VALIDATE_ACTION_TYPE_CONFIG = 1 << 1,
  TVX_VALIDATE_ACTION_TYPE_ASYNC = 1 << 2,
  TVX_VALIDATE_ACTION_TYPE_NON_BLOCKING = 1 << 3,
  TVX_VALIDATE_ACTION_TYPE_INTERLACED = 1 << 3,
  TVX_VALIDATE_ACTION_TYPE_CAN_EXECUTE_ON_ADDITION = 1 << 4,
  TVX_VALIDATE_ACTION_TYPE_NEEDS_CLOCK = 1 << 5,
  TVX_VALIDATE_ACTION_TYPE_NO_EXECUTION_NOT_FATAL = 1 << 6,
  TVX_VALIDATE_ACTION_TYPE_CAN_BE_OPTIONAL = 1 << 7,
  TVX_VALIDATE_ACTION_TYPE_DOESNT_NEED_PIPELINE = 1 << 8,
  TVX_VALIDATE_ACTION_TYPE_HANDLED_IN_CONFIG = 1 << 9,
  TVX_VALIDATE_ACTION_TYPE_CHECK = 1 << 10
} TvxValidateActionTypeFlags;
#endif

/* How a media descriptor is written. */
#ifndef TVX_VALIDATE_MEDIA_DESCRIPTOR_WRITER_FLAGS_DEFINED
#define TVX_VALIDATE_MEDIA_DESCRIPTOR_WRITER_FLAGS_DEFINED
typedef enum {
  TVX_VALIDATE_MEDIA_DESCRIPTOR_WRITER_FLAGS_NONE = 1 << 0,
  TVX_VALIDATE_MEDIA_DESCRIPTOR_WRITER_FLAGS_NO_PARSER = 1 << 1,
  TVX_VALIDATE_MEDIA_DESCRIPTOR_WRITER_FLAGS_FULL = 1 << 2,
  TVX_VALIDATE_MEDIA_DESCRIPTOR_WRITER_FLAGS_HANDLE_GLOGS = 1 << 3
} TvxValidateMediaDescriptorWriterFlags;
#endif

G_END_DECLS

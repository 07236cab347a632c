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
typedef struct _TvxPipeline TvxPipeline;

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

G_END_DECLS

#pragma once

#include <glib.h>

#include "oxli-models.h"

G_BEGIN_DECLS

/* What one synchronised item looks like now and at its last successful sync.
 * Every member is borrowed; NULL means absent. */
typedef struct
{
  const char *local_hash;
  const char *server_version;
  const char *server_hash;
  const char *baseline_local_hash;
  const char *baseline_server_version;
} OxliPlanInput;

typedef enum
{
  OXLI_PLAN_NOTHING,
  OXLI_PLAN_UPLOAD,
  OXLI_PLAN_DOWNLOAD,
  OXLI_PLAN_CONFLICT,
} OxliPlanAction;

OxliPlanAction oxli_sync_plan_decide (const OxliPlanInput *in);
const char *oxli_plan_action_to_string (OxliPlanAction action);
OxliSyncStatus oxli_sync_status_combine (OxliSyncStatus current, OxliPlanAction action);

G_END_DECLS

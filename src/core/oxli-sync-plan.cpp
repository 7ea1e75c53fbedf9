/* The decision table of the sync: pure functions, no log domain of their own. */

#include "oxli-sync-plan.h"

static bool
same_hash (const char *a, const char *b)
{
  return a != nullptr && b != nullptr && g_ascii_strcasecmp (a, b) == 0;
}

/* Versions are opaque: only an exact match counts, and two absent ones agree. */
static bool
same_version (const char *a, const char *b)
{
  return g_strcmp0 (a, b) == 0;
}

OxliPlanAction
oxli_sync_plan_decide (const OxliPlanInput *in)
{
  g_return_val_if_fail (in != NULL, OXLI_PLAN_NOTHING);

  bool has_local = in->local_hash != nullptr;
  bool has_server = in->server_version != nullptr;
  bool ever_synced = in->baseline_local_hash != nullptr || in->baseline_server_version != nullptr;
  bool server_moved = !same_version (in->server_version, in->baseline_server_version);
  bool local_unchanged = same_hash (in->local_hash, in->baseline_local_hash);

  if (!has_local && !has_server)
    return OXLI_PLAN_NOTHING;

  /* A copy deleted on one side after a sync is not brought back until the
   * other side changes it. */
  if (!has_local)
    return !ever_synced || server_moved ? OXLI_PLAN_DOWNLOAD : OXLI_PLAN_NOTHING;
  if (!has_server)
    return local_unchanged ? OXLI_PLAN_NOTHING : OXLI_PLAN_UPLOAD;

  if (same_hash (in->server_hash, in->local_hash))
    return OXLI_PLAN_NOTHING;
  if (local_unchanged)
    return server_moved ? OXLI_PLAN_DOWNLOAD : OXLI_PLAN_NOTHING;
  return !ever_synced || server_moved ? OXLI_PLAN_CONFLICT : OXLI_PLAN_UPLOAD;
}

const char *
oxli_plan_action_to_string (OxliPlanAction action)
{
  switch (action)
    {
    case OXLI_PLAN_NOTHING:
      return "nothing";
    case OXLI_PLAN_UPLOAD:
      return "upload";
    case OXLI_PLAN_DOWNLOAD:
      return "download";
    case OXLI_PLAN_CONFLICT:
      return "conflict";
    }
  return "unknown";
}

/* How much a status says about a game; the more urgent one wins when
 * several items of a game are folded together. 0 for values outside the
 * enumeration and for UNKNOWN, which any decision replaces. */
static int
status_rank (OxliSyncStatus status)
{
  switch (status)
    {
    case OXLI_SYNC_STATUS_NONE:
      return 1;
    case OXLI_SYNC_STATUS_SYNCED:
      return 2;
    case OXLI_SYNC_STATUS_SERVER_NEWER:
      return 3;
    case OXLI_SYNC_STATUS_LOCAL_NEWER:
      return 4;
    case OXLI_SYNC_STATUS_SYNCING:
      return 5;
    case OXLI_SYNC_STATUS_ERROR:
      return 6;
    case OXLI_SYNC_STATUS_CONFLICT:
      return 7;
    case OXLI_SYNC_STATUS_UNKNOWN:
      break;
    }
  return 0;
}

static OxliSyncStatus
status_of_action (OxliPlanAction action)
{
  switch (action)
    {
    case OXLI_PLAN_UPLOAD:
      return OXLI_SYNC_STATUS_LOCAL_NEWER;
    case OXLI_PLAN_DOWNLOAD:
      return OXLI_SYNC_STATUS_SERVER_NEWER;
    case OXLI_PLAN_CONFLICT:
      return OXLI_SYNC_STATUS_CONFLICT;
    case OXLI_PLAN_NOTHING:
      break;
    }
  return OXLI_SYNC_STATUS_SYNCED;
}

OxliSyncStatus
oxli_sync_status_combine (OxliSyncStatus current, OxliPlanAction action)
{
  OxliSyncStatus proposed = status_of_action (action);
  int current_rank = status_rank (current);

  if (current_rank == 0)
    return proposed;
  return current_rank >= status_rank (proposed) ? current : proposed;
}

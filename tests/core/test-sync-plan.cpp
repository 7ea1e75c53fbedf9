/*
 * Pins down two pure decisions of the sync planner. A table of local, server and baseline values
 * is run one row at a time through the decision function, and a second table folds the resulting
 * actions into a status that is already known. The action names are tested on their own because
 * the first table compares names instead of numbers. No state is shared between the tests, so they
 * can run in any order.
 */
#include "oxli-sync-plan.h"

#include "oxli-test.h"

namespace
{

// The five strings stand in the order in which the test body fills OxliPlanInput, so moving one
// here means moving it there as well. A null string means that side has no such value.
struct PlanCase
{
  const char *local;
  const char *server_version;
  const char *server_hash;
  const char *baseline_local;
  const char *baseline_server;
  OxliPlanAction expected;
  const char *why;
};

#define NONE nullptr

// The rows vary one side at a time against the baseline. With local "b", version "T1", no server
// hash and baseline "a"/"T1", the local content differs and the version does not, so the answer is
// upload. Hashes match in either case, but versions must match exactly: "v1" against "V1" counts
// as a server move.
const PlanCase plan_cases[] = {
  { NONE, NONE, NONE, NONE, NONE, OXLI_PLAN_NOTHING, "nothing anywhere" },
  { "a", NONE, NONE, NONE, NONE, OXLI_PLAN_UPLOAD, "only local, never synced" },
  { NONE, "a", "a", NONE, NONE, OXLI_PLAN_DOWNLOAD, "only server, never synced" },
  { "a", "a", "a", NONE, NONE, OXLI_PLAN_NOTHING, "same content, never synced" },
  { "abc", "ABC", "ABC", NONE, NONE, OXLI_PLAN_NOTHING, "hash case ignored" },
  { "a", "b", "b", NONE, NONE, OXLI_PLAN_CONFLICT, "both exist, never synced" },
  { "a", "a", "a", "a", "a", OXLI_PLAN_NOTHING, "in sync" },
  { "b", "a", "a", "a", "a", OXLI_PLAN_UPLOAD, "local changed" },
  { "a", "b", "b", "a", "a", OXLI_PLAN_DOWNLOAD, "server moved" },
  { "b", "c", "c", "a", "a", OXLI_PLAN_CONFLICT, "both changed" },
  { "b", "b", "b", "a", "a", OXLI_PLAN_NOTHING, "both reached the same content" },
  { "a", NONE, NONE, "a", "a", OXLI_PLAN_NOTHING, "server copy gone, local unchanged" },
  { "b", NONE, NONE, "a", "a", OXLI_PLAN_UPLOAD, "server copy gone, local changed" },
  { NONE, "a", "a", "a", "a", OXLI_PLAN_NOTHING, "local copy gone, server unchanged" },
  { NONE, "b", "b", "a", "a", OXLI_PLAN_DOWNLOAD, "local copy gone, server moved" },
  { "a", "T1", NONE, "a", "T1", OXLI_PLAN_NOTHING, "no server hash: versions decide" },
  { "a", "T2", NONE, "a", "T1", OXLI_PLAN_DOWNLOAD, "no server hash, server moved" },
  { "b", "T1", NONE, "a", "T1", OXLI_PLAN_UPLOAD, "no server hash, local changed" },
  { "a", "v1", NONE, "a", "V1", OXLI_PLAN_DOWNLOAD, "version case counts" },
  { "b", "T1", NONE, NONE, "T1", OXLI_PLAN_UPLOAD, "baseline version alone means ever synced" },
  { "B", "T1", NONE, "b", "T1", OXLI_PLAN_NOTHING, "baseline hash case ignored" },
  { "b", "T1", NONE, NONE, NONE, OXLI_PLAN_CONFLICT, "no server hash, never synced" },
  { NONE, "T1", NONE, NONE, "T1", OXLI_PLAN_NOTHING, "deleted here, server unchanged by version" },
};

class SyncPlanDecide : public testing::TestWithParam<PlanCase>
{
};

TEST_P (SyncPlanDecide, FollowsTheTable)
{
  const PlanCase &c = GetParam ();
  OxliPlanInput in
      = { c.local, c.server_version, c.server_hash, c.baseline_local, c.baseline_server };
  // Comparing names makes a failing row print words such as "upload" instead of enum numbers.
  EXPECT_STREQ (oxli_plan_action_to_string (oxli_sync_plan_decide (&in)),
                oxli_plan_action_to_string (c.expected))
      << c.why;
}

INSTANTIATE_TEST_SUITE_P (Table, SyncPlanDecide, testing::ValuesIn (plan_cases));

TEST (SyncPlan, NullInputIsRefused)
{
  OXLI_EXPECT_CRITICAL (nullptr, "in != NULL");
  EXPECT_EQ (oxli_sync_plan_decide (nullptr), OXLI_PLAN_NOTHING);
}

TEST (SyncPlan, ActionNames)
{
  EXPECT_STREQ (oxli_plan_action_to_string (OXLI_PLAN_NOTHING), "nothing");
  EXPECT_STREQ (oxli_plan_action_to_string (OXLI_PLAN_UPLOAD), "upload");
  EXPECT_STREQ (oxli_plan_action_to_string (OXLI_PLAN_DOWNLOAD), "download");
  EXPECT_STREQ (oxli_plan_action_to_string (OXLI_PLAN_CONFLICT), "conflict");
}

struct CombineCase
{
  OxliSyncStatus current;
  OxliPlanAction action;
  OxliSyncStatus expected;
};

// Shows which status wins. Local newer outranks server newer: an upload raises SERVER_NEWER to
// LOCAL_NEWER, while a download leaves LOCAL_NEWER alone. Conflict, error and syncing stay as they
// are in the rows here, and NONE or UNKNOWN becomes synced when there is nothing to do.
const CombineCase combine_cases[] = {
  { OXLI_SYNC_STATUS_UNKNOWN, OXLI_PLAN_NOTHING, OXLI_SYNC_STATUS_SYNCED },
  { OXLI_SYNC_STATUS_SYNCED, OXLI_PLAN_DOWNLOAD, OXLI_SYNC_STATUS_SERVER_NEWER },
  { OXLI_SYNC_STATUS_SERVER_NEWER, OXLI_PLAN_UPLOAD, OXLI_SYNC_STATUS_LOCAL_NEWER },
  { OXLI_SYNC_STATUS_LOCAL_NEWER, OXLI_PLAN_DOWNLOAD, OXLI_SYNC_STATUS_LOCAL_NEWER },
  { OXLI_SYNC_STATUS_LOCAL_NEWER, OXLI_PLAN_CONFLICT, OXLI_SYNC_STATUS_CONFLICT },
  { OXLI_SYNC_STATUS_CONFLICT, OXLI_PLAN_NOTHING, OXLI_SYNC_STATUS_CONFLICT },
  { OXLI_SYNC_STATUS_ERROR, OXLI_PLAN_UPLOAD, OXLI_SYNC_STATUS_ERROR },
  { OXLI_SYNC_STATUS_NONE, OXLI_PLAN_NOTHING, OXLI_SYNC_STATUS_SYNCED },
  { OXLI_SYNC_STATUS_SYNCING, OXLI_PLAN_DOWNLOAD, OXLI_SYNC_STATUS_SYNCING },
  { OXLI_SYNC_STATUS_SERVER_NEWER, OXLI_PLAN_NOTHING, OXLI_SYNC_STATUS_SERVER_NEWER },
};

TEST (SyncPlan, CombineKeepsTheMoreUrgentStatus)
{
  for (const auto &c : combine_cases)
    EXPECT_EQ (oxli_sync_status_combine (c.current, c.action), c.expected)
        << "current " << c.current << ", action " << c.action;
}

} // namespace

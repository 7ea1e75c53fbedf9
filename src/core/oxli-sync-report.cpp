// Creates, shares and frees the two reference-counted records that come out of a sync run: single
// conflicts, and the report that gathers them. A new record starts with one reference and mostly
// empty fields; code elsewhere fills them in, and the last unref frees what they hold. The
// report's arrays and table own their contents, so whoever adds a conflict, text or file gives its
// reference away. Statuses per game go in through the setter, which lets a conflict or an error
// outlast later, milder news.
#define G_LOG_DOMAIN "oxli-sync"

#include "oxli-sync-engine-private.h"

/* Conflicts */

G_DEFINE_BOXED_TYPE (OxliConflict, oxli_conflict, oxli_conflict_ref, oxli_conflict_unref)

OxliConflict *
oxli_conflict_new (OxliAssetKind kind, gint64 rom_id, const char *rom_name, const char *slot,
                   OxliLocalFile *local)
{
  OxliConflict *conflict = g_new0 (OxliConflict, 1);
  g_atomic_ref_count_init (&conflict->ref_count);
  conflict->kind = kind;
  conflict->rom_id = rom_id;
  conflict->rom_name = g_strdup (rom_name);
  conflict->slot = g_strdup (slot);
  conflict->local = local != nullptr ? oxli_local_file_ref (local) : nullptr;
  // The zeroed allocation leaves the other server fields empty. The id needs its own mark for
  // "none", as 0 would read like an id.
  conflict->server_id = -1;
  return conflict;
}

OxliConflict *
oxli_conflict_ref (OxliConflict *conflict)
{
  g_return_val_if_fail (conflict != NULL, NULL);

  g_atomic_ref_count_inc (&conflict->ref_count);
  return conflict;
}

void
oxli_conflict_unref (OxliConflict *conflict)
{
  g_return_if_fail (conflict != NULL);

  // Texts filled in later must be g_malloc copies owned by the conflict, because the last unref
  // frees them here.
  if (!g_atomic_ref_count_dec (&conflict->ref_count))
    return;
  g_free (conflict->rom_name);
  g_free (conflict->slot);
  g_clear_pointer (&conflict->local, oxli_local_file_unref);
  g_free (conflict->server_hash);
  g_free (conflict->server_version);
  g_clear_pointer (&conflict->server_updated_at, g_date_time_unref);
  g_free (conflict->server_file_name);
  g_free (conflict->server_emulator);
  g_free (conflict);
}

/* Reports */

G_DEFINE_BOXED_TYPE (OxliSyncReport, oxli_sync_report, oxli_sync_report_ref, oxli_sync_report_unref)

OxliSyncReport *
oxli_sync_report_new (void)
{
  OxliSyncReport *report = g_new0 (OxliSyncReport, 1);
  g_atomic_ref_count_init (&report->ref_count);
  report->conflicts = g_ptr_array_new_with_free_func (OXLI_DESTROY (oxli_conflict_unref));
  report->errors = g_ptr_array_new_with_free_func (g_free);
  report->rom_status = g_hash_table_new_full (g_int64_hash, g_int64_equal, g_free, nullptr);
  report->local_files = g_ptr_array_new_with_free_func (OXLI_DESTROY (oxli_local_file_unref));
  return report;
}

OxliSyncReport *
oxli_sync_report_ref (OxliSyncReport *report)
{
  g_return_val_if_fail (report != NULL, NULL);

  g_atomic_ref_count_inc (&report->ref_count);
  return report;
}

void
oxli_sync_report_unref (OxliSyncReport *report)
{
  g_return_if_fail (report != NULL);

  if (!g_atomic_ref_count_dec (&report->ref_count))
    return;
  g_ptr_array_unref (report->conflicts);
  g_ptr_array_unref (report->errors);
  g_hash_table_unref (report->rom_status);
  g_ptr_array_unref (report->local_files);
  g_free (report);
}

OxliSyncStatus
oxli_sync_report_get_rom_status (OxliSyncReport *report, gint64 rom_id)
{
  g_return_val_if_fail (report != NULL, OXLI_SYNC_STATUS_UNKNOWN);

  // An extended lookup is needed because a status of value 0 is stored as a null pointer, which a
  // plain lookup could not tell from a missing game.
  gpointer value = nullptr;
  if (!g_hash_table_lookup_extended (report->rom_status, &rom_id, nullptr, &value))
    return OXLI_SYNC_STATUS_NONE;
  return static_cast<OxliSyncStatus> (GPOINTER_TO_INT (value));
}

// Conflict beats error, and error beats the rest; among the others the latest call wins. ERROR
// followed by SYNCED stays ERROR, ERROR followed by CONFLICT becomes CONFLICT, and SERVER_NEWER
// followed by SYNCED becomes SYNCED. Ids below 1 are dropped.
void
_oxli_sync_report_set_status (OxliSyncReport *report, gint64 rom_id, OxliSyncStatus status)
{
  g_assert (report != nullptr);

  if (rom_id < 1)
    return;
  gpointer value = nullptr;
  if (g_hash_table_lookup_extended (report->rom_status, &rom_id, nullptr, &value))
    {
      auto stored = static_cast<OxliSyncStatus> (GPOINTER_TO_INT (value));
      if (stored == OXLI_SYNC_STATUS_CONFLICT
          || (stored == OXLI_SYNC_STATUS_ERROR && status != OXLI_SYNC_STATUS_CONFLICT))
        return;
    }
  g_hash_table_replace (report->rom_status, g_memdup2 (&rom_id, sizeof rom_id),
                        GINT_TO_POINTER (status));
}

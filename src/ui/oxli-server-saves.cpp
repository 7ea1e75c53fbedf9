/*
 * Compares server saves and states by time, matches them to scanned local files and tells whether
 * loading one changes the server's current version. Nothing here alters its input, and a found
 * local file still belongs to the report.
 */
#include "config.h"

#include "oxli-server-saves.h"

int
oxli_asset_compare_newest (gconstpointer a, gconstpointer b)
{
  GDateTime *ta = oxli_asset_get_updated_at (*static_cast<OxliAsset *const *> (a));
  GDateTime *tb = oxli_asset_get_updated_at (*static_cast<OxliAsset *const *> (b));
  // With only the first time missing this gives 1 - 0 = 1, which sorts it last; two missing times
  // give 0.
  if (ta == nullptr || tb == nullptr)
    return (ta == nullptr) - (tb == nullptr);
  return g_date_time_compare (tb, ta);
}

OxliLocalFile *
oxli_asset_find_local (OxliSyncReport *report, OxliAsset *asset)
{
  if (report == nullptr || report->local_files == nullptr)
    return nullptr;
  OxliAssetKind kind = oxli_asset_get_kind (asset);
  const char *slot = oxli_asset_get_slot (asset);
  for (guint i = 0; i < report->local_files->len; i++)
    {
      auto *local = static_cast<OxliLocalFile *> (report->local_files->pdata[i]);
      if (local->rom_id != oxli_asset_get_rom_id (asset) || local->kind != kind)
        continue;
      // States compare by file name alone, without the folder; their slot plays no part.
      if (kind == OXLI_ASSET_STATE)
        {
          g_autofree char *base = g_path_get_basename (local->path);
          if (g_strcmp0 (base, oxli_asset_get_file_name (asset)) == 0)
            return local;
        }
      else if (g_strcmp0 (local->slot, slot != nullptr ? slot : "autosave") == 0)
        return local;
    }
  return nullptr;
}

gboolean
oxli_asset_makes_current (OxliAsset *asset, GPtrArray *saves)
{
  if (oxli_asset_get_kind (asset) != OXLI_ASSET_SAVE)
    return FALSE;
  const char *slot = oxli_asset_get_slot (asset);
  GDateTime *when = oxli_asset_get_updated_at (asset);
  if (slot == nullptr || when == nullptr)
    return TRUE;
  // Only a strictly later time counts, so two saves of one slot with equal times do not outrank
  // each other.
  for (guint i = 0; saves != nullptr && i < saves->len; i++)
    {
      auto *other = static_cast<OxliAsset *> (saves->pdata[i]);
      GDateTime *other_when = oxli_asset_get_updated_at (other);
      if (other != asset && g_strcmp0 (oxli_asset_get_slot (other), slot) == 0
          && other_when != nullptr && g_date_time_compare (other_when, when) > 0)
        return TRUE;
    }
  return FALSE;
}

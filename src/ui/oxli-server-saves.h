#pragma once

/* What the game page and the big-picture save menu both decide about the
 * server's saves and states, so the two offer them alike. */

#include "oxli-models.h"
#include "oxli-sync-report.h"

G_BEGIN_DECLS

/* Orders server saves and states (OxliAsset, for g_ptr_array_sort) as
 * every list shows them: newest first, those without a time after all
 * dated ones. */
int oxli_asset_compare_newest (gconstpointer a, gconstpointer b);

/* The file here that loading @asset would replace, from @report's scan (or
 * NULL): a state by its file name, a save by its slot, none counting as
 * "autosave". */
OxliLocalFile *oxli_asset_find_local (OxliSyncReport *report, OxliAsset *asset);

/* Whether loading @asset makes it the current version on the server: a
 * save without a slot or time always, an older save of its slot among
 * @saves too; the newest save of a slot and states never. */
gboolean oxli_asset_makes_current (OxliAsset *asset, GPtrArray *saves);

G_END_DECLS

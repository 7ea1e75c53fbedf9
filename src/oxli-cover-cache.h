#pragma once

/* Cover images by address and pixel height, handed out as textures: decoded
 * textures in memory (least recently used first to go), the full-size
 * files on disk, and a scaled copy on disk for each height asked for. One
 * job per address and height serves every caller waiting for it; decoding
 * runs on a small thread pool, downloads through the account's client. */

#include <gtk/gtk.h>

#include "oxli-client.h"

G_BEGIN_DECLS

#define OXLI_TYPE_COVER_CACHE (oxli_cover_cache_get_type ())
G_DECLARE_FINAL_TYPE (OxliCoverCache, oxli_cover_cache, OXLI, COVER_CACHE, GObject)

/* @cache_dir: the folder of full-size files, or NULL for "covers" in the
 * program's cache folder. */
OxliCoverCache *oxli_cover_cache_new (OxliClient *client, const char *cache_dir);

/* The texture in memory (borrowed), or NULL; no disk or network access. */
GdkTexture *oxli_cover_cache_peek (OxliCoverCache *self, const char *path_or_url, int height);

/* @height in pixels, 0 for the full size. */
void oxli_cover_cache_load_async (OxliCoverCache *self, const char *path_or_url, int height,
                                  GCancellable *cancellable, GAsyncReadyCallback callback,
                                  gpointer user_data);
GdkTexture *oxli_cover_cache_load_finish (OxliCoverCache *self, GAsyncResult *result,
                                          GError **error);

/* @height in the device pixels of @widget. */
int oxli_cover_cache_height_for (GtkWidget *widget, int height);

G_END_DECLS

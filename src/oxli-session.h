#pragma once

/* The signed-in account that every interface talks to: one account on one
 * Oxli server, with its client, cover cache, sync store and sync engine,
 * the list models of the library, and everything that drives them (sign-in,
 * library load, syncing, install and play, collections, binding sync). All
 * of it runs on the main loop. */

#include <gio/gio.h>

#include "oxli-client.h"
#include "oxli-controls.h"
#include "oxli-cover-cache.h"
#include "oxli-gamepad.h"
#include "oxli-launcher.h"
#include "oxli-library.h"
#include "oxli-models.h"
#include "oxli-recommend.h"
#include "oxli-save-locations.h"
#include "oxli-scanner.h"
#include "oxli-sync-engine.h"
#include "oxli-sync-report.h"
#include "oxli-sync-store.h"

G_BEGIN_DECLS

typedef enum
{
  OXLI_SESSION_SIGNED_OUT,
  OXLI_SESSION_CONNECTING,
  OXLI_SESSION_SIGNED_IN,
  OXLI_SESSION_OFFLINE,
} OxliSessionState;

GType oxli_session_state_get_type (void) G_GNUC_CONST;
#define OXLI_TYPE_SESSION_STATE (oxli_session_state_get_type ())

#define OXLI_TYPE_SESSION (oxli_session_get_type ())
G_DECLARE_FINAL_TYPE (OxliSession, oxli_session, OXLI, SESSION, GObject)

OxliSession *oxli_session_new (GSettings *settings);

/* Sign-in, restore and sign-out. */
void oxli_session_restore (OxliSession *self);
void oxli_session_sign_in_async (OxliSession *self, const char *server_url, const char *token,
                                 const char *device_id, GCancellable *cancellable,
                                 GAsyncReadyCallback callback, gpointer user_data);
gboolean oxli_session_sign_in_finish (OxliSession *self, GAsyncResult *result, GError **error);
void oxli_session_sign_out (OxliSession *self);

/* The library. */
void oxli_session_refresh_library (OxliSession *self);
GPtrArray *oxli_session_get_recommendations (OxliSession *self, guint limit);
OxliRom *oxli_session_find_rom (OxliSession *self, gint64 rom_id);

/* This computer as the server knows it. */
char *oxli_session_device_identifier (void);
char *oxli_session_device_name (void);

OxliSessionState oxli_session_get_state (OxliSession *self);
const char *oxli_session_get_username (OxliSession *self);
const char *oxli_session_get_error (OxliSession *self);
OxliClient *oxli_session_get_client (OxliSession *self);
OxliCoverCache *oxli_session_get_covers (OxliSession *self);
GSettings *oxli_session_get_settings (OxliSession *self);
OxliSyncStore *oxli_session_get_store (OxliSession *self);
OxliSyncEngine *oxli_session_get_engine (OxliSession *self);
GListModel *oxli_session_get_library (OxliSession *self);
GListModel *oxli_session_get_platforms (OxliSession *self);
gboolean oxli_session_get_loading (OxliSession *self);
gboolean oxli_session_get_library_loaded (OxliSession *self);
gboolean oxli_session_get_syncing (OxliSession *self);
const char *oxli_session_get_sync_message (OxliSession *self);
/* The message of the last sync run when it failed and no run has succeeded
 * since, else NULL. */
const char *oxli_session_get_sync_error (OxliSession *self);
GDateTime *oxli_session_get_last_sync (OxliSession *self);
OxliSyncReport *oxli_session_get_last_report (OxliSession *self);
const char *oxli_session_get_server_url (OxliSession *self);

void oxli_session_set_gamepad (OxliSession *self, OxliGamepad *gamepad);

/* Syncing saves and states. */
void oxli_session_sync (OxliSession *self, gint64 rom_id);
void oxli_session_resolve_async (OxliSession *self, OxliConflict *conflict,
                                 OxliResolution resolution, GCancellable *cancellable,
                                 GAsyncReadyCallback callback, gpointer user_data);
gboolean oxli_session_resolve_finish (OxliSession *self, GAsyncResult *result, GError **error);
void oxli_session_restore_async (OxliSession *self, OxliAsset *asset, OxliLocalFile *current,
                                 gboolean make_current, GCancellable *cancellable,
                                 GAsyncReadyCallback callback, gpointer user_data);
gboolean oxli_session_restore_finish (OxliSession *self, GAsyncResult *result, GError **error);

/* The save folders. */
GPtrArray *oxli_session_get_locations (OxliSession *self);
void oxli_session_set_locations (OxliSession *self, GPtrArray *locations);
void oxli_session_detect_locations (OxliSession *self);

/* Collections. */
GListModel *oxli_session_get_collections (OxliSession *self);
gboolean oxli_session_get_collections_forbidden (OxliSession *self);
void oxli_session_create_collection_async (OxliSession *self, const char *name,
                                           gboolean is_favorite, GCancellable *cancellable,
                                           GAsyncReadyCallback callback, gpointer user_data);
void oxli_session_rename_collection_async (OxliSession *self, OxliCollection *collection,
                                           const char *name, GCancellable *cancellable,
                                           GAsyncReadyCallback callback, gpointer user_data);
void oxli_session_set_in_collection_async (OxliSession *self, OxliCollection *collection,
                                           OxliRom *rom, gboolean member, GCancellable *cancellable,
                                           GAsyncReadyCallback callback, gpointer user_data);
/* Ends with the favourites collection, or none when unmarking found none. */
void oxli_session_set_favorite_async (OxliSession *self, OxliRom *rom, gboolean favorite,
                                      GCancellable *cancellable, GAsyncReadyCallback callback,
                                      gpointer user_data);
void oxli_session_delete_collection_async (OxliSession *self, OxliCollection *collection,
                                           GCancellable *cancellable, GAsyncReadyCallback callback,
                                           gpointer user_data);
/* The saved collection (a new reference) of a create, rename, membership or
 * favourite change; none for an unmark that found no favourites. */
OxliCollection *oxli_session_save_collection_finish (OxliSession *self, GAsyncResult *result,
                                                     GError **error);
/* Whether any of the five changes succeeded. */
gboolean oxli_session_collection_op_finish (OxliSession *self, GAsyncResult *result,
                                            GError **error);
OxliCollection *oxli_session_get_favorites (OxliSession *self);
gboolean oxli_session_is_favorite (OxliSession *self, OxliRom *rom);
gboolean oxli_session_owns_collection (OxliSession *self, OxliCollection *collection);
gboolean oxli_session_can_edit_collection (OxliSession *self, OxliCollection *collection);
/* The library's games in @collection, in library order. */
GPtrArray *oxli_session_get_collection_roms (OxliSession *self, OxliCollection *collection);

/* Install and play. */
void oxli_session_play_async (OxliSession *self, OxliRom *rom, OxliEmulator *emulator,
                              GCancellable *cancellable, GAsyncReadyCallback callback,
                              gpointer user_data);
gboolean oxli_session_play_finish (OxliSession *self, GAsyncResult *result, GError **error);
void oxli_session_install_async (OxliSession *self, OxliRom *rom, GCancellable *cancellable,
                                 GAsyncReadyCallback callback, gpointer user_data);
gboolean oxli_session_install_finish (OxliSession *self, GAsyncResult *result, GError **error);
gboolean oxli_session_uninstall (OxliSession *self, OxliRom *rom, GError **error);
/* As oxli_session_uninstall(); @note receives a text for the user when
 * something is worth telling (saves that stayed, files deleted rather than
 * trashed), else NULL. */
gboolean oxli_session_uninstall_full (OxliSession *self, OxliRom *rom, char **note, GError **error);
void oxli_session_get_core_async (OxliSession *self, OxliRom *rom, const char *core,
                                  GCancellable *cancellable, GAsyncReadyCallback callback,
                                  gpointer user_data);
gboolean oxli_session_get_core_finish (OxliSession *self, GAsyncResult *result, GError **error);
GFile *oxli_session_get_games_dir (OxliSession *self);
const char *oxli_session_get_installed (OxliSession *self, OxliRom *rom);
GPtrArray *oxli_session_find_emulators (OxliSession *self, OxliRom *rom);
OxliEmulator *oxli_session_preferred_emulator (OxliSession *self, OxliRom *rom);
void oxli_session_set_preferred_emulator (OxliSession *self, OxliRom *rom, OxliEmulator *emulator);
char *oxli_session_get_downloadable_core (OxliSession *self, OxliRom *rom);
GPtrArray *oxli_session_get_missing_cores (OxliSession *self, OxliRom *rom);
gboolean oxli_session_is_playing (OxliSession *self, OxliRom *rom);
gboolean oxli_session_is_installing (OxliSession *self, OxliRom *rom);
char *oxli_session_describe_install (OxliRom *rom, OxliInstallStage stage, double fraction);
GPtrArray *oxli_session_get_recent (OxliSession *self, guint limit);
gint64 oxli_session_get_play_seconds (OxliSession *self, OxliRom *rom);

/* Controller bindings. */
void oxli_session_set_controls (OxliSession *self, OxliControls *controls);
gboolean oxli_session_get_controls_conflict (OxliSession *self);
/* Settles a binding conflict: TRUE keeps this computer's bindings. */
void oxli_session_resolve_controls (OxliSession *self, gboolean keep_local);

G_END_DECLS

/*
 * Declares the models built from the server's JSON, the readers that extract their members, and
 * the search and player-count helpers for ROMs. Each model is created from a JsonObject by its
 * constructor, which returns null and sets the error if the object has no usable ID. The instance
 * structs are opaque, so other code goes through the accessors. Getters lend out data owned by the
 * object, while functions returning plain char pointers without const hand over memory to free.
 */
#pragma once

#include <glib-object.h>
#include <json-glib/json-glib.h>

G_BEGIN_DECLS

typedef enum
{
  /* Being zero, this is also the state of a freshly created ROM and the default of its
     "sync-status" property, until oxli_rom_set_sync_status is called. */
  OXLI_SYNC_STATUS_UNKNOWN,
  OXLI_SYNC_STATUS_NONE,
  OXLI_SYNC_STATUS_SYNCED,
  OXLI_SYNC_STATUS_LOCAL_NEWER,
  OXLI_SYNC_STATUS_SERVER_NEWER,
  OXLI_SYNC_STATUS_CONFLICT,
  OXLI_SYNC_STATUS_SYNCING,
  OXLI_SYNC_STATUS_ERROR,
} OxliSyncStatus;

typedef enum
{
  /* Also what oxli_asset_get_kind returns when it is called on something that is not an asset. */
  OXLI_ASSET_SAVE,
  OXLI_ASSET_STATE,
} OxliAssetKind;

/* Gives the plural word for the kind, "saves" or "states". */
const char *oxli_asset_kind_to_collection (OxliAssetKind kind);

/* Member readers: an absent object, an absent or null member, or a member of
 * another JSON type all give the fallback. */
const char *oxli_json_get_string (JsonObject *object, const char *member, const char *fallback);
/* Fractional numbers are truncated toward zero; those outside the 64-bit range give the fallback. */
gint64 oxli_json_get_int (JsonObject *object, const char *member, gint64 fallback);
gboolean oxli_json_get_bool (JsonObject *object, const char *member, gboolean fallback);
/* Has no fallback argument: null is returned instead, and a non-null result must be unreferenced
   by the caller. */
GDateTime *oxli_json_get_datetime (JsonObject *object, const char *member);

#define OXLI_TYPE_PLATFORM (oxli_platform_get_type ())
/* Declares a final type, so it cannot be subclassed, and provides the OXLI_PLATFORM cast, the
   OXLI_IS_PLATFORM check and g_autoptr support. */
G_DECLARE_FINAL_TYPE (OxliPlatform, oxli_platform, OXLI, PLATFORM, GObject)

OxliPlatform *oxli_platform_new_from_json (JsonObject *object, GError **error);
gint64 oxli_platform_get_id (OxliPlatform *self);
const char *oxli_platform_get_slug (OxliPlatform *self);
const char *oxli_platform_get_fs_slug (OxliPlatform *self);
const char *oxli_platform_get_name (OxliPlatform *self);
guint oxli_platform_get_rom_count (OxliPlatform *self);
const char *oxli_platform_get_logo_url (OxliPlatform *self);

#define OXLI_TYPE_ROM (oxli_rom_get_type ())
G_DECLARE_FINAL_TYPE (OxliRom, oxli_rom, OXLI, ROM, GObject)

OxliRom *oxli_rom_new_from_json (JsonObject *object, GError **error);
gint64 oxli_rom_get_id (OxliRom *self);
/* Gives -1 if the server named no platform. */
gint64 oxli_rom_get_platform_id (OxliRom *self);
const char *oxli_rom_get_platform_slug (OxliRom *self);
const char *oxli_rom_get_platform_fs_slug (OxliRom *self);
const char *oxli_rom_get_platform_name (OxliRom *self);
const char *oxli_rom_get_name (OxliRom *self);
const char *oxli_rom_get_fs_name (OxliRom *self);
const char *oxli_rom_get_fs_name_no_ext (OxliRom *self);
const char *oxli_rom_get_summary (OxliRom *self);
const char *oxli_rom_get_cover_path (OxliRom *self);
const char *oxli_rom_get_cover_path_large (OxliRom *self);
const char *oxli_rom_get_cover_url (OxliRom *self);
const char *oxli_rom_get_regions (OxliRom *self);
/* The four list getters return null, not an empty vector, when there are no entries. */
const char *const *oxli_rom_get_genres (OxliRom *self);
const char *const *oxli_rom_get_franchises (OxliRom *self);
const char *const *oxli_rom_get_companies (OxliRom *self);
const char *const *oxli_rom_get_game_modes (OxliRom *self);
guint64 oxli_rom_get_size (OxliRom *self);
/* Microseconds since the Unix epoch; 0 means unknown. */
gint64 oxli_rom_get_last_played (OxliRom *self);
gboolean oxli_rom_is_multi_file (OxliRom *self);
OxliSyncStatus oxli_rom_get_sync_status (OxliRom *self);
void oxli_rom_set_sync_status (OxliRom *self, OxliSyncStatus status);
/* Ignores times that are not later than the stored one. */
void oxli_rom_set_last_played (OxliRom *self, gint64 last_played_usec);
/* Both player functions return newly allocated text or null. The short form suits a compact label
   such as "2–4"; the other gives a translated phrase. */
char *oxli_rom_get_players_short (OxliRom *self);
char *oxli_rom_describe_players (OxliRom *self);

/* Prepares a query for oxli_rom_matches_words, which expects words folded in this way. Free the
   result with g_strfreev. */
char **oxli_search_words (const char *query);
gboolean oxli_rom_matches_words (OxliRom *self, const char *const *words);
gboolean oxli_rom_matches_search (OxliRom *self, const char *query);

#define OXLI_TYPE_COLLECTION (oxli_collection_get_type ())
G_DECLARE_FINAL_TYPE (OxliCollection, oxli_collection, OXLI, COLLECTION, GObject)

OxliCollection *oxli_collection_new_from_json (JsonObject *object, GError **error);
gint64 oxli_collection_get_id (OxliCollection *self);
const char *oxli_collection_get_name (OxliCollection *self);
const char *oxli_collection_get_description (OxliCollection *self);
const char *oxli_collection_get_owner (OxliCollection *self);
const char *oxli_collection_get_cover_path (OxliCollection *self);
gboolean oxli_collection_is_favorite (OxliCollection *self);
gboolean oxli_collection_is_public (OxliCollection *self);
gboolean oxli_collection_is_smart (OxliCollection *self);
guint oxli_collection_get_n_roms (OxliCollection *self);
/* The IDs are sorted and owned by the collection; n_ids may be null. */
const gint64 *oxli_collection_get_rom_ids (OxliCollection *self, guint *n_ids);
gboolean oxli_collection_contains (OxliCollection *self, gint64 rom_id);

#define OXLI_TYPE_ASSET (oxli_asset_get_type ())
G_DECLARE_FINAL_TYPE (OxliAsset, oxli_asset, OXLI, ASSET, GObject)

OxliAsset *oxli_asset_new_from_json (OxliAssetKind kind, JsonObject *object, GError **error);
OxliAssetKind oxli_asset_get_kind (OxliAsset *self);
gint64 oxli_asset_get_id (OxliAsset *self);
gint64 oxli_asset_get_rom_id (OxliAsset *self);
const char *oxli_asset_get_file_name (OxliAsset *self);
const char *oxli_asset_get_file_extension (OxliAsset *self);
const char *oxli_asset_get_emulator (OxliAsset *self);
const char *oxli_asset_get_slot (OxliAsset *self);
const char *oxli_asset_get_content_hash (OxliAsset *self);
guint64 oxli_asset_get_size (OxliAsset *self);
/* Borrowed from the asset, and null if the time is unknown. */
GDateTime *oxli_asset_get_updated_at (OxliAsset *self);
const char *oxli_asset_get_screenshot_path (OxliAsset *self);
const char *oxli_asset_get_origin_device_id (OxliAsset *self);

/* One page of the server's game listing. */
typedef struct
{
  GPtrArray *items; /* OxliRom, owned */
  guint32 total;
  guint32 limit;
  guint32 offset;
} OxliPage;

/* Releases the page and its reference to the items. The struct itself must come from GLib's
   allocator, because it is freed with g_free. */
void oxli_page_free (OxliPage *page);

/* Lets a page be held in g_autoptr (OxliPage), which calls oxli_page_free when the variable goes
   out of scope. */
G_DEFINE_AUTOPTR_CLEANUP_FUNC (OxliPage, oxli_page_free)

G_END_DECLS

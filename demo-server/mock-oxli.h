#pragma once

/* The demo server's state: an in-memory Oxli server on the loopback
 * interface. The demo program fills it with its catalogue; tests fill and
 * inspect it directly while talking HTTP to it. Everything runs on the
 * default main context. */

#include <glib.h>

G_BEGIN_DECLS

/* The fixed credentials. DEMO_TOKEN and DEMO_PAIRING_CODE, when set and not
 * empty, replace the first two for a state made afterwards. */
#define MOCK_OXLI_TOKEN "oxd_7c1e9a4f2b8d6053e1a9c4f7b2d8e6a0c3f5b9d1e7a2c4f6b8d0e3a5c7f9b1d2"
#define MOCK_OXLI_PAIRING_CODE "48213957"
#define MOCK_OXLI_USER_CODE "OXLI-2026"
#define MOCK_OXLI_DEVICE_CODE "oxli-demo-device-code-0001"
#define MOCK_OXLI_USERNAME "zandrel"
#define MOCK_OXLI_DEVICE_ID "6f1c2a3e-0000-4000-8000-000000000001"

typedef struct _MockOxli MockOxli;

MockOxli *mock_oxli_new (void);
void mock_oxli_free (MockOxli *self);
const char *mock_oxli_get_url (MockOxli *self);

void mock_oxli_add_platform (MockOxli *self, gint64 id, const char *slug, const char *name);
void mock_oxli_add_rom (MockOxli *self, gint64 id, gint64 platform_id, const char *name,
                        const char *file_name);
void mock_oxli_set_rom_metadata (MockOxli *self, gint64 id, const char *genres,
                                 const char *franchises, const char *companies);
void mock_oxli_set_rom_players (MockOxli *self, gint64 id, const char *player_count,
                                const char *game_modes);
void mock_oxli_set_rom_details (MockOxli *self, gint64 id, const char *summary, const char *region,
                                guint64 size);
void mock_oxli_set_rom_content (MockOxli *self, gint64 id, GBytes *content);
void mock_oxli_set_last_played (MockOxli *self, gint64 id, gint64 unix_seconds);
void mock_oxli_set_asset_dir (MockOxli *self, const char *folder);
gint64 mock_oxli_add_save (MockOxli *self, gint64 rom_id, const char *slot, const char *file_name,
                           const char *text);
gint64 mock_oxli_add_state (MockOxli *self, gint64 rom_id, const char *file_name, const char *text);
gint64 mock_oxli_add_collection (MockOxli *self, const char *name, gboolean favorite,
                                 const gint64 *rom_ids, gsize n_rom_ids);
gint64 mock_oxli_add_smart_collection (MockOxli *self, const char *name, const gint64 *rom_ids,
                                       gsize n_rom_ids);
void mock_oxli_set_approve_after (MockOxli *self, guint32 count);
void mock_oxli_set_collections_forbidden (MockOxli *self, gboolean forbidden);

gint64 mock_oxli_add_save_bytes (MockOxli *self, gint64 rom_id, const char *slot,
                                 const char *file_name, GBytes *content);
/* The two text getters share one buffer, valid until the next call of
 * either; texts longer than 4095 bytes are cut. */
const char *mock_oxli_get_save_content (MockOxli *self, gint64 rom_id, const char *slot);
GBytes *mock_oxli_get_save_bytes (MockOxli *self, gint64 rom_id, const char *slot);
const char *mock_oxli_get_state_content (MockOxli *self, gint64 rom_id, const char *file_name);
guint mock_oxli_count_saves (MockOxli *self, gint64 rom_id);
/* @method_and_path: "GET /api/roms", say. */
guint mock_oxli_count_requests (MockOxli *self, const char *method_and_path);
const char *mock_oxli_last_query (MockOxli *self, const char *method_and_path);
void mock_oxli_set_deny (MockOxli *self, gboolean deny);
void mock_oxli_set_heartbeat_ok (MockOxli *self, gboolean ok);
const char *mock_oxli_get_collection_description (MockOxli *self, gint64 id);
void mock_oxli_set_collection_description (MockOxli *self, gint64 id, const char *description);
void mock_oxli_give_collection_away (MockOxli *self, gint64 id, const char *owner);
gint64 mock_oxli_find_collection (MockOxli *self, const char *name);
void mock_oxli_delete_collection (MockOxli *self, gint64 id);
char *mock_oxli_describe_collection (MockOxli *self, gint64 id);

/* Iterates the default main context until *@flag is TRUE. */
void mock_wait_for (gboolean *flag);

G_DEFINE_AUTOPTR_CLEANUP_FUNC (MockOxli, mock_oxli_free)

G_END_DECLS

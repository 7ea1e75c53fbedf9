#pragma once

/* What the state's two modules share: the routes and replies, and the save
 * syncing (negotiation, uploads and content downloads). */

#include <json-glib/json-glib.h>
#include <libsoup/soup.h>

#include "mock-oxli.h"

G_BEGIN_DECLS

typedef struct
{
  gint64 id;
  gint64 rom_id;
  char *slot; /* NULL for states and unslotted saves */
  char *file_name;
  char *emulator;
  GBytes *content;
  char *hash; /* lower-case hexadecimal MD5 of the content */
  GDateTime *updated_at;
} MockAsset;

struct _MockOxli
{
  SoupServer *server;
  char *url;
  GPtrArray *platforms;   /* JsonNode, objects */
  GPtrArray *roms;        /* JsonNode, objects */
  GPtrArray *collections; /* JsonNode, objects */
  gboolean collections_forbidden;
  GPtrArray *saves;        /* MockAsset */
  GPtrArray *states;       /* MockAsset */
  GHashTable *baselines;   /* "rom:slot" -> hash; one table for all devices */
  GHashTable *requests;    /* "METHOD /path" -> count */
  GHashTable *last_query;  /* "METHOD /path" -> path with its query */
  GHashTable *rom_content; /* gint64 id -> GBytes */
  gint64 next_id;
  gint64 next_session;
  guint32 approve_after;
  guint32 polls;
  gboolean deny;
  gboolean heartbeat_ok;
  gint64 clock;
  char *asset_dir;

  char *token;
  char *pairing_code;
  GPtrArray *delayed; /* requests held back by MOCK_OXLI_SLOW_LIBRARY_MS */
  char text_buffer[4096];
};

/* One request being answered. */
typedef struct
{
  SoupServerMessage *msg;
  const char *method;
  const char *path;
  const char *query;  /* raw query text, or NULL */
  GHashTable *params; /* decoded query parameters; the last of a repeated one wins */
} MockRequest;

void mock_reply_json (SoupServerMessage *msg, guint status, JsonNode *node);
void mock_reply_error (SoupServerMessage *msg, guint status, const char *detail);
void mock_reply_bytes (SoupServerMessage *msg, const char *content_type, GBytes *bytes);

/* A member's text or integer (a float is cut), NULL or FALSE when it is
 * missing, null, of another type or a number beyond the 64-bit range. */
const char *mock_json_string (JsonObject *object, const char *member);
gboolean mock_json_int (JsonNode *node, gint64 *value);
/* FALSE only for a number that no 64-bit integer can hold. */
gboolean mock_json_int_in_range (JsonNode *node);

const char *mock_request_param (const MockRequest *request, const char *key);
gint64 mock_request_int_param (const MockRequest *request, const char *key, gint64 fallback);
/* Exactly one JSON value, or NULL. */
JsonNode *mock_parse_json (const char *data, gssize length);
JsonNode *mock_parse_json_body (SoupServerMessage *msg);
SoupMultipart *mock_read_multipart (SoupServerMessage *msg);
gboolean mock_multipart_find (SoupMultipart *form, const char *name, SoupMessageHeaders **headers,
                              GBytes **body);
char *mock_multipart_text (SoupMultipart *form, const char *name);

gint64 mock_oxli_new_stamp (MockOxli *self);
MockAsset *mock_oxli_store_asset (MockOxli *self, GPtrArray *assets, gint64 rom_id,
                                  const char *slot, const char *file_name, const char *emulator,
                                  GBytes *content);
void mock_asset_set_content (MockOxli *self, MockAsset *asset, GBytes *content);
JsonNode *mock_asset_to_json (const MockAsset *asset);
MockAsset *mock_oxli_newest_save (MockOxli *self, gint64 rom_id, const char *slot);
char *mock_slot_key (gint64 rom_id, const char *slot);

void mock_oxli_negotiate (MockOxli *self, const MockRequest *request);
void mock_oxli_upload_save (MockOxli *self, const MockRequest *request);
void mock_oxli_upload_state (MockOxli *self, const MockRequest *request);
void mock_oxli_send_content (MockOxli *self, const MockRequest *request, GPtrArray *assets,
                             gint64 id, gboolean is_save);

G_END_DECLS

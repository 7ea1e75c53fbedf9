/*
 * Declares the client object, the plain records some of its operations return, and the calls
 * themselves. A caller creates a client for one address, gives it a token with
 * oxli_client_set_token, and starts an operation with its _async function. The callback receives a
 * GAsyncResult, which goes to the matching _finish function to obtain the value or the error.
 * Sign-in and synchronisation take several such calls, where a field of one result is an argument
 * of the next. The records have their own free functions, which g_autoptr can also run.
 */
#pragma once

/* The client of the Oxli server's HTTP API: one HTTP session, the server's
 * base address and, once signed in, a bearer token. Every operation is an
 * asynchronous pair that runs on the main loop of the thread that made the
 * client. */

#include <gio/gio.h>
#include <json-glib/json-glib.h>

#include "oxli-models.h"

/* Gives the declarations C linkage, so C code can call functions that are implemented in C++. */
G_BEGIN_DECLS

typedef enum
{
  /* The values count from 0 and serve as indexes into the name table of
     oxli_sync_action_to_string; a new action needs a name at the same position there. */
  OXLI_SYNC_ACTION_UPLOAD,
  OXLI_SYNC_ACTION_DOWNLOAD,
  OXLI_SYNC_ACTION_CONFLICT,
  OXLI_SYNC_ACTION_DELETE,
  OXLI_SYNC_ACTION_NO_OP,
} OxliSyncAction;

/* The returned text is static and must not be freed. A value outside the enum gives "unknown", not
   NULL. */
const char *oxli_sync_action_to_string (OxliSyncAction action);

/* The start of a device sign-in. The user_code and the verification address are meant for the
   person signing in, while device_code stays in the program and is handed to
   oxli_client_device_auth_poll_async. */
typedef struct
{
  char *device_code;
  char *user_code;
  char *verification_uri;
  char *verification_uri_complete;
  /* Together with interval this bounds the polling: with expires_in 600 and interval 5 there is
     room for about 120 polls before the code lapses. */
  guint32 expires_in; /* seconds */
  guint32 interval;   /* seconds */
} OxliDeviceAuth;

/* Frees the record together with its strings, so copy any string that has to outlive it. NULL is
   accepted. */
void oxli_device_auth_free (OxliDeviceAuth *auth);

/* The record owns both strings. oxli_client_set_token makes its own copy of the token it is given,
   so the record can be freed straight after that call. */
typedef struct
{
  char *access_token; /* wiped when freed */
  char *device_id;    /* or NULL */
} OxliDeviceToken;

/* Use this rather than a plain g_free, which would leak the strings and leave the token readable
   in freed memory. */
void oxli_device_token_free (OxliDeviceToken *token);

/* One step of a synchronisation plan. The record owns its strings and a reference to the time; the
   free function accepts NULL in each of those pointers. */
typedef struct
{
  OxliSyncAction action;
  gint64 rom_id;
  gint64 save_id;
  char *file_name;
  char *slot;
  char *emulator;
  char *reason;
  /* A counted reference: code that keeps the time after the operation is freed must take its own
     with g_date_time_ref. */
  GDateTime *server_updated_at;
  char *server_content_hash; /* lower case */
} OxliSyncOperation;

void oxli_sync_operation_free (OxliSyncOperation *operation);

/* The plan as a whole: session_id ties later calls to this negotiation, and operations holds the
   steps. */
typedef struct
{
  gint64 session_id;
  /* Freeing the negotiation drops one reference to the array. To keep the steps longer, take a
     reference with g_ptr_array_ref first; copying element pointers alone does not keep them alive. */
  GPtrArray *operations; /* OxliSyncOperation, owned */
} OxliNegotiation;

/* Accepts NULL, and also a record whose operations array was never set. */
void oxli_negotiation_free (OxliNegotiation *negotiation);
/* Release the result with oxli_negotiation_free. */
OxliNegotiation *oxli_negotiation_new_from_json (JsonNode *node, GError **error);

/* The caller's description of a save or state upload; read only while the
 * starting call runs. */
typedef struct
{
  /* The struct owns nothing: its strings are borrowed and it has no free function. As it is read
     only during the starting call, it can live on the caller's stack. */
  const char *slot;
  const char *emulator;
  const char *device_id;
  /* Because 0 means none, a struct initialised to zero belongs to no session. */
  gint64 session_id; /* 0 or less: none */
  const char *content_hash;
  gboolean overwrite;
  GFile *screenshot;
} OxliUploadOptions;

/* Progress of a streamed download; @total is 0 when the server gave no
 * length. */
typedef void (*OxliProgressFunc) (gint64 received, gint64 total, gpointer user_data);

/* The scopes device sign-in asks for, ended by NULL. */
extern const char *const oxli_client_requested_scopes[];

/* The type lookup registers the class on first use, so no separate set-up call is needed. */
#define OXLI_TYPE_CLIENT (oxli_client_get_type ())
/* Also generates the OXLI_CLIENT cast, the OXLI_IS_CLIENT check and g_autoptr support. The
   instance struct is not defined in this header, so users of it go through the functions, and a
   final type is not meant to be subclassed. */
G_DECLARE_FINAL_TYPE (OxliClient, oxli_client, OXLI, CLIENT, GObject)

OxliClient *oxli_client_new (const char *base_url);
/* Borrowed, and valid as long as the client. It is the normalised address, so it can differ from
   the text given to oxli_client_new, and it is the placeholder if that text was unusable. */
const char *oxli_client_get_base_url (OxliClient *self);
/* Borrowed, and NULL while there is no token. The next change of token wipes and frees this
   string, so copy it if it must last longer. */
const char *oxli_client_get_token (OxliClient *self);
/* The string is copied. NULL or "" removes the token, and later requests are then built without an
   Authorization header. */
void oxli_client_set_token (OxliClient *self, const char *token);

/* Returns a new string to be released with g_free, or NULL with error set. It needs no client, so
   an address can be checked before one is created. */
char *oxli_client_normalize_url (const char *text, GError **error);
/* Returns a new string to be released with g_free. The address is not checked against the base
   here. */
char *oxli_client_resolve_url (OxliClient *self, const char *path_or_url);
/* Takes key and value pairs and then a NULL key. Optional parameters can be passed as they are,
   since a NULL value just leaves its pair out. The attribute lets the compiler warn when the last
   argument is not NULL. Free the result with g_free. */
char *oxli_build_path (const char *path, ...) G_GNUC_NULL_TERMINATED;

/* Generic requests of the engine. */
void oxli_client_request_json_async (OxliClient *self, const char *method, const char *path,
                                     JsonNode *body, GCancellable *cancellable,
                                     GAsyncReadyCallback callback, gpointer user_data);
/* Call it from the callback with the same client and the result received there; the same holds for
   the other _finish functions. */
JsonNode *oxli_client_request_json_finish (OxliClient *self, GAsyncResult *result, GError **error);

/* Delivers the body in memory; oxli_client_download_async writes to a file instead and suits large
   content better. */
void oxli_client_fetch_bytes_async (OxliClient *self, const char *path_or_url,
                                    GCancellable *cancellable, GAsyncReadyCallback callback,
                                    gpointer user_data);
/* As oxli_client_fetch_bytes_async, failing with OXLI_ERROR_TOO_LARGE once
 * the body passes @max_bytes (0: no limit of its own); finished with
 * oxli_client_fetch_bytes_finish. */
void oxli_client_fetch_bytes_limited_async (OxliClient *self, const char *path_or_url,
                                            gsize max_bytes, GCancellable *cancellable,
                                            GAsyncReadyCallback callback, gpointer user_data);
GBytes *oxli_client_fetch_bytes_finish (OxliClient *self, GAsyncResult *result, GError **error);

/* There are two separate data pointers: progress_data goes to the progress function and user_data
   to the final callback. Neither comes with a destroy function, so the caller has to keep both
   valid until the operation has finished. */
void oxli_client_download_async (OxliClient *self, const char *path, GFile *destination,
                                 OxliProgressFunc progress, gpointer progress_data,
                                 GCancellable *cancellable, GAsyncReadyCallback callback,
                                 gpointer user_data);
/* Returns only success or failure, because the content itself is in the destination file. */
gboolean oxli_client_download_finish (OxliClient *self, GAsyncResult *result, GError **error);

/* Library, saves and states, sync, collections, recommendations, play marks. */
void oxli_client_heartbeat_async (OxliClient *self, GCancellable *cancellable,
                                  GAsyncReadyCallback callback, gpointer user_data);
char *oxli_client_heartbeat_finish (OxliClient *self, GAsyncResult *result, GError **error);

void oxli_client_get_username_async (OxliClient *self, GCancellable *cancellable,
                                     GAsyncReadyCallback callback, gpointer user_data);
char *oxli_client_get_username_finish (OxliClient *self, GAsyncResult *result, GError **error);

void oxli_client_list_platforms_async (OxliClient *self, GCancellable *cancellable,
                                       GAsyncReadyCallback callback, gpointer user_data);
GPtrArray *oxli_client_list_platforms_finish (OxliClient *self, GAsyncResult *result,
                                              GError **error);

/* Fetches one page, chosen by offset and limit, and finishes with an OxliPage;
   oxli_client_list_all_roms_async takes no range and finishes with an array. */
void oxli_client_list_roms_async (OxliClient *self, gint64 platform_id, const char *search,
                                  guint offset, guint limit, GCancellable *cancellable,
                                  GAsyncReadyCallback callback, gpointer user_data);
OxliPage *oxli_client_list_roms_finish (OxliClient *self, GAsyncResult *result, GError **error);

void oxli_client_list_all_roms_async (OxliClient *self, GCancellable *cancellable,
                                      GAsyncReadyCallback callback, gpointer user_data);
GPtrArray *oxli_client_list_all_roms_finish (OxliClient *self, GAsyncResult *result,
                                             GError **error);

void oxli_client_list_recommendations_async (OxliClient *self, guint limit,
                                             GCancellable *cancellable,
                                             GAsyncReadyCallback callback, gpointer user_data);
GPtrArray *oxli_client_list_recommendations_finish (OxliClient *self, GAsyncResult *result,
                                                    GError **error);

void oxli_client_list_assets_async (OxliClient *self, OxliAssetKind kind, gint64 rom_id,
                                    GCancellable *cancellable, GAsyncReadyCallback callback,
                                    gpointer user_data);
GPtrArray *oxli_client_list_assets_finish (OxliClient *self, GAsyncResult *result, GError **error);

/* The array has no end marker, so its length is passed separately and counts elements, not bytes:
   for three ids pass 3, not the 24 that sizeof gives. */
void oxli_client_list_saves_for_roms_async (OxliClient *self, const gint64 *rom_ids,
                                            guint n_rom_ids, GCancellable *cancellable,
                                            GAsyncReadyCallback callback, gpointer user_data);
GPtrArray *oxli_client_list_saves_for_roms_finish (OxliClient *self, GAsyncResult *result,
                                                   GError **error);

/* Takes the id of a ROM, whereas oxli_client_update_asset_async takes the id of an existing asset
   in the same position. Both are gint64, so the compiler does not notice a mix-up. */
void oxli_client_upload_asset_async (OxliClient *self, OxliAssetKind kind, gint64 rom_id,
                                     GFile *file, const OxliUploadOptions *options,
                                     GCancellable *cancellable, GAsyncReadyCallback callback,
                                     gpointer user_data);
OxliAsset *oxli_client_upload_asset_finish (OxliClient *self, GAsyncResult *result, GError **error);

void oxli_client_update_asset_async (OxliClient *self, OxliAssetKind kind, gint64 asset_id,
                                     GFile *file, const OxliUploadOptions *options,
                                     GCancellable *cancellable, GAsyncReadyCallback callback,
                                     gpointer user_data);
OxliAsset *oxli_client_update_asset_finish (OxliClient *self, GAsyncResult *result, GError **error);

/* Unlike the ROM download it has no progress function; the only notice is the final callback. */
void oxli_client_download_asset_async (OxliClient *self, OxliAssetKind kind, gint64 asset_id,
                                       GFile *destination, const char *device_id, gint64 session_id,
                                       GCancellable *cancellable, GAsyncReadyCallback callback,
                                       gpointer user_data);
gboolean oxli_client_download_asset_finish (OxliClient *self, GAsyncResult *result, GError **error);

/* Takes the OxliRom object itself, not an id as the asset calls do. */
void oxli_client_download_rom_async (OxliClient *self, OxliRom *rom, GFile *destination,
                                     OxliProgressFunc progress, gpointer progress_data,
                                     GCancellable *cancellable, GAsyncReadyCallback callback,
                                     gpointer user_data);
gboolean oxli_client_download_rom_finish (OxliClient *self, GAsyncResult *result, GError **error);

/* First step of a synchronisation. The session_id in the result is what the uploads, the asset
   downloads and oxli_client_complete_session_async take, so keep it until the session is closed. */
void oxli_client_negotiate_async (OxliClient *self, JsonNode *payload, GCancellable *cancellable,
                                  GAsyncReadyCallback callback, gpointer user_data);
OxliNegotiation *oxli_client_negotiate_finish (OxliClient *self, GAsyncResult *result,
                                               GError **error);

/* Last step of a synchronisation. The two counts have the same type and sit side by side, so
   swapping them compiles silently: with 7 operations done and 1 failed, pass 7 and then 1. */
void oxli_client_complete_session_async (OxliClient *self, gint64 session_id, guint completed,
                                         guint failed, GCancellable *cancellable,
                                         GAsyncReadyCallback callback, gpointer user_data);
gboolean oxli_client_complete_session_finish (OxliClient *self, GAsyncResult *result,
                                              GError **error);

void oxli_client_list_collections_async (OxliClient *self, GCancellable *cancellable,
                                         GAsyncReadyCallback callback, gpointer user_data);
GPtrArray *oxli_client_list_collections_finish (OxliClient *self, GAsyncResult *result,
                                                GError **error);

void oxli_client_list_smart_collections_async (OxliClient *self, GCancellable *cancellable,
                                               GAsyncReadyCallback callback, gpointer user_data);
GPtrArray *oxli_client_list_smart_collections_finish (OxliClient *self, GAsyncResult *result,
                                                      GError **error);

void oxli_client_create_collection_async (OxliClient *self, const char *name,
                                          const char *description, gboolean is_favorite,
                                          GCancellable *cancellable, GAsyncReadyCallback callback,
                                          gpointer user_data);
OxliCollection *oxli_client_create_collection_finish (OxliClient *self, GAsyncResult *result,
                                                      GError **error);

/* As with the other id arrays, n_rom_ids is the number of elements in rom_ids. */
void oxli_client_update_collection_async (OxliClient *self, gint64 collection_id, const char *name,
                                          const char *description, const gint64 *rom_ids,
                                          guint n_rom_ids, GCancellable *cancellable,
                                          GAsyncReadyCallback callback, gpointer user_data);
OxliCollection *oxli_client_update_collection_finish (OxliClient *self, GAsyncResult *result,
                                                      GError **error);

void oxli_client_delete_collection_async (OxliClient *self, gint64 collection_id,
                                          GCancellable *cancellable, GAsyncReadyCallback callback,
                                          gpointer user_data);
gboolean oxli_client_delete_collection_finish (OxliClient *self, GAsyncResult *result,
                                               GError **error);

void oxli_client_mark_played_async (OxliClient *self, gint64 rom_id, GCancellable *cancellable,
                                    GAsyncReadyCallback callback, gpointer user_data);
gboolean oxli_client_mark_played_finish (OxliClient *self, GAsyncResult *result, GError **error);

/* Device sign-in, pairing-code exchange and device registration. */
void oxli_client_device_auth_start_async (OxliClient *self, const char *device_name,
                                          const char *device_identifier, const char *client_version,
                                          GCancellable *cancellable, GAsyncReadyCallback callback,
                                          gpointer user_data);
OxliDeviceAuth *oxli_client_device_auth_start_finish (OxliClient *self, GAsyncResult *result,
                                                      GError **error);

/* Asks once per call, so the caller repeats it, waiting the interval from OxliDeviceAuth between
   calls. Pass device_code here, not user_code. */
void oxli_client_device_auth_poll_async (OxliClient *self, const char *device_code,
                                         GCancellable *cancellable, GAsyncReadyCallback callback,
                                         gpointer user_data);
OxliDeviceToken *oxli_client_device_auth_poll_finish (OxliClient *self, GAsyncResult *result,
                                                      GError **error);

/* Finishes with the same record as the device poll, so both ways of signing in can share the code
   that handles the token. */
void oxli_client_exchange_pair_code_async (OxliClient *self, const char *code,
                                           GCancellable *cancellable, GAsyncReadyCallback callback,
                                           gpointer user_data);
OxliDeviceToken *oxli_client_exchange_pair_code_finish (OxliClient *self, GAsyncResult *result,
                                                        GError **error);

/* The three strings are adjacent and of one type, so their order matters. The second is the host
   name here, but the device identifier in oxli_client_device_auth_start_async. */
void oxli_client_register_device_async (OxliClient *self, const char *device_name,
                                        const char *hostname, const char *client_version,
                                        GCancellable *cancellable, GAsyncReadyCallback callback,
                                        gpointer user_data);
char *oxli_client_register_device_finish (OxliClient *self, GAsyncResult *result, GError **error);

/* These let g_autoptr call the matching free function when a variable leaves its scope, which for
   a device token includes the wipe. Each must come after its type and free function are declared.
   To return such a variable, use g_steal_pointer, or it is freed on the way out. */
G_DEFINE_AUTOPTR_CLEANUP_FUNC (OxliDeviceAuth, oxli_device_auth_free)
G_DEFINE_AUTOPTR_CLEANUP_FUNC (OxliDeviceToken, oxli_device_token_free)
G_DEFINE_AUTOPTR_CLEANUP_FUNC (OxliSyncOperation, oxli_sync_operation_free)
G_DEFINE_AUTOPTR_CLEANUP_FUNC (OxliNegotiation, oxli_negotiation_free)

G_END_DECLS

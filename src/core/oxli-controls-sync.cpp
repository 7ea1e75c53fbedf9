// Shares controller bindings between computers by keeping them as JSON in the description of a
// collection on the server. A sync is one GTask: it lists the collections, finds the store, turns
// the local and server bindings into hashed versions and lets the sync planner choose between
// uploading, downloading, reporting a conflict and doing nothing. SyncData travels with the task
// through the callbacks and holds the two resulting versions, which the finish call copies out.
// The next sync needs them as its baselines to tell which side has changed since. Local bindings
// are backed up before a download replaces them, and server text before an upload that settles a
// conflict or replaces a description that could not be read.
#define G_LOG_DOMAIN "oxli-controls-sync"

#include "config.h"

#include "oxli-controls-sync.h"
#include "oxli-error.h"
#include "oxli-models-private.h"
#include "oxli-sync-plan.h"
#include "oxli-task-private.h"

#include <glib/gi18n-lib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace
{

constexpr const char STORE_NAME[] = "Oxli Desktop settings";
// Marks a description as the store and carries its format number. oxli_controls_sync_is_store also
// searches for this name as a quoted literal, so the two must change together.
constexpr const char STORE_MEMBER[] = "oxli-desktop-settings";
// Covers the wrapper object, while CONTROLS_FORMAT covers the bindings inside it. A higher number
// on the server in either place ends the sync with an error before anything is written.
constexpr gint64 STORE_FORMAT = 1;
constexpr gint64 CONTROLS_FORMAT = 2;
// Counted in bytes over the whole compact description, including the "about" text and the wrapper.
constexpr gsize MAX_DESCRIPTION = 60000;
constexpr const char ABOUT[] = "Oxli Desktop keeps your controller buttons here, to share them "
                               "between your computers. Please leave this collection as it is.";

// Belongs to the task and is freed with it. Strings are copied and objects referenced, so the
// caller may drop its arguments once the sync has started.
struct SyncData
{
  OxliControls *controls;
  char *username;
  // The version of the bindings here when the last sync ended, or null if there was none. It can
  // differ from baseline_server after a download, because this program may write the same bindings
  // differently from the text on the server.
  char *baseline_local;
  char *baseline_server;
  OxliControlsSyncChoice choice;
  GFile *backup_dir;
  // Counts local and server backups together and is at least 1.
  guint backups_kept;

  /* Filled as the sync goes. */
  bool creating;
  // The version of the bindings as sent. Keeping it from that moment means a button changed while
  // the request runs is not recorded as synced.
  char *uploading;
  char *result_local;
  char *result_server;
};

// Each field that owns something must be released here. The struct itself comes from g_new0, hence
// the closing g_free.
void
sync_data_free (SyncData *data)
{
  g_clear_object (&data->controls);
  g_free (data->username);
  g_free (data->baseline_local);
  g_free (data->baseline_server);
  g_clear_object (&data->backup_dir);
  g_free (data->uploading);
  g_free (data->result_local);
  g_free (data->result_server);
  g_free (data);
}

// Stores both versions before returning the task, because the caller's callback may run from
// inside that return and read them. The arguments must not be the result strings already in data,
// which are freed first.
void
finish_with (GTask *task, OxliControlsSyncResult result, const char *local, const char *server)
{
  auto data = static_cast<SyncData *> (g_task_get_task_data (task));
  g_free (data->result_local);
  g_free (data->result_server);
  data->result_local = g_strdup (local);
  data->result_server = g_strdup (server);
  g_task_return_int (task, result);
}

/* Binding texts and versions */

/* The bindings as this program writes them, less the controllers, which
 * stay with each computer. */
JsonNode *
bindings_tree (OxliControls *controls)
{
  // With the controllers removed, giving a player another pad does not count as a change and never
  // reaches the server.
  JsonNode *tree = oxli_controls_to_json (controls);
  json_object_remove_member (json_node_get_object (tree), "controllers");
  return tree;
}

// Local and server trees both go through here before hashing. Other spacing would change every
// version and make all earlier baselines stale.
char *
compact_text (JsonNode *node)
{
  return json_to_string (node, FALSE);
}

char *
bindings_text (OxliControls *controls)
{
  g_autoptr (JsonNode) tree = bindings_tree (controls);
  return compact_text (tree);
}

/* Versions are tied to the server and account, so the same buttons on
 * another account never pass for a copy synced here. */
char *
version_of (OxliClient *client, const char *username, const char *text)
{
  // Hashes the server address, the username and the text with a line break between them, so that
  // moving characters from one part to the next cannot give the same input: "ab" and "c" differ
  // from "a" and "bc". A null username hashes like an empty one.
  g_autoptr (GChecksum) checksum = g_checksum_new (G_CHECKSUM_SHA256);
  const char *base_url = oxli_client_get_base_url (client);
  g_checksum_update (checksum, reinterpret_cast<const guchar *> (base_url), strlen (base_url));
  g_checksum_update (checksum, reinterpret_cast<const guchar *> ("\n"), 1);
  if (username != nullptr)
    g_checksum_update (checksum, reinterpret_cast<const guchar *> (username), strlen (username));
  g_checksum_update (checksum, reinterpret_cast<const guchar *> ("\n"), 1);
  g_checksum_update (checksum, reinterpret_cast<const guchar *> (text), strlen (text));
  return g_strdup (g_checksum_get_string (checksum));
}

/* The store */

JsonNode *
parse_object (const char *text)
{
  // Returns a tree the caller owns, or null for null, malformed or non-object text. The parse
  // error is dropped, since a description that is not JSON simply is not a store.
  if (text == nullptr)
    return nullptr;
  g_autoptr (JsonNode) root = nullptr;
  if (!_oxli_json_parse (text, -1, &root, nullptr) || root == nullptr
      || !JSON_NODE_HOLDS_OBJECT (root))
    return nullptr;
  return static_cast<JsonNode *> (g_steal_pointer (&root));
}

/* A member that is missing or not an integer counts as 0. */
gint64
integer_member (JsonObject *object, const char *member)
{
  // A version given as "3" or 1.5 therefore counts as 0 and passes the check for newer formats;
  // whether the bindings can be used is then up to the loader.
  JsonNode *node = json_object_get_member (object, member);
  if (node == nullptr || !JSON_NODE_HOLDS_VALUE (node)
      || json_node_get_value_type (node) != G_TYPE_INT64)
    return 0;
  return json_node_get_int (node);
}

// A stated owner must match the username, where null matches only an empty owner. If no owner is
// stated, a collection that is not public is taken as the user's.
bool
belongs_to (OxliCollection *collection, const char *username)
{
  const char *owner = oxli_collection_get_owner (collection);
  if (owner != nullptr)
    return g_strcmp0 (owner, username != nullptr ? username : "") == 0;
  return !oxli_collection_is_public (collection);
}

// Returns a pointer borrowed from the array, or null. The whole list is searched for the marker
// before any name is tried, so a marked store wins over an earlier collection that only has the
// right name.
OxliCollection *
find_store (GPtrArray *collections, const char *username)
{
  for (guint i = 0; i < collections->len; i++)
    {
      auto collection = static_cast<OxliCollection *> (g_ptr_array_index (collections, i));
      if (belongs_to (collection, username) && oxli_controls_sync_is_store (collection))
        return collection;
    }

  /* A store whose description was damaged still has its name. */
  for (guint i = 0; i < collections->len; i++)
    {
      auto collection = static_cast<OxliCollection *> (g_ptr_array_index (collections, i));
      // Having no ROMs is part of the match, so a collection of games that happens to carry this
      // name is not taken over as the store.
      if (belongs_to (collection, username) && !oxli_collection_is_smart (collection)
          && oxli_collection_get_n_roms (collection) == 0
          && g_strcmp0 (oxli_collection_get_name (collection), STORE_NAME) == 0)
        return collection;
    }
  return nullptr;
}

/* Backups */

bool
ensure_folder (GFile *folder, GError **error)
{
  g_autoptr (GError) local_error = nullptr;
  if (g_file_make_directory_with_parents (folder, nullptr, &local_error)
      || g_error_matches (local_error, G_IO_ERROR, G_IO_ERROR_EXISTS))
    return true;
  g_propagate_error (error, g_steal_pointer (&local_error));
  return false;
}

GFile *
backup_file (GFile *folder, const char *kind)
{
  g_autoptr (GDateTime) now = g_date_time_new_now_local ();
  // Fixed-width fields from the year down to the microsecond make the names sort by time, and the
  // microseconds tell apart backups made within one second.
  g_autofree char *stamp = g_date_time_format (now, "%Y%m%d-%H%M%S-%f");
  g_autofree char *name = g_strdup_printf ("controls-%s-%s.json", stamp, kind);
  return g_file_get_child (folder, name);
}

/* Keeps @just_made and the newest others, @keep in all; the names sort by
 * their time. The backup just made always stays: after the clock was set
 * back, older ones can carry later names, and its copy is about to go. */
void
prune_backups (GFile *folder, GFile *just_made, guint keep)
{
  g_autofree char *made = g_file_get_basename (just_made);
  g_autoptr (GFileEnumerator) children
      = g_file_enumerate_children (folder, G_FILE_ATTRIBUTE_STANDARD_NAME,
                                   G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, nullptr, nullptr);
  // Pruning is best effort: a folder that cannot be listed or a file that cannot be deleted does
  // not fail the sync.
  if (children == nullptr)
    return;

  std::vector<std::string> names;
  GFileInfo *info;
  while ((info = g_file_enumerator_next_file (children, nullptr, nullptr)) != nullptr)
    {
      g_autoptr (GFileInfo) owned = info;
      const char *name = g_file_info_get_name (info);
      // Only names in the backup pattern are candidates, so other files in the folder are left
      // alone.
      if (g_str_has_prefix (name, "controls-") && g_str_has_suffix (name, ".json")
          && strcmp (name, made) != 0)
        names.emplace_back (name);
    }

  std::sort (names.begin (), names.end ());
  // Deletes from the oldest until keep - 1 others remain. With keep 3 and five others, the first
  // three go, leaving two plus the one just made. Adding on the left avoids an unsigned
  // subtraction wrapping when there are few files. Needs keep to be at least 1.
  for (gsize i = 0; i + keep - 1 < names.size (); i++)
    {
      g_autoptr (GFile) old = g_file_get_child (folder, names[i].c_str ());
      g_file_delete (old, nullptr, nullptr);
    }
}

// Prunes only after the new copy is written, so a failed write costs no older backup. A false
// result stops the upload before it replaces anything.
bool
backup_server_copy (SyncData *data, const char *text, GError **error)
{
  if (!ensure_folder (data->backup_dir, error))
    return false;
  g_autoptr (GFile) file = backup_file (data->backup_dir, "server");
  /* The copy may hold what someone typed into the collection: keep it to
   * the user. */
  if (!g_file_replace_contents (
          file, text, strlen (text), nullptr, FALSE,
          static_cast<GFileCreateFlags> (G_FILE_CREATE_PRIVATE | G_FILE_CREATE_REPLACE_DESTINATION),
          nullptr, nullptr, error))
    return false;
  prune_backups (data->backup_dir, file, data->backups_kept);
  return true;
}

// Uses the normal save, so the backup is a complete controls file, pads included, that
// oxli_controls_load can read.
bool
backup_local_copy (SyncData *data, GError **error)
{
  if (!ensure_folder (data->backup_dir, error))
    return false;
  g_autoptr (GFile) file = backup_file (data->backup_dir, "local");
  if (!oxli_controls_save (data->controls, file, error))
    return false;
  prune_backups (data->backup_dir, file, data->backups_kept);
  return true;
}

/* Upload and download */

void
on_uploaded (GObject *source, GAsyncResult *result, gpointer user_data)
{
  // Takes over the reference that upload added for this callback, and drops it on every way out.
  g_autoptr (GTask) task = G_TASK (user_data);
  auto client = OXLI_CLIENT (source);
  auto data = static_cast<SyncData *> (g_task_get_task_data (task));
  g_autoptr (GError) error = nullptr;
  g_autoptr (OxliCollection) stored = nullptr;

  // The finish call must match the request that was started, and both kinds share this callback.
  if (data->creating)
    stored = oxli_client_create_collection_finish (client, result, &error);
  else
    stored = oxli_client_update_collection_finish (client, result, &error);

  if (stored == nullptr)
    {
      g_task_return_error (task, g_steal_pointer (&error));
      return;
    }

  // The server now holds exactly what was sent, so both sides get the same version.
  finish_with (task, OXLI_CONTROLS_SYNC_UPLOADED, data->uploading, data->uploading);
}

/* @store may be NULL; @backup is the text the upload replaces, when it
 * must be kept first. */
void
upload (GTask *task, OxliCollection *store, const char *backup)
{
  auto client = OXLI_CLIENT (g_task_get_source_object (task));
  auto data = static_cast<SyncData *> (g_task_get_task_data (task));
  g_autoptr (GError) error = nullptr;

  auto root = json_object_new ();
  json_object_set_int_member (root, STORE_MEMBER, STORE_FORMAT);
  json_object_set_string_member (root, "about", ABOUT);
  json_object_set_member (root, "controls", bindings_tree (data->controls));
  g_autoptr (JsonNode) node = json_node_new (JSON_NODE_OBJECT);
  json_node_take_object (node, root);
  g_autofree char *description = compact_text (node);

  // Checked before the backup and the request, so bindings that are too large leave both sides as
  // they were.
  if (strlen (description) > MAX_DESCRIPTION)
    {
      g_task_return_new_error (task, OXLI_ERROR, OXLI_ERROR_TOO_LARGE, "%s",
                               _ ("There are too many controller bindings to keep on the server"));
      return;
    }

  if (backup != nullptr && !backup_server_copy (data, backup, &error))
    {
      g_task_return_error (task, g_steal_pointer (&error));
      return;
    }

  g_autofree char *text = bindings_text (data->controls);
  g_free (data->uploading);
  data->uploading = version_of (client, data->username, text);

  auto cancellable = g_task_get_cancellable (task);
  // The update sends the store's own name and ROM ids back along with the new description, so
  // those stay as they were.
  if (store != nullptr)
    {
      guint n_ids = 0;
      const gint64 *ids = oxli_collection_get_rom_ids (store, &n_ids);
      oxli_client_update_collection_async (client, oxli_collection_get_id (store),
                                           oxli_collection_get_name (store), description, ids,
                                           n_ids, cancellable, on_uploaded, g_object_ref (task));
    }
  else
    {
      // Must be set before the request starts, as on_uploaded reads it to pick the finish call.
      // The extra task reference is needed because on_listed drops its own when it returns.
      data->creating = true;
      oxli_client_create_collection_async (client, STORE_NAME, description, FALSE, cancellable,
                                           on_uploaded, g_object_ref (task));
    }
}

void
download (GTask *task, const char *server_text, const char *server_version)
{
  auto client = OXLI_CLIENT (g_task_get_source_object (task));
  auto data = static_cast<SyncData *> (g_task_get_task_data (task));
  g_autoptr (GError) error = nullptr;

  // The backup comes first, and a failure at any step up to the load leaves the local bindings
  // unchanged.
  if (!backup_local_copy (data, &error))
    {
      g_task_return_error (task, g_steal_pointer (&error));
      return;
    }

  g_autoptr (JsonNode) tree = json_from_string (server_text, &error);
  if (tree == nullptr)
    {
      g_task_return_error (task, g_steal_pointer (&error));
      return;
    }

  /* Which pad each player holds is this computer's business. */
  g_autoptr (JsonNode) local = oxli_controls_to_json (data->controls);
  // Loading clears the pad of each player the tree does not mention, so without this copy a
  // download would unassign them all. It also replaces any "controllers" that came with the
  // server's text.
  JsonNode *controllers = json_object_dup_member (json_node_get_object (local), "controllers");
  json_object_set_member (json_node_get_object (tree), "controllers", controllers);

  if (!oxli_controls_load_json (data->controls, tree, &error))
    {
      g_task_return_error (task, g_steal_pointer (&error));
      return;
    }

  // The version is taken from the bindings as loaded, not from the server's text. If that text
  // names a control unknown here, the loader skips it and the two texts differ; recording the
  // server's version for both would look like a local change at the next sync.
  g_autofree char *text = bindings_text (data->controls);
  g_autofree char *version = version_of (client, data->username, text);
  finish_with (task, OXLI_CONTROLS_SYNC_DOWNLOADED, version, server_version);
}

/* The decision */

void
on_listed (GObject *source, GAsyncResult *result, gpointer user_data)
{
  g_autoptr (GTask) task = G_TASK (user_data);
  auto client = OXLI_CLIENT (source);
  auto data = static_cast<SyncData *> (g_task_get_task_data (task));
  g_autoptr (GError) error = nullptr;

  g_autoptr (GPtrArray) collections = oxli_client_list_collections_finish (client, result, &error);
  if (collections == nullptr)
    {
      g_task_return_error (task, g_steal_pointer (&error));
      return;
    }

  // Borrowed from collections, as is the description, so the array must outlive the upload and
  // download calls below.
  OxliCollection *store = find_store (collections, data->username);
  const char *description = store ? oxli_collection_get_description (store) : nullptr;

  g_autofree char *server_text = nullptr;
  if (g_autoptr (JsonNode) parsed = parse_object (description))
    {
      JsonObject *object = json_node_get_object (parsed);
      if (json_object_has_member (object, STORE_MEMBER))
        {
          JsonNode *controls = json_object_get_member (object, "controls");
          bool is_object = controls != nullptr && JSON_NODE_HOLDS_OBJECT (controls);

          // Refuses to go on instead of treating newer data as unreadable, which could lead to an
          // upload over it. A store format of 2 is turned down; a missing number counts as 0 and
          // passes.
          if (integer_member (object, STORE_MEMBER) > STORE_FORMAT
              || (is_object
                  && integer_member (json_node_get_object (controls), "version") > CONTROLS_FORMAT))
            {
              g_task_return_new_error (
                  task, OXLI_ERROR, OXLI_ERROR_INVALID_INPUT, "%s",
                  _ ("The controls on the server are from a newer version of Oxli Desktop"));
              return;
            }

          if (is_object)
            {
              // A throwaway model shows whether the bindings load at all. If they do not,
              // server_text stays null and the sync goes on as if the server had no bindings,
              // while the description is still at hand for a backup.
              g_autoptr (OxliControls) probe = oxli_controls_new ();
              if (oxli_controls_load_json (probe, controls, &error))
                server_text = compact_text (controls);
              else
                {
                  g_message ("The controls on the server cannot be read: %s", error->message);
                  g_clear_error (&error);
                }
            }
        }
    }

  // The default text comes from a new model through the same writer, so it can be compared
  // directly with the local text.
  g_autoptr (OxliControls) untouched = oxli_controls_new ();
  g_autofree char *defaults_text = bindings_text (untouched);
  g_autofree char *local_text = bindings_text (data->controls);
  g_autofree char *local_version = version_of (client, data->username, local_text);
  g_autofree char *server_version
      = server_text ? version_of (client, data->username, server_text) : nullptr;

  /* Bindings nobody changed here never overwrite the server's: only a
   * change, or a return to the defaults after a sync, is worth sending. */
  const bool changed_here = g_strcmp0 (local_text, defaults_text) != 0;
  // Fields left unset stay null. Without readable server bindings the old baselines are left out
  // too, so the planner sees only the local side.
  OxliPlanInput input = {};
  if (server_text != nullptr)
    {
      // The version is itself a hash of the content, so it serves as both version and hash.
      input.server_version = server_version;
      input.server_hash = server_version;
      input.baseline_local_hash = data->baseline_local;
      input.baseline_server_version = data->baseline_server;
      // Defaults count as a local copy only if the server still holds what the last sync left
      // there, which means the user went back to them. On a new computer baseline_server is null,
      // so this fails and local_hash stays null.
      if (changed_here || g_strcmp0 (data->baseline_server, server_version) == 0)
        input.local_hash = local_version;
    }
  else if (changed_here)
    input.local_hash = local_version;

  OxliPlanAction action = oxli_sync_plan_decide (&input);
  g_debug ("Controls: %s", oxli_plan_action_to_string (action));

  switch (action)
    {
    case OXLI_PLAN_NOTHING:
      // Equal versions become the new baselines even if there were none, as when two computers
      // were given the same buttons separately. Otherwise the old baselines are handed back
      // unchanged.
      if (server_text != nullptr && g_str_equal (server_version, local_version))
        finish_with (task, OXLI_CONTROLS_SYNC_UNCHANGED, local_version, local_version);
      else
        finish_with (task, OXLI_CONTROLS_SYNC_UNCHANGED, data->baseline_local,
                     data->baseline_server);
      break;

    case OXLI_PLAN_CONFLICT:
      // Keeping the local side passes the server's text along for backup, while download backs up
      // the local side itself. Without a choice nothing is changed and the old baselines are
      // returned, so the conflict is still there for the next sync.
      if (data->choice == OXLI_CONTROLS_SYNC_KEEP_LOCAL)
        upload (task, store, server_text);
      else if (data->choice == OXLI_CONTROLS_SYNC_KEEP_SERVER)
        download (task, server_text, server_version);
      else
        finish_with (task, OXLI_CONTROLS_SYNC_CONFLICT, data->baseline_local,
                     data->baseline_server);
      break;

    case OXLI_PLAN_UPLOAD:
      /* Whatever stands in a store we cannot read is kept before it goes. */
      upload (task, store, store != nullptr && server_text == nullptr ? description : nullptr);
      break;

    case OXLI_PLAN_DOWNLOAD:
      download (task, server_text, server_version);
      break;
    }
}

} // namespace

gboolean
oxli_controls_sync_is_store (OxliCollection *collection)
{
  g_return_val_if_fail (OXLI_IS_COLLECTION (collection), FALSE);

  if (oxli_collection_is_smart (collection))
    return FALSE;
  const char *description = oxli_collection_get_description (collection);
  // A quick text search spares parsing the description of every ordinary collection. The parse
  // that follows confirms that the marker is a member of the top object and not just quoted
  // somewhere in the text.
  if (description == nullptr || strstr (description, "\"oxli-desktop-settings\"") == nullptr)
    return FALSE;
  g_autoptr (JsonNode) parsed = parse_object (description);
  return parsed != nullptr && json_object_has_member (json_node_get_object (parsed), STORE_MEMBER);
}

void
oxli_controls_sync_async (OxliClient *client, OxliControls *controls, const char *username,
                          const char *baseline_local, const char *baseline_server,
                          OxliControlsSyncChoice choice, GFile *backup_dir, guint backups_kept,
                          GCancellable *cancellable, GAsyncReadyCallback callback,
                          gpointer user_data)
{
  g_return_if_fail (OXLI_IS_CLIENT (client));
  g_return_if_fail (OXLI_IS_CONTROLS (controls));
  g_return_if_fail (G_IS_FILE (backup_dir));
  g_return_if_fail (cancellable == nullptr || G_IS_CANCELLABLE (cancellable));

  auto data = g_new0 (SyncData, 1);
  // The model is referenced, not copied, so changes made while the list is being fetched are part
  // of what is compared and sent.
  data->controls = OXLI_CONTROLS (g_object_ref (controls));
  data->username = g_strdup (username);
  data->baseline_local = g_strdup (baseline_local);
  data->baseline_server = g_strdup (baseline_server);
  data->choice = choice;
  data->backup_dir = G_FILE (g_object_ref (backup_dir));
  // prune_backups counts on at least 1, so a caller's 0 still keeps the backup just made.
  data->backups_kept = MAX (backups_kept, 1u);

  g_autoptr (GTask) task = _oxli_task_new (client, OXLI_TASK_TAG (oxli_controls_sync_async),
                                           cancellable, callback, user_data);
  g_task_set_task_data (task, data, OXLI_DESTROY (sync_data_free));

  // The task reference moves to on_listed, which takes it over, so nothing is released here.
  oxli_client_list_collections_async (client, cancellable, on_listed, g_steal_pointer (&task));
}

OxliControlsSyncResult
oxli_controls_sync_finish (OxliClient *client, GAsyncResult *result, char **baseline_local,
                           char **baseline_server, GError **error)
{
  OXLI_TASK_CHECK_RETURN_VAL (result, client, OXLI_TASK_TAG (oxli_controls_sync_async),
                              OXLI_CONTROLS_SYNC_FAILED);

  auto task = G_TASK (result);
  g_autoptr (GError) local_error = nullptr;
  // Success is judged by the error and not by the number, and the local variable makes that
  // possible when the caller passes no error.
  gssize value = g_task_propagate_int (task, &local_error);
  if (local_error != nullptr)
    {
      g_propagate_error (error, g_steal_pointer (&local_error));
      return OXLI_CONTROLS_SYNC_FAILED;
    }

  // Baselines are only set on success, so after a failure the caller's variables are untouched and
  // its old baselines still apply. The copies belong to the caller and may be null, for instance
  // after a conflict on a first sync.
  auto data = static_cast<SyncData *> (g_task_get_task_data (task));
  if (baseline_local != nullptr)
    *baseline_local = g_strdup (data->result_local);
  if (baseline_server != nullptr)
    *baseline_server = g_strdup (data->result_server);
  return static_cast<OxliControlsSyncResult> (value);
}

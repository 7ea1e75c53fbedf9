/* Save syncing: the negotiation that decides save by save from one baseline
 * per game and slot, the uploads of saves and states, and their content. */

#include "mock-oxli-private.h"

#include <cstring>

namespace
{

// Exactly 500 ids pass and 501 are refused. The error text spells the number out, so change both
// together. The list of saves has no such limit.
constexpr guint kMaxNegotiatedRoms = 500;

/* An empty slot counts as none: it would share its key with the unslotted
 * saves of the game. */
const char *
non_empty (const char *text)
{
  return text && *text ? text : NULL;
}

JsonArray *
member_array (JsonObject *object, const char *member)
{
  // A missing member and one of another type both give NULL, which the loops treat as an empty
  // list. The array is borrowed from the request body and lives as long as its root node.
  JsonNode *node = json_object_get_member (object, member);
  return node && JSON_NODE_HOLDS_ARRAY (node) ? json_node_get_array (node) : NULL;
}

/* One operation of the reply; @save is the server save it refers to, if
 * any, else @client_file_name is echoed. */
void
add_operation (JsonArray *operations, const char *action, gint64 rom_id, const MockAsset *save,
               const char *client_file_name, const char *slot)
{
  JsonObject *op = json_object_new ();
  json_object_set_string_member (op, "action", action);
  json_object_set_int_member (op, "rom_id", rom_id);
  if (save)
    {
      // The Z is plain text and the call converts nothing, so updated_at has to be in UTC for the
      // stamp to be true.
      g_autofree char *stamp = g_date_time_format (save->updated_at, "%Y-%m-%dT%H:%M:%SZ");
      json_object_set_int_member (op, "save_id", save->id);
      json_object_set_string_member (op, "server_content_hash", save->hash);
      json_object_set_string_member (op, "server_updated_at", stamp);
      json_object_set_string_member (op, "file_name", save->file_name);
    }
  else
    {
      // Without a server save there is no id, hash or time to report; the null save_id marks that
      // case.
      json_object_set_null_member (op, "save_id");
      if (client_file_name)
        json_object_set_string_member (op, "file_name", client_file_name);
      else
        json_object_set_null_member (op, "file_name");
    }
  if (slot)
    json_object_set_string_member (op, "slot", slot);
  else
    json_object_set_null_member (op, "slot");
  json_object_set_null_member (op, "emulator");
  json_object_set_string_member (op, "reason", action);
  // The array takes over op, so it is not freed here.
  json_array_add_object_element (operations, op);
}

/* The rules for a save the client has in a slot, first match wins. */
void
decide_slotted (MockOxli *self, JsonArray *operations, gint64 rom_id, const char *slot,
                const char *client_hash, const char *file_name)
{
  g_autofree char *key = mock_slot_key (rom_id, slot);
  MockAsset *newest = mock_oxli_newest_save (self, rom_id, slot);
  // The hash recorded at the last sync of this slot, or NULL when there was none. It tells which
  // side changed since then.
  const char *baseline = static_cast<const char *> (g_hash_table_lookup (self->baselines, key));

  // With baseline A: server A and client B means the client changed, so upload; server B and
  // client A means the server changed, so download; server B and client C means both did, so
  // conflict. Differing copies without a baseline are a conflict too, since nothing shows which is
  // older. A client that sends no hash can get an upload or a conflict, not a download.
  if (newest == NULL)
    add_operation (operations, "upload", rom_id, NULL, file_name, slot);
  else if (g_strcmp0 (newest->hash, client_hash) == 0)
    {
      // Both sides already agree, so this becomes the baseline even if none was recorded. The
      // table takes over the key, hence the steal. The old baseline text may be freed here and
      // must not be read afterwards.
      g_hash_table_replace (self->baselines, g_steal_pointer (&key), g_strdup (client_hash));
      add_operation (operations, "no_op", rom_id, newest, file_name, slot);
    }
  else if (baseline == NULL)
    add_operation (operations, "conflict", rom_id, newest, file_name, slot);
  else if (g_str_equal (baseline, newest->hash))
    add_operation (operations, "upload", rom_id, NULL, file_name, slot);
  else if (client_hash && g_str_equal (baseline, client_hash))
    add_operation (operations, "download", rom_id, newest, file_name, slot);
  else
    add_operation (operations, "conflict", rom_id, newest, file_name, slot);
}

/* Slots the client did not mention come down when the baseline is not the
 * server's newest copy. */
void
offer_unmentioned (MockOxli *self, JsonArray *operations, gint64 rom_id, GHashTable *mentioned)
{
  for (guint i = 0; i < self->saves->len; i++)
    {
      auto *save = static_cast<MockAsset *> (g_ptr_array_index (self->saves, i));
      // Unslotted saves have no baseline to compare with, so they are not offered.
      if (save->rom_id != rom_id || save->slot == NULL)
        continue;
      char *key = mock_slot_key (rom_id, save->slot);
      // The set takes over the key, and adding fails if the slot is already in it. That skips
      // slots the client sent, further versions of a slot already handled, and games listed twice
      // in the request. The key stays readable below because the set owns it.
      if (!g_hash_table_add (mentioned, key))
        continue;
      MockAsset *newest = mock_oxli_newest_save (self, rom_id, save->slot);
      const char *baseline = static_cast<const char *> (g_hash_table_lookup (self->baselines, key));
      // A slot without a baseline differs as well, so a new client is offered everything in the
      // slots of the games it lists. The baseline is left alone here; it moves when the content is
      // fetched.
      if (g_strcmp0 (baseline, newest->hash) != 0)
        add_operation (operations, "download", rom_id, newest, NULL, newest->slot);
    }
}

/* The file name the client gave its upload: the quoted text after
 * filename= as it stands (no percent-decoding), else the header's decoded
 * parameter. Clients write the quoted text as an HTTP quoted-string, so a
 * backslash stands for the character after it; stopping at the first quote
 * would cut a name that holds one. */
char *
uploaded_name (SoupMessageHeaders *headers)
{
  const char *header = soup_message_headers_get_one (headers, "Content-Disposition");
  // After a rejected match the search resumes one character further on.
  for (const char *at = header; at && (at = strstr (at, "filename=\"")); at++)
    {
      // The name must start a parameter of its own, so the tail of a longer one such as
      // xfilename=" does not match.
      if (at != header && at[-1] != ';' && at[-1] != ' ' && at[-1] != '\t')
        continue;
      g_autoptr (GString) name = g_string_new (NULL);
      const char *p = at + strlen ("filename=\"");
      for (; *p && *p != '"'; p++)
        {
          // For "a\"b.srm" the backslash is dropped and the quote kept, giving a"b.srm. A
          // backslash at the very end of the header has nothing to escape and is kept.
          if (*p == '\\' && p[1])
            p++;
          g_string_append_c (name, *p);
        }
      // Requires the closing quote and some text. The string's buffer is handed to the caller, and
      // the steal keeps the automatic cleanup from freeing it.
      if (*p == '"' && name->len > 0)
        return g_string_free (g_steal_pointer (&name), FALSE);
      // An empty or unterminated name ends the search and leaves the decision to the header parser
      // below.
      break;
    }
  g_autofree char *disposition = NULL;
  g_autoptr (GHashTable) params = NULL;
  if (soup_message_headers_get_content_disposition (headers, &disposition, &params))
    {
      const char *name = static_cast<const char *> (g_hash_table_lookup (params, "filename"));
      // The name belongs to params, which is freed on return, so the caller gets a copy.
      if (name && *name)
        return g_strdup (name);
    }
  return NULL;
}

/* The uploaded file of the form part @part_name, or an error reply. */
gboolean
read_upload (const MockRequest *request, const char *part_name, GBytes **content, char **name)
{
  g_autoptr (SoupMultipart) form = mock_read_multipart (request->msg);
  SoupMessageHeaders *headers = NULL;
  // The part belongs to the form, which is freed on return; the content handed out therefore takes
  // its own reference.
  GBytes *body = NULL;
  if (!mock_multipart_find (form, part_name, &headers, &body))
    {
      g_autofree char *detail = g_strdup_printf ("%s is required", part_name);
      mock_reply_error (request->msg, SOUP_STATUS_BAD_REQUEST, detail);
      return FALSE;
    }
  *name = uploaded_name (headers);
  if (*name == NULL)
    {
      g_autofree char *detail = g_strdup_printf ("%s needs a file name", part_name);
      mock_reply_error (request->msg, SOUP_STATUS_BAD_REQUEST, detail);
      // The reply is already set whenever this function returns FALSE, so callers just return.
      return FALSE;
    }
  *content = g_bytes_ref (body);
  return TRUE;
}

/* Checked before anything is decided, since deciding records baselines. */
bool
ids_in_range (JsonArray *saves, JsonArray *rom_ids)
{
  for (guint i = 0; saves && i < json_array_get_length (saves); i++)
    {
      JsonNode *element = json_array_get_element (saves, i);
      // Elements that are not objects are passed over here because the negotiation ignores them as
      // well. A missing rom_id is accepted and later counts as 0.
      if (JSON_NODE_HOLDS_OBJECT (element)
          && !mock_json_int_in_range (
              json_object_get_member (json_node_get_object (element), "rom_id")))
        return false;
    }
  for (guint i = 0; rom_ids && i < json_array_get_length (rom_ids); i++)
    if (!mock_json_int_in_range (json_array_get_element (rom_ids, i)))
      return false;
  return true;
}

} // namespace

// Answers a client's list of saves with one operation for each, then adds downloads for slots the
// client left out. The order matters: checks that can refuse the request come first, since
// deciding can change baselines, and the client's saves come before the unmentioned slots, since
// they fill the set that the second loop consults.
void
mock_oxli_negotiate (MockOxli *self, const MockRequest *request)
{
  g_autoptr (JsonNode) root = mock_parse_json_body (request->msg);
  if (root == NULL || !JSON_NODE_HOLDS_OBJECT (root))
    {
      mock_reply_error (request->msg, 422, "Invalid body");
      return;
    }
  JsonObject *body = json_node_get_object (root);
  // Just the presence of the id is checked; its value plays no part, as the baselines are shared
  // by all devices.
  if (!json_object_has_member (body, "device_id"))
    {
      mock_reply_error (request->msg, SOUP_STATUS_BAD_REQUEST, "device_id is required");
      return;
    }
  JsonArray *rom_ids = member_array (body, "rom_ids");
  if (rom_ids && json_array_get_length (rom_ids) > kMaxNegotiatedRoms)
    {
      mock_reply_error (request->msg, 422, "At most 500 IDs per request");
      return;
    }

  JsonArray *saves = member_array (body, "saves");
  if (!ids_in_range (saves, rom_ids))
    {
      mock_reply_error (request->msg, 422, "Invalid body");
      return;
    }

  g_autoptr (GHashTable) mentioned = g_hash_table_new_full (g_str_hash, g_str_equal, g_free, NULL);
  // Created after the last early return, because nothing would free it there. The reply takes it
  // over at the end.
  JsonArray *operations = json_array_new ();
  for (guint i = 0; saves && i < json_array_get_length (saves); i++)
    {
      JsonNode *element = json_array_get_element (saves, i);
      if (!JSON_NODE_HOLDS_OBJECT (element))
        continue;
      JsonObject *save = json_node_get_object (element);
      gint64 rom_id = 0;
      mock_json_int (json_object_get_member (save, "rom_id"), &rom_id);
      const char *slot = non_empty (mock_json_string (save, "slot"));
      const char *hash = mock_json_string (save, "content_hash");
      const char *file_name = mock_json_string (save, "file_name");

      // Recorded whatever the outcome, so a slot answered with an upload or a conflict is not
      // offered as a download too.
      g_hash_table_add (mentioned, mock_slot_key (rom_id, slot));
      // Without a slot there is no history to compare, so the client is told to upload each time.
      if (slot == NULL)
        add_operation (operations, "upload", rom_id, NULL, file_name, NULL);
      else
        decide_slotted (self, operations, rom_id, slot, hash, file_name);
    }
  // Games missing from rom_ids get no downloads, even when the client sent a save of theirs.
  for (guint i = 0; rom_ids && i < json_array_get_length (rom_ids); i++)
    {
      gint64 rom_id = 0;
      if (mock_json_int (json_array_get_element (rom_ids, i), &rom_id))
        offer_unmentioned (self, operations, rom_id, mentioned);
    }

  JsonObject *reply = json_object_new ();
  // The number moves on only here, so refused requests do not use one up.
  json_object_set_int_member (reply, "session_id", self->next_session++);
  json_object_set_array_member (reply, "operations", operations);
  JsonNode *node = json_node_new (JSON_NODE_OBJECT);
  json_node_take_object (node, reply);
  mock_reply_json (request->msg, SOUP_STATUS_OK, node);
}

void
mock_oxli_upload_save (MockOxli *self, const MockRequest *request)
{
  gint64 rom_id = mock_request_int_param (request, "rom_id", 0);
  const char *slot = non_empty (mock_request_param (request, "slot"));
  const char *device_id = mock_request_param (request, "device_id");
  const char *emulator = non_empty (mock_request_param (request, "emulator"));
  // Only the exact text "true" counts; "1" or "True" leaves the check in force.
  gboolean overwrite = g_strcmp0 (mock_request_param (request, "overwrite"), "true") == 0;

  g_autoptr (GBytes) content = NULL;
  g_autofree char *name = NULL;
  if (!read_upload (request, "saveFile", &content, &name))
    return;

  MockAsset *stored = NULL;
  if (slot)
    {
      g_autofree char *key = mock_slot_key (rom_id, slot);
      MockAsset *newest = mock_oxli_newest_save (self, rom_id, slot);
      // With baseline A and newest copy B, a device gets the conflict reply. A slot with no
      // baseline but some save is refused as well. An upload without device_id, or with overwrite,
      // passes.
      const char *baseline = static_cast<const char *> (g_hash_table_lookup (self->baselines, key));
      /* A device that has not seen the slot's newest copy must not bury it. */
      if (newest && device_id && !overwrite && g_strcmp0 (baseline, newest->hash) != 0)
        {
          mock_reply_error (request->msg, SOUP_STATUS_CONFLICT, "The slot holds a newer save");
          return;
        }
      // A slotted upload adds a version beside the older ones instead of replacing them. The
      // number in front, as in "v17 name.srm" when next_id is 17, tells the versions apart.
      g_autofree char *versioned
          = g_strdup_printf ("v%" G_GINT64_FORMAT " %s", self->next_id, name);
      stored
          = mock_oxli_store_asset (self, self->saves, rom_id, slot, versioned, emulator, content);
      // The uploading device now holds the newest copy. Without a device_id the baseline stays
      // behind, so the next negotiation sees the upload as a change on the server: a client still
      // at the baseline is told to download.
      if (device_id)
        g_hash_table_replace (self->baselines, g_steal_pointer (&key), g_strdup (stored->hash));
    }
  else
    stored = mock_oxli_store_asset (self, self->saves, rom_id, NULL, name, emulator, content);
  mock_reply_json (request->msg, SOUP_STATUS_OK, mock_asset_to_json (stored));
}

void
mock_oxli_upload_state (MockOxli *self, const MockRequest *request)
{
  gint64 rom_id = mock_request_int_param (request, "rom_id", 0);
  g_autoptr (GBytes) content = NULL;
  g_autofree char *name = NULL;
  if (!read_upload (request, "stateFile", &content, &name))
    return;

  // A state is identified by game and file name. Uploading the same name again replaces the
  // content of the existing one, unlike slotted saves, which gather versions. States have no
  // conflict check.
  MockAsset *state = NULL;
  for (guint i = 0; i < self->states->len; i++)
    {
      auto *candidate = static_cast<MockAsset *> (g_ptr_array_index (self->states, i));
      if (candidate->rom_id == rom_id && g_str_equal (candidate->file_name, name))
        state = candidate;
    }
  if (state)
    mock_asset_set_content (self, state, content);
  else
    state = mock_oxli_store_asset (self, self->states, rom_id, NULL, name, NULL, content);
  mock_reply_json (request->msg, SOUP_STATUS_OK, mock_asset_to_json (state));
}

void
mock_oxli_send_content (MockOxli *self, const MockRequest *request, GPtrArray *assets, gint64 id,
                        gboolean is_save)
{
  for (guint i = 0; i < assets->len; i++)
    {
      auto *asset = static_cast<MockAsset *> (g_ptr_array_index (assets, i));
      if (asset->id != id)
        continue;
      // This completes a "download": the fetched copy becomes the baseline, so a later change on
      // the client leads to an upload rather than a conflict. Fetching an older version records
      // that version's hash, and a client holding it is still told to download the newest. States
      // and unslotted saves leave the baselines alone.
      if (is_save && asset->slot && mock_request_param (request, "device_id"))
        g_hash_table_replace (self->baselines, mock_slot_key (asset->rom_id, asset->slot),
                              g_strdup (asset->hash));
      mock_reply_bytes (request->msg, "application/octet-stream", asset->content);
      return;
    }
  // Reached when no asset in the given list has the id, including when the list is empty.
  mock_reply_error (request->msg, SOUP_STATUS_NOT_FOUND, "Not found");
}

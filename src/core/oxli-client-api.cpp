// Turns calls on an OxliClient into HTTP requests to a Oxli server and turns the JSON replies into
// typed results. A starting function builds a path and passes it, with a reader, a free function
// and a tag, to the shared request helpers; the matching finish function must name the same tag
// and casts the result back to what the reader made. Readers return a result the caller owns, or
// null with the error set. Listing every game is the exception: it runs a GTask of its own over
// many page requests, and its state lives in the task data. The log domain has to be defined
// before the first GLib header, which otherwise supplies a default.
#define G_LOG_DOMAIN "oxli-client"

#include "oxli-client.h"
#include "oxli-client-private.h"
#include "oxli-error.h"
#include "oxli-recommend.h"

#include <string.h>

#include <deque>

namespace
{

// Step of the full listing. The offset of a page asked for ahead is the previous offset plus this
// number, so it must stay within the limit that roms_page_path lets through (1000), or the guessed
// offsets would skip games.
constexpr guint PAGE_SIZE = 500;

// The caller frees the text. Callers that treat an id of 0 or below as unset check that first and
// use null in place of this text.
char *
id_text (gint64 id)
{
  return g_strdup_printf ("%" G_GINT64_FORMAT, id);
}

} // namespace

/* Reply readers */

namespace
{

// For requests where only success counts. The body is ignored, and the result is a non-null marker
// because finish_boolean reads null as failure. It is not an allocation, so these requests are
// started with a null free function. Like the other readers here it leaves the client alone, which
// matters as parsing can happen on a worker.
gpointer
read_success (OxliClient *client, JsonNode *root, gpointer parse_data, GError **error)
{
  return GINT_TO_POINTER (TRUE);
}

// Shared first step of the readers that expect an object. The returned object still belongs to
// root, so readers copy what they keep. The word names the expected reply in the error.
JsonObject *
root_object (JsonNode *root, const char *word, GError **error)
{
  if (root == nullptr || !JSON_NODE_HOLDS_OBJECT (root))
    {
      _oxli_client_set_shape_error (error, word);
      return nullptr;
    }
  return json_node_get_object (root);
}

// The result is the version text, to be freed with g_free. A reply without the SYSTEM object is an
// error, while a SYSTEM object without a VERSION still counts as a server and gives "unknown".
gpointer
read_heartbeat (OxliClient *client, JsonNode *root, gpointer parse_data, GError **error)
{
  JsonObject *object = root_object (root, "heartbeat", error);
  if (object == nullptr)
    return nullptr;

  // Any web server may answer this path with some JSON object, so the SYSTEM member is what tells
  // a matching server from another one.
  JsonNode *system = json_object_get_member (object, "SYSTEM");
  if (system == nullptr || !JSON_NODE_HOLDS_OBJECT (system))
    {
      g_set_error_literal (error, OXLI_ERROR, OXLI_ERROR_BAD_RESPONSE,
                           "This address answered, but it does not look like a Oxli server");
      return nullptr;
    }
  return g_strdup (oxli_json_get_string (json_node_get_object (system), "VERSION", "unknown"));
}

// A user object without a name gives an empty string and not an error, so null from the finish
// function means failure alone.
gpointer
read_user (OxliClient *client, JsonNode *root, gpointer parse_data, GError **error)
{
  JsonObject *object = root_object (root, "user", error);
  if (object == nullptr)
    return nullptr;
  return g_strdup (oxli_json_get_string (object, "username", ""));
}

/* How one element of a listed reply becomes an object. */
struct ListReader
{
  // Names the list in the error when the reply is not an array.
  const char *word;
  // Returns a new reference, or null with the error set; null makes read_elements give up the
  // whole list.
  gpointer (*make) (JsonObject *object, GError **error);
};

// The make functions give the typed constructors the one signature that ListReader holds. A cast
// of the constructors themselves would call them through a wrong function type, and the asset
// constructor needs its kind filled in as well.
gpointer
make_platform (JsonObject *object, GError **error)
{
  return oxli_platform_new_from_json (object, error);
}

gpointer
make_rom (JsonObject *object, GError **error)
{
  return oxli_rom_new_from_json (object, error);
}

gpointer
make_collection (JsonObject *object, GError **error)
{
  return oxli_collection_new_from_json (object, error);
}

gpointer
make_save (JsonObject *object, GError **error)
{
  return oxli_asset_new_from_json (OXLI_ASSET_SAVE, object, error);
}

gpointer
make_state (JsonObject *object, GError **error)
{
  return oxli_asset_new_from_json (OXLI_ASSET_STATE, object, error);
}

// A pointer to one of these travels with the request as parse_data and is read after the starting
// function has returned. They therefore need static storage; a ListReader on the stack would be
// gone by then.
constexpr ListReader PLATFORM_LIST = { "platform list", make_platform };
constexpr ListReader COLLECTION_LIST = { "collection list", make_collection };
constexpr ListReader SAVE_LIST = { "asset list", make_save };
constexpr ListReader STATE_LIST = { "asset list", make_state };
constexpr ListReader ROM_ITEMS = { "ROM list", make_rom };

// Every kind other than OXLI_ASSET_STATE is read as a save.
const ListReader *
asset_list_reader (OxliAssetKind kind)
{
  return kind == OXLI_ASSET_STATE ? &STATE_LIST : &SAVE_LIST;
}

/* Every object element through the reader; the first element that fails
 * fails the whole list. */
GPtrArray *
read_elements (JsonArray *array, const ListReader *reader, GError **error)
{
  // The array owns one reference to each item, so the early return below also releases the items
  // made so far.
  g_autoptr (GPtrArray) items = g_ptr_array_new_with_free_func (g_object_unref);
  guint length = json_array_get_length (array);
  for (guint i = 0; i < length; i++)
    {
      // An element that is not an object, such as a null or a number, is passed over without an
      // error. The result can thus be shorter than the JSON array: [{...}, null, {...}] gives two
      // items.
      JsonNode *element = json_array_get_element (array, i);
      if (!JSON_NODE_HOLDS_OBJECT (element))
        continue;
      gpointer item = reader->make (json_node_get_object (element), error);
      if (item == nullptr)
        return nullptr;
      g_ptr_array_add (items, item);
    }
  return static_cast<GPtrArray *> (g_steal_pointer (&items));
}

// Expects a bare array at the root, with parse_data pointing to the ListReader for its elements.
// Replies that wrap their elements in an object need a reader of their own, as read_page shows.
gpointer
read_list (OxliClient *client, JsonNode *root, gpointer parse_data, GError **error)
{
  auto *reader = static_cast<const ListReader *> (parse_data);
  if (root == nullptr || !JSON_NODE_HOLDS_ARRAY (root))
    {
      _oxli_client_set_shape_error (error, reader->word);
      return nullptr;
    }
  return read_elements (json_node_get_array (root), reader, error);
}

gpointer
read_collection (OxliClient *client, JsonNode *root, gpointer parse_data, GError **error)
{
  JsonObject *object = root_object (root, "collection", error);
  return object != nullptr ? oxli_collection_new_from_json (object, error) : nullptr;
}

// Reads a count and brings it into the range of guint32 before the cast, which would otherwise
// wrap: -5 becomes 0 and 5000000000 becomes 4294967295.
guint32
page_count (JsonObject *object, const char *member, gint64 fallback)
{
  gint64 value = oxli_json_get_int (object, member, fallback);
  return static_cast<guint32> (CLAMP (value, 0, static_cast<gint64> (G_MAXUINT32)));
}

// Reads one page of games, an object whose "items" array holds them and whose counts stand beside
// it. The OxliPage takes over the array of games and is freed with oxli_page_free.
gpointer
read_page (OxliClient *client, JsonNode *root, gpointer parse_data, GError **error)
{
  JsonObject *object = root_object (root, "ROM list", error);
  if (object == nullptr)
    return nullptr;

  JsonNode *items = json_object_get_member (object, "items");
  if (items == nullptr || !JSON_NODE_HOLDS_ARRAY (items))
    {
      g_set_error_literal (error, OXLI_ERROR, OXLI_ERROR_BAD_RESPONSE, "The ROM list has no items");
      return nullptr;
    }
  GPtrArray *roms = read_elements (json_node_get_array (items), &ROM_ITEMS, error);
  if (roms == nullptr)
    return nullptr;

  // Allocated only after the elements are read, so no failure path has a page to free.
  auto *page = g_new0 (OxliPage, 1);
  page->items = roms;
  // Without a total the number of games read stands in for it. A lone page of 500 then reports 500
  // in all, and the full listing ends after it instead of asking on without an end in sight.
  page->total = page_count (object, "total", roms->len);
  page->limit = page_count (object, "limit", roms->len);
  page->offset = page_count (object, "offset", 0);
  return page;
}

// Gives an owned copy, or null for a missing member, since g_strdup passes null through.
char *
string_or_null (JsonObject *object, const char *member)
{
  return g_strdup (oxli_json_get_string (object, member, nullptr));
}

} // namespace

// Builds the negotiation from the root of the reply, and is also what read_negotiation calls. Both
// checks on the shape come before the first allocation; past them nothing fails as a whole, and
// single entries that cannot be used are left out.
OxliNegotiation *
oxli_negotiation_new_from_json (JsonNode *node, GError **error)
{
  if (node == nullptr || !JSON_NODE_HOLDS_OBJECT (node))
    {
      g_set_error_literal (error, OXLI_ERROR, OXLI_ERROR_BAD_RESPONSE,
                           "The sync negotiation response is not an object");
      return nullptr;
    }
  JsonObject *object = json_node_get_object (node);

  JsonNode *operations = json_object_get_member (object, "operations");
  if (operations == nullptr || !JSON_NODE_HOLDS_ARRAY (operations))
    {
      g_set_error_literal (error, OXLI_ERROR, OXLI_ERROR_BAD_RESPONSE,
                           "The sync negotiation response has no operations");
      return nullptr;
    }

  auto *negotiation = g_new0 (OxliNegotiation, 1);
  // The -1 stands for a missing session. upload_path and oxli_client_download_asset_async turn ids
  // of 0 or below into null, so it can be handed on to them as it is.
  negotiation->session_id = oxli_json_get_int (object, "session_id", -1);
  negotiation->operations
      = g_ptr_array_new_with_free_func (OXLI_DESTROY (oxli_sync_operation_free));

  JsonArray *array = json_node_get_array (operations);
  guint length = json_array_get_length (array);
  for (guint i = 0; i < length; i++)
    {
      JsonNode *element = json_array_get_element (array, i);
      if (!JSON_NODE_HOLDS_OBJECT (element))
        continue;
      JsonObject *entry = json_node_get_object (element);

      const char *action_name = oxli_json_get_string (entry, "action", nullptr);
      // Stays -1 while no known action matches, which works because the enum values searched are
      // not negative.
      int action = -1;
      // Finds the enum value by comparing the name with the text of each action. This relies on
      // the actions being consecutive, with UPLOAD first and NO_OP last; an action added outside
      // that range would be taken for unknown. g_strcmp0 accepts the null of an entry without an
      // action.
      for (int a = OXLI_SYNC_ACTION_UPLOAD; a <= OXLI_SYNC_ACTION_NO_OP; a++)
        if (g_strcmp0 (action_name, oxli_sync_action_to_string (static_cast<OxliSyncAction> (a)))
            == 0)
          action = a;
      // One action this client does not know must not spoil the rest of the plan, so the entry is
      // skipped and only a debug message tells of it. The number of operations can therefore be
      // lower than the number the server sent.
      if (action < 0)
        {
          g_debug ("Ignoring unknown sync action %s", action_name ? action_name : "(null)");
          continue;
        }

      auto *operation = g_new0 (OxliSyncOperation, 1);
      operation->action = static_cast<OxliSyncAction> (action);
      // Ids that the entry lacks become -1, so that they cannot be mistaken for an id of 0.
      operation->rom_id = oxli_json_get_int (entry, "rom_id", -1);
      operation->save_id = oxli_json_get_int (entry, "save_id", -1);
      operation->file_name = string_or_null (entry, "file_name");
      operation->slot = string_or_null (entry, "slot");
      operation->emulator = string_or_null (entry, "emulator");
      operation->reason = string_or_null (entry, "reason");
      operation->server_updated_at = oxli_json_get_datetime (entry, "server_updated_at");
      const char *hash = oxli_json_get_string (entry, "server_content_hash", nullptr);
      // Hex digits may come in either case; a hash sent as "AB12" is stored as "ab12", so plain
      // string comparison works against lower-case hashes. A missing hash stays null, which
      // g_ascii_strdown does not accept.
      operation->server_content_hash = hash != nullptr ? g_ascii_strdown (hash, -1) : nullptr;
      g_ptr_array_add (negotiation->operations, operation);
    }

  return negotiation;
}

namespace
{

gpointer
read_negotiation (OxliClient *client, JsonNode *root, gpointer parse_data, GError **error)
{
  return oxli_negotiation_new_from_json (root, error);
}

gpointer
read_recommendations (OxliClient *client, JsonNode *root, gpointer parse_data, GError **error)
{
  return oxli_server_recommendations_parse (root, error);
}

} // namespace

/* Helpers for the starting operations */

namespace
{

// Starts a request without a JSON body or a form, the two nulls after the path. The path often
// belongs to the caller's g_autofree variable and is gone once the caller returns. result_free has
// to match what parse returns.
void
get (OxliClient *self, const char *path, OxliParseFunc parse, gpointer parse_data,
     GDestroyNotify result_free, OxliTaskTag tag, GCancellable *cancellable,
     GAsyncReadyCallback callback, gpointer user_data)
{
  _oxli_client_request_async (self, SOUP_METHOD_GET, path, nullptr, nullptr, parse, parse_data,
                              result_free, tag, cancellable, callback, user_data);
}

// The cast drops const only to fit the gpointer parameter; read_list casts back to a const pointer
// and does not write through it. The result is an array that owns its items.
void
get_list (OxliClient *self, const char *path, const ListReader *reader, OxliTaskTag tag,
          GCancellable *cancellable, GAsyncReadyCallback callback, gpointer user_data)
{
  get (self, path, read_list, const_cast<ListReader *> (reader), OXLI_DESTROY (g_ptr_array_unref),
       tag, cancellable, callback, user_data);
}

// The tag must be the one the starting function used, as it ties the result to that operation.
GPtrArray *
finish_array (OxliClient *self, GAsyncResult *result, OxliTaskTag tag, GError **error)
{
  return static_cast<GPtrArray *> (_oxli_client_request_finish (self, result, tag, error));
}

// Success is any non-null result, so the operation behind it has to deliver a non-null pointer, as
// read_success does.
gboolean
finish_boolean (OxliClient *self, GAsyncResult *result, OxliTaskTag tag, GError **error)
{
  return _oxli_client_request_finish (self, result, tag, error) != nullptr;
}

} // namespace

/* Heartbeat, user, platforms */

void
oxli_client_heartbeat_async (OxliClient *self, GCancellable *cancellable,
                             GAsyncReadyCallback callback, gpointer user_data)
{
  // A failed check returns before a request is started, so the callback does not run in that case.
  // The same holds for the other starting functions that open with such checks.
  g_return_if_fail (OXLI_IS_CLIENT (self));
  get (self, "/api/heartbeat", read_heartbeat, nullptr, g_free,
       OXLI_TASK_TAG (oxli_client_heartbeat_async), cancellable, callback, user_data);
}

char *
oxli_client_heartbeat_finish (OxliClient *self, GAsyncResult *result, GError **error)
{
  return static_cast<char *> (_oxli_client_request_finish (
      self, result, OXLI_TASK_TAG (oxli_client_heartbeat_async), error));
}

void
oxli_client_get_username_async (OxliClient *self, GCancellable *cancellable,
                                GAsyncReadyCallback callback, gpointer user_data)
{
  g_return_if_fail (OXLI_IS_CLIENT (self));
  get (self, "/api/users/me", read_user, nullptr, g_free,
       OXLI_TASK_TAG (oxli_client_get_username_async), cancellable, callback, user_data);
}

char *
oxli_client_get_username_finish (OxliClient *self, GAsyncResult *result, GError **error)
{
  return static_cast<char *> (_oxli_client_request_finish (
      self, result, OXLI_TASK_TAG (oxli_client_get_username_async), error));
}

void
oxli_client_list_platforms_async (OxliClient *self, GCancellable *cancellable,
                                  GAsyncReadyCallback callback, gpointer user_data)
{
  g_return_if_fail (OXLI_IS_CLIENT (self));
  get_list (self, "/api/platforms", &PLATFORM_LIST,
            OXLI_TASK_TAG (oxli_client_list_platforms_async), cancellable, callback, user_data);
}

GPtrArray *
oxli_client_list_platforms_finish (OxliClient *self, GAsyncResult *result, GError **error)
{
  return finish_array (self, result, OXLI_TASK_TAG (oxli_client_list_platforms_async), error);
}

/* Games */

namespace
{

// Builds the query for one page of games. A platform id of 0 or below and an empty search text
// become null values instead of "0" or "". The order is part of every request because an offset
// has a meaning only within one fixed order; without it, pages could overlap or leave gaps.
char *
roms_page_path (gint64 platform_id, const char *search, guint offset, guint limit)
{
  g_autofree char *platform = platform_id > 0 ? id_text (platform_id) : nullptr;
  g_autofree char *offset_text = g_strdup_printf ("%u", offset);
  // A limit of 0 becomes 1 and a limit of 5000 becomes 1000. The returned page can thus hold fewer
  // games than the caller asked for.
  g_autofree char *limit_text = g_strdup_printf ("%u", CLAMP (limit, 1u, 1000u));
  return oxli_build_path ("/api/roms", "platform_ids", platform, "search_term",
                          search != nullptr && *search != '\0' ? search : nullptr, "offset",
                          offset_text, "limit", limit_text, "order_by", "name", "order_dir", "asc",
                          nullptr);
}

} // namespace

// Callers that page by themselves should move on by the number of items received, since the limit
// may have been clamped and the server may send less.
void
oxli_client_list_roms_async (OxliClient *self, gint64 platform_id, const char *search, guint offset,
                             guint limit, GCancellable *cancellable, GAsyncReadyCallback callback,
                             gpointer user_data)
{
  g_return_if_fail (OXLI_IS_CLIENT (self));

  g_autofree char *path = roms_page_path (platform_id, search, offset, limit);
  get (self, path, read_page, nullptr, OXLI_DESTROY (oxli_page_free),
       OXLI_TASK_TAG (oxli_client_list_roms_async), cancellable, callback, user_data);
}

OxliPage *
oxli_client_list_roms_finish (OxliClient *self, GAsyncResult *result, GError **error)
{
  return static_cast<OxliPage *> (_oxli_client_request_finish (
      self, result, OXLI_TASK_TAG (oxli_client_list_roms_async), error));
}

namespace
{

/* One page of the listing of all games. The next page is asked for as
 * soon as this one's body is in, while it is parsed on a worker, so that
 * the connection does not stand idle; still one request at a time. A page
 * asked for ahead whose offset the collected count does not confirm is
 * dropped and asked for again. */
struct AllRomsPage
{
  // A counted reference: the listing and its task data stay alive as long as any of its pages
  // does, dropped ones included.
  GTask *task; /* the listing's */
  // Where the page was asked to start. all_roms_drain compares it with the number of games
  // collected before it accepts the page as the next one.
  guint offset;
  // The page's own, so that one page can be given up without cancelling the caller's cancellable.
  GCancellable *cancellable;
  // Connection to the caller's cancellable, which passes a cancel on to this page. It is 0 if the
  // caller gave none or had already cancelled.
  gulong cancel_handler;
  bool arrived;   /* the body is in */
  bool completed; /* parsed, or failed */
  // No longer in the queue and of no more use to the listing. The completion callback then only
  // frees the page.
  bool dropped;
  // Set on success, while error is set on failure; both are null until completed is true.
  OxliPage *page;
  GError *error;
};

// State of one full listing, owned by its GTask. It is made with new and released with delete,
// because std::deque needs its constructor and destructor; g_new0 and g_free would not run them.
struct AllRomsData
{
  // The games in the order of their pages. Its length is also the offset at which the next page
  // must start.
  GPtrArray *roms;
  GHashTable *seen; /* ids already collected */
  gint64 total;     /* -1 until a page told */
  // Pages asked for and not yet taken, in the order of their offsets. Several can wait here when
  // bodies come in faster than they are parsed.
  std::deque<AllRomsPage *> pages;
  // Set once the result is on its way, after which no page is asked for or taken.
  bool finished;
};

// The handler is disconnected first, because it uses the page's cancellable, and
// g_cancellable_disconnect waits for a handler that is running in another thread. The task goes
// last: the caller's cancellable is reached through it, and this may be its last reference.
void
all_roms_page_free (AllRomsPage *page)
{
  if (page->cancel_handler != 0)
    g_cancellable_disconnect (g_task_get_cancellable (page->task), page->cancel_handler);
  g_clear_object (&page->cancellable);
  g_clear_pointer (&page->page, oxli_page_free);
  g_clear_error (&page->error);
  g_clear_object (&page->task);
  g_free (page);
}

/* A dropped page is freed by whichever comes last: its completion or the
 * drop. */
void
all_roms_drop (AllRomsPage *page)
{
  // Set before the cancel, so that callbacks that follow from it already see the page as dropped.
  // After this call the caller must not touch the page, which may be freed.
  page->dropped = true;
  if (page->completed)
    all_roms_page_free (page);
  else
    g_cancellable_cancel (page->cancellable);
}

// Runs when the last reference to the task goes. A queued page holds such a reference, so the
// queue has to be empty by now, which the assertion checks. The array of games is already null if
// it was handed out as the result.
void
all_roms_data_free (gpointer data)
{
  auto *all = static_cast<AllRomsData *> (data);
  g_clear_pointer (&all->roms, g_ptr_array_unref);
  g_clear_pointer (&all->seen, g_hash_table_unref);
  g_assert (all->pages.empty ());
  delete all;
}

void all_roms_request (GTask *task, guint offset);

// Asks for the page after the last queued one, if that one's body is in and the total says there
// is more. With a total of 1200, the page at 500 leads to one at 1000, and the page at 1000 to
// none, since 1500 is past the end. The second page is not asked for this way, because the total
// is unknown until the first page has been parsed.
void
all_roms_ask_ahead (GTask *task)
{
  auto *all = static_cast<AllRomsData *> (g_task_get_task_data (task));
  if (all->finished || all->pages.empty () || all->total < 0)
    return;
  AllRomsPage *last = all->pages.back ();
  if (last->arrived && last->offset + PAGE_SIZE < static_cast<guint64> (all->total))
    all_roms_request (task, last->offset + PAGE_SIZE);
}

// Called when a page's body is in, before its games are available, so it may use the page's offset
// but not its contents. A dropped page must not start further requests.
void
all_roms_arrived (gpointer data)
{
  auto *page = static_cast<AllRomsPage *> (data);
  page->arrived = true;
  if (!page->dropped)
    all_roms_ask_ahead (page->task);
}

// Ends the listing with the error, which it takes over, or with the collected games if the error
// is null. The games gathered before an error are not returned. The caller must hold a reference
// to the task, because dropping the pages lets go of theirs.
void
all_roms_finish (GTask *task, GError *error)
{
  auto *all = static_cast<AllRomsData *> (g_task_get_task_data (task));
  // Comes before the pages are dropped and the result is returned, so that whatever runs as a
  // consequence finds the listing closed.
  all->finished = true;
  while (!all->pages.empty ())
    {
      all_roms_drop (all->pages.front ());
      all->pages.pop_front ();
    }
  if (error != nullptr)
    g_task_return_error (task, error);
  else
    g_task_return_pointer (task, g_steal_pointer (&all->roms), OXLI_DESTROY (g_ptr_array_unref));
}

/* Takes the pages in order, as they complete. */
void
all_roms_drain (GTask *task)
{
  // A later page that completes first waits until the pages before it are done, as only the front
  // of the queue is looked at. This keeps the games in the server's order.
  auto *all = static_cast<AllRomsData *> (g_task_get_task_data (task));
  while (!all->finished && !all->pages.empty () && all->pages.front ()->completed)
    {
      AllRomsPage *done = all->pages.front ();
      all->pages.pop_front ();
      if (done->page == nullptr)
        {
          // Taken out of the page first, since freeing the page would clear the error too.
          GError *error = g_steal_pointer (&done->error);
          all_roms_page_free (done);
          all_roms_finish (task, error);
          return;
        }

      /* A server that ignores the offset sends the same games again; only
       * new games count, and a page without any ends the listing. */
      OxliPage *page = done->page;
      guint added = 0;
      for (guint i = 0; i < page->items->len; i++)
        {
          auto *rom = OXLI_ROM (g_ptr_array_index (page->items, i));
          gint64 id = oxli_rom_get_id (rom);
          // The lookup may use the address of the local variable, but the table keeps the pointer
          // it is given, so a new id needs a key on the heap. The table frees it with g_free.
          if (g_hash_table_contains (all->seen, &id))
            continue;
          auto *key = g_new (gint64, 1);
          *key = id;
          g_hash_table_add (all->seen, key);
          // The page drops its own references when it is freed below, so the listing takes one
          // more.
          g_ptr_array_add (all->roms, g_object_ref (rom));
          added++;
        }
      // Read anew from each page, so that the listing follows a library that grows or shrinks
      // meanwhile. It has to be read before the next line frees the page.
      all->total = page->total;
      all_roms_page_free (done);

      // Without the test for new games, a server that keeps sending the same page would be asked
      // forever, as the count would never reach the total.
      if (added == 0 || all->roms->len >= static_cast<guint64> (all->total))
        {
          all_roms_finish (task, nullptr);
          return;
        }
      // The next page starts at the number of games collected, not at the last offset plus
      // PAGE_SIZE. If the pages at 0 and 500 gave 998 different games, the page asked for ahead at
      // 1000 does not fit; it is dropped and one at 998 is asked for.
      guint next = all->roms->len;
      if (all->pages.empty () || all->pages.front ()->offset != next)
        {
          // The pages behind a misplaced one were counted on from its offset, so they are all
          // dropped with it.
          while (!all->pages.empty ())
            {
              all_roms_drop (all->pages.front ());
              all->pages.pop_front ();
            }
          all_roms_request (task, next);
          return;
        }
      // The page in front is the right one and may have arrived while the total was still an older
      // one, so the new total gets its chance here. If the last page's body is not in yet, nothing
      // happens and all_roms_arrived does it later.
      all_roms_ask_ahead (task);
    }
}

// Completion of one page, whether parsed, failed or cancelled. A dropped page is freed here and
// the listing left alone, so the cancel error of a dropped page does not reach the caller.
void
all_roms_page_done (GObject *source, GAsyncResult *result, gpointer user_data)
{
  auto *page = static_cast<AllRomsPage *> (user_data);
  page->page = oxli_client_list_roms_finish (OXLI_CLIENT (source), result, &page->error);
  page->completed = true;
  if (page->dropped)
    {
      all_roms_page_free (page);
      return;
    }
  // Held for the length of the drain, which frees the page and with it perhaps the last other
  // reference to the task.
  g_autoptr (GTask) task = G_TASK (g_object_ref (page->task));
  all_roms_drain (task);
}

// Queues a page and starts its request. The page belongs to the queue until it is taken or
// dropped. Offsets must be asked for in rising order, because all_roms_ask_ahead goes by the last
// page in the queue.
void
all_roms_request (GTask *task, guint offset)
{
  auto *all = static_cast<AllRomsData *> (g_task_get_task_data (task));
  auto *page = g_new0 (AllRomsPage, 1);
  page->task = G_TASK (g_object_ref (task));
  page->offset = offset;
  page->cancellable = g_cancellable_new ();
  // Passes the caller's cancel on to the page. If the caller has cancelled already,
  // g_cancellable_connect runs the handler at once and returns 0, so all_roms_page_free has
  // nothing to disconnect. No reference is taken for the handler; the page keeps its cancellable
  // until after the disconnect.
  if (GCancellable *outer = g_task_get_cancellable (task))
    page->cancel_handler
        = g_cancellable_connect (outer, G_CALLBACK (+[] (GCancellable *, gpointer inner) {
                                   g_cancellable_cancel (G_CANCELLABLE (inner));
                                 }),
                                 page->cancellable, nullptr);
  // In the queue before the request starts, so that the callbacks find it there.
  all->pages.push_back (page);

  auto *self = OXLI_CLIENT (g_task_get_source_object (task));
  g_autofree char *path = roms_page_path (0, nullptr, offset, PAGE_SIZE);
  // Carries the tag of the single-page call, because all_roms_page_done finishes it with
  // oxli_client_list_roms_finish. The hook all_roms_arrived is what this variant adds over the
  // plain request.
  _oxli_client_request_hooked_async (self, SOUP_METHOD_GET, path, nullptr, nullptr, read_page,
                                     nullptr, OXLI_DESTROY (oxli_page_free), all_roms_arrived, page,
                                     nullptr, OXLI_TASK_TAG (oxli_client_list_roms_async),
                                     page->cancellable, all_roms_page_done, page);
}

} // namespace

// Collects all games into one array, without doubles. The function's own reference to the task
// ends on return; from then on the queued pages keep it alive.
void
oxli_client_list_all_roms_async (OxliClient *self, GCancellable *cancellable,
                                 GAsyncReadyCallback callback, gpointer user_data)
{
  g_return_if_fail (OXLI_IS_CLIENT (self));

  g_autoptr (GTask) task = _oxli_task_new (self, OXLI_TASK_TAG (oxli_client_list_all_roms_async),
                                           cancellable, callback, user_data);

  auto *all = new AllRomsData ();
  all->roms = g_ptr_array_new_with_free_func (g_object_unref);
  all->seen = g_hash_table_new_full (g_int64_hash, g_int64_equal, g_free, nullptr);
  // Unknown, which holds back asking ahead until the first page has been parsed. A 0 would mean an
  // empty library.
  all->total = -1;
  g_task_set_task_data (task, all, all_roms_data_free);

  all_roms_request (task, 0);
}

GPtrArray *
oxli_client_list_all_roms_finish (OxliClient *self, GAsyncResult *result, GError **error)
{
  return finish_array (self, result, OXLI_TASK_TAG (oxli_client_list_all_roms_async), error);
}

void
oxli_client_download_rom_async (OxliClient *self, OxliRom *rom, GFile *destination,
                                OxliProgressFunc progress, gpointer progress_data,
                                GCancellable *cancellable, GAsyncReadyCallback callback,
                                gpointer user_data)
{
  g_return_if_fail (OXLI_IS_CLIENT (self));
  g_return_if_fail (OXLI_IS_ROM (rom));
  g_return_if_fail (G_IS_FILE (destination));

  /* The file name is one path segment: a '/' in it is encoded too. */
  g_autofree char *name = g_uri_escape_string (oxli_rom_get_fs_name (rom), nullptr, FALSE);
  // The name is escaped beforehand and then only inserted as text, so any '%' it holds is not
  // taken as a format.
  g_autofree char *path = g_strdup_printf ("/api/roms/%" G_GINT64_FORMAT "/content/%s?purpose=play",
                                           oxli_rom_get_id (rom), name);
  _oxli_client_start_download (self, path, destination, progress, progress_data,
                               OXLI_TASK_TAG (oxli_client_download_rom_async), cancellable,
                               callback, user_data);
}

gboolean
oxli_client_download_rom_finish (OxliClient *self, GAsyncResult *result, GError **error)
{
  return finish_boolean (self, result, OXLI_TASK_TAG (oxli_client_download_rom_async), error);
}

// The limit is kept between 1 and 50: 0 asks for 1 and 80 asks for 50.
void
oxli_client_list_recommendations_async (OxliClient *self, guint limit, GCancellable *cancellable,
                                        GAsyncReadyCallback callback, gpointer user_data)
{
  g_return_if_fail (OXLI_IS_CLIENT (self));

  g_autofree char *limit_text = g_strdup_printf ("%u", CLAMP (limit, 1u, 50u));
  g_autofree char *path = oxli_build_path ("/api/recommendations", "limit", limit_text, nullptr);
  get (self, path, read_recommendations, nullptr, OXLI_DESTROY (g_ptr_array_unref),
       OXLI_TASK_TAG (oxli_client_list_recommendations_async), cancellable, callback, user_data);
}

GPtrArray *
oxli_client_list_recommendations_finish (OxliClient *self, GAsyncResult *result, GError **error)
{
  return finish_array (self, result, OXLI_TASK_TAG (oxli_client_list_recommendations_async), error);
}

void
oxli_client_mark_played_async (OxliClient *self, gint64 rom_id, GCancellable *cancellable,
                               GAsyncReadyCallback callback, gpointer user_data)
{
  g_return_if_fail (OXLI_IS_CLIENT (self));

  g_autofree char *path
      = g_strdup_printf ("/api/roms/%" G_GINT64_FORMAT "/props?update_last_played=true", rom_id);
  // The change itself is in the query; the body is an empty JSON object, "{}".
  g_autoptr (JsonNode) body = json_node_new (JSON_NODE_OBJECT);
  json_node_take_object (body, json_object_new ());
  _oxli_client_request_async (self, SOUP_METHOD_PUT, path, body, nullptr, read_success, nullptr,
                              nullptr, OXLI_TASK_TAG (oxli_client_mark_played_async), cancellable,
                              callback, user_data);
}

gboolean
oxli_client_mark_played_finish (OxliClient *self, GAsyncResult *result, GError **error)
{
  return finish_boolean (self, result, OXLI_TASK_TAG (oxli_client_mark_played_async), error);
}

/* Saves and states */

void
oxli_client_list_assets_async (OxliClient *self, OxliAssetKind kind, gint64 rom_id,
                               GCancellable *cancellable, GAsyncReadyCallback callback,
                               gpointer user_data)
{
  g_return_if_fail (OXLI_IS_CLIENT (self));

  g_autofree char *base = g_strconcat ("/api/", oxli_asset_kind_to_collection (kind), nullptr);
  // An id of 0 or below means no particular game and is passed on as null.
  g_autofree char *rom = rom_id > 0 ? id_text (rom_id) : nullptr;
  g_autofree char *path = oxli_build_path (base, "rom_id", rom, nullptr);
  get_list (self, path, asset_list_reader (kind), OXLI_TASK_TAG (oxli_client_list_assets_async),
            cancellable, callback, user_data);
}

GPtrArray *
oxli_client_list_assets_finish (OxliClient *self, GAsyncResult *result, GError **error)
{
  return finish_array (self, result, OXLI_TASK_TAG (oxli_client_list_assets_async), error);
}

// Asks for the saves of several games in one request. The parameter is repeated for each id: 3 and
// 7 give "/api/saves?rom_ids=3&rom_ids=7". With no ids the path has no query at all, so it names
// no game to restrict the list to.
void
oxli_client_list_saves_for_roms_async (OxliClient *self, const gint64 *rom_ids, guint n_rom_ids,
                                       GCancellable *cancellable, GAsyncReadyCallback callback,
                                       gpointer user_data)
{
  g_return_if_fail (OXLI_IS_CLIENT (self));
  g_return_if_fail (rom_ids != nullptr || n_rom_ids == 0);

  GString *path = g_string_new ("/api/saves");
  for (guint i = 0; i < n_rom_ids; i++)
    g_string_append_printf (path, "%srom_ids=%" G_GINT64_FORMAT, i == 0 ? "?" : "&", rom_ids[i]);
  // FALSE hands over the text and frees only the GString around it, so the text is owned here.
  g_autofree char *text = g_string_free (path, FALSE);

  get_list (self, text, &SAVE_LIST, OXLI_TASK_TAG (oxli_client_list_saves_for_roms_async),
            cancellable, callback, user_data);
}

GPtrArray *
oxli_client_list_saves_for_roms_finish (OxliClient *self, GAsyncResult *result, GError **error)
{
  return finish_array (self, result, OXLI_TASK_TAG (oxli_client_list_saves_for_roms_async), error);
}

namespace
{

// Path and query for a new asset, shared by the uploads from a file and from memory. A state
// carries only the game, emulator and device; slot, session, content hash and overwrite are sent
// for saves alone, and are dropped for a state even if the options set them.
char *
upload_path (OxliAssetKind kind, gint64 rom_id, const OxliUploadOptions *options)
{
  // Stands in for null options: no texts, no session and no overwrite. A save uploaded without
  // options still says "overwrite=false".
  static const OxliUploadOptions no_options = {};
  const OxliUploadOptions *o = options != nullptr ? options : &no_options;

  g_autofree char *base = g_strconcat ("/api/", oxli_asset_kind_to_collection (kind), nullptr);
  g_autofree char *rom = id_text (rom_id);
  g_autofree char *path = nullptr;
  if (kind == OXLI_ASSET_STATE)
    path = oxli_build_path (base, "rom_id", rom, "emulator", o->emulator, "device_id", o->device_id,
                            nullptr);
  else
    {
      g_autofree char *session = o->session_id > 0 ? id_text (o->session_id) : nullptr;
      path = oxli_build_path (base, "rom_id", rom, "slot", o->slot, "emulator", o->emulator,
                              "device_id", o->device_id, "session_id", session, "content_hash",
                              o->content_hash, "overwrite", o->overwrite ? "true" : "false",
                              nullptr);
    }
  return g_steal_pointer (&path);
}

} // namespace

void
oxli_client_upload_asset_async (OxliClient *self, OxliAssetKind kind, gint64 rom_id, GFile *file,
                                const OxliUploadOptions *options, GCancellable *cancellable,
                                GAsyncReadyCallback callback, gpointer user_data)
{
  g_return_if_fail (OXLI_IS_CLIENT (self));
  g_return_if_fail (G_IS_FILE (file));

  g_autofree char *path = upload_path (kind, rom_id, options);
  _oxli_client_start_upload (self, SOUP_METHOD_POST, path, kind, file, nullptr, nullptr, options,
                             OXLI_TASK_TAG (oxli_client_upload_asset_async), cancellable, callback,
                             user_data);
}

// The same upload with the contents in memory and a name given separately, as there is no file to
// take one from. It uses the tag of oxli_client_upload_asset_async, so
// oxli_client_upload_asset_finish serves both. Wrong arguments abort here instead of returning, so
// callers must check them first.
void
_oxli_client_upload_asset_bytes_async (OxliClient *self, OxliAssetKind kind, gint64 rom_id,
                                       const char *name, GBytes *bytes,
                                       const OxliUploadOptions *options, GCancellable *cancellable,
                                       GAsyncReadyCallback callback, gpointer user_data)
{
  g_assert (OXLI_IS_CLIENT (self));
  g_assert (name != nullptr && bytes != nullptr);

  g_autofree char *path = upload_path (kind, rom_id, options);
  _oxli_client_start_upload (self, SOUP_METHOD_POST, path, kind, nullptr, bytes, name, options,
                             OXLI_TASK_TAG (oxli_client_upload_asset_async), cancellable, callback,
                             user_data);
}

OxliAsset *
oxli_client_upload_asset_finish (OxliClient *self, GAsyncResult *result, GError **error)
{
  return static_cast<OxliAsset *> (_oxli_client_request_finish (
      self, result, OXLI_TASK_TAG (oxli_client_upload_asset_async), error));
}

// Replaces the contents of an existing asset, so the path holds the asset's id and not the game's.
// From the options only the device and, unless it is a state, the content hash go into the query;
// slot, session and overwrite do not.
void
oxli_client_update_asset_async (OxliClient *self, OxliAssetKind kind, gint64 asset_id, GFile *file,
                                const OxliUploadOptions *options, GCancellable *cancellable,
                                GAsyncReadyCallback callback, gpointer user_data)
{
  g_return_if_fail (OXLI_IS_CLIENT (self));
  g_return_if_fail (G_IS_FILE (file));

  const char *device_id = options != nullptr ? options->device_id : nullptr;
  const char *content_hash
      = options != nullptr && kind != OXLI_ASSET_STATE ? options->content_hash : nullptr;
  g_autofree char *base = g_strdup_printf ("/api/%s/%" G_GINT64_FORMAT,
                                           oxli_asset_kind_to_collection (kind), asset_id);
  g_autofree char *path
      = oxli_build_path (base, "device_id", device_id, "content_hash", content_hash, nullptr);

  _oxli_client_start_upload (self, SOUP_METHOD_PUT, path, kind, file, nullptr, nullptr, options,
                             OXLI_TASK_TAG (oxli_client_update_asset_async), cancellable, callback,
                             user_data);
}

OxliAsset *
oxli_client_update_asset_finish (OxliClient *self, GAsyncResult *result, GError **error)
{
  return static_cast<OxliAsset *> (_oxli_client_request_finish (
      self, result, OXLI_TASK_TAG (oxli_client_update_asset_async), error));
}

// For a state, device_id and session_id have no effect, as its path has no query. For a save, a
// session_id of 0 or below means no session.
void
oxli_client_download_asset_async (OxliClient *self, OxliAssetKind kind, gint64 asset_id,
                                  GFile *destination, const char *device_id, gint64 session_id,
                                  GCancellable *cancellable, GAsyncReadyCallback callback,
                                  gpointer user_data)
{
  g_return_if_fail (OXLI_IS_CLIENT (self));
  g_return_if_fail (G_IS_FILE (destination));

  g_autofree char *base = g_strdup_printf ("/api/%s/%" G_GINT64_FORMAT "/content",
                                           oxli_asset_kind_to_collection (kind), asset_id);
  g_autofree char *session = session_id > 0 ? id_text (session_id) : nullptr;
  // The path for a state is copied so that both branches give a string of its own to free; using
  // base itself would free it twice.
  g_autofree char *path
      = kind == OXLI_ASSET_STATE
            ? g_strdup (base)
            : oxli_build_path (base, "device_id", device_id, "session_id", session, nullptr);

  _oxli_client_start_download (self, path, destination, nullptr, nullptr,
                               OXLI_TASK_TAG (oxli_client_download_asset_async), cancellable,
                               callback, user_data);
}

gboolean
oxli_client_download_asset_finish (OxliClient *self, GAsyncResult *result, GError **error)
{
  return finish_boolean (self, result, OXLI_TASK_TAG (oxli_client_download_asset_async), error);
}

/* Sync sessions */

void
oxli_client_negotiate_async (OxliClient *self, JsonNode *payload, GCancellable *cancellable,
                             GAsyncReadyCallback callback, gpointer user_data)
{
  g_return_if_fail (OXLI_IS_CLIENT (self));
  g_return_if_fail (payload != nullptr);

  _oxli_client_request_async (self, SOUP_METHOD_POST, "/api/sync/negotiate", payload, nullptr,
                              read_negotiation, nullptr, OXLI_DESTROY (oxli_negotiation_free),
                              OXLI_TASK_TAG (oxli_client_negotiate_async), cancellable, callback,
                              user_data);
}

OxliNegotiation *
oxli_client_negotiate_finish (OxliClient *self, GAsyncResult *result, GError **error)
{
  return static_cast<OxliNegotiation *> (_oxli_client_request_finish (
      self, result, OXLI_TASK_TAG (oxli_client_negotiate_async), error));
}

// Reports how many operations of a session worked and how many did not, for example
// {"operations_completed":3,"operations_failed":1}. The session is the one from the negotiation.
void
oxli_client_complete_session_async (OxliClient *self, gint64 session_id, guint completed,
                                    guint failed, GCancellable *cancellable,
                                    GAsyncReadyCallback callback, gpointer user_data)
{
  g_return_if_fail (OXLI_IS_CLIENT (self));

  g_autoptr (JsonBuilder) builder = json_builder_new ();
  json_builder_begin_object (builder);
  json_builder_set_member_name (builder, "operations_completed");
  json_builder_add_int_value (builder, completed);
  json_builder_set_member_name (builder, "operations_failed");
  json_builder_add_int_value (builder, failed);
  json_builder_end_object (builder);
  // The root is returned with ownership, so it is released here, apart from the builder.
  g_autoptr (JsonNode) body = json_builder_get_root (builder);

  g_autofree char *path
      = g_strdup_printf ("/api/sync/sessions/%" G_GINT64_FORMAT "/complete", session_id);
  _oxli_client_request_async (self, SOUP_METHOD_POST, path, body, nullptr, read_success, nullptr,
                              nullptr, OXLI_TASK_TAG (oxli_client_complete_session_async),
                              cancellable, callback, user_data);
}

gboolean
oxli_client_complete_session_finish (OxliClient *self, GAsyncResult *result, GError **error)
{
  return finish_boolean (self, result, OXLI_TASK_TAG (oxli_client_complete_session_async), error);
}

/* Collections */

void
oxli_client_list_collections_async (OxliClient *self, GCancellable *cancellable,
                                    GAsyncReadyCallback callback, gpointer user_data)
{
  g_return_if_fail (OXLI_IS_CLIENT (self));
  get_list (self, "/api/collections", &COLLECTION_LIST,
            OXLI_TASK_TAG (oxli_client_list_collections_async), cancellable, callback, user_data);
}

GPtrArray *
oxli_client_list_collections_finish (OxliClient *self, GAsyncResult *result, GError **error)
{
  return finish_array (self, result, OXLI_TASK_TAG (oxli_client_list_collections_async), error);
}

void
oxli_client_list_smart_collections_async (OxliClient *self, GCancellable *cancellable,
                                          GAsyncReadyCallback callback, gpointer user_data)
{
  g_return_if_fail (OXLI_IS_CLIENT (self));
  get_list (self, "/api/collections/smart", &COLLECTION_LIST,
            OXLI_TASK_TAG (oxli_client_list_smart_collections_async), cancellable, callback,
            user_data);
}

GPtrArray *
oxli_client_list_smart_collections_finish (OxliClient *self, GAsyncResult *result, GError **error)
{
  return finish_array (self, result, OXLI_TASK_TAG (oxli_client_list_smart_collections_async),
                       error);
}

namespace
{

// Common to creating and updating, since both are answered with the collection itself. The callers
// release the form as soon as this returns.
void
send_collection_form (OxliClient *self, const char *method, const char *path, SoupMultipart *form,
                      OxliTaskTag tag, GCancellable *cancellable, GAsyncReadyCallback callback,
                      gpointer user_data)
{
  _oxli_client_request_async (self, method, path, nullptr, form, read_collection, nullptr,
                              g_object_unref, tag, cancellable, callback, user_data);
}

} // namespace

// A new collection is always asked for as not public. The flags go into the query, the texts into
// the form. A missing description is sent as an empty text, whereas an update leaves it out.
void
oxli_client_create_collection_async (OxliClient *self, const char *name, const char *description,
                                     gboolean is_favorite, GCancellable *cancellable,
                                     GAsyncReadyCallback callback, gpointer user_data)
{
  g_return_if_fail (OXLI_IS_CLIENT (self));
  g_return_if_fail (name != nullptr);

  g_autofree char *path = oxli_build_path ("/api/collections", "is_public", "false", "is_favorite",
                                           is_favorite ? "true" : "false", nullptr);
  g_autoptr (SoupMultipart) form = soup_multipart_new (SOUP_FORM_MIME_TYPE_MULTIPART);
  soup_multipart_append_form_string (form, "name", name);
  soup_multipart_append_form_string (form, "description", description ? description : "");

  send_collection_form (self, SOUP_METHOD_POST, path, form,
                        OXLI_TASK_TAG (oxli_client_create_collection_async), cancellable, callback,
                        user_data);
}

OxliCollection *
oxli_client_create_collection_finish (OxliClient *self, GAsyncResult *result, GError **error)
{
  return static_cast<OxliCollection *> (_oxli_client_request_finish (
      self, result, OXLI_TASK_TAG (oxli_client_create_collection_async), error));
}

// Sends the complete list of games each time, while a null name or description is left out of the
// form. To add one game, the caller therefore has to pass the present ids along with the new one.
void
oxli_client_update_collection_async (OxliClient *self, gint64 collection_id, const char *name,
                                     const char *description, const gint64 *rom_ids,
                                     guint n_rom_ids, GCancellable *cancellable,
                                     GAsyncReadyCallback callback, gpointer user_data)
{
  g_return_if_fail (OXLI_IS_CLIENT (self));
  g_return_if_fail (rom_ids != nullptr || n_rom_ids == 0);

  // Writes the ids as a JSON array in a text field: 4 and 9 give "[4,9]", and no ids give "[]".
  GString *ids = g_string_new ("[");
  for (guint i = 0; i < n_rom_ids; i++)
    g_string_append_printf (ids, "%s%" G_GINT64_FORMAT, i == 0 ? "" : ",", rom_ids[i]);
  g_string_append_c (ids, ']');
  g_autofree char *ids_text = g_string_free (ids, FALSE);

  g_autoptr (SoupMultipart) form = soup_multipart_new (SOUP_FORM_MIME_TYPE_MULTIPART);
  soup_multipart_append_form_string (form, "rom_ids", ids_text);
  if (name != nullptr)
    soup_multipart_append_form_string (form, "name", name);
  if (description != nullptr)
    soup_multipart_append_form_string (form, "description", description);

  g_autofree char *path = g_strdup_printf ("/api/collections/%" G_GINT64_FORMAT, collection_id);
  send_collection_form (self, SOUP_METHOD_PUT, path, form,
                        OXLI_TASK_TAG (oxli_client_update_collection_async), cancellable, callback,
                        user_data);
}

OxliCollection *
oxli_client_update_collection_finish (OxliClient *self, GAsyncResult *result, GError **error)
{
  return static_cast<OxliCollection *> (_oxli_client_request_finish (
      self, result, OXLI_TASK_TAG (oxli_client_update_collection_async), error));
}

// The reply's content does not matter, so any reply the request helper accepts gives TRUE from the
// finish function.
void
oxli_client_delete_collection_async (OxliClient *self, gint64 collection_id,
                                     GCancellable *cancellable, GAsyncReadyCallback callback,
                                     gpointer user_data)
{
  g_return_if_fail (OXLI_IS_CLIENT (self));

  g_autofree char *path = g_strdup_printf ("/api/collections/%" G_GINT64_FORMAT, collection_id);
  _oxli_client_request_async (self, SOUP_METHOD_DELETE, path, nullptr, nullptr, read_success,
                              nullptr, nullptr, OXLI_TASK_TAG (oxli_client_delete_collection_async),
                              cancellable, callback, user_data);
}

gboolean
oxli_client_delete_collection_finish (OxliClient *self, GAsyncResult *result, GError **error)
{
  return finish_boolean (self, result, OXLI_TASK_TAG (oxli_client_delete_collection_async), error);
}

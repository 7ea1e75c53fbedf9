/*
 * Runs a small HTTP server with libsoup that answers a game-library JSON API from state held in
 * memory. Once its headers are in, a request passes check_body_size; when its body has arrived,
 * handle_request refuses it, holds it back or passes it to answer, which records it and lets route
 * pick the reply. Platforms, games and collections are kept as JSON nodes, saves and states as
 * MockAsset records, and the public functions change that same state directly, so the next reply
 * shows the change. There are no locks: the owner must keep the GLib main context running, as
 * mock_wait_for does, for requests to be served. mock_oxli_new must come first, and platforms go
 * in before their games so that names and counts are filled in.
 */
#include "mock-oxli-private.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace
{

constexpr gint64 kClockStart = 1767225600; /* 2026-01-01T00:00:00Z */
// Applies to POST on /api/saves and /api/states; kBodyLimit covers all other requests. body_limit
// makes the choice.
constexpr goffset kUploadBodyLimit = 256 * 1048576;
constexpr goffset kBodyLimit = 8 * 1048576;
constexpr goffset kAssetFileLimit = 16 * 1048576;
constexpr const char kPlaceholderImage[] = "PNGDATA";
// These two keys attach per-request data to the message object itself, so the byte counter and the
// flag disappear together with the message.
constexpr const char kBodyBytesKey[] = "mock-oxli-body-bytes";
constexpr const char kTooLargeKey[] = "mock-oxli-too-large";

/* A game-list request that MOCK_OXLI_SLOW_LIBRARY_MS holds back. */
struct Delayed
{
  // Borrowed. mock_oxli_free releases the waiting entries before it frees self, so the timer does
  // not see a dead pointer.
  MockOxli *self;
  // Holds a reference of its own, given up in delayed_free.
  SoupServerMessage *msg;
  // Path and query are copies, because the answer is produced after the request handler has
  // returned.
  char *path;
  char *query;
  // The timer's source id, or 0 once it has fired, which tells delayed_free that there is no timer
  // left to remove.
  guint source;
  gulong disconnected_id;
  gboolean gone;
};

// Takes over the caller's reference to the object. To wrap an object that is still stored
// elsewhere, take an extra reference first, as reply_collection does.
JsonNode *
object_node (JsonObject *object)
{
  JsonNode *node = json_node_new (JSON_NODE_OBJECT);
  json_node_take_object (node, object);
  return node;
}

JsonNode *
array_node (JsonArray *array)
{
  JsonNode *node = json_node_new (JSON_NODE_ARRAY);
  json_node_take_array (node, array);
  return node;
}

// A member that is missing, null, a string or out of range gives the fallback. A fractional number
// is cut towards zero, so 3.7 reads as 3.
gint64
member_int (JsonObject *object, const char *member, gint64 fallback)
{
  gint64 value = fallback;
  return mock_json_int (json_object_get_member (object, member), &value) ? value : fallback;
}

// Scans from the front and returns the first match, so with duplicate ids the earliest entry wins.
// The object is borrowed from its node, and index is left untouched when nothing matches.
JsonObject *
find_by_id (GPtrArray *nodes, gint64 id, guint *index = nullptr)
{
  for (guint i = 0; i < nodes->len; i++)
    {
      auto *node = static_cast<JsonNode *> (g_ptr_array_index (nodes, i));
      JsonObject *object = json_node_get_object (node);
      if (member_int (object, "id", -1) == id)
        {
          if (index)
            *index = i;
          return object;
        }
    }
  return NULL;
}

// Formats UTC to the second, for example 1767225660 as "2026-01-01T00:01:00Z". The caller frees
// the string.
char *
format_stamp (gint64 unix_seconds)
{
  g_autoptr (GDateTime) time = g_date_time_new_from_unix_utc (unix_seconds);
  return g_date_time_format (time, "%Y-%m-%dT%H:%M:%SZ");
}

/* "a, b,,c" -> ["a", "b", "c"]; NULL gives []. */
JsonArray *
split_list (const char *text)
{
  JsonArray *array = json_array_new ();
  if (text == NULL)
    return array;
  g_auto (GStrv) items = g_strsplit (text, ",", -1);
  for (char **item = items; *item; item++)
    {
      // Trims inside the existing buffer, so the vector can still be freed as usual. A piece that
      // was all spaces becomes empty and is dropped by the test below.
      g_strstrip (*item);
      if (**item)
        json_array_add_string_element (array, *item);
    }
  return array;
}

// Cuts at the last dot: "a.tar.gz" gives "a.tar", and a name without a dot is copied whole. The
// caller frees the result.
char *
strip_extension (const char *file_name)
{
  const char *dot = strrchr (file_name, '.');
  return dot ? g_strndup (file_name, dot - file_name) : g_strdup (file_name);
}

/* An id in a path: one or more decimal digits that fit. */
bool
read_path_id (std::string_view path, std::string_view prefix, gint64 *id, std::string_view *rest)
{
  if (!path.starts_with (prefix))
    return false;
  path.remove_prefix (prefix.size ());
  size_t digits = 0;
  while (digits < path.size () && g_ascii_isdigit (path[digits]))
    digits++;
  // Eighteen digits are at most 999999999999999999, which fits a signed 64-bit integer, so the
  // conversion cannot overflow. Leading zeros count towards the eighteen. The digits are copied
  // into a std::string because a string_view has no terminator for g_ascii_strtoll to stop at.
  if (digits == 0 || digits > 18)
    return false;
  *id = g_ascii_strtoll (std::string (path.substr (0, digits)).c_str (), NULL, 10);
  *rest = path.substr (digits);
  return true;
}

gboolean
same_secret (const char *given, const char *expected)
{
  size_t length = strlen (expected);
  // Equal lengths are a precondition of the loop below, which reads both strings up to the same
  // index.
  if (strlen (given) != length)
    return FALSE;
  /* No early exit, so the time taken says nothing about the token. */
  unsigned char difference = 0;
  // XOR gives 0 for equal bytes and OR keeps every bit ever set, so one differing byte is enough
  // to leave difference non-zero to the end.
  for (size_t i = 0; i < length; i++)
    difference |= static_cast<unsigned char> (given[i] ^ expected[i]);
  return difference == 0;
}

// The scheme is matched with its exact case and a single space, and all that follows must equal
// the token. A missing header counts as a wrong one.
gboolean
token_ok (MockOxli *self, SoupServerMessage *msg)
{
  SoupMessageHeaders *headers = soup_server_message_get_request_headers (msg);
  const char *header = soup_message_headers_get_one (headers, "Authorization");
  if (header == NULL || !g_str_has_prefix (header, "Bearer "))
    return FALSE;
  return same_secret (header + strlen ("Bearer "), self->token);
}

JsonObject *
find_rom (MockOxli *self, gint64 id)
{
  return find_by_id (self->roms, id);
}

JsonObject *
find_collection (MockOxli *self, gint64 id, guint *index = nullptr)
{
  return find_by_id (self->collections, id, index);
}

// Compares names exactly, case included, over ordinary and smart collections alike, so a smart
// collection also blocks its name for create_collection. The first match is returned, borrowed.
JsonObject *
find_collection_named (MockOxli *self, const char *name)
{
  for (guint i = 0; i < self->collections->len; i++)
    {
      auto *node = static_cast<JsonNode *> (g_ptr_array_index (self->collections, i));
      JsonObject *object = json_node_get_object (node);
      if (g_strcmp0 (mock_json_string (object, "name"), name) == 0)
        return object;
    }
  return NULL;
}

// Replaces the whole list and writes rom_count with it. Change membership through this function,
// or the two members drift apart. The ids may be NULL when n_ids is 0.
void
set_rom_ids (JsonObject *collection, const gint64 *ids, gsize n_ids)
{
  JsonArray *array = json_array_new ();
  for (gsize i = 0; i < n_ids; i++)
    json_array_add_int_element (array, ids[i]);
  json_object_set_array_member (collection, "rom_ids", array);
  json_object_set_int_member (collection, "rom_count", n_ids);
}

// Takes the next shared id and moves the mock clock on by one step. It does not look for an
// existing collection of the same name; create_collection does that before calling. The id is
// returned instead of a pointer, so callers look the object up again.
gint64
add_collection (MockOxli *self, const char *name, gboolean favorite, gboolean smart,
                const gint64 *rom_ids, gsize n_rom_ids)
{
  gint64 id = self->next_id++;
  g_autofree char *stamp = format_stamp (mock_oxli_new_stamp (self));
  JsonObject *object = json_object_new ();
  json_object_set_int_member (object, "id", id);
  json_object_set_string_member (object, "name", name);
  json_object_set_string_member (object, "description", "");
  // Starts empty, as rom_count does below; set_rom_ids puts in the real values of both near the
  // end.
  json_object_set_array_member (object, "rom_ids", json_array_new ());
  json_object_set_null_member (object, "path_cover_large");
  json_object_set_array_member (object, "path_covers_large", json_array_new ());
  json_object_set_boolean_member (object, "is_public", FALSE);
  json_object_set_boolean_member (object, "is_favorite", favorite);
  json_object_set_boolean_member (object, "is_virtual", FALSE);
  json_object_set_boolean_member (object, "is_smart", smart);
  json_object_set_int_member (object, "user_id", 1);
  json_object_set_string_member (object, "owner_username", MOCK_OXLI_USERNAME);
  json_object_set_string_member (object, "created_at", stamp);
  json_object_set_string_member (object, "updated_at", stamp);
  json_object_set_int_member (object, "rom_count", 0);
  // These two members exist on smart collections alone; ordinary ones leave them out instead of
  // sending null.
  if (smart)
    {
      json_object_set_object_member (object, "filter_criteria", json_object_new ());
      json_object_set_string_member (object, "filter_summary", "");
    }
  set_rom_ids (object, rom_ids, n_rom_ids);
  g_ptr_array_add (self->collections, object_node (object));
  return id;
}

// Builds a new rom_user each time, so whatever the game held there before is replaced as a whole,
// not merged.
void
set_rom_user (JsonObject *rom, gint64 unix_seconds)
{
  gint64 id = member_int (rom, "id", -1);
  g_autofree char *stamp = format_stamp (unix_seconds);
  JsonObject *user = json_object_new ();
  json_object_set_int_member (user, "id", id);
  json_object_set_int_member (user, "user_id", 1);
  json_object_set_int_member (user, "rom_id", id);
  json_object_set_string_member (user, "last_played", stamp);
  json_object_set_object_member (rom, "rom_user", user);
}

// Returns the game's existing metadatum, or attaches an empty one when the member is missing or
// not an object. The game owns the result, so the caller must not release it.
JsonObject *
rom_metadatum (JsonObject *rom)
{
  JsonNode *node = json_object_get_member (rom, "metadatum");
  if (node && JSON_NODE_HOLDS_OBJECT (node))
    return json_node_get_object (node);
  JsonObject *metadatum = json_object_new ();
  json_object_set_object_member (rom, "metadatum", metadatum);
  return metadatum;
}

// Free function of both the saves and the states array, so removing an entry from either releases
// everything it holds. updated_at may be NULL, which is why it goes through g_clear_pointer, while
// content must be set.
void
asset_free (gpointer data)
{
  auto *asset = static_cast<MockAsset *> (data);
  g_free (asset->slot);
  g_free (asset->file_name);
  g_free (asset->emulator);
  g_bytes_unref (asset->content);
  g_free (asset->hash);
  g_clear_pointer (&asset->updated_at, g_date_time_unref);
  g_free (asset);
}

// Turns raw bytes into a C string in the one buffer inside self, so the result lasts until the
// next call that uses the buffer. Longer content is cut to leave room for the terminator, and a
// zero byte in the content ends the string early for the reader.
const char *
copy_to_text_buffer (MockOxli *self, GBytes *bytes)
{
  gsize size = 0;
  const void *data = g_bytes_get_data (bytes, &size);
  size = MIN (size, sizeof self->text_buffer - 1);
  if (size > 0)
    memcpy (self->text_buffer, data, size);
  self->text_buffer[size] = '\0';
  return self->text_buffer;
}

/* Replies. */

void
reply_detail (const MockRequest *request, guint status, const char *detail)
{
  mock_reply_error (request->msg, status, detail);
}

void
reply_object (const MockRequest *request, guint status, JsonObject *object)
{
  mock_reply_json (request->msg, status, object_node (object));
}

// Does no range check: from + count must not exceed nodes->len. reply_rom_page clamps both values
// first, and the platform route passes the full length.
JsonArray *
copy_nodes (GPtrArray *nodes, guint from, guint count)
{
  JsonArray *array = json_array_sized_new (count);
  for (guint i = from; i < from + count; i++)
    {
      /* Shallow: the copy shares the object, which is only read. */
      auto *node = static_cast<JsonNode *> (g_ptr_array_index (nodes, i));
      // The array takes ownership of the node it is given, so adding the stored node itself would
      // leave it with two owners and one reference.
      json_array_add_element (array, json_node_copy (node));
    }
  return array;
}

/* Cover files: the path (already percent-decoded once by the HTTP server)
 * must stay inside the asset folder, links included, and name a regular file
 * of a sensible size. */

bool
is_unsafe_asset_path (std::string_view rest)
{
  // Matches two dots anywhere, not just as a whole part, so a name such as "a..b.png" is turned
  // down as well.
  if (rest.find ("..") != std::string_view::npos)
    return true;
  size_t start = 0;
  while (true)
    {
      // Checks one part between slashes per round. "7/cover/big.png" has three good parts, while
      // "", "a//b" and "a/" each contain an empty part and "./a" a single dot.
      size_t slash = rest.find ('/', start);
      // When no slash is left, npos is passed on as the length, which makes substr run to the end.
      size_t length = slash == std::string_view::npos ? slash : slash - start;
      std::string_view part = rest.substr (start, length);
      if (part.empty () || part == ".")
        return true;
      if (slash == std::string_view::npos)
        return false;
      start = slash + 1;
    }
}

// Returns the file's bytes, owned by the caller, or NULL when the file is missing, lies outside
// the folder, is not a regular file or is too big. serve_asset answers each of these with the same
// 404.
GBytes *
read_asset_file (const char *folder, std::string_view rest)
{
  g_autofree char *base = realpath (folder, NULL);
  if (base == NULL)
    return NULL;
  std::string wanted = std::string (base) + "/" + std::string (rest);
  // Resolves symbolic links, so the prefix test below judges where the file really lies and not
  // how the request spelled it. It also fails for a file that does not exist.
  g_autofree char *real = realpath (wanted.c_str (), NULL);
  if (real == NULL)
    return NULL;
  // The closing slash matters: with the base "/srv/art", a bare prefix test would also accept
  // "/srv/artwork/x.png". The root folder already ends in a slash, and a second one would match no
  // resolved path.
  std::string inside = g_str_equal (base, "/") ? std::string ("/") : std::string (base) + "/";
  if (!g_str_has_prefix (real, inside.c_str ()))
    return NULL;

  /* O_NONBLOCK so a FIFO cannot hold the server up; it is refused below. */
  int fd = open (real, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0)
    return NULL;
  struct stat info;
  // Asks the open descriptor and not the path, so type and size belong to the very file that is
  // read next, even if the path has been replaced meanwhile.
  if (fstat (fd, &info) != 0 || !S_ISREG (info.st_mode) || info.st_size > kAssetFileLimit)
    {
      close (fd);
      return NULL;
    }
  gsize size = info.st_size;
  // g_malloc returns NULL for zero bytes; asking for at least one gives an empty file a real
  // buffer too.
  auto *data = static_cast<char *> (g_malloc (MAX (size, 1)));
  gsize done = 0;
  // read may deliver less than asked for, so it is repeated from where it stopped, and an
  // interrupted call is simply retried. End of file or an error ends the loop, and the length
  // handed on is done, the bytes really read, not the size from fstat.
  while (done < size)
    {
      ssize_t n = read (fd, data + done, size - done);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        break;
      done += n;
    }
  close (fd);
  return g_bytes_new_take (data, done);
}

// Without an asset folder, or for a path that is_unsafe_asset_path turns down, the reply is the
// placeholder with status 200. A 404 means that a folder is set and the path is well formed, but
// no file could be read. The content type is image/png whatever the file holds.
void
serve_asset (MockOxli *self, const MockRequest *request)
{
  // Relies on route having matched the "/assets/" prefix; substr throws when the start lies beyond
  // the end of the string.
  std::string_view rest = std::string_view (request->path).substr (strlen ("/assets/"));
  if (self->asset_dir == NULL || is_unsafe_asset_path (rest))
    {
      g_autoptr (GBytes) placeholder
          = g_bytes_new_static (kPlaceholderImage, strlen (kPlaceholderImage));
      mock_reply_bytes (request->msg, "image/png", placeholder);
      return;
    }
  g_autoptr (GBytes) bytes = read_asset_file (self->asset_dir, rest);
  if (bytes == NULL)
    {
      reply_detail (request, SOUP_STATUS_NOT_FOUND, "Not found");
      return;
    }
  mock_reply_bytes (request->msg, "image/png", bytes);
}

/* Routes. */

void
reply_heartbeat (MockOxli *self, const MockRequest *request)
{
  JsonObject *reply = json_object_new ();
  // Both forms are sent with status 200. With heartbeat_ok off the SYSTEM member is missing, so a
  // client can tell the difference from the body alone.
  if (self->heartbeat_ok)
    {
      JsonObject *system = json_object_new ();
      json_object_set_string_member (system, "VERSION", "4.9.2");
      json_object_set_boolean_member (system, "SHOW_SETUP_WIZARD", FALSE);
      json_object_set_object_member (reply, "SYSTEM", system);
    }
  else
    json_object_set_string_member (reply, "status", "ok");
  reply_object (request, SOUP_STATUS_OK, reply);
}

// Keeps no session: every call gives the same codes, and the poll counter used by
// reply_device_token is not reset here.
void
reply_device_init (const MockRequest *request)
{
  JsonObject *reply = json_object_new ();
  json_object_set_string_member (reply, "device_code", MOCK_OXLI_DEVICE_CODE);
  json_object_set_string_member (reply, "user_code", MOCK_OXLI_USER_CODE);
  json_object_set_string_member (reply, "verification_path", "/pair/device");
  json_object_set_string_member (reply, "verification_path_complete",
                                 "/pair/device?user_code=" MOCK_OXLI_USER_CODE);
  json_object_set_int_member (reply, "expires_in", 600);
  json_object_set_int_member (reply, "interval", 1);
  reply_object (request, SOUP_STATUS_CREATED, reply);
}

// Plays the waiting phase of device pairing. A denial takes precedence and does not count as a
// poll. With approve_after at 2, the first two polls are told to wait and the third receives the
// token.
void
reply_device_token (MockOxli *self, const MockRequest *request)
{
  if (self->deny)
    {
      reply_detail (request, SOUP_STATUS_BAD_REQUEST, "access_denied");
      return;
    }
  // The decision uses the count from before this poll. The counter stops at its maximum, because
  // wrapping round to 0 would turn an approved pairing back into a pending one.
  guint32 seen = self->polls;
  if (self->polls < G_MAXUINT32)
    self->polls++;
  if (seen < self->approve_after)
    {
      reply_detail (request, SOUP_STATUS_BAD_REQUEST, "authorization_pending");
      return;
    }
  JsonObject *reply = json_object_new ();
  json_object_set_int_member (reply, "id", 7);
  json_object_set_string_member (reply, "access_token", self->token);
  json_object_set_string_member (reply, "device_id", MOCK_OXLI_DEVICE_ID);
  json_object_set_array_member (reply, "scopes", json_array_new ());
  json_object_set_null_member (reply, "expires_at");
  reply_object (request, SOUP_STATUS_OK, reply);
}

// An empty body, broken JSON, a body that is not an object and a missing or wrong code all end in
// the same 404. A correct code is not used up, so it can be exchanged again.
void
reply_pair_exchange (MockOxli *self, const MockRequest *request)
{
  g_autoptr (JsonNode) body = mock_parse_json_body (request->msg);
  // The code points into body, which therefore has to stay alive until the comparison below is
  // done.
  const char *code = body && JSON_NODE_HOLDS_OBJECT (body)
                         ? mock_json_string (json_node_get_object (body), "code")
                         : NULL;
  if (code == NULL || !same_secret (code, self->pairing_code))
    {
      reply_detail (request, SOUP_STATUS_NOT_FOUND, "Unknown or expired code");
      return;
    }
  JsonObject *reply = json_object_new ();
  json_object_set_int_member (reply, "id", 3);
  json_object_set_string_member (reply, "name", "x");
  json_object_set_string_member (reply, "raw_token", self->token);
  json_object_set_null_member (reply, "device_id");
  reply_object (request, SOUP_STATUS_OK, reply);
}

// Parses as 64 bits and then clamps, so 5000000000 becomes 4294967295 instead of wrapping to a
// small number. Text that is not a plain unsigned number, such as "-1", "12x" or nothing, gives
// the fallback.
guint32
uint32_param (const MockRequest *request, const char *key, guint32 fallback)
{
  const char *text = mock_request_param (request, key);
  guint64 value = 0;
  if (text == NULL || !g_ascii_string_to_unsigned (text, 10, 0, G_MAXUINT64, &value, NULL))
    return fallback;
  return static_cast<guint32> (MIN (value, G_MAXUINT32));
}

void
reply_rom_page (MockOxli *self, const MockRequest *request)
{
  guint32 offset = uint32_param (request, "offset", 0);
  guint32 limit = uint32_param (request, "limit", 50);
  guint total = self->roms->len;
  // Clamping offset before limit keeps total - from from going below zero and the range inside the
  // array. With 10 games, offset 8 and limit 50 give 2 items, and offset 20 gives an empty page.
  guint from = MIN (offset, total);
  guint count = MIN (static_cast<guint> (limit), total - from);
  JsonObject *reply = json_object_new ();
  json_object_set_array_member (reply, "items", copy_nodes (self->roms, from, count));
  json_object_set_int_member (reply, "total", total);
  // Limit and offset are echoed as read from the request, not as clamped, so the number of items
  // can be smaller than the limit reported.
  json_object_set_int_member (reply, "limit", limit);
  json_object_set_int_member (reply, "offset", offset);
  reply_object (request, SOUP_STATUS_OK, reply);
}

// Lists saves or states, depending on the array passed in. rom_ids may be repeated to name several
// games, rom_id names one, and an asset has to pass whichever filters are present. Without either,
// everything is listed.
void
reply_asset_list (const MockRequest *request, GPtrArray *assets)
{
  gint64 rom_id = mock_request_int_param (request, "rom_id", 0);
  g_autoptr (GHashTable) wanted = NULL;
  // Reads the raw query, because the parsed table keeps one value per key: "rom_ids=3&rom_ids=5"
  // would come out of it as 5 alone.
  if (request->query && strstr (request->query, "rom_ids="))
    {
      wanted = g_hash_table_new_full (g_int64_hash, g_int64_equal, g_free, NULL);
      g_auto (GStrv) params = g_strsplit (request->query, "&", -1);
      for (char **param = params; *param; param++)
        if (g_str_has_prefix (*param, "rom_ids="))
          {
            // The table stores pointers and hashes the number behind them, so each id needs memory
            // of its own, which the table frees.
            gint64 *id = g_new (gint64, 1);
            *id = g_ascii_strtoll (*param + strlen ("rom_ids="), NULL, 10);
            g_hash_table_add (wanted, id);
          }
    }
  JsonArray *list = json_array_new ();
  for (guint i = 0; i < assets->len; i++)
    {
      auto *asset = static_cast<MockAsset *> (g_ptr_array_index (assets, i));
      if (wanted && !g_hash_table_contains (wanted, &asset->rom_id))
        continue;
      // A rom_id that is absent, zero, negative or not a number does not filter at all.
      if (rom_id >= 1 && asset->rom_id != rom_id)
        continue;
      json_array_add_element (list, mock_asset_to_json (asset));
    }
  mock_reply_json (request->msg, SOUP_STATUS_OK, array_node (list));
}

// Ordinary and smart collections share one array, and this picks out one kind in stored order.
void
reply_collection_list (MockOxli *self, const MockRequest *request, gboolean smart)
{
  JsonArray *list = json_array_new ();
  for (guint i = 0; i < self->collections->len; i++)
    {
      auto *node = static_cast<JsonNode *> (g_ptr_array_index (self->collections, i));
      JsonNode *flag = json_object_get_member (json_node_get_object (node), "is_smart");
      // A collection without the flag counts as ordinary. The left side is a plain true or false,
      // so smart must be exactly TRUE or FALSE for the comparison to work.
      if ((flag && json_node_get_boolean (flag)) == smart)
        json_array_add_element (list, json_node_copy (node));
    }
  mock_reply_json (request->msg, SOUP_STATUS_OK, array_node (list));
}

// The extra reference is needed because the reply consumes one. Without it, sending the reply
// would release the object that self->collections still holds.
void
reply_collection (const MockRequest *request, JsonObject *collection)
{
  mock_reply_json (request->msg, SOUP_STATUS_OK, object_node (json_object_ref (collection)));
}

// Name and description come from the multipart form, is_favorite from the query string. Both
// checks come before add_collection, so a refused request uses up no id and no clock step.
void
create_collection (MockOxli *self, const MockRequest *request)
{
  // NULL when the body is not a multipart form. The lookups below accept that and return NULL, so
  // such a request ends as "name is required".
  g_autoptr (SoupMultipart) form = mock_read_multipart (request->msg);
  g_autofree char *name = mock_multipart_text (form, "name");
  g_autofree char *description = mock_multipart_text (form, "description");
  if (name == NULL || *name == '\0')
    {
      reply_detail (request, 422, "name is required");
      return;
    }
  if (find_collection_named (self, name))
    {
      reply_detail (request, SOUP_STATUS_CONFLICT, "Collection already exists");
      return;
    }
  gboolean favorite = g_strcmp0 (mock_request_param (request, "is_favorite"), "true") == 0;
  gint64 id = add_collection (self, name, favorite, FALSE, NULL, 0);
  JsonObject *collection = find_collection (self, id);
  // add_collection sets an empty description, so the one from the form is written afterwards.
  json_object_set_string_member (collection, "description", description ? description : "");
  reply_collection (request, collection);
}

// All checks come before the first write, so a refused update leaves the collection as it was.
// rom_ids is required and replaces the whole list, while a name or description missing from the
// form keeps its old value.
void
update_collection (MockOxli *self, const MockRequest *request, gint64 id)
{
  JsonObject *collection = find_collection (self, id);
  if (collection == NULL)
    {
      reply_detail (request, SOUP_STATUS_NOT_FOUND, "Collection not found");
      return;
    }
  g_autoptr (SoupMultipart) form = mock_read_multipart (request->msg);
  g_autofree char *rom_ids = mock_multipart_text (form, "rom_ids");
  g_autofree char *name = mock_multipart_text (form, "name");
  g_autofree char *description = mock_multipart_text (form, "description");

  // The list arrives as JSON text inside a form field, for example "[3,5]". The -1 says that the
  // text is terminated.
  g_autoptr (JsonNode) list = rom_ids ? mock_parse_json (rom_ids, -1) : NULL;
  if (list == NULL || !JSON_NODE_HOLDS_ARRAY (list))
    {
      reply_detail (request, SOUP_STATUS_BAD_REQUEST,
                    "Invalid list for rom_ids field in update collection");
      return;
    }
  // Sending the collection's own current name is not a conflict; a match counts against the
  // request when it is a different object.
  JsonObject *other = name ? find_collection_named (self, name) : NULL;
  if (other && other != collection)
    {
      reply_detail (request, SOUP_STATUS_CONFLICT, "Collection already exists");
      return;
    }

  /* Repeats are dropped; the first occurrence keeps its place. */
  std::vector<gint64> members;
  // Tracks which ids were taken while the vector keeps their order, since the set itself has none.
  // For [5, 3, 5] the result is 5, 3.
  std::unordered_set<gint64> seen;
  JsonArray *array = json_node_get_array (list);
  for (guint i = 0; i < json_array_get_length (array); i++)
    {
      JsonNode *element = json_array_get_element (array, i);
      // Elements that are not whole numbers, such as "7", 2.5 or null, are skipped without failing
      // the request.
      if (!JSON_NODE_HOLDS_VALUE (element) || json_node_get_value_type (element) != G_TYPE_INT64)
        continue;
      gint64 member = json_node_get_int (element);
      if (seen.insert (member).second)
        members.push_back (member);
    }

  set_rom_ids (collection, members.data (), members.size ());
  if (name)
    json_object_set_string_member (collection, "name", name);
  if (description)
    json_object_set_string_member (collection, "description", description);
  reply_collection (request, collection);
}

void
delete_collection (MockOxli *self, const MockRequest *request, gint64 id)
{
  guint index = 0;
  if (find_collection (self, id, &index) == NULL)
    {
      reply_detail (request, SOUP_STATUS_NOT_FOUND, "Collection not found");
      return;
    }
  // Frees the node through the array's free function and closes the gap, so the others keep their
  // order in listings. Any pointer to the removed object is invalid from here on.
  g_ptr_array_remove_index (self->collections, index);
  // Success is reported with a body of JSON null, not with an empty one.
  mock_reply_json (request->msg, SOUP_STATUS_OK, json_node_new (JSON_NODE_NULL));
}

// The time is written when update_last_played is exactly "true"; otherwise the call just reports
// the current rom_user. Every write moves the mock clock on, so the game played last has the
// latest time.
void
mark_played (MockOxli *self, const MockRequest *request, gint64 id)
{
  JsonObject *rom = find_rom (self, id);
  if (rom == NULL)
    {
      reply_detail (request, SOUP_STATUS_NOT_FOUND, "ROM not found");
      return;
    }
  if (g_strcmp0 (mock_request_param (request, "update_last_played"), "true") == 0)
    set_rom_user (rom, mock_oxli_new_stamp (self));
  // NULL for a game that has not been played, which is answered with an empty object.
  JsonNode *user = json_object_get_member (rom, "rom_user");
  mock_reply_json (request->msg, SOUP_STATUS_OK,
                   user ? json_node_copy (user) : object_node (json_object_new ()));
}

// Looks in rom_content and not in the list of games, so a listed game gives 404 until
// mock_oxli_set_rom_content has been called for its id. The file name at the end of the path is
// not checked.
void
send_rom_content (MockOxli *self, const MockRequest *request, gint64 id)
{
  auto *content = static_cast<GBytes *> (g_hash_table_lookup (self->rom_content, &id));
  if (content == NULL)
    {
      reply_detail (request, SOUP_STATUS_NOT_FOUND, "ROM has no file to download");
      return;
    }
  mock_reply_bytes (request->msg, "application/octet-stream", content);
}

// Tries the routes from top to bottom and the first match answers, so the order carries meaning:
// open routes, then the token check, then fixed paths, then paths with an id. Where the method is
// not tested, any method gets the same reply.
void
route (MockOxli *self, const MockRequest *request)
{
  // The views, and later rest, point into the request's own strings and must not outlive this
  // call.
  std::string_view path = request->path;
  std::string_view method = request->method;
  std::string_view rest;
  gint64 id = 0;

  // The routes down to the assets answer without a token: a client obtains its token through some
  // of them and so cannot send one yet.
  if (path == "/api/heartbeat")
    return reply_heartbeat (self, request);
  if (path == "/api/auth/device/init")
    return reply_device_init (request);
  if (path == "/api/auth/device/token")
    return reply_device_token (self, request);
  if (path == "/api/client-tokens/exchange")
    return reply_pair_exchange (self, request);
  if (path.starts_with ("/assets/"))
    return serve_asset (self, request);

  // Everything below this line needs the token. A new route that should require it has to be added
  // after this point.
  if (!token_ok (self, request->msg))
    return reply_detail (request, SOUP_STATUS_UNAUTHORIZED, "Not authenticated");

  if (path == "/api/users/me")
    {
      JsonObject *user = json_object_new ();
      json_object_set_int_member (user, "id", 1);
      json_object_set_string_member (user, "username", MOCK_OXLI_USERNAME);
      return reply_object (request, SOUP_STATUS_OK, user);
    }
  if (path == "/api/platforms")
    return mock_reply_json (request->msg, SOUP_STATUS_OK,
                            array_node (copy_nodes (self->platforms, 0, self->platforms->len)));
  if (path == "/api/roms")
    return reply_rom_page (self, request);
  if (path == "/api/devices" && method == "POST")
    {
      JsonObject *device = json_object_new ();
      json_object_set_string_member (device, "device_id", MOCK_OXLI_DEVICE_ID);
      json_object_set_string_member (device, "name", "test");
      json_object_set_string_member (device, "created_at", "2026-01-01T00:00:00Z");
      return reply_object (request, SOUP_STATUS_CREATED, device);
    }
  if (path == "/api/sync/negotiate")
    return mock_oxli_negotiate (self, request);
  // The session id in the middle is neither read nor checked, so completing succeeds for any
  // session.
  if (path.starts_with ("/api/sync/sessions/") && path.ends_with ("/complete"))
    {
      JsonObject *reply = json_object_new ();
      json_object_set_object_member (reply, "session", json_object_new ());
      json_object_set_null_member (reply, "play_session_ingest");
      return reply_object (request, SOUP_STATUS_OK, reply);
    }
  if (path == "/api/saves")
    return method == "POST" ? mock_oxli_upload_save (self, request)
                            : reply_asset_list (request, self->saves);
  if (path == "/api/states")
    return method == "POST" ? mock_oxli_upload_state (self, request)
                            : reply_asset_list (request, self->states);
  // Has to stand before the collection routes, where its prefix covers the lists, creation and the
  // paths with an id in one test.
  if (path.starts_with ("/api/collections") && self->collections_forbidden)
    return reply_detail (request, SOUP_STATUS_FORBIDDEN, "Forbidden");
  if (path == "/api/collections/smart")
    return reply_collection_list (self, request, TRUE);
  if (path == "/api/collections")
    return method == "POST" ? create_collection (self, request)
                            : reply_collection_list (self, request, FALSE);
  // The empty rest demands that the path ends after the id, so "/api/collections/5/x" falls
  // through to the 404 at the end.
  if ((method == "PUT" || method == "DELETE")
      && read_path_id (path, "/api/collections/", &id, &rest) && rest.empty ())
    return method == "PUT" ? update_collection (self, request, id)
                           : delete_collection (self, request, id);
  // read_path_id fills id and rest even when the comparison of rest then fails, so each route
  // reads them afresh and must not rely on what an earlier line left behind.
  if (method == "PUT" && read_path_id (path, "/api/roms/", &id, &rest) && rest == "/props")
    return mark_played (self, request, id);
  if (read_path_id (path, "/api/roms/", &id, &rest) && rest.starts_with ("/content/"))
    return send_rom_content (self, request, id);
  if (read_path_id (path, "/api/saves/", &id, &rest) && rest == "/content")
    return mock_oxli_send_content (self, request, self->saves, id, TRUE);
  if (read_path_id (path, "/api/states/", &id, &rest) && rest == "/content")
    return mock_oxli_send_content (self, request, self->states, id, FALSE);

  // Also reached by a known path with an unsupported method, such as POST on "/api/collections/5".
  reply_detail (request, SOUP_STATUS_NOT_FOUND, "Not Found");
}

/* Query parameters, decoded; a parameter that does not decode is skipped
 * rather than spoiling the others, and the last of a repeated one wins. */
GHashTable *
parse_query (const char *query)
{
  GHashTable *params = g_hash_table_new_full (g_str_hash, g_str_equal, g_free, g_free);
  g_auto (GStrv) pairs = g_strsplit (query, "&", -1);
  for (char **pair = pairs; *pair; pair++)
    {
      // Splits at the first equals sign, so "a=b=c" gives the key a with the value "b=c". A
      // parameter without one gets an empty value, which differs from an absent parameter.
      char *equals = strchr (*pair, '=');
      g_autofree char *raw_key = g_strndup (*pair, equals ? equals - *pair : strlen (*pair));
      // Gives NULL for a broken escape such as "%zz". A plus sign stays a plus sign and is not
      // turned into a space.
      char *key = g_uri_unescape_string (raw_key, NULL);
      char *value = g_uri_unescape_string (equals ? equals + 1 : "", NULL);
      // The table takes over both strings when they are stored; in the other branch they still
      // belong to this loop and are freed there.
      if (key && value && *key)
        g_hash_table_replace (params, key, value);
      else
        {
          g_free (key);
          g_free (value);
        }
    }
  return params;
}

// Records the request before routing it, so requests that end in 401 or 404 are counted too. One
// held back is recorded when it is answered, not when it arrives, and one refused for its size
// does not get here.
void
answer (MockOxli *self, SoupServerMessage *msg, const char *path, const char *query)
{
  g_autoptr (GHashTable) params = query ? parse_query (query) : NULL;
  MockRequest request = { msg, soup_server_message_get_method (msg), path, query, params };

  // The key is the method and the path without the query, for example "GET /api/roms". An unknown
  // key looks up as NULL, which reads as a count of 0.
  char *key = g_strconcat (request.method, " ", path, NULL);
  guint count = GPOINTER_TO_UINT (g_hash_table_lookup (self->requests, key));
  // Gets a copy of the key, because the requests table below takes over key itself.
  g_hash_table_replace (self->last_query, g_strdup (key),
                        query ? g_strconcat (path, "?", query, NULL) : g_strdup (path));
  g_hash_table_replace (self->requests, key, GUINT_TO_POINTER (count + 1));

  route (self, &request);
}

/* Bodies are bounded before they are read: a refused body is read on and
 * dropped, never kept. */

goffset
body_limit (SoupServerMessage *msg, const char *path)
{
  // Both the method and the exact path must match; a PUT or a longer path under /api/saves gets
  // the smaller limit.
  gboolean upload = g_str_equal (soup_server_message_get_method (msg), "POST")
                    && (g_str_equal (path, "/api/saves") || g_str_equal (path, "/api/states"));
  return upload ? kUploadBodyLimit : kBodyLimit;
}

// Switching accumulation off drops the chunks still to come, and truncating drops those already
// gathered; both are needed to keep the memory down. Closing the connection means that it is not
// reused after the refusal.
void
refuse_body (SoupServerMessage *msg)
{
  SoupMessageBody *body = soup_server_message_get_request_body (msg);
  soup_message_body_set_accumulate (body, FALSE);
  soup_message_body_truncate (body);
  soup_message_headers_replace (soup_server_message_get_response_headers (msg), "Connection",
                                "close");
  mock_reply_error (msg, SOUP_STATUS_REQUEST_ENTITY_TOO_LARGE, "Request body too large");
}

// Runs for every chunk of a body whose length was not announced. Past the limit it discards the
// data and sets a flag; the error reply is left to handle_request, which runs when the body is
// complete. The limit travels inside the pointer argument.
void
count_chunk (SoupServerMessage *msg, GBytes *chunk, gpointer limit)
{
  // Present because check_body_size attaches the counter before it connects this handler.
  auto *received = static_cast<goffset *> (g_object_get_data (G_OBJECT (msg), kBodyBytesKey));
  *received += g_bytes_get_size (chunk);
  // A body of exactly the limit still passes. The flag keeps the discarding to a single time,
  // although counting goes on.
  if (*received > static_cast<goffset> (GPOINTER_TO_SIZE (limit))
      && !g_object_get_data (G_OBJECT (msg), kTooLargeKey))
    {
      SoupMessageBody *body = soup_server_message_get_request_body (msg);
      soup_message_body_set_accumulate (body, FALSE);
      soup_message_body_truncate (body);
      g_object_set_data (G_OBJECT (msg), kTooLargeKey, GINT_TO_POINTER (1));
    }
}

// Runs when the headers are in and the body is still to come. An announced length is judged at
// once, a request without a body needs no check, and for anything else, such as a chunked body,
// the bytes are counted as they arrive.
void
check_body_size (SoupServer *, SoupServerMessage *msg, const char *path, GHashTable *, gpointer)
{
  goffset limit = body_limit (msg, path);
  SoupMessageHeaders *headers = soup_server_message_get_request_headers (msg);
  if (soup_message_headers_get_encoding (headers) == SOUP_ENCODING_CONTENT_LENGTH)
    {
      if (soup_message_headers_get_content_length (headers) > limit)
        refuse_body (msg);
      return;
    }
  if (soup_message_headers_get_encoding (headers) == SOUP_ENCODING_NONE)
    return;
  g_object_set_data_full (G_OBJECT (msg), kBodyBytesKey, g_new0 (goffset, 1), g_free);
  g_signal_connect (msg, "got-chunk", G_CALLBACK (count_chunk), GSIZE_TO_POINTER (limit));
}

// Used after the timer has fired and when the server is freed with requests still waiting. It does
// not touch the self->delayed list, so the caller must take the entry out first.
void
delayed_free (Delayed *delayed)
{
  if (delayed->source)
    g_source_remove (delayed->source);
  // Must come before the unref and the final free, or a later disconnect would call delayed_gone
  // with freed memory.
  g_signal_handler_disconnect (delayed->msg, delayed->disconnected_id);
  g_object_unref (delayed->msg);
  g_free (delayed->path);
  g_free (delayed->query);
  g_free (delayed);
}

// Just sets a mark. The timer still holds the entry, so releasing it is left to answer_delayed or
// mock_oxli_free.
void
delayed_gone (SoupServerMessage *, gpointer data)
{
  static_cast<Delayed *> (data)->gone = TRUE;
}

gboolean
answer_delayed (gpointer data)
{
  auto *delayed = static_cast<Delayed *> (data);
  // Returning G_SOURCE_REMOVE ends this timer, so the id is cleared to keep delayed_free from
  // removing it a second time.
  delayed->source = 0;
  // Taken out before it is freed so that mock_oxli_free cannot find it again. The array has no
  // free function, so the entry survives this call.
  g_ptr_array_remove_fast (delayed->self->delayed, delayed);
  /* A client that went away meanwhile gets nothing, and its message is
   * only let go. */
  if (!delayed->gone)
    {
      answer (delayed->self, delayed->msg, delayed->path, delayed->query);
      // Comes after answer, because unpausing lets libsoup go on with the response as it then
      // stands.
      soup_server_message_unpause (delayed->msg);
    }
  delayed_free (delayed);
  return G_SOURCE_REMOVE;
}

void
hold_back (MockOxli *self, SoupServerMessage *msg, const char *path, const char *query,
           const char *delay)
{
  // Text that is not a number reads as 0, which still sends the request through the main loop
  // before it is answered.
  guint64 ms = g_ascii_strtoull (delay, NULL, 10);
  auto *delayed = g_new0 (Delayed, 1);
  delayed->self = self;
  // The reference keeps the message valid until the timer runs, even if the client has
  // disconnected by then.
  delayed->msg = static_cast<SoupServerMessage *> (g_object_ref (msg));
  delayed->path = g_strdup (path);
  delayed->query = g_strdup (query);
  delayed->disconnected_id
      = g_signal_connect (msg, "disconnected", G_CALLBACK (delayed_gone), delayed);
  delayed->source
      = g_timeout_add (static_cast<guint> (MIN (ms, G_MAXUINT)), answer_delayed, delayed);
  g_ptr_array_add (self->delayed, delayed);
  // Without the pause libsoup would send the response as soon as the handler returns, before
  // anything has been filled in.
  soup_server_message_pause (msg);
}

void
handle_request (SoupServer *, SoupServerMessage *msg, const char *path, GHashTable *,
                gpointer user_data)
{
  auto *self = static_cast<MockOxli *> (user_data);
  // The flag comes from count_chunk, so this is where a body without an announced length gets its
  // 413.
  if (g_object_get_data (G_OBJECT (msg), kTooLargeKey))
    {
      refuse_body (msg);
      return;
    }
  const char *query = g_uri_get_query (soup_server_message_get_uri (msg));
  // Read for every request, so a change to the variable acts on the next one. The delay applies to
  // the game list path alone; all others are answered at once.
  const char *delay = g_getenv ("MOCK_OXLI_SLOW_LIBRARY_MS");
  if (delay && g_str_equal (path, "/api/roms"))
    hold_back (self, msg, path, query, delay);
  else
    answer (self, msg, path, query);
}

[[noreturn]] void
fail_to_start (const char *message)
{
  g_printerr ("Could not start the mock server: %s\n", message);
  exit (EXIT_FAILURE);
}

void
start_listening (MockOxli *self)
{
  g_autoptr (GError) error = NULL;
  const char *port_text = g_getenv ("MOCK_OXLI_PORT");
  guint64 port = 0;
  // An unset or empty variable leaves the port at 0, which lets the system choose a free one. Text
  // such as "70000" or "80x" ends the program instead of falling back to that.
  if (port_text && *port_text
      && !g_ascii_string_to_unsigned (port_text, 10, 0, 65535, &port, &error))
    fail_to_start (error->message);

  self->server = soup_server_new (NULL, NULL);
  // Both handlers are registered for all paths, and before listening starts, so no request can
  // arrive without them.
  soup_server_add_early_handler (self->server, NULL, check_body_size, self, NULL);
  soup_server_add_handler (self->server, NULL, handle_request, self, NULL);
  // Listens on the loopback interface over IPv4 alone, which is why the list of addresses below is
  // read for its first entry.
  if (!soup_server_listen_local (self->server, static_cast<guint> (port),
                                 SOUP_SERVER_LISTEN_IPV4_ONLY, &error))
    fail_to_start (error->message);

  GSList *uris = soup_server_get_uris (self->server);
  g_autofree char *url = g_uri_to_string (static_cast<GUri *> (uris->data));
  g_slist_free_full (uris, +[] (gpointer uri) { g_uri_unref (static_cast<GUri *> (uri)); });
  // Cuts trailing slashes so that callers can append a path that begins with one.
  size_t length = strlen (url);
  while (length > 0 && url[length - 1] == '/')
    length--;
  self->url = g_strndup (url, length);
}

// An empty variable counts as unset. The result is a copy in either case, so mock_oxli_free can
// overwrite and free it even when it came from the constant.
char *
credential_from_environment (const char *variable, const char *fallback)
{
  const char *value = g_getenv (variable);
  return g_strdup (value && *value ? value : fallback);
}

} // namespace

/* Shared with the sync module. */

const char *
mock_json_string (JsonObject *object, const char *member)
{
  // Gives NULL for a missing member and for any value that is not a string, so callers need one
  // test. The string belongs to the object and goes when the member is replaced.
  JsonNode *node = json_object_get_member (object, member);
  if (node == NULL || !JSON_NODE_HOLDS_VALUE (node)
      || json_node_get_value_type (node) != G_TYPE_STRING)
    return NULL;
  return json_node_get_string (node);
}

// TRUE also for NULL, strings and other values that are not floating point: it says that nothing
// is out of range, not that the node holds a number.
gboolean
mock_json_int_in_range (JsonNode *node)
{
  if (node == NULL || !JSON_NODE_HOLDS_VALUE (node)
      || json_node_get_value_type (node) != G_TYPE_DOUBLE)
    return TRUE;
  /* Casting a value beyond the 64-bit range would be undefined. */
  double value = std::trunc (json_node_get_double (node));
  // The lower bound, -2^63, is itself a valid integer. The upper bound is 2^63, one more than the
  // largest, because a double cannot hold 2^63 - 1 exactly; hence the strict comparison on that
  // side.
  return value >= -9223372036854775808.0 && value < 9223372036854775808.0;
}

// Writes value on success alone, so the caller's default survives a failure. Fractions are cut
// towards zero, 2.9 to 2 and -2.9 to -2. Booleans, strings and null are refused.
gboolean
mock_json_int (JsonNode *node, gint64 *value)
{
  if (node == NULL || !JSON_NODE_HOLDS_VALUE (node))
    return FALSE;
  GType type = json_node_get_value_type (node);
  if (type == G_TYPE_INT64)
    *value = json_node_get_int (node);
  else if (type == G_TYPE_DOUBLE)
    {
      if (!mock_json_int_in_range (node))
        return FALSE;
      *value = static_cast<gint64> (json_node_get_double (node));
    }
  else
    return FALSE;
  return TRUE;
}

// Consumes node, so a caller that sends stored data must pass a copy or hold a reference of its
// own. The text goes to libsoup, which frees it.
void
mock_reply_json (SoupServerMessage *msg, guint status, JsonNode *node)
{
  g_autoptr (JsonGenerator) generator = json_generator_new ();
  json_generator_set_root (generator, node);
  gsize length = 0;
  char *text = json_generator_to_data (generator, &length);
  json_node_unref (node);
  soup_server_message_set_status (msg, status, NULL);
  soup_server_message_set_response (msg, "application/json", SOUP_MEMORY_TAKE, text, length);
}

// Wraps the message as {"detail": "..."}, the one error shape used by all the routes here.
void
mock_reply_error (SoupServerMessage *msg, guint status, const char *detail)
{
  JsonObject *object = json_object_new ();
  json_object_set_string_member (object, "detail", detail);
  mock_reply_json (msg, status, object_node (object));
}

// The status is always 200, so errors have to be answered another way. The caller keeps its own
// reference to the bytes.
void
mock_reply_bytes (SoupServerMessage *msg, const char *content_type, GBytes *bytes)
{
  soup_server_message_set_status (msg, SOUP_STATUS_OK, NULL);
  soup_message_headers_set_content_type (soup_server_message_get_response_headers (msg),
                                         content_type, NULL);
  /* Shared, not copied: a game archive can be large. */
  soup_message_body_append_bytes (soup_server_message_get_response_body (msg), bytes);
}

// NULL means that the parameter is absent; one given without a value comes back as an empty
// string. The text is borrowed from the request.
const char *
mock_request_param (const MockRequest *request, const char *key)
{
  return request->params ? static_cast<const char *> (g_hash_table_lookup (request->params, key))
                         : NULL;
}

// More lenient than uint32_param: the fallback is for an absent parameter alone, while "12x" reads
// as 12 and "abc" as 0.
gint64
mock_request_int_param (const MockRequest *request, const char *key, gint64 fallback)
{
  const char *text = mock_request_param (request, key);
  return text ? g_ascii_strtoll (text, NULL, 10) : fallback;
}

JsonNode *
mock_parse_json (const char *data, gssize length)
{
  /* Strict: a lenient parser reads "{} {}" as two values, and the
   * immutable one then aborts. */
  g_autoptr (JsonParser) parser = json_parser_new_immutable ();
  json_parser_set_strict (parser, TRUE);
  if (!json_parser_load_from_data (parser, data, length, NULL))
    return NULL;
  // The root is taken out of the parser, which is freed on return, and then belongs to the caller.
  return json_parser_steal_root (parser);
}

JsonNode *
mock_parse_json_body (SoupServerMessage *msg)
{
  g_autoptr (GBytes) body = soup_message_body_flatten (soup_server_message_get_request_body (msg));
  gsize size = 0;
  const char *data = static_cast<const char *> (g_bytes_get_data (body, &size));
  // An oversized length would turn negative in the cast below, and a length of -1 tells the parser
  // to look for a terminator, which a request body does not have.
  if (size == 0 || size > G_MAXSSIZE)
    return NULL;
  return mock_parse_json (data, static_cast<gssize> (size));
}

// Returns NULL when the message is not a well-formed multipart form; mock_multipart_find accepts
// that. The caller frees the form.
SoupMultipart *
mock_read_multipart (SoupServerMessage *msg)
{
  g_autoptr (GBytes) body = soup_message_body_flatten (soup_server_message_get_request_body (msg));
  return soup_multipart_new_from_message (soup_server_message_get_request_headers (msg), body);
}

// Finds the first part with the given name. Headers and body stay owned by the form, so they must
// not be freed and are valid as long as it is. When nothing is found, neither is written.
gboolean
mock_multipart_find (SoupMultipart *form, const char *name, SoupMessageHeaders **headers,
                     GBytes **body)
{
  if (form == NULL)
    return FALSE;
  for (int i = 0; i < soup_multipart_get_length (form); i++)
    {
      SoupMessageHeaders *part_headers = NULL;
      GBytes *part_body = NULL;
      if (!soup_multipart_get_part (form, i, &part_headers, &part_body))
        continue;
      g_autofree char *disposition = NULL;
      g_autoptr (GHashTable) params = NULL;
      // A part without a readable Content-Disposition has no name to compare, so it is passed
      // over.
      if (!soup_message_headers_get_content_disposition (part_headers, &disposition, &params))
        continue;
      if (g_strcmp0 (static_cast<const char *> (g_hash_table_lookup (params, "name")), name) == 0)
        {
          *headers = part_headers;
          *body = part_body;
          return TRUE;
        }
    }
  return FALSE;
}

// Returns a terminated copy, since the bytes of a part carry no terminator. NULL means that the
// field is missing and "" that it is empty; update_collection relies on the difference to tell
// "keep" from "clear".
char *
mock_multipart_text (SoupMultipart *form, const char *name)
{
  SoupMessageHeaders *headers = NULL;
  GBytes *body = NULL;
  if (!mock_multipart_find (form, name, &headers, &body))
    return NULL;
  gsize size = 0;
  const char *data = static_cast<const char *> (g_bytes_get_data (body, &size));
  return g_strndup (data ? data : "", size);
}

// The clock does not follow real time: each call moves it on by 60 seconds. Two stamps therefore
// differ even when printed to the second, later changes have later times, and the same calls give
// the same stamps on every run.
gint64
mock_oxli_new_stamp (MockOxli *self)
{
  self->clock += 60;
  return self->clock;
}

// Slot and emulator may be NULL, which stays NULL in the copy. The array owns the record returned.
MockAsset *
mock_oxli_store_asset (MockOxli *self, GPtrArray *assets, gint64 rom_id, const char *slot,
                       const char *file_name, const char *emulator, GBytes *content)
{
  auto *asset = g_new0 (MockAsset, 1);
  // Collections, saves and states draw from the same counter, so an id grows with creation order;
  // mock_oxli_newest_save depends on that.
  asset->id = self->next_id++;
  asset->rom_id = rom_id;
  asset->slot = g_strdup (slot);
  asset->file_name = g_strdup (file_name);
  asset->emulator = g_strdup (emulator);
  mock_asset_set_content (self, asset, content);
  g_ptr_array_add (assets, asset);
  return asset;
}

// Replaces content, hash and time together so that they keep matching; do not set content on its
// own. The old bytes are released before the new ones are referenced, so the caller must hold its
// own reference to content.
void
mock_asset_set_content (MockOxli *self, MockAsset *asset, GBytes *content)
{
  g_clear_pointer (&asset->content, g_bytes_unref);
  g_clear_pointer (&asset->hash, g_free);
  g_clear_pointer (&asset->updated_at, g_date_time_unref);
  asset->content = g_bytes_ref (content);
  asset->hash = g_compute_checksum_for_bytes (G_CHECKSUM_MD5, content);
  asset->updated_at = g_date_time_new_from_unix_utc (mock_oxli_new_stamp (self));
}

// Builds the server's description of a save or state, without the content itself. A missing slot,
// emulator or time is sent as null and not left out. The caller owns the node.
JsonNode *
mock_asset_to_json (const MockAsset *asset)
{
  const char *dot = strrchr (asset->file_name, '.');
  /* Tests may take the time away to stand for a server that sends none. */
  g_autofree char *stamp = asset->updated_at != nullptr
                               ? g_date_time_format (asset->updated_at, "%Y-%m-%dT%H:%M:%SZ")
                               : nullptr;
  JsonObject *object = json_object_new ();
  json_object_set_int_member (object, "id", asset->id);
  json_object_set_int_member (object, "rom_id", asset->rom_id);
  json_object_set_int_member (object, "user_id", 1);
  json_object_set_string_member (object, "file_name", asset->file_name);
  // The text after the last dot, so "game.srm" gives "srm"; without a dot it is empty.
  json_object_set_string_member (object, "file_extension", dot ? dot + 1 : "");
  json_object_set_int_member (object, "file_size_bytes", g_bytes_get_size (asset->content));
  if (asset->slot)
    json_object_set_string_member (object, "slot", asset->slot);
  else
    json_object_set_null_member (object, "slot");
  if (asset->emulator)
    json_object_set_string_member (object, "emulator", asset->emulator);
  else
    json_object_set_null_member (object, "emulator");
  json_object_set_string_member (object, "content_hash", asset->hash);
  if (stamp != nullptr)
    json_object_set_string_member (object, "updated_at", stamp);
  else
    json_object_set_null_member (object, "updated_at");
  json_object_set_null_member (object, "screenshot");
  return object_node (object);
}

// Newest means the highest id, not the latest time: a save whose content is replaced keeps its id
// and its rank. A NULL slot finds nothing, even if saves without a slot exist.
MockAsset *
mock_oxli_newest_save (MockOxli *self, gint64 rom_id, const char *slot)
{
  if (slot == NULL)
    return NULL;
  MockAsset *newest = NULL;
  for (guint i = 0; i < self->saves->len; i++)
    {
      auto *save = static_cast<MockAsset *> (g_ptr_array_index (self->saves, i));
      if (save->rom_id == rom_id && g_strcmp0 (save->slot, slot) == 0
          && (newest == NULL || save->id > newest->id))
        newest = save;
    }
  return newest;
}

// For example "42:main". A NULL slot and an empty one give the same key, "42:". The caller frees
// it.
char *
mock_slot_key (gint64 rom_id, const char *slot)
{
  return g_strdup_printf ("%" G_GINT64_FORMAT ":%s", rom_id, slot ? slot : "");
}

/* The public state operations. */

MockOxli *
mock_oxli_new (void)
{
  auto *self = g_new0 (MockOxli, 1);
  // The unary plus turns the lambda into a plain function pointer, which is the type GLib expects.
  auto node_unref = +[] (gpointer node) { json_node_unref (static_cast<JsonNode *> (node)); };
  self->platforms = g_ptr_array_new_with_free_func (node_unref);
  self->roms = g_ptr_array_new_with_free_func (node_unref);
  self->collections = g_ptr_array_new_with_free_func (node_unref);
  self->saves = g_ptr_array_new_with_free_func (asset_free);
  self->states = g_ptr_array_new_with_free_func (asset_free);
  self->baselines = g_hash_table_new_full (g_str_hash, g_str_equal, g_free, g_free);
  // The counts are stored in the value pointers themselves, so there is nothing to free for them.
  self->requests = g_hash_table_new_full (g_str_hash, g_str_equal, g_free, NULL);
  self->last_query = g_hash_table_new_full (g_str_hash, g_str_equal, g_free, g_free);
  self->rom_content = g_hash_table_new_full (
      g_int64_hash, g_int64_equal, g_free,
      +[] (gpointer bytes) { g_bytes_unref (static_cast<GBytes *> (bytes)); });
  self->next_id = 100;
  self->next_session = 1;
  self->heartbeat_ok = TRUE;
  self->clock = kClockStart;
  self->token = credential_from_environment ("DEMO_TOKEN", MOCK_OXLI_TOKEN);
  self->pairing_code = credential_from_environment ("DEMO_PAIRING_CODE", MOCK_OXLI_PAIRING_CODE);
  // Has no free function on purpose: entries leave the list both to be answered and to be dropped,
  // and delayed_free is called explicitly each time.
  self->delayed = g_ptr_array_new ();
  // Comes last, so that every table and credential is in place before a request can be taken. If
  // listening fails, the program exits and this does not return.
  start_listening (self);
  return self;
}

void
mock_oxli_free (MockOxli *self)
{
  if (self == NULL)
    return;
  // Waiting requests go first, because their timers point at self. Each is taken off the list and
  // dropped without an answer.
  while (self->delayed->len > 0)
    delayed_free (static_cast<Delayed *> (g_ptr_array_steal_index_fast (self->delayed, 0)));
  g_ptr_array_unref (self->delayed);
  // The server is shut down before the tables are released, since its handlers read them.
  soup_server_disconnect (self->server);
  g_object_unref (self->server);
  g_free (self->url);
  g_ptr_array_unref (self->platforms);
  g_ptr_array_unref (self->roms);
  g_ptr_array_unref (self->collections);
  g_ptr_array_unref (self->saves);
  g_ptr_array_unref (self->states);
  g_hash_table_unref (self->baselines);
  g_hash_table_unref (self->requests);
  g_hash_table_unref (self->last_query);
  g_hash_table_unref (self->rom_content);
  g_free (self->asset_dir);
  /* The token is a credential: leave nothing of it behind in freed memory. */
  explicit_bzero (self->token, strlen (self->token));
  explicit_bzero (self->pairing_code, strlen (self->pairing_code));
  g_free (self->token);
  g_free (self->pairing_code);
  g_free (self);
}

// The string belongs to self, has no trailing slash and is valid until mock_oxli_free.
const char *
mock_oxli_get_url (MockOxli *self)
{
  g_return_val_if_fail (self != NULL, NULL);
  return self->url;
}

// rom_count starts at 0 and is raised by mock_oxli_add_rom, so games added before their platform
// are not counted. Ids are not checked for repeats.
void
mock_oxli_add_platform (MockOxli *self, gint64 id, const char *slug, const char *name)
{
  g_return_if_fail (self != NULL);
  g_return_if_fail (slug != NULL && name != NULL);
  JsonObject *object = json_object_new ();
  json_object_set_int_member (object, "id", id);
  json_object_set_string_member (object, "slug", slug);
  json_object_set_string_member (object, "fs_slug", slug);
  json_object_set_string_member (object, "name", name);
  json_object_set_string_member (object, "display_name", name);
  json_object_set_int_member (object, "rom_count", 0);
  g_ptr_array_add (self->platforms, object_node (object));
}

// Copies the platform's names into the game as they are now. With an unknown platform_id the game
// is still added, using the fixed names below.
void
mock_oxli_add_rom (MockOxli *self, gint64 id, gint64 platform_id, const char *name,
                   const char *file_name)
{
  g_return_if_fail (self != NULL);
  g_return_if_fail (name != NULL && file_name != NULL);
  JsonObject *platform = find_by_id (self->platforms, platform_id);
  const char *slug = platform ? mock_json_string (platform, "slug") : "snes";
  const char *platform_name = platform ? mock_json_string (platform, "name") : "Super Nintendo";
  g_autofree char *stem = strip_extension (file_name);
  // Every game advertises both covers, whether or not files exist; serve_asset decides what those
  // paths return.
  g_autofree char *small
      = g_strdup_printf ("/assets/oxli/resources/roms/%" G_GINT64_FORMAT "/cover/small.png", id);
  g_autofree char *big
      = g_strdup_printf ("/assets/oxli/resources/roms/%" G_GINT64_FORMAT "/cover/big.png", id);

  JsonObject *object = json_object_new ();
  json_object_set_int_member (object, "id", id);
  json_object_set_int_member (object, "platform_id", platform_id);
  json_object_set_string_member (object, "platform_slug", slug);
  json_object_set_string_member (object, "platform_fs_slug", slug);
  json_object_set_string_member (object, "platform_display_name", platform_name);
  json_object_set_string_member (object, "name", name);
  json_object_set_string_member (object, "fs_name", file_name);
  json_object_set_string_member (object, "fs_name_no_ext", stem);
  json_object_set_string_member (object, "fs_name_no_tags", stem);
  json_object_set_int_member (object, "fs_size_bytes", 1048576);
  json_object_set_string_member (object, "path_cover_small", small);
  json_object_set_string_member (object, "path_cover_large", big);
  g_ptr_array_add (self->roms, object_node (object));

  if (platform)
    json_object_set_int_member (platform, "rom_count", member_int (platform, "rom_count", 0) + 1);
}

// Replaces the whole metadatum, including the player count and game modes, so call it before
// mock_oxli_set_rom_players. An unknown id is ignored.
void
mock_oxli_set_rom_metadata (MockOxli *self, gint64 id, const char *genres, const char *franchises,
                            const char *companies)
{
  g_return_if_fail (self != NULL);
  JsonObject *rom = find_rom (self, id);
  if (rom == NULL)
    return;
  JsonObject *metadatum = json_object_new ();
  json_object_set_array_member (metadatum, "genres", split_list (genres));
  json_object_set_array_member (metadatum, "franchises", split_list (franchises));
  json_object_set_array_member (metadatum, "companies", split_list (companies));
  json_object_set_array_member (metadatum, "game_modes", json_array_new ());
  json_object_set_object_member (rom, "metadatum", metadatum);
}

// Edits the metadatum in place and so keeps genres, franchises and companies. A NULL player_count
// is stored as null, and NULL game_modes gives an empty list.
void
mock_oxli_set_rom_players (MockOxli *self, gint64 id, const char *player_count,
                           const char *game_modes)
{
  g_return_if_fail (self != NULL);
  JsonObject *rom = find_rom (self, id);
  if (rom == NULL)
    return;
  JsonObject *metadatum = rom_metadatum (rom);
  if (player_count)
    json_object_set_string_member (metadatum, "player_count", player_count);
  else
    json_object_set_null_member (metadatum, "player_count");
  json_object_set_array_member (metadatum, "game_modes", split_list (game_modes));
}

// NULL for a text and 0 for the size mean "leave as it is", so values cannot be cleared through
// this function.
void
mock_oxli_set_rom_details (MockOxli *self, gint64 id, const char *summary, const char *region,
                           guint64 size)
{
  g_return_if_fail (self != NULL);
  JsonObject *rom = find_rom (self, id);
  if (rom == NULL)
    return;
  if (summary)
    json_object_set_string_member (rom, "summary", summary);
  if (region)
    {
      JsonArray *regions = json_array_new ();
      json_array_add_string_element (regions, region);
      json_object_set_array_member (rom, "regions", regions);
    }
  // JSON integers are signed here, so a larger size is capped instead of turning negative.
  if (size != 0)
    json_object_set_int_member (rom, "fs_size_bytes", static_cast<gint64> (MIN (size, G_MAXINT64)));
}

// The table owns a copy of the id and a reference to the bytes; setting content again releases the
// earlier pair. The id need not belong to a listed game.
void
mock_oxli_set_rom_content (MockOxli *self, gint64 id, GBytes *content)
{
  g_return_if_fail (self != NULL);
  g_return_if_fail (content != NULL);
  g_hash_table_replace (self->rom_content, g_memdup2 (&id, sizeof id), g_bytes_ref (content));
}

void
mock_oxli_set_last_played (MockOxli *self, gint64 id, gint64 unix_seconds)
{
  g_return_if_fail (self != NULL);
  JsonObject *rom = find_rom (self, id);
  g_return_if_fail (rom != NULL);
  set_rom_user (rom, unix_seconds);
}

// Passing NULL goes back to serving the placeholder image.
void
mock_oxli_set_asset_dir (MockOxli *self, const char *folder)
{
  g_return_if_fail (self != NULL);
  g_free (self->asset_dir);
  self->asset_dir = g_strdup (folder);
}

// The text ends at its first zero byte; use mock_oxli_add_save_bytes for binary content. Returns
// the new id, or -1 on a bad argument.
gint64
mock_oxli_add_save (MockOxli *self, gint64 rom_id, const char *slot, const char *file_name,
                    const char *text)
{
  g_return_val_if_fail (text != NULL, -1);
  g_autoptr (GBytes) content = g_bytes_new (text, strlen (text));
  return mock_oxli_add_save_bytes (self, rom_id, slot, file_name, content);
}

gint64
mock_oxli_add_save_bytes (MockOxli *self, gint64 rom_id, const char *slot, const char *file_name,
                          GBytes *content)
{
  g_return_val_if_fail (self != NULL, -1);
  g_return_val_if_fail (file_name != NULL && content != NULL, -1);
  return mock_oxli_store_asset (self, self->saves, rom_id, slot, file_name, NULL, content)->id;
}

gint64
mock_oxli_add_state (MockOxli *self, gint64 rom_id, const char *file_name, const char *text)
{
  g_return_val_if_fail (self != NULL, -1);
  g_return_val_if_fail (file_name != NULL && text != NULL, -1);
  g_autoptr (GBytes) content = g_bytes_new (text, strlen (text));
  return mock_oxli_store_asset (self, self->states, rom_id, NULL, file_name, NULL, content)->id;
}

// Unlike creation over HTTP, this accepts a name already in use and keeps repeated ids. The ids
// are copied, so the caller's array may go away.
gint64
mock_oxli_add_collection (MockOxli *self, const char *name, gboolean favorite,
                          const gint64 *rom_ids, gsize n_rom_ids)
{
  g_return_val_if_fail (self != NULL, -1);
  g_return_val_if_fail (name != NULL, -1);
  g_return_val_if_fail (rom_ids != NULL || n_rom_ids == 0, -1);
  return add_collection (self, name, favorite, FALSE, rom_ids, n_rom_ids);
}

gint64
mock_oxli_add_smart_collection (MockOxli *self, const char *name, const gint64 *rom_ids,
                                gsize n_rom_ids)
{
  g_return_val_if_fail (self != NULL, -1);
  g_return_val_if_fail (name != NULL, -1);
  g_return_val_if_fail (rom_ids != NULL || n_rom_ids == 0, -1);
  return add_collection (self, name, FALSE, TRUE, rom_ids, n_rom_ids);
}

// Also restarts the poll count, so the waiting phase begins anew from this call. A count of 0
// approves the next poll.
void
mock_oxli_set_approve_after (MockOxli *self, guint32 count)
{
  g_return_if_fail (self != NULL);
  self->approve_after = count;
  self->polls = 0;
}

void
mock_oxli_set_collections_forbidden (MockOxli *self, gboolean forbidden)
{
  g_return_if_fail (self != NULL);
  self->collections_forbidden = forbidden;
}

// The result sits in the shared text buffer: copy it before asking for another save or state. Long
// content is cut to the buffer's size.
const char *
mock_oxli_get_save_content (MockOxli *self, gint64 rom_id, const char *slot)
{
  g_return_val_if_fail (self != NULL, NULL);
  MockAsset *save = mock_oxli_newest_save (self, rom_id, slot);
  return save ? copy_to_text_buffer (self, save->content) : NULL;
}

// Gives the full bytes, borrowed from the save. Take a reference to keep them beyond the next
// change to that save.
GBytes *
mock_oxli_get_save_bytes (MockOxli *self, gint64 rom_id, const char *slot)
{
  g_return_val_if_fail (self != NULL, NULL);
  MockAsset *save = mock_oxli_newest_save (self, rom_id, slot);
  return save ? save->content : NULL;
}

// Returns the first state added under this file name, whereas saves are looked up by the newest.
// It uses the same shared buffer.
const char *
mock_oxli_get_state_content (MockOxli *self, gint64 rom_id, const char *file_name)
{
  g_return_val_if_fail (self != NULL, NULL);
  for (guint i = 0; i < self->states->len; i++)
    {
      auto *state = static_cast<MockAsset *> (g_ptr_array_index (self->states, i));
      if (state->rom_id == rom_id && g_strcmp0 (state->file_name, file_name) == 0)
        return copy_to_text_buffer (self, state->content);
    }
  return NULL;
}

// Counts the saves of a game across all its slots, older ones included.
guint
mock_oxli_count_saves (MockOxli *self, gint64 rom_id)
{
  g_return_val_if_fail (self != NULL, 0);
  guint count = 0;
  for (guint i = 0; i < self->saves->len; i++)
    if (static_cast<MockAsset *> (g_ptr_array_index (self->saves, i))->rom_id == rom_id)
      count++;
  return count;
}

// Expects the key as answer builds it, such as "GET /api/roms", without a query. Gives 0 for a
// request not seen so far.
guint
mock_oxli_count_requests (MockOxli *self, const char *method_and_path)
{
  g_return_val_if_fail (self != NULL, 0);
  g_return_val_if_fail (method_and_path != NULL, 0);
  return GPOINTER_TO_UINT (g_hash_table_lookup (self->requests, method_and_path));
}

// Returns the path with its query, for example "/api/roms?limit=5", or the bare path if there was
// no query. NULL means no such request was recorded. The next request with the same method and
// path frees the string.
const char *
mock_oxli_last_query (MockOxli *self, const char *method_and_path)
{
  g_return_val_if_fail (self != NULL, NULL);
  g_return_val_if_fail (method_and_path != NULL, NULL);
  return static_cast<const char *> (g_hash_table_lookup (self->last_query, method_and_path));
}

void
mock_oxli_set_deny (MockOxli *self, gboolean deny)
{
  g_return_if_fail (self != NULL);
  self->deny = deny;
}

void
mock_oxli_set_heartbeat_ok (MockOxli *self, gboolean ok)
{
  g_return_if_fail (self != NULL);
  self->heartbeat_ok = ok;
}

// Borrowed from the collection, so it is valid until the description changes or the collection is
// deleted.
const char *
mock_oxli_get_collection_description (MockOxli *self, gint64 id)
{
  g_return_val_if_fail (self != NULL, NULL);
  JsonObject *collection = find_collection (self, id);
  return collection ? mock_json_string (collection, "description") : NULL;
}

void
mock_oxli_set_collection_description (MockOxli *self, gint64 id, const char *description)
{
  g_return_if_fail (self != NULL);
  g_return_if_fail (description != NULL);
  JsonObject *collection = find_collection (self, id);
  g_return_if_fail (collection != NULL);
  json_object_set_string_member (collection, "description", description);
}

// Makes the collection look like one shared by another user: it stays in the listings, with a
// different owner name and marked public.
void
mock_oxli_give_collection_away (MockOxli *self, gint64 id, const char *owner)
{
  g_return_if_fail (self != NULL);
  g_return_if_fail (owner != NULL);
  JsonObject *collection = find_collection (self, id);
  g_return_if_fail (collection != NULL);
  json_object_set_string_member (collection, "owner_username", owner);
  json_object_set_boolean_member (collection, "is_public", TRUE);
}

gint64
mock_oxli_find_collection (MockOxli *self, const char *name)
{
  g_return_val_if_fail (self != NULL, -1);
  g_return_val_if_fail (name != NULL, -1);
  JsonObject *collection = find_collection_named (self, name);
  return collection ? member_int (collection, "id", -1) : -1;
}

// An unknown id is ignored without a message, unlike the HTTP route, which answers 404.
void
mock_oxli_delete_collection (MockOxli *self, gint64 id)
{
  g_return_if_fail (self != NULL);
  guint index = 0;
  if (find_collection (self, id, &index))
    g_ptr_array_remove_index (self->collections, index);
}

// Gives the name and the ids in stored order as one string, such as "Favourites:3,5", or
// "Favourites:" when empty, for easy comparison. The caller frees it.
char *
mock_oxli_describe_collection (MockOxli *self, gint64 id)
{
  g_return_val_if_fail (self != NULL, NULL);
  JsonObject *collection = find_collection (self, id);
  if (collection == NULL)
    return NULL;
  GString *text = g_string_new (mock_json_string (collection, "name"));
  g_string_append_c (text, ':');
  JsonArray *members = json_object_get_array_member (collection, "rom_ids");
  for (guint i = 0; i < json_array_get_length (members); i++)
    g_string_append_printf (text, "%s%" G_GINT64_FORMAT, i ? "," : "",
                            json_array_get_int_element (members, i));
  return g_string_free (text, FALSE);
}

// Runs the default main context in the calling thread until a callback sets the flag, which lets
// server and client make progress side by side. There is no time limit, so something must set the
// flag eventually. If it is already set, this returns at once.
void
mock_wait_for (gboolean *flag)
{
  g_return_if_fail (flag != NULL);
  while (!*flag)
    g_main_context_iteration (NULL, TRUE);
}

/*
 * Turns JSON received from a server into GObject models for platforms, ROMs, collections and
 * assets, and answers search and display questions about them. The constructors read members
 * through tolerant readers that put a fallback in place of a missing or mistyped member; they
 * refuse an object only when read_id finds no usable ID. Strings are copied into the new object
 * and released in its finalize, so the JSON can be freed once the constructor returns. After
 * construction a ROM can still change through its sync status and last-played setters, which
 * notify on change, and through its search text, which is built on first use.
 */
#include "config.h"

#include "oxli-models.h"
#include "oxli-models-private.h"

#include <glib/gi18n-lib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "oxli-enums.h"
#include "oxli-error.h"

/* Parsing text from outside */

gboolean
_oxli_json_parse (const char *data, gssize length, JsonNode **root, GError **error)
{
  // The result is cleared before any return, so a caller that ignores the error finds null instead
  // of a stale pointer.
  g_assert (root != nullptr);
  *root = nullptr;
  // The empty case comes before the assertion on data, so a null pointer with length 0 is accepted
  // as text without a value.
  if (length == 0)
    return TRUE;
  g_assert (data != nullptr);
  std::string_view text (data, length < 0 ? strlen (data) : static_cast<size_t> (length));
  // These four characters are the whitespace JSON allows between tokens. Text such as a lone
  // newline is thus reported as holding no value instead of reaching the parser and failing there.
  if (text.find_first_not_of (" \t\n\r") == std::string_view::npos)
    return TRUE;

  /* Lenient parsing takes several values one after another, and its
   * immutable form then aborts; strict parsing tells them apart. */
  g_autoptr (JsonParser) parser = json_parser_new ();
  json_parser_set_strict (parser, TRUE);
  g_autoptr (GError) local_error = nullptr;
  // On success the root is taken out of the parser, which is freed on return. The caller owns the
  // node from then on.
  if (json_parser_load_from_data (parser, data, length, &local_error))
    {
      *root = json_parser_steal_root (parser);
      return TRUE;
    }
  // This one code becomes TRUE with a null root, as the declaration promises for text with more
  // than one value. Other parser errors go to the caller, and local_error frees the swallowed one.
  if (g_error_matches (local_error, JSON_PARSER_ERROR, JSON_PARSER_ERROR_INVALID_STRUCTURE))
    return TRUE;
  g_propagate_error (error, g_steal_pointer (&local_error));
  return FALSE;
}

/* JSON member readers */

static JsonNode *
get_value_member (JsonObject *object, const char *member)
{
  // Objects, arrays and JSON null are turned into a null result here, so the typed readers treat
  // them just like an absent member. The node returned still belongs to the object.
  if (object == nullptr || member == nullptr)
    return nullptr;
  JsonNode *node = json_object_get_member (object, member);
  if (node == nullptr || JSON_NODE_HOLDS_NULL (node) || !JSON_NODE_HOLDS_VALUE (node))
    return nullptr;
  return node;
}

// The result is borrowed: it points into the JSON object or is the fallback itself. Copy it if it
// has to outlive the object, as the constructors do. A number is not converted to text; it gives
// the fallback.
const char *
oxli_json_get_string (JsonObject *object, const char *member, const char *fallback)
{
  JsonNode *node = get_value_member (object, member);
  if (node == nullptr || json_node_get_value_type (node) != G_TYPE_STRING)
    return fallback;
  return json_node_get_string (node);
}

// Accepts whole numbers and, after truncation, fractional ones. A numeric string such as "7" gives
// the fallback.
gint64
oxli_json_get_int (JsonObject *object, const char *member, gint64 fallback)
{
  JsonNode *node = get_value_member (object, member);
  if (node == nullptr)
    return fallback;

  // json-glib stores 3 as a 64-bit integer and 3.0 as a double, so both types have to be handled
  // for the same member to read alike.
  GType type = json_node_get_value_type (node);
  if (type == G_TYPE_INT64)
    return json_node_get_int (node);
  if (type == G_TYPE_DOUBLE)
    {
      /* Truncate toward zero, but only what fits: converting a value outside
       * the 64-bit range would be undefined. */
      double value = std::trunc (json_node_get_double (node));
      // The lower bound is -2^63, which fits. The upper bound is 2^63, one past the largest
      // gint64, so it is excluded. Writing the test as a negated range also sends NaN to the
      // fallback. For example, 2.9 was truncated to 2 and passes, while 1e19 gives the fallback.
      if (!(value >= -9223372036854775808.0 && value < 9223372036854775808.0))
        return fallback;
      return static_cast<gint64> (value);
    }
  return fallback;
}

// Only a JSON true or false counts; 1 or "true" gives the fallback.
gboolean
oxli_json_get_bool (JsonObject *object, const char *member, gboolean fallback)
{
  JsonNode *node = get_value_member (object, member);
  if (node == nullptr || json_node_get_value_type (node) != G_TYPE_BOOLEAN)
    return fallback;
  return json_node_get_boolean (node);
}

// Returns a new reference that the caller must release, or null when the member is no string or
// does not parse as ISO 8601. UTC applies only to text without an offset of its own: 10:00 alone
// is read as 10:00 UTC, while 10:00+02:00 is the instant 08:00 UTC.
GDateTime *
oxli_json_get_datetime (JsonObject *object, const char *member)
{
  const char *text = oxli_json_get_string (object, member, nullptr);
  if (text == nullptr)
    return nullptr;
  g_autoptr (GTimeZone) utc = g_time_zone_new_utc ();
  return g_date_time_new_from_iso8601 (text, utc);
}

/* Helpers for the constructors */

namespace
{

/* The member when it is a string with at least one character. */
const char *
non_empty_string (JsonObject *object, const char *member)
{
  // Makes an empty string look like an absent one, so callers can chain to the next candidate with
  // a single null check. The pointer is borrowed from the JSON object.
  const char *text = oxli_json_get_string (object, member, nullptr);
  return text != nullptr && *text != '\0' ? text : nullptr;
}

/* A count or size that cannot be negative: negative or unrepresentable
 * values read as 0. */
guint64
unsigned_member (JsonObject *object, const char *member, guint64 max)
{
  // A value above max becomes 0 and is not clamped to max. With max at G_MAXUINT32, 5000000000
  // gives 0, as does -5.
  gint64 value = oxli_json_get_int (object, member, 0);
  if (value < 0 || static_cast<guint64> (value) > max)
    return 0;
  return static_cast<guint64> (value);
}

// The array is borrowed from the object and must not be released. An absent member and one of
// another type both give null.
JsonArray *
array_member (JsonObject *object, const char *member)
{
  if (object == nullptr)
    return nullptr;
  JsonNode *node = json_object_get_member (object, member);
  if (node == nullptr || !JSON_NODE_HOLDS_ARRAY (node))
    return nullptr;
  return json_node_get_array (node);
}

// Works like array_member for nested objects: the result is borrowed, and null stands for absent
// or wrongly typed.
JsonObject *
object_member (JsonObject *object, const char *member)
{
  if (object == nullptr)
    return nullptr;
  JsonNode *node = json_object_get_member (object, member);
  if (node == nullptr || !JSON_NODE_HOLDS_OBJECT (node))
    return nullptr;
  return json_node_get_object (node);
}

// Array elements can be of any JSON type, so loops over them check each one with this before
// asking for its string.
bool
is_string_node (JsonNode *node)
{
  return JSON_NODE_HOLDS_VALUE (node) && json_node_get_value_type (node) == G_TYPE_STRING;
}

/* The non-empty string elements of an array member, or none when there are
 * none. */
char **
string_list_member (JsonObject *object, const char *member)
{
  JsonArray *array = array_member (object, member);
  if (array == nullptr)
    return nullptr;

  // Unsuitable elements are skipped without failing the whole list: ["RPG", "", 3] gives just
  // "RPG". The builder copies each string, so the result does not depend on the JSON and is freed
  // with g_strfreev.
  g_autoptr (GStrvBuilder) builder = g_strv_builder_new ();
  guint n_added = 0;
  for (guint i = 0, n = json_array_get_length (array); i < n; i++)
    {
      JsonNode *element = json_array_get_element (array, i);
      if (!is_string_node (element))
        continue;
      const char *text = json_node_get_string (element);
      if (*text == '\0')
        continue;
      g_strv_builder_add (builder, text);
      n_added++;
    }
  // Null instead of an empty vector lets later code tell "nothing known" with one null check, as
  // oxli_rom_describe_players does for the game modes.
  return n_added > 0 ? g_strv_builder_end (builder) : nullptr;
}

// The one check that can make a constructor fail. An absent or mistyped ID reads as -1 and is
// refused together with negative ones; 0 is accepted. Constructors call it before creating the
// object, so there is nothing to release on failure.
bool
read_id (JsonObject *object, const char *what, gint64 *id, GError **error)
{
  *id = oxli_json_get_int (object, "id", -1);
  if (*id < 0)
    {
      g_set_error (error, OXLI_ERROR, OXLI_ERROR_BAD_RESPONSE, "The server sent a %s without an ID",
                   what);
      return false;
    }
  return true;
}

// Case folding comes first, then transliteration to ASCII, so "Café" becomes "cafe" and can be
// found by typing either form. The "C" locale keeps the result independent of the user's language.
// Query and searched text must both pass through here, or they will not compare equal. The caller
// frees the result.
char *
fold_for_search (const char *text)
{
  g_autofree char *folded = g_utf8_casefold (text ? text : "", -1);
  return g_str_to_ascii (folded, "C");
}

// Adds the null check that g_strv_contains needs, because an absent list is stored as null. The
// comparison is exact, including case.
bool
strv_has (const char *const *strv, const char *value)
{
  return strv != nullptr && g_strv_contains (strv, value);
}

} // namespace

// Any kind other than OXLI_ASSET_STATE maps to "saves". The result is a static string.
const char *
oxli_asset_kind_to_collection (OxliAssetKind kind)
{
  return kind == OXLI_ASSET_STATE ? "states" : "saves";
}

/* OxliPlatform */

struct _OxliPlatform
{
  // Must stay the first member, since GObject casts between the instance and its parent through
  // the same address.
  GObject parent_instance;

  gint64 id;
  char *slug;
  char *fs_slug;
  char *name;
  guint rom_count;
  char *logo_url;
};

// Generates the type function and oxli_platform_parent_class, and expects oxli_platform_init and
// oxli_platform_class_init under exactly these names.
G_DEFINE_FINAL_TYPE (OxliPlatform, oxli_platform, G_TYPE_OBJECT)

enum
{
  // GObject reserves property ID 0, so the real properties start at 1. The last entry serves as
  // the array size and must stay last.
  PLATFORM_PROP_0,
  PLATFORM_PROP_NAME,
  PLATFORM_PROP_ROM_COUNT,
  PLATFORM_N_PROPS
};

static GParamSpec *platform_props[PLATFORM_N_PROPS];

// Every owned string needs a g_free here when a field is added. Fields that were not set are null
// from GObject's zeroed allocation, which g_free accepts. Chaining up comes last, after the
// subclass's own data is released.
static void
oxli_platform_finalize (GObject *object)
{
  OxliPlatform *self = OXLI_PLATFORM (object);
  g_free (self->slug);
  g_free (self->fs_slug);
  g_free (self->name);
  g_free (self->logo_url);
  G_OBJECT_CLASS (oxli_platform_parent_class)->finalize (object);
}

static void
oxli_platform_get_property (GObject *object, guint prop_id, GValue *value, GParamSpec *pspec)
{
  OxliPlatform *self = OXLI_PLATFORM (object);
  switch (prop_id)
    {
    case PLATFORM_PROP_NAME:
      g_value_set_string (value, self->name);
      break;
    case PLATFORM_PROP_ROM_COUNT:
      g_value_set_uint (value, self->rom_count);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
    }
}

static void
oxli_platform_class_init (OxliPlatformClass *klass)
{
  GObjectClass *object_class = G_OBJECT_CLASS (klass);
  object_class->finalize = oxli_platform_finalize;
  object_class->get_property = oxli_platform_get_property;

  // The properties are read-only and there is no set_property, so a platform keeps the values its
  // constructor gave it.
  platform_props[PLATFORM_PROP_NAME]
      = g_param_spec_string ("name", nullptr, nullptr, nullptr,
                             static_cast<GParamFlags> (G_PARAM_READABLE | G_PARAM_STATIC_STRINGS));
  platform_props[PLATFORM_PROP_ROM_COUNT]
      = g_param_spec_uint ("rom-count", nullptr, nullptr, 0, G_MAXUINT, 0,
                           static_cast<GParamFlags> (G_PARAM_READABLE | G_PARAM_STATIC_STRINGS));
  g_object_class_install_properties (object_class, PLATFORM_N_PROPS, platform_props);
}

static void
oxli_platform_init (OxliPlatform *)
{
}

// Returns a new reference owned by the caller, or null with the error set when the ID is unusable.
// Other missing members just leave defaults.
OxliPlatform *
oxli_platform_new_from_json (JsonObject *object, GError **error)
{
  gint64 id;
  if (!read_id (object, "platform", &id, error))
    return nullptr;

  OxliPlatform *self = OXLI_PLATFORM (g_object_new (OXLI_TYPE_PLATFORM, nullptr));
  self->id = id;
  // The slug must be stored first: it is the fallback for fs_slug and for the name below.
  self->slug = g_strdup (oxli_json_get_string (object, "slug", ""));
  self->fs_slug = g_strdup (oxli_json_get_string (object, "fs_slug", self->slug));

  // The custom name wins only if it is not empty, so a blank one does not hide the regular names.
  // Next come display_name, name and finally the slug, which is at least an empty string, so the
  // name is not null.
  const char *name = non_empty_string (object, "custom_name");
  if (name == nullptr)
    name = oxli_json_get_string (object, "display_name", nullptr);
  if (name == nullptr)
    name = oxli_json_get_string (object, "name", nullptr);
  self->name = g_strdup (name ? name : self->slug);

  // The limit guarantees that the value fits the narrower guint, so the cast loses nothing.
  self->rom_count = static_cast<guint> (unsigned_member (object, "rom_count", G_MAXUINT32));
  self->logo_url = g_strdup (oxli_json_get_string (object, "url_logo", nullptr));
  return self;
}

gint64
oxli_platform_get_id (OxliPlatform *self)
{
  // A wrong instance logs a critical and returns -1, which a constructed platform cannot hold
  // because read_id refuses negative IDs.
  g_return_val_if_fail (OXLI_IS_PLATFORM (self), -1);
  return self->id;
}

// Returns the platform's own string, valid as long as the platform lives; callers must not free
// it.
const char *
oxli_platform_get_slug (OxliPlatform *self)
{
  g_return_val_if_fail (OXLI_IS_PLATFORM (self), nullptr);
  return self->slug;
}

const char *
oxli_platform_get_fs_slug (OxliPlatform *self)
{
  g_return_val_if_fail (OXLI_IS_PLATFORM (self), nullptr);
  return self->fs_slug;
}

const char *
oxli_platform_get_name (OxliPlatform *self)
{
  g_return_val_if_fail (OXLI_IS_PLATFORM (self), nullptr);
  return self->name;
}

guint
oxli_platform_get_rom_count (OxliPlatform *self)
{
  g_return_val_if_fail (OXLI_IS_PLATFORM (self), 0);
  return self->rom_count;
}

// Null when the server sent no logo address as a string.
const char *
oxli_platform_get_logo_url (OxliPlatform *self)
{
  g_return_val_if_fail (OXLI_IS_PLATFORM (self), nullptr);
  return self->logo_url;
}

/* OxliRom */

struct _OxliRom
{
  GObject parent_instance;

  gint64 id;
  gint64 platform_id;
  char *platform_slug;
  char *platform_fs_slug;
  char *platform_name;
  char *name;
  char *fs_name;
  char *fs_name_no_ext;
  // Cache for oxli_rom_matches_words: null until the first search and left out of the getters.
  char *search_text;
  char *summary;
  char *cover_path;
  char *cover_path_large;
  char *cover_url;
  char *regions;
  guint64 size;
  gboolean multi_file;
  // Microseconds since the Unix epoch, with 0 meaning that no play time is known.
  gint64 last_played_usec;
  OxliSyncStatus sync_status;
  // These four lists are null-terminated vectors, or null when no usable entry was found.
  char **genres;
  char **franchises;
  char **companies;
  char **game_modes;
  // Kept as the trimmed text from the server, since it may be a range such as "2-4" and not a
  // plain number.
  char *player_count;
};

G_DEFINE_FINAL_TYPE (OxliRom, oxli_rom, G_TYPE_OBJECT)

enum
{
  ROM_PROP_0,
  ROM_PROP_NAME,
  ROM_PROP_PLATFORM_NAME,
  ROM_PROP_SYNC_STATUS,
  ROM_PROP_LAST_PLAYED,
  ROM_N_PROPS
};

static GParamSpec *rom_props[ROM_N_PROPS];

// Strings take g_free and the four lists take g_strfreev, which also frees their elements. Mixing
// the two up would leak the elements or corrupt memory.
static void
oxli_rom_finalize (GObject *object)
{
  OxliRom *self = OXLI_ROM (object);
  g_free (self->platform_slug);
  g_free (self->platform_fs_slug);
  g_free (self->platform_name);
  g_free (self->name);
  g_free (self->fs_name);
  g_free (self->fs_name_no_ext);
  g_free (self->search_text);
  g_free (self->summary);
  g_free (self->cover_path);
  g_free (self->cover_path_large);
  g_free (self->cover_url);
  g_free (self->regions);
  g_strfreev (self->genres);
  g_strfreev (self->franchises);
  g_strfreev (self->companies);
  g_strfreev (self->game_modes);
  g_free (self->player_count);
  G_OBJECT_CLASS (oxli_rom_parent_class)->finalize (object);
}

static void
oxli_rom_get_property (GObject *object, guint prop_id, GValue *value, GParamSpec *pspec)
{
  OxliRom *self = OXLI_ROM (object);
  switch (prop_id)
    {
    case ROM_PROP_NAME:
      g_value_set_string (value, self->name);
      break;
    case ROM_PROP_PLATFORM_NAME:
      g_value_set_string (value, self->platform_name);
      break;
    case ROM_PROP_SYNC_STATUS:
      g_value_set_enum (value, self->sync_status);
      break;
    case ROM_PROP_LAST_PLAYED:
      g_value_set_int64 (value, self->last_played_usec);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
    }
}

// Goes through the public setter, so a change made with g_object_set gets the same equality check
// and notification as a direct call.
static void
oxli_rom_set_property (GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec)
{
  OxliRom *self = OXLI_ROM (object);
  switch (prop_id)
    {
    case ROM_PROP_SYNC_STATUS:
      oxli_rom_set_sync_status (self, static_cast<OxliSyncStatus> (g_value_get_enum (value)));
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
    }
}

static void
oxli_rom_class_init (OxliRomClass *klass)
{
  GObjectClass *object_class = G_OBJECT_CLASS (klass);
  object_class->finalize = oxli_rom_finalize;
  object_class->get_property = oxli_rom_get_property;
  object_class->set_property = oxli_rom_set_property;

  auto readable = static_cast<GParamFlags> (G_PARAM_READABLE | G_PARAM_STATIC_STRINGS);
  rom_props[ROM_PROP_NAME] = g_param_spec_string ("name", nullptr, nullptr, nullptr, readable);
  rom_props[ROM_PROP_PLATFORM_NAME]
      = g_param_spec_string ("platform-name", nullptr, nullptr, nullptr, readable);
  // With explicit notification GObject does not emit notify on every g_object_set; the setter
  // emits it, and only when the value really changes.
  rom_props[ROM_PROP_SYNC_STATUS] = g_param_spec_enum (
      "sync-status", nullptr, nullptr, OXLI_TYPE_SYNC_STATUS, OXLI_SYNC_STATUS_UNKNOWN,
      static_cast<GParamFlags> (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS
                                | G_PARAM_EXPLICIT_NOTIFY));
  // Read-only as a property, but it still changes through oxli_rom_set_last_played, which sends
  // the notification itself.
  rom_props[ROM_PROP_LAST_PLAYED]
      = g_param_spec_int64 ("last-played", nullptr, nullptr, 0, G_MAXINT64, 0,
                            static_cast<GParamFlags> (G_PARAM_READABLE | G_PARAM_STATIC_STRINGS
                                                      | G_PARAM_EXPLICIT_NOTIFY));
  g_object_class_install_properties (object_class, ROM_N_PROPS, rom_props);
}

static void
oxli_rom_init (OxliRom *self)
{
  self->sync_status = OXLI_SYNC_STATUS_UNKNOWN;
}

// Joins the string elements with commas, so ["USA", 5, "Europe"] gives "USA, Europe". The caller
// owns the result; an absent or empty array gives null.
static char *
join_regions (JsonObject *object)
{
  JsonArray *array = array_member (object, "regions");
  if (array == nullptr || json_array_get_length (array) == 0)
    return nullptr;

  GString *joined = g_string_new (nullptr);
  // Tracks whether something was written already instead of testing the index, so a skipped first
  // element does not leave a leading comma.
  bool first = true;
  for (guint i = 0, n = json_array_get_length (array); i < n; i++)
    {
      JsonNode *element = json_array_get_element (array, i);
      if (!is_string_node (element))
        continue;
      if (!first)
        g_string_append (joined, ", ");
      g_string_append (joined, json_node_get_string (element));
      first = false;
    }
  return g_string_free (joined, FALSE);
}

// The order of the steps matters, because several fields fall back to ones stored earlier: the
// platform names to the platform slug, and the name to the file name without extension. Returns a
// new reference, or null with the error set when the ID is unusable.
OxliRom *
oxli_rom_new_from_json (JsonObject *object, GError **error)
{
  gint64 id;
  if (!read_id (object, "ROM", &id, error))
    return nullptr;

  OxliRom *self = OXLI_ROM (g_object_new (OXLI_TYPE_ROM, nullptr));
  self->id = id;
  // Unlike the ROM's own ID, a missing platform ID is no error and is stored as -1.
  self->platform_id = oxli_json_get_int (object, "platform_id", -1);
  self->platform_slug = g_strdup (oxli_json_get_string (object, "platform_slug", ""));
  self->platform_fs_slug
      = g_strdup (oxli_json_get_string (object, "platform_fs_slug", self->platform_slug));

  const char *platform_name = oxli_json_get_string (object, "platform_display_name", nullptr);
  if (platform_name == nullptr)
    platform_name = oxli_json_get_string (object, "platform_name", self->platform_slug);
  self->platform_name = g_strdup (platform_name);

  self->fs_name = g_strdup (oxli_json_get_string (object, "fs_name", ""));
  // Without a name from the server, the text is cut at the last dot: "Game v1.2.zip" gives "Game
  // v1.2". A name without a dot is copied whole.
  if (const char *no_ext = oxli_json_get_string (object, "fs_name_no_ext", nullptr))
    self->fs_name_no_ext = g_strdup (no_ext);
  else if (const char *dot = strrchr (self->fs_name, '.'))
    self->fs_name_no_ext = g_strndup (self->fs_name, dot - self->fs_name);
  else
    self->fs_name_no_ext = g_strdup (self->fs_name);

  // An empty title counts as missing, so the list shows a name derived from the file instead of a
  // blank.
  const char *name = non_empty_string (object, "name");
  if (name == nullptr)
    name = oxli_json_get_string (object, "fs_name_no_tags", self->fs_name_no_ext);
  self->name = g_strdup (name);

  // These four stay null when absent or empty, so users of the getters can test for null alone.
  self->summary = g_strdup (non_empty_string (object, "summary"));
  self->cover_path = g_strdup (non_empty_string (object, "path_cover_small"));
  self->cover_path_large = g_strdup (non_empty_string (object, "path_cover_large"));
  self->cover_url = g_strdup (non_empty_string (object, "url_cover"));
  // The reader returns a signed 64-bit value, so this limit rejects nothing beyond negative sizes.
  self->size = unsigned_member (object, "fs_size_bytes", G_MAXINT64);
  self->multi_file = oxli_json_get_bool (object, "has_multiple_files", FALSE);
  self->regions = join_regions (object);

  // The descriptive lists are read from the nested object if there is one and otherwise from the
  // ROM object itself.
  JsonObject *metadata = object_member (object, "metadatum");
  if (metadata == nullptr)
    metadata = object;
  self->genres = string_list_member (metadata, "genres");
  self->franchises = string_list_member (metadata, "franchises");
  self->companies = string_list_member (metadata, "companies");
  self->game_modes = string_list_member (metadata, "game_modes");
  // The copy is trimmed in place. Text of blanks only passes the non-empty check and ends up as an
  // empty string, which oxli_rom_get_players_short handles.
  if (const char *players = non_empty_string (metadata, "player_count"))
    self->player_count = g_strstrip (g_strdup (players));

  // With the object or the time missing or unreadable, last_played_usec keeps its initial 0.
  if (JsonObject *rom_user = object_member (object, "rom_user"))
    {
      g_autoptr (GDateTime) last_played = oxli_json_get_datetime (rom_user, "last_played");
      if (last_played != nullptr)
        self->last_played_usec = g_date_time_to_unix_usec (last_played);
    }

  return self;
}

gint64
oxli_rom_get_id (OxliRom *self)
{
  g_return_val_if_fail (OXLI_IS_ROM (self), -1);
  return self->id;
}

gint64
oxli_rom_get_platform_id (OxliRom *self)
{
  g_return_val_if_fail (OXLI_IS_ROM (self), -1);
  return self->platform_id;
}

// The argument names both the struct field and the function suffix, so ROM_STRING_GETTER (name)
// defines oxli_rom_get_name returning self->name. The strings stay owned by the ROM. A field used
// here needs a matching declaration in the header.
#define ROM_STRING_GETTER(field)                                                                   \
  const char *oxli_rom_get_##field (OxliRom *self)                                                 \
  {                                                                                                \
    g_return_val_if_fail (OXLI_IS_ROM (self), nullptr);                                            \
    return self->field;                                                                            \
  }

ROM_STRING_GETTER (platform_slug)
ROM_STRING_GETTER (platform_fs_slug)
ROM_STRING_GETTER (platform_name)
ROM_STRING_GETTER (name)
ROM_STRING_GETTER (fs_name)
ROM_STRING_GETTER (fs_name_no_ext)
ROM_STRING_GETTER (summary)
ROM_STRING_GETTER (cover_path)
ROM_STRING_GETTER (cover_path_large)
ROM_STRING_GETTER (cover_url)
ROM_STRING_GETTER (regions)

#define ROM_STRV_GETTER(field)                                                                     \
  const char *const *oxli_rom_get_##field (OxliRom *self)                                          \
  {                                                                                                \
    g_return_val_if_fail (OXLI_IS_ROM (self), nullptr);                                            \
    return self->field;                                                                            \
  }

ROM_STRV_GETTER (genres)
ROM_STRV_GETTER (franchises)
ROM_STRV_GETTER (companies)
ROM_STRV_GETTER (game_modes)

guint64
oxli_rom_get_size (OxliRom *self)
{
  g_return_val_if_fail (OXLI_IS_ROM (self), 0);
  return self->size;
}

gint64
oxli_rom_get_last_played (OxliRom *self)
{
  g_return_val_if_fail (OXLI_IS_ROM (self), 0);
  return self->last_played_usec;
}

gboolean
oxli_rom_is_multi_file (OxliRom *self)
{
  g_return_val_if_fail (OXLI_IS_ROM (self), FALSE);
  return self->multi_file;
}

OxliSyncStatus
oxli_rom_get_sync_status (OxliRom *self)
{
  g_return_val_if_fail (OXLI_IS_ROM (self), OXLI_SYNC_STATUS_UNKNOWN);
  return self->sync_status;
}

// Setting the current status again is silent, so handlers bound to the property do not run for
// nothing.
void
oxli_rom_set_sync_status (OxliRom *self, OxliSyncStatus status)
{
  g_return_if_fail (OXLI_IS_ROM (self));
  if (self->sync_status == status)
    return;
  self->sync_status = status;
  g_object_notify_by_pspec (G_OBJECT (self), rom_props[ROM_PROP_SYNC_STATUS]);
}

// The time only moves forward. An equal or older value is ignored without a notification, so a
// late report of an earlier session cannot overwrite a newer one.
void
oxli_rom_set_last_played (OxliRom *self, gint64 last_played_usec)
{
  g_return_if_fail (OXLI_IS_ROM (self));
  if (last_played_usec <= self->last_played_usec)
    return;
  self->last_played_usec = last_played_usec;
  g_object_notify_by_pspec (G_OBJECT (self), rom_props[ROM_PROP_LAST_PLAYED]);
}

/* Player counts */

static bool
is_single_player_only (const char *const *modes)
{
  // Requires "Single player" to be listed and the three shared-play modes to be absent. With no
  // modes known the answer is false.
  return strv_has (modes, "Single player") && !strv_has (modes, "Multiplayer")
         && !strv_has (modes, "Co-operative") && !strv_has (modes, "Split screen");
}

// Returns a new string for the caller to free, or null when the count says nothing dependable. A
// count of "1" is believed only if the game modes confirm it; otherwise null lets
// oxli_rom_describe_players decide from the modes.
char *
oxli_rom_get_players_short (OxliRom *self)
{
  g_return_val_if_fail (OXLI_IS_ROM (self), nullptr);

  const char *count = self->player_count;
  if (count == nullptr)
    return nullptr;
  if (g_str_equal (count, "1"))
    return is_single_player_only (self->game_modes) ? g_strdup ("1") : nullptr;
  if (*count == '\0')
    return nullptr;

  /* "2-4" reads better as a range with an en dash. */
  char *end = nullptr;
  // strtoll reports overflow through errno, so it has to be cleared first. For "2-4" it reads 2
  // and stops at the dash; since text follows, the result is 2, an en dash and the remainder "4".
  // Texts such as "4+" or "2-" fail the test and are copied unchanged.
  errno = 0;
  long long low = std::strtoll (count, &end, 10);
  if (end != count && errno == 0 && low > 0 && end[0] == '-' && end[1] != '\0')
    return g_strdup_printf ("%lld\u2013%s", low, end + 1);
  return g_strdup (count);
}

// Builds on the short form, so "2-4" becomes the translated "2–4 players". The caller frees the
// result; null means that neither count nor modes tell anything.
char *
oxli_rom_describe_players (OxliRom *self)
{
  g_return_val_if_fail (OXLI_IS_ROM (self), nullptr);

  g_autofree char *players = oxli_rom_get_players_short (self);
  if (players != nullptr)
    {
      if (g_str_equal (players, "1"))
        return g_strdup (_ ("1 player"));
      return g_strdup_printf (_ ("%s players"), players);
    }

  // Reached without a usable count, including a "1" that the modes contradict: with "Single
  // player" and "Co-operative" listed, the answer is "Multiplayer". Shared-play modes are
  // therefore tested before "Single player".
  const char *const *modes = self->game_modes;
  if (modes == nullptr)
    return nullptr;
  if (strv_has (modes, "Multiplayer") || strv_has (modes, "Co-operative")
      || strv_has (modes, "Split screen") || strv_has (modes, "Massively Multiplayer Online (MMO)"))
    return g_strdup (_ ("Multiplayer"));
  if (strv_has (modes, "Single player"))
    return g_strdup (_ ("1 player"));
  return nullptr;
}

/* Search */

char **
oxli_search_words (const char *query)
{
  if (query == nullptr)
    return nullptr;

  // Folding the query once here saves repeating it for each ROM it is compared with.
  g_autofree char *folded = fold_for_search (query);
  g_autoptr (GStrvBuilder) builder = g_strv_builder_new ();
  // The view points into folded, which lives until the function returns; each word is copied out
  // of it.
  std::string_view rest (folded);
  while (!rest.empty ())
    {
      size_t start = rest.find_first_not_of (" \t");
      if (start == std::string_view::npos)
        break;
      rest.remove_prefix (start);
      // For the last word no separator is found and npos is returned; the minimum then takes the
      // remaining length. "  Café run" gives "cafe" and "run". A blank query gives an empty
      // vector, not null.
      size_t length = std::min (rest.find_first_of (" \t"), rest.size ());
      g_strv_builder_take (builder, g_strndup (rest.data (), length));
      rest.remove_prefix (length);
    }
  return g_strv_builder_end (builder);
}

gboolean
oxli_rom_matches_words (OxliRom *self, const char *const *words)
{
  g_return_val_if_fail (OXLI_IS_ROM (self), FALSE);

  // No words means no filter, so an empty search box keeps the ROM in the list.
  if (words == nullptr || words[0] == nullptr)
    return TRUE;

  // Built once and kept. That is valid because name, file name and platform name do not change
  // after construction; code that makes one of them mutable must clear this cache. The constructor
  // leaves none of the three null, which matters because a null would end the g_strjoin list
  // early.
  if (self->search_text == nullptr)
    {
      g_autofree char *text
          = g_strjoin (" ", self->name, self->fs_name, self->platform_name, nullptr);
      self->search_text = fold_for_search (text);
    }

  // Each word must occur somewhere, in any order and also inside a longer word. The words have to
  // be folded already, as oxli_search_words returns them.
  for (guint i = 0; words[i] != nullptr; i++)
    if (strstr (self->search_text, words[i]) == nullptr)
      return FALSE;
  return TRUE;
}

// Convenient for testing a single ROM. To filter many, split the query once and call
// oxli_rom_matches_words for each.
gboolean
oxli_rom_matches_search (OxliRom *self, const char *query)
{
  g_return_val_if_fail (OXLI_IS_ROM (self), FALSE);
  g_auto (GStrv) words = oxli_search_words (query);
  return oxli_rom_matches_words (self, words);
}

/* OxliCollection */

struct _OxliCollection
{
  GObject parent_instance;

  gint64 id;
  char *name;
  char *description;
  char *owner;
  GArray *rom_ids; /* gint64, sorted */
  char *cover_path;
  gboolean is_favorite;
  gboolean is_public;
  gboolean is_smart;
};

G_DEFINE_FINAL_TYPE (OxliCollection, oxli_collection, G_TYPE_OBJECT)

static void
oxli_collection_finalize (GObject *object)
{
  // The array exists from oxli_collection_init on, so it can be released without a null check.
  OxliCollection *self = OXLI_COLLECTION (object);
  g_free (self->name);
  g_free (self->description);
  g_free (self->owner);
  g_array_unref (self->rom_ids);
  g_free (self->cover_path);
  G_OBJECT_CLASS (oxli_collection_parent_class)->finalize (object);
}

static void
oxli_collection_class_init (OxliCollectionClass *klass)
{
  G_OBJECT_CLASS (klass)->finalize = oxli_collection_finalize;
}

static void
oxli_collection_init (OxliCollection *self)
{
  /* Zero-terminated so that even an empty collection hands out an array. */
  self->rom_ids = g_array_new (TRUE, FALSE, sizeof (gint64));
}

OxliCollection *
oxli_collection_new_from_json (JsonObject *object, GError **error)
{
  gint64 id;
  if (!read_id (object, "collection", &id, error))
    return nullptr;

  // Creating the object also runs oxli_collection_init, so rom_ids is ready for the appends below.
  OxliCollection *self = OXLI_COLLECTION (g_object_new (OXLI_TYPE_COLLECTION, nullptr));
  self->id = id;
  self->name = g_strdup (oxli_json_get_string (object, "name", ""));
  self->description = g_strdup (non_empty_string (object, "description"));
  self->owner = g_strdup (non_empty_string (object, "owner_username"));
  self->is_favorite = oxli_json_get_bool (object, "is_favorite", FALSE);
  self->is_public = oxli_json_get_bool (object, "is_public", FALSE);
  self->is_smart = oxli_json_get_bool (object, "is_smart", FALSE);

  // A single cover path takes precedence; otherwise the first entry of the list is used if it is a
  // non-empty string. Later entries are not tried. The pointer is still borrowed from the JSON
  // until it is copied below.
  const char *cover = non_empty_string (object, "path_cover_large");
  JsonArray *covers = array_member (object, "path_covers_large");
  if (cover == nullptr && covers != nullptr && json_array_get_length (covers) > 0)
    {
      JsonNode *first = json_array_get_element (covers, 0);
      if (is_string_node (first) && *json_node_get_string (first) != '\0')
        cover = json_node_get_string (first);
    }
  self->cover_path = g_strdup (cover);

  if (JsonArray *ids = array_member (object, "rom_ids"))
    {
      for (guint i = 0, n = json_array_get_length (ids); i < n; i++)
        {
          JsonNode *element = json_array_get_element (ids, i);
          // Elements that are not whole numbers are dropped. Duplicates are kept and so count in
          // oxli_collection_get_n_roms.
          if (JSON_NODE_HOLDS_VALUE (element) && json_node_get_value_type (element) == G_TYPE_INT64)
            {
              gint64 rom_id = json_node_get_int (element);
              g_array_append_val (self->rom_ids, rom_id);
            }
        }
      // oxli_collection_contains uses a binary search, which gives wrong answers on unsorted data,
      // and the server's order is not relied on. Any later change to the array would have to keep
      // it sorted.
      auto *begin = reinterpret_cast<gint64 *> (self->rom_ids->data);
      std::sort (begin, begin + self->rom_ids->len);
    }

  return self;
}

gint64
oxli_collection_get_id (OxliCollection *self)
{
  g_return_val_if_fail (OXLI_IS_COLLECTION (self), -1);
  return self->id;
}

// Same pattern as ROM_STRING_GETTER: the argument is field name and function suffix, and the
// string remains the collection's.
#define COLLECTION_STRING_GETTER(field)                                                            \
  const char *oxli_collection_get_##field (OxliCollection *self)                                   \
  {                                                                                                \
    g_return_val_if_fail (OXLI_IS_COLLECTION (self), nullptr);                                     \
    return self->field;                                                                            \
  }

COLLECTION_STRING_GETTER (name)
COLLECTION_STRING_GETTER (description)
COLLECTION_STRING_GETTER (owner)
COLLECTION_STRING_GETTER (cover_path)

gboolean
oxli_collection_is_favorite (OxliCollection *self)
{
  g_return_val_if_fail (OXLI_IS_COLLECTION (self), FALSE);
  return self->is_favorite;
}

gboolean
oxli_collection_is_public (OxliCollection *self)
{
  g_return_val_if_fail (OXLI_IS_COLLECTION (self), FALSE);
  return self->is_public;
}

gboolean
oxli_collection_is_smart (OxliCollection *self)
{
  g_return_val_if_fail (OXLI_IS_COLLECTION (self), FALSE);
  return self->is_smart;
}

guint
oxli_collection_get_n_roms (OxliCollection *self)
{
  g_return_val_if_fail (OXLI_IS_COLLECTION (self), 0);
  return self->rom_ids->len;
}

// The array belongs to the collection and is in ascending order. Use the count to find its end,
// because 0 can occur as an element. n_ids may be null if the count is not needed.
const gint64 *
oxli_collection_get_rom_ids (OxliCollection *self, guint *n_ids)
{
  g_return_val_if_fail (OXLI_IS_COLLECTION (self), nullptr);
  if (n_ids != nullptr)
    *n_ids = self->rom_ids->len;
  return reinterpret_cast<const gint64 *> (self->rom_ids->data);
}

// Takes logarithmic time thanks to the sorting in the constructor: about 10 comparisons for 1000
// IDs.
gboolean
oxli_collection_contains (OxliCollection *self, gint64 rom_id)
{
  g_return_val_if_fail (OXLI_IS_COLLECTION (self), FALSE);
  auto *begin = reinterpret_cast<const gint64 *> (self->rom_ids->data);
  return std::binary_search (begin, begin + self->rom_ids->len, rom_id);
}

/* OxliAsset */

struct _OxliAsset
{
  GObject parent_instance;

  OxliAssetKind kind;
  gint64 id;
  gint64 rom_id;
  char *file_name;
  char *file_extension;
  char *emulator;
  char *slot;
  char *content_hash;
  guint64 size;
  GDateTime *updated_at;
  char *screenshot_path;
  char *origin_device_id;
};

G_DEFINE_FINAL_TYPE (OxliAsset, oxli_asset, G_TYPE_OBJECT)

static void
oxli_asset_finalize (GObject *object)
{
  OxliAsset *self = OXLI_ASSET (object);
  g_free (self->file_name);
  g_free (self->file_extension);
  g_free (self->emulator);
  g_free (self->slot);
  g_free (self->content_hash);
  // The time may be null, and g_date_time_unref does not take null, so it needs the checked form
  // where the strings do not.
  g_clear_pointer (&self->updated_at, g_date_time_unref);
  g_free (self->screenshot_path);
  g_free (self->origin_device_id);
  G_OBJECT_CLASS (oxli_asset_parent_class)->finalize (object);
}

static void
oxli_asset_class_init (OxliAssetClass *klass)
{
  G_OBJECT_CLASS (klass)->finalize = oxli_asset_finalize;
}

static void
oxli_asset_init (OxliAsset *)
{
}

// The kind is supplied by the caller and not read from the JSON; it also picks the word used in
// the error message. Returns a new reference, or null with the error set.
OxliAsset *
oxli_asset_new_from_json (OxliAssetKind kind, JsonObject *object, GError **error)
{
  gint64 id;
  if (!read_id (object, kind == OXLI_ASSET_STATE ? "state" : "save", &id, error))
    return nullptr;

  OxliAsset *self = OXLI_ASSET (g_object_new (OXLI_TYPE_ASSET, nullptr));
  self->kind = kind;
  self->id = id;
  // An asset without a ROM ID is still accepted and carries -1.
  self->rom_id = oxli_json_get_int (object, "rom_id", -1);
  self->file_name = g_strdup (oxli_json_get_string (object, "file_name", ""));

  // A missing or empty extension is taken from the file name after its last dot, so "game.srm"
  // gives "srm", without the dot. No dot gives an empty string. This needs file_name to be stored
  // already.
  const char *extension = oxli_json_get_string (object, "file_extension", "");
  if (*extension == '\0')
    {
      const char *dot = strrchr (self->file_name, '.');
      extension = dot ? dot + 1 : "";
    }
  self->file_extension = g_strdup (extension);

  self->emulator = g_strdup (non_empty_string (object, "emulator"));
  self->slot = g_strdup (non_empty_string (object, "slot"));
  self->content_hash = g_strdup (non_empty_string (object, "content_hash"));
  self->size = unsigned_member (object, "file_size_bytes", G_MAXINT64);
  // Null when the time is missing or unreadable; the constructor hands its reference to the
  // object, which finalize releases.
  self->updated_at = oxli_json_get_datetime (object, "updated_at");
  self->origin_device_id = g_strdup (non_empty_string (object, "origin_device_id"));
  if (JsonObject *screenshot = object_member (object, "screenshot"))
    self->screenshot_path = g_strdup (non_empty_string (screenshot, "download_path"));
  return self;
}

OxliAssetKind
oxli_asset_get_kind (OxliAsset *self)
{
  g_return_val_if_fail (OXLI_IS_ASSET (self), OXLI_ASSET_SAVE);
  return self->kind;
}

gint64
oxli_asset_get_id (OxliAsset *self)
{
  g_return_val_if_fail (OXLI_IS_ASSET (self), -1);
  return self->id;
}

gint64
oxli_asset_get_rom_id (OxliAsset *self)
{
  g_return_val_if_fail (OXLI_IS_ASSET (self), -1);
  return self->rom_id;
}

// Same pattern as the getters above. The file name and extension are not null, while the other
// strings are null when the server sent nothing usable.
#define ASSET_STRING_GETTER(field)                                                                 \
  const char *oxli_asset_get_##field (OxliAsset *self)                                             \
  {                                                                                                \
    g_return_val_if_fail (OXLI_IS_ASSET (self), nullptr);                                          \
    return self->field;                                                                            \
  }

ASSET_STRING_GETTER (file_name)
ASSET_STRING_GETTER (file_extension)
ASSET_STRING_GETTER (emulator)
ASSET_STRING_GETTER (slot)
ASSET_STRING_GETTER (content_hash)
ASSET_STRING_GETTER (screenshot_path)
ASSET_STRING_GETTER (origin_device_id)

guint64
oxli_asset_get_size (OxliAsset *self)
{
  g_return_val_if_fail (OXLI_IS_ASSET (self), 0);
  return self->size;
}

// Returns the asset's own reference, possibly null. Take another reference to keep it longer than
// the asset.
GDateTime *
oxli_asset_get_updated_at (OxliAsset *self)
{
  g_return_val_if_fail (OXLI_IS_ASSET (self), nullptr);
  return self->updated_at;
}

/* OxliPage */

void
oxli_page_free (OxliPage *page)
{
  // Accepting null lets cleanup code call this without a check. Freeing drops one reference to the
  // item array, so a caller that took its own reference keeps the items.
  if (page == nullptr)
    return;
  g_clear_pointer (&page->items, g_ptr_array_unref);
  g_free (page);
}

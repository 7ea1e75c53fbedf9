/* Replies of the Oxli server as the client reads them: the body parsed as
 * the client parses it, then every reader of the data model on the root
 * and on each object in it. */

#include "fuzz-support.h"

#include "oxli-client.h"
#include "oxli-models-private.h"
#include "oxli-models.h"
#include "oxli-recommend.h"

// Offers the same object to the game, platform, collection and asset readers in turn, whatever it
// is meant to be. A reader that refuses it gives null and its getters are skipped; the values read
// are thrown away, because the run itself is the check.
static void
read_object (JsonObject *object)
{
  if (g_autoptr (OxliRom) rom = oxli_rom_new_from_json (object, nullptr))
    {
      g_autofree char *players = oxli_rom_get_players_short (rom);
      g_autofree char *described = oxli_rom_describe_players (rom);
      oxli_rom_matches_search (rom, "mario 64");
      g_autoptr (GDateTime) when = oxli_json_get_datetime (object, "updated_at");
    }
  if (g_autoptr (OxliPlatform) platform = oxli_platform_new_from_json (object, nullptr))
    oxli_platform_get_rom_count (platform);
  if (g_autoptr (OxliCollection) collection = oxli_collection_new_from_json (object, nullptr))
    {
      guint n_ids = 0;
      oxli_collection_get_rom_ids (collection, &n_ids);
    }
  // One object is read as both kinds, since the kind comes from the caller and not from the JSON.
  for (OxliAssetKind kind : { OXLI_ASSET_SAVE, OXLI_ASSET_STATE })
    if (g_autoptr (OxliAsset) asset = oxli_asset_new_from_json (kind, object, nullptr))
      oxli_asset_get_file_name (asset);
}

// A node of whatever type, scalars included, is tried as a negotiation and as a recommendations
// reply before its type is looked at. The root has depth 0; nodes at depth 3 still get those two
// readers but go no deeper, so in {"a":{"b":{"c":{}}}} the object under "c" never reaches
// read_object.
static void
read_node (JsonNode *node, int depth)
{
  if (g_autoptr (OxliNegotiation) negotiation = oxli_negotiation_new_from_json (node, nullptr))
    fuzz_check (negotiation->operations != nullptr, "a negotiation has its operations");
  GPtrArray *recommended = oxli_server_recommendations_parse (node, nullptr);
  // A refused reply leaves null here, which g_clear_pointer skips.
  g_clear_pointer (&recommended, g_ptr_array_unref);
  if (depth > 2)
    return;
  if (JSON_NODE_HOLDS_OBJECT (node))
    {
      JsonObject *object = json_node_get_object (node);
      read_object (object);
      JsonObjectIter iter;
      JsonNode *member;
      json_object_iter_init (&iter, object);
      while (json_object_iter_next (&iter, nullptr, &member))
        read_node (member, depth + 1);
    }
  else if (JSON_NODE_HOLDS_ARRAY (node))
    {
      JsonArray *array = json_node_get_array (node);
      for (guint i = 0; i < json_array_get_length (array); i++)
        read_node (json_array_get_element (array, i), depth + 1);
    }
}

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  g_autoptr (JsonNode) root = nullptr;
  std::string_view text = fuzz_text (data, size);
  if (!_oxli_json_parse (text.data (), static_cast<gssize> (text.size ()), &root, nullptr)
      || root == nullptr)
    return 0;
  read_node (root, 0);
  return 0;
}

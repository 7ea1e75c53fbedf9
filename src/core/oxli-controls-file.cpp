// Converts a controls model to JSON and back, and writes it out as RetroArch configuration text.
// Player 1's layers sit at the root of the tree, later players under "players" and pads under
// "controllers", so the writing and reading halves must agree on those member names. Loading fills
// a scratch model and swaps its layers into the caller's model only after every binding has been
// accepted; pads are assigned after that, and one change is announced at the end. The
// configuration writer touches no files: it asks the model for each input and returns the text to
// its caller.
#define G_LOG_DOMAIN "oxli-controls"

#include "config.h"

#include "oxli-controls.h"
#include "oxli-controls-private.h"
#include "oxli-error.h"
#include "oxli-models-private.h"

#include <glib/gi18n-lib.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace
{

// Written as the root's "version". The sync code refuses server bindings with a version above its
// own CONTROLS_FORMAT, so raise both numbers together, or this program would refuse its own
// uploads.
constexpr gint64 FORMAT_VERSION = 2;

/* RetroArch numbers joypads from 0; anything else a caller hands in says
 * "no idea which pad". */
constexpr gint32 MAX_JOYPAD_PORT = 63;

// Whatever is not per player counts as a hotkey: it is read from the file for player 1 alone and
// written for RetroArch under the bare "input_" prefix.
bool
is_hotkey (guint action)
{
  return !oxli_control_action_is_per_player (static_cast<OxliControlAction> (action));
}

const char *
action_id (guint action)
{
  return oxli_control_action_get_id (static_cast<OxliControlAction> (action));
}

// A hash table gives its keys in no fixed order. Sorting them makes equal bindings produce equal
// text, which the sync code depends on when it hashes that text. The pointers are borrowed from
// the table and last only as long as its keys.
std::vector<const char *>
sorted_slugs (GHashTable *platforms)
{
  std::vector<const char *> slugs;
  GHashTableIter iter;
  gpointer key;
  g_hash_table_iter_init (&iter, platforms);
  while (g_hash_table_iter_next (&iter, &key, nullptr))
    slugs.push_back (static_cast<const char *> (key));
  // The comparison must look at the text: the default one would order the pointers by address.
  std::sort (slugs.begin (), slugs.end (),
             [] (const char *a, const char *b) { return strcmp (a, b) < 0; });
  return slugs;
}

/* Writing the tree */

JsonObject *
layer_to_object (const OxliControlsLayer *layer)
{
  auto object = json_object_new ();
  // Only entries marked as set are written. One set to NONE is written too, which keeps "unbound
  // here" apart from "left to the layers below". Going by action number also fixes the order of
  // the members.
  for (guint i = 0; i < OXLI_N_ACTIONS; i++)
    if (layer->set[i])
      {
        g_autofree char *text = oxli_pad_input_to_string (layer->inputs[i]);
        json_object_set_string_member (object, action_id (i), text);
      }
  return object;
}

JsonObject *
platforms_to_object (GHashTable *platforms)
{
  auto object = json_object_new ();
  for (auto slug : sorted_slugs (platforms))
    {
      auto layer = static_cast<const OxliControlsLayer *> (g_hash_table_lookup (platforms, slug));
      // Empty layers are dropped here and again in read_player, so a platform whose last binding
      // was cleared gives the same text as one that never had any.
      if (!_oxli_controls_layer_is_empty (layer))
        json_object_set_object_member (object, slug, layer_to_object (layer));
    }
  return object;
}

JsonObject *
device_to_object (const OxliPadDevice *device)
{
  auto object = json_object_new ();
  json_object_set_string_member (object, "guid", device->guid);
  // A missing serial leaves the member out and reads back as null, whereas a missing name is
  // written as "" and reads back as an empty string.
  if (device->serial != nullptr)
    json_object_set_string_member (object, "serial", device->serial);
  json_object_set_string_member (object, "name", device->name != nullptr ? device->name : "");
  return object;
}

/* Reading the tree */

bool
apply_member (OxliControlsLayer *layer, guint player, const char *name, JsonNode *value,
              const char *place, GError **error)
{
  OxliControlAction action;
  if (!oxli_control_action_from_id (name, &action))
    {
      // An unknown name does not fail the load, but it is not kept either: the next save writes
      // the file without it.
      g_debug ("Skipping unknown control “%s” in %s", name, place);
      return true;
    }

  /* Hotkeys belong to player 1; a stray one elsewhere is not worth failing
   * the whole file for. */
  if (player != 1 && is_hotkey (action))
    return true;

  OxliPadInput input;
  // The node's type has to be checked before its string is read. A number, a null or a nested
  // object ends in the same error as text that does not parse.
  if (!JSON_NODE_HOLDS_VALUE (value) || json_node_get_value_type (value) != G_TYPE_STRING
      || !oxli_pad_input_from_string (json_node_get_string (value), &input))
    {
      g_set_error (error, OXLI_ERROR, OXLI_ERROR_INVALID_INPUT,
                   _ ("“%s” in %s is not a controller input"), name, place);
      return false;
    }

  // The entry is marked as set whatever the input is, so one that reads as NONE hides the layers
  // below instead of falling through to them.
  layer->inputs[action] = input;
  layer->set[action] = TRUE;
  return true;
}

// Stops at the first bad entry and leaves the earlier ones applied, so it must only be given
// layers that can be thrown away on failure.
bool
apply_layer (OxliControlsLayer *layer, guint player, JsonObject *object, const char *place,
             GError **error)
{
  JsonObjectIter iter;
  const char *name;
  JsonNode *value;

  json_object_iter_init_ordered (&iter, object);
  while (json_object_iter_next_ordered (&iter, &name, &value))
    if (!apply_member (layer, player, name, value, place, error))
      return false;
  return true;
}

// Returns a borrowed object, or null both when the member is missing and when it holds something
// else; a "platforms" that is an array is passed over as if it were absent.
JsonObject *
get_object_member (JsonObject *object, const char *member)
{
  auto node = json_object_get_member (object, member);
  return node != nullptr && JSON_NODE_HOLDS_OBJECT (node) ? json_node_get_object (node) : nullptr;
}

/* Reads one player's "default" and "platforms" from @object into @scratch,
 * whose layers for that player start empty (player 1's defaults start at
 * the factory layout). */
bool
read_player (OxliControls *scratch, guint player, JsonObject *object, GError **error)
{
  // Only used to say in messages where an entry stands, such as "player 3". Platform layers use
  // their slug for this.
  g_autofree char *defaults_place
      = player == 1 ? g_strdup ("default") : g_strdup_printf ("player %u", player);

  if (auto defaults = get_object_member (object, "default"))
    if (!apply_layer (_oxli_controls_peek_defaults (scratch, player), player, defaults,
                      defaults_place, error))
      return false;

  auto platforms = get_object_member (object, "platforms");
  if (platforms == nullptr)
    return true;

  JsonObjectIter iter;
  const char *slug;
  JsonNode *value;
  json_object_iter_init_ordered (&iter, platforms);
  while (json_object_iter_next_ordered (&iter, &slug, &value))
    {
      if (!JSON_NODE_HOLDS_OBJECT (value))
        continue;

      // The layer belongs to this scope until it is stolen into the table, so a failed read or an
      // empty layer frees it. The slug is copied because the original belongs to the JSON tree.
      g_autoptr (OxliControlsLayer) layer = _oxli_controls_layer_new ();
      if (!apply_layer (layer, player, json_node_get_object (value), slug, error))
        return false;
      if (!_oxli_controls_layer_is_empty (layer))
        g_hash_table_replace (_oxli_controls_peek_platforms (scratch, player), g_strdup (slug),
                              g_steal_pointer (&layer));
    }
  return true;
}

// Runs after the layers have been swapped in, so it has no way to fail: a malformed entry is
// skipped and its player stays without a pad, as the caller has already cleared the assignments.
void
read_controllers (OxliControls *self, JsonObject *controllers)
{
  for (guint player = 1; player <= OXLI_CONTROLS_N_PLAYERS; player++)
    {
      // Builds a one-digit key, so player 3 becomes "3". This holds only while player numbers stay
      // below 10.
      char key[2] = { static_cast<char> ('0' + player), '\0' };
      auto object = get_object_member (controllers, key);
      if (object == nullptr)
        continue;

      auto guid = json_object_get_member (object, "guid");
      if (guid == nullptr || !JSON_NODE_HOLDS_VALUE (guid)
          || json_node_get_value_type (guid) != G_TYPE_STRING
          || *json_node_get_string (guid) == '\0')
        continue;

      auto string_member = [object] (const char *member) -> const char * {
        auto node = json_object_get_member (object, member);
        if (node == nullptr || !JSON_NODE_HOLDS_VALUE (node)
            || json_node_get_value_type (node) != G_TYPE_STRING)
          return nullptr;
        return json_node_get_string (node);
      };

      // The values go by position, so their order must follow the fields of OxliPadDevice. The
      // strings still belong to the JSON tree; the casts only fit them to non-const fields.
      OxliPadDevice device = {
        const_cast<char *> (json_node_get_string (guid)),
        const_cast<char *> (string_member ("serial")),
        const_cast<char *> (string_member ("name")),
      };
      _oxli_controls_assign_device (self, player, &device);
    }
}

/* RetroArch configuration */

void
append_setting (GString *out, const char *prefix, const char *name, const char *suffix,
                const char *value)
{
  // The value goes between the quotes unescaped, so it must hold no quote or line break. Callers
  // pass fixed words and formatted numbers, giving lines such as input_player1_l_y_minus_btn =
  // "nul".
  g_string_append_printf (out, "%s%s%s = \"%s\"\n", prefix, name, suffix, value);
}

// Writes both a _btn and an _axis line for each action, with "nul" for the half not in use. Button
// 3 gives "3" and "nul", the negative side of axis 1 gives "nul" and "-1", and NONE gives "nul"
// twice.
void
append_binding (GString *out, const char *prefix, guint action, OxliPadInput input)
{
  const char *name
      = _oxli_control_action_get_retroarch_name (static_cast<OxliControlAction> (action));
  char button[16] = "nul";
  char axis[16] = "nul";

  switch (input.kind)
    {
    case OXLI_PAD_INPUT_BUTTON:
      g_snprintf (button, sizeof button, "%u", input.index);
      break;
    case OXLI_PAD_INPUT_AXIS_POSITIVE:
      g_snprintf (axis, sizeof axis, "+%u", input.index);
      break;
    case OXLI_PAD_INPUT_AXIS_NEGATIVE:
      g_snprintf (axis, sizeof axis, "-%u", input.index);
      break;
    case OXLI_PAD_INPUT_NONE:
      break;
    }

  append_setting (out, prefix, name, "_btn", button);
  append_setting (out, prefix, name, "_axis", axis);
}

bool
port_is_known (gint32 port)
{
  return port >= 0 && port <= MAX_JOYPAD_PORT;
}

// Writes a pad index for each player once at least one port is known. With ports -1, 0, -1 the
// second player keeps 0, the first gets 1 and the third gets 2.
void
append_joypad_indexes (GString *out, guint players, const gint32 *ports)
{
  // Known ports are all marked before any index is handed out; in a single pass, player 1 could be
  // given a free-looking index that belongs to player 2.
  bool taken[MAX_JOYPAD_PORT + 1] = {};
  bool any_known = false;

  for (guint i = 0; i < players; i++)
    if (port_is_known (ports[i]))
      taken[ports[i]] = any_known = true;

  /* Without any known pad RetroArch's own order is as good as ours. */
  if (!any_known)
    return;

  /* Players whose pad is unknown get the free indexes in turn, so that
   * they neither share one nor take a known player's. */
  gint32 next = 0;
  for (guint i = 0; i < players; i++)
    {
      gint32 index = ports[i];
      if (!port_is_known (index))
        {
          // The bound is tested first because next may step past the end of taken. Since next only
          // moves forward, no two unknown players get the same index.
          while (next <= MAX_JOYPAD_PORT && taken[next])
            next++;
          index = next++;
        }
      g_string_append_printf (out, "input_player%u_joypad_index = \"%d\"\n", i + 1, index);
    }
}

} // namespace

// Returns a new tree that the caller must free. The order in which members are added is their
// order in the text, and the sync code hashes that text, so reordering them would make unchanged
// bindings look changed.
JsonNode *
oxli_controls_to_json (OxliControls *self)
{
  g_return_val_if_fail (OXLI_IS_CONTROLS (self), nullptr);

  auto root = json_object_new ();
  json_object_set_int_member (root, "version", FORMAT_VERSION);
  json_object_set_object_member (root, "default",
                                 layer_to_object (_oxli_controls_peek_defaults (self, 1)));
  json_object_set_object_member (root, "platforms",
                                 platforms_to_object (_oxli_controls_peek_platforms (self, 1)));

  auto controllers = json_object_new ();
  for (guint player = 1; player <= OXLI_CONTROLS_N_PLAYERS; player++)
    if (auto device = oxli_controls_get_device (self, player))
      {
        char key[2] = { static_cast<char> ('0' + player), '\0' };
        json_object_set_object_member (controllers, key, device_to_object (device));
      }
  json_object_set_object_member (root, "controllers", controllers);

  auto players = json_object_new ();
  for (guint player = 2; player <= OXLI_CONTROLS_N_PLAYERS; player++)
    {
      // A player without bindings of their own is left out, and a later load gives them the layers
      // of a new model.
      if (!oxli_controls_player_is_custom (self, player))
        continue;
      auto object = json_object_new ();
      json_object_set_object_member (object, "default",
                                     layer_to_object (_oxli_controls_peek_defaults (self, player)));
      json_object_set_object_member (
          object, "platforms", platforms_to_object (_oxli_controls_peek_platforms (self, player)));
      char key[2] = { static_cast<char> ('0' + player), '\0' };
      json_object_set_object_member (players, key, object);
    }
  json_object_set_object_member (root, "players", players);

  auto node = json_node_new (JSON_NODE_OBJECT);
  // Hands the root over to the node instead of adding a reference, so freeing the node frees the
  // whole tree.
  json_node_take_object (node, root);
  return node;
}

gboolean
oxli_controls_load_json (OxliControls *self, JsonNode *node, GError **error)
{
  g_return_val_if_fail (OXLI_IS_CONTROLS (self), FALSE);
  g_return_val_if_fail (error == nullptr || *error == nullptr, FALSE);

  if (node == nullptr || !JSON_NODE_HOLDS_OBJECT (node))
    {
      g_set_error_literal (error, OXLI_ERROR, OXLI_ERROR_INVALID_INPUT,
                           _ ("The controls file is not a JSON object"));
      return FALSE;
    }

  /* Everything goes into a scratch model first, so a bad entry halfway
   * through leaves the bindings as they were. */
  auto root = json_node_get_object (node);
  // A new model has the factory layout as player 1's defaults, so an action the file does not
  // mention keeps its factory input.
  g_autoptr (OxliControls) scratch = oxli_controls_new ();
  if (!read_player (scratch, 1, root, error))
    return FALSE;
  if (auto players = get_object_member (root, "players"))
    for (guint player = 2; player <= OXLI_CONTROLS_N_PLAYERS; player++)
      {
        char key[2] = { static_cast<char> ('0' + player), '\0' };
        if (auto object = get_object_member (players, key))
          if (!read_player (scratch, player, object, error))
            return FALSE;
      }

  // From here on nothing can fail. The old layers move into scratch and are freed with it on
  // return.
  _oxli_controls_swap_players (self, scratch);
  // Assignments are replaced, not merged: a player without an entry, or a tree without
  // "controllers", ends up with no pad. A caller that wants to keep the pads must put them in the
  // tree.
  for (guint player = 1; player <= OXLI_CONTROLS_N_PLAYERS; player++)
    _oxli_controls_assign_device (self, player, nullptr);
  if (auto controllers = get_object_member (root, "controllers"))
    read_controllers (self, controllers);

  _oxli_controls_emit_changed (self, nullptr);
  return TRUE;
}

gboolean
oxli_controls_load (OxliControls *self, GFile *file, GError **error)
{
  g_return_val_if_fail (OXLI_IS_CONTROLS (self), FALSE);
  g_return_val_if_fail (G_IS_FILE (file), FALSE);
  g_return_val_if_fail (error == nullptr || *error == nullptr, FALSE);

  // Kept apart from the caller's error because that may be null, and the code still has to tell a
  // missing file from a real failure.
  g_autoptr (GError) local_error = nullptr;
  g_autofree char *contents = nullptr;
  gsize length = 0;
  if (!g_file_load_contents (file, nullptr, &contents, &length, nullptr, &local_error))
    {
      /* No file yet: the defaults stand. */
      if (g_error_matches (local_error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND))
        return TRUE;
      g_propagate_error (error, g_steal_pointer (&local_error));
      return FALSE;
    }

  g_autoptr (JsonNode) root = nullptr;
  if (!_oxli_json_parse (contents, static_cast<gssize> (length), &root, error))
    return FALSE;

  // A root that is null or not an object is turned down there, before the model is touched.
  return oxli_controls_load_json (self, root, error);
}

gboolean
oxli_controls_save (OxliControls *self, GFile *file, GError **error)
{
  g_return_val_if_fail (OXLI_IS_CONTROLS (self), FALSE);
  g_return_val_if_fail (G_IS_FILE (file), FALSE);
  g_return_val_if_fail (error == nullptr || *error == nullptr, FALSE);

  g_autoptr (JsonNode) tree = oxli_controls_to_json (self);
  g_autoptr (JsonGenerator) generator = json_generator_new ();
  json_generator_set_pretty (generator, TRUE);
  json_generator_set_root (generator, tree);
  gsize length = 0;
  g_autofree char *text = json_generator_to_data (generator, &length);

  g_autoptr (GFile) parent = g_file_get_parent (file);
  g_autoptr (GError) local_error = nullptr;
  // A folder that already exists is reported as an error with the code EXISTS, which counts as
  // success here.
  if (parent != nullptr && !g_file_make_directory_with_parents (parent, nullptr, &local_error)
      && !g_error_matches (local_error, G_IO_ERROR, G_IO_ERROR_EXISTS))
    {
      g_propagate_error (error, g_steal_pointer (&local_error));
      return FALSE;
    }

  /* Written beside and renamed over, so a crash never leaves half a file. */
  return g_file_replace_contents (file, text, length, nullptr, FALSE, G_FILE_CREATE_NONE, nullptr,
                                  nullptr, error);
}

char *
oxli_controls_to_retroarch_config (OxliControls *self, const char *platform, guint players,
                                   const gint32 *ports)
{
  g_return_val_if_fail (OXLI_IS_CONTROLS (self), nullptr);

  /* The caller's array holds @players entries; with none there are none. */
  if (players == 0)
    ports = nullptr;
  // A count of 0 becomes 1, and too many players are cut to the highest supported number. The
  // ports had to be dropped before this, or the raised count would read an entry from an empty
  // array.
  const guint n = std::clamp (players, 1u, static_cast<guint> (OXLI_CONTROLS_N_PLAYERS));

  GString *out = g_string_new ("# Written by Oxli Desktop for one game session. Change controls in "
                               "the app.\n");
  append_setting (out, "", "input_joypad_driver", "", "sdl2");
  // Stops RetroArch from writing the session's settings into its configuration when it quits.
  append_setting (out, "", "config_save_on_exit", "", "false");

  for (guint player = 1; player <= n; player++)
    {
      g_autofree char *prefix = g_strdup_printf ("input_player%u_", player);
      for (guint action = 0; action < OXLI_N_ACTIONS; action++)
        if (!is_hotkey (action))
          append_binding (
              out, prefix, action,
              oxli_controls_get (self, player, platform, static_cast<OxliControlAction> (action)));
    }

  if (ports != nullptr)
    append_joypad_indexes (out, n, ports);

  /* Without a modifier RetroArch fires every hotkey on its own input, so a
   * hotkey sharing an input with a game button would quit the game or
   * overwrite a save state whenever that button is pressed. */
  const bool no_modifier
      = oxli_controls_get (self, 1, platform, OXLI_ACTION_HOTKEY).kind == OXLI_PAD_INPUT_NONE;
  // Looks at the game buttons of all n players, not just player 1, since the hotkeys are shared by
  // the session.
  auto used_in_game = [&] (OxliPadInput input) {
    for (guint player = 1; player <= n; player++)
      for (guint action = 0; action < OXLI_N_ACTIONS; action++)
        if (!is_hotkey (action)
            && oxli_pad_input_equal (
                oxli_controls_get (self, player, platform, static_cast<OxliControlAction> (action)),
                input))
          return true;
    return false;
  };

  bool rewind = false;
  for (guint action = 0; action < OXLI_N_ACTIONS; action++)
    {
      if (!is_hotkey (action))
        continue;
      auto input = oxli_controls_get (self, 1, platform, static_cast<OxliControlAction> (action));
      // With no modifier, a hotkey on button 4 is written as "nul" if any player uses button 4 in
      // the game. With a modifier bound, it stays as it is.
      if (no_modifier && input.kind != OXLI_PAD_INPUT_NONE && used_in_game (input))
        input = { OXLI_PAD_INPUT_NONE, 0 };
      // Read after a clash may have cleared the input, so rewinding is only enabled when its
      // hotkey is really written.
      if (action == OXLI_ACTION_REWIND)
        rewind = input.kind != OXLI_PAD_INPUT_NONE;
      append_binding (out, "input_", action, input);
    }

  if (rewind)
    append_setting (out, "", "rewind_enable", "", "true");

  return g_string_free (out, FALSE);
}

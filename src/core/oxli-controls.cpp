// Keeps the pad bindings of every player and answers which input drives an action. Each player has
// a defaults layer plus one layer per platform slug, and a layer marks which of its actions it
// sets, so an unset action falls through to the next layer in effective(). Player 1's defaults are
// the bottom of that chain and must stay complete, and hotkeys are read from player 1 alone. The
// public setters change layers or controllers and then emit "changed", while the underscore
// functions hand out or swap the same state without a signal. Static tables indexed by the enums
// tie actions, buttons and axes to their text ids, labels and factory inputs.
#define G_LOG_DOMAIN "oxli-controls"

#include "config.h"

#include "oxli-controls.h"
#include "oxli-controls-private.h"
#include "oxli-task-private.h"

#include <glib/gi18n-lib.h>

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

namespace
{

// The one normal form of an unbound input; index 0 carries no meaning here.
constexpr OxliPadInput NONE = { OXLI_PAD_INPUT_NONE, 0 };

constexpr OxliPadInput
button (OxliPadButton b)
{
  return { OXLI_PAD_INPUT_BUTTON, static_cast<guint32> (b) };
}

// Half of an axis counts as an input of its own, so one stick axis can serve two actions, such as
// left and right.
constexpr OxliPadInput
axis_plus (OxliPadAxis a)
{
  return { OXLI_PAD_INPUT_AXIS_POSITIVE, static_cast<guint32> (a) };
}

constexpr OxliPadInput
axis_minus (OxliPadAxis a)
{
  return { OXLI_PAD_INPUT_AXIS_NEGATIVE, static_cast<guint32> (a) };
}

/* The text ids are SDL's own names for its game-controller buttons and
 * axes, so mapping strings and our files read alike. */
// clang-format off
constexpr const char *button_ids[OXLI_PAD_N_BUTTONS] = {
  "a", "b", "x", "y", "back", "guide", "start", "leftstick", "rightstick", "leftshoulder",
  "rightshoulder", "dpup", "dpdown", "dpleft", "dpright", "misc1", "paddle1", "paddle2",
  "paddle3", "paddle4", "touchpad",
};

// Entries follow the order of OxliPadAxis, since the index is the enum value. The direction is not
// part of the name: oxli_pad_input_to_string puts "+" or "-" in front.
constexpr const char *axis_ids[OXLI_PAD_N_AXES] = {
  "leftx", "lefty", "rightx", "righty", "lefttrigger", "righttrigger",
};
// clang-format on

struct ActionInfo
{
  // Matched exactly, case included, by oxli_control_action_from_id. A row's position in the table
  // is its OxliControlAction value, so rows and enum have to be changed together.
  const char *id;
  // Only marked for translation here; the getter runs it through gettext at each call, so it
  // follows the locale in force then.
  const char *label;
  OxliActionGroup group;
  const char *retroarch;
  // What player 1 starts with and what a reset goes back to. NONE means the action starts out
  // unbound.
  OxliPadInput factory;
};

/* In the factory layout the A action sits on the east button and B on the
 * south one, as on Nintendo pads and in RetroArch's own defaults. */
constexpr ActionInfo actions[OXLI_N_ACTIONS] = {
  { "up", N_ ("Up"), OXLI_ACTION_GROUP_DPAD, "up", button (OXLI_PAD_BUTTON_DPAD_UP) },
  { "down", N_ ("Down"), OXLI_ACTION_GROUP_DPAD, "down", button (OXLI_PAD_BUTTON_DPAD_DOWN) },
  { "left", N_ ("Left"), OXLI_ACTION_GROUP_DPAD, "left", button (OXLI_PAD_BUTTON_DPAD_LEFT) },
  { "right", N_ ("Right"), OXLI_ACTION_GROUP_DPAD, "right", button (OXLI_PAD_BUTTON_DPAD_RIGHT) },
  { "a", N_ ("A button"), OXLI_ACTION_GROUP_BUTTONS, "a", button (OXLI_PAD_BUTTON_B) },
  { "b", N_ ("B button"), OXLI_ACTION_GROUP_BUTTONS, "b", button (OXLI_PAD_BUTTON_A) },
  { "x", N_ ("X button"), OXLI_ACTION_GROUP_BUTTONS, "x", button (OXLI_PAD_BUTTON_Y) },
  { "y", N_ ("Y button"), OXLI_ACTION_GROUP_BUTTONS, "y", button (OXLI_PAD_BUTTON_X) },
  { "l", N_ ("L shoulder"), OXLI_ACTION_GROUP_SHOULDERS, "l",
    button (OXLI_PAD_BUTTON_LEFTSHOULDER) },
  { "r", N_ ("R shoulder"), OXLI_ACTION_GROUP_SHOULDERS, "r",
    button (OXLI_PAD_BUTTON_RIGHTSHOULDER) },
  { "l2", N_ ("L2 trigger"), OXLI_ACTION_GROUP_SHOULDERS, "l2",
    axis_plus (OXLI_PAD_AXIS_TRIGGERLEFT) },
  { "r2", N_ ("R2 trigger"), OXLI_ACTION_GROUP_SHOULDERS, "r2",
    axis_plus (OXLI_PAD_AXIS_TRIGGERRIGHT) },
  { "l3", N_ ("L3 (left stick press)"), OXLI_ACTION_GROUP_SHOULDERS, "l3",
    button (OXLI_PAD_BUTTON_LEFTSTICK) },
  { "r3", N_ ("R3 (right stick press)"), OXLI_ACTION_GROUP_SHOULDERS, "r3",
    button (OXLI_PAD_BUTTON_RIGHTSTICK) },
  { "select", N_ ("Select"), OXLI_ACTION_GROUP_BUTTONS, "select", button (OXLI_PAD_BUTTON_BACK) },
  { "start", N_ ("Start"), OXLI_ACTION_GROUP_BUTTONS, "start", button (OXLI_PAD_BUTTON_START) },
  { "lstick_up", N_ ("Left stick up"), OXLI_ACTION_GROUP_STICKS, "l_y_minus",
    axis_minus (OXLI_PAD_AXIS_LEFTY) },
  { "lstick_down", N_ ("Left stick down"), OXLI_ACTION_GROUP_STICKS, "l_y_plus",
    axis_plus (OXLI_PAD_AXIS_LEFTY) },
  { "lstick_left", N_ ("Left stick left"), OXLI_ACTION_GROUP_STICKS, "l_x_minus",
    axis_minus (OXLI_PAD_AXIS_LEFTX) },
  { "lstick_right", N_ ("Left stick right"), OXLI_ACTION_GROUP_STICKS, "l_x_plus",
    axis_plus (OXLI_PAD_AXIS_LEFTX) },
  { "rstick_up", N_ ("Right stick up"), OXLI_ACTION_GROUP_STICKS, "r_y_minus",
    axis_minus (OXLI_PAD_AXIS_RIGHTY) },
  { "rstick_down", N_ ("Right stick down"), OXLI_ACTION_GROUP_STICKS, "r_y_plus",
    axis_plus (OXLI_PAD_AXIS_RIGHTY) },
  { "rstick_left", N_ ("Right stick left"), OXLI_ACTION_GROUP_STICKS, "r_x_minus",
    axis_minus (OXLI_PAD_AXIS_RIGHTX) },
  { "rstick_right", N_ ("Right stick right"), OXLI_ACTION_GROUP_STICKS, "r_x_plus",
    axis_plus (OXLI_PAD_AXIS_RIGHTX) },
  { "hotkey", N_ ("Hotkey (hold)"), OXLI_ACTION_GROUP_HOTKEYS, "enable_hotkey",
    button (OXLI_PAD_BUTTON_BACK) },
  { "menu", N_ ("Open emulator menu"), OXLI_ACTION_GROUP_HOTKEYS, "menu_toggle",
    button (OXLI_PAD_BUTTON_Y) },
  { "save_state", N_ ("Save state"), OXLI_ACTION_GROUP_HOTKEYS, "save_state",
    button (OXLI_PAD_BUTTON_RIGHTSHOULDER) },
  { "load_state", N_ ("Load state"), OXLI_ACTION_GROUP_HOTKEYS, "load_state",
    button (OXLI_PAD_BUTTON_LEFTSHOULDER) },
  { "fast_forward", N_ ("Fast-forward (hold)"), OXLI_ACTION_GROUP_HOTKEYS, "hold_fast_forward",
    axis_plus (OXLI_PAD_AXIS_TRIGGERRIGHT) },
  { "exit", N_ ("Quit game"), OXLI_ACTION_GROUP_HOTKEYS, "exit_emulator",
    button (OXLI_PAD_BUTTON_START) },
  { "rewind", N_ ("Rewind (hold)"), OXLI_ACTION_GROUP_HOTKEYS, "rewind", NONE },
  { "pause", N_ ("Pause"), OXLI_ACTION_GROUP_HOTKEYS, "pause_toggle", NONE },
  { "reset", N_ ("Restart game"), OXLI_ACTION_GROUP_HOTKEYS, "reset", NONE },
  { "screenshot", N_ ("Screenshot"), OXLI_ACTION_GROUP_HOTKEYS, "screenshot", NONE },
  { "state_slot_next", N_ ("Next save state slot"), OXLI_ACTION_GROUP_HOTKEYS,
    "state_slot_increase", button (OXLI_PAD_BUTTON_DPAD_RIGHT) },
  { "state_slot_prev", N_ ("Previous save state slot"), OXLI_ACTION_GROUP_HOTKEYS,
    "state_slot_decrease", button (OXLI_PAD_BUTTON_DPAD_LEFT) },
  { "fullscreen", N_ ("Toggle fullscreen"), OXLI_ACTION_GROUP_HOTKEYS, "toggle_fullscreen", NONE },
};

// Indexed by OxliActionGroup, so the order has to match that enum.
constexpr const char *group_labels[OXLI_N_ACTION_GROUPS]
    = { N_ ("D-pad"), N_ ("Buttons"), N_ ("Shoulders and triggers"), N_ ("Analog sticks"),
        N_ ("Hotkeys") };

// Guards the id and label tables against an index past their end. For NONE the index is ignored,
// so any value passes.
bool
input_is_valid (OxliPadInput input)
{
  switch (input.kind)
    {
    case OXLI_PAD_INPUT_NONE:
      return true;
    case OXLI_PAD_INPUT_BUTTON:
      return input.index < OXLI_PAD_N_BUTTONS;
    case OXLI_PAD_INPUT_AXIS_POSITIVE:
    case OXLI_PAD_INPUT_AXIS_NEGATIVE:
      return input.index < OXLI_PAD_N_AXES;
    // A kind can reach this as a plain number outside the enum, and such a value is refused.
    default:
      return false;
    }
}

// Splits the actions into two classes that may use the same input. In the factory layout the right
// shoulder is both "r" and "save_state", and Back is both "select" and "hotkey".
bool
is_hotkey (OxliControlAction action)
{
  return actions[action].group == OXLI_ACTION_GROUP_HOTKEYS;
}

/* An empty serial says as little as none. */
const char *
serial_of (const OxliPadDevice *device)
{
  return device->serial != nullptr && *device->serial != '\0' ? device->serial : nullptr;
}

// Two pads with the same guid and no serial count as the same device, and an empty serial compares
// equal to a missing one.
bool
same_device (const OxliPadDevice *a, const OxliPadDevice *b)
{
  return g_strcmp0 (a->guid, b->guid) == 0 && g_strcmp0 (serial_of (a), serial_of (b)) == 0;
}

} // namespace

// Players are numbered from 1 in the interface, while the arrays start at 0; see get_player.
#define VALID_PLAYER(player) ((player) >= 1 && (player) <= OXLI_CONTROLS_N_PLAYERS)
// The cast to unsigned turns a negative value into a huge one, so a single comparison covers both
// ends of the range.
#define VALID_ACTION(action) ((guint)(action) < OXLI_N_ACTIONS)

/* Pad inputs */

gboolean
oxli_pad_input_equal (OxliPadInput a, OxliPadInput b)
{
  if (a.kind != b.kind)
    return FALSE;
  // Two unbound inputs are equal whatever index they carry.
  return a.kind == OXLI_PAD_INPUT_NONE || a.index == b.index;
}

// Returns a new string for the caller to free: "a" for a button, "-lefty" for the left stick
// pushed up. An invalid input is written as "none", so it reads back as unbound.
char *
oxli_pad_input_to_string (OxliPadInput input)
{
  if (!input_is_valid (input) || input.kind == OXLI_PAD_INPUT_NONE)
    return g_strdup ("none");
  if (input.kind == OXLI_PAD_INPUT_BUTTON)
    return g_strdup (button_ids[input.index]);
  return g_strconcat (input.kind == OXLI_PAD_INPUT_AXIS_POSITIVE ? "+" : "-", axis_ids[input.index],
                      nullptr);
}

// The reverse of oxli_pad_input_to_string. It compares whole names, case included, and leaves @out
// untouched when it returns FALSE.
gboolean
oxli_pad_input_from_string (const char *string, OxliPadInput *out)
{
  g_return_val_if_fail (out != nullptr, FALSE);

  if (string == nullptr)
    return FALSE;

  std::string_view text (string);
  // Empty text is a valid way to say unbound, unlike NULL, which fails above.
  if (text.empty () || text == "none")
    {
      *out = NONE;
      return TRUE;
    }

  if (text[0] == '+' || text[0] == '-')
    {
      auto name = text.substr (1);
      for (guint i = 0; i < OXLI_PAD_N_AXES; i++)
        if (name == axis_ids[i])
          {
            *out = { text[0] == '+' ? OXLI_PAD_INPUT_AXIS_POSITIVE : OXLI_PAD_INPUT_AXIS_NEGATIVE,
                     i };
            return TRUE;
          }
      // A sign is only allowed before an axis name, so "+a" fails here and is not tried as a
      // button.
      return FALSE;
    }

  for (guint i = 0; i < OXLI_PAD_N_BUTTONS; i++)
    if (text == button_ids[i])
      {
        *out = { OXLI_PAD_INPUT_BUTTON, i };
        return TRUE;
      }

  /* A trigger is a half axis, so its bare name means the press. */
  if (text == axis_ids[OXLI_PAD_AXIS_TRIGGERLEFT])
    {
      *out = axis_plus (OXLI_PAD_AXIS_TRIGGERLEFT);
      return TRUE;
    }
  if (text == axis_ids[OXLI_PAD_AXIS_TRIGGERRIGHT])
    {
      *out = axis_plus (OXLI_PAD_AXIS_TRIGGERRIGHT);
      return TRUE;
    }

  // A bare stick axis such as "leftx" ends up here too: without a sign its direction is unknown.
  return FALSE;
}

// The enum names a button by its place on the pad, and the label is what is printed there.
// OXLI_PAD_BUTTON_A, the south button, reads "Cross" on PlayStation pads, "B" on Nintendo pads and
// "A" otherwise. The string is not the caller's to free.
static const char *
button_label (OxliPadButton b, OxliPadStyle style)
{
  const bool ps = style == OXLI_PAD_STYLE_PLAYSTATION;
  const bool nintendo = style == OXLI_PAD_STYLE_NINTENDO;

  switch (b)
    {
    case OXLI_PAD_BUTTON_A:
      return ps ? _ ("Cross") : nintendo ? "B" : "A";
    case OXLI_PAD_BUTTON_B:
      return ps ? _ ("Circle") : nintendo ? "A" : "B";
    case OXLI_PAD_BUTTON_X:
      return ps ? _ ("Square") : nintendo ? "Y" : "X";
    case OXLI_PAD_BUTTON_Y:
      return ps ? _ ("Triangle") : nintendo ? "X" : "Y";
    case OXLI_PAD_BUTTON_BACK:
      // U+2212 is the real minus sign, which matches the "+" of the Start button better than a
      // hyphen.
      return ps ? _ ("Share") : nintendo ? "\u2212" : _ ("View");
    case OXLI_PAD_BUTTON_GUIDE:
      return ps ? _ ("PS button") : nintendo ? _ ("Home") : _ ("Guide");
    case OXLI_PAD_BUTTON_START:
      return ps ? _ ("Options") : nintendo ? "+" : _ ("Menu");
    case OXLI_PAD_BUTTON_LEFTSTICK:
      return ps ? "L3" : _ ("Left stick press");
    case OXLI_PAD_BUTTON_RIGHTSTICK:
      return ps ? "R3" : _ ("Right stick press");
    case OXLI_PAD_BUTTON_LEFTSHOULDER:
      return ps ? "L1" : nintendo ? "L" : "LB";
    case OXLI_PAD_BUTTON_RIGHTSHOULDER:
      return ps ? "R1" : nintendo ? "R" : "RB";
    case OXLI_PAD_BUTTON_DPAD_UP:
      return _ ("D-pad up");
    case OXLI_PAD_BUTTON_DPAD_DOWN:
      return _ ("D-pad down");
    case OXLI_PAD_BUTTON_DPAD_LEFT:
      return _ ("D-pad left");
    case OXLI_PAD_BUTTON_DPAD_RIGHT:
      return _ ("D-pad right");
    case OXLI_PAD_BUTTON_MISC1:
      return ps ? _ ("Mute") : nintendo ? _ ("Capture") : _ ("Share");
    case OXLI_PAD_BUTTON_PADDLE1:
      return _ ("Paddle 1");
    case OXLI_PAD_BUTTON_PADDLE2:
      return _ ("Paddle 2");
    case OXLI_PAD_BUTTON_PADDLE3:
      return _ ("Paddle 3");
    case OXLI_PAD_BUTTON_PADDLE4:
      return _ ("Paddle 4");
    case OXLI_PAD_BUTTON_TOUCHPAD:
      return _ ("Touchpad");
    // The count is not a button. It is listed so that the switch names every enumerator without a
    // default, which lets the compiler warn when a new button lacks a label.
    case OXLI_PAD_N_BUTTONS:
      break;
    }
  g_assert_not_reached ();
}

// The positive half of a vertical axis points down, as in SDL, so the factory input of "lstick_up"
// is the negative half of LEFTY. For the triggers the sign makes no difference to the label.
static const char *
axis_label (OxliPadAxis a, bool positive, OxliPadStyle style)
{
  const bool ps = style == OXLI_PAD_STYLE_PLAYSTATION;
  const bool nintendo = style == OXLI_PAD_STYLE_NINTENDO;

  switch (a)
    {
    case OXLI_PAD_AXIS_LEFTX:
      return positive ? _ ("Left stick right") : _ ("Left stick left");
    case OXLI_PAD_AXIS_LEFTY:
      return positive ? _ ("Left stick down") : _ ("Left stick up");
    case OXLI_PAD_AXIS_RIGHTX:
      return positive ? _ ("Right stick right") : _ ("Right stick left");
    case OXLI_PAD_AXIS_RIGHTY:
      return positive ? _ ("Right stick down") : _ ("Right stick up");
    case OXLI_PAD_AXIS_TRIGGERLEFT:
      return ps ? "L2" : nintendo ? "ZL" : "LT";
    case OXLI_PAD_AXIS_TRIGGERRIGHT:
      return ps ? "R2" : nintendo ? "ZR" : "RT";
    case OXLI_PAD_N_AXES:
      break;
    }
  g_assert_not_reached ();
}

// Returns a new string for the caller to free. An invalid input is caught first and reads "Not
// set", because the two label functions abort on an index they do not know.
char *
oxli_pad_input_get_label (OxliPadInput input, OxliPadStyle style)
{
  if (!input_is_valid (input) || input.kind == OXLI_PAD_INPUT_NONE)
    return g_strdup (_ ("Not set"));
  if (input.kind == OXLI_PAD_INPUT_BUTTON)
    return g_strdup (button_label (static_cast<OxliPadButton> (input.index), style));
  return g_strdup (axis_label (static_cast<OxliPadAxis> (input.index),
                               input.kind == OXLI_PAD_INPUT_AXIS_POSITIVE, style));
}

/* Pad devices */

OxliPadDevice *
oxli_pad_device_copy (const OxliPadDevice *device)
{
  if (device == nullptr)
    return nullptr;

  auto copy = g_new0 (OxliPadDevice, 1);
  copy->guid = g_strdup (device->guid);
  // Stores an empty serial as NULL, so a copy has just one form of "no serial".
  copy->serial = g_strdup (serial_of (device));
  copy->name = g_strdup (device->name);
  return copy;
}

void
oxli_pad_device_free (OxliPadDevice *device)
{
  if (device == nullptr)
    return;
  g_free (device->guid);
  g_free (device->serial);
  g_free (device->name);
  g_free (device);
}

/* Actions */

const char *
oxli_control_action_get_id (OxliControlAction action)
{
  g_return_val_if_fail (VALID_ACTION (action), nullptr);
  return actions[action].id;
}

const char *
oxli_control_action_get_label (OxliControlAction action)
{
  g_return_val_if_fail (VALID_ACTION (action), nullptr);
  return _ (actions[action].label);
}

OxliActionGroup
oxli_control_action_get_group (OxliControlAction action)
{
  // An invalid action still has to yield some group, so the failed check answers with the buttons
  // group.
  g_return_val_if_fail (VALID_ACTION (action), OXLI_ACTION_GROUP_BUTTONS);
  return actions[action].group;
}

// Leaves @out untouched when the id is unknown or NULL.
gboolean
oxli_control_action_from_id (const char *id, OxliControlAction *out)
{
  g_return_val_if_fail (out != nullptr, FALSE);

  if (id == nullptr)
    return FALSE;
  for (guint i = 0; i < OXLI_N_ACTIONS; i++)
    if (g_str_equal (id, actions[i].id))
      {
        *out = static_cast<OxliControlAction> (i);
        return TRUE;
      }
  return FALSE;
}

// Hotkeys are shared by everyone at the console and exist once, in player 1's layers; all other
// actions can differ per player.
gboolean
oxli_control_action_is_per_player (OxliControlAction action)
{
  g_return_val_if_fail (VALID_ACTION (action), FALSE);
  return !is_hotkey (action);
}

const char *
oxli_action_group_get_label (OxliActionGroup group)
{
  g_return_val_if_fail ((guint)group < OXLI_N_ACTION_GROUPS, nullptr);
  return _ (group_labels[group]);
}

const char *
_oxli_control_action_get_retroarch_name (OxliControlAction action)
{
  // Internal callers must pass a valid action: this aborts, where the public getters log a
  // critical and return a fallback.
  g_assert (VALID_ACTION (action));
  return actions[action].retroarch;
}

OxliPadInput
oxli_controls_get_factory_default (OxliControlAction action)
{
  g_return_val_if_fail (VALID_ACTION (action), NONE);
  return actions[action].factory;
}

/* Layers */

OxliControlsLayer *
_oxli_controls_layer_new (void)
{
  return g_new0 (OxliControlsLayer, 1);
}

void
_oxli_controls_layer_free (OxliControlsLayer *layer)
{
  g_free (layer);
}

// Looks at the set flags and not at the inputs: an action set to NONE has been unbound on purpose
// and keeps the layer alive.
gboolean
_oxli_controls_layer_is_empty (const OxliControlsLayer *layer)
{
  for (gboolean set : layer->set)
    if (set)
      return FALSE;
  return TRUE;
}

// Marks every action as set, including those whose factory input is NONE. The result is a complete
// layer, as player 1's defaults have to be.
static void
layer_set_factory (OxliControlsLayer *layer)
{
  for (guint i = 0; i < OXLI_N_ACTIONS; i++)
    {
      layer->inputs[i] = actions[i].factory;
      layer->set[i] = TRUE;
    }
}

static void
layer_clear (OxliControlsLayer *layer)
{
  *layer = OxliControlsLayer{};
}

/* The model */

struct Player
{
  // Used when no platform is given, and under the platform layers. For players 2 to 4 an unset
  // action here means following player 1.
  OxliControlsLayer defaults;
  GHashTable *platforms; /* slug → OxliControlsLayer */
};

struct _OxliControls
{
  GObject parent_instance;

  Player players[OXLI_CONTROLS_N_PLAYERS];
  // Owned copies, at index player - 1; NULL means that no controller is assigned.
  OxliPadDevice *devices[OXLI_CONTROLS_N_PLAYERS];
};

G_DEFINE_FINAL_TYPE (OxliControls, oxli_controls, G_TYPE_OBJECT)

enum
{
  SIGNAL_CHANGED,
  N_SIGNALS
};

static guint signals[N_SIGNALS];

static void
oxli_controls_finalize (GObject *object)
{
  auto self = OXLI_CONTROLS (object);

  for (guint i = 0; i < OXLI_CONTROLS_N_PLAYERS; i++)
    {
      g_clear_pointer (&self->players[i].platforms, g_hash_table_unref);
      g_clear_pointer (&self->devices[i], oxli_pad_device_free);
    }

  // Chained up last, since the parent's finalize ends the teardown of the object.
  G_OBJECT_CLASS (oxli_controls_parent_class)->finalize (object);
}

static void
oxli_controls_class_init (OxliControlsClass *klass)
{
  auto object_class = G_OBJECT_CLASS (klass);

  object_class->finalize = oxli_controls_finalize;

  /* The slug of the platform layer that changed, or NULL when a defaults
   * layer, a controller or the whole model did. */
  signals[SIGNAL_CHANGED]
      = g_signal_new ("changed", G_TYPE_FROM_CLASS (klass), G_SIGNAL_RUN_LAST, 0, nullptr, nullptr,
                      nullptr, G_TYPE_NONE, 1, G_TYPE_STRING);
}

// GObject hands over zeroed memory, so players 2 to 4 begin with nothing set and no controller,
// and follow player 1 in everything.
static void
oxli_controls_init (OxliControls *self)
{
  // The tables own both keys and layers: removing or replacing an entry frees them.
  for (guint i = 0; i < OXLI_CONTROLS_N_PLAYERS; i++)
    self->players[i].platforms = g_hash_table_new_full (g_str_hash, g_str_equal, g_free,
                                                        OXLI_DESTROY (_oxli_controls_layer_free));
  layer_set_factory (&self->players[0].defaults);
}

OxliControls *
oxli_controls_new (void)
{
  return OXLI_CONTROLS (g_object_new (OXLI_TYPE_CONTROLS, nullptr));
}

static Player *
get_player (OxliControls *self, guint player)
{
  g_assert (VALID_PLAYER (player));
  return &self->players[player - 1];
}

// Returns NULL both for a missing layer and for a NULL platform, so callers can pass their
// platform on without checking it first.
static OxliControlsLayer *
lookup_platform (OxliControls *self, guint player, const char *platform)
{
  if (platform == nullptr)
    return nullptr;
  return static_cast<OxliControlsLayer *> (
      g_hash_table_lookup (get_player (self, player)->platforms, platform));
}

/* The layer that a change of @action for @player and @platform goes to,
 * created when missing. Hotkeys only ever live in player 1's layers. */
static OxliControlsLayer *
ensure_layer (OxliControls *self, guint player, const char *platform)
{
  auto p = get_player (self, player);
  if (platform == nullptr)
    return &p->defaults;

  auto layer = lookup_platform (self, player, platform);
  if (layer == nullptr)
    {
      layer = _oxli_controls_layer_new ();
      // The key is duplicated because the table frees it, while @platform stays the caller's.
      g_hash_table_insert (p->platforms, g_strdup (platform), layer);
    }
  return layer;
}

// Looks for the first layer that sets the action. For player 2 on "snes" the order is player 2's
// "snes" layer, player 2's defaults, player 1's "snes" layer, player 1's defaults; a player's own
// defaults thus win over player 1's platform layer. A set NONE ends the search as well, which is
// how an action stays unbound over a bound one below.
static OxliPadInput
effective (OxliControls *self, guint player, const char *platform, OxliControlAction action)
{
  auto first = get_player (self, 1);

  if (is_hotkey (action))
    player = 1;

  if (auto layer = lookup_platform (self, player, platform); layer && layer->set[action])
    return layer->inputs[action];
  // Read without looking at the set flag, which relies on player 1's defaults being complete.
  if (player == 1)
    return first->defaults.inputs[action];

  /* Players 2 to 4 without a binding of their own follow player 1. */
  if (auto own = &get_player (self, player)->defaults; own->set[action])
    return own->inputs[action];
  if (auto layer = lookup_platform (self, 1, platform); layer && layer->set[action])
    return layer->inputs[action];
  return first->defaults.inputs[action];
}

OxliPadInput
oxli_controls_get (OxliControls *self, guint player, const char *platform, OxliControlAction action)
{
  g_return_val_if_fail (OXLI_IS_CONTROLS (self), NONE);
  g_return_val_if_fail (VALID_PLAYER (player), NONE);
  g_return_val_if_fail (VALID_ACTION (action), NONE);

  return effective (self, player, platform, action);
}

// Tells whether the layer asked about holds a binding of its own, not whether the effective input
// differs. A platform layer that repeats the input below it still counts as overridden.
gboolean
oxli_controls_is_overridden (OxliControls *self, guint player, const char *platform,
                             OxliControlAction action)
{
  g_return_val_if_fail (OXLI_IS_CONTROLS (self), FALSE);
  g_return_val_if_fail (VALID_PLAYER (player), FALSE);
  g_return_val_if_fail (VALID_ACTION (action), FALSE);

  const guint owner = is_hotkey (action) ? 1 : player;
  if (platform != nullptr)
    {
      auto layer = lookup_platform (self, owner, platform);
      return layer != nullptr && layer->set[action];
    }
  if (owner != 1)
    return get_player (self, owner)->defaults.set[action];

  // All of player 1's defaults are set, so the flag says nothing here and the input is compared
  // with the factory one instead.
  return !oxli_pad_input_equal (get_player (self, 1)->defaults.inputs[action],
                                actions[action].factory);
}

// Binds an action in one layer and takes the input away from any rival. With the factory layout,
// setting "a" to the south button for player 1 on "snes" finds that "b" reads that button from the
// defaults, so the "snes" layer gets "b" as NONE and the defaults keep it.
void
oxli_controls_set (OxliControls *self, guint player, const char *platform, OxliControlAction action,
                   OxliPadInput input)
{
  g_return_if_fail (OXLI_IS_CONTROLS (self));
  g_return_if_fail (VALID_PLAYER (player));
  g_return_if_fail (VALID_ACTION (action));
  g_return_if_fail (input_is_valid (input));
  // Reading or resetting a hotkey for another player is redirected to player 1, but setting one is
  // refused.
  g_return_if_fail (player == 1 || !is_hotkey (action));

  // Drops a stray index so that only the normal form of NONE is stored.
  if (input.kind == OXLI_PAD_INPUT_NONE)
    input = NONE;

  auto layer = ensure_layer (self, player, platform);

  /* One input does one thing: whatever else in this class now reads the
   * same input loses it. The hotkey modifier is meant to share its button
   * with a game action, so it neither clears nor is cleared. */
  if (input.kind != OXLI_PAD_INPUT_NONE && action != OXLI_ACTION_HOTKEY)
    {
      for (guint i = 0; i < OXLI_N_ACTIONS; i++)
        {
          auto other = static_cast<OxliControlAction> (i);
          if (other == action || other == OXLI_ACTION_HOTKEY
              || is_hotkey (other) != is_hotkey (action))
            continue;
          // Compares what is in effect, since a rival may come from a lower layer or from player
          // 1. The NONE goes into the layer being changed, so that lower layer and the other
          // players' layers are not written to.
          if (oxli_pad_input_equal (effective (self, player, platform, other), input))
            {
              layer->inputs[other] = NONE;
              layer->set[other] = TRUE;
            }
        }
    }

  layer->inputs[action] = input;
  layer->set[action] = TRUE;

  // Emitted once, after all writes, so handlers see the finished layer even when several actions
  // changed.
  g_signal_emit (self, signals[SIGNAL_CHANGED], 0, platform);
}

// Undoes one action only: an action that lost its input to this one in oxli_controls_set does not
// get it back here.
void
oxli_controls_reset (OxliControls *self, guint player, const char *platform,
                     OxliControlAction action)
{
  g_return_if_fail (OXLI_IS_CONTROLS (self));
  g_return_if_fail (VALID_PLAYER (player));
  g_return_if_fail (VALID_ACTION (action));

  const guint owner = is_hotkey (action) ? 1 : player;

  if (platform != nullptr)
    {
      auto layer = lookup_platform (self, owner, platform);
      // Nothing was set for this platform, so nothing changes and no signal goes out.
      if (layer == nullptr)
        return;
      layer->inputs[action] = NONE;
      layer->set[action] = FALSE;
      // An empty layer has to go, or oxli_controls_list_platforms would still list the slug and
      // oxli_controls_player_is_custom would still count it.
      if (_oxli_controls_layer_is_empty (layer))
        g_hash_table_remove (get_player (self, owner)->platforms, platform);
      g_signal_emit (self, signals[SIGNAL_CHANGED], 0, platform);
      return;
    }

  if (owner != 1)
    {
      // Cleared, not set to NONE, so the action follows player 1 again.
      auto layer = &get_player (self, owner)->defaults;
      layer->inputs[action] = NONE;
      layer->set[action] = FALSE;
    }
  else
    {
      // Nothing lies below player 1's defaults to fall back to, so the factory input is written
      // and stays marked as set.
      auto layer = &get_player (self, 1)->defaults;
      layer->inputs[action] = actions[action].factory;
      layer->set[action] = TRUE;
    }
  g_signal_emit (self, signals[SIGNAL_CHANGED], 0, nullptr);
}

// With a platform, drops that player's whole layer, for player 1 including its hotkeys. Without
// one, only the defaults are reset and the platform layers stay. The signal is emitted even if
// there was nothing to drop.
void
oxli_controls_reset_all (OxliControls *self, guint player, const char *platform)
{
  g_return_if_fail (OXLI_IS_CONTROLS (self));
  g_return_if_fail (VALID_PLAYER (player));

  auto p = get_player (self, player);
  if (platform != nullptr)
    g_hash_table_remove (p->platforms, platform);
  else if (player == 1)
    layer_set_factory (&p->defaults);
  else
    /* Only this player goes back to following player 1; the others keep
     * their own buttons. */
    layer_clear (&p->defaults);

  g_signal_emit (self, signals[SIGNAL_CHANGED], 0, platform);
}

// Player 1 is what the others follow, so it always counts as custom. An assigned controller does
// not make a player custom; only bindings do.
gboolean
oxli_controls_player_is_custom (OxliControls *self, guint player)
{
  g_return_val_if_fail (OXLI_IS_CONTROLS (self), FALSE);
  g_return_val_if_fail (VALID_PLAYER (player), FALSE);

  if (player == 1)
    return TRUE;
  auto p = get_player (self, player);
  return !_oxli_controls_layer_is_empty (&p->defaults) || g_hash_table_size (p->platforms) > 0;
}

// Returns a sorted, NULL-terminated array that the caller frees with g_strfreev; without platform
// layers it holds just the terminator.
char **
oxli_controls_list_platforms (OxliControls *self, guint player)
{
  g_return_val_if_fail (OXLI_IS_CONTROLS (self), nullptr);
  g_return_val_if_fail (VALID_PLAYER (player), nullptr);

  auto slugs = reinterpret_cast<char **> (
      g_hash_table_get_keys_as_array (get_player (self, player)->platforms, nullptr));
  // The array is the caller's, but its strings still belong to the table, so each is replaced by a
  // copy.
  for (auto s = slugs; *s != nullptr; s++)
    *s = g_strdup (*s);
  /* Byte-wise order, whatever the locale. */
  qsort (
      slugs, g_strv_length (slugs), sizeof (char *), +[] (const void *a, const void *b) {
        return strcmp (*static_cast<char *const *> (a), *static_cast<char *const *> (b));
      });
  return slugs;
}

// The device stays owned by the model, and the pointer is good only until the controllers are next
// changed.
const OxliPadDevice *
oxli_controls_get_device (OxliControls *self, guint player)
{
  g_return_val_if_fail (OXLI_IS_CONTROLS (self), nullptr);
  g_return_val_if_fail (VALID_PLAYER (player), nullptr);

  return self->devices[player - 1];
}

// Gives a player a copy of @device, or no controller for NULL, and sends no signal. Assigning
// player 1's pad to player 2 leaves player 1 without one.
void
_oxli_controls_assign_device (OxliControls *self, guint player, const OxliPadDevice *device)
{
  g_assert (VALID_PLAYER (player));
  g_assert (device == nullptr || (device->guid != nullptr && *device->guid != '\0'));

  /* Copied first: @device may be one of ours, freed below. */
  OxliPadDevice *copy = oxli_pad_device_copy (device);

  /* A controller belongs to one player at a time. */
  if (copy != nullptr)
    for (auto &other : self->devices)
      if (other != nullptr && same_device (other, copy))
        g_clear_pointer (&other, oxli_pad_device_free);

  // Does nothing if the loop has already emptied this slot because the same pad was in it.
  g_clear_pointer (&self->devices[player - 1], oxli_pad_device_free);
  self->devices[player - 1] = copy;
}

void
oxli_controls_set_device (OxliControls *self, guint player, const OxliPadDevice *device)
{
  g_return_if_fail (OXLI_IS_CONTROLS (self));
  g_return_if_fail (VALID_PLAYER (player));
  g_return_if_fail (device == nullptr || (device->guid != nullptr && *device->guid != '\0'));

  _oxli_controls_assign_device (self, player, device);
  g_signal_emit (self, signals[SIGNAL_CHANGED], 0, nullptr);
}

/* For the file and configuration writers */

OxliControlsLayer *
_oxli_controls_peek_defaults (OxliControls *self, guint player)
{
  // Points into the model itself: writes through it take effect at once, without a signal and
  // without the clearing of rivals that oxli_controls_set does.
  return &get_player (self, player)->defaults;
}

GHashTable *
_oxli_controls_peek_platforms (OxliControls *self, guint player)
{
  return get_player (self, player)->platforms;
}

// Exchanges all layers, tables included, so ownership moves with them and @from later frees what
// @self held before. Controllers stay where they are, and no signal is sent.
void
_oxli_controls_swap_players (OxliControls *self, OxliControls *from)
{
  for (guint i = 0; i < OXLI_CONTROLS_N_PLAYERS; i++)
    std::swap (self->players[i], from->players[i]);
}

// Lets code that changed the model through the quiet functions above announce it once; a NULL
// @platform stands for a change not tied to one platform.
void
_oxli_controls_emit_changed (OxliControls *self, const char *platform)
{
  g_signal_emit (self, signals[SIGNAL_CHANGED], 0, platform);
}

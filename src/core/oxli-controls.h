/*
 * Declares the data model for controller bindings: a pad input is a small value, an action names
 * what the emulator does, and an OxliControls object ties the two together per player and
 * platform. A caller creates the object, fills it by loading a file or JSON or by setting inputs
 * one at a time, reads inputs back by player, platform and action, and then saves it or turns it
 * into RetroArch configuration text. The label and id functions need no OxliControls, as they work
 * on the plain enums and structs.
 */
#pragma once

/* Controller bindings: which pad input performs each emulator action, for
 * four players, with per-platform layers on top of each player's defaults.
 * Inputs use SDL's game-controller numbering, which the gamepad reads and
 * RetroArch's SDL joypad driver expects. */

#include <gio/gio.h>
#include <json-glib/json-glib.h>

/* Gives the functions C linkage when a C++ compiler reads this header, so C and C++ sources agree
   on the symbol names. */
G_BEGIN_DECLS

#define OXLI_CONTROLS_N_PLAYERS 4

typedef enum
{
  /* The zero value, so a zero-filled OxliPadInput has this kind and not button 0, which is
     OXLI_PAD_BUTTON_A. */
  OXLI_PAD_INPUT_NONE,
  OXLI_PAD_INPUT_BUTTON,
  OXLI_PAD_INPUT_AXIS_POSITIVE,
  OXLI_PAD_INPUT_AXIS_NEGATIVE,
} OxliPadInputKind;

/* The values are positions that must stay equal to SDL's: A is 0, DPAD_UP is 11, TOUCHPAD is 20. A
   name inserted in the middle would shift those after it and bind the wrong buttons. */
typedef enum
{
  OXLI_PAD_BUTTON_A,
  OXLI_PAD_BUTTON_B,
  OXLI_PAD_BUTTON_X,
  OXLI_PAD_BUTTON_Y,
  OXLI_PAD_BUTTON_BACK,
  OXLI_PAD_BUTTON_GUIDE,
  OXLI_PAD_BUTTON_START,
  OXLI_PAD_BUTTON_LEFTSTICK,
  OXLI_PAD_BUTTON_RIGHTSTICK,
  OXLI_PAD_BUTTON_LEFTSHOULDER,
  OXLI_PAD_BUTTON_RIGHTSHOULDER,
  OXLI_PAD_BUTTON_DPAD_UP,
  OXLI_PAD_BUTTON_DPAD_DOWN,
  OXLI_PAD_BUTTON_DPAD_LEFT,
  OXLI_PAD_BUTTON_DPAD_RIGHT,
  OXLI_PAD_BUTTON_MISC1,
  OXLI_PAD_BUTTON_PADDLE1,
  OXLI_PAD_BUTTON_PADDLE2,
  OXLI_PAD_BUTTON_PADDLE3,
  OXLI_PAD_BUTTON_PADDLE4,
  OXLI_PAD_BUTTON_TOUCHPAD,
  /* Follows the last button, so it equals the count, 21. The skip mark keeps it out of the values
     glib-mkenums generates. */
  OXLI_PAD_N_BUTTONS /*< skip >*/
} OxliPadButton;

/* Also in SDL's order, from 0 to 5. Axis and button numbers overlap: index 4 is TRIGGERLEFT for an
   axis kind but BACK for a button. */
typedef enum
{
  OXLI_PAD_AXIS_LEFTX,
  OXLI_PAD_AXIS_LEFTY,
  OXLI_PAD_AXIS_RIGHTX,
  OXLI_PAD_AXIS_RIGHTY,
  OXLI_PAD_AXIS_TRIGGERLEFT,
  OXLI_PAD_AXIS_TRIGGERRIGHT,
  OXLI_PAD_N_AXES /*< skip >*/
} OxliPadAxis;

typedef enum
{
  OXLI_PAD_STYLE_XBOX,
  OXLI_PAD_STYLE_PLAYSTATION,
  OXLI_PAD_STYLE_NINTENDO,
} OxliPadStyle;

typedef enum
{
  OXLI_ACTION_GROUP_DPAD,
  OXLI_ACTION_GROUP_BUTTONS,
  OXLI_ACTION_GROUP_SHOULDERS,
  OXLI_ACTION_GROUP_STICKS,
  OXLI_ACTION_GROUP_HOTKEYS,
  OXLI_N_ACTION_GROUPS /*< skip >*/
} OxliActionGroup;

/* Actions have their own numbering, apart from the pad's: OXLI_ACTION_A is 4 while
   OXLI_PAD_BUTTON_A is 0. C converts between enums silently, so take care not to pass one for the
   other. */
typedef enum
{
  OXLI_ACTION_UP,
  OXLI_ACTION_DOWN,
  OXLI_ACTION_LEFT,
  OXLI_ACTION_RIGHT,
  OXLI_ACTION_A,
  OXLI_ACTION_B,
  OXLI_ACTION_X,
  OXLI_ACTION_Y,
  OXLI_ACTION_L,
  OXLI_ACTION_R,
  OXLI_ACTION_L2,
  OXLI_ACTION_R2,
  OXLI_ACTION_L3,
  OXLI_ACTION_R3,
  OXLI_ACTION_SELECT,
  OXLI_ACTION_START,
  OXLI_ACTION_LSTICK_UP,
  OXLI_ACTION_LSTICK_DOWN,
  OXLI_ACTION_LSTICK_LEFT,
  OXLI_ACTION_LSTICK_RIGHT,
  OXLI_ACTION_RSTICK_UP,
  OXLI_ACTION_RSTICK_DOWN,
  OXLI_ACTION_RSTICK_LEFT,
  OXLI_ACTION_RSTICK_RIGHT,
  OXLI_ACTION_HOTKEY,
  OXLI_ACTION_MENU,
  OXLI_ACTION_SAVE_STATE,
  OXLI_ACTION_LOAD_STATE,
  OXLI_ACTION_FAST_FORWARD,
  OXLI_ACTION_EXIT,
  OXLI_ACTION_REWIND,
  OXLI_ACTION_PAUSE,
  OXLI_ACTION_RESET,
  OXLI_ACTION_SCREENSHOT,
  OXLI_ACTION_STATE_SLOT_NEXT,
  OXLI_ACTION_STATE_SLOT_PREV,
  OXLI_ACTION_FULLSCREEN,
  OXLI_N_ACTIONS /*< skip >*/
} OxliControlAction;

/* One controller input, passed by value. The index is an OxliPadButton for
 * buttons and an OxliPadAxis for axis directions. */
typedef struct
{
  OxliPadInputKind kind;
  /* Has a meaning only together with kind, so compare or store the two as a pair. */
  guint32 index;
} OxliPadInput;

gboolean oxli_pad_input_equal (OxliPadInput a, OxliPadInput b);
char *oxli_pad_input_to_string (OxliPadInput input);
gboolean oxli_pad_input_from_string (const char *string, OxliPadInput *out);
char *oxli_pad_input_get_label (OxliPadInput input, OxliPadStyle style);

/* One physical controller. */
typedef struct
{
  /* SDL builds this from the controller's model data, so two pads of one model can share it; the
     serial can tell them apart. */
  char *guid;   /* SDL joystick GUID as text */
  char *serial; /* never empty: none instead */
  char *name;
} OxliPadDevice;

OxliPadDevice *oxli_pad_device_copy (const OxliPadDevice *device);
void oxli_pad_device_free (OxliPadDevice *device);

/* Lets g_autoptr (OxliPadDevice) free a device at the end of its scope; use g_steal_pointer to
   hand one out of that scope. */
G_DEFINE_AUTOPTR_CLEANUP_FUNC (OxliPadDevice, oxli_pad_device_free)

const char *oxli_control_action_get_id (OxliControlAction action);
const char *oxli_control_action_get_label (OxliControlAction action);
OxliActionGroup oxli_control_action_get_group (OxliControlAction action);
gboolean oxli_control_action_from_id (const char *id, OxliControlAction *out);
gboolean oxli_control_action_is_per_player (OxliControlAction action);
const char *oxli_action_group_get_label (OxliActionGroup group);

#define OXLI_TYPE_CONTROLS (oxli_controls_get_type ())
/* Makes OxliControls a reference-counted GObject whose struct stays private and which cannot be
   subclassed. */
G_DECLARE_FINAL_TYPE (OxliControls, oxli_controls, OXLI, CONTROLS, GObject)

OxliPadInput oxli_controls_get_factory_default (OxliControlAction action);

/* Players are numbered 1 to 4; a platform is a server platform slug or
 * NULL for the player's defaults. */
OxliControls *oxli_controls_new (void);
OxliPadInput oxli_controls_get (OxliControls *self, guint player, const char *platform,
                                OxliControlAction action);
gboolean oxli_controls_is_overridden (OxliControls *self, guint player, const char *platform,
                                      OxliControlAction action);
void oxli_controls_set (OxliControls *self, guint player, const char *platform,
                        OxliControlAction action, OxliPadInput input);
void oxli_controls_reset (OxliControls *self, guint player, const char *platform,
                          OxliControlAction action);
void oxli_controls_reset_all (OxliControls *self, guint player, const char *platform);
gboolean oxli_controls_player_is_custom (OxliControls *self, guint player);
char **oxli_controls_list_platforms (OxliControls *self, guint player);
const OxliPadDevice *oxli_controls_get_device (OxliControls *self, guint player);
void oxli_controls_set_device (OxliControls *self, guint player, const OxliPadDevice *device);

/* The persistent form ("controls.json") and the RetroArch input
 * configuration made from it. */
JsonNode *oxli_controls_to_json (OxliControls *self);
gboolean oxli_controls_load_json (OxliControls *self, JsonNode *node, GError **error);
gboolean oxli_controls_load (OxliControls *self, GFile *file, GError **error);
gboolean oxli_controls_save (OxliControls *self, GFile *file, GError **error);
char *oxli_controls_to_retroarch_config (OxliControls *self, const char *platform, guint players,
                                         const gint32 *ports);

G_END_DECLS

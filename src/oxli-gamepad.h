#pragma once

/* Game controllers read through SDL's game-controller layer from the main
 * loop: presses become navigation actions for the interface, and the
 * binding editor can capture the next input. The application owns one
 * instance and suspends it while a game runs, so the game has the pads to
 * itself. */

#include <glib-object.h>

#include "oxli-controls.h"

G_BEGIN_DECLS

/* The first four are the directions, which repeat while held. */
typedef enum
{
  OXLI_NAV_UP,
  OXLI_NAV_DOWN,
  OXLI_NAV_LEFT,
  OXLI_NAV_RIGHT,
  OXLI_NAV_ACCEPT,
  OXLI_NAV_BACK,
  OXLI_NAV_OPTION,
  OXLI_NAV_SECONDARY,
  OXLI_NAV_MENU,
  OXLI_NAV_VIEW,
  OXLI_NAV_PREVIOUS,
  OXLI_NAV_NEXT,
  OXLI_NAV_GUIDE,
} OxliNavAction;

#define OXLI_TYPE_GAMEPAD (oxli_gamepad_get_type ())
G_DECLARE_FINAL_TYPE (OxliGamepad, oxli_gamepad, OXLI, GAMEPAD, GObject)

/* Signals:
 *   "navigate"        (guint action: an OxliNavAction)
 *   "captured"        (guint kind: an OxliPadInputKind, guint index)
 *   "devices-changed" a controller came or went, or another one was used
 *   "input-changed"   some input arrived during the last poll
 *   "testing-ended"   Start and Back were held together in test mode */

OxliGamepad *oxli_gamepad_new (void);

gboolean oxli_gamepad_is_available (OxliGamepad *self);

guint oxli_gamepad_get_n_devices (OxliGamepad *self);
const char *oxli_gamepad_get_device_name (OxliGamepad *self);
/* A new array of OxliPadDevice, in SDL's device order. */
GPtrArray *oxli_gamepad_list_devices (OxliGamepad *self);
OxliPadDevice *oxli_gamepad_get_current_device (OxliGamepad *self);

/* Fills the first @players entries of @ports with each player's joypad
 * index for RetroArch, -1 where the player's controller is not connected. */
void oxli_gamepad_resolve_ports (OxliGamepad *self, OxliControls *controls, guint players,
                                 gint32 *ports);

/* The naming of the last-used controller's buttons. */
OxliPadStyle oxli_gamepad_get_style (OxliGamepad *self);

void oxli_gamepad_set_suspended (OxliGamepad *self, gboolean suspended);
gboolean oxli_gamepad_get_suspended (OxliGamepad *self);

void oxli_gamepad_capture (OxliGamepad *self);
void oxli_gamepad_cancel_capture (OxliGamepad *self);
gboolean oxli_gamepad_is_capturing (OxliGamepad *self);

void oxli_gamepad_set_testing (OxliGamepad *self, gboolean testing);
gboolean oxli_gamepad_get_testing (OxliGamepad *self);

char *oxli_gamepad_get_nav_label (OxliGamepad *self, OxliNavAction action);

/* The current state of the last-used controller. */
gboolean oxli_gamepad_get_button (OxliGamepad *self, guint button);
double oxli_gamepad_get_axis (OxliGamepad *self, guint axis);

G_END_DECLS

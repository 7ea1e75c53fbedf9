// Reads game controllers through SDL from a GLib timer and turns their events into GObject
// signals. Each poll drains SDL's queue; a button or axis event serves at most one of test mode,
// capture and navigation, tried in that order, and a held direction then repeats by the clock.
// Open controllers sit in a table keyed by SDL instance id, and queries about the current device
// read the one last used. start_input() and stop_input() bracket the polling, so resuming finds
// the pads again through SDL's add events. Signal handlers may stop input in the middle of a poll,
// so state is checked again after emitting.
#define G_LOG_DOMAIN "oxli-gamepad"

#include "config.h"

#include "oxli-gamepad.h"
#include "oxli-gamepad-private.h"

#include <cmath>
#include <cstdlib>
#include <vector>

#include <SDL.h>
#include <glib/gi18n.h>

namespace
{

/* Axis thresholds; every comparison with them is strict. */
constexpr int STICK_PRESS = 16382;
// Lower than STICK_PRESS so that a stick trembling near one limit does not press again and again:
// after 17000 has latched, 12000 keeps the latch and 10921 or less releases it.
constexpr int STICK_RELEASE = 10921;
// Measured from the axis's rest value, not from zero, so it can exceed what a stick needs to
// navigate.
constexpr int CAPTURE_TRAVEL = 21843;

// In microseconds, the unit of g_get_monotonic_time(): 380 * 1000 = 380000. A clock set by a test
// must count in the same unit.
constexpr gint64 FIRST_REPEAT = 380 * G_TIME_SPAN_MILLISECOND;
constexpr gint64 LATER_REPEAT = 110 * G_TIME_SPAN_MILLISECOND;

// The fast rate applies while a controller is open or the demo exists; the idle rate only has to
// notice a new pad, within about a quarter of a second.
constexpr guint FAST_POLL_MS = 10;
constexpr guint IDLE_POLL_MS = 250;
constexpr guint DEMO_FRAME_MS = 16;

constexpr int NO_ACTION = -1;

// Indexed by SDL's button number, so the order must stay that of SDL's enum. handle_button()
// ignores buttons past the end, here 15 and up.
constexpr int nav_for_button[] = {
  OXLI_NAV_ACCEPT,    /* a */
  OXLI_NAV_BACK,      /* b */
  OXLI_NAV_SECONDARY, /* x */
  OXLI_NAV_OPTION,    /* y */
  OXLI_NAV_VIEW,      /* back */
  OXLI_NAV_GUIDE,     /* guide */
  OXLI_NAV_MENU,      /* start */
  NO_ACTION,          /* leftstick */
  NO_ACTION,          /* rightstick */
  OXLI_NAV_PREVIOUS,  /* leftshoulder */
  OXLI_NAV_NEXT,      /* rightshoulder */
  OXLI_NAV_UP,        /* dpup */
  OXLI_NAV_DOWN,      /* dpdown */
  OXLI_NAV_LEFT,      /* dpleft */
  OXLI_NAV_RIGHT,     /* dpright */
};

/* The button whose label names each navigation action. */
constexpr OxliPadButton button_for_nav[] = {
  OXLI_PAD_BUTTON_DPAD_UP,
  OXLI_PAD_BUTTON_DPAD_DOWN,
  OXLI_PAD_BUTTON_DPAD_LEFT,
  OXLI_PAD_BUTTON_DPAD_RIGHT,
  OXLI_PAD_BUTTON_A,
  OXLI_PAD_BUTTON_B,
  OXLI_PAD_BUTTON_Y,
  OXLI_PAD_BUTTON_X,
  OXLI_PAD_BUTTON_START,
  OXLI_PAD_BUTTON_BACK,
  OXLI_PAD_BUTTON_LEFTSHOULDER,
  OXLI_PAD_BUTTON_RIGHTSHOULDER,
  OXLI_PAD_BUTTON_GUIDE,
};
// Catches a table whose length no longer fits the enum. It cannot see a wrong order: entry n must
// belong to the action with value n.
static_assert (G_N_ELEMENTS (button_for_nav) == OXLI_NAV_GUIDE + 1);

struct DemoKind
{
  const char *value; /* NULL: any other value */
  const char *name;
  Uint16 vendor;
  Uint16 product;
};

// The entry with a NULL value must stay last, since the search in attach_demo() has no other end.
constexpr DemoKind demo_kinds[] = {
  { "playstation", "Demo DualSense", 0x054C, 0x0CE6 },
  { "nintendo", "Demo Switch Pro Controller", 0x057E, 0x2009 },
  { nullptr, "Demo Xbox Controller", 0x045E, 0x0B12 },
};

constexpr int DEMO_BUTTONS = 15;

enum
{
  SIGNAL_NAVIGATE,
  SIGNAL_CAPTURED,
  SIGNAL_DEVICES_CHANGED,
  SIGNAL_INPUT_CHANGED,
  SIGNAL_TESTING_ENDED,
  N_SIGNALS
};

// Filled by class_init, so the ids are valid before the first instance exists.
guint signals[N_SIGNALS];

} // namespace

struct _OxliGamepad
{
  GObject parent_instance;

  // Set once SDL has started and cleared for good when the controller subsystem fails, after which
  // resuming does not try again.
  gboolean available;
  // TRUE between start_input() and stop_input(). Outside that span the table is empty and SDL's
  // joystick functions are not called.
  gboolean running;
  gboolean suspended;
  guint poll_id;
  guint poll_ms;
  GHashTable *controllers; /* SDL_JoystickID → SDL_GameController, closed on removal */
  // An SDL instance id, or -1 for none. It may name a controller that is already closed, so read
  // it through last_used_controller().
  SDL_JoystickID last_used;
  int held; /* an OxliNavAction direction or NO_ACTION */
  // The time from which held is sent again; it means nothing while held is NO_ACTION.
  gint64 next_repeat;
  // Latches, not positions: -1, 0 or 1 for the side on which the axis last crossed STICK_PRESS.
  int stick_x;
  int stick_y;
  gboolean capturing;
  // Axis values at the moment capture began, the zero point for CAPTURE_TRAVEL.
  Sint16 capture_rest[OXLI_PAD_N_AXES];
  // Gathers all the input of one poll into a single "input-changed".
  gboolean input_seen;
  gboolean testing;
  SDL_Joystick *demo;
  SDL_JoystickID demo_id;
  guint demo_timer;
  gint64 demo_start;

  /* SDL_Init() succeeded, so finalising owes it an SDL_Quit(). */
  gboolean sdl_started;
};

G_DEFINE_FINAL_TYPE (OxliGamepad, oxli_gamepad, G_TYPE_OBJECT)

/* Repeats and the demo animation read the time only through this, so
 * that tests can step it. */
static OxliGamepadClock clock_func;
static gpointer clock_data;

static gint64
now ()
{
  // A NULL clock means the real monotonic time.
  return clock_func != nullptr ? clock_func (clock_data) : g_get_monotonic_time ();
}

static SDL_GameController *
lookup_controller (OxliGamepad *self, SDL_JoystickID id)
{
  // The integer id itself is the key, packed into the pointer; nothing is allocated for it.
  return static_cast<SDL_GameController *> (
      g_hash_table_lookup (self->controllers, GINT_TO_POINTER (id)));
}

static SDL_GameController *
last_used_controller (OxliGamepad *self)
{
  return self->last_used < 0 ? nullptr : lookup_controller (self, self->last_used);
}

static bool
is_demo (OxliGamepad *self, SDL_JoystickID id)
{
  // The pointer is tested first because demo_id only has a meaning while the demo is open.
  return self->demo != nullptr && id == self->demo_id;
}

// A GUID is 32 hex digits and a terminator, hence 33. Taking the array by reference keeps its size
// in the type, so sizeof gives 33 and not the size of a pointer.
static void
guid_text (SDL_GameController *controller, char (&out)[33])
{
  SDL_JoystickGetGUIDString (SDL_JoystickGetGUID (SDL_GameControllerGetJoystick (controller)), out,
                             sizeof out);
}

static const char *
controller_name (SDL_GameController *controller)
{
  const char *name = SDL_GameControllerName (controller);
  return name != nullptr ? name : _ ("Controller");
}

static OxliPadDevice *
describe_controller (SDL_GameController *controller)
{
  char guid[33];
  guid_text (controller, guid);
  const char *serial = SDL_GameControllerGetSerial (controller);
  // An empty serial becomes NULL, the value that oxli_gamepad_resolve_ports() takes as "match by
  // GUID alone". The struct only borrows its strings, and guid lives on this stack frame, so it
  // must not outlive the call.
  OxliPadDevice device = {
    guid,
    const_cast<char *> (serial != nullptr && *serial != '\0' ? serial : nullptr),
    const_cast<char *> (controller_name (controller)),
  };
  return oxli_pad_device_copy (&device);
}

/* Demo controller */

static void
animate_demo (OxliGamepad *self)
{
  // Positions come from the elapsed time and not from a frame count, so a late or skipped frame
  // does not slow the motion, and a stepped clock gives repeatable states.
  double t = static_cast<double> (now () - self->demo_start) / G_TIME_SPAN_SECOND;
  const double axes[OXLI_PAD_N_AXES] = {
    0.9 * cos (2 * t),   0.9 * sin (2 * t),         0.8 * sin (1.4 * t),
    0.6 * sin (2.8 * t), 0.5 * (sin (1.5 * t) + 1), 0.5 * (cos (1.1 * t) + 1),
  };
  // A stick peaks at 0.9 * 32767, about 29490. That is beyond STICK_PRESS, so the demo's motion
  // can make it the last-used controller.
  for (int axis = 0; axis < OXLI_PAD_N_AXES; axis++)
    SDL_JoystickSetVirtualAxis (self->demo, axis, static_cast<Sint16> (axes[axis] * 32767));

  // One button at a time, 0.45 s each, a round of 15 taking 6.75 s: at t = 1 s, 1 / 0.45 gives 2,
  // so button 2 is down. During the guide button's turn nothing is pressed.
  int pressed = static_cast<int> (t / 0.45) % DEMO_BUTTONS;
  for (int button = 0; button < DEMO_BUTTONS; button++)
    SDL_JoystickSetVirtualButton (self->demo, button,
                                  button == pressed && button != OXLI_PAD_BUTTON_GUIDE);
}

static void
attach_demo (OxliGamepad *self)
{
  const char *value = g_getenv ("OXLI_DEMO_PAD");
  if (value == nullptr || *value == '\0')
    return;

  // Any value that no entry names, such as "xbox", ends at the last entry.
  const DemoKind *kind = &demo_kinds[0];
  while (kind->value != nullptr && g_strcmp0 (kind->value, value) != 0)
    kind++;

  SDL_VirtualJoystickDesc desc = {};
  desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
  desc.naxes = OXLI_PAD_N_AXES;
  desc.nbuttons = DEMO_BUTTONS;
  desc.nhats = 0;
  desc.vendor_id = kind->vendor;
  desc.product_id = kind->product;
  desc.name = kind->name;

  // A failure here or below costs only the demo; start_input() carries on with real controllers.
  int index = SDL_JoystickAttachVirtualEx (&desc);
  if (index < 0)
    {
      g_warning ("Could not make the demo controller: %s", SDL_GetError ());
      return;
    }
  // Setting virtual axes and buttons needs an open joystick, so this handle is kept apart from the
  // one that handle_added() opens for the same device.
  self->demo = SDL_JoystickOpen (index);
  if (self->demo == nullptr)
    {
      g_warning ("Could not make the demo controller: %s", SDL_GetError ());
      SDL_JoystickDetachVirtual (index);
      return;
    }
  // Kept because device indices shift when joysticks come and go, while the instance id stays the
  // same for as long as the device is attached.
  self->demo_id = SDL_JoystickInstanceID (self->demo);
  self->demo_start = now ();
  animate_demo (self);

  // The timer holds no reference to the object. detach_demo(), reached from dispose through
  // stop_input(), must remove it before the object goes away.
  self->demo_timer = g_timeout_add (
      DEMO_FRAME_MS,
      +[] (gpointer data) -> gboolean {
        animate_demo (static_cast<OxliGamepad *> (data));
        return G_SOURCE_CONTINUE;
      },
      self);
  g_source_set_name_by_id (self->demo_timer, "[oxli] animate demo controller");
}

static void
detach_demo (OxliGamepad *self)
{
  // The timer goes first, as its callback writes to the joystick closed below.
  g_clear_handle_id (&self->demo_timer, g_source_remove);
  if (self->demo == nullptr)
    return;

  g_clear_pointer (&self->demo, SDL_JoystickClose);
  // Detaching takes a device index, which may have changed since attaching, so it is looked up
  // again by instance id.
  for (int index = 0; index < SDL_NumJoysticks (); index++)
    if (SDL_JoystickGetDeviceInstanceID (index) == self->demo_id)
      {
        SDL_JoystickDetachVirtual (index);
        break;
      }
  self->demo_id = -1;
}

/* Navigation */

static void
press_direction (OxliGamepad *self, int action)
{
  // Held and the deadline are set before the signal, so a handler that starts a capture or
  // suspends input can clear held and have that stick. A new direction replaces the one held
  // before.
  self->held = action;
  self->next_repeat = now () + FIRST_REPEAT;
  g_signal_emit (self, signals[SIGNAL_NAVIGATE], 0, static_cast<guint> (action));
}

static void
move_latch (OxliGamepad *self, int *latch, int value, OxliNavAction negative,
            OxliNavAction positive)
{
  // Only the crossing counts as a press: 17000 from rest latches and sends once, and further
  // motion on that side sends nothing more. Repeats come from poll_once().
  if (*latch == 0)
    {
      if (value < -STICK_PRESS)
        *latch = -1;
      else if (value > STICK_PRESS)
        *latch = 1;
      else
        return;
      press_direction (self, *latch < 0 ? negative : positive);
      return;
    }

  /* A flick across the centre only releases; the other side latches at
   * the axis's next motion, so one flick never moves twice. */
  if (std::abs (value) <= STICK_RELEASE || (value < 0) != (*latch < 0))
    {
      // The repeat stops only if it is still this axis's own. With right latched and up pressed
      // later, held is up, and centring the horizontal axis leaves up repeating.
      int mine = *latch < 0 ? negative : positive;
      *latch = 0;
      if (self->held == mine)
        self->held = NO_ACTION;
    }
}

static void
end_capture (OxliGamepad *self, OxliPadInputKind kind, guint index)
{
  // Capture is over before the signal goes out, so a handler may start the next one at once.
  self->capturing = FALSE;
  self->held = NO_ACTION;
  g_signal_emit (self, signals[SIGNAL_CAPTURED], 0, static_cast<guint> (kind), index);
}

/* Marks @id as the last-used controller. FALSE when a handler of
 * "devices-changed" stopped input meanwhile. */
static bool
use_controller (OxliGamepad *self, SDL_JoystickID id)
{
  if (id == self->last_used)
    return true;
  // Stored before the signal, so handlers already see the new controller's name and labels.
  self->last_used = id;
  g_signal_emit (self, signals[SIGNAL_DEVICES_CHANGED], 0);
  // Being running is not enough: a handler may suspend and resume, which leaves running TRUE but
  // the table empty.
  return self->running && lookup_controller (self, id) != nullptr;
}

static void
handle_axis (OxliGamepad *self, const SDL_ControllerAxisEvent &event)
{
  // An event may still be queued for a controller that has been closed since.
  if (lookup_controller (self, event.which) == nullptr)
    return;

  int value = event.value;
  // Small motion does not change the last-used controller, or a drifting stick on an idle pad
  // would keep taking over from the one in hand. The event is still processed below.
  if (std::abs (value) > STICK_PRESS && !use_controller (self, event.which))
    return;
  self->input_seen = TRUE;
  // The demo can become the last-used controller and cause "input-changed", but it goes no
  // further: it never navigates and never ends a capture.
  if (is_demo (self, event.which))
    return;
  if (event.axis >= OXLI_PAD_N_AXES || self->testing)
    return;

  if (self->capturing)
    {
      // Computed as int, since the difference can reach 65535 and would not fit a Sint16. From
      // rest 0, 22000 is captured as positive; a trigger that rests at 32767 and drops to 0
      // travels -32767 and is captured as negative.
      int travel = value - self->capture_rest[event.axis];
      if (travel > CAPTURE_TRAVEL)
        end_capture (self, OXLI_PAD_INPUT_AXIS_POSITIVE, event.axis);
      else if (travel < -CAPTURE_TRAVEL)
        end_capture (self, OXLI_PAD_INPUT_AXIS_NEGATIVE, event.axis);
      return;
    }

  // Only the left stick navigates. SDL's vertical axis grows downwards, so the negative side is
  // up.
  if (event.axis == OXLI_PAD_AXIS_LEFTX)
    move_latch (self, &self->stick_x, value, OXLI_NAV_LEFT, OXLI_NAV_RIGHT);
  else if (event.axis == OXLI_PAD_AXIS_LEFTY)
    move_latch (self, &self->stick_y, value, OXLI_NAV_UP, OXLI_NAV_DOWN);
}

static void
handle_button (OxliGamepad *self, const SDL_ControllerButtonEvent &event)
{
  if (lookup_controller (self, event.which) == nullptr)
    return;
  // Unlike axis motion, any button event, a release included, makes its controller the last used.
  if (!use_controller (self, event.which))
    return;
  self->input_seen = TRUE;
  if (is_demo (self, event.which))
    return;

  bool down = event.state == SDL_PRESSED;
  guint button = event.button;

  if (self->testing)
    {
      auto controller = lookup_controller (self, event.which);
      // The event only says which button came second; SDL's current state must show both down.
      // Either order works, and one of them alone stays an ordinary test press.
      if (down && (button == OXLI_PAD_BUTTON_START || button == OXLI_PAD_BUTTON_BACK)
          && SDL_GameControllerGetButton (controller, SDL_CONTROLLER_BUTTON_START)
          && SDL_GameControllerGetButton (controller, SDL_CONTROLLER_BUTTON_BACK))
        {
          // Cleared before the signal, so handlers find the mode already off. The releases of
          // Start and Back that follow do nothing, as these actions react to presses only.
          self->testing = FALSE;
          g_signal_emit (self, signals[SIGNAL_TESTING_ENDED], 0);
        }
      return;
    }

  if (self->capturing)
    {
      // Releases are skipped, so letting go of the button that opened the capture does not end it.
      if (down && button < OXLI_PAD_N_BUTTONS)
        end_capture (self, OXLI_PAD_INPUT_BUTTON, button);
      return;
    }

  if (button >= G_N_ELEMENTS (nav_for_button) || nav_for_button[button] == NO_ACTION)
    return;
  int action = nav_for_button[button];
  // Relies on the four directions being the first values of OxliNavAction. The other actions are
  // sent once per press and never repeat.
  if (action > OXLI_NAV_RIGHT)
    {
      if (down)
        g_signal_emit (self, signals[SIGNAL_NAVIGATE], 0, static_cast<guint> (action));
    }
  else if (down)
    press_direction (self, action);
  else if (self->held == action)
    self->held = NO_ACTION;
}

static void
handle_added (OxliGamepad *self, int index)
{
  // Takes a device index, valid only for now; everything kept afterwards uses the instance id.
  // Joysticks without a controller mapping are passed over.
  if (!SDL_IsGameController (index))
    return;

  SDL_GameController *controller = SDL_GameControllerOpen (index);
  if (controller == nullptr)
    {
      g_warning ("Could not open controller %d: %s", index, SDL_GetError ());
      return;
    }
  SDL_JoystickID id = SDL_JoystickInstanceID (SDL_GameControllerGetJoystick (controller));
  /* Already ours: an add event left queued from before a suspension. */
  if (g_hash_table_contains (self->controllers, GINT_TO_POINTER (id)))
    {
      // SDL counts opens of one controller, so this only gives back the extra one and the table's
      // handle stays valid.
      SDL_GameControllerClose (controller);
      return;
    }

  // From here the table owns the handle and closes it when the entry goes.
  g_hash_table_insert (self->controllers, GINT_TO_POINTER (id), controller);
  self->last_used = id;
  g_message ("Controller connected: %s", controller_name (controller));
  g_signal_emit (self, signals[SIGNAL_DEVICES_CHANGED], 0);
}

static void
handle_removed (OxliGamepad *self, SDL_JoystickID id)
{
  // Removing the entry also closes the controller. An id we never opened changes nothing and sends
  // no signal.
  if (!g_hash_table_remove (self->controllers, GINT_TO_POINTER (id)))
    return;

  if (self->last_used == id)
    {
      // Falls back to any controller still open, in the hash table's own order, or to -1 when none
      // is left.
      self->last_used = -1;
      GHashTableIter iter;
      gpointer key;
      g_hash_table_iter_init (&iter, self->controllers);
      if (g_hash_table_iter_next (&iter, &key, nullptr))
        self->last_used = GPOINTER_TO_INT (key);
    }
  // Held does not record which pad it came from, so it is dropped whichever pad left; the release
  // from an unplugged pad would never arrive.
  self->held = NO_ACTION;
  g_signal_emit (self, signals[SIGNAL_DEVICES_CHANGED], 0);
}

/* Polling */

static void arm_poll (OxliGamepad *self, guint ms);

// One round: drain the events, announce input, repeat a held direction, then adjust the timer.
// Events come before the repeat, so a release already queued prevents it.
static void
poll_once (OxliGamepad *self)
{
  /* A handler may drop the last other reference. */
  g_autoptr (OxliGamepad) hold = OXLI_GAMEPAD (g_object_ref (self));

  SDL_Event event;
  // running is tested before every event because a handler may suspend input, after which SDL must
  // not be polled.
  while (self->running && SDL_PollEvent (&event))
    switch (event.type)
      {
      case SDL_CONTROLLERAXISMOTION:
        handle_axis (self, event.caxis);
        break;
      case SDL_CONTROLLERBUTTONDOWN:
      case SDL_CONTROLLERBUTTONUP:
        handle_button (self, event.cbutton);
        break;
      case SDL_CONTROLLERDEVICEADDED:
        // For an added device SDL gives the device index; for a removed one, below, the instance
        // id. The two handlers expect just that.
        handle_added (self, event.cdevice.which);
        break;
      case SDL_CONTROLLERDEVICEREMOVED:
        handle_removed (self, event.cdevice.which);
        break;
      default:
        break;
      }

  if (self->input_seen)
    {
      self->input_seen = FALSE;
      g_signal_emit (self, signals[SIGNAL_INPUT_CHANGED], 0);
    }

  if (self->held != NO_ACTION && now () >= self->next_repeat)
    {
      // Counted from now and not from the missed deadline, so a stalled main loop yields one
      // repeat and not a burst: due at 380 ms but polled at 600, the next comes at 710.
      self->next_repeat = now () + LATER_REPEAT;
      g_signal_emit (self, signals[SIGNAL_NAVIGATE], 0, static_cast<guint> (self->held));
    }

  if (self->running)
    {
      bool busy = g_hash_table_size (self->controllers) > 0 || self->demo != nullptr;
      guint wanted = busy ? FAST_POLL_MS : IDLE_POLL_MS;
      // Only a change of rate replaces the timer; arming it on every poll would build a new source
      // each time.
      if (wanted != self->poll_ms)
        arm_poll (self, wanted);
    }
}

static void
arm_poll (OxliGamepad *self, guint ms)
{
  /* Also called from the timer's own callback, which then keeps returning
   * CONTINUE for a source already destroyed: harmless. */
  g_clear_handle_id (&self->poll_id, g_source_remove);
  self->poll_ms = ms;
  self->poll_id = g_timeout_add (
      ms,
      +[] (gpointer data) -> gboolean {
        poll_once (static_cast<OxliGamepad *> (data));
        return G_SOURCE_CONTINUE;
      },
      self);
  g_source_set_name_by_id (self->poll_id, "[oxli] poll controllers");
}

// Runs at each start of input, so an edited file takes effect after the next suspension. A missing
// file is normal and passes silently.
static void
load_mappings ()
{
  g_autofree char *path = g_build_filename (g_get_user_config_dir (), "oxli-desktop",
                                            "gamecontrollerdb.txt", nullptr);
  if (!g_file_test (path, G_FILE_TEST_IS_REGULAR))
    return;

  int added = SDL_GameControllerAddMappingsFromFile (path);
  if (added < 0)
    g_warning ("Could not read controller mappings from %s: %s", path, SDL_GetError ());
  else
    g_debug ("Added %d controller mappings from %s", added, path);
}

// Controllers already plugged in are not opened here: SDL queues an add event for each, and the
// first poll opens them. Until then the device count is 0.
static void
start_input (OxliGamepad *self)
{
  if (SDL_InitSubSystem (SDL_INIT_GAMECONTROLLER) < 0)
    {
      g_warning ("Controllers are not available: %s", SDL_GetError ());
      self->available = FALSE;
      return;
    }
  load_mappings ();
  self->running = TRUE;
  attach_demo (self);
  self->held = NO_ACTION;
  // A latch left from before a suspension would swallow the first push to the same side.
  self->stick_x = self->stick_y = 0;
  // Starts fast so that those first add events are handled soon; that poll itself falls back to
  // the idle rate if it finds nothing.
  arm_poll (self, FAST_POLL_MS);
}

static void
stop_input (OxliGamepad *self)
{
  // The order matters: no poll may run during the teardown, and the controllers and the demo must
  // be closed while the subsystem is still up.
  g_clear_handle_id (&self->poll_id, g_source_remove);
  g_hash_table_remove_all (self->controllers);
  detach_demo (self);
  SDL_QuitSubSystem (SDL_INIT_GAMECONTROLLER);
  // All state is settled before the signal, so a handler that asks sees no devices. last_used
  // keeps its id, but the emptied table makes last_used_controller() return NULL.
  self->running = FALSE;
  self->capturing = FALSE;
  self->held = NO_ACTION;
  g_signal_emit (self, signals[SIGNAL_DEVICES_CHANGED], 0);
}

/* Object */

static void
oxli_gamepad_dispose (GObject *object)
{
  auto self = OXLI_GAMEPAD (object);
  // Dispose may run more than once; after the first time running is FALSE and nothing is stopped
  // twice.
  if (self->running)
    stop_input (self);
  G_OBJECT_CLASS (oxli_gamepad_parent_class)->dispose (object);
}

static void
oxli_gamepad_finalize (GObject *object)
{
  auto self = OXLI_GAMEPAD (object);
  g_hash_table_unref (self->controllers);
  // The controllers are closed by now, in dispose, as they must be before SDL goes down.
  if (self->sdl_started)
    SDL_Quit ();
  G_OBJECT_CLASS (oxli_gamepad_parent_class)->finalize (object);
}

static void
oxli_gamepad_class_init (OxliGamepadClass *klass)
{
  auto object_class = G_OBJECT_CLASS (klass);
  object_class->dispose = oxli_gamepad_dispose;
  object_class->finalize = oxli_gamepad_finalize;

  signals[SIGNAL_NAVIGATE]
      = g_signal_new ("navigate", G_TYPE_FROM_CLASS (klass), G_SIGNAL_RUN_LAST, 0, nullptr, nullptr,
                      g_cclosure_marshal_VOID__UINT, G_TYPE_NONE, 1, G_TYPE_UINT);
  // With no marshaller given GLib uses its generic one, which copes with the two arguments.
  signals[SIGNAL_CAPTURED]
      = g_signal_new ("captured", G_TYPE_FROM_CLASS (klass), G_SIGNAL_RUN_LAST, 0, nullptr, nullptr,
                      nullptr, G_TYPE_NONE, 2, G_TYPE_UINT, G_TYPE_UINT);
  signals[SIGNAL_DEVICES_CHANGED]
      = g_signal_new ("devices-changed", G_TYPE_FROM_CLASS (klass), G_SIGNAL_RUN_LAST, 0, nullptr,
                      nullptr, g_cclosure_marshal_VOID__VOID, G_TYPE_NONE, 0);
  signals[SIGNAL_INPUT_CHANGED]
      = g_signal_new ("input-changed", G_TYPE_FROM_CLASS (klass), G_SIGNAL_RUN_LAST, 0, nullptr,
                      nullptr, g_cclosure_marshal_VOID__VOID, G_TYPE_NONE, 0);
  signals[SIGNAL_TESTING_ENDED]
      = g_signal_new ("testing-ended", G_TYPE_FROM_CLASS (klass), G_SIGNAL_RUN_LAST, 0, nullptr,
                      nullptr, g_cclosure_marshal_VOID__VOID, G_TYPE_NONE, 0);
}

static void
oxli_gamepad_init (OxliGamepad *self)
{
  // Dropping an entry in any way closes its controller, so no other code may close a handle from
  // the table.
  self->controllers
      = g_hash_table_new_full (g_direct_hash, g_direct_equal, nullptr,
                               reinterpret_cast<GDestroyNotify> (SDL_GameControllerClose));
  // 0 is a valid instance id, so "none" has to be negative.
  self->last_used = -1;
  self->held = NO_ACTION;
  self->demo_id = -1;
}

OxliGamepad *
oxli_gamepad_new (void)
{
  auto self = OXLI_GAMEPAD (g_object_new (OXLI_TYPE_GAMEPAD, nullptr));

  /* No signal handlers of SDL's own in a GLib program, and pad events also
   * while none of our windows has the focus. */
  SDL_SetHint (SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // Both hints have to be set before SDL starts.
  SDL_SetHint (SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  // Starts SDL without any subsystem. The controller part is started and stopped on its own, so
  // suspending does not take all of SDL down. On failure the caller still gets an object, one that
  // is not available and never sends input.
  if (SDL_Init (0) < 0)
    {
      g_warning ("Could not start SDL: %s", SDL_GetError ());
      return self;
    }
  self->sdl_started = TRUE;
  self->available = TRUE;
  start_input (self);
  return self;
}

gboolean
oxli_gamepad_is_available (OxliGamepad *self)
{
  g_return_val_if_fail (OXLI_IS_GAMEPAD (self), FALSE);
  return self->available;
}

guint
oxli_gamepad_get_n_devices (OxliGamepad *self)
{
  g_return_val_if_fail (OXLI_IS_GAMEPAD (self), 0);
  return g_hash_table_size (self->controllers);
}

const char *
oxli_gamepad_get_device_name (OxliGamepad *self)
{
  g_return_val_if_fail (OXLI_IS_GAMEPAD (self), nullptr);
  auto controller = last_used_controller (self);
  // SDL's own string or NULL, without the "Controller" fallback used in device descriptions. It
  // belongs to the controller and must not be freed or kept past its removal.
  return controller != nullptr ? SDL_GameControllerName (controller) : nullptr;
}

/* Our controllers with their joypad index for RetroArch, in SDL's device
 * order. The demo controller lives in this process only: RetroArch never
 * sees it, so it takes no index and moves no one else's. */
struct OpenController
{
  SDL_GameController *controller;
  gint32 port;
};

static std::vector<OpenController>
open_controllers (OxliGamepad *self)
{
  std::vector<OpenController> open;
  if (!self->running)
    return open;
  // Joysticks that are not ours still advance the index. With a wheel that has no mapping, the
  // demo and a pad, in that order, the wheel uses up 0, the demo is skipped and the pad gets 1.
  gint32 port = 0;
  for (int index = 0; index < SDL_NumJoysticks (); index++)
    {
      SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID (index);
      if (is_demo (self, id))
        continue;
      if (auto controller = lookup_controller (self, id))
        open.push_back ({ controller, port });
      port++;
    }
  return open;
}

GPtrArray *
oxli_gamepad_list_devices (OxliGamepad *self)
{
  // Callers get an array in every case, empty for a bad object or while suspended, and never have
  // to test for NULL. Unlike open_controllers(), the list includes the demo.
  auto devices
      = g_ptr_array_new_with_free_func (reinterpret_cast<GDestroyNotify> (oxli_pad_device_free));
  if (!OXLI_IS_GAMEPAD (self))
    {
      g_return_if_fail_warning (G_LOG_DOMAIN, G_STRFUNC, "OXLI_IS_GAMEPAD (self)");
      return devices;
    }
  if (!self->running)
    return devices;

  for (int index = 0; index < SDL_NumJoysticks (); index++)
    if (auto controller = lookup_controller (self, SDL_JoystickGetDeviceInstanceID (index)))
      g_ptr_array_add (devices, describe_controller (controller));
  return devices;
}

OxliPadDevice *
oxli_gamepad_get_current_device (OxliGamepad *self)
{
  g_return_val_if_fail (OXLI_IS_GAMEPAD (self), nullptr);
  auto controller = last_used_controller (self);
  return controller != nullptr ? describe_controller (controller) : nullptr;
}

void
oxli_gamepad_resolve_ports (OxliGamepad *self, OxliControls *controls, guint players, gint32 *ports)
{
  g_return_if_fail (OXLI_IS_GAMEPAD (self));
  g_return_if_fail (OXLI_IS_CONTROLS (controls));
  g_return_if_fail (players == 0 || ports != nullptr);

  // Done first, so that players without a device, without a match, or beyond
  // OXLI_CONTROLS_N_PLAYERS are left at -1.
  for (guint i = 0; i < players; i++)
    ports[i] = -1;

  auto open = open_controllers (self);
  // A controller serves one player only. Two pads of one model share a GUID: if players 1 and 2
  // both ask for it without a serial, player 1 gets the first and player 2 the second.
  std::vector<bool> taken (open.size ());
  for (guint player = 1; player <= MIN (players, OXLI_CONTROLS_N_PLAYERS); player++)
    {
      auto wanted = oxli_controls_get_device (controls, player);
      if (wanted == nullptr)
        continue;
      for (gsize i = 0; i < open.size (); i++)
        {
          if (taken[i])
            continue;
          char guid[33];
          guid_text (open[i].controller, guid);
          if (g_strcmp0 (guid, wanted->guid) != 0)
            continue;
          const char *serial = SDL_GameControllerGetSerial (open[i].controller);
          // A serial that was asked for must match exactly, so a pad that reports none is refused.
          // Without one the GUID decides.
          if (wanted->serial != nullptr && g_strcmp0 (serial, wanted->serial) != 0)
            continue;
          taken[i] = true;
          ports[player - 1] = open[i].port;
          break;
        }
    }
}

OxliPadStyle
oxli_gamepad_get_style (OxliGamepad *self)
{
  g_return_val_if_fail (OXLI_IS_GAMEPAD (self), OXLI_PAD_STYLE_XBOX);
  // With no controller, or one of an unlisted type, the Xbox names apply, so labels always have a
  // style.
  auto controller = last_used_controller (self);
  if (controller == nullptr)
    return OXLI_PAD_STYLE_XBOX;

  switch (SDL_GameControllerGetType (controller))
    {
    case SDL_CONTROLLER_TYPE_PS3:
    case SDL_CONTROLLER_TYPE_PS4:
    case SDL_CONTROLLER_TYPE_PS5:
      return OXLI_PAD_STYLE_PLAYSTATION;
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_PRO:
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_LEFT:
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_RIGHT:
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_PAIR:
      return OXLI_PAD_STYLE_NINTENDO;
    default:
      return OXLI_PAD_STYLE_XBOX;
    }
}

void
oxli_gamepad_set_suspended (OxliGamepad *self, gboolean suspended)
{
  g_return_if_fail (OXLI_IS_GAMEPAD (self));
  // Reduced to 0 or 1, as any nonzero value is true to C callers and would otherwise compare
  // unequal to the stored TRUE.
  suspended = !!suspended;
  if (suspended == self->suspended)
    return;
  // Stored before stop_input() sends "devices-changed", so handlers already read the new state. It
  // is kept even when no controllers are available.
  self->suspended = suspended;

  if (suspended && self->running)
    stop_input (self);
  else if (!suspended && !self->running && self->available)
    start_input (self);
}

gboolean
oxli_gamepad_get_suspended (OxliGamepad *self)
{
  g_return_val_if_fail (OXLI_IS_GAMEPAD (self), FALSE);
  return self->suspended;
}

void
oxli_gamepad_capture (OxliGamepad *self)
{
  g_return_if_fail (OXLI_IS_GAMEPAD (self));
  self->capturing = TRUE;
  // While capturing, releases do not reach the navigation code, so a direction left here would
  // repeat without end.
  self->held = NO_ACTION;
  /* Inputs are measured from where they rest now: a trigger that reads
   * fully pressed at rest must not capture itself. */
  auto controller = last_used_controller (self);
  for (int axis = 0; axis < OXLI_PAD_N_AXES; axis++)
    self->capture_rest[axis]
        = controller != nullptr
              ? SDL_GameControllerGetAxis (controller, static_cast<SDL_GameControllerAxis> (axis))
              : 0;
}

void
oxli_gamepad_cancel_capture (OxliGamepad *self)
{
  g_return_if_fail (OXLI_IS_GAMEPAD (self));
  self->capturing = FALSE;
}

gboolean
oxli_gamepad_is_capturing (OxliGamepad *self)
{
  g_return_val_if_fail (OXLI_IS_GAMEPAD (self), FALSE);
  return self->capturing;
}

void
oxli_gamepad_set_testing (OxliGamepad *self, gboolean testing)
{
  g_return_if_fail (OXLI_IS_GAMEPAD (self));
  // Applies on entering and on leaving: test mode hides releases and stick motion from navigation,
  // so nothing held or latched may carry over either way.
  self->held = NO_ACTION;
  self->stick_x = self->stick_y = 0;
  self->testing = !!testing;
}

gboolean
oxli_gamepad_get_testing (OxliGamepad *self)
{
  g_return_val_if_fail (OXLI_IS_GAMEPAD (self), FALSE);
  return self->testing;
}

char *
oxli_gamepad_get_nav_label (OxliGamepad *self, OxliNavAction action)
{
  g_return_val_if_fail (OXLI_IS_GAMEPAD (self), nullptr);
  // The cast turns a negative action into a huge number, so one comparison covers both ends of the
  // table.
  if (static_cast<guint> (action) >= G_N_ELEMENTS (button_for_nav))
    return g_strdup ("?");
  OxliPadInput input = { OXLI_PAD_INPUT_BUTTON, button_for_nav[action] };
  return oxli_pad_input_get_label (input, oxli_gamepad_get_style (self));
}

gboolean
oxli_gamepad_get_button (OxliGamepad *self, guint button)
{
  g_return_val_if_fail (OXLI_IS_GAMEPAD (self), FALSE);
  auto controller = last_used_controller (self);
  // The range is checked before the cast to SDL's enum; an unknown button reads as not pressed.
  if (controller == nullptr || button >= OXLI_PAD_N_BUTTONS)
    return FALSE;
  return SDL_GameControllerGetButton (controller, static_cast<SDL_GameControllerButton> (button));
}

double
oxli_gamepad_get_axis (OxliGamepad *self, guint axis)
{
  g_return_val_if_fail (OXLI_IS_GAMEPAD (self), 0);
  auto controller = last_used_controller (self);
  if (controller == nullptr || axis >= OXLI_PAD_N_AXES)
    return 0;
  int value = SDL_GameControllerGetAxis (controller, static_cast<SDL_GameControllerAxis> (axis));
  // The negative side has one step more, so each side has its own divisor: -32768 gives exactly
  // -1.0, 32767 exactly 1.0, and -16384 gives -0.5.
  return value < 0 ? value / 32768.0 : value / 32767.0;
}

/* Private */

void
_oxli_gamepad_set_clock (OxliGamepadClock clock, gpointer user_data)
{
  // Shared by all instances. Passing NULL as the clock goes back to real time.
  clock_func = clock;
  clock_data = user_data;
}

void
_oxli_gamepad_poll (OxliGamepad *self)
{
  g_return_if_fail (OXLI_IS_GAMEPAD (self));
  // The same work as a timer tick, but at a moment the caller chooses; the timer stays armed.
  poll_once (self);
}

guint
_oxli_gamepad_get_poll_ms (OxliGamepad *self)
{
  g_return_val_if_fail (OXLI_IS_GAMEPAD (self), 0);
  // poll_ms keeps its last value after the timer is gone, so poll_id decides whether there is a
  // rate at all.
  return self->poll_id != 0 ? self->poll_ms : 0;
}

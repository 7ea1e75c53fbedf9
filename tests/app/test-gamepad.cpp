/* The gamepad against SDL virtual joysticks made in this process: no host
 * device takes part, and time comes from a clock the tests step. */

#include "oxli-gamepad.h"
#include "oxli-gamepad-private.h"

#include "oxli-test-home.h"
#include "oxli-test.h"

#include <SDL.h>
#include <glib/gstdio.h>

#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace
{

/* Before SDL first looks: pads of the machine running the tests stay out
 * (and the private home keeps out the developer's own mapping file). */
struct Isolation
{
  // SDL reads its hints from environment variables of the same names, so they have to be in place
  // before it is first initialised.
  Isolation ()
  {
    g_setenv ("SDL_JOYSTICK_DISABLE_UDEV", "1", TRUE);
    g_setenv ("SDL_JOYSTICK_HIDAPI", "0", TRUE);
    // GLib's default log writer drops debug messages unless their domain is named here, and the
    // mapping file test waits for one of them.
    g_setenv ("G_MESSAGES_DEBUG", "oxli-gamepad", TRUE);
    g_unsetenv ("OXLI_DEMO_PAD");
  }

  std::string mapping_file () const
  {
    return oxli_test_home ().config + "/oxli-desktop/gamecontrollerdb.txt";
  }
};

// A global, so its constructor runs before main () and therefore before any fixture starts SDL.
Isolation isolation;

// In microseconds, like GLib's monotonic time. It is shared by all tests and is not set back
// between them; they only move it forwards.
gint64 test_clock = 1000 * G_TIME_SPAN_SECOND;

constexpr Uint16 XBOX_VENDOR = 0x045E, XBOX_SERIES = 0x0B12;

// Tests change a virtual joystick, let the gamepad poll once and then look at what its signals
// left in the fields. The helpers poll by hand, so each step happens at a known moment of
// test_clock.
class Gamepad : public testing::Test
{
protected:
  OxliGamepad *gamepad = nullptr;
  // Actions in the order they were signalled since the last forget (), so a test can compare the
  // whole list and notice extra ones.
  std::vector<guint> navigated;
  std::vector<std::pair<guint, guint>> captured;
  int devices_changed = 0;
  int input_changed = 0;
  int testing_ended = 0;
  // Joysticks still plugged in. The handles belong to the test, and TearDown () unplugs whatever
  // is left.
  std::vector<SDL_Joystick *> pads;

  void SetUp () override
  {
    /* Held by the test, like a real device that outlives the gamepad's
     * own controller subsystem across a suspension. */
    ASSERT_EQ (SDL_InitSubSystem (SDL_INIT_JOYSTICK), 0) << SDL_GetError ();
    // Set before start (), so that the gamepad sees no other clock. The plus sign turns the lambda
    // into the plain function pointer the call takes.
    _oxli_gamepad_set_clock (+[] (gpointer) { return test_clock; }, nullptr);
    start ();
  }

  void TearDown () override
  {
    // The loop ends because unplug () removes the pad from the list.
    while (!pads.empty ())
      unplug (pads.back ());
    stop ();
    // Gives back the hold on the joystick subsystem, which stop () has just taken up again.
    SDL_QuitSubSystem (SDL_INIT_JOYSTICK);
    _oxli_gamepad_set_clock (nullptr, nullptr);
    g_unsetenv ("OXLI_DEMO_PAD");
    // A file left here would be read by the gamepad of the next test. Where no file was written,
    // the call simply fails.
    g_remove (isolation.mapping_file ().c_str ());
  }

  // The environment variable and the mapping file take effect through a new gamepad, so tests that
  // change them call stop () first and start () after. An old gamepad is not released here.
  void start ()
  {
    gamepad = oxli_gamepad_new ();
    ASSERT_TRUE (oxli_gamepad_is_available (gamepad));
    g_signal_connect (gamepad, "navigate",
                      G_CALLBACK (+[] (OxliGamepad *, guint action, Gamepad *t) {
                        t->navigated.push_back (action);
                      }),
                      this);
    g_signal_connect (gamepad, "captured",
                      G_CALLBACK (+[] (OxliGamepad *, guint kind, guint index, Gamepad *t) {
                        t->captured.emplace_back (kind, index);
                      }),
                      this);
    g_signal_connect (gamepad, "devices-changed",
                      G_CALLBACK (+[] (OxliGamepad *, Gamepad *t) { t->devices_changed++; }), this);
    g_signal_connect (gamepad, "input-changed",
                      G_CALLBACK (+[] (OxliGamepad *, Gamepad *t) { t->input_changed++; }), this);
    g_signal_connect (gamepad, "testing-ended",
                      G_CALLBACK (+[] (OxliGamepad *, Gamepad *t) { t->testing_ended++; }), this);
  }

  /* Finalising the gamepad quits all of SDL, the test's own joystick
   * subsystem with it; that one is taken up again. */
  void stop ()
  {
    // Allows TearDown () to run after a test that gave up between stop () and start ().
    if (gamepad == nullptr)
      return;
    // The field is cleared before the object goes, so a second stop () does nothing. A reference
    // held elsewhere would stop the run here.
    g_assert_finalize_object (g_steal_pointer (&gamepad));
    ASSERT_EQ (SDL_InitSubSystem (SDL_INIT_JOYSTICK), 0) << SDL_GetError ();
  }

  // Only attaches the joystick; the gamepad learns of it at the next poll. The device has as many
  // axes and buttons as the gamepad knows and is declared a game controller, so the tests can use
  // the OXLI_PAD_ numbers directly as raw joystick numbers.
  SDL_Joystick *plug (Uint16 vendor = XBOX_VENDOR, Uint16 product = XBOX_SERIES,
                      const char *name = "Test Pad")
  {
    SDL_VirtualJoystickDesc desc = {};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = OXLI_PAD_N_AXES;
    desc.nbuttons = OXLI_PAD_N_BUTTONS;
    desc.vendor_id = vendor;
    desc.product_id = product;
    desc.name = name;
    int index = SDL_JoystickAttachVirtualEx (&desc);
    EXPECT_GE (index, 0) << SDL_GetError ();
    // SDL changes virtual buttons and axes through an open handle, so the test keeps one of its
    // own beside the gamepad's.
    SDL_Joystick *pad = SDL_JoystickOpen (index);
    EXPECT_NE (pad, nullptr) << SDL_GetError ();
    pads.push_back (pad);
    return pad;
  }

  // The instance ID is read while the handle is still open. Detaching needs a device index
  // instead, and indices shift when other pads leave, so the current one is looked up by ID. The
  // gamepad notices at the next poll.
  void unplug (SDL_Joystick *pad)
  {
    SDL_JoystickID id = SDL_JoystickInstanceID (pad);
    SDL_JoystickClose (pad);
    for (int index = 0; index < SDL_NumJoysticks (); index++)
      if (SDL_JoystickGetDeviceInstanceID (index) == id)
        SDL_JoystickDetachVirtual (index);
    std::erase (pads, pad);
  }

  /* A pad plugged in and seen by the gamepad, with the signals of its
   * arrival forgotten. */
  SDL_Joystick *connected_pad (Uint16 vendor = XBOX_VENDOR, Uint16 product = XBOX_SERIES,
                               const char *name = "Test Pad")
  {
    SDL_Joystick *pad = plug (vendor, product, name);
    poll ();
    forget ();
    return pad;
  }

  void poll () { _oxli_gamepad_poll (gamepad); }

  // The clock jumps and a single poll follows, so the times in between are not seen: looking at
  // both sides of 380 ms takes advance (379) and then advance (1).
  void advance (int ms)
  {
    test_clock += ms * G_TIME_SPAN_MILLISECOND;
    poll ();
  }

  // Polls after the one change, without moving the clock. A test that wants several changes in one
  // poll must call SDL itself.
  void button (SDL_Joystick *pad, int button, bool down)
  {
    SDL_JoystickSetVirtualButton (pad, button, down);
    poll ();
  }

  void click (SDL_Joystick *pad, int which)
  {
    button (pad, which, true);
    button (pad, which, false);
  }

  // Takes an int so that tests can write sums such as -10000 + 21844, which must stay within
  // -32768 to 32767 to survive the cast.
  void axis (SDL_Joystick *pad, int axis, int value)
  {
    SDL_JoystickSetVirtualAxis (pad, axis, static_cast<Sint16> (value));
    poll ();
  }

  // Clears only what the signals recorded; buttons held and sticks pushed stay as they are.
  void forget ()
  {
    navigated.clear ();
    captured.clear ();
    devices_changed = input_changed = testing_ended = 0;
  }
};

using Navs = std::vector<guint>;

TEST_F (Gamepad, ButtonsNavigateOnPressOnly)
{
  struct Case
  {
    int button;
    int action; /* -1: none */
    const char *why;
  } cases[] = {
    { OXLI_PAD_BUTTON_A, OXLI_NAV_ACCEPT, "south accepts" },
    { OXLI_PAD_BUTTON_B, OXLI_NAV_BACK, "east goes back" },
    { OXLI_PAD_BUTTON_X, OXLI_NAV_SECONDARY, "west is the secondary action" },
    { OXLI_PAD_BUTTON_Y, OXLI_NAV_OPTION, "north opens options" },
    { OXLI_PAD_BUTTON_BACK, OXLI_NAV_VIEW, "back is the view button" },
    { OXLI_PAD_BUTTON_GUIDE, OXLI_NAV_GUIDE, "guide" },
    { OXLI_PAD_BUTTON_START, OXLI_NAV_MENU, "start opens the menu" },
    { OXLI_PAD_BUTTON_LEFTSTICK, -1, "stick clicks do nothing" },
    { OXLI_PAD_BUTTON_RIGHTSTICK, -1, "stick clicks do nothing" },
    { OXLI_PAD_BUTTON_LEFTSHOULDER, OXLI_NAV_PREVIOUS, "shoulders page" },
    { OXLI_PAD_BUTTON_RIGHTSHOULDER, OXLI_NAV_NEXT, "shoulders page" },
    { OXLI_PAD_BUTTON_DPAD_UP, OXLI_NAV_UP, "d-pad moves" },
    { OXLI_PAD_BUTTON_DPAD_DOWN, OXLI_NAV_DOWN, "d-pad moves" },
    { OXLI_PAD_BUTTON_DPAD_LEFT, OXLI_NAV_LEFT, "d-pad moves" },
    { OXLI_PAD_BUTTON_DPAD_RIGHT, OXLI_NAV_RIGHT, "d-pad moves" },
    { OXLI_PAD_BUTTON_MISC1, -1, "extra buttons only serve bindings" },
    { OXLI_PAD_BUTTON_PADDLE1, -1, "paddles only serve bindings" },
  };

  // One pad serves every row, so each row has to release its button before the next one begins.
  SDL_Joystick *pad = connected_pad ();
  for (const auto &c : cases)
    {
      button (pad, c.button, true);
      EXPECT_EQ (navigated, c.action < 0 ? Navs{} : Navs{ static_cast<guint> (c.action) })
          << c.button << ": " << c.why;
      button (pad, c.button, false);
      // A second is far beyond the 380 ms after which a held direction repeats, so a release that
      // went unnoticed would show here as a second action.
      advance (1000);
      EXPECT_EQ (navigated.size (), c.action < 0 ? 0u : 1u)
          << c.button << ": a release or a later poll navigated: " << c.why;
      EXPECT_TRUE (captured.empty ());
      forget ();
    }
}

TEST_F (Gamepad, InputChangedOncePerPoll)
{
  SDL_Joystick *pad = connected_pad ();
  // Set through SDL directly, because button () and axis () would poll after each change.
  SDL_JoystickSetVirtualButton (pad, OXLI_PAD_BUTTON_X, 1);
  SDL_JoystickSetVirtualButton (pad, OXLI_PAD_BUTTON_Y, 1);
  SDL_JoystickSetVirtualAxis (pad, OXLI_PAD_AXIS_RIGHTY, 20000);
  poll ();
  EXPECT_EQ (input_changed, 1) << "three inputs, one poll";
  poll ();
  EXPECT_EQ (input_changed, 1) << "nothing new";
  // From 20000 down to 100, a position that is nearly at rest: the signal reports any change of
  // value, not just those large enough to act.
  axis (pad, OXLI_PAD_AXIS_RIGHTY, 100);
  EXPECT_EQ (input_changed, 2) << "small motions count too";
}

// Measured from the press, the actions come at 0, 380, 490 and 600 ms, and the polls at 379 and
// 489 ms must add nothing.
TEST_F (Gamepad, HeldDirectionRepeatsAndTheLatestTakesOver)
{
  SDL_Joystick *pad = connected_pad ();

  button (pad, OXLI_PAD_BUTTON_DPAD_RIGHT, true);
  EXPECT_EQ (navigated, Navs{ OXLI_NAV_RIGHT }) << "at once";
  advance (379);
  EXPECT_EQ (navigated.size (), 1u) << "not before 380 ms";
  advance (1);
  EXPECT_EQ (navigated.size (), 2u) << "at 380 ms";
  advance (109);
  EXPECT_EQ (navigated.size (), 2u);
  advance (1);
  advance (110);
  EXPECT_EQ (navigated, (Navs{ OXLI_NAV_RIGHT, OXLI_NAV_RIGHT, OXLI_NAV_RIGHT, OXLI_NAV_RIGHT }))
      << "then every 110 ms";
  forget ();

  // Down is pressed while Right is still held and acts at once. The clock has not moved since, so
  // the 380 ms that follow are counted from this press.
  button (pad, OXLI_PAD_BUTTON_DPAD_DOWN, true);
  button (pad, OXLI_PAD_BUTTON_DPAD_RIGHT, false);
  advance (380);
  EXPECT_EQ (navigated, (Navs{ OXLI_NAV_DOWN, OXLI_NAV_DOWN }))
      << "the second direction repeats; letting go of the first does not stop it";
  forget ();

  button (pad, OXLI_PAD_BUTTON_DPAD_DOWN, false);
  advance (1000);
  EXPECT_TRUE (navigated.empty ()) << "released";
}

TEST_F (Gamepad, LeftStickLatchesLikeADpad)
{
  struct Step
  {
    int axis;
    int value;
    int then_ms; /* clock advance after the motion */
  };
  // Pressing and releasing have different limits, so a stick hovering near one of them does not
  // flicker: 16383 presses where 16382 does not, and once pressed 10922 still holds where 10921
  // lets go.
  struct Case
  {
    std::vector<Step> steps;
    Navs expected;
    const char *why;
  } cases[] = {
    { { { 0, -32768, 0 } }, { OXLI_NAV_LEFT }, "full left navigates once" },
    { { { 0, -32768, 380 }, { 0, -32768, 110 } },
      { OXLI_NAV_LEFT, OXLI_NAV_LEFT, OXLI_NAV_LEFT },
      "a held stick repeats like the d-pad" },
    { { { 0, -16382, 0 } }, {}, "the press threshold is strict" },
    { { { 0, -16383, 0 } }, { OXLI_NAV_LEFT }, "just past the press threshold" },
    { { { 0, -32768, 0 }, { 0, -10922, 380 } },
      { OXLI_NAV_LEFT, OXLI_NAV_LEFT },
      "above a third of the travel it stays held" },
    { { { 0, -32768, 0 }, { 0, -10921, 380 } }, { OXLI_NAV_LEFT }, "a third or less releases" },
    { { { 0, -32768, 0 }, { 0, 32767, 380 } },
      { OXLI_NAV_LEFT },
      "a flick across releases without an immediate RIGHT" },
    { { { 0, -32768, 0 }, { 0, 32767, 0 }, { 0, 32000, 0 } },
      { OXLI_NAV_LEFT, OXLI_NAV_RIGHT },
      "the far side latches at the next motion" },
    { { { 1, 32767, 0 }, { 1, 0, 0 }, { 1, -32768, 0 } },
      { OXLI_NAV_DOWN, OXLI_NAV_UP },
      "the vertical axis, positive down" },
    { { { 2, 32767, 0 }, { 3, 32767, 0 } }, {}, "the right stick does not navigate" },
  };

  SDL_Joystick *pad = connected_pad ();
  for (const auto &c : cases)
    {
      // Each step polls twice, at the motion and after the clock advance. Repeating a value, as
      // the second row does, makes no motion, so only time passes. That is also why the far side
      // needs 32000 after 32767 before it can latch.
      for (const auto &step : c.steps)
        {
          axis (pad, step.axis, step.value);
          advance (step.then_ms);
        }
      EXPECT_EQ (navigated, c.expected) << c.why;

      /* Back to rest, so each case starts released. */
      for (int a = 0; a < 4; a++)
        axis (pad, a, 0);
      advance (1000);
      forget ();
    }
}

// A capture compares each axis with the value it had when the capture began, so a stick that rests
// off centre or a trigger already pressed must not count as input. It takes a travel of more than
// 21843, about two thirds of the way.
TEST_F (Gamepad, CaptureMeasuresFromTheRestValues)
{
  SDL_Joystick *pad = connected_pad ();

  /* The virtual trigger's full travel reads 32767, its raw minimum 0. */
  axis (pad, OXLI_PAD_AXIS_TRIGGERRIGHT, 32767);
  axis (pad, OXLI_PAD_AXIS_RIGHTX, -10000);
  forget ();

  oxli_gamepad_capture (gamepad);
  EXPECT_TRUE (oxli_gamepad_is_capturing (gamepad));
  // This ends at 11843, exactly the limit away from the rest value of -10000, and must not count
  // yet. One more, 11844, ends the capture below.
  axis (pad, OXLI_PAD_AXIS_RIGHTX, -10000 + 21843);
  axis (pad, OXLI_PAD_AXIS_TRIGGERRIGHT, 0);
  EXPECT_TRUE (captured.empty ()) << "the trigger moved only half its travel from its rest";
  // Far enough to navigate left outside a capture, which is what the check of navigated relies on.
  axis (pad, OXLI_PAD_AXIS_LEFTX, -21843);
  EXPECT_TRUE (captured.empty ()) << "the capture travel is strict";
  EXPECT_TRUE (navigated.empty ()) << "nothing navigates while capturing";

  axis (pad, OXLI_PAD_AXIS_RIGHTX, -10000 + 21844);
  EXPECT_EQ (captured, (std::vector<std::pair<guint, guint>>{
                           { OXLI_PAD_INPUT_AXIS_POSITIVE, OXLI_PAD_AXIS_RIGHTX } }));
  // One input is enough: the capture ends by itself and has to be asked for again.
  EXPECT_FALSE (oxli_gamepad_is_capturing (gamepad));
  forget ();

  /* The trigger still rests fully pressed (raw maximum). */
  axis (pad, OXLI_PAD_AXIS_TRIGGERRIGHT, 32767);
  oxli_gamepad_capture (gamepad);
  // The raw minimum reads as 0, so the trigger travels 32767 downwards from its pressed rest and
  // is reported as the negative direction.
  axis (pad, OXLI_PAD_AXIS_TRIGGERRIGHT, -32768);
  EXPECT_EQ (captured, (std::vector<std::pair<guint, guint>>{
                           { OXLI_PAD_INPUT_AXIS_NEGATIVE, OXLI_PAD_AXIS_TRIGGERRIGHT } }))
      << "letting go of a trigger that rested pressed";
  forget ();

  oxli_gamepad_capture (gamepad);
  click (pad, OXLI_PAD_BUTTON_PADDLE1);
  EXPECT_EQ (captured, (std::vector<std::pair<guint, guint>>{
                           { OXLI_PAD_INPUT_BUTTON, OXLI_PAD_BUTTON_PADDLE1 } }));
  EXPECT_TRUE (navigated.empty ());
  forget ();

  oxli_gamepad_capture (gamepad);
  oxli_gamepad_cancel_capture (gamepad);
  // With the capture cancelled the same press acts as usual, so nothing of the capture mode may
  // linger.
  click (pad, OXLI_PAD_BUTTON_A);
  EXPECT_TRUE (captured.empty ()) << "cancelled";
  EXPECT_EQ (navigated, Navs{ OXLI_NAV_ACCEPT });
}

// In test mode inputs are only shown, so every button can be tried. The way out is Start pressed
// while Back is held; either one alone is just another input.
TEST_F (Gamepad, StartWithBackHeldEndsTestMode)
{
  SDL_Joystick *pad = connected_pad ();
  oxli_gamepad_set_testing (gamepad, TRUE);

  click (pad, OXLI_PAD_BUTTON_START);
  EXPECT_EQ (testing_ended, 0) << "Start alone";
  EXPECT_TRUE (oxli_gamepad_get_testing (gamepad));

  button (pad, OXLI_PAD_BUTTON_BACK, true);
  EXPECT_TRUE (oxli_gamepad_get_button (gamepad, OXLI_PAD_BUTTON_BACK))
      << "the interface can show held inputs";
  EXPECT_GT (input_changed, 0);
  // A full push to the left would navigate at once outside test mode.
  axis (pad, OXLI_PAD_AXIS_LEFTX, -32768);
  // The press that ends test mode must not open the menu as well, which the check of navigated
  // afterwards covers.
  button (pad, OXLI_PAD_BUTTON_START, true);
  EXPECT_EQ (testing_ended, 1);
  EXPECT_FALSE (oxli_gamepad_get_testing (gamepad));
  EXPECT_TRUE (navigated.empty ()) << "no navigation in test mode";
  EXPECT_TRUE (captured.empty ());
}

TEST_F (Gamepad, HotPlugMovesTheLastUsedController)
{
  // The poll interval follows the number of controllers: 250 ms while there are none, 10 ms as
  // soon as one is connected.
  poll ();
  EXPECT_EQ (_oxli_gamepad_get_poll_ms (gamepad), 250u) << "idle without controllers";

  SDL_Joystick *one = plug (XBOX_VENDOR, XBOX_SERIES, "Pad One");
  poll ();
  EXPECT_EQ (devices_changed, 1);
  EXPECT_STREQ (oxli_gamepad_get_device_name (gamepad), "Pad One");
  EXPECT_EQ (_oxli_gamepad_get_poll_ms (gamepad), 10u);

  plug (XBOX_VENDOR, XBOX_SERIES, "Pad Two");
  poll ();
  EXPECT_EQ (devices_changed, 2);
  EXPECT_EQ (oxli_gamepad_get_n_devices (gamepad), 2u);
  EXPECT_STREQ (oxli_gamepad_get_device_name (gamepad), "Pad Two") << "the newest is last used";

  // The signal also announces a change of the last-used controller, not only arrivals and
  // departures, because the name and style shown depend on it.
  button (one, OXLI_PAD_BUTTON_A, true);
  EXPECT_EQ (devices_changed, 3) << "a press switches the last-used controller";
  EXPECT_STREQ (oxli_gamepad_get_device_name (gamepad), "Pad One");
  button (one, OXLI_PAD_BUTTON_A, false);
  EXPECT_EQ (devices_changed, 3) << "its release comes from the same controller";

  // The pad that leaves is the last-used one, so the remaining pad has to take over its place.
  unplug (one);
  poll ();
  EXPECT_EQ (devices_changed, 4);
  EXPECT_EQ (oxli_gamepad_get_n_devices (gamepad), 1u);
  EXPECT_STREQ (oxli_gamepad_get_device_name (gamepad), "Pad Two");

  g_autoptr (GPtrArray) devices = oxli_gamepad_list_devices (gamepad);
  ASSERT_EQ (devices->len, 1u);
  // The entries belong to the array, so they are valid only as long as it is.
  auto device = static_cast<OxliPadDevice *> (devices->pdata[0]);
  EXPECT_STREQ (device->name, "Pad Two");
  EXPECT_EQ (device->serial, nullptr);
  // The GUID is 16 bytes written as hexadecimal digits, two for each byte.
  EXPECT_EQ (strlen (device->guid), 32u);

  // The only pad left in the list is the second one, since unplug () removed the first.
  unplug (pads.back ());
  poll ();
  EXPECT_EQ (oxli_gamepad_get_device_name (gamepad), nullptr);
  EXPECT_EQ (_oxli_gamepad_get_poll_ms (gamepad), 250u);
}

// One line in the format of SDL's mapping files: GUID, name, bindings and platform. The name in
// the line replaces the one the device reports, which lets a test see which line is in force. The
// line break at the end allows lines to be joined.
std::string
mapping_line (SDL_Joystick *pad, const char *name, const char *buttons)
{
  char guid[33];
  SDL_JoystickGetGUIDString (SDL_JoystickGetGUID (pad), guid, sizeof guid);
  return std::string (guid) + "," + name + "," + buttons + ",platform:Linux,\n";
}

TEST_F (Gamepad, MappingFileIsReadAtEveryStart)
{
  /* SDL keeps a mapping of its own for a pad it has seen, and a line for
   * that pad then only replaces it: the pad is met once to learn its GUID,
   * and is plugged again only after SDL has started afresh. */
  SDL_Joystick *pad = plug (XBOX_VENDOR, XBOX_SERIES, "Pad One");
  // Here the button SDL calls A is raw button 1 and B is raw button 0; the plain line has them the
  // usual way round. Both lines carry the same GUID.
  std::string swapped = mapping_line (pad, "Swapped Pad", "a:b1,b:b0,leftx:a0,lefty:a1");
  std::string plain = mapping_line (pad, "Plain Pad", "a:b0,b:b1");
  unplug (pad);
  stop ();

  // The broken line in the middle must not keep the next one from being read. The line for the
  // absent pad counts as added too, hence the 2 in the expected message.
  oxli_test_write_file (isolation.mapping_file (),
                        swapped + "not a mapping at all\n"
                            + "03000000aaaa0000bbbb000000000000,Absent Pad,a:b0,platform:Linux,\n");
  {
    // The expectation must exist before start (), because the file is read while the gamepad is
    // being made.
    OxliExpectLog added ("oxli-gamepad", G_LOG_LEVEL_DEBUG, "Added 2 controller mappings from");
    start ();
  }
  pad = connected_pad (XBOX_VENDOR, XBOX_SERIES, "Pad One");
  EXPECT_STREQ (oxli_gamepad_get_device_name (gamepad), "Swapped Pad");
  // Raw button 1 would go back without the file; with the swapped line it accepts.
  click (pad, 1);
  EXPECT_EQ (navigated, Navs{ OXLI_NAV_ACCEPT }) << "the file's mapping is in force";

  oxli_gamepad_set_suspended (gamepad, TRUE);
  EXPECT_TRUE (oxli_gamepad_get_suspended (gamepad));
  EXPECT_EQ (oxli_gamepad_get_n_devices (gamepad), 0u) << "suspending closes every controller";
  // An interval of 0 means that no polling takes place while suspended.
  EXPECT_EQ (_oxli_gamepad_get_poll_ms (gamepad), 0u);
  EXPECT_GT (devices_changed, 0);
  g_autoptr (GPtrArray) none = oxli_gamepad_list_devices (gamepad);
  EXPECT_EQ (none->len, 0u);

  // Replaced while suspended, so only a second reading at the resume can bring in the new name.
  oxli_test_write_file (isolation.mapping_file (), plain);
  oxli_gamepad_set_suspended (gamepad, FALSE);
  // Resuming alone is not enough here: the poll finds the pad that stayed plugged in all along.
  poll ();
  EXPECT_EQ (oxli_gamepad_get_n_devices (gamepad), 1u) << "resuming reopens it";
  EXPECT_STREQ (oxli_gamepad_get_device_name (gamepad), "Plain Pad") << "and reads the file again";
  /* Read from the state: SDL, whose joystick layer the test keeps alive
   * across the suspension, now reports each event of this pad twice. */
  SDL_JoystickSetVirtualButton (pad, 1, true);
  poll ();
  EXPECT_TRUE (oxli_gamepad_get_button (gamepad, OXLI_PAD_BUTTON_B));
  // Under the swapped mapping the same raw button would be A, so this shows that the old line is
  // gone.
  EXPECT_FALSE (oxli_gamepad_get_button (gamepad, OXLI_PAD_BUTTON_A));
}

// A folder stands where the file should be: starting must get over it, with the controllers still
// available.
TEST_F (Gamepad, MappingFileThatIsNoFileIsLeftAlone)
{
  stop ();
  g_mkdir_with_parents (isolation.mapping_file ().c_str (), 0700);
  start ();
  // Removed right after the start, so that the path is free for later tests even if the check
  // below fails.
  g_rmdir (isolation.mapping_file ().c_str ());
  EXPECT_TRUE (oxli_gamepad_is_available (gamepad));
}

// The style comes from the vendor and product numbers of the pad. Labels name the button by its
// position: accepting is the south button, which reads A on an Xbox pad, B on a Nintendo one and
// Cross on a PlayStation one.
TEST_F (Gamepad, StyleAndLabelsFollowTheLastUsedController)
{
  struct Case
  {
    Uint16 vendor, product;
    OxliPadStyle style;
    const char *accept, *menu;
    const char *why;
  } cases[] = {
    { 0x054C, 0x0CE6, OXLI_PAD_STYLE_PLAYSTATION, "Cross", "Options", "DualSense" },
    { 0x054C, 0x09CC, OXLI_PAD_STYLE_PLAYSTATION, "Cross", "Options", "DualShock 4" },
    { 0x054C, 0x0268, OXLI_PAD_STYLE_PLAYSTATION, "Cross", "Options", "DualShock 3" },
    { 0x057E, 0x2009, OXLI_PAD_STYLE_NINTENDO, "B", "+", "Switch Pro" },
    { 0x057E, 0x2006, OXLI_PAD_STYLE_NINTENDO, "B", "+", "left Joy-Con" },
    { 0x057E, 0x2007, OXLI_PAD_STYLE_NINTENDO, "B", "+", "right Joy-Con" },
    { 0x057E, 0x2008, OXLI_PAD_STYLE_NINTENDO, "B", "+", "paired Joy-Cons" },
    { XBOX_VENDOR, XBOX_SERIES, OXLI_PAD_STYLE_XBOX, "A", "Menu", "Xbox Series" },
    { 0x1234, 0x5678, OXLI_PAD_STYLE_XBOX, "A", "Menu", "an unknown pad" },
  };

  EXPECT_EQ (oxli_gamepad_get_style (gamepad), OXLI_PAD_STYLE_XBOX) << "no controller";
  for (const auto &c : cases)
    {
      SDL_Joystick *pad = connected_pad (c.vendor, c.product);
      EXPECT_EQ (oxli_gamepad_get_style (gamepad), c.style) << c.why;
      g_autofree char *accept = oxli_gamepad_get_nav_label (gamepad, OXLI_NAV_ACCEPT);
      g_autofree char *menu = oxli_gamepad_get_nav_label (gamepad, OXLI_NAV_MENU);
      EXPECT_STREQ (accept, c.accept) << c.why;
      EXPECT_STREQ (menu, c.menu) << c.why;
      // The pad has to be gone before the next row, so that each style comes from one pad alone.
      unplug (pad);
      poll ();
    }

  // A number that is no action gives a label to show rather than null.
  g_autofree char *unknown = oxli_gamepad_get_nav_label (gamepad, static_cast<OxliNavAction> (13));
  EXPECT_STREQ (unknown, "?");
  // No pad is connected any more, so the label is the Xbox one for the north button.
  g_autofree char *option = oxli_gamepad_get_nav_label (gamepad, OXLI_NAV_OPTION);
  EXPECT_STREQ (option, "Y");
}

// The raw range is one step longer on the negative side, yet both ends must read exactly 1 in
// size.
TEST_F (Gamepad, AxesReadFromMinusOneToOne)
{
  EXPECT_EQ (oxli_gamepad_get_axis (gamepad, 0), 0.0) << "no controller";
  SDL_Joystick *pad = connected_pad ();
  axis (pad, OXLI_PAD_AXIS_LEFTX, -32768);
  axis (pad, OXLI_PAD_AXIS_LEFTY, 32767);
  EXPECT_EQ (oxli_gamepad_get_axis (gamepad, OXLI_PAD_AXIS_LEFTX), -1.0);
  EXPECT_EQ (oxli_gamepad_get_axis (gamepad, OXLI_PAD_AXIS_LEFTY), 1.0);
  // The counts are one past the last valid numbers: reading beyond the end gives rest values
  // instead of failing.
  EXPECT_EQ (oxli_gamepad_get_axis (gamepad, OXLI_PAD_N_AXES), 0.0);
  EXPECT_FALSE (oxli_gamepad_get_button (gamepad, OXLI_PAD_N_BUTTONS));
}

// The device only borrows its strings: the GUID lies in the caller's buffer, which must outlive
// it, and the name is a literal. It must therefore not be freed as a device.
OxliPadDevice
device_of (SDL_Joystick *pad, char (&guid)[33])
{
  SDL_JoystickGetGUIDString (SDL_JoystickGetGUID (pad), guid, sizeof guid);
  return { guid, nullptr, const_cast<char *> ("Pad") };
}

TEST_F (Gamepad, PortsFollowSdlDeviceOrder)
{
  // The order of plugging matters: the two identical pads get places 0 and 1, and the other pad
  // gets 2.
  SDL_Joystick *first = plug (XBOX_VENDOR, XBOX_SERIES, "Same Pad");
  SDL_Joystick *second = plug (XBOX_VENDOR, XBOX_SERIES, "Same Pad");
  SDL_Joystick *other = plug (0x054C, 0x0CE6, "Other Pad");
  poll ();

  char same_guid[33], other_guid[33];
  OxliPadDevice same = device_of (first, same_guid);
  OxliPadDevice different = device_of (other, other_guid);
  char absent_guid[] = "03000000aaaa0000bbbb000000000000";
  OxliPadDevice absent = { absent_guid, nullptr, const_cast<char *> ("Gone") };
  char serial[] = "SERIAL-1";
  // The same GUID as the connected third pad, but with a serial which that pad does not report, so
  // it must not match.
  OxliPadDevice with_serial = { other_guid, serial, const_cast<char *> ("Other Pad") };
  char second_guid[33];
  device_of (second, second_guid);
  ASSERT_STREQ (same_guid, second_guid) << "identical pads share a GUID";

  // A port is the pad's place in SDL's order, and -1 means that the player has no pad. In the
  // first row player 1 gets 2 and player 2 gets 0, so ports need not follow the order of the
  // players.
  struct Case
  {
    std::vector<const OxliPadDevice *> players;
    std::vector<gint32> ports;
    const char *why;
  } cases[] = {
    { { &different, &same }, { 2, 0 }, "each player finds their own pad" },
    { { nullptr, &same }, { -1, 0 }, "the first identical pad serves the one player who has it" },
    { { &absent, nullptr }, { -1, -1 }, "a controller not connected" },
    { { &with_serial }, { -1 }, "a stored serial must match" },
  };

  for (const auto &c : cases)
    {
      g_autoptr (OxliControls) controls = oxli_controls_new ();
      // Players are numbered from 1 in the controls and from 0 in the ports. A null entry is
      // skipped, which leaves that player without a stored device.
      for (guint p = 0; p < c.players.size (); p++)
        if (c.players[p] != nullptr)
          oxli_controls_set_device (controls, p + 1, c.players[p]);
      // One element more than there are players, filled with 99, to show whether anything is
      // written past the end.
      std::vector<gint32> ports (c.players.size () + 1, 99);
      oxli_gamepad_resolve_ports (gamepad, controls, c.players.size (), ports.data ());
      EXPECT_EQ (ports.back (), 99) << "only the players asked for: " << c.why;
      ports.pop_back ();
      EXPECT_EQ (ports, c.ports) << c.why;
    }
}

TEST_F (Gamepad, DemoControllerMovesButNeverNavigates)
{
  stop ();
  g_setenv ("OXLI_DEMO_PAD", "nintendo", TRUE);
  // The demo pad's animation counts from the moment it is made. The clock stands still until the
  // loop below, so this is that moment.
  gint64 made = test_clock;
  SDL_Joystick *real = nullptr;
  {
    OxliExpectLog connected ("oxli-gamepad", G_LOG_LEVEL_MESSAGE,
                             "Controller connected: Demo Switch Pro Controller");
    start ();
    real = plug (XBOX_VENDOR, XBOX_SERIES, "Real Pad");
    poll ();
  }
  EXPECT_EQ (oxli_gamepad_get_n_devices (gamepad), 2u);
  EXPECT_EQ (_oxli_gamepad_get_poll_ms (gamepad), 10u);

  /* The demo pad exists in this process only: RetroArch numbers the real
   * pads as if it were not there. */
  {
    g_autoptr (OxliControls) controls = oxli_controls_new ();
    g_autoptr (OxliPadDevice) demo = nullptr;
    g_autoptr (GPtrArray) devices = oxli_gamepad_list_devices (gamepad);
    ASSERT_EQ (devices->len, 2u);
    auto listed = static_cast<OxliPadDevice *> (devices->pdata[0]);
    ASSERT_STREQ (listed->name, "Demo Switch Pro Controller") << "made before the real pad";
    demo = oxli_pad_device_copy (listed);
    char guid[33];
    OxliPadDevice real_device = device_of (real, guid);
    // The demo pad comes first both in the list and among the players, so the real pad would get
    // port 1 if the demo pad were counted.
    oxli_controls_set_device (controls, 1, demo);
    oxli_controls_set_device (controls, 2, &real_device);
    gint32 ports[2];
    oxli_gamepad_resolve_ports (gamepad, controls, 2, ports);
    EXPECT_EQ (ports[0], -1) << "the demo pad takes no port";
    EXPECT_EQ (ports[1], 0) << "the real pad gets the first one";
  }

  /* Through every button of its animation, on the real main loop's
   * timers, in capture mode, which it must not end either. */
  oxli_gamepad_capture (gamepad);
  for (int held = 0; held < 15; held++)
    {
      // Each button has a slot of 450 ms, and the look is taken 200 ms into it, away from the
      // edges: button 3 is checked at 3 × 450 + 200 = 1550 ms.
      gint64 offset = (450 * held + 200) * G_TIME_SPAN_MILLISECOND;
      test_clock = made + offset;
      double t = static_cast<double> (offset) / G_TIME_SPAN_SECOND;
      // The clock has jumped, but the gamepad learns of it only when its own timer fires, so the
      // main loop runs until the left stick stands where the animation puts it at that time. The
      // buttons are read only after that.
      EXPECT_TRUE (oxli_test_run_until ([&] {
        return g_strcmp0 (oxli_gamepad_get_device_name (gamepad), "Demo Switch Pro Controller") == 0
               && std::abs (oxli_gamepad_get_axis (gamepad, OXLI_PAD_AXIS_LEFTX)
                            - 0.9 * cos (2 * t))
                      < 1e-3;
      })) << "at "
          << t << " s";
      // All buttons are checked, not just the expected one, so the previous one must have been
      // released. In the slot of the guide button none is held.
      for (int button = 0; button < 15; button++)
        EXPECT_EQ (oxli_gamepad_get_button (gamepad, button),
                   button == held && held != OXLI_PAD_BUTTON_GUIDE)
            << "at " << t << " s, button " << button << " (guide is never pressed)";
    }
  EXPECT_TRUE (navigated.empty ());
  EXPECT_TRUE (captured.empty ());
  // The capture started before the loop is still waiting: a demo input must not be taken for the
  // player's choice.
  EXPECT_TRUE (oxli_gamepad_is_capturing (gamepad));
  EXPECT_EQ (oxli_gamepad_get_style (gamepad), OXLI_PAD_STYLE_NINTENDO);
  EXPECT_GT (input_changed, 0);
}

// Every public call checks its instance first. Given a foreign object or null, it logs a critical
// and returns a value the caller can go on with.
TEST_F (Gamepad, WrongInstanceGivesNeutralValues)
{
  // A cast without a type check, since GObject's checking macro would complain before the call
  // under test does.
  auto wrong = reinterpret_cast<OxliGamepad *> (g_object_new (G_TYPE_OBJECT, nullptr));
  std::pair<const char *, std::function<bool ()>> calls[] = {
    { "is_available", [&] { return !oxli_gamepad_is_available (wrong); } },
    { "get_n_devices", [&] { return oxli_gamepad_get_n_devices (wrong) == 0; } },
    { "get_device_name", [&] { return oxli_gamepad_get_device_name (wrong) == nullptr; } },
    { "list_devices",
      [&] {
        g_autoptr (GPtrArray) devices = oxli_gamepad_list_devices (wrong);
        // An empty array rather than null, so callers can read its length without a check.
        return devices != nullptr && devices->len == 0;
      } },
    { "get_current_device", [&] { return oxli_gamepad_get_current_device (wrong) == nullptr; } },
    { "get_style", [&] { return oxli_gamepad_get_style (wrong) == OXLI_PAD_STYLE_XBOX; } },
    { "get_suspended", [&] { return !oxli_gamepad_get_suspended (nullptr); } },
    { "is_capturing", [&] { return !oxli_gamepad_is_capturing (wrong); } },
    { "get_testing", [&] { return !oxli_gamepad_get_testing (wrong); } },
    { "get_nav_label", [&] { return oxli_gamepad_get_nav_label (wrong, OXLI_NAV_UP) == nullptr; } },
    { "get_button", [&] { return !oxli_gamepad_get_button (wrong, 0); } },
    { "get_axis", [&] { return oxli_gamepad_get_axis (wrong, 0) == 0; } },
  };
  for (auto &[name, call] : calls)
    {
      // Set up anew for every call, so each one has to log its own critical.
      OXLI_EXPECT_CRITICAL ("oxli-gamepad", "OXLI_IS_GAMEPAD");
      EXPECT_TRUE (call ()) << name;
    }

  g_autoptr (OxliControls) controls = oxli_controls_new ();
  gint32 ports[1] = { 7 };
  {
    OXLI_EXPECT_CRITICAL ("oxli-gamepad", "OXLI_IS_GAMEPAD");
    oxli_gamepad_resolve_ports (wrong, controls, 1, ports);
  }
  {
    // The calls from here on return nothing, so the critical is all there is to check.
    OXLI_EXPECT_CRITICAL ("oxli-gamepad", "OXLI_IS_GAMEPAD");
    oxli_gamepad_set_suspended (wrong, TRUE);
  }
  {
    OXLI_EXPECT_CRITICAL ("oxli-gamepad", "OXLI_IS_GAMEPAD");
    oxli_gamepad_capture (wrong);
  }
  {
    OXLI_EXPECT_CRITICAL ("oxli-gamepad", "OXLI_IS_GAMEPAD");
    oxli_gamepad_set_testing (wrong, TRUE);
  }
  g_object_unref (wrong);
}

} // namespace

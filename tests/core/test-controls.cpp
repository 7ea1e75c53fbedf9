/*
 * Exercises the controller-binding API by building a model, binding pad inputs to actions, and
 * comparing the effective bindings, signals, JSON and RetroArch settings with literal
 * expectations. Small helpers turn text into inputs and actions and back, so the tests state
 * bindings as words such as "dpup" or "-lefty". A binding belongs to a player and to either the
 * base layer or a platform layer, and a lookup falls through to lower layers until it finds an
 * entry. Player 1's layers also serve the other players, and hotkeys are held by player 1 alone.
 * Signal logs are attached after any set-up calls, so what they hold comes from the steps under
 * test.
 */
#include "oxli-controls.h"
#include "oxli-error.h"
#include "oxli-enums.h"

#include "oxli-test.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace
{

// A failed parse is reported without stopping the test. Refused text leaves the output alone, so
// the caller then carries on with the unbound input set here.
OxliPadInput
input (const char *text)
{
  OxliPadInput in = { OXLI_PAD_INPUT_NONE, 0 };
  EXPECT_TRUE (oxli_pad_input_from_string (text, &in)) << text;
  return in;
}

std::string
text_of (OxliPadInput in)
{
  // The returned std::string is built before g_autofree releases the C text, so the caller gets
  // its own copy and has nothing to free.
  g_autofree char *text = oxli_pad_input_to_string (in);
  return text;
}

OxliControlAction
action (const char *id)
{
  // Starts out of range, so an id that is not found yields a value the model refuses rather than a
  // real action that could be bound by mistake.
  OxliControlAction a = OXLI_N_ACTIONS;
  EXPECT_TRUE (oxli_control_action_from_id (id, &a)) << id;
  return a;
}

// Reads the effective binding, the one left after falling through the layers, so an inherited
// value and an explicit one look the same here. Tests that care about the difference ask
// oxli_controls_is_overridden as well.
std::string
get (OxliControls *c, guint player, const char *platform, const char *id)
{
  return text_of (oxli_controls_get (c, player, platform, action (id)));
}

/* Records every "changed" emission with its platform ("" for none). */
struct ChangeLog
{
  // Kept in emission order, so comparing with a list checks how many signals came as well as their
  // platforms.
  std::vector<std::string> seen;

  // The handler keeps the address of this object and is not disconnected, so a log must not be
  // moved or copied and no change may be made to the model after the log is gone. The tests
  // declare it after the model and make their last change while it is still in scope.
  explicit ChangeLog (OxliControls *controls)
  {
    // The unary plus turns the captureless lambda into a plain function pointer, which G_CALLBACK
    // can cast; the log travels as the user data instead of as a capture.
    g_signal_connect (controls, "changed",
                      G_CALLBACK (+[] (OxliControls *, const char *platform, gpointer data) {
                        static_cast<ChangeLog *> (data)->seen.push_back (platform ? platform : "");
                      }),
                      this);
  }
};

} // namespace

/* Pad inputs */

TEST (PadInput, TextFormsRoundTrip)
{
  // Builds the whole set of valid inputs: unbound, one for each button, and two for each axis,
  // since direction is part of the kind rather than of the index.
  std::vector<OxliPadInput> all = { { OXLI_PAD_INPUT_NONE, 0 } };
  for (guint i = 0; i < OXLI_PAD_N_BUTTONS; i++)
    all.push_back ({ OXLI_PAD_INPUT_BUTTON, i });
  for (guint i = 0; i < OXLI_PAD_N_AXES; i++)
    {
      all.push_back ({ OXLI_PAD_INPUT_AXIS_POSITIVE, i });
      all.push_back ({ OXLI_PAD_INPUT_AXIS_NEGATIVE, i });
    }

  // Two inputs sharing a text form could not both be read back, so the set reports a second
  // insertion of the same form.
  std::set<std::string> forms;
  for (auto in : all)
    {
      auto form = text_of (in);
      EXPECT_TRUE (forms.insert (form).second) << form;
      EXPECT_TRUE (oxli_pad_input_equal (input (form.c_str ()), in)) << form;
    }

  // Fixed spellings are checked too, because a round trip alone would still pass if names were
  // swapped consistently, and saved files depend on them.
  EXPECT_EQ (text_of ({ OXLI_PAD_INPUT_BUTTON, OXLI_PAD_BUTTON_DPAD_UP }), "dpup");
  EXPECT_EQ (text_of ({ OXLI_PAD_INPUT_AXIS_NEGATIVE, OXLI_PAD_AXIS_RIGHTY }), "-righty");
  // A trigger may be written without a sign and is taken as the positive direction, but it is
  // written back with its sign. Sticks get no such default: "leftx" is among the refused texts
  // below.
  EXPECT_EQ (text_of (input ("lefttrigger")), "+lefttrigger");
  EXPECT_EQ (text_of (input ("righttrigger")), "+righttrigger");
  EXPECT_EQ (input ("").kind, OXLI_PAD_INPUT_NONE);
}

TEST (PadInput, RefusedTextsLeaveTheOutputAlone)
{
  // Covers an unknown name, a sign on a button, a sign with no axis, a stick axis with no
  // direction, wrong case and a leading space. Matching is exact, with no trimming or case
  // folding.
  for (const char *bad : { "button7", "+dpup", "-", "+", "leftx", "A", " a", "nonsense" })
    {
      // Filled with a valid, recognisable input, so even a partial write by a refused parse shows
      // in one of the two fields.
      OxliPadInput out = { OXLI_PAD_INPUT_BUTTON, 3 };
      EXPECT_FALSE (oxli_pad_input_from_string (bad, &out)) << bad;
      EXPECT_EQ (out.kind, OXLI_PAD_INPUT_BUTTON);
      EXPECT_EQ (out.index, 3u);
    }
  OxliPadInput out = { OXLI_PAD_INPUT_BUTTON, 3 };
  // NULL text is an ordinary refusal, whereas a NULL output is a caller's mistake that raises a
  // critical.
  EXPECT_FALSE (oxli_pad_input_from_string (nullptr, &out));

  OXLI_EXPECT_CRITICAL ("oxli-controls", "out != nullptr");
  EXPECT_FALSE (oxli_pad_input_from_string ("a", nullptr));
}

TEST (PadInput, EqualityIgnoresTheIndexOfNone)
{
  EXPECT_TRUE (oxli_pad_input_equal ({ OXLI_PAD_INPUT_NONE, 0 }, { OXLI_PAD_INPUT_NONE, 9 }));
  // The two directions of one axis share an index and differ in kind, so they are separate inputs.
  EXPECT_FALSE (oxli_pad_input_equal (input ("+lefty"), input ("-lefty")));
  // Pad input b is button 1, so this pair has equal indexes and differs in kind alone; comparing
  // indexes would wrongly match them.
  EXPECT_FALSE (oxli_pad_input_equal (input ("b"), { OXLI_PAD_INPUT_AXIS_POSITIVE, 1 }));
  // The counts are the first indexes past the valid ranges. Writing such an input gives "none"
  // instead of reading past a name table or failing.
  EXPECT_EQ (text_of ({ OXLI_PAD_INPUT_BUTTON, OXLI_PAD_N_BUTTONS }), "none");
  EXPECT_EQ (text_of ({ OXLI_PAD_INPUT_AXIS_NEGATIVE, OXLI_PAD_N_AXES }), "none");
}

TEST (PadInput, LabelsFollowTheControllerStyle)
{
  // One input and its label in each controller style; the three label columns follow the numeric
  // order of OxliPadStyle.
  struct Case
  {
    const char *input;
    const char *xbox, *playstation, *nintendo;
  };
  // Input names stand for positions, so "a" is labelled B and "b" is labelled A in the Nintendo
  // column. Stick labels name the direction, while a trigger has one label for both:
  // "-lefttrigger" is still LT. The Nintendo label for "back" is the minus sign U+2212, which does
  // not compare equal to an ASCII hyphen.
  const Case cases[] = {
    { "a", "A", "Cross", "B" },
    { "b", "B", "Circle", "A" },
    { "y", "Y", "Triangle", "X" },
    { "back", "View", "Share", "\u2212" },
    { "guide", "Guide", "PS button", "Home" },
    { "start", "Menu", "Options", "+" },
    { "leftstick", "Left stick press", "L3", "Left stick press" },
    { "leftshoulder", "LB", "L1", "L" },
    { "dpleft", "D-pad left", "D-pad left", "D-pad left" },
    { "misc1", "Share", "Mute", "Capture" },
    { "paddle3", "Paddle 3", "Paddle 3", "Paddle 3" },
    { "touchpad", "Touchpad", "Touchpad", "Touchpad" },
    { "+righttrigger", "RT", "R2", "ZR" },
    { "-lefttrigger", "LT", "L2", "ZL" },
    { "-lefty", "Left stick up", "Left stick up", "Left stick up" },
    { "+rightx", "Right stick right", "Right stick right", "Right stick right" },
    { "none", "Not set", "Not set", "Not set" },
  };
  for (const auto &c : cases)
    {
      const char *expected[] = { c.xbox, c.playstation, c.nintendo };
      // The loop index is cast straight to the style, so the expected array must stay in enum
      // order; style 2 for "+righttrigger" picks "ZR".
      for (int style = 0; style < 3; style++)
        {
          g_autofree char *label
              = oxli_pad_input_get_label (input (c.input), static_cast<OxliPadStyle> (style));
          EXPECT_STREQ (label, expected[style]) << c.input << " in style " << style;
        }
    }
  // An index past the last button gets the label of an unbound input, not NULL, so a caller can
  // show the result as it is.
  g_autofree char *invalid
      = oxli_pad_input_get_label ({ OXLI_PAD_INPUT_BUTTON, 99 }, OXLI_PAD_STYLE_XBOX);
  EXPECT_STREQ (invalid, "Not set");
}

TEST (ControlAction, IdsAndGroups)
{
  OxliControlAction out = OXLI_ACTION_UP;
  EXPECT_TRUE (oxli_control_action_from_id ("state_slot_prev", &out));
  EXPECT_EQ (out, OXLI_ACTION_STATE_SLOT_PREV);
  // Ids are case-sensitive, so "Start" is unknown although "start" is an id. The value from the
  // successful lookup must survive both refusals.
  EXPECT_FALSE (oxli_control_action_from_id ("Start", &out));
  EXPECT_FALSE (oxli_control_action_from_id (nullptr, &out));
  EXPECT_EQ (out, OXLI_ACTION_STATE_SLOT_PREV);

  EXPECT_STREQ (oxli_control_action_get_label (OXLI_ACTION_L3), "L3 (left stick press)");
  EXPECT_STREQ (oxli_action_group_get_label (OXLI_ACTION_GROUP_SHOULDERS),
                "Shoulders and triggers");
  EXPECT_EQ (oxli_control_action_get_group (OXLI_ACTION_SELECT), OXLI_ACTION_GROUP_BUTTONS);

  // Holds the enum to its order: game actions come first, and everything from OXLI_ACTION_HOTKEY
  // on is a shared hotkey. Code that tells the two apart by comparing values breaks if a new
  // action is inserted on the wrong side.
  for (guint i = 0; i < OXLI_N_ACTIONS; i++)
    {
      auto a = static_cast<OxliControlAction> (i);
      EXPECT_EQ (oxli_control_action_is_per_player (a), i < OXLI_ACTION_HOTKEY);
      EXPECT_EQ (oxli_control_action_get_group (a) == OXLI_ACTION_GROUP_HOTKEYS,
                 i >= OXLI_ACTION_HOTKEY);
      OxliControlAction back;
      // An assertion that stops the test is needed, since back has no initial value and must not
      // be read after a failed lookup.
      ASSERT_TRUE (oxli_control_action_from_id (oxli_control_action_get_id (a), &back));
      EXPECT_EQ (back, a);
    }
}

/* The model */

TEST (Controls, NewModelHasTheFactoryLayout)
{
  g_autoptr (OxliControls) c = oxli_controls_new ();

  // The cast gives both list elements the same type; a bare nullptr beside a string literal would
  // leave the braced list without a type to deduce. A platform with no layer of its own must
  // answer just like the base layer.
  for (const char *platform : { (const char *)nullptr, "snes" })
    {
      EXPECT_EQ (get (c, 1, platform, "a"), "b");
      EXPECT_EQ (get (c, 1, platform, "b"), "a");
      EXPECT_EQ (get (c, 1, platform, "l2"), "+lefttrigger");
      EXPECT_EQ (get (c, 1, platform, "lstick_up"), "-lefty");
      EXPECT_EQ (get (c, 4, platform, "hotkey"), "back");
    }
  // Factory bindings do not count as overrides, in the base layer or seen through a platform.
  EXPECT_FALSE (oxli_controls_is_overridden (c, 1, nullptr, OXLI_ACTION_A));
  EXPECT_FALSE (oxli_controls_is_overridden (c, 1, "snes", OXLI_ACTION_A));
  EXPECT_FALSE (oxli_controls_player_is_custom (c, 2));
  // Player 1 counts as custom even in a new model, because that player has no one to follow. The
  // others become custom when they get a layer of their own.
  EXPECT_TRUE (oxli_controls_player_is_custom (c, 1));
  g_auto (GStrv) platforms = oxli_controls_list_platforms (c, 1);
  EXPECT_EQ (g_strv_length (platforms), 0u);
  EXPECT_EQ (oxli_controls_get_device (c, 1), nullptr);
  // Stealing clears the variable, so the automatic cleanup does not drop the reference a second
  // time. The assertion then checks that this was the last reference and that the model is really
  // finalized.
  g_assert_finalize_object (g_steal_pointer (&c));
}

/* One step of a binding scenario: bind (or reset, with input NULL) for a
 * player and platform, then the effective bindings that must hold. */
struct Check
{
  // The player who asks, not always the one who holds the entry. A hotkey answers from player 1,
  // mark included, so player 3 sees "menu" as overridden after player 1 binds it; a game action is
  // marked by the asking player's own layer.
  guint player;
  // NULL asks for the base layer, a slug for what holds while that platform is played.
  const char *platform;
  const char *action;
  const char *expected;
  // Left empty where only the effective value matters. A value can differ from the factory one and
  // still not be overridden here: after player 1 loses "b" in the base layer, "snes" reads "none"
  // with no mark.
  std::optional<bool> overridden = std::nullopt;
};

struct Step
{
  enum Kind
  {
    SET,
    RESET,
    RESET_ALL,
  } kind;
  guint player;
  const char *platform;
  const char *action; /* unused for RESET_ALL */
  const char *input;  /* SET only */
  // May be empty when a step merely prepares the model; its emissions are still checked.
  std::vector<Check> checks;
  // An empty list demands silence. A binding that also clears a clashing action is still expected
  // to emit once.
  std::vector<std::string> emitted; /* "changed" arguments, "" for none */
};

struct Scenario
{
  // Becomes the suffix of the generated test name, so it must be unique among the scenarios and
  // made of letters, digits or underscores.
  const char *name;
  std::vector<Step> steps;
};

// Holds no state: the model is created in the test body, so no scenario can see bindings left by
// another.
class ControlsBinding : public testing::TestWithParam<Scenario>
{
};

// Runs the steps of one scenario in order on a single model, so each step starts from what the
// earlier ones left. Failed expectations do not stop the run, which means a wrong early step can
// cause failures in later ones; the first reported step is the one to look at.
TEST_P (ControlsBinding, Holds)
{
  g_autoptr (OxliControls) c = oxli_controls_new ();
  ChangeLog log (c);

  int n = 0;
  for (const auto &step : GetParam ().steps)
    {
      SCOPED_TRACE (testing::Message () << "step " << ++n);
      // Emissions are judged per step, so the log must be emptied before the call.
      log.seen.clear ();
      switch (step.kind)
        {
        // Input text is parsed in this case alone, since the reset steps carry NULL there.
        case Step::SET:
          oxli_controls_set (c, step.player, step.platform, action (step.action),
                             input (step.input));
          break;
        case Step::RESET:
          oxli_controls_reset (c, step.player, step.platform, action (step.action));
          break;
        // Unlike resetting one action, clearing a whole layer is expected to emit even where
        // nothing was bound: the last scenario resets "gba" for player 1 with no such layer and
        // still wants one "gba".
        case Step::RESET_ALL:
          oxli_controls_reset_all (c, step.player, step.platform);
          break;
        }
      EXPECT_EQ (log.seen, step.emitted);
      for (const auto &check : step.checks)
        {
          SCOPED_TRACE (testing::Message ()
                        << "player " << check.player << " "
                        << (check.platform ? check.platform : "-") << " " << check.action);
          EXPECT_EQ (get (c, check.player, check.platform, check.action), check.expected);
          if (check.overridden)
            {
              // The double negation turns the integer gboolean into a bool, so any non-zero result
              // compares equal to true.
              EXPECT_EQ (!!oxli_controls_is_overridden (c, check.player, check.platform,
                                                        action (check.action)),
                         *check.overridden);
            }
        }
    }
}

// In the first scenario pad input a belongs to action b, so giving it to action a writes an
// explicit none for b. Resetting a restores a alone; the none stays until the layer is reset. On
// n64, "-righty" for x clears rstick_up in the n64 layer and leaves the base and snes as they
// were. Hotkeys clash among themselves, not with game actions, and the modifier stays out of
// clashes altogether: hotkey, exit and start can all hold the start button. An explicit none hides
// lower layers, whereas a missing entry lets them through.
INSTANTIATE_TEST_SUITE_P (
    Scenarios, ControlsBinding,
    testing::Values (
        Scenario{ "BindingTakesTheInputFromAnotherAction",
                  {
                      { Step::SET,
                        1,
                        nullptr,
                        "a",
                        "a",
                        { { 1, nullptr, "a", "a", true },
                          { 1, nullptr, "b", "none", true },
                          { 1, "snes", "b", "none", false } },
                        { "" } },
                      { Step::RESET,
                        1,
                        nullptr,
                        "a",
                        nullptr,
                        { { 1, nullptr, "a", "b", false } },
                        { "" } },
                      { Step::RESET_ALL,
                        1,
                        nullptr,
                        nullptr,
                        nullptr,
                        { { 1, nullptr, "b", "a", false }, { 1, nullptr, "exit", "start", false } },
                        { "" } },
                  } },
        Scenario{ "HotkeysClashOnlyWithHotkeys",
                  {
                      { Step::SET,
                        1,
                        nullptr,
                        "exit",
                        "start",
                        { { 1, nullptr, "start", "start" }, { 1, nullptr, "exit", "start" } },
                        { "" } },
                      { Step::SET,
                        1,
                        nullptr,
                        "menu",
                        "start",
                        { { 1, nullptr, "exit", "none", true },
                          { 1, nullptr, "start", "start", false },
                          { 3, nullptr, "menu", "start", true } },
                        { "" } },
                  } },
        Scenario{ "TheHotkeyModifierNeitherClearsNorIsCleared",
                  {
                      { Step::SET,
                        1,
                        nullptr,
                        "hotkey",
                        "start",
                        { { 1, nullptr, "exit", "start" }, { 1, nullptr, "start", "start" } },
                        { "" } },
                      { Step::SET,
                        1,
                        nullptr,
                        "menu",
                        "start",
                        { { 1, nullptr, "hotkey", "start" }, { 1, nullptr, "exit", "none" } },
                        { "" } },
                  } },
        Scenario{ "PlatformLayerClearsOnlyItsOwnClashes",
                  {
                      { Step::SET,
                        1,
                        "n64",
                        "x",
                        "-righty",
                        { { 1, "n64", "x", "-righty", true },
                          { 1, "n64", "rstick_up", "none", true },
                          { 1, "snes", "rstick_up", "-righty", false },
                          { 1, nullptr, "rstick_up", "-righty", false } },
                        { "n64" } },
                      { Step::RESET,
                        1,
                        "n64",
                        "x",
                        nullptr,
                        { { 1, "n64", "x", "y", false } },
                        { "n64" } },
                      { Step::RESET,
                        1,
                        "n64",
                        "rstick_up",
                        nullptr,
                        { { 1, "n64", "rstick_up", "-righty", false } },
                        { "n64" } },
                      /* The layer is gone now, so there is nothing to reset. */
                      { Step::RESET, 1, "n64", "a", nullptr, {}, {} },
                  } },
        Scenario{
            "OtherPlayersFollowPlayerOne",
            {
                { Step::SET,
                  1,
                  "n64",
                  "x",
                  "-righty",
                  { { 2, "n64", "x", "-righty", false }, { 2, "n64", "rstick_up", "none", false } },
                  { "n64" } },
                { Step::SET,
                  2,
                  nullptr,
                  "a",
                  "a",
                  { { 2, nullptr, "a", "a", true },
                    { 2, nullptr, "b", "none", true },
                    { 2, "n64", "b", "none", false },
                    { 1, nullptr, "a", "b" },
                    { 1, nullptr, "b", "a" },
                    { 3, nullptr, "b", "a", false },
                    { 2, nullptr, "exit", "start" },
                    { 4, "n64", "save_state", "rightshoulder" } },
                  { "" } },
                { Step::SET,
                  2,
                  "n64",
                  "y",
                  "a",
                  { { 2, "n64", "y", "a", true },
                    { 2, "n64", "a", "none", true },
                    { 2, nullptr, "a", "a" } },
                  { "n64" } },
                { Step::RESET,
                  2,
                  nullptr,
                  "b",
                  nullptr,
                  { { 2, nullptr, "b", "a", false } },
                  { "" } },
            } },
        Scenario{
            "UnbindingHidesLowerLayers",
            {
                { Step::SET,
                  1,
                  nullptr,
                  "start",
                  "none",
                  { { 1, nullptr, "start", "none", true }, { 2, nullptr, "start", "none", false } },
                  { "" } },
                { Step::SET,
                  1,
                  "psx",
                  "start",
                  "start",
                  { { 1, "psx", "start", "start", true }, { 1, nullptr, "start", "none" } },
                  { "psx" } },
                { Step::SET,
                  3,
                  "psx",
                  "start",
                  "none",
                  { { 3, "psx", "start", "none", true }, { 2, "psx", "start", "start" } },
                  { "psx" } },
            } },
        Scenario{ "ResettingOnePlayerLeavesTheOthers",
                  {
                      { Step::SET, 2, nullptr, "a", "x", {}, { "" } },
                      { Step::SET, 3, nullptr, "a", "y", {}, { "" } },
                      { Step::SET, 1, nullptr, "a", "a", {}, { "" } },
                      { Step::RESET_ALL,
                        2,
                        nullptr,
                        nullptr,
                        nullptr,
                        { { 2, nullptr, "a", "a", false },
                          { 3, nullptr, "a", "y", true },
                          { 1, nullptr, "a", "a", true } },
                        { "" } },
                      { Step::RESET_ALL,
                        1,
                        "gba",
                        nullptr,
                        nullptr,
                        { { 3, nullptr, "a", "y" } },
                        { "gba" } },
                  } }),
    [] (const testing::TestParamInfo<Scenario> &info) { return std::string (info.param.name); });

TEST (Controls, PlatformListIsSortedAndEmptiedByResets)
{
  g_autoptr (OxliControls) c = oxli_controls_new ();
  // No game action holds guide in the factory layout, so each call stores a single entry and
  // clears nothing. "N64" and "n64" are different slugs and get separate layers.
  for (const char *slug : { "snes", "n64", "a2600", "N64" })
    oxli_controls_set (c, 1, slug, OXLI_ACTION_START, input ("guide"));
  oxli_controls_set (c, 1, "gba", OXLI_ACTION_EXIT, input ("guide"));

  g_auto (GStrv) slugs = oxli_controls_list_platforms (c, 1);
  // Order is by byte value, which puts the upper-case "N64" before "a2600". The closing NULL is
  // needed because g_strv_equal walks both arrays to their terminators.
  const char *expected[] = { "N64", "a2600", "gba", "n64", "snes", nullptr };
  EXPECT_TRUE (g_strv_equal (slugs, expected));

  /* Platform hotkeys live with player 1 and are reset through any player. */
  oxli_controls_reset (c, 3, "gba", OXLI_ACTION_EXIT);
  // Both ways of emptying a layer must drop its slug: removing its last entry, as for gba above,
  // and clearing it whole, as here for snes.
  oxli_controls_reset_all (c, 1, "snes");
  g_auto (GStrv) left = oxli_controls_list_platforms (c, 1);
  const char *expected_left[] = { "N64", "a2600", "n64", nullptr };
  EXPECT_TRUE (g_strv_equal (left, expected_left));
  // Resetting a shared hotkey through player 3 must not leave an empty layer behind that would
  // mark that player as custom.
  EXPECT_FALSE (oxli_controls_player_is_custom (c, 3));
}

TEST (Controls, PlayerWithOnlyAPlatformLayerIsCustom)
{
  g_autoptr (OxliControls) c = oxli_controls_new ();
  // Nothing else is bound to paddle1, so the layer gets exactly one entry and a single reset can
  // empty it later.
  oxli_controls_set (c, 4, "snes", OXLI_ACTION_A, input ("paddle1"));
  EXPECT_TRUE (oxli_controls_player_is_custom (c, 4));
  // A NULL platform clears the base layer, not every layer, so the snes entry keeps the player
  // custom until it is reset itself.
  oxli_controls_reset_all (c, 4, nullptr);
  EXPECT_TRUE (oxli_controls_player_is_custom (c, 4));
  oxli_controls_reset (c, 4, "snes", OXLI_ACTION_A);
  EXPECT_FALSE (oxli_controls_player_is_custom (c, 4));
}

TEST (Controls, AControllerBelongsToOnePlayer)
{
  g_autoptr (OxliControls) c = oxli_controls_new ();
  ChangeLog log (c);

  // Lives on the stack with string literals behind the casts, so it must not go to
  // oxli_pad_device_free; the copy made further down does.
  OxliPadDevice pad = { (char *)"0300aa", (char *)"", (char *)"Pad" };
  OxliPadDevice twin = { (char *)"0300aa", (char *)"s2", (char *)"Pad" };

  oxli_controls_set_device (c, 2, &pad);
  oxli_controls_set_device (c, 4, &twin);
  ASSERT_NE (oxli_controls_get_device (c, 2), nullptr);
  EXPECT_EQ (oxli_controls_get_device (c, 2)->serial, nullptr);
  EXPECT_STREQ (oxli_controls_get_device (c, 2)->name, "Pad");

  // Giving a pad to another player takes it from the previous one, identified by GUID together
  // with serial. Without that, two players would be driven by one controller.
  oxli_controls_set_device (c, 3, &pad);
  EXPECT_EQ (oxli_controls_get_device (c, 2), nullptr);
  ASSERT_NE (oxli_controls_get_device (c, 3), nullptr);
  /* Same GUID, other serial: another controller of the same model. */
  ASSERT_NE (oxli_controls_get_device (c, 4), nullptr);
  EXPECT_STREQ (oxli_controls_get_device (c, 4)->serial, "s2");

  oxli_controls_set_device (c, 3, nullptr);
  EXPECT_EQ (oxli_controls_get_device (c, 3), nullptr);
  // Four calls, four signals. Moving the pad from player 2 to player 3 changes two players and
  // still emits once, and no device change names a platform.
  EXPECT_EQ (log.seen, (std::vector<std::string>{ "", "", "", "" }));

  OxliPadDevice *copy = oxli_pad_device_copy (&pad);
  EXPECT_EQ (copy->serial, nullptr);
  oxli_pad_device_free (copy);

  /* A page that moves a pad hands in the device it just read back. */
  oxli_controls_set_device (c, 3, oxli_controls_get_device (c, 4));
  // The device passed in belonged to the model itself, in the very slot the move empties. The
  // setter must copy it before releasing that slot, or the GUID and serial checked next would come
  // from freed memory.
  EXPECT_EQ (oxli_controls_get_device (c, 4), nullptr);
  ASSERT_NE (oxli_controls_get_device (c, 3), nullptr);
  EXPECT_STREQ (oxli_controls_get_device (c, 3)->guid, "0300aa");
  EXPECT_STREQ (oxli_controls_get_device (c, 3)->serial, "s2");
  // The same hazard with one slot as both source and target: releasing the old device first would
  // destroy the argument.
  oxli_controls_set_device (c, 3, oxli_controls_get_device (c, 3));
  ASSERT_NE (oxli_controls_get_device (c, 3), nullptr);
  EXPECT_STREQ (oxli_controls_get_device (c, 3)->name, "Pad");
  EXPECT_EQ (oxli_pad_device_copy (nullptr), nullptr);
}

// Each block pairs one misuse with the critical it must raise, matched by a piece of the failed
// condition. Renaming a checked macro or parameter in the model therefore changes what has to be
// expected here.
TEST (Controls, BadArgumentsChangeNothing)
{
  g_autoptr (OxliControls) c = oxli_controls_new ();
  ChangeLog log (c);

  {
    OXLI_EXPECT_CRITICAL ("oxli-controls", "VALID_PLAYER");
    // Getters still return something usable after a critical: an unbound input here, FALSE, NULL
    // or the first group further down.
    EXPECT_EQ (oxli_controls_get (c, 0, nullptr, OXLI_ACTION_A).kind, OXLI_PAD_INPUT_NONE);
  }
  {
    OXLI_EXPECT_CRITICAL ("oxli-controls", "VALID_PLAYER");
    oxli_controls_set (c, 5, nullptr, OXLI_ACTION_A, input ("a"));
  }
  {
    OXLI_EXPECT_CRITICAL ("oxli-controls", "VALID_ACTION");
    EXPECT_FALSE (oxli_controls_is_overridden (c, 1, nullptr, OXLI_N_ACTIONS));
  }
  {
    OXLI_EXPECT_CRITICAL ("oxli-controls", "is_hotkey");
    // Hotkeys can be bound through player 1 alone, although reading and resetting them works
    // through any player.
    oxli_controls_set (c, 2, nullptr, OXLI_ACTION_EXIT, input ("a"));
  }
  {
    OXLI_EXPECT_CRITICAL ("oxli-controls", "input_is_valid");
    // Axis 5, the right trigger, is the last one, so 6 is the first index out of range. Storing
    // such an input is refused, while turning it into text quietly gives "none".
    oxli_controls_set (c, 1, nullptr, OXLI_ACTION_A, { OXLI_PAD_INPUT_AXIS_POSITIVE, 6 });
  }
  {
    OXLI_EXPECT_CRITICAL ("oxli-controls", "guid");
    OxliPadDevice nameless = { nullptr, nullptr, (char *)"Pad" };
    oxli_controls_set_device (c, 1, &nameless);
  }
  {
    OXLI_EXPECT_CRITICAL ("oxli-controls", "group");
    EXPECT_EQ (oxli_action_group_get_label (OXLI_N_ACTION_GROUPS), nullptr);
  }
  {
    OXLI_EXPECT_CRITICAL ("oxli-controls", "VALID_ACTION");
    EXPECT_EQ (oxli_control_action_get_group (OXLI_N_ACTIONS), OXLI_ACTION_GROUP_BUTTONS);
  }
  {
    OXLI_EXPECT_CRITICAL ("oxli-controls", "OXLI_IS_CONTROLS");
    EXPECT_EQ (oxli_controls_list_platforms (nullptr, 1), nullptr);
  }

  // Checked after all the blocks, so one look shows that no refused call emitted, bound or
  // assigned anything.
  EXPECT_TRUE (log.seen.empty ());
  EXPECT_EQ (get (c, 1, nullptr, "a"), "b");
  EXPECT_EQ (get (c, 2, nullptr, "exit"), "start");
  EXPECT_EQ (oxli_controls_get_device (c, 1), nullptr);
}

/* The controls file */

namespace
{

// Returns a node the caller owns. Malformed text is a mistake in the test itself, so it is
// reported here with the parser's message, and NULL is returned.
JsonNode *
parse (const char *json)
{
  g_autoptr (GError) error = nullptr;
  JsonNode *node = json_from_string (json, &error);
  EXPECT_NE (node, nullptr) << (error ? error->message : "");
  return node;
}

bool
load (OxliControls *c, const char *json, GError **error)
{
  // The tree is freed on return, so the loader borrows it and the model must not keep pointers
  // into it.
  g_autoptr (JsonNode) node = parse (json);
  return oxli_controls_load_json (c, node, error);
}

std::string
compact (OxliControls *c)
{
  g_autoptr (JsonNode) tree = oxli_controls_to_json (c);
  // FALSE turns off pretty printing, which gives a single line in the tree's own member order, so
  // comparing two results compares order as well as content.
  g_autofree char *text = json_to_string (tree, FALSE);
  return text;
}

/* Every effective binding and customisation mark of every player, with and
 * without each platform given. */
std::string
snapshot (OxliControls *c, std::initializer_list<const char *> platforms)
{
  // Recording the mark next to each value exposes an entry that came back in the wrong layer with
  // the right effective value. With three platforms this makes 4 players times 4 views times 37
  // actions, or 592 binding lines.
  std::string out;
  for (guint player = 1; player <= 4; player++)
    {
      out += "player " + std::to_string (player)
             + (oxli_controls_player_is_custom (c, player) ? " custom\n" : "\n");
      std::vector<const char *> all = { nullptr };
      all.insert (all.end (), platforms);
      for (const char *platform : all)
        for (guint i = 0; i < OXLI_N_ACTIONS; i++)
          {
            auto a = static_cast<OxliControlAction> (i);
            out += std::string (platform ? platform : "-") + " " + oxli_control_action_get_id (a)
                   + " " + text_of (oxli_controls_get (c, player, platform, a))
                   + (oxli_controls_is_overridden (c, player, platform, a) ? " *\n" : "\n");
          }
    }
  return out;
}

} // namespace

TEST (ControlsFile, BadEntryFailsAndKeepsTheModel)
{
  g_autoptr (OxliControls) c = oxli_controls_new ();
  oxli_controls_set (c, 1, nullptr, OXLI_ACTION_SELECT, input ("touchpad"));
  OxliPadDevice pad = { (char *)"g", nullptr, (char *)"Pad" };
  oxli_controls_set_device (c, 1, &pad);
  // Attached after the set-up calls, whose own signals would otherwise hide whether a refused load
  // emitted.
  ChangeLog log (c);

  struct Case
  {
    const char *json;
    const char *message;
  };
  // A known action with a bad value makes the whole load fail, whether the value is an unknown
  // name, a number, null or a sign on a button. The message names the action and the layer, and
  // for another player it names the player, so a hand-edited file can be corrected.
  const Case cases[] = {
    { R"({"default": {"a": "button9"}})", "“a” in default is not a controller input" },
    { R"({"default": {"b": 3}})", "“b” in default is not a controller input" },
    { R"({"platforms": {"snes": {"start": null}}})", "“start” in snes is not a controller input" },
    { R"({"players": {"2": {"default": {"x": "+dpup"}}}})",
      "“x” in player 2 is not a controller input" },
    { R"(["default"])", "The controls file is not a JSON object" },
  };
  for (const auto &bad : cases)
    {
      // Declared inside the loop, since GLib requires the error to be NULL on entry and every case
      // sets one.
      g_autoptr (GError) error = nullptr;
      EXPECT_FALSE (load (c, bad.json, &error)) << bad.json;
      EXPECT_TRUE (g_error_matches (error, OXLI_ERROR, OXLI_ERROR_INVALID_INPUT)) << bad.json;
      EXPECT_STREQ (error ? error->message : "", bad.message);
    }
  g_autoptr (GError) error = nullptr;
  // A NULL tree is refused like any other that is not an object.
  EXPECT_FALSE (oxli_controls_load_json (c, nullptr, &error));

  EXPECT_TRUE (log.seen.empty ());
  EXPECT_EQ (get (c, 1, nullptr, "select"), "touchpad");
  EXPECT_NE (oxli_controls_get_device (c, 1), nullptr);
}

TEST (ControlsFile, MissingEntriesFallBackToTheFactoryLayout)
{
  g_autoptr (OxliControls) c = oxli_controls_new ();
  oxli_controls_set (c, 1, nullptr, OXLI_ACTION_SELECT, input ("touchpad"));
  oxli_controls_set (c, 2, nullptr, OXLI_ACTION_A, input ("x"));
  OxliPadDevice pad = { (char *)"g", nullptr, (char *)"Pad" };
  oxli_controls_set_device (c, 1, &pad);
  ChangeLog log (c);

  g_autoptr (GError) error = nullptr;
  // Unknown action names and a platform that is not an object are skipped, unlike a known action
  // with a bad input, which is an error. The streamed message is evaluated on failure only, so the
  // NULL error after a good load is not dereferenced.
  ASSERT_TRUE (load (c, R"({"default": {"turbo": "a", "start": "guide"}, "platforms": {"snes": {},
                           "psx": 7, "gba": {"warp": "a"}}})",
                     &error))
      << error->message;
  // A load replaces everything, so it emits once with no platform instead of once per layer.
  EXPECT_EQ (log.seen, std::vector<std::string>{ "" });
  EXPECT_EQ (get (c, 1, nullptr, "start"), "guide");
  // Loading does not merge: the earlier touchpad binding is gone and select is back at its factory
  // input, because the file does not mention it. Player 2's layer and the controller go the same
  // way.
  EXPECT_EQ (get (c, 1, nullptr, "select"), "back");
  EXPECT_FALSE (oxli_controls_player_is_custom (c, 2));
  EXPECT_EQ (oxli_controls_get_device (c, 1), nullptr);
  /* Layers that hold nothing known are not kept. */
  g_auto (GStrv) platforms = oxli_controls_list_platforms (c, 1);
  EXPECT_EQ (g_strv_length (platforms), 0u);
}

TEST (ControlsFile, OtherPlayersReadTheirOwnLayersWithoutHotkeys)
{
  g_autoptr (OxliControls) c = oxli_controls_new ();
  g_autoptr (GError) error = nullptr;

  ASSERT_TRUE (load (c, R"({"version": 1, "default": {"a": "a"}})", &error));
  EXPECT_FALSE (oxli_controls_player_is_custom (c, 2));
  EXPECT_EQ (get (c, 2, nullptr, "a"), "a");

  // Hotkeys in another player's section are skipped before their value is read, so "nonsense" for
  // menu does not fail the load, while a bad game input there would. Player "5" lies outside the
  // four players and is ignored.
  ASSERT_TRUE (load (c, R"({"players": {"3": {"default": {"exit": "a", "b": "x"},
                           "platforms": {"n64": {"menu": "nonsense"}}}, "5": {}}})",
                     &error));
  EXPECT_EQ (get (c, 3, nullptr, "b"), "x");
  EXPECT_EQ (get (c, 3, nullptr, "exit"), "start");
  EXPECT_FALSE (oxli_controls_is_overridden (c, 3, nullptr, OXLI_ACTION_EXIT));
  g_auto (GStrv) platforms = oxli_controls_list_platforms (c, 3);
  // With its one entry skipped, the n64 layer holds nothing and must not be listed.
  EXPECT_EQ (g_strv_length (platforms), 0u);
  /* The old player 1 binding went with the rest of the old model. */
  EXPECT_EQ (get (c, 1, nullptr, "a"), "b");
}

TEST (ControlsFile, SavedFileReadsBackTheSame)
{
  OxliTempDir dir;
  // Neither folder exists yet, so saving has to create the missing parents first.
  g_autoptr (GFile) file = g_file_new_for_path (dir.file ("new/folder/controls.json").c_str ());

  g_autoptr (OxliControls) c = oxli_controls_new ();
  oxli_controls_set (c, 1, nullptr, OXLI_ACTION_A, input ("paddle1"));
  // An explicit none must be written out. If it were left out as though unset, start would return
  // to its factory button on loading.
  oxli_controls_set (c, 1, nullptr, OXLI_ACTION_START, input ("none"));
  oxli_controls_set (c, 1, "psx", OXLI_ACTION_L2, input ("-lefttrigger"));
  oxli_controls_set (c, 1, "psx", OXLI_ACTION_SAVE_STATE, input ("guide"));
  oxli_controls_set (c, 2, nullptr, OXLI_ACTION_B, input ("x"));
  oxli_controls_set (c, 2, "snes", OXLI_ACTION_R, input ("+righttrigger"));
  OxliPadDevice first = { (char *)"03000000de2800000512000011010000", nullptr, (char *)"Deck" };
  OxliPadDevice second = { (char *)"050000004c050000e60c000000810000", (char *)"aa:bb", nullptr };
  oxli_controls_set_device (c, 1, &first);
  oxli_controls_set_device (c, 2, &second);
  // This moves the pad away from player 2, so the saved file must give it to player 3 alone; both
  // facts are checked after loading.
  oxli_controls_set_device (c, 3, &second);

  g_autoptr (GError) error = nullptr;
  ASSERT_TRUE (oxli_controls_save (c, file, &error)) << error->message;

  g_autoptr (OxliControls) back = oxli_controls_new ();
  ASSERT_TRUE (oxli_controls_load (back, file, &error)) << error->message;

  // The default section lists every action, the untouched ones included, so this also checks that
  // entries equal to the factory layout come back unmarked.
  EXPECT_EQ (snapshot (back, { "psx", "snes", "gba" }), snapshot (c, { "psx", "snes", "gba" }));
  EXPECT_TRUE (oxli_controls_is_overridden (back, 1, "psx", OXLI_ACTION_L2));
  // Platform layers save just their own entries. Writing out effective values would turn the
  // inherited r2 into an override.
  EXPECT_FALSE (oxli_controls_is_overridden (back, 1, "psx", OXLI_ACTION_R2));
  // Owning a controller does not make a player custom; only bindings do.
  EXPECT_FALSE (oxli_controls_player_is_custom (back, 3));
  // Covers what the snapshot leaves out, namely the controllers and the order of members.
  EXPECT_EQ (compact (back), compact (c));

  // The pointer belongs to the model and goes stale when its devices are replaced, so it is not
  // used after the second load further down.
  auto pad1 = oxli_controls_get_device (back, 1);
  ASSERT_NE (pad1, nullptr);
  EXPECT_STREQ (pad1->guid, first.guid);
  EXPECT_EQ (pad1->serial, nullptr);
  EXPECT_STREQ (pad1->name, "Deck");
  EXPECT_EQ (oxli_controls_get_device (back, 2), nullptr);
  auto pad3 = oxli_controls_get_device (back, 3);
  ASSERT_NE (pad3, nullptr);
  EXPECT_STREQ (pad3->serial, "aa:bb");
  EXPECT_STREQ (pad3->name, "");

  /* Saving again replaces the file whole. */
  oxli_controls_reset_all (c, 2, "snes");
  // The snes layer was in the first file, so a leftover of the old contents would show up after
  // this round. Loading into a model that already holds data also checks that the old layer does
  // not survive.
  ASSERT_TRUE (oxli_controls_save (c, file, &error));
  ASSERT_TRUE (oxli_controls_load (back, file, &error));
  EXPECT_EQ (compact (back), compact (c));
}

TEST (ControlsFile, TreeKeepsItsMemberOrder)
{
  g_autoptr (OxliControls) c = oxli_controls_new ();
  // Platforms are bound in the order snes, n64 but expected as n64, snes, since they are written
  // sorted rather than as inserted.
  oxli_controls_set (c, 1, "snes", OXLI_ACTION_B, input ("paddle2"));
  oxli_controls_set (c, 1, "n64", OXLI_ACTION_START, input ("none"));
  // The factory layout has "+lefty" on lstick_down, so this binding also stores an explicit none
  // for it. That is why player 4's section holds two entries.
  oxli_controls_set (c, 4, nullptr, OXLI_ACTION_DOWN, input ("+lefty"));
  // The quotes inside the name check that text is escaped on writing.
  OxliPadDevice pad = { (char *)"g2", (char *)"s", (char *)"Pad \"2\"" };
  oxli_controls_set_device (c, 2, &pad);

  // All 37 actions in the order of the enum, unbound ones as "none". The base layer of player 1 is
  // written complete, while the other layers list their own entries alone.
  const std::string defaults
      = R"({"up":"dpup","down":"dpdown","left":"dpleft","right":"dpright","a":"b","b":"a","x":"y",)"
        R"("y":"x","l":"leftshoulder","r":"rightshoulder","l2":"+lefttrigger","r2":"+righttrigger",)"
        R"("l3":"leftstick","r3":"rightstick","select":"back","start":"start","lstick_up":"-lefty",)"
        R"("lstick_down":"+lefty","lstick_left":"-leftx","lstick_right":"+leftx",)"
        R"("rstick_up":"-righty","rstick_down":"+righty","rstick_left":"-rightx",)"
        R"("rstick_right":"+rightx","hotkey":"back","menu":"y","save_state":"rightshoulder",)"
        R"("load_state":"leftshoulder","fast_forward":"+righttrigger","exit":"start",)"
        R"("rewind":"none","pause":"none","reset":"none","screenshot":"none",)"
        R"("state_slot_next":"dpright","state_slot_prev":"dpleft","fullscreen":"none"})";
  // Compares the text as a whole, so a reordered, added or dropped member fails even where loading
  // would not care. Player 4's empty "platforms" object is part of the expected form.
  EXPECT_EQ (
      compact (c),
      R"({"version":2,"default":)" + defaults
          + R"(,"platforms":{"n64":{"start":"none"},"snes":{"b":"paddle2"}},)"
            R"("controllers":{"2":{"guid":"g2","serial":"s","name":"Pad \"2\""}},)"
            R"("players":{"4":{"default":{"down":"+lefty","lstick_down":"none"},"platforms":{}}}})");
}

TEST (ControlsFile, MissingFileLoadsNothingAndBrokenFileFails)
{
  OxliTempDir dir;
  g_autoptr (OxliControls) c = oxli_controls_new ();
  oxli_controls_set (c, 1, nullptr, OXLI_ACTION_A, input ("a"));
  ChangeLog log (c);

  g_autoptr (GFile) missing = g_file_new_for_path (dir.file ("controls.json").c_str ());
  g_autoptr (GError) error = nullptr;
  // A missing file counts as success and leaves the model as it is; the binding made above
  // survives instead of falling back to the factory layout, as it would after loading a file that
  // lacks it.
  EXPECT_TRUE (oxli_controls_load (c, missing, &error));

  // The text stops in the middle of an object, so the failure comes from the JSON parser, and its
  // error domain must reach the caller unchanged.
  oxli_test_write_file (dir.file ("broken.json"), "{\"default\": {\"a\": ");
  g_autoptr (GFile) broken = g_file_new_for_path (dir.file ("broken.json").c_str ());
  EXPECT_FALSE (oxli_controls_load (c, broken, &error));
  EXPECT_EQ (error->domain, JSON_PARSER_ERROR);
  // The same variable goes into the next call, and GLib requires it to be NULL there.
  g_clear_error (&error);

  // A folder exists but cannot be read as a file, so this must be an I/O error and not be taken
  // for the missing-file case.
  g_autoptr (GFile) folder = g_file_new_for_path (dir.path ().c_str ());
  EXPECT_FALSE (oxli_controls_load (c, folder, &error));
  EXPECT_EQ (error->domain, G_IO_ERROR);
  g_clear_error (&error);

  /* A folder where the file's folder should be cannot be made. */
  oxli_test_write_file (dir.file ("blocker"), "");
  g_autoptr (GFile) blocked = g_file_new_for_path (dir.file ("blocker/controls.json").c_str ());
  EXPECT_FALSE (oxli_controls_save (c, blocked, &error));
  EXPECT_EQ (error->domain, G_IO_ERROR);

  EXPECT_TRUE (log.seen.empty ());
  EXPECT_EQ (get (c, 1, nullptr, "a"), "a");
}

/* The RetroArch configuration */

namespace
{

std::string
retroarch (OxliControls *c, const char *platform, guint players, std::vector<gint32> ports = {})
{
  // No length goes with the ports, so a list that is not empty must have an entry for each player
  // written, four at most. An empty list becomes NULL, meaning no port is known.
  g_autofree char *text = oxli_controls_to_retroarch_config (
      c, platform, players, ports.empty () ? nullptr : ports.data ());
  return text;
}

/* The settings of a fragment by name, after checking each line's form. */
std::map<std::string, std::string>
settings_of (const std::string &text)
{
  std::map<std::string, std::string> out;
  // The text ends in a newline, so the last piece is empty, and that is where the loop stops.
  g_auto (GStrv) lines = g_strsplit (text.c_str (), "\n", -1);
  EXPECT_EQ (text.back (), '\n');
  for (auto line = lines; *line && **line; line++)
    {
      if (**line == '#')
        continue;
      g_autoptr (GMatchInfo) match = nullptr;
      // Compiled once and kept for the life of the process. The raw string needs its own delimiter
      // because the pattern contains a parenthesis followed by a quote, which would end a plain
      // one.
      static GRegex *form = g_regex_new (R"re(^([a-z0-9_]+) = "([^"]*)"$)re", G_REGEX_DEFAULT,
                                         G_REGEX_MATCH_DEFAULT, nullptr);
      if (!g_regex_match (form, *line, G_REGEX_MATCH_DEFAULT, &match))
        {
          ADD_FAILURE () << "bad line: " << *line;
          continue;
        }
      g_autofree char *key = g_match_info_fetch (match, 1);
      g_autofree char *value = g_match_info_fetch (match, 2);
      // A name written twice is an error, since one value would silently win over the other;
      // emplace keeps the first and reports the second.
      EXPECT_TRUE (out.emplace (key, value).second) << "twice: " << key;
    }
  return out;
}

} // namespace

TEST (RetroArchConfig, FactoryLayoutForOnePlayer)
{
  g_autoptr (OxliControls) c = oxli_controls_new ();
  // Each action writes a _btn and an _axis line, with "nul" for the form not in use and for both
  // when unbound. Action a holds pad input b, button 1, hence a_btn "1"; l2 holds "+lefttrigger",
  // hence l2_axis "+4". The sign carries the direction even for axis 0, so left on the left stick
  // is "-0".
  EXPECT_EQ (retroarch (c, nullptr, 1),
             "# Written by Oxli Desktop for one game session. Change controls in the app.\n"
             "input_joypad_driver = \"sdl2\"\n"
             "config_save_on_exit = \"false\"\n"
             "input_player1_up_btn = \"11\"\n"
             "input_player1_up_axis = \"nul\"\n"
             "input_player1_down_btn = \"12\"\n"
             "input_player1_down_axis = \"nul\"\n"
             "input_player1_left_btn = \"13\"\n"
             "input_player1_left_axis = \"nul\"\n"
             "input_player1_right_btn = \"14\"\n"
             "input_player1_right_axis = \"nul\"\n"
             "input_player1_a_btn = \"1\"\n"
             "input_player1_a_axis = \"nul\"\n"
             "input_player1_b_btn = \"0\"\n"
             "input_player1_b_axis = \"nul\"\n"
             "input_player1_x_btn = \"3\"\n"
             "input_player1_x_axis = \"nul\"\n"
             "input_player1_y_btn = \"2\"\n"
             "input_player1_y_axis = \"nul\"\n"
             "input_player1_l_btn = \"9\"\n"
             "input_player1_l_axis = \"nul\"\n"
             "input_player1_r_btn = \"10\"\n"
             "input_player1_r_axis = \"nul\"\n"
             "input_player1_l2_btn = \"nul\"\n"
             "input_player1_l2_axis = \"+4\"\n"
             "input_player1_r2_btn = \"nul\"\n"
             "input_player1_r2_axis = \"+5\"\n"
             "input_player1_l3_btn = \"7\"\n"
             "input_player1_l3_axis = \"nul\"\n"
             "input_player1_r3_btn = \"8\"\n"
             "input_player1_r3_axis = \"nul\"\n"
             "input_player1_select_btn = \"4\"\n"
             "input_player1_select_axis = \"nul\"\n"
             "input_player1_start_btn = \"6\"\n"
             "input_player1_start_axis = \"nul\"\n"
             "input_player1_l_y_minus_btn = \"nul\"\n"
             "input_player1_l_y_minus_axis = \"-1\"\n"
             "input_player1_l_y_plus_btn = \"nul\"\n"
             "input_player1_l_y_plus_axis = \"+1\"\n"
             "input_player1_l_x_minus_btn = \"nul\"\n"
             "input_player1_l_x_minus_axis = \"-0\"\n"
             "input_player1_l_x_plus_btn = \"nul\"\n"
             "input_player1_l_x_plus_axis = \"+0\"\n"
             "input_player1_r_y_minus_btn = \"nul\"\n"
             "input_player1_r_y_minus_axis = \"-3\"\n"
             "input_player1_r_y_plus_btn = \"nul\"\n"
             "input_player1_r_y_plus_axis = \"+3\"\n"
             "input_player1_r_x_minus_btn = \"nul\"\n"
             "input_player1_r_x_minus_axis = \"-2\"\n"
             "input_player1_r_x_plus_btn = \"nul\"\n"
             "input_player1_r_x_plus_axis = \"+2\"\n"
             "input_enable_hotkey_btn = \"4\"\n"
             "input_enable_hotkey_axis = \"nul\"\n"
             "input_menu_toggle_btn = \"3\"\n"
             "input_menu_toggle_axis = \"nul\"\n"
             "input_save_state_btn = \"10\"\n"
             "input_save_state_axis = \"nul\"\n"
             "input_load_state_btn = \"9\"\n"
             "input_load_state_axis = \"nul\"\n"
             "input_hold_fast_forward_btn = \"nul\"\n"
             "input_hold_fast_forward_axis = \"+5\"\n"
             "input_exit_emulator_btn = \"6\"\n"
             "input_exit_emulator_axis = \"nul\"\n"
             "input_rewind_btn = \"nul\"\n"
             "input_rewind_axis = \"nul\"\n"
             "input_pause_toggle_btn = \"nul\"\n"
             "input_pause_toggle_axis = \"nul\"\n"
             "input_reset_btn = \"nul\"\n"
             "input_reset_axis = \"nul\"\n"
             "input_screenshot_btn = \"nul\"\n"
             "input_screenshot_axis = \"nul\"\n"
             "input_state_slot_increase_btn = \"14\"\n"
             "input_state_slot_increase_axis = \"nul\"\n"
             "input_state_slot_decrease_btn = \"13\"\n"
             "input_state_slot_decrease_axis = \"nul\"\n"
             "input_toggle_fullscreen_btn = \"nul\"\n"
             "input_toggle_fullscreen_axis = \"nul\"\n");
}

TEST (RetroArchConfig, TwoPlayersOnAPlatform)
{
  g_autoptr (OxliControls) c = oxli_controls_new ();
  // Takes "-righty" from rstick_up in the n64 layer, so r_y_minus_axis is expected as "nul".
  // Player 2 has no binding for x and follows player 1 to "-3".
  oxli_controls_set (c, 1, "n64", OXLI_ACTION_X, input ("-righty"));
  // Takes pad input a from player 2's action b, which leaves a_btn at "0" and b_btn at "nul" for
  // that player alone.
  oxli_controls_set (c, 2, nullptr, OXLI_ACTION_A, input ("a"));

  const std::string text = retroarch (c, "n64", 2);
  auto s = settings_of (text);
  const std::map<std::string, std::string> expected = {
    { "input_player1_a_btn", "1" },
    { "input_player1_a_axis", "nul" },
    { "input_player1_b_btn", "0" },
    { "input_player1_up_btn", "11" },
    { "input_player1_l2_btn", "nul" },
    { "input_player1_l2_axis", "+4" },
    { "input_player1_l_y_minus_axis", "-1" },
    { "input_player1_l_x_plus_axis", "+0" },
    { "input_player1_x_axis", "-3" },
    { "input_player1_x_btn", "nul" },
    { "input_player1_r_y_minus_axis", "nul" },
    { "input_player2_a_btn", "0" },
    { "input_player2_b_btn", "nul" },
    { "input_player2_x_axis", "-3" },
    { "input_player2_y_btn", "2" },
    { "input_state_slot_increase_btn", "14" },
    { "input_rewind_btn", "nul" },
  };
  // Looking up a missing name adds it with an empty value, so it fails here and also raises the
  // size counted below.
  for (const auto &[key, value] : expected)
    EXPECT_EQ (s[key], value) << key;
  EXPECT_EQ (s.count ("input_player3_a_btn"), 0u);
  EXPECT_EQ (s.count ("input_player1_menu_toggle_btn"), 0u);
  EXPECT_EQ (s.count ("rewind_enable"), 0u);
  EXPECT_EQ (s.count ("input_player1_joypad_index"), 0u);
  // Two general settings, then 24 game actions in two forms for each of two players, then 13
  // hotkeys in two forms: 2 + 96 + 26 = 124. A new action changes this sum.
  EXPECT_EQ (s.size (), 2 + 2 * 2 * 24 + 2 * 13u);

  /* Players come in turn, each complete, and the hotkeys after them. */
  EXPECT_LT (text.find ("input_player1_r_x_plus_axis"), text.find ("input_player2_up_btn"));
  EXPECT_LT (text.find ("input_player2_r_x_plus_axis"), text.find ("input_enable_hotkey_btn"));
}

TEST (RetroArchConfig, JoypadIndexes)
{
  struct Case
  {
    guint players;
    // The port known for each player, with a value outside 0 to 63 standing for unknown.
    std::vector<gint32> ports;
    std::vector<const char *> indexes; /* players 1 to 4, NULL for no line */
  };
  // Players without a port get the lowest indexes no known port uses: ports -1, 2, -1, 3 give 0,
  // 2, 1, 3. If no port is known, no line is written. 63 is the highest accepted port, so 64, 1000
  // and -7 count as unknown, and a port given twice is kept twice. Entries past the player count
  // are ignored, so with two players the 0 in third place does not stop player 1 from getting 0.
  // Nine players are treated as four.
  const Case cases[] = {
    { 4, { -1, 2, -1, 3 }, { "0", "2", "1", "3" } },
    { 4, { -1, -1, -1, -1 }, { nullptr, nullptr, nullptr, nullptr } },
    { 4, { 64, 0, 1000, -7 }, { "1", "0", "2", "3" } },
    { 4, { 63, 63, -1, -1 }, { "63", "63", "0", "1" } },
    { 2, { -1, 5, 0, 1 }, { "0", "5", nullptr, nullptr } },
    { 2, { -1, -1, 0, 1 }, { nullptr, nullptr, nullptr, nullptr } },
    { 0, { 7 }, { nullptr, nullptr, nullptr, nullptr } },
    { 9, { -1, 1, -1, -1 }, { "0", "1", "2", "3" } },
  };
  g_autoptr (OxliControls) c = oxli_controls_new ();
  for (const auto &test : cases)
    {
      auto s = settings_of (retroarch (c, nullptr, test.players, test.ports));
      for (guint i = 0; i < 4; i++)
        {
          auto key = "input_player" + std::to_string (i + 1) + "_joypad_index";
          // Absence is tested with count, as indexing the map would create the entry.
          if (test.indexes[i] == nullptr)
            EXPECT_EQ (s.count (key), 0u) << key;
          else
            EXPECT_EQ (s[key], test.indexes[i]) << key;
        }
    }
  // The player count is limited in the same way without ports, and then no index lines appear.
  auto s = settings_of (retroarch (c, nullptr, 9));
  EXPECT_EQ (s.count ("input_player4_up_btn"), 1u);
  EXPECT_EQ (s.count ("input_player1_joypad_index"), 0u);
}

TEST (RetroArchConfig, RewindIsEnabledOnlyWhenBound)
{
  g_autoptr (OxliControls) c = oxli_controls_new ();
  // A hotkey can be bound for one platform. The snes text therefore turns rewind on, while the gba
  // text, made from the same model, must not mention it.
  oxli_controls_set (c, 1, "snes", OXLI_ACTION_REWIND, input ("-lefttrigger"));

  auto snes = settings_of (retroarch (c, "snes", 1));
  EXPECT_EQ (snes["input_rewind_axis"], "-4");
  EXPECT_EQ (snes["rewind_enable"], "true");
  EXPECT_EQ (settings_of (retroarch (c, "gba", 1)).count ("rewind_enable"), 0u);
}

/* With no modifier RetroArch runs every hotkey by its input alone. */
TEST (RetroArchConfig, WithoutModifierHotkeysOnGameInputsAreDropped)
{
  g_autoptr (OxliControls) c = oxli_controls_new ();
  // The factory hotkeys rely on the modifier: exit shares start with a game action, save_state
  // shares rightshoulder, and menu shares y. Without a modifier those presses would trigger during
  // play.
  oxli_controls_set (c, 1, nullptr, OXLI_ACTION_HOTKEY, input ("none"));
  oxli_controls_set (c, 1, nullptr, OXLI_ACTION_SCREENSHOT, input ("paddle1"));
  oxli_controls_set (c, 1, nullptr, OXLI_ACTION_REWIND, input ("misc1"));
  oxli_controls_set (c, 2, nullptr, OXLI_ACTION_SELECT, input ("misc1"));

  auto one = settings_of (retroarch (c, nullptr, 1));
  for (const char *key : { "input_enable_hotkey", "input_exit_emulator", "input_save_state",
                           "input_load_state", "input_menu_toggle", "input_hold_fast_forward",
                           "input_state_slot_increase", "input_state_slot_decrease" })
    {
      EXPECT_EQ (one[std::string (key) + "_btn"], "nul") << key;
      EXPECT_EQ (one[std::string (key) + "_axis"], "nul") << key;
    }
  // Player 1 uses neither paddle1 nor misc1 in a game, so both hotkeys are kept, as buttons 16 and
  // 15.
  EXPECT_EQ (one["input_screenshot_btn"], "16");
  EXPECT_EQ (one["input_rewind_btn"], "15");
  EXPECT_EQ (one["rewind_enable"], "true");

  /* Player 2 presses misc1 for Select in a two-player game. */
  auto two = settings_of (retroarch (c, nullptr, 2));
  // What counts as a game input depends on the number of players written, so the binding kept for
  // one player is dropped for two. The rewind_enable line goes with it, because it follows the
  // hotkey as written and not as stored.
  EXPECT_EQ (two["input_rewind_btn"], "nul");
  EXPECT_EQ (two.count ("rewind_enable"), 0u);
  EXPECT_EQ (two["input_screenshot_btn"], "16");

  /* With a modifier held, shared inputs are what hotkeys are for. */
  oxli_controls_set (c, 1, "snes", OXLI_ACTION_HOTKEY, input ("guide"));
  // The modifier is looked up for the platform, so a snes one is enough to bring back the shared
  // hotkeys there, although the base layer still has none.
  auto snes = settings_of (retroarch (c, "snes", 2));
  EXPECT_EQ (snes["input_exit_emulator_btn"], "6");
  EXPECT_EQ (snes["input_rewind_btn"], "15");
}

/* Every name we write must be one RetroArch reads: its own default
 * configuration lists them, though it leaves out players beyond the first
 * and, for most binds, the _btn and _axis forms. */
TEST (RetroArchConfig, KeysAreKnownToRetroArch)
{
  const char *path = "/etc/retroarch.cfg";
  if (!g_file_test (path, G_FILE_TEST_IS_REGULAR))
    GTEST_SKIP () << "RetroArch is not installed";
  std::string reference = oxli_test_read_file (path);
  ASSERT_FALSE (reference.empty ());

  g_autoptr (OxliControls) c = oxli_controls_new ();
  oxli_controls_set (c, 1, nullptr, OXLI_ACTION_REWIND, input ("paddle1"));
  // Binding rewind and giving two ports brings out the optional lines as well, so rewind_enable
  // and the four joypad indexes are checked along with the rest.
  auto s = settings_of (retroarch (c, nullptr, 4, { 3, -1, 1, -1 }));
  // Guards against a loop that passes by checking little. The expected number is 2 + 4 * 48 + 26
  // settings, plus rewind_enable and four indexes, 225 in all.
  ASSERT_GT (s.size (), 200u);

  // Maps later players to player 1, the one the reference lists in full. The lookahead leaves
  // joypad_index names as they are, so those must be listed for each player.
  g_autoptr (GRegex) later_player = g_regex_new ("^input_player[2-4]_(?!joypad_index)",
                                                 G_REGEX_DEFAULT, G_REGEX_MATCH_DEFAULT, nullptr);
  g_autoptr (GRegex) suffix
      = g_regex_new ("_(btn|axis)$", G_REGEX_DEFAULT, G_REGEX_MATCH_DEFAULT, nullptr);
  // Accepts a name at the start of a line, commented out or not. The space after it keeps a name
  // from matching a longer one, so "input_player1_l" is not found in a line for
  // "input_player1_l2".
  auto listed = [&] (const std::string &key) {
    for (const char *form : { "\n# %s =", "\n%s =", "\n# %s ", "\n%s " })
      {
        g_autofree char *needle = g_strdup_printf (form, key.c_str ());
        if (reference.find (needle) != std::string::npos)
          return true;
      }
    return false;
  };

  for (const auto &[key, value] : s)
    {
      // For example, "input_player3_a_btn" becomes "input_player1_a_btn" here and
      // "input_player1_a" in the next step; finding either in the reference is enough.
      g_autofree char *as_player1 = g_regex_replace_literal (
          later_player, key.c_str (), -1, 0, "input_player1_", G_REGEX_MATCH_DEFAULT, nullptr);
      g_autofree char *bare
          = g_regex_replace_literal (suffix, as_player1, -1, 0, "", G_REGEX_MATCH_DEFAULT, nullptr);
      /* Where only the _btn form is listed, the _axis one goes with it. */
      EXPECT_TRUE (listed (as_player1) || listed (bare) || listed (std::string (bare) + "_btn"))
          << key;
    }
}

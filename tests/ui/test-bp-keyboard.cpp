/* The on-screen keyboard: its keys pressed as the shell presses them, a
 * physical keyboard through the X server, and the one call of the
 * completion callback. */

#include "oxli-bp-keyboard-private.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bp-xinput.h"
#include "oxli-test-screenshot.h"
#include "oxli-test-desktop.h"
#include "oxli-test.h"

namespace
{

/* An X server of this program's own: the input sent through it reaches
 * no other test's windows. */
[[maybe_unused]] auto *const desktop = testing::AddGlobalTestEnvironment (new OxliTestDesktop);

// The strings by which key() finds each of the 44 keys. They are names rather than faces: "⇧" is
// found here while its button reads "Shift", and "a" still finds its key when Shift has turned the
// face to "A".
constexpr const char *all_keys[] = {
  "1", "2", "3", "4", "5", "6", "7", "8", "9", "0", "q", "w", "e", "r", "t",
  "y", "u", "i", "o", "p", "a", "s", "d", "f", "g", "h", "j", "k", "l", "'",
  "z", "x", "c", "v", "b", "n", "m", ",", ".", "-", "⇧", "␣", "⌫", "✓",
};

// Records what the completion callback was given. The count is needed beside the text, since an
// empty optional means both "not called yet" and "called for a cancel".
struct Calls
{
  int count = 0;
  std::optional<std::string> text; /* none for a cancel */

  static void done (const char *text, gpointer data)
  {
    auto *calls = static_cast<Calls *> (data);
    calls->count++;
    // The text is copied, so it can be compared after the callback has returned. A null pointer
    // becomes an empty optional, which stays distinct from an empty string.
    calls->text = text != nullptr ? std::optional<std::string> (text) : std::nullopt;
  }
};

// A case gets its panel from make(), where the fixture holds the reference, or from show(), where
// a window holds it. Only show() gives the keyboard focus that input through the X server needs;
// press() and the handle calls work with both.
class BpKeyboard : public OxliDisplayTest
{
protected:
  void TearDown () override
  {
    // The window is looked at first because show() sets both pointers and its panel belongs to the
    // window. KeysEdit resets the panel to null after its own check, so nothing is left to do
    // here.
    if (window != nullptr)
      oxli_test_assert_finalized (window);
    else if (panel != nullptr)
      oxli_test_assert_finalized (panel);
  }

  /* A panel of its own, not shown: its keys work all the same. */
  void make (const char *initial = nullptr)
  {
    // No parent takes this panel, so its floating reference is sunk and becomes the fixture's own.
    panel = g_object_ref_sink (oxli_bp_keyboard_new ("Search", initial, Calls::done, &calls));
  }

  /* The panel in a window with the focus on its first key. */
  void show (const char *initial = nullptr)
  {
    // The reference is left floating here for gtk_window_set_child to take; sinking it as make()
    // does would keep the panel alive after its window.
    panel = oxli_bp_keyboard_new ("Search", initial, Calls::done, &calls);
    window = gtk_window_new ();
    gtk_window_set_decorated (GTK_WINDOW (window), FALSE);
    gtk_window_set_child (GTK_WINDOW (window), panel);
    gtk_window_present (GTK_WINDOW (window));
    // Key events from the X server go to the focused window, so the cases that call bp_x_key
    // depend on this step.
    ASSERT_TRUE (bp_x_focus_window (GTK_WINDOW (window)));
    ASSERT_TRUE (oxli_test_wait_until_drawn (panel));
    oxli_bp_keyboard_focus_keys (panel);
    ASSERT_EQ (gtk_window_get_focus (GTK_WINDOW (window)), key ("q"));
  }

  GtkWidget *key (const char *text) { return _oxli_bp_keyboard_get_key (panel, text); }
  void press (const char *text)
  {
    GtkWidget *button = key (text);
    ASSERT_NE (button, nullptr) << "no key " << text;
    // Emitting the signal runs its handlers before the call returns, so the text can be checked at
    // once, without a wait and without a window.
    g_signal_emit_by_name (button, "clicked");
  }
  /* Types a last character and waits for it: the keys before it have
   * arrived too. The text is put back as it was. */
  void wait_for_keys ()
  {
    // Key events arrive in the order they were sent, so the "j" shows that the earlier ones were
    // handled. This needs the cursor at the end, room for one more character, and earlier keys
    // that leave the text alone, as Return does; otherwise the text would never equal the old one
    // plus "j".
    std::string before = text ();
    bp_x_key (GDK_KEY_j);
    ASSERT_TRUE (oxli_test_run_until ([&] { return text () == before + "j"; })) << text ();
    gtk_editable_set_text (entry (), before.c_str ());
  }
  GtkEditable *entry () { return GTK_EDITABLE (_oxli_bp_keyboard_get_entry (panel)); }
  std::string text () { return gtk_editable_get_text (entry ()); }

  Calls calls;
  GtkWidget *panel = nullptr;
  GtkWidget *window = nullptr;
};

TEST_F (BpKeyboard, KeysEdit)
{
  // One short of the limit: "a" makes it 400 characters, then "b" and the space find no room.
  std::string long_text (399, 'k');
  struct
  {
    const char *initial;
    int cursor; /* -1: the end */
    std::vector<const char *> keys;
    std::string expected;
    bool shift_after;
    const char *why;
  } cases[] = {
    { "", -1, { "⇧", "a", "b" }, "Ab", false, "Shift is for one character" },
    { "", -1, { "⇧", "1", "a" }, "1a", false, "a digit keeps its face and still ends Shift" },
    { "", -1, { "⇧", "␣", "a" }, " A", false, "Space leaves Shift on" },
    { "", -1, { "⇧", "⇧", "a" }, "a", false, "Shift twice is off" },
    { "ab", 0, { "⌫" }, "ab", false, "Backspace at the start does nothing" },
    { "abc", 2, { "⌫", "x" }, "axc", false, "Backspace and typing at the cursor" },
    { "", -1, { "⇧" }, "", true, "Shift alone waits for a character" },
    { long_text.c_str (),
      -1,
      { "a", "b", "␣" },
      long_text + "a",
      false,
      "at most 400 characters from the keys" },
  };
  for (const auto &c : cases)
    {
      SCOPED_TRACE (c.why);
      make (c.initial);
      // Position -1 means the end. With "abc" and position 2, Backspace takes the "b" and leaves
      // "ac" with the cursor at 1, where "x" goes in to give "axc".
      gtk_editable_set_position (entry (), c.cursor);
      for (const char *k : c.keys)
        press (k);
      EXPECT_EQ (text (), c.expected);
      EXPECT_STREQ (gtk_button_get_label (GTK_BUTTON (key ("a"))), c.shift_after ? "A" : "a")
          << "letter keys show the Shift state";
      EXPECT_STREQ (gtk_button_get_label (GTK_BUTTON (key ("1"))), "1");
      // Each row has a panel of its own, so no Shift state or cursor carries over to the next.
      oxli_test_assert_finalized (panel);
      panel = nullptr;
    }
  // Neither the editing keys nor the end of an unfinished panel may call the callback.
  EXPECT_EQ (calls.count, 0);
}

TEST_F (BpKeyboard, InitialTextIsCappedAndCursorAtTheEnd)
{
  make (std::string (450, 'i').c_str ());
  EXPECT_EQ (text ().size (), 400u);
  EXPECT_EQ (gtk_editable_get_position (entry ()), 400);
}

TEST_F (BpKeyboard, BuiltFromTheRowStrings)
{
  make ();
  for (const char *k : all_keys)
    {
      SCOPED_TRACE (k);
      GtkWidget *button = key (k);
      ASSERT_TRUE (GTK_IS_BUTTON (button));
      EXPECT_TRUE (gtk_widget_has_css_class (button, "bp-key"));
      // The size request is read instead of the allocated size, because a panel from make() is
      // never laid out.
      int width = 0, height = 0;
      gtk_widget_get_size_request (button, &width, &height);
      EXPECT_EQ (height, 52);
      std::string face = k;
      EXPECT_EQ (width, face == "␣" ? 248 : face == "⇧" || face == "⌫" || face == "✓" ? 120 : 56);
    }
  EXPECT_STREQ (gtk_button_get_label (GTK_BUTTON (key ("⇧"))), "Shift");
  EXPECT_STREQ (gtk_button_get_label (GTK_BUTTON (key ("✓"))), "Done");
  EXPECT_TRUE (gtk_widget_has_css_class (key ("✓"), "suggested-action"));
  EXPECT_TRUE (gtk_widget_has_css_class (panel, "bp-keyboard"));
  EXPECT_EQ (gtk_entry_get_max_length (GTK_ENTRY (entry ())), 400);

  GtkAccessible *backspace = GTK_ACCESSIBLE (key ("⌫"));
  EXPECT_TRUE (gtk_test_accessible_has_role (backspace, GTK_ACCESSIBLE_ROLE_BUTTON));
  // GTK returns null when the property matches and otherwise a new string with the value it found,
  // hence the check for null and the string in the message.
  g_autofree char *wrong
      = gtk_test_accessible_check_property (backspace, GTK_ACCESSIBLE_PROPERTY_LABEL, "Backspace");
  EXPECT_EQ (wrong, nullptr) << wrong;
}

TEST_F (BpKeyboard, IsOnlyTrueForAPanel)
{
  make ();
  g_autoptr (GtkWidget) box = g_object_ref_sink (gtk_box_new (GTK_ORIENTATION_VERTICAL, 8));
  EXPECT_TRUE (oxli_bp_keyboard_is (panel));
  EXPECT_FALSE (oxli_bp_keyboard_is (nullptr));
  EXPECT_FALSE (oxli_bp_keyboard_is (box));
  // The entry lies inside the panel but is not one: the question is about the widget itself, not
  // its ancestors.
  EXPECT_FALSE (oxli_bp_keyboard_is (GTK_WIDGET (entry ())));
  EXPECT_FALSE (oxli_bp_keyboard_handle (box, OXLI_NAV_MENU));
  EXPECT_FALSE (oxli_bp_keyboard_handle_back (box));
}

TEST_F (BpKeyboard, GamepadButtonsEdit)
{
  make ("ab");
  // The rows run on one panel, so each expected text builds on the row before: a space is added,
  // then removed, three actions are left to the caller, and the last removal turns "ab" into "a".
  struct
  {
    OxliNavAction action;
    gboolean handled;
    const char *expected;
  } cases[] = {
    { OXLI_NAV_OPTION, TRUE, "ab " }, { OXLI_NAV_SECONDARY, TRUE, "ab" },
    { OXLI_NAV_ACCEPT, FALSE, "ab" }, { OXLI_NAV_LEFT, FALSE, "ab" },
    { OXLI_NAV_BACK, FALSE, "ab" },   { OXLI_NAV_SECONDARY, TRUE, "a" },
  };
  for (const auto &c : cases)
    {
      SCOPED_TRACE (c.action);
      EXPECT_EQ (oxli_bp_keyboard_handle (panel, c.action), c.handled);
      EXPECT_EQ (text (), c.expected);
    }
  EXPECT_EQ (calls.count, 0);
  EXPECT_TRUE (oxli_bp_keyboard_handle (panel, OXLI_NAV_MENU));
  EXPECT_EQ (calls.count, 1);
  EXPECT_EQ (calls.text, "a");
}

TEST_F (BpKeyboard, DoneEnterAndBackFinishOnceWithTheText)
{
  show ("mario");
  press ("✓");
  bp_x_key (GDK_KEY_Return);
  // Without this wait the count could be read before Return arrived, and a second call would go
  // unseen.
  wait_for_keys ();
  EXPECT_TRUE (oxli_bp_keyboard_handle_back (panel)) << "a finished panel is still a panel";
  EXPECT_TRUE (oxli_bp_keyboard_handle (panel, OXLI_NAV_MENU));
  EXPECT_EQ (calls.count, 1);
  EXPECT_EQ (calls.text, "mario");
}

TEST_F (BpKeyboard, BackFirstFinishesOnceWithNone)
{
  show ("mario");
  EXPECT_TRUE (oxli_bp_keyboard_handle_back (panel));
  // A Done after the cancel must not turn the empty result into "mario".
  press ("✓");
  bp_x_key (GDK_KEY_Return);
  wait_for_keys ();
  // The count carries this case, as the recorded text is empty even when no call was made.
  EXPECT_EQ (calls.count, 1);
  EXPECT_EQ (calls.text, std::nullopt);
}

TEST_F (BpKeyboard, EnterInTheEntryFinishes)
{
  show ("zelda");
  gtk_widget_grab_focus (GTK_WIDGET (entry ()));
  bp_x_key (GDK_KEY_Return);
  ASSERT_TRUE (oxli_test_run_until ([&] { return calls.count > 0; }));
  EXPECT_EQ (calls.text, "zelda");
}

TEST_F (BpKeyboard, PhysicalKeysTypeWhereverTheFocusIs)
{
  show ("ab");
  // With the cursor between the two letters, "axb" shows that typing goes in at the cursor rather
  // than at the end.
  gtk_editable_set_position (entry (), 1);
  bp_x_key (GDK_KEY_x);
  ASSERT_TRUE (oxli_test_run_until ([&] { return text () == "axb"; })) << text ();
  // Ctrl+X is sent ahead of Space, so once the space shows, the shortcut has been handled too and
  // has left no second "x".
  bp_x_key (GDK_KEY_x, true);
  bp_x_key (GDK_KEY_space);
  ASSERT_TRUE (oxli_test_run_until ([&] { return text () == "ax b"; }))
      << text () << ": Ctrl+X types nothing, Space types rather than presses the key";
  bp_x_key (GDK_KEY_BackSpace);
  ASSERT_TRUE (oxli_test_run_until ([&] { return text () == "axb"; })) << text ();
  EXPECT_EQ (gtk_window_get_focus (GTK_WINDOW (window)), key ("q")) << "the focus stays put";

  bp_x_key (GDK_KEY_Return);
  ASSERT_TRUE (oxli_test_run_until ([&] { return calls.count > 0; }));
  EXPECT_EQ (calls.text, "axb") << "Enter finishes instead of pressing the focused key";
}

TEST_F (BpKeyboard, PhysicalTypingIsCapped)
{
  // There is room for one character: "y" is the 400th and "z" is dropped, while Return still
  // finishes.
  show (std::string (399, 'k').c_str ());
  bp_x_key (GDK_KEY_y);
  bp_x_key (GDK_KEY_z);
  /* Once Return has come through, so have the letters before it. */
  bp_x_key (GDK_KEY_Return);
  ASSERT_TRUE (oxli_test_run_until ([&] { return calls.count > 0; }));
  EXPECT_EQ (calls.text, std::string (399, 'k') + "y");
}

TEST_F (BpKeyboard, TypingInTheEntryIsTheEntrys)
{
  show ();
  // With the focus in the entry both the entry and the panel could take the letter; "zz" would
  // show that both did.
  gtk_widget_grab_focus (GTK_WIDGET (entry ()));
  bp_x_key (GDK_KEY_z);
  bp_x_key (GDK_KEY_Return);
  ASSERT_TRUE (oxli_test_run_until ([&] { return calls.count > 0; }));
  EXPECT_EQ (calls.text, "z") << "typed once, by the entry alone";
}

TEST_F (BpKeyboard, EveryKeyIsReachable)
{
  show ();
  for (GtkDirectionType tab : { GTK_DIR_TAB_FORWARD, GTK_DIR_TAB_BACKWARD })
    {
      SCOPED_TRACE (tab);
      std::set<GtkWidget *> seen;
      oxli_bp_keyboard_focus_keys (panel);
      // A hundred steps are more than twice the 44 keys, which leaves room for other focus stops
      // and for coming round again.
      for (int i = 0; i < 100; i++)
        {
          seen.insert (gtk_window_get_focus (GTK_WINDOW (window)));
          gtk_widget_child_focus (window, tab);
        }
      for (const char *k : all_keys)
        EXPECT_TRUE (seen.contains (key (k))) << k << " by Tab";
    }

  /* Every key the arrows can reach from the first, from every key reached. */
  std::set<GtkWidget *> reached = { key ("q") };
  // The widgets whose four arrows are still to be tried. A widget is added only when the insert
  // into the reached set is its first, so the loop ends even though arrows lead back and forth.
  std::vector<GtkWidget *> todo = { key ("q") };
  while (!todo.empty ())
    {
      GtkWidget *from = todo.back ();
      todo.pop_back ();
      for (GtkDirectionType arrow : { GTK_DIR_UP, GTK_DIR_DOWN, GTK_DIR_LEFT, GTK_DIR_RIGHT })
        {
          // The arrow before has moved the focus, so each one starts again from the same key.
          gtk_widget_grab_focus (from);
          gtk_widget_child_focus (window, arrow);
          GtkWidget *to = gtk_window_get_focus (GTK_WINDOW (window));
          if (to != nullptr && reached.insert (to).second)
            todo.push_back (to);
        }
    }
  for (const char *k : all_keys)
    EXPECT_TRUE (reached.contains (key (k))) << k << " by the arrows";
}

} // namespace

// Builds the big-picture page that shows and edits the pad input bound to each action, for one
// player and one platform choice at a time. A single Page record hangs on the root widget and is
// freed with it; the exported functions find it again through that widget. Clicking a row starts a
// timed capture, the gamepad answers with an input, and the new binding goes to OxliControls,
// whose "changed" signal redraws the page. Testing and capturing exclude each other, and while
// either is on, the navigation handler swallows menu actions. Losing focus ends a capture;
// unmapping ends both modes.
#define G_LOG_DOMAIN "oxli-big-picture"

#include "config.h"

#include "oxli-big-picture-private.h"
#include "oxli-pad-view.h"

#include <glib/gi18n.h>

#include <string>

/* The Controls tab: the buttons RetroArch games receive, per player and
 * optionally per platform, set with a controller in hand. */

namespace
{

// Object-data key that ties the Page to its root widget. page_of looks it up, so a widget without
// this key is treated as not being a controls page.
constexpr const char *record_key = "oxli-bp-controls";
constexpr guint capture_seconds = 6;
constexpr guint n_players = 4;
// One past the last button that update_pressing polls. Buttons numbered above D-pad right are not
// shown in the live line.
constexpr guint live_buttons = OXLI_PAD_BUTTON_DPAD_RIGHT + 1;

// State of one page, owned by the root widget through its object data. The widget pointers are
// borrowed and may already be dangling when page_free runs; session, controls, gamepad and
// settings are references that page_free drops.
struct Page
{
  OxliBigPicture *big_picture; /* not a reference: the screen outlives its pages */
  OxliSession *session;
  OxliControls *controls;
  OxliGamepad *gamepad; /* may be NULL */
  GSettings *settings;

  // Counts from 1, as the controls calls expect, so the matching entry in player_buttons is player
  // - 1.
  guint player;
  // Owned copy of the slug; platform_chosen replaces it and page_free releases it.
  char *platform; /* NULL: all platforms */

  GtkWidget *player_buttons[n_players];
  GtkWidget *player_note;
  GtkWidget *device_button;
  GtkWidget *hotkey_title, *hotkey_note, *hotkey_group;
  GtkWidget *platform_button, *retroarch_button;
  GtkWidget *pad_label;
  GtkWidget *pad_view;
  GtkWidget *pressing;
  GtkWidget *test_button, *test_banner;
  GtkWidget *root;

  gboolean testing;
  // Action whose binding is highlighted on the pad picture, or -1 for none. 0 is a real action, so
  // zeroed memory is not enough to start from.
  int shown;
  GtkWidget *rows[OXLI_N_ACTIONS];
  GtkWidget *values[OXLI_N_ACTIONS];
  // Action waiting for a new input, or -1 when no capture runs. While it is set, capture_timer is
  // running and that row shows the countdown in place of its binding.
  int capturing;
  guint capture_left;
  guint capture_timer;
  // Kept so page_free can disconnect them: the gamepad and controls can live longer than the page,
  // and a later signal would otherwise reach freed memory.
  gulong captured_handler, changed_handler, devices_handler, input_handler, testing_handler;
};

// What one entry of the platform menu carries to platform_chosen. The slug is an owned copy, NULL
// for all platforms; the page is borrowed.
struct PlatformChoice
{
  Page *page;
  char *slug;
};

void
platform_choice_free (gpointer data)
{
  auto *choice = static_cast<PlatformChoice *> (data);
  g_free (choice->slug);
  g_free (choice);
}

// What one entry of the controller menu carries to device_chosen. The device is an owned copy,
// NULL when the player should take whichever controller is next.
struct DeviceChoice
{
  Page *page;
  OxliPadDevice *device;
};

void
device_choice_free (gpointer data)
{
  auto *choice = static_cast<DeviceChoice *> (data);
  g_clear_pointer (&choice->device, oxli_pad_device_free);
  g_free (choice);
}

// Returns NULL both for a NULL widget and for one that carries no Page, so the exported functions
// need only one check.
Page *
page_of (GtkWidget *widget)
{
  return widget != nullptr ? static_cast<Page *> (g_object_get_data (G_OBJECT (widget), record_key))
                           : nullptr;
}

// Without a gamepad object the labels fall back to Xbox naming, so bindings can still be read.
OxliPadStyle
style_of (Page *page)
{
  return page->gamepad != nullptr ? oxli_gamepad_get_style (page->gamepad) : OXLI_PAD_STYLE_XBOX;
}

// A gamepad object may exist with no pad plugged in, so both conditions count. A true result also
// guarantees that page->gamepad is not NULL, which start_capture and set_testing rely on.
bool
has_controller (Page *page)
{
  return page->gamepad != nullptr && oxli_gamepad_get_n_devices (page->gamepad) > 0;
}

OxliPadInput
binding (Page *page, int action)
{
  return oxli_controls_get (page->controls, page->player, page->platform,
                            static_cast<OxliControlAction> (action));
}

// Returns a new string the caller frees. A slug that matches no platform in the session's list,
// for instance while that list is still empty, is shown as it is.
char *
platform_name (Page *page, const char *slug)
{
  if (slug == nullptr)
    return g_strdup (_ ("All Platforms"));
  GListModel *platforms = oxli_session_get_platforms (page->session);
  for (guint i = 0; platforms != nullptr && i < g_list_model_get_n_items (platforms); i++)
    {
      g_autoptr (OxliPlatform) platform = OXLI_PLATFORM (g_list_model_get_item (platforms, i));
      if (g_strcmp0 (oxli_platform_get_slug (platform), slug) == 0)
        return g_strdup (oxli_platform_get_name (platform));
    }
  return g_strdup (slug);
}

// Serials only tell devices apart when both sides have one. With equal GUIDs, serial "A" against
// NULL matches, while "A" against "B" does not; two pads of one model without serials therefore
// count as the same device.
bool
same_device (const OxliPadDevice *a, const OxliPadDevice *b)
{
  return g_strcmp0 (a->guid, b->guid) == 0
         && (a->serial == nullptr || b->serial == nullptr || g_strcmp0 (a->serial, b->serial) == 0);
}

/* The connected controller that is @device, or NULL. */
const OxliPadDevice *
connected (GPtrArray *devices, const OxliPadDevice *device)
{
  for (guint i = 0; devices != nullptr && i < devices->len; i++)
    {
      auto *candidate = static_cast<const OxliPadDevice *> (g_ptr_array_index (devices, i));
      if (same_device (candidate, device))
        return candidate;
    }
  return nullptr;
}

// The caller owns the returned array. NULL means there is no gamepad object, and the loops over
// the list accept that.
GPtrArray *
list_devices (Page *page)
{
  return page->gamepad != nullptr ? oxli_gamepad_list_devices (page->gamepad) : nullptr;
}

// Reads the binding afresh at each call, so it has to run again after a change of focus, player,
// platform or binding; update_values covers the last three.
void
update_highlight (Page *page)
{
  if (page->shown < 0)
    {
      oxli_pad_view_set_highlight (OXLI_PAD_VIEW (page->pad_view), nullptr, 0);
      return;
    }
  OxliPadInput input = binding (page, page->shown);
  oxli_pad_view_set_highlight (OXLI_PAD_VIEW (page->pad_view), &input, 1);
}

/* What the held inputs do in games, for this player and platform. */
void
update_pressing (Page *page)
{
  if (!has_controller (page))
    {
      gtk_label_set_text (GTK_LABEL (page->pressing), "");
      return;
    }

  OxliPadStyle style = style_of (page);
  std::string line;
  // Appends one "input → actions" entry to line. Every action is compared, since one input may be
  // bound to several: a button bound to two actions reads "label → first, second".
  auto entry = [&] (OxliPadInput input) {
    std::string actions;
    for (int action = 0; action < OXLI_N_ACTIONS; action++)
      if (oxli_pad_input_equal (binding (page, action), input))
        {
          if (!actions.empty ())
            actions += ", ";
          actions += _ (oxli_control_action_get_label (static_cast<OxliControlAction> (action)));
        }
    g_autofree char *label = oxli_pad_input_get_label (input, style);
    g_autofree char *text = actions.empty () ? g_strdup_printf (_ ("%s → nothing"), label)
                                             : g_strdup_printf ("%s → %s", label, actions.c_str ());
    if (!line.empty ())
      line += "   ·   ";
    line += text;
  };
  for (guint button = 0; button < live_buttons; button++)
    if (oxli_gamepad_get_button (page->gamepad, button))
      entry ({ OXLI_PAD_INPUT_BUTTON, button });
  for (guint axis = 0; axis < OXLI_PAD_N_AXES; axis++)
    {
      // A stick counts as pressed from half travel: 0.6 is the positive direction, -0.5 the
      // negative one, and 0.3 is ignored, so slight drift does not fill the line.
      double value = oxli_gamepad_get_axis (page->gamepad, axis);
      if (value >= 0.5)
        entry ({ OXLI_PAD_INPUT_AXIS_POSITIVE, axis });
      else if (value <= -0.5)
        entry ({ OXLI_PAD_INPUT_AXIS_NEGATIVE, axis });
    }
  gtk_label_set_text (GTK_LABEL (page->pressing),
                      line.empty () ? _ ("Press a button to see what it does in games")
                                    : line.c_str ());
}

// Redraws the whole page from the current player, platform, controls and settings. It keeps no
// state of its own, so it can serve as a signal handler and be called as often as needed, but
// build_list must have filled the rows first.
void
update_values (Page *page)
{
  OxliPadStyle style = style_of (page);
  for (int action = 0; action < OXLI_N_ACTIONS; action++)
    {
      // The capturing row shows the countdown; writing its binding here would wipe that text until
      // the next tick. stop_capture clears capturing before it refreshes, which brings the binding
      // back.
      if (action == page->capturing)
        continue;
      OxliPadInput input = binding (page, action);
      g_autofree char *label = oxli_pad_input_get_label (input, style);
      gtk_label_set_text (GTK_LABEL (page->values[action]), label);
      // Marks the rows with a setting of their own at this player and platform, as opposed to
      // those that merely show an inherited binding.
      if (oxli_controls_is_overridden (page->controls, page->player, page->platform,
                                       static_cast<OxliControlAction> (action)))
        gtk_widget_add_css_class (page->rows[action], "changed");
      else
        gtk_widget_remove_css_class (page->rows[action], "changed");
      if (input.kind == OXLI_PAD_INPUT_NONE)
        gtk_widget_add_css_class (page->values[action], "unset");
      else
        gtk_widget_remove_css_class (page->values[action], "unset");
    }

  g_autofree char *name = platform_name (page, page->platform);
  g_autofree char *platform = g_strdup_printf (_ ("Platform: %s"), name);
  gtk_button_set_label (GTK_BUTTON (page->platform_button), platform);

  for (guint player = 1; player <= n_players; player++)
    {
      GtkWidget *button = page->player_buttons[player - 1];
      // The dot marks players whose buttons differ from Player 1's. Player 1 is the base the
      // others follow, so it does not get one.
      g_autofree char *text = player > 1 && oxli_controls_player_is_custom (page->controls, player)
                                  ? g_strdup_printf (_ ("Player %u •"), player)
                                  : g_strdup_printf (_ ("Player %u"), player);
      gtk_button_set_label (GTK_BUTTON (button), text);
      if (player == page->player)
        gtk_widget_add_css_class (button, "selected");
      else
        gtk_widget_remove_css_class (button, "selected");
    }

  const OxliPadDevice *device = oxli_controls_get_device (page->controls, page->player);
  g_autofree char *device_text = nullptr;
  if (device == nullptr)
    device_text = g_strdup (_ ("Controller: Whichever Is Next"));
  else
    {
      // The stored device may be unplugged, so it is looked up among the connected ones. Its saved
      // name is used either way, and only the suffix differs.
      g_autoptr (GPtrArray) devices = list_devices (page);
      device_text = connected (devices, device) != nullptr
                        ? g_strdup_printf (_ ("Controller: %s"), device->name)
                        : g_strdup_printf (_ ("Controller: %s (not connected)"), device->name);
    }
  gtk_button_set_label (GTK_BUTTON (page->device_button), device_text);

  // Hotkeys belong to Player 1 alone, so the heading, note and rows disappear together for Players
  // 2 to 4. The rows stay built and keep their place in rows[].
  for (GtkWidget *widget : { page->hotkey_title, page->hotkey_note, page->hotkey_group })
    gtk_widget_set_visible (widget, page->player == 1);

  g_autofree char *note
      = page->player == 1
            ? g_strdup (_ ("Players 2 to 4 use these buttons until you change theirs."))
            : g_strdup_printf (_ ("Player %u uses Player 1’s buttons except the ones marked. "
                                  "Hotkeys are Player 1’s."),
                               page->player);
  gtk_label_set_text (GTK_LABEL (page->player_note), note);

  gtk_button_set_label (GTK_BUTTON (page->retroarch_button),
                        g_settings_get_boolean (page->settings, "retroarch-controls")
                            ? _ ("Use in RetroArch: On")
                            : _ ("Use in RetroArch: Off"));

  const char *pad
      = page->gamepad != nullptr ? oxli_gamepad_get_device_name (page->gamepad) : nullptr;
  // Both checks are needed: the name can be NULL even with a controller present, and must not
  // reach the format string.
  g_autofree char *pad_text = has_controller (page) && pad != nullptr
                                  ? g_strdup_printf (_ ("Labels shown for %s"), pad)
                                  : g_strdup (_ ("Connect a controller to change bindings"));
  gtk_label_set_text (GTK_LABEL (page->pad_label), pad_text);

  update_highlight (page);
  update_pressing (page);
}

// Ends a capture without changing the binding. It does nothing when none runs, so callers need not
// check first.
void
stop_capture (Page *page)
{
  if (page->capturing < 0)
    return;
  // Needs the old value of capturing as its index, so it comes before the reset to -1.
  gtk_widget_remove_css_class (page->rows[page->capturing], "capturing");
  page->capturing = -1;
  g_clear_handle_id (&page->capture_timer, g_source_remove);
  if (page->gamepad != nullptr)
    oxli_gamepad_cancel_capture (page->gamepad);
  update_values (page);
}

void
show_countdown (Page *page)
{
  g_autofree char *text = g_strdup_printf (_ ("Press a button… %u"), page->capture_left);
  gtk_label_set_text (GTK_LABEL (page->values[page->capturing]), text);
}

/* A millisecond timer: a seconds timer may fire its first tick early, and
 * the count would skip a number and end a second short. */
gboolean
capture_tick (gpointer data)
{
  auto *page = static_cast<Page *> (data);
  // Traced from 6: start_capture shows 6, the next five ticks show 5 down to 1, and the sixth tick
  // ends the capture, six full seconds after it began.
  if (page->capture_left <= 1)
    {
      // GLib drops this source when the callback returns G_SOURCE_REMOVE. Clearing the id first
      // keeps stop_capture from removing the same source itself.
      page->capture_timer = 0;
      stop_capture (page);
      return G_SOURCE_REMOVE;
    }
  page->capture_left--;
  show_countdown (page);
  return G_SOURCE_CONTINUE;
}

// Expects a connected controller, which on_row_clicked has checked, as the gamepad is used here
// without a NULL test.
void
start_capture (Page *page, int action)
{
  // Clicking another row during a capture lands here too; ending the old one first keeps its timer
  // and "capturing" style from being left behind.
  stop_capture (page);
  page->capturing = action;
  page->capture_left = capture_seconds;
  gtk_widget_add_css_class (page->rows[action], "capturing");
  show_countdown (page);
  page->capture_timer = g_timeout_add (1000, capture_tick, page);
  g_source_set_name_by_id (page->capture_timer, "[oxli] binding countdown");
  oxli_gamepad_capture (page->gamepad);
}

void
on_captured (OxliGamepad *, guint kind, guint index, Page *page)
{
  // An input that arrives after the countdown or a cancel has no row to go to and is dropped.
  if (page->capturing < 0)
    return;
  // Saved before stop_capture resets the field to -1.
  int action = page->capturing;
  // Has to come before the binding is stored: update_values skips the capturing row, so a refresh
  // set off by the "changed" signal would leave the old text there.
  stop_capture (page);
  OxliPadInput input = { static_cast<OxliPadInputKind> (kind), index };
  oxli_controls_set (page->controls, page->player, page->platform,
                     static_cast<OxliControlAction> (action), input);
  gtk_widget_grab_focus (page->rows[action]);
}

// The one place that switches testing on or off, keeping the flag, the gamepad, the banner and the
// button label in step. Asking for the state already in force does nothing.
void
set_testing (Page *page, gboolean testing)
{
  if (testing == page->testing)
    return;
  // Only starting can be refused. Stopping must still work after the controller has been
  // unplugged, or the page would stay locked in testing.
  if (testing && !has_controller (page))
    {
      oxli_big_picture_toast (page->big_picture, _ ("Connect a controller to test it"));
      return;
    }
  // Set before the gamepad is told, so a "testing-ended" signal that comes during that call finds
  // the flag already down and on_testing_ended shows no toast.
  page->testing = testing;
  if (testing)
    stop_capture (page);
  // The gamepad cannot be NULL here: testing starts only with a controller present, and stopping
  // gets this far only if it had started.
  oxli_gamepad_set_testing (page->gamepad, testing);
  if (testing)
    {
      OxliPadStyle style = style_of (page);
      g_autofree char *start
          = oxli_pad_input_get_label ({ OXLI_PAD_INPUT_BUTTON, OXLI_PAD_BUTTON_START }, style);
      g_autofree char *back
          = oxli_pad_input_get_label ({ OXLI_PAD_INPUT_BUTTON, OXLI_PAD_BUTTON_BACK }, style);
      g_autofree char *banner = g_strdup_printf (
          _ ("Testing: press anything, the menus stay put. Press %s and %s together, or Esc, "
             "to stop."),
          start, back);
      gtk_label_set_text (GTK_LABEL (page->test_banner), banner);
      gtk_widget_add_css_class (page->root, "testing");
    }
  else
    gtk_widget_remove_css_class (page->root, "testing");
  gtk_widget_set_visible (page->test_banner, testing);
  gtk_button_set_label (GTK_BUTTON (page->test_button),
                        testing ? _ ("Stop Testing") : _ ("Test Buttons"));
  gtk_widget_grab_focus (page->test_button);
}

// Handles a test that the gamepad ended by itself. When the page ended it, testing is already
// FALSE and nothing more happens.
void
on_testing_ended (OxliGamepad *, Page *page)
{
  if (!page->testing)
    return;
  set_testing (page, FALSE);
  oxli_big_picture_toast (page->big_picture, _ ("Testing stopped"));
}

void
on_row_clicked (GtkButton *button, Page *page)
{
  // Button presses are only being tried out, so a click on a row must not begin a rebind.
  if (page->testing)
    return;
  if (!has_controller (page))
    {
      oxli_big_picture_toast (page->big_picture, _ ("Connect a controller to change a binding"));
      return;
    }
  start_capture (page, GPOINTER_TO_INT (g_object_get_data (G_OBJECT (button), "action")));
}

void
on_player_clicked (GtkButton *button, Page *page)
{
  guint player = GPOINTER_TO_UINT (g_object_get_data (G_OBJECT (button), "player"));
  if (player == page->player)
    return;
  // on_captured writes to whichever player is current, so a capture begun for Player 1 must not
  // still be open once Player 2 is selected.
  stop_capture (page);
  page->player = player;
  update_values (page);
}

void
device_chosen (gpointer data)
{
  auto *choice = static_cast<DeviceChoice *> (data);
  Page *page = choice->page;
  // The page is not refreshed directly here; the device button gets its new text through the
  // "changed" handler on the controls.
  oxli_controls_set_device (page->controls, page->player, choice->device);
  g_autofree char *toast
      = choice->device != nullptr
            ? g_strdup_printf (_ ("Player %u uses %s"), page->player, choice->device->name)
            : g_strdup_printf (_ ("Player %u uses whichever controller is next"), page->player);
  oxli_big_picture_toast (page->big_picture, toast);
  gtk_widget_grab_focus (page->device_button);
  // Comes last, since the toast still reads the name out of the choice's device.
  device_choice_free (choice);
}

void
add_device_item (GtkWidget *menu, Page *page, const char *label, const char *icon,
                 const OxliPadDevice *device, bool current)
{
  auto *choice = g_new0 (DeviceChoice, 1);
  choice->page = page;
  // A copy is needed because the device list is freed when on_device_clicked returns, while the
  // menu stays open.
  choice->device = device != nullptr ? oxli_pad_device_copy (device) : nullptr;
  oxli_big_picture_menu_add (menu, label, icon, current, device_chosen, choice, device_choice_free);
}

void
on_device_clicked (GtkButton *, Page *page)
{
  g_autofree char *title = g_strdup_printf (_ ("Controller for Player %u"), page->player);
  GtkWidget *menu = oxli_big_picture_menu_new (
      title, _ ("Games started from here give this player that controller. Players left on "
                "“whichever is next” get the others in the order they were connected."));
  // NULL means no fixed controller, in which case the first entry is the one marked as current.
  const OxliPadDevice *own = oxli_controls_get_device (page->controls, page->player);
  add_device_item (menu, page, _ ("Whichever Is Next"), "view-list-ordered-symbolic", nullptr,
                   own == nullptr);

  g_autoptr (GPtrArray) devices = list_devices (page);
  g_autoptr (OxliPadDevice) current
      = page->gamepad != nullptr ? oxli_gamepad_get_current_device (page->gamepad) : nullptr;
  for (guint i = 0; devices != nullptr && i < devices->len; i++)
    {
      auto *device = static_cast<const OxliPadDevice *> (g_ptr_array_index (devices, i));
      std::string label = device->name;
      if (current != nullptr && same_device (current, device))
        label += _ (" · the one you are using");
      // Only informs: a controller already given to another player can still be picked. If several
      // others have it, one note is added for each.
      for (guint player = 1; player <= n_players; player++)
        {
          const OxliPadDevice *theirs = oxli_controls_get_device (page->controls, player);
          if (player != page->player && theirs != nullptr && same_device (theirs, device))
            {
              g_autofree char *note = g_strdup_printf (_ (" · now Player %u’s"), player);
              label += note;
            }
        }
      add_device_item (menu, page, label.c_str (), "input-gaming-symbolic", device,
                       own != nullptr && same_device (own, device));
    }
  // A chosen controller that is unplugged is not in the connected list. Adding it here keeps the
  // current choice visible and marked.
  if (own != nullptr && connected (devices, own) == nullptr)
    {
      g_autofree char *label = g_strdup_printf (_ ("%s (not connected)"), own->name);
      add_device_item (menu, page, label, "input-gaming-symbolic", own, true);
    }
  oxli_big_picture_present_modal (page->big_picture, menu);
}

void
platform_chosen (gpointer data)
{
  auto *choice = static_cast<PlatformChoice *> (data);
  Page *page = choice->page;
  g_free (page->platform);
  // Moves the string out of the choice, leaving NULL behind, so that platform_choice_free does not
  // free what the page now owns.
  page->platform = g_steal_pointer (&choice->slug);
  // Called directly because picking a platform changes only what the page looks at; no binding
  // changes, so the controls have no reason to signal.
  update_values (page);
  gtk_widget_grab_focus (page->platform_button);
  platform_choice_free (choice);
}

void
add_platform_item (GtkWidget *box, Page *page, const char *label, const char *icon,
                   const char *slug)
{
  auto *choice = g_new0 (PlatformChoice, 1);
  choice->page = page;
  // g_strdup passes NULL through, which keeps the All Platforms entry as NULL.
  choice->slug = g_strdup (slug);
  // g_strcmp0 treats two NULLs as equal, so All Platforms is marked as current when no platform is
  // selected.
  oxli_big_picture_menu_add (box, label, icon, g_strcmp0 (slug, page->platform) == 0,
                             platform_chosen, choice, platform_choice_free);
}

void
on_platform_clicked (GtkButton *, Page *page)
{
  GtkWidget *menu = oxli_big_picture_menu_new (
      _ ("Controls For"), _ ("Pick a platform to change only its buttons. Everything it leaves "
                             "alone follows All Platforms."));
  GtkWidget *items = gtk_box_new (GTK_ORIENTATION_VERTICAL, 6);
  GtkWidget *scroller = gtk_scrolled_window_new ();
  gtk_scrolled_window_set_policy (GTK_SCROLLED_WINDOW (scroller), GTK_POLICY_NEVER,
                                  GTK_POLICY_AUTOMATIC);
  // The list is as tall as its entries need, up to 520 pixels, and scrolls beyond that, so a long
  // platform list does not outgrow the screen.
  gtk_scrolled_window_set_propagate_natural_height (GTK_SCROLLED_WINDOW (scroller), TRUE);
  gtk_scrolled_window_set_max_content_height (GTK_SCROLLED_WINDOW (scroller), 520);
  gtk_scrolled_window_set_child (GTK_SCROLLED_WINDOW (scroller), items);
  gtk_box_append (GTK_BOX (menu), scroller);

  add_platform_item (items, page, _ ("All Platforms"), "input-gaming-symbolic", nullptr);
  g_auto (GStrv) layers = oxli_controls_list_platforms (page->controls, page->player);
  GListModel *platforms = oxli_session_get_platforms (page->session);
  for (guint i = 0; platforms != nullptr && i < g_list_model_get_n_items (platforms); i++)
    {
      g_autoptr (OxliPlatform) platform = OXLI_PLATFORM (g_list_model_get_item (platforms, i));
      const char *slug = oxli_platform_get_slug (platform);
      // Gives a pencil icon to platforms where this player already has settings of their own, so
      // they can be found without opening each one.
      bool layered = layers != nullptr && g_strv_contains (layers, slug);
      add_platform_item (items, page, oxli_platform_get_name (platform),
                         layered ? "document-edit-symbolic" : nullptr, slug);
    }
  oxli_big_picture_present_modal (page->big_picture, menu);
}

void
on_retroarch_clicked (GtkButton *, Page *page)
{
  gboolean on = !g_settings_get_boolean (page->settings, "retroarch-controls");
  g_settings_set_boolean (page->settings, "retroarch-controls", on);
  // The page does not listen to the settings object, so the new label has to be set here.
  update_values (page);
  oxli_big_picture_toast (page->big_picture, on ? _ ("RetroArch games start with these controls")
                                                : _ ("RetroArch keeps its own controls"));
}

// Acts on the player and platform selected at the time of the confirmation. The menu entry carries
// the page itself, which is borrowed, so there is nothing to free.
void
reset_chosen (gpointer data)
{
  auto *page = static_cast<Page *> (data);
  oxli_controls_reset_all (page->controls, page->player, page->platform);
  oxli_big_picture_toast (page->big_picture, _ ("Controls reset"));
}

void
on_reset_clicked (GtkButton *, Page *page)
{
  g_autofree char *name = platform_name (page, page->platform);
  g_autofree char *title = nullptr;
  const char *subtitle;
  if (page->player == 1)
    {
      title = g_strdup_printf (_ ("Reset Controls for %s?"), name);
      subtitle = page->platform != nullptr
                     ? _ ("This platform goes back to using the controls for all platforms.")
                     : _ ("Every button goes back to RetroArch’s standard layout.");
    }
  else
    {
      title = g_strdup_printf (_ ("Reset Player %u’s Controls for %s?"), page->player, name);
      subtitle = page->platform != nullptr
                     ? _ ("This platform goes back to this player’s controls for all platforms.")
                     : _ ("This player goes back to using Player 1’s buttons.");
    }
  GtkWidget *menu = oxli_big_picture_menu_new (title, subtitle);
  // Has no callback, so picking it leaves the bindings as they are.
  oxli_big_picture_menu_add (menu, _ ("Keep Them"), "go-previous-symbolic", FALSE, nullptr, nullptr,
                             nullptr);
  oxli_big_picture_menu_add (menu, _ ("Reset"), "edit-undo-symbolic", FALSE, reset_chosen, page,
                             nullptr);
  oxli_big_picture_present_modal (page->big_picture, menu);
}

void
on_row_focus (GtkEventControllerFocus *controller, Page *page)
{
  GtkWidget *row = gtk_event_controller_get_widget (GTK_EVENT_CONTROLLER (controller));
  page->shown = GPOINTER_TO_INT (g_object_get_data (G_OBJECT (row), "action"));
  update_highlight (page);
}

// Connected to the player buttons and the tools, where no single action is in question, so the pad
// picture shows no highlight.
void
on_tools_focus (GtkEventControllerFocus *, Page *page)
{
  page->shown = -1;
  update_highlight (page);
}

// The controller sits on the root, so this runs when focus leaves the page as a whole, not when it
// moves from one row to another.
void
on_focus_leave (Page *page)
{
  /* A modal over the page or another tab: the next press must not
   * rebind an action the user no longer sees. */
  stop_capture (page);
}

// Testing has to end here as well, or the gamepad would stay in test mode with no banner on screen
// to say so. Both calls do nothing when their mode is off.
void
on_unmap (Page *page)
{
  stop_capture (page);
  set_testing (page, FALSE);
}

void
page_free (gpointer data)
{
  auto *page = static_cast<Page *> (data);
  /* The rows may be gone already: no refresh here. */
  g_clear_handle_id (&page->capture_timer, g_source_remove);
  // Does by hand the part of stop_capture and set_testing that concerns the gamepad, without
  // touching any widget.
  if (page->capturing >= 0 && page->gamepad != nullptr)
    oxli_gamepad_cancel_capture (page->gamepad);
  if (page->testing && page->gamepad != nullptr)
    oxli_gamepad_set_testing (page->gamepad, FALSE);
  // Disconnects before the references are dropped, while the objects are certain to exist. These
  // four handlers were connected only if there was a gamepad.
  if (page->gamepad != nullptr)
    for (gulong *handler : { &page->captured_handler, &page->devices_handler, &page->input_handler,
                             &page->testing_handler })
      g_clear_signal_handler (handler, page->gamepad);
  g_clear_signal_handler (&page->changed_handler, page->controls);
  g_clear_object (&page->session);
  g_clear_object (&page->controls);
  g_clear_object (&page->gamepad);
  g_clear_object (&page->settings);
  g_free (page->platform);
  g_free (page);
}

// The widget takes ownership of the controller. "enter" also fires when focus lands on a
// descendant, so watching a container covers the buttons inside it.
void
watch_focus (GtkWidget *widget, GCallback callback, Page *page)
{
  GtkEventController *focus = gtk_event_controller_focus_new ();
  g_signal_connect (focus, "enter", callback, page);
  gtk_widget_add_controller (widget, focus);
}

// Creates one row per action and starts a new heading whenever the group changes. This relies on
// actions of one group being numbered next to each other: groups A, A, B give headings at actions
// 0 and 2, but A, B, A would give A twice.
void
build_list (Page *page, GtkWidget *list)
{
  GtkWidget *group_box = nullptr;
  // Matches no group, so the first action always opens one and group_box is set before a row is
  // added to it.
  int group = -1;
  for (int action = 0; action < OXLI_N_ACTIONS; action++)
    {
      auto id = static_cast<OxliControlAction> (action);
      OxliActionGroup this_group = oxli_control_action_get_group (id);
      if (static_cast<int> (this_group) != group)
        {
          group = this_group;
          GtkWidget *title = gtk_label_new (_ (oxli_action_group_get_label (this_group)));
          gtk_widget_add_css_class (title, "bp-shelf-title");
          gtk_label_set_xalign (GTK_LABEL (title), 0);
          gtk_widget_set_margin_top (title, 18);
          gtk_box_append (GTK_BOX (list), title);
          group_box = gtk_box_new (GTK_ORIENTATION_VERTICAL, 4);
          gtk_widget_add_css_class (group_box, "bp-bind-group");
          if (this_group == OXLI_ACTION_GROUP_HOTKEYS)
            {
              GtkWidget *note = gtk_label_new (
                  _ ("Hold the hotkey button, then press the other one. In game, the hotkey "
                     "button still works as itself."));
              gtk_widget_add_css_class (note, "dim-label");
              gtk_label_set_wrap (GTK_LABEL (note), TRUE);
              gtk_label_set_xalign (GTK_LABEL (note), 0);
              gtk_box_append (GTK_BOX (list), note);
              // Remembered so update_values can hide the three together; without a hotkey group in
              // the list they would stay NULL.
              page->hotkey_title = title;
              page->hotkey_note = note;
              page->hotkey_group = group_box;
            }
          gtk_box_append (GTK_BOX (list), group_box);
        }

      GtkWidget *row = gtk_button_new ();
      gtk_widget_add_css_class (row, "bp-bind-row");
      // on_row_clicked and on_row_focus read this number back; it is also the row's index in
      // rows[] and values[].
      g_object_set_data (G_OBJECT (row), "action", GINT_TO_POINTER (action));
      GtkWidget *box = gtk_box_new (GTK_ORIENTATION_HORIZONTAL, 12);
      GtkWidget *label = gtk_label_new (_ (oxli_control_action_get_label (id)));
      gtk_label_set_xalign (GTK_LABEL (label), 0);
      gtk_widget_set_hexpand (label, TRUE);
      gtk_box_append (GTK_BOX (box), label);
      // Starts empty and gets its text from the first update_values.
      GtkWidget *value = gtk_label_new (nullptr);
      gtk_widget_add_css_class (value, "bp-bind-value");
      gtk_box_append (GTK_BOX (box), value);
      gtk_button_set_child (GTK_BUTTON (row), box);
      g_signal_connect (row, "clicked", G_CALLBACK (on_row_clicked), page);
      watch_focus (row, G_CALLBACK (on_row_focus), page);
      gtk_box_append (GTK_BOX (group_box), row);
      page->rows[action] = row;
      page->values[action] = value;
    }
}

// Accepts a NULL widget and answers false. Focus may sit on something inside the row, so
// descendants count too.
bool
is_row (Page *page, GtkWidget *widget)
{
  for (GtkWidget *row : page->rows)
    if (widget == row || (widget != nullptr && gtk_widget_is_ancestor (widget, row)))
      return true;
  return false;
}

// NULL while the page is not inside a window, and also when nothing in the window has focus.
GtkWidget *
focus_of (Page *page)
{
  GtkRoot *root = gtk_widget_get_root (page->root);
  return root != nullptr ? gtk_root_get_focus (root) : nullptr;
}

} // namespace

// Returns a reference the caller owns. The gamepad may be NULL, in which case bindings can be
// viewed but not captured or tested.
GtkWidget *
oxli_bp_controls_page_new (OxliBigPicture *screen, OxliSession *session, OxliControls *controls,
                           OxliGamepad *gamepad)
{
  g_return_val_if_fail (OXLI_IS_BIG_PICTURE (screen), nullptr);
  g_return_val_if_fail (OXLI_IS_SESSION (session), nullptr);
  g_return_val_if_fail (OXLI_IS_CONTROLS (controls), nullptr);
  g_return_val_if_fail (gamepad == nullptr || OXLI_IS_GAMEPAD (gamepad), nullptr);

  g_autoptr (GtkBuilder) builder = gtk_builder_new ();
  // Has to be set before the UI is loaded, since strings are translated while it is parsed.
  gtk_builder_set_translation_domain (builder, GETTEXT_PACKAGE);
  gtk_builder_add_from_resource (builder, RESOURCE_BASE_PATH "/oxli-bp-controls-page.ui", nullptr);
  auto object = [&] (const char *id) { return GTK_WIDGET (gtk_builder_get_object (builder, id)); };

  auto *page = g_new0 (Page, 1);
  page->big_picture = screen;
  page->session = OXLI_SESSION (g_object_ref (session));
  page->controls = OXLI_CONTROLS (g_object_ref (controls));
  page->gamepad = gamepad != nullptr ? OXLI_GAMEPAD (g_object_ref (gamepad)) : nullptr;
  page->settings = G_SETTINGS (g_object_ref (oxli_session_get_settings (session)));
  page->player = 1;
  page->shown = -1;
  // g_new0 would leave 0 here, which is a valid action and would make the page believe a capture
  // is running from the start.
  page->capturing = -1;
  page->root = object ("root");
  page->player_note = object ("player_note");
  page->device_button = object ("device_button");
  page->platform_button = object ("platform_button");
  page->retroarch_button = object ("retroarch_button");
  page->pad_label = object ("pad_label");
  page->pressing = object ("pressing");
  page->test_button = object ("test_button");
  page->test_banner = object ("test_banner");
  // From here on the root owns the Page, and destroying the root's data runs page_free.
  g_object_set_data_full (G_OBJECT (page->root), record_key, page, page_free);

  GtkWidget *players = object ("players");
  for (guint player = 1; player <= n_players; player++)
    {
      GtkWidget *button = gtk_button_new ();
      gtk_widget_add_css_class (button, "bp-action");
      gtk_widget_add_css_class (button, "bp-player");
      g_object_set_data (G_OBJECT (button), "player", GUINT_TO_POINTER (player));
      g_signal_connect (button, "clicked", G_CALLBACK (on_player_clicked), page);
      gtk_box_append (GTK_BOX (players), button);
      page->player_buttons[player - 1] = button;
    }

  page->pad_view = oxli_pad_view_new (gamepad);
  gtk_widget_add_css_class (page->pad_view, "bp-pad-view");
  gtk_widget_set_size_request (page->pad_view, 600, 300);
  // Placed directly after the banner, which must therefore be a child of the same box.
  gtk_box_insert_child_after (GTK_BOX (object ("side")), page->pad_view, page->test_banner);

  build_list (page, object ("list"));

  g_signal_connect (page->device_button, "clicked", G_CALLBACK (on_device_clicked), page);
  g_signal_connect (page->platform_button, "clicked", G_CALLBACK (on_platform_clicked), page);
  g_signal_connect (page->retroarch_button, "clicked", G_CALLBACK (on_retroarch_clicked), page);
  g_signal_connect (object ("reset_button"), "clicked", G_CALLBACK (on_reset_clicked), page);
  // Swapped, so the handler receives the page as its first argument. The unary plus turns the
  // lambda into a plain function pointer that G_CALLBACK can cast.
  g_signal_connect_swapped (page->test_button, "clicked",
                            G_CALLBACK (+[] (Page *page) { set_testing (page, !page->testing); }),
                            page);
  watch_focus (players, G_CALLBACK (on_tools_focus), page);
  watch_focus (object ("tools"), G_CALLBACK (on_tools_focus), page);
  GtkEventController *leave = gtk_event_controller_focus_new ();
  g_signal_connect_swapped (leave, "leave", G_CALLBACK (on_focus_leave), page);
  gtk_widget_add_controller (page->root, leave);
  g_signal_connect_swapped (page->root, "unmap", G_CALLBACK (on_unmap), page);

  page->changed_handler
      = g_signal_connect_swapped (controls, "changed", G_CALLBACK (update_values), page);
  if (gamepad != nullptr)
    {
      page->captured_handler
          = g_signal_connect (gamepad, "captured", G_CALLBACK (on_captured), page);
      page->devices_handler
          = g_signal_connect_swapped (gamepad, "devices-changed", G_CALLBACK (update_values), page);
      // Input changes arrive often, so they refresh only the live line and not the whole page.
      page->input_handler
          = g_signal_connect_swapped (gamepad, "input-changed", G_CALLBACK (update_pressing), page);
      page->testing_handler
          = g_signal_connect (gamepad, "testing-ended", G_CALLBACK (on_testing_ended), page);
    }
  GListModel *platforms = oxli_session_get_platforms (session);
  if (platforms != nullptr)
    g_signal_connect_object (platforms, "items-changed",
                             G_CALLBACK (+[] (GListModel *, guint, guint, guint, GtkWidget *root) {
                               if (Page *page = page_of (root))
                                 update_values (page);
                             }),
                             page->root, G_CONNECT_DEFAULT);

  // Comes after the list, the player buttons and the pad view exist, as it writes to them all.
  update_values (page);
  // The builder drops its own reference on return; without this extra one the root could be
  // destroyed before the caller gets it.
  return GTK_WIDGET (g_object_ref (page->root));
}

// Returns TRUE when the action was used up and FALSE when the caller should go on with its own
// handling. Testing is looked at first, then a capture, then where the focus is.
gboolean
oxli_bp_controls_page_handle (GtkWidget *widget, OxliNavAction action)
{
  Page *page = page_of (widget);
  if (page == nullptr)
    return FALSE;
  if (page->testing)
    {
      if (action == OXLI_NAV_BACK)
        set_testing (page, FALSE);
      // Swallows the rest as well, so that trying out the D-pad does not move through the menus.
      return TRUE;
    }
  if (page->capturing >= 0)
    {
      if (action == OXLI_NAV_BACK)
        stop_capture (page);
      // The button being bound may also be a navigation button; passing it on would move the focus
      // in the middle of the capture.
      return TRUE;
    }

  GtkWidget *focus = focus_of (page);
  if (is_row (page, focus))
    {
      int row_action = -1;
      // is_row has already found a match, so row_action is a valid index after this loop.
      for (int i = 0; i < OXLI_N_ACTIONS; i++)
        if (focus == page->rows[i] || gtk_widget_is_ancestor (focus, page->rows[i]))
          row_action = i;
      auto id = static_cast<OxliControlAction> (row_action);
      switch (action)
        {
        case OXLI_NAV_LEFT:
          gtk_widget_grab_focus (page->platform_button);
          return TRUE;
        case OXLI_NAV_OPTION:
          // Stores "no input" as the binding, which leaves the action unbound at this level. That
          // differs from the reset below, which removes the setting so the inherited binding
          // applies again.
          oxli_controls_set (page->controls, page->player, page->platform, id,
                             { OXLI_PAD_INPUT_NONE, 0 });
          return TRUE;
        case OXLI_NAV_SECONDARY:
          oxli_controls_reset (page->controls, page->player, page->platform, id);
          return TRUE;
        default:
          // Up and Down between rows, among others, are left to the caller.
          return FALSE;
        }
    }

  GtkWidget *tools = gtk_widget_get_parent (page->platform_button);
  if (action == OXLI_NAV_DOWN && focus != nullptr
      && (focus == tools || gtk_widget_is_ancestor (focus, tools)))
    {
      // With shown at -1, as on_tools_focus leaves it, Down goes to the first row.
      gtk_widget_grab_focus (page->rows[page->shown >= 0 ? page->shown : 0]);
      return TRUE;
    }
  return FALSE;
}

// Puts the focus on the platform button as the page's entry point; a widget that is not a controls
// page is ignored.
void
oxli_bp_controls_page_focus (GtkWidget *widget)
{
  if (Page *page = page_of (widget))
    gtk_widget_grab_focus (page->platform_button);
}

gboolean
oxli_bp_controls_page_is_testing (GtkWidget *widget)
{
  Page *page = page_of (widget);
  return page != nullptr && page->testing;
}

gboolean
oxli_bp_controls_page_is_capturing (GtkWidget *widget)
{
  Page *page = page_of (widget);
  return page != nullptr && page->capturing >= 0;
}

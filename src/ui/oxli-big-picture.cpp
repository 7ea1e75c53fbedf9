// Builds the whole screen in oxli_big_picture_new and afterwards keeps it current from signals:
// library and settings changes schedule a rebuild or rescale it, gamepad events move the focus or
// refresh the status label, and a timer updates the clock. The tabs and the detail view are named
// children of one GtkStack, and _oxli_big_picture_set_tab switches between the tabs. Menus and
// other modals are laid over that stack one at a time; presenting one remembers the focus and
// closing it gives the focus back. Timers and gamepad handlers hold a bare pointer to the object,
// so dispose has to remove them before it goes away.
#define G_LOG_DOMAIN "oxli-big-picture"

#include "config.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include <glib/gi18n.h>

#include "oxli-application.h"
#include "oxli-big-picture-private.h"
#include "oxli-bp-backdrop.h"
#include "oxli-bp-keyboard.h"
#include "oxli-bp-scaler.h"

/* The shell of the big-picture screen: its widget tree, tabs, controller
 * status and clock, and the modal toolkit the pages and the main window
 * use. */

G_DEFINE_FINAL_TYPE (OxliBigPicture, oxli_big_picture, ADW_TYPE_BIN)

namespace
{

/* The interface-size slider's range: a stored value outside it (written by
 * hand, say) must not blow the screen up or shrink it to nothing. */
constexpr guint min_scale = 75;
constexpr guint max_scale = 300;

// Indexed by Tab, as are tab_labels and tab_buttons, so the order must match the enum. The strings
// are also the child names in the content stack; a name without a child there could not be shown.
constexpr const char *page_names[N_TABS] = {
  "home", "library", "collections", "controls", "settings",
};

// One menu entry, owned by its button. Its data has one owner at a time: until a click, destroy
// releases it together with the button; after a click it belongs to func.
struct MenuItem
{
  OxliBpMenuFunc func;
  gpointer data;
  GDestroyNotify destroy;
};

// Turns the stored percentage into a factor after clamping it: 250 gives 2.5, while 50 is raised
// to 75 and gives 0.75.
double
scale_factor (GSettings *settings)
{
  guint percent = std::clamp (g_settings_get_uint (settings, "bp-scale"), min_scale, max_scale);
  return percent / 100.0;
}

// Borrowed from the session, so the result must not be unreferenced. It needs self->session, which
// is set early in oxli_big_picture_new and kept until finalize.
GSettings *
settings_of (OxliBigPicture *self)
{
  return oxli_session_get_settings (self->session);
}

} // namespace

// Picks the 12-hour or 24-hour form by asking strftime for the locale's AM/PM marker. At five past
// three in the afternoon the label reads "3:05 PM" where a marker exists and "15:05" where it is
// empty.
static void
update_clock (OxliBigPicture *self)
{
  g_autoptr (GDateTime) now = g_date_time_new_now_local ();
  /* The C library's marker, not GLib's: GLib falls back to its own "AM"
   * and "PM" where the locale has none (as in German). */
  time_t seconds = g_date_time_to_unix (now);
  struct tm local = {};
  // Starts out empty, so a failing localtime_r ends in the 24-hour form.
  char marker[32] = "";
  if (localtime_r (&seconds, &local) != nullptr)
    strftime (marker, sizeof marker, "%p", &local);
  const char *format = marker[0] != '\0' ? "%-I:%M %p" : "%H:%M";
  g_autofree char *text = g_date_time_format (now, format);
  gtk_label_set_text (self->clock, text != nullptr ? text : "");
}

// Shows the device's name when exactly one is connected, otherwise a count. A single device with a
// null or empty name falls through to the count and reads "1 controller". Without a gamepad object
// the count is taken as 0.
static void
update_pad_status (OxliBigPicture *self)
{
  guint n = self->gamepad != nullptr ? oxli_gamepad_get_n_devices (self->gamepad) : 0;
  const char *name = n == 1 ? oxli_gamepad_get_device_name (self->gamepad) : nullptr;
  if (n == 0)
    gtk_label_set_text (self->pad_label, _ ("No controller"));
  else if (name != nullptr && *name != '\0')
    gtk_label_set_text (self->pad_label, name);
  else
    {
      g_autofree char *text = g_strdup_printf (ngettext ("%u controller", "%u controllers", n), n);
      gtk_label_set_text (self->pad_label, text);
    }
  // The hints are refreshed on each device change too, not just the label.
  _oxli_big_picture_update_hints (self);
}

// Applies a new interface size. The scaler takes the factor at once, but the pages are rebuilt
// only if the cover scale derived from the percentage differs, so a slider step that leaves the
// covers alone costs no rebuild.
static void
on_scale_changed (OxliBigPicture *self)
{
  GSettings *settings = settings_of (self);
  oxli_bp_scaler_set_scale (OXLI_BP_SCALER (self->scaler), scale_factor (settings));
  guint percent = std::clamp (g_settings_get_uint (settings, "bp-scale"), min_scale, max_scale);
  double cover_scale = _oxli_big_picture_cover_scale (percent);
  if (cover_scale != self->cover_scale)
    {
      self->cover_scale = cover_scale;
      _oxli_big_picture_schedule_rebuild (self);
    }
}

// Switching the backdrop off clears the picture at once. Switching it on draws nothing here; a
// picture appears when one is next set.
static void
on_backdrop_changed (OxliBigPicture *self)
{
  if (!g_settings_get_boolean (settings_of (self), "bp-backdrop"))
    oxli_bp_backdrop_set (OXLI_BP_BACKDROP (self->backdrop), nullptr);
}

static void
on_navigate (OxliBigPicture *self, OxliNavAction action)
{
  /* The same controller may be playing something in another window: only
   * the screen the user is looking at moves. */
  auto *window = GTK_WINDOW (gtk_widget_get_root (GTK_WIDGET (self)));
  if (!self->active || window == nullptr || !gtk_window_is_active (window))
    return;
  _oxli_big_picture_navigate (self, action);
}

// The tab number travels in the button's object data as a pointer-sized integer. Tab 0 is stored
// as a null pointer and reads back as 0, so the first tab needs no special case.
static void
on_tab_clicked (GtkButton *button, OxliBigPicture *self)
{
  Tab tab = static_cast<Tab> (GPOINTER_TO_INT (g_object_get_data (G_OBJECT (button), "tab")));
  _oxli_big_picture_set_tab (self, tab, TRUE);
}

// Puts a child into a scaler of its own at factor 1.0, separate from the outer scaler that carries
// the user's interface size. Callers that later need the direct child of the stack, box or overlay
// must go through the parent of what they passed in.
static GtkWidget *
wrap (GtkWidget *child)
{
  return oxli_bp_scaler_new (child, 1.0);
}

// Creates the screen in an order that matters: references to the session and devices first, then
// the widgets, then the signal handlers, and last the first rebuild and tab. The handlers and page
// functions use the fields filled in before them.
GtkWidget *
oxli_big_picture_new (OxliSession *session, OxliControls *controls, OxliGamepad *gamepad)
{
  g_return_val_if_fail (OXLI_IS_SESSION (session), nullptr);
  g_return_val_if_fail (controls == nullptr || OXLI_IS_CONTROLS (controls), nullptr);
  g_return_val_if_fail (gamepad == nullptr || OXLI_IS_GAMEPAD (gamepad), nullptr);

  auto *self = OXLI_BIG_PICTURE (g_object_new (OXLI_TYPE_BIG_PICTURE, nullptr));
  self->session = OXLI_SESSION (g_object_ref (session));
  self->controls = controls != nullptr ? OXLI_CONTROLS (g_object_ref (controls)) : nullptr;
  self->gamepad = gamepad != nullptr ? OXLI_GAMEPAD (g_object_ref (gamepad)) : nullptr;
  GSettings *settings = settings_of (self);

  // The builder drops its references when this function returns. The widgets live on because they
  // are placed in the tree before that.
  g_autoptr (GtkBuilder) builder = gtk_builder_new ();
  gtk_builder_set_translation_domain (builder, GETTEXT_PACKAGE);
  gtk_builder_add_from_resource (builder, RESOURCE_BASE_PATH "/oxli-big-picture.ui", nullptr);
  // The pointers this returns are borrowed from the builder.
  auto object = [&] (const char *id) { return GTK_WIDGET (gtk_builder_get_object (builder, id)); };

  self->toasts = ADW_TOAST_OVERLAY (object ("toasts"));
  self->overlay = GTK_OVERLAY (object ("overlay"));
  self->backdrop = GTK_WIDGET (g_object_new (OXLI_TYPE_BP_BACKDROP, nullptr));
  gtk_overlay_set_child (self->overlay, self->backdrop);
  GtkWidget *layout = object ("layout");
  // An overlay normally takes its size from its main child alone, here the backdrop. Measuring the
  // layout as well makes the size of the actual interface count.
  gtk_overlay_set_measure_overlay (self->overlay, layout, TRUE);

  // The icon follows the id of the running application and falls back to the built-in APP_ID when
  // there is no application or it has no id.
  GApplication *app = g_application_get_default ();
  const char *app_id = app != nullptr ? g_application_get_application_id (app) : nullptr;
  gtk_image_set_from_icon_name (GTK_IMAGE (object ("brand_icon")),
                                app_id != nullptr ? app_id : APP_ID);

  const char *tab_labels[N_TABS]
      = { _ ("Home"), _ ("Library"), _ ("Collections"), _ ("Controls"), _ ("Settings") };
  for (int tab = 0; tab < N_TABS; tab++)
    {
      GtkWidget *button = gtk_button_new_with_label (tab_labels[tab]);
      gtk_widget_add_css_class (button, "bp-tab");
      g_object_set_data (G_OBJECT (button), "tab", GINT_TO_POINTER (tab));
      g_signal_connect (button, "clicked", G_CALLBACK (on_tab_clicked), self);
      gtk_box_append (GTK_BOX (object ("tabs")), button);
      self->tab_buttons[tab] = button;
    }
  self->pad_label = GTK_LABEL (object ("pad_label"));
  self->clock = GTK_LABEL (object ("clock"));

  self->content = GTK_STACK (object ("content"));
  _oxli_big_picture_init_pages (self);
  self->controls_page = oxli_bp_controls_page_new (self, session, self->controls, self->gamepad);
  // The page itself stays in controls_page and only its scaler is the stack's child, so set_tab
  // can hand the page to its focus function directly.
  gtk_stack_add_named (self->content, wrap (self->controls_page), page_names[TAB_CONTROLS]);
  // The theme manager comes from the application object. Under another kind of application, or
  // none, the settings page receives null.
  OxliThemeManager *themes = OXLI_IS_APPLICATION (app)
                                 ? oxli_application_get_theme_manager (OXLI_APPLICATION (app))
                                 : nullptr;
  self->settings_page = oxli_bp_settings_page_new (self, session, themes);
  // Unlike the controls page and the detail view, this page goes into the stack without a scaler
  // around it.
  gtk_stack_add_named (self->content, self->settings_page, page_names[TAB_SETTINGS]);
  self->detail = gtk_box_new (GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_add_css_class (self->detail, "bp-detail");
  gtk_stack_add_named (self->content, wrap (self->detail), "detail");
  _oxli_big_picture_init_detail (self);

  self->hints = object ("hints");
  gtk_box_append (GTK_BOX (layout), wrap (self->hints));

  guint percent = std::clamp (g_settings_get_uint (settings, "bp-scale"), min_scale, max_scale);
  // Set before the first rebuild, and the value on_scale_changed compares with later.
  self->cover_scale = _oxli_big_picture_cover_scale (percent);
  // The toast overlay sits inside the outer scaler, so toasts, tabs, pages and modals all grow
  // with the interface size.
  self->scaler = oxli_bp_scaler_new (GTK_WIDGET (self->toasts), scale_factor (settings));
  adw_bin_set_child (ADW_BIN (self), self->scaler);

  GtkEventController *keys = gtk_event_controller_key_new ();
  // In the capture phase this handler sees a key before the focused widget does, so an entry or
  // button cannot swallow it first.
  gtk_event_controller_set_propagation_phase (keys, GTK_PHASE_CAPTURE);
  g_signal_connect (keys, "key-pressed", G_CALLBACK (_oxli_big_picture_on_key_pressed), self);
  gtk_widget_add_controller (GTK_WIDGET (self), keys);

  // Swapped connections pass the screen as the first argument, which lets one function serve
  // signals with different parameters. They go through schedule_rebuild rather than rebuilding on
  // the spot.
  auto rebuild = G_CALLBACK (_oxli_big_picture_schedule_rebuild);
  g_signal_connect_object (oxli_session_get_library (session), "items-changed", rebuild, self,
                           G_CONNECT_SWAPPED);
  g_signal_connect_object (oxli_session_get_platforms (session), "items-changed", rebuild, self,
                           G_CONNECT_SWAPPED);
  for (const char *signal : { "collections-changed", "recent-changed", "installed-changed" })
    g_signal_connect_object (session, signal, rebuild, self, G_CONNECT_SWAPPED);
  g_signal_connect_object (settings, "changed::show-recommendations", rebuild, self,
                           G_CONNECT_SWAPPED);
  g_signal_connect_object (settings, "changed::bp-scale", G_CALLBACK (on_scale_changed), self,
                           G_CONNECT_SWAPPED);
  g_signal_connect_object (settings, "changed::bp-backdrop", G_CALLBACK (on_backdrop_changed), self,
                           G_CONNECT_SWAPPED);
  g_signal_connect_object (session, "install-progress",
                           G_CALLBACK (_oxli_big_picture_on_install_progress), self,
                           G_CONNECT_SWAPPED);
  g_signal_connect_object (session, "core-installing",
                           G_CALLBACK (_oxli_big_picture_on_core_installing), self,
                           G_CONNECT_SWAPPED);
  if (self->gamepad != nullptr)
    {
      // The handler ids are kept because these two connections are not tied to the life of the
      // screen; the gamepad may outlive it, and dispose disconnects them by id.
      self->navigate_handler
          = g_signal_connect_swapped (self->gamepad, "navigate", G_CALLBACK (on_navigate), self);
      self->devices_handler = g_signal_connect_swapped (self->gamepad, "devices-changed",
                                                        G_CALLBACK (update_pad_status), self);
    }

  update_clock (self);
  // The clock shows minutes, so checking every 15 seconds leaves it at most about that far behind.
  // The source holds no reference to the screen; dispose removes it through clock_id.
  self->clock_id = g_timeout_add_seconds (
      15,
      +[] (gpointer data) -> gboolean {
        update_clock (OXLI_BIG_PICTURE (data));
        return G_SOURCE_CONTINUE;
      },
      self);
  g_source_set_name_by_id (self->clock_id, "[oxli] big-picture clock");

  update_pad_status (self);
  _oxli_big_picture_rebuild (self);
  // The focus is left alone here because the screen is not inside a window yet.
  // oxli_big_picture_set_active places it later.
  _oxli_big_picture_set_tab (self, TAB_HOME, FALSE);
  return GTK_WIDGET (self);
}

// Turning the screen off just clears the flag, which makes on_navigate ignore the controller.
// Turning it on finishes pending work, leaves the detail view, closes a modal, and then focuses
// the current tab.
void
oxli_big_picture_set_active (OxliBigPicture *self, gboolean active)
{
  g_return_if_fail (OXLI_IS_BIG_PICTURE (self));
  self->active = active;
  if (!active)
    return;
  // A scheduled rebuild runs now, so the focus below is placed on the updated page. Its source is
  // removed first, or the same rebuild would run a second time from the main loop.
  if (self->rebuild_id != 0)
    {
      g_clear_handle_id (&self->rebuild_id, g_source_remove);
      _oxli_big_picture_rebuild (self);
    }
  if (_oxli_big_picture_detail_showing (self))
    _oxli_big_picture_close_game (self);
  oxli_big_picture_close_modal (self);
  _oxli_big_picture_set_tab (self, self->tab, TRUE);
  _oxli_big_picture_show_focus (self);
}

// True once the pages have been built and no rebuild, visibility update or cover is outstanding.
// An invalid object also counts as ready, so a caller that polls does not wait for ever.
gboolean
oxli_big_picture_is_ready (OxliBigPicture *self)
{
  g_return_val_if_fail (OXLI_IS_BIG_PICTURE (self), TRUE);
  return self->built && self->rebuild_id == 0 && self->visible_id == 0 && self->covers_pending == 0;
}

// Turns the scaler's limit into a percentage in steps of 5, rounded down so that the result still
// fits. A limit of 1.38 gives 138, less the remainder 3, so 135; 0.5 gives 50 and is raised to the
// minimum of 75. A limit of zero or less, or of 3.0 and more, gives the full 300.
guint
_oxli_big_picture_max_size_for (double limit)
{
  double percent = limit * 100;
  if (percent <= 0 || percent >= max_scale)
    return max_scale;
  /* 1.15 * 100 is 114.99999…; a limit of exactly 115 % must allow 115. */
  auto whole = static_cast<guint> (percent + 1e-9);
  return std::max (whole - whole % 5, min_scale);
}

guint
oxli_big_picture_get_max_size (OxliBigPicture *self)
{
  g_return_val_if_fail (OXLI_IS_BIG_PICTURE (self), max_scale);
  return _oxli_big_picture_max_size_for (oxli_bp_scaler_get_limit (OXLI_BP_SCALER (self->scaler)));
}

void
oxli_big_picture_toast (OxliBigPicture *self, const char *message)
{
  g_return_if_fail (OXLI_IS_BIG_PICTURE (self));
  g_return_if_fail (message != nullptr);
  /* Game names and server messages are text, never markup. */
  AdwToast *toast = adw_toast_new ("");
  // Markup is switched off before the title is set, so a name with "&" or "<" in it is not parsed
  // on the way.
  adw_toast_set_use_markup (toast, FALSE);
  adw_toast_set_title (toast, message);
  adw_toast_set_timeout (toast, 4);
  adw_toast_overlay_add_toast (self->toasts, toast);
}

/* Tabs and focus */

void
_oxli_big_picture_set_tab (OxliBigPicture *self, Tab tab, gboolean focus_content)
{
  // The number indexes three arrays below, so a value out of range stops the program here instead
  // of reading past them.
  g_assert (tab >= 0 && tab < N_TABS);
  // Remembered so that set_active can come back to the same tab later.
  self->tab = tab;
  for (int i = 0; i < N_TABS; i++)
    if (i == tab)
      gtk_widget_add_css_class (self->tab_buttons[i], "current");
    else
      gtk_widget_remove_css_class (self->tab_buttons[i], "current");
  // This also leaves the detail view, which is a child of the same stack.
  gtk_stack_set_visible_child_name (self->content, page_names[tab]);
  _oxli_big_picture_schedule_visible (self);
  // The controls and settings pages find their own focus target; the other tabs restore theirs
  // from the entry in self->pages.
  if (focus_content)
    {
      if (tab == TAB_CONTROLS)
        oxli_bp_controls_page_focus (self->controls_page);
      else if (tab == TAB_SETTINGS)
        oxli_bp_settings_page_focus (self->settings_page);
      else
        _oxli_big_picture_page_restore_focus (self, &self->pages[tab]);
    }
  _oxli_big_picture_update_hints (self);
}

// GTK hides the focus outline until the keyboard is used. A controller produces no key events of
// that kind, so the outline is switched on by hand. Outside a window this does nothing.
void
_oxli_big_picture_show_focus (OxliBigPicture *self)
{
  auto *window = GTK_WINDOW (gtk_widget_get_root (GTK_WIDGET (self)));
  if (GTK_IS_WINDOW (window))
    gtk_window_set_focus_visible (window, TRUE);
}

// Returns the focused widget of the whole window, which need not lie inside this screen. It is
// null when the screen has no root or nothing is focused; the pointer is borrowed.
static GtkWidget *
focus_widget (OxliBigPicture *self)
{
  GtkRoot *root = gtk_widget_get_root (GTK_WIDGET (self));
  return root != nullptr ? gtk_root_get_focus (root) : nullptr;
}

gboolean
_oxli_big_picture_detail_showing (OxliBigPicture *self)
{
  const char *name = gtk_stack_get_visible_child_name (self->content);
  return g_strcmp0 (name, "detail") == 0;
}

// In the detail view the answer is the game shown there, whichever button has the focus. Elsewhere
// it is the "rom" data on the focused widget, and null for a widget without it. The caller gets no
// reference.
OxliRom *
_oxli_big_picture_focused_rom (OxliBigPicture *self)
{
  if (_oxli_big_picture_detail_showing (self))
    return self->detail_rom;
  GtkWidget *focus = focus_widget (self);
  if (focus == nullptr)
    return nullptr;
  gpointer rom = g_object_get_data (G_OBJECT (focus), "rom");
  return rom != nullptr ? OXLI_ROM (rom) : nullptr;
}

// GTK entries hand the focus to a text widget inside them, so comparing with the entry alone would
// miss the usual case; the ancestor check covers it.
gboolean
_oxli_big_picture_focus_in_search (OxliBigPicture *self)
{
  GtkWidget *focus = focus_widget (self);
  return self->search_entry != nullptr && focus != nullptr
         && (focus == self->search_entry || gtk_widget_is_ancestor (focus, self->search_entry));
}

/* The modal toolkit */

GtkWidget *
oxli_big_picture_menu_new (const char *title, const char *subtitle)
{
  g_return_val_if_fail (title != nullptr, nullptr);
  GtkWidget *menu = gtk_box_new (GTK_ORIENTATION_VERTICAL, 6);
  gtk_widget_add_css_class (menu, "bp-menu");
  GtkWidget *label = gtk_label_new (title);
  gtk_widget_add_css_class (label, "bp-menu-title");
  gtk_label_set_wrap (GTK_LABEL (label), TRUE);
  gtk_label_set_xalign (GTK_LABEL (label), 0);
  // The title must stay the first child: present_modal takes a leading label as the name of the
  // dialog.
  gtk_box_append (GTK_BOX (menu), label);
  if (subtitle != nullptr)
    {
      GtkWidget *sub = gtk_label_new (subtitle);
      gtk_widget_add_css_class (sub, "dim-label");
      gtk_label_set_wrap (GTK_LABEL (sub), TRUE);
      gtk_label_set_xalign (GTK_LABEL (sub), 0);
      gtk_widget_set_margin_bottom (sub, 6);
      gtk_box_append (GTK_BOX (menu), sub);
    }
  return menu;
}

// Runs when the button lets go of its object data. For an entry that was not clicked this is where
// the caller's data is released.
static void
menu_item_free (gpointer data)
{
  auto *item = static_cast<MenuItem *> (data);
  if (item->destroy != nullptr)
    item->destroy (item->data);
  delete item;
}

static void
on_menu_item_clicked (GtkButton *button)
{
  auto *item = static_cast<MenuItem *> (g_object_get_data (G_OBJECT (button), "oxli-menu-item"));
  g_assert (item != nullptr);
  // Looked up before the modal closes, since the button loses its ancestors once it is removed
  // from the tree.
  GtkWidget *screen = gtk_widget_get_ancestor (GTK_WIDGET (button), OXLI_TYPE_BIG_PICTURE);
  OxliBpMenuFunc func = item->func;
  gpointer data = item->data;
  // From here the callback owns the data. Without this, menu_item_free would release it a second
  // time when the button goes.
  item->destroy = nullptr;
  /* Closing the modal destroys the button; the callback may open the
   * next one. */
  g_autoptr (GtkWidget) keep = GTK_WIDGET (g_object_ref (button));
  if (screen != nullptr)
    oxli_big_picture_close_modal (OXLI_BIG_PICTURE (screen));
  // Called after the close, not before: a modal opened by the callback would otherwise be closed
  // again straight away.
  if (func != nullptr)
    func (data);
}

void
oxli_big_picture_menu_add (GtkWidget *menu, const char *label, const char *icon_name,
                           gboolean current, OxliBpMenuFunc func, gpointer data,
                           GDestroyNotify destroy)
{
  g_return_if_fail (GTK_IS_BOX (menu));
  g_return_if_fail (label != nullptr);
  GtkWidget *box = gtk_box_new (GTK_ORIENTATION_HORIZONTAL, 12);
  if (icon_name != nullptr)
    gtk_box_append (GTK_BOX (box), gtk_image_new_from_icon_name (icon_name));
  GtkWidget *text = gtk_label_new (label);
  gtk_label_set_xalign (GTK_LABEL (text), 0);
  gtk_label_set_ellipsize (GTK_LABEL (text), PANGO_ELLIPSIZE_END);
  gtk_widget_set_hexpand (text, TRUE);
  gtk_box_append (GTK_BOX (box), text);
  // The check mark is for the eye; the checked state set further down tells a screen reader the
  // same.
  if (current)
    gtk_box_append (GTK_BOX (box), gtk_image_new_from_icon_name ("object-select-symbolic"));

  GtkWidget *button = gtk_button_new ();
  gtk_widget_add_css_class (button, "bp-menu-item");
  gtk_button_set_child (GTK_BUTTON (button), box);
  // Names the button by its text label alone, leaving the icons out. The null ends the list of
  // labels and the -1 the list of relations.
  gtk_accessible_update_relation (GTK_ACCESSIBLE (button), GTK_ACCESSIBLE_RELATION_LABELLED_BY,
                                  text, nullptr, -1);
  if (current)
    gtk_accessible_update_state (GTK_ACCESSIBLE (button), GTK_ACCESSIBLE_STATE_CHECKED,
                                 GTK_ACCESSIBLE_TRISTATE_TRUE, -1);
  g_object_set_data_full (G_OBJECT (button), "oxli-menu-item", new MenuItem{ func, data, destroy },
                          menu_item_free);
  g_signal_connect (button, "clicked", G_CALLBACK (on_menu_item_clicked), nullptr);
  gtk_box_append (GTK_BOX (menu), button);
}

// Returns the widget passed to present_modal, not the scrim or bin around it, and null when no
// modal is open. It relies on the bin being the scrim's first child.
GtkWidget *
_oxli_big_picture_get_presented (OxliBigPicture *self)
{
  if (self->modal == nullptr)
    return nullptr;
  GtkWidget *bin = gtk_widget_get_first_child (self->modal);
  return bin != nullptr ? adw_bin_get_child (ADW_BIN (bin)) : nullptr;
}

/* Tab and Shift+Tab walk round the modal: nothing under the scrim may get
 * the focus, or ACCEPT would activate a tile the user cannot see. */
static gboolean
on_modal_tab (GtkWidget *scrim, GVariant *args, gpointer)
{
  gboolean backward = FALSE;
  g_variant_get (args, "b", &backward);
  GtkDirectionType direction = backward ? GTK_DIR_TAB_BACKWARD : GTK_DIR_TAB_FORWARD;
  GtkWidget *bin = gtk_widget_get_first_child (scrim);
  if (!gtk_widget_child_focus (bin, direction))
    {
      /* Past the last (or first) widget: start again from the other end. */
      GtkRoot *root = gtk_widget_get_root (scrim);
      // With the focus cleared, the next call has no current position and enters the modal from
      // its first or last widget, depending on the direction.
      if (root != nullptr)
        gtk_root_set_focus (root, nullptr);
      gtk_widget_child_focus (bin, direction);
    }
  // The key counts as handled even if nothing took the focus, so GTK does not move it out of the
  // modal.
  return TRUE;
}

// Shows a widget centred over the screen, replacing an open modal. The tree is scaler, scrim, bin,
// widget; on_modal_tab, get_presented and close_modal each depend on part of that nesting.
void
oxli_big_picture_present_modal (OxliBigPicture *self, GtkWidget *widget)
{
  g_return_if_fail (OXLI_IS_BIG_PICTURE (self));
  g_return_if_fail (GTK_IS_WIDGET (widget));
  // Takes ownership of a new, floating widget at once, and holds it until the bin has its own
  // reference and this one is dropped.
  g_object_ref_sink (widget);
  oxli_big_picture_close_modal (self);

  // Read after the old modal has closed and given its focus back. When one menu follows another,
  // the place to return to is therefore the tile beneath both and not a button of the first menu.
  GtkWidget *focus = focus_widget (self);
  g_set_object (&self->modal_return, focus);

  /* A screen reader announces the modal as a dialog named by its title,
   * the first label of a menu or keyboard. */
  GtkWidget *scrim
      = GTK_WIDGET (g_object_new (GTK_TYPE_BOX, "orientation", GTK_ORIENTATION_VERTICAL,
                                  "accessible-role", GTK_ACCESSIBLE_ROLE_DIALOG, nullptr));
  gtk_widget_add_css_class (scrim, "bp-scrim");
  GtkWidget *bin = adw_bin_new ();
  gtk_widget_add_css_class (bin, "bp-modal");
  gtk_widget_set_halign (bin, GTK_ALIGN_CENTER);
  gtk_widget_set_valign (bin, GTK_ALIGN_CENTER);
  gtk_widget_set_vexpand (bin, TRUE);
  adw_bin_set_child (ADW_BIN (bin), widget);
  g_object_unref (widget);
  gtk_box_append (GTK_BOX (scrim), bin);
  gtk_accessible_update_property (GTK_ACCESSIBLE (scrim), GTK_ACCESSIBLE_PROPERTY_MODAL, TRUE, -1);
  GtkWidget *title = gtk_widget_get_first_child (widget);
  if (GTK_IS_LABEL (title))
    gtk_accessible_update_relation (GTK_ACCESSIBLE (scrim), GTK_ACCESSIBLE_RELATION_LABELLED_BY,
                                    title, nullptr, -1);

  GtkEventController *shortcuts = gtk_shortcut_controller_new ();
  // Capturing lets the scrim take Tab before the focused widget or the window's own focus handling
  // sees it.
  gtk_event_controller_set_propagation_phase (shortcuts, GTK_PHASE_CAPTURE);
  struct TabKey
  {
    guint keyval;
    GdkModifierType mods;
    gboolean backward;
  };
  // Shift+Tab can arrive as ISO_Left_Tab as well as Tab, depending on the keyboard layout, so both
  // are listed, along with the keypad's key.
  constexpr TabKey tab_keys[] = {
    { GDK_KEY_Tab, GdkModifierType (0), FALSE },    { GDK_KEY_KP_Tab, GdkModifierType (0), FALSE },
    { GDK_KEY_Tab, GDK_SHIFT_MASK, TRUE },          { GDK_KEY_KP_Tab, GDK_SHIFT_MASK, TRUE },
    { GDK_KEY_ISO_Left_Tab, GDK_SHIFT_MASK, TRUE },
  };
  for (const TabKey &key : tab_keys)
    gtk_shortcut_controller_add_shortcut (
        GTK_SHORTCUT_CONTROLLER (shortcuts),
        gtk_shortcut_new_with_arguments (gtk_keyval_trigger_new (key.keyval, key.mods),
                                         gtk_callback_action_new (on_modal_tab, nullptr, nullptr),
                                         "b", key.backward));
  gtk_widget_add_controller (scrim, shortcuts);

  // A borrowed pointer: the overlay keeps the scrim alive through its scaler, and close_modal
  // resets this field when it removes them.
  self->modal = scrim;
  GtkWidget *scaler = wrap (scrim);
  gtk_overlay_add_overlay (self->overlay, scaler);

  // An on-screen keyboard starts on its keys; other content starts on its first focusable widget.
  if (oxli_bp_keyboard_is (widget))
    oxli_bp_keyboard_focus_keys (widget);
  else
    gtk_widget_child_focus (bin, GTK_DIR_TAB_FORWARD);
  _oxli_big_picture_show_focus (self);
  _oxli_big_picture_update_hints (self);
}

// Does nothing when no modal is open, so callers need not check first.
void
oxli_big_picture_close_modal (OxliBigPicture *self)
{
  g_return_if_fail (OXLI_IS_BIG_PICTURE (self));
  if (self->modal == nullptr)
    return;
  // The overlay's child is the scaler that wrap put round the scrim, hence the parent. The scrim
  // may be gone after this call, so the field is cleared before anything else can look at it.
  gtk_overlay_remove_overlay (self->overlay, gtk_widget_get_parent (self->modal));
  self->modal = nullptr;
  g_autoptr (GtkWidget) back = g_steal_pointer (&self->modal_return);
  // The remembered widget is kept alive by its reference but may have left the tree while the
  // modal was open. In that case it can no longer take the focus and is just released.
  if (back != nullptr && gtk_widget_get_root (back) != nullptr)
    gtk_widget_grab_focus (back);
  _oxli_big_picture_update_hints (self);
}

/* Lifecycle */

static void
oxli_big_picture_dispose (GObject *object)
{
  OxliBigPicture *self = OXLI_BIG_PICTURE (object);
  // Dispose can run more than once, so each step here tolerates being repeated: cleared ids and
  // pointers are skipped, and the session stays set until finalize because settings_of needs it.
  g_cancellable_cancel (self->cancellable);
  g_clear_handle_id (&self->rebuild_id, g_source_remove);
  g_clear_handle_id (&self->visible_id, g_source_remove);
  g_clear_handle_id (&self->clock_id, g_source_remove);
  g_clear_handle_id (&self->hints_id, g_source_remove);
  if (self->gamepad != nullptr)
    {
      g_clear_signal_handler (&self->navigate_handler, self->gamepad);
      g_clear_signal_handler (&self->devices_handler, self->gamepad);
    }
  if (self->session != nullptr)
    {
      g_signal_handlers_disconnect_by_data (self->session, self);
      g_signal_handlers_disconnect_by_data (oxli_session_get_library (self->session), self);
      g_signal_handlers_disconnect_by_data (oxli_session_get_platforms (self->session), self);
      g_signal_handlers_disconnect_by_data (settings_of (self), self);
    }
  // Borrowed, so it is forgotten rather than unreferenced; the parent class takes the widgets
  // down.
  self->modal = nullptr;
  g_clear_object (&self->detail_return);
  g_clear_object (&self->modal_return);
  g_clear_object (&self->detail_rom);
  G_OBJECT_CLASS (oxli_big_picture_parent_class)->dispose (object);
}

static void
oxli_big_picture_finalize (GObject *object)
{
  OxliBigPicture *self = OXLI_BIG_PICTURE (object);
  g_clear_pointer (&self->search, g_free);
  _oxli_big_picture_clear_pages (self);
  g_clear_object (&self->session);
  g_clear_object (&self->controls);
  g_clear_object (&self->gamepad);
  g_clear_object (&self->cancellable);
  G_OBJECT_CLASS (oxli_big_picture_parent_class)->finalize (object);
}

static void
oxli_big_picture_class_init (OxliBigPictureClass *klass)
{
  GObjectClass *object_class = G_OBJECT_CLASS (klass);
  object_class->dispose = oxli_big_picture_dispose;
  object_class->finalize = oxli_big_picture_finalize;
  gtk_widget_class_set_css_name (GTK_WIDGET_CLASS (klass), "big-picture");
}

static void
oxli_big_picture_init (OxliBigPicture *self)
{
  // Exists from construction on, so work started at any time can be given it and is cancelled in
  // dispose.
  self->cancellable = g_cancellable_new ();
  self->tab = TAB_HOME;
  self->cover_scale = 1.0;
}

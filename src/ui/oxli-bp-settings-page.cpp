// Builds a page of setting rows from a static table and keeps each row in step with the value it
// shows. A click writes to GSettings or calls the session, and the resulting change signal redraws
// the row, so changes made elsewhere show up the same way. The interface size is the exception:
// its row holds a slider, which oxli_bp_settings_page_handle drives from gamepad actions. A Page
// record attached to the page widget is shared by the rows and handlers.
#define G_LOG_DOMAIN "oxli-big-picture"

#include "config.h"

#include "oxli-big-picture-private.h"
#include "oxli-bp-size-slider.h"
#include "oxli-theme.h"

#include <glib/gi18n.h>

#include <algorithm>
#include <array>
#include <span>

/* The Settings tab: every row is one focusable element that Accept
 * changes, so a gamepad alone can set everything that matters on a
 * television. */

namespace
{

constexpr const char *record_key = "bp-settings";
// The lowest size that Left can reach, in the same unit as the presets. The upper end is not
// fixed: it is asked of the big-picture screen at each use.
constexpr guint min_size = 75;
constexpr guint size_step = 5;
constexpr guint size_presets[] = { 100, 125, 150, 175, 200 };

enum RowKind
{
  ROW_SWITCH,
  ROW_STEPS,
  ROW_SIZE,
  ROW_THEME,
  ROW_SYNC_NOW,
};

// Describes one row. ROW_SWITCH needs a boolean key and ROW_STEPS an unsigned one, as the
// GSettings calls for them are typed; ROW_SYNC_NOW has no key. Title and subtitle are stored
// untranslated and translated when the row is built.
struct RowSpec
{
  RowKind kind;
  const char *key;
  const char *title;
  const char *subtitle;
  std::array<guint, 6> steps; /* a 0 after the first ends the list */
};

struct GroupSpec
{
  const char *title;
  std::array<RowSpec, 8> rows; /* ending at the first row without a title */
};

// Rows keep pointers into this table, so it has to live as long as the program. The second group
// fills all 8 places and ends with the array itself; a ninth row there needs a larger array in
// GroupSpec.
const GroupSpec groups[] = {
  { N_ ("Playing"),
    { {
        { ROW_SWITCH,
          "fullscreen-games",
          N_ ("Start Games Fullscreen"),
          N_ ("RetroArch and standalone emulators open fullscreen"),
          {} },
        { ROW_SWITCH,
          "minimize-while-playing",
          N_ ("Minimize While Playing"),
          N_ ("Move this window out of the way while a game runs"),
          {} },
        { ROW_SWITCH,
          "download-cores",
          N_ ("Download Missing RetroArch Cores"),
          N_ ("From the libretro buildbot, when RetroArch has no core for a game"),
          {} },
        { ROW_SWITCH,
          "retroarch-controls",
          N_ ("Use These Controls in RetroArch"),
          N_ ("The Controls tab’s buttons, for every core"),
          {} },
    } } },
  { N_ ("Big Picture"),
    { {
        { ROW_SIZE,
          "bp-scale",
          N_ ("Interface Size"),
          N_ ("Left and Right make everything smaller or bigger"),
          { 100, 125, 150, 175, 200 } },
        { ROW_SWITCH,
          "show-recommendations",
          N_ ("Recommended for You"),
          N_ ("A shelf on Home of games like the ones you play"),
          {} },
        { ROW_SWITCH,
          "bp-backdrop",
          N_ ("Game Art in the Background"),
          N_ ("The focused game’s art, blurred, behind everything"),
          {} },
        { ROW_SWITCH,
          "big-picture-on-start",
          N_ ("Open in Big Picture"),
          N_ ("Start here every time"),
          {} },
        { ROW_SWITCH,
          "intro-on-start",
          N_ ("Play the Intro"),
          N_ ("Shown while your library loads"),
          {} },
        { ROW_SWITCH,
          "intro-sound",
          N_ ("Intro Sound"),
          N_ ("For videos chosen in the desktop Preferences"),
          {} },
        { ROW_SWITCH,
          "reduce-motion",
          N_ ("Reduce Motion"),
          N_ ("No growing tiles or page fades"),
          {} },
        { ROW_THEME, "theme", N_ ("Theme"), N_ ("Colours for the whole app"), {} },
    } } },
  { N_ ("Sync"),
    { {
        { ROW_SYNC_NOW,
          nullptr,
          N_ ("Sync Now"),
          N_ ("Check the server for new saves and send yours"),
          {} },
        { ROW_SWITCH,
          "auto-sync",
          N_ ("Sync Automatically"),
          N_ ("When the app starts, around playing, and when saves change"),
          {} },
        { ROW_SWITCH,
          "sync-states",
          N_ ("Sync Save States"),
          N_ ("Also sync emulator save states"),
          {} },
        { ROW_SWITCH,
          "sync-controls",
          N_ ("Share Controller Buttons"),
          N_ ("Use the same buttons on all your computers"),
          {} },
        { ROW_STEPS,
          "sync-interval",
          N_ ("Check Every"),
          N_ ("Minutes between checks for saves from other devices"),
          { 0, 15, 30, 60, 120 } },
        { ROW_STEPS,
          "backups-kept",
          N_ ("Backups to Keep"),
          N_ ("Earlier copies kept of each save before it is replaced"),
          { 5, 10, 20, 50, 100 } },
        { ROW_SWITCH,
          "run-in-background",
          N_ ("Keep Syncing in the Background"),
          N_ ("Keep running after the window is closed"),
          {} },
    } } },
};

struct Page
{
  OxliBigPicture *big_picture; /* not a reference: the screen outlives its pages */
  OxliSession *session;
  OxliThemeManager *themes; /* may be NULL */
  GSettings *settings;
  GtkWidget *first;
  GtkWidget *size_row;
  GtkWidget *size_slider;
  // Frames left before the size row is scrolled into view; 0 means no tick callback is running.
  guint scroll_frames;
};

// Runs when the page widget is finalized. It gives back the references taken in
// oxli_bp_settings_page_new and leaves big_picture alone, as none was taken on it.
void
page_free (gpointer data)
{
  auto *page = static_cast<Page *> (data);
  g_clear_object (&page->session);
  g_clear_object (&page->themes);
  g_clear_object (&page->settings);
  g_free (page);
}

// What a theme menu item needs when chosen. The page is borrowed; the id is a copy of its own.
struct ThemeChoice
{
  Page *page;
  char *id;
};

void
theme_choice_free (gpointer data)
{
  auto *choice = static_cast<ThemeChoice *> (data);
  g_free (choice->id);
  g_free (choice);
}

// NULL for a NULL widget and for one that carries no page record, which the public functions use
// to ignore other widgets.
Page *
page_of (GtkWidget *widget)
{
  return widget != nullptr ? static_cast<Page *> (g_object_get_data (G_OBJECT (widget), record_key))
                           : nullptr;
}

std::span<const guint>
steps_of (const RowSpec *spec)
{
  // Counting starts at 1 so that a leading 0, the "Off" step, is kept. { 0, 15, 30, 60, 120 } is
  // padded with a 0 to six places and gives 5 steps.
  std::size_t n = 1;
  while (n < spec->steps.size () && spec->steps[n] != 0)
    n++;
  return { spec->steps.data (), n };
}

/* The name of the active theme, "System" for "system" and for an id no
 * listed theme has. */
char *
active_theme_name (Page *page)
{
  if (page->themes == nullptr)
    return g_strdup (_ ("System"));
  g_autofree char *active = oxli_theme_manager_get_active (page->themes);
  GListModel *themes = oxli_theme_manager_get_themes (page->themes);
  for (guint i = 0; i < g_list_model_get_n_items (themes); i++)
    {
      // The model hands out a new reference for each item, released at the end of each turn; the
      // name is copied before that.
      g_autoptr (OxliTheme) theme = OXLI_THEME (g_list_model_get_item (themes, i));
      if (g_strcmp0 (oxli_theme_get_id (theme), active) == 0)
        return g_strdup (oxli_theme_get_name (theme));
    }
  return g_strdup (_ ("System"));
}

// Recomputes the value label from the current state, so it can be run at any time. It needs the
// "page", "spec" and "value" data already on the row, which is why button_row sets them first. The
// "changed" style marks a switch that is on or a number other than 0.
void
refresh_row (GtkWidget *row)
{
  auto *page = static_cast<Page *> (g_object_get_data (G_OBJECT (row), "page"));
  auto *spec = static_cast<const RowSpec *> (g_object_get_data (G_OBJECT (row), "spec"));
  auto *value = GTK_LABEL (g_object_get_data (G_OBJECT (row), "value"));

  g_autofree char *text = nullptr;
  bool changed = false;
  switch (spec->kind)
    {
    case ROW_SWITCH:
      changed = g_settings_get_boolean (page->settings, spec->key);
      text = g_strdup (changed ? _ ("On") : _ ("Off"));
      break;
    case ROW_STEPS:
      {
        // 0 reads as "Off" and goes unmarked; 15 reads as "15" and is marked.
        guint current = g_settings_get_uint (page->settings, spec->key);
        changed = current != 0;
        text = current != 0 ? g_strdup_printf ("%u", current) : g_strdup (_ ("Off"));
        break;
      }
    case ROW_THEME:
      text = active_theme_name (page);
      break;
    case ROW_SYNC_NOW:
      text = g_strdup (oxli_session_get_syncing (page->session) ? _ ("Syncing…") : "");
      break;
    // The size row has no value label and is never connected to this function.
    case ROW_SIZE:
      g_assert_not_reached ();
    }

  gtk_label_set_text (value, text);
  // An empty text, as on the sync row when idle, hides the label so that it takes no room.
  gtk_widget_set_visible (GTK_WIDGET (value), *text != '\0');
  if (changed)
    gtk_widget_add_css_class (row, "changed");
  else
    gtk_widget_remove_css_class (row, "changed");
}

void
on_theme_chosen (gpointer data)
{
  auto *choice = static_cast<ThemeChoice *> (data);
  if (choice->page->themes != nullptr)
    oxli_theme_manager_set_active (choice->page->themes, choice->id);
  // The id has been used by now; nothing may touch the choice after this.
  theme_choice_free (choice);
}

void
add_theme_item (GtkWidget *menu, Page *page, const char *label, const char *id, bool current)
{
  auto *choice = g_new0 (ThemeChoice, 1);
  choice->page = page;
  // Copied because the caller's string can belong to a theme whose reference is dropped right
  // after the item is added.
  choice->id = g_strdup (id);
  oxli_big_picture_menu_add (menu, label, nullptr, current, on_theme_chosen, choice,
                             theme_choice_free);
}

// "System" comes first and is a fixed entry, not one from the manager's list. Without a theme
// manager it is the sole entry and shown as current.
void
open_theme_menu (Page *page)
{
  GtkWidget *menu = oxli_big_picture_menu_new (_ ("Theme"), nullptr);
  g_autofree char *active = page->themes != nullptr ? oxli_theme_manager_get_active (page->themes)
                                                    : g_strdup ("system");
  add_theme_item (menu, page, _ ("System"), "system", g_strcmp0 (active, "system") == 0);
  if (page->themes != nullptr)
    {
      GListModel *themes = oxli_theme_manager_get_themes (page->themes);
      for (guint i = 0; i < g_list_model_get_n_items (themes); i++)
        {
          g_autoptr (OxliTheme) theme = OXLI_THEME (g_list_model_get_item (themes, i));
          const char *id = oxli_theme_get_id (theme);
          add_theme_item (menu, page, oxli_theme_get_name (theme), id, g_strcmp0 (id, active) == 0);
        }
    }
  oxli_big_picture_present_modal (page->big_picture, menu);
}

// Changes the setting and leaves the label alone: the signal connected in button_row brings
// refresh_row in.
void
on_row_clicked (GtkButton *button)
{
  auto *page = static_cast<Page *> (g_object_get_data (G_OBJECT (button), "page"));
  auto *spec = static_cast<const RowSpec *> (g_object_get_data (G_OBJECT (button), "spec"));
  switch (spec->kind)
    {
    case ROW_SWITCH:
      g_settings_set_boolean (page->settings, spec->key,
                              !g_settings_get_boolean (page->settings, spec->key));
      break;
    case ROW_STEPS:
      {
        guint current = g_settings_get_uint (page->settings, spec->key);
        auto steps = steps_of (spec);
        // Takes the first step above the current value, or the first of all when there is none.
        // From 15 the interval goes to 30, from 120 back to 0, which is "Off"; a value outside the
        // list, such as 45, moves to 60.
        auto next = std::ranges::find_if (steps, [&] (guint step) { return step > current; });
        g_settings_set_uint (page->settings, spec->key, next != steps.end () ? *next : steps[0]);
        break;
      }
    case ROW_THEME:
      open_theme_menu (page);
      break;
    case ROW_SYNC_NOW:
      // Syncing needs a signed-in session; otherwise the click just shows a message. The
      // "Syncing…" text follows from the session's own notification, not from this click.
      if (oxli_session_get_state (page->session) == OXLI_SESSION_SIGNED_IN)
        oxli_session_sync (page->session, 0);
      else
        oxli_big_picture_toast (page->big_picture, _ ("Connect to your Oxli server to sync"));
      break;
    case ROW_SIZE:
      g_assert_not_reached ();
    }
}

/* Counts two frames down, so the row has its final place after a change
 * of size has laid the page out again. */
gboolean
scroll_tick (GtkWidget *, GdkFrameClock *, gpointer data)
{
  auto *page = static_cast<Page *> (data);
  // Starting at 2, the first tick leaves 1 and continues, the second reaches 0 and scrolls. Ending
  // at 0 is also what lets scroll_size_row_into_view add a callback the next time.
  if (--page->scroll_frames > 0)
    return G_SOURCE_CONTINUE;
  // The page may have been hidden while the frames went by; then there is nothing to scroll.
  if (gtk_widget_get_mapped (page->size_row))
    {
      GtkWidget *viewport = gtk_widget_get_ancestor (page->size_row, GTK_TYPE_VIEWPORT);
      if (viewport != nullptr)
        gtk_viewport_scroll_to (GTK_VIEWPORT (viewport), page->size_row, nullptr);
    }
  return G_SOURCE_REMOVE;
}

void
scroll_size_row_into_view (Page *page)
{
  // One callback at a time. Repeated calls just set the count back to 2, so a run of quick changes
  // scrolls once, after the last. Two callbacks sharing the unsigned counter would take it below
  // 0, where it wraps to a huge number and the ticking goes on.
  if (page->scroll_frames == 0)
    gtk_widget_add_tick_callback (page->size_slider, scroll_tick, page, nullptr);
  page->scroll_frames = 2;
}

GtkWidget *
text_column (const RowSpec &spec)
{
  GtkWidget *column = gtk_box_new (GTK_ORIENTATION_VERTICAL, 2);
  // Takes up the spare width, which pushes the value or slider to the far end of the row.
  gtk_widget_set_hexpand (column, TRUE);
  GtkWidget *title = gtk_label_new (_ (spec.title));
  gtk_label_set_xalign (GTK_LABEL (title), 0);
  gtk_box_append (GTK_BOX (column), title);
  GtkWidget *subtitle = gtk_label_new (_ (spec.subtitle));
  gtk_label_set_xalign (GTK_LABEL (subtitle), 0);
  gtk_label_set_wrap (GTK_LABEL (subtitle), TRUE);
  gtk_widget_add_css_class (subtitle, "bp-setting-subtitle");
  gtk_box_append (GTK_BOX (column), subtitle);
  return column;
}

// Builds the row with the slider in place of a button and a value label. It also records the row
// and slider in the page: scroll_tick and the gamepad handler work on those two pointers.
GtkWidget *
size_row (Page *page, const RowSpec &spec)
{
  GtkWidget *row = gtk_box_new (GTK_ORIENTATION_HORIZONTAL, 18);
  for (const char *name : { "bp-bind-row", "bp-setting-row", "bp-size-row" })
    gtk_widget_add_css_class (row, name);
  gtk_box_append (GTK_BOX (row), text_column (spec));

  GtkWidget *slider = oxli_bp_size_slider_new (page->settings);
  gtk_accessible_update_property (GTK_ACCESSIBLE (slider), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                  _ (spec.title), -1);
  // Read back by the "changed::bp-scale" handler below, whose user data is the slider and not the
  // page.
  g_object_set_data (G_OBJECT (slider), "page", page);
  g_object_set_data (G_OBJECT (slider), "spec", const_cast<RowSpec *> (&spec));
  gtk_box_append (GTK_BOX (row), slider);
  page->size_row = row;
  page->size_slider = slider;

  GtkEventController *focus = gtk_event_controller_focus_new ();
  // Moving the focus onto the slider scrolls the whole row into view, title included, not just the
  // slider.
  g_signal_connect_swapped (focus, "enter", G_CALLBACK (scroll_size_row_into_view), page);
  gtk_widget_add_controller (slider, focus);
  // The largest size can differ from one showing to the next, so the limit is fetched whenever the
  // slider is mapped.
  g_signal_connect (slider, "map", G_CALLBACK (+[] (GtkWidget *widget, Page *page) {
                      oxli_bp_size_slider_set_limit (
                          widget,
                          static_cast<int> (oxli_big_picture_get_max_size (page->big_picture)));
                    }),
                    page);
  // Tied to the slider's lifetime, because the settings object can outlive it. A new size moves
  // everything on the page, so the row is scrolled back into view, but only while it is on screen:
  // the key can change from elsewhere.
  g_signal_connect_object (page->settings, "changed::bp-scale",
                           G_CALLBACK (+[] (GSettings *, const char *, GtkWidget *slider) {
                             if (gtk_widget_get_mapped (slider))
                               scroll_size_row_into_view (static_cast<Page *> (
                                   g_object_get_data (G_OBJECT (slider), "page")));
                           }),
                           slider, G_CONNECT_DEFAULT);
  return row;
}

GtkWidget *
button_row (Page *page, const RowSpec &spec)
{
  GtkWidget *row = gtk_button_new ();
  gtk_widget_add_css_class (row, "bp-bind-row");
  gtk_widget_add_css_class (row, "bp-setting-row");
  GtkWidget *box = gtk_box_new (GTK_ORIENTATION_HORIZONTAL, 18);
  gtk_box_append (GTK_BOX (box), text_column (spec));
  GtkWidget *value = gtk_label_new (nullptr);
  gtk_widget_add_css_class (value, "bp-bind-value");
  gtk_widget_set_valign (value, GTK_ALIGN_CENTER);
  gtk_box_append (GTK_BOX (box), value);
  gtk_button_set_child (GTK_BUTTON (row), box);

  // The spec is stored by address, hence the table's static lifetime. The cast only satisfies the
  // gpointer parameter; readers take the spec back as const.
  g_object_set_data (G_OBJECT (row), "page", page);
  g_object_set_data (G_OBJECT (row), "spec", const_cast<RowSpec *> (&spec));
  g_object_set_data (G_OBJECT (row), "value", value);
  g_signal_connect (row, "clicked", G_CALLBACK (on_row_clicked), nullptr);

  // The sync row has no key to watch and follows the session instead. The other rows, the theme
  // one included, watch their settings key. The swapped connections pass the row as the first
  // argument, which is all refresh_row takes, and end with the row.
  if (spec.kind == ROW_SYNC_NOW)
    g_signal_connect_object (page->session, "notify::syncing", G_CALLBACK (refresh_row), row,
                             G_CONNECT_SWAPPED);
  else
    {
      g_autofree char *signal = g_strconcat ("changed::", spec.key, nullptr);
      g_signal_connect_object (page->settings, signal, G_CALLBACK (refresh_row), row,
                               G_CONNECT_SWAPPED);
    }
  // The signals report later changes only, so the first value is filled in by hand.
  refresh_row (row);
  return row;
}

} // namespace

// Needs a screen and a session; themes may be NULL. It loads the frame of the page from the UI
// resource, attaches the record, then adds a title and a box of rows for each group.
GtkWidget *
oxli_bp_settings_page_new (OxliBigPicture *screen, OxliSession *session, OxliThemeManager *themes)
{
  g_return_val_if_fail (OXLI_IS_BIG_PICTURE (screen), nullptr);
  g_return_val_if_fail (OXLI_IS_SESSION (session), nullptr);

  g_autoptr (GtkBuilder) builder = gtk_builder_new ();
  gtk_builder_set_translation_domain (builder, GETTEXT_PACKAGE);
  gtk_builder_add_from_resource (builder, RESOURCE_BASE_PATH "/oxli-bp-settings-page.ui", nullptr);
  auto object = [&] (const char *id) { return GTK_WIDGET (gtk_builder_get_object (builder, id)); };

  GtkWidget *widget = object ("page");
  auto *page = g_new0 (Page, 1);
  page->big_picture = screen;
  page->session = OXLI_SESSION (g_object_ref (session));
  page->themes = themes != nullptr ? OXLI_THEME_MANAGER (g_object_ref (themes)) : nullptr;
  // A reference of its own, so the settings stay valid for the rows as long as the page does.
  page->settings = G_SETTINGS (g_object_ref (oxli_session_get_settings (session)));
  // Attached before the rows are built, since they and their handlers keep the bare page pointer.
  g_object_set_data_full (G_OBJECT (widget), record_key, page, page_free);

  GtkWidget *list = object ("list");
  bool first_group = true;
  for (const GroupSpec &group : groups)
    {
      GtkWidget *title = gtk_label_new (_ (group.title));
      gtk_label_set_xalign (GTK_LABEL (title), 0);
      gtk_widget_add_css_class (title, "bp-shelf-title");
      // The gap separates groups, so the first title goes without one.
      gtk_widget_set_margin_top (title, first_group ? 0 : 18);
      gtk_box_append (GTK_BOX (list), title);
      first_group = false;

      GtkWidget *rows = gtk_box_new (GTK_ORIENTATION_VERTICAL, 2);
      gtk_widget_add_css_class (rows, "bp-bind-group");
      for (const RowSpec &spec : group.rows)
        {
          if (spec.title == nullptr)
            break;
          GtkWidget *row = spec.kind == ROW_SIZE ? size_row (page, spec) : button_row (page, spec);
          gtk_box_append (GTK_BOX (rows), row);
          // The topmost row is where oxli_bp_settings_page_focus puts the focus.
          if (page->first == nullptr)
            page->first = row;
        }
      gtk_box_append (GTK_BOX (list), rows);
    }
  // Added after the groups, so the note from the UI resource ends up below them.
  gtk_box_append (GTK_BOX (list), object ("note"));

  // The builder drops its reference on return, so this one keeps the page alive. It is a full
  // reference, not a floating one, and belongs to the caller.
  return GTK_WIDGET (g_object_ref (widget));
}

void
oxli_bp_settings_page_focus (GtkWidget *widget)
{
  Page *page = page_of (widget);
  if (page != nullptr && page->first != nullptr)
    gtk_widget_grab_focus (page->first);
}

// Acts only when the focus is on the slider or inside it, and then only on Left, Right and Accept.
// FALSE leaves the action to the caller, as for button rows, which are changed by a click.
gboolean
oxli_bp_settings_page_handle (GtkWidget *widget, OxliNavAction action)
{
  Page *page = page_of (widget);
  if (page == nullptr || page->size_slider == nullptr)
    return FALSE;
  GtkRoot *root = gtk_widget_get_root (page->size_slider);
  GtkWidget *focus = root != nullptr ? gtk_root_get_focus (root) : nullptr;
  if (focus == nullptr
      || (focus != page->size_slider && !gtk_widget_is_ancestor (focus, page->size_slider)))
    return FALSE;
  if (action != OXLI_NAV_RIGHT && action != OXLI_NAV_LEFT && action != OXLI_NAV_ACCEPT)
    return FALSE;

  guint most = oxli_big_picture_get_max_size (page->big_picture);
  oxli_bp_size_slider_set_limit (page->size_slider, static_cast<int> (most));
  // A stored size above the limit counts as the limit, so steps start from what fits. With 200
  // stored and a limit of 160, Left gives 155.
  guint current = std::min (g_settings_get_uint (page->settings, "bp-scale"), most);

  guint wanted = current;
  // Right stops at the limit: 160 with a limit of 162 gives 162.
  if (action == OXLI_NAV_RIGHT)
    wanted = std::min (current + size_step, most);
  else if (action == OXLI_NAV_LEFT)
    wanted = std::max (current, min_size + size_step) - size_step;
  else
    {
      /* A preset that does not fit starts the round again at 100; the
       * scaler then shows the largest size that fits. */
      auto next = std::ranges::find_if (size_presets, [&] (guint p) { return p > current; });
      // With a limit of 160, Accept goes from 100 to 125 and on to 150; the next preset, 175, is
      // over the limit, so it returns to 100.
      wanted = next != std::end (size_presets) && *next <= most ? *next : size_presets[0];
    }

  // Nothing is written when the size stays the same, yet the action is still claimed, so pressing
  // on at either end does not fall through to the caller.
  if (wanted != current)
    g_settings_set_uint (page->settings, "bp-scale", wanted);
  return TRUE;
}

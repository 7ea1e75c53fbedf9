/*
 * Shows one game in full and lets the user play, download, sync, collect and restore it. The page
 * keeps little truth of its own: the update functions read the session and the game again and set
 * the widgets from that, and signals and finished operations simply call them. Saves and states
 * are drawn from three sources, the server's listings, the session's last sync report and the
 * local files in that report, and are rebuilt whole each time. Asynchronous calls hold a reference
 * to the page, and their callbacks check that session is still set before they touch widgets, as
 * dispose clears it.
 */
#include "config.h"

#include <glib/gi18n.h>

#include <initializer_list>

#include "oxli-conflict-dialog.h"
#include "oxli-error.h"
#include "oxli-format.h"
#include "oxli-server-saves.h"
#include "oxli-game-card.h"
#include "oxli-game-page.h"
#include "oxli-rows.h"
#include "oxli-window.h"

// Pointers to template children are borrowed and go away with the template in dispose. The fields
// set in init exist from the start, while session and rom are filled in by oxli_game_page_new.
struct _OxliGamePage
{
  AdwNavigationPage parent_instance;

  /* Template children */
  GtkBox *hero;
  GtkMenuButton *more_button;
  GtkPicture *cover;
  GtkLabel *cover_placeholder;
  GtkLabel *platform_label;
  GtkLabel *title_label;
  GtkLabel *meta_label;
  GtkLabel *summary_label;
  GtkButton *play_button;
  AdwButtonContent *play_content;
  GtkButton *sync_button;
  GtkToggleButton *favorite_button;
  GtkMenuButton *collections_button;
  // TRUE while update_favorite moves the toggle itself, so that the toggled handler does not take
  // it for a click and send a request.
  gboolean updating_favorite;
  GtkRevealer *progress_revealer;
  GtkProgressBar *progress_bar;
  GtkLabel *progress_label;
  AdwComboRow *emulator_row;
  AdwActionRow *no_emulator_row;
  AdwActionRow *location_row;
  AdwPreferencesGroup *saves_group;
  GtkLabel *status_label;
  AdwPreferencesGroup *states_group;
  AdwPreferencesGroup *playing_group;

  /* Owned */
  OxliSession *session;
  OxliRom *rom;
  // In the same order as the entries of emulator_row, so a selected position is also an index
  // here.
  GPtrArray *emulators;
  AdwActionRow *cores_row;
  GtkMenuButton *cores_button;
  // The core that Play would fetch first; set only when no emulator was found, otherwise NULL.
  char *core_to_get;
  // The rows now in the group, noted so that the next fill can remove them. The array has no free
  // function and does not own them.
  GPtrArray *save_rows;
  GPtrArray *state_rows;
  // NULL until the first listing is settled, which is drawn as loading; an empty array means that
  // there is nothing to list.
  GPtrArray *server_saves;
  GPtrArray *server_states;
  // Lives as long as the page and serves listings, covers, thumbnails, restores and core
  // downloads.
  GCancellable *cancellable;
  // Set exactly while a play or install started by this page is running. It makes a press of the
  // play button a cancel, and it blocks a second start.
  GCancellable *install_cancellable;

  /* State */
  gboolean launching;
  // TRUE while load_emulators fills the row, so that its automatic selection is not stored as the
  // user's preference.
  gboolean filling_emulators;
};

G_DEFINE_FINAL_TYPE (OxliGamePage, oxli_game_page, ADW_TYPE_NAVIGATION_PAGE)

static void redraw_assets (OxliGamePage *self);
static void refresh_assets (OxliGamePage *self);

/* Messages */

/* The window the page is in, or the application's main window once the
 * page has left it, so failures of work that outlives the page still
 * reach the user. */
static OxliWindow *
main_window (OxliGamePage *self)
{
  GtkRoot *root = gtk_widget_get_root (GTK_WIDGET (self));
  if (root != nullptr && OXLI_IS_WINDOW (root))
    return OXLI_WINDOW (root);
  // The page sits in a window of another type. No message is better than one in a window the user
  // is not looking at.
  if (root != nullptr)
    return nullptr;
  GApplication *app = g_application_get_default ();
  if (app == nullptr || !GTK_IS_APPLICATION (app))
    return nullptr;
  // GTK lists the most recently focused window first, so that one is preferred.
  for (GList *l = gtk_application_get_windows (GTK_APPLICATION (app)); l != nullptr; l = l->next)
    if (OXLI_IS_WINDOW (l->data))
      return OXLI_WINDOW (l->data);
  return nullptr;
}

// Without a window to show it in, the message is dropped.
static void
toast (OxliGamePage *self, const char *message)
{
  OxliWindow *window = main_window (self);
  if (window != nullptr)
    oxli_window_toast (window, message);
}

static void
present_conflicts (OxliGamePage *self)
{
  // The page itself is the parent while it is in a window. A play can end after the page was left,
  // and the main window then takes its place; without one no dialog appears.
  GtkWidget *parent = GTK_WIDGET (self);
  if (gtk_widget_get_root (parent) == nullptr)
    {
      OxliWindow *window = main_window (self);
      if (window == nullptr)
        return;
      parent = GTK_WIDGET (window);
    }
  adw_dialog_present (
      ADW_DIALOG (oxli_conflict_dialog_new (self->session, oxli_rom_get_id (self->rom))), parent);
}

// Cancelling is the user's own doing, so callers use this to keep such errors out of the toasts.
static bool
is_cancelled (const GError *error)
{
  return g_error_matches (error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

/* Play button and install state */

static void
update_play_button (OxliGamePage *self)
{
  // Derives the button, progress, location row and menu actions afresh from the session, so it may
  // be called after any change. Needs session and rom, which is why callbacks test the session
  // first.
  gboolean playing = oxli_session_is_playing (self->session, self->rom);
  gboolean installing = oxli_session_is_installing (self->session, self->rom);
  const char *installed = oxli_session_get_installed (self->session, self->rom);
  // Play also works without an emulator when there is a core to fetch, so load_emulators must have
  // run before this gives the right answer.
  gboolean runnable
      = (self->emulators != nullptr && self->emulators->len > 0) || self->core_to_get != nullptr;

  const char *label = _ ("_Play");
  const char *icon = "media-playback-start-symbolic";
  gboolean sensitive = runnable;
  // The order matters: a running game wins over an install, and an install or launch wins over the
  // plain Play and download looks.
  if (playing)
    {
      label = _ ("Playing");
      sensitive = FALSE;
    }
  else if (installing || self->launching)
    {
      label = _ ("_Cancel");
      icon = "process-stop-symbolic";
      sensitive = installing || runnable ? TRUE : self->launching;
      /* Someone else's install (an earlier page, the big picture): there is
       * nothing here to cancel, and a press must not start a second one. */
      if (self->install_cancellable == nullptr)
        sensitive = FALSE;
    }
  else if (installed == nullptr)
    icon = "folder-download-symbolic";

  adw_button_content_set_label (self->play_content, label);
  adw_button_content_set_icon_name (self->play_content, icon);
  gtk_widget_set_sensitive (GTK_WIDGET (self->play_button), sensitive);
  // Stays NULL for a game that is ready to run, which removes a tooltip set earlier.
  const char *tooltip = nullptr;
  if (!runnable)
    tooltip = _ ("Install an emulator for this platform to play");
  else if (installed == nullptr)
    tooltip = _ ("Downloads the game, then plays it");
  gtk_widget_set_tooltip_text (GTK_WIDGET (self->play_button), tooltip);
  // The accent marks the button as the way to play, so it is taken away while the same button
  // means Cancel.
  if (installing || self->launching)
    gtk_widget_remove_css_class (GTK_WIDGET (self->play_button), "suggested-action");
  else
    gtk_widget_add_css_class (GTK_WIDGET (self->play_button), "suggested-action");
  gtk_revealer_set_reveal_child (self->progress_revealer, installing);

  gtk_widget_set_visible (GTK_WIDGET (self->location_row), installed != nullptr);
  if (installed != nullptr)
    {
      g_autofree char *shown = oxli_tilde_path (installed);
      adw_action_row_set_subtitle (self->location_row, shown);
    }

  // Disabling the actions greys out their menu entries too. A game cannot be removed while it is
  // running or being installed.
  gtk_widget_action_set_enabled (GTK_WIDGET (self), "game.install",
                                 installed == nullptr && !installing);
  gtk_widget_action_set_enabled (GTK_WIDGET (self), "game.uninstall",
                                 installed != nullptr && !playing && !installing);
}

// Compares ids, so another object that stands for the same game also matches. Used for the
// installed, started and exited signals.
static void
on_installed_changed (OxliGamePage *self, OxliRom *rom)
{
  if (oxli_rom_get_id (rom) == oxli_rom_get_id (self->rom))
    update_play_button (self);
}

// Takes over the page reference given to oxli_session_play_async. A sync conflict opens the dialog
// that can settle it, since a message alone would leave the user stuck; other failures become a
// toast.
static void
play_cb (GObject *source, GAsyncResult *result, gpointer user_data)
{
  g_autoptr (OxliGamePage) self = OXLI_GAME_PAGE (user_data);
  g_autoptr (GError) error = nullptr;
  // Both have to be reset before update_play_button below, or the button would stay on Cancel.
  self->launching = FALSE;
  g_clear_object (&self->install_cancellable);
  if (!oxli_session_play_finish (OXLI_SESSION (source), result, &error) && !is_cancelled (error))
    {
      if (g_error_matches (error, OXLI_ERROR, OXLI_ERROR_CONFLICT))
        present_conflicts (self);
      else
        toast (self, error->message);
    }
  if (self->session != nullptr)
    update_play_button (self);
}

// Returns a borrowed emulator. With nothing selected the row reports GTK_INVALID_LIST_POSITION,
// which is larger than any index and so ends as NULL as well.
static OxliEmulator *
selected_emulator (OxliGamePage *self)
{
  guint i = adw_combo_row_get_selected (self->emulator_row);
  if (self->emulators == nullptr || i >= self->emulators->len)
    return nullptr;
  return static_cast<OxliEmulator *> (self->emulators->pdata[i]);
}

static void
on_play_clicked (OxliGamePage *self)
{
  // The button doubles as Cancel. The cancellable is only triggered here; play_cb or install_cb
  // clears it when the operation really ends, so pressing again meanwhile merely cancels again.
  if (self->install_cancellable != nullptr)
    {
      g_cancellable_cancel (self->install_cancellable);
      return;
    }
  // An install that something else started: this page has no cancellable for it and must not start
  // a second one.
  if (oxli_session_is_installing (self->session, self->rom))
    return;
  // The flag and the cancellable are set before the button is updated below, because together they
  // turn it into a working Cancel.
  self->launching = TRUE;
  self->install_cancellable = g_cancellable_new ();
  gtk_progress_bar_set_fraction (self->progress_bar, 0);
  gtk_label_set_text (self->progress_label, _ ("Starting download…"));
  oxli_session_play_async (self->session, self->rom, selected_emulator (self),
                           self->install_cancellable, play_cb, g_object_ref (self));
  update_play_button (self);
}

// The counterpart of play_cb for a download without a launch; launching was not set, so there is
// nothing more to reset than the cancellable.
static void
install_cb (GObject *source, GAsyncResult *result, gpointer user_data)
{
  g_autoptr (OxliGamePage) self = OXLI_GAME_PAGE (user_data);
  g_autoptr (GError) error = nullptr;
  g_clear_object (&self->install_cancellable);
  if (!oxli_session_install_finish (OXLI_SESSION (source), result, &error) && !is_cancelled (error))
    toast (self, error->message);
  if (self->session != nullptr)
    update_play_button (self);
}

static void
install_activated (GtkWidget *widget, const char *, GVariant *)
{
  OxliGamePage *self = OXLI_GAME_PAGE (widget);
  // One operation at a time: a running play of this page holds the same field.
  if (self->install_cancellable != nullptr)
    return;
  // Sharing the field with Play is what lets the play button cancel this download.
  self->install_cancellable = g_cancellable_new ();
  oxli_session_install_async (self->session, self->rom, self->install_cancellable, install_cb,
                              g_object_ref (self));
  update_play_button (self);
}

// Follows any install of this game, including one started outside this page, so it opens the
// progress area itself instead of relying on the click.
static void
on_install_progress (OxliGamePage *self, OxliRom *rom, guint stage, double fraction)
{
  if (oxli_rom_get_id (rom) != oxli_rom_get_id (self->rom))
    return;
  gtk_revealer_set_reveal_child (self->progress_revealer, TRUE);
  // The bar gets 0 for a negative fraction, while the text below is given the value as it came.
  gtk_progress_bar_set_fraction (self->progress_bar, MAX (fraction, 0.0));
  g_autofree char *text
      = oxli_session_describe_install (rom, static_cast<OxliInstallStage> (stage), fraction);
  gtk_label_set_text (self->progress_label, text);
}

/* Emulators and cores */

static void
load_emulators (OxliGamePage *self)
{
  // Looks up the emulators again and fills the rows that depend on them. The array is made
  // non-NULL even when nothing is found, because the code below reads its length.
  g_clear_pointer (&self->emulators, g_ptr_array_unref);
  self->emulators = oxli_session_find_emulators (self->session, self->rom);
  if (self->emulators == nullptr)
    self->emulators = g_ptr_array_new ();
  g_autoptr (OxliEmulator) preferred = oxli_session_preferred_emulator (self->session, self->rom);
  g_clear_pointer (&self->core_to_get, g_free);
  // A download is considered only when nothing installed can run the game.
  if (self->emulators->len == 0)
    self->core_to_get = oxli_session_get_downloadable_core (self->session, self->rom);

  g_autoptr (GtkStringList) names = gtk_string_list_new (nullptr);
  // The first entry stays selected when there is no preference, or when the preferred emulator is
  // no longer found.
  guint selected = 0;
  for (guint i = 0; i < self->emulators->len; i++)
    {
      auto *emulator = static_cast<OxliEmulator *> (self->emulators->pdata[i]);
      g_autofree char *item = g_strdup_printf ("%s — %s", emulator->name,
                                               emulator->detail != nullptr ? emulator->detail : "");
      gtk_string_list_append (names, item);
      if (preferred != nullptr && g_strcmp0 (emulator->id, preferred->id) == 0)
        selected = i;
    }
  // Changing the model and the selection both notify on_emulator_selected. Without the flag,
  // opening the page would save a preference the user did not choose.
  self->filling_emulators = TRUE;
  adw_combo_row_set_model (self->emulator_row, G_LIST_MODEL (names));
  adw_combo_row_set_selected (self->emulator_row, selected);
  self->filling_emulators = FALSE;

  g_autoptr (GPtrArray) missing = oxli_session_get_missing_cores (self->session, self->rom);
  g_autoptr (GMenu) menu = g_menu_new ();
  // Each menu entry shows the target's name but passes its core as the string that game.get-core
  // expects.
  for (guint i = 0; missing != nullptr && i < missing->len; i++)
    {
      auto *target = static_cast<OxliCoreTarget *> (missing->pdata[i]);
      g_autoptr (GMenuItem) item = g_menu_item_new (target->name, nullptr);
      g_menu_item_set_action_and_target_value (item, "game.get-core",
                                               g_variant_new_string (target->core));
      g_menu_append_item (menu, item);
    }
  gtk_menu_button_set_menu_model (self->cores_button, G_MENU_MODEL (menu));
  gtk_widget_set_visible (GTK_WIDGET (self->cores_row), missing != nullptr && missing->len > 0);

  // One of the two rows is shown: the choice of emulators, or the explanation why there is none.
  gboolean found = self->emulators->len > 0;
  gtk_widget_set_visible (GTK_WIDGET (self->emulator_row), found);
  gtk_widget_set_visible (GTK_WIDGET (self->no_emulator_row), !found);
  const char *platform = oxli_rom_get_platform_name (self->rom);
  g_autofree char *subtitle = nullptr;
  // From the most to the least helpful advice: a core Play can fetch, an emulator the user can
  // install, and last a platform without a known emulator. The text is set even when its row is
  // hidden.
  if (self->core_to_get != nullptr)
    subtitle = g_strdup_printf (_ ("RetroArch has no %s core. Play downloads %s for it first."),
                                platform, self->core_to_get);
  else if (oxli_platform_is_playable (oxli_rom_get_platform_slug (self->rom)))
    subtitle = g_strdup_printf (
        _ ("Install RetroArch with a %s core, or a standalone emulator, then come back."),
        platform);
  else
    subtitle = g_strdup_printf (
        _ ("This app doesn’t know an emulator for %s yet. Your saves still sync."), platform);
  adw_action_row_set_subtitle (self->no_emulator_row, subtitle);
}

// Stores the choice as the preference for this game; selections made by load_emulators are
// skipped.
static void
on_emulator_selected (OxliGamePage *self)
{
  if (self->filling_emulators)
    return;
  OxliEmulator *emulator = selected_emulator (self);
  if (emulator != nullptr)
    oxli_session_set_preferred_emulator (self->session, self->rom, emulator);
}

// A core name means that its download is under way, and NULL means that it has ended.
static void
on_core_installing (OxliGamePage *self, OxliRom *rom, const char *core)
{
  if (oxli_rom_get_id (rom) != oxli_rom_get_id (self->rom))
    return;
  if (core != nullptr)
    {
      gtk_revealer_set_reveal_child (self->progress_revealer, TRUE);
      // There is no fraction to show here, so the bar just moves one step.
      gtk_progress_bar_pulse (self->progress_bar);
      g_autofree char *text = g_strdup_printf (_ ("Getting the %s core for RetroArch…"), core);
      gtk_label_set_text (self->progress_label, text);
      return;
    }
  gtk_revealer_set_reveal_child (self->progress_revealer, FALSE);
  // The emulators come first, since the play button's state depends on the list and on
  // core_to_get.
  load_emulators (self);
  update_play_button (self);
}

// Reports only a failure. The new core reaches the rows through the core-installing signal.
static void
get_core_cb (GObject *source, GAsyncResult *result, gpointer user_data)
{
  g_autoptr (OxliGamePage) self = OXLI_GAME_PAGE (user_data);
  g_autoptr (GError) error = nullptr;
  if (!oxli_session_get_core_finish (OXLI_SESSION (source), result, &error)
      && !is_cancelled (error))
    toast (self, error->message);
}

static void
get_core_activated (GtkWidget *widget, const char *, GVariant *parameter)
{
  OxliGamePage *self = OXLI_GAME_PAGE (widget);
  // Uses the page's cancellable rather than install_cancellable, so the play button neither turns
  // into Cancel for a core download nor stops it.
  oxli_session_get_core_async (self->session, self->rom, g_variant_get_string (parameter, nullptr),
                               self->cancellable, get_core_cb, g_object_ref (self));
}

/* Sync line, favourite and collections */

static void
update_status (OxliGamePage *self)
{
  // A status without wording leaves the line empty. The button is off during any sync of the
  // session, not just one of this game.
  const char *text
      = oxli_sync_status_describe (oxli_rom_get_sync_status (self->rom), nullptr, nullptr);
  gtk_label_set_text (self->status_label, text != nullptr ? text : "");
  gtk_widget_set_sensitive (GTK_WIDGET (self->sync_button),
                            !oxli_session_get_syncing (self->session));
}

// Passes the id, so that the sync is for this game.
static void
on_sync_clicked (OxliGamePage *self)
{
  oxli_session_sync (self->session, oxli_rom_get_id (self->rom));
}

// Sets the toggle, icon and label from what the session holds, so they cannot drift apart. The
// flag around them keeps the change from being sent back as a request.
static void
update_favorite (OxliGamePage *self)
{
  gboolean favorite = oxli_session_is_favorite (self->session, self->rom);
  self->updating_favorite = TRUE;
  gtk_toggle_button_set_active (self->favorite_button, favorite);
  gtk_button_set_icon_name (GTK_BUTTON (self->favorite_button),
                            favorite ? "starred-symbolic" : "non-starred-symbolic");
  const char *tip = favorite ? _ ("Remove From Favourites") : _ ("Add to Favourites");
  gtk_widget_set_tooltip_text (GTK_WIDGET (self->favorite_button), tip);
  gtk_accessible_update_property (GTK_ACCESSIBLE (self->favorite_button),
                                  GTK_ACCESSIBLE_PROPERTY_LABEL, tip, -1);
  self->updating_favorite = FALSE;
}

// Ends both favourite and collection changes. The star is read again from the session even after a
// failure, because the click had already flipped the button.
static void
on_collection_done (GObject *source, GAsyncResult *result, gpointer user_data)
{
  g_autoptr (OxliGamePage) self = OXLI_GAME_PAGE (user_data);
  g_autoptr (GError) error = nullptr;
  if (!oxli_session_collection_op_finish (OXLI_SESSION (source), result, &error))
    toast (self, error->message);
  if (self->session != nullptr)
    update_favorite (self);
}

static void
on_favorite_toggled (OxliGamePage *self)
{
  if (self->updating_favorite)
    return;
  // The button has switched before this runs, so its new state is the wanted value.
  oxli_session_set_favorite_async (self->session, self->rom,
                                   gtk_toggle_button_get_active (self->favorite_button), nullptr,
                                   on_collection_done, g_object_ref (self));
}

// The check button carries its collection as object data, and its new state says whether to add or
// to remove the game.
static void
on_collection_check (GtkCheckButton *check, OxliGamePage *self)
{
  auto *collection = OXLI_COLLECTION (g_object_get_data (G_OBJECT (check), "collection"));
  oxli_session_set_in_collection_async (self->session, collection, self->rom,
                                        gtk_check_button_get_active (check), nullptr,
                                        on_collection_done, g_object_ref (self));
}

// Second half of making a collection: once it exists, this game is added to it, and
// on_collection_done ends that request.
static void
create_collection_cb (GObject *source, GAsyncResult *result, gpointer user_data)
{
  g_autoptr (OxliGamePage) self = OXLI_GAME_PAGE (user_data);
  g_autoptr (GError) error = nullptr;
  g_autoptr (OxliCollection) collection
      = oxli_session_save_collection_finish (OXLI_SESSION (source), result, &error);
  if (collection == nullptr)
    {
      if (error != nullptr)
        toast (self, error->message);
      return;
    }
  if (self->session != nullptr)
    oxli_session_set_in_collection_async (self->session, collection, self->rom, TRUE, nullptr,
                                          on_collection_done, g_object_ref (self));
}

static void
on_new_collection (GtkEntry *entry, OxliGamePage *self)
{
  // Spaces around the name are cut off, so "  RPG " becomes "RPG" and a name of spaces alone is
  // ignored.
  g_autofree char *name = g_strstrip (g_strdup (gtk_editable_get_text (GTK_EDITABLE (entry))));
  if (*name == '\0')
    return;
  // Closing the popover first also lets on_collections_changed rebuild it, which it does not do
  // while it is open.
  gtk_menu_button_popdown (self->collections_button);
  oxli_session_create_collection_async (self->session, name, FALSE, nullptr, create_collection_cb,
                                        g_object_ref (self));
}

static void
fill_collections_popover (OxliGamePage *self)
{
  // Builds the whole popover anew, which replaces the earlier one, its checks and any text in the
  // entry.
  GtkWidget *box = gtk_box_new (GTK_ORIENTATION_VERTICAL, 6);
  gtk_widget_set_size_request (box, 240, -1);
  GtkWidget *heading = gtk_label_new (_ ("Collections"));
  gtk_label_set_xalign (GTK_LABEL (heading), 0);
  gtk_widget_add_css_class (heading, "heading");
  gtk_box_append (GTK_BOX (box), heading);

  GListModel *collections = oxli_session_get_collections (self->session);
  OxliCollection *favorites = oxli_session_get_favorites (self->session);
  guint shown = 0;
  for (guint i = 0; collections != nullptr && i < g_list_model_get_n_items (collections); i++)
    {
      g_autoptr (OxliCollection) collection
          = OXLI_COLLECTION (g_list_model_get_item (collections, i));
      // Favourites have their own star button, and a collection the user may not edit would offer
      // a check that cannot work.
      if (collection == favorites || oxli_collection_is_favorite (collection)
          || !oxli_session_can_edit_collection (self->session, collection))
        continue;
      GtkWidget *check = gtk_check_button_new_with_label (oxli_collection_get_name (collection));
      // Set before the handler is connected below, or filling the list would send a request for
      // each collection that already has this game.
      gtk_check_button_set_active (
          GTK_CHECK_BUTTON (check),
          oxli_collection_contains (collection, oxli_rom_get_id (self->rom)));
      // The button keeps its own reference, so the collection stays valid even if the session's
      // list changes.
      g_object_set_data_full (G_OBJECT (check), "collection", g_object_ref (collection),
                              g_object_unref);
      g_signal_connect_object (check, "toggled", G_CALLBACK (on_collection_check), self,
                               G_CONNECT_DEFAULT);
      gtk_box_append (GTK_BOX (box), check);
      shown++;
    }
  // Counts the rows made, not the collections, so a user with nothing but favourites sees this
  // text too.
  if (shown == 0)
    {
      GtkWidget *none = gtk_label_new (_ ("No collections yet"));
      gtk_label_set_xalign (GTK_LABEL (none), 0);
      gtk_widget_add_css_class (none, "dim-label");
      gtk_box_append (GTK_BOX (box), none);
    }
  GtkWidget *entry = gtk_entry_new ();
  gtk_entry_set_placeholder_text (GTK_ENTRY (entry), _ ("New collection…"));
  gtk_widget_set_margin_top (entry, 6);
  g_signal_connect_object (entry, "activate", G_CALLBACK (on_new_collection), self,
                           G_CONNECT_DEFAULT);
  gtk_box_append (GTK_BOX (box), entry);

  GtkWidget *popover = gtk_popover_new ();
  gtk_popover_set_child (GTK_POPOVER (popover), box);
  gtk_menu_button_set_popover (self->collections_button, popover);
}

static void
on_collections_changed (OxliGamePage *self)
{
  update_favorite (self);
  GtkPopover *popover = gtk_menu_button_get_popover (self->collections_button);
  // An open popover is left alone, since replacing it would close it under the user's hands and
  // lose a half-typed name.
  if (popover == nullptr || !gtk_widget_get_visible (GTK_WIDGET (popover)))
    fill_collections_popover (self);
}

/* Other actions */

static void
on_open_folder (OxliGamePage *self)
{
  const char *installed = oxli_session_get_installed (self->session, self->rom);
  if (installed == nullptr)
    return;
  g_autoptr (GFile) file = g_file_new_for_path (installed);
  // Opens the folder that holds the game, or the path itself when it has no parent.
  g_autoptr (GFile) folder = g_file_get_parent (file);
  g_autoptr (GtkFileLauncher) launcher = gtk_file_launcher_new (folder != nullptr ? folder : file);
  GtkRoot *root = gtk_widget_get_root (GTK_WIDGET (self));
  gtk_file_launcher_launch (launcher, GTK_IS_WINDOW (root) ? GTK_WINDOW (root) : nullptr, nullptr,
                            nullptr, nullptr);
}

static void
open_web_activated (GtkWidget *widget, const char *, GVariant *)
{
  OxliGamePage *self = OXLI_GAME_PAGE (widget);
  const char *server = oxli_session_get_server_url (self->session);
  if (server == nullptr)
    return;
  /* The address may end in "/" already. */
  g_autofree char *base = g_strdup (server);
  // The path below brings its own slash. A base that ends in two loses both, so exactly one stands
  // before "rom".
  for (size_t n = strlen (base); n > 0 && base[n - 1] == '/'; n--)
    base[n - 1] = '\0';
  g_autofree char *uri
      = g_strdup_printf ("%s/rom/%" G_GINT64_FORMAT, base, oxli_rom_get_id (self->rom));
  g_autoptr (GtkUriLauncher) launcher = gtk_uri_launcher_new (uri);
  GtkRoot *root = gtk_widget_get_root (GTK_WIDGET (self));
  gtk_uri_launcher_launch (launcher, GTK_IS_WINDOW (root) ? GTK_WINDOW (root) : nullptr, nullptr,
                           nullptr, nullptr);
}

// Answers the dialog made in uninstall_activated; any response but "remove" leaves the download in
// place.
static void
on_uninstall_response (AdwAlertDialog *, const char *response, OxliGamePage *self)
{
  if (g_strcmp0 (response, "remove") != 0)
    return;
  g_autoptr (GError) error = nullptr;
  if (oxli_session_uninstall (self->session, self->rom, &error))
    toast (self, _ ("Download moved to the trash. Your saves are untouched."));
  else
    toast (self, error->message);
  // The call above has already ended, so the button, location and menu can follow at once,
  // whichever way it went.
  update_play_button (self);
}

static void
uninstall_activated (GtkWidget *widget, const char *, GVariant *)
{
  OxliGamePage *self = OXLI_GAME_PAGE (widget);
  g_autofree char *body = g_strdup_printf (
      _ ("%s moves to the trash. Your saves and states stay on this computer and on the server, "
         "and you can download the game again any time."),
      oxli_rom_get_name (self->rom));
  AdwDialog *dialog = adw_alert_dialog_new (_ ("Remove Download?"), body);
  adw_alert_dialog_add_responses (ADW_ALERT_DIALOG (dialog), "cancel", _ ("_Cancel"), "remove",
                                  _ ("_Remove"), nullptr);
  adw_alert_dialog_set_response_appearance (ADW_ALERT_DIALOG (dialog), "remove",
                                            ADW_RESPONSE_DESTRUCTIVE);
  // Closing the dialog without choosing counts as cancel, so a download goes only after an
  // explicit press.
  adw_alert_dialog_set_close_response (ADW_ALERT_DIALOG (dialog), "cancel");
  g_signal_connect_object (dialog, "response", G_CALLBACK (on_uninstall_response), self,
                           G_CONNECT_DEFAULT);
  adw_dialog_present (dialog, GTK_WIDGET (self));
}

/* Saves and states */

namespace
{

// Carries the kind to assets_cb, since one callback serves both listings and the result itself
// does not say which it is.
struct AssetLoad
{
  OxliGamePage *self; /* a reference */
  OxliAssetKind kind;
};

/* Matching a version to a file here: a version without a slot is the
 * "autosave" one, the same rule whichever side is asked. */
const char *
version_slot (OxliAsset *asset)
{
  const char *slot = oxli_asset_get_slot (asset);
  return slot != nullptr ? slot : "autosave";
}

// Ignores case, as hex digits may come in either. NULL counts as empty, so two missing hashes
// compare equal; callers for whom a missing hash means unknown have to test for that first.
bool
hashes_equal (const char *a, const char *b)
{
  return g_ascii_strcasecmp (a != nullptr ? a : "", b != nullptr ? b : "") == 0;
}

// Compares the two sides in one icon: no local file means server only, no server hash means this
// computer only, and with both the hashes decide. Files without a server version are passed with a
// NULL hash for that reason.
GtkWidget *
status_suffix (OxliLocalFile *local, const char *server_hash)
{
  const char *icon = "folder-download-symbolic";
  const char *text = _ ("Only on the server");
  const char *style = "dim-label";
  if (local != nullptr && server_hash != nullptr)
    {
      if (g_ascii_strcasecmp (local->hash != nullptr ? local->hash : "", server_hash) == 0)
        {
          icon = "object-select-symbolic";
          text = _ ("Same here and on the server");
          style = "success";
        }
      else
        {
          icon = "emblem-synchronizing-symbolic";
          text = _ ("Different from the server");
        }
    }
  else if (local != nullptr)
    {
      icon = "folder-upload-symbolic";
      text = _ ("Only on this computer");
    }
  GtkWidget *image = gtk_image_new_from_icon_name (icon);
  gtk_widget_set_tooltip_text (image, text);
  gtk_widget_add_css_class (image, style);
  // The icon stands alone, so its meaning is also given as a label.
  gtk_accessible_update_property (GTK_ACCESSIBLE (image), GTK_ACCESSIBLE_PROPERTY_LABEL, text, -1);
  return image;
}

/* Thumbnails of local screenshots are decoded off the main loop at the
 * size shown, and dropped when their row has gone meanwhile. */
void
decode_thumbnail (GTask *task, gpointer, gpointer task_data, GCancellable *)
{
  // Runs in a worker thread, so it works on the path alone and leaves the widgets to
  // thumbnail_decoded.
  auto *path = static_cast<const char *> (task_data);
  GError *error = nullptr;
  // Twice the 64 by 48 shown, which keeps the image sharp on a screen with a scale of 2. The
  // aspect ratio is kept: a 256 by 224 screenshot is limited by its height and becomes about 110
  // by 96.
  GdkPixbuf *pixbuf = gdk_pixbuf_new_from_file_at_scale (path, 128, 96, TRUE, &error);
  if (pixbuf == nullptr)
    g_task_return_error (task, error);
  else
    g_task_return_pointer (task, pixbuf, g_object_unref);
}

void
thumbnail_decoded (GObject *, GAsyncResult *result, gpointer user_data)
{
  auto *ref = static_cast<GWeakRef *> (user_data);
  // The strong reference is taken before the weak one is cleared, so the picture cannot vanish
  // during the rest of the function. It is NULL when the row was destroyed in the meantime.
  g_autoptr (GtkPicture) picture = GTK_PICTURE (g_weak_ref_get (ref));
  g_weak_ref_clear (ref);
  g_free (ref);
  // The error is not asked for: a screenshot that cannot be decoded leaves the thumbnail empty.
  g_autoptr (GdkPixbuf) pixbuf
      = static_cast<GdkPixbuf *> (g_task_propagate_pointer (G_TASK (result), nullptr));
  if (picture == nullptr || pixbuf == nullptr
      || gtk_widget_get_parent (GTK_WIDGET (picture)) == nullptr)
    return;
  int width = gdk_pixbuf_get_width (pixbuf);
  int height = gdk_pixbuf_get_height (pixbuf);
  gboolean alpha = gdk_pixbuf_get_has_alpha (pixbuf);
  g_autoptr (GBytes) bytes = gdk_pixbuf_read_pixel_bytes (pixbuf);
  // Rows of a pixbuf may be padded, for example 3 RGB pixels take 9 bytes but may occupy 12, so
  // the row stride is passed instead of being worked out from the width.
  g_autoptr (GdkTexture) texture
      = gdk_memory_texture_new (width, height, alpha ? GDK_MEMORY_R8G8B8A8 : GDK_MEMORY_R8G8B8,
                                bytes, gdk_pixbuf_get_rowstride (pixbuf));
  gtk_picture_set_paintable (picture, GDK_PAINTABLE (texture));
}

// Holds a strong reference to the picture, which may therefore outlive its row until the load
// ends. A failed load leaves the picture empty.
void
cover_loaded (GObject *source, GAsyncResult *result, gpointer user_data)
{
  g_autoptr (GtkPicture) picture = GTK_PICTURE (user_data);
  g_autoptr (GdkTexture) texture
      = oxli_cover_cache_load_finish (OXLI_COVER_CACHE (source), result, nullptr);
  if (texture != nullptr)
    gtk_picture_set_paintable (picture, GDK_PAINTABLE (texture));
}

} // namespace

static GtkWidget *
thumbnail (OxliGamePage *self, const char *server_path, const char *local_path)
{
  GtkWidget *picture = gtk_picture_new ();
  gtk_widget_set_size_request (picture, 64, 48);
  gtk_picture_set_content_fit (GTK_PICTURE (picture), GTK_CONTENT_FIT_COVER);
  gtk_widget_set_valign (picture, GTK_ALIGN_CENTER);
  gtk_widget_set_overflow (picture, GTK_OVERFLOW_HIDDEN);
  gtk_widget_add_css_class (picture, "state-thumbnail");
  // A local screenshot is preferred, as it needs no request. The server's is used when there is no
  // local path or its file is gone.
  if (local_path != nullptr && g_file_test (local_path, G_FILE_TEST_EXISTS))
    {
      // On the heap because a GWeakRef must stay at one address until it is cleared, which
      // thumbnail_decoded does before freeing it. Being weak, it lets a redraw drop the row while
      // the decoding still runs.
      auto *ref = g_new0 (GWeakRef, 1);
      g_weak_ref_init (ref, picture);
      g_autoptr (GTask) task = g_task_new (nullptr, self->cancellable, thumbnail_decoded, ref);
      g_task_set_name (task, "state thumbnail");
      g_task_set_task_data (task, g_strdup (local_path), g_free);
      // The task keeps itself alive while the thread runs, so the local reference may end with
      // this block.
      g_task_run_in_thread (task, decode_thumbnail);
    }
  else if (server_path != nullptr && *server_path != '\0')
    {
      OxliCoverCache *covers = oxli_session_get_covers (self->session);
      if (covers != nullptr)
        oxli_cover_cache_load_async (covers, server_path, oxli_cover_cache_height_for (picture, 48),
                                     self->cancellable, cover_loaded, g_object_ref (picture));
    }
  return picture;
}

// After a failure or a cancellation the listings are read again, so the rows show what is really
// there.
static void
restore_cb (GObject *source, GAsyncResult *result, gpointer user_data)
{
  g_autoptr (OxliGamePage) self = OXLI_GAME_PAGE (user_data);
  g_autoptr (GError) error = nullptr;
  if (oxli_session_restore_finish (OXLI_SESSION (source), result, &error))
    {
      toast (self, _ ("Loaded. The copy that was here is in the backups folder."));
      return;
    }
  if (!is_cancelled (error))
    toast (self, error->message);
  if (self->session != nullptr)
    refresh_assets (self);
}

static void
on_load_response (AdwAlertDialog *dialog, const char *response, OxliGamePage *self)
{
  if (g_strcmp0 (response, "load") != 0)
    return;
  auto *asset = OXLI_ASSET (g_object_get_data (G_OBJECT (dialog), "asset"));
  // Looked up when the user answers rather than when the dialog opens, since a sync in between may
  // have brought a new report.
  OxliLocalFile *local
      = oxli_asset_find_local (oxli_session_get_last_report (self->session), asset);
  oxli_session_restore_async (self->session, asset, local,
                              oxli_asset_makes_current (asset, self->server_saves),
                              self->cancellable, restore_cb, g_object_ref (self));
}

static void
on_load_clicked (GtkButton *button, OxliGamePage *self)
{
  auto *asset = OXLI_ASSET (g_object_get_data (G_OBJECT (button), "asset"));
  // Saves and states get different warnings: a restored save travels to other devices with their
  // next sync, while a state replaces the one of the same name here.
  gboolean state = oxli_asset_get_kind (asset) == OXLI_ASSET_STATE;
  AdwDialog *dialog = adw_alert_dialog_new (
      state ? _ ("Load This Save State?") : _ ("Load This Save?"),
      state ? _ ("It replaces the state with the same name on this computer, which is backed up "
                 "first.")
            : _ ("It replaces the save on this computer, which is backed up first. Other devices "
                 "get it at their next sync."));
  adw_alert_dialog_add_responses (ADW_ALERT_DIALOG (dialog), "cancel", _ ("_Cancel"), "load",
                                  _ ("_Load"), nullptr);
  adw_alert_dialog_set_response_appearance (ADW_ALERT_DIALOG (dialog), "load",
                                            ADW_RESPONSE_SUGGESTED);
  adw_alert_dialog_set_default_response (ADW_ALERT_DIALOG (dialog), "load");
  adw_alert_dialog_set_close_response (ADW_ALERT_DIALOG (dialog), "cancel");
  // The dialog takes its own reference, because a redraw may destroy the row and button that held
  // the asset while the question is still open.
  g_object_set_data_full (G_OBJECT (dialog), "asset", g_object_ref (asset), g_object_unref);
  g_signal_connect_object (dialog, "response", G_CALLBACK (on_load_response), self,
                           G_CONNECT_DEFAULT);
  adw_dialog_present (dialog, GTK_WIDGET (self));
}

static void
on_resolve_clicked (OxliGamePage *self)
{
  present_conflicts (self);
}

static bool
covered_by_conflict (OxliGamePage *self, OxliAsset *asset, OxliAssetKind kind)
{
  // Tells whether a server version already appears as a conflict row, so that fill_group does not
  // list it twice. Saves are matched by slot, states by the file name of the conflict's local
  // file.
  OxliSyncReport *report = oxli_session_get_last_report (self->session);
  if (report == nullptr || report->conflicts == nullptr)
    return false;
  const char *slot = oxli_asset_get_slot (asset);
  // A save version that names no slot cannot be tied to a conflict and keeps its own row.
  if (kind == OXLI_ASSET_SAVE && slot == nullptr)
    return false;
  for (guint i = 0; i < report->conflicts->len; i++)
    {
      auto *conflict = static_cast<OxliConflict *> (report->conflicts->pdata[i]);
      if (conflict->rom_id != oxli_rom_get_id (self->rom) || conflict->kind != kind)
        continue;
      if (kind == OXLI_ASSET_SAVE && g_strcmp0 (conflict->slot, slot) == 0)
        return true;
      // Without a local file there is no name to compare, so such a state conflict covers no
      // version.
      if (kind == OXLI_ASSET_STATE && conflict->local != nullptr)
        {
          g_autofree char *base = g_path_get_basename (conflict->local->path);
          if (g_strcmp0 (base, oxli_asset_get_file_name (asset)) == 0)
            return true;
        }
    }
  return false;
}

static void
fill_group (OxliGamePage *self, AdwPreferencesGroup *group, GPtrArray *rows, GPtrArray *versions,
            OxliAssetKind kind)
{
  // Rebuilds the group from nothing: conflicts first as they need a decision, then the server's
  // versions, then files that exist only here, and a hint if none of these gave a row. Removing
  // the old rows first keeps repeated calls from piling them up.
  oxli_rows_clear (group, rows);

  // NULL means that the listing has not arrived, unlike an empty array. Stopping here also keeps
  // local files from being called not uploaded before the server's side is known.
  if (versions == nullptr)
    {
      GtkWidget *row = oxli_plain_row_new (_ ("Loading…"), nullptr);
      adw_action_row_add_prefix (ADW_ACTION_ROW (row), adw_spinner_new ());
      oxli_rows_add (group, rows, row);
      return;
    }

  gint64 id = oxli_rom_get_id (self->rom);
  OxliSyncReport *report = oxli_session_get_last_report (self->session);
  gboolean state = kind == OXLI_ASSET_STATE;

  // The report is for the whole session, so conflicts of other games and of the other kind are
  // passed over. There may be no report at all.
  for (guint i = 0; report != nullptr && report->conflicts != nullptr && i < report->conflicts->len;
       i++)
    {
      auto *conflict = static_cast<OxliConflict *> (report->conflicts->pdata[i]);
      if (conflict->rom_id != id || conflict->kind != kind)
        continue;
      g_autofree char *title = nullptr;
      if (state)
        {
          // A conflict without a local file falls back to its slot as the name to make a title
          // from.
          g_autofree char *base = conflict->local != nullptr
                                      ? g_path_get_basename (conflict->local->path)
                                      : g_strdup (conflict->slot);
          title = oxli_state_title (base);
        }
      else
        title = g_strdup (oxli_slot_label (conflict->slot));
      GtkWidget *row
          = oxli_plain_row_new (title, _ ("Changed here and on the server since the last sync"));
      adw_action_row_add_prefix (ADW_ACTION_ROW (row),
                                 gtk_image_new_from_icon_name ("dialog-warning-symbolic"));
      gtk_widget_add_css_class (row, "warning");
      GtkWidget *resolve = gtk_button_new_with_mnemonic (_ ("_Resolve…"));
      gtk_widget_set_valign (resolve, GTK_ALIGN_CENTER);
      g_signal_connect_object (resolve, "clicked", G_CALLBACK (on_resolve_clicked), self,
                               G_CONNECT_SWAPPED);
      adw_action_row_add_suffix (ADW_ACTION_ROW (row), resolve);
      oxli_rows_add (group, rows, row);
    }

  for (guint i = 0; i < versions->len; i++)
    {
      auto *asset = static_cast<OxliAsset *> (versions->pdata[i]);
      if (covered_by_conflict (self, asset, kind))
        continue;
      const char *file_name = oxli_asset_get_file_name (asset);
      const char *slot = oxli_asset_get_slot (asset);
      const char *hash = oxli_asset_get_content_hash (asset);
      OxliLocalFile *local
          = oxli_asset_find_local (oxli_session_get_last_report (self->session), asset);

      g_autofree char *when = oxli_format_when (oxli_asset_get_updated_at (asset));
      g_autofree char *size = g_format_size (oxli_asset_get_size (asset));
      const char *emulator = oxli_asset_get_emulator (asset);
      g_autofree char *subtitle = emulator != nullptr && *emulator != '\0'
                                      ? g_strdup_printf ("%s · %s · %s", when, size, emulator)
                                      : g_strdup_printf ("%s · %s", when, size);
      // States are titled by file name, so Game.state2 becomes Slot 2. Saves are titled by slot,
      // and one without a slot shows its file name.
      g_autofree char *title
          = state ? oxli_state_title (file_name)
                  : g_strdup (slot != nullptr ? oxli_slot_label (slot) : file_name);
      GtkWidget *row = oxli_plain_row_new (title, subtitle);
      gtk_widget_set_tooltip_text (row, file_name);
      if (state)
        adw_action_row_add_prefix (ADW_ACTION_ROW (row),
                                   thumbnail (self, oxli_asset_get_screenshot_path (asset),
                                              local != nullptr ? local->screenshot_path : nullptr));
      // A save version without a slot gets no comparison icon, though it can still offer the load
      // button below.
      if (state || slot != nullptr)
        adw_action_row_add_suffix (ADW_ACTION_ROW (row), status_suffix (local, hash));
      // Loading is offered unless the local file is known to have the same content. The separate
      // test for a missing local hash is needed because hashes_equal would take two missing ones
      // as equal.
      if (local == nullptr || local->hash == nullptr || !hashes_equal (local->hash, hash))
        {
          GtkWidget *load = gtk_button_new_from_icon_name ("document-revert-symbolic");
          gtk_widget_add_css_class (load, "flat");
          gtk_widget_set_valign (load, GTK_ALIGN_CENTER);
          gtk_widget_set_tooltip_text (load, _ ("Load this one"));
          gtk_accessible_update_property (GTK_ACCESSIBLE (load), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                          _ ("Load"), -1);
          // The button's own reference keeps the asset valid when assets_cb replaces the array it
          // came from.
          g_object_set_data_full (G_OBJECT (load), "asset", g_object_ref (asset), g_object_unref);
          g_signal_connect_object (load, "clicked", G_CALLBACK (on_load_clicked), self,
                                   G_CONNECT_DEFAULT);
          adw_action_row_add_suffix (ADW_ACTION_ROW (row), load);
        }
      oxli_rows_add (group, rows, row);
    }

  for (guint i = 0;
       report != nullptr && report->local_files != nullptr && i < report->local_files->len; i++)
    {
      auto *local = static_cast<OxliLocalFile *> (report->local_files->pdata[i]);
      if (local->rom_id != id || local->kind != kind)
        continue;
      g_autofree char *base = g_path_get_basename (local->path);
      // A file counts as matched when a version shares its name or slot, even with other content,
      // because that version's row has already shown the difference. The comparison runs over the
      // full list, so versions hidden behind a conflict match as well.
      gboolean matched = FALSE;
      for (guint j = 0; !matched && j < versions->len; j++)
        {
          auto *asset = static_cast<OxliAsset *> (versions->pdata[j]);
          matched = state ? g_strcmp0 (oxli_asset_get_file_name (asset), base) == 0
                          : g_strcmp0 (version_slot (asset), local->slot) == 0;
        }
      if (matched)
        continue;
      g_autofree char *title
          = state ? oxli_state_title (base) : g_strdup (oxli_slot_label (local->slot));
      // The file's time is in microseconds since the epoch, and keeps to local time like the other
      // rows.
      g_autoptr (GDateTime) mtime = g_date_time_new_from_unix_local_usec (local->mtime_usec);
      g_autofree char *when = oxli_format_when (mtime);
      g_autofree char *size = g_format_size (local->size);
      g_autofree char *subtitle
          = g_strdup_printf ("%s · %s · %s", when, size, _ ("Not uploaded yet"));
      GtkWidget *row = oxli_plain_row_new (title, subtitle);
      gtk_widget_set_tooltip_text (row, local->path);
      if (state)
        adw_action_row_add_prefix (ADW_ACTION_ROW (row),
                                   thumbnail (self, nullptr, local->screenshot_path));
      // The NULL hash is what makes the icon say that the file is only on this computer.
      adw_action_row_add_suffix (ADW_ACTION_ROW (row), status_suffix (local, nullptr));
      oxli_rows_add (group, rows, row);
    }

  // Reached with no rows only when there was no conflict, version or local file for this game.
  if (rows->len == 0)
    {
      GtkWidget *row
          = state ? oxli_plain_row_new (_ ("No save states yet"),
                                        _ ("States you make in RetroArch sync here too."))
                  : oxli_plain_row_new (_ ("No saves yet"),
                                        _ ("Play the game and your saves sync here on their own."));
      gtk_widget_add_css_class (row, "dim-label");
      oxli_rows_add (group, rows, row);
    }
}

static void
redraw_assets (OxliGamePage *self)
{
  // Draws from what is already in memory and asks the server for nothing, so it is cheap enough to
  // call for each listing that arrives.
  fill_group (self, self->saves_group, self->save_rows, self->server_saves, OXLI_ASSET_SAVE);
  fill_group (self, self->states_group, self->state_rows, self->server_states, OXLI_ASSET_STATE);
  update_status (self);
}

static void
assets_cb (GObject *source, GAsyncResult *result, gpointer user_data)
{
  auto *load = static_cast<AssetLoad *> (user_data);
  // The reference moves from the load to this variable, so freeing the struct does not drop it.
  // The kind has to be copied out before that too.
  g_autoptr (OxliGamePage) self = load->self;
  OxliAssetKind kind = load->kind;
  g_free (load);

  g_autoptr (GError) error = nullptr;
  g_autoptr (GPtrArray) assets
      = oxli_client_list_assets_finish (OXLI_CLIENT (source), result, &error);
  // A cancelled listing says nothing about the server, so the present lists stay as they are.
  if (assets == nullptr && is_cancelled (error))
    return;
  if (assets == nullptr)
    {
      g_debug ("Listing %s failed: %s", oxli_asset_kind_to_collection (kind),
               error != nullptr ? error->message : "");
      // Any other failure counts as an empty listing. That ends the loading row and still lets the
      // local files show, for instance when the server cannot be reached.
      assets = g_ptr_array_new_with_free_func (g_object_unref);
    }
  g_ptr_array_sort (assets, oxli_asset_compare_newest);
  // The two listings may arrive in either order. Each replaces its own array alone, and a group
  // whose listing is still on its way goes on showing that it loads.
  GPtrArray **slot = kind == OXLI_ASSET_SAVE ? &self->server_saves : &self->server_states;
  g_clear_pointer (slot, g_ptr_array_unref);
  *slot = g_steal_pointer (&assets);
  if (self->session != nullptr)
    redraw_assets (self);
}

static void
refresh_assets (OxliGamePage *self)
{
  // Signed in, it starts one listing per kind, and the rows change when they arrive. Otherwise it
  // settles for what is known.
  OxliClient *client = oxli_session_get_client (self->session);
  if (client != nullptr && oxli_session_get_state (self->session) == OXLI_SESSION_SIGNED_IN)
    {
      for (OxliAssetKind kind : { OXLI_ASSET_SAVE, OXLI_ASSET_STATE })
        {
          auto *load = g_new0 (AssetLoad, 1);
          // Each load needs its own reference, as both callbacks release one.
          load->self = OXLI_GAME_PAGE (g_object_ref (self));
          load->kind = kind;
          oxli_client_list_assets_async (client, kind, oxli_rom_get_id (self->rom),
                                         self->cancellable, assets_cb, load);
        }
      return;
    }
  // An empty array instead of NULL ends the loading row when no listing will come. Lists fetched
  // earlier are kept.
  if (self->server_saves == nullptr)
    self->server_saves = g_ptr_array_new_with_free_func (g_object_unref);
  if (self->server_states == nullptr)
    self->server_states = g_ptr_array_new_with_free_func (g_object_unref);
  redraw_assets (self);
}

// A sync can change both sides, so the listings are fetched again; the redraw then also picks up
// the new report.
static void
on_sync_finished (OxliGamePage *self)
{
  refresh_assets (self);
}

/* Cover */

static void
show_cover (OxliGamePage *self, GdkTexture *texture)
{
  // Replaces the initial with the cover. It is called only with a texture, so there is no way back
  // to the initial.
  gtk_picture_set_paintable (self->cover, GDK_PAINTABLE (texture));
  gtk_widget_set_visible (GTK_WIDGET (self->cover), TRUE);
  gtk_widget_set_visible (GTK_WIDGET (self->cover_placeholder), FALSE);
}

static void
hero_cover_loaded (GObject *source, GAsyncResult *result, gpointer user_data)
{
  g_autoptr (OxliGamePage) self = OXLI_GAME_PAGE (user_data);
  g_autoptr (GdkTexture) texture
      = oxli_cover_cache_load_finish (OXLI_COVER_CACHE (source), result, nullptr);
  // A failed load leaves whatever is there, be it the small cover or the initial.
  if (texture != nullptr && self->session != nullptr)
    show_cover (self, texture);
}

static void
load_cover (OxliGamePage *self)
{
  OxliCoverCache *covers = oxli_session_get_covers (self->session);
  const char *small = oxli_rom_get_cover_path (self->rom);
  const char *large = oxli_rom_get_cover_path_large (self->rom);
  if (covers == nullptr)
    return;
  // Works in two steps: a small cover already in the cache, where the game cards also look, is
  // shown at once, and the larger one replaces it when loaded.
  if (small != nullptr && *small != '\0')
    {
      GdkTexture *cached = oxli_cover_cache_peek (
          covers, small, oxli_cover_cache_height_for (GTK_WIDGET (self), 224));
      if (cached != nullptr)
        show_cover (self, cached);
    }
  // Games without a large cover have the small one loaded at the larger height instead.
  const char *path = large != nullptr && *large != '\0' ? large : small;
  if (path == nullptr || *path == '\0')
    return;
  oxli_cover_cache_load_async (covers, path, oxli_cover_cache_height_for (GTK_WIDGET (self), 266),
                               self->cancellable, hero_cover_loaded, g_object_ref (self));
}

/* Object */

static void
oxli_game_page_dispose (GObject *object)
{
  OxliGamePage *self = OXLI_GAME_PAGE (object);

  // Cancelled before the template and the references go, so pending work learns of the end first.
  // Dispose may run more than once, hence the test and the clearing of each pointer.
  if (self->cancellable != nullptr)
    g_cancellable_cancel (self->cancellable);
  gtk_widget_dispose_template (GTK_WIDGET (self), OXLI_TYPE_GAME_PAGE);
  g_clear_object (&self->cancellable);
  // Released but not cancelled: a download does not stop because its page goes away.
  g_clear_object (&self->install_cancellable);
  g_clear_object (&self->rom);
  g_clear_object (&self->session);
  g_clear_pointer (&self->emulators, g_ptr_array_unref);
  g_clear_pointer (&self->server_saves, g_ptr_array_unref);
  g_clear_pointer (&self->server_states, g_ptr_array_unref);

  G_OBJECT_CLASS (oxli_game_page_parent_class)->dispose (object);
}

static void
oxli_game_page_finalize (GObject *object)
{
  OxliGamePage *self = OXLI_GAME_PAGE (object);

  // These stay usable until the very end, unlike what dispose clears. The two row arrays are made
  // in init, so they are not NULL here.
  g_free (self->core_to_get);
  g_ptr_array_unref (self->save_rows);
  g_ptr_array_unref (self->state_rows);

  G_OBJECT_CLASS (oxli_game_page_parent_class)->finalize (object);
}

static void
oxli_game_page_class_init (OxliGamePageClass *klass)
{
  GObjectClass *object_class = G_OBJECT_CLASS (klass);
  GtkWidgetClass *widget_class = GTK_WIDGET_CLASS (klass);

  object_class->dispose = oxli_game_page_dispose;
  object_class->finalize = oxli_game_page_finalize;

  gtk_widget_class_set_template_from_resource (widget_class,
                                               RESOURCE_BASE_PATH "/oxli-game-page.ui");
  // Each name must match both a field of the struct and an id in the template; otherwise the
  // pointer stays unset or GTK complains.
  gtk_widget_class_bind_template_child (widget_class, OxliGamePage, hero);
  gtk_widget_class_bind_template_child (widget_class, OxliGamePage, more_button);
  gtk_widget_class_bind_template_child (widget_class, OxliGamePage, cover);
  gtk_widget_class_bind_template_child (widget_class, OxliGamePage, cover_placeholder);
  gtk_widget_class_bind_template_child (widget_class, OxliGamePage, platform_label);
  gtk_widget_class_bind_template_child (widget_class, OxliGamePage, title_label);
  gtk_widget_class_bind_template_child (widget_class, OxliGamePage, meta_label);
  gtk_widget_class_bind_template_child (widget_class, OxliGamePage, summary_label);
  gtk_widget_class_bind_template_child (widget_class, OxliGamePage, play_button);
  gtk_widget_class_bind_template_child (widget_class, OxliGamePage, play_content);
  gtk_widget_class_bind_template_child (widget_class, OxliGamePage, sync_button);
  gtk_widget_class_bind_template_child (widget_class, OxliGamePage, favorite_button);
  gtk_widget_class_bind_template_child (widget_class, OxliGamePage, collections_button);
  gtk_widget_class_bind_template_child (widget_class, OxliGamePage, progress_revealer);
  gtk_widget_class_bind_template_child (widget_class, OxliGamePage, progress_bar);
  gtk_widget_class_bind_template_child (widget_class, OxliGamePage, progress_label);
  gtk_widget_class_bind_template_child (widget_class, OxliGamePage, emulator_row);
  gtk_widget_class_bind_template_child (widget_class, OxliGamePage, no_emulator_row);
  gtk_widget_class_bind_template_child (widget_class, OxliGamePage, location_row);
  gtk_widget_class_bind_template_child (widget_class, OxliGamePage, saves_group);
  gtk_widget_class_bind_template_child (widget_class, OxliGamePage, status_label);
  gtk_widget_class_bind_template_child (widget_class, OxliGamePage, states_group);
  gtk_widget_class_bind_template_child (widget_class, OxliGamePage, playing_group);
  gtk_widget_class_bind_template_callback (widget_class, on_play_clicked);
  gtk_widget_class_bind_template_callback (widget_class, on_sync_clicked);
  gtk_widget_class_bind_template_callback (widget_class, on_favorite_toggled);
  gtk_widget_class_bind_template_callback (widget_class, on_open_folder);

  gtk_widget_class_install_action (widget_class, "game.install", nullptr, install_activated);
  // The "s" declares a string parameter, which get_core_activated reads without checking its type.
  gtk_widget_class_install_action (widget_class, "game.get-core", "s", get_core_activated);
  gtk_widget_class_install_action (widget_class, "game.uninstall", nullptr, uninstall_activated);
  gtk_widget_class_install_action (widget_class, "game.open-web", nullptr, open_web_activated);
}

static void
oxli_game_page_init (OxliGamePage *self)
{
  // Must come first, since the groups and buttons used below are bound by it. Session and rom are
  // not set yet, so nothing here may read them.
  gtk_widget_init_template (GTK_WIDGET (self));
  self->cancellable = g_cancellable_new ();
  self->save_rows = g_ptr_array_new ();
  self->state_rows = g_ptr_array_new ();

  // This row is built in code and added to the template's group. It stays hidden until
  // load_emulators finds cores to offer.
  self->cores_row = ADW_ACTION_ROW (adw_action_row_new ());
  adw_preferences_row_set_title (ADW_PREFERENCES_ROW (self->cores_row), _ ("More RetroArch Cores"));
  adw_action_row_set_subtitle (self->cores_row, _ ("Download another core and play with it"));
  self->cores_button = GTK_MENU_BUTTON (gtk_menu_button_new ());
  gtk_menu_button_set_icon_name (self->cores_button, "folder-download-symbolic");
  gtk_widget_set_tooltip_text (GTK_WIDGET (self->cores_button), _ ("Get a Core"));
  gtk_widget_set_valign (GTK_WIDGET (self->cores_button), GTK_ALIGN_CENTER);
  gtk_widget_add_css_class (GTK_WIDGET (self->cores_button), "flat");
  gtk_accessible_update_property (GTK_ACCESSIBLE (self->cores_button),
                                  GTK_ACCESSIBLE_PROPERTY_LABEL, _ ("Get a Core"), -1);
  adw_action_row_add_suffix (self->cores_row, GTK_WIDGET (self->cores_button));
  // Makes a press anywhere on the row open the button's menu.
  adw_action_row_set_activatable_widget (self->cores_row, GTK_WIDGET (self->cores_button));
  gtk_widget_set_visible (GTK_WIDGET (self->cores_row), FALSE);
  adw_preferences_group_add (self->playing_group, GTK_WIDGET (self->cores_row));

  // The entries name the actions installed on the class, and update_play_button decides which of
  // them are enabled.
  g_autoptr (GMenu) more = g_menu_new ();
  g_menu_append (more, _ ("_Download Without Playing"), "game.install");
  g_menu_append (more, _ ("_Remove Download…"), "game.uninstall");
  g_menu_append (more, _ ("_Open in Oxli"), "game.open-web");
  gtk_menu_button_set_menu_model (self->more_button, G_MENU_MODEL (more));
}

// Session and rom are set right after construction and before any handler is connected, because
// the handlers and update functions use both unchecked. The handlers end with the page through
// g_signal_connect_object.
OxliGamePage *
oxli_game_page_new (OxliSession *session, OxliRom *rom)
{
  g_return_val_if_fail (OXLI_IS_SESSION (session), nullptr);
  g_return_val_if_fail (OXLI_IS_ROM (rom), nullptr);

  OxliGamePage *self = OXLI_GAME_PAGE (g_object_new (OXLI_TYPE_GAME_PAGE, nullptr));
  self->session = OXLI_SESSION (g_object_ref (session));
  self->rom = OXLI_ROM (g_object_ref (rom));

  for (const char *signal : { "installed-changed", "game-started", "game-exited" })
    g_signal_connect_object (session, signal, G_CALLBACK (on_installed_changed), self,
                             G_CONNECT_SWAPPED);
  g_signal_connect_object (session, "install-progress", G_CALLBACK (on_install_progress), self,
                           G_CONNECT_SWAPPED);
  g_signal_connect_object (session, "core-installing", G_CALLBACK (on_core_installing), self,
                           G_CONNECT_SWAPPED);
  g_signal_connect_object (session, "collections-changed", G_CALLBACK (on_collections_changed),
                           self, G_CONNECT_SWAPPED);
  update_favorite (self);
  fill_collections_popover (self);
  g_signal_connect_object (session, "sync-finished", G_CALLBACK (on_sync_finished), self,
                           G_CONNECT_SWAPPED);
  g_signal_connect_object (session, "notify::syncing", G_CALLBACK (update_status), self,
                           G_CONNECT_SWAPPED);
  g_signal_connect_object (rom, "notify::sync-status", G_CALLBACK (update_status), self,
                           G_CONNECT_SWAPPED);
  g_signal_connect_object (self->emulator_row, "notify::selected",
                           G_CALLBACK (on_emulator_selected), self, G_CONNECT_SWAPPED);

  const char *name = oxli_rom_get_name (rom);
  adw_navigation_page_set_title (ADW_NAVIGATION_PAGE (self), name != nullptr ? name : "");
  gtk_label_set_text (self->title_label, name != nullptr ? name : "");
  const char *platform = oxli_rom_get_platform_name (rom);
  gtk_label_set_text (self->platform_label, platform != nullptr ? platform : "");

  // Collects the known facts and joins them, leaving out empty ones: region "Europe", no player
  // text, size 0 and the file a.sfc give "Europe · a.sfc".
  g_autoptr (GPtrArray) pieces = g_ptr_array_new_with_free_func (g_free);
  const char *regions = oxli_rom_get_regions (rom);
  if (regions != nullptr && *regions != '\0')
    g_ptr_array_add (pieces, g_strdup (regions));
  // The text belongs to this function: either the array takes it over or it is freed here.
  char *players = oxli_rom_describe_players (rom);
  if (players != nullptr && *players != '\0')
    g_ptr_array_add (pieces, players);
  else
    g_free (players);
  if (oxli_rom_get_size (rom) != 0)
    g_ptr_array_add (pieces, g_format_size (oxli_rom_get_size (rom)));
  const char *fs_name = oxli_rom_get_fs_name (rom);
  if (fs_name != nullptr && *fs_name != '\0')
    g_ptr_array_add (pieces, g_strdup (fs_name));
  // g_strjoinv needs a NULL at the end. With no facts at all it gives an empty string, and the
  // label is hidden.
  g_ptr_array_add (pieces, nullptr);
  g_autofree char *meta = g_strjoinv (" · ", reinterpret_cast<char **> (pieces->pdata));
  gtk_label_set_text (self->meta_label, meta);
  gtk_widget_set_visible (GTK_WIDGET (self->meta_label), *meta != '\0');
  const char *summary = oxli_rom_get_summary (rom);
  gtk_label_set_text (self->summary_label, summary != nullptr ? summary : "");
  gtk_widget_set_visible (GTK_WIDGET (self->summary_label), summary != nullptr && *summary != '\0');

  g_autofree char *initial = nullptr;
  // Counts characters, not bytes, so a name that starts with É gives the whole letter. A game
  // without a name shows a question mark.
  if (name != nullptr && *name != '\0')
    initial = g_utf8_substring (name, 0, 1);
  gtk_label_set_text (self->cover_placeholder, initial != nullptr ? initial : "?");
  load_cover (self);

  // The emulators come before the play button, which reads them. The first redraw puts up the
  // loading rows, since both lists are still NULL, and the refresh then fetches the listings or,
  // when not signed in, draws what is here.
  load_emulators (self);
  update_play_button (self);
  redraw_assets (self);
  refresh_assets (self);
  return self;
}

// Returns a borrowed pointer, which is NULL once the page has been disposed.
OxliRom *
oxli_game_page_get_rom (OxliGamePage *self)
{
  g_return_val_if_fail (OXLI_IS_GAME_PAGE (self), nullptr);
  return self->rom;
}

// Shows the game library: a sidebar of filters, a searchable grid of games, a sync footer and a
// banner, all fed by one OxliSession. oxli_library_view_set_session must come first, as it builds
// the filtered model that the grid shows and connects the session's signals to the update
// functions. Selecting a sidebar row or typing changes the filter state kept in the view;
// refilter_as then has filter_func judge the games again, and update_content picks the grid,
// loading or empty page. A rebuild of the sidebar uses that same state to find the row to select
// again.
#define G_LOG_DOMAIN "oxli-library"

#include "config.h"

#include <glib/gi18n.h>

#include <initializer_list>

#include "oxli-game-card.h"
#include "oxli-game-page.h"
#include "oxli-library-view.h"

// What the selected sidebar row lets through. FILTER_ALL is 0, so a new, zeroed view starts with
// every game and no search. Each row carries its kind as object data, which row_kind reads back.
typedef enum
{
  FILTER_ALL,
  FILTER_DOWNLOADED,
  FILTER_ATTENTION,
  FILTER_PLATFORM,
  FILTER_COLLECTION,
} FilterKind;

struct _OxliLibraryView
{
  AdwBin parent_instance;

  /* Template children */
  AdwNavigationView *navigation;
  AdwNavigationSplitView *split_view;
  GtkListBox *sidebar;
  GtkStack *sync_icon_stack;
  GtkImage *sync_icon;
  GtkSpinner *sync_spinner;
  GtkLabel *sync_title;
  GtkLabel *sync_detail;
  AdwNavigationPage *content_page;
  GtkToggleButton *search_button;
  GtkSearchBar *search_bar;
  GtkSearchEntry *search_entry;
  AdwBanner *banner;
  GtkStack *content_stack;
  AdwStatusPage *empty_page;
  GtkGridView *grid;

  /* Owned */
  OxliSession *session;
  // The session's library seen through the filter. The grid, the empty page and opening the first
  // search result all work from this list, so positions are positions among the matches, not in
  // the library.
  GtkFilterListModel *filtered;
  GtkCustomFilter *filter;
  // An own reference, held while a collection row is selected and null otherwise. It keeps the
  // collection alive for filter_func when a sidebar rebuild destroys the row that also held it.
  OxliCollection *collection;
  // The trimmed and casefolded search text, null when there is no search. It is kept only so that
  // search_change can compare it with the next text; the matching uses search_words.
  char *search;
  char **search_words;

  /* State */
  GtkWidget *attention_row;
  // This, platform_id, smart and collection describe the selected row. on_sidebar_row_selected
  // sets them together, and rebuild_sidebar relies on them to restore the selection.
  FilterKind filter_kind;
  // Also holds the id of a collection when filter_kind is FILTER_COLLECTION, and 0 for the fixed
  // rows.
  gint64 platform_id;
  // Tells a smart collection from a plain one, since rebuild_sidebar treats equal ids of the two
  // sorts as different collections.
  gboolean smart;
  guint last_sync_timer;
  // Which banner is showing, so that a click does the matching thing. With both flags unset the
  // button leads to the conflicts.
  gboolean banner_offline;
  gboolean banner_sign_in;
  // Slow filter passes in a row; a fast one sets it back to 0.
  guint slow_passes;
};

G_DEFINE_FINAL_TYPE (OxliLibraryView, oxli_library_view, ADW_TYPE_BIN)

/* A full filter pass slower than a frame makes the filter incremental, so
 * typing in the search never stalls. */
constexpr gint64 frame_us = 16667;

// Decides whether one game is shown. The search comes first and applies within whichever sidebar
// row is selected, so a game must pass both tests. It reads the view's state directly, so whoever
// changes that state has to call refilter or refilter_as afterwards, or the grid keeps the old
// result.
static gboolean
filter_func (gpointer item, gpointer user_data)
{
  auto *self = static_cast<OxliLibraryView *> (user_data);
  OxliRom *rom = OXLI_ROM (item);
  if (self->search_words != nullptr
      && !oxli_rom_matches_words (rom, (const char *const *)self->search_words))
    return FALSE;
  switch (self->filter_kind)
    {
    case FILTER_ALL:
      return TRUE;
    case FILTER_DOWNLOADED:
      return oxli_session_get_installed (self->session, rom) != nullptr;
    case FILTER_ATTENTION:
      {
        // Must stay the same test as the count in rebuild_sidebar, or the number beside the row
        // will not match the games it lists.
        OxliSyncStatus status = oxli_rom_get_sync_status (rom);
        return status == OXLI_SYNC_STATUS_CONFLICT || status == OXLI_SYNC_STATUS_ERROR;
      }
    case FILTER_PLATFORM:
      return oxli_rom_get_platform_id (rom) == self->platform_id;
    case FILTER_COLLECTION:
      return self->collection != nullptr
             && oxli_collection_contains (self->collection, oxli_rom_get_id (rom));
    }
  return FALSE;
}

// Conflicts in the last sync report; no report, or one without a conflict list, counts as 0.
static guint
conflict_count (OxliSession *session)
{
  OxliSyncReport *report = oxli_session_get_last_report (session);
  return report != nullptr && report->conflicts != nullptr ? report->conflicts->len : 0;
}

/* Content */

static void
update_content (OxliLibraryView *self)
{
  // Runs on each change of the filtered list, of its pending count and of the session's loading
  // state, and after each refilter. The order of the checks matters: any match shows the grid even
  // while more are being loaded, and an empty page is chosen only once nothing more can be
  // expected.
  if (self->session == nullptr)
    return;
  if (g_list_model_get_n_items (G_LIST_MODEL (self->filtered)) > 0)
    {
      gtk_stack_set_visible_child_name (self->content_stack, "grid");
      return;
    }
  /* A filter working in steps may still find games: no empty page yet. */
  if (gtk_filter_list_model_get_pending (self->filtered) > 0)
    return;
  // The loading page is only for a library that is still empty. If games are there but none match,
  // the reason is the filter, and the texts below say so.
  if (oxli_session_get_loading (self->session)
      && g_list_model_get_n_items (oxli_session_get_library (self->session)) == 0)
    {
      gtk_stack_set_visible_child_name (self->content_stack, "loading");
      return;
    }

  const char *icon, *title, *description = nullptr;
  // An active search is the first explanation for an empty list, whichever row is selected: a
  // search without matches under Downloaded says "No Results", not "Nothing Downloaded Yet".
  if (self->search_words != nullptr)
    {
      icon = "system-search-symbolic";
      title = _ ("No Results");
      description = _ ("Try a different search.");
    }
  else if (self->filter_kind == FILTER_DOWNLOADED)
    {
      icon = "folder-download-symbolic";
      title = _ ("Nothing Downloaded Yet");
      description = _ ("Pick a game and press Play. It downloads once and stays here.");
    }
  else if (self->filter_kind == FILTER_COLLECTION)
    {
      icon = "view-grid-symbolic";
      title = _ ("No Games in This Collection");
      description = _ ("Add games to it here or in Oxli. Games you can’t see in your library "
                       "don’t show.");
    }
  else if (self->filter_kind == FILTER_ATTENTION)
    {
      icon = "object-select-symbolic";
      title = _ ("All Saves Are in Sync");
    }
  else
    {
      icon = "applications-games-symbolic";
      title = _ ("No Games");
      description = _ ("Games you add to Oxli show up here.");
    }
  adw_status_page_set_icon_name (self->empty_page, icon);
  adw_status_page_set_title (self->empty_page, title);
  adw_status_page_set_description (self->empty_page, description);
  gtk_stack_set_visible_child_name (self->content_stack, "empty");
}

// Runs the filter again and then updates the page. The change is a promise to GTK: for MORE_STRICT
// the list may look only at games that pass now, and for LESS_STRICT only at those that don't. A
// wrong promise would leave games wrongly shown or hidden, so pass DIFFERENT when unsure.
static void
refilter_as (OxliLibraryView *self, GtkFilterChange change)
{
  // While the model isn't incremental, gtk_filter_changed does the whole pass before it returns,
  // so the time around the call is the time of the pass, in microseconds.
  gint64 start = g_get_monotonic_time ();
  gtk_filter_changed (GTK_FILTER (self->filter), change);
  /* The first pass over a game also prepares its search text, so one slow
   * pass alone says little; two in a row do. */
  if (!gtk_filter_list_model_get_incremental (self->filtered))
    {
      // Passes of 20000 and 18000 µs count to 2 and switch the model over; 20000 and then 5000
      // goes back to 0. Once incremental, the model stays so and is not timed again.
      self->slow_passes = g_get_monotonic_time () - start > frame_us ? self->slow_passes + 1 : 0;
      if (self->slow_passes >= 2)
        gtk_filter_list_model_set_incremental (self->filtered, TRUE);
    }
  update_content (self);
}

// For a change of row or of the data behind the filter, where the new matches needn't be a part of
// the old ones or contain them.
static void
refilter (OxliLibraryView *self)
{
  refilter_as (self, GTK_FILTER_CHANGE_DIFFERENT);
}

/* Sync footer */

char *
_oxli_library_view_format_ago (GDateTime *last, GDateTime *now)
{
  // The caller frees the returned text. The spans are cut down to whole units: 150 seconds gives 2
  // minutes, 119 minutes give 1 hour, and from 24 hours on the local date is shown. A time that
  // lies after now gives a negative span and so reads as just now.
  GTimeSpan ago = g_date_time_difference (now, last);
  if (ago < 60 * G_TIME_SPAN_SECOND)
    return g_strdup (_ ("Synced just now"));
  if (ago < G_TIME_SPAN_HOUR)
    {
      // At least 1 here, because shorter spans have already returned; the same holds for the hours
      // below.
      int minutes = int (ago / G_TIME_SPAN_MINUTE);
      return g_strdup_printf (ngettext ("Synced %d minute ago", "Synced %d minutes ago", minutes),
                              minutes);
    }
  if (ago < G_TIME_SPAN_DAY)
    {
      int hours = int (ago / G_TIME_SPAN_HOUR);
      return g_strdup_printf (ngettext ("Synced %d hour ago", "Synced %d hours ago", hours), hours);
    }
  g_autoptr (GDateTime) local = g_date_time_to_local (last);
  g_autofree char *date = g_date_time_format (local, "%x");
  return g_strdup_printf (_ ("Synced %s"), date);
}

// Null when there has been no sync yet, which update_sync_footer tells apart from an old one. The
// caller frees the text.
static char *
last_sync_text (OxliLibraryView *self)
{
  GDateTime *last = oxli_session_get_last_sync (self->session);
  if (last == nullptr)
    return nullptr;
  g_autoptr (GDateTime) now = g_date_time_new_now_local ();
  return _oxli_library_view_format_ago (last, now);
}

// Works out the whole footer anew from the session, so it can be called at any time and in any
// order once the session is set. The first matching case wins: a running sync, offline, a failed
// sync, conflicts, files that failed, success, and last of all never synced. A new case has to set
// both icon and title, which have no defaults.
static void
update_sync_footer (OxliLibraryView *self)
{
  OxliSession *session = self->session;
  OxliSessionState state = oxli_session_get_state (session);
  gboolean syncing = oxli_session_get_syncing (session);
  OxliSyncReport *report = oxli_session_get_last_report (session);
  const char *server = oxli_session_get_server_url (session);
  g_autofree char *ago = last_sync_text (self);

  const char *page = "idle", *icon, *title;
  // title and detail only borrow their text. This and ago own the built strings and live until the
  // end of the function, after the labels have taken their copies.
  g_autofree char *owned_title = nullptr;
  // The time of the last sync is the default detail. The conflict, failed file and success cases
  // leave it as it is.
  const char *detail = ago != nullptr ? ago : "";
  const char *failure = oxli_session_get_sync_error (session);

  if (syncing && state != OXLI_SESSION_OFFLINE)
    {
      page = "busy";
      icon = "emblem-synchronizing-symbolic";
      title = _ ("Syncing saves…");
      const char *message = oxli_session_get_sync_message (session);
      detail = message != nullptr ? message : "";
    }
  else if (state == OXLI_SESSION_OFFLINE)
    {
      // With the cases around it, this keeps the page "busy" exactly when a sync is running, in
      // step with the spinner below, even though the title says Offline.
      page = syncing ? "busy" : "idle";
      icon = "network-offline-symbolic";
      title = _ ("Offline");
      // Falls back to the server's address if nothing was ever synced, so that the line still
      // tells what can't be reached.
      detail = ago != nullptr ? ago : (server != nullptr ? server : "");
    }
  else if (failure != nullptr)
    {
      /* An older success is not shown as current. */
      icon = "dialog-error-symbolic";
      title = _ ("The last sync failed");
      detail = failure;
    }
  else if (conflict_count (session) > 0)
    {
      icon = "dialog-warning-symbolic";
      title = _ ("Needs your attention");
    }
  else if (report != nullptr && report->failed > 0)
    {
      icon = "dialog-error-symbolic";
      owned_title = g_strdup_printf (
          ngettext ("%u file didn’t sync", "%u files didn’t sync", report->failed), report->failed);
      title = owned_title;
    }
  else if (ago != nullptr)
    {
      icon = "object-select-symbolic";
      title = _ ("Saves up to date");
    }
  else
    {
      icon = "emblem-synchronizing-symbolic";
      const char *user = oxli_session_get_username (session);
      title = user != nullptr ? user : "";
      detail = _ ("Not synced yet");
    }

  gtk_stack_set_visible_child_name (self->sync_icon_stack, page);
  gtk_image_set_from_icon_name (self->sync_icon, icon);
  gtk_spinner_set_spinning (self->sync_spinner, syncing);
  gtk_label_set_text (self->sync_title, title);
  gtk_label_set_text (self->sync_detail, detail);
  gtk_widget_set_tooltip_text (GTK_WIDGET (self->sync_detail), server);
}

// Nothing in the session changes as time passes, so the footer is redrawn once a minute to let "2
// minutes ago" become "3 minutes ago".
static gboolean
on_last_sync_timer (gpointer user_data)
{
  update_sync_footer (OXLI_LIBRARY_VIEW (user_data));
  return G_SOURCE_CONTINUE;
}

/* Banner */

static void
update_banner (OxliLibraryView *self)
{
  // Both flags are cleared first because the conflict and hidden cases don't set them; a leftover
  // flag would send a click on the conflict banner to the wrong action. There is one banner for
  // three messages: being offline hides conflicts, and conflicts hide the request to sign in
  // again.
  self->banner_offline = FALSE;
  self->banner_sign_in = FALSE;
  guint conflicts = conflict_count (self->session);
  if (oxli_session_get_state (self->session) == OXLI_SESSION_OFFLINE)
    {
      adw_banner_set_title (self->banner,
                            _ ("Can’t reach your Oxli server. Downloaded games still play."));
      adw_banner_set_button_label (self->banner, _ ("_Retry"));
      self->banner_offline = TRUE;
    }
  else if (conflicts > 0)
    {
      g_autofree char *title
          = g_strdup_printf (ngettext ("%u save changed both here and on the server",
                                       "%u saves changed both here and on the server", conflicts),
                             conflicts);
      adw_banner_set_title (self->banner, title);
      adw_banner_set_button_label (self->banner, _ ("_Review"));
    }
  else if (oxli_session_get_collections_forbidden (self->session))
    {
      adw_banner_set_title (self->banner, _ ("Sign in again to see your Oxli collections"));
      adw_banner_set_button_label (self->banner, _ ("_Sign In Again"));
      self->banner_sign_in = TRUE;
    }
  else
    {
      adw_banner_set_revealed (self->banner, FALSE);
      return;
    }
  adw_banner_set_revealed (self->banner, TRUE);
}

// Follows the flags that update_banner left, not the session's present state, so the click always
// fits the label on the button.
static void
on_banner_clicked (OxliLibraryView *self)
{
  if (self->banner_offline)
    oxli_session_restore (self->session);
  else if (self->banner_sign_in)
    gtk_widget_activate_action (GTK_WIDGET (self), "app.sign-out", nullptr);
  else
    gtk_widget_activate_action (GTK_WIDGET (self), "win.show-conflicts", nullptr);
}

/* Sidebar */

static GtkWidget *
add_row (OxliLibraryView *self, const char *title, const char *icon, guint count,
         gboolean show_count, FilterKind kind, gint64 id)
{
  // Appends a row and stores on it what the selection needs later: kind, id and title. A count of
  // 0 gets no label even if show_count is set. The list owns the row, so the returned pointer is
  // good only until the next rebuild.
  GtkWidget *box = gtk_box_new (GTK_ORIENTATION_HORIZONTAL, 12);
  if (icon != nullptr)
    gtk_box_append (GTK_BOX (box), gtk_image_new_from_icon_name (icon));
  GtkWidget *label = gtk_label_new (title);
  gtk_label_set_xalign (GTK_LABEL (label), 0);
  gtk_label_set_ellipsize (GTK_LABEL (label), PANGO_ELLIPSIZE_END);
  gtk_widget_set_hexpand (label, TRUE);
  gtk_box_append (GTK_BOX (box), label);
  if (show_count && count != 0)
    {
      g_autofree char *text = g_strdup_printf ("%u", count);
      GtkWidget *count_label = gtk_label_new (text);
      gtk_widget_add_css_class (count_label, "dim-label");
      gtk_widget_add_css_class (count_label, "platform-count");
      gtk_box_append (GTK_BOX (box), count_label);
    }

  GtkWidget *row = gtk_list_box_row_new ();
  gtk_list_box_row_set_child (GTK_LIST_BOX_ROW (row), box);
  g_object_set_data (G_OBJECT (row), "filter-kind", GINT_TO_POINTER (kind));
  // A pointer may be too narrow for 64 bits, so the id is stored as a heap copy that is freed with
  // the row. The key is used for collection ids too.
  g_object_set_data_full (G_OBJECT (row), "platform-id", g_memdup2 (&id, sizeof id), g_free);
  g_object_set_data_full (G_OBJECT (row), "title", g_strdup (title), g_free);
  /* A row takes no name from its children. */
  gtk_accessible_update_property (GTK_ACCESSIBLE (row), GTK_ACCESSIBLE_PROPERTY_LABEL, title, -1);
  gtk_list_box_append (self->sidebar, row);
  return row;
}

static FilterKind
row_kind (GtkListBoxRow *row)
{
  return FilterKind (GPOINTER_TO_INT (g_object_get_data (G_OBJECT (row), "filter-kind")));
}

static gint64
row_id (GtkListBoxRow *row)
{
  auto *id = static_cast<gint64 *> (g_object_get_data (G_OBJECT (row), "platform-id"));
  return id != nullptr ? *id : 0;
}

// Empties the sidebar and fills it again from the session, then selects the row that matches the
// kept filter state. The selection brings on_sidebar_row_selected into play, which refilters, so
// the filtered model has to exist before this is first called.
static void
rebuild_sidebar (OxliLibraryView *self)
{
  GListModel *library = oxli_session_get_library (self->session);
  guint n_games = g_list_model_get_n_items (library);
  guint attention = 0;
  for (guint i = 0; i < n_games; i++)
    {
      g_autoptr (OxliRom) rom = OXLI_ROM (g_list_model_get_item (library, i));
      OxliSyncStatus status = oxli_rom_get_sync_status (rom);
      // Adds 1 or 0: a conflict, an error and a synced game make 2.
      attention += status == OXLI_SYNC_STATUS_CONFLICT || status == OXLI_SYNC_STATUS_ERROR;
    }

  /* Rebuilding clears the selection; the kept state decides what to
   * select again. */
  FilterKind kind = self->filter_kind;
  gint64 id = self->platform_id;
  gboolean smart = self->smart;
  gtk_list_box_remove_all (self->sidebar);

  // These three rows must stay first and in this order, as the fallback at the end selects them by
  // index 0, 1 and 2.
  add_row (self, _ ("All Games"), "view-grid-symbolic", n_games, TRUE, FILTER_ALL, 0);
  add_row (self, _ ("Downloaded"), "folder-download-symbolic", 0, FALSE, FILTER_DOWNLOADED, 0);
  self->attention_row = add_row (self, _ ("Needs Attention"), "dialog-warning-symbolic", attention,
                                 TRUE, FILTER_ATTENTION, 0);
  // Stays visible while selected, even with a count of 0. Otherwise the row would vanish under the
  // user when the last problem is solved; this way the page can say that all saves are in sync.
  gtk_widget_set_visible (self->attention_row, attention > 0 || kind == FILTER_ATTENTION);

  GtkWidget *select = nullptr;
  GListModel *platforms = oxli_session_get_platforms (self->session);
  for (guint i = 0; i < g_list_model_get_n_items (platforms); i++)
    {
      g_autoptr (OxliPlatform) platform = OXLI_PLATFORM (g_list_model_get_item (platforms, i));
      GtkWidget *row = add_row (self, oxli_platform_get_name (platform), nullptr,
                                oxli_platform_get_rom_count (platform), TRUE, FILTER_PLATFORM,
                                oxli_platform_get_id (platform));
      if (kind == FILTER_PLATFORM && oxli_platform_get_id (platform) == id && select == nullptr)
        select = row;
    }

  GListModel *collections = oxli_session_get_collections (self->session);
  for (guint i = 0; i < g_list_model_get_n_items (collections); i++)
    {
      g_autoptr (OxliCollection) collection
          = OXLI_COLLECTION (g_list_model_get_item (collections, i));
      const char *icon = oxli_collection_is_smart (collection)      ? "system-search-symbolic"
                         : oxli_collection_is_favorite (collection) ? "starred-symbolic"
                                                                    : "view-grid-symbolic";
      GtkWidget *row = add_row (self, oxli_collection_get_name (collection), icon,
                                oxli_collection_get_n_roms (collection), TRUE, FILTER_COLLECTION,
                                oxli_collection_get_id (collection));
      // The row has its own reference, given up when the row goes. on_sidebar_row_selected takes
      // another one for the view.
      g_object_set_data_full (G_OBJECT (row), "collection", g_object_ref (collection),
                              g_object_unref);
      const char *description = oxli_collection_get_description (collection);
      if (description != nullptr && *description != '\0')
        gtk_widget_set_tooltip_text (row, description);
      // Both flags go through bool so that any two non-zero values count as equal.
      if (kind == FILTER_COLLECTION && oxli_collection_get_id (collection) == id
          && bool (oxli_collection_is_smart (collection)) == bool (smart) && select == nullptr)
        select = row;
    }

  if (oxli_session_get_collections_forbidden (self->session))
    {
      // Has the collection kind so that header_func puts it under "Collections". It can be
      // activated but not selected, so its id of 0 never becomes the filter.
      GtkWidget *row = add_row (self, _ ("Sign In Again to See Them"), "dialog-password-symbolic",
                                0, FALSE, FILTER_COLLECTION, 0);
      gtk_list_box_row_set_selectable (GTK_LIST_BOX_ROW (row), FALSE);
      gtk_widget_set_tooltip_text (
          row, _ ("This computer signed in before the app could read Oxli collections"));
      g_object_set_data (G_OBJECT (row), "sign-in", GINT_TO_POINTER (TRUE));
    }

  // No platform or collection matched. Downloaded is found at index 1 and Needs Attention at 2;
  // everything else gets 0, so a platform that has gone from the session falls back to All Games.
  if (select == nullptr)
    {
      int index = kind == FILTER_DOWNLOADED ? 1 : kind == FILTER_ATTENTION ? 2 : 0;
      select = GTK_WIDGET (gtk_list_box_get_row_at_index (self->sidebar, index));
    }
  gtk_list_box_select_row (self->sidebar, GTK_LIST_BOX_ROW (select));
}

// Puts a heading over the first row of the platforms and of the collections, that is, where the
// kind differs from the row before. The fixed rows differ in kind from each other too, but get no
// title and so no heading.
static void
header_func (GtkListBoxRow *row, GtkListBoxRow *before, gpointer user_data)
{
  FilterKind kind = row_kind (row);
  const char *title = nullptr;
  if (before != nullptr && row_kind (before) != kind)
    title = kind == FILTER_PLATFORM     ? _ ("Platforms")
            : kind == FILTER_COLLECTION ? _ ("Collections")
                                        : nullptr;
  if (title == nullptr)
    {
      gtk_list_box_row_set_header (row, nullptr);
      return;
    }
  GtkWidget *header = gtk_list_box_row_get_header (row);
  // GTK asks again whenever rows change, so a heading that already has the right text is kept.
  if (header == nullptr || g_strcmp0 (gtk_label_get_text (GTK_LABEL (header)), title) != 0)
    {
      header = gtk_label_new (title);
      gtk_label_set_xalign (GTK_LABEL (header), 0);
      gtk_widget_add_css_class (header, "heading");
      gtk_widget_add_css_class (header, "dim-label");
      gtk_widget_set_margin_start (header, 12);
      gtk_widget_set_margin_top (header, 18);
      gtk_widget_set_margin_bottom (header, 6);
      gtk_list_box_row_set_header (row, header);
    }
}

static void
on_sidebar_row_selected (OxliLibraryView *self, GtkListBoxRow *row)
{
  // Comes with no row when the selection is cleared, as in a rebuild. The filter state must
  // survive that, because rebuild_sidebar still needs it to choose the row.
  if (row == nullptr)
    return;
  self->filter_kind = row_kind (row);
  self->platform_id = row_id (row);
  g_clear_object (&self->collection);
  auto *collection
      = static_cast<OxliCollection *> (g_object_get_data (G_OBJECT (row), "collection"));
  // Rows other than collections have no such data, which leaves the view's collection null and
  // smart unset.
  if (collection != nullptr)
    self->collection = OXLI_COLLECTION (g_object_ref (collection));
  self->smart = collection != nullptr && oxli_collection_is_smart (collection);
  adw_navigation_page_set_title (
      self->content_page, static_cast<const char *> (g_object_get_data (G_OBJECT (row), "title")));
  refilter (self);
}

// Shows the content pane, which matters when the split view is collapsed. This hangs on activation
// and not on selection because rebuild_sidebar also selects rows, and a finished sync should not
// pull the user away from the sidebar.
static void
on_sidebar_row_activated (OxliLibraryView *self, GtkListBoxRow *row)
{
  if (g_object_get_data (G_OBJECT (row), "sign-in") != nullptr)
    {
      gtk_widget_activate_action (GTK_WIDGET (self), "app.sign-out", nullptr);
      return;
    }
  adw_navigation_split_view_set_show_content (self->split_view, TRUE);
}

/* Search */

static GtkFilterChange
search_change (const char *before, const char *after)
{
  // Compares the old and new search text to spare GTK needless work. No text at all matches
  // everything, so starting a search narrows and clearing it widens. From "red" to "red car" is
  // stricter, back again is less strict, and "red" to "blue" has to be judged afresh.
  if (before == nullptr)
    return after == nullptr ? GTK_FILTER_CHANGE_DIFFERENT : GTK_FILTER_CHANGE_MORE_STRICT;
  if (after == nullptr)
    return GTK_FILTER_CHANGE_LESS_STRICT;
  /* A word extended or added only narrows what matches; a word shortened
   * or removed only widens it. */
  if (g_str_has_prefix (after, before))
    return GTK_FILTER_CHANGE_MORE_STRICT;
  if (g_str_has_prefix (before, after))
    return GTK_FILTER_CHANGE_LESS_STRICT;
  return GTK_FILTER_CHANGE_DIFFERENT;
}

static void
on_search_changed (OxliLibraryView *self)
{
  g_autofree char *text
      = g_strstrip (g_strdup (gtk_editable_get_text (GTK_EDITABLE (self->search_entry))));
  // Takes the old text out of the field, leaving it null, so that an empty entry ends with no
  // search at all and the old text is still there to compare below.
  g_autofree char *before = g_steal_pointer (&self->search);
  g_clear_pointer (&self->search_words, g_strfreev);
  // Text of spaces only is empty after the strip and counts as no search.
  if (*text != '\0')
    {
      self->search = g_utf8_casefold (text, -1);
      self->search_words = oxli_search_words (text);
    }
  refilter_as (self, search_change (before, self->search));
}

// Pressing Enter in the search opens the first match; without matches it does nothing.
static void
on_search_activate (OxliLibraryView *self)
{
  if (g_list_model_get_n_items (G_LIST_MODEL (self->filtered)) == 0)
    return;
  g_autoptr (OxliRom) rom = OXLI_ROM (g_list_model_get_item (G_LIST_MODEL (self->filtered), 0));
  oxli_library_view_show_game (self, rom);
}

static void
on_grid_activate (OxliLibraryView *self, guint position)
{
  g_autoptr (OxliRom) rom
      = OXLI_ROM (g_list_model_get_item (G_LIST_MODEL (self->filtered), position));
  // The model gives null for a position past its end.
  if (rom != nullptr)
    oxli_library_view_show_game (self, rom);
}

/* Session news */

static void
on_state_changed (OxliLibraryView *self)
{
  update_sync_footer (self);
  update_banner (self);
  // After signing out, an open game page is closed and the search emptied, so the next sign-in
  // starts from the plain library.
  if (oxli_session_get_state (self->session) == OXLI_SESSION_SIGNED_OUT)
    {
      adw_navigation_view_pop_to_tag (self->navigation, "library");
      gtk_editable_set_text (GTK_EDITABLE (self->search_entry), "");
      gtk_toggle_button_set_active (self->search_button, FALSE);
    }
}

// A sync can change the attention count, the conflicts and the saves' states, so the footer,
// banner and sidebar are all renewed. Only the two kinds tested here depend on installs or sync
// status.
static void
on_sync_finished (OxliLibraryView *self)
{
  update_sync_footer (self);
  update_banner (self);
  rebuild_sidebar (self);
  if (self->filter_kind == FILTER_DOWNLOADED || self->filter_kind == FILTER_ATTENTION)
    refilter (self);
}

static void
on_installed_changed (OxliLibraryView *self)
{
  // The other kinds don't look at what is installed, so their matches stay as they are.
  if (self->filter_kind == FILTER_DOWNLOADED)
    refilter (self);
}

static void
on_collections_changed (OxliLibraryView *self)
{
  rebuild_sidebar (self);
  update_banner (self);
  // A collection may keep its id but hold other games now, so its matches are worked out again.
  if (self->filter_kind == FILTER_COLLECTION)
    refilter (self);
}

/* Grid items */

static void
setup_card (GtkSignalListItemFactory *factory, GtkListItem *item, OxliLibraryView *self)
{
  // The grid keeps a limited number of cards and reuses them while scrolling: setup makes a card
  // without a game, and bind and unbind give it one and take it away.
  gtk_list_item_set_child (item, oxli_game_card_new (self->session));
}

static void
bind_card (GtkSignalListItemFactory *factory, GtkListItem *item, OxliLibraryView *self)
{
  OxliRom *rom = OXLI_ROM (gtk_list_item_get_item (item));
  oxli_game_card_bind (OXLI_GAME_CARD (gtk_list_item_get_child (item)), rom);
  /* The grid's own items are what a screen reader lands on. */
  const char *name = oxli_rom_get_name (rom);
  gtk_list_item_set_accessible_label (item, name != nullptr ? name : "");
  // The description may be null for a status with nothing to tell; an empty text then replaces the
  // one from the game this item showed before.
  const char *status = oxli_sync_status_describe (oxli_rom_get_sync_status (rom), nullptr, nullptr);
  gtk_list_item_set_accessible_description (item, status != nullptr ? status : "");
}

static void
unbind_card (GtkSignalListItemFactory *factory, GtkListItem *item, OxliLibraryView *self)
{
  oxli_game_card_unbind (OXLI_GAME_CARD (gtk_list_item_get_child (item)));
}

/* Public */

void
oxli_library_view_set_session (OxliLibraryView *self, OxliSession *session)
{
  // May be called once only; a second call is refused with a warning. The session is set before
  // the filter is made, since filter_func uses it, and the first updates come last, when the model
  // and signals are in place.
  g_return_if_fail (OXLI_IS_LIBRARY_VIEW (self));
  g_return_if_fail (self->session == NULL);

  self->session = OXLI_SESSION (g_object_ref (session));
  self->filter = gtk_custom_filter_new (filter_func, self, nullptr);
  self->filtered
      = gtk_filter_list_model_new (G_LIST_MODEL (g_object_ref (oxli_session_get_library (session))),
                                   GTK_FILTER (g_object_ref (self->filter)));
  g_signal_connect_object (self->filtered, "items-changed", G_CALLBACK (update_content), self,
                           G_CONNECT_SWAPPED);
  g_signal_connect_object (self->filtered, "notify::pending", G_CALLBACK (update_content), self,
                           G_CONNECT_SWAPPED);

  GtkListItemFactory *factory = gtk_signal_list_item_factory_new ();
  g_signal_connect (factory, "setup", G_CALLBACK (setup_card), self);
  g_signal_connect (factory, "bind", G_CALLBACK (bind_card), self);
  g_signal_connect (factory, "unbind", G_CALLBACK (unbind_card), self);
  gtk_grid_view_set_factory (self->grid, factory);
  g_object_unref (factory);
  GtkNoSelection *selection = gtk_no_selection_new (G_LIST_MODEL (g_object_ref (self->filtered)));
  gtk_grid_view_set_model (self->grid, GTK_SELECTION_MODEL (selection));
  g_object_unref (selection);

  g_signal_connect_object (oxli_session_get_platforms (session), "items-changed",
                           G_CALLBACK (rebuild_sidebar), self, G_CONNECT_SWAPPED);
  g_signal_connect_object (session, "notify::loading", G_CALLBACK (update_content), self,
                           G_CONNECT_SWAPPED);
  for (const char *signal :
       { "notify::syncing", "notify::sync-message", "notify::last-sync", "notify::sync-error" })
    g_signal_connect_object (session, signal, G_CALLBACK (update_sync_footer), self,
                             G_CONNECT_SWAPPED);
  g_signal_connect_object (session, "notify::state", G_CALLBACK (on_state_changed), self,
                           G_CONNECT_SWAPPED);
  g_signal_connect_object (session, "sync-finished", G_CALLBACK (on_sync_finished), self,
                           G_CONNECT_SWAPPED);
  g_signal_connect_object (session, "sync-failed", G_CALLBACK (update_sync_footer), self,
                           G_CONNECT_SWAPPED);
  g_signal_connect_object (session, "installed-changed", G_CALLBACK (on_installed_changed), self,
                           G_CONNECT_SWAPPED);
  g_signal_connect_object (session, "collections-changed", G_CALLBACK (on_collections_changed),
                           self, G_CONNECT_SWAPPED);

  // Unlike the signals connected above, the timer doesn't end with the view; dispose has to remove
  // it.
  self->last_sync_timer = g_timeout_add_seconds (60, on_last_sync_timer, self);

  rebuild_sidebar (self);
  update_sync_footer (self);
  update_banner (self);
  update_content (self);
}

void
oxli_library_view_set_narrow (OxliLibraryView *self, gboolean narrow)
{
  g_return_if_fail (OXLI_IS_LIBRARY_VIEW (self));
  adw_navigation_split_view_set_collapsed (self->split_view, narrow);
}

void
oxli_library_view_start_search (OxliLibraryView *self)
{
  g_return_if_fail (OXLI_IS_LIBRARY_VIEW (self));
  // Each step uncovers the next: a game page is left first, then a collapsed split view shows its
  // content, then the bar opens, and only then can the entry take the focus.
  adw_navigation_view_pop_to_tag (self->navigation, "library");
  adw_navigation_split_view_set_show_content (self->split_view, TRUE);
  gtk_search_bar_set_search_mode (self->search_bar, TRUE);
  gtk_widget_grab_focus (GTK_WIDGET (self->search_entry));
}

void
oxli_library_view_show_game (OxliLibraryView *self, OxliRom *rom)
{
  g_return_if_fail (OXLI_IS_LIBRARY_VIEW (self));
  g_return_if_fail (OXLI_IS_ROM (rom));

  // Keeps at most one game page on top of the library. Asking for the game already on show does
  // nothing, and another game replaces the page instead of stacking on it, so going back leads to
  // the library.
  AdwNavigationPage *visible = adw_navigation_view_get_visible_page (self->navigation);
  if (visible != nullptr && g_strcmp0 (adw_navigation_page_get_tag (visible), "game") == 0)
    {
      if (OXLI_IS_GAME_PAGE (visible)
          && oxli_rom_get_id (oxli_game_page_get_rom (OXLI_GAME_PAGE (visible)))
                 == oxli_rom_get_id (rom))
        return;
      adw_navigation_view_pop (self->navigation);
    }

  AdwNavigationPage *page = ADW_NAVIGATION_PAGE (oxli_game_page_new (self->session, rom));
  adw_navigation_view_push (self->navigation, page);
}

/* Object */

static void
refresh_activated (GtkWidget *widget, const char *action_name, GVariant *parameter)
{
  OxliLibraryView *self = OXLI_LIBRARY_VIEW (widget);
  // The action exists as soon as the widget does, so it can be called before there is a session.
  if (self->session != nullptr)
    oxli_session_refresh_library (self->session);
}

static void
oxli_library_view_dispose (GObject *object)
{
  OxliLibraryView *self = OXLI_LIBRARY_VIEW (object);
  // Dispose may run more than once; each of these calls clears its field, so a second run finds
  // nothing left to release. The timer goes first, because its callback uses the session and the
  // labels let go below.
  g_clear_handle_id (&self->last_sync_timer, g_source_remove);
  /* The bin holds the template's root; it lets go first, so the two never
   * both unparent it. */
  adw_bin_set_child (ADW_BIN (self), nullptr);
  gtk_widget_dispose_template (GTK_WIDGET (self), OXLI_TYPE_LIBRARY_VIEW);
  g_clear_object (&self->filtered);
  g_clear_object (&self->filter);
  g_clear_object (&self->session);
  g_clear_object (&self->collection);
  G_OBJECT_CLASS (oxli_library_view_parent_class)->dispose (object);
}

static void
oxli_library_view_finalize (GObject *object)
{
  OxliLibraryView *self = OXLI_LIBRARY_VIEW (object);
  g_free (self->search);
  g_strfreev (self->search_words);
  G_OBJECT_CLASS (oxli_library_view_parent_class)->finalize (object);
}

static void
oxli_library_view_class_init (OxliLibraryViewClass *klass)
{
  GObjectClass *object_class = G_OBJECT_CLASS (klass);
  GtkWidgetClass *widget_class = GTK_WIDGET_CLASS (klass);

  object_class->dispose = oxli_library_view_dispose;
  object_class->finalize = oxli_library_view_finalize;

  gtk_widget_class_set_template_from_resource (widget_class,
                                               RESOURCE_BASE_PATH "/oxli-library-view.ui");
  // Each name has to match both a field of the view and an id in the .ui file; the callbacks below
  // must be registered under the names that file uses for its signals.
  gtk_widget_class_bind_template_child (widget_class, OxliLibraryView, navigation);
  gtk_widget_class_bind_template_child (widget_class, OxliLibraryView, split_view);
  gtk_widget_class_bind_template_child (widget_class, OxliLibraryView, sidebar);
  gtk_widget_class_bind_template_child (widget_class, OxliLibraryView, sync_icon_stack);
  gtk_widget_class_bind_template_child (widget_class, OxliLibraryView, sync_icon);
  gtk_widget_class_bind_template_child (widget_class, OxliLibraryView, sync_spinner);
  gtk_widget_class_bind_template_child (widget_class, OxliLibraryView, sync_title);
  gtk_widget_class_bind_template_child (widget_class, OxliLibraryView, sync_detail);
  gtk_widget_class_bind_template_child (widget_class, OxliLibraryView, content_page);
  gtk_widget_class_bind_template_child (widget_class, OxliLibraryView, search_button);
  gtk_widget_class_bind_template_child (widget_class, OxliLibraryView, search_bar);
  gtk_widget_class_bind_template_child (widget_class, OxliLibraryView, search_entry);
  gtk_widget_class_bind_template_child (widget_class, OxliLibraryView, banner);
  gtk_widget_class_bind_template_child (widget_class, OxliLibraryView, content_stack);
  gtk_widget_class_bind_template_child (widget_class, OxliLibraryView, empty_page);
  gtk_widget_class_bind_template_child (widget_class, OxliLibraryView, grid);
  gtk_widget_class_bind_template_callback (widget_class, on_sidebar_row_selected);
  gtk_widget_class_bind_template_callback (widget_class, on_sidebar_row_activated);
  gtk_widget_class_bind_template_callback (widget_class, on_search_changed);
  gtk_widget_class_bind_template_callback (widget_class, on_search_activate);
  gtk_widget_class_bind_template_callback (widget_class, on_banner_clicked);
  gtk_widget_class_bind_template_callback (widget_class, on_grid_activate);

  gtk_widget_class_install_action (widget_class, "library.refresh", nullptr, refresh_activated);
}

static void
oxli_library_view_init (OxliLibraryView *self)
{
  // Creates the template's children and fills their fields, so it must come before any use of
  // sidebar, search_bar or search_entry.
  gtk_widget_init_template (GTK_WIDGET (self));
  gtk_list_box_set_header_func (self->sidebar, header_func, nullptr, nullptr);
  gtk_search_bar_connect_entry (self->search_bar, GTK_EDITABLE (self->search_entry));
}

// Builds the detail view of one game from a UI resource and runs what its buttons, menus and
// collection tiles start. A button leads through on_detail_button to a direct action or to a modal
// menu, whose items each carry an Action. Work on the session is mostly asynchronous: the same or
// a new Action, now holding the screen, travels to a completion that shows the result as a toast
// and frees it. The screen keeps the shown game and pointers to the progress widgets of the latest
// build, so late completions and session signals check with shown first. Most changes of state are
// shown by building the view again.
#define G_LOG_DOMAIN "oxli-big-picture"

#include "config.h"

#include <algorithm>
#include <string_view>

#include <glib/gi18n.h>

#include "oxli-big-picture-private.h"
#include "oxli-bp-frame.h"
#include "oxli-bp-keyboard.h"

/* The game detail view and every action on games and collections that the
 * big-picture screen offers: Play, favourites, collections, the emulator
 * and removing a download, with their menus and completions. */

namespace
{

constexpr int cover_width = 330;
constexpr int cover_height = 440;

/* The data of a menu item or an asynchronous completion. A menu's data
 * borrows the screen it lives in (holding it would keep the screen alive
 * through its own modal); data that rides an asynchronous call holds it,
 * since the call may end after the screen went. */
struct Action
{
  OxliBigPicture *self;
  // Tells action_free whether a reference to the screen must be given back.
  gboolean holds_self;
  OxliRom *rom;
  OxliCollection *collection;
  // The membership wanted after the call, not the present one: TRUE adds the game, FALSE takes it
  // out.
  gboolean member;
  // This and core are filled in by choose_emulator after action_new; they are NULL in other
  // actions.
  OxliEmulator *emulator;
  char *core;
};

// Takes its own references to the game and the collection, since a menu can outlive the list they
// came from. The screen is only borrowed until action_hold.
Action *
action_new (OxliBigPicture *self, OxliRom *rom, OxliCollection *collection = nullptr,
            gboolean member = FALSE)
{
  auto *action = g_new0 (Action, 1);
  action->self = self;
  action->rom = rom != nullptr ? OXLI_ROM (g_object_ref (rom)) : nullptr;
  action->collection
      = collection != nullptr ? OXLI_COLLECTION (g_object_ref (collection)) : nullptr;
  action->member = member;
  return action;
}

/* @action, now holding its screen, for an asynchronous call. */
Action *
action_hold (Action *action)
{
  // Holding twice takes one reference, to match the one that action_free gives back.
  if (!action->holds_self)
    {
      g_object_ref (action->self);
      action->holds_self = TRUE;
    }
  return action;
}

// Takes a plain pointer so that menus can use it as their destroy function. The screen is released
// only when it was held.
void
action_free (gpointer data)
{
  auto *action = static_cast<Action *> (data);
  if (action->holds_self)
    g_object_unref (action->self);
  g_clear_object (&action->rom);
  g_clear_object (&action->collection);
  g_clear_pointer (&action->emulator, oxli_emulator_unref);
  g_free (action->core);
  g_free (action);
}

/* The data of an on-screen keyboard that names a collection; the keyboard
 * owns it. */
struct NameRequest
{
  // Borrowed, as in a menu's Action: the keyboard lives inside the screen.
  OxliBigPicture *self;
  // The game to put into the collection once it is made; NULL makes an empty one.
  OxliRom *add_rom;
  // Set when an existing collection gets a new name, NULL when one is created.
  OxliCollection *rename;
};

void
name_request_free (gpointer data)
{
  auto *request = static_cast<NameRequest *> (data);
  g_clear_object (&request->add_rom);
  g_clear_object (&request->rename);
  g_free (request);
}

struct StatusText
{
  OxliSyncStatus status;
  const char *text;
};

// N_ only marks the texts for translation, as a constant table cannot call gettext; the lookup
// happens when one is shown. A status without an entry here shows no text of its own.
constexpr StatusText status_texts[] = {
  { OXLI_SYNC_STATUS_SYNCED, N_ ("Saves are in sync") },
  { OXLI_SYNC_STATUS_LOCAL_NEWER, N_ ("Newer saves here will upload") },
  { OXLI_SYNC_STATUS_SERVER_NEWER, N_ ("Newer saves on the server will download") },
  { OXLI_SYNC_STATUS_CONFLICT,
    N_ ("Saves differ here and on the server. Resolve this on the desktop before playing.") },
  { OXLI_SYNC_STATUS_ERROR, N_ ("The last sync of this game failed") },
};

// These names are object ids in the UI resource and also the values that on_detail_button
// compares, so a new button has to be added in all three places.
constexpr const char *detail_buttons[]
    = { "play", "favorite", "collections", "saves", "emulator", "remove" };

// Takes the first that is neither NULL nor empty: the large local cover, the normal one, then the
// address on the server. NULL means the game has none.
const char *
rom_cover (OxliRom *rom)
{
  for (const char *cover : { oxli_rom_get_cover_path_large (rom), oxli_rom_get_cover_path (rom),
                             oxli_rom_get_cover_url (rom) })
    if (cover != nullptr && *cover != '\0')
      return cover;
  return nullptr;
}

// Compares ids, so two objects that stand for one game count as the same. NULL equals nothing, not
// even another NULL.
bool
same_rom (OxliRom *a, OxliRom *b)
{
  return a != nullptr && b != nullptr && oxli_rom_get_id (a) == oxli_rom_get_id (b);
}

/* The shown game when it is @rom, else NULL. */
OxliRom *
shown (OxliBigPicture *self, OxliRom *rom)
{
  return _oxli_big_picture_detail_showing (self) && same_rom (self->detail_rom, rom)
             ? self->detail_rom
             : nullptr;
}

bool
cancelled (const GError *error)
{
  return g_error_matches (error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

/* Cancellations are the screen going away: nothing to tell. */
void
toast_error (OxliBigPicture *self, const GError *error)
{
  if (!cancelled (error))
    oxli_big_picture_toast (self, error->message);
}

// The button's child must be an AdwButtonContent. A NULL icon keeps the present one. The
// accessible label is set along with the visible one so that the two never differ, and -1 ends the
// property list.
void
set_button (GtkWidget *button, const char *label, const char *icon)
{
  auto *content = ADW_BUTTON_CONTENT (gtk_button_get_child (GTK_BUTTON (button)));
  adw_button_content_set_label (content, label);
  if (icon != nullptr)
    adw_button_content_set_icon_name (content, icon);
  gtk_accessible_update_property (GTK_ACCESSIBLE (button), GTK_ACCESSIBLE_PROPERTY_LABEL, label,
                                  -1);
}

// Names what a press will do, not the present state: a favourite reads "Unfavourite".
const char *
favorite_label (OxliBigPicture *self, OxliRom *rom)
{
  return oxli_session_is_favorite (self->session, rom) ? _ ("Unfavourite") : _ ("Favourite");
}

// The button of the latest build, stored on the detail box by _oxli_big_picture_open_game; NULL
// until a game has been opened.
GtkWidget *
favorite_button (OxliBigPicture *self)
{
  return static_cast<GtkWidget *> (g_object_get_data (G_OBJECT (self->detail), "favorite"));
}

} // namespace

// Lets a completion or menu callback declare its action with g_autoptr, so that every early return
// frees it too.
G_DEFINE_AUTOPTR_CLEANUP_FUNC (Action, action_free)

/* The texts of the view */

char *
_oxli_big_picture_detail_facts (OxliRom *rom)
{
  // The platform comes first, and each known part follows after a dot, as in "Platform · Europe ·
  // 1.5 MB". A size of 0 counts as unknown and is left out.
  g_autoptr (GString) facts = g_string_new (oxli_rom_get_platform_name (rom));
  g_autofree char *players = oxli_rom_describe_players (rom);
  g_autofree char *size
      = oxli_rom_get_size (rom) > 0 ? g_format_size (oxli_rom_get_size (rom)) : nullptr;
  // The casts give the list a single element type; a mix of char * and const char * would not
  // compile.
  for (const char *part : { oxli_rom_get_regions (rom), static_cast<const char *> (players),
                            static_cast<const char *> (size) })
    if (part != nullptr && *part != '\0')
      g_string_append_printf (facts, _ (" · %s"), part);
  return g_string_free (g_steal_pointer (&facts), FALSE);
}

// The present time is an argument, so the text depends on nothing but what is passed in. The
// caller frees the result.
char *
_oxli_big_picture_detail_played (gint64 last_played_usec, gint64 seconds, gint64 now_usec)
{
  g_autofree char *ago = _oxli_big_picture_format_ago (last_played_usec, now_usec);
  // Less than a minute of play adds nothing, so "0 min" is never shown.
  if (seconds < 60)
    return g_steal_pointer (&ago);
  g_autofree char *time = nullptr;
  // Whole minutes, rounded down: 1500 seconds give "25 min", and 7500 give "2 h 5 min" from 7500 /
  // 3600 = 2 and a rest of 300 / 60 = 5.
  if (seconds < 3600)
    time = g_strdup_printf (_ ("%d min on this computer"), static_cast<int> (seconds / 60));
  else
    time = g_strdup_printf (_ ("%d h %d min on this computer"), static_cast<int> (seconds / 3600),
                            static_cast<int> (seconds % 3600 / 60));
  return g_strdup_printf (_ ("%s · %s"), ago, time);
}

static void on_detail_button (GtkButton *button, OxliBigPicture *self);

// Tells in advance what Play will use: the preferred emulator, a core that would be fetched first,
// or neither. A downloadable core is looked up only when no emulator is found.
static void
fill_emulator_button (OxliBigPicture *self, GtkWidget *button, OxliRom *rom)
{
  g_autoptr (OxliEmulator) preferred = oxli_session_preferred_emulator (self->session, rom);
  g_autofree char *core
      = preferred == nullptr ? oxli_session_get_downloadable_core (self->session, rom) : nullptr;
  g_autofree char *label = nullptr;
  if (preferred != nullptr)
    label = g_strdup_printf (_ ("Play With %s"), preferred->name);
  else if (core != nullptr)
    label = g_strdup_printf (_ ("Play Gets %s"), core);
  else
    label = g_strdup (_ ("No Emulator"));
  set_button (button, label, nullptr);
}

// Builds the view from nothing each time, also for a game already shown; this is how changed state
// reaches the buttons. @back is the widget that gets the focus when the view closes, and may be
// NULL.
void
_oxli_big_picture_open_game (OxliBigPicture *self, OxliRom *rom, GtkWidget *back)
{
  // The first one is kept until the view closes, so building the view again does not lose the tile
  // the user came from.
  if (self->detail_return == nullptr && back != nullptr)
    self->detail_return = GTK_WIDGET (g_object_ref (back));
  // Keeps the game alive for the whole build; @rom can be the screen's own pointer, as when the
  // view is built again.
  g_autoptr (OxliRom) game = OXLI_ROM (g_object_ref (rom));
  g_set_object (&self->detail_rom, game);
  // Throws out the previous build. The pointers to its Play button, progress and status widgets
  // are stale from here until they are set again below.
  while (GtkWidget *child = gtk_widget_get_first_child (self->detail))
    gtk_box_remove (GTK_BOX (self->detail), child);

  g_autoptr (GtkBuilder) builder = gtk_builder_new ();
  gtk_builder_set_translation_domain (builder, GETTEXT_PACKAGE);
  gtk_builder_add_from_resource (builder, RESOURCE_BASE_PATH "/oxli-bp-detail.ui", nullptr);
  // The builder owns what it made until the end of this function; the widgets live on because root
  // is put into the detail box.
  auto object = [&] (const char *id) { return GTK_WIDGET (gtk_builder_get_object (builder, id)); };
  auto set_label = [&] (const char *id, const char *text) {
    gtk_label_set_text (GTK_LABEL (object (id)), text);
  };

  GtkWidget *root = object ("root");
  auto *picture = GTK_PICTURE (object ("cover"));
  gtk_accessible_update_property (GTK_ACCESSIBLE (picture), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                  oxli_rom_get_name (game), -1);
  GtkWidget *placeholder = object ("placeholder");
  // The picture holds its placeholder, so the placeholder can be reached from it and lasts as long
  // as it does.
  g_object_set_data_full (G_OBJECT (picture), "placeholder", g_object_ref (placeholder),
                          g_object_unref);
  GtkWidget *frame = oxli_bp_frame_new (object ("cover_box"), cover_width, cover_height);
  gtk_widget_add_css_class (frame, "bp-detail-cover");
  gtk_widget_set_valign (frame, GTK_ALIGN_START);
  // Put in front of the children that the resource gave root, so the cover leads the row.
  gtk_box_prepend (GTK_BOX (root), frame);
  _oxli_big_picture_load_cover (self, picture, rom_cover (game), cover_height);

  set_label ("title", oxli_rom_get_name (game));
  g_autofree char *facts = _oxli_big_picture_detail_facts (game);
  set_label ("facts", facts);
  g_autofree char *played = _oxli_big_picture_detail_played (
      oxli_rom_get_last_played (game), oxli_session_get_play_seconds (self->session, game),
      g_get_real_time ());
  set_label ("played", played);

  // Each button carries a copy of its own name, which lets one handler serve them all.
  for (const char *what : detail_buttons)
    {
      GtkWidget *button = object (what);
      g_object_set_data_full (G_OBJECT (button), "what", g_strdup (what), g_free);
      g_signal_connect (button, "clicked", G_CALLBACK (on_detail_button), self);
    }
  // Decides three things: the text and icon of Play, and whether Remove Download is offered.
  gboolean installed = oxli_session_get_installed (self->session, game) != nullptr;
  self->detail_play = object ("play");
  if (installed)
    set_button (self->detail_play, _ ("Play"), "media-playback-start-symbolic");
  else
    set_button (self->detail_play, _ ("Download and Play"), "folder-download-symbolic");
  set_button (object ("favorite"), favorite_label (self, game), nullptr);
  // Stored without a reference and replaced on every build.
  g_object_set_data (G_OBJECT (self->detail), "favorite", object ("favorite"));
  set_button (object ("collections"), _ ("Collections"), nullptr);
  set_button (object ("saves"), _ ("Saves"), nullptr);
  fill_emulator_button (self, object ("emulator"), game);
  set_button (object ("remove"), _ ("Remove Download"), nullptr);
  gtk_widget_set_visible (object ("remove"), installed);

  self->detail_progress = object ("progress");
  // A view built while its game is being installed shows the bar at once; the fraction and the
  // text arrive with the next progress signal.
  gtk_widget_set_visible (self->detail_progress, oxli_session_is_installing (self->session, game));
  self->detail_progress_label = object ("progress_label");
  self->detail_status = object ("status");
  OxliSyncStatus status = oxli_rom_get_sync_status (game);
  // With no matching entry the status label stays as the resource made it.
  for (const StatusText &entry : status_texts)
    if (entry.status == status)
      {
        gtk_label_set_text (GTK_LABEL (self->detail_status), _ (entry.text));
        gtk_widget_set_visible (self->detail_status, TRUE);
      }
  const char *summary = oxli_rom_get_summary (game);
  if (summary != nullptr && *summary != '\0')
    {
      set_label ("summary", summary);
      gtk_widget_set_visible (object ("summary_clamp"), TRUE);
    }

  // Added once it is complete and before the focus is moved, as Play must be inside the window to
  // take it.
  gtk_box_append (GTK_BOX (self->detail), root);
  gtk_stack_set_visible_child_name (self->content, "detail");
  /* A view built again under an open menu must not take the focus from
   * it; Play gets it once the menu closes. */
  if (self->modal != nullptr)
    g_set_object (&self->modal_return, self->detail_play);
  else
    gtk_widget_grab_focus (self->detail_play);
  _oxli_big_picture_update_hints (self);
}

// Refreshes the open view after a change. It does nothing when another view is showing, and the
// NULL keeps the remembered return widget.
void
_oxli_big_picture_open_game_again (OxliBigPicture *self)
{
  if (self->detail_rom != nullptr && _oxli_big_picture_detail_showing (self))
    _oxli_big_picture_open_game (self, self->detail_rom, nullptr);
}

// Forgetting the game first makes shown return NULL, so completions that arrive later leave the
// old progress widgets alone.
void
_oxli_big_picture_close_game (OxliBigPicture *self)
{
  g_clear_object (&self->detail_rom);
  _oxli_big_picture_set_tab (self, self->tab, FALSE);
  // Taken out of the screen, so the next game opened can store its own.
  g_autoptr (GtkWidget) back = g_steal_pointer (&self->detail_return);
  // The tile may have been dropped from its page while the game was open, and then it has no root.
  // The page picks the focus instead, but only tabs below N_SHELF_PAGES have an entry in pages.
  if (back != nullptr && gtk_widget_get_root (back) != nullptr)
    gtk_widget_grab_focus (back);
  else if (self->tab < N_SHELF_PAGES)
    _oxli_big_picture_page_restore_focus (self, &self->pages[self->tab]);
  _oxli_big_picture_update_hints (self);
}

/* Play */

static void
reset_progress (OxliBigPicture *self)
{
  // Works on the widgets of the shown view, so the caller must know that this view belongs to the
  // right game.
  gtk_progress_bar_set_fraction (GTK_PROGRESS_BAR (self->detail_progress), 0);
  gtk_label_set_text (GTK_LABEL (self->detail_progress_label), "");
  gtk_widget_set_visible (self->detail_progress, FALSE);
  gtk_widget_set_visible (self->detail_progress_label, FALSE);
}

// Frees the action on return, and with it the hold on the screen that play took. The progress is
// reset after success and failure alike.
static void
on_played (GObject *source, GAsyncResult *result, gpointer data)
{
  g_autoptr (Action) action = static_cast<Action *> (data);
  g_autoptr (GError) error = nullptr;
  if (!oxli_session_play_finish (OXLI_SESSION (source), result, &error))
    toast_error (action->self, error);
  /* The view may show another game by now, with its own download. */
  if (shown (action->self, action->rom) != nullptr)
    reset_progress (action->self);
}

// Called from the button of the shown game, so the progress widgets used here are that game's own.
static void
play (OxliBigPicture *self, OxliRom *rom)
{
  if (oxli_session_is_playing (self->session, rom))
    {
      oxli_big_picture_toast (self, _ ("This game is already running"));
      return;
    }
  gboolean installed = oxli_session_get_installed (self->session, rom) != nullptr;
  g_autofree char *message = g_strdup_printf (
      installed ? _ ("Starting %s…") : _ ("Downloading %s…"), oxli_rom_get_name (rom));
  oxli_big_picture_toast (self, message);
  // Shows the bar right away, ahead of the first progress signal from the session.
  if (!installed)
    {
      gtk_progress_bar_set_fraction (GTK_PROGRESS_BAR (self->detail_progress), 0);
      gtk_label_set_text (GTK_LABEL (self->detail_progress_label), _ ("Starting download…"));
      gtk_widget_set_visible (self->detail_progress, TRUE);
      gtk_widget_set_visible (self->detail_progress_label, TRUE);
    }
  // The action is held because the screen may close before the call ends; on_played frees it. The
  // screen's cancellable ends the call early, which toast_error keeps quiet.
  oxli_session_play_async (self->session, rom, nullptr, self->cancellable, on_played,
                           action_hold (action_new (self, rom)));
}

/* Play With */

/* @format of a name and its detail, or @bare of the name when there is no
 * detail. */
static char *
name_and_detail (const char *format, const char *bare, const char *name, const char *detail)
{
  // With the name "A" and the detail "B", "Get %s · %s" gives "Get A · B"; without a detail the
  // bare "Get %s" gives "Get A". The first format takes two strings and the second takes one.
  if (detail == nullptr || *detail == '\0')
    return g_strdup_printf (bare, name);
  return g_strdup_printf (format, name, detail);
}

// Owns its action, as the menu callbacks here do: each frees it or passes it on to an asynchronous
// call. The view is built again so that the emulator button names the new choice.
static void
emulator_chosen (gpointer data)
{
  g_autoptr (Action) action = static_cast<Action *> (data);
  oxli_session_set_preferred_emulator (action->self->session, action->rom, action->emulator);
  _oxli_big_picture_open_game_again (action->self);
}

// Only a failure is told here. The view itself is refreshed from
// _oxli_big_picture_on_core_installing.
static void
on_core_got (GObject *source, GAsyncResult *result, gpointer data)
{
  g_autoptr (Action) action = static_cast<Action *> (data);
  g_autoptr (GError) error = nullptr;
  if (!oxli_session_get_core_finish (OXLI_SESSION (source), result, &error))
    toast_error (action->self, error);
}

static void
core_chosen (gpointer data)
{
  // The menu's action goes on to the completion, now holding the screen, so it must not be freed
  // here.
  auto *action = action_hold (static_cast<Action *> (data));
  oxli_session_get_core_async (action->self->session, action->rom, action->core,
                               action->self->cancellable, on_core_got, action);
}

// Lists the emulators that can run the game, the preferred one marked, followed by the cores that
// could still be fetched.
static void
choose_emulator (OxliBigPicture *self, OxliRom *rom)
{
  GtkWidget *menu = oxli_big_picture_menu_new (_ ("Play With"), nullptr);
  g_autoptr (GPtrArray) emulators = oxli_session_find_emulators (self->session, rom);
  g_autoptr (OxliEmulator) preferred = oxli_session_preferred_emulator (self->session, rom);
  for (guint i = 0; i < emulators->len; i++)
    {
      auto *emulator = static_cast<OxliEmulator *> (emulators->pdata[i]);
      g_autofree char *label
          = name_and_detail (_ ("%s · %s"), "%s", emulator->name, emulator->detail);
      Action *action = action_new (self, rom);
      // The action needs its own reference: the array is released when this function returns,
      // while the menu stays open. The core's name is copied below for the same reason.
      action->emulator = oxli_emulator_ref (emulator);
      oxli_big_picture_menu_add (
          menu, label,
          emulator->type == OXLI_EMULATOR_STANDALONE ? "application-x-executable-symbolic"
                                                     : "input-gaming-symbolic",
          preferred != nullptr && g_strcmp0 (preferred->id, emulator->id) == 0, emulator_chosen,
          action, action_free);
    }
  // Cores that are not there yet. Choosing one starts a download and does not change the preferred
  // emulator here.
  g_autoptr (GPtrArray) cores = oxli_session_get_missing_cores (self->session, rom);
  for (guint i = 0; i < cores->len; i++)
    {
      auto *target = static_cast<OxliCoreTarget *> (cores->pdata[i]);
      g_autofree char *label
          = name_and_detail (_ ("Get %s · %s"), _ ("Get %s"), target->name, target->detail);
      Action *action = action_new (self, rom);
      action->core = g_strdup (target->core);
      oxli_big_picture_menu_add (menu, label, "folder-download-symbolic", FALSE, core_chosen,
                                 action, action_free);
    }
  oxli_big_picture_present_modal (self, menu);
}

/* Remove Download */

static void
remove_download_chosen (gpointer data)
{
  // The removal is done before the call returns, so nothing needs to hold the screen. The view is
  // built again even after a failure, to show what is really installed.
  g_autoptr (Action) action = static_cast<Action *> (data);
  OxliBigPicture *self = action->self;
  g_autoptr (GError) error = nullptr;
  if (oxli_session_uninstall (self->session, action->rom, &error))
    oxli_big_picture_toast (self, _ ("Download removed. Your saves are kept."));
  else
    oxli_big_picture_toast (self, error->message);
  _oxli_big_picture_open_game_again (self);
}

/* A confirmation: "Keep It" only closes; @label does @func with @action. */
static void
confirm (OxliBigPicture *self, const char *title, const char *subtitle, const char *label,
         OxliBpMenuFunc func, Action *action)
{
  GtkWidget *menu = oxli_big_picture_menu_new (title, subtitle);
  oxli_big_picture_menu_add (menu, _ ("Keep It"), "go-previous-symbolic", FALSE, nullptr, nullptr,
                             nullptr);
  // The menu gets @action together with its free function, so the caller must not use it
  // afterwards.
  oxli_big_picture_menu_add (menu, label, "user-trash-symbolic", FALSE, func, action, action_free);
  oxli_big_picture_present_modal (self, menu);
}

static void
confirm_remove (OxliBigPicture *self, OxliRom *rom)
{
  confirm (self, _ ("Remove the Download?"),
           _ ("The game file is deleted from this computer. Saves and states stay, here and on the "
              "server."),
           _ ("Remove Download"), remove_download_chosen, action_new (self, rom));
}

static void
on_detail_button (GtkButton *button, OxliBigPicture *self)
{
  OxliRom *rom = self->detail_rom;
  if (rom == nullptr)
    return;
  // Held through the whole press, since what follows may replace or clear the screen's own
  // reference.
  g_autoptr (OxliRom) game = OXLI_ROM (g_object_ref (rom));
  // Set on every button that _oxli_big_picture_open_game connects here. A string_view cannot be
  // made from NULL, so a button without it must not use this handler.
  std::string_view what = static_cast<const char *> (g_object_get_data (G_OBJECT (button), "what"));
  if (what == "play")
    play (self, game);
  else if (what == "favorite")
    {
      _oxli_big_picture_toggle_favorite (self, game);
      // Reads the session right after the request was sent; on_favorite_changed sets the label
      // again when the server has answered.
      set_button (GTK_WIDGET (button), favorite_label (self, game), nullptr);
    }
  else if (what == "collections")
    _oxli_big_picture_choose_collections (self, game);
  else if (what == "saves")
    _oxli_big_picture_choose_save (self, game);
  else if (what == "emulator")
    choose_emulator (self, game);
  else if (what == "remove")
    confirm_remove (self, game);
}

/* Favourites and collections */

static void
on_favorite_changed (GObject *source, GAsyncResult *result, gpointer data)
{
  g_autoptr (Action) action = static_cast<Action *> (data);
  OxliBigPicture *self = action->self;
  g_autoptr (GError) error = nullptr;
  if (!oxli_session_collection_op_finish (OXLI_SESSION (source), result, &error))
    {
      toast_error (self, error);
      return;
    }
  /* The session applies the change once the server confirms it: the
   * button and the hints follow now. */
  if (OxliRom *rom = shown (self, action->rom); rom != nullptr && favorite_button (self) != nullptr)
    set_button (favorite_button (self), favorite_label (self, rom), nullptr);
  _oxli_big_picture_update_hints (self);
}

// The state is read before the request, so the toast and the value sent agree. The toast does not
// wait for the server, and a failure brings its own message later.
void
_oxli_big_picture_toggle_favorite (OxliBigPicture *self, OxliRom *rom)
{
  gboolean favorite = oxli_session_is_favorite (self->session, rom);
  oxli_big_picture_toast (self,
                          favorite ? _ ("Removed from Favourites") : _ ("Added to Favourites"));
  oxli_session_set_favorite_async (self->session, rom, !favorite, self->cancellable,
                                   on_favorite_changed, action_hold (action_new (self, rom)));
}

// Shared by three calls: changing a membership, renaming and deleting.
static void
on_collection_changed (GObject *source, GAsyncResult *result, gpointer data)
{
  g_autoptr (Action) action = static_cast<Action *> (data);
  g_autoptr (GError) error = nullptr;
  if (!oxli_session_collection_op_finish (OXLI_SESSION (source), result, &error))
    {
      toast_error (action->self, error);
      return;
    }
  // A rename carries neither game nor collection and a deletion carries no game, so both end here
  // without a toast; only a membership change has both.
  if (action->rom == nullptr || action->collection == nullptr)
    return;
  g_autofree char *message
      = g_strdup_printf (action->member ? _ ("Added to %s") : _ ("Removed from %s"),
                         oxli_collection_get_name (action->collection));
  oxli_big_picture_toast (action->self, message);
}

// Takes over @action, which must have both a game and a collection; on_collection_changed frees
// it.
static void
set_membership (Action *action)
{
  action_hold (action);
  oxli_session_set_in_collection_async (action->self->session, action->collection, action->rom,
                                        action->member, action->self->cancellable,
                                        on_collection_changed, action);
}

static void
collection_toggle_chosen (gpointer data)
{
  set_membership (static_cast<Action *> (data));
}

static void
new_collection_chosen (gpointer data)
{
  g_autoptr (Action) action = static_cast<Action *> (data);
  _oxli_big_picture_new_collection (action->self, action->rom);
}

// Offers every collection the user may edit, with a mark on those that hold the game.
void
_oxli_big_picture_choose_collections (OxliBigPicture *self, OxliRom *rom)
{
  g_autofree char *subtitle = g_strdup_printf (
      _ ("Add “%s” to a collection, or take it out of one."), oxli_rom_get_name (rom));
  GtkWidget *menu = oxli_big_picture_menu_new (_ ("Collections"), subtitle);
  GListModel *collections = oxli_session_get_collections (self->session);
  for (guint i = 0; i < g_list_model_get_n_items (collections); i++)
    {
      g_autoptr (OxliCollection) collection
          = OXLI_COLLECTION (g_list_model_get_item (collections, i));
      if (!oxli_session_can_edit_collection (self->session, collection))
        continue;
      // The item shows the present state while its action gets the opposite. A game already in the
      // collection is marked, and choosing it sends FALSE and ends in "Removed from".
      gboolean member = oxli_collection_contains (collection, oxli_rom_get_id (rom));
      oxli_big_picture_menu_add (menu, oxli_collection_get_name (collection),
                                 oxli_collection_is_favorite (collection) ? "starred-symbolic"
                                                                          : "view-grid-symbolic",
                                 member, collection_toggle_chosen,
                                 action_new (self, rom, collection, !member), action_free);
    }
  // Passes the game along, so the new collection receives it as soon as it exists.
  oxli_big_picture_menu_add (menu, _ ("New Collection…"), "list-add-symbolic", FALSE,
                             new_collection_chosen, action_new (self, rom), action_free);
  oxli_big_picture_present_modal (self, menu);
}

/* Naming collections */

static void
on_collection_created (GObject *source, GAsyncResult *result, gpointer data)
{
  g_autoptr (Action) action = static_cast<Action *> (data);
  g_autoptr (GError) error = nullptr;
  g_autoptr (OxliCollection) collection
      = oxli_session_save_collection_finish (OXLI_SESSION (source), result, &error);
  if (collection == nullptr)
    {
      if (error != nullptr)
        toast_error (action->self, error);
      return;
    }
  // A second call puts the waiting game in. It needs an action of its own, because this one is
  // freed on return, and its completion then shows "Added to" in place of "Made".
  if (action->rom != nullptr)
    {
      set_membership (action_new (action->self, action->rom, collection, TRUE));
      return;
    }
  g_autofree char *message = g_strdup_printf (_ ("Made %s"), oxli_collection_get_name (collection));
  oxli_big_picture_toast (action->self, message);
}

static void
on_name_entered (const char *text, gpointer data)
{
  auto *request = static_cast<NameRequest *> (data);
  /* Closing the keyboard frees the request and the text. */
  OxliBigPicture *self = request->self;
  // Everything needed later is copied or held before the modal closes, so the order of these lines
  // matters.
  g_autoptr (OxliRom) add_rom
      = request->add_rom != nullptr ? OXLI_ROM (g_object_ref (request->add_rom)) : nullptr;
  g_autoptr (OxliCollection) rename
      = request->rename != nullptr ? OXLI_COLLECTION (g_object_ref (request->rename)) : nullptr;
  // Stripped in a copy, as g_strstrip changes its argument: "  RPG  " becomes "RPG". A name of
  // blanks ends up empty and, like NULL, just closes the keyboard.
  g_autofree char *name = text != nullptr ? g_strstrip (g_strdup (text)) : nullptr;
  oxli_big_picture_close_modal (self);
  if (name == nullptr || *name == '\0')
    return;
  // The two completions differ: a rename ends silently, while a new collection is announced or
  // given its game.
  if (rename != nullptr)
    oxli_session_rename_collection_async (self->session, rename, name, self->cancellable,
                                          on_collection_changed,
                                          action_hold (action_new (self, nullptr)));
  else
    oxli_session_create_collection_async (self->session, name, FALSE, self->cancellable,
                                          on_collection_created,
                                          action_hold (action_new (self, add_rom)));
}

static void
ask_name (OxliBigPicture *self, const char *title, const char *initial, OxliRom *add_rom,
          OxliCollection *rename)
{
  auto *request = g_new0 (NameRequest, 1);
  request->self = self;
  request->add_rom = add_rom != nullptr ? OXLI_ROM (g_object_ref (add_rom)) : nullptr;
  request->rename = rename != nullptr ? OXLI_COLLECTION (g_object_ref (rename)) : nullptr;
  // The keyboard gets the request twice: as the data for its callback, and as attached data that
  // frees it along with the widget.
  GtkWidget *keyboard = oxli_bp_keyboard_new (title, initial, on_name_entered, request);
  g_object_set_data_full (G_OBJECT (keyboard), "name-request", request, name_request_free);
  oxli_big_picture_present_modal (self, keyboard);
}

// @rom goes into the new collection once it is made; NULL, as from the tile for a new collection,
// makes it without a game.
void
_oxli_big_picture_new_collection (OxliBigPicture *self, OxliRom *rom)
{
  ask_name (self, _ ("Name the New Collection"), "", rom, nullptr);
}

/* Collection tiles */

static void
show_games_chosen (gpointer data)
{
  g_autoptr (Action) action = static_cast<Action *> (data);
  _oxli_big_picture_show_collection_chosen (action->self, action->collection);
}

// ask_name takes its own reference to the collection, so the action can be freed while the
// keyboard is still open.
static void
rename_chosen (gpointer data)
{
  g_autoptr (Action) action = static_cast<Action *> (data);
  ask_name (action->self, _ ("Rename the Collection"),
            oxli_collection_get_name (action->collection), nullptr, action->collection);
}

// Reached from the confirmation only. The action it was given travels on to the completion.
static void
delete_confirmed (gpointer data)
{
  auto *action = action_hold (static_cast<Action *> (data));
  oxli_session_delete_collection_async (action->self->session, action->collection,
                                        action->self->cancellable, on_collection_changed, action);
}

static void
delete_chosen (gpointer data)
{
  g_autoptr (Action) action = static_cast<Action *> (data);
  OxliBigPicture *self = action->self;
  g_autofree char *title
      = g_strdup_printf (_ ("Delete “%s”?"), oxli_collection_get_name (action->collection));
  // The confirmation needs a new action, as the one from the first menu is freed when this
  // function returns.
  confirm (
      self, title, _ ("Only the collection goes, on every device. The games stay in your library."),
      _ ("Delete Collection"), delete_confirmed, action_new (self, nullptr, action->collection));
}

// An empty collection has no games to show, and one the user may not edit offers neither Rename
// nor Delete.
static void
choose_collection_action (OxliBigPicture *self, OxliCollection *collection)
{
  guint n = 0;
  oxli_collection_get_rom_ids (collection, &n);
  g_autofree char *subtitle = g_strdup_printf (ngettext ("%u game", "%u games", n), n);
  GtkWidget *menu = oxli_big_picture_menu_new (oxli_collection_get_name (collection), subtitle);
  if (n > 0)
    oxli_big_picture_menu_add (menu, _ ("Show Games"), "view-grid-symbolic", FALSE,
                               show_games_chosen, action_new (self, nullptr, collection),
                               action_free);
  if (oxli_session_can_edit_collection (self->session, collection))
    {
      oxli_big_picture_menu_add (menu, _ ("Rename…"), "document-edit-symbolic", FALSE,
                                 rename_chosen, action_new (self, nullptr, collection),
                                 action_free);
      oxli_big_picture_menu_add (menu, _ ("Delete…"), "user-trash-symbolic", FALSE, delete_chosen,
                                 action_new (self, nullptr, collection), action_free);
    }
  oxli_big_picture_present_modal (self, menu);
}

// What the tile carries decides: a game opens, a collection gets its menu, and a tile with neither
// is the one that makes a new collection.
void
_oxli_big_picture_on_tile_clicked (GtkButton *tile, OxliBigPicture *self)
{
  auto *rom = static_cast<OxliRom *> (g_object_get_data (G_OBJECT (tile), "rom"));
  auto *collection
      = static_cast<OxliCollection *> (g_object_get_data (G_OBJECT (tile), "collection"));
  if (rom != nullptr)
    _oxli_big_picture_open_game (self, rom, GTK_WIDGET (tile));
  else if (collection != nullptr)
    choose_collection_action (self, collection);
  else
    _oxli_big_picture_new_collection (self, nullptr);
}

/* News from the session */

void
_oxli_big_picture_on_install_progress (OxliBigPicture *self, OxliRom *rom, guint stage,
                                       double fraction)
{
  // The signal comes for any game that is installing, while the bar belongs to the one on screen.
  if (shown (self, rom) == nullptr)
    return;
  g_autofree char *text
      = oxli_session_describe_install (rom, static_cast<OxliInstallStage> (stage), fraction);
  // Keeps the bar within its range: -1 shows as 0 and 1.2 as 1. The text above is made from the
  // fraction as it came.
  gtk_progress_bar_set_fraction (GTK_PROGRESS_BAR (self->detail_progress),
                                 std::clamp (fraction, 0.0, 1.0));
  gtk_label_set_text (GTK_LABEL (self->detail_progress_label), text != nullptr ? text : "");
  gtk_widget_set_visible (self->detail_progress, TRUE);
  gtk_widget_set_visible (self->detail_progress_label, TRUE);
}

// A name means that a core is being fetched, which is told whatever game is shown. NULL builds the
// view again if it shows this game, so the emulator button is up to date.
void
_oxli_big_picture_on_core_installing (OxliBigPicture *self, OxliRom *rom, const char *core_name)
{
  if (core_name != nullptr)
    {
      g_autofree char *message
          = g_strdup_printf (_ ("Getting the %s core for RetroArch…"), core_name);
      oxli_big_picture_toast (self, message);
    }
  else if (shown (self, rom) != nullptr)
    _oxli_big_picture_open_game_again (self);
}

/* A finished download, or a removed one, changes Play and Remove Download;
 * while the download runs the view keeps its progress bar. */
static void
on_installed_changed (OxliBigPicture *self, OxliRom *rom)
{
  if (shown (self, rom) != nullptr && !oxli_session_is_installing (self->session, rom))
    _oxli_big_picture_open_game_again (self);
}

// Needs the session to be set, and belongs to the screen's setup: a second call would connect the
// handler twice. The connection ends with the screen.
void
_oxli_big_picture_init_detail (OxliBigPicture *self)
{
  g_signal_connect_object (self->session, "installed-changed", G_CALLBACK (on_installed_changed),
                           self, G_CONNECT_SWAPPED);
}

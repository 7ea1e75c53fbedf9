// Draws one game as a cover with badges and two lines of text, in a widget that can be bound to
// one game after another. The session is fixed when the card is made, while the game, its cover
// load and its status handler belong to one bind and are dropped by unbind. Binding fills the
// texts, shows a cached cover or starts a load, then derives the badges from the session's state.
// Later changes arrive as signals: session signals carry a game and are ignored unless it is the
// bound one, and the game's own status signal is connected afresh for each bind.
#define G_LOG_DOMAIN "oxli-card"

#include "config.h"

#include <glib/gi18n.h>

#include <initializer_list>

#include "oxli-cover-cache.h"
#include "oxli-game-card.h"
#include "oxli-library.h"

// The child pointers are borrowed: the widget tree owns the children, and dispose takes the tree
// apart. Only session, rom and cancellable hold references of their own.
struct _OxliGameCard
{
  GtkWidget parent_instance;

  /* Children */
  GtkWidget *box;
  GtkWidget *frame;
  GtkWidget *picture;
  GtkWidget *placeholder;
  GtkWidget *sync_badge;
  GtkWidget *sync_icon;
  GtkWidget *installed_badge;
  GtkWidget *players_badge;
  GtkWidget *players_label;
  GtkWidget *progress;
  GtkWidget *title;
  GtkWidget *subtitle;

  /* Owned */
  OxliSession *session;

  /* The bound game: everything here changes with each bind. */
  OxliRom *rom;
  // Made new for each bind and cancelled by unbind, so it also tells a late cover load whether the
  // card still shows the game it was started for.
  GCancellable *cancellable;
  // Handler id on rom, or 0 when nothing is connected.
  gulong status_handler;
};

G_DEFINE_FINAL_TYPE (OxliGameCard, oxli_game_card, GTK_TYPE_WIDGET)

struct StatusWording
{
  OxliSyncStatus status;
  const char *text;
  const char *icon;
  const char *css_class;
};

// N_ only marks the texts for translation; the lookup happens when a status is described. A status
// without an entry here has no wording, and the card then hides its badge. The style classes are
// also the list that update_sync_badge clears.
constexpr StatusWording status_wordings[] = {
  { OXLI_SYNC_STATUS_SYNCED, N_ ("Saves in sync"), "object-select-symbolic", "synced" },
  { OXLI_SYNC_STATUS_LOCAL_NEWER, N_ ("Newer saves on this computer"), "go-up-symbolic",
    "local-newer" },
  { OXLI_SYNC_STATUS_SERVER_NEWER, N_ ("Newer saves on the server"), "go-down-symbolic",
    "server-newer" },
  { OXLI_SYNC_STATUS_CONFLICT, N_ ("Saves changed in two places"), "dialog-warning-symbolic",
    "conflict" },
  { OXLI_SYNC_STATUS_SYNCING, N_ ("Syncing"), "emblem-synchronizing-symbolic", "syncing" },
  { OXLI_SYNC_STATUS_ERROR, N_ ("The last sync failed"), "dialog-error-symbolic", "error" },
};

// For a status without wording the out-arguments are set to NULL rather than left as they were, so
// callers need not initialise them. The strings are borrowed from the table or from gettext and
// must not be freed.
const char *
oxli_sync_status_describe (OxliSyncStatus status, const char **icon_name, const char **css_class)
{
  const StatusWording *found = nullptr;
  for (const auto &wording : status_wordings)
    if (wording.status == status)
      found = &wording;
  if (icon_name != nullptr)
    *icon_name = found != nullptr ? found->icon : nullptr;
  if (css_class != nullptr)
    *css_class = found != nullptr ? found->css_class : nullptr;
  return found != nullptr ? _ (found->text) : nullptr;
}

// Takes the first character of each piece of the name until two are found. "Zelda: A Link" splits
// into Zelda, an empty piece, A and Link, which gives ZA. A NULL name, or one without usable
// pieces, gives an empty string. The caller frees the result.
char *
_oxli_game_card_initials (const char *name)
{
  GString *initials = g_string_new (nullptr);
  g_auto (GStrv) pieces = g_regex_split_simple ("[ :\\-_]", name != nullptr ? name : "",
                                                G_REGEX_DEFAULT, G_REGEX_MATCH_DEFAULT);
  guint taken = 0;
  for (char **piece = pieces; *piece != nullptr && taken < 2; piece++)
    {
      // Two separators in a row leave an empty piece. The validity check has to come before
      // g_utf8_get_char, whose result is undefined for text that is not UTF-8.
      if (**piece == '\0' || !g_utf8_validate (*piece, -1, nullptr))
        continue;
      gunichar c = g_utf8_get_char (*piece);
      // A piece that starts with punctuation is passed over without using up one of the two
      // places.
      if (!g_unichar_isalnum (c))
        continue;
      g_string_append_unichar (initials, g_unichar_toupper (c));
      taken++;
    }
  return g_string_free (initials, FALSE);
}

// Runs on each bind and, as a swapped handler, whenever the bound game's sync status changes.
static void
update_sync_badge (OxliGameCard *self)
{
  // The badge widget outlives a status and a game, so the earlier class has to go first or the
  // styles of two statuses would add up.
  for (const auto &wording : status_wordings)
    gtk_widget_remove_css_class (self->sync_badge, wording.css_class);
  const char *text = nullptr, *icon = nullptr, *klass = nullptr;
  if (self->rom != nullptr)
    text = oxli_sync_status_describe (oxli_rom_get_sync_status (self->rom), &icon, &klass);
  if (text == nullptr)
    {
      gtk_widget_set_visible (self->sync_badge, FALSE);
      return;
    }
  gtk_widget_set_visible (self->sync_badge, TRUE);
  gtk_image_set_from_icon_name (GTK_IMAGE (self->sync_icon), icon);
  gtk_widget_add_css_class (self->sync_badge, klass);
  gtk_widget_set_tooltip_text (self->sync_badge, text);
  // The badge holds nothing but an icon, so assistive technology needs the wording as a label.
  gtk_accessible_update_property (GTK_ACCESSIBLE (self->sync_badge), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                  text, -1);
}

// Works out the lower badge and the progress bar from what the session says now, so it can be
// called at any time. Playing wins over downloaded, and a running install hides the badge so that
// the progress bar stands alone. Without a bound game it changes nothing.
static void
update_installed_badge (OxliGameCard *self)
{
  if (self->rom == nullptr)
    return;
  gboolean playing = oxli_session_is_playing (self->session, self->rom);
  gboolean installing = oxli_session_is_installing (self->session, self->rom);
  gboolean installed = oxli_session_get_installed (self->session, self->rom) != nullptr;

  gtk_widget_set_visible (self->progress, installing);
  if (installed || playing)
    {
      gtk_widget_set_visible (self->installed_badge, !installing);
      if (playing)
        {
          gtk_label_set_text (GTK_LABEL (self->installed_badge), _ ("Playing"));
          gtk_widget_add_css_class (self->installed_badge, "playing-badge");
          return;
        }
    }
  else
    gtk_widget_set_visible (self->installed_badge, FALSE);
  // Also reached when the badge is hidden: it undoes a Playing or Unpacking text, so the badge is
  // right when it is next shown.
  gtk_label_set_text (GTK_LABEL (self->installed_badge), _ ("Downloaded"));
  gtk_widget_remove_css_class (self->installed_badge, "playing-badge");
}

// Serves the installed, started and exited signals alike, as all three can change the same badge.
// Games are compared by object, not by id.
static void
on_installed_changed (OxliGameCard *self, OxliRom *rom)
{
  if (rom == self->rom)
    update_installed_badge (self);
}

static void
on_install_progress (OxliGameCard *self, OxliRom *rom, guint stage, double fraction)
{
  if (rom != self->rom)
    return;
  gtk_widget_set_visible (self->progress, TRUE);
  // A negative fraction is shown as an empty bar.
  gtk_progress_bar_set_fraction (GTK_PROGRESS_BAR (self->progress), MAX (fraction, 0.0));
  gboolean unpacking = stage == OXLI_INSTALL_UNPACKING;
  // During unpacking the badge is borrowed for a stage name; in other stages it stays hidden. The
  // next update_installed_badge puts the usual text back.
  gtk_widget_set_visible (self->installed_badge, unpacking);
  if (unpacking)
    {
      gtk_label_set_text (GTK_LABEL (self->installed_badge), _ ("Unpacking"));
      gtk_widget_remove_css_class (self->installed_badge, "playing-badge");
    }
}

// A NULL texture clears the picture and brings the initials back.
static void
show_cover (OxliGameCard *self, GdkTexture *texture)
{
  gtk_picture_set_paintable (GTK_PICTURE (self->picture), GDK_PAINTABLE (texture));
  gtk_widget_set_visible (self->placeholder, texture == nullptr);
}

// What a cover load carries to its callback. Both members are references: the card must survive
// until the load ends, and the cancellable is kept here because a rebind replaces the card's own.
typedef struct
{
  OxliGameCard *card;
  GCancellable *cancellable;
} CoverLoad;

static void
on_cover_loaded (GObject *source, GAsyncResult *result, gpointer user_data)
{
  CoverLoad *load = static_cast<CoverLoad *> (user_data);
  g_autoptr (GError) error = nullptr;
  g_autoptr (GdkTexture) texture
      = oxli_cover_cache_load_finish (OXLI_COVER_CACHE (source), result, &error);
  /* A card bound since then has a new cancellable: this cover is not its. */
  if (!g_cancellable_is_cancelled (load->cancellable))
    {
      if (texture != nullptr)
        show_cover (load->card, texture);
      else if (!g_error_matches (error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
        g_debug ("No cover: %s", error->message);
    }
  // Reached for success, failure and cancellation alike, so the references taken in bind are
  // released exactly once.
  g_object_unref (load->card);
  g_object_unref (load->cancellable);
  g_free (load);
}

// Cuts the ties to the bound game but leaves the widgets showing it until the next bind. A second
// call does nothing, which bind and dispose rely on.
void
oxli_game_card_unbind (OxliGameCard *card)
{
  g_return_if_fail (OXLI_IS_GAME_CARD (card));
  if (card->cancellable != nullptr)
    {
      g_cancellable_cancel (card->cancellable);
      g_clear_object (&card->cancellable);
    }
  if (card->status_handler != 0)
    {
      // Has to come before rom is released below, since the handler id means something only
      // together with that object.
      g_signal_handler_disconnect (card->rom, card->status_handler);
      card->status_handler = 0;
    }
  g_clear_object (&card->rom);
}

// Points the card at a game, replacing an earlier one. The caller has to hold its own reference to
// the game during the call, because unbind drops the card's old reference before the new one is
// taken.
void
oxli_game_card_bind (OxliGameCard *card, OxliRom *rom)
{
  g_return_if_fail (OXLI_IS_GAME_CARD (card));
  g_return_if_fail (OXLI_IS_ROM (rom));

  OxliCoverCache *covers = oxli_session_get_covers (card->session);
  oxli_game_card_unbind (card);
  card->rom = OXLI_ROM (g_object_ref (rom));
  card->cancellable = g_cancellable_new ();

  const char *name = oxli_rom_get_name (rom);
  /* Names are plain text, never markup. */
  gtk_label_set_text (GTK_LABEL (card->title), name != nullptr ? name : "");
  const char *platform = oxli_rom_get_platform_name (rom);
  gtk_label_set_text (GTK_LABEL (card->subtitle), platform != nullptr ? platform : "");
  gtk_widget_set_tooltip_text (GTK_WIDGET (card), name);
  gtk_accessible_update_property (GTK_ACCESSIBLE (card), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                  name != nullptr ? name : "", -1);

  g_autofree char *initials = _oxli_game_card_initials (name);
  gtk_label_set_text (GTK_LABEL (card->placeholder), initials);

  const char *path = oxli_rom_get_cover_path (rom);
  // Back to the initials first, or a reused card would show the previous game's cover until the
  // new one arrives, or for good if there is none.
  show_cover (card, nullptr);
  if (path != nullptr && *path != '\0' && covers != nullptr)
    {
      int height = oxli_cover_cache_height_for (GTK_WIDGET (card), 224);
      /* Borrowed from the cache. */
      GdkTexture *texture = oxli_cover_cache_peek (covers, path, height);
      // A cover that is already in memory is shown at once, so the initials do not flash up while
      // scrolling back.
      if (texture != nullptr)
        show_cover (card, texture);
      else
        {
          CoverLoad *load = g_new0 (CoverLoad, 1);
          load->card = OXLI_GAME_CARD (g_object_ref (card));
          load->cancellable = G_CANCELLABLE (g_object_ref (card->cancellable));
          oxli_cover_cache_load_async (covers, path, height, card->cancellable, on_cover_loaded,
                                       load);
        }
    }

  // The id is kept so that unbind can disconnect it; otherwise an earlier game would go on
  // triggering updates of a card that has moved on.
  card->status_handler = g_signal_connect_object (
      rom, "notify::sync-status", G_CALLBACK (update_sync_badge), card, G_CONNECT_SWAPPED);
  gtk_progress_bar_set_fraction (GTK_PROGRESS_BAR (card->progress), 0);

  g_autofree char *players = oxli_rom_get_players_short (rom);
  gtk_label_set_text (GTK_LABEL (card->players_label), players != nullptr ? players : "");
  gtk_widget_set_visible (card->players_badge, players != nullptr && *players != '\0');

  update_sync_badge (card);
  gtk_widget_set_visible (card->installed_badge, FALSE);
  update_installed_badge (card);
}

// Returns a borrowed pointer, NULL while the card is unbound.
OxliRom *
oxli_game_card_get_rom (OxliGameCard *card)
{
  g_return_val_if_fail (OXLI_IS_GAME_CARD (card), nullptr);
  return card->rom;
}

static GtkWidget *
overlay_child (GtkWidget *overlay, GtkWidget *child, GtkAlign halign, GtkAlign valign)
{
  gtk_widget_set_halign (child, halign);
  gtk_widget_set_valign (child, valign);
  gtk_overlay_add_overlay (GTK_OVERLAY (overlay), child);
  return child;
}

// The session is set after construction, so oxli_game_card_init cannot use it, and a card has to
// be made here before it can be bound. The handlers are tied to the card's lifetime by
// g_signal_connect_object and need no disconnecting.
GtkWidget *
oxli_game_card_new (OxliSession *session)
{
  OxliGameCard *self = OXLI_GAME_CARD (g_object_new (OXLI_TYPE_GAME_CARD, nullptr));
  self->session = OXLI_SESSION (g_object_ref (session));
  g_signal_connect_object (session, "installed-changed", G_CALLBACK (on_installed_changed), self,
                           G_CONNECT_SWAPPED);
  g_signal_connect_object (session, "game-started", G_CALLBACK (on_installed_changed), self,
                           G_CONNECT_SWAPPED);
  g_signal_connect_object (session, "game-exited", G_CALLBACK (on_installed_changed), self,
                           G_CONNECT_SWAPPED);
  g_signal_connect_object (session, "install-progress", G_CALLBACK (on_install_progress), self,
                           G_CONNECT_SWAPPED);
  return GTK_WIDGET (self);
}

// Can run more than once, so each step tolerates having been done: unbind checks its fields, the
// loop ends when no child is left, and the session pointer is cleared.
static void
oxli_game_card_dispose (GObject *object)
{
  OxliGameCard *self = OXLI_GAME_CARD (object);
  oxli_game_card_unbind (self);
  GtkWidget *child;
  while ((child = gtk_widget_get_first_child (GTK_WIDGET (self))) != nullptr)
    gtk_widget_unparent (child);
  self->box = nullptr;
  g_clear_object (&self->session);
  G_OBJECT_CLASS (oxli_game_card_parent_class)->dispose (object);
}

static void
oxli_game_card_class_init (OxliGameCardClass *klass)
{
  GObjectClass *object_class = G_OBJECT_CLASS (klass);
  GtkWidgetClass *widget_class = GTK_WIDGET_CLASS (klass);

  object_class->dispose = oxli_game_card_dispose;
  gtk_widget_class_set_layout_manager_type (widget_class, GTK_TYPE_BIN_LAYOUT);
  gtk_widget_class_set_css_name (widget_class, "gamecard");
  gtk_widget_class_set_accessible_role (widget_class, GTK_ACCESSIBLE_ROLE_GROUP);
}

static void
oxli_game_card_init (OxliGameCard *self)
{
  self->box = gtk_box_new (GTK_ORIENTATION_VERTICAL, 8);
  gtk_widget_set_parent (self->box, GTK_WIDGET (self));

  self->frame = gtk_overlay_new ();
  gtk_widget_set_size_request (self->frame, 168, 224);
  gtk_widget_set_halign (self->frame, GTK_ALIGN_CENTER);
  gtk_widget_set_overflow (self->frame, GTK_OVERFLOW_HIDDEN);
  gtk_widget_add_css_class (self->frame, "cover-frame");
  gtk_box_append (GTK_BOX (self->box), self->frame);

  self->placeholder = gtk_label_new (nullptr);
  gtk_widget_add_css_class (self->placeholder, "cover-placeholder");
  // The initials are the overlay's main child and the picture lies on top, so a loaded cover hides
  // them even before their visibility changes.
  gtk_overlay_set_child (GTK_OVERLAY (self->frame), self->placeholder);

  self->picture = gtk_picture_new ();
  gtk_picture_set_content_fit (GTK_PICTURE (self->picture), GTK_CONTENT_FIT_COVER);
  gtk_picture_set_can_shrink (GTK_PICTURE (self->picture), TRUE);
  gtk_widget_set_size_request (self->picture, 168, 224);
  gtk_overlay_add_overlay (GTK_OVERLAY (self->frame), self->picture);

  self->sync_badge = overlay_child (self->frame, gtk_box_new (GTK_ORIENTATION_HORIZONTAL, 0),
                                    GTK_ALIGN_END, GTK_ALIGN_START);
  gtk_widget_add_css_class (self->sync_badge, "sync-badge");
  gtk_widget_set_visible (self->sync_badge, FALSE);
  self->sync_icon = gtk_image_new ();
  gtk_widget_set_hexpand (self->sync_icon, TRUE);
  gtk_widget_set_halign (self->sync_icon, GTK_ALIGN_CENTER);
  gtk_widget_set_valign (self->sync_icon, GTK_ALIGN_CENTER);
  gtk_box_append (GTK_BOX (self->sync_badge), self->sync_icon);

  self->installed_badge
      = overlay_child (self->frame, gtk_label_new (nullptr), GTK_ALIGN_START, GTK_ALIGN_END);
  gtk_widget_add_css_class (self->installed_badge, "installed-badge");
  gtk_widget_set_visible (self->installed_badge, FALSE);

  self->players_badge = overlay_child (self->frame, gtk_box_new (GTK_ORIENTATION_HORIZONTAL, 4),
                                       GTK_ALIGN_START, GTK_ALIGN_START);
  gtk_widget_add_css_class (self->players_badge, "installed-badge");
  gtk_widget_add_css_class (self->players_badge, "players-badge");
  gtk_box_append (GTK_BOX (self->players_badge),
                  gtk_image_new_from_icon_name ("system-users-symbolic"));
  self->players_label = gtk_label_new (nullptr);
  gtk_box_append (GTK_BOX (self->players_badge), self->players_label);
  gtk_widget_set_visible (self->players_badge, FALSE);

  // Added last, so it is drawn above the installed badge, which shares the bottom edge.
  self->progress
      = overlay_child (self->frame, gtk_progress_bar_new (), GTK_ALIGN_FILL, GTK_ALIGN_END);
  gtk_widget_add_css_class (self->progress, "osd");
  gtk_widget_set_visible (self->progress, FALSE);

  GtkWidget *labels = gtk_box_new (GTK_ORIENTATION_VERTICAL, 2);
  gtk_widget_set_size_request (labels, 168, -1);
  gtk_widget_set_halign (labels, GTK_ALIGN_CENTER);
  gtk_box_append (GTK_BOX (self->box), labels);
  for (GtkWidget **label : { &self->title, &self->subtitle })
    {
      *label = gtk_label_new (nullptr);
      gtk_label_set_ellipsize (GTK_LABEL (*label), PANGO_ELLIPSIZE_END);
      /* A long name never widens the card. */
      gtk_label_set_max_width_chars (GTK_LABEL (*label), 1);
      gtk_label_set_xalign (GTK_LABEL (*label), 0);
      gtk_widget_set_hexpand (*label, TRUE);
      gtk_box_append (GTK_BOX (labels), *label);
    }
  gtk_widget_add_css_class (self->title, "game-title");
  gtk_widget_add_css_class (self->subtitle, "caption");
  gtk_widget_add_css_class (self->subtitle, "dim-label");
}

// Turns the session's library, platforms, collections and recommendations into shelves, and fills
// those shelves with tiles and covers as they scroll near the view. A rebuild notes the focus
// place, clears the three pages, builds them again and puts the place back; it ends by scheduling
// the visible-range pass. That pass, also triggered by scrolling, layout changes and mapping,
// creates tiles, asks for covers and releases distant ones. Tiles carry their shelf, column, game,
// picture and cover path as object data, which focus handling and cover loading read back. A tile
// points at its shelf without owning it, so the widgets must leave the tree before the shelves are
// freed. Search filters only the Library page and rebuilds just that page.
#define G_LOG_DOMAIN "oxli-big-picture"

#include "config.h"

#include <algorithm>
#include <cmath>

#include <glib/gi18n.h>

#include "oxli-big-picture-private.h"
#include "oxli-bp-backdrop.h"
#include "oxli-bp-frame.h"
#include "oxli-bp-keyboard.h"
#include "oxli-cover-cache.h"
#include "oxli-recommend.h"

/* The Home, Library and Collections pages: titled rows of cover tiles.
 * Tiles are made lazily and covers fetched only near the visible part, so
 * a library of thousands of games stays cheap to show. */

namespace
{

// Default empty-page texts, indexed by tab. The strings are only marked for translation here, as
// static data is set up before a language lookup can run; the page setup translates them when it
// uses them. A null description leaves that part of the status page unset.
struct PageText
{
  const char *title;
  const char *description;
  const char *icon;
};

const PageText page_texts[N_SHELF_PAGES] = {
  { N_ ("Nothing Here Yet"), N_ ("Games you play and collect show up here."),
    "input-gaming-symbolic" },
  { N_ ("No Games"), N_ ("Add games to your Oxli server and they appear here."),
    "input-gaming-symbolic" },
  { N_ ("No Collections"), nullptr, "view-grid-symbolic" },
};

// Names of the stack children, in the same order as the first three tabs; the index that picks a
// page also picks its name.
constexpr const char *page_names[N_SHELF_PAGES] = { "home", "library", "collections" };

// Frees the arrays and the key but no widgets: the root, the row and the tiles belong to the
// widget tree. It runs as the element free function of a page's shelf array, so shrinking or
// dropping that array frees the shelves.
void
shelf_free (gpointer data)
{
  auto *shelf = static_cast<Shelf *> (data);
  g_clear_pointer (&shelf->tiles, g_ptr_array_unref);
  g_clear_pointer (&shelf->roms, g_ptr_array_unref);
  g_clear_pointer (&shelf->subtitles, g_ptr_array_unref);
  g_free (shelf->key);
  g_free (shelf);
}

// Limits how many games a capped Home shelf keeps, and how many games the fallback shelf takes
// from the library.
constexpr guint home_cap = 40;
constexpr guint recent_cap = 15;
constexpr guint recommended_cap = 20;
// Tiles built beyond the wanted column without asking for their covers yet, so that a move to the
// right finds a widget ready to take the focus.
constexpr guint ensure_ahead = 8;
/* How far outside the wanted range a tile keeps its cover, in screen
 * widths: without a bound every cover once shown stays alive. */
constexpr double keep_widths = 2;
constexpr int tile_width = 180;
constexpr int frame_height = 240;
// Height reserved for a game row until a real tile has been measured.
constexpr int default_row_height = 296;

// Stored as an integer in the tile's "kind" data. The first value is 0, which is also what a
// widget without that data reads as.
typedef enum
{
  TILE_GAME,
  TILE_COLLECTION,
  TILE_NEW_COLLECTION,
} TileKind;

// The place to return to on a page after its shelves are thrown away. The shelf is remembered by
// key and the game by id, because row and column numbers can shift when the data changes. The key
// is an owned copy, and an id of -1 means that the tile showed no game.
struct FocusMark
{
  char *key;
  guint column;
  gint64 rom_id;
};

// One cover request under way. It holds references to the screen and the picture, so both can
// still be examined when the answer comes, even if a rebuild has removed the tile meanwhile.
struct CoverLoad
{
  OxliBigPicture *self;
  GtkPicture *picture;
  GCancellable *cancellable;
  guint serial; /* the picture's "cover-serial" when asked */
};

void
cover_load_free (CoverLoad *load)
{
  g_object_unref (load->self);
  g_object_unref (load->picture);
  g_clear_object (&load->cancellable);
  g_free (load);
}

// Picks the large cover first, then the normal one, then the URL, treating an empty string like a
// null one. The result is null when none is set; otherwise it is the game's own string, which the
// caller must not free.
const char *
rom_cover (OxliRom *rom)
{
  const char *cover = oxli_rom_get_cover_path_large (rom);
  if (cover == nullptr || *cover == '\0')
    cover = oxli_rom_get_cover_path (rom);
  if (cover == nullptr || *cover == '\0')
    cover = oxli_rom_get_cover_url (rom);
  return cover != nullptr && *cover != '\0' ? cover : nullptr;
}

// Swaps the placeholder for the cover. The picture starts hidden and is shown only once it has
// something to paint.
void
show_texture (GtkPicture *picture, GdkTexture *texture)
{
  gtk_picture_set_paintable (picture, GDK_PAINTABLE (texture));
  gtk_widget_set_visible (GTK_WIDGET (picture), TRUE);
  auto *placeholder
      = static_cast<GtkWidget *> (g_object_get_data (G_OBJECT (picture), "placeholder"));
  if (placeholder != nullptr)
    gtk_widget_set_visible (placeholder, FALSE);
}

// A picture without the data reads as serial 0, so new tiles need no setup. Releasing the cover
// raises the number, which makes older requests recognisable.
guint
cover_serial (GtkPicture *picture)
{
  return GPOINTER_TO_UINT (g_object_get_data (G_OBJECT (picture), "cover-serial"));
}

/* Gives a tile far from the view its placeholder back: the cache's memory
 * keeps the texture for a return, and a load still under way no longer
 * lands here. */
void
release_cover (GObject *tile)
{
  // Clearing the mark lets the visible-range pass ask for the cover again when the tile comes back
  // near the view.
  g_object_set_data (tile, "cover-requested", nullptr);
  auto *picture = GTK_PICTURE (g_object_get_data (tile, "picture"));
  // This must come before the early return, since a picture without a texture may still have a
  // load under way. For example, a request made at serial 3 is ignored once the release sets 4,
  // while a new request made at 4 is accepted.
  g_object_set_data (G_OBJECT (picture), "cover-serial",
                     GUINT_TO_POINTER (cover_serial (picture) + 1));
  if (gtk_picture_get_paintable (picture) == nullptr)
    return;
  gtk_picture_set_paintable (picture, nullptr);
  gtk_widget_set_visible (GTK_WIDGET (picture), FALSE);
  auto *placeholder
      = static_cast<GtkWidget *> (g_object_get_data (G_OBJECT (picture), "placeholder"));
  if (placeholder != nullptr)
    gtk_widget_set_visible (placeholder, TRUE);
}

} // namespace

// Chooses the largest fitting unit and rounds down: 119 seconds is still "just now", 120 gives 2
// minutes, 5400 gives 1 hour and 90000 gives 1 day. The caller frees the text.
char *
_oxli_big_picture_format_ago (gint64 played_usec, gint64 now_usec)
{
  if (played_usec <= 0)
    return g_strdup (_ ("Never played"));
  // A play time later than now gives a negative number, which falls into the "just now" case
  // below.
  gint64 seconds = (now_usec - played_usec) / G_USEC_PER_SEC;
  if (seconds < 120)
    return g_strdup (_ ("Played just now"));
  if (seconds < 3600)
    {
      int minutes = static_cast<int> (seconds / 60);
      return g_strdup_printf (ngettext ("Played %d minute ago", "Played %d minutes ago", minutes),
                              minutes);
    }
  if (seconds < 86400)
    {
      int hours = static_cast<int> (seconds / 3600);
      return g_strdup_printf (ngettext ("Played %d hour ago", "Played %d hours ago", hours), hours);
    }
  // The limit is 30 days of 86400 seconds; from there on the local calendar date is shown instead
  // of a count.
  if (seconds < 2592000)
    {
      int days = static_cast<int> (seconds / 86400);
      return g_strdup_printf (ngettext ("Played %d day ago", "Played %d days ago", days), days);
    }
  // The date can be null for a time that GLib cannot represent, so the text falls back to an empty
  // date.
  g_autoptr (GDateTime) when = g_date_time_new_from_unix_local_usec (played_usec);
  g_autofree char *date = when != nullptr ? g_date_time_format (when, "%-d %b %Y") : nullptr;
  return g_strdup_printf (_ ("Played %s"), date != nullptr ? date : "");
}

/* The focused tile's cover goes behind the screen also when it arrives
 * after the focus did, as when the screen opens. */
static void
backdrop_if_focused (OxliBigPicture *self, GtkPicture *picture)
{
  // Covers are also loaded through a shared function, so the picture need not belong to a tile.
  // Only the picture registered on the focused button counts; one without a button around it, or
  // inside a button that does not name it, leaves the backdrop alone.
  GtkWidget *tile = gtk_widget_get_ancestor (GTK_WIDGET (picture), GTK_TYPE_BUTTON);
  GtkRoot *root = tile != nullptr ? gtk_widget_get_root (tile) : nullptr;
  if (root == nullptr || gtk_root_get_focus (root) != tile
      || g_object_get_data (G_OBJECT (tile), "picture") != picture
      || !g_settings_get_boolean (oxli_session_get_settings (self->session), "bp-backdrop"))
    return;
  oxli_bp_backdrop_set (OXLI_BP_BACKDROP (self->backdrop), gtk_picture_get_paintable (picture));
}

// Finishes a cover request. The texture is shown only if the request was not cancelled, the
// picture is still in a window and its serial is unchanged; a rebuild breaks the second condition
// and a release the third.
static void
on_cover_loaded (GObject *source, GAsyncResult *result, gpointer data)
{
  auto *load = static_cast<CoverLoad *> (data);
  OxliBigPicture *self = load->self;
  g_autoptr (GError) error = nullptr;
  g_autoptr (GdkTexture) texture
      = oxli_cover_cache_load_finish (OXLI_COVER_CACHE (source), result, &error);
  // The request counts as answered whether it worked, failed or was cancelled, so this comes
  // before the checks on the result.
  if (self->covers_pending > 0)
    self->covers_pending--;
  /* A failed cover keeps the placeholder; there is nothing to tell. */
  if (texture != nullptr && !g_cancellable_is_cancelled (load->cancellable)
      && gtk_widget_get_root (GTK_WIDGET (load->picture)) != nullptr
      && cover_serial (load->picture) == load->serial)
    {
      show_texture (load->picture, texture);
      backdrop_if_focused (self, load->picture);
    }
  // This has to be last: the screen and the picture used above are borrowed from the load, and
  // freeing it may drop the last reference to either.
  cover_load_free (load);
}

void
_oxli_big_picture_load_cover (OxliBigPicture *self, GtkPicture *picture, const char *cover,
                              int height)
{
  OxliCoverCache *cache = oxli_session_get_covers (self->session);
  if (cover == nullptr || cache == nullptr)
    return;
  // The logical height becomes a pixel height for this widget and is then enlarged by the cover
  // scale. The same number goes to the memory lookup and to the background load, so a loaded cover
  // can be found again under the same size.
  int pixels = static_cast<int> (oxli_cover_cache_height_for (GTK_WIDGET (picture), height)
                                 * self->cover_scale);
  /* Borrowed from the cache. */
  GdkTexture *hit = oxli_cover_cache_peek (cache, cover, pixels);
  if (hit != nullptr)
    {
      show_texture (picture, hit);
      backdrop_if_focused (self, picture);
      return;
    }
  // Only background loads are counted; a hit in memory has returned by now. The matching decrement
  // is in the load callback.
  self->covers_pending++;
  auto *load = g_new0 (CoverLoad, 1);
  load->self = OXLI_BIG_PICTURE (g_object_ref (self));
  load->picture = GTK_PICTURE (g_object_ref (picture));
  // The serial is taken when asking, so a release between here and the answer makes the two
  // numbers differ.
  load->serial = cover_serial (picture);
  load->cancellable
      = self->cancellable != nullptr ? G_CANCELLABLE (g_object_ref (self->cancellable)) : nullptr;
  oxli_cover_cache_load_async (cache, cover, pixels, load->cancellable, on_cover_loaded, load);
}

// Lays a small widget over the top edge of the cover, at the side the caller picks. The frame
// comes from the tile's data, so the tile must have been made by tile_new.
static void
add_badge (GtkWidget *tile, GtkWidget *content, const char *tooltip, GtkAlign halign)
{
  auto *frame = GTK_OVERLAY (g_object_get_data (G_OBJECT (tile), "frame"));
  gtk_widget_add_css_class (content, "bp-badge");
  gtk_widget_set_halign (content, halign);
  gtk_widget_set_valign (content, GTK_ALIGN_START);
  gtk_widget_set_tooltip_text (content, tooltip);
  gtk_overlay_add_overlay (frame, content);
}

// Keeps the page's row and the shelf's column in step with the real focus, however it got there,
// so that a rebuild or a return to the page starts from this tile. It also refreshes the backdrop
// and the hint bar.
static void
on_tile_focus (GtkEventControllerFocus *controller, OxliBigPicture *self)
{
  GtkWidget *tile = gtk_event_controller_get_widget (GTK_EVENT_CONTROLLER (controller));
  Shelf *shelf = _oxli_big_picture_tile_shelf (tile);
  if (shelf != nullptr)
    {
      // The column was stored on the tile when it entered its row and equals its index in the
      // shelf's tile array, so no search is needed.
      shelf->column = GPOINTER_TO_UINT (g_object_get_data (G_OBJECT (tile), "column"));
      // The pages array covers only the shelf tabs; the Controls and Settings tabs would index
      // past its end.
      if (self->tab < N_SHELF_PAGES)
        {
          ShelfPage *page = &self->pages[self->tab];
          guint index;
          if (g_ptr_array_find (page->shelves, shelf, &index))
            page->row = index;
        }
    }
  auto *picture = GTK_PICTURE (g_object_get_data (G_OBJECT (tile), "picture"));
  GdkPaintable *cover = picture != nullptr ? gtk_picture_get_paintable (picture) : nullptr;
  if (cover != nullptr
      && g_settings_get_boolean (oxli_session_get_settings (self->session), "bp-backdrop"))
    oxli_bp_backdrop_set (OXLI_BP_BACKDROP (self->backdrop), cover);
  // One pending update serves a whole run of focus changes, such as when a direction is held down.
  if (self->hints_id == 0)
    self->hints_id = g_idle_add (_oxli_big_picture_hints_idle, self);
}

// Builds the parts common to games, collections and the New Collection tile. No cover is loaded
// here: the path is only stored, and the visible-range pass asks for it later. The caller adds the
// shelf and column data, without which focus tracking ignores the tile.
static GtkWidget *
tile_new (OxliBigPicture *self, TileKind kind, const char *title, const char *subtitle,
          const char *cover, const char *icon)
{
  GtkWidget *tile = gtk_button_new ();
  gtk_widget_add_css_class (tile, "bp-tile");
  gtk_widget_set_valign (tile, GTK_ALIGN_START);
  GtkWidget *box = gtk_box_new (GTK_ORIENTATION_VERTICAL, 8);

  GtkWidget *frame = gtk_overlay_new ();
  gtk_widget_set_overflow (frame, GTK_OVERFLOW_HIDDEN);
  GtkWidget *picture = gtk_picture_new ();
  gtk_picture_set_content_fit (GTK_PICTURE (picture), GTK_CONTENT_FIT_COVER);
  // Hidden until a texture arrives, with the placeholder lying over it in the same overlay.
  gtk_widget_set_visible (picture, FALSE);
  gtk_widget_set_hexpand (picture, TRUE);
  gtk_widget_set_vexpand (picture, TRUE);
  gtk_overlay_set_child (GTK_OVERLAY (frame), picture);

  GtkWidget *placeholder = gtk_box_new (GTK_ORIENTATION_VERTICAL, 8);
  gtk_widget_add_css_class (placeholder, "bp-tile-placeholder");
  GtkWidget *image
      = gtk_image_new_from_icon_name (icon != nullptr ? icon : "input-gaming-symbolic");
  gtk_image_set_pixel_size (GTK_IMAGE (image), 48);
  gtk_widget_add_css_class (image, "dim-label");
  gtk_widget_set_vexpand (image, TRUE);
  gtk_widget_set_valign (image, GTK_ALIGN_END);
  gtk_box_append (GTK_BOX (placeholder), image);
  GtkWidget *name = gtk_label_new (title);
  gtk_label_set_wrap (GTK_LABEL (name), TRUE);
  gtk_label_set_justify (GTK_LABEL (name), GTK_JUSTIFY_CENTER);
  gtk_label_set_max_width_chars (GTK_LABEL (name), 14);
  gtk_widget_set_margin_start (name, 12);
  gtk_widget_set_margin_end (name, 12);
  gtk_widget_set_vexpand (name, TRUE);
  gtk_widget_set_valign (name, GTK_ALIGN_START);
  gtk_box_append (GTK_BOX (placeholder), name);
  gtk_overlay_add_overlay (GTK_OVERLAY (frame), placeholder);
  // The picture keeps its own reference to the placeholder, because a cover can still arrive, or
  // be released, through the picture alone.
  g_object_set_data_full (G_OBJECT (picture), "placeholder", g_object_ref (placeholder),
                          g_object_unref);

  GtkWidget *sized = oxli_bp_frame_new (frame, tile_width, frame_height);
  gtk_widget_add_css_class (sized, "bp-tile-frame");
  gtk_widget_set_halign (sized, GTK_ALIGN_START);
  gtk_box_append (GTK_BOX (box), sized);

  auto text_label = [&box] (const char *text, const char *css) {
    GtkWidget *label = gtk_label_new (text);
    gtk_widget_add_css_class (label, css);
    gtk_label_set_single_line_mode (GTK_LABEL (label), TRUE);
    gtk_label_set_ellipsize (GTK_LABEL (label), PANGO_ELLIPSIZE_END);
    gtk_label_set_xalign (GTK_LABEL (label), 0);
    /* A long name must not widen its tile: the visible range counts
     * columns by one stride. */
    gtk_label_set_max_width_chars (GTK_LABEL (label), 1);
    gtk_widget_set_size_request (label, tile_width, -1);
    gtk_box_append (GTK_BOX (box), label);
  };
  text_label (title, "bp-tile-title");
  if (subtitle != nullptr)
    text_label (subtitle, "bp-tile-subtitle");
  gtk_button_set_child (GTK_BUTTON (tile), box);

  g_object_set_data (G_OBJECT (tile), "kind", GINT_TO_POINTER (kind));
  // Plain pointers are enough for the picture and the frame: both are descendants of the tile and
  // live as long as it does. The cover path is copied, since the caller's string may be freed
  // after this call.
  g_object_set_data (G_OBJECT (tile), "picture", picture);
  g_object_set_data (G_OBJECT (tile), "frame", frame);
  g_object_set_data_full (G_OBJECT (tile), "cover", g_strdup (cover), g_free);

  GtkEventController *focus = gtk_event_controller_focus_new ();
  g_signal_connect_object (focus, "enter", G_CALLBACK (on_tile_focus), self, G_CONNECT_DEFAULT);
  gtk_widget_add_controller (tile, focus);
  g_signal_connect (tile, "clicked", G_CALLBACK (_oxli_big_picture_on_tile_clicked), self);
  return tile;
}

/* What a screen reader says for a tile: its name, subtitle and badges. */
static void
describe_tile (GtkWidget *tile, const char *title, const char *subtitle, GPtrArray *badges)
{
  // The parts are joined with commas in the order the badges were added, as in "Name, Platform,
  // Downloaded, Favourite". Without this the icon badges would have no words of their own in the
  // label.
  g_autoptr (GString) text = g_string_new (title);
  if (subtitle != nullptr)
    g_string_append_printf (text, ", %s", subtitle);
  for (guint i = 0; i < badges->len; i++)
    g_string_append_printf (text, ", %s", static_cast<const char *> (badges->pdata[i]));
  gtk_accessible_update_property (GTK_ACCESSIBLE (tile), GTK_ACCESSIBLE_PROPERTY_LABEL, text->str,
                                  -1);
}

// Builds the tile for one game of a shelf. The subtitle is the last-played text if the shelf asks
// for it, else the shelf's own text at the same index, else the platform name.
static GtkWidget *
game_tile_new (OxliBigPicture *self, Shelf *shelf, guint index)
{
  auto *rom = OXLI_ROM (g_ptr_array_index (shelf->roms, index));
  // Holds the formatted time while the subtitle points into it; the label copies the text, and the
  // tile's description reads it once more at the end.
  g_autofree char *ago = nullptr;
  const char *subtitle = oxli_rom_get_platform_name (rom);
  if (shelf->show_when_played)
    subtitle = ago
        = _oxli_big_picture_format_ago (oxli_rom_get_last_played (rom), g_get_real_time ());
  else if (shelf->subtitles != nullptr && index < shelf->subtitles->len
           && shelf->subtitles->pdata[index] != nullptr)
    subtitle = static_cast<const char *> (shelf->subtitles->pdata[index]);
  const char *name = oxli_rom_get_name (rom);
  GtkWidget *tile = tile_new (self, TILE_GAME, name, subtitle, rom_cover (rom), nullptr);
  // The tile holds its own reference to the game, so it does not depend on the shelf's array. A
  // focus mark also reads the game's id from here.
  g_object_set_data_full (G_OBJECT (tile), "rom", g_object_ref (rom), g_object_unref);

  // The array has no free function because its texts are owned elsewhere: translations by gettext,
  // and the players text by the variable below, which is declared outside the condition so that it
  // lasts until the tile is described.
  g_autoptr (GPtrArray) badges = g_ptr_array_new ();
  if (oxli_session_get_installed (self->session, rom) != nullptr)
    {
      add_badge (tile, gtk_image_new_from_icon_name ("folder-download-symbolic"), _ ("Downloaded"),
                 GTK_ALIGN_END);
      g_ptr_array_add (badges, (gpointer)_ ("Downloaded"));
    }
  gboolean favorite = oxli_session_is_favorite (self->session, rom);
  if (favorite)
    {
      add_badge (tile, gtk_image_new_from_icon_name ("starred-symbolic"), _ ("Favourite"),
                 GTK_ALIGN_START);
      g_ptr_array_add (badges, (gpointer)_ ("Favourite"));
    }
  g_autofree char *players = oxli_rom_get_players_short (rom);
  g_autofree char *players_long = nullptr;
  if (players != nullptr && *players != '\0')
    {
      players_long = oxli_rom_describe_players (rom);
      GtkWidget *badge = gtk_box_new (GTK_ORIENTATION_HORIZONTAL, 6);
      gtk_box_append (GTK_BOX (badge), gtk_image_new_from_icon_name ("system-users-symbolic"));
      gtk_box_append (GTK_BOX (badge), gtk_label_new (players));
      gtk_widget_add_css_class (badge, "players-badge");
      // Both badges sit at the start of the top edge, so this class marks the case where the star
      // is already there.
      if (favorite)
        gtk_widget_add_css_class (badge, "after-star");
      add_badge (tile, badge, players_long, GTK_ALIGN_START);
      if (players_long != nullptr)
        g_ptr_array_add (badges, players_long);
    }
  describe_tile (tile, name, subtitle, badges);
  return tile;
}

// Takes a first guess at the tile size before anything is laid out. The 22 added to the width is
// the row's spacing, so the stride runs from one tile's left edge to the next: at a width of 180
// it is 202. Change it together with the spacing in shelf_add.
static void
measure_tile (OxliBigPicture *self, GtkWidget *tile)
{
  int width = 0, height = 0;
  gtk_widget_measure (tile, GTK_ORIENTATION_HORIZONTAL, -1, nullptr, &width, nullptr, nullptr);
  gtk_widget_measure (tile, GTK_ORIENTATION_VERTICAL, width, nullptr, &height, nullptr, nullptr);
  self->tile_stride = std::max (width, tile_width) + 22;
  self->tile_height = std::max (height, frame_height);
}

// Creates the tiles up to and including a column, stopping at the last game. Tiles are appended
// without gaps, so a tile's index is also its game's index: with 5 tiles and 7 games, asking for
// column 8 makes columns 5 and 6. A shelf without a game list is left as it is, since its tiles
// were made up front.
static void
shelf_ensure (Shelf *shelf, guint column)
{
  if (shelf->roms == nullptr || shelf->roms->len == 0)
    return;
  OxliBigPicture *self = shelf->owner;
  while (shelf->tiles->len <= column && shelf->tiles->len < shelf->roms->len)
    {
      guint index = shelf->tiles->len;
      GtkWidget *tile = game_tile_new (self, shelf, index);
      g_object_set_data (G_OBJECT (tile), "shelf", shelf);
      g_object_set_data (G_OBJECT (tile), "column", GUINT_TO_POINTER (index));
      g_ptr_array_add (shelf->tiles, tile);
      gtk_box_append (GTK_BOX (shelf->row), tile);
      if (self->tile_stride == 0)
        measure_tile (self, tile);
    }
}

// Makes an empty shelf and appends it to the page's widget list and to its shelf array together,
// so both keep the same order. The array owns the shelf, and the returned pointer is valid until
// the page is cleared.
static Shelf *
shelf_add (OxliBigPicture *self, ShelfPage *page, const char *key, const char *title,
           const char *detail)
{
  auto *shelf = g_new0 (Shelf, 1);
  shelf->owner = self;
  shelf->key = g_strdup (key);
  // No free function: the row owns the tiles, and this array only gives access to them by column.
  shelf->tiles = g_ptr_array_new ();
  shelf->root = gtk_box_new (GTK_ORIENTATION_VERTICAL, 10);
  gtk_widget_add_css_class (shelf->root, "bp-shelf");
  GtkWidget *header = gtk_box_new (GTK_ORIENTATION_HORIZONTAL, 12);
  GtkWidget *label = gtk_label_new (title);
  gtk_widget_add_css_class (label, "bp-shelf-title");
  gtk_label_set_xalign (GTK_LABEL (label), 0);
  gtk_box_append (GTK_BOX (header), label);
  if (detail != nullptr)
    {
      GtkWidget *count = gtk_label_new (detail);
      gtk_widget_add_css_class (count, "bp-shelf-detail");
      gtk_box_append (GTK_BOX (header), count);
    }
  gtk_box_append (GTK_BOX (shelf->root), header);
  shelf->scroller = gtk_scrolled_window_new ();
  gtk_widget_add_css_class (shelf->scroller, "bp-shelf-scroller");
  // The row scrolls sideways without a scrollbar of its own. Vertically it takes the height it
  // needs, so moving up and down is left to the page.
  gtk_scrolled_window_set_policy (GTK_SCROLLED_WINDOW (shelf->scroller), GTK_POLICY_EXTERNAL,
                                  GTK_POLICY_NEVER);
  shelf->row = gtk_box_new (GTK_ORIENTATION_HORIZONTAL, 22);
  gtk_widget_add_css_class (shelf->row, "bp-shelf-row");
  gtk_scrolled_window_set_child (GTK_SCROLLED_WINDOW (shelf->scroller), shelf->row);
  // Sideways scrolling brings other columns near the view, so it asks for a new visible-range
  // pass.
  g_signal_connect_object (
      gtk_scrolled_window_get_hadjustment (GTK_SCROLLED_WINDOW (shelf->scroller)), "value-changed",
      G_CALLBACK (_oxli_big_picture_schedule_visible), self, G_CONNECT_SWAPPED);
  gtk_box_append (GTK_BOX (shelf->root), shelf->scroller);
  gtk_box_append (GTK_BOX (page->list), shelf->root);
  g_ptr_array_add (page->shelves, shelf);
  return shelf;
}

// Adds a shelf of games, or nothing and a null result when the list is null or empty, so callers
// need not check. The heading counts the whole list while a capped shelf keeps only the first
// part: 57 games show "57" and keep 40.
static Shelf *
add_game_shelf (OxliBigPicture *self, ShelfPage *page, const char *key, const char *title,
                GPtrArray *roms, gboolean capped, gboolean last_played)
{
  if (roms == nullptr || roms->len == 0)
    return nullptr;
  g_autofree char *detail = g_strdup_printf ("%u", roms->len);
  Shelf *shelf = shelf_add (self, page, key, title, detail);
  guint n = capped ? std::min (roms->len, home_cap) : roms->len;
  // The shelf takes its own references, so the caller may pass a temporary or borrowed array and
  // free it afterwards.
  shelf->roms = g_ptr_array_new_full (n, g_object_unref);
  for (guint i = 0; i < n; i++)
    g_ptr_array_add (shelf->roms, g_object_ref (g_ptr_array_index (roms, i)));
  shelf->show_when_played = last_played;
  // The row is still empty, as tiles are made later. Reserving the height now keeps the shelves
  // from collapsing and then pushing each other down as tiles appear.
  gtk_widget_set_size_request (shelf->row, -1,
                               self->tile_height > 0 ? self->tile_height : default_row_height);
  return shelf;
}

// Copies at most cap items out of a model; G_MAXUINT means no limit. Getting an item hands over a
// reference, which the array's free function releases.
static GPtrArray *
model_to_array (GListModel *model, guint cap)
{
  guint n = std::min (g_list_model_get_n_items (model), cap);
  GPtrArray *items = g_ptr_array_new_full (n, g_object_unref);
  for (guint i = 0; i < n; i++)
    g_ptr_array_add (items, g_list_model_get_item (model, i));
  return items;
}

static void
clear_page (ShelfPage *page)
{
  // The widgets go first and the shelves after them: tiles hold bare pointers to their shelf, and
  // removing a focused tile can move the focus to another tile, whose handler reads that pointer.
  GtkWidget *child;
  while ((child = gtk_widget_get_first_child (page->list)) != nullptr)
    gtk_box_remove (GTK_BOX (page->list), child);
  g_ptr_array_set_size (page->shelves, 0);
}

static void
set_empty (ShelfPage *page, const char *title, const char *description, const char *icon)
{
  auto *status = ADW_STATUS_PAGE (page->empty);
  adw_status_page_set_title (status, title);
  adw_status_page_set_description (status, description);
  adw_status_page_set_icon_name (status, icon);
}

// Groups the matching games by platform id in one walk over the library, then adds shelves in the
// order of the platform list. A platform without a matching game looks up as null and gets no
// shelf. It expects the page to have been cleared and the search text to be up to date.
static void
build_library (OxliBigPicture *self)
{
  ShelfPage *page = &self->pages[TAB_LIBRARY];
  g_auto (GStrv) words = oxli_search_words (self->search);
  GListModel *library = oxli_session_get_library (self->session);
  // Keyed by 64-bit values through pointers, so each key is a heap copy; the address of the loop's
  // local id would not outlive its pass.
  g_autoptr (GHashTable) by_platform = g_hash_table_new_full (g_int64_hash, g_int64_equal, g_free,
                                                              (GDestroyNotify)g_ptr_array_unref);
  guint n = g_list_model_get_n_items (library);
  for (guint i = 0; i < n; i++)
    {
      g_autoptr (OxliRom) rom = OXLI_ROM (g_list_model_get_item (library, i));
      if (words != nullptr && !oxli_rom_matches_words (rom, words))
        continue;
      gint64 id = oxli_rom_get_platform_id (rom);
      auto *roms = static_cast<GPtrArray *> (g_hash_table_lookup (by_platform, &id));
      if (roms == nullptr)
        {
          roms = g_ptr_array_new_with_free_func (g_object_unref);
          g_hash_table_insert (by_platform, g_memdup2 (&id, sizeof id), roms);
        }
      g_ptr_array_add (roms, g_object_ref (rom));
    }
  GListModel *platforms = oxli_session_get_platforms (self->session);
  guint n_platforms = g_list_model_get_n_items (platforms);
  for (guint i = 0; i < n_platforms; i++)
    {
      g_autoptr (OxliPlatform) platform = OXLI_PLATFORM (g_list_model_get_item (platforms, i));
      gint64 id = oxli_platform_get_id (platform);
      auto *roms = static_cast<GPtrArray *> (g_hash_table_lookup (by_platform, &id));
      g_autofree char *key = g_strdup_printf ("platform:%" G_GINT64_FORMAT, id);
      add_game_shelf (self, page, key, oxli_platform_get_name (platform), roms, FALSE, FALSE);
    }
  // The empty text is set even when shelves exist; whether it is visible is decided by the caller
  // after the build.
  if (self->search != nullptr)
    {
      /* The search text is the user's, and the description is markup. */
      g_autofree char *escaped = g_markup_escape_text (self->search, -1);
      g_autofree char *description
          = g_strdup_printf (_ ("Nothing in your library matches “%s”."), escaped);
      set_empty (page, _ ("No Matches"), description, "system-search-symbolic");
    }
  else
    set_empty (page, _ ("No Games"), _ ("Add games to your Oxli server and they appear here."),
               "input-gaming-symbolic");
}

// Makes a key that stays the same across rebuilds. Smart collections are marked, so ids that
// coincide do not clash: "collection:7" and "collection:smart-7" are different shelves.
static char *
collection_key (const char *prefix, OxliCollection *collection)
{
  return g_strdup_printf ("%s:%s%" G_GINT64_FORMAT, prefix,
                          oxli_collection_is_smart (collection) ? "smart-" : "",
                          oxli_collection_get_id (collection));
}

// Adds the Home shelves in their display order. Since empty lists add nothing, a page without any
// shelf at the end means there was nothing personal to show, and the start of the library takes
// its place.
static void
build_home (OxliBigPicture *self)
{
  ShelfPage *page = &self->pages[TAB_HOME];
  OxliSession *session = self->session;
  g_autoptr (GPtrArray) recent = oxli_session_get_recent (session, recent_cap);
  add_game_shelf (self, page, "recent", _ ("Continue Playing"), recent, FALSE, TRUE);
  if (g_settings_get_boolean (oxli_session_get_settings (session), "show-recommendations"))
    {
      g_autoptr (GPtrArray) recommendations
          = oxli_session_get_recommendations (session, recommended_cap);
      // Borrows the games from the recommendations, which outlive this array; the shelf takes its
      // own references.
      g_autoptr (GPtrArray) roms = g_ptr_array_new ();
      for (guint i = 0; recommendations != nullptr && i < recommendations->len; i++)
        g_ptr_array_add (roms, static_cast<OxliRecommendation *> (recommendations->pdata[i])->rom);
      Shelf *shelf = add_game_shelf (self, page, "recommended", _ ("Recommended for You"), roms,
                                     FALSE, FALSE);
      if (shelf != nullptr)
        {
          // The texts match the games by index, which holds because this shelf is not capped and
          // both loops follow the same order. A shelf can exist only if there were
          // recommendations, so the list is not null here.
          shelf->subtitles = g_ptr_array_new_with_free_func (g_free);
          for (guint i = 0; i < recommendations->len; i++)
            {
              auto *item = static_cast<OxliRecommendation *> (recommendations->pdata[i]);
              const char *platform = oxli_rom_get_platform_name (item->rom);
              g_ptr_array_add (shelf->subtitles,
                               item->reason != nullptr
                                   ? g_strdup_printf ("%s · %s", platform, item->reason)
                                   : g_strdup (platform));
            }
        }
    }
  OxliCollection *favorites = oxli_session_get_favorites (session);
  if (favorites != nullptr)
    {
      g_autoptr (GPtrArray) roms = oxli_session_get_collection_roms (session, favorites);
      add_game_shelf (self, page, "favorites", _ ("Favourites"), roms, TRUE, FALSE);
    }
  GListModel *library = oxli_session_get_library (session);
  g_autoptr (GPtrArray) installed = g_ptr_array_new_with_free_func (g_object_unref);
  guint n = g_list_model_get_n_items (library);
  for (guint i = 0; i < n; i++)
    {
      g_autoptr (OxliRom) rom = OXLI_ROM (g_list_model_get_item (library, i));
      if (oxli_session_get_installed (session, rom) != nullptr)
        g_ptr_array_add (installed, g_steal_pointer (&rom));
    }
  add_game_shelf (self, page, "installed", _ ("Ready to Play"), installed, TRUE, FALSE);
  g_autoptr (GPtrArray) collections
      = model_to_array (oxli_session_get_collections (session), G_MAXUINT);
  for (guint i = 0; i < collections->len; i++)
    {
      auto *collection = OXLI_COLLECTION (collections->pdata[i]);
      // The favourites already have their own shelf above and would otherwise appear twice.
      if (oxli_collection_is_favorite (collection))
        continue;
      g_autoptr (GPtrArray) roms = oxli_session_get_collection_roms (session, collection);
      g_autofree char *key = collection_key ("collection", collection);
      add_game_shelf (self, page, key, oxli_collection_get_name (collection), roms, TRUE, FALSE);
    }
  if (page->shelves->len == 0)
    {
      g_autoptr (GPtrArray) all = model_to_array (library, home_cap);
      add_game_shelf (self, page, "all", _ ("Your Library"), all, FALSE, FALSE);
    }
}

// Builds one shelf with a tile per collection, then a shelf with the games of each collection that
// has some. When reading collections is forbidden it adds no shelf, so the page shows the message
// instead.
static void
build_collections (OxliBigPicture *self)
{
  ShelfPage *page = &self->pages[TAB_COLLECTIONS];
  OxliSession *session = self->session;
  if (oxli_session_get_collections_forbidden (session))
    {
      set_empty (page, _ ("Sign In Again for Collections"),
                 _ ("This computer signed in before the app could read collections. Sign out "
                    "from the menu on the desktop and sign in again."),
                 "view-grid-symbolic");
      return;
    }
  set_empty (page, _ ("No Collections"), nullptr, "view-grid-symbolic");
  Shelf *shelf = shelf_add (self, page, "collections", _ ("Your Collections"), nullptr);
  GtkWidget *add = tile_new (self, TILE_NEW_COLLECTION, _ ("New Collection"),
                             _ ("Name it with the controller"), nullptr, "list-add-symbolic");
  gtk_widget_add_css_class (add, "bp-tile-action");
  g_autoptr (GPtrArray) collections
      = model_to_array (oxli_session_get_collections (session), G_MAXUINT);
  g_autoptr (GPtrArray) tiles = g_ptr_array_new ();
  g_ptr_array_add (tiles, add);
  // Kept from the first loop for the second, with the same index as the collections, so each game
  // list is fetched once.
  g_autoptr (GPtrArray) game_lists
      = g_ptr_array_new_with_free_func ((GDestroyNotify)g_ptr_array_unref);
  for (guint i = 0; i < collections->len; i++)
    {
      auto *collection = OXLI_COLLECTION (collections->pdata[i]);
      GPtrArray *roms = oxli_session_get_collection_roms (session, collection);
      g_ptr_array_add (game_lists, roms);
      guint count = roms != nullptr ? roms->len : 0;
      g_autofree char *games = g_strdup_printf (ngettext ("%u game", "%u games", count), count);
      g_autofree char *subtitle = nullptr;
      if (oxli_collection_is_smart (collection))
        subtitle = g_strdup_printf (_ ("%s · Smart"), games);
      else if (!oxli_session_owns_collection (session, collection))
        subtitle
            = g_strdup_printf (_ ("%s · by %s"), games, oxli_collection_get_owner (collection));
      else
        subtitle = g_strdup (games);
      // The collection's own cover is preferred, then the cover of its first game; an empty path
      // ends up as null, which keeps the placeholder.
      const char *cover = oxli_collection_get_cover_path (collection);
      if ((cover == nullptr || *cover == '\0') && count > 0)
        cover = rom_cover (OXLI_ROM (roms->pdata[0]));
      if (cover != nullptr && *cover == '\0')
        cover = nullptr;
      GtkWidget *tile = tile_new (
          self, TILE_COLLECTION, oxli_collection_get_name (collection), subtitle, cover,
          oxli_collection_is_favorite (collection) ? "starred-symbolic" : "view-grid-symbolic");
      g_object_set_data_full (G_OBJECT (tile), "collection", g_object_ref (collection),
                              g_object_unref);
      g_autoptr (GPtrArray) none = g_ptr_array_new ();
      describe_tile (tile, oxli_collection_get_name (collection), subtitle, none);
      g_ptr_array_add (tiles, tile);
    }
  // These tiles are all created now, as the shelf has no game list to make them from later. The
  // New Collection tile is column 0, so the collection at index i sits in column i + 1.
  for (guint i = 0; i < tiles->len; i++)
    {
      auto *tile = GTK_WIDGET (tiles->pdata[i]);
      g_object_set_data (G_OBJECT (tile), "shelf", shelf);
      g_object_set_data (G_OBJECT (tile), "column", GUINT_TO_POINTER (i));
      g_ptr_array_add (shelf->tiles, tile);
      gtk_box_append (GTK_BOX (shelf->row), tile);
    }
  if (self->tile_stride == 0)
    measure_tile (self, add);
  for (guint i = 0; i < collections->len; i++)
    {
      auto *collection = OXLI_COLLECTION (collections->pdata[i]);
      g_autofree char *key = collection_key ("collection-games", collection);
      add_game_shelf (self, page, key, oxli_collection_get_name (collection),
                      static_cast<GPtrArray *> (game_lists->pdata[i]), FALSE, FALSE);
    }
}

// Finds the collection's game shelf by its key and focuses the first game. A collection without
// games has no such shelf, and then nothing happens.
void
_oxli_big_picture_show_collection_chosen (OxliBigPicture *self, OxliCollection *collection)
{
  ShelfPage *page = &self->pages[TAB_COLLECTIONS];
  g_autofree char *key = collection_key ("collection-games", collection);
  for (guint i = 0; i < page->shelves->len; i++)
    if (g_strcmp0 (static_cast<Shelf *> (page->shelves->pdata[i])->key, key) == 0)
      {
        // The tab is switched without focusing its content, since the next call puts the focus on
        // the wanted shelf.
        if (self->tab != TAB_COLLECTIONS)
          _oxli_big_picture_set_tab (self, TAB_COLLECTIONS, FALSE);
        _oxli_big_picture_page_focus (self, page, i, 0);
        return;
      }
}

// Applies the trimmed text and rebuilds only the Library page. Text made of spaces alone counts as
// no search and is stored as null, which is what the build and the empty message test for.
static void
on_search_changed (GtkSearchEntry *entry, OxliBigPicture *self)
{
  g_autofree char *text = g_strstrip (g_strdup (gtk_editable_get_text (GTK_EDITABLE (entry))));
  /* The entry's own late signal for a text already applied changes
   * nothing, and must not take away the tile the focus went to. */
  if (g_strcmp0 (*text != '\0' ? text : nullptr, self->search) == 0)
    return;
  // The new text has to be stored before the rebuild below, which reads it for both the filter and
  // the empty message.
  g_clear_pointer (&self->search, g_free);
  if (*text != '\0')
    self->search = g_steal_pointer (&text);
  ShelfPage *library = &self->pages[TAB_LIBRARY];
  clear_page (library);
  build_library (self);
  // The old row number refers to shelves that are gone, so moving into the results starts at the
  // first one.
  library->row = 0;
  gtk_widget_set_visible (library->empty, library->shelves->len == 0);
  _oxli_big_picture_schedule_visible (self);
  /* BACK now clears the search, or no longer does. */
  _oxli_big_picture_update_hints (self);
}

/* The entry delays "search-changed"; a pending text is applied first so
 * the focus lands on a tile of the filtered shelves. */
static void
apply_pending_search (OxliBigPicture *self)
{
  on_search_changed (GTK_SEARCH_ENTRY (self->search_entry), self);
}

void
_oxli_big_picture_apply_search (OxliBigPicture *self)
{
  apply_pending_search (self);
}

// Moves from the entry to the first result. With no match the focus stays where the text can be
// changed.
static void
on_search_activate (OxliBigPicture *self)
{
  apply_pending_search (self);
  ShelfPage *library = &self->pages[TAB_LIBRARY];
  if (library->shelves->len > 0)
    _oxli_big_picture_page_focus (self, library, 0, 0);
}

static void
connect_search_entry (OxliBigPicture *self, GtkWidget *entry)
{
  g_signal_connect (entry, "search-changed", G_CALLBACK (on_search_changed), self);
  g_signal_connect_swapped (entry, "activate", G_CALLBACK (on_search_activate), self);
  g_signal_connect_swapped (entry, "stop-search", G_CALLBACK (_oxli_big_picture_on_search_stop),
                            self);
  self->search_entry = entry;
}

// Builds the three pages from one template and adds them to the stack. The widgets must be placed
// in the tree before a pass of the loop ends, because the builder's own references go away with
// it.
void
_oxli_big_picture_init_pages (OxliBigPicture *self)
{
  for (int tab = 0; tab < N_SHELF_PAGES; tab++)
    {
      ShelfPage *page = &self->pages[tab];
      g_autoptr (GtkBuilder) builder = gtk_builder_new ();
      gtk_builder_set_translation_domain (builder, GETTEXT_PACKAGE);
      gtk_builder_add_from_resource (builder, RESOURCE_BASE_PATH "/oxli-bp-shelf-page.ui", nullptr);
      auto object
          = [&] (const char *id) { return GTK_WIDGET (gtk_builder_get_object (builder, id)); };
      page->shelves = g_ptr_array_new_with_free_func (shelf_free);
      page->scroller = object ("scroller");
      page->list = object ("list");
      page->empty = object ("empty");
      // The template is loaded once per page, but only the Library page places the search row; the
      // other copies are dropped with their builder.
      if (tab == TAB_LIBRARY)
        {
          gtk_box_prepend (GTK_BOX (object ("content")), object ("search_row"));
          connect_search_entry (self, object ("search_entry"));
        }
      adw_status_page_set_title (ADW_STATUS_PAGE (page->empty), _ (page_texts[tab].title));
      if (page_texts[tab].description != nullptr)
        adw_status_page_set_description (ADW_STATUS_PAGE (page->empty),
                                         _ (page_texts[tab].description));
      adw_status_page_set_icon_name (ADW_STATUS_PAGE (page->empty), page_texts[tab].icon);
      GtkAdjustment *vadj
          = gtk_scrolled_window_get_vadjustment (GTK_SCROLLED_WINDOW (page->scroller));
      // "changed" is needed as well as "value-changed": a new page size or content height can
      // bring shelves into range without any scrolling.
      for (const char *signal : { "value-changed", "changed" })
        g_signal_connect_object (vadj, signal, G_CALLBACK (_oxli_big_picture_schedule_visible),
                                 self, G_CONNECT_SWAPPED);
      // The visible-range pass does nothing for an unmapped page, so it has to be asked for again
      // when the page is shown.
      g_signal_connect_object (page->scroller, "map",
                               G_CALLBACK (_oxli_big_picture_schedule_visible), self,
                               G_CONNECT_SWAPPED);
      gtk_stack_add_named (self->content, page->scroller, page_names[tab]);
    }
}

// Drops the shelf arrays and with them the shelves. The cleared pointers make a second call
// harmless, but the pages cannot be built or focused afterwards.
void
_oxli_big_picture_clear_pages (OxliBigPicture *self)
{
  for (ShelfPage &page : self->pages)
    g_clear_pointer (&page.shelves, g_ptr_array_unref);
}

// Rounds the interface size up to the next half step, with 1.0 as the least: 110 gives 1.5, 160
// gives 2.0 and 40 gives 1.0. Nearby sizes thus ask for the same cover height instead of a new one
// for each step.
double
_oxli_big_picture_cover_scale (guint bp_scale)
{
  return std::max (std::ceil (2.0 * bp_scale / 100.0) / 2.0, 1.0);
}

static gboolean
rebuild_idle (gpointer data)
{
  auto *self = OXLI_BIG_PICTURE (data);
  // Cleared before the work starts, so a change arriving during the rebuild can schedule the next
  // one.
  self->rebuild_id = 0;
  _oxli_big_picture_rebuild (self);
  return G_SOURCE_REMOVE;
}

void
_oxli_big_picture_schedule_rebuild (OxliBigPicture *self)
{
  if (self->rebuild_id != 0)
    return;
  // A larger number means a lower priority in GLib, so this runs after default idle work, and
  // several requests before then become one rebuild.
  self->rebuild_id = g_idle_add_full (300, rebuild_idle, self, nullptr);
  g_source_set_name_by_id (self->rebuild_id, "[oxli] big-picture rebuild");
}

// Brings the current page's tiles and covers in line with its scroll position. For shelves near
// the view it makes tiles, drops distant covers and requests wanted ones, then gives the game rows
// the measured height.
static gboolean
visible_idle (gpointer data)
{
  auto *self = OXLI_BIG_PICTURE (data);
  self->visible_id = 0;
  if (self->tab >= N_SHELF_PAGES)
    return G_SOURCE_REMOVE;
  ShelfPage *page = &self->pages[self->tab];
  if (!gtk_widget_get_mapped (page->scroller))
    return G_SOURCE_REMOVE;
  GtkAdjustment *vadj = gtk_scrolled_window_get_vadjustment (GTK_SCROLLED_WINDOW (page->scroller));
  double v = gtk_adjustment_get_value (vadj);
  double p = gtk_adjustment_get_page_size (vadj);
  // The wanted band reaches half a page beyond the view on both sides: at offset 1000 with a page
  // of 800 it runs from 600 to 2200. Shelves outside it are skipped.
  double top = v - p / 2, bottom = v + 1.5 * p;
  int list_height = gtk_widget_get_height (page->list);
  int screen_width = gtk_widget_get_width (GTK_WIDGET (self));
  double stride = self->tile_stride > 0 ? self->tile_stride : 1;
  for (guint i = 0; i < page->shelves->len; i++)
    {
      auto *shelf = static_cast<Shelf *> (page->shelves->pdata[i]);
      if (list_height > 0)
        {
          graphene_rect_t bounds;
          if (!gtk_widget_compute_bounds (shelf->root, page->list, &bounds))
            continue;
          if (bounds.origin.y + bounds.size.height < top || bounds.origin.y > bottom)
            continue;
        }
      else if (i >= 4)
        break;
      // Before layout there is no width to go by, so a generous one is assumed; the same holds for
      // the list height above, where only the first four shelves are handled.
      double width = gtk_widget_get_width (shelf->scroller);
      if (width <= 0)
        width = std::max (1920, screen_width);
      /* The layout's own width is what counts; the first measure only
       * guessed it before anything was laid out. */
      int laid_out
          = shelf->tiles->len > 0 ? gtk_widget_get_width (GTK_WIDGET (shelf->tiles->pdata[0])) : 0;
      if (laid_out > 0)
        stride = self->tile_stride = laid_out + gtk_box_get_spacing (GTK_BOX (shelf->row));
      double h = gtk_adjustment_get_value (
          gtk_scrolled_window_get_hadjustment (GTK_SCROLLED_WINDOW (shelf->scroller)));
      // Half a width is added on both sides. With a width of 1920, a stride of 202 and no
      // scrolling, last is 2880 / 202 = 14 and first is 0, so tiles up to column 22 exist and
      // covers 0 to 14 are wanted.
      auto last = static_cast<gint64> ((h + 1.5 * width) / stride);
      gint64 first = h - width / 2 > 0 ? static_cast<gint64> ((h - width / 2) / stride) : 0;
      shelf_ensure (shelf, 0);
      shelf_ensure (shelf, static_cast<guint> (last + ensure_ahead));
      // The extra margin keeps a cover from being dropped and fetched again on small moves. In the
      // same example it is 3840 / 202 = 19 columns, so covers past column 33 are released.
      auto keep = static_cast<gint64> (keep_widths * width / stride);
      for (gint64 c = 0; c < shelf->tiles->len; c++)
        if ((c < first - keep || c > last + keep)
            && g_object_get_data (G_OBJECT (shelf->tiles->pdata[c]), "cover-requested") != nullptr)
          release_cover (G_OBJECT (shelf->tiles->pdata[c]));
      if (last < first)
        continue;
      for (gint64 c = first; c <= last && c < shelf->tiles->len; c++)
        {
          auto *tile = G_OBJECT (shelf->tiles->pdata[c]);
          if (g_object_get_data (tile, "cover-requested") != nullptr)
            continue;
          // Marked before the load and whatever its result, so a tile with a failed or absent
          // cover is not asked for again on the next pass, only after a release.
          g_object_set_data (tile, "cover-requested", GINT_TO_POINTER (TRUE));
          _oxli_big_picture_load_cover (
              self, GTK_PICTURE (g_object_get_data (tile, "picture")),
              static_cast<const char *> (g_object_get_data (tile, "cover")), frame_height);
        }
    }
  // Applied to the rows out of view too, so their height does not change when their tiles are
  // made. The shelf of collections has no game list and sizes itself by its tiles.
  if (self->tile_height > 0)
    for (guint i = 0; i < page->shelves->len; i++)
      {
        auto *shelf = static_cast<Shelf *> (page->shelves->pdata[i]);
        if (shelf->roms != nullptr)
          gtk_widget_set_size_request (shelf->row, -1, self->tile_height);
      }
  return G_SOURCE_REMOVE;
}

// Many scroll and layout signals can arrive in a row; the pending id folds them into one pass.
void
_oxli_big_picture_schedule_visible (OxliBigPicture *self)
{
  if (self->visible_id != 0)
    return;
  self->visible_id = g_idle_add (visible_idle, self);
  g_source_set_name_by_id (self->visible_id, "[oxli] big-picture visible range");
}

// Reads the place from the old shelves, so it must run before they are cleared. Row and column are
// clamped in case they point past the end, and an empty page gives a mark without a key.
static FocusMark
mark_page (ShelfPage *page)
{
  FocusMark mark = { nullptr, 0, -1 };
  if (page->shelves->len == 0)
    return mark;
  auto *shelf
      = static_cast<Shelf *> (page->shelves->pdata[std::min (page->row, page->shelves->len - 1)]);
  mark.key = g_strdup (shelf->key);
  mark.column = shelf->column;
  if (shelf->tiles->len > 0)
    {
      auto *tile = G_OBJECT (shelf->tiles->pdata[std::min (shelf->column, shelf->tiles->len - 1)]);
      auto *rom = static_cast<OxliRom *> (g_object_get_data (tile, "rom"));
      if (rom != nullptr)
        mark.rom_id = oxli_rom_get_id (rom);
    }
  return mark;
}

// Finds the remembered shelf by key and sets its row and column without touching the focus. If the
// shelf is gone, the page starts at row 0.
static void
place_page (ShelfPage *page, FocusMark *mark)
{
  gtk_widget_set_visible (page->empty, page->shelves->len == 0);
  page->row = 0;
  if (mark->key == nullptr)
    return;
  for (guint i = 0; i < page->shelves->len; i++)
    {
      auto *shelf = static_cast<Shelf *> (page->shelves->pdata[i]);
      if (g_strcmp0 (shelf->key, mark->key) != 0)
        continue;
      page->row = i;
      // The game count is used because a fresh shelf has few or no tiles yet; they are made when
      // the column is focused.
      guint length = shelf->roms != nullptr ? shelf->roms->len : shelf->tiles->len;
      shelf->column = length > 0 ? std::min (mark->column, length - 1) : 0;
      // The same game wins over the same column. A game that moved from column 5 to 0 after being
      // played is followed to 0; if it is gone and 4 games are left, the clamp above gives column
      // 3.
      if (mark->rom_id > 0 && shelf->roms != nullptr)
        for (guint c = 0; c < shelf->roms->len; c++)
          if (oxli_rom_get_id (OXLI_ROM (shelf->roms->pdata[c])) == mark->rom_id)
            {
              shelf->column = c;
              break;
            }
      break;
    }
}

void
_oxli_big_picture_rebuild (OxliBigPicture *self)
{
  FocusMark marks[N_SHELF_PAGES];
  GtkRoot *root = gtk_widget_get_root (GTK_WIDGET (self));
  GtkWidget *focus = root != nullptr ? gtk_root_get_focus (root) : nullptr;
  // Noted before clearing, since removing the tiles takes the focus away from them.
  gboolean focus_in_shelves = FALSE;
  for (int tab = 0; tab < N_SHELF_PAGES; tab++)
    {
      marks[tab] = mark_page (&self->pages[tab]);
      if (focus != nullptr && gtk_widget_is_ancestor (focus, self->pages[tab].list))
        focus_in_shelves = TRUE;
    }
  for (ShelfPage &page : self->pages)
    clear_page (&page);
  build_home (self);
  build_library (self);
  build_collections (self);
  for (int tab = 0; tab < N_SHELF_PAGES; tab++)
    {
      place_page (&self->pages[tab], &marks[tab]);
      g_free (marks[tab].key);
    }
  // The focus goes back only if it was on a shelf before and nothing covers the page now;
  // otherwise a background refresh would pull it away from a dialog, the detail view or the tab
  // bar.
  if (focus_in_shelves && self->modal == nullptr && self->tab < N_SHELF_PAGES
      && !_oxli_big_picture_detail_showing (self))
    _oxli_big_picture_page_restore_focus (self, &self->pages[self->tab]);
  self->built = TRUE;
  _oxli_big_picture_schedule_visible (self);
}

/* A tile made just now has no place in its row yet, so the viewport
 * cannot scroll to it as it takes the focus; once laid out, the row
 * scrolls as far as needed to show it whole. */
static gboolean
scroll_when_placed (GtkWidget *tile, GdkFrameClock *clock, gpointer data)
{
  (void)clock;
  (void)data;
  auto *shelf = _oxli_big_picture_tile_shelf (tile);
  GtkRoot *root = gtk_widget_get_root (tile);
  graphene_rect_t bounds;
  // Stops waiting once the tile has left the window, its shelf or the focus; scrolling then would
  // move the row away from what the user looks at.
  if (shelf == nullptr || root == nullptr || gtk_root_get_focus (root) != tile)
    return G_SOURCE_REMOVE;
  GtkAdjustment *hadj = gtk_scrolled_window_get_hadjustment (GTK_SCROLLED_WINDOW (shelf->scroller));
  // Tries again on the next frame until the tile has a size and the scroll range reaches its right
  // edge. Setting the value earlier would clamp it to the old, shorter range.
  if (gtk_widget_get_width (tile) == 0 || !gtk_widget_compute_bounds (tile, shelf->row, &bounds)
      || gtk_adjustment_get_upper (hadj) < bounds.origin.x + bounds.size.width)
    return G_SOURCE_CONTINUE;
  double value = gtk_adjustment_get_value (hadj);
  double page = gtk_adjustment_get_page_size (hadj);
  // Moves the least distance. In a view 1900 wide at offset 0, a tile from 2020 to 2200 gives 300;
  // a tile starting left of the offset becomes the new offset.
  if (bounds.origin.x < value)
    value = bounds.origin.x;
  else if (bounds.origin.x + bounds.size.width > value + page)
    value = bounds.origin.x + bounds.size.width - page;
  gtk_adjustment_set_value (hadj, value);
  return G_SOURCE_REMOVE;
}

// Focuses a tile by row and column, clamping both to what exists, so callers may pass a remembered
// place that is too large. An empty page or shelf leaves the focus unchanged.
void
_oxli_big_picture_page_focus (OxliBigPicture *self, ShelfPage *page, guint row, guint column)
{
  (void)self;
  if (page->shelves->len == 0)
    return;
  row = std::min (row, page->shelves->len - 1);
  auto *shelf = static_cast<Shelf *> (g_ptr_array_index (page->shelves, row));
  if (shelf->roms != nullptr)
    {
      if (shelf->roms->len == 0)
        return;
      // The target tile may not have been made yet; making some beyond it as well gives the next
      // move to the right a tile to go to.
      shelf_ensure (shelf, column + ensure_ahead);
    }
  if (shelf->tiles->len == 0)
    return;
  page->row = row;
  shelf->column = std::min (column, shelf->tiles->len - 1);
  auto *tile = GTK_WIDGET (g_ptr_array_index (shelf->tiles, shelf->column));
  gtk_widget_grab_focus (tile);
  // A width of 0 means that the tile has not been laid out.
  if (gtk_widget_get_width (tile) == 0)
    gtk_widget_add_tick_callback (tile, scroll_when_placed, nullptr, nullptr);
}

void
_oxli_big_picture_page_restore_focus (OxliBigPicture *self, ShelfPage *page)
{
  if (page->shelves->len == 0)
    return;
  guint row = std::min (page->row, page->shelves->len - 1);
  auto *shelf = static_cast<Shelf *> (g_ptr_array_index (page->shelves, row));
  _oxli_big_picture_page_focus (self, page, row, shelf->column);
}

Shelf *
_oxli_big_picture_tile_shelf (GtkWidget *widget)
{
  // The pointer is borrowed and stays valid until the page holding the tile is cleared.
  return static_cast<Shelf *> (g_object_get_data (G_OBJECT (widget), "shelf"));
}

// Receives the result of the on-screen keyboard. A null text keeps the current search and only
// returns to the entry; any other text, even an empty one, replaces it.
static void
on_search_typed (const char *text, gpointer data)
{
  auto *self = OXLI_BIG_PICTURE (data);
  // Copied before the modal closes, so the text does not depend on the keyboard that passed it in.
  // Closing comes first so that the focus set below is the one that stays.
  g_autofree char *typed = g_strdup (text);
  oxli_big_picture_close_modal (self);
  if (typed != nullptr)
    {
      // Setting the text alone would filter only after the entry's delay, and the focus would land
      // on a tile about to be removed.
      gtk_editable_set_text (GTK_EDITABLE (self->search_entry), typed);
      apply_pending_search (self);
      ShelfPage *library = &self->pages[TAB_LIBRARY];
      if (library->shelves->len > 0)
        _oxli_big_picture_page_focus (self, library, 0, 0);
      else
        gtk_widget_grab_focus (self->search_entry);
    }
  else
    gtk_widget_grab_focus (self->search_entry);
  _oxli_big_picture_update_hints (self);
}

void
_oxli_big_picture_open_search_keyboard (OxliBigPicture *self)
{
  // The entry lives on the Library page, so that page has to be showing before the entry can take
  // the focus.
  if (self->tab != TAB_LIBRARY)
    _oxli_big_picture_set_tab (self, TAB_LIBRARY, FALSE);
  gtk_widget_grab_focus (self->search_entry);
  GtkWidget *keyboard = oxli_bp_keyboard_new (
      _ ("Search Your Games"), self->search != nullptr ? self->search : "", on_search_typed, self);
  oxli_big_picture_present_modal (self, keyboard);
}

// Works in two steps: the first call empties the entry, whose change signal then brings the full
// library back, and a call with an empty entry leaves it for the Library tab button.
void
_oxli_big_picture_on_search_stop (OxliBigPicture *self)
{
  const char *text = gtk_editable_get_text (GTK_EDITABLE (self->search_entry));
  if (text != nullptr && *text != '\0')
    gtk_editable_set_text (GTK_EDITABLE (self->search_entry), "");
  else
    gtk_widget_grab_focus (self->tab_buttons[TAB_LIBRARY]);
}

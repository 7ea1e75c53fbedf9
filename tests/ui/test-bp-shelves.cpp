/* The big-picture shelf pages with the real application, session and demo
 * catalogue: which shelves, their caps, the search, the lazy tiles and the
 * last-played wording. */

#include "config.h"

#include <algorithm>
#include <clocale>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "big-picture-fixture.h"
#include "bp-xinput.h"
#include "demo-catalogue.h"
#include "demo-server-process.h"
#include "mock-oxli.h"
#include "oxli-bp-keyboard.h"
#include "oxli-cover-cache-private.h"
#include "oxli-test-desktop.h"
#include "oxli-test-display.h"
#include "oxli-test-screenshot.h"
#include "oxli-test.h"

namespace
{

// GoogleTest takes ownership of the environment and sets it up before the first test. The variable
// exists only to have the registration run during static initialisation, hence maybe_unused.
[[maybe_unused]] auto *const desktop = testing::AddGlobalTestEnvironment (new OxliTestDesktop);

// Emits the gamepad's own signal, so a test drives the screen through its handlers without a
// device. The enum is passed as guint because a variadic signal emission converts nothing to the
// type the signal declares.
void
navigate (BpHost &host, OxliNavAction action)
{
  g_signal_emit_by_name (host.gamepad, "navigate", static_cast<guint> (action));
}

Shelf *
shelf_at (ShelfPage &page, guint index)
{
  return static_cast<Shelf *> (g_ptr_array_index (page.shelves, index));
}

// Relies on the shelf's widget order: the first child of the root is the header, and the first
// child of the header is the title label. A new widget in front of either breaks every title check
// here.
std::string
shelf_title (Shelf *shelf)
{
  GtkWidget *header = gtk_widget_get_first_child (shelf->root);
  return gtk_label_get_text (GTK_LABEL (gtk_widget_get_first_child (header)));
}

// Joins the titles in page order with a bar between them, so one comparison covers which shelves
// exist, their order and that there are no extras. A page without shelves gives the empty string.
std::string
titles (ShelfPage &page)
{
  std::string text;
  for (guint i = 0; i < page.shelves->len; i++)
    text += (text.empty () ? "" : "|") + shelf_title (shelf_at (page, i));
  return text;
}

// Both conditions are needed: the session may have its library while the screen is still building
// tiles from it. A failed ASSERT leaves only this helper, and the caller goes on.
void
wait_ready (BpHost &host)
{
  ASSERT_TRUE (oxli_test_run_until ([&] {
    return oxli_session_get_library_loaded (host.session)
           && oxli_big_picture_is_ready (host.screen);
  }));
}

// Takes a null tile so that it can be fed straight from the focus. A widget that is no tile has no
// "rom" data and gives null as well. The pointer is borrowed from the tile.
OxliRom *
tile_rom (GtkWidget *tile)
{
  return tile != nullptr ? static_cast<OxliRom *> (g_object_get_data (G_OBJECT (tile), "rom"))
                         : nullptr;
}

// Gives the empty string when the focus is nowhere or on something other than a tile, such as the
// search entry. Tests can therefore poll it while the focus is still on its way.
std::string
focused_name (BpHost &host)
{
  OxliRom *rom = tile_rom (bp_focus (host));
  return rom != nullptr ? oxli_rom_get_name (rom) : "";
}

std::string
shelf_detail (Shelf *shelf)
{
  GtkWidget *header = gtk_widget_get_first_child (shelf->root);
  GtkWidget *detail = gtk_widget_get_last_child (header);
  // A header with the title alone has the same widget as its first and last child. Without this
  // comparison the title would be returned as the detail.
  return detail != gtk_widget_get_first_child (header) ? gtk_label_get_text (GTK_LABEL (detail))
                                                       : "";
}

OxliRom *
rom_named (BpHost &host, const char *name)
{
  GListModel *library = oxli_session_get_library (host.session);
  for (guint i = 0; i < g_list_model_get_n_items (library); i++)
    {
      // g_list_model_get_item hands out a reference, which g_autoptr drops on each turn and also
      // on return. The caller gets a borrowed pointer that lasts as long as the library holds the
      // game.
      g_autoptr (OxliRom) rom = OXLI_ROM (g_list_model_get_item (library, i));
      if (g_strcmp0 (oxli_rom_get_name (rom), name) == 0)
        return rom; /* the library keeps it */
    }
  return nullptr;
}

// Null means that the tile shows no cover at the moment. The result is borrowed from the picture,
// so it must not be kept across a rebuild or a scroll.
GdkTexture *
tile_texture (GtkWidget *tile)
{
  auto *picture = GTK_PICTURE (g_object_get_data (G_OBJECT (tile), "picture"));
  GdkPaintable *paintable = gtk_picture_get_paintable (picture);
  return paintable != nullptr ? GDK_TEXTURE (paintable) : nullptr;
}

// Counts only tiles that exist; games for which the shelf has made no tile yet add nothing. The
// comparison adds one or zero.
guint
textured_tiles (Shelf *shelf)
{
  guint n = 0;
  for (guint i = 0; i < shelf->tiles->len; i++)
    n += tile_texture (GTK_WIDGET (shelf->tiles->pdata[i])) != nullptr;
  return n;
}

/* The demo catalogue in this process, so a test can read what the server
 * was asked for and hand it covers. */
MockOxli *
demo_state (guint64 extra_games)
{
  // The options are read first and the number of extra games is set over them, so the argument
  // wins over whatever was read. The error message is evaluated only when the expectation fails,
  // which is when there is an error to read. The caller frees the returned state.
  MockOxli *state = mock_oxli_new ();
  DemoOptions options;
  demo_options_read (&options);
  options.extra_games = extra_games;
  g_autoptr (GError) error = nullptr;
  EXPECT_TRUE (demo_catalogue_fill (state, &options, &error)) << error->message;
  return state;
}

/* How often the server was asked for @rom's cover. */
guint
cover_requests (MockOxli *state, OxliRom *rom)
{
  // The match is on the path of the large cover, so requests for other pictures of the game are
  // not meant to count. Tests compare two counts, or a count with zero, to tell a new fetch from a
  // cover already held.
  std::string request = std::string ("GET ") + oxli_rom_get_cover_path_large (rom);
  return mock_oxli_count_requests (state, request.c_str ());
}

/* A PNG of @width × @height shading from @top to @bottom. */
std::string
cover_png (int width, int height, guint32 top, guint32 bottom)
{
  // Three bytes a pixel with no padding between rows, which is why the texture below is given a
  // stride of width * 3.
  std::vector<guint8> pixels (static_cast<size_t> (width) * height * 3);
  for (int y = 0; y < height; y++)
    for (int channel = 0; channel < 3; channel++)
      {
        // Channel 0 is red and is shifted by 16, green by 8 and blue by 0. Each row blends
        // linearly: red going from 0x2b (43) to 0x0f (15) over 400 rows is 43 in row 0 and 43 - 28
        // * 399 / 399 = 15 in the last. The maximum with 1 avoids a division by zero for a picture
        // one row high.
        int shift = 16 - 8 * channel;
        int from = (top >> shift) & 0xff, to = (bottom >> shift) & 0xff;
        auto value = static_cast<guint8> (from + (to - from) * y / std::max (height - 1, 1));
        for (int x = 0; x < width; x++)
          pixels[(static_cast<size_t> (y) * width + x) * 3 + channel] = value;
      }
  // g_bytes_new copies the pixels, so the texture does not depend on the vector.
  g_autoptr (GBytes) bytes = g_bytes_new (pixels.data (), pixels.size ());
  g_autoptr (GdkTexture) texture
      = gdk_memory_texture_new (width, height, GDK_MEMORY_R8G8B8, bytes, width * 3);
  g_autoptr (GBytes) png = gdk_texture_save_to_png_bytes (texture);
  gsize size = 0;
  const auto *data = static_cast<const char *> (g_bytes_get_data (png, &size));
  // The length is passed along because PNG data contains zero bytes, at which a plain C string
  // would end.
  return std::string (data, size);
}

/* Puts @png where the server of @folder looks for the cover of each of
 * the first @n games of @shelf. */
void
give_covers (const OxliTempDir &folder, Shelf *shelf, guint n, const std::string &png)
{
  // Goes by the games and not the tiles, so covers can be laid out for columns that have no tile
  // yet. A shelf with fewer than n games simply gets fewer files.
  for (guint i = 0; i < n && i < shelf->roms->len; i++)
    {
      // The server's folder stands for "/assets/", so that prefix is cut off to get the file's
      // place. The check comes first because cutting a path without the prefix would put the file
      // in a wrong place, and the test would merely see no cover.
      const char *path = oxli_rom_get_cover_path_large (OXLI_ROM (shelf->roms->pdata[i]));
      ASSERT_TRUE (g_str_has_prefix (path, "/assets/")) << path;
      oxli_test_write_file (folder.file (path + strlen ("/assets/")), png);
    }
}

/* Focuses @column of the page's shelf @row and waits until the shelf has
 * scrolled it into view and the covers there are in. */
void
walk_to (BpHost &host, ShelfPage &page, guint row, guint column)
{
  // Focusing also makes the tiles up to the column and a few beyond, so it has to come before the
  // tile is looked up by index in the wait below.
  _oxli_big_picture_page_focus (host.screen, &page, row, column);
  Shelf *shelf = shelf_at (page, row);
  ASSERT_TRUE (oxli_test_run_until ([&] {
    graphene_rect_t bounds;
    auto *tile = GTK_WIDGET (shelf->tiles->pdata[column]);
    // The bounds are taken relative to the scroller, so they change as it scrolls. A tile 200 wide
    // at x = -120 has its middle at -20 and still counts as out of view; at x = -80 the middle is
    // 20 and the wait ends. Requiring the middle instead of the whole tile allows for one cut off
    // at the edge.
    if (!oxli_big_picture_is_ready (host.screen)
        || !gtk_widget_compute_bounds (tile, shelf->scroller, &bounds))
      return false;
    float middle = bounds.origin.x + bounds.size.width / 2;
    return middle >= 0 && middle <= gtk_widget_get_width (shelf->scroller);
  })) << "column "
      << column;
}

class BpShelves : public testing::Test
{
protected:
  void SetUp () override { OXLI_TEST_REQUIRE_DISPLAY (); }
  // Checks that the server process came up and gave an address, then hands over to the overload
  // below, which also serves tests with a mock server in this process.
  void run (OxliDemoServerProcess &server, const std::function<void (BpHost &)> &body)
  {
    ASSERT_FALSE (server.base_url ().empty ());
    run (server.base_url (), body);
  }
  void run (const std::string &url, const std::function<void (BpHost &)> &body)
  {
    // The window width of 1920 is used again in the tile and cover limits of the long-shelf tests.
    // Change them together.
    bp_run (url, 1920, 1080, [&] (BpHost &host) {
      // Recommendations would add to Home, whose exact list of shelves is compared. They are
      // switched off before the wait, so the body starts on a screen that has settled without
      // them.
      g_settings_set_boolean (oxli_session_get_settings (host.session), "show-recommendations",
                              FALSE);
      wait_ready (host);
      body (host);
    });
  }
};

} // namespace

TEST (BpFormatAgo, Wordings)
{
  // The same now goes into the cases and the function, so time passing during the test cannot push
  // a case over a boundary. Times are in microseconds.
  const gint64 now = g_get_real_time ();
  constexpr gint64 s = G_USEC_PER_SEC;
  g_autoptr (GDateTime) long_ago = g_date_time_new_from_unix_local_usec (now - 31 * 86400 * s);
  // The expected date is formatted at run time because the month's name follows the locale and the
  // day follows the local time zone.
  g_autofree char *date = g_date_time_format (long_ago, "%-d %b %Y");
  std::string dated = std::string ("Played ") + date;
  struct Case
  {
    // Each case sits close to a boundary: 59 * 60 s is 3540 s and still reads in minutes, 61 * 60
    // s is 3660 s and reads as one hour with the rest dropped, and 29 and 31 days lie on either
    // side of the change to a date.
    gint64 played;
    std::string want;
    const char *why;
  } cases[] = {
    { 0, "Never played", "no time is never" },
    { now - 90 * s, "Played just now", "under two minutes" },
    { now + 3600 * s, "Played just now", "a clock ahead of the server is not an error" },
    { now - 59 * 60 * s, "Played 59 minutes ago", "whole minutes below the hour" },
    { now - 61 * s * 60, "Played 1 hour ago", "singular hour" },
    { now - 29 * 86400 * s, "Played 29 days ago", "days below thirty" },
    { now - 31 * 86400 * s, dated, "a month on reads the date" },
  };
  for (const Case &c : cases)
    {
      g_autofree char *text = _oxli_big_picture_format_ago (c.played, now);
      EXPECT_EQ (text, c.want) << c.why;
    }
}

TEST_F (BpShelves, HomeOfTheCatalogue)
{
  OxliDemoServerProcess server;
  run (server, [&] (BpHost &host) {
    ShelfPage &home = host.screen->pages[TAB_HOME];
    /* Nothing is downloaded, so there is no "Ready to Play"; the favourites
     * collection has its own shelf and none of the collection shelves. */
    EXPECT_EQ (titles (home),
               "Continue Playing|Favourites|Role-Playing|Couch Multiplayer|Never Played");
    Shelf *recent = shelf_at (home, 0);
    EXPECT_STREQ (recent->key, "recent");
    ASSERT_GT (recent->tiles->len, 0u);
    // Looks only for the word and the space after it, since the rest of the line depends on how
    // long ago the catalogue says the game was played.
    std::string text = oxli_test_visible_text (GTK_WIDGET (recent->tiles->pdata[0]));
    EXPECT_NE (text.find ("Played "), std::string::npos) << text;
    // rfind with position 0 can match only at the start, so this is a prefix test: the last shelf
    // comes from a smart collection, whatever follows in its key.
    EXPECT_EQ (std::string (shelf_at (home, 4)->key).rfind ("collection:smart-", 0), 0u);
    EXPECT_FALSE (gtk_widget_get_visible (home.empty));

    ShelfPage &collections = host.screen->pages[TAB_COLLECTIONS];
    Shelf *first = shelf_at (collections, 0);
    EXPECT_STREQ (first->key, "collections");
    ASSERT_EQ (first->tiles->len, 5u) << "New Collection and four collections";
    EXPECT_NE (oxli_test_visible_text (GTK_WIDGET (first->tiles->pdata[0])).find ("New Collection"),
               std::string::npos);
  });
}

TEST_F (BpShelves, CollectionsForbidden)
{
  OxliDemoServerProcess server ({ { "DEMO_NO_COLLECTIONS", "1" } });
  run (server, [&] (BpHost &host) {
    // The page must drop even the shelf with the New Collection tile and explain itself with the
    // empty page instead.
    ShelfPage &collections = host.screen->pages[TAB_COLLECTIONS];
    EXPECT_EQ (collections.shelves->len, 0u);
    EXPECT_TRUE (gtk_widget_get_visible (collections.empty));
    EXPECT_STREQ (adw_status_page_get_title (ADW_STATUS_PAGE (collections.empty)),
                  "Sign In Again for Collections");
  });
}

TEST_F (BpShelves, Search)
{
  struct Case
  {
    // The cases share one screen and run in order. Each search replaces the one before it, and the
    // last one clears the text, which shows that the filter is lifted and not only narrowed.
    const char *search;
    const char *shelves;
    const char *description; /* of the empty page, or nullptr */
    const char *why;
  } cases[] = {
    { "kart", "Nintendo 64", nullptr, "one game of one platform" },
    { "zzz", "", "Nothing in your library matches “zzz”.", "no match" },
    { "a&b", "", "Nothing in your library matches “a&b”.", "the text is shown, not parsed" },
    { "", "Super Nintendo|Game Boy Advance|Sega Genesis|PlayStation|Nintendo 64", nullptr,
      "cleared, every platform again" },
  };
  OxliDemoServerProcess server;
  run (server, [&] (BpHost &host) {
    ShelfPage &library = host.screen->pages[TAB_LIBRARY];
    for (const Case &c : cases)
      {
        gtk_editable_set_text (GTK_EDITABLE (host.screen->search_entry), c.search);
        // Applied directly, so the result can be read on the next line without waiting for the
        // entry to report its change.
        _oxli_big_picture_apply_search (host.screen);
        EXPECT_EQ (titles (library), c.shelves) << c.why;
        // The empty page and the shelves exclude each other: it is visible just in the cases that
        // carry a description.
        EXPECT_EQ (gtk_widget_get_visible (library.empty), c.description != nullptr) << c.why;
        if (c.description != nullptr)
          {
            std::string text = oxli_test_visible_text (library.empty);
            EXPECT_NE (text.find ("No Matches"), std::string::npos) << c.why;
            EXPECT_NE (text.find (c.description), std::string::npos) << c.why << ": " << text;
          }
      }
  });
}

TEST_F (BpShelves, DownFromTheEntryLandsOnAFilteredTile)
{
  OxliDemoServerProcess server;
  run (server, [&] (BpHost &host) {
    // The tab has to be shown first, since a widget on a hidden page cannot take the focus.
    _oxli_big_picture_set_tab (host.screen, TAB_LIBRARY, FALSE);
    gtk_widget_grab_focus (host.screen->search_entry);
    /* The entry has not yet told of the text when DOWN comes. */
    gtk_editable_set_text (GTK_EDITABLE (host.screen->search_entry), "kart");
    navigate (host, OXLI_NAV_DOWN);
    /* The filtered shelves are laid out before the focus can land. */
    EXPECT_TRUE (oxli_test_run_until ([&] { return focused_name (host) == "Kart Kingdom"; }))
        << focused_name (host);
    // Connected once the focus has landed on the tile, so the flag marks a search-changed that
    // arrives afterwards. That late signal applies the same text again and must not throw the
    // focus back or onto another tile.
    bool told = false;
    g_signal_connect_swapped (host.screen->search_entry, "search-changed",
                              G_CALLBACK (+[] (bool *flag) { *flag = true; }), &told);
    ASSERT_TRUE (
        oxli_test_run_until ([&] { return told && oxli_big_picture_is_ready (host.screen); }));
    // The handler writes to a local variable, so it has to go before that variable does; the
    // screen outlives it.
    g_signal_handlers_disconnect_by_data (host.screen->search_entry, &told);
    EXPECT_EQ (focused_name (host), "Kart Kingdom") << "a late search change keeps the tile";
  });
}

TEST_F (BpShelves, RebuildKeepsTheFocusedGame)
{
  OxliDemoServerProcess server;
  run (server, [&] (BpHost &host) {
    _oxli_big_picture_set_tab (host.screen, TAB_LIBRARY, FALSE);
    ShelfPage &library = host.screen->pages[TAB_LIBRARY];
    // Row 3, column 2 is away from the start in both directions, so a rebuild that fell back to
    // the first shelf or the first tile would show.
    _oxli_big_picture_page_focus (host.screen, &library, 3, 2);
    EXPECT_EQ (focused_name (host), "Paper Lanterns");
    _oxli_big_picture_rebuild (host.screen);
    EXPECT_EQ (library.row, 3u);
    EXPECT_EQ (focused_name (host), "Paper Lanterns") << "the new tile of the same game";
    /* Focus clamps to the shelf's end. */
    _oxli_big_picture_page_focus (host.screen, &library, 4, 99);
    EXPECT_EQ (focused_name (host), "Glacier Peak");
  });
}

TEST_F (BpShelves, LongShelvesMakeTilesNearTheViewOnly)
{
  OxliDemoServerProcess server ({ { "DEMO_EXTRA_GAMES", "20000" } });
  run (server, [&] (BpHost &host) {
    // The tile stride and the lazy tiles are read only after the tab has been shown and has
    // settled.
    _oxli_big_picture_set_tab (host.screen, TAB_LIBRARY, FALSE);
    ASSERT_TRUE (oxli_test_run_until ([&] { return oxli_big_picture_is_ready (host.screen); }));
    ShelfPage &library = host.screen->pages[TAB_LIBRARY];
    ASSERT_GT (host.screen->tile_stride, 0);
    /* 1.5 screen widths ahead of the view, plus eight. */
    guint most = static_cast<guint> (1.5 * 1920 / host.screen->tile_stride) + 9;
    // The limit above is the eight tiles plus one for the fraction that the cast drops. With a
    // stride of 200, for instance, 1.5 * 1920 / 200 is 14.4, cut to 14, and the limit is 23.
    guint games = 0;
    for (guint i = 0; i < library.shelves->len; i++)
      {
        Shelf *shelf = shelf_at (library, i);
        // The list of games is complete while the list of tiles is not. Summing the games proves
        // that the shelves really are long, without which the limit on tiles would show nothing.
        games += shelf->roms->len;
        EXPECT_LE (shelf->tiles->len, most) << shelf_title (shelf);
      }
    EXPECT_GT (games, 20000u);
    _oxli_big_picture_page_focus (host.screen, &library, 0, 100);
    // Columns count from 0, so column 100 with eight tiles ahead reaches index 108, which makes
    // 109 tiles. Focus has to make them itself because there is no widget to focus before that.
    EXPECT_GE (shelf_at (library, 0)->tiles->len, 109u) << "focus makes tiles eight ahead";
  });
}

TEST_F (BpShelves, SmallAndEmptyLibraries)
{
  struct Case
  {
    // The two cases with 57 games differ in what the detail counts. The fallback shelf reads "40",
    // the games it shows, while the collection reads "57", its full size, although both hold 40
    // games.
    guint games;
    bool favourites; /* all of them in the favourites collection */
    const char *home;
    const char *detail; /* of Home's only shelf */
    const char *why;
  } cases[] = {
    { 0, false, "", "", "nothing to show anywhere" },
    { 57, false, "Your Library", "40", "the first 40 games when Home has nothing else" },
    { 57, true, "Favourites", "57", "the full count over the first 40 games" },
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE (c.why);
      // Each case has its own server, declared outside the run so that it is freed only after the
      // screen using it has gone.
      g_autoptr (MockOxli) state = mock_oxli_new ();
      std::vector<gint64> ids;
      if (c.games > 0)
        mock_oxli_add_platform (state, 1, "snes", "Super Nintendo");
      for (guint i = 1; i <= c.games; i++)
        {
          g_autofree char *name = g_strdup_printf ("Game %02u", i);
          g_autofree char *file = g_strdup_printf ("Game %02u.sfc", i);
          // The counter doubles as the game's id, and the 1 after it is the id of the platform
          // added above. The ids are gathered for the collection, which refers to games by id.
          mock_oxli_add_rom (state, i, 1, name, file);
          ids.push_back (i);
        }
      if (c.favourites)
        mock_oxli_add_collection (state, "Favourites", TRUE, ids.data (), ids.size ());
      run (mock_oxli_get_url (state), [&] (BpHost &host) {
        ShelfPage &home = host.screen->pages[TAB_HOME];
        EXPECT_EQ (titles (home), c.home);
        EXPECT_EQ (gtk_widget_get_visible (home.empty), c.games == 0);
        if (home.shelves->len > 0)
          {
            Shelf *shelf = shelf_at (home, 0);
            EXPECT_EQ (shelf_detail (shelf), c.detail);
            // The cap applies to the games themselves. The tiles are only bounded by it, since the
            // shelf may not have made all of them yet.
            EXPECT_EQ (shelf->roms->len, 40u);
            EXPECT_LE (shelf->tiles->len, 40u);
          }
        else
          {
            EXPECT_STREQ (adw_status_page_get_title (ADW_STATUS_PAGE (home.empty)),
                          "Nothing Here Yet");
          }
        ShelfPage &library = host.screen->pages[TAB_LIBRARY];
        EXPECT_EQ (gtk_widget_get_visible (library.empty), c.games == 0);
        if (c.games == 0)
          {
            EXPECT_STREQ (adw_status_page_get_title (ADW_STATUS_PAGE (library.empty)), "No Games");
          }
        ShelfPage &collections = host.screen->pages[TAB_COLLECTIONS];
        // The Collections page is never without a shelf here: New Collection is there even for an
        // empty library, and a favourites collection adds a second tile.
        ASSERT_GE (collections.shelves->len, 1u);
        EXPECT_EQ (shelf_at (collections, 0)->tiles->len, c.favourites ? 2u : 1u)
            << "New Collection first";
      });
    }
}

TEST_F (BpShelves, RebuildFollowsTheFocusedGame)
{
  struct Step
  {
    // The second step starts from what the first left. Favourites holds three games with Kart
    // Kingdom in column 2. Adding Pixel Knights in front makes four and moves it to column 3.
    // Removing it leaves columns 0 to 2, so the focus in column 3 falls back to 2.
    const char *game;
    bool favourite;
    const char *focused;
    guint column;
    const char *why;
  } steps[] = {
    { "Pixel Knights", true, "Kart Kingdom", 3u, "a game in front of it moves it on a column" },
    { "Kart Kingdom", false, "Pocket Tactics", 2u, "gone, the shelf's new end" },
  };
  OxliDemoServerProcess server;
  run (server, [&] (BpHost &host) {
    ShelfPage &home = host.screen->pages[TAB_HOME];
    // The row numbers used below depend on Favourites being the second shelf, so this is settled
    // before anything is focused.
    ASSERT_STREQ (shelf_at (home, 1)->key, "favorites");
    _oxli_big_picture_page_focus (host.screen, &home, 1, 2);
    ASSERT_EQ (focused_name (host), "Kart Kingdom");
    for (const Step &step : steps)
      {
        OxliRom *rom = rom_named (host, step.game);
        ASSERT_NE (rom, nullptr) << step.game;
        // Declared inside the loop so that each step waits for its own result; one left from the
        // step before would end the wait at once.
        g_autoptr (GAsyncResult) result = nullptr;
        oxli_session_set_favorite_async (host.session, rom, step.favourite, nullptr,
                                         oxli_test_keep_result, &result);
        // Waits for the call, the rebuilt screen and the new state together, as the call may
        // finish before the shelves have followed. The game is looked up by name on each turn
        // instead of relying on the pointer from before the change.
        ASSERT_TRUE (oxli_test_run_until ([&] {
          return result != nullptr && oxli_big_picture_is_ready (host.screen)
                 && oxli_session_is_favorite (host.session, rom_named (host, step.game))
                        == step.favourite;
        })) << step.why;
        EXPECT_EQ (focused_name (host), step.focused) << step.why;
        EXPECT_EQ (home.row, 1u) << step.why;
        EXPECT_EQ (shelf_at (home, 1)->column, step.column) << step.why;
      }
  });
}

TEST_F (BpShelves, SearchWithTheOnScreenKeyboard)
{
  OxliDemoServerProcess server;
  run (server, [&] (BpHost &host) {
    GtkWidget *entry = host.screen->search_entry;
    auto in_entry = [&] {
      GtkWidget *focus = bp_focus (host);
      // GTK's entries give the focus to a text widget inside them, so comparing with the entry
      // alone would miss it.
      return focus != nullptr && (focus == entry || gtk_widget_is_ancestor (focus, entry));
    };
    _oxli_big_picture_set_tab (host.screen, TAB_LIBRARY, FALSE);
    gtk_widget_grab_focus (entry);
    // Focusing the entry does not open the keyboard; Accept does. The keys below are then sent
    // through the X server and reach the keyboard as real typing would.
    navigate (host, OXLI_NAV_ACCEPT);
    GtkWidget *keyboard = _oxli_big_picture_get_presented (host.screen);
    ASSERT_TRUE (keyboard != nullptr && oxli_bp_keyboard_is (keyboard)) << "Accept on the row";
    for (guint key : { GDK_KEY_p, GDK_KEY_i, GDK_KEY_x, GDK_KEY_e, GDK_KEY_l, GDK_KEY_Return })
      bp_x_key (key);
    bp_x_settle ();
    EXPECT_EQ (host.screen->modal, nullptr);
    // The screen's own search is checked, not the entry's text, so the typed word must have been
    // applied as well as written.
    EXPECT_STREQ (host.screen->search, "pixel");
    EXPECT_EQ (focused_name (host), "Pixel Knights") << "Enter shows the results";

    /* Back from the shelves goes to the search, then clears it, then
     * leaves it for the tab. */
    struct Step
    {
      // One Escape for each step, each starting from the state the previous one left. Null stands
      // for a search that is not set, which g_strcmp0 tells apart from an empty string.
      const char *search; /* after the key, or nullptr */
      bool in_entry;
      const char *why;
    } steps[] = {
      { "pixel", true, "from the results to the search" },
      { nullptr, true, "a search is cleared first" },
      { nullptr, false, "an empty search is left" },
    };
    for (const Step &step : steps)
      {
        bp_x_key (GDK_KEY_Escape);
        bp_x_settle ();
        ASSERT_TRUE (oxli_test_run_until ([&] {
          return g_strcmp0 (host.screen->search, step.search) == 0
                 && oxli_big_picture_is_ready (host.screen);
        })) << step.why;
        EXPECT_EQ (in_entry (), step.in_entry) << step.why;
        EXPECT_EQ (host.screen->modal, nullptr) << step.why;
      }
    // The last Escape must end on the Library tab's button, and the cleared search must have
    // brought every platform back.
    EXPECT_EQ (bp_focus (host), host.screen->tab_buttons[TAB_LIBRARY]);
    EXPECT_EQ (titles (host.screen->pages[TAB_LIBRARY]),
               "Super Nintendo|Game Boy Advance|Sega Genesis|PlayStation|Nintendo 64");

    /* Escape on the keyboard cancels it and keeps the search as it was. */
    gtk_widget_grab_focus (entry);
    navigate (host, OXLI_NAV_ACCEPT);
    ASSERT_NE (_oxli_big_picture_get_presented (host.screen), nullptr);
    // The z has to be typed before Escape, otherwise the entry would be empty whether or not
    // cancelling discards the text.
    for (guint key : { GDK_KEY_z, GDK_KEY_Escape })
      bp_x_key (key);
    bp_x_settle ();
    EXPECT_EQ (host.screen->modal, nullptr);
    EXPECT_TRUE (in_entry ());
    EXPECT_STREQ (gtk_editable_get_text (GTK_EDITABLE (entry)), "");
  });
}

/* Twenty thousand games: covers come only for the tiles in view, follow
 * the interface size in steps of half the base size, and the far ones let
 * go of their pictures. */
class BpLongShelves : public BpShelves
{
protected:
  // The base class goes first for its display check. The folder may still be empty at this point:
  // the tests add covers later, once they know which games the shelf holds.
  void SetUp () override
  {
    BpShelves::SetUp ();
    state = demo_state (20000);
    mock_oxli_set_asset_dir (state, covers.path ().c_str ());
  }
  // Copes with a null state, as when set-up ended early. The folder of covers is a member and is
  // removed after this, so the server never outlives its files.
  void TearDown () override { g_clear_pointer (&state, mock_oxli_free); }

  MockOxli *state = nullptr;
  OxliTempDir covers;
};

TEST_F (BpLongShelves, CoversOnlyInViewAndByScale)
{
  run (mock_oxli_get_url (state), [&] (BpHost &host) {
    ShelfPage &library = host.screen->pages[TAB_LIBRARY];
    // The covers are in place before the Library tab is shown. At 900 pixels high they exceed both
    // heights expected below, so a texture of 240 or 360 shows that the picture was scaled and not
    // passed on as it came.
    give_covers (covers, shelf_at (library, 0), 5, cover_png (600, 900, 0x3060c0, 0x3060c0));
    _oxli_big_picture_set_tab (host.screen, TAB_LIBRARY, FALSE);
    ASSERT_TRUE (oxli_test_run_until ([&] { return oxli_big_picture_is_ready (host.screen); }));
    ASSERT_GT (host.screen->tile_stride, 0);

    /* The view and one screen width beyond it; no shelf is wider than the
     * window. */
    auto reach = static_cast<guint> (1.5 * 1920 / host.screen->tile_stride) + 1;
    // Counted over all games and not only over tiles, so a cover fetched for a game far along a
    // shelf would be found too.
    guint fetched = 0;
    for (guint i = 0; i < library.shelves->len; i++)
      {
        Shelf *shelf = shelf_at (library, i);
        for (guint c = 0; c < shelf->roms->len; c++)
          if (cover_requests (state, OXLI_ROM (shelf->roms->pdata[c])) > 0)
            {
              fetched++;
              EXPECT_LE (c, reach) << shelf_title (shelf) << " fetched a cover out of view";
            }
      }
    // The lower bound keeps the checks from passing when nothing is fetched at all.
    EXPECT_GT (fetched, 10u);
    EXPECT_LT (fetched, 200u) << "of more than 20000";

    struct Step
    {
      // 150 percent of the base height of 240 is 360. At 140 the height stays 360, since covers
      // change only in steps of half the base, and so neither tiles nor covers may be made again.
      guint scale;
      int height; /* of the covers in pixels */
      bool rebuilt;
      const char *why;
    } steps[] = {
      { 100, 240, false, "the base size" },
      { 150, 360, true, "one and a half times the base" },
      { 140, 360, false, "the same step: nothing is made or fetched again" },
    };
    OxliCoverCache *cache = oxli_session_get_covers (host.session);
    GSettings *settings = oxli_session_get_settings (host.session);
    for (const Step &step : steps)
      {
        // All three values are taken before the setting changes. After a rebuild the old tile may
        // be gone, so the pointer is then good for comparison only; its game is read again just in
        // the steps that keep the tile.
        GtkWidget *before = GTK_WIDGET (shelf_at (library, 0)->tiles->pdata[0]);
        guint requests = cover_requests (state, tile_rom (before));
        gsize memory = _oxli_cover_cache_get_memory_bytes (cache);
        g_settings_set_uint (settings, "bp-scale", step.scale);
        ASSERT_TRUE (oxli_test_run_until ([&] { return oxli_big_picture_is_ready (host.screen); }))
            << step.why;
        Shelf *shelf = shelf_at (library, 0);
        EXPECT_EQ (shelf->tiles->pdata[0] != before, step.rebuilt) << step.why;
        for (guint c = 0; c < 5; c++)
          {
            GdkTexture *texture = tile_texture (GTK_WIDGET (shelf->tiles->pdata[c]));
            ASSERT_NE (texture, nullptr) << step.why << ", column " << c;
            EXPECT_EQ (gdk_texture_get_height (texture), step.height) << step.why;
          }
        if (!step.rebuilt)
          {
            EXPECT_EQ (cover_requests (state, tile_rom (before)), requests) << step.why;
            EXPECT_EQ (_oxli_cover_cache_get_memory_bytes (cache), memory) << step.why;
          }
      }
  });
}

TEST_F (BpLongShelves, FarTilesLetGoOfTheirCovers)
{
  constexpr guint far = 300;
  run (mock_oxli_get_url (state), [&] (BpHost &host) {
    ShelfPage &library = host.screen->pages[TAB_LIBRARY];
    Shelf *shelf = shelf_at (library, 0);
    give_covers (covers, shelf, far + 40, cover_png (180, 240, 0xc06030, 0xc06030));
    _oxli_big_picture_set_tab (host.screen, TAB_LIBRARY, FALSE);
    ASSERT_TRUE (oxli_test_run_until ([&] { return oxli_big_picture_is_ready (host.screen); }));
    // Six widths are the two wanted plus two on either side, and the three tiles allow for
    // rounding and tiles cut off at the edges. A shelf 1900 wide with a stride of 190, for
    // instance, gives 60 + 3 = 63.
    ASSERT_GT (host.screen->tile_stride, 0);
    /* The wanted two screen widths and two more on either side. */
    auto most = static_cast<guint> (6.0 * gtk_widget_get_width (shelf->scroller)
                                    / host.screen->tile_stride)
                + 3;
    guint held = 0;
    // Stops at every twelfth column from 0 to 300, 26 in all, so covers are shown all along the
    // way. If tiles never let go, the peak would climb well past the limit; one jump to the end
    // would leave few covers in between to release.
    for (guint column = 0; column <= far; column += 12)
      {
        // The macro passes a failure inside the helper on to this test, which would otherwise go
        // on measuring a shelf that never arrived.
        ASSERT_NO_FATAL_FAILURE (walk_to (host, library, 0, column));
        held = std::max (held, textured_tiles (shelf));
      }
    EXPECT_GT (held, 10u) << "covers were shown on the way";
    EXPECT_LE (held, most) << "covers once shown stay alive";
    OxliRom *first = OXLI_ROM (shelf->roms->pdata[0]);
    // Counted before walking back, so a second fetch of the first cover would show as a higher
    // number. The check on the tile's texture proves that the picture really was released and has
    // to be shown anew.
    guint requests = cover_requests (state, first);
    EXPECT_EQ (tile_texture (GTK_WIDGET (shelf->tiles->pdata[0])), nullptr);

    ASSERT_NO_FATAL_FAILURE (walk_to (host, library, 0, 0));
    for (guint c = 0; c < 5; c++)
      EXPECT_NE (tile_texture (GTK_WIDGET (shelf->tiles->pdata[c])), nullptr)
          << "column " << c << " has its cover again";
    EXPECT_EQ (cover_requests (state, first), requests) << "from memory, not the server";
    EXPECT_LE (textured_tiles (shelf), most);
  });
}

/* Pictures for review, in screenshots/big-picture/. */
TEST_F (BpShelves, Screenshots)
{
  {
    /* Covers for most of the catalogue, each its own colour; every fifth
     * game keeps the placeholder. */
    constexpr guint32 shades[][2] = {
      { 0x2b4c7e, 0x0f1c2e }, { 0x7e2b4c, 0x2e0f1c }, { 0x4c7e2b, 0x1c2e0f },
      { 0x7e5a2b, 0x2e200f }, { 0x2b7e75, 0x0f2e2a }, { 0x5a2b7e, 0x200f2e },
    };
    // The inner block ends the first server and removes its covers before the server with the long
    // shelves starts.
    OxliTempDir covers;
    // Ids 5, 10 and 15 are left out, which gives 13 covers. The colour is picked by the remainder,
    // so with six shades id 6 takes the first and id 7 the second.
    for (guint id = 1; id <= 16; id++)
      if (id % 5 != 0)
        {
          g_autofree char *path = g_strdup_printf ("oxli/resources/roms/%u/cover/big.png", id);
          const auto &shade = shades[id % G_N_ELEMENTS (shades)];
          oxli_test_write_file (covers.file (path), cover_png (300, 400, shade[0], shade[1]));
        }
    OxliDemoServerProcess server ({}, { covers.path () });
    run (server, [&] (BpHost &host) {
      // GTK hides the focus ring until a key is used. It is turned on here because these pictures
      // are taken without any key press.
      gtk_window_set_focus_visible (host.window, TRUE);
      _oxli_big_picture_page_restore_focus (host.screen, &host.screen->pages[TAB_HOME]);
      bp_shoot (host, "shelves-home");
      _oxli_big_picture_set_tab (host.screen, TAB_LIBRARY, TRUE);
      bp_shoot (host, "shelves-library");
      /* Typing happens in the entry. */
      gtk_widget_grab_focus (host.screen->search_entry);
      gtk_editable_set_text (GTK_EDITABLE (host.screen->search_entry), "pixel");
      _oxli_big_picture_apply_search (host.screen);
      bp_shoot (host, "shelves-search");
      gtk_editable_set_text (GTK_EDITABLE (host.screen->search_entry), "a&b");
      _oxli_big_picture_apply_search (host.screen);
      bp_shoot (host, "shelves-no-matches");
      gtk_editable_set_text (GTK_EDITABLE (host.screen->search_entry), "");
      _oxli_big_picture_set_tab (host.screen, TAB_COLLECTIONS, TRUE);
      bp_shoot (host, "shelves-collections");
    });
  }
  OxliDemoServerProcess big ({ { "DEMO_EXTRA_GAMES", "20000" } });
  run (big, [&] (BpHost &host) {
    gtk_window_set_focus_visible (host.window, TRUE);
    _oxli_big_picture_set_tab (host.screen, TAB_LIBRARY, FALSE);
    _oxli_big_picture_page_focus (host.screen, &host.screen->pages[TAB_LIBRARY], 0, 0);
    bp_shoot (host, "shelves-20000-games");
  });
}

TEST_F (BpShelves, FavouriteFromATile)
{
  OxliDemoServerProcess server;
  run (server, [&] (BpHost &host) {
    _oxli_big_picture_set_tab (host.screen, TAB_LIBRARY, FALSE);
    ShelfPage &library = host.screen->pages[TAB_LIBRARY];
    // The game must not be a favourite yet, since the button toggles; starting from a favourite
    // would test the removal instead.
    _oxli_big_picture_page_focus (host.screen, &library, 0, 1);
    ASSERT_EQ (focused_name (host), "Pixel Knights");
    OxliRom *rom = tile_rom (bp_focus (host));
    ASSERT_FALSE (oxli_session_is_favorite (host.session, rom));
    navigate (host, OXLI_NAV_OPTION);
    // Checked before any waiting, so the toast has to answer the button itself and not the rebuild
    // that follows.
    EXPECT_NE (bp_toasts (host.screen).find ("Added to Favourites"), std::string::npos);
    ASSERT_TRUE (oxli_test_run_until ([&] {
      // Readiness is tested first, so the focused tile is looked at only when the screen has
      // settled. The tile is found through the focus each time because the rebuild may replace it.
      return oxli_big_picture_is_ready (host.screen)
             && oxli_session_is_favorite (host.session, tile_rom (bp_focus (host)));
    }));
    EXPECT_EQ (focused_name (host), "Pixel Knights") << "the rebuild keeps the tile";
    ShelfPage &home = host.screen->pages[TAB_HOME];
    EXPECT_STREQ (shelf_at (home, 1)->key, "favorites");
    // The three favourites of the catalogue and this one. The change is made on Library but has to
    // reach Home as well.
    EXPECT_EQ (shelf_at (home, 1)->roms->len, 4u);
    EXPECT_NE (bp_hints (host.screen).find ("Unfavourite"), std::string::npos);
  });
}

/* A cover the cache holds in memory is shown at once, and stays the
 * cache's: the picture takes a reference of its own. */
TEST_F (BpShelves, CoverFromMemoryKeepsTheCachesReference)
{
  OxliTempDir covers;
  // One 32-bit value for each pixel with full alpha. A row is 120 * 4 = 480 bytes, the stride
  // given below.
  std::vector<guint32> pixels (120 * 160, 0xff3060c0);
  g_autoptr (GBytes) bytes = g_bytes_new (pixels.data (), pixels.size () * 4);
  g_autoptr (GdkTexture) art = gdk_memory_texture_new (120, 160, GDK_MEMORY_DEFAULT, bytes, 480);
  for (int id = 1; id <= 16; id++)
    {
      std::string file
          = covers.file ("oxli/resources/roms/" + std::to_string (id) + "/cover/big.png");
      // Saving a texture creates no folders, so the file is put in place through the helper first
      // and then overwritten.
      oxli_test_write_file (file, "");
      ASSERT_TRUE (gdk_texture_save_to_png (art, file.c_str ()));
    }
  OxliDemoServerProcess server ({}, { covers.path () });
  run (server, [&] (BpHost &host) {
    Shelf *shelf = shelf_at (host.screen->pages[TAB_HOME], 0);
    ASSERT_GT (shelf->tiles->len, 0u);
    GObject *tile = G_OBJECT (shelf->tiles->pdata[0]);
    auto *shown = GTK_PICTURE (g_object_get_data (tile, "picture"));
    GdkPaintable *texture = gtk_picture_get_paintable (shown);
    ASSERT_NE (texture, nullptr) << "the cover came through the cache";

    // Read before the second picture asks for the cover. If the count is 3 here, it has to be 4
    // afterwards: still 3 would mean that the picture had taken over the cache's own reference,
    // which would be lost when the picture goes.
    guint before = G_OBJECT (texture)->ref_count;
    // A new widget's reference is floating. Sinking it makes this test the owner, so the unref
    // below disposes of the picture along with its hold on the texture.
    GtkWidget *again = g_object_ref_sink (gtk_picture_new ());
    _oxli_big_picture_load_cover (host.screen, GTK_PICTURE (again),
                                  static_cast<const char *> (g_object_get_data (tile, "cover")),
                                  240);
    EXPECT_EQ (gtk_picture_get_paintable (GTK_PICTURE (again)), texture) << "a memory hit";
    EXPECT_EQ (G_OBJECT (texture)->ref_count, before + 1) << "one more holder, none fewer";
    g_object_unref (again);
    /* Shown again by every rebuild, and still drawn. */
    _oxli_big_picture_rebuild (host.screen);
    wait_ready (host);
    EXPECT_TRUE (oxli_test_wait_until_drawn (GTK_WIDGET (host.screen)));
  });
}

/* The visible range finds tiles by column times the stride, so every tile
 * takes the same width, however long its name. */
TEST_F (BpShelves, TilesKeepOneWidthWhateverTheirNames)
{
  OxliDemoServerProcess server ({ { "DEMO_EXTRA_GAMES", "200" } });
  run (server, [&] (BpHost &host) {
    _oxli_big_picture_set_tab (host.screen, TAB_LIBRARY, FALSE);
    // Positions exist only after layout, hence the wait for a drawn frame as well as for a ready
    // screen.
    wait_ready (host);
    ASSERT_TRUE (oxli_test_wait_until_drawn (GTK_WIDGET (host.screen)));
    ShelfPage &library = host.screen->pages[TAB_LIBRARY];
    for (guint i = 0; i < library.shelves->len; i++)
      {
        Shelf *shelf = shelf_at (library, i);
        for (guint c = 0; c < shelf->tiles->len; c++)
          {
            auto *tile = GTK_WIDGET (shelf->tiles->pdata[c]);
            graphene_point_t origin, at;
            graphene_point_init (&origin, 0, 0);
            // Measured against the row that holds the tiles and not the scroller, so the scroll
            // position plays no part. With a stride of 200, column 3 has to start at 600. One tile
            // that is too wide shifts all those after it, so the error shows on the next column.
            ASSERT_TRUE (gtk_widget_compute_point (tile, shelf->row, &origin, &at));
            EXPECT_NEAR (at.x, c * host.screen->tile_stride, 0.5)
                << shelf_title (shelf) << " " << oxli_rom_get_name (tile_rom (tile));
          }
      }
  });
}

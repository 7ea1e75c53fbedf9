/* The big-picture shelf pages with the real application, session and demo
 * catalogue: which shelves, their caps, the search, the lazy tiles and the
 * last-played wording. */

#include "config.h"

#include <clocale>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "big-picture-fixture.h"
#include "demo-server-process.h"
#include "oxli-test-desktop.h"
#include "oxli-test-display.h"
#include "oxli-test-screenshot.h"
#include "oxli-test.h"

namespace
{

[[maybe_unused]] auto *const desktop = testing::AddGlobalTestEnvironment (new OxliTestDesktop);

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

std::string
shelf_title (Shelf *shelf)
{
  GtkWidget *header = gtk_widget_get_first_child (shelf->root);
  return gtk_label_get_text (GTK_LABEL (gtk_widget_get_first_child (header)));
}

std::string
titles (ShelfPage &page)
{
  std::string text;
  for (guint i = 0; i < page.shelves->len; i++)
    text += (text.empty () ? "" : "|") + shelf_title (shelf_at (page, i));
  return text;
}

void
wait_ready (BpHost &host)
{
  ASSERT_TRUE (oxli_test_run_until ([&] {
    return oxli_session_get_library_loaded (host.session)
           && oxli_big_picture_is_ready (host.screen);
  }));
}

OxliRom *
tile_rom (GtkWidget *tile)
{
  return tile != nullptr ? static_cast<OxliRom *> (g_object_get_data (G_OBJECT (tile), "rom"))
                         : nullptr;
}

std::string
focused_name (BpHost &host)
{
  OxliRom *rom = tile_rom (bp_focus (host));
  return rom != nullptr ? oxli_rom_get_name (rom) : "";
}

class BpShelves : public testing::Test
{
protected:
  void SetUp () override { OXLI_TEST_REQUIRE_DISPLAY (); }
  void run (OxliDemoServerProcess &server, const std::function<void (BpHost &)> &body)
  {
    ASSERT_FALSE (server.base_url ().empty ());
    bp_run (server.base_url (), 1920, 1080, [&] (BpHost &host) {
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
  const gint64 now = g_get_real_time ();
  constexpr gint64 s = G_USEC_PER_SEC;
  g_autoptr (GDateTime) long_ago = g_date_time_new_from_unix_local_usec (now - 31 * 86400 * s);
  g_autofree char *date = g_date_time_format (long_ago, "%-d %b %Y");
  std::string dated = std::string ("Played ") + date;
  struct Case
  {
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
    std::string text = oxli_test_visible_text (GTK_WIDGET (recent->tiles->pdata[0]));
    EXPECT_NE (text.find ("Played "), std::string::npos) << text;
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
        _oxli_big_picture_apply_search (host.screen);
        EXPECT_EQ (titles (library), c.shelves) << c.why;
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
    _oxli_big_picture_set_tab (host.screen, TAB_LIBRARY, FALSE);
    gtk_widget_grab_focus (host.screen->search_entry);
    /* The entry has not yet told of the text when DOWN comes. */
    gtk_editable_set_text (GTK_EDITABLE (host.screen->search_entry), "kart");
    navigate (host, OXLI_NAV_DOWN);
    /* The filtered shelves are laid out before the focus can land. */
    EXPECT_TRUE (oxli_test_run_until ([&] { return focused_name (host) == "Kart Kingdom"; }))
        << focused_name (host);
    bool told = false;
    g_signal_connect_swapped (host.screen->search_entry, "search-changed",
                              G_CALLBACK (+[] (bool *flag) { *flag = true; }), &told);
    ASSERT_TRUE (
        oxli_test_run_until ([&] { return told && oxli_big_picture_is_ready (host.screen); }));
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
    _oxli_big_picture_set_tab (host.screen, TAB_LIBRARY, FALSE);
    ASSERT_TRUE (oxli_test_run_until ([&] { return oxli_big_picture_is_ready (host.screen); }));
    ShelfPage &library = host.screen->pages[TAB_LIBRARY];
    ASSERT_GT (host.screen->tile_stride, 0);
    /* 1.5 screen widths ahead of the view, plus eight. */
    guint most = static_cast<guint> (1.5 * 1920 / host.screen->tile_stride) + 9;
    guint games = 0;
    for (guint i = 0; i < library.shelves->len; i++)
      {
        Shelf *shelf = shelf_at (library, i);
        games += shelf->roms->len;
        EXPECT_LE (shelf->tiles->len, most) << shelf_title (shelf);
      }
    EXPECT_GT (games, 20000u);
    _oxli_big_picture_page_focus (host.screen, &library, 0, 100);
    EXPECT_GE (shelf_at (library, 0)->tiles->len, 109u) << "focus makes tiles eight ahead";
  });
}

namespace
{

bool
settled (BpHost &host)
{
  return oxli_big_picture_is_ready (host.screen) && bp_still (host);
}

void
shoot (BpHost &host, const char *name)
{
  ASSERT_TRUE (oxli_test_run_until ([&] { return settled (host); }));
  /* Covers that arrived late are drawn before the picture. */
  oxli_test_wait_until_drawn (GTK_WIDGET (host.window));
  EXPECT_NE (oxli_test_screenshot (GTK_WIDGET (host.window), "big-picture", name), "");
}

} // namespace

/* Pictures for review, in screenshots/big-picture/. */
TEST_F (BpShelves, Screenshots)
{
  {
    OxliDemoServerProcess server;
    run (server, [&] (BpHost &host) {
      gtk_window_set_focus_visible (host.window, TRUE);
      _oxli_big_picture_page_restore_focus (host.screen, &host.screen->pages[TAB_HOME]);
      shoot (host, "shelves-home");
      _oxli_big_picture_set_tab (host.screen, TAB_LIBRARY, TRUE);
      shoot (host, "shelves-library");
      /* Typing happens in the entry. */
      gtk_widget_grab_focus (host.screen->search_entry);
      gtk_editable_set_text (GTK_EDITABLE (host.screen->search_entry), "pixel");
      _oxli_big_picture_apply_search (host.screen);
      shoot (host, "shelves-search");
      gtk_editable_set_text (GTK_EDITABLE (host.screen->search_entry), "a&b");
      _oxli_big_picture_apply_search (host.screen);
      shoot (host, "shelves-no-matches");
      gtk_editable_set_text (GTK_EDITABLE (host.screen->search_entry), "");
      _oxli_big_picture_set_tab (host.screen, TAB_COLLECTIONS, TRUE);
      shoot (host, "shelves-collections");
    });
  }
  OxliDemoServerProcess big ({ { "DEMO_EXTRA_GAMES", "20000" } });
  run (big, [&] (BpHost &host) {
    gtk_window_set_focus_visible (host.window, TRUE);
    _oxli_big_picture_set_tab (host.screen, TAB_LIBRARY, FALSE);
    _oxli_big_picture_page_focus (host.screen, &host.screen->pages[TAB_LIBRARY], 0, 0);
    shoot (host, "shelves-20000-games");
  });
}

TEST_F (BpShelves, FavouriteFromATile)
{
  OxliDemoServerProcess server;
  run (server, [&] (BpHost &host) {
    _oxli_big_picture_set_tab (host.screen, TAB_LIBRARY, FALSE);
    ShelfPage &library = host.screen->pages[TAB_LIBRARY];
    _oxli_big_picture_page_focus (host.screen, &library, 0, 1);
    ASSERT_EQ (focused_name (host), "Pixel Knights");
    OxliRom *rom = tile_rom (bp_focus (host));
    ASSERT_FALSE (oxli_session_is_favorite (host.session, rom));
    navigate (host, OXLI_NAV_OPTION);
    EXPECT_NE (bp_toasts (host.screen).find ("Added to Favourites"), std::string::npos);
    ASSERT_TRUE (oxli_test_run_until ([&] {
      return oxli_big_picture_is_ready (host.screen)
             && oxli_session_is_favorite (host.session, tile_rom (bp_focus (host)));
    }));
    EXPECT_EQ (focused_name (host), "Pixel Knights") << "the rebuild keeps the tile";
    ShelfPage &home = host.screen->pages[TAB_HOME];
    EXPECT_STREQ (shelf_at (home, 1)->key, "favorites");
    EXPECT_EQ (shelf_at (home, 1)->roms->len, 4u);
    EXPECT_NE (bp_hints (host.screen).find ("Unfavourite"), std::string::npos);
  });
}

/* A cover the cache holds in memory is shown at once, and stays the
 * cache's: the picture takes a reference of its own. */
TEST_F (BpShelves, CoverFromMemoryKeepsTheCachesReference)
{
  OxliTempDir covers;
  std::vector<guint32> pixels (120 * 160, 0xff3060c0);
  g_autoptr (GBytes) bytes = g_bytes_new (pixels.data (), pixels.size () * 4);
  g_autoptr (GdkTexture) art = gdk_memory_texture_new (120, 160, GDK_MEMORY_DEFAULT, bytes, 480);
  for (int id = 1; id <= 16; id++)
    {
      std::string file
          = covers.file ("oxli/resources/roms/" + std::to_string (id) + "/cover/big.png");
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

    guint before = G_OBJECT (texture)->ref_count;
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

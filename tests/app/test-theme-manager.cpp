/*
 * Runs the theme manager over theme files written into a private home and checks what it lists, in
 * which order, what it applies and how it follows later changes on disk. A test usually writes its
 * files first and then calls start(), which stores the active id in the settings and builds the
 * manager. Results are read back through the list model, the problem strings, the style provider's
 * text and Adwaita's colour scheme, and in one test through rendered pixels. Adwaita's default
 * style manager and the settings are shared by the whole process, so a manager has to be finalized
 * before the next one is started.
 */
#include "oxli-theme-manager-private.h"

#include "config.h"

#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gsettingsbackend.h>

#include <adwaita.h>

#include <clocale>
#include <optional>
#include <string>
#include <vector>

#include "oxli-test-home.h"
#include "oxli-test-screenshot.h"
#include "oxli-test.h"
#include "oxli-theme.h"

namespace
{

/* The private home's folders, and two system data folders in it. GLib
 * reads XDG_DATA_DIRS once, so it is set before the display is opened. */
const std::string &
tree ()
{
  // The lambda runs on the first call only. The path helpers and remove_themes() all come through
  // here, so whichever runs first also sets the environment.
  static const std::string root = [] {
    const std::string &path = oxli_test_home ().root;
    /* /usr/share last, for the icons; it holds no themes of this program. */
    g_setenv ("XDG_DATA_DIRS", (path + "/sys-a:" + path + "/sys-b:/usr/share").c_str (), TRUE);
    // GTK picks its renderer when a window is realized, so this has to be set before
    // window_pixel() shows one. Cairo draws in software, which suits the comparison of exact pixel
    // values.
    g_setenv ("GSK_RENDERER", "cairo", TRUE);
    return path;
  }();
  return root;
}

/* Every theme a test wrote, so that the next one starts from none. */
void
remove_themes ()
{
  // These are the roots that user_theme(), pywal_file() and system_theme() write under. A test
  // that writes to another root needs it added here, or its files stay behind for the next test.
  for (const char *folder : { "/config/oxli-desktop", "/home/.cache", "/sys-a", "/sys-b" })
    oxli_test_remove_tree (tree () + folder);
}

// The name may hold a subfolder, as in "folder.json/inner.json", and an empty name gives the
// themes folder itself.
std::string
user_theme (const std::string &name)
{
  return tree () + "/config/oxli-desktop/themes/" + name;
}

std::string
system_theme (const char *folder, const std::string &name)
{
  return tree () + "/" + folder + "/oxli-desktop/themes/" + name;
}

std::string
pywal_file ()
{
  return tree () + "/home/.cache/wal/colors.json";
}

// The arguments go into the JSON unescaped, so they must not hold quotes or backslashes. The
// scheme is dark unless a test says otherwise, which is why an applied test theme normally forces
// dark.
std::string
theme_json (const char *name, const char *window_background, const char *scheme = "dark")
{
  return std::string ("{ \"name\": \"") + name + "\", \"color-scheme\": \"" + scheme
         + "\", \"colors\": { \"window-background\": \"" + window_background + "\" } }";
}

// The background is used twice, as the special background and as color0, while the other colours
// stay fixed. There is no scheme key, so light or dark can only come from the colours.
std::string
pywal_json (const char *background)
{
  return std::string ("{ \"special\": { \"background\": \"") + background
         + "\", \"foreground\": \"#c3c7c9\" }, \"colors\": { \"color0\": \"" + background
         + "\", \"color4\": \"#7c8f99\" } }";
}

// Gives the ids in list order, for example "nord,oxli", so that one string comparison checks
// members, order and duplicates together. g_list_model_get_item() returns a new reference, which
// the autoptr drops on each round.
std::string
ids (GListModel *themes)
{
  std::string joined;
  for (guint i = 0; i < g_list_model_get_n_items (themes); i++)
    {
      g_autoptr (OxliTheme) theme = OXLI_THEME (g_list_model_get_item (themes, i));
      joined += (i > 0 ? "," : "") + std::string (oxli_theme_get_id (theme));
    }
  return joined;
}

// An unlisted id gives an empty string. The returned string is a copy, made before the theme's
// reference is dropped.
std::string
theme_name (GListModel *themes, const char *id)
{
  for (guint i = 0; i < g_list_model_get_n_items (themes); i++)
    {
      g_autoptr (OxliTheme) theme = OXLI_THEME (g_list_model_get_item (themes, i));
      if (g_strcmp0 (oxli_theme_get_id (theme), id) == 0)
        return oxli_theme_get_name (theme);
    }
  return {};
}

/* GTK prints a loaded sheet's colours in rgb() form. */
std::string
window_background_line (const char *hex)
{
  unsigned red = 0, green = 0, blue = 0;
  // "#224422" is read as 34, 68 and 34 and gives "@define-color window_bg_color rgb(34,68,34);".
  sscanf (hex, "#%02x%02x%02x", &red, &green, &blue);
  g_autofree char *line
      = g_strdup_printf ("@define-color window_bg_color rgb(%u,%u,%u);", red, green, blue);
  return line;
}

/* What a provider holding the style sheet of the listed theme @id shows. */
std::string
loaded_sheet (GListModel *themes, const char *id)
{
  for (guint i = 0; i < g_list_model_get_n_items (themes); i++)
    {
      g_autoptr (OxliTheme) theme = OXLI_THEME (g_list_model_get_item (themes, i));
      if (g_strcmp0 (oxli_theme_get_id (theme), id) != 0)
        continue;
      g_autofree char *css = oxli_theme_to_css (theme, TRUE);
      // The sheet goes through a provider of its own because GTK prints CSS in its own form.
      // Comparing the raw text with the manager's provider would fail on formatting alone.
      g_autoptr (GtkCssProvider) provider = gtk_css_provider_new ();
      gtk_css_provider_load_from_string (provider, css);
      g_autofree char *text = gtk_css_provider_to_string (provider);
      return text;
    }
  // Not an empty string, since that is also the text of an empty provider and a missing theme
  // would then look like a match.
  return "(not listed)";
}

std::vector<std::string>
problems (OxliThemeManager *manager)
{
  g_auto (GStrv) texts = oxli_theme_manager_get_problems (manager);
  return std::vector<std::string> (texts, texts + g_strv_length (texts));
}

// In the order of the list, which follows the themes' names. A change to the built-in set changes
// this string and also the counts of 5 and 6 in ReloadReplacesTheListInOneChange.
constexpr const char *builtin_ids = "catppuccin-mocha,gruvbox-dark,nord,oxli,solarized-light";

// Owns what a test creates. The members start as null and TearDown accepts null for each, so a
// test may finalize the manager itself, or never start one or show a window.
class ThemeManager : public testing::Test
{
protected:
  void SetUp () override
  {
    // Must stay ahead of the display check: through tree() it sets the environment that GLib and
    // GTK read when they start.
    remove_themes ();
    OXLI_TEST_REQUIRE_DISPLAY ();
    settings = g_settings_new (APP_ID);
    // The stored value outlives the settings object, so without the reset a test would begin with
    // the theme the last one chose.
    g_settings_reset (settings, "theme");
  }

  void TearDown () override
  {
    // Stealing hands over the last reference and clears the member. A manager still held elsewhere
    // fails here, rather than restyling a later test.
    if (manager != nullptr)
      oxli_test_assert_finalized (g_steal_pointer (&manager));
    g_clear_object (&settings);
    g_clear_pointer (&window, gtk_window_destroy);
  }

  // The id is stored before the manager exists, so that construction already applies it. A second
  // call needs the first manager finalized, because the pointer is overwritten.
  void start (const char *active = "system")
  {
    g_settings_set_string (settings, "theme", active);
    manager = oxli_theme_manager_new (settings);
  }

  std::string provider_text ()
  {
    g_autofree char *text = gtk_css_provider_to_string (_oxli_theme_manager_get_provider (manager));
    return text;
  }

  AdwColorScheme color_scheme ()
  {
    // This is the scheme that was asked for, not whether the result is dark, so the desktop's own
    // preference does not affect the tests.
    return adw_style_manager_get_color_scheme (adw_style_manager_get_default ());
  }

  /* The window background as a user sees it, from a small shown window. */
  guint32 window_pixel ()
  {
    // The window is kept between calls, so a later call shows how the same window looks after a
    // change of style. It is 40 by 40 without decorations, which puts the sampled point (20, 20)
    // in the middle of plain background.
    if (window == nullptr)
      {
        window = GTK_WINDOW (gtk_window_new ());
        gtk_window_set_decorated (window, FALSE);
        gtk_window_set_default_size (window, 40, 40);
        gtk_window_present (window);
      }
    if (!oxli_test_wait_until_drawn (GTK_WIDGET (window)))
      {
        ADD_FAILURE () << "the window was never drawn";
        return 0;
      }
    g_autoptr (GdkTexture) texture = oxli_test_render (GTK_WIDGET (window));
    return texture != nullptr ? oxli_test_texture_rgb (texture, 20, 20) : 0;
  }

  GSettings *settings = nullptr;
  OxliThemeManager *manager = nullptr;
  GtkWindow *window = nullptr;
};

// One set of files and what a manager built over them must show. The files are pairs of absolute
// path and contents, and the listed ids are joined as ids() joins them.
struct SourceCase
{
  const char *why;
  std::vector<std::pair<std::string, std::string>> files;
  const char *active;
  const char *listed;
  const char *nord_name; /* the listed theme named nord */
  const char *applied;   /* in the provider's text; "" for an empty provider */
};

TEST_F (ThemeManager, SourcesGiveTheListAndTheAppliedTheme)
{
  // Together the cases fix the order of precedence: the user's folder, then sys-a, then sys-b,
  // then the built-in themes. A theme that replaces another of the same id takes its place, so the
  // list does not grow.
  const SourceCase cases[] = {
    { "the built-in themes alone, the active one applied",
      {},
      "nord",
      builtin_ids,
      "Nord",
      "#2e3440" },
    { "a system folder's theme is listed and applies",
      { { system_theme ("sys-b", "forest.json"), theme_json ("Forest", "#224422") } },
      "forest",
      "catppuccin-mocha,forest,gruvbox-dark,nord,oxli,solarized-light",
      "Nord",
      "#224422" },
    { "the first system folder wins over the second",
      { { system_theme ("sys-a", "forest.json"), theme_json ("Forest", "#113311") },
        { system_theme ("sys-b", "forest.json"), theme_json ("Forest", "#224422") } },
      "forest",
      "catppuccin-mocha,forest,gruvbox-dark,nord,oxli,solarized-light",
      "Nord",
      "#113311" },
    { "the user's nord replaces the built-in one: one entry, the user's colours",
      { { user_theme ("nord.json"), theme_json ("Nord (mine)", "#101820") } },
      "nord",
      builtin_ids,
      "Nord (mine)",
      "#101820" },
    { "the user's folder wins over the system folders",
      { { system_theme ("sys-a", "nord.json"), theme_json ("Nord (site)", "#303030") },
        { user_theme ("nord.json"), theme_json ("Nord (mine)", "#101820") } },
      "nord",
      builtin_ids,
      "Nord (mine)",
      "#101820" },
    { "a user theme with the id system loads but is never listed nor applied",
      { { user_theme ("system.json"), theme_json ("Not a theme", "#ff0000") } },
      "system",
      builtin_ids,
      "Nord",
      "" },
    { "hidden files, other names and folders are not themes",
      { { user_theme (".hidden.json"), theme_json ("Hidden", "#010101") },
        { user_theme ("notes.txt"), "not a theme" },
        { user_theme ("folder.json/inner.json"), theme_json ("Inner", "#020202") } },
      "system",
      builtin_ids,
      "Nord",
      "" },
  };

  for (const auto &c : cases)
    {
      SCOPED_TRACE (c.why);
      remove_themes ();
      for (const auto &[path, contents] : c.files)
        oxli_test_write_file (path, contents);

      start (c.active);
      GListModel *themes = oxli_theme_manager_get_themes (manager);
      EXPECT_EQ (ids (themes), c.listed);
      EXPECT_EQ (theme_name (themes, "nord"), c.nord_name);
      // This also covers the skipped files: notes.txt is not JSON, so reading it as a theme would
      // leave a problem here.
      EXPECT_TRUE (problems (manager).empty ());
      if (c.applied[0] == '\0')
        EXPECT_EQ (provider_text (), "");
      else
        EXPECT_NE (provider_text ().find (window_background_line (c.applied)), std::string::npos)
            << provider_text ();
      // Finalized inside the loop, since the next start() overwrites the pointer and the old
      // manager must not react to the next case's files.
      oxli_test_assert_finalized (g_steal_pointer (&manager));
    }
}

TEST_F (ThemeManager, ListFollowsLocaleCollation)
{
  const char *previous = setlocale (LC_COLLATE, nullptr);
  // Copied because the string setlocale() returns may be overwritten by the next call.
  std::string restore = previous != nullptr ? previous : "C";
  ASSERT_NE (setlocale (LC_COLLATE, "en_US.UTF-8"), nullptr);

  /* Byte order would put "zeta" before "Éclair". */
  oxli_test_write_file (user_theme ("b.json"), theme_json ("zeta", "#000000"));
  oxli_test_write_file (user_theme ("c.json"), theme_json ("Éclair", "#000000"));
  oxli_test_write_file (user_theme ("a.json"), theme_json ("Alpha", "#000000"));
  start ();

  std::string order = ids (oxli_theme_manager_get_themes (manager));
  setlocale (LC_COLLATE, restore.c_str ());
  // Names decide, not ids: "Éclair" is c and falls between catppuccin-mocha and gruvbox-dark, and
  // "zeta" is b and comes last. Sorting by id would put b right after a.
  EXPECT_EQ (order, "a,catppuccin-mocha,c,gruvbox-dark,nord,oxli,solarized-light,b");
}

TEST_F (ThemeManager, ReloadReplacesTheListInOneChange)
{
  start ();
  /* Changes seen, and the removed and added counts of the last one. */
  guint counts[3] = { 0, 0, 0 };
  // The unary plus turns the lambda into a plain function pointer, which the G_CALLBACK cast
  // needs. It can capture nothing, so the counts arrive as the user data.
  g_signal_connect (
      oxli_theme_manager_get_themes (manager), "items-changed",
      G_CALLBACK (+[] (GListModel *, guint, guint removed, guint added, guint *counts) {
        counts[0]++;
        counts[1] = removed;
        counts[2] = added;
      }),
      counts);
  oxli_test_write_file (user_theme ("forest.json"), theme_json ("Forest", "#224422"));
  oxli_theme_manager_reload (manager);

  EXPECT_EQ (counts[0], 1u);
  // The five built-in themes go and six come, the same five and forest, in a single signal. The
  // main loop does not run between the reload and these checks, so the reload has to do its work
  // at once.
  EXPECT_EQ (counts[1], 5u);
  EXPECT_EQ (counts[2], 6u);
}

TEST_F (ThemeManager, BrokenUserFileIsAProblemUntilFixed)
{
  oxli_test_write_file (user_theme ("broken.json"), "{ \"name\": ");
  // Well-formed JSON whose colour holds CSS syntax. It has to be refused as a colour, so that the
  // text never becomes part of a style sheet.
  oxli_test_write_file (user_theme ("loud.json"),
                        "{ \"colors\": { \"accent\": \"red; } * { color: red\" } }");
  {
    OxliExpectLog logged (nullptr, G_LOG_LEVEL_MESSAGE, "Theme not loaded: broken.json: ");
    start ();
  }

  auto found = problems (manager);
  ASSERT_EQ (found.size (), 2u);
  // Only the file name is compared, as the rest of this text depends on the JSON parser. The
  // problem of loud.json is compared in full.
  EXPECT_TRUE (g_str_has_prefix (found[0].c_str (), "broken.json: ")) << found[0];
  EXPECT_EQ (found[1], "loud.json: “accent” is not a color. Use #rrggbb, rgb() or rgba()");
  EXPECT_EQ (ids (oxli_theme_manager_get_themes (manager)), builtin_ids);

  oxli_test_write_file (user_theme ("broken.json"), theme_json ("Mended", "#333333"));
  oxli_test_write_file (user_theme ("loud.json"), theme_json ("Quiet", "#444444"));
  // Nothing asks for a reload: the manager has to notice the rewritten files while the main loop
  // runs. The problems are gone only when both files have been read again.
  EXPECT_TRUE (oxli_test_run_until ([&] { return problems (manager).empty (); }));
  EXPECT_EQ (theme_name (oxli_theme_manager_get_themes (manager), "broken"), "Mended");
}

TEST_F (ThemeManager, PywalRewriteAppliesItsNewColours)
{
  oxli_test_write_file (pywal_file (), pywal_json ("#0f1419"));
  start ("pywal");
  EXPECT_NE (provider_text ().find (window_background_line ("#0f1419")), std::string::npos);
  EXPECT_EQ (color_scheme (), ADW_COLOR_SCHEME_FORCE_DARK);

  oxli_test_write_file (pywal_file (), pywal_json ("#fdf6e3"));
  EXPECT_TRUE (oxli_test_run_until ([&] {
    return provider_text ().find (window_background_line ("#fdf6e3")) != std::string::npos;
  })) << provider_text ();
  // There is no second wait, so the scheme must already have changed when the new colours reach
  // the provider. The light background #fdf6e3 is what turns it from dark to light.
  EXPECT_EQ (color_scheme (), ADW_COLOR_SCHEME_FORCE_LIGHT);
}

TEST_F (ThemeManager, BrokenPywalFileIsAProblem)
{
  oxli_test_write_file (pywal_file (), "{ \"special\": {} }");
  start ();

  auto found = problems (manager);
  ASSERT_EQ (found.size (), 1u);
  EXPECT_EQ (found[0], "~/.cache/wal/colors.json: Not a pywal colors.json");
}

// An id to make active and the state it must lead to. When styled is false, the provider has to be
// empty.
struct ActiveCase
{
  const char *why;
  const char *id;
  AdwColorScheme scheme;
  bool styled;
  const char *message; /* logged on applying, or none */
};

TEST_F (ThemeManager, ActiveIdSetsSchemeAndStyleSheet)
{
  oxli_test_write_file (user_theme ("paper.json"), theme_json ("Paper", "#fafafa", "light"));
  oxli_test_write_file (user_theme ("plain.json"), theme_json ("Plain", "#808080", "default"));
  start ();

  const ActiveCase cases[] = {
    { "a dark theme forces dark", "gruvbox-dark", ADW_COLOR_SCHEME_FORCE_DARK, true, nullptr },
    { "a light theme forces light", "paper", ADW_COLOR_SCHEME_FORCE_LIGHT, true, nullptr },
    { "a theme without a scheme follows the desktop", "plain", ADW_COLOR_SCHEME_DEFAULT, true,
      nullptr },
    { "system is the desktop's style", "system", ADW_COLOR_SCHEME_DEFAULT, false, nullptr },
    { "an unknown id falls back to the system style", "neon", ADW_COLOR_SCHEME_DEFAULT, false,
      "Theme “neon” not found; using the system style" },
    { "an empty id is the system style without a word", "", ADW_COLOR_SCHEME_DEFAULT, false,
      nullptr },
  };

  for (const auto &c : cases)
    {
      SCOPED_TRACE (c.why);
      /* Start each case from a styled state, so that clearing is seen. */
      oxli_theme_manager_set_active (manager, "nord");
      guint notified = 0;
      gulong handler = g_signal_connect_swapped (
          manager, "notify::active", G_CALLBACK (+[] (guint *count) { (*count)++; }), &notified);
      {
        // The expectation exists only for cases with a message. It ends with this block, after the
        // wait, so a message logged while the change is applied is still seen.
        std::optional<OxliExpectLog> expect;
        if (c.message != nullptr)
          expect.emplace (nullptr, G_LOG_LEVEL_MESSAGE, c.message);
        oxli_theme_manager_set_active (manager, c.id);
        EXPECT_TRUE (oxli_test_run_until ([&] { return notified > 0; }));
      }
      // The handler points at a counter that is local to this round of the loop, so it must be
      // gone before the next round.
      g_signal_handler_disconnect (manager, handler);

      g_autofree char *active = oxli_theme_manager_get_active (manager);
      // The property keeps the id as it was set, even for "neon", which has no theme; only the
      // style falls back.
      EXPECT_STREQ (active, c.id);
      EXPECT_EQ (color_scheme (), c.scheme);
      if (c.styled)
        EXPECT_EQ (provider_text (), loaded_sheet (oxli_theme_manager_get_themes (manager), c.id));
      else
        EXPECT_EQ (provider_text (), "");
    }
}

TEST_F (ThemeManager, UserFolderCreatedAfterStartIsFollowed)
{
  start ();
  // If the folder already existed, the test would pass without covering the case of a folder that
  // appears later.
  ASSERT_FALSE (g_file_test (user_theme ("").c_str (), G_FILE_TEST_EXISTS));

  oxli_test_write_file (user_theme ("late.json"), theme_json ("Late", "#123123"));
  /* GLib polls for a folder that did not exist yet every few seconds. */
  EXPECT_TRUE (oxli_test_run_until (
      [&] { return theme_name (oxli_theme_manager_get_themes (manager), "late") == "Late"; },
      20000));
}

TEST_F (ThemeManager, ThemeColoursReachTheScreenAndDisposeRestoresTheSystemStyle)
{
  // Measured before any manager exists, as the value the window must return to after the manager
  // is finalized.
  guint32 system = window_pixel ();

  oxli_test_write_file (user_theme ("ink.json"), theme_json ("Ink", "#204060"));
  start ("ink");
  EXPECT_EQ (window_pixel (), 0x204060u);
  EXPECT_EQ (color_scheme (), ADW_COLOR_SCHEME_FORCE_DARK);

  oxli_test_assert_finalized (g_steal_pointer (&manager));
  EXPECT_EQ (window_pixel (), system);
  EXPECT_EQ (color_scheme (), ADW_COLOR_SCHEME_DEFAULT);
}

TEST_F (ThemeManager, ReadsOnlyTheSettingsItIsGiven)
{
  /* A second settings object on another backend stands for the schema's
   * own: the manager must never look there. */
  g_autoptr (GSettingsBackend) backend = g_memory_settings_backend_new ();
  g_autoptr (GSettings) given = g_settings_new_with_backend (APP_ID, backend);
  g_settings_set_string (given, "theme", "nord");
  // The two objects disagree on purpose: a manager that opened the schema itself would report oxli
  // instead of nord.
  g_settings_set_string (settings, "theme", "oxli");

  manager = oxli_theme_manager_new (given);
  g_autofree char *active = oxli_theme_manager_get_active (manager);
  EXPECT_STREQ (active, "nord");
  EXPECT_EQ (provider_text (), loaded_sheet (oxli_theme_manager_get_themes (manager), "nord"));
}

} // namespace

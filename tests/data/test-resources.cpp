/*
 * Checks the files held in the process's registered GResources, first as plain data and then
 * through GTK itself. The tables of icon names, themes and templates are the shared expectation:
 * listed_files turns them into paths, and most later tests loop over one of them, so a change to
 * the bundle has to be matched there. Small helpers read a resource by its path below the base,
 * collect CSS parsing errors and render a snapshot to pixels. The Bundle and StyleSheet tests look
 * at bytes, text and parsed themes; the Display tests give the same files to GTK's CSS parser,
 * builder, icon lookup and renderer. The badge tests at the end join both halves by drawing a real
 * widget under each theme's generated style sheet.
 */
#include "config.h"
#include "oxli-theme.h"

#include "oxli-test-display.h"
#include "oxli-test.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

/* Under the leak checker: what fontconfig keeps for the process, a list that
 * GTK's shortcuts window drops and the lookup cache an icon theme leaves
 * behind are the libraries' own. Matching them needs whole stacks. */
extern "C" const char *__asan_default_options (void);
extern "C" const char *__lsan_default_suppressions (void);

// The AddressSanitizer runtime finds this hook by its plain symbol name, hence the C linkage.
// Turning off the fast unwinder on malloc makes allocation stacks complete even through libraries
// built without frame pointers, at the price of slower allocations.
extern "C" const char *
__asan_default_options (void)
{
  return "fast_unwind_on_malloc=0";
}

// Each "leak:" line hides the leaks whose allocation stack has a function, source file or module
// name containing the pattern. A pattern therefore covers anything allocated below that function,
// including what this program's own code allocates there.
extern "C" const char *
__lsan_default_suppressions (void)
{
  return "leak:libfontconfig.so\n"
         "leak:gtk_widget_list_mnemonic_labels\n"
         "leak:gtk_icon_theme_has_icon\n"
         "leak:gtk_icon_theme_lookup_icon\n";
}

namespace
{

// Holds no trailing slash: the helpers add "/" themselves, and walk_resources cuts base.size () +
// 1 characters to get back to a relative path.
const std::string base = RESOURCE_BASE_PATH;

// Bare icon names, without folder or ".svg". An icon added to the bundle must be added here too,
// or HoldsNothingElse reports it as unexpected; a name listed here must then also pass the
// drawing, lookup and recolouring tests.
const char *const action_icons[] = {
  "application-exit-symbolic",
  "application-x-executable-symbolic",
  "applications-games-symbolic",
  "applications-graphics-symbolic",
  "avatar-default-symbolic",
  "camera-photo-symbolic",
  "computer-symbolic",
  "dialog-error-symbolic",
  "dialog-information-symbolic",
  "dialog-password-symbolic",
  "dialog-warning-symbolic",
  "document-edit-symbolic",
  "document-open-recent-symbolic",
  "document-open-symbolic",
  "document-revert-symbolic",
  "document-save-symbolic",
  "edit-undo-symbolic",
  "emblem-synchronizing-symbolic",
  "folder-download-symbolic",
  "folder-open-symbolic",
  "folder-symbolic",
  "folder-upload-symbolic",
  "go-down-symbolic",
  "go-previous-symbolic",
  "go-up-symbolic",
  "input-gaming-symbolic",
  "list-add-symbolic",
  "media-playback-start-symbolic",
  "network-offline-symbolic",
  "network-server-symbolic",
  "non-starred-symbolic",
  "object-select-symbolic",
  "open-menu-symbolic",
  "preferences-system-symbolic",
  "process-stop-symbolic",
  "starred-symbolic",
  "system-search-symbolic",
  "system-users-symbolic",
  "user-trash-symbolic",
  "video-display-symbolic",
  "view-grid-symbolic",
  "view-list-ordered-symbolic",
  "view-more-symbolic",
  "view-refresh-symbolic",
  "view-restore-symbolic",
};

// What one bundled theme is expected to contain. The strings point at literals, so copying a row,
// as the parameterised badge test does, leaves them valid.
struct BuiltInTheme
{
  const char *id;
  const char *name;
  OxliThemeScheme scheme;
  // All or nothing: when true the theme must set each of the five sync-* colours, when false it
  // must set none of them.
  bool sync_colors;
  const char *synced; /* the badge colour of a synced game under the theme */
};

// The number of rows must equal the number of entries in the bundle's themes folder. The first row
// sets no sync colours, so its badge colour is the default that style.css defines as
// oxli_synced_color.
const BuiltInTheme built_in_themes[] = {
  { "oxli", "Oxli Purple", OXLI_THEME_SCHEME_DARK, false, "#2ec27e" },
  { "catppuccin-mocha", "Catppuccin Mocha", OXLI_THEME_SCHEME_DARK, true, "#40a02b" },
  { "gruvbox-dark", "Gruvbox Dark", OXLI_THEME_SCHEME_DARK, true, "#98971a" },
  { "nord", "Nord", OXLI_THEME_SCHEME_DARK, true, "#a3be8c" },
  { "solarized-light", "Solarized Light", OXLI_THEME_SCHEME_LIGHT, true, "#859900" },
};

/* Templates of the widgets join the bundle with their widgets. */
const char *const templates[] = {
  "oxli-window.ui",           "oxli-login-view.ui",       "oxli-library-view.ui",
  "oxli-game-page.ui",        "oxli-bp-keyboard.ui",      "oxli-big-picture.ui",
  "oxli-bp-settings-page.ui", "oxli-bp-controls-page.ui", "oxli-bp-shelf-page.ui",
  "oxli-bp-detail.ui",
};

// Builds the paths that must be present, relative to the base. The widget templates are left out
// on purpose of this list: they are allowed in the bundle but not required.
std::vector<std::string>
listed_files ()
{
  std::vector<std::string> files = {
    "gtk/help-overlay.ui",
    "style.css",
    "icons/scalable/apps/" APP_ID ".svg",
    "icons/scalable/apps/" APP_ID ".Devel.svg",
  };
  for (const auto &theme : built_in_themes)
    files.push_back (std::string ("themes/") + theme.id + ".json");
  for (const char *icon : action_icons)
    files.push_back (std::string ("icons/scalable/actions/") + icon + ".svg");
  return files;
}

/* Every file below @path in the registered resources, relative to the base. */
void
walk_resources (const std::string &path, std::vector<std::string> &found)
{
  // Gives null for a path that does not exist, which the loop below takes as an empty folder.
  // Names of subfolders come back with a trailing "/", and that is how they are told from files.
  g_auto (GStrv) children
      = g_resources_enumerate_children (path.c_str (), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  for (char **child = children; child != nullptr && *child != nullptr; child++)
    {
      // Needs @path to end in "/", which holds for the first call and, through the slash on folder
      // names, for the recursive ones. Below the base, "themes/" is walked again and its child
      // "nord.json" is recorded as "themes/nord.json".
      std::string full = path + *child;
      if (g_str_has_suffix (*child, "/"))
        walk_resources (full, found);
      else
        found.push_back (full.substr (base.size () + 1));
    }
}

// Returns a reference the caller must release, or null when the path is not in the bundle; the
// reason for a failure is dropped.
GBytes *
resource (const std::string &relative)
{
  return g_resources_lookup_data ((base + "/" + relative).c_str (), G_RESOURCE_LOOKUP_FLAGS_NONE,
                                  nullptr);
}

// A missing resource and an empty one both come back as an empty string, so a test that would pass
// on empty text has to check for that itself. The size is passed along explicitly because the data
// is not treated as a terminated string.
std::string
resource_text (const std::string &relative)
{
  g_autoptr (GBytes) bytes = resource (relative);
  if (bytes == nullptr)
    return {};
  gsize size = 0;
  auto data = static_cast<const char *> (g_bytes_get_data (bytes, &size));
  return std::string (data, size);
}

// Loads a theme through the in-memory constructor, with the id given by the caller and not taken
// from a file name. A missing file reaches the parser as zero bytes of text. The caller owns the
// result, and @error may be null.
OxliTheme *
built_in_theme (const char *id, GError **error)
{
  std::string text = resource_text (std::string ("themes/") + id + ".json");
  return oxli_theme_new_from_data (id, text.data (), static_cast<gssize> (text.size ()), error);
}

// Groups the tests that need GTK's display side, such as style sheets, widgets and icon themes;
// SyncBadge extends it with a theme as parameter.
class Display : public OxliDisplayTest
{
};

/* Parsing errors of one style sheet, as "line: message". */
std::vector<std::string>
css_errors (const std::string &css)
{
  std::vector<std::string> errors;
  g_autoptr (GtkCssProvider) provider = gtk_css_provider_new ();
  // The handler has to be connected before the load below, because the provider emits its parsing
  // errors while it loads. The lambda captures nothing so that it can become a plain C callback,
  // and the list travels as user data.
  g_signal_connect (provider, "parsing-error",
                    G_CALLBACK (+[] (GtkCssProvider *, GtkCssSection *section, GError *error,
                                     gpointer user_data) {
                      auto list = static_cast<std::vector<std::string> *> (user_data);
                      auto start = gtk_css_section_get_start_location (section);
                      // GTK counts lines from 0, so a mistake on the first line is reported as "1:
                      // ...".
                      list->push_back (std::to_string (start->lines + 1) + ": " + error->message);
                    }),
                    &errors);
  gtk_css_provider_load_from_string (provider, css.c_str ());
  return errors;
}

std::string
joined (const std::vector<std::string> &lines)
{
  std::string text;
  for (const auto &line : lines)
    text += line + "\n";
  return text;
}

/* What @draw draws, as straight (not premultiplied) RGBA pixels. */
std::vector<guint8>
render (int width, int height, const std::function<void (GtkSnapshot *)> &draw)
{
  GtkSnapshot *snapshot = gtk_snapshot_new ();
  draw (snapshot);
  // Consumes the snapshot, so it must not be released again. The node is null when nothing was
  // drawn; the result is then a full-sized buffer of transparent pixels, whereas a renderer that
  // cannot be realized gives an empty vector. Callers tell the two apart by the size.
  g_autoptr (GskRenderNode) node = gtk_snapshot_free_to_node (snapshot);
  std::vector<guint8> pixels (width * height * 4, 0);
  if (node == nullptr)
    return pixels;

  g_autoptr (GskRenderer) renderer = gsk_cairo_renderer_new ();
  if (!gsk_renderer_realize_for_display (renderer, gdk_display_get_default (), nullptr))
    return {};
  graphene_rect_t viewport = GRAPHENE_RECT_INIT (0, 0, float (width), float (height));
  g_autoptr (GdkTexture) texture = gsk_renderer_render_texture (renderer, node, &viewport);
  // A renderer must be unrealized before its last reference goes. The texture is an object of its
  // own and is still read afterwards.
  gsk_renderer_unrealize (renderer);

  g_autoptr (GdkTextureDownloader) downloader = gdk_texture_downloader_new (texture);
  // The downloader's default format is premultiplied. Without this line a half transparent pure
  // blue pixel would read as about 128 in the blue channel instead of 255, and the colour checks
  // on icon edges would fail.
  gdk_texture_downloader_set_format (downloader, GDK_MEMORY_R8G8B8A8);
  gdk_texture_downloader_download_into (downloader, pixels.data (), width * 4);
  return pixels;
}

// Reads one channel of a "#rrggbb" string, with index 0 for red, 1 for green and 2 for blue. For
// "#2ec27e" and index 1 it takes the digits "c" and "2", giving 12 * 16 + 2 = 194. The string must
// have all seven characters, as nothing here checks its length.
guint8
channel (const char *hex, int index)
{
  return guint8 (g_ascii_xdigit_value (hex[1 + 2 * index]) * 16
                 + g_ascii_xdigit_value (hex[2 + 2 * index]));
}

} // namespace

// Reads only the resource's size and flags, not its contents. Compressed entries fail because
// GResource can hand out uncompressed data in place, while compressed data has to be unpacked into
// new memory at each lookup.
TEST (Bundle, HoldsEveryListedFileUncompressed)
{
  for (const auto &file : listed_files ())
    {
      gsize size = 0;
      guint32 flags = 0;
      g_autoptr (GError) error = nullptr;
      EXPECT_TRUE (g_resources_get_info ((base + "/" + file).c_str (), G_RESOURCE_LOOKUP_FLAGS_NONE,
                                         &size, &flags, &error))
          << file << ": " << (error ? error->message : "");
      EXPECT_GT (size, 0u) << file;
      EXPECT_EQ (flags & G_RESOURCE_FLAGS_COMPRESSED, 0u) << file;
    }
}

// Compares the other way round: whatever the walk finds must be listed or be a known template. The
// lower bound on the count keeps the test from passing when the walk finds nothing, and templates
// may be present in any number up to the full list.
TEST (Bundle, HoldsNothingElse)
{
  std::vector<std::string> found;
  walk_resources (base + "/", found);

  auto listed = listed_files ();
  std::set<std::string> allowed (listed.begin (), listed.end ());
  allowed.insert (std::begin (templates), std::end (templates));
  for (const auto &file : found)
    EXPECT_TRUE (allowed.contains (file)) << "unexpected resource " << file;
  EXPECT_GE (found.size (), listed.size ());
  EXPECT_LE (found.size (), allowed.size ());
}

// The comparison is byte for byte, so an edit to one of the two icons has to be copied to the
// other, down to whitespace.
TEST (Bundle, DevelopmentIconIsTheSameDrawing)
{
  g_autoptr (GBytes) icon = resource ("icons/scalable/apps/" APP_ID ".svg");
  g_autoptr (GBytes) devel = resource ("icons/scalable/apps/" APP_ID ".Devel.svg");
  ASSERT_TRUE (icon && devel);
  EXPECT_TRUE (g_bytes_equal (icon, devel));
}

// Searches the raw SVG text instead of parsing it, so the spelling counts: width must come
// directly before height, with double quotes and one space. The banned words fail wherever they
// appear, so "opacity" also rules out fill-opacity, and "style" rules out inline CSS, whose paints
// the pattern below would not see.
TEST (Bundle, ActionIconsAreSixteenPixelDrawingsInOneColor)
{
  for (const char *icon : action_icons)
    {
      std::string svg = resource_text (std::string ("icons/scalable/actions/") + icon + ".svg");
      EXPECT_NE (svg.find ("width=\"16\" height=\"16\""), std::string::npos) << icon;
      EXPECT_NE (svg.find ("viewBox=\"0 0 16 16\""), std::string::npos) << icon;
      EXPECT_EQ (svg.find ("Gradient"), std::string::npos) << icon;
      EXPECT_EQ (svg.find ("opacity"), std::string::npos) << icon;
      EXPECT_EQ (svg.find ("style"), std::string::npos) << icon;

      /* One ink for everything that is painted. */
      std::set<std::string> paints;
      // Group 2 is the value of the attribute. The "=" must follow the name at once, so
      // stroke-width is not taken for a paint.
      g_autoptr (GRegex) paint = g_regex_new ("(fill|stroke)=\"([^\"]*)\"", G_REGEX_DEFAULT,
                                              G_REGEX_MATCH_DEFAULT, nullptr);
      g_autoptr (GMatchInfo) match = nullptr;
      g_regex_match (paint, svg.c_str (), G_REGEX_MATCH_DEFAULT, &match);
      for (; g_match_info_matches (match); g_match_info_next (match, nullptr))
        {
          g_autofree char *value = g_match_info_fetch (match, 2);
          if (!g_str_equal (value, "none"))
            paints.insert (value);
        }
      // Values are compared as text: a fill and a stroke of "#222" count as one ink, but "#222"
      // and "#222222" would count as two. A drawing that names no paint at all fails as well, with
      // a count of 0.
      EXPECT_EQ (paints.size (), 1u) << icon;
    }
}

TEST (Bundle, BuiltInThemesReadWithTheirFileNamesAsIds)
{
  g_auto (GStrv) children = g_resources_enumerate_children ((base + "/themes").c_str (),
                                                            G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  ASSERT_NE (children, nullptr);
  // Catches a theme file that was added without a row in the table, which the loop below would not
  // notice.
  EXPECT_EQ (g_strv_length (children), G_N_ELEMENTS (built_in_themes));

  for (const auto &expected : built_in_themes)
    {
      g_autoptr (GError) error = nullptr;
      g_autoptr (OxliTheme) theme = built_in_theme (expected.id, &error);
      ASSERT_NE (theme, nullptr) << expected.id << ": " << error->message;
      EXPECT_STREQ (oxli_theme_get_id (theme), expected.id);
      EXPECT_STREQ (oxli_theme_get_name (theme), expected.name);
      EXPECT_NE (oxli_theme_get_author (theme), nullptr) << expected.id;
      EXPECT_EQ (oxli_theme_get_scheme (theme), expected.scheme) << expected.id;
      EXPECT_NE (oxli_theme_get_color (theme, "window-background"), nullptr) << expected.id;
      for (const char *key : { "sync-synced", "sync-local-newer", "sync-server-newer",
                               "sync-conflict", "sync-error" })
        EXPECT_EQ (oxli_theme_get_color (theme, key) != nullptr, expected.sync_colors)
            << expected.id << " " << key;

      g_autofree char *css = oxli_theme_to_css (theme, FALSE);
      bool rounded = strstr (css, "border-radius: 12px") != nullptr;
      // The flag must match in both directions: catppuccin-mocha has to produce a 12px radius
      // somewhere in its sheet, and the other themes must not contain that text.
      EXPECT_EQ (rounded, g_str_equal (expected.id, "catppuccin-mocha")) << expected.id;
    }
}

TEST (Bundle, ThemeFilesReadThroughTheFileInterfaceToo)
{
  g_autoptr (GFile) file
      = g_file_new_for_uri (("resource://" + base + "/themes/nord.json").c_str ());
  g_autoptr (GError) error = nullptr;
  g_autoptr (OxliTheme) theme = oxli_theme_new_from_file (file, &error);
  ASSERT_NE (theme, nullptr) << error->message;
  EXPECT_STREQ (oxli_theme_get_id (theme), "nord");
}

// Compares where each quoted member name first occurs in the file's text, since a parsed JSON
// object would not show the order as written.
TEST (Bundle, ThemeFilesListTheirMembersInOrder)
{
  for (const auto &theme : built_in_themes)
    {
      std::string text = resource_text (std::string ("themes/") + theme.id + ".json");
      auto name = text.find ("\"name\""), author = text.find ("\"author\"");
      auto scheme = text.find ("\"color-scheme\""), colors = text.find ("\"colors\"");
      EXPECT_TRUE (name < author && author < scheme && scheme < colors) << theme.id;
    }
}

TEST_F (Display, StyleSheetParsesWithoutErrors)
{
  std::string css = resource_text ("style.css");
  // An empty string parses without errors, so a missing style sheet would otherwise pass this
  // test.
  ASSERT_FALSE (css.empty ());
  auto errors = css_errors (css);
  EXPECT_TRUE (errors.empty ()) << joined (errors);
}

// Covers both forms of the generated sheet, since the flag given to oxli_theme_to_css selects
// different output.
TEST_F (Display, ThemeStyleSheetsParseWithoutErrors)
{
  for (const auto &expected : built_in_themes)
    for (bool variables : { false, true })
      {
        g_autoptr (OxliTheme) theme = built_in_theme (expected.id, nullptr);
        ASSERT_NE (theme, nullptr);
        g_autofree char *css = oxli_theme_to_css (theme, variables);
        auto errors = css_errors (css);
        EXPECT_TRUE (errors.empty ()) << expected.id << "\n" << joined (errors);
      }
}

/* Whatever the colour check lets through must be a colour to GTK too. */
TEST_F (Display, EveryAcceptedColorFormParses)
{
  // Samples of each notation: short and long hex with and without alpha, rgb and rgba with numbers
  // or percentages, fractions with and without a leading zero, and keywords.
  std::vector<std::string> colors = {
    "#fff",
    "#ffff",
    "#2e3440",
    "#2e3440cc",
    "rgb(1, 2, 3)",
    "rgba(10,20,30,0.5)",
    "rgb(10%, 20.5%, 30%)",
    "rgba(1, 2, 3, 1.0)",
    "rgba(1, 2, 3, .5)",
    "rgb(255.5, 0, 0)",
    "rgba(10%,20%,30%,1)",
    "transparent",
  };
  for (const char *name : { "aliceblue", "darkslategrey", "lightgoldenrodyellow", "rebeccapurple",
                            "yellowgreen", "gray", "grey", "green", "purple", "maroon" })
    colors.push_back (name);

  for (const auto &color : colors)
    {
      ASSERT_TRUE (oxli_theme_color_is_valid (color.c_str ())) << color;
      // For "#fff" this yields {"font": "Noto Sans 10.5", "corner-radius": 7.5, "colors":
      // {"accent": "#fff", "sync-error": "#fff"}}. The fractional font size and radius send
      // decimal numbers through the CSS parser along with the colour.
      std::string json = R"({"font": "Noto Sans 10.5", "corner-radius": 7.5, "colors": {)"
                         R"("accent": ")"
                         + color + R"(", "sync-error": ")" + color + R"("}})";
      g_autoptr (GError) error = nullptr;
      g_autoptr (OxliTheme) theme = oxli_theme_new_from_data ("all", json.c_str (), -1, &error);
      ASSERT_NE (theme, nullptr) << color << ": " << error->message;
      g_autofree char *css = oxli_theme_to_css (theme, TRUE);
      auto errors = css_errors (css);
      EXPECT_TRUE (errors.empty ()) << color << "\n" << css << joined (errors);
    }
}

TEST_F (Display, EveryColorKeywordParses)
{
  /* Every bare word the check accepts, found by asking it about the words
   * GTK itself knows would be circular; ask about each CSS keyword instead. */
  const char *keywords
      = "aliceblue antiquewhite aqua aquamarine azure beige bisque black blanchedalmond blue "
        "blueviolet brown burlywood cadetblue chartreuse chocolate coral cornflowerblue cornsilk "
        "crimson cyan darkblue darkcyan darkgoldenrod darkgray darkgreen darkgrey darkkhaki "
        "darkmagenta darkolivegreen darkorange darkorchid darkred darksalmon darkseagreen "
        "darkslateblue darkslategray darkslategrey darkturquoise darkviolet deeppink deepskyblue "
        "dimgray dimgrey dodgerblue firebrick floralwhite forestgreen fuchsia gainsboro "
        "ghostwhite gold goldenrod gray green greenyellow grey honeydew hotpink indianred indigo "
        "ivory khaki lavender lavenderblush lawngreen lemonchiffon lightblue lightcoral lightcyan "
        "lightgoldenrodyellow lightgray lightgreen lightgrey lightpink lightsalmon lightseagreen "
        "lightskyblue lightslategray lightslategrey lightsteelblue lightyellow lime limegreen "
        "linen magenta maroon mediumaquamarine mediumblue mediumorchid mediumpurple "
        "mediumseagreen mediumslateblue mediumspringgreen mediumturquoise mediumvioletred "
        "midnightblue mintcream mistyrose moccasin navajowhite navy oldlace olive olivedrab "
        "orange orangered orchid palegoldenrod palegreen paleturquoise palevioletred papayawhip "
        "peachpuff peru pink plum powderblue purple rebeccapurple red rosybrown royalblue "
        "saddlebrown salmon sandybrown seagreen seashell sienna silver skyblue slateblue "
        "slategray slategrey snow springgreen steelblue tan teal thistle tomato transparent "
        "turquoise violet wheat white whitesmoke yellow yellowgreen";
  g_auto (GStrv) words = g_strsplit (keywords, " ", -1);
  // 148 named CSS colours plus "transparent". The count also catches a lost space at the end of
  // one of the literals above, which would join two words into one.
  EXPECT_EQ (g_strv_length (words), 149u);

  std::string css;
  for (char **word = words; *word != nullptr; word++)
    {
      EXPECT_TRUE (oxli_theme_color_is_valid (*word)) << *word;
      // One definition per line, such as "@define-color c_red red;", so the line number in a
      // reported error is also the position of the word in the list.
      css += std::string ("@define-color c_") + *word + " " + *word + ";\n";
    }
  auto errors = css_errors (css);
  EXPECT_TRUE (errors.empty ()) << joined (errors);
}

TEST_F (Display, ShortcutsWindowListsFiveEntries)
{
  g_autoptr (GtkBuilder) builder = gtk_builder_new ();
  g_autoptr (GError) error = nullptr;
  ASSERT_TRUE (
      gtk_builder_add_from_resource (builder, (base + "/gtk/help-overlay.ui").c_str (), &error))
      << error->message;
  // The builder keeps ownership of what it returns here, so the pointer is not released. GTK
  // itself also holds on to a toplevel window until it is destroyed, which is why the test ends
  // with gtk_window_destroy.
  GObject *window = gtk_builder_get_object (builder, "help_overlay");
  ASSERT_NE (window, nullptr);
  EXPECT_STREQ (G_OBJECT_TYPE_NAME (window), "GtkShortcutsWindow");
  EXPECT_TRUE (gtk_window_get_modal (GTK_WINDOW (window)));

  std::vector<GtkWidget *> sections, groups, shortcuts;
  // A std::function and not a plain auto lambda, because the body has to call itself by name. It
  // adds to the three lists without clearing them, which matters for the second walk.
  std::function<void (GtkWidget *)> walk = [&] (GtkWidget *widget) {
    std::string_view type = G_OBJECT_TYPE_NAME (widget);
    if (type == "GtkShortcutsSection")
      sections.push_back (widget);
    else if (type == "GtkShortcutsGroup")
      groups.push_back (widget);
    else if (type == "GtkShortcutsShortcut")
      shortcuts.push_back (widget);
    for (GtkWidget *child = gtk_widget_get_first_child (widget); child != nullptr;
         child = gtk_widget_get_next_sibling (child))
      walk (child);
  };
  walk (GTK_WIDGET (window));
  ASSERT_EQ (sections.size (), 1u);

  /* The window copies every entry into its search page; count the section's. */
  groups.clear ();
  shortcuts.clear ();
  walk (sections[0]);
  // The second walk starts at the section itself and so pushes it again; this drops the duplicate.
  sections.resize (1);
  g_autofree char *section_name = nullptr;
  guint max_height = 0;
  // The property list must end in null, and each variable must have the property's exact type. The
  // string is a copy, freed by g_autofree.
  g_object_get (sections[0], "section-name", &section_name, "max-height", &max_height, nullptr);
  EXPECT_STREQ (section_name, "shortcuts");
  EXPECT_EQ (max_height, 10u);

  ASSERT_EQ (groups.size (), 1u);
  g_autofree char *group_title = nullptr;
  g_object_get (groups[0], "title", &group_title, nullptr);
  EXPECT_STREQ (group_title, "General");

  const std::pair<const char *, const char *> expected[] = {
    { "Search Games", "win.search" },
    { "Sync Now", "app.sync" },
    { "Preferences", "app.preferences" },
    { "Keyboard Shortcuts", "win.show-help-overlay" },
    { "Quit", "app.quit" },
  };
  // Has to be an assertion that stops the test, as the loop below uses the same index for both
  // lists. Entries are compared in widget order, so reordering them in the .ui file fails too.
  ASSERT_EQ (shortcuts.size (), G_N_ELEMENTS (expected));
  for (std::size_t i = 0; i < shortcuts.size (); i++)
    {
      g_autofree char *title = nullptr, *action = nullptr;
      g_object_get (shortcuts[i], "title", &title, "action-name", &action, nullptr);
      EXPECT_STREQ (title, expected[i].first);
      EXPECT_STREQ (action, expected[i].second);
    }

  gtk_window_destroy (GTK_WINDOW (window));
}

/* The icons are found where the toolkit looks for an application's own
 * icons, also when the desktop's icon theme lacks them. */
TEST_F (Display, IconsAreFoundThroughTheIconLookup)
{
  GtkIconTheme *theme = gtk_icon_theme_new ();
  gpointer alive = theme;
  // GObject sets @alive to null when the theme is finalized, which lets the end of the test wait
  // for that moment.
  g_object_add_weak_pointer (G_OBJECT (theme), &alive);
  // A theme name that does not exist and an empty search path shut out the icons installed on the
  // machine, so a hit has to come from resources.
  gtk_icon_theme_set_theme_name (theme, "oxli-test-no-such-theme");
  const char *const no_folders[] = { nullptr };
  gtk_icon_theme_set_search_path (theme, no_folders);
  gtk_icon_theme_add_resource_path (theme, (base + "/icons").c_str ());

  std::vector<std::string> names (std::begin (action_icons), std::end (action_icons));
  names.push_back (APP_ID);
  names.push_back (APP_ID ".Devel");
  for (const auto &name : names)
    {
      EXPECT_TRUE (gtk_icon_theme_has_icon (theme, name.c_str ())) << name;
      // The lookup gives a paintable even for an unknown name, falling back to a missing-image
      // icon. That is why the file behind the result is inspected instead of testing the paintable
      // for null.
      g_autoptr (GtkIconPaintable) icon = gtk_icon_theme_lookup_icon (
          theme, name.c_str (), nullptr, 16, 1, GTK_TEXT_DIR_NONE, GTK_ICON_LOOKUP_NONE);
      g_autoptr (GFile) file = gtk_icon_paintable_get_file (icon);
      ASSERT_NE (file, nullptr) << name;
      g_autofree char *uri = g_file_get_uri (file);
      EXPECT_TRUE (g_str_has_prefix (uri, "resource://")) << name << " " << uri;
    }

  /* The theme lets go once its pending loads and notifications have run. */
  g_object_unref (theme);
  // Finalization can wait for work queued on the main loop, so the loop is run until the weak
  // pointer clears instead of checking it straight after the unref.
  EXPECT_TRUE (oxli_test_run_until ([&] { return alive == nullptr; }));
}

/* Drawn through the toolkit's symbolic loader, each icon loads and shows
 * ink in the requested foreground colour only. */
TEST_F (Display, ActionIconsRecolourToTheForeground)
{
  // The order is fixed by GtkSymbolicColor: foreground, error, warning, success. The three besides
  // the foreground contain full red or green, so a shape painted with one of them cannot pass for
  // blue.
  const GdkRGBA colors[] = {
    { 0.0f, 0.0f, 1.0f, 1.0f }, /* foreground */
    { 1.0f, 0.0f, 0.0f, 1.0f }, /* error */
    { 0.0f, 1.0f, 0.0f, 1.0f }, /* warning */
    { 1.0f, 1.0f, 0.0f, 1.0f }, /* success */
  };
  constexpr int size = 32;
  for (const char *name : action_icons)
    {
      std::string uri = "resource://" + base + "/icons/scalable/actions/" + name + ".svg";
      g_autoptr (GFile) file = g_file_new_for_uri (uri.c_str ());
      g_autoptr (GtkIconPaintable) icon = gtk_icon_paintable_new_for_file (file, size, 1);
      // GTK decides this from the "-symbolic" ending in the file name, and only symbolic icons are
      // recoloured.
      ASSERT_TRUE (gtk_icon_paintable_is_symbolic (icon)) << name;

      auto pixels = render (size, size, [&] (GtkSnapshot *snapshot) {
        gtk_symbolic_paintable_snapshot_symbolic (GTK_SYMBOLIC_PAINTABLE (icon), snapshot, size,
                                                  size, colors, G_N_ELEMENTS (colors));
      });
      ASSERT_EQ (pixels.size (), std::size_t (size * size * 4)) << name;

      int inked = 0, stray = 0;
      for (std::size_t i = 0; i < pixels.size (); i += 4)
        {
          // Faint pixels at antialiased edges are skipped: undoing the premultiplication at low
          // alpha magnifies rounding errors, so their colour is not reliable.
          if (pixels[i + 3] < 128)
            continue;
          inked++;
          // Allows a deviation of 16 per channel from pure blue, that is red and green up to 16
          // and blue from 239 up.
          if (pixels[i] > 16 || pixels[i + 1] > 16 || pixels[i + 2] < 239)
            stray++;
        }
      // The limit is 1024 / 20 = 51 in whole numbers, so at least 52 of the 1024 pixels must be
      // mostly opaque.
      EXPECT_GT (inked, size * size / 20) << name << " draws almost nothing";
      EXPECT_EQ (stray, 0) << name << " has ink of another colour";
    }
}

// Runs its test once for each row of built_in_themes, with the display fixture set up as for the
// other Display tests.
class SyncBadge : public Display, public testing::WithParamInterface<BuiltInTheme>
{
};

/* Colour at the middle of a sync badge in @state, under the bundle's style
 * sheet with @theme_css above it. */
static std::string
badge_color (const char *theme_css, const char *state)
{
  // Returns "#rrggbb", or an empty string when the badge was not laid out in time or could not be
  // rendered. Both providers are installed for the whole display and are therefore taken off again
  // before returning.
  g_autoptr (GtkCssProvider) style = gtk_css_provider_new ();
  gtk_css_provider_load_from_resource (style, (base + "/style.css").c_str ());
  g_autoptr (GtkCssProvider) theme = gtk_css_provider_new ();
  gtk_css_provider_load_from_string (theme, theme_css);
  GdkDisplay *display = gdk_display_get_default ();
  gtk_style_context_add_provider_for_display (display, GTK_STYLE_PROVIDER (style),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // One step above the application priority, so that the theme wins over style.css where both set
  // the same thing.
  gtk_style_context_add_provider_for_display (display, GTK_STYLE_PROVIDER (theme),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);

  GtkWidget *window = gtk_window_new ();
  GtkWidget *badge = gtk_box_new (GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_widget_add_css_class (badge, "sync-badge");
  gtk_widget_add_css_class (badge, state);
  // Centred alignment keeps the badge at its natural size; with the default fill it would stretch
  // to the window, and the sampled point would no longer be that of a normal badge.
  gtk_widget_set_halign (badge, GTK_ALIGN_CENTER);
  gtk_widget_set_valign (badge, GTK_ALIGN_CENTER);
  gtk_window_set_child (GTK_WINDOW (window), badge);
  gtk_window_present (GTK_WINDOW (window));
  // The width stays 0 until the window has been laid out, which happens in the main loop and not
  // in gtk_window_present.
  bool shown = oxli_test_run_until ([&] { return gtk_widget_get_width (badge) > 0; });

  std::string color;
  if (shown)
    {
      int width = gtk_widget_get_width (badge), height = gtk_widget_get_height (badge);
      g_autoptr (GdkPaintable) paintable = gtk_widget_paintable_new (badge);
      auto pixels = render (width, height, [&] (GtkSnapshot *snapshot) {
        gdk_paintable_snapshot (paintable, snapshot, width, height);
      });
      // Offset of the centre pixel at four bytes each: for a badge of 10 by 10 it is (5 * 10 + 5)
      // * 4 = 220. The check that follows also covers the empty vector render returns on failure.
      std::size_t middle = (std::size_t (height / 2) * width + width / 2) * 4;
      if (pixels.size () > middle + 3)
        {
          g_autofree char *hex = g_strdup_printf ("#%02x%02x%02x", pixels[middle],
                                                  pixels[middle + 1], pixels[middle + 2]);
          color = hex;
        }
    }

  gtk_window_destroy (GTK_WINDOW (window));
  // Left in place, the sheets would pile up on the display and colour the badges of later calls
  // and tests.
  gtk_style_context_remove_provider_for_display (display, GTK_STYLE_PROVIDER (theme));
  gtk_style_context_remove_provider_for_display (display, GTK_STYLE_PROVIDER (style));
  return color;
}

TEST_P (SyncBadge, TakesTheThemeColorsButSyncingStaysGrey)
{
  const auto &expected = GetParam ();
  g_autoptr (OxliTheme) theme = built_in_theme (expected.id, nullptr);
  ASSERT_NE (theme, nullptr);
  g_autofree char *css = oxli_theme_to_css (theme, TRUE);

  std::string synced = badge_color (css, "synced");
  // Stops here on an empty result, because channel would read past the end of a shorter string.
  ASSERT_EQ (synced.size (), 7u) << "no badge was drawn";
  for (int c = 0; c < 3; c++)
    EXPECT_NEAR (channel (synced.c_str (), c), channel (expected.synced, c), 2)
        << expected.id << ": " << synced;

  // Uses the same theme sheet as above but expects one fixed grey for all themes, so a theme that
  // recolours this state fails. The tolerance of 2 per channel leaves room for rounding in the
  // renderer.
  std::string syncing = badge_color (css, "syncing");
  ASSERT_EQ (syncing.size (), 7u);
  for (int c = 0; c < 3; c++)
    EXPECT_NEAR (channel (syncing.c_str (), c), channel ("#5e5c64", c), 2)
        << expected.id << ": " << syncing;
}

INSTANTIATE_TEST_SUITE_P (BuiltInThemes, SyncBadge, testing::ValuesIn (built_in_themes),
                          [] (const auto &info) {
                            // GoogleTest accepts only letters, digits and underscores in these
                            // names, so "catppuccin-mocha" becomes "catppuccin_mocha". The names
                            // must also stay unique within the suite.
                            std::string name = info.param.id;
                            std::replace (name.begin (), name.end (), '-', '_');
                            return name;
                          });

/* Each class the interfaces style has a rule; the widgets name them. */
TEST (StyleSheet, HasARuleForEveryClassOfBothInterfaces)
{
  const char *const selectors[] = {
    "gridview.games",
    ".sync-footer",
    ".caption",
    ".platform-count",
    ".cover-frame",
    ".cover-placeholder",
    ".game-title",
    ".sync-badge",
    ".synced",
    ".local-newer",
    ".server-newer",
    ".conflict",
    ".syncing",
    ".error",
    ".installed-badge",
    ".playing-badge",
    ".hero",
    ".hero-cover-frame",
    ".hero-meta",
    ".play-button",
    ".state-thumbnail",
    ".pairing-code",
    ".choice-card",
    ".when",
    "intro {",
    "big-picture {",
    ".bp-top-bar",
    ".bp-brand",
    ".bp-tab",
    ".current",
    ".bp-status",
    ".bp-clock",
    ".bp-shelves",
    ".bp-shelf-title",
    ".bp-shelf-detail",
    ".bp-shelf-row",
    ".bp-tile",
    ".bp-tile-frame",
    ".bp-tile-placeholder",
    ".bp-tile-action",
    ".bp-tile-title",
    ".bp-tile-subtitle",
    ".bp-badge",
    ".players-badge",
    ".after-star",
    ".bp-hints",
    ".bp-glyph",
    ".round",
    ".bp-search-row",
    ".bp-search",
    ".bp-detail",
    ".bp-detail-cover",
    ".bp-detail-title",
    ".bp-detail-meta",
    ".bp-detail-status",
    ".bp-detail-summary",
    ".bp-actions",
    ".bp-actions-more",
    ".bp-action",
    ".bp-play",
    ".bp-scrim",
    ".bp-modal",
    ".bp-menu-title",
    ".bp-menu-item",
    ".bp-keyboard-entry",
    ".bp-key",
    ".bp-controls",
    ".bp-controls-list",
    ".bp-pad-view",
    ".bp-test-banner",
    ".testing",
    ".bp-pad-pressing",
    ".bp-controls-intro",
    ".bp-players",
    ".bp-player",
    ".selected",
    ".bp-player-note",
    ".bp-bind-group",
    ".bp-bind-row",
    ".bp-bind-value",
    ".unset",
    ".changed",
    ".capturing",
    ".bp-settings",
    ".bp-setting-subtitle",
    ".bp-size-row",
    ".bp-size-slider",
  };
  std::string css = resource_text ("style.css");
  for (const char *selector : selectors)
    {
      /* A class name followed by anything but more name. */
      bool found = false;
      // Tries each occurrence in turn until one stands alone. For ".bp-tile" a hit inside
      // ".bp-tile-frame" is followed by "-" and is passed over, and the search resumes one
      // character further on.
      for (auto at = css.find (selector); at != std::string::npos && !found;
           at = css.find (selector, at + 1))
        {
          // At the very end of the text the index equals the size, for which std::string gives a
          // null character; that counts as the end of the name.
          char next = css[at + strlen (selector)];
          found = !g_ascii_isalnum (next) && next != '-' && next != '_';
        }
      EXPECT_TRUE (found) << selector;
    }
  // Matches the exact text of the default definitions, including the single spaces and the
  // semicolon. The synced value has to agree with the "oxli" row of built_in_themes, whose badge
  // falls back to it.
  for (const char *color : { "oxli_synced_color #2ec27e", "oxli_local_newer_color #3584e4",
                             "oxli_server_newer_color #9141ac", "oxli_conflict_color #e66100",
                             "oxli_error_color #c01c28" })
    EXPECT_NE (css.find (std::string ("@define-color ") + color + ";"), std::string::npos) << color;
}

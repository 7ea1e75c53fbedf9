/*
 * Turns JSON theme documents into theme objects and style sheets and compares the results with
 * exact values, or with exact errors when a document must be refused. Many tests build a theme
 * with theme_from, then look at it through the getters or as text through css_of. Tables of
 * documents, colors and fonts run through shared parameterised bodies, so a new case there is
 * usually one more row. Further tests cover pywal palettes and themes read from disk, where the
 * file name, size and file type matter as well. One test switches the process locale and puts it
 * back before its final expectations.
 */
#include "oxli-error.h"
#include "oxli-theme.h"

#include "oxli-test.h"

#include <json-glib/json-glib.h>

#include <glib/gstdio.h>

#include <algorithm>
#include <clocale>
#include <string>
#include <sys/stat.h>

namespace
{

// The length -1 marks the text as NUL-terminated. The caller owns the result and holds it in
// g_autoptr; a refused document gives null and fills the error, which may itself be null when a
// test does not look at it.
OxliTheme *
theme_from (const char *json, GError **error, const char *id = "test")
{
  return oxli_theme_new_from_data (id, json, -1, error);
}

// The returned std::string is built from the C string before g_autofree releases it, so callers
// never hold the freed buffer. A std::string cannot be built from null, so the theme must have
// been checked first.
std::string
css_of (OxliTheme *theme, bool variables)
{
  g_autofree char *css = oxli_theme_to_css (theme, variables);
  return css;
}

bool
contains (const std::string &text, const std::string &part)
{
  return text.find (part) != std::string::npos;
}

// The accent is written in upper case to show that hex digits are lowered on reading, and
// some-future-key stands for a key the color table lacks, which must not make the document fail.
constexpr const char *night_document = R"~({
  "name": "Night",
  "author": "me",
  "color-scheme": "dark",
  "corner-radius": 4,
  "font": "Inter 11",
  "colors": {
    "accent": "#88C0D0",
    "window-background": "#2e3440",
    "window-foreground": "#eceff4",
    "sync-conflict": "#d08770",
    "some-future-key": "#123456"
  }
})~";

} // namespace

// Follows one document through both outputs: first the getters, then the style sheet without and
// with the variables block. Colors missing from the document show whether they are derived from a
// related one.
TEST (Theme, ReadsADocumentAndFillsRelatedColors)
{
  g_autoptr (GError) error = nullptr;
  g_autoptr (OxliTheme) theme = theme_from (night_document, &error, "night");
  // The message is evaluated when the assertion fails, and a null theme comes with an error set,
  // so reading error->message does not touch a null pointer on success.
  ASSERT_NE (theme, nullptr) << error->message;

  EXPECT_STREQ (oxli_theme_get_id (theme), "night");
  EXPECT_STREQ (oxli_theme_get_name (theme), "Night");
  EXPECT_STREQ (oxli_theme_get_author (theme), "me");
  EXPECT_EQ (oxli_theme_get_scheme (theme), OXLI_THEME_SCHEME_DARK);
  EXPECT_STREQ (oxli_theme_get_color (theme, "accent"), "#88c0d0");
  // The document has no accent-background; the value is taken from accent. The two lines below do
  // the same with the window colors for the header bar and the sidebar.
  EXPECT_STREQ (oxli_theme_get_color (theme, "accent-background"), "#88c0d0");
  EXPECT_STREQ (oxli_theme_get_color (theme, "headerbar-background"), "#2e3440");
  EXPECT_STREQ (oxli_theme_get_color (theme, "sidebar-foreground"), "#eceff4");
  // An unknown key is dropped rather than stored, so asking for it gives null just like a key that
  // was not set.
  EXPECT_EQ (oxli_theme_get_color (theme, "some-future-key"), nullptr);
  // The view background has no fallback: a window background alone leaves it unset.
  EXPECT_EQ (oxli_theme_get_color (theme, "view-background"), nullptr);

  auto plain = css_of (theme, false);
  EXPECT_TRUE (contains (plain, "@define-color accent_color #88c0d0;\n"));
  EXPECT_TRUE (contains (plain, "@define-color window_bg_color #2e3440;\n"));
  // Sync colors get an oxli_ name of their own instead of one built like window_bg_color, and the
  // key sync-conflict becomes oxli_conflict_color.
  EXPECT_TRUE (contains (plain, "@define-color oxli_conflict_color #d08770;\n"));
  EXPECT_TRUE (contains (plain, "border-radius: 4px"));
  // The font "Inter 11" is split at its last word: the family goes into a quoted string and the
  // size is printed with one decimal, hence 11.0pt.
  EXPECT_TRUE (contains (plain, "window { font-family: \"Inter\"; font-size: 11.0pt; }\n"));
  EXPECT_FALSE (contains (plain, ":root"));

  auto with_variables = css_of (theme, true);
  EXPECT_TRUE (contains (with_variables, ":root {\n"));
  EXPECT_TRUE (contains (with_variables, "  --window-bg-color: #2e3440;\n"));
  // Sync colors appear as @define-color lines but get no custom property. The second check looks
  // for the hyphenated spelling, which the underscored oxli_conflict_color does not contain.
  EXPECT_FALSE (contains (with_variables, "--oxli"));
  EXPECT_FALSE (contains (with_variables, "conflict-color"));
}

// An empty object is a valid theme. The id stands in for the name, while the other properties stay
// unset instead of receiving invented defaults.
TEST (Theme, NameDefaultsToTheIdAndNothingElseIsSet)
{
  g_autoptr (GError) error = nullptr;
  g_autoptr (OxliTheme) theme = theme_from ("{}", &error, "bare");
  ASSERT_NE (theme, nullptr);
  EXPECT_STREQ (oxli_theme_get_name (theme), "bare");
  EXPECT_EQ (oxli_theme_get_author (theme), nullptr);
  EXPECT_EQ (oxli_theme_get_scheme (theme), OXLI_THEME_SCHEME_DEFAULT);
  // The key list ends with a null pointer, so the loop covers keys added later without a change
  // here.
  for (const char *const *key = oxli_theme_color_keys (); *key != nullptr; key++)
    EXPECT_EQ (oxli_theme_get_color (theme, *key), nullptr) << *key;
  // The variables were asked for, yet the sheet is just its heading comment: with no colors there
  // is no empty :root block.
  EXPECT_EQ (css_of (theme, true), "/* Oxli theme: bare */\n");
}

// Compares the whole sheet, so order, spacing and rounding all count. The document lists
// sync-error first and accent last, but the output runs accent, dialog, sync, as the table does.
// The radius 4.6 is rounded to 5px, and accent_bg_color is there through the fallback from accent.
TEST (Theme, StyleSheetFollowsTheColorTableOrder)
{
  g_autoptr (GError) error = nullptr;
  g_autoptr (OxliTheme) theme = theme_from (R"~({
    "corner-radius": 4.6,
    "colors": { "sync-error": "#010101", "dialog-foreground": "#020202", "accent": "red" }
  })~",
                                            &error, "order");
  ASSERT_NE (theme, nullptr);
  EXPECT_EQ (css_of (theme, true),
             "/* Oxli theme: order */\n"
             "@define-color accent_color red;\n"
             "@define-color accent_bg_color red;\n"
             "@define-color dialog_fg_color #020202;\n"
             "@define-color oxli_error_color #010101;\n"
             ":root {\n"
             "  --accent-color: red;\n"
             "  --accent-bg-color: red;\n"
             "  --dialog-fg-color: #020202;\n"
             "}\n"
             ".cover-frame, .cover-frame picture, .hero-cover-frame, .hero-cover-frame picture "
             "{ border-radius: 5px; }\n"
             ".card, .choice-card { border-radius: 5px; }\n");
}

// Sync colors are left out of the variables, so a theme with nothing else must not open a :root
// block that would stay empty.
TEST (Theme, SyncColorsAloneGiveNoVariablesBlock)
{
  g_autoptr (GError) error = nullptr;
  g_autoptr (OxliTheme) theme
      = theme_from (R"~({ "colors": { "sync-synced": "#00ff00" } })~", &error);
  ASSERT_NE (theme, nullptr);
  EXPECT_FALSE (contains (css_of (theme, true), ":root"));
}

// Each source color has a different value, so an expected value tells which source was used. For
// example popover-background must be #000004 from view-background, while dialog-background must be
// #000002 from window-background.
TEST (Theme, EveryFallbackTakesItsSourceButNeverOverridesAValue)
{
  g_autoptr (GError) error = nullptr;
  g_autoptr (OxliTheme) theme = theme_from (R"~({ "colors": {
    "accent": "#000001", "window-background": "#000002", "window-foreground": "#000003",
    "view-background": "#000004", "error": "#000005", "card-foreground": "#0000ff" } })~",
                                            &error);
  ASSERT_NE (theme, nullptr);

  // The card-foreground row keeps the document's own #0000ff although the window foreground
  // #000003 is what the other foregrounds receive. The two null rows are keys that stay unset even
  // with their relatives present.
  const struct
  {
    const char *key;
    const char *value;
  } expected[] = {
    { "accent-background", "#000001" },    { "headerbar-background", "#000002" },
    { "headerbar-foreground", "#000003" }, { "sidebar-background", "#000002" },
    { "sidebar-foreground", "#000003" },   { "view-foreground", "#000003" },
    { "card-foreground", "#0000ff" },      { "popover-foreground", "#000003" },
    { "dialog-foreground", "#000003" },    { "popover-background", "#000004" },
    { "dialog-background", "#000002" },    { "destructive-background", "#000005" },
    { "headerbar-border", nullptr },       { "card-background", nullptr },
  };
  // EXPECT_STREQ accepts null on both sides and treats two nulls as equal, so unset colors need no
  // separate branch.
  for (const auto &e : expected)
    EXPECT_STREQ (oxli_theme_get_color (theme, e.key), e.value) << e.key;
}

// A document that must be refused. The name becomes part of the test's name, so it has to be
// unique in the table and made of letters, digits and underscores.
struct RefusedCase
{
  const char *name;
  const char *json;
  const char *message; /* nullptr: a JSON syntax error */
};

// Adds nothing to the base class; it exists to give TEST_P a suite name and a parameter type.
// ThemeScheme, ThemeColor and ThemeFont follow the same pattern.
class ThemeRefused : public testing::TestWithParam<RefusedCase>
{
};

// A refusal has two sides, and both are checked: no theme comes back, and the error is set. The
// ASSERT matters because the lines after it read through the error pointer.
TEST_P (ThemeRefused, FailsWithItsMessage)
{
  const auto &c = GetParam ();
  g_autoptr (GError) error = nullptr;
  g_autoptr (OxliTheme) theme = theme_from (c.json, &error);
  EXPECT_EQ (theme, nullptr);
  ASSERT_NE (error, nullptr);
  // Syntax errors come through with json-glib's own error domain. Their wording belongs to that
  // library, so the domain is compared and the text is not.
  if (c.message == nullptr)
    EXPECT_EQ (error->domain, JSON_PARSER_ERROR);
  else
    {
      EXPECT_TRUE (g_error_matches (error, OXLI_ERROR, OXLI_ERROR_INVALID_INPUT));
      EXPECT_STREQ (error->message, c.message);
    }
}

// Covers wrong shapes, wrong types and values out of range. A radius of "4" is refused for being
// text, although 4 itself would be fine. The font and accent rows holding quotes, braces or
// semicolons would end the CSS string or rule they are placed in. The last row has a good accent
// before a bad sync-error: one bad color refuses the whole document, and the message names that
// key.
INSTANTIATE_TEST_SUITE_P (
    Documents, ThemeRefused,
    testing::Values (
        RefusedCase{ "array", "[1, 2]", "A theme must be a JSON object" },
        RefusedCase{ "string", "\"dark\"", "A theme must be a JSON object" },
        RefusedCase{ "not_json", "not json", nullptr },
        RefusedCase{ "unknown_scheme", R"~({"color-scheme": "purple"})~",
                     "“color-scheme” must be “light”, “dark”, “auto” or “default”, not “purple”" },
        RefusedCase{ "scheme_not_text", R"~({"color-scheme": true})~",
                     "“color-scheme” must be a word: “light”, “dark”, “auto” or “default”" },
        RefusedCase{ "radius_too_large", R"~({"corner-radius": 400})~",
                     "“corner-radius” must be between 0 and 48" },
        RefusedCase{ "radius_negative", R"~({"corner-radius": -1})~",
                     "“corner-radius” must be between 0 and 48" },
        RefusedCase{ "radius_text", R"~({"corner-radius": "4"})~",
                     "“corner-radius” must be between 0 and 48" },
        RefusedCase{ "font_with_quote_and_brace", R"~({"font": "Inter\" } * { color: red"})~",
                     "“font” is not a font name" },
        RefusedCase{ "font_empty", R"~({"font": ""})~", "“font” is not a font name" },
        RefusedCase{ "font_number", R"~({"font": 11})~", "“font” is not a font name" },
        RefusedCase{ "colors_array", R"~({"colors": ["#fff"]})~", "“colors” must be an object" },
        RefusedCase{ "accent_number", R"~({"colors": {"accent": 12}})~",
                     "“accent” is not a color. Use #rrggbb, rgb() or rgba()" },
        RefusedCase{ "accent_ends_the_rule",
                     R"~({"colors": {"accent": "red; } window { background: url(x)"}})~",
                     "“accent” is not a color. Use #rrggbb, rgb() or rgba()" },
        RefusedCase{ "later_color_bad",
                     R"~({"colors": {"accent": "#fff", "sync-error": "var(--x)"}})~",
                     "“sync-error” is not a color. Use #rrggbb, rgb() or rgba()" }),
    [] (const auto &info) { return std::string (info.param.name); });

// Pins the length limit from both sides: a family name of 129 characters is refused and one of 128
// is accepted.
TEST (Theme, LongFontNamesAreRefused)
{
  std::string font (129, 'a');
  std::string json = "{\"font\": \"" + font + "\"}";
  g_autoptr (GError) error = nullptr;
  g_autoptr (OxliTheme) too_long = theme_from (json.c_str (), &error);
  EXPECT_TRUE (g_error_matches (error, OXLI_ERROR, OXLI_ERROR_INVALID_INPUT));

  // Dropping one character takes the name from 129 to 128, and the JSON has to be built again
  // because it holds a copy of the old name.
  font.pop_back ();
  json = "{\"font\": \"" + font + "\"}";
  g_autoptr (OxliTheme) longest = theme_from (json.c_str (), nullptr);
  EXPECT_NE (longest, nullptr);
}

// A document with the scheme it must end up with, whether that is stated outright or worked out
// from the window background.
struct SchemeCase
{
  const char *json;
  OxliThemeScheme scheme;
};

class ThemeScheme : public testing::TestWithParam<SchemeCase>
{
};

// The document is added to the failure output because this suite has no name generator, so its
// cases are told apart by number alone.
TEST_P (ThemeScheme, IsReadOrDecidedFromTheBackground)
{
  g_autoptr (GError) error = nullptr;
  g_autoptr (OxliTheme) theme = theme_from (GetParam ().json, &error);
  ASSERT_NE (theme, nullptr) << error->message;
  EXPECT_EQ (oxli_theme_get_scheme (theme), GetParam ().scheme) << GetParam ().json;
}

// With "auto" the window background decides: #1e1e2e gives dark and #fdf6e3 light. Short hex forms
// count too, and alpha plays no part: #0008 is dark and the fully transparent #ffffff00 is light.
// A background written as rgb(0, 0, 0) is not measured, so the result is the default scheme, as it
// is with no background. The word "system" reads as default.
INSTANTIATE_TEST_SUITE_P (
    Documents, ThemeScheme,
    testing::Values (
        SchemeCase{ R"~({"color-scheme": "light"})~", OXLI_THEME_SCHEME_LIGHT },
        SchemeCase{ R"~({"color-scheme": "dark"})~", OXLI_THEME_SCHEME_DARK },
        SchemeCase{ R"~({"color-scheme": "default"})~", OXLI_THEME_SCHEME_DEFAULT },
        SchemeCase{ R"~({"color-scheme": "system"})~", OXLI_THEME_SCHEME_DEFAULT },
        SchemeCase{ R"~({"color-scheme": "auto", "colors": {"window-background": "#1e1e2e"}})~",
                    OXLI_THEME_SCHEME_DARK },
        SchemeCase{ R"~({"color-scheme": "auto", "colors": {"window-background": "#fdf6e3"}})~",
                    OXLI_THEME_SCHEME_LIGHT },
        SchemeCase{ R"~({"color-scheme": "auto", "colors": {"window-background": "#fff"}})~",
                    OXLI_THEME_SCHEME_LIGHT },
        SchemeCase{ R"~({"color-scheme": "auto", "colors": {"window-background": "#0008"}})~",
                    OXLI_THEME_SCHEME_DARK },
        SchemeCase{ R"~({"color-scheme": "auto", "colors": {"window-background": "#ffffff00"}})~",
                    OXLI_THEME_SCHEME_LIGHT },
        SchemeCase{
            R"~({"color-scheme": "auto", "colors": {"window-background": "rgb(0, 0, 0)"}})~",
            OXLI_THEME_SCHEME_DEFAULT },
        SchemeCase{ R"~({"color-scheme": "auto"})~", OXLI_THEME_SCHEME_DEFAULT }));

// A color text and whether it may be used. The value can be null, which must be answered with
// FALSE.
struct ColorCase
{
  const char *value;
  gboolean valid;
};

class ThemeColor : public testing::TestWithParam<ColorCase>
{
};

TEST_P (ThemeColor, IsCheckedBeforeItReachesTheStyleSheet)
{
  // Null is replaced by a readable word for the failure output; the call itself still receives the
  // null.
  EXPECT_EQ (oxli_theme_color_is_valid (GetParam ().value), GetParam ().valid)
      << (GetParam ().value ? GetParam ().value : "(none)");
}

// Hex colors need 3, 4, 6 or 8 digits. rgb() takes three components, either all plain or all
// percentages, so "rgb(10%, 2, 3)" fails; rgba() needs a fourth, and its alpha may not be a
// percentage. A decimal point must be followed by a digit but need not follow one: ".5" passes and
// "1." fails. Words must be known color names in any letter case, which shuts out "inherit" and
// "redish". Text after a complete color, even one newline, is refused.
INSTANTIATE_TEST_SUITE_P (
    Values, ThemeColor,
    testing::Values (
        ColorCase{ "#fff", TRUE }, ColorCase{ "#ffff", TRUE }, ColorCase{ "#2e3440", TRUE },
        ColorCase{ "#2e3440cc", TRUE }, ColorCase{ "#2E3440", TRUE },
        ColorCase{ "rgb(1, 2, 3)", TRUE }, ColorCase{ "rgba(10,20,30,0.5)", TRUE },
        ColorCase{ "rgb(10%, 20.5%, 30%)", TRUE }, ColorCase{ "RGBA(1, 2, 3, 0.5)", TRUE },
        ColorCase{ "rgba(1, 2, 3, .5)", TRUE }, ColorCase{ "red", TRUE },
        ColorCase{ "transparent", TRUE }, ColorCase{ "RebeccaPurple", TRUE },
        ColorCase{ "", FALSE }, ColorCase{ "#ff", FALSE }, ColorCase{ "#fffff", FALSE },
        ColorCase{ "#gggggg", FALSE }, ColorCase{ "red; } * { color: blue", FALSE },
        ColorCase{ "rgb(1,2,3); x", FALSE }, ColorCase{ "url(x)", FALSE },
        ColorCase{ "var(--a)", FALSE }, ColorCase{ "@accent_color", FALSE },
        ColorCase{ "alpha(red, 0.5)", FALSE }, ColorCase{ "#2e3440\n", FALSE },
        ColorCase{ nullptr, FALSE }, ColorCase{ "rgb()", FALSE }, ColorCase{ "rgba()", FALSE },
        ColorCase{ "rgb(1, 2)", FALSE }, ColorCase{ "rgb(1, 2, 3, 4)", FALSE },
        ColorCase{ "rgba(1, 2, 3)", FALSE }, ColorCase{ "rgb(1, , 3)", FALSE },
        ColorCase{ "rgb(1 2 3)", FALSE }, ColorCase{ "rgb(1..2, 3, 4)", FALSE },
        ColorCase{ "rgb(%, 2, 3)", FALSE }, ColorCase{ "rgb(10%, 2, 3)", FALSE },
        ColorCase{ "rgba(1, 2, 3, 50%)", FALSE }, ColorCase{ "rgb(1., 2, 3)", FALSE },
        ColorCase{ "rgba(1, 2, 3, 1.)", FALSE }, ColorCase{ "rgb(1%, 2%, 3.%)", FALSE },
        ColorCase{ "rgb(1, 2, 3", FALSE }, ColorCase{ "redish", FALSE },
        ColorCase{ "inherit", FALSE }));

// Pads a valid rgba() color to exactly the limit, then one byte past it, so that length is the
// sole reason for the refusal.
TEST (Theme, ColorsAreAtMost64Bytes)
{
  std::string color = "rgba(1, 2, 3, 0.";
  // The prefix is 16 bytes long, so 64 - 16 - 1 = 47 fives are added, and the closing bracket
  // makes 64.
  color += std::string (64 - color.size () - 1, '5') + ")";
  ASSERT_EQ (color.size (), 64u);
  EXPECT_TRUE (oxli_theme_color_is_valid (color.c_str ()));
  // Inserts before the bracket, which keeps the syntax valid at 65 bytes.
  color.insert (color.size () - 1, "5");
  EXPECT_FALSE (oxli_theme_color_is_valid (color.c_str ()));
}

// The style sheet is written in this order, so moving a key changes the output. The sync keys are
// the last five, 24 to 28, right after dialog-foreground at 23. A key added to the table means
// updating the count and the positions behind it.
TEST (Theme, ColorKeysAreTheTableInOrder)
{
  const char *const *keys = oxli_theme_color_keys ();
  // g_strv_length takes a non-const pointer but just counts up to the null, so casting the const
  // away changes nothing.
  guint n = g_strv_length (const_cast<char **> (keys));
  ASSERT_EQ (n, 29u);
  EXPECT_STREQ (keys[0], "accent");
  EXPECT_STREQ (keys[9], "window-background");
  EXPECT_STREQ (keys[23], "dialog-foreground");
  EXPECT_STREQ (keys[24], "sync-synced");
  EXPECT_STREQ (keys[28], "sync-error");
}

// Looks at three themes: one with both accent colors, one with accent alone and one with no
// colors. The strings handed out are not freed here, unlike the style sheet text.
TEST (Theme, PreviewPrefersTheAccentBackground)
{
  g_autoptr (OxliTheme) both = theme_from (R"~({ "colors": {
    "window-background": "#111111", "window-foreground": "#222222",
    "accent": "#333333", "accent-background": "#444444" } })~",
                                           nullptr);
  g_autoptr (OxliTheme) accent_only
      = theme_from (R"~({ "colors": { "accent": "#333333" } })~", nullptr);
  g_autoptr (OxliTheme) none = theme_from ("{}", nullptr);
  ASSERT_TRUE (both && accent_only && none);

  // Starting from "x" makes a skipped output visible: the null checks at the end could not pass if
  // the call left its arguments untouched.
  const char *background = "x", *foreground = "x", *accent = "x";
  oxli_theme_get_preview (both, &background, &foreground, &accent);
  EXPECT_STREQ (background, "#111111");
  EXPECT_STREQ (foreground, "#222222");
  EXPECT_STREQ (accent, "#444444");

  // Outputs that are not wanted may be null. With no accent-background in the document, the accent
  // itself is what comes back.
  oxli_theme_get_preview (accent_only, nullptr, nullptr, &accent);
  EXPECT_STREQ (accent, "#333333");

  oxli_theme_get_preview (none, &background, &foreground, &accent);
  EXPECT_EQ (background, nullptr);
  EXPECT_EQ (foreground, nullptr);
  EXPECT_EQ (accent, nullptr);
}

// A font setting and the CSS rule it must give. The font is pasted into JSON as it stands, so it
// must not hold quotes or backslashes.
struct FontCase
{
  const char *font;
  const char *rule;
};

class ThemeFont : public testing::TestWithParam<FontCase>
{
};

// Compares the complete sheet, so the font rule must be the sole thing after the heading comment,
// whose id is theme_from's default "test".
TEST_P (ThemeFont, BecomesAWindowRule)
{
  std::string json = std::string ("{\"font\": \"") + GetParam ().font + "\"}";
  g_autoptr (GError) error = nullptr;
  g_autoptr (OxliTheme) theme = theme_from (json.c_str (), &error);
  ASSERT_NE (theme, nullptr) << error->message;
  EXPECT_EQ (css_of (theme, false), std::string ("/* Oxli theme: test */\n") + GetParam ().rule);
}

// A last word that is a number is taken as the size; otherwise it belongs to the family, as in
// "Source Code Pro". Sizes 0 and 72 are out of range: the number is dropped from the family too,
// and no font-size is written. 71.96 is still below 72 and is kept, but printing one decimal
// rounds it to 72.0pt.
INSTANTIATE_TEST_SUITE_P (
    Fonts, ThemeFont,
    testing::Values (
        FontCase{ "Inter 11", "window { font-family: \"Inter\"; font-size: 11.0pt; }\n" },
        FontCase{ "Inter", "window { font-family: \"Inter\"; }\n" },
        FontCase{ "Noto Sans Mono 10.5",
                  "window { font-family: \"Noto Sans Mono\"; font-size: 10.5pt; }\n" },
        FontCase{ "Source Code Pro", "window { font-family: \"Source Code Pro\"; }\n" },
        FontCase{ "Inter 72", "window { font-family: \"Inter\"; }\n" },
        FontCase{ "Inter 0", "window { font-family: \"Inter\"; }\n" },
        FontCase{ "Inter 71.96", "window { font-family: \"Inter\"; font-size: 72.0pt; }\n" },
        FontCase{ "Inter_Display-2 9",
                  "window { font-family: \"Inter_Display-2\"; font-size: 9.0pt; }\n" }));

/* A decimal comma must never reach the style sheet, nor stop a size being
 * read. */
TEST (Theme, NumbersIgnoreTheLocale)
{
  // setlocale returns a string that a later call may overwrite, so the current locale has to be
  // copied before the loop changes it.
  g_autofree char *saved = g_strdup (setlocale (LC_ALL, nullptr));
  const char *comma_locale = nullptr;
  // Locale names and spellings differ between systems, so the first one that is installed is used.
  // A failed setlocale returns null and leaves the locale as it was.
  for (const char *name : { "de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "nl_NL.UTF-8" })
    if (setlocale (LC_ALL, name) != nullptr)
      {
        comma_locale = name;
        break;
      }
  if (comma_locale == nullptr)
    GTEST_SKIP () << "no decimal-comma locale is installed";
  ASSERT_STREQ (localeconv ()->decimal_point, ",");

  g_autoptr (OxliTheme) theme
      = theme_from (R"~({"corner-radius": 4.4, "font": "Inter 10.5"})~", nullptr, "comma");
  // A null theme becomes an empty string instead of a fatal assertion, because that would leave
  // the function before the locale is put back. The empty text then fails the expectations below.
  std::string css = theme != nullptr ? css_of (theme, false) : "";
  // A whole size is printed with a decimal as well, so it could come out as "11,0pt" if the number
  // were formatted by locale.
  g_autoptr (OxliTheme) whole = theme_from (R"~({"font": "Inter 11"})~", nullptr);
  std::string whole_css = whole != nullptr ? css_of (whole, false) : "";
  // Put back before the expectations, so that a failure is reported, and later tests run, under
  // the original locale. The radius 4.4 rounds down to 4px.
  setlocale (LC_ALL, saved);

  EXPECT_TRUE (contains (css, "border-radius: 4px;")) << css;
  EXPECT_TRUE (contains (css, "font-size: 10.5pt;")) << css;
  EXPECT_TRUE (contains (whole_css, "font-size: 11.0pt;")) << whole_css;
}

TEST (Theme, IdCannotCloseTheStyleSheetComment)
{
  g_autoptr (OxliTheme) theme = theme_from ("{}", nullptr, "x */ window { color: red; } /*\nmore");
  ASSERT_NE (theme, nullptr);
  EXPECT_STREQ (oxli_theme_get_id (theme), "x */ window { color: red; } /*\nmore");
  std::string css = css_of (theme, true);
  EXPECT_EQ (css.find ("*/"), css.rfind ("*/")) << css;
  EXPECT_EQ (std::count (css.begin (), css.end (), '\n'), 1) << css;
}

// The special background and foreground become the window colors and color4 becomes the accent,
// with hex digits lowered. The background also serves as text color on the accent. Here color0
// equals the background, so these checks cannot tell which of the two a surface was taken from;
// the next test leaves color0 out.
TEST (Theme, PywalPaletteBecomesATheme)
{
  const char *palette = R"~({
    "wallpaper": "/home/me/wall.png",
    "special": { "background": "#0F1419", "foreground": "#c3c7c9", "cursor": "#c3c7c9" },
    "colors": { "color0": "#0F1419", "color1": "#a12345", "color4": "#7C8F99" }
  })~";
  g_autoptr (GError) error = nullptr;
  g_autoptr (OxliTheme) theme = oxli_theme_new_from_pywal (palette, -1, &error);
  ASSERT_NE (theme, nullptr) << error->message;
  EXPECT_STREQ (oxli_theme_get_id (theme), "pywal");
  EXPECT_STREQ (oxli_theme_get_name (theme), "pywal");
  EXPECT_EQ (oxli_theme_get_scheme (theme), OXLI_THEME_SCHEME_DARK);
  EXPECT_STREQ (oxli_theme_get_color (theme, "window-background"), "#0f1419");
  EXPECT_STREQ (oxli_theme_get_color (theme, "view-background"), "#0f1419");
  EXPECT_STREQ (oxli_theme_get_color (theme, "window-foreground"), "#c3c7c9");
  EXPECT_STREQ (oxli_theme_get_color (theme, "card-background"), "#0f1419");
  EXPECT_STREQ (oxli_theme_get_color (theme, "accent"), "#7c8f99");
  EXPECT_STREQ (oxli_theme_get_color (theme, "accent-background"), "#7c8f99");
  EXPECT_STREQ (oxli_theme_get_color (theme, "accent-foreground"), "#0f1419");
  EXPECT_STREQ (oxli_theme_get_color (theme, "popover-background"), "#0f1419");
}

// color0 is optional: without it the sidebar gets the plain background. The light background
// #fdf6e3 also shows that the scheme is worked out from the palette and not fixed to dark.
TEST (Theme, PywalAlternateDefaultsToTheBackground)
{
  const char *palette = R"~({ "special": { "background": "#fdf6e3", "foreground": "#222222" },
                             "colors": { "color4": "#268bd2" } })~";
  g_autoptr (OxliTheme) theme = oxli_theme_new_from_pywal (palette, -1, nullptr);
  ASSERT_NE (theme, nullptr);
  EXPECT_STREQ (oxli_theme_get_color (theme, "sidebar-background"), "#fdf6e3");
  EXPECT_EQ (oxli_theme_get_scheme (theme), OXLI_THEME_SCHEME_LIGHT);
}

// Refusals come in two steps with different messages: first the shape, an object with "special"
// and "colors" objects inside, then the colors. An optional color0 must still be valid when
// present, so "#12" refuses a palette that is otherwise complete. Unlike a theme document, broken
// JSON is reported here as an OXLI_ERROR.
TEST (Theme, PywalRefusesOtherFiles)
{
  const struct
  {
    const char *json;
    const char *message;
  } cases[] = {
    { R"~({ "special": {} })~", "Not a pywal colors.json" },
    { "not json", "Not a pywal colors.json" },
    { "[]", "Not a pywal colors.json" },
    { R"~({ "special": [], "colors": {} })~", "Not a pywal colors.json" },
    { R"~({ "special": {}, "colors": {} })~", "pywal colors are missing or invalid" },
    { R"~({ "special": { "background": "#000", "foreground": "#fff" },
           "colors": { "color4": "#abc", "color0": "#12" } })~",
      "pywal colors are missing or invalid" },
    { R"~({ "special": { "background": "#000", "foreground": "#fff;}" },
           "colors": { "color4": "#abc" } })~",
      "pywal colors are missing or invalid" },
  };
  for (const auto &c : cases)
    {
      g_autoptr (GError) error = nullptr;
      g_autoptr (OxliTheme) theme = oxli_theme_new_from_pywal (c.json, -1, &error);
      EXPECT_EQ (theme, nullptr) << c.json;
      EXPECT_TRUE (g_error_matches (error, OXLI_ERROR, OXLI_ERROR_INVALID_INPUT)) << c.json;
      // The expectations above do not stop the test, so the error may still be null here and must
      // be checked before its message is read.
      if (error != nullptr)
        {
          EXPECT_STREQ (error->message, c.message) << c.json;
        }
    }
}

// Just the ".json" ending is cut: nord.json gives "nord", while plain.theme keeps its full name.
// The id comes from the file name even when the document has a name, as the differing "nord" and
// "Nord" show.
TEST (ThemeFile, IdIsTheFileNameLessJson)
{
  OxliTempDir dir;
  oxli_test_write_file (dir.file ("nord.json"), R"~({"name": "Nord"})~");
  oxli_test_write_file (dir.file ("plain.theme"), "{}");

  g_autoptr (GError) error = nullptr;
  g_autoptr (GFile) nord_file = g_file_new_for_path (dir.file ("nord.json").c_str ());
  g_autoptr (OxliTheme) nord = oxli_theme_new_from_file (nord_file, &error);
  ASSERT_NE (nord, nullptr) << error->message;
  EXPECT_STREQ (oxli_theme_get_id (nord), "nord");
  EXPECT_STREQ (oxli_theme_get_name (nord), "Nord");

  g_autoptr (GFile) plain_file = g_file_new_for_path (dir.file ("plain.theme").c_str ());
  g_autoptr (OxliTheme) plain = oxli_theme_new_from_file (plain_file, &error);
  ASSERT_NE (plain, nullptr) << error->message;
  EXPECT_STREQ (oxli_theme_get_id (plain), "plain.theme");
}

// The padding is spaces after the closing brace, which JSON allows, so both files hold the same
// valid document and differ by one byte. A file of exactly the limit is read; the next size up is
// refused with its own error code.
TEST (ThemeFile, SizeLimitIsExact)
{
  OxliTempDir dir;
  std::string body = "{\"name\": \"big\"}";
  std::string largest = body + std::string (OXLI_THEME_MAX_FILE_SIZE - body.size (), ' ');
  oxli_test_write_file (dir.file ("largest.json"), largest);
  oxli_test_write_file (dir.file ("huge.json"), largest + " ");

  g_autoptr (GError) error = nullptr;
  g_autoptr (GFile) largest_file = g_file_new_for_path (dir.file ("largest.json").c_str ());
  g_autoptr (OxliTheme) read = oxli_theme_new_from_file (largest_file, &error);
  EXPECT_NE (read, nullptr);

  g_autoptr (GFile) huge_file = g_file_new_for_path (dir.file ("huge.json").c_str ());
  g_autoptr (OxliTheme) refused = oxli_theme_new_from_file (huge_file, &error);
  EXPECT_EQ (refused, nullptr);
  ASSERT_TRUE (g_error_matches (error, OXLI_ERROR, OXLI_ERROR_TOO_LARGE));
  EXPECT_STREQ (error->message, "Theme file is too large");
}

/* Opening a pipe for reading would wait for a writer forever. */
TEST (ThemeFile, OnlyRegularFilesAreRead)
{
  // Neither entry is a regular file, though both names end in .json, so the name cannot be what
  // refuses them. The pipe has no writer in this test.
  OxliTempDir dir;
  std::string pipe_path = dir.file ("pipe.json");
  ASSERT_EQ (mkfifo (pipe_path.c_str (), 0600), 0);
  std::string folder_path = dir.file ("folder.json");
  ASSERT_EQ (g_mkdir (folder_path.c_str (), 0700), 0);

  for (const auto &path : { pipe_path, folder_path })
    {
      g_autoptr (GError) error = nullptr;
      g_autoptr (GFile) file = g_file_new_for_path (path.c_str ());
      g_autoptr (OxliTheme) theme = oxli_theme_new_from_file (file, &error);
      EXPECT_EQ (theme, nullptr);
      // The folder is expected to give the same error as the pipe, not the separate GLib code for
      // directories.
      EXPECT_TRUE (g_error_matches (error, G_IO_ERROR, G_IO_ERROR_NOT_REGULAR_FILE)) << path;
    }
}

// Errors from reading the file and from parsing it reach the caller with their own domain and
// code, so a missing file can be told from a bad document.
TEST (ThemeFile, ReadFailuresAndBadDocumentsPassThrough)
{
  OxliTempDir dir;
  oxli_test_write_file (dir.file ("broken.json"), R"~({"corner-radius": 99})~");

  g_autoptr (GError) error = nullptr;
  g_autoptr (GFile) missing = g_file_new_for_path (dir.file ("missing.json").c_str ());
  g_autoptr (OxliTheme) none = oxli_theme_new_from_file (missing, &error);
  EXPECT_EQ (none, nullptr);
  EXPECT_TRUE (g_error_matches (error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND));
  // GLib requires the error pointer to be null when a call may set it, so the first error must be
  // cleared before the second load.
  g_clear_error (&error);

  g_autoptr (GFile) broken = g_file_new_for_path (dir.file ("broken.json").c_str ());
  g_autoptr (OxliTheme) refused = oxli_theme_new_from_file (broken, &error);
  EXPECT_EQ (refused, nullptr);
  EXPECT_TRUE (g_error_matches (error, OXLI_ERROR, OXLI_ERROR_INVALID_INPUT));
}

// A null id or a null theme is a programming error: the call logs a critical and returns null,
// without setting a GError. Each block has its own scope, so the two log expectations stay
// separate.
TEST (Theme, PreconditionsAreChecked)
{
  {
    OXLI_EXPECT_CRITICAL (nullptr, "id != NULL");
    EXPECT_EQ (oxli_theme_new_from_data (nullptr, "{}", -1, nullptr), nullptr);
  }
  {
    OXLI_EXPECT_CRITICAL (nullptr, "OXLI_IS_THEME");
    EXPECT_EQ (oxli_theme_to_css (nullptr, FALSE), nullptr);
  }
}

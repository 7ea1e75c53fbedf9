/*
 * Turns a JSON theme description, or a pywal palette, into an immutable theme object and renders
 * that object as a GTK style sheet. Data from memory, from a file and from pywal ends in one
 * shared builder, which checks each known member, copies it into the object and gives up with an
 * invalid-input error at the first bad one. Colours live in an array whose index comes from a
 * single key table, and that table also drives lookup, the public key list and the order of the
 * CSS. Colour and font values enter the style sheet nearly verbatim, so the checks made while
 * building are what keep the rendered CSS well formed. Once built, a theme is only read, and its
 * getters lend strings that it owns.
 */
#include "oxli-theme.h"

#include "oxli-error.h"
#include "oxli-models-private.h"

#include <json-glib/json-glib.h>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace
{

// One themable colour under its three names. The position of an entry in color_keys is also its
// slot in the colors array of a theme.
struct ColorKey
{
  // Member name inside the "colors" object of a theme, matched with exact case.
  const char *key;
  // Name written after @define-color, for style rules that refer to it as @name.
  const char *named_color;
  const char *css_variable; /* nullptr: only a named colour */
};

/* Also the order of the style sheet. */
constexpr ColorKey color_keys[] = {
  { "accent", "accent_color", "--accent-color" },
  { "accent-background", "accent_bg_color", "--accent-bg-color" },
  { "accent-foreground", "accent_fg_color", "--accent-fg-color" },
  { "destructive", "destructive_color", "--destructive-color" },
  { "destructive-background", "destructive_bg_color", "--destructive-bg-color" },
  { "destructive-foreground", "destructive_fg_color", "--destructive-fg-color" },
  { "success", "success_color", "--success-color" },
  { "warning", "warning_color", "--warning-color" },
  { "error", "error_color", "--error-color" },
  { "window-background", "window_bg_color", "--window-bg-color" },
  { "window-foreground", "window_fg_color", "--window-fg-color" },
  { "view-background", "view_bg_color", "--view-bg-color" },
  { "view-foreground", "view_fg_color", "--view-fg-color" },
  { "headerbar-background", "headerbar_bg_color", "--headerbar-bg-color" },
  { "headerbar-foreground", "headerbar_fg_color", "--headerbar-fg-color" },
  { "headerbar-border", "headerbar_border_color", "--headerbar-border-color" },
  { "sidebar-background", "sidebar_bg_color", "--sidebar-bg-color" },
  { "sidebar-foreground", "sidebar_fg_color", "--sidebar-fg-color" },
  { "card-background", "card_bg_color", "--card-bg-color" },
  { "card-foreground", "card_fg_color", "--card-fg-color" },
  { "popover-background", "popover_bg_color", "--popover-bg-color" },
  { "popover-foreground", "popover_fg_color", "--popover-fg-color" },
  { "dialog-background", "dialog_bg_color", "--dialog-bg-color" },
  { "dialog-foreground", "dialog_fg_color", "--dialog-fg-color" },
  { "sync-synced", "oxli_synced_color", nullptr },
  { "sync-local-newer", "oxli_local_newer_color", nullptr },
  { "sync-server-newer", "oxli_server_newer_color", nullptr },
  { "sync-conflict", "oxli_conflict_color", nullptr },
  { "sync-error", "oxli_error_color", nullptr },
};

// Sizes the colors array of each theme and the public key list, so a new entry in color_keys
// widens both without further edits.
constexpr std::size_t n_color_keys = G_N_ELEMENTS (color_keys);

// Built at compile time from color_keys, so the two cannot drift apart. The array has one slot
// more than there are keys; names{} clears it and the loop never reaches it, which leaves the
// nullptr that ends the list for callers.
constexpr auto color_key_names = [] {
  std::array<const char *, n_color_keys + 1> names{};
  for (std::size_t i = 0; i < n_color_keys; i++)
    names[i] = color_keys[i].key;
  return names;
}();

// A colour to borrow when a theme leaves one out.
struct Fallback
{
  // The colour to fill in.
  const char *key;
  // The colour it is copied from.
  const char *from;
};

// Both names of a row must exist in color_keys, because read_colors uses the lookup results as
// array indexes directly. No source here is itself filled by another row, so a single pass is
// enough and the row order does not matter. A row that breaks this would have to come after the
// row that fills its source.
constexpr Fallback fallbacks[] = {
  { "accent-background", "accent" },
  { "headerbar-background", "window-background" },
  { "headerbar-foreground", "window-foreground" },
  { "sidebar-background", "window-background" },
  { "sidebar-foreground", "window-foreground" },
  { "view-foreground", "window-foreground" },
  { "card-foreground", "window-foreground" },
  { "popover-foreground", "window-foreground" },
  { "dialog-foreground", "window-foreground" },
  { "popover-background", "view-background" },
  { "dialog-background", "window-background" },
  { "destructive-background", "error" },
};

/* The colour keywords of CSS, kept sorted for the lookup. A bare word that
 * GTK does not know would make the theme's style sheet fail to parse. */
constexpr std::string_view css_color_names[] = {
  "aliceblue",
  "antiquewhite",
  "aqua",
  "aquamarine",
  "azure",
  "beige",
  "bisque",
  "black",
  "blanchedalmond",
  "blue",
  "blueviolet",
  "brown",
  "burlywood",
  "cadetblue",
  "chartreuse",
  "chocolate",
  "coral",
  "cornflowerblue",
  "cornsilk",
  "crimson",
  "cyan",
  "darkblue",
  "darkcyan",
  "darkgoldenrod",
  "darkgray",
  "darkgreen",
  "darkgrey",
  "darkkhaki",
  "darkmagenta",
  "darkolivegreen",
  "darkorange",
  "darkorchid",
  "darkred",
  "darksalmon",
  "darkseagreen",
  "darkslateblue",
  "darkslategray",
  "darkslategrey",
  "darkturquoise",
  "darkviolet",
  "deeppink",
  "deepskyblue",
  "dimgray",
  "dimgrey",
  "dodgerblue",
  "firebrick",
  "floralwhite",
  "forestgreen",
  "fuchsia",
  "gainsboro",
  "ghostwhite",
  "gold",
  "goldenrod",
  "gray",
  "green",
  "greenyellow",
  "grey",
  "honeydew",
  "hotpink",
  "indianred",
  "indigo",
  "ivory",
  "khaki",
  "lavender",
  "lavenderblush",
  "lawngreen",
  "lemonchiffon",
  "lightblue",
  "lightcoral",
  "lightcyan",
  "lightgoldenrodyellow",
  "lightgray",
  "lightgreen",
  "lightgrey",
  "lightpink",
  "lightsalmon",
  "lightseagreen",
  "lightskyblue",
  "lightslategray",
  "lightslategrey",
  "lightsteelblue",
  "lightyellow",
  "lime",
  "limegreen",
  "linen",
  "magenta",
  "maroon",
  "mediumaquamarine",
  "mediumblue",
  "mediumorchid",
  "mediumpurple",
  "mediumseagreen",
  "mediumslateblue",
  "mediumspringgreen",
  "mediumturquoise",
  "mediumvioletred",
  "midnightblue",
  "mintcream",
  "mistyrose",
  "moccasin",
  "navajowhite",
  "navy",
  "oldlace",
  "olive",
  "olivedrab",
  "orange",
  "orangered",
  "orchid",
  "palegoldenrod",
  "palegreen",
  "paleturquoise",
  "palevioletred",
  "papayawhip",
  "peachpuff",
  "peru",
  "pink",
  "plum",
  "powderblue",
  "purple",
  "rebeccapurple",
  "red",
  "rosybrown",
  "royalblue",
  "saddlebrown",
  "salmon",
  "sandybrown",
  "seagreen",
  "seashell",
  "sienna",
  "silver",
  "skyblue",
  "slateblue",
  "slategray",
  "slategrey",
  "snow",
  "springgreen",
  "steelblue",
  "tan",
  "teal",
  "thistle",
  "tomato",
  "transparent",
  "turquoise",
  "violet",
  "wheat",
  "white",
  "whitesmoke",
  "yellow",
  "yellowgreen",
};

// The binary search in is_color_keyword misses names when the list is out of order, so a misplaced
// entry stops the build instead.
static_assert (std::ranges::is_sorted (css_color_names));

// In pixels. The error text in theme_from_root spells out the same 48 and has to change along with
// it.
constexpr double max_radius = 48;
// Counted in bytes, including the optional size at the end of the font name.
constexpr std::size_t max_font_length = 128;
// Counted in bytes over the whole value, so blanks inside rgb() use it up too.
constexpr std::size_t max_color_length = 64;

// A linear scan that returns the slot for colors[], or -1 for an unknown key. Since g_strcmp0
// accepts nullptr, a nullptr key also gives -1.
int
color_key_index (const char *key)
{
  for (std::size_t i = 0; i < n_color_keys; i++)
    if (g_strcmp0 (color_keys[i].key, key) == 0)
      return static_cast<int> (i);
  return -1;
}

// CSS keywords ignore case while the table is lower case, so a lowered copy is searched: "DarkRed"
// is found as "darkred".
bool
is_color_keyword (std::string_view word)
{
  std::string lower (word);
  for (auto &c : lower)
    c = g_ascii_tolower (c);
  return std::ranges::binary_search (css_color_names, std::string_view (lower));
}

// The two valid kinds are kept apart because is_rgb_function must refuse a mix of them.
enum class Component
{
  INVALID,
  NUMBER,
  PERCENTAGE,
};

/* One argument of rgb()/rgba(): digits with an optional fraction, then an
 * optional "%", with blanks around it. A dot needs a digit after it, as in
 * CSS: GTK refuses "1." and would drop the colour. */
Component
read_component (std::string_view text)
{
  // Only the space character counts as a blank. A tab or a line break stays in the text and makes
  // the component invalid below.
  while (!text.empty () && text.front () == ' ')
    text.remove_prefix (1);
  while (!text.empty () && text.back () == ' ')
    text.remove_suffix (1);

  auto kind = Component::NUMBER;
  if (!text.empty () && text.back () == '%')
    {
      kind = Component::PERCENTAGE;
      // Blanks are not trimmed again after this, so "50%" passes while "50 %" leaves "50 " and
      // fails on the space.
      text.remove_suffix (1);
    }

  // Signs and exponents are refused along with other characters. For example, ".5" has one digit
  // and one dot and passes, "1.2.3" fails at its second dot, and "-1" fails at once.
  std::size_t digits = 0, dots = 0;
  for (char c : text)
    {
      if (g_ascii_isdigit (c))
        digits++;
      else if (c == '.' && dots == 0)
        dots++;
      else
        return Component::INVALID;
    }
  if (!text.empty () && text.back () == '.')
    return Component::INVALID;
  // Catches what has no digit at all, such as the empty text between two commas or a lone "%".
  return digits > 0 ? kind : Component::INVALID;
}

/* rgb() takes three colour components, rgba() those and an alpha. The colour
 * components are all numbers or all percentages, as CSS asks; GTK takes the
 * alpha only as a number. */
bool
is_rgb_function (std::string_view value)
{
  std::size_t wanted;
  // The comparison may ask for more characters than the view holds. It relies on the view ending
  // at the terminating NUL of the caller's string, where it stops, so a match also proves that the
  // prefix can be removed.
  if (g_ascii_strncasecmp (value.data (), "rgb(", 4) == 0)
    {
      wanted = 3;
      value.remove_prefix (4);
    }
  else if (g_ascii_strncasecmp (value.data (), "rgba(", 5) == 0)
    {
      wanted = 4;
      value.remove_prefix (5);
    }
  else
    return false;

  // The empty test has to come first, as back () may not be called on an empty view; "rgb(" ends
  // here.
  if (value.empty () || value.back () != ')')
    return false;
  value.remove_suffix (1);

  std::vector<Component> components;
  for (;;)
    {
      auto comma = value.find (',');
      // For the last component find () returns npos, and substr (0, npos) then takes all that
      // remains.
      components.push_back (read_component (value.substr (0, comma)));
      // Checking the count inside the loop ends a long list at the first surplus component.
      if (components.back () == Component::INVALID || components.size () > wanted)
        return false;
      if (comma == std::string_view::npos)
        break;
      // Skips the comma as well. After a trailing comma the view is empty, so the next round reads
      // an empty component and refuses the value.
      value.remove_prefix (comma + 1);
    }

  // The size test guards the indexes after it. "rgba(10%, 20%, 30%, 0.5)" passes, whereas
  // "rgb(10%, 20, 30)" fails on mixed kinds and "rgba(1, 2, 3, 50%)" fails on its alpha.
  return components.size () == wanted && components[0] == components[1]
         && components[1] == components[2] && (wanted == 3 || components[3] == Component::NUMBER);
}

// The name ends up between double quotes in the style sheet, so quotes, backslashes and semicolons
// must not get through. Only ASCII letters, digits, space, "-", "." and "_" do.
bool
is_font_name (const char *font)
{
  std::size_t length = strlen (font);
  if (length < 1 || length > max_font_length)
    return false;
  for (std::size_t i = 0; i < length; i++)
    {
      char c = font[i];
      if (!g_ascii_isalnum (c) && c != ' ' && c != '-' && c != '.' && c != '_')
        return false;
    }
  return true;
}

/* The string value of @member, or nullptr when it is missing or no string. */
const char *
string_member (JsonObject *object, const char *member)
{
  JsonNode *node = json_object_get_member (object, member);
  if (node == nullptr || !JSON_NODE_HOLDS_VALUE (node)
      || json_node_get_value_type (node) != G_TYPE_STRING)
    return nullptr;
  return json_node_get_string (node);
}

// Booleans and strings are value nodes too, so the type has to be looked at: 12 and 12.5 count as
// numbers, "12" and true do not. The node must not be nullptr.
bool
is_number_node (JsonNode *node)
{
  if (!JSON_NODE_HOLDS_VALUE (node))
    return false;
  GType type = json_node_get_value_type (node);
  return type == G_TYPE_INT64 || type == G_TYPE_DOUBLE;
}

/* The scheme of an "auto" theme, from how light its window background is. */
OxliThemeScheme
scheme_from_background (const char *background)
{
  // Only the hexadecimal form is measured. A missing background, a colour keyword or an rgb()
  // value gives the default scheme.
  if (background == nullptr || background[0] != '#')
    return OXLI_THEME_SCHEME_DEFAULT;

  const char *digits = background + 1;
  std::size_t n = strlen (digits);
  double rgb[3];
  if (n == 3 || n == 4)
    {
      // Multiplying by 17 doubles a short digit as CSS does: "8" becomes 0x88, which is 8 * 17 =
      // 136, and "f" becomes 255. A fourth digit, the alpha, is ignored.
      for (int i = 0; i < 3; i++)
        rgb[i] = g_ascii_xdigit_value (digits[i]) * 17;
    }
  else if (n == 6 || n == 8)
    {
      for (int i = 0; i < 3; i++)
        rgb[i]
            = g_ascii_xdigit_value (digits[2 * i]) * 16 + g_ascii_xdigit_value (digits[2 * i + 1]);
    }
  else
    return OXLI_THEME_SCHEME_DEFAULT;

  // Weights the channels by how bright they look, giving 0 for black and 1 for white. For
  // "#1e1e2e" the channels are 30, 30 and 46, the result is about 0.12, and the scheme is dark.
  double luminance = (0.2126 * rgb[0] + 0.7152 * rgb[1] + 0.0722 * rgb[2]) / 255;
  return luminance < 0.5 ? OXLI_THEME_SCHEME_DARK : OXLI_THEME_SCHEME_LIGHT;
}

/* The id as it may stand inside the style sheet's comment: a file name could
 * otherwise close the comment and smuggle rules in. */
char *
comment_safe (const char *text)
{
  char *safe = g_utf8_make_valid (text, -1);
  for (char *p = safe; *p != '\0'; p++)
    if (*p == '*' || g_ascii_iscntrl (*p))
      *p = '_';
  return safe;
}

/* "%.Nf" whatever the locale's decimal separator. */
std::string
format_number (const char *format, double value)
{
  char buffer[G_ASCII_DTOSTR_BUF_SIZE];
  // The returned pointer refers to the local buffer; converting it to std::string copies the text
  // before the buffer goes away.
  return g_ascii_formatd (buffer, sizeof buffer, format, value);
}

} // namespace

// The object owns each string. GObject hands the instance out zeroed, so a string that was never
// set is nullptr: author, font and single colours may stay that way, while theme_from_root gives
// id and name a value.
struct _OxliTheme
{
  GObject parent_instance;

  char *id;
  char *name;
  char *author;
  OxliThemeScheme scheme;
  // Indexed like color_keys, lower case, with nullptr for a colour that neither the theme nor a
  // fallback supplied.
  char *colors[n_color_keys];
  // In pixels, or negative when the theme does not set it; 0 is a real value and asks for square
  // corners.
  double radius;
  // A family, optionally followed by a space and a size, as in "Cantarell 11". It is split only
  // when the CSS is written.
  char *font;
};

G_DEFINE_FINAL_TYPE (OxliTheme, oxli_theme, G_TYPE_OBJECT)

static void
oxli_theme_finalize (GObject *object)
{
  OxliTheme *self = OXLI_THEME (object);

  g_free (self->id);
  g_free (self->name);
  g_free (self->author);
  for (auto &color : self->colors)
    g_free (color);
  g_free (self->font);

  G_OBJECT_CLASS (oxli_theme_parent_class)->finalize (object);
}

static void
oxli_theme_class_init (OxliThemeClass *klass)
{
  G_OBJECT_CLASS (klass)->finalize = oxli_theme_finalize;
}

static void
oxli_theme_init (OxliTheme *self)
{
  // The zero that GObject leaves here would mean square corners, so "not set" needs a value of its
  // own.
  self->radius = -1;
}

// Declared apart from its definition because the attribute may not stand on a definition. With it
// the compiler checks the arguments against the format.
static gboolean invalid_input (GError **error, const char *format, ...) G_GNUC_PRINTF (2, 3);

// Returns FALSE so that a boolean function can fail in one statement. Functions that return a
// pointer call it and then return nullptr themselves.
static gboolean
invalid_input (GError **error, const char *format, ...)
{
  va_list args;
  va_start (args, format);
  g_autofree char *message = g_strdup_vprintf (format, args);
  va_end (args);
  g_set_error_literal (error, OXLI_ERROR, OXLI_ERROR_INVALID_INPUT, message);
  return FALSE;
}

// Reads the optional "colors" object into the array, then fills gaps from the fallback table. On
// failure colours already stored stay in place, and the caller drops the whole theme.
static gboolean
read_colors (OxliTheme *self, JsonObject *root, GError **error)
{
  JsonNode *colors_node = json_object_get_member (root, "colors");
  if (colors_node == nullptr)
    return TRUE;
  if (!JSON_NODE_HOLDS_OBJECT (colors_node))
    return invalid_input (error, "“colors” must be an object");

  JsonObject *colors = json_node_get_object (colors_node);
  // The list is freed on return, but its keys belong to the JSON object.
  g_autoptr (GList) members = json_object_get_members (colors);
  for (GList *l = members; l != nullptr; l = l->next)
    {
      auto key = static_cast<const char *> (l->data);
      int index = color_key_index (key);
      if (index < 0)
        {
          // An unknown key is skipped before its value is looked at, so even a malformed value
          // there does not reject the theme.
          g_debug ("Theme %s: unknown color “%s”", self->id, key);
          continue;
        }
      const char *value = string_member (colors, key);
      // A value that is no string arrives here as nullptr, which the check refuses, so a number or
      // null under a known key fails the theme.
      if (!oxli_theme_color_is_valid (value))
        return invalid_input (error, "“%s” is not a color. Use #rrggbb, rgb() or rgba()", key);
      g_free (self->colors[index]);
      self->colors[index] = g_ascii_strdown (value, -1);
    }

  // Runs after all members are read, so a colour the theme states itself wins wherever it stands
  // in the object. A theme with only "window-background" gets the same colour for its header bar,
  // sidebar and dialogs.
  for (const auto &fallback : fallbacks)
    {
      int index = color_key_index (fallback.key);
      int from = color_key_index (fallback.from);
      if (self->colors[index] == nullptr && self->colors[from] != nullptr)
        self->colors[index] = g_strdup (self->colors[from]);
    }
  return TRUE;
}

// The one place where a theme is filled in. The new object is held by an autoptr, so each early
// return releases the half-built theme, and error is set on those paths.
static OxliTheme *
theme_from_root (const char *id, JsonNode *root, GError **error)
{
  if (root == nullptr || !JSON_NODE_HOLDS_OBJECT (root))
    {
      invalid_input (error, "A theme must be a JSON object");
      return nullptr;
    }
  JsonObject *object = json_node_get_object (root);

  g_autoptr (OxliTheme) self = OXLI_THEME (g_object_new (OXLI_TYPE_THEME, nullptr));
  self->id = g_strdup (id);
  const char *name = string_member (object, "name");
  self->name = g_strdup (name != nullptr ? name : id);
  self->author = g_strdup (string_member (object, "author"));

  // Remembered for later, because the colours that decide the scheme have not been read yet.
  bool automatic = false;
  if (json_object_has_member (object, "color-scheme"))
    {
      const char *word = string_member (object, "color-scheme");
      if (word == nullptr)
        {
          invalid_input (error,
                         "“color-scheme” must be a word: “light”, “dark”, “auto” or “default”");
          return nullptr;
        }
      // "default" and "system" pass through without touching the scheme, which has the same effect
      // as leaving the member out.
      if (g_str_equal (word, "light"))
        self->scheme = OXLI_THEME_SCHEME_LIGHT;
      else if (g_str_equal (word, "dark"))
        self->scheme = OXLI_THEME_SCHEME_DARK;
      else if (g_str_equal (word, "auto"))
        automatic = true;
      else if (!g_str_equal (word, "default") && !g_str_equal (word, "system"))
        {
          invalid_input (
              error, "“color-scheme” must be “light”, “dark”, “auto” or “default”, not “%s”", word);
          return nullptr;
        }
    }

  if (JsonNode *node = json_object_get_member (object, "corner-radius"))
    {
      // The -1 sends a member that is no number into the same range error. The negated test would
      // refuse a NaN too, which "radius < 0 || radius > max_radius" would let through.
      double radius = is_number_node (node) ? json_node_get_double (node) : -1;
      if (!(radius >= 0 && radius <= max_radius))
        {
          invalid_input (error, "“corner-radius” must be between 0 and 48");
          return nullptr;
        }
      self->radius = radius;
    }

  if (json_object_has_member (object, "font"))
    {
      const char *font = string_member (object, "font");
      if (font == nullptr || !is_font_name (font))
        {
          invalid_input (error, "“font” is not a font name");
          return nullptr;
        }
      self->font = g_strdup (font);
    }

  if (!read_colors (self, object, error))
    return nullptr;

  // Must follow read_colors, which stores the background. No fallback supplies
  // "window-background", so an "auto" theme without it gets the default scheme.
  if (automatic)
    self->scheme = scheme_from_background (oxli_theme_get_color (self, "window-background"));

  return static_cast<OxliTheme *> (g_steal_pointer (&self));
}

OxliTheme *
oxli_theme_new_from_data (const char *id, const char *data, gssize length, GError **error)
{
  g_return_val_if_fail (id != NULL, nullptr);
  g_return_val_if_fail (data != NULL, nullptr);
  g_return_val_if_fail (error == NULL || *error == NULL, nullptr);

  g_autoptr (JsonNode) root = nullptr;
  if (!_oxli_json_parse (data, length, &root, error))
    return nullptr;
  return theme_from_root (id, root, error);
}

// Checks type and size, reads the contents and uses the file name without ".json" as the theme's
// id, so "nord.json" becomes "nord". The calls block and cannot be cancelled.
OxliTheme *
oxli_theme_new_from_file (GFile *file, GError **error)
{
  g_return_val_if_fail (G_IS_FILE (file), nullptr);
  g_return_val_if_fail (error == NULL || *error == NULL, nullptr);

  /* Look before reading: a pipe or a device named "*.json" would block the
   * main loop, and a huge file is never a theme. */
  g_autoptr (GFileInfo) info
      = g_file_query_info (file, G_FILE_ATTRIBUTE_STANDARD_TYPE "," G_FILE_ATTRIBUTE_STANDARD_SIZE,
                           G_FILE_QUERY_INFO_NONE, nullptr, error);
  if (info == nullptr)
    return nullptr;
  if (g_file_info_get_file_type (info) != G_FILE_TYPE_REGULAR)
    {
      g_set_error_literal (error, G_IO_ERROR, G_IO_ERROR_NOT_REGULAR_FILE,
                           "Theme file is not a regular file");
      return nullptr;
    }
  if (g_file_info_get_size (info) > OXLI_THEME_MAX_FILE_SIZE)
    {
      g_set_error_literal (error, OXLI_ERROR, OXLI_ERROR_TOO_LARGE, "Theme file is too large");
      return nullptr;
    }

  g_autoptr (GFileInputStream) stream = g_file_read (file, nullptr, error);
  if (stream == nullptr)
    return nullptr;

  /* One byte more than allowed tells a file that grew since the look. */
  std::vector<char> contents (OXLI_THEME_MAX_FILE_SIZE + 1);
  gsize length = 0;
  // Reads until the buffer is full or the file ends. A file of exactly the allowed size passes,
  // and one byte more fills the buffer and is refused below.
  if (!g_input_stream_read_all (G_INPUT_STREAM (stream), contents.data (), contents.size (),
                                &length, nullptr, error))
    return nullptr;
  if (length > OXLI_THEME_MAX_FILE_SIZE)
    {
      g_set_error_literal (error, OXLI_ERROR, OXLI_ERROR_TOO_LARGE, "Theme file is too large");
      return nullptr;
    }

  g_autofree char *basename = g_file_get_basename (file);
  std::string_view id (basename);
  if (id.ends_with (".json"))
    id.remove_suffix (strlen (".json"));
  // The shortened view still points into the full file name, so a copy is needed to get a NUL
  // after the last character of the id.
  std::string id_text (id);

  return oxli_theme_new_from_data (id_text.c_str (), contents.data (), static_cast<gssize> (length),
                                   error);
}

// Maps a few pywal colours onto theme keys, builds a theme document from them and passes it to
// theme_from_root. Fallbacks, lower-casing and the "auto" scheme thus work as for a hand-written
// theme.
OxliTheme *
oxli_theme_new_from_pywal (const char *data, gssize length, GError **error)
{
  g_return_val_if_fail (data != NULL, nullptr);
  g_return_val_if_fail (error == NULL || *error == NULL, nullptr);

  g_autoptr (JsonNode) root = nullptr;
  // The parser's own error is dropped on purpose: with root left nullptr the function reports "Not
  // a pywal colors.json" below, and error is set just once.
  _oxli_json_parse (data, length, &root, nullptr);

  JsonObject *special = nullptr, *colors = nullptr;
  if (root != nullptr && JSON_NODE_HOLDS_OBJECT (root))
    {
      JsonObject *object = json_node_get_object (root);
      JsonNode *special_node = json_object_get_member (object, "special");
      JsonNode *colors_node = json_object_get_member (object, "colors");
      if (special_node != nullptr && JSON_NODE_HOLDS_OBJECT (special_node))
        special = json_node_get_object (special_node);
      if (colors_node != nullptr && JSON_NODE_HOLDS_OBJECT (colors_node))
        colors = json_node_get_object (colors_node);
    }
  if (special == nullptr || colors == nullptr)
    {
      invalid_input (error, "Not a pywal colors.json");
      return nullptr;
    }

  // These strings are borrowed from root, which stays alive until the function returns.
  const char *background = string_member (special, "background");
  const char *foreground = string_member (special, "foreground");
  const char *accent = string_member (colors, "color4");
  // The background stands in only when "color0" is absent. If it is present but no string,
  // alternate is nullptr and the check below refuses the palette.
  const char *alternate
      = json_object_has_member (colors, "color0") ? string_member (colors, "color0") : background;
  for (const char *color : { background, foreground, accent, alternate })
    if (!oxli_theme_color_is_valid (color))
      {
        invalid_input (error, "pywal colors are missing or invalid");
        return nullptr;
      }

  g_autoptr (JsonBuilder) builder = json_builder_new ();
  json_builder_begin_object (builder);
  json_builder_set_member_name (builder, "name");
  json_builder_add_string_value (builder, "pywal");
  json_builder_set_member_name (builder, "color-scheme");
  json_builder_add_string_value (builder, "auto");
  json_builder_set_member_name (builder, "colors");
  json_builder_begin_object (builder);
  // Colours not listed come from the fallback table; "sidebar-foreground", for one, follows
  // "window-foreground".
  const std::pair<const char *, const char *> members[] = {
    { "window-background", background },
    { "view-background", background },
    { "window-foreground", foreground },
    { "card-background", alternate },
    { "headerbar-background", alternate },
    { "sidebar-background", alternate },
    { "accent", accent },
    { "accent-background", accent },
    { "accent-foreground", background },
  };
  for (const auto &[key, value] : members)
    {
      json_builder_set_member_name (builder, key);
      json_builder_add_string_value (builder, value);
    }
  json_builder_end_object (builder);
  json_builder_end_object (builder);

  g_autoptr (JsonNode) document = json_builder_get_root (builder);
  return theme_from_root ("pywal", document, error);
}

const char *
oxli_theme_get_id (OxliTheme *self)
{
  g_return_val_if_fail (OXLI_IS_THEME (self), nullptr);
  return self->id;
}

const char *
oxli_theme_get_name (OxliTheme *self)
{
  g_return_val_if_fail (OXLI_IS_THEME (self), nullptr);
  return self->name;
}

const char *
oxli_theme_get_author (OxliTheme *self)
{
  g_return_val_if_fail (OXLI_IS_THEME (self), nullptr);
  return self->author;
}

OxliThemeScheme
oxli_theme_get_scheme (OxliTheme *self)
{
  g_return_val_if_fail (OXLI_IS_THEME (self), OXLI_THEME_SCHEME_DEFAULT);
  return self->scheme;
}

// Returns nullptr both for an unknown key and for a colour the theme lacks. The string belongs to
// the theme and must not be freed.
const char *
oxli_theme_get_color (OxliTheme *self, const char *key)
{
  g_return_val_if_fail (OXLI_IS_THEME (self), nullptr);
  g_return_val_if_fail (key != NULL, nullptr);
  int index = color_key_index (key);
  return index < 0 ? nullptr : self->colors[index];
}

// Each out argument may be nullptr if it is not wanted. The strings are lent by the theme, and a
// colour it lacks comes back as nullptr.
void
oxli_theme_get_preview (OxliTheme *self, const char **background, const char **foreground,
                        const char **accent)
{
  g_return_if_fail (OXLI_IS_THEME (self));
  if (background != nullptr)
    *background = oxli_theme_get_color (self, "window-background");
  if (foreground != nullptr)
    *foreground = oxli_theme_get_color (self, "window-foreground");
  if (accent != nullptr)
    {
      *accent = oxli_theme_get_color (self, "accent-background");
      if (*accent == nullptr)
        *accent = oxli_theme_get_color (self, "accent");
    }
}

// The list ends with nullptr and has static storage, so it must not be freed.
const char *const *
oxli_theme_color_keys (void)
{
  return color_key_names.data ();
}

// Accepts hexadecimal, rgb()/rgba() and keyword colours. What passes holds no quote, semicolon or
// brace, which matters because oxli_theme_to_css writes the value without quoting.
gboolean
oxli_theme_color_is_valid (const char *value)
{
  if (value == nullptr)
    return FALSE;

  std::string_view text (value);
  // Also guards front () below, which may not be called on an empty view.
  if (text.empty () || text.size () > max_color_length)
    return FALSE;

  if (text.front () == '#')
    {
      auto digits = text.substr (1);
      auto n = digits.size ();
      // Three or six digits, or four or eight with an alpha: "#fff8" passes, "#ffff0" with its
      // five digits does not.
      return (n == 3 || n == 4 || n == 6 || n == 8)
             && std::ranges::all_of (digits, [] (char c) { return g_ascii_isxdigit (c); });
    }

  if (is_rgb_function (text))
    return TRUE;

  return std::ranges::all_of (text, [] (char c) { return g_ascii_isalpha (c); })
         && is_color_keyword (text);
}

// Writes the header comment, the named colours, the optional CSS variables, then corner and font
// rules, leaving out what the theme does not set. The caller frees the returned string with g_free
// ().
char *
oxli_theme_to_css (OxliTheme *self, gboolean css_variables)
{
  g_return_val_if_fail (OXLI_IS_THEME (self), nullptr);

  GString *css = g_string_new (nullptr);
  g_autofree char *id = comment_safe (self->id);
  g_string_append_printf (css, "/* Oxli theme: %s */\n", id);

  for (std::size_t i = 0; i < n_color_keys; i++)
    if (self->colors[i] != nullptr)
      g_string_append_printf (css, "@define-color %s %s;\n", color_keys[i].named_color,
                              self->colors[i]);

  // The caller decides whether the same colours are repeated as custom properties. Entries without
  // a variable name, the "sync-" ones, appear only as named colours.
  if (css_variables)
    {
      bool open = false;
      for (std::size_t i = 0; i < n_color_keys; i++)
        {
          if (self->colors[i] == nullptr || color_keys[i].css_variable == nullptr)
            continue;
          // The block is opened at the first colour that has a variable, so a theme with none
          // writes no empty :root rule.
          if (!open)
            g_string_append (css, ":root {\n");
          open = true;
          g_string_append_printf (css, "  %s: %s;\n", color_keys[i].css_variable, self->colors[i]);
        }
      if (open)
        g_string_append (css, "}\n");
    }

  if (self->radius >= 0)
    {
      auto radius = format_number ("%.0f", self->radius);
      g_string_append_printf (css,
                              ".cover-frame, .cover-frame picture, .hero-cover-frame, "
                              ".hero-cover-frame picture { border-radius: %spx; }\n",
                              radius.c_str ());
      g_string_append_printf (css, ".card, .choice-card { border-radius: %spx; }\n",
                              radius.c_str ());
    }

  if (self->font != nullptr)
    {
      std::string_view font (self->font);
      std::string family (font);
      double size = 0;
      // Splits at the last space, and only if a digit follows it. "Noto Sans 11" gives the family
      // "Noto Sans" and 11, while "Noto Sans" stays whole because an "S" follows the space.
      auto space = font.rfind (' ');
      if (space != std::string_view::npos && space + 1 < font.size ()
          && g_ascii_isdigit (font[space + 1]))
        {
          family = font.substr (0, space);
          size = g_ascii_strtod (self->font + space + 1, nullptr);
        }
      g_string_append_printf (css, "window { font-family: \"%s\";", family.c_str ());
      // A size outside this range is left out, yet it has already been cut from the family: "Inter
      // 80" sets only the family "Inter". Within the range 11 is written as "11.0pt".
      if (size > 0 && size < 72)
        g_string_append_printf (css, " font-size: %spt;", format_number ("%.1f", size).c_str ());
      g_string_append (css, " }\n");
    }

  return g_string_free (css, FALSE);
}
